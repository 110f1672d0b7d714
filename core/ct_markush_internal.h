// Markush store internals shared by the modules of core/.
//
// Data model. Definitions live in namespaces; a namespace list hangs on a CT
// (ct->markushNamespaces; a CT with a parent looks names up in its parent's list) or on a
// definition map. Within a namespace the in-line definitions (no name) come first in creation
// order, then the named ones in name order. A definition holds its part CTs (numbered from 1, kind
// CtTypeMarkushPart), the writer's cached in-line text, its file or table source and the 2D
// search's caches. A named definition's sequence is the holding CT's definition counter at its
// creation, so cutting a CT back to a saved counter can drop the definitions made since. A
// reference atom (CtAtomMarkushRef) owns its name and borrows its definition: markushDef with the
// definition's serial at binding time.
//
// Liveness. Every definition gets a process-wide serial (never 0) when it is created and is
// entered in the registry of live definitions; releasing it removes the entry. A link is followed
// only when the registry still holds that address with that serial, since the address may have
// been reused; dbCtAtomMarkushDef checks this and clears a stale link, so links are read only
// through it.
//
// Ownership. Namespaces, definitions, their names, texts and parts are on the tracked heap. A CT
// owns its namespaces, a map owns its list, a namespace its definitions, a definition its parts
// and caches (its search pattern is closed before the CT it borrows goes). The global map record
// itself is made with calloc on first use, outside the tracked heap (it is the process's, not a
// caller's), while its definitions are on the tracked heap (DB_CT_MARKUSH_FREE_DEFS releases
// them); the registry is a standard map made at first use and never freed.
//
// Module state, process-wide because the library serves one thread at a time and definitions
// outlive calls: the global map with the standard definitions (the built-in "Het" and
// markush.defs, loaded once by DB_CT_UTL_INIT_MARKUSH_DEFS; its tried flag is set before the load,
// so a failed load is reported once and not retried), the registry and its serial counter, the
// nesting level of file sources (at most 8), the definitions being classified (a reference cycle
// met again is refused rather than recursed into), the text of the last cycle found and a fallback
// message buffer for valence checks made when the global map cannot be.
//
// Failures. Errors are raised as ("DB_CT", "MARKUSH", ...), by the classification as ("DB_CT",
// "UTL", ...), with the usual traces. Creating a name that the namespace holds answers nullptr with
// nothing pending. Binding reports unbound references by a count and a message (in the global
// map's buffer or the caller's) rather than an error; the valence check answers 1 with such a
// message. std::bad_alloc is caught where the containers are used and turned into an OUT_OF_MEMORY
// error of the DB_CT facility (the cycle check answers -1).
#ifndef KPXCHEM_CORE_CT_MARKUSH_INTERNAL_H
#define KPXCHEM_CORE_CT_MARKUSH_INTERNAL_H

#include "kpxchem/core/ct_markush.h"

// The process-wide map of the standard definitions, created zero-filled on
// first use; nullptr (error pending) when memory runs out.
MarkushDefMap *dbCtMarkushGlobalMap(void);

// Puts a free-standing namespace in a map's list: behind the first one, or
// as the first when the list is empty.
void dbCtMarkushMapAddNamespace(MarkushDefMap *map, MarkushNamespace *ns);

// Binds a reference atom to def (nullptr unbinds).
void dbCtAtomBindMarkush(CtAtom *atom, MarkushDef *def);
// The atom's definition, or nullptr when it has none or the link outlived the
// definition (the stale link is then cleared). Follow links only through it.
MarkushDef *dbCtAtomMarkushDef(CtAtom *atom);

// Releases one definition that is already unlinked from its namespace.
void dbCtMarkushFreeDef(MarkushDef *def);

#endif
