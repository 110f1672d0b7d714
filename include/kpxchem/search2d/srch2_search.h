/* The search entry points: a compiled pattern or a pattern CT against one
 * structure, and the preparation of a structure. */
#ifndef KPXCHEM_SEARCH2D_SRCH2_SEARCH_H
#define KPXCHEM_SEARCH2D_SRCH2_SEARCH_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/search2d/srch2_hits.h"
#include "kpxchem/search2d/srch2_ctrl.h"
#include "kpxchem/search2d/srch2_pattern.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entry points. Each returns a hit set (also after a timeout or interrupt,
 * see DB_SRCH2_WAS_INTERRUPTED) or NULL on failure. */
KPX_API DbSrch2Hits *DB_SRCH2_SEARCH_PATTERN(DbSrch2Pattern *pattern, CtTable *structure, int prepared);
KPX_API DbSrch2Hits *DB_SRCH2_SEARCH(CtTable *patternCt, CtTable *structure, DbSrch2SrchCtrl *ctrl);
KPX_API DbSrch2Hits *DB_SRCH2_SEARCH_STRUCTURE(CtTable *patternCt, CtTable *structure, DbSrch2SrchCtrl *ctrl);
KPX_API int DB_SRCH2_INIT_STRUCTURE(CtTable *structure, int niForm);
KPX_API int SRCH2_SEARCH_INTERRUPTED(void);

#ifdef __cplusplus
}
#endif

#endif
