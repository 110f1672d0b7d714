/* Aromaticity normalisation: rule maps of Kekule-to-aromatic pattern pairs
 * that turn ring bonds aromatic, and the process-wide default map loaded
 * from "aromaticity.defs". */
#ifndef KPXCHEM_PERCEPTION_CT_AROM_H
#define KPXCHEM_PERCEPTION_CT_AROM_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/search2d/srch2_ctrl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A rule map: three filter patterns and the rule rows; opaque to callers. */
typedef struct NormAromMap NormAromMap;

/* Normalise a table in place; 1 on success, 0 with a trace. The _CNT forms
 * report the number of bonds made aromatic (pointer optional); the _MAP forms
 * use the caller's map, loaded from "aromaticity.defs" at its first use. */
KPX_API int DB_CT_NORM_AROM(CtTable *ct);
KPX_API int DB_CT_NORM_AROM_CNT(CtTable *ct, int *changes);
KPX_API int DB_CT_NORM_AROM_MAP(NormAromMap *map, CtTable *ct);
KPX_API int DB_CT_NORM_AROM_CNT_MAP(NormAromMap *map, CtTable *ct, int *changes);

/* A new unloaded map (NULL when memory runs out), and its release. */
KPX_API NormAromMap *DB_CT_NORM_NEWMAP(void);
KPX_API int DB_CT_NORM_DELMAP(NormAromMap *map);

/* Load filters and rules (file NULL or "": "aromaticity.defs"), compiling the
 * rules with ctrl; 1, or 0 with a trace and the map left unloaded. */
KPX_API int DB_CT_NORM_AROM_INIT_MAP(NormAromMap *map, const char *fileName, DbSrch2SrchCtrl *ctrl);
KPX_API int DB_CT_NORM_AROM_INIT(const char *fileName, DbSrch2SrchCtrl *ctrl);

#ifdef __cplusplus
}
#endif

#endif
