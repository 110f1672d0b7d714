/* The search cache of combinatorial (CKPX) structures: the caller's status
 * record of a combinatorial search and the per-search cache the 2D search
 * makes, asks and releases through it.
 *
 * Frozen layout: the combinatorial search resumes running 2D searches through
 * these records, and callers address the status record by word, so the
 * layout must not change. */
#ifndef KPXCHEM_COMBINATORIAL_CT_CKPX_CACHE_H
#define KPXCHEM_COMBINATORIAL_CT_CKPX_CACHE_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/search2d/srch2_pattern.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CkpxSearchCache CkpxSearchCache;
typedef struct CkpxSiteEntry CkpxSiteEntry;
typedef struct CkpxExclusionGroup CkpxExclusionGroup;
typedef struct CkpxExclusionPattern CkpxExclusionPattern;
typedef struct DbSrch2CkpxStatus DbSrch2CkpxStatus;

/* The per-search cache of one combinatorial structure. */
struct CkpxSearchCache {
  CtTable *ckpx; /* borrowed */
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
  DbSrch2CkpxStatus *status; /* borrowed */
  int partialsEvaluated;
  int pass1Hits;
  int searched;
  int hits;
  int reagentIndexed;
};

/* The caller's status record of a combinatorial search. */
struct DbSrch2CkpxStatus {
  int word0;
  int verbose; /* word 1 */
  int words2to9[8];
  CtTable *productParent;         /* word 10 */
  CkpxSearchCache *cache;         /* word 11: the running search's cache */
  DbSrch2Pattern *productPattern; /* word 12 */
};

/* The cache of one search of structure, or NULL when it has no Markush sites. */
KPX_API CkpxSearchCache *DB_CT_CKPX_INIT_CACHE(CtTable *structure, DbSrch2CkpxStatus *status, CtTable *patternCt);
/* Frees what the cache holds (not the record); NULL accepted. */
KPX_API void DB_CT_CKPX_CLEAR_CACHE(CkpxSearchCache *cache);
/* 1 when the current combination of site choices was met before. */
KPX_API int DB_CT_CKPX_IS_DUP(CkpxSearchCache *cache);

#ifdef __cplusplus
}
#endif

#endif
