/* Kekule forms: rule maps that turn aromatic bonds into single and double
 * bonds, and the process-wide default map loaded from "kekule.defs". */
#ifndef KPXCHEM_PERCEPTION_CT_KEKULE_H
#define KPXCHEM_PERCEPTION_CT_KEKULE_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/search2d/srch2_ctrl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Built-in and file rules, element probes and the state of one run. */
typedef struct KekuleMap KekuleMap;

/* A new map with the nine built-in rules (nothing compiled, no file read),
 * NULL when memory runs out; and its release. */
KPX_API KekuleMap *DB_CT_KEKULE_NEWMAP(void);
KPX_API int DB_CT_KEKULE_DELMAP(KekuleMap *map);

/* Load the file rules (file NULL or "": "kekule.defs") replacing those read
 * before, then compile the built-in rules and probes; 1, or 0 with a trace.
 * ctrl is accepted and not used: a map compiles with its own records. */
KPX_API int DB_CT_KEKULE_INIT_MAP(KekuleMap *map, const char *fileName, DbSrch2SrchCtrl *ctrl);
KPX_API int DB_CT_KEKULE_INIT(const char *fileName, DbSrch2SrchCtrl *ctrl);

/* Give every aromatic bond of ct a single or double type, in place; 1 on
 * success (also for NULL and for a ct without aromatic bonds), 0 on failure
 * with the changes made so far kept. */
KPX_API int DB_CT_KEKULE(CtTable *ct);
KPX_API int DB_CT_KEKULE_MAP(KekuleMap *map, CtTable *ct);

#ifdef __cplusplus
}
#endif

#endif
