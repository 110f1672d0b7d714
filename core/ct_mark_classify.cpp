// Classification of Markush definitions (macro, simple choice, list or
// opaque, and whether a definition stands for a single atom), preparing a
// structure for searching, small conversions of atoms into Markush
// references, the polymer and combinatorial tests and the atom counters.
#include "ct_internal.h"

#include <string.h>

#include <new>
#include <vector>

#include "ct_markush_internal.h"
#include "ct_utl_internal.h"
#include "kpxchem/core/ct_attr.h"
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/core/ct_markush.h"

namespace {

// Definitions being classified: one met again is a reference cycle that the
// cycle check has not cut, and is refused instead of recursing without end.
std::vector<const MarkushDef *> gClassifying;

// Declared ahead because the recursion is mutual: classify calls classifyParts, which calls
// classify for every definition its atoms refer to.
int classify(MarkushDef *def);

// Classifies the definitions referred to from the atom's IS= and NOT= queries. Their classes do
// not influence the enclosing definition; only a failure does, by returning 0. Just the query's
// own atoms are examined here, not queries nested inside them.
int classifyQualified(CtAtom *atom) {
  for (int i = 0; i < atom->attrCount; ++i) {
    const CtAtomAttr *entry = &atom->attrs[i];
    if (entry->code != CtAtomIs && entry->code != CtAtomNot) continue;
    for (const CtIsNotNode *node = entry->value.isNot; node != nullptr; node = node->next) {
      CtTable *query = node->query;
      for (int k = 0; query != nullptr && k < query->atomCount; ++k) {
        MarkushDef *ref =
            query->atoms[k].atomClass == CtAtomMarkushRef ? dbCtAtomMarkushDef(&query->atoms[k]) : nullptr;
        if (ref != nullptr && !classify(ref)) return 0;
      }
    }
  }
  return 1;
}

// Starts by assuming every property and lets each part and atom strike out what it contradicts.
// Four parts of one plain element atom each give macro 0, simple 1, single 1: a simple choice
// standing for one atom. Once all three flags are clear the outcome is settled, so the remaining
// parts are not visited and the references in them are not classified from here.
int classifyParts(MarkushDef *def) {
  int simple = 1, single = 1, macro = def->partCount == 1;
  for (int p = 0; p < def->partCount && (simple || single || macro); ++p) {
    CtTable *part = def->parts[p];
    if (part == nullptr) {
      fprintf(stderr, "Markush Part %d of Markush %s has no CT in %s.\n", p + 1, def->name != nullptr ? def->name : "",
              "DB_CT_UTL_CLASSIFY_A_MARKUSH");
      return 0;
    }
    // An empty part among several fails this test just as a part with two or more atoms does.
    if (part->atomCount != 1) simple = single = 0;
    // A range occurrence rules out a simple choice but leaves the macro and single-atom flags
    // alone.
    if ((part->ctAttrMask & CtCtRangeOccurrence) != 0) simple = 0;
    for (int a = 0; a < part->atomCount; ++a) {
      CtAtom *atom = &part->atoms[a];
      switch (atom->atomClass) {
        case CtAtomElement:
          // An element with attributes is still one atom, so only the simple flag falls.
          if (atom->attrCount > 0) simple = 0;
          break;
        case CtAtomRGroup:
        case CtAtomXGroup:
        case CtAtomLonePair:
        case CtAtomAttachment:
        case CtAtomExtendedValence: simple = single = 0; break;
        case CtAtomRxGroup:
        case CtAtomGeneric: simple = 0; break;
        case CtAtomMarkushRef: {
          MarkushDef *ref = dbCtAtomMarkushDef(atom);
          // An unbound reference could stand for anything, so the definition drops to a list. The
          // break leaves the switch only; the other atoms are still examined.
          if (ref == nullptr) {
            simple = single = macro = 0;
            break;
          }
          // The referenced definition must have its class before the tests below read it, so the
          // recursion goes depth first.
          if (!classify(ref)) return 0;
          // One part holding a single reference to a simple choice ends with simple 0, macro 0,
          // single 1: a list that acts as a single atom. The last branch also takes opaque
          // definitions and those still undetermined because their source has not been loaded.
          if (ref->markushClass == MarkushClassSimpleChoice) simple = macro = 0;
          else if (ref->markushClass == MarkushClassMacro) simple = single = 0;
          else simple = single = macro = 0;
          break;
        }
        default: simple = macro = 0; break;
      }
      if ((atom->atomClass == CtAtomElement || atom->atomClass == CtAtomGeneric) &&
          (atom->presenceMask & (CtAtomIs | CtAtomNot)) && !classifyQualified(atom)) {
        UTL_ERROR_ADD_TRACE("dbCtUtlClassifyQualifiedMarkushes");
        return 0;
      }
    }
  }
  // Macro is tested first, so a definition with one part of one plain element atom is a macro
  // although its simple flag is also still set. The class is written only here, after all checks
  // passed; a failed run leaves it undetermined and a later call tries again.
  def->markushClass = macro ? MarkushClassMacro : simple ? MarkushClassSimpleChoice : MarkushClassList;
  def->actsAsSingleAtom = single;
  return 1;
}

// The class doubles as a memo: a definition that already has one is not walked again.
int classify(MarkushDef *def) {
  if (def->markushClass != MarkushClassUndetermined) return 1;
  // A name without parts or source text is opaque. With a source text the class stays undetermined
  // and the call still succeeds, so that loadADef can classify the definition once the parts are
  // read from the file.
  if (def->partCount <= 0) {
    if (def->name != nullptr && def->sourceText == nullptr) {
      def->markushClass = MarkushClassOpaque;
      def->actsAsSingleAtom = 1;
    }
    return 1;
  }
  if (def->partCount == 1 && def->parts[0] != nullptr && def->parts[0]->atomCount == 0) {
    def->markushClass = MarkushClassOpaque;
    def->actsAsSingleAtom = 1;
    return 1;
  }
  for (const MarkushDef *d : gClassifying) {
    if (d == def) {
      UTL_ERROR_SET("DB_CT", "UTL", "ERROR", "INFINITE MARKUSH", "DB_CT_UTL_CLASSIFY_A_MARKUSH");
      return 0;
    }
  }
  // Growing the vector can throw, so the push runs under the guard; if it fails, nothing was
  // entered and nothing must be popped.
  bool entered = utlGuardAlloc(
      "DB_CT_UTL_CLASSIFY_A_MARKUSH", false,
      [&] {
        gClassifying.push_back(def);
        return true;
      },
      kDbCtUtlAlloc);
  if (!entered) return 0;
  int ok = classifyParts(def);
  // Popped on success and failure alike. Nested calls remove their own entries, so the last one is
  // def again.
  gClassifying.pop_back();
  return ok;
}

int classifyVisitor(void *item, void *) { return DB_CT_UTL_CLASSIFY_A_MARKUSH((MarkushDef *)item); }

// What the cycle walk found: the message of a cycle, or memory running out.
struct CycleCheck {
  char *message;
  int outOfMemory;
};

// DB_CT_UTL_CHECK_INFINITE answers 0 for no cycle and a negative value when memory runs out; any
// other value is a cycle, described by the message. The arg must point to a CycleCheck.
int cycleVisitor(void *item, void *arg) {
  char *message = nullptr;
  int found = DB_CT_UTL_CHECK_INFINITE((MarkushDef *)item, &message);
  if (found == 0) return 1;
  CycleCheck *check = (CycleCheck *)arg;
  check->message = message;
  check->outOfMemory = found < 0;
  return 0;
}

// Binding, cycle check and classification of the CT's definitions; the
// caller adds its trace on failure.
int classifyMarkushes(CtTable *ct) {
  // A failed load is reported by the loader: go on with what the global
  // definitions hold, as the calls after the first one do.
  DB_CT_UTL_INIT_MARKUSH_DEFS();
  // Tested after the initialization, so even a call with a null CT triggers the loading of the
  // standard definitions.
  if (ct == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_CLASSIFY_MARKUSHES");
    return 0;
  }
  // Nothing to bind or classify: a CT without definitions costs nothing.
  if (ct->markushNamespaces == nullptr && ct->kind != CtTypeCompound) return 1;
  // Binding comes first because the classification reads each atom's bound definition; an unbound
  // reference would turn its definition into a list.
  DB_CT_CONNECT_DEFS(ct, nullptr);
  CycleCheck check = {nullptr, 0};
  if (DB_CT_TRAV_MARK(ct, cycleVisitor, &check) == 0) {
    if (check.outOfMemory) {  // the check's own failure is pending
      UTL_ERROR_ADD_TRACE("DB_CT_UTL_CLASSIFY_MARKUSHES");
      return 0;
    }
    const char *message = check.message;
    if (message != nullptr && message[0] != '\0') fputs(message, stderr);
    fputs("\n", stderr);
    UTL_ERROR_SET("DB_CT", "UTL", "ERROR", "INFINITE MARKUSH", "dbCtUtlCheckForInfinite");
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_CLASSIFY_MARKUSHES");
    return 0;
  }
  // An error that was already pending before the walk must not count as a failure of this one, so
  // a pending error is held against it only if none was set before.
  int pendingBefore = UTL_ERROR_IS_SET();
  if (DB_CT_TRAV_MARK(ct, classifyVisitor, nullptr) == 0 || (!pendingBefore && UTL_ERROR_IS_SET())) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_CLASSIFY_MARKUSHES");
    return 0;
  }
  return 1;
}

// 1 when the expression holds no OR and no NOT.
int simpleFlag(const CtExprNode *expr) {
  int nAnd = 0, nOr = 0, nNot = 0;
  DB_CT_EXPR_COUNT(expr, &nAnd, &nOr, &nNot);
  return nOr == 0 && nNot == 0;
}

// Sets the simple flag of the atom and bond expressions and descends into IS= and NOT= queries,
// whose CTs are marked classified in the same way. The presence mask spares atoms without such
// queries the scan of their attributes.
void classifySimple(CtTable *ct) {
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom *atom = &ct->atoms[a];
    if (atom->expression != nullptr) atom->expression->simple = simpleFlag(atom->expression);
    if ((atom->presenceMask & (CtAtomIs | CtAtomNot)) == 0) continue;
    for (int i = 0; i < atom->attrCount; ++i) {
      const CtAtomAttr *entry = &atom->attrs[i];
      if (entry->code != CtAtomIs && entry->code != CtAtomNot) continue;
      for (CtIsNotNode *node = entry->value.isNot; node != nullptr; node = node->next)
        if (node->query != nullptr) DB_CT_UTL_CLASSIFY_SIMPLE(node->query);
    }
  }
  for (int b = 0; b < ct->bondCount; ++b)
    if (ct->bonds[b].expression != nullptr) ct->bonds[b].expression->simple = simpleFlag(ct->bonds[b].expression);
  ct->normState = CtNormClassified;
}

// Comparing instead of subtracting keeps extreme values from overflowing.
int byOrder(const void *a, const void *b) {
  int x = ((const CtNeighbour *)a)->order, y = ((const CtNeighbour *)b)->order;
  return x < y ? -1 : x > y ? 1 : 0;
}

int byNeighbour(const void *a, const void *b) {
  int x = ((const CtNeighbour *)a)->neighbour, y = ((const CtNeighbour *)b)->neighbour;
  return x < y ? -1 : x > y ? 1 : 0;
}

// Neighbours of a Markush reference are sorted by their order field, those of other atoms by
// neighbour number. A list already in sequence is left untouched, so normalizing again costs one
// pass and no sort.
void sortNeighbours(CtTable *ct) {
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom *atom = &ct->atoms[a];
    if (atom->neighbourCount < 2) continue;
    int (*compare)(const void *, const void *) = atom->atomClass == CtAtomMarkushRef ? byOrder : byNeighbour;
    bool sorted = true;
    for (int k = 1; k < atom->neighbourCount && sorted; ++k)
      if (compare(&atom->neighbours[k - 1], &atom->neighbours[k]) > 0) sorted = false;
    if (!sorted) qvo_qsort(atom->neighbours, atom->neighbourCount, sizeof(CtNeighbour), compare);
  }
}

int normalizeVisitor(void *item, void *) { return DB_CT_UTL_NORMALIZE_STR((CtTable *)item); }

// Bit mask of the polymer words in the CT's user value "QMV"; -1 when the CT
// has no such value.
int polymerWords(CtTable *ct) {
  // The mask settles the common case without a scan. Below, the value's name is compared without
  // regard to case and the first match wins.
  if ((ct->ctAttrMask & CtCtUserValue) == 0) return -1;
  const char *text = nullptr;
  bool found = false;
  for (int i = 0; i < ct->ctAttrCount && !found; ++i) {
    const CtAttribute *attr = &ct->ctAttrs[i];
    if (attr->type == CtCtUserValue && UTL_STR_CMP_NOCASE(attr->secondValue.text, "QMV") == 0) {
      text = attr->value.text;
      found = true;
    }
  }
  if (!found) return -1;
  // The position of a word fixes its bit: CKPX 1, MACRO 2, OPAQUE 4, POLY 8, RANGE 16, REPEAT 32,
  // UNKNOWN 64. "MACRO OPAQUE" gives 6. Callers test for 4, so reordering the list would break
  // them. Words match as case-sensitive substrings.
  static const char *const kWords[] = {"CKPX", "MACRO", "OPAQUE", "POLY", "RANGE", "REPEAT", "UNKNOWN"};
  int mask = 0;
  for (int w = 0; w < 7; ++w)
    if (text != nullptr && strstr(text, kWords[w]) != nullptr) mask |= 1 << w;
  // 128 means the value exists but holds none of the words, which keeps it apart from the -1 for
  // no value.
  return mask != 0 ? mask : 128;
}

struct Counter {
  int count;
  bool coordinates;
};

int countVisitor(void *item, void *arg) {
  CtTable *part = (CtTable *)item;
  Counter *counter = (Counter *)arg;
  // In coordinate mode a part that is empty or bracket-only adds nothing.
  if (counter->coordinates && (part->atomCount == 0 || isBracketOnly(part))) return 1;
  counter->count += part->atomCount;
  return 1;
}

// The total starts with the CT's own atoms, which count in both modes without the bracket test;
// the walk then adds the parts. The count is stored even if the walk fails.
int countAtoms(CtTable *ct, int *count, bool coordinates) {
  if (ct == nullptr || count == nullptr) return 0;
  Counter counter = {ct->atomCount, coordinates};
  int result = DB_CT_TRAV_MARK_CT(ct, countVisitor, &counter);
  *count = counter.count;
  return result;
}

// Takes ownership of name, which may be null. The old name is freed only if the atom was already a
// reference, since classValue holds a number for R and X groups. The binding is cleared because it
// belonged to the former name.
void makeReference(CtAtom *atom, char *name) {
  if (atom->atomClass == CtAtomMarkushRef) DB_CT_FREE(atom->classValue.name);
  DB_CT_FREE(atom->markushNamespace);
  atom->markushNamespace = nullptr;
  atom->atomClass = CtAtomMarkushRef;
  atom->classValue.name = name;
  dbCtAtomBindMarkush(atom, nullptr);
}

}  // namespace

extern "C" {

KPX_API int DB_CT_UTL_CLASSIFY_A_MARKUSH(MarkushDef *def) {
  if (def == nullptr || !classify(def)) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_CLASSIFY_A_MARKUSH");
    return 0;
  }
  return 1;
}

KPX_API int DB_CT_UTL_CLASSIFY_MARKUSHES(CtTable *ct) { return classifyMarkushes(ct); }

KPX_API int DB_CT_UTL_CLASSIFY_SIMPLE(CtTable *ct) {
  if (ct != nullptr) classifySimple(ct);
  return 1;
}

KPX_API int DB_CT_UTL_NORMALIZE_STR(CtTable *ct) {
  // A null CT is refused here, so the code below can rely on ct.
  if (!classifyMarkushes(ct)) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_NORMALIZE_STR");
    return 0;
  }
  // Expressions are classified once per CT, whereas the neighbours are checked on each call.
  if (ct->normState == CtNormNone) classifySimple(ct);
  sortNeighbours(ct);
  if (ct->markushNamespaces != nullptr || ct->kind == CtTypeCompound) {
    // The visitor calls this function again for each CT the walk delivers, so definitions inside
    // definitions are normalized too.
    if (DB_CT_TRAV_MARK_CT(ct, normalizeVisitor, nullptr) == 0) {
      UTL_ERROR_ADD_TRACE("DB_CT_UTL_NORMALIZE_STR");
      return 0;
    }
  }
  return 1;
}

// Gives each named but unbound reference a definition with one newly created part. Atoms for which
// memory or creation fails are skipped, and the result is 1 regardless.
KPX_API int DB_CT_ALTER_R_TO_OPMARKUSH(CtTable *ct) {
  if (ct == nullptr) return 1;
  bool tried = false;
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom *atom = &ct->atoms[a];
    if (atom->atomClass != CtAtomMarkushRef || dbCtAtomMarkushDef(atom) != nullptr) continue;
    const char *name = atom->classValue.name;
    if (name == nullptr) continue;
    // From the second unresolved atom on, an earlier round may have created the definition. With
    // unbound references A, B, A the third one is bound to the definition made for the first.
    if (tried) {
      MarkushDef *def = DB_CT_GET_MARKUSH_BY_NAME(ct, nullptr, name);
      if (def != nullptr) {
        dbCtAtomBindMarkush(atom, def);
        continue;
      }
    }
    tried = true;
    MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(ct, nullptr);
    MarkushDef *def = ns != nullptr ? DB_CT_CREATE_MARKUSH_DEF(ns, ct, name) : nullptr;
    if (def == nullptr) continue;
    CtTable *part = DB_CT_CREATE_CT(0, 0);
    if (part == nullptr) continue;
    part->parent = ct;
    // The part belongs to the definition once it is accepted; otherwise it must be released here.
    if (DB_CT_CREATE_MARKUSH_PART(def, part) == 0) DB_CT_DELETE_CT(part);
  }
  return 1;
}

KPX_API int DB_CT_ALTER_RX_TO_MARKUSH(CtTable *ct, int isR, int number, const char *name) {
  if (ct == nullptr) return 0;
  unsigned int wanted = isR ? CtAtomRGroup : CtAtomXGroup;
  int changed = 0;
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom *atom = &ct->atoms[a];
    if (atom->atomClass != wanted || atom->classValue.number != number) continue;
    char *copy = nullptr;
    // Each atom owns its name and so needs its own copy. If memory runs out the loop stops, and
    // the atoms already changed stay changed and are counted in the result.
    if (name != nullptr && (copy = DB_CT_STRDUP(name)) == nullptr) break;
    makeReference(atom, copy);
    ++changed;
  }
  return changed;
}

KPX_API int DB_CT_ALTER_ATOM_TO_MARKUSH(CtTable *ct, int n, const char *name) {
  if (ct == nullptr || name == nullptr || n < 1 || n > ct->atomCount) return 0;
  // Copied before makeReference releases the atom's old name, so name may be that very string. The
  // atom number n counts from 1.
  char *copy = DB_CT_STRDUP(name);
  if (copy == nullptr) return 0;
  makeReference(&ct->atoms[n - 1], copy);
  return 1;
}

KPX_API int DB_CT_UTL_IS_POLYMER(CtTable *ct) {
  if (ct == nullptr) return 0;
  int mask = polymerWords(ct);
  // OPAQUE alone (4) does not make a polymer, but together with MACRO the mask 6 is returned.
  return mask < 0 || mask == 4 ? 0 : mask;
}

// Unlike DB_CT_UTL_IS_POLYMER, this requires namespaces in the CT and lets OPAQUE alone through as
// 4.
KPX_API int DB_CT_MARK_IS_POLYMER(CtTable *ct) {
  if (ct == nullptr || ct->markushNamespaces == nullptr) return 0;
  int mask = polymerWords(ct);
  return mask < 0 ? 0 : mask;
}

KPX_API int DB_CT_UTL_IS_CKPX(CtTable *ct) {
  if (ct == nullptr) return 0;
  classifyMarkushes(ct);  // a failure stays pending; the test goes on
  int mask = polymerWords(ct);
  // Any polymer value other than OPAQUE alone rules the CT out, including 128 for an unrecognized
  // text.
  if (mask >= 0 && mask != 4) return 0;
  bool marked = false;
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom *atom = &ct->atoms[a];
    // A group or generic atom rejects the CT even after a suitable reference was seen. Macro and
    // opaque references neither reject nor qualify; at least one simple choice or list is needed.
    switch (atom->atomClass) {
      case CtAtomRGroup:
      case CtAtomXGroup:
      case CtAtomGeneric:
      case CtAtomRxGroup: return 0;
      case CtAtomMarkushRef: {
        MarkushDef *def = dbCtAtomMarkushDef(atom);
        if (def != nullptr && (def->markushClass == MarkushClassSimpleChoice || def->markushClass == MarkushClassList))
          marked = true;
        break;
      }
      default: break;
    }
  }
  return marked ? 1 : 0;
}

KPX_API int DB_CT_UTL_ATOM_COUNTER(CtTable *ct, int *count) { return countAtoms(ct, count, false); }

KPX_API int DB_CT_UTL_ATOM_COORD_COUNTER(CtTable *ct, int *count) { return countAtoms(ct, count, true); }

// Returns the value just passed in, not the previous setting.
KPX_API int DB_CT_UTL_SET_IS_NOT_DEFAULT_COVER(int value) {
  dbCtUtlSetIsNotDefaultCover(value);
  return value;
}

KPX_API int DB_CT_UTL_GET_IS_NOT_DEFAULT_COVER(void) { return dbCtUtlIsNotDefaultCover(); }

}  // extern "C"
