// Extended search handles: opening with the query preparation (valences,
// callback, neutral query, hydrogen stripping, splitting into fragments,
// tautomer handles, fragment patterns sorted by size) and closing. Messages
// and trace lines go through one process-wide buffer; the last error text
// has a buffer of its own so that flushing the message buffer to the
// callback does not empty what the error-text pointer shows.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kpxchem/notation/ct_kpx.h"
#include "kpxchem/perception/ct_counter.h"
#include "kpxchem/perception/ct_hydrogen.h"
#include "kpxchem/perception/ct_standard.h"
#include "srch2_ext_internal.h"

namespace {

// Turns the caller's queries into a search handle, and takes such a handle apart again. Opening
// checks the queries, works on copies of them, and prepares them one component at a time: counter
// ions, charges and hydrogens are dealt with as type and class ask, the table is split into
// fragments, and a fragment ends up with either a tautomer handle or an opened pattern. A step
// that fails reports its text and returns false up to the open call, which closes the half-built
// handle, so cleanup must cope with any stage. The text buffers are shared by the whole process.
const size_t kBufferSize = 4096;
char messageBuffer[kBufferSize];
char errorBuffer[kBufferSize];

// Text that no longer fits is cut off and the buffer stays terminated; with no room at all the
// call does nothing.
void vformatAt(size_t offset, const char *format, va_list args) {
  if (offset >= kBufferSize - 1) return;
  vsnprintf(messageBuffer + offset, kBufferSize - offset, format, args);
}

}  // namespace

// Reaches the caller by callback, by error-text pointer, or both, and then clears the pending
// error, so a trace line must be added after this call, not before. The pointer shows a shared
// buffer that the next report overwrites. With an error-text pointer the plain message also stays
// in the message buffer, where srch2ExtFlush picks it up.
void srch2ExtReport(DbSrch2ExtOptions *options, const char *message) {
  if (options != nullptr && options->message != nullptr) {
    snprintf(messageBuffer, kBufferSize, "*** ERROR: %s\n", message);
    options->message(messageBuffer);
  }
  if (options != nullptr && options->errorText != nullptr) {
    snprintf(messageBuffer, kBufferSize, "%s", message);
    snprintf(errorBuffer, kBufferSize, "%s", message);
    *options->errorText = errorBuffer;
  }
  UTL_ERROR_CLEAR();
}

// Empties the buffer even when there is no callback, so old text does not reach a later one.
void srch2ExtFlush(DbSrch2ExtOptions *options) {
  if (messageBuffer[0] == 0) return;
  if (options != nullptr && options->message != nullptr) options->message(messageBuffer);
  messageBuffer[0] = 0;
}

bool srch2ExtTracing(DbSrch2ExtOptions *options) { return options != nullptr && options->message != nullptr; }

void srch2ExtTraceStart(DbSrch2ExtOptions *options, const char *format, ...) {
  if (!srch2ExtTracing(options)) return;
  va_list args;
  va_start(args, format);
  vformatAt(0, format, args);
  va_end(args);
}

// Continues after the text already in the buffer, so a line is built by a start, then appends,
// then a send.
void srch2ExtTraceAppend(DbSrch2ExtOptions *options, const char *format, ...) {
  if (!srch2ExtTracing(options)) return;
  va_list args;
  va_start(args, format);
  vformatAt(strlen(messageBuffer), format, args);
  va_end(args);
}

void srch2ExtTraceSend(DbSrch2ExtOptions *options) {
  if (!srch2ExtTracing(options)) return;
  options->message(messageBuffer);
  messageBuffer[0] = 0;
}

// The format takes one string. A table that cannot be written is traced as empty text and its
// error cleared, so that tracing does not change the outcome of the search. Without a callback the
// text is not generated at all.
void srch2ExtTraceCt(DbSrch2ExtOptions *options, const char *format, CtTable *ct) {
  if (!srch2ExtTracing(options)) return;
  char *text = ct != nullptr ? DB_CT_KPX_GENERATE(ct) : nullptr;
  if (text == nullptr) UTL_ERROR_CLEAR();
  srch2ExtTraceStart(options, format, text != nullptr ? text : "");
  if (text != nullptr) SRCH2_FREE(text);
  srch2ExtTraceSend(options);
}

void srch2ExtFreeTables(CtTable **cts, int count) {
  if (cts == nullptr) return;
  for (int k = 0; k < count; ++k) DB_CT_DELETE_CT(cts[k]);
  SRCH2_FREE(cts);
}

// A comparison switched off in the control adds its flag, which lets the stripping take hydrogens
// it would otherwise spare. Class -1 ignores the control and uses a fixed value.
int srch2ExtStripFlags(const DbSrch2ExtPattern *handle) {
  if (handle->klass == -1) return 8;
  const DbSrch2SrchCtrl *ctrl = handle->ctrl;
  int flags = 0;
  if (ctrl->compareCharges == 0) flags |= DB_CT_UTL_STRIP_CHARGED_TOO;
  if (ctrl->compareIsotopes == 0) flags |= DB_CT_UTL_STRIP_ISOTOPES_TOO;
  if (ctrl->compareChirality == 0) flags |= DB_CT_UTL_STRIP_ON_CHIRAL_TOO;
  if (ctrl->compareBondStereo == 0) flags |= DB_CT_UTL_STRIP_ON_STEREO_TOO;
  return flags;
}

// True with a null result means there was nothing to strip, so callers test both. A new table
// belongs to the caller and ct itself is left alone.
int srch2ExtStrip(CtTable *ct, int flags, CtTable **stripped) {
  *stripped = nullptr;
  static const int hydrogen[2] = {CtAtomElement, 1};
  int hydrogens = 0;
  DB_CT_COUNT_ATOMS_BY_TYPE(ct, 1, hydrogen, 0, &hydrogens);
  // A table of nothing but hydrogens is kept, as stripping it could leave no atoms to search for.
  if (hydrogens == 0 || hydrogens == ct->atomCount) return 1;
  *stripped = DB_CT_UTL_GET_STRIPPED_HYDROGEN(ct, flags, nullptr, 0);
  return *stripped != nullptr;
}

namespace {

// The table of query component i, in the container that owns it.
CtTable **queryCtSlot(DbSrch2ExtPattern *handle, int i) {
  // For a single reaction query queryCts is the child array of queryCopy, so writing through the
  // slot keeps the reaction itself up to date.
  return handle->queryCts != nullptr ? &handle->queryCts[i] : &handle->queryCopy;
}

// A new working table takes the component's place; the old one is freed.
void replaceQueryCt(DbSrch2ExtPattern *handle, int i, CtTable *ct) {
  CtTable **slot = queryCtSlot(handle, i);
  CtTable *old = *slot;
  // The parent link is read before the old table goes, and the slot is switched first so that the
  // container does not point at a freed table. Fragments that borrowed the old table must be
  // refilled by the caller.
  ct->parent = old->parent;
  *slot = ct;
  DB_CT_DELETE_CT(old);
  handle->queryComps[i].ct = ct;
  handle->queryComps[i].atomCount = ct->atomCount;
  handle->queryComps[i].bondCount = ct->bondCount;
}

// Returns false so that a failing step can report and leave in one statement.
bool fail(DbSrch2ExtPattern *handle, const char *message) {
  srch2ExtReport(handle->options, message);
  return false;
}

// The counter ion filter needs at least two fragments. For type 0 with class 1 or 3 the fragments
// have not been counted, the count is still 1, and the filter is passed over. Class 1 goes on to
// neutralize, class 3 does not.
bool neutralQuery(DbSrch2ExtPattern *handle, int i) {
  DbSrch2ExtQueryComp *comp = &handle->queryComps[i];
  if (comp->fragmentCount >= 2) {
    CounterIonContext *context = DB_CT_COUNTER_ION_INIT(1, nullptr, "counterion.defs");
    if (context == nullptr) return fail(handle, "Error Initializing Counter Ion Filter");
    CtTable *kept = nullptr;
    int ok = DB_CT_COUNTER_ION_FILTER_CT(context, comp->ct, &kept, nullptr);
    DB_CT_COUNTER_ION_FREE(context);
    if (!ok) return fail(handle, "Error Filtering Counter Ion");
    // The filter may give back nothing or the same table; replacing a table by itself would free
    // the one in use. From here comp->ct can be a different table.
    if (kept != nullptr && kept != comp->ct) replaceQueryCt(handle, i, kept);
  }
  if (handle->klass == 1) {
    StandardContext *context = DB_CT_STANDARD_INIT("neutralize_defs", nullptr);
    if (context == nullptr) return fail(handle, "Error initializing neutral defs.\n");
    int changes = 0;
    int ok = DB_CT_STANDARD_CONTEXT(comp->ct, context, &changes);
    DB_CT_STANDARD_FREE_CONTEXT(context);
    if (!ok) return fail(handle, "Error standrdizing with neutral defs.\n");
  }
  // Counted again because the filter may have dropped fragments, and the count decides whether the
  // component is split.
  return DB_CT_UTL_COUNT_FRAGS(comp->ct, 0, nullptr, 0, nullptr, &comp->fragmentCount) == 1;
}

// Splits ct into count fragments with fresh atom maps (replacing the old).
bool splitInto(CtTable *ct, int *count, CtTable ***cts, int **atomFragment, int **atomInFragment) {
  // The caller's maps are replaced only on success; on failure the partial results are freed and
  // cts is null, though count may have changed.
  int *fragments = nullptr, *numbers = nullptr;
  if (!DB_CT_UTL_SPLIT_CT(ct, count, cts, &fragments, &numbers) || *count < 1 || *cts == nullptr) {
    srch2ExtFreeTables(*cts, *count);
    *cts = nullptr;
    SRCH2_FREE(fragments);
    SRCH2_FREE(numbers);
    return false;
  }
  SRCH2_FREE(*atomFragment);
  SRCH2_FREE(*atomInFragment);
  *atomFragment = fragments;
  *atomInFragment = numbers;
  return true;
}

void fillFragments(DbSrch2ExtQueryComp *comp) {
  comp->atomCount = comp->bondCount = 0;
  for (int k = 0; k < comp->splitCount; ++k) {
    DbSrch2ExtQueryFrag *frag = &comp->fragments[k];
    // An unsplit component lends its own table to its one fragment; otherwise splitCts owns the
    // tables. In both cases the fragment does not free it.
    frag->ct = comp->splitCts != nullptr ? comp->splitCts[k] : comp->ct;
    // Remembers the position the split gave, which the atom map uses and sortFragments needs after
    // moving fragments about.
    frag->splitNumber = k + 1;
    frag->atomCount = frag->ct->atomCount;
    frag->bondCount = frag->ct->bondCount;
    comp->atomCount += frag->atomCount;
    comp->bondCount += frag->bondCount;
  }
}

// A tautomer query none of whose fragments has tautomeric atoms is searched
// as a plain one: hydrogens stripped as for class 0.
bool removeHydrogens(DbSrch2ExtPattern *handle, int i) {
  DbSrch2ExtQueryComp *comp = &handle->queryComps[i];
  CtTable *stripped = nullptr;
  if (!srch2ExtStrip(comp->ct, srch2ExtStripFlags(handle), &stripped)) return false;
  if (stripped == nullptr) return true;
  replaceQueryCt(handle, i, stripped);
  // The single fragment still points at the table just freed, so it is filled again.
  if (comp->splitCts == nullptr) {
    fillFragments(comp);
    return true;
  }
  int count = 0;
  CtTable **cts = nullptr;
  if (!splitInto(comp->ct, &count, &cts, &comp->atomFragment, &comp->atomInFragment)) return false;
  // Stripping must not change the number of fragments, because the fragment array was sized for
  // the old number. The new tables are dropped and the component keeps its old ones for the
  // cleanup.
  if (count != comp->splitCount) {
    srch2ExtFreeTables(cts, count);
    return fail(handle, "FOR TOUTOMER SEARCH QUERY CANNOT HAS FREE HYDROGEN");
  }
  srch2ExtFreeTables(comp->splitCts, comp->splitCount);
  comp->splitCts = cts;
  // Until this refill the fragments point at the tables just freed.
  fillFragments(comp);
  return true;
}

// The mixed tautomer case, before the patterns: fragments searched as plain
// patterns lose their removable hydrogens.
bool stripPlainFragments(DbSrch2ExtPattern *handle, DbSrch2ExtQueryComp *comp) {
  // Fragment k and splitCts[k] still belong together here, as sorting comes later.
  for (int k = 0; k < comp->splitCount; ++k) {
    DbSrch2ExtQueryFrag *frag = &comp->fragments[k];
    if (frag->taut != nullptr) continue;
    CtTable *stripped = nullptr;
    if (!srch2ExtStrip(frag->ct, srch2ExtStripFlags(handle), &stripped)) return false;
    if (stripped == nullptr) continue;
    // The component totals move by the difference: a fragment going from 9 atoms to 5 lowers the
    // total by 4.
    comp->atomCount += stripped->atomCount - frag->atomCount;
    comp->bondCount += stripped->bondCount - frag->bondCount;
    frag->atomCount = stripped->atomCount;
    frag->bondCount = stripped->bondCount;
    DB_CT_DELETE_CT(frag->ct);
    comp->splitCts[k] = stripped;
    frag->ct = stripped;
  }
  return true;
}

// The mixed tautomer case, after the patterns: the whole component stripped
// of plain hydrogens, split again beside the fragments.
bool stripMixedComponent(DbSrch2ExtPattern *handle, int i) {
  // The fragments keep their own tables, and the tautomeric ones their hydrogens; the component
  // and its atom maps change to the stripped numbering. The component's atom and bond totals
  // therefore stay those of the fragments.
  DbSrch2ExtQueryComp *comp = &handle->queryComps[i];
  CtTable *stripped = DB_CT_UTL_GET_STRIPPED_HYDROGEN(comp->ct, 8, nullptr, 0);
  if (stripped == nullptr) return fail(handle, "Faild in DB_CT_UTL_GET_STRIPPED_HYDROGEN function");
  int count = 0;
  if (!splitInto(stripped, &count, &comp->strippedCts, &comp->atomFragment, &comp->atomInFragment)) {
    // Not yet placed in the slot, so nothing else would free it.
    DB_CT_DELETE_CT(stripped);
    return fail(handle, "Faild to SPLIT ct in initPattern function");
  }
  CtTable **slot = queryCtSlot(handle, i);
  stripped->parent = (*slot)->parent;
  DB_CT_DELETE_CT(*slot);
  *slot = stripped;
  comp->ct = stripped;
  if (count != comp->fragmentCount || count != comp->splitCount) {
    // Freed here with its own count, since freeQueryComp would go by splitCount, which may differ.
    srch2ExtFreeTables(comp->strippedCts, count);
    comp->strippedCts = nullptr;
    return fail(handle, "FOR TOUTOMER SEARCH QUERY CANNOT HAS FREE HYDROGEN");
  }
  return true;
}

// Fragments by decreasing atom count; the atom map names sorted positions.
bool sortFragments(DbSrch2ExtQueryComp *comp) {
  // An insertion sort that keeps fragments of equal size in their split order. Sizes 3, 7, 7
  // become splits 2, 3, 1, so position[1] is 3 and an atom of split 1 is then mapped to fragment
  // 3.
  for (int k = 1; k < comp->splitCount; ++k) {
    DbSrch2ExtQueryFrag moving = comp->fragments[k];
    int j = k;
    for (; j > 0 && comp->fragments[j - 1].atomCount < moving.atomCount; --j)
      comp->fragments[j] = comp->fragments[j - 1];
    comp->fragments[j] = moving;
  }
  if (comp->atomFragment == nullptr) return true;
  // One more than the fragments, because split numbers start at 1.
  int *position = (int *)SRCH2_CALLOC((size_t)comp->splitCount + 1, sizeof(int));
  if (position == nullptr) return false;
  for (int k = 0; k < comp->splitCount; ++k) position[comp->fragments[k].splitNumber] = k + 1;
  // The map is indexed from 1 and belongs to the present comp->ct, which in the mixed case is the
  // stripped table.
  for (int a = 1; a <= comp->ct->atomCount; ++a) {
    int split = comp->atomFragment[a];
    if (split >= 1 && split <= comp->splitCount) comp->atomFragment[a] = position[split];
  }
  SRCH2_FREE(position);
  return true;
}

// Prepares one component. The order matters: the callback sees the query before it is filtered or
// split, hydrogens go before the split except for tautomers, patterns are opened on the final
// fragment tables, and sorting comes last because the earlier steps pair fragments with splitCts
// by index.
bool initPattern(DbSrch2ExtPattern *handle, int i) {
  DbSrch2ExtQueryComp *comp = &handle->queryComps[i];
  DbSrch2ExtOptions *options = handle->options;
  // Set before anything can fail, as the cleanup loops over splitCount.
  comp->fragmentCount = comp->splitCount = 1;
  comp->matchedComponent = -1;
  comp->ct = *queryCtSlot(handle, i);
  if (comp->ct->atomCount == 0) return fail(handle, "QUERY DOES NOT CONTAIN ANY ATOMS");
  srch2ExtTraceCt(options, "--- before call back: %s\n", comp->ct);
  bool tautomer = handle->type != 0 && handle->klass == 2;
  if (tautomer && !DB_CT_UTL_FILL_VALENCES(comp->ct)) return fail(handle, "Faild to FILL VALENCES");
  // The callback may put another table into comp->ct, which is why the slot is written back
  // afterwards. A refusal fails the opening without a report from here.
  if (options != nullptr && options->queryInit != nullptr && !options->queryInit(handle, i)) {
    UTL_ERROR_CLEAR();
    return false;
  }
  srch2ExtTraceCt(options, "--- After  call back: %s\n", comp->ct);
  *queryCtSlot(handle, i) = comp->ct;
  comp->atomCount = comp->ct->atomCount;
  comp->bondCount = comp->ct->bondCount;
  // In the other cases the count stays 1 and the component is treated as a single fragment.
  if ((handle->type != 0 || handle->klass == 5) &&
      !DB_CT_UTL_COUNT_FRAGS(comp->ct, 0, nullptr, 0, nullptr, &comp->fragmentCount))
    return fail(handle, "Faild to SPLIT ct");
  if ((handle->klass == 1 || handle->klass == 3) && !neutralQuery(handle, i))
    return fail(handle, "Faild in Srch2ExtGetNeutralQuery function");
  // Class 2 waits, because which hydrogens may go depends on which fragments turn out to have
  // tautomeric atoms.
  if (handle->type != 0 && handle->klass != 2) {
    CtTable *stripped = nullptr;
    if (!srch2ExtStrip(comp->ct, srch2ExtStripFlags(handle), &stripped)) {
      srch2ExtReport(options, "Faild in DB_CT_UTL_GET_STRIPPED_HYDROGEN function");
      return false;
    }
    if (stripped != nullptr) replaceQueryCt(handle, i, stripped);
  }
  if (handle->type != 0) {
    CtTable *shown = handle->queryCopy != nullptr ? handle->queryCopy : comp->ct;
    srch2ExtTraceCt(options, "--- After Strip Hydrogen 1: %s\n", shown);
    srch2ExtTraceCt(options, "--- After Strip Hydrogen 2: %s\n", shown);
  }
  if (handle->type != 0 && comp->fragmentCount >= 2) {
    if (!splitInto(comp->ct, &comp->splitCount, &comp->splitCts, &comp->atomFragment, &comp->atomInFragment)) {
      // The failed split may have left another count, and the cleanup must not walk fragments that
      // do not exist.
      comp->splitCount = 1;
      return fail(handle, "Faild to SPLIT ct");
    }
  }
  // Zeroed, so that a failure at any later step finds null handles and patterns for the fragments
  // not reached.
  comp->fragments = (DbSrch2ExtQueryFrag *)SRCH2_CALLOC((size_t)comp->splitCount, sizeof(DbSrch2ExtQueryFrag));
  if (comp->fragments == nullptr) return fail(handle, "Faild to allocate memory in initPattern function");
  fillFragments(comp);
  if (tautomer) {
    for (int k = 0; k < comp->splitCount; ++k) {
      DbSrch2ExtQueryFrag *frag = &comp->fragments[k];
      frag->taut = DB_SRCH2_TAUT_GET_HANDLE(frag->ct, handle->ctrl);
      // A handle made while ring perception ran short lacks its tautomeric
      // atoms: that is a failure, not a plain fragment.
      if (frag->taut == nullptr || UTL_ERROR_IS_SET())
        return fail(handle, "Faild in DB_SRCH2_TAUT_GET_HANDLE function");
      int atoms = DB_SRCH2_TAUT_ATOMS(frag->taut, nullptr, nullptr);
      if (atoms < 0) return fail(handle, "Faild in DB_SRCH2_TAUT_ATOMS function");
      if (atoms == 0) {
        DB_SRCH2_TAUT_HANDLE_FREE(frag->taut);
        // From here on a null handle marks a fragment that is searched as a plain pattern.
        frag->taut = nullptr;
      } else {
        comp->tautomerFragments++;
      }
    }
  }
  bool mixed = false;
  if (tautomer && comp->tautomerFragments < comp->splitCount) {
    if (comp->tautomerFragments == 0) {
      // The class changes for the whole handle, so components prepared after this one are treated
      // as class 0 too. It is set before the stripping, which takes its flags from the handle.
      handle->klass = 0;
      if (!removeHydrogens(handle, i)) return fail(handle, "Faild in dbSrch2ExtRemoveHydrogens function");
    } else {
      // Some but not all fragments are tautomeric, so there are at least two and splitCts is
      // present for the stripping to update.
      if (!stripPlainFragments(handle, comp)) return fail(handle, "Faild in dbSrch2ExtRemoveHydrogens function");
      mixed = true;
    }
  }
  for (int k = 0; k < comp->splitCount; ++k) {
    DbSrch2ExtQueryFrag *frag = &comp->fragments[k];
    if (frag->taut == nullptr && DB_SRCH2_OPEN_PATTERN(frag->ct, handle->ctrl, &frag->pattern) != 1)
      return fail(handle, "Faild in DB_SRCH2_OPEN_PATTERN function");
  }
  // Comes after the patterns, which were opened on the fragments' own tables, and before the sort,
  // which renumbers the atom maps made here.
  if (mixed && !stripMixedComponent(handle, i)) return false;
  if (comp->splitCount >= 2 && !sortFragments(comp))
    return fail(handle, "Faild to allocate memory in initPattern function");
  if (comp->fragmentCount >= 2) {
    // Without a reaction both sides are marked. In a reaction the reactants come first: with 1
    // reactant among 2 components, component 0 marks the reactant side and component 1 the product
    // side.
    if (handle->queryReactants == -1) handle->multiReactant = handle->multiProduct = 1;
    else if (i < handle->queryReactants) handle->multiReactant = 1;
    else handle->multiProduct = 1;
  }
  srch2ExtTraceCt(options, "--- Init One Pattern: %s\n", comp->ct);
  return true;
}

// Works on a component at any stage of preparation. Patterns and tautomer handles go before the
// split tables they were made from; comp->ct is left alone, as the query container owns it.
void freeQueryComp(DbSrch2ExtQueryComp *comp) {
  if (comp->strippedCts != nullptr) srch2ExtFreeTables(comp->strippedCts, comp->splitCount);
  SRCH2_FREE(comp->atomFragment);
  SRCH2_FREE(comp->atomInFragment);
  SRCH2_FREE(comp->results);
  if (comp->fragments != nullptr) {
    for (int k = 0; k < comp->splitCount; ++k) {
      DbSrch2ExtQueryFrag *frag = &comp->fragments[k];
      if (frag->pattern != nullptr) DB_SRCH2_CLOSE_PATTERN(frag->pattern);
      DB_SRCH2_TAUT_HANDLE_FREE(frag->taut);
      SRCH2_FREE(frag->cache);
      SRCH2_FREE(frag->hits);
    }
    SRCH2_FREE(comp->fragments);
  }
  srch2ExtFreeTables(comp->splitCts, comp->splitCount);
}

// A reactant count of -1 marks a plain structure. A reaction must be the sole query and have
// children; polymers are refused both as queries and as reaction components.
bool checkQueries(DbSrch2ExtPattern *handle, CtTable **queries, int count) {
  for (int i = 0; i < count; ++i) {
    CtTable *query = queries[i];
    if (query == nullptr) return fail(handle, "ERROR in DB_SRCH2_EXT_OPEN_PATTERN: NULL parameter");
    if (query->reactantCount == -1) {
      if (DB_CT_UTL_IS_POLYMER(query)) return fail(handle, "QUERY CANNOT BE A POLYMER");
      continue;
    }
    if (count > 1) return fail(handle, "NOT ALLOW REACTIONS FOR MULTIPLE QUERIES");
    if (query->children == nullptr) return fail(handle, "Wrong Reaction Ct in OPEN_PATTERN function");
    for (int c = 0; c < query->childCount; ++c)
      if (DB_CT_UTL_IS_POLYMER(query->children[c])) return fail(handle, "QUERY COMPONENT CANNOT BE A POLYMER");
  }
  return true;
}

bool copyQueries(DbSrch2ExtPattern *handle, CtTable **queries, int count) {
  static const char kCopyFailed[] = "Faild to DUPLICATE CT in OPEN_PATTERN function";
  if (count == 1) {
    handle->queryCopy = DB_CT_UTL_DUP_CT(queries[0], 0);
    if (handle->queryCopy == nullptr) return fail(handle, kCopyFailed);
    // A reaction is searched child by child, so one with 3 children gives 3 components; a plain
    // structure is its own single component.
    handle->queryCount = handle->queryCopy->childCount > 0 ? handle->queryCopy->childCount : 1;
    handle->queryReactants = handle->queryCopy->reactantCount;
    // Borrowed from the copy, which stays the owner.
    handle->queryCts = handle->queryCopy->childCount > 0 ? handle->queryCopy->children : nullptr;
    return true;
  }
  handle->queryCts = (CtTable **)SRCH2_CALLOC((size_t)count, sizeof(CtTable *));
  if (handle->queryCts == nullptr) return fail(handle, kCopyFailed);
  // Set before the copies are made, so that after a failure the close reaches those already there.
  handle->queryCount = count;
  handle->queryReactants = -1;
  for (int i = 0; i < count; ++i) {
    handle->queryCts[i] = DB_CT_UTL_DUP_CT(queries[i], 0);
    if (handle->queryCts[i] == nullptr) return fail(handle, kCopyFailed);
  }
  return true;
}

}  // namespace

extern "C" {

// Returns 1 with a handle, or 0 with a null handle and, if asked for, the error text. The control
// and the options are kept by pointer, not copied, so they must outlive the handle.
KPX_API int DB_SRCH2_EXT_OPEN_PATTERN(CtTable **queries, int queryCount, DbSrch2SrchCtrl *ctrl, int type, int klass,
                                      DbSrch2ExtOptions *options, DbSrch2ExtPattern **handleOut) {
  static const char kFn[] = "DB_SRCH2_EXT_OPEN_PATTERN";
  if (options != nullptr && options->errorText != nullptr) *options->errorText = nullptr;
  if (handleOut != nullptr) *handleOut = nullptr;
  if (queries == nullptr || queries[0] == nullptr || handleOut == nullptr || ctrl == nullptr) {
    srch2ExtReport(options, "ERROR in DB_SRCH2_EXT_OPEN_PATTERN: NULL parameter");
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  auto *handle = (DbSrch2ExtPattern *)SRCH2_CALLOC(1, sizeof(DbSrch2ExtPattern));
  if (handle == nullptr) {
    srch2ExtReport(options, "ERROR in DB_SRCH2_EXT_OPEN_PATTERN: Memory allocation");
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  handle->type = type;
  handle->klass = klass;
  handle->ctrl = ctrl;
  handle->options = options;
  // -1 stands for no reaction; the zero from the allocation would read as a reaction without
  // reactants.
  handle->queryReactants = handle->structReactants = -1;
  handle->reactantMapped = handle->productMapped = -1;
  if (srch2ExtTracing(options)) {
    char *text = DB_CT_KPX_GENERATE(queries[0]);
    if (text == nullptr) UTL_ERROR_CLEAR();
    srch2ExtTraceStart(options, "DB_SRCH2_EXT_OPEN_PATTERN: type=%d, class=%d, Patt=%s\n", type, klass,
                       text != nullptr ? text : "");
    if (text != nullptr) SRCH2_FREE(text);
    srch2ExtTraceSend(options);
  }
  bool ok = checkQueries(handle, queries, queryCount);
  if (ok && type != 0) {
    // Written to the caller's own control, and before the patterns are opened with it. A
    // comparison that is off stays off; one that is on becomes 2.
    if (ctrl->compareChirality != 0) ctrl->compareChirality = 2;
    if (ctrl->compareBondStereo != 0) ctrl->compareBondStereo = 2;
    ctrl->maxHits = 1;
    ctrl->hitMode = 1;
  }
  ok = ok && copyQueries(handle, queries, queryCount);
  if (ok && handle->queryReactants == -1) ctrl->reactionMap = 0;
  if (ok) {
    handle->queryComps = (DbSrch2ExtQueryComp *)SRCH2_CALLOC((size_t)handle->queryCount, sizeof(DbSrch2ExtQueryComp));
    if (handle->queryComps == nullptr) ok = fail(handle, "Faild to allocate memory in OPEN_PATTERN function");
  }
  // Stops at the first component that fails; later ones are still zeroed, which the close below
  // can deal with.
  for (int i = 0; ok && i < handle->queryCount; ++i) ok = initPattern(handle, i);
  if (!ok) {
    DB_SRCH2_EXT_CLOSE_PATTERN(handle);
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  *handleOut = handle;
  return 1;
}

KPX_API DbSrch2ExtPattern *DB_SRCH2_EXT_SET_FAST(DbSrch2ExtPattern *handle) {
  if (handle != nullptr) handle->fast = 1;
  return handle;
}

// Takes a handle at any stage, including one that failed to open, and counts null as success. The
// components go before the query tables, since their patterns and handles may have been made on
// those tables.
KPX_API int DB_SRCH2_EXT_CLOSE_PATTERN(DbSrch2ExtPattern *handle) {
  if (handle == nullptr) return 1;
  srch2ExtClearCaches(handle);
  srch2ExtReleaseStructure(handle);
  SRCH2_FREE(handle->structComps);
  if (handle->queryComps != nullptr) {
    for (int i = 0; i < handle->queryCount; ++i) freeQueryComp(&handle->queryComps[i]);
    SRCH2_FREE(handle->queryComps);
  }
  // With a single query the copy owns its children, and queryCts points at that same array, so
  // freeing it as well would free it twice. With several queries the array and its tables belong
  // to the handle.
  if (handle->queryCopy != nullptr) {
    DB_CT_DELETE_CT(handle->queryCopy);
  } else if (handle->queryCts != nullptr) {
    for (int i = 0; i < handle->queryCount; ++i) DB_CT_DELETE_CT(handle->queryCts[i]);
    SRCH2_FREE(handle->queryCts);
  }
  SRCH2_FREE(handle->reactantMaps);
  SRCH2_FREE(handle->productMaps);
  SRCH2_FREE(handle);
  return 1;
}

}  // extern "C"
