/* The 2D query of a pharmacophore: its structures without 3D coordinates,
 * merged into one connection table, less the structures that only define
 * the members of OR features. */
#ifndef KPXCHEM_PHARMACOPHORE_PD_QUERY2D_H
#define KPXCHEM_PHARMACOPHORE_PD_QUERY2D_H

#include "kpxchem/export.h"
#include "kpxchem/pharmacophore/pd_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new CT of the caller: the structures of the features that remain, in
 * feature order, then the structures no feature uses. NULL when the query
 * has no structure or every one is left out, or on a failure ("DB_PD_GET_2D
 * (step)" traced). Directives are ignored with a warning on the standard
 * error stream. */
KPX_API CtTable *DB_PD_GET_2D(PdPharmacophore *query);
/* With the switch on, DB_PD_GET_2D stores the names of the remaining
 * features, each followed by ",", as the user value "3dFeatureNames".
 * Sets it (on non-zero) and returns the previous setting; it starts off. */
KPX_API int DB_PD_GET_2D_FEAT_ONOFF(int on);

#ifdef __cplusplus
}
#endif

#endif
