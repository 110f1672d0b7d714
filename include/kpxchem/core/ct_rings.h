/* Ring perception: ring flags of atoms and bonds, the ring count (one per
 * independent cycle) and every atom's smallest ring size, kept in the CT
 * until its atoms or bonds change (ring level 0). */
#ifndef KPXCHEM_CORE_CT_RINGS_H
#define KPXCHEM_CORE_CT_RINGS_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 at once while the ring level is not 0; otherwise perceives (request 0). */
KPX_API int DB_CT_UTL_FIND_RINGS(CtTable *ct);
/* Perception with a request value (1 means 2); returns at once when the CT
 * has a ring level and the request is 0 or equal to it. 1, or 0. */
KPX_API int DB_CT_RINGS_FindRingsAndMarkDoubleBonds(CtTable *ct, int request);

#ifdef __cplusplus
}
#endif

#endif
