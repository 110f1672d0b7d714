// Max-min diversity selection and its opposite, growing a subset around its
// starting rows, by Tanimoto similarity of table rows.
#include <stddef.h>

#include "bits_popcount.h"
#include "kpxchem/screens.h"
#include "orvi2.h"
#include "rarozoduz.h"

namespace {

// Selects table rows step by step by their Tanimoto similarity to the rows already selected. A run
// checks the context, seeds one value per candidate from the preselected rows, finds a starting
// row if there is none, and then adds the best candidate round by round until the requested number
// or the threshold is reached. The values array carries what earlier rounds learned, so a round
// compares candidates with the last added row alone. The selected set and the selection order are
// changed together. Row numbers stay 0-based until the results have been printed, and are raised
// by one afterwards for row records.
void refuse(const char *function) { UTL_ERROR_SET("DB_BITS", "MMD", "ERROR", "INVALID_ARGUMENT", function); }

// Fingerprints lie back to back in one block, and the offset is computed in size_t because row
// times bytes can exceed an int. With row records, the compared bytes begin at offset 4 of the
// record.
const unsigned char *rowBytes(const MmdContext *context, int row) {
  if (context->fingerprints != nullptr) return context->fingerprints + (size_t)row * (size_t)context->bytes;
  return static_cast<const unsigned char *>(context->rowRecords[row]) + 4;
}

// Common bits divided by the bits set in either row: 40 and 30 bits with 20 in common give 20 / 50
// = 0.4. Two rows without bits count as identical, 1.0, which also avoids a division by zero. The
// sum is taken in long long so that two large counts cannot overflow.
double tanimotoOf(const unsigned char *a, const unsigned char *b, int bitsA, int bitsB, int byteCount, int *common) {
  int c = byteCount > 0 ? dbBitsPopcountAnd(a, b, (size_t)byteCount) : 0;
  if (common != nullptr) *common = c;
  long long denominator = (long long)bitsA + bitsB - c;
  return denominator == 0 ? 1.0 : c / (double)denominator;
}

double similarity(const MmdContext *context, int a, int b) {
  return tanimotoOf(rowBytes(context, a), rowBytes(context, b), context->bitCounts[a], context->bitCounts[b],
                    context->bytes, nullptr);
}

// Walks the members themselves, starting from -1 and ending at a negative result. A row without a
// record is refused because rowBytes would step 4 bytes on from a null pointer.
bool rowsInTable(const MmdContext *context, const UtlSet *set) {
  for (int r = UTL_SET_NEXT(set, -1); r >= 0; r = UTL_SET_NEXT(set, r))
    if (r >= context->rows || (context->fingerprints == nullptr && context->rowRecords[r] == nullptr)) return false;
  return true;
}

// The context can be worked on: its table, sets and order are there and the
// sets hold rows of the table.
bool usable(const MmdContext *context, const char *function) {
  // The order of the tests matters: the pointers are checked before rowsInTable follows them.
  bool ok = context != nullptr && context->bytes >= 0 && context->rows >= 0 && context->bitCounts != nullptr &&
            (context->fingerprints != nullptr || context->rowRecords != nullptr) && context->selected != nullptr &&
            context->candidates != nullptr && context->selectionOrder != nullptr &&
            rowsInTable(context, context->candidates) && rowsInTable(context, context->selected);
  if (!ok) refuse(function);
  return ok;
}

// Row records number the rows from 1 outside.
int shownRow(const MmdContext *context, int row) { return row + (context->rowRecords != nullptr ? 1 : 0); }

// Returns 0 so that a failing caller can clear the selection and return in one statement.
int clearSelection(MmdContext *context) {
  UTL_SET_CLEAR(context->selected);
  context->numberSelected = 0;
  return 0;
}

// A request that cannot be met is explained in the output and sets no error here. The preselected
// rows are lost as well, since the selected set is emptied.
int refuseRequest(MmdContext *context, const char *first, const char *second) {
  ORVI2_WRITEF("%s", first);
  if (second != nullptr) ORVI2_WRITEF("%s", second);
  return clearSelection(context);
}

void printSelection(const MmdContext *context, const double *values) {
  if (!context->print) return;
  for (int i = 0; i < context->numberSelected; ++i) {
    int row = context->selectionOrder[i];
    ORVI2_WRITEF("Selection # %d is %d: %.2f\n", i + 1, shownRow(context, row), values[row]);
  }
}

// Works in place, so it must come last and once: printSelection indexes values with the 0-based
// rows and adds the 1 for display itself.
void numberFromOne(MmdContext *context) {
  if (context->rowRecords == nullptr) return;
  for (int i = 0; i < context->numberSelected; ++i) ++context->selectionOrder[i];
}

// Adds row to the selected set and the selection order at place.
bool select(MmdContext *context, int row, int place) {
  // The set is changed first, so that a failed insertion leaves the order untouched.
  if (!UTL_SET_INSERT(context->selected, row)) return false;
  context->selectionOrder[place] = row;
  return true;
}

// One selection run: more (max-min) or less (around the start).
int runSelection(MmdContext *context, double threshold, bool more, const char *function) {
  if (!usable(context, function)) return 0;
  int preselected = UTL_SET_CARDINALITY(context->selected);
  if (UTL_SET_CARDINALITY(context->candidates) < context->numberToSelect)
    return refuseRequest(context, "\n *** Number of molecules in original set must be greater \n",
                         " *** than number of molecules to be selected.\n");
  if (context->numberToSelect <= preselected)
    return refuseRequest(context, "\n *** Number of preselected molecules must be less \n",
                         " *** than number of molecules to be selected.\n");
  if (!more && preselected == 0)
    return refuseRequest(context, "\n *** At least one row must be selected as a starting point.\n", nullptr);
  double *values =
      static_cast<double *>(UTL_DMEM_ALLOC((size_t)context->rows * sizeof(double), __FILE__, __LINE__));
  if (values == nullptr) {
    UTL_ERROR_ADD_TRACE(function);
    return 0;
  }
  // MMD_fp_begin overwrites this for candidates not yet selected; preselected rows keep it, and it
  // is what gets printed for them.
  for (int r = 0; r < context->rows; ++r) values[r] = more ? 0.0 : 2.0;
  // Also writes the preselected rows to the front of the selection order, which the first round
  // below reads. The seed follows context->mode: 0 gives the highest similarity to the selected
  // rows, another mode the lowest.
  MMD_fp_begin(context, values);
  int count = preselected;
  bool ok = true;
  if (count == 0) {
    if (!MMD_get_starting_point(context, context->fingerprints != nullptr)) {
      UTL_DMEM_FREE(values, __FILE__, __LINE__);
      UTL_ERROR_ADD_TRACE(function);
      return clearSelection(context);
    }
    count = 1;
  }
  // The value of a candidate already covers the earlier selected rows, so one comparison with the
  // last one brings it up to date. Max-min keeps the highest similarity and takes the candidate
  // where it is lowest; the other run keeps the lowest and takes the candidate where it is
  // highest. With max-min values 0.2 and 0.6, the row at 0.2 wins. On a tie the first one visited
  // stays.
  while (count < context->numberToSelect) {
    int last = context->selectionOrder[count - 1];
    int winner = -1;
    for (int r = UTL_SET_NEXT(context->candidates, -1); r >= 0; r = UTL_SET_NEXT(context->candidates, r)) {
      if (UTL_SET_MEMBER(context->selected, r)) continue;
      double s = similarity(context, r, last);
      if (more ? s > values[r] : s < values[r]) values[r] = s;
      if (winner < 0 || (more ? values[r] < values[winner] : values[r] > values[winner])) winner = r;
    }
    // Running out of candidates or crossing the threshold ends the run early but successfully;
    // numberSelected then tells how many were found.
    if (winner < 0 || (more ? values[winner] > threshold : values[winner] < threshold)) break;
    if (!select(context, winner, count)) {
      ok = false;
      break;
    }
    ++count;
  }
  context->numberSelected = count;
  if (ok) {
    printSelection(context, values);
    numberFromOne(context);
  } else {
    UTL_ERROR_ADD_TRACE(function);
  }
  UTL_DMEM_FREE(values, __FILE__, __LINE__);
  return ok ? 1 : 0;
}

}  // namespace

extern "C" {

// Returns the number of common bits, or -1 for refused arguments. Null rows are accepted when
// byteCount is not positive, as no byte is then read.
KPX_API int MMD_GET_TANIMOTO(const unsigned char *a, const unsigned char *b, int bitsA, int bitsB,
                             double *similarity, int byteCount) {
  if (similarity == nullptr || (byteCount > 0 && (a == nullptr || b == nullptr))) {
    refuse("MMD_GET_TANIMOTO");
    return -1;
  }
  int common = 0;
  *similarity = tanimotoOf(a, b, bitsA, bitsB, byteCount, &common);
  return common;
}

KPX_API int MMD_fp_begin(MmdContext *context, double *values) {
  static const char kFn[] = "MMD_fp_begin";
  if (!usable(context, kFn) || values == nullptr) {
    if (!UTL_ERROR_IS_SET()) refuse(kFn);
    return 0;
  }
  const int *bits = context->bitCounts;
  for (int r = UTL_SET_NEXT(context->candidates, -1); r >= 0; r = UTL_SET_NEXT(context->candidates, r)) {
    if (UTL_SET_MEMBER(context->selected, r)) continue;
    if (context->mode == 0) {
      // Highest similarity; a row whose bit count lies outside the window
      // cannot beat the best so far.
      double best = -2.0;
      int low = 1, high = context->maximumBitCount;
      for (int s = UTL_SET_NEXT(context->selected, -1); s >= 0; s = UTL_SET_NEXT(context->selected, s)) {
        if (bits[s] < low || bits[s] > high) continue;
        double value = similarity(context, r, s);
        if (value > best) {
          best = value;
          if (value != 0.0) {
            // The similarity cannot exceed the smaller bit count divided by the larger. With 40
            // bits in r and a best of 0.5 the window becomes 20 to 81: a row of 19 bits reaches 19
            // / 40 at most, one of 82 bits 40 / 82. A best of 0 leaves the window alone, since it
            // would be a divisor.
            low = (int)(bits[r] * best);
            high = (int)(bits[r] / best + 1.0);
          }
        }
      }
      values[r] = best;
    } else {
      double worst = 2.0;
      for (int s = UTL_SET_NEXT(context->selected, -1); s >= 0; s = UTL_SET_NEXT(context->selected, s)) {
        double value = similarity(context, r, s);
        if (value < worst) worst = value;
      }
      values[r] = worst;
    }
  }
  int place = 0;
  for (int s = UTL_SET_NEXT(context->selected, -1); s >= 0 && place < context->numberToSelect;
       s = UTL_SET_NEXT(context->selected, s))
    context->selectionOrder[place++] = s;
  return 1;
}

KPX_API int MMD_get_starting_point(MmdContext *context, int random) {
  static const char kFn[] = "MMD_get_starting_point";
  if (!usable(context, kFn)) return 0;
  int place = UTL_SET_CARDINALITY(context->selected);
  // A full selection leaves no place in the order for another row.
  if (place >= context->numberToSelect) {
    refuse(kFn);
    return 0;
  }
  int start = -1;
  if (random) {
    // Uniform among the candidates not yet selected.
    int open = 0;
    for (int r = UTL_SET_NEXT(context->candidates, -1); r >= 0; r = UTL_SET_NEXT(context->candidates, r))
      open += !UTL_SET_MEMBER(context->selected, r);
    if (open == 0) return 0;
    int pick = (int)(UTL_MATH_RAND() * open);
    // Covers a random number of exactly 1.0. With 5 open rows, 0.5 gives pick 2, and the loop
    // below counts down to the third open row.
    if (pick >= open) pick = open - 1;
    for (int r = UTL_SET_NEXT(context->candidates, -1); r >= 0; r = UTL_SET_NEXT(context->candidates, r)) {
      if (UTL_SET_MEMBER(context->selected, r)) continue;
      if (pick-- == 0) {
        start = r;
        break;
      }
    }
  } else {
    int first = UTL_SET_NEXT(context->candidates, -1);
    if (first < 0) return 0;
    start = first;
    for (int pass = 0; pass < 2; ++pass) {
      double best = 2.0;
      for (int r = UTL_SET_NEXT(context->candidates, -1); r >= 0; r = UTL_SET_NEXT(context->candidates, r)) {
        if (r == first || UTL_SET_MEMBER(context->selected, r)) continue;
        double value = similarity(context, r, start);
        if (value < best) {
          best = value;
          start = r;
        }
      }
    }
    // start is still the first candidate when no other one is open, and that candidate may itself
    // be selected already.
    if (UTL_SET_MEMBER(context->selected, start)) return 0;
  }
  if (!select(context, start, place)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  return 1;
}

KPX_API int MMD_fp_more(MmdContext *context, double threshold) {
  return runSelection(context, threshold, true, "MMD_fp_more");
}

KPX_API int MMD_fp_less(MmdContext *context, double threshold) {
  return runSelection(context, threshold, false, "MMD_fp_less");
}

// The order must still hold 0-based rows, and values one entry per row of the table. With row
// records the order is renumbered in place, so a second call would shift it again; MMD_fp_more and
// MMD_fp_less have already renumbered theirs.
KPX_API int MMD_format_results(MmdContext *context, const double *values) {
  static const char kFn[] = "MMD_format_results";
  bool ok = context != nullptr && values != nullptr && context->selectionOrder != nullptr &&
            context->numberSelected >= 0;
  for (int i = 0; ok && i < context->numberSelected; ++i)
    ok = context->selectionOrder[i] >= 0 && context->selectionOrder[i] < context->rows;
  if (!ok) {
    refuse(kFn);
    return 0;
  }
  printSelection(context, values);
  numberFromOne(context);
  return 1;
}

}  // extern "C"
