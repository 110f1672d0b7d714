/* Same-structure matching of two connection tables: a 2D search of the first
 * in the second, then every attribute of the second's atoms and bonds checked
 * on the first's (the reverse check). The control record's words 1 (charges),
 * 2 (isotopes), 11 (chirality) and 12 (bond stereo) steer the checks. */
#ifndef KPXCHEM_SEARCH2D_SRCH2_MATCH_H
#define KPXCHEM_SEARCH2D_SRCH2_MATCH_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/search2d/srch2_ctrl.h"
#include "kpxchem/search2d/srch2_hits.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 the same structure, 0 different, -1 failure (two NULL CTs: 1). The
 * search prepares the second CT in place. */
KPX_API int DB_SRCH2_MATCH_CTS(DbSrch2SrchCtrl *ctrl, CtTable *first, CtTable *second);
/* The reverse check of a hit set of first in second: 1 or 0. ignore (or
 * NULL) is indexed by the first CT's 0-based atoms; non-zero skips the atom. */
KPX_API int DB_SRCH2_MATCH_HITS(DbSrch2SrchCtrl *ctrl, CtTable *first, CtTable *second, DbSrch2Hits *hits,
                                const int *ignore, int compareBonds, int compareDegrees, int lenientBonds);
/* The atom check with degrees compared, the bond check without the lenient
 * rule: 1 when b's attributes are all carried by a. */
KPX_API int DbSrch2MatchCompareAtoms(CtAtom *a, CtAtom *b, DbSrch2SrchCtrl *ctrl);
KPX_API int DbSrch2MatchCompareBonds(CtBond *a, CtBond *b, DbSrch2SrchCtrl *ctrl);

#ifdef __cplusplus
}
#endif

#endif
