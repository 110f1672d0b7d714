// Fragments (connected components): numbering, counting, splitting, the
// largest fragment, merging CTs side by side, parts cut at labelled bonds,
// bond redirection and the neighbour lists of stereo atoms.
#include "ct_utl_internal.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <unordered_set>
#include <vector>

#include "ct_attr_internal.h"
#include "ct_markush_internal.h"
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/core/ct_markush.h"

namespace {

// Works on molecules as graphs of atoms and bonds. One depth-first search, findFragments, supplies
// the fragment numbers on which the finding, counting and splitting calls rest, and the
// largest-fragment and part calls build on the split in turn. Merging goes the other way: it lays
// the inputs one after another in a new table and shifts each stored atom or bond reference by the
// sizes of the inputs before it. Records hold atom indexes from 0, while most numbers passed in
// and out count from 1, so conversions by one occur throughout. No state is kept between calls;
// failures add to the shared error trace.
const int kIgnored = -2;
// Labels above this count as no label. It also sizes the fixed arrays of the part search: one slot
// per label and one bond per pair of labels.
const int kMaxLabel = 40;

// Marks every atom with its fragment (from 1) or kIgnored; returns the count.
// An explicit stack: a long chain must not exhaust the call stack.
int findFragments(const CtTable *ct, int nIgnoreAtoms, const int *ignoreAtoms, int nIgnoreBonds, const int *ignoreBonds,
                  std::vector<int> &mark) {
  // The two ignore lists count differently: atoms are indexes from 0, bonds are numbers from 1.
  // Entries out of range are skipped without an error.
  mark.assign((size_t)ct->atomCount, 0);
  std::vector<char> skipBond((size_t)ct->bondCount, 0);
  for (int i = 0; ignoreAtoms != nullptr && i < nIgnoreAtoms; ++i)
    if (ignoreAtoms[i] >= 0 && ignoreAtoms[i] < ct->atomCount) mark[(size_t)ignoreAtoms[i]] = kIgnored;
  // An ignored bond closes only that one link; its two atoms still share a fragment if another
  // path joins them.
  for (int i = 0; ignoreBonds != nullptr && i < nIgnoreBonds; ++i)
    if (ignoreBonds[i] >= 1 && ignoreBonds[i] <= ct->bondCount) skipBond[(size_t)ignoreBonds[i] - 1] = 1;
  std::vector<int> stack;
  int count = 0;
  // Starts are tried in rising order, so fragment 1 holds the lowest atom that is not ignored, and
  // fragment f+1 has a higher lowest atom than f. DB_CT_UTL_GET_FRAG_ATOMS depends on this order.
  for (int start = 0; start < ct->atomCount; ++start) {
    // Zero means not yet reached. An ignored atom holds kIgnored, which is not zero, so the same
    // test keeps it from being a start here and from being entered or crossed below.
    if (mark[(size_t)start] != 0) continue;
    mark[(size_t)start] = ++count;
    stack.push_back(start);
    while (!stack.empty()) {
      int a = stack.back();
      stack.pop_back();
      const CtAtom *atom = &ct->atoms[a];
      for (int k = 0; k < atom->neighbourCount; ++k) {
        const CtNeighbour &entry = atom->neighbours[k];
        int other = entry.neighbour;
        if (other < 0 || other >= ct->atomCount || mark[(size_t)other] != 0) continue;
        // The bond's distance from the start of the table's bond array is its index from 0, which
        // is how skipBond is laid out.
        if (entry.bond != nullptr && skipBond[(size_t)(entry.bond - ct->bonds)]) continue;
        // The mark is set when the atom is pushed, not when it is popped, so in a ring an atom
        // reached from two sides goes on the stack once.
        mark[(size_t)other] = count;
        stack.push_back(other);
      }
    }
  }
  return count;
}

// Runs body (1, or 0 with its traces) through the allocation guard; a shortage
// is the allocation failure of function, with function added to the trace
// once more, and 0.
template <class Body>
int guardTraced(const char *function, Body &&body) {
  return utlGuardAllocElse(
      function, body,
      [&] {
        UTL_ERROR_ADD_TRACE(function);
        return 0;
      },
      kDbCtUtlAlloc);
}

// Turns the marks, indexed from 0, into an array indexed by atom number, with -1 as filler in
// entry 0. Marks {1, 2, 1} become {-1, 1, 2, 1}; ignored atoms keep kIgnored. The block comes from
// DB_CT_ALLOC and passes to the caller.
int *fragmentArray(const std::vector<int> &mark) {
  int *out = (int *)DB_CT_ALLOC(sizeof(int) * (mark.size() + 1));
  if (out == nullptr) return nullptr;
  out[0] = -1;
  for (size_t i = 0; i < mark.size(); ++i) out[i + 1] = mark[i];
  return out;
}

// A copy of a list chain with atom members (and atom keys) moved by
// atomOffset and bond members by bondOffset.
CtAttrList *shiftedList(const CtAttrList *src, int atomOffset, int bondOffset) {
  // link points at the place where the next node's address belongs, so nodes are appended in
  // source order without a special case for the first. Each node is linked before its members are
  // filled, so that the failure path frees a half-built one along with the rest.
  CtAttrList *first = nullptr, **link = &first;
  for (const CtAttrList *node = src; node != nullptr; node = node->next) {
    CtAttrList *copy = (CtAttrList *)DB_CT_CALLOC(1, sizeof(CtAttrList));
    if (copy == nullptr) goto fail;
    *link = copy;
    link = &copy->next;
    copy->itemKind = node->itemKind;
    copy->type = node->type;
    if (node->name != nullptr && (copy->name = DB_CT_STRDUP(node->name)) == nullptr) goto fail;
    if (node->key != nullptr) {
      char *end = nullptr;
      long atom = strtol(node->key, &end, 10);
      // A key is moved only if its type's rule is not plain text and the whole key reads as a
      // number. With an atom offset of 5, "3" becomes "8", while "3a" is copied unchanged.
      bool atomKey = dbCtAttrType(node->type).keyRule != CtAttrKeyText && end != node->key && *end == '\0';
      char buffer[16];
      if (atomKey) snprintf(buffer, sizeof buffer, "%ld", atom + atomOffset);
      if ((copy->key = DB_CT_STRDUP(atomKey ? buffer : node->key)) == nullptr) goto fail;
    }
    if (node->count > 0 && node->items != nullptr) {
      copy->items = (int *)DB_CT_ALLOC(sizeof(int) * (size_t)node->count);
      if (copy->items == nullptr) goto fail;
      copy->count = node->count;
      int shift = node->itemKind == CtAttrListAtoms ? atomOffset : node->itemKind == CtAttrListBonds ? bondOffset : 0;
      // Zero is not a member number and stays zero: with a shift of 5, the items 1, 0, 4 become 6,
      // 0, 9. Lists of other kinds have a shift of 0.
      for (int i = 0; i < node->count; ++i) copy->items[i] = node->items[i] != 0 ? node->items[i] + shift : 0;
    }
  }
  return first;
fail:
  dbCtFreeAttrList(first);
  return nullptr;
}

const CtAttribute *firstAttr(const CtTable *ct, int type) {
  for (int i = 0; i < ct->ctAttrCount; ++i)
    if (ct->ctAttrs[i].type == type) return &ct->ctAttrs[i];
  return nullptr;
}

// On success the table holds the pointers inside attr; on 0 they still belong to the caller, which
// has to free them. The type code is also or-ed into ctAttrMask, which readers test before
// searching, so the array and the mask must change together.
int appendAttr(CtTable *ct, const CtAttribute &attr) {
  if (!dbCtCheckCtAttrAlloc(ct)) return 0;
  ct->ctAttrs[ct->ctAttrCount++] = attr;
  ct->ctAttrMask |= (unsigned int)attr.type;
  return 1;
}

// Joins one kind of coordinates into a single block of three doubles per atom. If any input lacks
// that kind, the result gets none and the call still returns 1, so 0 means that memory ran out.
int mergeCoords(CtTable *result, int n, CtTable **cts, int type) {
  for (int i = 0; i < n; ++i) {
    const CtAttribute *attr = firstAttr(cts[i], type);
    if (attr == nullptr || attr->secondValue.points == nullptr) return 1;  // all or nothing
  }
  int total = result->atomCount;
  if (total == 0) return 1;
  double *points = (double *)DB_CT_CALLOC((size_t)total * 3, sizeof(double));
  if (points == nullptr) return 0;
  int offset = 0;
  for (int i = 0; i < n; ++i) {
    const CtAttribute *attr = firstAttr(cts[i], type);
    // value.i is the number of stored rows; a value outside 1 to atomCount-1 is taken as one row
    // per atom. The offset still advances by the full atom count, so for 5 atoms with 3 rows the
    // last two keep the zeros from the allocation and the next input starts at row 5.
    int rows = attr->value.i > 0 && attr->value.i < cts[i]->atomCount ? attr->value.i : cts[i]->atomCount;
    memcpy(points + 3 * offset, attr->secondValue.points, sizeof(double) * 3 * (size_t)rows);
    offset += cts[i]->atomCount;
  }
  CtAttribute out;
  memset(&out, 0, sizeof out);
  out.type = type;
  out.value.i = total;
  out.secondValue.points = points;
  if (!appendAttr(result, out)) {
    DB_CT_FREE(points);
    return 0;
  }
  return 1;
}

int mergeCtAttrs(CtTable *result, int n, CtTable **cts) {
  if (!mergeCoords(result, n, cts, CtCtCoord2d) || !mergeCoords(result, n, cts, CtCtCoord3d)) {
    UTL_ERROR_ADD_TRACE("dbCtUtlMergeCtCoords");
    return 0;
  }
  // Besides the coordinates, only list attributes are carried over. Each input's lists are shifted
  // by the atoms and bonds of the inputs before it, so both offsets must advance even when an
  // input has no lists.
  int atomOffset = 0, bondOffset = 0;
  for (int i = 0; i < n; ++i) {
    for (int a = 0; a < cts[i]->ctAttrCount; ++a) {
      const CtAttribute *attr = &cts[i]->ctAttrs[a];
      if (!dbCtAttrIsList(attr->type) || attr->value.list == nullptr) continue;
      CtAttribute out;
      memset(&out, 0, sizeof out);
      out.type = attr->type;
      out.compound = attr->compound;
      out.flags = attr->flags;
      out.value.list = shiftedList(attr->value.list, atomOffset, bondOffset);
      if (out.value.list == nullptr || !appendAttr(result, out)) {
        dbCtFreeAttrList(out.value.list);
        UTL_ERROR_ADD_TRACE("dbCtUtlMergeCtCoords");
        return 0;
      }
    }
    atomOffset += cts[i]->atomCount;
    bondOffset += cts[i]->bondCount;
  }
  return 1;
}

// Deletes the unfinished result between an error push and pop, so that the cleanup does not
// disturb the error that caused it. Returning nullptr lets each failing step of the merge leave in
// one statement.
CtTable *mergeFail(CtTable *result) {
  UTL_ERROR_PUSH();
  DB_CT_DELETE_CT(result);
  UTL_ERROR_POP();
  UTL_ERROR_ADD_TRACE("DB_CT_UTL_MERGE_CTS");
  return nullptr;
}

bool validAtom(const CtTable *ct, int n) { return ct != nullptr && n >= 1 && n <= ct->atomCount; }

// The part label of an atom: a user value "A" holding an integer; 0 none.
int partLabel(const CtAtom *atom) {
  // The first "A" entry that has a value decides, even when it is unusable: "7" gives 7, while
  // "7b", "0" and "41" give 0 without looking at later entries.
  for (int i = 0; i < atom->attrCount; ++i) {
    const CtAtomAttr *entry = &atom->attrs[i];
    if (entry->code != CtAtomUserValue || entry->second.text == nullptr || strcmp(entry->second.text, "A") != 0 ||
        entry->value.text == nullptr)
      continue;
    char *end = nullptr;
    long value = strtol(entry->value.text, &end, 10);
    if (end == entry->value.text || *end != '\0') return 0;
    return value >= 1 && value <= kMaxLabel ? (int)value : 0;
  }
  return 0;
}

// Frees the first made pieces and the array itself, with the pending error set aside meanwhile.
// made must not include the slot whose copy failed.
int splitFail(CtTable **pieces, int made, const char *function) {
  UTL_ERROR_PUSH();
  for (int i = 0; i < made; ++i) DB_CT_DELETE_CT(pieces[i]);
  DB_CT_FREE(pieces);
  UTL_ERROR_POP();
  UTL_ERROR_ADD_TRACE(function);
  return 0;
}

}  // namespace

extern "C" {

KPX_API int DB_CT_UTL_FIND_FRAGS(CtTable *ct, int nIgnoreAtoms, const int *ignoreAtoms, int nIgnoreBonds,
                                 const int *ignoreBonds, int *count, int **fragments) {
  if (ct == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_FIND_FRAGS");
    return 0;
  }
  if (fragments != nullptr) *fragments = nullptr;
  return guardTraced("DB_CT_UTL_FIND_FRAGS", [&] {
    std::vector<int> mark;
    int n = findFragments(ct, nIgnoreAtoms, ignoreAtoms, nIgnoreBonds, ignoreBonds, mark);
    // The count is written before the array is allocated, so it may be set even when the call
    // returns 0. A table without atoms succeeds with a count of 0 and a null array.
    if (count != nullptr) *count = n;
    if (fragments != nullptr && ct->atomCount > 0) {
      *fragments = fragmentArray(mark);
      if (*fragments == nullptr) {
        UTL_ERROR_ADD_TRACE("DB_CT_UTL_FIND_FRAGS");
        return 0;
      }
    }
    return 1;
  });
}

KPX_API int DB_CT_UTL_COUNT_FRAGS(CtTable *ct, int nIgnoreAtoms, const int *ignoreAtoms, int nIgnoreBonds,
                                  const int *ignoreBonds, int *count) {
  if (ct == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COUNT_FRAGS");
    return 0;
  }
  return guardTraced("DB_CT_UTL_COUNT_FRAGS", [&] {
    std::vector<int> mark;
    int n = findFragments(ct, nIgnoreAtoms, ignoreAtoms, nIgnoreBonds, ignoreBonds, mark);
    if (count != nullptr) *count = n;
    return 1;
  });
}

// Counts the different fragments touched by a list of atom numbers; repeated atoms and numbers out
// of range add nothing. With fragments {1, 2} and {3}, the list 1, 2, 3, 9 gives 2. A table with
// fewer than two atoms reports 0 without reading the list.
KPX_API int DB_CT_UTL_ATOMS_COUNT_FRAGS(CtTable *ct, int n, const int *atoms, int *count) {
  if (ct == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_ATOMS_COUNT_FRAGS");
    return 0;
  }
  if (count != nullptr) *count = 0;
  if (ct->atomCount < 2) return 1;
  return guardTraced("DB_CT_UTL_ATOMS_COUNT_FRAGS", [&] {
    std::vector<int> mark;
    int frags = findFragments(ct, 0, nullptr, 0, nullptr, mark);
    std::vector<char> seen((size_t)frags + 1, 0);
    int distinct = 0;
    for (int i = 0; atoms != nullptr && i < n; ++i) {
      if (atoms[i] < 1 || atoms[i] > ct->atomCount) continue;
      int f = mark[(size_t)atoms[i] - 1];
      if (f > 0 && !seen[(size_t)f]) {
        seen[(size_t)f] = 1;
        ++distinct;
      }
    }
    if (count != nullptr) *count = distinct;
    return 1;
  });
}

KPX_API int DB_CT_UTL_GET_FRAG_ATOMS(CtTable *ct, int *count, int **atoms) {
  if (ct == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_GET_FRAG_ATOMS");
    return 0;
  }
  if (count != nullptr) *count = 0;
  if (atoms != nullptr) *atoms = nullptr;
  if (ct->atomCount == 0) return 1;
  return guardTraced("DB_CT_UTL_GET_FRAG_ATOMS", [&] {
    std::vector<int> mark;
    int frags = findFragments(ct, 0, nullptr, 0, nullptr, mark);
    int *first = (int *)DB_CT_ALLOC(sizeof(int) * (size_t)(frags > 0 ? frags : 1));
    if (first == nullptr) {
      UTL_ERROR_ADD_TRACE("DB_CT_UTL_GET_FRAG_ATOMS");
      return 0;
    }
    // Fragments are numbered in the order of their lowest atom.
    int next = 1;
    // One pass is enough because of the numbering order: when fragment next is met for the first
    // time, that atom is its lowest. Marks 1, 1, 2, 1, 3 give the first atoms 1, 3, 5.
    for (int i = 0; i < ct->atomCount; ++i)
      if (mark[(size_t)i] == next) first[next++ - 1] = i + 1;
    if (count != nullptr) *count = frags;
    if (atoms != nullptr) *atoms = first;
    else DB_CT_FREE(first);
    return 1;
  });
}

// Makes one new table per fragment and hands the pieces, their array and the two optional number
// arrays to the caller. The outputs are cleared at the start, and count and cts are filled only
// after all allocations have succeeded.
KPX_API int DB_CT_UTL_SPLIT_CT(CtTable *ct, int *count, CtTable ***cts, int **fragments, int **newNumbers) {
  static const char kFn[] = "DB_CT_UTL_SPLIT_CT";
  if (ct == nullptr || count == nullptr || cts == nullptr) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  *count = 0;
  *cts = nullptr;
  if (fragments != nullptr) *fragments = nullptr;
  if (newNumbers != nullptr) *newNumbers = nullptr;
  std::vector<int> mark, members, start;
  int frags = 0;
  bool sorted = guardTraced(kFn, [&] {
    frags = findFragments(ct, 0, nullptr, 0, nullptr, mark);
    // Atoms of each fragment, ascending: a counting sort by fragment.
    start.assign((size_t)frags + 2, 0);
    // Sizes are counted one place higher than their fragment, so that the running sum turns
    // start[f] into the position of fragment f's first atom and start[f + 1] into its end. Marks
    // 1, 2, 1 give start[1] = 0, start[2] = 2, start[3] = 3 and the members 1, 3, 2. Nothing is
    // ignored in this search, so each mark is a valid index.
    for (int i = 0; i < ct->atomCount; ++i) start[(size_t)mark[(size_t)i] + 1]++;
    for (int f = 1; f <= frags + 1; ++f) start[(size_t)f] += start[(size_t)f - 1];
    members.assign((size_t)ct->atomCount, 0);
    // Filling moves the positions forward, so it uses a copy; start itself is read again below to
    // find each fragment's range.
    std::vector<int> fill(start.begin(), start.end());
    for (int i = 0; i < ct->atomCount; ++i) members[(size_t)fill[(size_t)mark[(size_t)i]]++] = i + 1;
    return 1;
  });
  if (!sorted) return 0;
  CtTable **pieces = nullptr;
  if (frags > 0) {
    pieces = (CtTable **)DB_CT_CALLOC((size_t)frags, sizeof(CtTable *));
    if (pieces == nullptr) return splitFail(nullptr, 0, kFn);
  }
  int *numbers = (int *)DB_CT_CALLOC((size_t)ct->atomCount + 1, sizeof(int));
  if (numbers == nullptr) return splitFail(pieces, 0, kFn);
  for (int f = 1; f <= frags; ++f) {
    int first = start[(size_t)f], k = start[(size_t)f + 1] - first;
    int *map = nullptr;
    pieces[f - 1] = DB_CT_UTL_COPY_CT(ct, k, &members[(size_t)first], &map, 0);
    if (pieces[f - 1] == nullptr) {
      DB_CT_FREE(numbers);
      return splitFail(pieces, f - 1, kFn);
    }
    // Entry a of numbers is the place of old atom a within its own piece. In the example above,
    // atom 3 is the second atom of piece 1, so numbers[3] is 2; entry 0 is unused.
    for (int j = 0; j < k; ++j) numbers[members[(size_t)first + j]] = j + 1;
  }
  if (fragments != nullptr && ct->atomCount > 0) {
    *fragments = fragmentArray(mark);
    if (*fragments == nullptr) {
      DB_CT_FREE(numbers);
      return splitFail(pieces, frags, kFn);
    }
  }
  if (newNumbers != nullptr) *newNumbers = numbers;
  else DB_CT_FREE(numbers);
  *count = frags;
  *cts = pieces;
  return 1;
}

KPX_API int DB_CT_UTL_SPLIT_LARGEST(CtTable *ct, CtTable **largest) {
  if (largest != nullptr) *largest = nullptr;
  int count = 0;
  CtTable **pieces = nullptr;
  if (!DB_CT_UTL_SPLIT_CT(ct, &count, &pieces, nullptr, nullptr)) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_SPLIT_LARGEST");
    return 0;
  }
  CtTable *best = nullptr;
  int bestAtoms = -1;
  for (int i = 0; i < count; ++i) {
    int atoms = 0;
    DB_CT_GET_CT_ATTR(pieces[i], CtCtNumAtoms, &atoms);
    // The strict comparison keeps the earlier piece on a tie, and the start value of -1 lets the
    // first piece win whatever its size. A beaten piece is deleted at once, so one piece at most
    // is left when the loop ends.
    if (atoms > bestAtoms) {
      DB_CT_DELETE_CT(best);
      best = pieces[i];
      bestAtoms = atoms;
    } else {
      DB_CT_DELETE_CT(pieces[i]);
    }
  }
  DB_CT_FREE(pieces);
  if (largest != nullptr) *largest = best;
  else DB_CT_DELETE_CT(best);
  // A table without atoms has no pieces: the result is then 0 with a null largest, though nothing
  // was added to the trace here.
  return count > 0 ? 1 : 0;
}

// Builds the result in a fixed order: atoms, serials, bonds, neighbour tables, declared orders,
// Markush definitions, other attributes, then the links from atoms to definitions. Later steps
// read what earlier ones set up, so the order matters. The inputs are left as they are, and the
// caller owns the result, which for a single input is a duplicate.
KPX_API CtTable *DB_CT_UTL_MERGE_CTS(int n, CtTable **cts) {
  if (n <= 0) {
    fputs("Empty input to DB_CT_UTL_MERGE_CTS.\n", stderr);
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_MERGE_CTS");
    return nullptr;
  }
  for (int i = 0; i < n; ++i) {
    if (cts == nullptr || cts[i] == nullptr) {
      fputs("Invalid input input to DB_CT_UTL_MERGE_CTS.\n", stderr);
      UTL_ERROR_ADD_TRACE("DB_CT_UTL_MERGE_CTS");
      return nullptr;
    }
  }
  if (n == 1) {
    CtTable *copy = DB_CT_UTL_DUP_CT(cts[0], 2);
    if (copy == nullptr) UTL_ERROR_ADD_TRACE("DB_CT_UTL_MERGE_CTS");
    return copy;
  }
  long atoms = 0, bonds = 0;
  for (int i = 0; i < n; ++i) {
    atoms += cts[i]->atomCount;
    bonds += cts[i]->bondCount;
  }
  if (atoms > 0x7FFFFFF || bonds > 0x7FFFFFF) {
    dbCtRaise("UTL", "TOO_MANY_ATOMS", "DB_CT_UTL_MERGE_CTS");
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_MERGE_CTS");
    return nullptr;
  }
  CtTable *result = DB_CT_CREATE_CT((int)atoms, (int)bonds);
  if (result == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_MERGE_CTS");
    return nullptr;
  }
  result->atomCount = (int)atoms;
  int atomOffset = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < cts[i]->atomCount; ++j)
      if (!dbCtUtlCopyAtomRecord(cts[i], &cts[i]->atoms[j], result, &result->atoms[atomOffset + j], 0)) {
        UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_ATOM");
        return mergeFail(result);
      }
    atomOffset += cts[i]->atomCount;
  }
  // Serials stay unique: an atom whose serial an earlier input used gets a new one.
  dbCtUtlRaiseAtomSerial(result);
  bool renewed = utlGuardAlloc(
      "DB_CT_UTL_MERGE_CTS", false,
      [&] {
        // The first atom to use a serial keeps it, so the atoms of the first input are renumbered
        // only if they clash among themselves.
        std::unordered_set<int> used;
        for (int i = 0; i < result->atomCount; ++i)
          if (!used.insert(result->atoms[i].serial).second) result->atoms[i].serial = result->nextAtomSerial++;
        return true;
      },
      kDbCtUtlAlloc);
  if (!renewed) return mergeFail(result);
  atomOffset = 0;
  int b = 0;
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < cts[i]->bondCount; ++k, ++b) {
      const CtBond *in = &cts[i]->bonds[k];
      CtBond *out = &result->bonds[b];
      // After an input of 5 atoms, a bond between indexes 0 and 2 becomes one between 5 and 7. A
      // negative end stands for no atom and must not be shifted, or it would point at an atom of
      // an earlier input.
      out->atom1 = in->atom1 >= 0 ? in->atom1 + atomOffset : -1;
      out->atom2 = in->atom2 >= 0 ? in->atom2 + atomOffset : -1;
      out->serial = b + 1;
      out->simpleType = in->simpleType;
      // Only the ring bit of the mask is taken over at this point; the attributes are copied
      // separately below. bondCount already includes this bond by then, so the record is part of
      // the table if that copy fails.
      out->presenceMask = in->presenceMask & CtBondInRing;
      result->bondCount = b + 1;
      if (!dbCtUtlCopyBondAttrList(in, out)) {
        UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_BOND_ATTRS");
        return mergeFail(result);
      }
    }
    atomOffset += cts[i]->atomCount;
  }
  result->nextBondSerial = result->bondCount + 1;
  if (!dbCtUtlBuildNeighbours(result)) return mergeFail(result);
  atomOffset = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < cts[i]->atomCount; ++j) {
      bool copied = utlGuardAlloc(
          "DB_CT_UTL_MERGE_CTS", false,
          [&] {
            // The declared orders refer to atoms, so they need the same shift as the bond ends.
            dbCtUtlCopyDeclaredOrders(&cts[i]->atoms[j], &result->atoms[atomOffset + j], atomOffset);
            return true;
          },
          kDbCtUtlAlloc);
      if (!copied) return mergeFail(result);
    }
    atomOffset += cts[i]->atomCount;
  }
  for (int i = 0; i < n; ++i)
    if (!dbCtUtlCopyMarkushDefs(cts[i], result)) return mergeFail(result);
  if (!mergeCtAttrs(result, n, cts)) return mergeFail(result);
  atomOffset = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < cts[i]->atomCount; ++j) {
      CtAtom *atom = &result->atoms[atomOffset + j];
      // Handles references that name a definition but are not linked to one in the result. The
      // name space is read from the input atom, since the new atom has no definition to ask.
      if (atom->atomClass != CtAtomMarkushRef || atom->classValue.name == nullptr ||
          dbCtAtomMarkushDef(atom) != nullptr)
        continue;
      MarkushDef *def = dbCtAtomMarkushDef(&cts[i]->atoms[j]);
      DB_CT_CONNECT_MARKUSH(atom, def != nullptr && def->nameSpace != nullptr ? def->nameSpace->name : nullptr, result);
    }
    atomOffset += cts[i]->atomCount;
  }
  dbCtUtlConnectAndClassify(nullptr, result, nullptr);  // a failure stays pending; the result is complete
  return result;
}

// Atoms labelled 1 and 2, 3 and 4, and so on mark the ends of bonds to cut. The cuts are made on a
// copy, and parts receives, by atom number of ct, the part each atom falls in. The result is 0 if
// a label occurs twice, a pair is not bonded, or the cuts do not leave exactly one fragment more
// than there are pairs.
KPX_API int DB_CT_UTL_IDENTIFY_PARTS(CtTable *ct, int **parts) {
  if (parts != nullptr) *parts = nullptr;
  if (ct == nullptr || parts == nullptr) return 0;
  int slot[kMaxLabel + 1] = {0};
  for (int i = 0; i < ct->atomCount; ++i) {
    int label = partLabel(&ct->atoms[i]);
    if (label == 0) continue;
    if (slot[label] != 0) return 0;
    slot[label] = i + 1;
  }
  int filled = 0;
  while (filled < kMaxLabel && slot[filled + 1] != 0) ++filled;
  // Labels count only as far as they run from 1 without a gap, and an odd last one is dropped:
  // labels 1, 2, 3, 4, 5, 7 give filled = 5 and two cuts.
  int cuts = filled / 2;
  if (cuts == 0) return 0;
  int bonds[kMaxLabel / 2];
  for (int j = 1; j <= cuts; ++j) {
    bonds[j - 1] = DB_CT_UTL_GET_BONDID(ct, slot[2 * j - 1], slot[2 * j]);
    if (bonds[j - 1] == 0) return 0;
  }
  // Deletion wants the bonds in falling order, each once.
  qvo_qsort(bonds, (size_t)cuts, sizeof(int), [](const void *a, const void *b) {
    int x = *(const int *)a, y = *(const int *)b;
    return x > y ? -1 : x < y ? 1 : 0;
  });
  int unique = 0;
  for (int j = 0; j < cuts; ++j)
    if (unique == 0 || bonds[unique - 1] != bonds[j]) bonds[unique++] = bonds[j];
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, 1);
  if (copy == nullptr) return 0;
  int result = 0, count = 0;
  CtTable **pieces = nullptr;
  // The split is wanted for its count and its fragment array; the pieces themselves are deleted at
  // the end. Only bonds are removed from the copy, so its atom numbers still apply to ct.
  if (DB_CT_DELETE_LISTS(copy, 0, nullptr, unique, bonds) &&
      DB_CT_UTL_SPLIT_CT(copy, &count, &pieces, parts, nullptr) && count == cuts + 1 && *parts != nullptr) {
    int *fragment = *parts;
    std::vector<int> partOf;
    result = utlGuardAlloc(
        "DB_CT_UTL_IDENTIFY_PARTS", 0,
        [&] {
          partOf.assign((size_t)count + 1, 0);
          auto give = [&](int label, int part) {
            int f = fragment[slot[label]];
            // The first label to reach a fragment fixes its part; later ones are ignored. With two
            // cuts in a chain, labels 2 and 3 usually sit on the same middle piece, and the second
            // call then changes nothing.
            if (f >= 1 && f <= count && partOf[(size_t)f] == 0) partOf[(size_t)f] = part;
          };
          if (count == 2) {
            give(1, 1);
            give(2, 2);
          } else if (count == 3) {
            give(1, 1);
            give(2, 2);
            give(3, 2);
            give(4, 3);
          } else {
            int part = 1;
            for (int label = 1; label <= 2 * cuts; label += 2) {
              give(label, part);
              // Part 3 is left out here and kept for the fragment of label 2. With three cuts,
              // labels 1, 3 and 5 give parts 1, 2 and 4, and label 2 gives part 3 if its fragment
              // has none yet, as when it lies on a core that carries three arms.
              part += part == 2 ? 2 : 1;
            }
            give(2, 3);
          }
          // Replaces fragment numbers by part numbers in the caller's array; a fragment that no
          // label claimed becomes 0.
          for (int i = 1; i <= ct->atomCount; ++i)
            if (fragment[i] >= 1 && fragment[i] <= count) fragment[i] = partOf[(size_t)fragment[i]];
          return 1;
        },
        kDbCtUtlAlloc);
  }
  for (int i = 0; i < count; ++i) DB_CT_DELETE_CT(pieces[i]);
  DB_CT_FREE(pieces);
  DB_CT_DELETE_CT(copy);
  return result;
}

KPX_API int DB_CT_UTL_REDIRECT_BOND(CtTable *ct, int bond, int from, int to) {
  static const char kFn[] = "DB_CT_UTL_REDIRECT_BOND";
  if (!dbCtBondArgOk(ct, bond, kFn)) return 0;
  CtBond *record = &ct->bonds[bond - 1];
  // Only an end of this bond can move, and not onto its other end.
  bool isEnd = validAtom(ct, from) && (record->atom1 == from - 1 || record->atom2 == from - 1);
  if (!isEnd || !validAtom(ct, to)) {
    dbCtReportNotDefined("Atom", isEnd ? to : from, kFn);
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  int other = record->atom1 == from - 1 ? record->atom2 : record->atom1;
  // Tested after the checks on the ends, so moving an end onto itself succeeds only for an atom
  // that really is an end of the bond.
  if (from == to) return 1;
  if (other == to - 1) {
    fprintf(stderr, "ERROR: atom %d has bond to itself.\n", to);
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  CtAtom *target = &ct->atoms[to - 1];
  // The growth is the last step that can fail, and it comes before any record changes, so a
  // failure leaves the bond where it was. The entry address must be taken afterwards, since
  // growing may move the neighbour array.
  if (!DB_CT_GROW_BOND_MEM(target, 1)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  CtNeighbour *entry = &target->neighbours[target->neighbourCount];
  entry->bond = record;
  entry->neighbour = other;
  // The new neighbour goes last. Its order is its position when the atom has no declared orders,
  // and 0 when it has some.
  entry->order = target->declaredOrderCount == 0 ? target->neighbourCount : 0;
  target->neighbourCount++;
  CtAtom *source = &ct->atoms[from - 1];
  for (int k = 0; k < source->neighbourCount; ++k) {
    if (source->neighbours[k].bond != record) continue;
    memmove(&source->neighbours[k], &source->neighbours[k + 1],
            sizeof(CtNeighbour) * (size_t)(source->neighbourCount - k - 1));
    source->neighbourCount--;
    break;
  }
  // The bond may have no atom at its other end. Otherwise that atom's entry must name the new
  // neighbour, so that the neighbour tables and the bond record agree.
  if (other >= 0 && other < ct->atomCount) {
    CtAtom *end = &ct->atoms[other];
    for (int k = 0; k < end->neighbourCount; ++k)
      if (end->neighbours[k].bond == record) end->neighbours[k].neighbour = to - 1;
  }
  if (record->atom1 == from - 1) record->atom1 = to - 1;
  else record->atom2 = to - 1;
  // Moving a bond can open or close rings, so the ring level is set back to 0.
  ct->ringLevel = 0;
  return 1;
}

// Appends the neighbours of atom that are not yet among the n numbers in list and returns the new
// length, or -1 for bad arguments. With list {4} and neighbours 4 and 7, the list becomes {4, 7}
// and the result is 2. The caller must provide room for n plus the atom's neighbour count.
KPX_API int DB_CT_UTL_BUILD_CONNECTED_ATOMS_LIST(CtTable *ct, int atom, int n, int *list) {
  static const char kFn[] = "DB_CT_UTL_BUILD_CONNECTED_ATOMS_LIST";
  if (!validAtom(ct, atom) || list == nullptr || n < 0) {
    fprintf(stderr, "\n%s: ERROR: atom %d \n", kFn, atom);
    UTL_ERROR_ADD_TRACE(kFn);
    return -1;
  }
  const CtAtom *record = &ct->atoms[atom - 1];
  for (int k = 0; k < record->neighbourCount; ++k) {
    int number = record->neighbours[k].neighbour + 1;
    bool present = false;
    for (int i = 0; i < n && !present; ++i) present = list[i] == number;
    if (!present) list[n++] = number;
  }
  return n;
}

// Compares the order of a stereo atom's neighbours with rising order and returns the chirality
// that fits the latter. An even permutation keeps the given value; an odd one swaps it and also
// stores it on the atom. The list itself is not changed, since the sorting is done on a copy.
KPX_API int DB_CT_UTL_CHECK_CONNECTED_ATOMS_LIST(CtTable *ct, int atom, int n, const int *list, int chirality) {
  static const char kFn[] = "DB_CT_UTL_CHECK_CONNECTED_ATOMS_LIST";
  if (!validAtom(ct, atom)) {
    fprintf(stderr, "\n%s: ERROR: atom %d \n", kFn, atom);
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  if ((n != 3 && n != 4) || list == nullptr) {
    fprintf(stderr, "\n%s: ERROR: atom %d: Wrong number of atoms: %d\n", kFn, atom, n);
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  int v[4];
  memcpy(v, list, sizeof(int) * (size_t)n);
  int odd = 0, first = 0;
  if (n == 4) {
    // Rotating four entries by an odd number of places is one exchange.
    int m = 0;
    for (int i = 1; i < 4; ++i)
      if (v[i] < v[m]) m = i;
    int r[4];
    for (int i = 0; i < 4; ++i) r[i] = v[(m + i) % 4];
    memcpy(v, r, sizeof r);
    // For 4, 1, 3, 2 the smallest is at m = 1, so the rotation gives 1, 3, 2, 4 and odd becomes 1.
    // The last three then rotate to 2, 4, 3, and exchanging 4 and 3 brings odd back to 0: the
    // permutation is even and the chirality stays.
    odd ^= m & 1;
    first = 1;
  }
  // A rotation of three entries is even.
  int m = first;
  for (int i = first + 1; i < first + 3; ++i)
    if (v[i] < v[m]) m = i;
  int r[3];
  for (int i = 0; i < 3; ++i) r[i] = v[first + (m - first + i) % 3];
  memcpy(v + first, r, sizeof r);
  // Two equal numbers left at the end have no order between them, so the given value is returned
  // untouched.
  if (v[first + 1] == v[first + 2]) return chirality;
  if (v[first + 1] > v[first + 2]) odd ^= 1;
  if (!odd) return chirality;
  // Any value other than CtChiralityN becomes CtChiralityN here.
  int value = chirality == CtChiralityN ? CtChiralityI : CtChiralityN;
  if (!DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR(ct, atom, CtAtomChirality, value)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  return value;
}

}  // extern "C"
