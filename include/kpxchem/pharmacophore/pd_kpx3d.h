/* The KPX3D parser: a KPX3D text into a new pharmacophore query, with the
 * global macro files "kpx3d_macros.def" and "kpx3d_Korvane_macros.def" of the
 * tables directory (the working directory's copy is used only when the tables
 * directory has none). The parser keeps its state in one module record: one
 * thread at a time, and not while a KPX3D text is being written.
 *
 * DB_PD_KPX3D_PARSE returns 1 for every outcome but a library failure:
 * either *query is the new query (freed with DB_PD_DESTROY_PHARMACOPHORE) and
 * *message NULL, or *query is NULL, *message says what is wrong with the text
 * and *marked is the text as parsed (blanks outside double quotes removed)
 * with "****Error****" at the failing position, or "" when no position
 * applies. Callers therefore test the query, not the result. It returns 0
 * only with an error pending: no memory, a failed setter, a macro file that
 * cannot be read, or an error already pending at the call (then nothing is
 * written). message and marked may be NULL; their texts belong to the library
 * and stay valid until the next failing parse. A plain KPX text gives
 * "Macro definition not found" (its first name is taken for a macro's).
 *
 * Units: DISTANCE values and tolerances, EXTENSION, TETRAHEDRAL and NORMAL
 * distances, points, radii and spatial tolerances are lengths in the unit of
 * the structures' 3D coordinates (Angstrom for the shipped sets); ANGLE
 * values and tolerances, EXTENSION angles and dihedrals and spatial angles
 * are degrees. A DISTANCE or ANGLE holds when the measured value lies within
 * value +- tolerance. docs/kpx3d.md is the guide to the notation. */
#ifndef KPXCHEM_PHARMACOPHORE_PD_KPX3D_H
#define KPXCHEM_PHARMACOPHORE_PD_KPX3D_H

#include "kpxchem/export.h"
#include "kpxchem/pharmacophore/pd_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

KPX_API int DB_PD_KPX3D_PARSE(const char *text, PdPharmacophore **query, const char **message, const char **marked);
/* While on is non-zero, parses also load and use "kpx3d_Korvane_macros.def".
 * Returns on. */
KPX_API int DB_PD_KPX3D_PARSE_KORVANE(int on);
/* Loads the macro files as a parse does (a syntax error in a file comes back
 * through message and marked), then gives the names of the macros of
 * "kpx3d_macros.def" in file order, as the library's own array; *count 0 and
 * *names untouched when that file has none. 1, or 0 with an error pending. */
KPX_API int DB_PD_GET_GLOBAL_DEF_NAMES(int *count, char ***names, const char **message, const char **marked);
/* Expands macro reference macroRef of query into query: the macro of that
 * name (the query's own, then the global files') with the reference's
 * parameters, parsed as KPX3D, the new features marked with macroRef. When
 * the last feature made is an OR, its members are ordered by rank and those
 * of rank 0 removed with their structures. Returns 1 with *message NULL, or
 * 1 with *message saying what failed (and *marked the marked expanded text
 * when the failure was found in it), 0 only with an error pending.
 * Expansions nested deeper than 32 levels are refused. message and marked
 * may be NULL. */
KPX_API int DB_PD_EXPAND_MACRO_REF(PdPharmacophore *query, int macroRef, const char **message, const char **marked);

#ifdef __cplusplus
}
#endif

#endif
