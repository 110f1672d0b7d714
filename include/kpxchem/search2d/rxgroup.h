/* R/X-group combination queries: a pattern whose R-group and X-group atoms
 * stand for variable substituents is searched in a structure, and every hit
 * gives one combination, the piece of the structure each R and X atom stands
 * for as a stripped KPX text. Failures are reported on the standard error
 * stream only. */
#ifndef KPXCHEM_SEARCH2D_RXGROUP_H
#define KPXCHEM_SEARCH2D_RXGROUP_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One hit: a text per R atom and per X atom, in the order of the query's
 * atom lists (all owned by the query). */
typedef struct RxGroupCombination {
  char **rTexts;
  char **xTexts;
} RxGroupCombination;

typedef struct RxGroupQuery {
  int rCount;
  int xCount;
  int *rAtoms; /* 1-based pattern atoms, NULL when none */
  int *xAtoms;
  char **rNames;
  char **xNames;
  int combinationCount; /* hits of the last search */
  int combinationCapacity;
  RxGroupCombination *combinations;
} RxGroupQuery;

/* NULL (counts 0, no trace) for a pattern without R and X atoms, and with
 * the trace "DB_CTCHEM_RX_OPEN_Q" on failure. */
KPX_API RxGroupQuery *DB_CTCHEM_RX_OPEN_Q(CtTable *pattern, int *nR, int *nX);
/* Non-zero when the query has X groups. */
KPX_API int DB_CTCHEM_RX_GET_NAMES(RxGroupQuery *query, char ***rNames, char ***xNames);
/* 1 with the combinations stored in the query (0 when nothing matches). */
KPX_API int DB_CTCHEM_RX_SEARCH(CtTable *pattern, CtTable *structure, RxGroupQuery *query, int *nCombinations);
KPX_API int DB_CTCHEM_RX_GET_KPXS(int combination, RxGroupQuery *query, char ***rTexts, char ***xTexts);
KPX_API int DB_CTCHEM_RX_CLOSE_Q(RxGroupQuery *query);

#ifdef __cplusplus
}
#endif

#endif
