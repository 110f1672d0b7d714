// The extended search: a whole structure compared with a prepared query component by component
// and, inside a component, fragment by fragment, and the tautomer search it uses for tautomer
// fragments (srch2_tautomer_internal.h). It stands on the 2D search and reaches it, and the
// standardisation, counter ions, hydrogens, canonical numbering and reaction maps it prepares
// queries and structures with, through the public interface only.
//
// Data model. A handle (DbSrch2ExtPattern, include/kpxchem/search2d/srch2_ext.h) holds the
// query split into components (the parts of a reaction or a multi-component table), each split
// into fragments sorted by size, with one compiled 2D pattern or one tautomer handle per
// fragment. A structure is prepared the same way at each search; query components are assigned
// to structure components and fragments to fragments by backtracking. Component and fragment
// indexes are 0-based; the atom maps of a component (atomFragment, atomInFragment) are indexed
// by 1-based atom and hold 1-based fragment positions and atoms.
//
// Ownership. The handle owns its query copy, the split and stripped tables, the patterns,
// tautomer handles, caches, kept hit sets and map records, all on the tracked heap (the SRCH2_*
// macros below); it borrows the control record and the options. A structure is prepared on a
// working copy, or in place in fast mode (DB_SRCH2_EXT_SET_FAST), where the caller keeps it
// alive until the next search or the close.
//
// Module state, process-wide because the library serves one thread at a time: the message
// buffer that the callback and the trace lines are written through, and the buffer of the last
// error text, kept apart so that flushing messages to the callback does not empty what the
// error-text pointer shows.
//
// Failures. The entry points report through the options record: "*** ERROR: <text>" to the
// message callback, the bare text through the error-text pointer; the library error is then
// cleared. Searches answer 1 match, 0 none, -1 error; the tautomer calls raise ("DB_SRCH2",
// "TAUTOMER", "FATAL", code, function) or keep the callee's error.
#ifndef KPX_SEARCH2D_EXTENDED_SRCH2_EXT_INTERNAL_H
#define KPX_SEARCH2D_EXTENDED_SRCH2_EXT_INTERNAL_H

#include <stdio.h>
#include <string.h>

#include "rarozoduz.h"
#include "rarozoduz_cxx.h"
#include "kpxchem.h"

#define SRCH2_CALLOC(count, size) UTL_DMEM_CALLOC((count), (size), __FILE__, __LINE__)
#define SRCH2_FREE(block) UTL_DMEM_FREE((block), __FILE__, __LINE__)
// The 2D search's allocation failure (utlAllocFailed), which the tautomer calls raise as theirs.
inline constexpr UtlAllocSource kSrch2Alloc = {"SRCH2", "SEARCH", "ERROR"};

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
