// Valence-map check of a Markush part: every entry names an atom of the part;
// a Markush atom that stands for several open valences must say which.
#include "ct_internal.h"
#include "ct_attr_internal.h"
#include "ct_markush_internal.h"

#include <stdio.h>

namespace {

// Used when the global map cannot be created.
char gFallbackBuffer[256];

int singleEntryValenceMap(CtTable *part) {
  if (part == nullptr || (part->ctAttrMask & CtCtValenceMap) == 0) return 0;
  for (int i = 0; i < part->ctAttrCount; ++i)
    if (part->ctAttrs[i].type == CtCtValenceMap) return part->ctAttrs[i].value.i == 1;
  return 0;
}

}  // namespace

extern "C" {

KPX_API int DB_CT_MARK_CHECK_VALENCE_MAP(char *buffer, CtTable *ct, int n, int *atoms, int *valences, char **message) {
  static char kInvalidArg[] = "Invalid arg.";
  if (ct == nullptr || atoms == nullptr || valences == nullptr || n == 0) {
    if (message != nullptr) *message = kInvalidArg;
    return 1;
  }
  if (message == nullptr) return 1;
  if (n < 0) return 0;
  if (buffer == nullptr) buffer = gFallbackBuffer;
  for (int i = 0; i < n; ++i) {
    int id = atoms[i];
    if (id < 1 || id > ct->atomCount) {
      snprintf(buffer, 256, "%s%d", "A Markush <v=> references invalid atom id:", id);
      *message = buffer;
      UTL_ERROR_SET("DB_CT", "MARKUSH", "ERROR", "VALENCE-OUT-OF-RANGE", "DB_CT_MARK_CHECK_VALENCE_MAP");
      return 1;
    }
    CtAtom *atom = &ct->atoms[id - 1];
    if (atom->atomClass != CtAtomMarkushRef) {
      valences[i] = 0;
      continue;
    }
    if (valences[i] > 0) continue;
    MarkushDef *def = dbCtAtomMarkushDef(atom);
    if (def == nullptr) continue;
    if (def->partCount == 1 && singleEntryValenceMap(def->parts[0])) valences[i] = 1;
    if ((def->markushClass == MarkushClassList || def->markushClass == MarkushClassMacro) && valences[i] < 1) {
      snprintf(buffer, 256, "%s%s%d (%d)", "A valence references a markush without identifying ",
               "which open valence.  atom:", id, def->markushClass);
      *message = buffer;
      return 1;
    }
  }
  return 0;
}

KPX_API int DB_CT_MARK_CHECK_VALENCE(CtTable *ct, int n, int *atoms, int *valences, char **message) {
  MarkushDefMap *map = dbCtMarkushGlobalMap();
  return DB_CT_MARK_CHECK_VALENCE_MAP(map != nullptr ? map->message : nullptr, ct, n, atoms, valences, message);
}

}  // extern "C"
