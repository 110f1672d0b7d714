// R/X-group combination queries: per hit of the pattern, the structure atoms
// each R and X atom covers, written as stripped KPX texts.
#include <stdio.h>
#include <string.h>

#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/search2d.h"
#include "rarozoduz.h"
#include "srch2_internal.h"

namespace {

// One side (R or X) of the pattern: its atoms and names.
struct GroupSide {
  // Filled entries; both arrays have room for as many as the pattern has atoms.
  int count = 0;
  // 1-based pattern atom numbers, ascending because the pattern is scanned in order.
  int *atoms = nullptr;
  // Owned texts, parallel to atoms.
  char **names = nullptr;
};

// Resets the side to empty afterwards, so a second call finds nothing to release.
void freeSide(GroupSide *side) {
  for (int i = 0; i < side->count; ++i) SRCH2_FREE(side->names[i]);
  SRCH2_FREE(side->names);
  SRCH2_FREE(side->atoms);
  *side = GroupSide();
}

// Takes ownership of name only when it returns true; on false the caller still has to free it.
// Capacity counts on the first call only, and the pattern's atom count is enough because an atom
// is added at most once.
bool addToSide(GroupSide *side, int atom, char *name, int capacity) {
  if (side->atoms == nullptr) {
    side->atoms = (int *)SRCH2_CALLOC((size_t)capacity, sizeof(int));
    side->names = (char **)SRCH2_CALLOC((size_t)capacity, sizeof(char *));
    // If just one array was allocated it stays in the side with count 0, and freeSide releases it.
    if (side->atoms == nullptr || side->names == nullptr) return false;
  }
  side->atoms[side->count] = atom;
  side->names[side->count++] = name;
  return true;
}

// Frees every text of the stored combinations and their arrays.
void freeCombinationTexts(RxGroupQuery *query) {
  // Runs to the capacity, not the count, so that records are covered whatever the last search
  // stored. Unused records are zeroed and have null arrays, which the loops below skip.
  for (int c = 0; c < query->combinationCapacity; ++c) {
    RxGroupCombination &combination = query->combinations[c];
    for (int i = 0; combination.rTexts != nullptr && i < query->rCount; ++i) SRCH2_FREE(combination.rTexts[i]);
    for (int i = 0; combination.xTexts != nullptr && i < query->xCount; ++i) SRCH2_FREE(combination.xTexts[i]);
    SRCH2_FREE(combination.rTexts);
    SRCH2_FREE(combination.xTexts);
    // fillSide leaves the pointer untouched for a side without atoms, so an old value here would
    // be freed twice.
    combination.rTexts = combination.xTexts = nullptr;
  }
}

// The stripped text of the structure atoms that pattern atom covers in hit.
char *pieceText(CtTable *structure, DbSrch2Hits *hits, int hit, int patternAtom) {
  int count = DB_SRCH2_GET_ATOM_MAPPING_COUNT(patternAtom, hits, hit);
  // A null return makes fillSide, and with it the whole search, fail; this includes a pattern atom
  // that covers no structure atom.
  if (count <= 0) return nullptr;
  int *atoms = (int *)SRCH2_CALLOC((size_t)count, sizeof(int));
  if (atoms == nullptr) return nullptr;
  char *text = nullptr;
  int i = 0;
  for (; i < count; ++i)
    if ((atoms[i] = DB_SRCH2_GET_ATOM_MAPPING(patternAtom, hits, hit, i)) == 0) break;
  // Reached with i below count when a mapping came back as 0; no text is then made from a partial
  // atom list.
  if (i == count) {
    int *atomMap = nullptr;
    CtTable *piece = DB_CT_UTL_COPY_CT(structure, count, atoms, &atomMap, 0);
    if (piece != nullptr) text = DB_CT_KPX_GENERATE_STRIPPED(piece);
    DB_CT_DELETE_CT(piece);
  }
  SRCH2_FREE(atoms);
  return text;
}

// Expects *texts to be null on entry. After a failure the texts made so far stay in the zeroed
// array, and freeCombinationTexts releases them later.
bool fillSide(char ***texts, int count, const int *patternAtoms, CtTable *structure, DbSrch2Hits *hits, int hit) {
  if (count == 0) return true;
  if ((*texts = (char **)SRCH2_CALLOC((size_t)count, sizeof(char *))) == nullptr) return false;
  for (int i = 0; i < count; ++i)
    if (((*texts)[i] = pieceText(structure, hits, hit, patternAtoms[i])) == nullptr) return false;
  return true;
}

}  // namespace

extern "C" {

// Returns null both for a pattern without R and X atoms and for a failure; only the failure adds
// an error trace. The counts stay 0 in either case.
KPX_API RxGroupQuery *DB_CTCHEM_RX_OPEN_Q(CtTable *pattern, int *nR, int *nX) {
  if (nR != nullptr) *nR = 0;
  if (nX != nullptr) *nX = 0;
  int atomCount = 0;
  if (pattern == nullptr || !DB_CT_GET_CT_ATTR(pattern, CtCtNumAtoms, &atomCount)) {
    fputs("DB_CTCHEM_RX_OPEN_Q: Error in handling of ct from the kpx\n", stderr);
    UTL_ERROR_ADD_TRACE("DB_CTCHEM_RX_OPEN_Q");
    return nullptr;
  }
  GroupSide r, x;
  RxGroupQuery *query = nullptr;
  bool ok = true;
  for (int n = 1; ok && n <= atomCount; ++n) {
    int atomClass = DB_CT_GET_ATOM_CLASS(pattern, n);
    // The class value alone does not decide success, so the error state is checked too; an error
    // already pending at the call also ends the scan.
    if (UTL_ERROR_IS_SET()) ok = false;
    if (!ok || (atomClass != CtAtomRGroup && atomClass != CtAtomXGroup)) continue;
    char *name = DB_CT_GET_ANY_ATOM_NAME(pattern, n);
    if (name == nullptr || !addToSide(atomClass == CtAtomRGroup ? &r : &x, n, name, atomCount)) {
      SRCH2_FREE(name);
      ok = false;
    }
  }
  if (ok && r.count == 0 && x.count == 0) {
    freeSide(&r);
    freeSide(&x);
    return nullptr;
  }
  if (ok) query = (RxGroupQuery *)SRCH2_CALLOC(1, sizeof(RxGroupQuery));
  // Covers a failed scan as well as a failed allocation, since query stays null when ok is false.
  if (query == nullptr) {
    freeSide(&r);
    freeSide(&x);
    UTL_ERROR_ADD_TRACE("DB_CTCHEM_RX_OPEN_Q");
    return nullptr;
  }
  // The arrays and names now belong to the query, so r and x must not be freed after this point.
  query->rCount = r.count;
  query->xCount = x.count;
  query->rAtoms = r.atoms;
  query->xAtoms = x.atoms;
  query->rNames = r.names;
  query->xNames = x.names;
  if (nR != nullptr) *nR = r.count;
  if (nX != nullptr) *nX = x.count;
  return query;
}

// The arrays remain the query's property until it is closed. The return value tells whether there
// are X atoms, so 0 does not by itself mean failure.
KPX_API int DB_CTCHEM_RX_GET_NAMES(RxGroupQuery *query, char ***rNames, char ***xNames) {
  if (query == nullptr) return 0;
  if (rNames != nullptr) *rNames = query->rNames;
  if (xNames != nullptr) *xNames = query->xNames;
  return query->xCount != 0;
}

// The pattern must number its atoms as the one given to DB_CTCHEM_RX_OPEN_Q did, because the
// stored R and X atom numbers are looked up in its hits.
KPX_API int DB_CTCHEM_RX_SEARCH(CtTable *pattern, CtTable *structure, RxGroupQuery *query, int *nCombinations) {
  if (query == nullptr) return 0;
  DbSrch2SrchCtrl ctrl = dbSrch2DistinctAtomSetsCtrl();
  DbSrch2Hits *hits = DB_SRCH2_SEARCH(pattern, structure, &ctrl);
  if (hits == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CTCHEM_RX_SEARCH");
    return 0;
  }
  int hitCount = DB_SRCH2_GET_HIT_COUNT(hits);
  if (hitCount <= 0) {
    if (nCombinations != nullptr) *nCombinations = 0;
    DB_SRCH2_FREE_HITS(hits);
    return 1;
  }
  // Has to come before the fill, which would otherwise overwrite the pointers to the earlier
  // texts.
  freeCombinationTexts(query);
  if (query->combinationCapacity < hitCount) {
    // Only the difference is added: with room for 4 and 10 hits, 6 zeroed records follow the old 4
    // and the capacity becomes 10.
    RxGroupCombination *grown = (RxGroupCombination *)UTL_DMEM_RECALLOC(
        query->combinations, sizeof(RxGroupCombination) * (size_t)query->combinationCapacity,
        sizeof(RxGroupCombination) * (size_t)(hitCount - query->combinationCapacity), __FILE__, __LINE__);
    if (grown == nullptr) {
      // The earlier texts are already gone, so the count must be 0 for DB_CTCHEM_RX_GET_KPXS to
      // refuse access.
      query->combinationCount = 0;
      DB_SRCH2_FREE_HITS(hits);
      UTL_ERROR_ADD_TRACE("DB_CTCHEM_RX_SEARCH");
      return 0;
    }
    query->combinations = grown;
    query->combinationCapacity = hitCount;
  }
  query->combinationCount = hitCount;
  for (int h = 0; h < hitCount; ++h) {
    // Combination h is built from hit h, one text per R atom and one per X atom in the order of
    // the names.
    RxGroupCombination &combination = query->combinations[h];
    if (!fillSide(&combination.rTexts, query->rCount, query->rAtoms, structure, hits, h) ||
        !fillSide(&combination.xTexts, query->xCount, query->xAtoms, structure, hits, h)) {
      DB_SRCH2_FREE_HITS(hits);
      UTL_ERROR_ADD_TRACE("DB_CTCHEM_RX_SEARCH");
      return 0;
    }
  }
  if (nCombinations != nullptr) *nCombinations = hitCount;
  DB_SRCH2_FREE_HITS(hits);
  return 1;
}

// The index is 0-based. The arrays stay with the query and end with its closing or the next search
// that has hits; a side without atoms gives null.
KPX_API int DB_CTCHEM_RX_GET_KPXS(int combination, RxGroupQuery *query, char ***rTexts, char ***xTexts) {
  if (query == nullptr || query->combinations == nullptr || query->combinationCount == 0) {
    fputs("DB_CTCHEM_RX_GET_KPXS: no combinations stored\n", stderr);
    return 0;
  }
  if (combination < 0 || combination >= query->combinationCount) {
    fprintf(stderr, "DB_CTCHEM_RX_GET_KPXS: combination %d outside 0..%d\n", combination, query->combinationCount - 1);
    return 0;
  }
  if (rTexts != nullptr) *rTexts = query->combinations[combination].rTexts;
  if (xTexts != nullptr) *xTexts = query->combinations[combination].xTexts;
  return 1;
}

KPX_API int DB_CTCHEM_RX_CLOSE_Q(RxGroupQuery *query) {
  if (query == nullptr) return 0;
  freeCombinationTexts(query);
  // The sides are rebuilt from the query's fields so that freeSide can release them; the texts
  // went first because freeing them needs the combinations array.
  GroupSide r{query->rCount, query->rAtoms, query->rNames}, x{query->xCount, query->xAtoms, query->xNames};
  freeSide(&r);
  freeSide(&x);
  SRCH2_FREE(query->combinations);
  return UTL_DMEM_FREE(query, __FILE__, __LINE__);
}

}  // extern "C"
