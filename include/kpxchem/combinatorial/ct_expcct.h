/* Expansion of combinatorial structures: Macro references replaced by their
 * definitions. */
#ifndef KPXCHEM_COMBINATORIAL_CT_EXPCCT_H
#define KPXCHEM_COMBINATORIAL_CT_EXPCCT_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Macro expansion -------------------------------------------------------
 * When every Markush reference of ct has a Macro definition, a new CT (owned
 * by the caller) with each reference replaced by its definition's part,
 * canonically numbered; in every other case (no references, another class,
 * a failure, whose error is cleared) ct itself. Delete the result only when
 * it differs from ct. */
KPX_API CtTable *DB_CT_CKPX_EXPLODE_MACROS(CtTable *ct);

#ifdef __cplusplus
}
#endif

#endif
