/* Conformational search: the bonds of a CT about which it can rotate. */
#ifndef KPXCHEM_PERCEPTION_CT_ROT_BONDS_H
#define KPXCHEM_PERCEPTION_CT_ROT_BONDS_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The rotatable bonds among the n selected atoms (1-based atom numbers):
 * *bonds 1-based bond numbers, *atoms the atoms taken into account, both new
 * arrays of the caller; *start the atom the search began at. 1, or 0. */
KPX_API int DB_CT_ROT_BONDS_CSEARCH(CtTable *ct, int n, const int *selection, int *nBonds, int **bonds, int *nAtoms,
                                    int **atoms, int *start);

#ifdef __cplusplus
}
#endif

#endif
