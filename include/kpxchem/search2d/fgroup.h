/* Functional groups: one process-wide table of named KPX patterns, read from
 * a file of "name:KPX" lines or added one by one, and the groups found in a
 * structure with their hit counts. Names are unique without regard to case.
 * Failures are reported on the standard error stream only. */
#ifndef KPXCHEM_SEARCH2D_FGROUP_H
#define KPXCHEM_SEARCH2D_FGROUP_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when read to its end; 0 when it cannot be opened or a line has no ":". */
KPX_API int DB_CTCHEM_FGROUP_READ_FILE(const char *path);
/* Adds the group or replaces the text of the group of that name. */
KPX_API int DB_CTCHEM_FGROUP_ADD(const char *name, const char *kpx);
/* *hitCount the distinct atom sets the group covers in structure, *text the
 * group's text (owned by the table; NULL for a name not in the table). */
KPX_API int DB_CTCHEM_FGROUP_FIND_ONE(const char *name, CtTable *structure, int *hitCount, char **text);
/* The number of groups found in the structure text: the result list. */
KPX_API int DB_CTCHEM_FGROUP_FIND_ALL(const char *kpx);
/* The hit count of result entry index (0-based), 0 outside the list. */
KPX_API int DB_CTCHEM_FGROUP_GET_RESULT(int index, char **name, char **text);
KPX_API void DB_CTCHEM_FGROUP_FREE_FGROUP(void);
KPX_API void DB_CTCHEM_FGROUP_FREE_RESULT(void);

#ifdef __cplusplus
}
#endif

#endif
