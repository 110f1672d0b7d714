/* A human-readable listing of a CT: counts, atoms, bonds and Markush
 * definitions with their parts. Nothing reads it back. */
#ifndef KPXCHEM_CORE_CT_DUMP_H
#define KPXCHEM_CORE_CT_DUMP_H

#include <stdio.h>

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the listing on the dump stream (standard error until set); 1, also
 * for NULL, or 0 when the Markush part of the listing fails. */
KPX_API int DB_CT_DUMP_CT(CtTable *ct);
/* Stores the dump stream (NULL: standard error at the next dump); returns it. */
KPX_API FILE *DB_CT_DUMP_SET_FP(FILE *stream);

#ifdef __cplusplus
}
#endif

#endif
