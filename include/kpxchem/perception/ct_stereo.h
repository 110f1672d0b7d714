/* Chirality style conversion (with the CIP context it keeps) and the atoms
 * that define double-bond stereo. */
#ifndef KPXCHEM_PERCEPTION_CT_STEREO_H
#define KPXCHEM_PERCEPTION_CT_STEREO_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Styles of DB_CT_UTL_CHIRAL_CONVERT_ALL. Chirality: 0 N/I (parity to the
 * stored neighbour order), 1 R/S, 2 D/L, 3 unchanged. Double-bond stereo:
 * 0 C/T, 1 E/Z, 2 N/I, 3 unchanged. */
typedef enum CtChiralityStyle {
  CtChiralityStyleNI = 0,
  CtChiralityStyleRS = 1,
  CtChiralityStyleDL = 2,
  CtChiralityStyleKeep = 3
} CtChiralityStyle;

typedef enum CtStereoStyle {
  CtStereoStyleCT = 0,
  CtStereoStyleEZ = 1,
  CtStereoStyleNI = 2,
  CtStereoStyleKeep = 3
} CtStereoStyle;

/* Converts every chirality and double-bond stereo value of the CT and of
 * the part CTs of its Markush definitions in place. 1 on success; 0 with the
 * warning INVALID_CHIRALITY_SPECIFICATION or INVALID_STEREO_SPECIFICATION
 * pending when values had to be removed; 0 with a trace on failure. */
KPX_API int DB_CT_UTL_CHIRAL_CONVERT_ALL(CtTable *ct, int chiralityStyle, int stereoStyle);
/* Releases the CIP context that the conversions keep for the process (the
 * pending error is kept); the next conversion makes a new one. */
KPX_API void DB_CT_UTL_FREE_CIP(void);

/* a, b: 0-based atoms of a double bond. Fills for each end the two
 * neighbours (0-based; atomCount + k for attachment point k of a valence
 * map; second -1 when absent) that define its stereo, in ascending order.
 * 1 when both ends can carry stereo; 0 when not, after removing the bond's
 * stereo value; 0 with a trace on failure. */
KPX_API int DB_CT_UTL_GET_STEREO_ATOMS(CtTable *ct, int a, int b, int *pairA, int *pairB);

/* ---- Whole-CT conversion, the non-isomeric form, stereocentre test -------- */
/* As DB_CT_UTL_CHIRAL_CONVERT_ALL; removeInvalid 0 keeps chirality values
 * that cannot be expressed (unreported); invalid bond values always go. */
KPX_API int DB_CT_UTL_CHIRAL_CONVERT_ALL_IF_POSSIBLE(CtTable *ct, int chiralityStyle, int stereoStyle,
                                                     int removeInvalid);
/* The non-isomeric form: DB_CT_UTL_CHIRAL_CONVERT_ALL with styles (0, 2). */
KPX_API int DB_CT_UTL_MAKE_NI_FORMAT(CtTable *ct);
/* 1 when the atom (1-based) can be a tetrahedral stereocentre: carbon with
 * carbonFlag, N, P, S with heteroFlag; the outputs count its H, F, Cl and Br
 * neighbours. */
KPX_API int DB_CT_UTL_IS_CHIRAL_TYPE(CtTable *ct, int atom, int carbonFlag, int heteroFlag, int *nH, int *nF, int *nCl,
                                     int *nBr);
/* Reduces the expression of an atom (isBond 0) or bond (1-based id) to a
 * bit mask: table holds tableLength triples {operator, attribute value, bit};
 * the mask is the OR of the bits of the leaves of the given attribute type,
 * or 0 when any leaf has no triple, an OR is met, or it is an atom. 0 for a
 * missing CT or an id out of range, else 1. */
KPX_API int DB_CT_UTL_EXPR_CONVERT(CtTable *ct, int isBond, int id, int attrType, const int *table, int tableLength,
                                   unsigned int *mask);

/* ---- Symmetry of stereo atoms and bonds (0-based atoms and bonds) ---------- */
/* a + 1 when atom a, seen from neighbour from (-1: none), has two equivalent
 * branches; 1 when it has no heavy branch to compare; 0 otherwise. excluded
 * (one slot per atom, non-zero: no substituent), coords and work (three
 * doubles per atom each) are optional; with both and from an atom, the
 * branches must also fall onto each other when mirrored. 0 with the error
 * pending when memory runs out. */
KPX_API int DB_CT_UTL_CHECK_ATOM_SYMM(CtTable *ct, int a, int from, const int *excluded, const double *coords,
                                      double *work);
/* The check of the bond's first atom seen from the second, with the CT's 3D
 * coordinates when useCoordinates is set (0 without them); with out given
 * (set to 0 first) the second atom's result goes there when the first is
 * non-zero. A zero first result gives the second's. */
KPX_API int DB_CT_UTL_IS_BOND_SYMM(CtTable *ct, int bond, int useCoordinates, int *out);

/* ---- Double-bond stereo perception (1-based bonds) --------------------------- */
/* N/I values of the stereo double bonds from the CT's 3D, else 2D,
 * coordinates; values the bonds cannot carry are removed. A ring double
 * bond carries stereo only in rings of at least ringBonds atoms (0: none;
 * PERCEIVE_RING_BONDS, default 8, read once). 1, or 0 with a trace. */
KPX_API int DB_CT_UTL_STEREO_PERCEIVE(CtTable *ct);
KPX_API int DB_CT_UTL_STEREO_PERCEIVE_MARK_RING(CtTable *ct, int ringBonds);
/* Whether the bond is a stereo double bond: 0 not (its value removed when
 * hasStereo), else the ranking result 1, 2 or 3; -1 on failure. pairA and
 * pairB receive each end's substituents, higher ranked first, 0-based (the
 * atom count for a missing one). With selfSearch, result 3 (and always 2)
 * is checked by searching the CT with the bond inverted in itself. */
KPX_API int isDoubleBondStereo(CtTable *ct, int bond, int *pairA, int *pairB, int ringBonds, int hasStereo,
                               int selfSearch);

/* ---- Chirality perception from 3D coordinates --------------------------------- */
/* N/I values of the tetrahedral centres (carbon; N, P, S with hetero) from
 * the CT's 3D coordinates; centres whose neighbours cannot be ranked apart
 * are dropped, and with PERCEIVE_3D_CHIRALITY_2DSEARCH on (read once) those
 * whose mirror form is found in the CT. 1 (also without 3D coordinates), or
 * 0 with a trace. */
KPX_API int DB_CT_UTL_CHIRAL_PERCEIVE(CtTable *ct, int carbon, int hetero);

/* ---- Stereo clean-up and chiral-centre marks ------------------------------------ */
/* Removes double-bond values the bonds cannot carry and moves an unknown
 * value at a hetero centre onto the atom. 1 changed, 0 not, -1 failure. */
KPX_API int DB_CT_UTL_CLEAN_STEREO_ATTRIBUTES(CtTable *ct, int ringBonds);
/* Removes the chirality of atoms that are not asymmetric and the double-bond
 * values whose inversion is the same molecule (the CT is left prepared for
 * the 2D search). With a mask (one byte per atom, 1 = check) only the
 * chirality of the marked atoms. 1, or 0 with a trace. */
KPX_API int DB_CT_UTL_CHECK_CHIRAL_ATTRIBUTES(CtTable *ct);
KPX_API int DB_CT_UTL_CHECK_STEREO_ATTRIBUTES(CtTable *ct, const unsigned char *mask);
/* Gives every possible stereocentre without a value (carbon with carbon;
 * N, P, S with hetero) the chirality U, modifier '*' with relative. The
 * number marked, -1 on failure. */
KPX_API int DB_CT_UTL_MARK_CHIRAL_CENTERS(CtTable *ct, int carbon, int hetero, int relative);
/* Relative stereo groups of a single member become U with group 0: 1 when
 * a value changed, else 0. */
KPX_API int DB_CT_UTL_FIX_UNIQUE_RELATIVE_CENTERS(CtTable *ct);
/* Opaque Markush atoms lose their declared neighbour order: 1 when one
 * did, else 0. */
KPX_API int DB_CT_UTL_CLEAN_BOND_ORDERING_ATTRIBUTES(CtTable *ct);

#ifdef __cplusplus
}
#endif

#endif
