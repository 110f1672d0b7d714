/* SMILES writer: connection tables to SMILES text, and the converse for
 * double bonds: direction marks to N/I stereo values.
 *
 * Stereo modes of DB_CT_SMILES_GENERATE: 1 "@", "@@", "/" and "\" marks;
 * 2 CIP labels in braces ("{R}", "{S}", "{C}", "{T}", "{E}", "{Z}"); any
 * other value no stereo. The CT keeps the stereo values the generation
 * converted it to (mode 2: R/S and C/T/E/Z; otherwise N/I), also when the
 * generation fails. The text is a new buffer owned by the caller
 * (UTL_DMEM_FREE), NULL on failure with a trace. Module state: one
 * generation at a time per process. */
#ifndef KPXCHEM_NOTATION_CT_SMILES_H
#define KPXCHEM_NOTATION_CT_SMILES_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

KPX_API char *DB_CT_SMILES_GENERATE(CtTable *ct, int stereoMode);
/* marks[b] for the 1-based bond b (0 none, 1 "\", 2 "/"), written from the
 * bond's lower-numbered atom to its higher one. Returns 1, or 0 when marks
 * are left over or memory fails. */
KPX_API int DB_CT_SMILES_ADD_STEREO_TO_CT(CtTable *ct, const int *marks);
/* Default valence of the element z (1..109); -100 outside that range. */
KPX_API int DB_CT_SMILES_GET_ATOM_VALENS(int z);

#ifdef __cplusplus
}
#endif

#endif
