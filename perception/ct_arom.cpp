// Aromaticity normalisation: each rule is a pattern and its aromatic form
// over the same atoms and bonds; every bond of an acceptable hit that the
// aromatic form marks aromatic becomes aromatic. Rules never change a bond
// to any other type and never touch atoms.
//
// A map owns its filter and rule tables and their compiled patterns on the
// tracked heap. Three filters keep the work small: A counts single or double
// ring bonds (nothing to do at 0), B (a five-ring with a heteroatom) and C (a
// charged ring carbon) let rules that need them be skipped. The default map
// is module state for the process, made at first use and never freed; it is
// loaded at its first application and again at the next use after a failed
// load (the loaded flag is set only when a load succeeds).
#include <stdio.h>
#include <string.h>

#include "ct_arom_internal.h"
#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception.h"
#include "kpxchem/search2d.h"
#include "rarozoduz.h"
#include "search2d/srch2_engine.h"

struct NormAromRow {
  CtTable *pattern;          // owned
  CtTable *aromatic;         // owned
  DbSrch2Pattern *compiled;  // owned
  int usesFilterB;           // the pattern itself holds a five-ring with a heteroatom
  int usesFilterC;           // the pattern itself holds a charged ring carbon
  long changedNothingAt;     // the application's change count when the rule last changed nothing, -1 none
};

struct NormAromMap {
  CtTable *filterACt;
  DbSrch2Pattern *filterA;
  int remaining;  // filter A hits last counted, less the bonds made aromatic since
  CtTable *filterBCt;
  DbSrch2Pattern *filterB;
  CtTable *filterCCt;
  DbSrch2Pattern *filterC;
  int rowCount;
  int rowCapacity;
  NormAromRow *rows;
  int loaded;
  int changes;
  DbSrch2SrchCtrl ruleCtrl;  // the record rules are compiled with
  DbSrch2Engine *engine;     // the 2D search's run over the table being normalised
};

namespace {

const char kFilterB[] = "Het[1]~Any~Any~Any~Any~@1";
const char kFilterC[] = "C[(charge=-1|charge=+1);r]";
const char kDefaultFile[] = "aromaticity.defs";

DbSrch2SrchCtrl defaultRuleCtrl() { return dbCtNormFilterCtrl(DbSrch2HitsUniqueAtoms, 0); }

NormAromMap *defaultMap = nullptr;

void freeRows(NormAromMap *map) {
  for (int r = 0; r < map->rowCount; ++r) {
    NormAromRow &row = map->rows[r];
    DB_SRCH2_CLOSE_PATTERN(row.compiled);
    DB_CT_DELETE_CT(row.pattern);
    DB_CT_DELETE_CT(row.aromatic);
  }
  map->rowCount = 0;
}

void freeFilters(NormAromMap *map) {
  DB_SRCH2_CLOSE_PATTERN(map->filterA);
  DB_SRCH2_CLOSE_PATTERN(map->filterB);
  DB_SRCH2_CLOSE_PATTERN(map->filterC);
  DB_CT_DELETE_CT(map->filterACt);
  DB_CT_DELETE_CT(map->filterBCt);
  DB_CT_DELETE_CT(map->filterCCt);
  map->filterA = map->filterB = map->filterC = nullptr;
  map->filterACt = map->filterBCt = map->filterCCt = nullptr;
}

// Parses and compiles one filter; a filter that does not parse or compile
// stays absent (its error cleared), an allocation failure fails the load.
bool makeFilter(const char *text, DbSrch2SrchCtrl ctrl, CtTable **ct, DbSrch2Pattern **pattern) {
  *ct = DB_IMPORT_KPX(text);
  if (*ct != nullptr && DB_SRCH2_OPEN_PATTERN(*ct, &ctrl, pattern)) return true;
  *pattern = nullptr;
  if (UTL_ERROR_IS("OUT_OF_MEMORY")) return false;
  UTL_ERROR_CLEAR();
  return true;
}

bool isBlankChar(char c) { return c == ' ' || c == '\t'; }

// 1 hit or more: 1; none: 0; a failed search: -1. engine: the map's run, or
// nullptr for a table outside it.
int hasHit(DbSrch2Engine *engine, DbSrch2Pattern *pattern, CtTable *ct) {
  DbSrch2Hits *hits = dbSrch2EngineSearch(engine, pattern, ct);
  if (hits == nullptr) return -1;
  int found = hits->hitCount > 0 ? 1 : 0;
  DB_SRCH2_FREE_HITS(hits);
  return found;
}

int lineFails(CtTable *first, CtTable *second) {
  UTL_ERROR_PUSH();
  DB_CT_DELETE_CT(first);
  DB_CT_DELETE_CT(second);
  UTL_ERROR_POP();
  return 0;
}

int dbCtNormReadTableLine(char *line, void *arg) {
  NormAromMap *map = (NormAromMap *)arg;
  char *cut = line;
  while (*cut != '\0' && !isBlankChar(*cut)) ++cut;
  if (*cut == '\0') {
    fprintf(stderr, "Second KPX not found in file:\n Line: %s\n", line);
    UTL_ERROR_SET("DB_CT", "NORM_AROM", "ERROR", "SECOND_KPX_NOT_FOUND", "dbCtNormReadTableLine");
    return 0;
  }
  *cut++ = '\0';
  while (isBlankChar(*cut)) ++cut;
  if (map->rowCount == map->rowCapacity) {
    void *grown =
        UTL_DMEM_REALLOC(map->rows, sizeof(NormAromRow) * (size_t)(map->rowCapacity + 10), __FILE__, __LINE__);
    if (grown == nullptr) return 0;
    map->rows = (NormAromRow *)grown;
    map->rowCapacity += 10;
  }
  CtTable *first = DB_IMPORT_KPX(line);
  if (first == nullptr) return 0;
  CtTable *second = DB_IMPORT_KPX(cut);
  if (second == nullptr) return lineFails(first, nullptr);
  if (first->atomCount != second->atomCount) {
    fprintf(stderr, "The number of atoms are different in the two KPXs:\n%s\n%s\n", line, cut);
    UTL_ERROR_SET("DB_CT", "NORM_AROM", "ERROR", "INCONSISTENT_ATOM_COUNT", "dbCtNormReadTableLine");
    return lineFails(first, second);
  }
  if (first->bondCount != second->bondCount) {
    fprintf(stderr, "The number of bonds are different in the two KPXs:\n%s\n%s\n", line, cut);
    UTL_ERROR_SET("DB_CT", "NORM_AROM", "ERROR", "INCONSISTENT_BOND_COUNT", "dbCtNormReadTableLine");
    return lineFails(first, second);
  }
  NormAromRow row = {first, second, nullptr, 0, 0, -1};
  if (!DB_SRCH2_OPEN_PATTERN(first, &map->ruleCtrl, &row.compiled) ||
      !DB_SRCH2_INIT_STRUCTURE(first, map->ruleCtrl.stereoMode)) {
    UTL_ERROR_PUSH();
    DB_SRCH2_CLOSE_PATTERN(row.compiled);
    UTL_ERROR_POP();
    return lineFails(first, second);
  }
  map->rows[map->rowCount++] = row;
  NormAromRow &kept = map->rows[map->rowCount - 1];
  const struct {
    DbSrch2Pattern *filter;
    int *flag;
  } filters[2] = {{map->filterB, &kept.usesFilterB}, {map->filterC, &kept.usesFilterC}};
  for (const auto &f : filters) {
    if (f.filter == nullptr) continue;
    int found = hasHit(nullptr, f.filter, first);
    if (found < 0) {
      UTL_ERROR_ADD_TRACE("searchFilters");
      if (UTL_ERROR_IS("OUT_OF_MEMORY")) return 0;  // the row is kept and freed with the map
      UTL_ERROR_CLEAR();
      kept.usesFilterB = kept.usesFilterC = 0;
      return 1;
    }
    *f.flag = found;
  }
  return 1;
}

// Both tables of every row must join the same atom pairs bond for bond.
bool bondingConsistent(const NormAromMap *map) {
  for (int r = 0; r < map->rowCount; ++r) {
    if (dbCtSameBonding(map->rows[r].pattern, map->rows[r].aromatic)) continue;
    fprintf(stderr, "The bonding pattern is not consistent between the  KPXs on row %d\n", r);
    return false;
  }
  return true;
}

int loadFails(NormAromMap *map) {
  UTL_ERROR_PUSH();
  freeRows(map);
  UTL_ERROR_POP();
  map->loaded = 0;
  UTL_ERROR_ADD_TRACE("DB_CT_NORM_AROM_INIT");
  return 0;
}

int dbCtNormReadTable(NormAromMap *map, const char *fileName, const DbSrch2SrchCtrl *ctrl) {
  map->loaded = 0;
  freeRows(map);
  freeFilters(map);
  map->ruleCtrl = *ctrl;
  // The filters first: reading them can load the global Markush
  // definitions, whose file lookup reuses the buffer a table path points into.
  if (!makeFilter(kFilterA, dbCtNormFilterCtrl(DbSrch2HitsUniqueAtomsBonds, 0), &map->filterACt, &map->filterA) ||
      !makeFilter(kFilterB, dbCtNormFilterCtrl(DbSrch2HitsAll, 1), &map->filterBCt, &map->filterB) ||
      !makeFilter(kFilterC, dbCtNormFilterCtrl(DbSrch2HitsAll, 1), &map->filterCCt, &map->filterC))
    return loadFails(map);
  const bool named = fileName != nullptr && fileName[0] != '\0';
  // A name with a directory part is a path already; a bare name lives in
  // the tables directory.
  const bool isPath = named && strchr(fileName, '/') != nullptr;
  const char *path = isPath ? fileName : UTL_TABLES_FILESPEC(named ? fileName : kDefaultFile);
  if (path == nullptr) path = named ? fileName : nullptr;
  if (path == nullptr) {
    UTL_ERROR_SET("DB_CT", "NORM_AROM", "ERROR", "NO_TABLES_PATH", "dbCtNormReadTable");
    return loadFails(map);
  }
  if (DB_CT_LOAD_DEF_FILE(path, map, 1, dbCtNormReadTableLine) <= 0) {
    if (UTL_ERROR_IS("OPEN_FAILED")) fprintf(stderr, "Failed to open file %s dbCtNormReadTable\n", path);
    // A rule text that did not parse may leave nothing pending: the load
    // still fails, so a half-read table is never taken for the whole one.
    if (!UTL_ERROR_IS_SET()) {
      fprintf(stderr, "Failed to read a rule of %s dbCtNormReadTable\n", path);
      UTL_ERROR_SET("DB_CT", "NORM_AROM", "ERROR", "INVALID_RULE", "dbCtNormReadTable");
    }
    return loadFails(map);
  }
  if (!bondingConsistent(map)) {
    UTL_ERROR_SET("DB_CT", "NORM_AROM", "ERROR", "INCONSISTENT_BONDING", "dbCtNormReadTable");
    return loadFails(map);
  }
  map->loaded = 1;
  return 1;
}

NormAromMap *theDefaultMap() {
  if (defaultMap == nullptr) defaultMap = DB_CT_NORM_NEWMAP();
  return defaultMap;
}

// Deletes the bond's stereo values; a U value also takes the either-wedges
// that start at either end of the bond.
bool removeBondStereo(CtTable *ct, int bond) {
  CtBond *record = &ct->bonds[bond];
  bool wasU = false;
  for (int i = 0; i < record->attrCount; ++i)
    if (record->attrs[i].code == CtBondStereo && record->attrs[i].value.i == CtBondStereoU) wasU = true;
  while (DB_CT_BONDP_ATTR_EXISTS(record, CtBondStereo))
    if (!DB_CT_UTL_SUB_BOND_ATTR(ct, bond + 1, CtBondStereo)) return false;
  if (!wasU) return true;
  const int ends[2] = {record->atom1 + 1, record->atom2 + 1};
  for (int id = ct->ctAttrCount; id >= 1; --id) {
    const CtAttribute &attr = ct->ctAttrs[id - 1];
    if (attr.type != CtCtWedgeEither || attr.value.list == nullptr || attr.value.list->count < 1) continue;
    const int first = attr.value.list->items[0];
    if ((first == ends[0] || first == ends[1]) && !DB_CT_DELETE_CT_ATTR(ct, id)) return false;
  }
  return true;
}

// A hit is skipped when it maps onto an X-group atom or an over-valent atom.
bool hitAcceptable(CtTable *ct, const DbSrch2Hits *hits, int h) {
  for (int p = hits->patternAtomCount - 1; p >= 0; --p) {
    const DbSrch2AtomMap &map = hits->atomMaps[h][p];
    for (int m = 0; m < map.count; ++m) {
      CtAtom *atom = &ct->atoms[map.atoms[m]];
      if (atom->atomClass == CtAtomXGroup) return false;
      int freeValence = 0;
      if (!DB_CT_VALIDATE_ATOM(ct, atom, nullptr, &freeValence) && freeValence < 0) return false;
    }
  }
  return true;
}

// The type a hit's pattern bond p has in the structure, as a rule reads it:
// -1 for a bond it leaves alone (unmapped, or of no simple type).
int structureBondType(CtTable *ct, const DbSrch2Hits *hits, int h, int p) {
  const int bond = hits->bondMaps[h][p];
  if (bond < 0) return -1;
  int terms = 0;
  unsigned int mask = 0;
  const int current = DB_CT_GET_BOND_TYPE(ct, bond + 1, &terms, &mask);
  if (current == CtBondNotSimple || current < 0) {
    UTL_ERROR_CLEAR();
    return -1;
  }
  return current;
}

int aromaticFormType(const NormAromRow &row, int p) {
  int terms = 0;
  unsigned int mask = 0;
  return DB_CT_GET_BOND_TYPE(row.aromatic, p + 1, &terms, &mask);
}

// Whether the hit would make a bond aromatic. A hit that would not is passed
// over before its atoms are validated, which, with no error pending, leaves
// nothing behind.
bool hitChangesABond(const NormAromRow &row, CtTable *ct, const DbSrch2Hits *hits, int h) {
  for (int p = hits->patternBondCount - 1; p >= 0; --p) {
    if (hits->bondMaps[h][p] < 0 || aromaticFormType(row, p) != CtBondAromatic) continue;
    const int current = structureBondType(ct, hits, h, p);
    if (current >= 0 && current != CtBondAromatic) return true;
  }
  return false;
}

// Applies one rule once over all its hits; the number of bonds changed, or
// -1 on failure.
int applyRule(NormAromMap *map, const NormAromRow &row, CtTable *ct) {
  DbSrch2Hits *hits = dbSrch2EngineSearch(map->engine, row.compiled, ct);
  if (hits == nullptr) return -1;
  int changed = 0;
  for (int h = 0; h < hits->hitCount; ++h) {
    if (!UTL_ERROR_IS_SET() && !hitChangesABond(row, ct, hits, h)) continue;
    if (!hitAcceptable(ct, hits, h)) continue;
    for (int p = hits->patternBondCount - 1; p >= 0; --p) {
      const int bond = hits->bondMaps[h][p];
      if (bond < 0) continue;
      const int target = aromaticFormType(row, p);
      const int current = structureBondType(ct, hits, h, p);
      if (current < 0) continue;
      if (target != CtBondAromatic || current == CtBondAromatic) continue;
      const bool set = DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(ct, bond + 1, CtBondTypeTerm, CtBondAromatic) != 0;
      dbSrch2EngineBondChanged(map->engine, bond);
      if (!set || !removeBondStereo(ct, bond)) {
        UTL_ERROR_PUSH();
        DB_SRCH2_FREE_HITS(hits);
        UTL_ERROR_POP();
        return -1;
      }
      ++map->changes;
      --map->remaining;
      ++changed;
    }
  }
  DB_SRCH2_FREE_HITS(hits);
  return changed;
}

// Filter A's hit count in the table, -1 on failure.
int countFilterA(NormAromMap *map, CtTable *ct) {
  const int direct = dbCtNormFilterACount(ct);
  if (direct >= 0) return direct;
  DbSrch2Hits *hits = dbSrch2EngineSearch(map->engine, map->filterA, ct);
  if (hits == nullptr) return -1;
  int count = hits->hitCount;
  DB_SRCH2_FREE_HITS(hits);
  return count;
}

// Whether the table holds a filter (1 or 0), searched once per application;
// -1 when memory ran out, which fails the application rather than skip rules.
int filterPresent(NormAromMap *map, DbSrch2Pattern *filter, CtTable *ct, int *answer) {
  if (*answer < 0) {
    if (filter == nullptr) *answer = 1;
    else {
      *answer = hasHit(map->engine, filter, ct);
      if (*answer < 0) {
        UTL_ERROR_ADD_TRACE("searchFilters");
        if (UTL_ERROR_IS("OUT_OF_MEMORY")) return -1;
        UTL_ERROR_CLEAR();
        *answer = 0;
      }
    }
  }
  return *answer;
}

int visitMarkushPart(void *item, void *) { return DB_CT_NORM_AROM((CtTable *)item); }

int applyFails() {
  UTL_ERROR_ADD_TRACE("DB_CT_NORM_AROM");
  return 0;
}

// The rule passes over a prepared table in the map's engine run; false on failure.
bool applyRules(NormAromMap *map, CtTable *ct) {
  map->remaining = 0;
  int hasB = -1, hasC = -1;
  // A rule that changed nothing finds nothing again while no rule has
  // changed a bond since, so the next pass skips its search.
  long changesSoFar = 0;
  for (int r = 0; r < map->rowCount; ++r) map->rows[r].changedNothingAt = -1;
  bool passChanged = map->rowCount > 0;
  while (passChanged) {
    passChanged = false;
    if (map->filterA != nullptr && map->remaining < 1) map->remaining = countFilterA(map, ct);
    if (map->remaining < 0) return false;
    if (map->filterA == nullptr || map->remaining == 0) break;
    for (int r = 0; r < map->rowCount && map->remaining != 0; ++r) {
      NormAromRow &row = map->rows[r];
      if (row.changedNothingAt == changesSoFar) continue;
      const int b = row.usesFilterB ? filterPresent(map, map->filterB, ct, &hasB) : 1;
      const int c = b == 1 && row.usesFilterC ? filterPresent(map, map->filterC, ct, &hasC) : b;
      if (c < 0) return false;
      if (c == 0) continue;
      for (;;) {
        const int changed = applyRule(map, row, ct);
        if (changed < 0) return false;
        if (changed == 0) {
          row.changedNothingAt = changesSoFar;
          break;
        }
        ++changesSoFar;
        passChanged = true;
        if (map->filterA != nullptr && map->remaining <= 0) {
          map->remaining = countFilterA(map, ct);
          if (map->remaining < 0) return false;
          if (map->remaining == 0) break;
        }
      }
    }
  }
  return true;
}

int dbCtNormAromApply(NormAromMap *map, CtTable *ct) {
  if (!map->loaded) {
    const DbSrch2SrchCtrl ctrl = defaultRuleCtrl();
    if (!dbCtNormReadTable(map, nullptr, &ctrl)) return applyFails();
  }
  map->changes = 0;
  if (ct == nullptr) return 1;
  if (!DB_SRCH2_INIT_STRUCTURE(ct, defaultRuleCtrl().stereoMode) || !dbSrch2EngineBegin(map->engine, ct))
    return applyFails();
  const bool applied = applyRules(map, ct);
  // Ended before the Markush parts, which may be normalised with this map.
  dbSrch2EngineEnd(map->engine);
  if (!applied) return applyFails();
  for (int b = 0; b < ct->bondCount; ++b)
    if (ct->bonds[b].simpleType == CtBondMaskAromatic && !removeBondStereo(ct, b)) return applyFails();
  if (!DB_CT_TRAV_MARK_CT(ct, visitMarkushPart, nullptr)) return applyFails();
  return 1;
}

}  // namespace

extern "C" {

KPX_API NormAromMap *DB_CT_NORM_NEWMAP(void) {
  NormAromMap *map = (NormAromMap *)UTL_DMEM_CALLOC(1, sizeof(NormAromMap), __FILE__, __LINE__);
  if (map != nullptr) map->engine = dbSrch2EngineNew();
  if (map != nullptr && map->engine == nullptr) {
    UTL_DMEM_FREE(map, __FILE__, __LINE__);
    map = nullptr;
  }
  if (map == nullptr) UTL_ERROR_ADD_TRACE("DB_CT_NORM_NEWMAP");
  return map;
}

KPX_API int DB_CT_NORM_DELMAP(NormAromMap *map) {
  if (map == nullptr) return 0;
  freeRows(map);
  freeFilters(map);
  UTL_DMEM_FREE(map->rows, __FILE__, __LINE__);
  dbSrch2EngineFree(map->engine);
  if (map == defaultMap) defaultMap = nullptr;
  return UTL_DMEM_FREE(map, __FILE__, __LINE__);
}

KPX_API int DB_CT_NORM_AROM_INIT_MAP(NormAromMap *map, const char *fileName, DbSrch2SrchCtrl *ctrl) {
  if (map == nullptr || ctrl == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_NORM_AROM_INIT");
    return 0;
  }
  return dbCtNormReadTable(map, fileName, ctrl);
}

KPX_API int DB_CT_NORM_AROM_INIT(const char *fileName, DbSrch2SrchCtrl *ctrl) {
  NormAromMap *map = theDefaultMap();
  if (map == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_NORM_AROM_INIT");
    return 0;
  }
  return DB_CT_NORM_AROM_INIT_MAP(map, fileName, ctrl);
}

KPX_API int DB_CT_NORM_AROM_CNT_MAP(NormAromMap *map, CtTable *ct, int *changes) {
  if (changes) *changes = 0;
  if (map == nullptr) return applyFails();
  const int result = dbCtNormAromApply(map, ct);
  if (changes) *changes = map->changes;
  return result;
}

KPX_API int DB_CT_NORM_AROM_MAP(NormAromMap *map, CtTable *ct) { return DB_CT_NORM_AROM_CNT_MAP(map, ct, nullptr); }

KPX_API int DB_CT_NORM_AROM_CNT(CtTable *ct, int *changes) {
  NormAromMap *map = theDefaultMap();
  if (map == nullptr) {
    if (changes) *changes = 0;
    return applyFails();
  }
  return DB_CT_NORM_AROM_CNT_MAP(map, ct, changes);
}

KPX_API int DB_CT_NORM_AROM(CtTable *ct) { return DB_CT_NORM_AROM_CNT(ct, nullptr); }

}  // extern "C"
