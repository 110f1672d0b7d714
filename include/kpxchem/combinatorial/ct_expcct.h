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
 * Expands the Macro references of ct only (other Markush atoms stay): when
 * that gives exactly one product, a new CT owned by the caller, canonically
 * numbered with its references connected; otherwise (no Macro reference,
 * several products or none, any failure) ct itself, never NULL. Errors of
 * the steps are discarded and a pending error is kept. Delete the result
 * only when it differs from ct. */
KPX_API CtTable *DB_CT_CKPX_EXPLODE_MACROS(CtTable *ct);

#ifdef __cplusplus
}
#endif

#endif
