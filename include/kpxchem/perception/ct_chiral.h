/* Chirality and double-bond stereo values: conversion of single values
 * between the R/S, D/L, N/I, E/Z and C/T conventions, the priority orders
 * they rest on (CIP and the D/L template), and removal of all stereo values.
 *
 * Atoms and bonds are numbered from 1. ctx is a CipContext (NULL: a
 * process-wide root, cleared after every ranking). One thread at a time. */
#ifndef KPXCHEM_PERCEPTION_CT_CHIRAL_H
#define KPXCHEM_PERCEPTION_CT_CHIRAL_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/perception/ct_cip.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Converts a CtChirality value of the atom to a CtChiralityStyle. 1 with
 * *out set; 2 (N/I to R/S whose ranking needed other centres' N/I or D/L
 * values; *out untouched); 0 when the value cannot be expressed at the
 * centre (A gives *out 0); -1 on a bad atom or value or a failed ranking or
 * template search. U and style 3 pass through for any atom. */
KPX_API int DB_CT_CHIRAL_CONVERT(CtTable *ct, int atom, int value, int style, int *out, CipContext *ctx);
/* Converts a CtBondStereoValue of the bond to a CtStereoStyle: 1 with *out
 * set, 0 when the priorities cannot be found, -1 on a bad value, style or
 * bond. 0, U, U* and style 3 pass through. */
KPX_API int DB_CT_CHIRAL_STEREO_CONVERT(CtTable *ct, int bond, int value, int style, int *out, CipContext *ctx);

/* CIP order of the atom's neighbours, highest first, as atom numbers; a
 * missing third neighbour is atom count + 1 and a missing fourth atom count
 * + 2. Needs 2 to 4 neighbours (2 only on N, P, S). Returns the ranking
 * status: 1 by constitution or R/S values, 2 by other stereo values, 3 by
 * the converging-branch rule, 0 when tied (order untouched); -1 on failure. */
KPX_API int DB_CT_CHIRAL_GET_RS_PRIORITY(CtTable *ct, int atom, int *order, CipContext *ctx);
/* Order of the atoms that the D/L template matches at the atom (hydrogen,
 * carbon of C=Het, heteroatom of Het-Any, the carbon branch): 1 with the
 * order, 0 without a match, -1 on failure. */
KPX_API int DB_CT_CHIRAL_GET_DL_PRIORITY(CtTable *ct, int atom, int *order);
/* Substituents of both ends of a double bond, higher ranked first, as
 * 0-based atoms (a lone substituent paired with the atom count). Returns
 * the larger ranking status of the two ends (a lone substituent counts 1),
 * 0 when an end has no, more than two or two tied substituents, -1 on
 * failure. */
KPX_API int DB_CT_CHIRAL_GET_STEREO_EZ_PR(CtTable *ct, int bond, int *first, int *second, CipContext *ctx);

/* Remove every chirality value and wedge list, or every bond stereo value;
 * 1, or 0 with a trace. */
KPX_API int DB_CT_CHIRAL_STRIP_CHIRAL(CtTable *ct);
KPX_API int DB_CT_CHIRAL_STRIP_STEREO(CtTable *ct);

/* ---- Chirality and symmetry tests ------------------------------------------- */
/* 1 when the atom can be a tetrahedral stereocentre (carbon with carbon; N,
 * P, S with hetero; any element with anyElement): element, bonds, terminal
 * neighbours, hydrogens, free valences and, for nitrogen, the nitrogen
 * pattern; *ringBonds and *doubleBonds (optional) receive the counts. 0 when
 * not, -1 on failure. */
KPX_API int DB_CT_CHIRAL_IS_CHIRAL_TYPE(CtTable *ct, int atom, int carbon, int hetero, int anyElement, int *ringBonds,
                                        int *doubleBonds);
/* The nitrogen pattern searched at the atom: 1 hit, 0 none, -1 failure. */
KPX_API int DB_CT_CHIRAL_CHECK_NITROGEN(CtTable *ct, int atom);
/* The type test, then the CIP ranking: 1 when the neighbours differ by
 * constitution (or R against S), 0 otherwise, -1 on failure. */
KPX_API int DB_CT_CHIRAL_IS_ASYM(CtTable *ct, int atom, CipContext *ctx);
/* flags 1 type test, 2 ranking. 0 type test failed; 1 without the ranking;
 * with it 2 (by constitution), 4 (by stereo values or converging branches),
 * and for tied neighbours 0 when the type test found neither ring nor
 * double bonds, else 1; -1 on failure. */
KPX_API int DB_CT_CHIRAL_IS_CHIRAL(CtTable *ct, int atom, int flags, CipContext *ctx);
/* 1 when the neighbours (at most four) can be told apart only through
 * stereo values, else 0; -1 on failure or more than four neighbours. */
KPX_API int DB_CT_CHIRAL_IS_CHIRAL_SYMMETRICAL(CtTable *ct, int atom, CipContext *ctx);
/* 1 when the atom has four singly bonded neighbours of which exactly two
 * are equal: order receives the ranked neighbours, pair the equal two (the
 * later-ranked first), all 1-based. 0 when not, -1 on failure. */
KPX_API int DB_CT_CHIRAL_IS_PROCHIRAL(CtTable *ct, int atom, int *pair, int *order, CipContext *ctx);
/* 1 when no end of the bond has more than two substituents or two equal
 * ones, else 0; -1 on failure or a bond out of range. */
KPX_API int DB_CT_CHIRAL_IS_ZE(CtTable *ct, int bond, CipContext *ctx);
/* 1 when some element atom with a chirality value ranks its neighbours
 * only through other stereo values or converging branches, else 0 (also
 * on failure, the error cleared). */
KPX_API int DB_CT_CHIRAL_CT_IS_SYM(CtTable *ct);
/* Element atoms with a plain U chirality: 0 none, 1 all rank their
 * neighbours apart, 2 some tie (with remove every tied one loses its
 * chirality, else the walk stops at the first); 0 on failure, cleared. */
KPX_API int DB_CT_CHIRAL_TEST_U_CHIRALITY(CtTable *ct, int remove);

/* ---- Wedges of stereocentres -------------------------------------------------
 * Coordinates: three doubles per atom in atom order. Wedge kinds as seen
 * from a centre: 1 up, 2 down, 6 either. */
/* Wedges for an atom whose chirality is N, I or U, from the CT's 2D
 * coordinates. *count: the neighbour count (0 until the value has passed,
 * and for other than 3 or 4 neighbours); *reserved 0; *bondIds and
 * *directions: new arrays of four ints (UTL_DMEM_FREE), the bond and the
 * direction (+1 up, -1 down, 2 either, 0 none) per neighbour in ascending
 * atom order. 1 when wedges were chosen, 0 when the atom needs none (also
 * without 2D coordinates), -1 on failure. */
KPX_API int DB_CT_CHIRAL_ASSIGN_WEDGES(CtTable *ct, int atom, int *reserved, int **bondIds, int *count,
                                       int **directions);
/* The handedness the wedges drawn at centre give it: others (1-based atoms
 * at the wide ends) with their kinds. use3D takes the coordinates' z as
 * stored. 1 with *out N, I or U (a kind other than up or down, or no sense);
 * 0 when the centre is no stereocentre of three or four neighbours; -1 on
 * failure. */
KPX_API int DB_CT_CHIRAL_COMPUTE_CHIRALITY(CtTable *ct, const int *others, const int *kinds, int wedgeCount, int centre,
                                           const double *coords, int use3D, int *out);
/* Marks the atoms at wedges (a byte per atom: 255 at an either-wedge or a U
 * centre, else 1; UTL_DMEM_FREE). With fix, wedges that do not give their
 * centre's stored value are emptied (record kept, type 0) and only centres
 * whose wedges agree are marked. *marks NULL for fewer than three bonds. 1,
 * or 0 with a trace. */
KPX_API int DB_CT_CHIRAL_FIX_WEDGE_BONDS(CtTable *ct, int fix, const double *coords, unsigned char **marks);
/* Entry index (from 0) of the centres the last fixing or check collected:
 * its atom when its wedges give its stored value; else its wedges are
 * emptied and the result is 0 (also for an index out of range). */
KPX_API int DB_CT_CHIRAL_CHECK_CHIRAL_WEDGES(int index, CtTable *ct, const double *coords, int use3D);

/* ---- Chirality fixing and the correctness check ---------------------------- */
/* Called with a wedge drawn at an atom that is no (or no longer a)
 * stereocentre: 1-based bond, CtCtWedge* type, centre and other atom. The
 * result is ignored. */
typedef int (*DbCtChiralWedgeFn)(int bond, int type, int centre, int other);
/* Removes chirality values of atoms that are no stereocentres (mode other
 * than 0), ranking again the centres that rested on them; unmarked
 * stereocentres of the selected elements (bits: 1 C, 2 N, 4 P, 8 S) get U;
 * callback (may be NULL) is told of wedges at atoms without a real value.
 * The _V3000 form also numbers the relative stereo groups when they need it
 * and then sets *groups (may be NULL; 0 first) to 1. 1 when a plain value
 * other than U and no relative one remains, else 0; -1 when a test fails
 * (the error is cleared). */
KPX_API int DB_CT_CHIRAL_FIX_CHIRALITY_AND_WEDGE_BONDS(CtTable *ct, int mode, int elements, DbCtChiralWedgeFn callback);
KPX_API int DB_CT_CHIRAL_FIX_CHIRALITY_AND_WEDGE_BONDS_V3000(CtTable *ct, int mode, int elements,
                                                             DbCtChiralWedgeFn callback, int *groups);
/* Compares the stereo stored in the CT with the stereo its 2D drawing
 * implies. 0 they agree (also without 2D coordinates), 1 a chirality value
 * differs, 2 a double-bond value differs (bondCheck > 0: perceived again
 * with rings from bondCheck + 1 atoms), 3 the meso state differs, 4 the
 * modifiers cannot be reconciled; for 1 to 4 *corrected receives a corrected
 * copy (DB_CT_DELETE_CT), else NULL. -1 on failure. elements as for the
 * fixing call. */
KPX_API int DB_CT_CHIRAL_IS_CORRECT(CtTable *ct, CtTable **corrected, int bondCheck, int elements);

#ifdef __cplusplus
}
#endif

#endif
