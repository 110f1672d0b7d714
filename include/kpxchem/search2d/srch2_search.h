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
/* prepared: 1 when the structure went through DB_SRCH2_INIT_STRUCTURE
 * already (then it is searched as it is: saves the preparation when many
 * patterns search one structure); 0 prepares it here, in place, with the
 * non-isomeric form when the pattern compares stereo. Pass 1 only for a
 * prepared structure: the search relies on what the preparation sets. */
KPX_API DbSrch2Hits *DB_SRCH2_SEARCH_PATTERN(DbSrch2Pattern *pattern, CtTable *structure, int prepared);
KPX_API DbSrch2Hits *DB_SRCH2_SEARCH(CtTable *patternCt, CtTable *structure, DbSrch2SrchCtrl *ctrl);
KPX_API DbSrch2Hits *DB_SRCH2_SEARCH_STRUCTURE(CtTable *patternCt, CtTable *structure, DbSrch2SrchCtrl *ctrl);
/* Prepares a structure for searching, in place: normalised for search,
 * Markush file definitions loaded, rings perceived. niForm non-zero also
 * converts its stereo to the non-isomeric N/I form that stereo comparisons
 * (control words 3, 11, 12) need (an invalid stereo specification is no
 * failure here); 0 for searches without stereo. 1, or 0 with an error
 * pending. */
KPX_API int DB_SRCH2_INIT_STRUCTURE(CtTable *structure, int niForm);
KPX_API int SRCH2_SEARCH_INTERRUPTED(void);

#ifdef __cplusplus
}
#endif

#endif
