/* Binding Markush reference atoms to their definitions. */
#include "core/ct_internal.h"

#include <string.h>

#include "core/ct_markush_internal.h"
#include "kpxchem/core/ct_markush.h"

namespace {

MarkushDef *findInNamespace(MarkushNamespace *ns, const char *name) {
  for (MarkushDef *def = ns != NULL ? ns->first : NULL; def != NULL; def = def->next)
    if (def->name != NULL && strcmp(def->name, name) == 0) return def;
  return NULL;
}

}  // namespace

extern "C" {

// First version: the global definitions are searched as far as they are
// loaded; loading them on demand comes with the Markush loader.
KPX_API int DB_CT_CONNECT_MARKUSH(CtAtom *atom, const char *namespaceName, CtTable *ct) {
  if (atom == NULL || atom->atomClass != CtAtomMarkushRef) return 0;
  if (dbCtAtomMarkushDef(atom) != NULL) return 0;
  const char *name = atom->classValue.name;
  if (name == NULL) return 1;
  MarkushDef *def = ct != NULL ? findInNamespace(DB_CT_GET_NAMESPACE(ct, namespaceName), name) : NULL;
  if (def == NULL) def = findInNamespace(DB_CT_GET_GLOBAL_NAMESPACE(namespaceName), name);
  if (def == NULL) return 1;
  dbCtAtomBindMarkush(atom, def);
  return 0;
}

}  // extern "C"
