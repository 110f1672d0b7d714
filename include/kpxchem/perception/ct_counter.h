/* Counter-ion filter: the fragments of a salt that are listed counter ions
 * or solvents ("counterion.defs") are removed, and the rest, or only the main
 * fragment, handed back as a new table. */
#ifndef KPXCHEM_PERCEPTION_CT_COUNTER_H
#define KPXCHEM_PERCEPTION_CT_COUNTER_H

#include <stdint.h>

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Modes: 0 removes the listed fragments and keeps the rest, 1 keeps only the
 * largest other fragment, 2 only the first. A fragment that holds the keep
 * pattern is never a counter ion. */
typedef struct CounterIonContext CounterIonContext;

/* The file argument that reads no file. */
#define DB_CT_COUNTER_ION_NO_FILE ((const char *)(intptr_t)-1)

/* file NULL, "" or "counterion.defs": that file of the tables directory;
 * any other text a path. NULL with a trace on failure. */
KPX_API CounterIonContext *DB_CT_COUNTER_ION_INIT(int mode, const char *keepPattern, const char *file);
/* *kept: ct itself when nothing was removed, else a new CT of the caller;
 * *removed (optional): a new CT of the removed fragments, NULL for none.
 * ct is not changed. 1, or 0 with a trace. */
KPX_API int DB_CT_COUNTER_ION_FILTER_CT(CounterIonContext *context, CtTable *ct, CtTable **kept, CtTable **removed);
KPX_API int DB_CT_COUNTER_ION_FREE(CounterIonContext *context);

#ifdef __cplusplus
}
#endif

#endif
