// Markush store: namespaces, definitions, parts and definition maps, the
// global map of the standard definitions and the registry of live
// definitions that lets links from atoms be checked before they are
// followed.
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

MarkushDefMap *gGlobalMap = nullptr;

// Live definitions and their serials. A link whose serial no longer matches
// outlived its definition (the address may even have been reused).
std::unordered_map<const MarkushDef *, unsigned int> *gLiveDefs = nullptr;
unsigned int gNextDefSerial = 1;

bool isUnnamed(const char *name) { return name == nullptr || name[0] == '\0'; }

// Order of named definitions: the first byte as a signed value, then the
// whole name byte-wise (unsigned).
int compareDefNames(const char *a, const char *b) {
  signed char fa = (signed char)a[0], fb = (signed char)b[0];
  if (fa != fb) return fa < fb ? -1 : 1;
  return strcmp(a, b);
}

MarkushNamespace *findInList(MarkushNamespace *ns, const char *name) {
  for (; ns != nullptr; ns = ns->next) {
    if (isUnnamed(name)) {
      if (ns->name == nullptr) return ns;
    } else if (ns->name != nullptr && strcmp(ns->name, name) == 0) {
      return ns;
    }
  }
  return nullptr;
}

// The list a CT's lookups use: its parent's when it has one.
MarkushNamespace *lookupList(CtTable *ct) {
  return ct->parent != nullptr ? ct->parent->markushNamespaces : ct->markushNamespaces;
}

MarkushNamespace *newNamespace(int kind, const char *name) {
  MarkushNamespace *ns = (MarkushNamespace *)DB_CT_CALLOC(1, sizeof(MarkushNamespace));
  if (ns == nullptr) return nullptr;
  ns->kind = kind;
  if (!isUnnamed(name)) {
    ns->name = DB_CT_STRDUP(name);
    if (ns->name == nullptr) {
      DB_CT_FREE(ns);
      return nullptr;
    }
  }
  return ns;
}

// The first unnamed namespace of the CT's own list.
MarkushNamespace *firstUnnamedCtNamespace(CtTable *ct) {
  if (ct == nullptr) return nullptr;
  for (MarkushNamespace *ns = ct->markushNamespaces; ns != nullptr; ns = ns->next)
    if (ns->kind == MarkushNsCtUnnamed) return ns;
  return nullptr;
}

int countNamespaceDefs(const MarkushNamespace *ns) {
  int count = 0;
  for (const MarkushDef *def = ns->first; def != nullptr; def = def->next) ++count;
  return count;
}

int countDefs(const MarkushNamespace *ns) {
  int count = 0;
  for (; ns != nullptr; ns = ns->next) count += countNamespaceDefs(ns);
  return count;
}

// The valence map of a part: entry count and entries, 0 when it has none.
int partValenceMap(CtTable *part, CtValenceMapEntry **entries) {
  *entries = nullptr;
  if (part == nullptr || (part->ctAttrMask & CtCtValenceMap) == 0) return 0;
  for (int i = 0; i < part->ctAttrCount; ++i) {
    if (part->ctAttrs[i].type == CtCtValenceMap) {
      *entries = part->ctAttrs[i].secondValue.valenceMap;
      return part->ctAttrs[i].value.i;
    }
  }
  return 0;
}

}  // namespace

// ---- Internals ------------------------------------------------------------

// The global map record lives as long as the process, like the scanner's
// buffers, so it is not on the tracked heap; its definitions are.
MarkushDefMap *dbCtMarkushGlobalMap(void) {
  if (gGlobalMap == nullptr) {
    gGlobalMap = (MarkushDefMap *)calloc(1, sizeof(MarkushDefMap));
    if (gGlobalMap == nullptr) UTL_ERROR_SET("DB_CT", "MARKUSH", "ERROR", "OUT_OF_MEMORY", "dbCtMarkushGlobalMap");
  }
  return gGlobalMap;
}

void dbCtMarkushMapAddNamespace(MarkushDefMap *map, MarkushNamespace *ns) {
  if (map->first == nullptr) {
    ns->next = nullptr;
    map->first = ns;
  } else {
    ns->next = map->first->next;
    map->first->next = ns;
  }
}

// Registry of live definitions: a definition is registered with a new
// serial at creation and unregistered when it is released.
static int dbCtMarkushRegister(MarkushDef *def) {
  return utlGuardAlloc(
      "dbCtMarkushRegister", 0,
      [&] {
        if (gLiveDefs == nullptr) gLiveDefs = new std::unordered_map<const MarkushDef *, unsigned int>();
        def->serial = gNextDefSerial++;
        if (gNextDefSerial == 0) gNextDefSerial = 1;  // 0 stays "no serial"
        (*gLiveDefs)[def] = def->serial;
        return 1;
      },
      kDbCtMarkushAlloc);
}

static void dbCtMarkushUnregister(const MarkushDef *def) {
  if (gLiveDefs != nullptr) gLiveDefs->erase(def);
}

static int dbCtMarkushIsLive(const MarkushDef *def, unsigned int serial) {
  if (def == nullptr || gLiveDefs == nullptr) return 0;
  auto it = gLiveDefs->find(def);
  return it != gLiveDefs->end() && it->second == serial;
}

void dbCtAtomBindMarkush(CtAtom *atom, MarkushDef *def) {
  atom->markushDef = def;
  atom->markushDefSerial = def != nullptr ? def->serial : 0;
}

MarkushDef *dbCtAtomMarkushDef(CtAtom *atom) {
  if (atom == nullptr || atom->markushDef == nullptr) return nullptr;
  if (!dbCtMarkushIsLive(atom->markushDef, atom->markushDefSerial)) {
    atom->markushDef = nullptr;
    atom->markushDefSerial = 0;
  }
  return atom->markushDef;
}

void dbCtMarkushFreeDef(MarkushDef *def) {
  if (def == nullptr) return;
  dbCtMarkushUnregister(def);
  DB_CT_FREE(def->name);
  for (int i = 0; i < def->partCount; ++i) DB_CT_DELETE_CT(def->parts[i]);
  DB_CT_FREE(def->parts);
  DB_CT_FREE(def->inlineText);
  DB_CT_FREE(def->sourceText);
  DB_CT_FREE(def->searchBuffer);
  // The pattern borrows the search CT: close it before the CT goes.
  if (def->searchPattern != nullptr) DB_SRCH2_CLOSE_PATTERN(def->searchPattern);
  DB_CT_DELETE_CT(def->searchCt);
  DB_CT_FREE(def);
}

extern "C" {

// ---- Namespaces -------------------------------------------------------------

KPX_API MarkushNamespace *DB_CT_CREATE_NAMESPACE(CtTable *ct, const char *name) {
  if (ct == nullptr) return newNamespace(isUnnamed(name) ? MarkushNsFreeUnnamed : MarkushNsFreeNamed, name);
  MarkushNamespace *found = findInList(lookupList(ct), name);
  if (found != nullptr) return found;
  if (ct->parent != nullptr) {
    found = findInList(ct->markushNamespaces, name);
    if (found != nullptr) return found;
  }
  if (isUnnamed(name)) {
    MarkushNamespace *ns = newNamespace(MarkushNsCtUnnamed, nullptr);
    if (ns == nullptr) return nullptr;
    ns->next = ct->markushNamespaces;
    ct->markushNamespaces = ns;
    return ns;
  }
  MarkushNamespace **link = &ct->markushNamespaces;
  while (*link != nullptr && ((*link)->name == nullptr || strcmp((*link)->name, name) < 0)) link = &(*link)->next;
  MarkushNamespace *ns = newNamespace(MarkushNsCtNamed, name);
  if (ns == nullptr) return nullptr;
  ns->next = *link;
  *link = ns;
  return ns;
}

KPX_API MarkushNamespace *DB_CT_GET_NAMESPACE(CtTable *ct, const char *name) {
  if (ct == nullptr) return nullptr;
  return findInList(lookupList(ct), name);
}

KPX_API MarkushNamespace *DB_CT_GET_GLOBAL_NAMESPACE_MAP(MarkushDefMap *map, const char *name) {
  if (map == nullptr) return nullptr;
  return findInList(map->first, name);
}

KPX_API MarkushNamespace *DB_CT_GET_GLOBAL_NAMESPACE(const char *name) {
  return DB_CT_GET_GLOBAL_NAMESPACE_MAP(dbCtMarkushGlobalMap(), name);
}

// ---- Definitions -------------------------------------------------------------

KPX_API MarkushDef *DB_CT_CREATE_MARKUSH_DEF(MarkushNamespace *ns, CtTable *ct, const char *name) {
  if (ns == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_CREATE_MARKUSH_DEF");
    return nullptr;
  }
  bool inlineDef = name == nullptr;
  MarkushDef **link = &ns->first;
  if (inlineDef) {
    while (*link != nullptr && (*link)->name == nullptr) link = &(*link)->next;
  } else {
    while (*link != nullptr) {
      if ((*link)->name != nullptr) {
        int order = compareDefNames((*link)->name, name);
        if (order == 0) return nullptr;  // refused, not an error
        if (order > 0) break;
      }
      link = &(*link)->next;
    }
  }
  MarkushDef *def = (MarkushDef *)DB_CT_CALLOC(1, sizeof(MarkushDef));
  if (def == nullptr) goto fail;
  if (!inlineDef) {
    def->name = DB_CT_STRDUP(name);
    if (def->name == nullptr) goto fail;
  }
  if (!dbCtMarkushRegister(def)) goto fail;
  def->nameSpace = ns;
  def->next = *link;
  *link = def;
  if (ct != nullptr && !inlineDef) def->sequence = ++ct->markushDefCounter;
  return def;
fail:
  if (def != nullptr) {
    DB_CT_FREE(def->name);
    DB_CT_FREE(def);
  }
  UTL_ERROR_ADD_TRACE("DB_CT_CREATE_MARKUSH_DEF");
  return nullptr;
}

KPX_API MarkushDef *DB_CT_GET_MARKUSH_DEF(CtTable *ct, int n) {
  if (ct == nullptr || n < 1) return nullptr;
  for (MarkushNamespace *ns = ct->markushNamespaces; ns != nullptr; ns = ns->next)
    for (MarkushDef *def = ns->first; def != nullptr; def = def->next)
      if (--n == 0) return def;
  return nullptr;
}

KPX_API int DB_CT_MARKUSH_RENAME(MarkushDef *def, const char *name) {
  if (def == nullptr || name == nullptr) return 0;
  char *copy = DB_CT_STRDUP(name);
  if (copy == nullptr) return 0;
  DB_CT_FREE(def->name);
  def->name = copy;
  return 1;
}

KPX_API int DB_CT_GET_MARKUSH_DEF_ATTR(MarkushDef *def, int code, void *out) {
  if (def == nullptr || out == nullptr) return 0;
  switch (code) {
    case MarkushAttrName: *(char **)out = def->name; return 1;
    case MarkushAttrPartCount: *(int *)out = def->partCount; return 1;
    case MarkushAttrFile:
    case MarkushAttrTable: *(char **)out = def->sourceText; return 1;
    default: return 0;
  }
}

KPX_API int DB_CT_SET_MARKUSH_DEF_ATTR(MarkushDef *def, int code, const char *text) {
  if (code != MarkushAttrFile && code != MarkushAttrTable) {
    UTL_ERROR_SET("DB_CT", "MARKUSH", "FATAL", "UNKNOWN_MARKUSH_DEF_ATTR", "DB_CT_SET_MARKUSH_DEF_ATTR");
    UTL_ERROR_ADD_TRACE("DB_CT_SET_MARKUSH_DEF_ATTR");
    return 0;
  }
  if (def == nullptr) return 0;
  char *copy = nullptr;
  if (text != nullptr) {
    copy = DB_CT_STRDUP(text);
    if (copy == nullptr) {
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
  if (ct == nullptr || atom < 1 || atom > ct->atomCount) {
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
  if (def == nullptr) {
    dbCtReportNotDefined("Markush", atom, kFn);
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  if (code < MarkushAttrValenceAtoms || code > MarkushAttrName) {
    fprintf(stderr, "ERROR: Type %d not retrievable with %s\n", code, kFn);
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  bool needsPart = code == MarkushAttrValenceCount || code == MarkushAttrPartCt || code == MarkushAttrValenceAtoms;
  if (needsPart && (part < 1 || part > def->partCount)) {
    fprintf(stderr, "ERROR: Part %d not defined for markush reference %s in %s\n", part,
            def->name != nullptr ? def->name : "", kFn);
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  if (out == nullptr) return 0;
  CtValenceMapEntry *entries = nullptr;
  int n = 0;
  switch (code) {
    case MarkushAttrName: *(char **)out = def->name; break;
    case MarkushAttrPartCount: *(int *)out = def->partCount; break;
    case MarkushAttrClass: *(int *)out = def->markushClass; break;
    case MarkushAttrValenceCount: *(int *)out = partValenceMap(def->parts[part - 1], &entries); break;
    case MarkushAttrPartCt: *(CtTable **)out = def->parts[part - 1]; break;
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
  if (ns == nullptr) return 0;
  for (MarkushDef *def = ns->first; def != nullptr; def = def->next)
    if (def->name != nullptr && strcmp(def->name, name) == 0) return 1;
  return 0;
}

// ---- Parts ---------------------------------------------------------------------

KPX_API int DB_CT_CREATE_MARKUSH_PART(MarkushDef *def, CtTable *ct) {
  if (def == nullptr || ct == nullptr) return 0;
  CtTable **parts = (CtTable **)DB_CT_REALLOC(def->parts, sizeof(CtTable *) * (size_t)(def->partCount + 1));
  if (parts == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_CREATE_MARKUSH_PART");
    return 0;
  }
  def->parts = parts;
  parts[def->partCount++] = ct;
  ct->kind = CtTypeMarkushPart;
  return def->partCount;
}

KPX_API int DB_CT_REPLACE_MARKUSH_PART(MarkushDef *def, CtTable *oldCt, CtTable *newCt) {
  if (def == nullptr || oldCt == nullptr || newCt == nullptr) return 0;
  for (int i = 0; i < def->partCount; ++i) {
    if (def->parts[i] == oldCt) {
      def->parts[i] = newCt;
      return i + 1;
    }
  }
  return 0;
}

KPX_API int DB_CT_GET_MARKUSH_PART_CT(MarkushDef *def, int n, CtTable **out) {
  if (def == nullptr || out == nullptr) return 0;
  if (n < 1 || n > def->partCount) {
    *out = nullptr;
    return 0;
  }
  *out = def->parts[n - 1];
  return 1;
}

// ---- Maps -------------------------------------------------------------------------

KPX_API MarkushDefMap *DB_CT_MARKUSH_NEWMAP(void) { return (MarkushDefMap *)DB_CT_CALLOC(1, sizeof(MarkushDefMap)); }

KPX_API void DB_CT_MARKUSH_DELMAP(MarkushDefMap *map) {
  if (map != nullptr && map == gGlobalMap) {
    free(gGlobalMap);
    gGlobalMap = nullptr;
    return;
  }
  DB_CT_FREE(map);
}

KPX_API void DB_CT_MARKUSH_FREE_DEFS_MAP(MarkushDefMap *map) {
  if (map == nullptr) return;
  DB_CT_DELETE_NAMESPACES(map->first);
  map->first = nullptr;
}

KPX_API void DB_CT_MARKUSH_FREE_DEFS(void) { DB_CT_MARKUSH_FREE_DEFS_MAP(dbCtMarkushGlobalMap()); }

KPX_API int DB_CT_MARKUSH_GET_COUNT_MAP(MarkushDefMap *map) { return map == nullptr ? 0 : countDefs(map->first); }

KPX_API int DB_CT_MARKUSH_GET_COUNT(void) { return DB_CT_MARKUSH_GET_COUNT_MAP(dbCtMarkushGlobalMap()); }

KPX_API int DB_CT_MARKUSH_GET_STD_DEFS(int *a, int *b) {
  if (a != nullptr) *a = 0;
  if (b != nullptr) *b = 0;
  fputs("DB_CT_MARKUSH_GET_STD_DEFS is obsolete - please remove references to it\n", stderr);
  return 1;
}

// ---- Listings --------------------------------------------------------------------------

KPX_API char **DB_CT_MARK_GET_NAMES(CtTable *ct, int *count, char ***labels, CtTable ***parts) {
  if (labels != nullptr) *labels = nullptr;
  if (parts != nullptr) *parts = nullptr;
  if (ct == nullptr || count == nullptr) return nullptr;
  *count = 0;
  MarkushNamespace *ns = firstUnnamedCtNamespace(ct);
  int n = ns != nullptr ? countNamespaceDefs(ns) : 0;
  if (n == 0) return nullptr;
  char **names = (char **)DB_CT_CALLOC((size_t)n, sizeof(char *));
  char **labelArray = labels != nullptr ? (char **)DB_CT_CALLOC((size_t)n, sizeof(char *)) : nullptr;
  CtTable **partArray = parts != nullptr ? (CtTable **)DB_CT_CALLOC((size_t)n, sizeof(CtTable *)) : nullptr;
  if (names == nullptr || (labels != nullptr && labelArray == nullptr) || (parts != nullptr && partArray == nullptr)) {
    DB_CT_FREE(names);
    DB_CT_FREE(labelArray);
    DB_CT_FREE(partArray);
    return nullptr;
  }
  int i = 0;
  for (MarkushDef *def = ns->first; def != nullptr; def = def->next, ++i) {
    names[i] = def->name;
    CtTable *single = def->partCount == 1 ? def->parts[0] : nullptr;
    if (single == nullptr) continue;
    if (partArray != nullptr) partArray[i] = single;
    if (labelArray != nullptr) {
      char *label = nullptr;
      UTL_ERROR_PUSH();
      if (DB_CT_GET_CT_ATTR(single, CtCtUserValue, &label, "LABEL") != 0) labelArray[i] = label;
      UTL_ERROR_POP();
    }
  }
  *count = n;
  if (labels != nullptr) *labels = labelArray;
  if (parts != nullptr) *parts = partArray;
  return names;
}

KPX_API CtTable **DB_CT_MARK_GET_CTS_BY_NAME(CtTable *ct, const char *name, int *count) {
  if (count != nullptr) *count = 0;
  MarkushNamespace *ns = firstUnnamedCtNamespace(ct);
  if (ns == nullptr || name == nullptr) return nullptr;
  for (MarkushDef *def = ns->first; def != nullptr; def = def->next) {
    if (def->name != nullptr && strcmp(def->name, name) == 0) {
      if (count != nullptr) *count = def->partCount;
      return def->parts;
    }
  }
  return nullptr;
}

KPX_API int DB_CT_MARK_GET_COPY_MAP(CtTable *ctA, CtTable *ctB, CtTable ***outA, CtTable ***outB) {
  if (outA != nullptr) *outA = nullptr;
  if (outB != nullptr) *outB = nullptr;
  if (outA == nullptr || outB == nullptr) return 0;
  MarkushNamespace *nsA = firstUnnamedCtNamespace(ctA);
  MarkushNamespace *nsB = firstUnnamedCtNamespace(ctB);
  if (nsA == nullptr || nsB == nullptr) return 0;
  int totalA = 0, totalB = 0;
  for (MarkushDef *def = nsA->first; def != nullptr; def = def->next) totalA += def->partCount;
  for (MarkushDef *def = nsB->first; def != nullptr; def = def->next) totalB += def->partCount;
  if (totalA != totalB || totalA == 0) return 0;
  CtTable **a = (CtTable **)DB_CT_CALLOC((size_t)totalA, sizeof(CtTable *));
  CtTable **b = (CtTable **)DB_CT_CALLOC((size_t)totalB, sizeof(CtTable *));
  if (a == nullptr || b == nullptr) {
    DB_CT_FREE(a);
    DB_CT_FREE(b);
    return 0;
  }
  int i = 0;
  for (MarkushDef *def = nsA->first; def != nullptr; def = def->next)
    for (int p = 0; p < def->partCount; ++p) a[i++] = def->parts[p];
  i = 0;
  for (MarkushDef *def = nsB->first; def != nullptr; def = def->next)
    for (int p = 0; p < def->partCount; ++p) b[i++] = def->parts[p];
  *outA = a;
  *outB = b;
  return totalA;
}

}  // extern "C"
