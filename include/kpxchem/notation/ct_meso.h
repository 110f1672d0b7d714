/* Meso test: a structure whose mirror image is the structure itself. A yes
 * is cached on the CT as the user flag "MESO" = 1 and dropped once the CT has
 * changed since. Module state (the search control): one test at a time. */
#ifndef KPXCHEM_NOTATION_CT_MESO_H
#define KPXCHEM_NOTATION_CT_MESO_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 meso, else 0 (also polymers, reactions, empty CTs and failures). */
KPX_API int DB_CT_MESO_IS_MESO(CtTable *ct);
/* The cached "MESO" flag, 0 when there is none. */
KPX_API int DB_CT_MESO_IS_MESO_FLAG_SET(CtTable *ct);
/* Modifier rewrites of the first chirality entries: mixture (not U) to
 * relative, relative to absolute, absolute to relative. */
KPX_API void DB_CT_MESO_REPLACE_MIXTURES(CtTable *ct);
KPX_API void DB_CT_MESO_REPLACE_RELATIVE(CtTable *ct);
KPX_API void DB_CT_MESO_REPLACE_ABSOLUTE(CtTable *ct);
/* The mirror image: target NULL gives a new duplicate (caller-owned), else
 * the target is changed in place. NULL when nothing was inverted or an
 * undefined centre rules it out. */
KPX_API CtTable *dbCtMesoFlipChirality(CtTable *ct, CtTable *target);

#ifdef __cplusplus
}
#endif

#endif
