/* 2D substructure search: hit sets, the control record, the state of a
 * running search with the level search, compiled patterns (one topic header
 * each) and the search entry points.
 *
 * Numbering: inside the records atoms and bonds are 0-based indices into the
 * CT's arrays; every accessor takes 1-based pattern atoms and bonds and
 * 0-based hit and mapping indexes, and returns 1-based structure atoms and
 * bonds, 0 meaning none or error. The records that the search into
 * combinatorial structures resumes have a frozen layout (see each topic
 * header). One thread at a time. */
#ifndef KPXCHEM_SEARCH2D_H
#define KPXCHEM_SEARCH2D_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/search2d/srch2_hits.h"
#include "kpxchem/search2d/srch2_ctrl.h"
#include "kpxchem/search2d/srch2_state.h"
#include "kpxchem/search2d/srch2_pattern.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The search ------------------------------------------------------------ */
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
