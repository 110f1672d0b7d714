/* Markush store: namespaces, definitions, parts and definition maps, the
 * global map of the standard definitions and the registry of live
 * definitions that lets links from atoms be checked before they are
 * followed. */
#include "ct_internal.h"
#include "ct_markush_internal.h"
#include "ct_attr_internal.h"
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/search2d.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <unordered_map>

namespace {

MarkushDefMap *gGlobalMap = NULL;

// Live definitions and their serials. A link whose serial no longer matches
// outlived its definition (the address may even have been reused).
std::unordered_map<const MarkushDef *, unsigned int> *gLiveDefs = NULL;
unsigned int gNextDefSerial = 1;

bool isUnnamed(const char *name) { return name == NULL || name[0] == '\0'; }

// Order of named definitions: the first byte as a signed value, then the
// whole name byte-wise (unsigned).
int compareDefNames(const char *a, const char *b) {
  signed char fa = (signed char)a[0], fb = (signed char)b[0];
  if (fa != fb) return fa < fb ? -1 : 1;
  return strcmp(a, b);
}

MarkushNamespace *findInList(MarkushNamespace *ns, const char *name) {
  for (; ns != NULL; ns = ns->next) {
    if (isUnnamed(name)) {
      if (ns->name == NULL) return ns;
    } else if (ns->name != NULL && strcmp(ns->name, name) == 0) {
      return ns;
    }
  }
  return NULL;
}

// The list a CT's lookups use: its parent's when it has one.
MarkushNamespace *lookupList(CtTable *ct) {
  return ct->parent != NULL ? ct->parent->markushNamespaces : ct->markushNamespaces;
}

MarkushNamespace *newNamespace(int kind, const char *name) {
  MarkushNamespace *ns = (MarkushNamespace *)DB_CT_CALLOC(1, sizeof(MarkushNamespace));
  if (ns == NULL) return NULL;
  ns->kind = kind;
  if (!isUnnamed(name)) {
    ns->name = DB_CT_STRDUP(name);
    if (ns->name == NULL) {
      DB_CT_FREE(ns);
      return NULL;
    }
  }
  return ns;
}

// The first unnamed namespace of the CT's own list.
MarkushNamespace *firstUnnamedCtNamespace(CtTable *ct) {
  if (ct == NULL) return NULL;
  for (MarkushNamespace *ns = ct->markushNamespaces; ns != NULL; ns = ns->next)
    if (ns->kind == MarkushNsCtUnnamed) return ns;
  return NULL;
}

int countNamespaceDefs(const MarkushNamespace *ns) {
  int count = 0;
  for (const MarkushDef *def = ns->first; def != NULL; def = def->next) ++count;
  return count;
}

int countDefs(const MarkushNamespace *ns) {
  int count = 0;
  for (; ns != NULL; ns = ns->next) count += countNamespaceDefs(ns);
  return count;
}

// The valence map of a part: entry count and entries, 0 when it has none.
int partValenceMap(CtTable *part, CtValenceMapEntry **entries) {
  *entries = NULL;
  if (part == NULL || (part->ctAttrMask & CtCtValenceMap) == 0) return 0;
  for (int i = 0; i < part->ctAttrCount; ++i) {
    if (part->ctAttrs[i].type == CtCtValenceMap) {
      *entries = part->ctAttrs[i].secondValue.valenceMap;
      return part->ctAttrs[i].value.i;
    }
  }
  return 0;
}

}  // namespace

/* ---- Internals ------------------------------------------------------------ */

// The global map record lives as long as the process, like the scanner's
// buffers, so it is not on the tracked heap; its definitions are.
MarkushDefMap *dbCtMarkushGlobalMap(void) {
  if (gGlobalMap == NULL) {
    gGlobalMap = (MarkushDefMap *)calloc(1, sizeof(MarkushDefMap));
    if (gGlobalMap == NULL) UTL_ERROR_SET("DB_CT", "MARKUSH", "ERROR", "OUT_OF_MEMORY", "dbCtMarkushGlobalMap");
  }
  return gGlobalMap;
}

void dbCtMarkushMapAddNamespace(MarkushDefMap *map, MarkushNamespace *ns) {
  if (map->first == NULL) {
    ns->next = NULL;
    map->first = ns;
  } else {
    ns->next = map->first->next;
    map->first->next = ns;
  }
}

int dbCtMarkushRegister(MarkushDef *def) {
  try {
    if (gLiveDefs == NULL) gLiveDefs = new std::unordered_map<const MarkushDef *, unsigned int>();
    def->serial = gNextDefSerial++;
    if (gNextDefSerial == 0) gNextDefSerial = 1;  // 0 stays "no serial"
    (*gLiveDefs)[def] = def->serial;
  } catch (const std::bad_alloc &) {
    utlAllocFailed("dbCtMarkushRegister", kDbCtMarkushAlloc);
    return 0;
  }
  return 1;
}

void dbCtMarkushUnregister(const MarkushDef *def) {
  if (gLiveDefs != NULL) gLiveDefs->erase(def);
}

int dbCtMarkushIsLive(const MarkushDef *def, unsigned int serial) {
  if (def == NULL || gLiveDefs == NULL) return 0;
  auto it = gLiveDefs->find(def);
  return it != gLiveDefs->end() && it->second == serial;
}

void dbCtAtomBindMarkush(CtAtom *atom, MarkushDef *def) {
  atom->markushDef = def;
  atom->markushDefSerial = def != NULL ? def->serial : 0;
}

MarkushDef *dbCtAtomMarkushDef(CtAtom *atom) {
  if (atom == NULL || atom->markushDef == NULL) return NULL;
  if (!dbCtMarkushIsLive(atom->markushDef, atom->markushDefSerial)) {
    atom->markushDef = NULL;
    atom->markushDefSerial = 0;
  }
  return atom->markushDef;
}

void dbCtMarkushFreeDef(MarkushDef *def) {
  if (def == NULL) return;
  dbCtMarkushUnregister(def);
  DB_CT_FREE(def->name);
  for (int i = 0; i < def->partCount; ++i) DB_CT_DELETE_CT(def->parts[i]);
  DB_CT_FREE(def->parts);
  DB_CT_FREE(def->inlineText);
  DB_CT_FREE(def->sourceText);
  DB_CT_FREE(def->searchBuffer);
  // The pattern borrows the search CT: close it before the CT goes.
  if (def->searchPattern != NULL) DB_SRCH2_CLOSE_PATTERN(def->searchPattern);
  DB_CT_DELETE_CT(def->searchCt);
  DB_CT_FREE(def);
}

extern "C" {

/* ---- Namespaces ------------------------------------------------------------- */

KPX_API MarkushNamespace *DB_CT_CREATE_NAMESPACE(CtTable *ct, const char *name) {
  if (ct == NULL) return newNamespace(isUnnamed(name) ? MarkushNsFreeUnnamed : MarkushNsFreeNamed, name);
  MarkushNamespace *found = findInList(lookupList(ct), name);
  if (found != NULL) return found;
  if (ct->parent != NULL) {
    found = findInList(ct->markushNamespaces, name);
    if (found != NULL) return found;
  }
  if (isUnnamed(name)) {
    MarkushNamespace *ns = newNamespace(MarkushNsCtUnnamed, NULL);
    if (ns == NULL) return NULL;
    ns->next = ct->markushNamespaces;
    ct->markushNamespaces = ns;
    return ns;
  }
  MarkushNamespace **link = &ct->markushNamespaces;
  while (*link != NULL && ((*link)->name == NULL || strcmp((*link)->name, name) < 0)) link = &(*link)->next;
  MarkushNamespace *ns = newNamespace(MarkushNsCtNamed, name);
  if (ns == NULL) return NULL;
  ns->next = *link;
  *link = ns;
  return ns;
}

KPX_API MarkushNamespace *DB_CT_GET_NAMESPACE(CtTable *ct, const char *name) {
  if (ct == NULL) return NULL;
  return findInList(lookupList(ct), name);
}

KPX_API MarkushNamespace *DB_CT_GET_GLOBAL_NAMESPACE_MAP(MarkushDefMap *map, const char *name) {
  if (map == NULL) return NULL;
  return findInList(map->first, name);
}

KPX_API MarkushNamespace *DB_CT_GET_GLOBAL_NAMESPACE(const char *name) {
  return DB_CT_GET_GLOBAL_NAMESPACE_MAP(dbCtMarkushGlobalMap(), name);
}

/* ---- Definitions ------------------------------------------------------------- */

KPX_API MarkushDef *DB_CT_CREATE_MARKUSH_DEF(MarkushNamespace *ns, CtTable *ct, const char *name) {
  if (ns == NULL) {
    UTL_ERROR_ADD_TRACE("DB_CT_CREATE_MARKUSH_DEF");
    return NULL;
  }
  bool inlineDef = name == NULL;
  MarkushDef **link = &ns->first;
  if (inlineDef) {
    while (*link != NULL && (*link)->name == NULL) link = &(*link)->next;
  } else {
    while (*link != NULL) {
      if ((*link)->name != NULL) {
        int order = compareDefNames((*link)->name, name);
        if (order == 0) return NULL;  // refused, not an error
        if (order > 0) break;
      }
      link = &(*link)->next;
    }
  }
  MarkushDef *def = (MarkushDef *)DB_CT_CALLOC(1, sizeof(MarkushDef));
  if (def == NULL) goto fail;
  if (!inlineDef) {
    def->name = DB_CT_STRDUP(name);
    if (def->name == NULL) goto fail;
  }
  if (!dbCtMarkushRegister(def)) goto fail;
  def->nameSpace = ns;
  def->next = *link;
  *link = def;
  if (ct != NULL && !inlineDef) def->sequence = ++ct->markushDefCounter;
  return def;
fail:
  if (def != NULL) {
    DB_CT_FREE(def->name);
    DB_CT_FREE(def);
  }
  UTL_ERROR_ADD_TRACE("DB_CT_CREATE_MARKUSH_DEF");
  return NULL;
}

KPX_API MarkushDef *DB_CT_GET_MARKUSH_DEF(CtTable *ct, int n) {
  if (ct == NULL || n < 1) return NULL;
  for (MarkushNamespace *ns = ct->markushNamespaces; ns != NULL; ns = ns->next)
    for (MarkushDef *def = ns->first; def != NULL; def = def->next)
      if (--n == 0) return def;
  return NULL;
}

KPX_API int DB_CT_MARKUSH_RENAME(MarkushDef *def, const char *name) {
  if (def == NULL || name == NULL) return 0;
  char *copy = DB_CT_STRDUP(name);
  if (copy == NULL) return 0;
  DB_CT_FREE(def->name);
  def->name = copy;
  return 1;
}

KPX_API int DB_CT_GET_MARKUSH_DEF_ATTR(MarkushDef *def, int code, void *out) {
  if (def == NULL || out == NULL) return 0;
  switch (code) {
    case MarkushAttrName:
      *(char **)out = def->name;
      return 1;
    case MarkushAttrPartCount:
      *(int *)out = def->partCount;
      return 1;
    case MarkushAttrFile:
    case MarkushAttrTable:
      *(char **)out = def->sourceText;
      return 1;
    default:
      return 0;
  }
}

KPX_API int DB_CT_SET_MARKUSH_DEF_ATTR(MarkushDef *def, int code, const char *text) {
  if (code != MarkushAttrFile && code != MarkushAttrTable) {
    UTL_ERROR_SET("DB_CT", "MARKUSH", "FATAL", "UNKNOWN_MARKUSH_DEF_ATTR", "DB_CT_SET_MARKUSH_DEF_ATTR");
    UTL_ERROR_ADD_TRACE("DB_CT_SET_MARKUSH_DEF_ATTR");
    return 0;
  }
  if (def == NULL) return 0;
  char *copy = NULL;
  if (text != NULL) {
    copy = DB_CT_STRDUP(text);
    if (copy == NULL) {
      UTL_ERROR_ADD_TRACE("DB_CT_SET_MARKUSH_DEF_ATTR");
      return 0;
    }
  }
  DB_CT_FREE(def->sourceText);
  def->sourceText = copy;
  def->sourceKind = code == MarkushAttrFile ? MarkushSourceFile : MarkushSourceTable;
  return 1;
}

KPX_API int DB_CT_GET_MARKUSH_DEF_ATTR_BYREF(CtTable *ct, int atom, int code, void *out, int part) {
  static const char kFn[] = "DB_CT_GET_MARKUSH_DEF_ATTR_BYREF";
  if (UTL_ERROR_IS_SET()) {
    fputs("DB_CT_GET_MARKUSH_DEF_ATTR_BYREF called with error set\n", stderr);
    return 0;
  }
  if (ct == NULL || atom < 1 || atom > ct->atomCount) {
    dbCtReportNotDefined("Markush", atom, kFn);
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  CtAtom *a = &ct->atoms[atom - 1];
  if (a->atomClass != CtAtomMarkushRef) {
    fprintf(stderr, "ERROR: atom %d is not a markush reference in %s.\n", atom, kFn);
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  MarkushDef *def = dbCtAtomMarkushDef(a);
  if (def == NULL) {
    dbCtReportNotDefined("Markush", atom, kFn);
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  if (code < MarkushAttrValenceAtoms || code > MarkushAttrName) {
    fprintf(stderr, "ERROR: Type %d not retrievable with %s\n", code, kFn);
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  bool needsPart = code == MarkushAttrValenceCount || code == MarkushAttrPartCt ||
                   code == MarkushAttrValenceAtoms;
  if (needsPart && (part < 1 || part > def->partCount)) {
    fprintf(stderr, "ERROR: Part %d not defined for markush reference %s in %s\n", part,
            def->name != NULL ? def->name : "", kFn);
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  if (out == NULL) return 0;
  CtValenceMapEntry *entries = NULL;
  int n = 0;
  switch (code) {
    case MarkushAttrName:
      *(char **)out = def->name;
      break;
    case MarkushAttrPartCount:
      *(int *)out = def->partCount;
      break;
    case MarkushAttrClass:
      *(int *)out = def->markushClass;
      break;
    case MarkushAttrValenceCount:
      *(int *)out = partValenceMap(def->parts[part - 1], &entries);
      break;
    case MarkushAttrPartCt:
      *(CtTable **)out = def->parts[part - 1];
      break;
    case MarkushAttrValenceAtoms:
      n = partValenceMap(def->parts[part - 1], &entries);
      if (n == 0) ((int *)out)[0] = 0;
      for (int i = 0; i < n; ++i) ((int *)out)[i] = entries[i].atom;
      break;
  }
  return 1;
}

KPX_API int DB_CT_MARKUSH_IS_GLOBAL(const char *name, const char *namespaceName) {
  if (isUnnamed(name)) return 0;
  MarkushNamespace *ns = DB_CT_GET_GLOBAL_NAMESPACE(namespaceName);
  if (ns == NULL) return 0;
  for (MarkushDef *def = ns->first; def != NULL; def = def->next)
    if (def->name != NULL && strcmp(def->name, name) == 0) return 1;
  return 0;
}

/* ---- Parts --------------------------------------------------------------------- */

KPX_API int DB_CT_CREATE_MARKUSH_PART(MarkushDef *def, CtTable *ct) {
  if (def == NULL || ct == NULL) return 0;
  CtTable **parts = (CtTable **)DB_CT_REALLOC(def->parts, sizeof(CtTable *) * (size_t)(def->partCount + 1));
  if (parts == NULL) {
    UTL_ERROR_ADD_TRACE("DB_CT_CREATE_MARKUSH_PART");
    return 0;
  }
  def->parts = parts;
  parts[def->partCount++] = ct;
  ct->kind = CtTypeMarkushPart;
  return def->partCount;
}

KPX_API int DB_CT_REPLACE_MARKUSH_PART(MarkushDef *def, CtTable *oldCt, CtTable *newCt) {
  if (def == NULL || oldCt == NULL || newCt == NULL) return 0;
  for (int i = 0; i < def->partCount; ++i) {
    if (def->parts[i] == oldCt) {
      def->parts[i] = newCt;
      return i + 1;
    }
  }
  return 0;
}

KPX_API int DB_CT_GET_MARKUSH_PART_CT(MarkushDef *def, int n, CtTable **out) {
  if (def == NULL || out == NULL) return 0;
  if (n < 1 || n > def->partCount) {
    *out = NULL;
    return 0;
  }
  *out = def->parts[n - 1];
  return 1;
}

/* ---- Maps ------------------------------------------------------------------------- */

KPX_API MarkushDefMap *DB_CT_MARKUSH_NEWMAP(void) {
  return (MarkushDefMap *)DB_CT_CALLOC(1, sizeof(MarkushDefMap));
}

KPX_API void DB_CT_MARKUSH_DELMAP(MarkushDefMap *map) {
  if (map != NULL && map == gGlobalMap) {
    free(gGlobalMap);
    gGlobalMap = NULL;
    return;
  }
  DB_CT_FREE(map);
}

KPX_API void DB_CT_MARKUSH_FREE_DEFS_MAP(MarkushDefMap *map) {
  if (map == NULL) return;
  DB_CT_DELETE_NAMESPACES(map->first);
  map->first = NULL;
}

KPX_API void DB_CT_MARKUSH_FREE_DEFS(void) {
  DB_CT_MARKUSH_FREE_DEFS_MAP(dbCtMarkushGlobalMap());
}

KPX_API int DB_CT_MARKUSH_GET_COUNT_MAP(MarkushDefMap *map) {
  return map == NULL ? 0 : countDefs(map->first);
}

KPX_API int DB_CT_MARKUSH_GET_COUNT(void) {
  return DB_CT_MARKUSH_GET_COUNT_MAP(dbCtMarkushGlobalMap());
}

KPX_API int DB_CT_MARKUSH_GET_STD_DEFS(int *a, int *b) {
  if (a != NULL) *a = 0;
  if (b != NULL) *b = 0;
  fputs("DB_CT_MARKUSH_GET_STD_DEFS is obsolete - please remove references to it\n", stderr);
  return 1;
}

/* ---- Listings -------------------------------------------------------------------------- */

KPX_API char **DB_CT_MARK_GET_NAMES(CtTable *ct, int *count, char ***labels, CtTable ***parts) {
  if (labels != NULL) *labels = NULL;
  if (parts != NULL) *parts = NULL;
  if (ct == NULL || count == NULL) return NULL;
  *count = 0;
  MarkushNamespace *ns = firstUnnamedCtNamespace(ct);
  int n = ns != NULL ? countNamespaceDefs(ns) : 0;
  if (n == 0) return NULL;
  char **names = (char **)DB_CT_CALLOC((size_t)n, sizeof(char *));
  char **labelArray = labels != NULL ? (char **)DB_CT_CALLOC((size_t)n, sizeof(char *)) : NULL;
  CtTable **partArray = parts != NULL ? (CtTable **)DB_CT_CALLOC((size_t)n, sizeof(CtTable *)) : NULL;
  if (names == NULL || (labels != NULL && labelArray == NULL) || (parts != NULL && partArray == NULL)) {
    DB_CT_FREE(names);
    DB_CT_FREE(labelArray);
    DB_CT_FREE(partArray);
    return NULL;
  }
  int i = 0;
  for (MarkushDef *def = ns->first; def != NULL; def = def->next, ++i) {
    names[i] = def->name;
    CtTable *single = def->partCount == 1 ? def->parts[0] : NULL;
    if (single == NULL) continue;
    if (partArray != NULL) partArray[i] = single;
    if (labelArray != NULL) {
      char *label = NULL;
      UTL_ERROR_PUSH();
      if (DB_CT_GET_CT_ATTR(single, CtCtUserValue, &label, "LABEL") != 0) labelArray[i] = label;
      UTL_ERROR_POP();
    }
  }
  *count = n;
  if (labels != NULL) *labels = labelArray;
  if (parts != NULL) *parts = partArray;
  return names;
}

KPX_API CtTable **DB_CT_MARK_GET_CTS_BY_NAME(CtTable *ct, const char *name, int *count) {
  if (count != NULL) *count = 0;
  MarkushNamespace *ns = firstUnnamedCtNamespace(ct);
  if (ns == NULL || name == NULL) return NULL;
  for (MarkushDef *def = ns->first; def != NULL; def = def->next) {
    if (def->name != NULL && strcmp(def->name, name) == 0) {
      if (count != NULL) *count = def->partCount;
      return def->parts;
    }
  }
  return NULL;
}

KPX_API int DB_CT_MARK_GET_COPY_MAP(CtTable *ctA, CtTable *ctB, CtTable ***outA, CtTable ***outB) {
  if (outA != NULL) *outA = NULL;
  if (outB != NULL) *outB = NULL;
  if (outA == NULL || outB == NULL) return 0;
  MarkushNamespace *nsA = firstUnnamedCtNamespace(ctA);
  MarkushNamespace *nsB = firstUnnamedCtNamespace(ctB);
  if (nsA == NULL || nsB == NULL) return 0;
  int totalA = 0, totalB = 0;
  for (MarkushDef *def = nsA->first; def != NULL; def = def->next) totalA += def->partCount;
  for (MarkushDef *def = nsB->first; def != NULL; def = def->next) totalB += def->partCount;
  if (totalA != totalB || totalA == 0) return 0;
  CtTable **a = (CtTable **)DB_CT_CALLOC((size_t)totalA, sizeof(CtTable *));
  CtTable **b = (CtTable **)DB_CT_CALLOC((size_t)totalB, sizeof(CtTable *));
  if (a == NULL || b == NULL) {
    DB_CT_FREE(a);
    DB_CT_FREE(b);
    return 0;
  }
  int i = 0;
  for (MarkushDef *def = nsA->first; def != NULL; def = def->next)
    for (int p = 0; p < def->partCount; ++p) a[i++] = def->parts[p];
  i = 0;
  for (MarkushDef *def = nsB->first; def != NULL; def = def->next)
    for (int p = 0; p < def->partCount; ++p) b[i++] = def->parts[p];
  *outA = a;
  *outB = b;
  return totalA;
}

}  // extern "C"
