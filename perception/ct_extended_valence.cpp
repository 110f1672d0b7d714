// Extended valences: a process-wide table of definitions (a pattern whose
// first atom receives the extended valences, how many and with which bond),
// read from "ExtendedValences.defs"; finding them in a structure, attaching
// extended-valence atoms or atoms of a chosen kind, and removing them.
//
// The table holds at most 100 definitions; a definition's id is its 1-based
// position, so the per-atom arrays of the find name definitions of the table
// loaded when they were made. A load that fails (no path, no memory, no
// file, a definition that does not compile or lacks its count) leaves the
// module unloaded and is tried again at the next use.
#include "kpxchem/perception/ct_extended_valence.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "ct_hydrogen_internal.h"
#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception/ct_arom.h"
#include "kpxchem/perception/ct_hydrogen.h"
#include "kpxchem/search2d.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

const char kInitFn[] = "DB_CT_EXTENDED_VALENCE_INIT";
const char kFindFn[] = "DB_CT_EXTENDED_VALENCE_FIND";
const char kFillFn[] = "DB_CT_EXTENDED_VALENCE_FILL";
const char kTypeFn[] = "DB_CT_EXTENDED_VALENCE_FILL_WITH_TYPE";
const char kRemoveFn[] = "DB_CT_EXTENDED_VALENCE_REMOVE";
const char kTestFn[] = "DB_CT_EXTENDED_VALENCE_IS_TRULY_EV";

const int kMaxDefinitions = 100;

struct ExtValenceDef {
  char *name;
  int id;
  CtTable *patternCt;
  DbSrch2Pattern *pattern;
  int evc;
  int evb;
};

struct ExtValenceTable {
  ExtValenceDef *definitions;
  int count;
  int loaded;
  int nextX;  // X-group counter of the attaching call
};
ExtValenceTable gTable;

// What the line reader tells the loader: read on, the table is full (a
// successful load), or a definition failed (the load fails).
enum { kReadOn = 1, kTableFull = -2, kDefinitionFailed = -1 };

// One hit per set of structure atoms, generic atoms matched, no Markush
// reference of the structure expanded, at most 30 s per search.
DbSrch2SrchCtrl definitionControl() {
  DbSrch2SrchCtrl ctrl = DbSrch2SrchCtrl{};
  ctrl.hitMode = DbSrch2HitsUniqueAtoms;
  ctrl.genericMatching = 1;
  ctrl.markushExpansion = 2;
  ctrl.timeout = 30;
  return ctrl;
}

void dropDefinition(ExtValenceDef &d) {
  if (d.pattern != nullptr) DB_SRCH2_CLOSE_PATTERN(d.pattern);
  if (d.patternCt != nullptr) DB_CT_DELETE_CT(d.patternCt);
  if (d.name != nullptr) UTL_DMEM_FREE(d.name, __FILE__, __LINE__);
  d = ExtValenceDef{};
}

void release() {
  if (gTable.definitions != nullptr) {
    UTL_ERROR_PUSH();
    for (int i = 0; i < gTable.count; ++i) dropDefinition(gTable.definitions[i]);
    UTL_DMEM_FREE(gTable.definitions, __FILE__, __LINE__);
    UTL_ERROR_POP();
  }
  gTable.definitions = nullptr;
  gTable.count = 0;
  gTable.loaded = 0;
}

char *copyText(const char *text) {
  size_t length = strlen(text) + 1;
  char *copy = (char *)UTL_DMEM_ALLOC(length, __FILE__, __LINE__);
  if (copy != nullptr) memcpy(copy, text, length);
  return copy;
}

const char *nameOf(CtTable *ct) {
  for (int type : {CtCtRegId, CtCtName})
    for (int i = 0; i < ct->ctAttrCount; ++i)
      if (ct->ctAttrs[i].type == type && ct->ctAttrs[i].value.text != nullptr) return ct->ctAttrs[i].value.text;
  return "NoName";
}

// The line reader of the definition file: one KPX text per line.
int ReadExtendedValence(char *line, void *) {
  CtTable *ct = DB_IMPORT_KPX(line);
  if (ct == nullptr) {
    if (UTL_ERROR_IS("OUT_OF_MEMORY")) return kDefinitionFailed;  // a shortage is no bad line
    if (UTL_ERROR_IS_SET()) UTL_ERROR_DUMP(stderr);
    UTL_ERROR_CLEAR();
    return kReadOn;
  }
  int position = gTable.count;
  ExtValenceDef &d = gTable.definitions[position];
  d.patternCt = ct;
  DbSrch2SrchCtrl ctrl = definitionControl();
  if (!DB_SRCH2_OPEN_PATTERN(ct, &ctrl, &d.pattern) || d.pattern == nullptr) {
    fprintf(stderr,
            "ERROR:  Can't create search pattern for"
            "extended valence definition %d\n",
            position);
    dropDefinition(d);
    return kDefinitionFailed;
  }
  d.id = position + 1;
  if ((d.name = copyText(nameOf(ct))) == nullptr) {
    dropDefinition(d);
    return kDefinitionFailed;
  }
  char *value = nullptr;
  if (!DB_CT_GET_CT_ATTR(ct, CtCtUserValue, &value, "EVC") || value == nullptr) {
    fprintf(stderr, "Can't parse EVC attribute from ct\n");
    dropDefinition(d);
    return kDefinitionFailed;
  }
  d.evc = atoi(value);
  int evb = 0;
  if (DB_CT_GET_CT_ATTR(ct, CtCtUserValue, &value, "EVB") && value != nullptr) evb = atoi(value);
  d.evb = evb >= CtBondSingle && evb <= CtBondAromatic ? evb : CtBondAny;
  UTL_ERROR_CLEAR();  // an absent EVB is no failure
  if (++gTable.count == kMaxDefinitions) {
    fprintf(stderr, "ERROR:  maximum of %d extended valence definition may be defined\n", kMaxDefinitions);
    return kTableFull;
  }
  return kReadOn;
}

int loadFails(const char *caller) {
  UTL_ERROR_ADD_TRACE(kInitFn);
  if (caller != nullptr) UTL_ERROR_ADD_TRACE(caller);
  return 0;
}

// Loads the table unless it is loaded; 1 when it is loaded afterwards.
int load(const char *caller) {
  if (gTable.loaded) return 1;
  const char *spec = UTL_TABLES_FILESPEC("ExtendedValences.defs");
  if (spec == nullptr) return loadFails(caller);
  std::string path;
  const bool copied = utlGuardAlloc(kInitFn, false, [&] {
    path = spec;  // the path buffer is the base library's, overwritten by the next lookup
    return true;
  });
  if (!copied) return loadFails(caller);
  gTable.definitions =
      (ExtValenceDef *)UTL_DMEM_CALLOC((size_t)kMaxDefinitions, sizeof(ExtValenceDef), __FILE__, __LINE__);
  if (gTable.definitions == nullptr) {
    fprintf(stderr, "Memory Allocation Failed.\n");
    return loadFails(caller);
  }
  gTable.count = 0;
  int result = DB_CT_LOAD_DEF_FILE(path.c_str(), nullptr, 1, ReadExtendedValence);
  if (result == 0 && UTL_ERROR_IS("OPEN_FAILED")) {
    fprintf(stderr, "Error opening file %s\n", path.c_str());
    release();
    return loadFails(caller);
  }
  if (result != kReadOn && result != kTableFull) {
    fprintf(stderr, "ERROR:  extended valence definitions of %s not loaded\n", path.c_str());
    if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("DB_CT", "EXTENDED_VALENCE", "ERROR", "INVALID_DEFINITION", kInitFn);
    release();
    return loadFails(caller);
  }
  gTable.loaded = 1;
  return 1;
}

// Clears the error of a failed copy or normalisation, as a structure the
// definitions cannot be searched in has no extended valences; a shortage of
// memory stays pending, so that it is not taken for that.
int findFails(const char *message) {
  fputs(message, stderr);
  if (UTL_ERROR_IS("OUT_OF_MEMORY")) UTL_ERROR_ADD_TRACE(kFindFn);
  else UTL_ERROR_CLEAR();
  return 0;
}

int typeFails(int code) {
  fprintf(stderr, "Invalid input to DB_CT_EXTENDED_VALENCE_FILL_WITH_TYPE(%d).\n", code);
  UTL_ERROR_ADD_TRACE(kTypeFn);
  return 0;
}

int attach(CtTable *ct, const int *atomDefs, const char *type) {
  if (ct == nullptr) return typeFails(1);
  if (atomDefs == nullptr) return typeFails(2);
  gTable.nextX = 1;
  int n = ct->atomCount;
  if (n < 1) return 1;
  // Every id must name a definition of the loaded table before anything is added.
  for (int a = 0; a < n; ++a)
    if (atomDefs[a] >= 0 && (!gTable.loaded || atomDefs[a] < 1 || atomDefs[a] > gTable.count)) {
      fprintf(stderr, "ERROR: extended valence definition %d of atom %d not loaded in %s\n", atomDefs[a], a + 1,
              kTypeFn);
      UTL_ERROR_ADD_TRACE(kTypeFn);
      return 0;
    }
  for (int a = 1; a <= n; ++a) {
    if (atomDefs[a - 1] < 0) continue;
    const ExtValenceDef &d = gTable.definitions[atomDefs[a - 1] - 1];
    for (int k = 0; k < d.evc; ++k) {
      int added = type == nullptr ? DB_CT_CREATE_EXTENDED_VALENCE(ct) : dbCtAddFiller(ct, type, gTable.nextX);
      // A typed bond whose expression could not be made comes back with the error pending.
      if (added == 0 || DB_CT_CREATE_XBOND(ct, a, added, d.evb) == 0 || UTL_ERROR_IS_SET()) {
        UTL_ERROR_ADD_TRACE(kTypeFn);
        return 0;
      }
    }
  }
  if (ct->atomCount > n && !fix_added_hydrogen_coordinates(ct, n)) {
    UTL_ERROR_ADD_TRACE(kTypeFn);
    return 0;
  }
  return 1;
}

}  // namespace

extern "C" {

KPX_API int DB_CT_EXTENDED_VALENCE_INIT(void) { return load(nullptr); }

KPX_API int DB_CT_EXTENDED_VALENCE_FIND(CtTable *ct, int **atomDefs) {
  if (atomDefs != nullptr) *atomDefs = nullptr;
  if (!load(kFindFn)) return 0;
  if (ct == nullptr) {
    UTL_ERROR_ADD_TRACE(kFindFn);
    return 0;
  }
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, 0);
  if (copy == nullptr) return findFails("Can't duplicate ct for extended valence analysis.\n");
  DB_CT_NORM_AROM(copy);
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(copy);
    UTL_ERROR_POP();
    return findFails("Error normalizing ct for for extended valence analysis.\n");
  }
  int *defs = nullptr;
  if (atomDefs != nullptr && copy->atomCount > 0) {
    defs = (int *)UTL_DMEM_ALLOC(sizeof(int) * (size_t)copy->atomCount, __FILE__, __LINE__);
    if (defs == nullptr) UTL_ERROR_CLEAR();  // counting goes on; the caller gets no array
    for (int a = 0; defs != nullptr && a < copy->atomCount; ++a) defs[a] = -1;
  }
  int total = 0;
  for (int i = 0; i < gTable.count; ++i) {
    const ExtValenceDef &d = gTable.definitions[i];
    DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(d.pattern, copy, 0);
    if (hits == nullptr) {
      fprintf(stderr, "ERROR:  Core search internal error\n");
      UTL_ERROR_ADD_TRACE(kFindFn);
      break;
    }
    int count = DB_SRCH2_GET_HIT_COUNT(hits);
    total += d.evc * count;
    for (int h = 0; defs != nullptr && h < count; ++h) {
      int atom = DB_SRCH2_GET_ATOM_MAPPING(1, hits, h, 0);
      if (atom >= 1 && atom <= copy->atomCount) defs[atom - 1] = d.id;
    }
    DB_SRCH2_FREE_HITS(hits);
  }
  UTL_ERROR_PUSH();
  DB_CT_DELETE_CT(copy);
  UTL_ERROR_POP();
  if (atomDefs != nullptr) *atomDefs = defs;
  else if (defs != nullptr) UTL_DMEM_FREE(defs, __FILE__, __LINE__);
  return total;
}

KPX_API int DB_CT_EXTENDED_VALENCE_FILL(CtTable *ct) {
  if (!load(kFillFn)) return 0;
  int *defs = nullptr;
  int total = DB_CT_EXTENDED_VALENCE_FIND(ct, &defs);
  // A failed find is a failed fill, not a structure without extended valences.
  if (UTL_ERROR_IS_SET()) {
    if (defs != nullptr) UTL_DMEM_FREE(defs, __FILE__, __LINE__);
    UTL_ERROR_ADD_TRACE(kFillFn);
    return 0;
  }
  if (total < 1) {
    if (defs != nullptr) UTL_DMEM_FREE(defs, __FILE__, __LINE__);
    return 1;
  }
  if (defs == nullptr) utlAllocFailed(kFillFn);  // the find had no memory for its array
  int ok = attach(ct, defs, nullptr);
  if (defs != nullptr) UTL_DMEM_FREE(defs, __FILE__, __LINE__);
  if (!ok) {
    UTL_ERROR_ADD_TRACE(kFillFn);
    return 0;
  }
  return 1;
}

KPX_API int DB_CT_EXTENDED_VALENCE_FILL_WITH_TYPE(CtTable *ct, const int *atomDefs, const char *type) {
  return attach(ct, atomDefs, type);
}

KPX_API int DB_CT_EXTENDED_VALENCE_REMOVE(CtTable *ct) {
  if (ct == nullptr) {
    UTL_ERROR_ADD_TRACE(kRemoveFn);
    return 0;
  }
  // From the last atom down, so the atoms still to visit keep their numbers.
  for (int a = ct->atomCount; a >= 1; --a) {
    if (ct->atoms[a - 1].atomClass != CtAtomExtendedValence) continue;
    if (!DB_CT_DELETE_ATOM_FROM_CT(ct, a)) {
      UTL_ERROR_ADD_TRACE(kRemoveFn);
      return 0;
    }
  }
  return 1;
}

KPX_API int DB_CT_EXTENDED_VALENCE_IS_TRULY_EV(CtTable *ct, int atom) {
  if (ct == nullptr || atom < 1 || atom > ct->atomCount) {
    fprintf(stderr, "ERROR: Atom %d not defined in DB_CT_EXTENDED_VALENCE_IS_TRULY_EV\n", atom);
    UTL_ERROR_ADD_TRACE(kTestFn);
    return 0;
  }
  return ct->atoms[atom - 1].atomClass == CtAtomExtendedValence ? 1 : 0;
}

KPX_API void DB_CT_EXTENDED_VALENCE_CLEAR(void) {
  if (gTable.loaded) release();
}

}  // extern "C"
