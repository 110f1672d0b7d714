/* Valences: the valence bookkeeping of one atom. */
#ifndef KPXCHEM_PERCEPTION_CT_VALENCE_H
#define KPXCHEM_PERCEPTION_CT_VALENCE_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Valence bookkeeping of one atom (ct may be NULL; every output optional):
 * the bond-order sum, the formal charge and the free valence, -100 standing
 * for "not known". 1 when computed (also when left unknown), 0 on failure. */
KPX_API int DB_CT_VALID_GET_ATOMP_VALENCE(CtTable *ct, CtAtom *atom, int *valence, int *charge, int *freeValence);

#ifdef __cplusplus
}
#endif

#endif
