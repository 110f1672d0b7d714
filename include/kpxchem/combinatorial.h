/* Combinatorial libraries: CKPX libraries, enumeration, the search cache and Markush expansion. */
#ifndef KPXCHEM_COMBINATORIAL_H
#define KPXCHEM_COMBINATORIAL_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CkpxSearchCache CkpxSearchCache;
typedef struct CkpxSiteEntry CkpxSiteEntry;
typedef struct CkpxExclusionGroup CkpxExclusionGroup;
typedef struct CkpxExclusionPattern CkpxExclusionPattern;
typedef struct DbSrch2CkpxStatus DbSrch2CkpxStatus;

/* Forward declarations of the 2D search records the expansion works on. */
struct DbSrch2TreeNode;
struct DbSrch2SrchCtrl;
struct DbSrch2Hits;
struct DbSrch2SearchState;
struct DbSrch2Pattern;

/* The per-search cache of one combinatorial structure. */
struct CkpxSearchCache {
  CtTable *ckpx;               /* borrowed */
  int siteCount;
  CkpxSiteEntry *sites;
  int sitesExpanded;
  unsigned int setMask;
  int productCount;
  int excludedCount;
  int comboTotal;
  unsigned int *comboBits;
  int *snapshot;
  int groupCount;
  CkpxExclusionGroup *groups;
  CkpxExclusionPattern *patterns;
  CkpxExclusionPattern *patternsTail;
  DbSrch2CkpxStatus *status;   /* borrowed */
  int partialsEvaluated;
  int pass1Hits;
  int searched;
  int hits;
  int reagentIndexed;
};

/* The caller's status record of a combinatorial search. */
struct DbSrch2CkpxStatus {
  int word0;
  int verbose;                 /* word 1 */
  int words2to9[8];
  CtTable *productParent;      /* word 10 */
  CkpxSearchCache *cache;      /* word 11: the running search's cache */
  struct DbSrch2Pattern *productPattern; /* word 12 */
};

/* The cache of one search of structure, or NULL when it has no Markush sites. */
KPX_API CkpxSearchCache *DB_CT_CKPX_INIT_CACHE(CtTable *structure, DbSrch2CkpxStatus *status, CtTable *patternCt);
/* Frees what the cache holds (not the record); NULL accepted. */
KPX_API void DB_CT_CKPX_CLEAR_CACHE(CkpxSearchCache *cache);
/* 1 when the current combination of site choices was met before. */
KPX_API int DB_CT_CKPX_IS_DUP(CkpxSearchCache *cache);

/* Continues a running 2D search inside the expansions of a structure's
 * Markush atom; 1 when done (*stop set when the caller's level must end),
 * 0 on failure. */
KPX_API int SRCH2_EXPAND_STRUCT_MARKUSH(struct DbSrch2TreeNode **cursor, int structureAtom, CtTable *structure,
                                        struct DbSrch2SrchCtrl *ctrl, int *level, int nodeCount,
                                        struct DbSrch2Hits *hits, int *unwind, int unwindLevel, int patternAtom,
                                        CtTable *patternCt, struct DbSrch2SearchState *state, int *stop,
                                        int *anchorAtom);

/* ---- Macro expansion -------------------------------------------------------
 * When every Markush reference of ct has a Macro definition, a new CT (owned
 * by the caller) with each reference replaced by its definition's part,
 * canonically numbered; in every other case (no references, another class,
 * a failure, whose error is cleared) ct itself. Delete the result only when
 * it differs from ct. */
KPX_API CtTable *DB_CT_CKPX_EXPLODE_MACROS(CtTable *ct);

#ifdef __cplusplus
}
#endif

#endif
