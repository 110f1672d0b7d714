// Counter-ion filter: a table of several fragments is split, the fragments
// whose hydrogen-free skeleton is a listed counter ion are recognised, and
// the rest (or only the main fragment) is handed back as a new table.
//
// A context owns its records: per listed ion the stripped table, its atom
// and bond counts and its compiled pattern, tried in file order on the
// fragments of the same counts. Every pattern is compiled with one static
// search record that nothing writes.
#include <stdio.h>
#include <string.h>

#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception.h"
#include "kpxchem/search2d.h"
#include "rarozoduz.h"

// One listed ion, ready for matching. The counts are those of the stripped table and are compared
// before the costlier pattern search. The pattern is opened on that table, so both are kept
// together and released together.
struct CounterIonRecord {
  int atomCount;
  int bondCount;
  CtTable *ion;  // owned, hydrogens stripped
  DbSrch2Pattern *pattern;
};

struct CounterIonContext {
  // Mode 1 keeps the largest fragment that is no counter ion, mode 2 the first such fragment;
  // other values keep all of them, merged.
  int mode;
  // Optional structure whose hits protect a fragment from the ion test. It is owned along with its
  // pattern, and both stay null when no keep pattern was given.
  CtTable *keepCt;
  DbSrch2Pattern *keepPattern;
  int count;
  int capacity;  // grows by 100
  CounterIonRecord *records;
};

namespace {

const char kDefaultFile[] = "counterion.defs";
const char kInit[] = "DB_CT_COUNTER_ION_INIT";
const char kFilter[] = "DB_CT_COUNTER_ION_FILTER_CT";

// kKept has to be zero: the state array is allocated cleared, so a fragment counts as kept until
// something marks it.
enum { kKept = 0, kCounterIon = 1, kRemoved = 2 };

// Every mapping, charges, isotopes and stereo compared, one hit, no
// Markush expansion.
DbSrch2SrchCtrl ionCtrl = [] {
  DbSrch2SrchCtrl ctrl = {};
  ctrl.compareCharges = 1;
  ctrl.compareIsotopes = 1;
  ctrl.stereoMode = 1;
  ctrl.maxHits = 1;
  ctrl.markushExpansion = 2;
  return ctrl;
}();

// Clears the error of a refused line unless memory ran out, which the
// caller must see.
int refuseLine(CtTable *parsed, CtTable *stripped) {
  // The push and pop hold the line's error aside while the tables are deleted, so the memory test
  // afterwards sees the original error.
  UTL_ERROR_PUSH();
  DB_CT_DELETE_CT(parsed);
  DB_CT_DELETE_CT(stripped);
  UTL_ERROR_POP();
  if (!UTL_ERROR_IS("OUT_OF_MEMORY")) UTL_ERROR_CLEAR();
  return 0;
}

int dbCtCounterIonReadLine(char *line, void *arg) {
  CounterIonContext *context = (CounterIonContext *)arg;
  const char *text = line;
  while (*text == ' ' || *text == '\t') ++text;
  // A blank line is accepted without making a record.
  if (*text == '\0') return 1;
  // Capacity runs 0, 100, 200 and so on. The check comes before any parsing, so the record built
  // below has its slot waiting.
  if (context->count == context->capacity) {
    void *grown = UTL_DMEM_RECALLOC(context->records, sizeof(CounterIonRecord) * (size_t)context->capacity,
                                    sizeof(CounterIonRecord) * 100, __FILE__, __LINE__);
    if (grown == nullptr) {
      UTL_ERROR_ADD_TRACE("AllocateMemoryForTables");
      return refuseLine(nullptr, nullptr);
    }
    context->records = (CounterIonRecord *)grown;
    context->capacity += 100;
  }
  CtTable *parsed = DB_IMPORT_KPX(text);
  if (parsed == nullptr) return refuseLine(nullptr, nullptr);
  // Fragments are stripped by the same call with the same arguments, which makes their counts
  // comparable with the ones stored here.
  CtTable *stripped = DB_CT_UTL_GET_STRIPPED_HYDROGEN(parsed, 0, nullptr, 0);
  DB_CT_DELETE_CT(parsed);
  if (stripped == nullptr) return refuseLine(nullptr, nullptr);
  CounterIonRecord record = {0, 0, stripped, nullptr};
  // Any of the three steps may fail after the pattern was opened, so the pattern is closed before
  // refuseLine deletes its table.
  if (!DB_SRCH2_OPEN_PATTERN(stripped, &ionCtrl, &record.pattern) ||
      !DB_CT_GET_CT_ATTR(stripped, CtCtNumAtoms, &record.atomCount) ||
      !DB_CT_GET_CT_ATTR(stripped, CtCtNumBonds, &record.bondCount)) {
    UTL_ERROR_PUSH();
    DB_SRCH2_CLOSE_PATTERN(record.pattern);
    UTL_ERROR_POP();
    return refuseLine(nullptr, stripped);
  }
  // The record is stored last, so freeContext meets only complete ones; until then the table and
  // pattern belong to this function.
  context->records[context->count++] = record;
  return 1;
}

// Also serves a half-built context: the cleared allocation leaves count at 0 and the pointers
// null. Patterns are closed before the tables they were opened on.
void freeContext(CounterIonContext *context) {
  for (int r = 0; r < context->count; ++r) {
    DB_SRCH2_CLOSE_PATTERN(context->records[r].pattern);
    DB_CT_DELETE_CT(context->records[r].ion);
  }
  DB_SRCH2_CLOSE_PATTERN(context->keepPattern);
  DB_CT_DELETE_CT(context->keepCt);
  UTL_DMEM_FREE(context->records, __FILE__, __LINE__);
  UTL_DMEM_FREE(context, __FILE__, __LINE__);
}

// Returns null so that callers can return its result directly. The trace is added before the push,
// so it stays with the error that caused the failure.
CounterIonContext *initFails(CounterIonContext *context) {
  UTL_ERROR_ADD_TRACE(kInit);
  UTL_ERROR_PUSH();
  if (context != nullptr) freeContext(context);
  UTL_ERROR_POP();
  return nullptr;
}

// 1 a hit, 0 none, -1 a failed search.
int hasHit(DbSrch2Pattern *pattern, CtTable *ct) {
  // A null hit list means the search itself failed, and is kept apart from an empty list so that a
  // failure is not read as "no counter ion".
  DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(pattern, ct, 1);
  if (hits == nullptr) return -1;
  const int found = DB_SRCH2_GET_HIT_COUNT(hits) > 0 ? 1 : 0;
  DB_SRCH2_FREE_HITS(hits);
  return found;
}

// Copies the input's CT attributes of the given kinds, in its order.
bool copyCtAttrs(CtTable *from, CtTable *to, unsigned int kinds) {
  for (int id = 1; id <= from->ctAttrCount; ++id) {
    const int type = from->ctAttrs[id - 1].type;
    // Attribute types are single bits, so kinds works as a mask.
    if ((type & (int)kinds) == 0) continue;
    int ok = 0;
    // The reads differ by kind: a flag yields a number and a name, a user value a text and a name,
    // the remaining kinds just a text. A failure leaves the target partly filled, and callers
    // discard it.
    if (type == CtCtUserFlag) {
      int value = 0;
      char *name = nullptr;
      ok = DB_CT_GET_CT_ATTR_BY_ID(from, id, type, &value, &name) && DB_CT_SET_CT_ATTR(to, type, value, name);
    } else if (type == CtCtUserValue) {
      char *value = nullptr, *name = nullptr;
      ok = DB_CT_GET_CT_ATTR_BY_ID(from, id, type, &value, &name) && DB_CT_SET_CT_ATTR(to, type, value, name);
    } else {
      char *text = nullptr;
      ok = DB_CT_GET_CT_ATTR_BY_ID(from, id, type, &text) && DB_CT_SET_CT_ATTR(to, type, text);
    }
    if (!ok) return false;
  }
  return true;
}

// Kinds carried over to a kept output made from fragments. The removed output and the empty table
// get the registry id alone.
const unsigned int kKeptKinds = CtCtUserValue | CtCtRegId | CtCtName | CtCtUserFlag;

// The work of one filtering: the fragments, their stripped copies and states.
struct Filtering {
  int count = 0;
  CtTable **fragments = nullptr;
  CtTable **stripped = nullptr;
  int *state = nullptr;
  CtTable *handedOut = nullptr;  // the fragment that became the kept output

  // Runs on every return after the split, including those before stripped and state exist, hence
  // the null checks. The fragment handed to the caller is spared.
  ~Filtering() {
    UTL_ERROR_PUSH();
    for (int i = 0; i < count; ++i) {
      if (fragments != nullptr && fragments[i] != handedOut) DB_CT_DELETE_CT(fragments[i]);
      if (stripped != nullptr) DB_CT_DELETE_CT(stripped[i]);
    }
    UTL_DMEM_FREE(fragments, __FILE__, __LINE__);
    UTL_DMEM_FREE(stripped, __FILE__, __LINE__);
    UTL_DMEM_FREE(state, __FILE__, __LINE__);
    UTL_ERROR_POP();
  }
};

// The fragments of one state merged into a new table with copies of the
// input's attributes of the given kinds; NULL on failure.
CtTable *mergeState(const Filtering &work, CtTable *input, bool removed, unsigned int kinds) {
  CtTable **chosen = (CtTable **)UTL_DMEM_CALLOC((size_t)work.count, sizeof(CtTable *), __FILE__, __LINE__);
  if (chosen == nullptr) return nullptr;
  int n = 0;
  // Both kCounterIon and kRemoved count as removed. Fragments are only borrowed for the merge and
  // remain with the work record.
  for (int i = 0; i < work.count; ++i)
    if ((work.state[i] != kKept) == removed) chosen[n++] = work.fragments[i];
  CtTable *merged = DB_CT_UTL_MERGE_CTS(n, chosen);
  UTL_DMEM_FREE(chosen, __FILE__, __LINE__);
  if (merged != nullptr && !copyCtAttrs(input, merged, kinds)) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(merged);
    UTL_ERROR_POP();
    return nullptr;
  }
  return merged;
}

// madeKept is for a table the work record does not own. Passing one of its fragments would delete
// it twice, as the destructor runs afterwards.
int filterFails(CtTable **kept, CtTable **removed, CtTable *madeKept) {
  UTL_ERROR_PUSH();
  if (madeKept != nullptr) DB_CT_DELETE_CT(madeKept);
  UTL_ERROR_POP();
  *kept = nullptr;
  if (removed) *removed = nullptr;
  UTL_ERROR_ADD_TRACE(kFilter);
  return 0;
}

}  // namespace

extern "C" {

KPX_API CounterIonContext *DB_CT_COUNTER_ION_INIT(int mode, const char *keepPattern, const char *file) {
  CounterIonContext *context = (CounterIonContext *)UTL_DMEM_CALLOC(1, sizeof(CounterIonContext), __FILE__, __LINE__);
  if (context == nullptr) return initFails(nullptr);
  context->mode = mode;
  if (keepPattern != nullptr) {
    context->keepCt = DB_IMPORT_KPX(keepPattern);
    if (context->keepCt == nullptr || !DB_SRCH2_OPEN_PATTERN(context->keepCt, &ionCtrl, &context->keepPattern)) {
      // Cleared so that freeContext does not close a pattern that failed to open.
      context->keepPattern = nullptr;
      return initFails(context);
    }
  }
  // The marker is recognised by its pointer value, and this must precede the reads of file[0]
  // below. Such a context has no ions, only the mode and keep pattern.
  if (file == DB_CT_COUNTER_ION_NO_FILE) return context;
  const bool standard = file == nullptr || file[0] == '\0' || strcmp(file, kDefaultFile) == 0;
  const char *path = standard ? UTL_TABLES_FILESPEC(kDefaultFile) : file;
  if (path == nullptr) return initFails(context);
  if (DB_CT_LOAD_DEF_FILE(path, context, 1, dbCtCounterIonReadLine) <= 0) return initFails(context);
  return context;
}

KPX_API int DB_CT_COUNTER_ION_FREE(CounterIonContext *context) {
  if (context == nullptr) return 0;
  freeContext(context);
  return 1;
}

// *kept may be the input table itself, when it is empty or nothing is to be removed, so a caller
// must compare the two before deleting both. Otherwise it is a new table. *removed stays null when
// nothing was taken out.
KPX_API int DB_CT_COUNTER_ION_FILTER_CT(CounterIonContext *context, CtTable *ct, CtTable **kept, CtTable **removed) {
  int fragmentCount = 0;
  if (context == nullptr || ct == nullptr || kept == nullptr ||
      !DB_CT_UTL_COUNT_FRAGS(ct, 0, nullptr, 0, nullptr, &fragmentCount)) {
    UTL_ERROR_ADD_TRACE(kFilter);
    return 0;
  }
  *kept = nullptr;
  if (removed) *removed = nullptr;
  if (ct->atomCount == 0 && ct->childCount == 0) {
    *kept = ct;
    return 1;
  }
  Filtering work;
  if (!DB_CT_UTL_SPLIT_CT(ct, &work.count, &work.fragments, nullptr, nullptr))
    return filterFails(kept, removed, nullptr);
  work.stripped = (CtTable **)UTL_DMEM_CALLOC((size_t)work.count, sizeof(CtTable *), __FILE__, __LINE__);
  work.state = (int *)UTL_DMEM_CALLOC((size_t)work.count, sizeof(int), __FILE__, __LINE__);
  if (work.stripped == nullptr || work.state == nullptr) return filterFails(kept, removed, nullptr);
  int ions = 0;
  for (int i = 0; i < work.count; ++i) {
    CtTable *fragment = work.fragments[i];
    work.stripped[i] = DB_CT_UTL_GET_STRIPPED_HYDROGEN(fragment, 0, nullptr, 0);
    if (work.stripped[i] == nullptr || !DB_SRCH2_INIT_STRUCTURE(fragment, 1) ||
        !DB_SRCH2_INIT_STRUCTURE(work.stripped[i], 1))
      return filterFails(kept, removed, nullptr);
    if (context->keepPattern != nullptr) {
      const int keep = hasHit(context->keepPattern, fragment);
      if (keep < 0) return filterFails(kept, removed, nullptr);
      // A protected fragment keeps its zero state and skips the ion list, even if it is a listed
      // ion.
      if (keep > 0) continue;
    }
    const int atoms = work.stripped[i]->atomCount, bonds = work.stripped[i]->bondCount;
    for (int r = 0; r < context->count; ++r) {
      const CounterIonRecord &record = context->records[r];
      // Equal counts make a hit cover the whole skeleton rather than a part of it. Chloride, with
      // 1 atom and no bonds, is thus not searched for in chlorobenzene, whose skeleton has 7 atoms
      // and 7 bonds.
      if (record.atomCount != atoms || record.bondCount != bonds) continue;
      const int hit = hasHit(record.pattern, work.stripped[i]);
      if (hit < 0) return filterFails(kept, removed, nullptr);
      if (hit > 0) {
        work.state[i] = kCounterIon;
        ++ions;
        break;
      }
    }
  }
  const int mode = context->mode;
  // From here ions means the number of fragments to take out. Three fragments with one ion give 2,
  // and so do three without any, since a single one stays. A lone fragment that is no ion gives 0
  // and the input is returned.
  if ((mode == 1 || mode == 2) && ions < work.count) ions = work.count - 1;
  CtTable *keptOut = nullptr;
  if (ions == 0) {
    *kept = ct;
    return 1;
  }
  // Nothing but counter ions: the kept output is an empty table, whatever the mode.
  if (ions == work.count) {
    keptOut = DB_CT_CREATE_CT(0, 0);
    if (keptOut == nullptr || !copyCtAttrs(ct, keptOut, CtCtRegId)) return filterFails(kept, removed, keptOut);
  } else if (mode == 1 || mode == 2) {
    int chosen = -1;
    for (int i = 0; i < work.count; ++i) {
      if (work.state[i] != kKept) continue;
      // The strict comparison lets the first of equals win: sizes 12, 20, 20 choose the second
      // fragment in mode 1, and the first in mode 2. Sizes are those of the unstripped fragments.
      if (chosen < 0 || (mode == 1 && work.fragments[i]->atomCount > work.fragments[chosen]->atomCount)) chosen = i;
    }
    for (int i = 0; i < work.count; ++i)
      if (work.state[i] == kKept && i != chosen) work.state[i] = kRemoved;
    if (!copyCtAttrs(ct, work.fragments[chosen], kKeptKinds)) return filterFails(kept, removed, nullptr);
    keptOut = work.fragments[chosen];
    // Set only after the attributes were copied, so that a failed copy still leaves the fragment
    // to the destructor.
    work.handedOut = keptOut;
  } else {
    keptOut = mergeState(work, ct, false, kKeptKinds);
    if (keptOut == nullptr) return filterFails(kept, removed, nullptr);
  }
  if (removed != nullptr) {
    CtTable *gone = mergeState(work, ct, true, CtCtRegId);
    if (gone == nullptr) {
      // A separate table has to be deleted by filterFails, while a chosen fragment is given back
      // to the work record by clearing handedOut. Doing both would free it twice, doing neither
      // would leak it.
      CtTable *own = work.handedOut != nullptr ? nullptr : keptOut;  // a fragment goes with the work
      work.handedOut = nullptr;
      return filterFails(kept, removed, own);
    }
    *removed = gone;
  }
  *kept = keptOut;
  return 1;
}

}  // extern "C"
