/* Topological distances over a CT's neighbour lists: breadth-first layering
 * with barrier atoms, the smallest ring through an atom or a bond, the
 * side-chain test, a shortest path traced back through a layering,
 * non-terminal heavy atoms and the peeling of terminal atoms.
 *
 * Atoms and bonds are 0-based here. Every array returned is new, on the
 * tracked heap (UTL_DMEM_FREE), one 32-bit entry per atom; a NULL result is
 * the only sign of an allocation failure. The ring searches read the ring
 * flags set by ring perception (DB_CT_UTL_FIND_RINGS) and keep a ring-atom
 * mask between calls for the same CT: one thread at a time. */
#ifndef KPXCHEM_CORE_CT_ATOMDIST_H
#define KPXCHEM_CORE_CT_ATOMDIST_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Layers from start: 1 for start, n + 1 for an atom n bonds away, 0 not
 * reached, -1 for a barrier (barrier1, barrier2 unless negative, and every
 * atom whose mask entry is non-zero; a barrier overrides the start). NULL
 * when start is negative or an atom given is not below the atom count. */
KPX_API int *CT_BOND_DIST(CtTable *ct, int start, int barrier1, int barrier2, const int *barrierMask);
/* Smallest ring through the atom (bond): its size in atoms (bonds); 0 when
 * it has no ring flag; -1 for a NULL CT or an index out of range; -2 when no
 * ring is found. */
KPX_API int CT_ATOM_SMALLEST_RING(CtTable *ct, int atom);
KPX_API int CT_BOND_SMALLEST_RING(CtTable *ct, int bond);
/* 1 when b can be reached from a only over the direct bond a-b; else 0 (also
 * for indexes out of range or a equal to b). */
KPX_API int IS_SIDE_CHAIN(CtTable *ct, int a, int b);
/* Shortest path from..to through layers (CT_BOND_DIST started at from).
 * Returns a new array marking the atoms strictly between from and to with
 * their 1-based position counted from from's side; *atomPath and *bondPath
 * (when asked for) receive new arrays whose entry k is the k-th atom between
 * and the bond from it towards to; *length the number of atoms between.
 * exclusion (non-zero entries) keeps atoms off the path. With branch given,
 * the first step offering a second atom stores it there and goes on through
 * it (-1 when none). NULL when layers does not start at from, or when to was
 * not reached (then *atomPath and *bondPath are NULL and *length is 0). */
KPX_API int *CT_CONNECTION_PATH(CtTable *ct, int from, int to, const int *layers, int **atomPath, int **bondPath,
                                int *length, const int *exclusion, int *branch);
/* Atomic number of every element atom other than hydrogen with more than
 * one neighbour, else 0. */
KPX_API int *CT_NON_TERMINAL_HEV(CtTable *ct);
/* Degree left after up to passes rounds of peeling atoms of degree 1 (an
 * atom peeled in a round is seen by the later atoms of that round); 0 where
 * nothing is left. */
KPX_API int *CT_BACKBONE(CtTable *ct, int passes);

#ifdef __cplusplus
}
#endif

#endif
