/* The KPX3D generator: a pharmacophore query, or one of its features, written
 * as KPX3D text that DB_PD_KPX3D_PARSE reads back. Every call returns a new
 * text, which the caller frees with UTL_DMEM_FREE, or NULL on failure (then
 * with a trace). The generator shares its current query with the parser and
 * keeps its state in module variables: one thread at a time, and not while a
 * KPX3D text is being parsed.
 *
 * Keywords and item names are written in lower case, one statement per line
 * (a spatial bond is followed directly by the next statement). Atom items
 * are written as positions in the KPX text that the same generation wrote.
 * Texts the parser would change (lower case, blanks, ";", "]") are written in
 * double quotes; a text holding a double quote cannot be written and fails
 * the call, as does an atom item that the written structure lacks. */
#ifndef KPXCHEM_PHARMACOPHORE_PD_GENERATE_H
#define KPXCHEM_PHARMACOPHORE_PD_GENERATE_H

#include "kpxchem/export.h"
#include "kpxchem/pharmacophore/pd_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decimals of every real number written ("%.*f"; 3 at start, any value kept
 * as given, a negative one gives six). Returns the previous value. */
KPX_API int DB_PD_SET_KPX_PRECISION(int decimals);
KPX_API int DB_PD_GET_KPX_PRECISION(void);

/* The whole query: macros, the default structure, bin bounds, macro
 * references, features (each after the features it names), constraints,
 * spatial constraints, volume constraints, spatial bonds, spatial groups,
 * the connectivity pattern and directives. NULL with an error already
 * pending (the error is printed and stays), with "Too many default KPXs" when
 * constraints and spatial constraints use different structures, and with
 * "Cyclic Feature dependencies". */
KPX_API char *DB_PD_KPX3D_GENERATE(PdPharmacophore *query);
/* As DB_PD_KPX3D_GENERATE without the unnamed constraints, spatial
 * constraints and volume constraints (those the expansion adds). */
KPX_API char *DB_PD_KPX3D_GENERATE_NAMED(PdPharmacophore *query);
/* One feature statement with its own structure text; comments in double
 * quotes when quoteComments is not 0. NULL with an error already pending and
 * with "Invalid invariant id" for a feature index out of range or free. */
KPX_API char *DB_PD_KPX3D_GENERATE_FEATURE(PdPharmacophore *query, int feature, int quoteComments);

#ifdef __cplusplus
}
#endif

#endif
