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

#ifdef __cplusplus
}
#endif

#endif
