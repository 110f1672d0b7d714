/* Markush store internals shared by the modules of core/. */
#ifndef KPXCHEM_CORE_CT_MARKUSH_INTERNAL_H
#define KPXCHEM_CORE_CT_MARKUSH_INTERNAL_H

#include "kpxchem/core/ct_markush.h"

/* The process-wide map of the standard definitions, created zero-filled on
 * first use; NULL (error pending) when memory runs out. */
MarkushDefMap *dbCtMarkushGlobalMap(void);

/* Puts a free-standing namespace in a map's list: behind the first one, or
 * as the first when the list is empty. */
void dbCtMarkushMapAddNamespace(MarkushDefMap *map, MarkushNamespace *ns);

/* Registry of live definitions: a definition is registered with a new
 * serial at creation and unregistered when it is released. */
int dbCtMarkushRegister(MarkushDef *def);
void dbCtMarkushUnregister(const MarkushDef *def);
int dbCtMarkushIsLive(const MarkushDef *def, unsigned int serial);

/* Binds a reference atom to def (NULL unbinds). */
void dbCtAtomBindMarkush(CtAtom *atom, MarkushDef *def);
/* The atom's definition, or NULL when it has none or the link outlived the
 * definition (the stale link is then cleared). Follow links only through it. */
MarkushDef *dbCtAtomMarkushDef(CtAtom *atom);

/* Releases one definition that is already unlinked from its namespace. */
void dbCtMarkushFreeDef(MarkushDef *def);

#endif
