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

#ifdef __cplusplus
}
#endif

#endif
