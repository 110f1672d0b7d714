/* 2D layout: coordinates of a CT and the extents of a stored 2D set. */
#ifndef KPXCHEM_STRUCTURE_TOOLS_LAYOUT2D_H
#define KPXCHEM_STRUCTURE_TOOLS_LAYOUT2D_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes x, y and 0 per atom, in atom order, into points (three doubles an
 * atom, the caller's array); non-zero on success, 0 on failure. */
KPX_API int DB_CT_2D_COORD_GEN(CtTable *ct, double *points);
/* Bounding box of the points of the CT's first CtCtCoord2d attribute: 1, or
 * 0 with the outputs untouched when there is no such set or it is empty. */
KPX_API int DB_CT_2D_COORD_EXTENTS(CtTable *ct, double *xmin, double *ymin, double *xmax, double *ymax);

#ifdef __cplusplus
}
#endif

#endif
