// The search cache of combinatorial structures and the Markush expansion of
// the 2D search.
#include "kpxchem/combinatorial.h"

#include "rarozoduz.h"

extern "C" {

// First version: no structure is treated as combinatorial (no sites), so no
// cache is made.
KPX_API CkpxSearchCache *DB_CT_CKPX_INIT_CACHE(CtTable *structure, DbSrch2CkpxStatus *status, CtTable *patternCt) {
  return nullptr;
}

// First version: caches are never built, so there is nothing to free.
KPX_API void DB_CT_CKPX_CLEAR_CACHE(CkpxSearchCache *cache) {}

// First version: without a cache nothing was met before.
KPX_API int DB_CT_CKPX_IS_DUP(CkpxSearchCache *cache) { return 0; }

// First version: reports nothing to expand, so a structure Markush atom that
// would be expanded yields no mapping (expansion comes with the combinatorial
// search).
KPX_API int SRCH2_EXPAND_STRUCT_MARKUSH(DbSrch2TreeNode **cursor, int structureAtom, CtTable *structure,
                                        DbSrch2SrchCtrl *ctrl, int *level, int nodeCount, DbSrch2Hits *hits,
                                        int *unwind, int unwindLevel, int patternAtom, CtTable *patternCt,
                                        DbSrch2SearchState *state, int *stop, int *anchorAtom) {
  if (stop != nullptr) *stop = 0;
  return 1;
}

}  // extern "C"
