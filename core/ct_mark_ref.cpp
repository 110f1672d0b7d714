// Markush references: binding reference atoms to their definitions, the
// walks over definitions and parts, the reference-cycle check, and parts
// written with numbered attachment atoms rewritten into parts with a valence
// map.
#include "ct_internal.h"

#include <string.h>

#include <new>
#include <vector>

#include "ct_attr_internal.h"
#include "ct_markush_internal.h"
#include "kpxchem/core/ct_attr.h"
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/core/ct_markush.h"
#include "kpxchem/core/ct_utl.h"

namespace {

const char kInline[] = "IN-LINE";

MarkushDef *findInNamespace(MarkushNamespace *ns, const char *name) {
  if (name == nullptr) return nullptr;
  for (MarkushDef *def = ns != nullptr ? ns->first : nullptr; def != nullptr; def = def->next)
    if (def->name != nullptr && def->name[0] == name[0] && strcmp(def->name, name) == 0) return def;
  return nullptr;
}

const char *namespaceOf(const MarkushDef *def) {
  return def != nullptr && def->nameSpace != nullptr ? def->nameSpace->name : nullptr;
}

bool carriesQueries(const CtAtom *atom) { return (atom->presenceMask & (CtAtomIs | CtAtomNot)) != 0; }

// Reference binding of one CT (children and IS=/NOT= queries included).
int connectReferences(CtTable *ct, CtTable *context, MarkushDef *def, char **first) {
  if (ct->kind == CtTypeCompound && ct->childCount > 0) {
    int count = 0;
    for (int c = 0; c < ct->childCount; ++c)
      if (ct->children[c] != nullptr) count += connectReferences(ct->children[c], context, def, first);
    return count;
  }
  int count = 0;
  const char *nsName = namespaceOf(def);
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom *atom = &ct->atoms[a];
    if (atom->atomClass == CtAtomMarkushRef) {
      const char *name = atom->classValue.name;
      MarkushDef *bound = dbCtAtomMarkushDef(atom);
      if (bound == nullptr) {
        MarkushDef *found = DB_CT_GET_MARKUSH_BY_NAME(context, nsName, name);
        if (found != nullptr) {
          dbCtAtomBindMarkush(atom, found);
        } else {
          ++count;
          if (*first == nullptr) *first = atom->classValue.name;
        }
      } else if (def != nullptr && def->name != nullptr && bound != def && name != nullptr &&
                 strcmp(name, def->name) == 0 && def->nameSpace != nullptr && bound->nameSpace != nullptr) {
        // A copied definition that refers to its own name is bound to the copy.
        int given = def->nameSpace->kind, other = bound->nameSpace->kind;
        if (given == other || (given == MarkushNsCtUnnamed && other == MarkushNsFreeUnnamed))
          dbCtAtomBindMarkush(atom, def);
      }
    }
    if (!carriesQueries(atom)) continue;
    for (int i = 0; i < atom->attrCount; ++i) {
      const CtAtomAttr *entry = &atom->attrs[i];
      if (entry->code != CtAtomIs && entry->code != CtAtomNot) continue;
      for (CtIsNotNode *node = entry->value.isNot; node != nullptr; node = node->next)
        if (node->query != nullptr) count += connectReferences(node->query, context, def, first);
    }
  }
  return count;
}

int connectDefs(char *buffer, CtTable *ct, char **message) {
  dbCtMarkushGlobalMap();
  if (message != nullptr) *message = nullptr;
  if (ct == nullptr || ct->markushNamespaces == nullptr) return 0;
  MarkushDef *firstDef = ct->markushNamespaces->first;
  char *unbound = nullptr;
  int result = 0;
  bool found = false;
  if (connectReferences(ct, ct, firstDef, &unbound) > 0) {
    snprintf(buffer, 256, "%s is undefined", unbound != nullptr ? unbound : "");
    found = true;
    result = 1;
  }
  for (MarkushNamespace *ns = ct->markushNamespaces; ns != nullptr; ns = ns->next) {
    for (MarkushDef *def = ns->first; def != nullptr; def = def->next) {
      for (int p = 0; p < def->partCount; ++p) {
        CtTable *part = def->parts[p];
        if (part == nullptr) continue;
        char *name = nullptr;
        int left = connectReferences(part, ct, def, &name);
        if (left > 0 && !found) {
          snprintf(buffer, 256, "FATAL ERROR: Markush %s in namespace %s %s %s\n",
                   def->name != nullptr ? def->name : "", ns->name != nullptr ? ns->name : "",
                   "has undefined reference to", name != nullptr ? name : "");
          found = true;
        }
        if (found) ++result;
      }
    }
  }
  if (result != 0 && message != nullptr) *message = buffer;
  return result;
}

// ---- Walks ---------------------------------------------------------------------
// The atom walks follow definition links into parts. A definition already
// on the path being walked is not entered again, so a self-referring
// definition ends the walk instead of recursing without end (the cycle
// check reports and cuts such references).

typedef std::vector<const MarkushDef *> DefPath;

bool onPath(const DefPath &path, const MarkushDef *def) {
  for (const MarkushDef *d : path)
    if (d == def) return true;
  return false;
}

int travMark(CtTable *ct, DbCtTravFn fn, void *arg, bool parts) {
  for (MarkushNamespace *ns = ct->markushNamespaces; ns != nullptr; ns = ns->next) {
    MarkushDef *next = nullptr;
    for (MarkushDef *def = ns->first; def != nullptr; def = next) {
      next = def->next;  // the visitor may release def
      if (!parts) {
        if (fn(def, arg) == 0) return 0;
        continue;
      }
      for (int p = 0; p < def->partCount; ++p)
        if (def->parts[p] != nullptr && fn(def->parts[p], arg) == 0) return 0;
    }
  }
  if (ct->kind == CtTypeCompound) {
    for (int c = 0; c < ct->childCount; ++c)
      if (ct->children[c] != nullptr && travMark(ct->children[c], fn, arg, parts) == 0) return 0;
  }
  return 1;
}

int travAtomMark(CtTable *ct, DbCtTravFn fn, void *arg, bool parts, DefPath &path) {
  for (int a = 0; a < ct->atomCount; ++a) {
    MarkushDef *def = dbCtAtomMarkushDef(&ct->atoms[a]);
    if (def == nullptr || onPath(path, def)) continue;
    if (parts) {
      for (int p = 0; p < def->partCount; ++p)
        if (def->parts[p] != nullptr && fn(def->parts[p], arg) == 0) return 0;
    } else if (fn(def, arg) == 0) {
      return 0;
    }
    path.push_back(def);
    for (int p = 0; p < def->partCount; ++p) {
      if (def->parts[p] != nullptr && travAtomMark(def->parts[p], fn, arg, parts, path) == 0) {
        path.pop_back();
        return 0;
      }
    }
    path.pop_back();
  }
  if (ct->kind == CtTypeCompound) {
    for (int c = 0; c < ct->childCount; ++c)
      if (ct->children[c] != nullptr && travAtomMark(ct->children[c], fn, arg, parts, path) == 0) return 0;
  }
  return 1;
}

int runAtomWalk(CtTable *ct, DbCtTravFn fn, void *arg, bool parts) {
  if (ct == nullptr || fn == nullptr) return 0;
  return utlGuardAlloc(
      "DB_CT_TRAV_ATOM_MARK", 0,
      [&] {
        DefPath path;
        return travAtomMark(ct, fn, arg, parts, path);
      },
      kDbCtMarkushAlloc);
}

// ---- Cycle check ---------------------------------------------------------------
// The stack holds the names met on the way down. In-line definitions all
// print as "IN-LINE", but they are matched by identity: two nested in-line
// macros are no cycle.

struct StackEntry {
  const char *name;  // nullptr for an in-line definition
  const MarkushDef *def;
};

struct CycleCheck {
  std::vector<StackEntry> stack;
  bool found = false;
};

char gCycleMessage[128];

const char *printable(const char *name) { return name != nullptr ? name : kInline; }

bool onStack(const CycleCheck &check, const char *name, const MarkushDef *def) {
  for (const StackEntry &entry : check.stack) {
    if (entry.def == def) return true;
    if (name != nullptr && entry.name != nullptr && strcmp(entry.name, name) == 0) return true;
  }
  return false;
}

void examineCt(CycleCheck &check, CtTable *ct);

void examineDef(CycleCheck &check, MarkushDef *def) {
  for (int p = 0; p < def->partCount && !check.found; ++p)
    if (def->parts[p] != nullptr) examineCt(check, def->parts[p]);
}

void examineCt(CycleCheck &check, CtTable *ct) {
  for (int a = 0; a < ct->atomCount && !check.found; ++a) {
    CtAtom *atom = &ct->atoms[a];
    MarkushDef *def = dbCtAtomMarkushDef(atom);
    if (def == nullptr) continue;
    const char *name = atom->classValue.name;
    if (name != nullptr && name[0] == '\0') name = nullptr;
    if (onStack(check, name, def)) {
      snprintf(gCycleMessage, sizeof gCycleMessage, "Markush reference %.30s to %.30s causes infinite loop.",
               printable(check.stack.back().name), printable(name));
      check.found = true;
      dbCtAtomBindMarkush(atom, nullptr);
      return;
    }
    check.stack.push_back(StackEntry{name, def});
    examineDef(check, def);
    check.stack.pop_back();
  }
  for (int c = 0; c < ct->childCount && !check.found; ++c)
    if (ct->children[c] != nullptr) examineCt(check, ct->children[c]);
}

int cycleVisitor(void *item, void *arg) {
  CycleCheck &check = *(CycleCheck *)arg;
  examineDef(check, (MarkushDef *)item);
  return check.found ? 0 : 1;
}

// ---- Attachment atoms --------------------------------------------------------------

// Attachment number of an R group or attachment atom, 0 for any other atom.
int attachmentNumber(const CtAtom *atom) {
  if (atom->atomClass != CtAtomRGroup && atom->atomClass != CtAtomAttachment) return 0;
  return atom->classValue.number > 0 ? atom->classValue.number : 0;
}

// Removes the valence atoms' attachment numbers from the positions in entry
// order; true when the positions were permuted oddly.
bool oddRemoval(std::vector<int> &positions, const CtTable *ct, int n, const int *valenceAtoms) {
  int length = (int)positions.size() < 4 ? (int)positions.size() : 4;
  positions.resize((size_t)length);
  bool odd = false;
  for (int k = 0; k < n; ++k) {
    if (valenceAtoms[k] < 0 || valenceAtoms[k] >= ct->atomCount) continue;
    int number = attachmentNumber(&ct->atoms[valenceAtoms[k]]);
    for (int p = 0; p < length; ++p) {
      if (positions[(size_t)p] != number) continue;
      if (p % 2 == 1) odd = !odd;
      positions.erase(positions.begin() + p);
      --length;
      break;
    }
  }
  return odd;
}

bool seenBefore(const int *centres, int i) {
  for (int j = 0; j < i; ++j)
    if (centres[j] == centres[i]) return true;
  return false;
}

void swapParityValue(int *value) {
  if (*value == CtChiralityN) *value = CtChiralityI;
  else if (*value == CtChiralityI) *value = CtChiralityN;
}

// The bond's one stereo entry, nullptr when it has none or several.
CtBondAttr *singleStereoEntry(CtBond *bond) {
  if ((bond->presenceMask & CtBondStereo) == 0) return nullptr;
  CtBondAttr *found = nullptr;
  for (int i = 0; i < bond->attrCount; ++i) {
    if (bond->attrs[i].code != CtBondStereo) continue;
    if (found != nullptr) return nullptr;
    found = &bond->attrs[i];
  }
  return found;
}

}  // namespace

extern "C" {

// ---- Binding ------------------------------------------------------------------------

KPX_API MarkushDef *DB_CT_GET_MARKUSH_BY_NAME(CtTable *ct, const char *namespaceName, const char *name) {
  if (name == nullptr) return nullptr;
  MarkushDef *def = ct != nullptr ? findInNamespace(DB_CT_GET_NAMESPACE(ct, namespaceName), name) : nullptr;
  if (def == nullptr) def = findInNamespace(DB_CT_GET_GLOBAL_NAMESPACE(namespaceName), name);
  return def;
}

KPX_API int DB_CT_CONNECT_MARKUSH(CtAtom *atom, const char *namespaceName, CtTable *ct) {
  if (atom == nullptr || atom->atomClass != CtAtomMarkushRef) return 0;
  if (dbCtAtomMarkushDef(atom) != nullptr) return 0;
  MarkushDef *def = DB_CT_GET_MARKUSH_BY_NAME(ct, namespaceName, atom->classValue.name);
  if (def == nullptr) return 1;
  dbCtAtomBindMarkush(atom, def);
  return 0;
}

KPX_API int DB_CT_CONNECT_REFERENCES(CtTable *ct, CtTable *context, MarkushDef *def, char **first) {
  if (first == nullptr) return -1;
  if (ct == nullptr || context == nullptr) {
    *first = nullptr;
    return -1;
  }
  dbCtMarkushGlobalMap();
  return connectReferences(ct, context, def, first);
}

KPX_API int DB_CT_CONNECT_DEFS_MAP(char *buffer, CtTable *ct, char **message) {
  if (buffer == nullptr) {
    MarkushDefMap *map = dbCtMarkushGlobalMap();
    if (map == nullptr) return ct != nullptr && ct->markushNamespaces != nullptr ? 1 : 0;
    buffer = map->message;
  }
  return connectDefs(buffer, ct, message);
}

KPX_API int DB_CT_CONNECT_DEFS(CtTable *ct, char **message) { return DB_CT_CONNECT_DEFS_MAP(nullptr, ct, message); }

// ---- Cycle check ----------------------------------------------------------------------

KPX_API int DB_CT_UTL_CHECK_INFINITE(MarkushDef *def, char **message) {
  if (message == nullptr) return 1;
  if (def == nullptr) {
    *message = nullptr;
    return 1;
  }
  return utlGuardAlloc(
      "DB_CT_UTL_CHECK_INFINITE", -1,
      [&] {
        CycleCheck check;
        check.stack.reserve(10);
        check.stack.push_back(StackEntry{def->name, def});
        for (int p = 0; p < def->partCount && !check.found; ++p) {
          if (def->parts[p] == nullptr) continue;
          check.stack.resize(1);
          if (runAtomWalk(def->parts[p], cycleVisitor, &check, false) == 0 && !check.found) return -1;
        }
        if (!check.found) return 0;
        if (*message == nullptr) *message = gCycleMessage;
        return 1;
      },
      kDbCtMarkushAlloc);
}

// ---- Walks ------------------------------------------------------------------------------

KPX_API int DB_CT_TRAV_MARK(CtTable *ct, DbCtTravFn fn, void *arg) {
  if (ct == nullptr || fn == nullptr) return 0;
  return travMark(ct, fn, arg, false);
}

KPX_API int DB_CT_TRAV_MARK_CT(CtTable *ct, DbCtTravFn fn, void *arg) {
  if (ct == nullptr || fn == nullptr) return 0;
  return travMark(ct, fn, arg, true);
}

KPX_API int DB_CT_TRAV_MARKDEF(MarkushDef *def, DbCtTravFn fn, void *arg) {
  if (def == nullptr || fn == nullptr) return 0;
  for (int p = 0; p < def->partCount; ++p)
    if (def->parts[p] != nullptr && fn(def->parts[p], arg) == 0) return 0;
  return 1;
}

KPX_API int DB_CT_TRAV_ATOM_MARK(CtTable *ct, DbCtTravFn fn, void *arg) { return runAtomWalk(ct, fn, arg, false); }

KPX_API int DB_CT_TRAV_ATOM_MARK_CT(CtTable *ct, DbCtTravFn fn, void *arg) { return runAtomWalk(ct, fn, arg, true); }

// ---- Attachment atoms ----------------------------------------------------------------------

KPX_API void DB_CT_ADJUST_CHIRAL_CENTERS(CtTable *ct, int n, const int *centres, const int *valenceAtoms) {
  if (ct == nullptr || centres == nullptr || valenceAtoms == nullptr) return;
  utlGuardAlloc(
      "DB_CT_ADJUST_CHIRAL_CENTERS",
      [&] {
        for (int i = 0; i < n; ++i) {
          int c = centres[i];
          if (c < 0 || c >= ct->atomCount || seenBefore(centres, i)) continue;
          CtAtom *centre = &ct->atoms[c];
          int index = 0;
          CtAtomAttr *chirality = DB_CT_GET_ATOM_ATTR_P(centre, CtAtomChirality, 1, &index);
          if (chirality == nullptr) continue;
          std::vector<int> neighbours;
          for (int k = 0; k < centre->neighbourCount; ++k) neighbours.push_back(centre->neighbours[k].neighbour);
          std::vector<int> sorted = neighbours;
          for (size_t x = 1; x < sorted.size(); ++x)
            for (size_t y = x; y > 0 && sorted[y - 1] > sorted[y]; --y) std::swap(sorted[y - 1], sorted[y]);
          std::vector<int> positions;
          for (int atom : sorted) positions.push_back(attachmentNumber(&ct->atoms[atom]));
          if (oddRemoval(positions, ct, n, valenceAtoms)) swapParityValue(&chirality->value.i);
        }
      },
      kDbCtMarkushAlloc);
}

KPX_API void DB_CT_ADJUST_STEREO_BONDS(CtTable *ct, int n, const int *centres, const int *valenceAtoms) {
  if (ct == nullptr || centres == nullptr || valenceAtoms == nullptr) return;
  utlGuardAlloc(
      "DB_CT_ADJUST_STEREO_BONDS",
      [&] {
        for (int i = 0; i < n; ++i) {
          int c = centres[i];
          if (c < 0 || c >= ct->atomCount || seenBefore(centres, i)) continue;
          CtAtom *centre = &ct->atoms[c];
          CtBondAttr *stereo = nullptr;
          int partner = -1;
          for (int k = 0; k < centre->neighbourCount && stereo == nullptr; ++k) {
            CtBondAttr *entry = singleStereoEntry(centre->neighbours[k].bond);
            if (entry != nullptr && (entry->value.i == CtBondStereoN || entry->value.i == CtBondStereoI)) {
              stereo = entry;
              partner = centre->neighbours[k].neighbour;
            }
          }
          if (stereo == nullptr) continue;
          bool handled = false;
          for (int j = 0; j < i; ++j)
            if (centres[j] == partner) handled = true;
          if (handled) continue;
          std::vector<int> positions;
          for (int k = 0; k < centre->neighbourCount; ++k)
            if (centre->neighbours[k].neighbour != partner)
              positions.push_back(attachmentNumber(&ct->atoms[centre->neighbours[k].neighbour]));
          const CtAtom *other = &ct->atoms[partner];
          for (int k = 0; k < other->neighbourCount; ++k)
            if (other->neighbours[k].neighbour != c)
              positions.push_back(attachmentNumber(&ct->atoms[other->neighbours[k].neighbour]));
          if (oddRemoval(positions, ct, n, valenceAtoms)) swapParityValue(&stereo->value.i);
        }
      },
      kDbCtMarkushAlloc);
}

KPX_API int DB_CT_MARKUSH_FIX_VALENCE_ATOMS(CtTable **ctp, int *n, int **atoms, int **valences) {
  static const char kFn[] = "DB_CT_MARKUSH_FIX_VALENCE_ATOMS";
  if (n != nullptr) *n = 0;
  if (atoms != nullptr) *atoms = nullptr;
  if (valences != nullptr) *valences = nullptr;
  if (ctp == nullptr || *ctp == nullptr) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  CtTable *ct = *ctp;
  if (ct->ctAttrMask & CtCtValenceMap) {
    if (n == nullptr) return 1;
    for (int i = 0; i < ct->ctAttrCount; ++i) {
      const CtAttribute *attr = &ct->ctAttrs[i];
      if (attr->type != CtCtValenceMap) continue;
      int count = attr->value.i > 0 ? attr->value.i : 0;
      int *ids = atoms != nullptr ? (int *)DB_CT_CALLOC((size_t)count + 1, sizeof(int)) : nullptr;
      int *vals = valences != nullptr ? (int *)DB_CT_CALLOC((size_t)count + 1, sizeof(int)) : nullptr;
      if ((atoms != nullptr && ids == nullptr) || (valences != nullptr && vals == nullptr)) {
        DB_CT_FREE(ids);
        DB_CT_FREE(vals);
        UTL_ERROR_ADD_TRACE(kFn);
        return 0;
      }
      for (int k = 0; k < count; ++k) {
        if (ids != nullptr) ids[k] = attr->secondValue.valenceMap[k].atom;
        if (vals != nullptr) vals[k] = attr->secondValue.valenceMap[k].valence;
      }
      *n = count;
      if (atoms != nullptr) *atoms = ids;
      if (valences != nullptr) *valences = vals;
      return 1;
    }
    return 1;
  }
  std::vector<int> valenceAtoms, centres, numbers, keep;
  bool collected = utlGuardAlloc(
      kFn, false,
      [&] {
        // A valence atom needs a centre that stays in the part: an R group or
        // attachment atom without neighbours, or bonded first to another such
        // atom, is kept as an ordinary atom.
        for (int a = 0; a < ct->atomCount; ++a) {
          const CtAtom *atom = &ct->atoms[a];
          int number = attachmentNumber(atom);
          int centre = number > 0 && atom->neighbourCount > 0 ? atom->neighbours[0].neighbour : -1;
          if (centre >= 0 && attachmentNumber(&ct->atoms[centre]) == 0) {
            valenceAtoms.push_back(a);
            centres.push_back(centre);
            numbers.push_back(number);
          } else {
            keep.push_back(a + 1);
          }
        }
        // Stable exchange sort by attachment number.
        for (size_t x = 1; x < numbers.size(); ++x) {
          for (size_t y = x; y > 0 && numbers[y - 1] > numbers[y]; --y) {
            std::swap(numbers[y - 1], numbers[y]);
            std::swap(valenceAtoms[y - 1], valenceAtoms[y]);
            std::swap(centres[y - 1], centres[y]);
          }
        }
        return true;
      },
      kDbCtMarkushAlloc);
  if (!collected) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  int pairs = (int)valenceAtoms.size();
  if (pairs == 0) {
    if (UTL_ERROR_IS_SET()) {
      UTL_ERROR_ADD_TRACE(kFn);
      return 0;
    }
    return 1;
  }
  DB_CT_ADJUST_CHIRAL_CENTERS(ct, pairs, centres.data(), valenceAtoms.data());
  DB_CT_ADJUST_STEREO_BONDS(ct, pairs, centres.data(), valenceAtoms.data());

  int *map = nullptr;
  CtTable *copy = DB_CT_UTL_COPY_CT(ct, (int)keep.size(), keep.data(), &map, DB_CT_UTL_COPY_NAMED_ATTRS);
  if (copy == nullptr) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  int *ids = (int *)DB_CT_CALLOC((size_t)pairs, sizeof(int));
  int *vals = (int *)DB_CT_CALLOC((size_t)pairs, sizeof(int));
  if (ids == nullptr || vals == nullptr) goto fail;
  for (int k = 0; k < pairs; ++k) {
    for (int i = 0; i < copy->atomCount; ++i)
      if (map[i] == centres[(size_t)k]) ids[k] = i + 1;
  }
  {
    char *message = nullptr;
    if (!DB_CT_SET_CT_ATTR(copy, CtCtValenceMap, pairs, ids, vals, &message)) {
      // A refused map is reported only through the message: make it an error.
      if (!UTL_ERROR_IS_SET()) {
        UTL_ERROR_SET("DB_CT", "MARKUSH", "ERROR", "INVALID_VALENCE_MAP", kFn);
        if (message != nullptr) UTL_ERROR_SET_MESSAGE(message);
      }
      goto fail;
    }
    if (UTL_ERROR_IS_SET()) goto fail;
  }
  *ctp = copy;
  DB_CT_DELETE_CT(ct);
  if (n != nullptr) *n = pairs;
  if (atoms != nullptr) *atoms = ids;
  else DB_CT_FREE(ids);
  if (valences != nullptr) *valences = vals;
  else DB_CT_FREE(vals);
  return 1;
fail:
  UTL_ERROR_PUSH();
  DB_CT_FREE(ids);
  DB_CT_FREE(vals);
  DB_CT_DELETE_CT(copy);
  UTL_ERROR_POP();
  UTL_ERROR_ADD_TRACE(kFn);
  return 0;
}

}  // extern "C"
