/* Grids of the curved spatial constraints: the circle of a TORUS and the
 * region swept by a SPATIAL_CAP, as arrays of points (three doubles each) on
 * the tracked heap, owned by the caller and freed with UTL_DMEM_FREE. Angles
 * are in degrees. Both return NULL with the heap's error pending when the
 * array cannot be allocated. */
#ifndef KPXCHEM_PHARMACOPHORE_PD_GRID_H
#define KPXCHEM_PHARMACOPHORE_PD_GRID_H

#include "kpxchem/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 360 points, one per whole degree, on the circle of radius around centre
 * perpendicular to axis (used as given), starting at the point the reference
 * vector's cross product fixes; *count is 360. An axis whose cross product
 * with the reference vanishes (a zero axis) gives NULL with "Torus axis gives
 * no circle" pending. */
KPX_API double *DB_PD_COMPUTE_GRID_FROM_TORUS(const double *centre, const double *axis, double radius, int *count);

/* The points of the cap object made by KQ_3DGEOM_CAP for a SPATIAL_CAP of
 * this bend and twist: one arc of whole degrees and the bend itself (a
 * single-arc cap), else one such arc per whole half-degree of twist and for
 * the whole twist, rows after rows. A negative bend or twist counts as 0. */
KPX_API double *DB_PD_COMPUTE_GRID_FROM_CAP(const void *cap, double bend, double twist, int *count);

#ifdef __cplusplus
}
#endif

#endif
