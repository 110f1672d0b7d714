/* Expansion of a query's spatial constraints before a 3D search: TORUS
 * vectors are normalised and SPATIAL_CAP cap objects built; for every two
 * SPATIAL_POINT, TORUS and SPATIAL_CAP constraints on different objects a
 * distance constraint (marked derived) admits every distance between their
 * regions, widened by both tolerances; every two OR features that name the
 * same connection and no derived distance joins get a placeholder distance
 * of 99999.001 +- 99999.0. The environment variable OLVANA_SPATIAL_DISTANCES,
 * read once per process, switches the derived distances off when it converts
 * to 0. */
#ifndef KPXCHEM_PHARMACOPHORE_PD_EXPAND_H
#define KPXCHEM_PHARMACOPHORE_PD_EXPAND_H

#include "kpxchem/export.h"
#include "kpxchem/pharmacophore/pd_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Expands the query in place and sets its flag expanded; 1, also at once for
 * a query already expanded. 0 on failure with expanded still 0 and the
 * constraints the call added taken back (normalised vectors and cap objects
 * stay; a second call makes them again alike): an error pending (no memory,
 * a cap the geometry refuses, a torus axis that gives no grid, items that
 * give no distance type), or "Unknown spatial constraint type %d" on the
 * standard error stream for a pair of a type that has no region. */
KPX_API int DB_PD_EXPAND_PD(PdPharmacophore *query);

#ifdef __cplusplus
}
#endif

#endif
