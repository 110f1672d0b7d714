/* 2D search into combinatorial structures by Markush expansion: a running 2D
 * search continues inside the choices of a structure's Markush site. */
#ifndef KPXCHEM_COMBINATORIAL_SRCH2_EXPMARK_H
#define KPXCHEM_COMBINATORIAL_SRCH2_EXPMARK_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/search2d/srch2_ctrl.h"
#include "kpxchem/search2d/srch2_hits.h"
#include "kpxchem/search2d/srch2_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Continues a running 2D search inside the expansions of a structure's
 * Markush atom; 1 when done (*stop set when the caller's level must end),
 * 0 on failure. */
KPX_API int SRCH2_EXPAND_STRUCT_MARKUSH(DbSrch2TreeNode **cursor, int structureAtom, CtTable *structure,
                                        DbSrch2SrchCtrl *ctrl, int *level, int nodeCount, DbSrch2Hits *hits,
                                        int *unwind, int unwindLevel, int patternAtom, CtTable *patternCt,
                                        DbSrch2SearchState *state, int *stop, int *anchorAtom);

#ifdef __cplusplus
}
#endif

#endif
