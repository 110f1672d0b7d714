/* Ring perception: ring flags of atoms and bonds, the ring count (one per
 * independent cycle), every ring atom's smallest ring size, and on request
 * the table of aromatic rings of 5 to 8 atoms. The results stay in the CT
 * while its ring level is not 0; atom creation, bond-atom assignment, atom
 * attribute copies and resets set the level back to 0, and the next
 * perception recomputes everything (the ring table is dropped then). */
#ifndef KPXCHEM_CORE_CT_RINGS_H
#define KPXCHEM_CORE_CT_RINGS_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 at once while the ring level is not 0; otherwise perceives (request 0). */
KPX_API int DB_CT_UTL_FIND_RINGS(CtTable *ct);
/* Perception with a request value (1 means 2, 0 is stored as level 1).
 * Returns 1 at once when the CT has a ring level and the request is 0 or
 * equal to it; another non-zero request recomputes only the smallest ring
 * sizes and the "!R" consistency test. 0 on failure: "ERROR: Ring flag on
 * atom %d inconsistent in DB_CT_UTL_FIND_RINGS\n" for a ring atom required
 * to be acyclic (no trace), or an allocation failure (trace). */
KPX_API int DB_CT_RINGS_FindRingsAndMarkDoubleBonds(CtTable *ct, int request);
/* Ring count, perceiving first when needed; -1 for NULL or a failure. */
KPX_API int DB_CT_CT_GET_RING_COUNT(CtTable *ct);
/* Builds the CT's ring table from the built-in ring patterns Ar6, Ar5, Ar7
 * and Ar8 (Markush references resolved through the loaded definitions),
 * searched with the 2D search: all 6-rings first, then 5-, 7- and 8-rings.
 * Only the first ring-count records are kept. 1, or 0 when the table cannot
 * be allocated. The patterns are parsed and compiled at the first call and
 * kept for the life of the process (on the tracked heap). */
KPX_API int DB_CT_RINGS_FindAromaticRings(CtTable *ct);
/* Ring n (1 to the ring count) of the ring table: size, atoms (0-based, in
 * ring order, lent) and aromatic flag; 0 and nothing stored when there is no
 * valid table or n is out of range. */
KPX_API int DB_CT_RINGS_GET_ATOMS(CtTable *ct, int n, int *size, int **atoms, int *aromatic);

#ifdef __cplusplus
}
#endif

#endif
