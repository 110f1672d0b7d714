/* Compiled 2D patterns: the pattern record, opening and closing, and access
 * to the pattern's copy of the control record.
 *
 * Frozen layout: the combinatorial search keeps a product pattern in its
 * status record and resumes searches on the pattern's state and control
 * record, so the layout must not change. */
#ifndef KPXCHEM_SEARCH2D_SRCH2_PATTERN_H
#define KPXCHEM_SEARCH2D_SRCH2_PATTERN_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/search2d/srch2_ctrl.h"
#include "kpxchem/search2d/srch2_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DbSrch2Pattern DbSrch2Pattern;

/* A compiled pattern; it borrows (and has changed in place) its CT. */
struct DbSrch2Pattern {
  CtTable *patternCt;
  DbSrch2SearchTree tree;
  int nodeCount;
  int leadingNonCovering;
  DbSrch2SearchState state;
  DbSrch2SrchCtrl ctrl;
};

KPX_API int DB_SRCH2_SET_PATTERN_MAXHITS(DbSrch2Pattern *pattern, int maxHits);
KPX_API DbSrch2SrchCtrl *DB_SRCH2_GET_PATTERN_SRCH_CTRL(DbSrch2Pattern *pattern);

/* Compiles patternCt (borrowed, changed in place) with a copy of ctrl. */
KPX_API int DB_SRCH2_OPEN_PATTERN(CtTable *patternCt, DbSrch2SrchCtrl *ctrl, DbSrch2Pattern **out);
/* Frees the pattern, not its CT; NULL is accepted. Returns 1. */
KPX_API int DB_SRCH2_CLOSE_PATTERN(DbSrch2Pattern *pattern);

#ifdef __cplusplus
}
#endif

#endif
