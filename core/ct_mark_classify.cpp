/* Classification of Markush definitions: macro, simple choice, list or
 * opaque, and whether a definition stands for a single atom. */
#include "core/ct_internal.h"

#include "core/ct_markush_internal.h"
#include "kpxchem/core/ct_attr.h"
#include "kpxchem/core/ct_markush.h"

namespace {

// Definitions that refer to each other without end are reported by the
// cycle check; this bound only keeps such input from exhausting the stack.
const int kMaxDepth = 64;

int classify(MarkushDef *def, int depth);

int classifyQualified(CtAtom *atom, int depth) {
  for (int i = 0; i < atom->attrCount; ++i) {
    const CtAtomAttr *entry = &atom->attrs[i];
    if (entry->code != CtAtomIs && entry->code != CtAtomNot) continue;
    for (const CtIsNotNode *node = entry->value.isNot; node != NULL; node = node->next) {
      CtTable *query = node->query;
      for (int k = 0; query != NULL && k < query->atomCount; ++k) {
        MarkushDef *ref = query->atoms[k].atomClass == CtAtomMarkushRef ? dbCtAtomMarkushDef(&query->atoms[k]) : NULL;
        if (ref != NULL && !classify(ref, depth + 1)) return 0;
      }
    }
  }
  return 1;
}

int classify(MarkushDef *def, int depth) {
  if (def->markushClass != MarkushClassUndetermined) return 1;
  if (depth > kMaxDepth) {
    UTL_ERROR_SET("DB_CT", "UTL", "ERROR", "INFINITE MARKUSH", "DB_CT_UTL_CLASSIFY_A_MARKUSH");
    return 0;
  }
  if (def->partCount <= 0) {
    if (def->name != NULL && def->sourceText == NULL) {
      def->markushClass = MarkushClassOpaque;
      def->actsAsSingleAtom = 1;
    }
    return 1;
  }
  if (def->partCount == 1 && def->parts[0] != NULL && def->parts[0]->atomCount == 0) {
    def->markushClass = MarkushClassOpaque;
    def->actsAsSingleAtom = 1;
    return 1;
  }
  int simple = 1, single = 1, macro = def->partCount == 1;
  for (int p = 0; p < def->partCount && (simple || single || macro); ++p) {
    CtTable *part = def->parts[p];
    if (part == NULL) {
      fprintf(stderr, "Markush Part %d of Markush %s has no CT in %s.\n", p + 1,
              def->name != NULL ? def->name : "", "DB_CT_UTL_CLASSIFY_A_MARKUSH");
      return 0;
    }
    if (part->atomCount != 1) simple = single = 0;
    if (DB_CT_CT_ATTR_EXISTS(part, CtCtRangeOccurrence)) simple = 0;
    for (int a = 0; a < part->atomCount; ++a) {
      CtAtom *atom = &part->atoms[a];
      switch (atom->atomClass) {
        case CtAtomElement:
          if (atom->attrCount > 0) simple = 0;
          break;
        case CtAtomRGroup: case CtAtomXGroup: case CtAtomLonePair: case CtAtomAttachment:
        case CtAtomExtendedValence:
          simple = single = 0;
          break;
        case CtAtomRxGroup: case CtAtomGeneric:
          simple = 0;
          break;
        case CtAtomMarkushRef: {
          MarkushDef *ref = dbCtAtomMarkushDef(atom);
          if (ref == NULL) {
            simple = single = macro = 0;
            break;
          }
          if (!classify(ref, depth + 1)) return 0;
          if (ref->markushClass == MarkushClassSimpleChoice)
            simple = macro = 0;
          else if (ref->markushClass == MarkushClassMacro)
            simple = single = 0;
          else
            simple = single = macro = 0;
          break;
        }
        default:
          simple = macro = 0;
          break;
      }
      if ((atom->atomClass == CtAtomElement || atom->atomClass == CtAtomGeneric) &&
          (atom->presenceMask & (CtAtomIs | CtAtomNot)) && !classifyQualified(atom, depth)) {
        UTL_ERROR_ADD_TRACE("dbCtUtlClassifyQualifiedMarkushes");
        return 0;
      }
    }
  }
  def->markushClass = macro ? MarkushClassMacro : simple ? MarkushClassSimpleChoice : MarkushClassList;
  def->actsAsSingleAtom = single;
  return 1;
}

}  // namespace

extern "C" {

KPX_API int DB_CT_UTL_CLASSIFY_A_MARKUSH(MarkushDef *def) {
  if (def == NULL || !classify(def, 0)) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_CLASSIFY_A_MARKUSH");
    return 0;
  }
  return 1;
}

}  // extern "C"
