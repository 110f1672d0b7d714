/* Definition-file loader: logical lines of a rule or template table handed to
 * a callback, one at a time. */
#ifndef KPXCHEM_CORE_CT_LOAD_H
#define KPXCHEM_CORE_CT_LOAD_H

#include "kpxchem/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called with each logical line (a writable scanner buffer, valid until the
 * next line is read; copy what you keep) and the caller's pointer. Above 0
 * reads on; 0 or below stops the load and becomes its result. */
typedef int (*DbCtDefLineFn)(char *line, void *arg);

/* Reads path (used as given) line by line; a trailing "\" joins a line with
 * the next; with hashComments non-zero lines starting with "#" are skipped.
 * Returns 0 with "OPEN_FAILED" pending when the file cannot be opened, 1 for a
 * file without lines, else the callback's last result. Loads may nest. */
KPX_API int DB_CT_LOAD_DEF_FILE(const char *path, void *arg, int hashComments, DbCtDefLineFn fn);

/* 1 when table definitions come from a database; there is no such source, so
 * always 0. */
KPX_API int DB_CT_LOAD_DEF_SOURCE_IS_ORACLE(void);

#ifdef __cplusplus
}
#endif

#endif
