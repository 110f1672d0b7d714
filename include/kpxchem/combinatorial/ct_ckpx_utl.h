/* Copies of combinatorial structures for screens and quick first searches,
 * and the open-valence text of a reagent whose attachment points are R
 * atoms. */
#ifndef KPXCHEM_COMBINATORIAL_CT_CKPX_UTL_H
#define KPXCHEM_COMBINATORIAL_CT_CKPX_UTL_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new CT of the atoms a screen can evaluate (element, generic, Macro
 * references) with the bonds among them; NULL when there is none. Errors
 * of the steps are cleared. */
KPX_API CtTable *DB_SRCH2_COPY_FOR_SCREEN(CtTable *ct);
/* A new copy without ring and chirality constraints on atoms, nor
 * aromatic, ring or stereo constraints on bonds (those become "any"),
 * definitions' parts included; NULL when nothing needed stripping.
 * *aromaticTerms receives the number of aromatic bond-type terms removed. */
KPX_API CtTable *DB_CT_CKPX_BUILD_QSTRIP(CtTable *ct, int *aromaticTerms);
/* A new KPX text (UTL_DMEM_FREE) of a reagent: without R atoms its
 * canonical text; with R atoms the text without them and an open-valence
 * attribute "v=" listing the atoms that carried R1, R2, ...; NULL for R
 * atoms only or a faulty R atom (message on the standard error stream).
 * Canonicalises ct in place. */
KPX_API char *DB_CT_CKPX_RGRP_TOV(CtTable *ct);
/* Replaces the definition of each Simple Choice or List site whose choices
 * hold sites of their own by a List of its choices enumerated (each an
 * open-valence text as DB_CT_CKPX_RGRP_TOV writes it), prints the CT
 * after "# flattened ckpx " on the standard output when a site changed,
 * and returns ct. */
KPX_API CtTable *DB_CT_CKPX_FLATTEN(CtTable *ct);

#ifdef __cplusplus
}
#endif

#endif
