/* 2D search hit sets: per hit the structure atoms each pattern atom maps to
 * and the structure bond of each pattern bond.
 *
 * Frozen layout: the combinatorial search resumes a running search and
 * records its hits in this set, so the layout must not change. */
#ifndef KPXCHEM_SEARCH2D_SRCH2_HITS_H
#define KPXCHEM_SEARCH2D_SRCH2_HITS_H

#include "kpxchem/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DbSrch2Hits DbSrch2Hits;

/* The 0-based structure atoms one pattern atom maps to. */
typedef struct DbSrch2AtomMap {
  int count;
  int *atoms;
} DbSrch2AtomMap;

typedef struct DbSrch2DupEntry {
  int length;
  int *list;
} DbSrch2DupEntry;

typedef struct DbSrch2DupBucket {
  int count;
  int capacity; /* grows by 5 */
  DbSrch2DupEntry *entries;
} DbSrch2DupBucket;

/* A hit set, owned by the caller of the search (DB_SRCH2_FREE_HITS). */
struct DbSrch2Hits {
  int hitCount;
  int capacity;
  int patternAtomCount;
  DbSrch2AtomMap **atomMaps; /* per hit: one map per pattern atom */
  int patternBondCount;
  int **bondMaps; /* per hit: 0-based structure bond per pattern bond, -1 none */
  int interrupted;
  int dupBucketCount;
  DbSrch2DupBucket *dupBuckets;
  int partIndex;
};

KPX_API DbSrch2Hits *DB_SRCH2_ALLOC_HITS(int patternAtomCount, int patternBondCount);
KPX_API int DB_SRCH2_GET_HIT_COUNT(DbSrch2Hits *hits); /* -1 for NULL */
KPX_API int DB_SRCH2_GET_PATTERN_ATOM_COUNT(DbSrch2Hits *hits);
KPX_API int DB_SRCH2_GET_PATTERN_BOND_COUNT(DbSrch2Hits *hits);
KPX_API int DB_SRCH2_GET_ATOM_MAPPING_COUNT(int patternAtom, DbSrch2Hits *hits, int hit);
KPX_API int DB_SRCH2_GET_ATOM_MAPPING(int patternAtom, DbSrch2Hits *hits, int hit, int mapping);
KPX_API int DB_SRCH2_GET_BOND_MAPPING(int patternBond, DbSrch2Hits *hits, int hit);
KPX_API int DB_SRCH2_DELETE_HIT(DbSrch2Hits *hits, int hit);
KPX_API int DB_SRCH2_WAS_INTERRUPTED(DbSrch2Hits *hits);
KPX_API int DB_SRCH2_FREE_HITS(DbSrch2Hits *hits); /* NULL accepted */
KPX_API int DB_SRCH2_DUMP_HITS(DbSrch2Hits *hits); /* standard error */

#ifdef __cplusplus
}
#endif

#endif
