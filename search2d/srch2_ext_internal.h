// Helpers shared by the two halves of the extended search: the message
// buffer with its trace lines, hydrogen stripping, and the structure-side
// release that closing needs.
#ifndef KPX_SEARCH2D_SRCH2_EXT_INTERNAL_H
#define KPX_SEARCH2D_SRCH2_EXT_INTERNAL_H

#include "kpxchem.h"

// The message protocol: "*** ERROR: %s\n" to the callback, the bare text
// through the error-text pointer, the library error cleared.
void srch2ExtReport(DbSrch2ExtOptions *options, const char *message);
// A non-empty buffer goes to the callback (when set) and is emptied.
void srch2ExtFlush(DbSrch2ExtOptions *options);
// Trace lines exist only with a message callback; each is cut to fit the
// buffer.
bool srch2ExtTracing(DbSrch2ExtOptions *options);
void srch2ExtTraceStart(DbSrch2ExtOptions *options, const char *format, ...);
void srch2ExtTraceAppend(DbSrch2ExtOptions *options, const char *format, ...);
void srch2ExtTraceSend(DbSrch2ExtOptions *options);
// One line with the KPX text of ct as its only %s.
void srch2ExtTraceCt(DbSrch2ExtOptions *options, const char *format, CtTable *ct);

// Frees count tables and their array (NULL accepted).
void srch2ExtFreeTables(CtTable **cts, int count);

// The stripping flags of the handle's class and control record.
int srch2ExtStripFlags(const DbSrch2ExtPattern *handle);
// *stripped: a new table, or NULL when ct has no hydrogen or only hydrogens.
// 0 when stripping failed.
int srch2ExtStrip(CtTable *ct, int flags, CtTable **stripped);

// Frees the kept hit sets and zeroes the caches and match records.
void srch2ExtClearCaches(DbSrch2ExtPattern *handle);
// Frees the structure component contents and the working structure the
// handle made (after flushing the buffer).
void srch2ExtReleaseStructure(DbSrch2ExtPattern *handle);

#endif
