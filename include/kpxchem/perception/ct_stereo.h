/* Chirality style conversion and the atoms that define double-bond stereo. */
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

/* a, b: 0-based atoms of a double bond. Fills for each end the two
 * neighbours (0-based; atomCount + k for attachment point k of a valence
 * map; second -1 when absent) that define its stereo, in ascending order.
 * 1 when both ends can carry stereo; 0 when not, after removing the bond's
 * stereo value; 0 with a trace on failure. */
KPX_API int DB_CT_UTL_GET_STEREO_ATOMS(CtTable *ct, int a, int b, int *pairA, int *pairB);

#ifdef __cplusplus
}
#endif

#endif
