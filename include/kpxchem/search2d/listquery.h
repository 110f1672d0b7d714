/* List queries: a file of substructure queries, one KPX text per logical
 * line, used as a filter. An "Is" list passes a structure that contains any
 * of its queries, a "Not" list one that contains none. A query that hits
 * moves towards the front, so that frequent hits are tried first. One thread
 * at a time: the list patterns share one process-wide control record. */
#ifndef KPXCHEM_SEARCH2D_LISTQUERY_H
#define KPXCHEM_SEARCH2D_LISTQUERY_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/search2d/srch2_pattern.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Made and owned by the caller: zero-filled, path set (tracked heap) before
 * loading. The three arrays grow together by 40 entries; entry i of each
 * belongs to query i. */
typedef struct Srch2ListQuery {
  char *path; /* freed by SRCH2_LISTQUERY_FREE */
  int queryCount;
  int promotedCount;         /* first hits of queries */
  int listKind;              /* non-zero "Is", 0 "Not": the pass verdict */
  CtTable **queries;         /* owned */
  DbSrch2Pattern **patterns; /* owned, compiled from queries */
  int *hitCounts;            /* structures in which query i hit first */
} Srch2ListQuery;

/* The number of queries loaded; 0 for a NULL record, a file that cannot be
 * opened (message on the standard error stream), a file without usable
 * queries, or when memory runs out (error pending, nothing kept). Lines that
 * do not parse or compile are skipped. */
KPX_API int SRCH2_LISTQUERY_LOAD(Srch2ListQuery *list, int listKind);
/* The list kind when a query hits, else its negation (1 or 0); -1 when a
 * search fails (error pending). */
KPX_API int SRCH2_LISTQUERY_SEARCH(Srch2ListQuery *list, CtTable *structure);
/* Frees what the record owns (not the record), with a report of every
 * query's hit count on the standard error stream when verbose. 1, or 0 for
 * a NULL record. */
KPX_API int SRCH2_LISTQUERY_FREE(Srch2ListQuery *list, int verbose);

#ifdef __cplusplus
}
#endif

#endif
