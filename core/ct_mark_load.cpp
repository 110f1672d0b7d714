// Loading Markush definitions: the standard definitions of the process (the
// built-in Het and the file "markush.defs"), moving definitions between CTs
// and maps, and the parts of definitions that name a file of KPX texts.
#include "ct_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "ct_markush_internal.h"
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/core/ct_load.h"
#include "kpxchem/core/ct_markush.h"
#include "kpxchem/notation.h"

namespace {

const char kBuiltinDefs[] = "{Het:O|N|P|S}";
const char kDefsFile[] = "markush.defs";

// Set before the first load of the standard definitions starts, so that the
// parses of the load do not start a second one and a failed load is not
// retried.
int gStdDefsTried = 0;

// File sources open at the moment. A file source whose texts name file
// sources nests one level deeper; the bound keeps a file that names itself
// from recursing without end.
int gSourceLevels = 0;
const int kMaxSourceLevels = 8;

// ---- Moving definitions -------------------------------------------------------

struct Dropped {
  MarkushDef *def;
  MarkushDef *survivor;
};

MarkushDef *namedIn(MarkushNamespace *ns, const char *name) {
  if (name == nullptr) return nullptr;
  for (MarkushDef *def = ns->first; def != nullptr; def = def->next)
    if (def->name != nullptr && strcmp(def->name, name) == 0) return def;
  return nullptr;
}

// Parent links that pointed at the CT the definitions came from, in the
// parts and their IS=/NOT= queries.
void reparent(CtTable *ct, const CtTable *from, CtTable *to) {
  if (ct->parent == from) ct->parent = to;
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom *atom = &ct->atoms[a];
    if ((atom->presenceMask & (CtAtomIs | CtAtomNot)) == 0) continue;
    for (int i = 0; i < atom->attrCount; ++i) {
      if (atom->attrs[i].code != CtAtomIs && atom->attrs[i].code != CtAtomNot) continue;
      for (CtIsNotNode *node = atom->attrs[i].value.isNot; node != nullptr; node = node->next)
        if (node->query != nullptr) reparent(node->query, from, to);
    }
  }
  for (int c = 0; c < ct->childCount; ++c)
    if (ct->children[c] != nullptr) reparent(ct->children[c], from, to);
}

// References to a dropped duplicate go to the definition that won.
void rebind(CtTable *ct, const std::vector<Dropped> &dropped) {
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom *atom = &ct->atoms[a];
    MarkushDef *def = dbCtAtomMarkushDef(atom);
    for (const Dropped &d : dropped)
      if (def != nullptr && def == d.def) dbCtAtomBindMarkush(atom, d.survivor);
    if ((atom->presenceMask & (CtAtomIs | CtAtomNot)) == 0) continue;
    for (int i = 0; i < atom->attrCount; ++i) {
      if (atom->attrs[i].code != CtAtomIs && atom->attrs[i].code != CtAtomNot) continue;
      for (CtIsNotNode *node = atom->attrs[i].value.isNot; node != nullptr; node = node->next)
        if (node->query != nullptr) rebind(node->query, dropped);
    }
  }
  for (int c = 0; c < ct->childCount; ++c)
    if (ct->children[c] != nullptr) rebind(ct->children[c], dropped);
}

// The target namespace of a source namespace: in a map, or through
// DB_CT_CREATE_NAMESPACE in a CT (looked up in its parent when it has one,
// made in its own list). nullptr when memory runs out.
MarkushNamespace *targetNamespace(MarkushDefMap *map, CtTable *ct, const char *name) {
  if (ct != nullptr) return DB_CT_CREATE_NAMESPACE(ct, name);
  MarkushNamespace *ns = DB_CT_GET_GLOBAL_NAMESPACE_MAP(map, name);
  if (ns != nullptr) return ns;
  ns = DB_CT_CREATE_NAMESPACE(nullptr, name);
  if (ns != nullptr) dbCtMarkushMapAddNamespace(map, ns);
  return ns;
}

// Moves every definition of source's namespaces into the map or the CT; a
// definition whose name the target namespace holds is released. 1, or 0 when
// memory runs out (what was moved stays moved).
int mergeNamespaces(MarkushDefMap *map, CtTable *ct, CtTable *source) {
  std::vector<MarkushDef *> moved;
  std::vector<Dropped> dropped;
  int ok = 1;
  bool walked = utlGuardAlloc(
      "DB_CT_MARKUSH_PROMOTE_DEFS", false,
      [&] {
        for (MarkushNamespace *src = source->markushNamespaces; src != nullptr; src = src->next) {
          if (src->first == nullptr) continue;
          MarkushNamespace *dst = targetNamespace(map, ct, src->name);
          if (dst == nullptr) {
            ok = 0;
            break;
          }
          if (dst == src) continue;
          // Room first: once the list is detached nothing may throw, or the
          // definitions still on it would be lost.
          size_t count = 0;
          for (MarkushDef *def = src->first; def != nullptr; def = def->next) ++count;
          moved.reserve(moved.size() + count);
          dropped.reserve(dropped.size() + count);
          MarkushDef **tail = &dst->first;
          while (*tail != nullptr) tail = &(*tail)->next;
          MarkushDef *def = src->first;
          src->first = nullptr;
          while (def != nullptr) {
            MarkushDef *next = def->next;
            def->next = nullptr;
            MarkushDef *existing = namedIn(dst, def->name);
            if (existing != nullptr) {
              dropped.push_back(Dropped{def, existing});
            } else {
              def->nameSpace = dst;
              *tail = def;
              tail = &def->next;
              moved.push_back(def);
            }
            def = next;
          }
        }
        return true;
      },
      kDbCtMarkushAlloc);
  if (!walked) ok = 0;
  CtTable *newParent = ct;
  for (MarkushDef *def : moved) {
    for (int p = 0; p < def->partCount; ++p) {
      if (def->parts[p] == nullptr) continue;
      reparent(def->parts[p], source, newParent);
      if (!dropped.empty()) rebind(def->parts[p], dropped);
    }
  }
  for (const Dropped &d : dropped) dbCtMarkushFreeDef(d.def);
  return ok;
}

int promote(MarkushDefMap *map, CtTable *ct) {
  if (map == nullptr || ct == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_MARKUSH_PROMOTE_DEFS");
    return 0;
  }
  if (!mergeNamespaces(map, nullptr, ct) || UTL_ERROR_IS_SET()) {
    UTL_ERROR_ADD_TRACE("DB_CT_MARKUSH_PROMOTE_DEFS");
    return 0;
  }
  return 1;
}

// ---- The standard definitions ---------------------------------------------------

bool isBlank(const char *line) {
  for (; *line != '\0'; ++line)
    if (*line != ' ' && *line != '\t' && *line != '\r' && *line != '\n') return false;
  return true;
}

int readDefsLine(char *line, void *arg) {
  MarkushDefMap *map = (MarkushDefMap *)arg;
  if (isBlank(line)) return 1;
  CtTable *ct = DB_IMPORT_KPX(line);
  if (ct == nullptr) {
    // The reader has printed the text and its message.
    if (UTL_ERROR_IS_SET()) {
      UTL_ERROR_DUMP(stderr);
      UTL_ERROR_CLEAR();
    }
    return 1;
  }
  if (ct->markushNamespaces == nullptr) {
    DB_CT_DELETE_CT(ct);
    return UTL_ERROR_IS_SET() ? 0 : 1;
  }
  int ok = mergeNamespaces(map, nullptr, ct);
  DB_CT_DELETE_CT(ct);
  if (!ok) return 0;
  // A definition that parsed but could not be prepared (a file source, say)
  // is reported; the lines after it still load.
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_DUMP(stderr);
    UTL_ERROR_CLEAR();
  }
  return 1;
}

int readDefs(MarkushDefMap *map, const char *path) {
  std::string file;
  bool named = utlGuardAlloc(
      "DB_CT_MARKUSH_READ_DEFS", false,
      [&] {
        if (path != nullptr && path[0] != '\0') {
          file = path;
        } else if (DB_CT_LOAD_DEF_SOURCE_IS_ORACLE()) {
          file = kDefsFile;
        } else {
          const char *spec = UTL_TABLES_FILESPEC(kDefsFile);
          if (spec == nullptr) return false;
          file = spec;
        }
        return true;
      },
      kDbCtMarkushAlloc);
  if (!named) return 0;
  DB_CT_DELETE_NAMESPACES(map->first);
  map->first = nullptr;

  CtTable *builtin = DB_IMPORT_KPX(kBuiltinDefs);
  if (builtin == nullptr) return 0;
  int merged = mergeNamespaces(map, nullptr, builtin);
  DB_CT_DELETE_CT(builtin);
  if (!merged || UTL_ERROR_IS_SET()) {
    UTL_ERROR_ADD_TRACE("DB_CT_MARKUSH_PROMOTE_DEFS");
    return 0;
  }

  int loaded = DB_CT_LOAD_DEF_FILE(file.c_str(), map, 1, readDefsLine);
  if (!loaded && UTL_ERROR_IS("OPEN_FAILED")) {
    fprintf(stderr, "Error opening file %s\n", file.c_str());
    return 0;
  }
  for (MarkushNamespace *ns = map->first; ns != nullptr; ns = ns->next) {
    for (MarkushDef *def = ns->first; def != nullptr; def = def->next) {
      char *message = nullptr;
      if (DB_CT_UTL_CHECK_INFINITE(def, &message) != 0) {
        if (message != nullptr && message[0] != '\0') fputs(message, stderr);
        fputs("\n", stderr);
        return 0;
      }
    }
  }
  for (MarkushNamespace *ns = map->first; ns != nullptr; ns = ns->next)
    for (MarkushDef *def = ns->first; def != nullptr; def = def->next)
      if (!DB_CT_UTL_CLASSIFY_A_MARKUSH(def)) return 0;
  return loaded > 0 ? 1 : 0;
}

// ---- File sources ------------------------------------------------------------------
// The name is used as written: no shell, home-directory or environment
// expansion. Only a regular file is read (a device or pipe could block or
// never end).

FILE *openSource(MarkushDef *def) {
  static const char kFn[] = "MarkushSourceOpen";
  if (def->sourceKind != MarkushSourceFile) {
    UTL_ERROR_SET("DB_CT", "MARKUSH", "FATAL", "ORACLE_UNDEFINED", kFn);
    UTL_ERROR_ADD_TRACE(kFn);
    return nullptr;
  }
  const char *name = def->sourceText;
  int fd = -1;
  if (name != nullptr && name[0] != '\0' && gSourceLevels < kMaxSourceLevels)
    fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info;
  FILE *file = nullptr;
  if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1) file = fdopen(fd, "rb");
  }
  if (file == nullptr) {
    if (fd >= 0) close(fd);
    UTL_ERROR_SET("DB_CT", "MARKUSH", "FATAL", "INVALID_FILE_NAME", kFn);
    if (gSourceLevels >= kMaxSourceLevels) UTL_ERROR_SET_MESSAGE("file sources nested too deeply");
    UTL_ERROR_ADD_TRACE(kFn);
    return nullptr;
  }
  ++gSourceLevels;
  return file;
}

void closeSource(FILE *file) {
  if (gSourceLevels > 0) --gSourceLevels;
  fclose(file);
}

// One physical line without its end; false at the end of the file.
bool readPhysical(FILE *file, std::string &line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = fgetc(file)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back((char)c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

bool continued(const std::string &line) { return !line.empty() && line.back() == '\\'; }

// Next logical line: a line ending in "\" joins the next, lines starting
// with "#" are comments (a continued comment stays one). *lineNo receives
// the number of its first physical line. false at the end of the file.
bool nextSourceLine(FILE *file, std::string &text, int *physical, int *lineNo) {
  text.clear();
  bool started = false;
  std::string line;
  for (;;) {
    if (!readPhysical(file, line)) return started;
    ++*physical;
    if (!started && !line.empty() && line[0] == '#') {
      while (continued(line)) {
        if (!readPhysical(file, line)) return false;
        ++*physical;
      }
      continue;
    }
    if (!started) {
      started = true;
      *lineNo = *physical;
    }
    if (continued(line)) {
      line.pop_back();
      text += line;
      continue;
    }
    text += line;
    return true;
  }
}

int loadFromFile(MarkushDef *def) {
  static const char kFn[] = "DB_CT_MARKUSH_LOAD_FROM_FILE";
  FILE *file = openSource(def);
  if (file == nullptr) return 0;
  std::vector<CtTable *> parts;
  int ok = 1;
  bool loaded = utlGuardAlloc(
      kFn, false,
      [&] {
        parts.reserve(32);
        std::string text;
        int physical = 0, lineNo = 0, failures = 0;
        while (ok && nextSourceLine(file, text, &physical, &lineNo)) {
          if (isBlank(text.c_str())) continue;
          // Room before the part exists, so that keeping it cannot throw.
          if (parts.size() == parts.capacity()) parts.reserve(parts.size() + 32);
          char *message = nullptr;
          CtTable *ct = DB_IMPORT_KPX_WERR(text.c_str(), &message, nullptr);
          if (ct == nullptr) {
            // Memory running out is no fault of the line: the load fails.
            if (UTL_ERROR_IS("OUT_OF_MEMORY")) {
              ok = 0;
              break;
            }
            // Reported by line: the file's text is not echoed.
            const char *why = message != nullptr ? message : UTL_ERROR_GET_CODE();
            fprintf(stderr, "Markush source %s, line %d: %s\n", def->sourceText, lineNo, why != nullptr ? why : "");
            UTL_ERROR_CLEAR();
            if (++failures > 16) {
              UTL_ERROR_SET("DB_CT", "MARKUSH", "FATAL", "INVALID_KPX_STRINGS", kFn);
              ok = 0;
            }
            continue;
          }
          failures = 0;
          if (!DB_CT_MARKUSH_FIX_VALENCE_ATOMS(&ct, nullptr, nullptr, nullptr)) {
            UTL_ERROR_PUSH();
            DB_CT_DELETE_CT(ct);
            UTL_ERROR_POP();
            ok = 0;
            break;
          }
          parts.push_back(ct);
        }
        if (ok && ferror(file)) {
          UTL_ERROR_SET("DB_CT", "MARKUSH", "FATAL", "READ_FAILED", kFn);
          ok = 0;
        }
        return true;
      },
      kDbCtMarkushAlloc);
  if (!loaded) ok = 0;
  closeSource(file);
  CtTable **array = nullptr;
  if (ok && !parts.empty()) {
    array = (CtTable **)DB_CT_CALLOC(parts.size(), sizeof(CtTable *));
    if (array == nullptr) ok = 0;
  }
  if (!ok) {
    UTL_ERROR_PUSH();
    for (CtTable *ct : parts) DB_CT_DELETE_CT(ct);
    UTL_ERROR_POP();
    return 0;
  }
  if (array != nullptr) {
    // Parts from the file replace any the definition had.
    for (int p = 0; p < def->partCount; ++p) DB_CT_DELETE_CT(def->parts[p]);
    DB_CT_FREE(def->parts);
    for (size_t i = 0; i < parts.size(); ++i) array[i] = parts[i];
    def->parts = array;
    def->partCount = (int)parts.size();
  }
  return 1;
}

int loadADef(void *item, void *) {
  MarkushDef *def = (MarkushDef *)item;
  if (def->partCount > 0 || def->sourceText == nullptr) return 1;
  if (def->sourceKind != MarkushSourceFile && def->sourceKind != MarkushSourceTable) return 1;
  if (!DB_CT_MARKUSH_LOAD_FROM_FILE(def) || !DB_CT_UTL_CLASSIFY_A_MARKUSH(def)) {
    UTL_ERROR_ADD_TRACE("LoadADef");
    return 0;
  }
  return 1;
}

}  // namespace

extern "C" {

KPX_API int DB_CT_MARKUSH_READ_DEFS_MAP(MarkushDefMap *map, const char *path) {
  if (map == nullptr || !readDefs(map, path)) {
    UTL_ERROR_ADD_TRACE("DB_CT_MARKUSH_READ_DEFS");
    return 0;
  }
  return 1;
}

KPX_API int DB_CT_MARKUSH_READ_DEFS(const char *path) {
  MarkushDefMap *map = dbCtMarkushGlobalMap();
  if (map == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_MARKUSH_READ_DEFS");
    return 0;
  }
  return DB_CT_MARKUSH_READ_DEFS_MAP(map, path);
}

KPX_API int DB_CT_UTL_INIT_MARKUSH_DEFS(void) {
  if (gStdDefsTried) return 1;
  gStdDefsTried = 1;
  if (DB_CT_MARKUSH_READ_DEFS(nullptr)) return 1;
  UTL_ERROR_ADD_TRACE("DB_CT_UTL_INIT_MARKUSH_DEFS");
  UTL_ERROR_DUMP(stderr);
  UTL_ERROR_CLEAR();
  return 0;
}

KPX_API int DB_CT_MARKUSH_PROMOTE_DEFS_MAP(MarkushDefMap *map, CtTable *ct) { return promote(map, ct); }

KPX_API int DB_CT_MARKUSH_PROMOTE_DEFS(CtTable *ct) { return promote(dbCtMarkushGlobalMap(), ct); }

KPX_API int DB_CT_MARKUSH_ADD_NEW_TO_CT(CtTable *ct, CtTable *source) {
  if (ct == nullptr || source == nullptr || source == ct) return 1;
  if (!mergeNamespaces(nullptr, ct, source)) {
    UTL_ERROR_ADD_TRACE("DB_CT_MARKUSH_ADD_NEW_TO_CT");
    return 0;
  }
  return 1;
}

KPX_API int DB_CT_MARKUSH_LOAD_FROM_FILE(MarkushDef *def) {
  if (def == nullptr || !loadFromFile(def)) {
    UTL_ERROR_ADD_TRACE("DB_CT_MARKUSH_LOAD_FROM_FILE");
    return 0;
  }
  return 1;
}

KPX_API int DB_CT_UTL_LOAD_MARKUSH_FILE_DEFS(CtTable *ct) {
  DB_CT_UTL_INIT_MARKUSH_DEFS();  // a failed load is reported by the loader
  if (ct != nullptr && (ct->markushNamespaces != nullptr || ct->kind == CtTypeCompound)) {
    DB_CT_CONNECT_DEFS(ct, nullptr);
    DB_CT_TRAV_MARK(ct, loadADef, nullptr);
  }
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_LOAD_MARKUSH_FILE_DEFS");
    return 0;
  }
  return 1;
}

}  // extern "C"
