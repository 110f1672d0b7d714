/* FKPX fragment notation: the rest of a structure around a core, one KPX text
 * per distinct assignment of R-group labels to the cut bonds, each cut bond
 * ending at an attachment atom numbered by its label. Texts and the array are
 * owned by the caller (UTL_DMEM_FREE); on failure *message receives a fixed
 * text of the library. Module state: not reentrant. */
#ifndef KPXCHEM_NOTATION_CT_FKPX_H
#define KPXCHEM_NOTATION_CT_FKPX_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* connections: items "R<label>=<core atom>[,<bond code>]" joined by ";".
 * 1 with the texts (count may be 0), or 0 with texts NULL and count 0. */
KPX_API int DB_CT_GENERATE_FKPX(CtTable *structure, CtTable *core, const char *connections, char ***texts, int *count,
                                const char **message);
/* The core and the connections are taken from a query holding numbered
 * Rx-group atoms; hitCount and mapping (with mappingCount) are optional. */
KPX_API int DB_CT_GENERATE_FKPX_QRY(CtTable *structure, CtTable *query, char ***texts, int *count, int *hitCount,
                                    int **mapping, int *mappingCount, const char **message);

/* The converse: per hit of a query holding a core with R-group, attachment
 * or X-group atoms, the structure's matched core with an attachment atom or
 * an X-group where each group of the query sits. 1 with one text per hit. */
KPX_API int DB_CT_CT_TO_FKPX(CtTable *structure, CtTable *query, char ***texts, int *count, const char **message);

KPX_API int dbCtFkpxGenerate(CtTable *structure, CtTable *core, const char *connections, char ***texts, int *count,
                             const char **message);
KPX_API int dbCtFkpxKeyCompare(const char *a, const char *b);
KPX_API void dbCtFkpxDropCoords(CtTable *ct);
KPX_API void dbCtFkpxFixBondStereo(CtTable *fragment, CtTable *structure, const int *sourceAtoms);
KPX_API CtTable *dbCtFkpxKeepAttachedComponents(CtTable *fragment);

#ifdef __cplusplus
}
#endif

#endif
