/* MDL output support: hydrogens kept and ordered for an MDL writer, chirality
 * under atom parity, attachment atoms as X-groups. Atoms are numbered from 1
 * in the arguments; the reordering arrays and the parity log are module
 * state: one call at a time per process. */
#ifndef KPXCHEM_NOTATION_CT_MDL_H
#define KPXCHEM_NOTATION_CT_MDL_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Element hydrogens after all other atoms, the others in their order. */
KPX_API int DB_CT_REORDER_HATOMS(CtTable *ct);
/* Copy flags: 1 one hydrogen per chiral centre, 2 hydrogens on heteroatoms
 * and H-H bonds, exactly 4 every plain hydrogen, 8 the "EXPLICIT_H" list
 * (exactly 8: no other plain hydrogen). *map (optional) gets a new array,
 * one int per copy atom: its 0-based source atom; the caller frees it with
 * UTL_DMEM_FREE(map, __FILE__, __LINE__), and the copy with
 * DB_CT_DELETE_CT. */
KPX_API CtTable *DB_CT_MDL_COPY_CT(CtTable *ct, int flags, int **map);
/* Number of centres whose N/I value was swapped; the registry ids go to the
 * file named by KQ_SD_ATOM_PARITY_INVERTED_LOGFILE (appended to). */
KPX_API int DB_CT_MDL_CHECK_ATOM_PARITY(CtTable *ct);
/* -1 when a is out of range, -2 when b is, else 0. */
KPX_API int DB_CT_MDL_FIX_ATTACHMENT_ATOMS(CtTable *ct, int a, int b);

#ifdef __cplusplus
}
#endif

#endif
