// Modelling atom types: a table of KPX patterns bucketed by atomic number
// decides the type of element atoms by 2D search; other atom classes and all
// bond types follow fixed rules.
//
// The table (buckets, path, flags) is module state for the process. Rows own
// their pattern CT and compiled pattern on the tracked heap and their name
// on the C heap, so returned names stay put while the table lives. A load
// that stops early keeps no table and is tried again at the next use.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception.h"
#include "kpxchem/search2d.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

// Atomic numbers index the bucket array directly, which is why it is declared one longer than this
// and slot 0 stays empty.
const int kBuckets = 104;  // atomic numbers 1 to 104

// Copies share the pointers, since there is no destructor: the vector may move rows freely, and
// freeTable is what releases them once they are in a bucket.
struct AtomTypeMapEntry {
  CtTable *patternCt;       // owned
  char *name;               // owned (malloc)
  // Zero is reserved for "no type": DB_ALL_CT_TO_KRV_ATOM_TYPES counts its zero entries as untyped
  // atoms.
  int oldType;              // never 0
  DbSrch2Pattern *pattern;  // owned, NULL when it failed to compile
};

struct TypeTable {
  std::vector<AtomTypeMapEntry> buckets[kBuckets + 1];
  bool loaded = false;
  bool initialised = false;
  std::string path;
  // Asks for all hits, because cacheRow types every atom a row reaches from a single search.
  DbSrch2SrchCtrl typing = {};
  // Asks for one hit only; startAtom is filled in before each search with the atom being typed.
  DbSrch2SrchCtrl lookup = {};
};

UtlLifelong<TypeTable> table;

// The first call fills both control records. A zero markushExpansion marks them as not yet filled,
// so that field has to stay non-zero afterwards.
TypeTable &types() {
  TypeTable &t = table.object;
  if (t.typing.markushExpansion == 0) {
    t.typing.hitMode = DbSrch2HitsAll;
    t.typing.compareCharges = 1;
    t.typing.markushExpansion = 2;
    t.lookup.hitMode = DbSrch2HitsUniqueAtoms;
    t.lookup.compareCharges = 1;
    t.lookup.maxHits = 1;
    t.lookup.rootAtom = 1;
    t.lookup.markushExpansion = 2;
  }
  return t;
}

// Ends the life of every row name handed out by the typing functions, because they return the
// row's own string and not a copy.
void freeTable() {
  for (std::vector<AtomTypeMapEntry> &bucket : types().buckets) {
    for (AtomTypeMapEntry &entry : bucket) {
      DB_SRCH2_CLOSE_PATTERN(entry.pattern);
      DB_CT_DELETE_CT(entry.patternCt);
      free(entry.name);
    }
    bucket.clear();
    bucket.shrink_to_fit();
  }
  types().loaded = false;
}

// A non-null result has at least one row, so callers may read row 0 without a check; they take
// null as "no map for this element".
const std::vector<AtomTypeMapEntry> *bucketOf(int z) {
  if (z < 1 || z > kBuckets) return nullptr;  // no bucket above 104: typed as an empty one
  const std::vector<AtomTypeMapEntry> &bucket = types().buckets[z];
  return bucket.empty() ? nullptr : &bucket;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Returns 1 so that the load goes on without this row, and clears the error so that it does not
// look like a failure of the load.
int refuseRow(const char *text) {
  UTL_ERROR_CLEAR();
  fprintf(stderr, "KPX %s produced invalid pattern in DB_CT_ATOMTYPE_MAP_INIT\n", text);
  fprintf(stderr, "Non-fatal error --- process continuing\n");
  return 1;
}

// Unlike refuseRow, this returns 0, which stops the load and in the end drops the whole table.
int rowFails() {
  UTL_ERROR_ADD_TRACE("dbCtAtomMapReadLine");
  return 0;
}

// A row is a pattern, a name and an integer, parted by blanks or tabs, with the pattern in the
// first column. "CC C.3 5" gives pattern "CC", name "C.3" and old type 5. A line that is empty or
// starts with a blank is skipped as a success.
int dbCtAtomMapReadLine(char *line, void *) {
  if (line[0] == '\0' || isBlank(line[0]) || line[0] == '\n' || line[0] == '\r') return 1;
  char *at = line;
  while (*at != '\0' && !isBlank(*at)) ++at;
  if (*at == '\0') {
    fprintf(stderr, "The Type was not found for the line \n\"%s\"\n", line);
    return rowFails();
  }
  std::string pattern(line, (size_t)(at - line));
  while (isBlank(*at)) ++at;
  char *nameStart = at;
  while (*at != '\0' && !isBlank(*at)) ++at;
  // The name has to be followed by a blank, so "CC C.3" without a number ends here and not at the
  // integer test.
  if (*at == '\0') {
    fprintf(stderr, "<%d>The Old Korvane Type was not found for the line<%d> \n\"%s\"\n", 0, 0, pattern.c_str());
    return rowFails();
  }
  std::string name(nameStart, (size_t)(at - nameStart));
  while (isBlank(*at)) ++at;
  char *end;
  long oldType = strtol(at, &end, 10);
  // Here end equals at when no digits were found. Text after the number is ignored, so "5 note"
  // reads as 5.
  if (end == at || oldType == 0) {
    fprintf(stderr, "The Old Korvane Type was not an integer\n%s\n", at);
    return rowFails();
  }
  CtTable *ct = DB_IMPORT_KPX(pattern.c_str());
  if (ct == nullptr) return rowFails();
  // The first pattern atom decides the bucket and is also the atom that gets the type, so it must
  // be an element with a bucket. A pattern that breaks this rule is skipped, while one that cannot
  // be imported stops the load.
  if (ct->atomCount == 0 || ct->atoms[0].atomClass != CtAtomElement || ct->atoms[0].classValue.number < 1 ||
      ct->atoms[0].classValue.number > kBuckets) {
    DB_CT_DELETE_CT(ct);
    return refuseRow(pattern.c_str());
  }
  std::vector<AtomTypeMapEntry> &bucket = types().buckets[ct->atoms[0].classValue.number];
  AtomTypeMapEntry entry = {ct, strdup(name.c_str()), (int)oldType, nullptr};
  // The row is not in a bucket yet, so freeTable would not find its CT and it has to be deleted
  // here.
  if (entry.name == nullptr) {
    DB_CT_DELETE_CT(ct);
    utlAllocFailed("dbCtAtomMapReadLine");
    return rowFails();
  }
  // Stored before compiling, so that a failure from here on leaves the row where freeTable can
  // release it, and the compiled pattern is written straight into the stored row.
  bucket.push_back(entry);
  if (!DB_SRCH2_OPEN_PATTERN(ct, &types().typing, &bucket.back().pattern)) {
    // Only lack of memory stops the load. A row that fails to compile for another reason stays:
    // cacheRow and DB_CT_ATOMTYPE_GET_TYPE search its CT, while DB_ALL_CT_TO_KRV_ATOM_TYPES passes
    // over it.
    if (UTL_ERROR_IS("OUT_OF_MEMORY")) return rowFails();
    bucket.back().pattern = nullptr;
    UTL_ERROR_CLEAR();
  }
  return 1;
}

// The rows of the former file go before the new one is read, so a failed load does not fall back
// to them.
int loadTable(const char *path) {
  TypeTable &t = types();
  freeTable();
  int result = 0;
  utlGuardAlloc("DB_CT_ATOMTYPE_MAP_INIT", [&] {
    t.path = path;
    t.loaded = true;
    // The guard inside the callback keeps an allocation exception in the row reader from unwinding
    // through the loader that calls it.
    result = DB_CT_LOAD_DEF_FILE(path, nullptr, 1, [](char *line, void *arg) {
      return utlGuardAlloc("dbCtAtomMapReadLine", 0, [&] { return dbCtAtomMapReadLine(line, arg); });
    });
  });
  // Zero counts as failure; it is also what result still holds when the outer guard ended the body
  // early.
  if (result > 0) return 1;
  // A load that stopped keeps nothing, so the next use tries again.
  if (UTL_ERROR_IS("OPEN_FAILED")) fprintf(stderr, "Failed to open file %s in DB_CT_ATOMTYPE_MAP_INIT\n", path);
  else if (!UTL_ERROR_IS_SET()) {
    fprintf(stderr, "Failed to load the atom type table %s in DB_CT_ATOMTYPE_MAP_INIT\n", path);
    UTL_ERROR_SET("DB_CT", "ATOMTYPE", "ERROR", "LOAD_FAILED", "DB_CT_ATOMTYPE_MAP_INIT");
  }
  // The load's error is set aside during the clean-up and restored after it, so the caller sees
  // why the load failed.
  UTL_ERROR_PUSH();
  freeTable();
  t.path.clear();
  UTL_ERROR_POP();
  UTL_ERROR_ADD_TRACE("DB_CT_ATOMTYPE_MAP_INIT");
  return 0;
}

// A table loaded earlier through DB_CT_ATOMTYPE_MAP_INIT is used as it is; the default path is
// looked up only when none is loaded. A failure leaves the flag unset, so the next call tries
// again.
bool ensureInitialised() {
  TypeTable &t = types();
  if (t.initialised) return true;
  if (!t.loaded) {
    const char *path = UTL_TABLES_FILESPEC("KorvaneAtomMaps");
    if (path == nullptr || !DB_CT_ATOMTYPE_MAP_INIT(path)) {
      UTL_ERROR_ADD_TRACE("dbAtInitKorvaneAtomMaps");
      return false;
    }
  }
  t.initialised = true;
  return true;
}

// The names are string literals and outlive the table, unlike the names of rows.
struct ClassType {
  const char *name;
  int oldType;
};

// The type of an atom that is not an element; markushName NULL: unreadable.
ClassType classType(const CtAtom *atom, const char *markushName) {
  switch (atom->atomClass) {
    case CtAtomRGroup:
    case CtAtomXGroup:
    case CtAtomAttachment:
    case CtAtomRxGroup: return {"ANY", 99};
    case CtAtomMarkushRef:
      if (markushName != nullptr && strcmp(markushName, "Hal") == 0) return {"HAL", 1};
      if (markushName != nullptr && strcmp(markushName, "Het") == 0) return {"HET", 1};
      return {"ANY", 99};
    case CtAtomGeneric: return atom->classValue.number == CtGenericHev ? ClassType{"HEV", 1} : ClassType{"ANY", 99};
    case CtAtomLonePair: return {"LP", 20};
    default: return {"DU", 26};
  }
}

// The name is kept as a user value whose second text is "atype", which tells it from other user
// values on the atom. Null means that the atom has no cached type.
const char *cachedType(const CtAtom *atom) {
  for (int i = 0; i < atom->attrCount; ++i) {
    const CtAtomAttr *entry = &atom->attrs[i];
    if (entry->code == CtAtomUserValue && entry->second.text != nullptr && strcmp(entry->second.text, "atype") == 0)
      return entry->value.text;
  }
  return nullptr;
}

// Searches one row and caches its name on every atom its first pattern atom
// lands on; false on failure.
bool cacheRow(CtTable *ct, const AtomTypeMapEntry &row) {
  // Searches with the CT and not the compiled pattern, so rows without a compiled pattern take
  // part too.
  DbSrch2Hits *hits = DB_SRCH2_SEARCH_STRUCTURE(row.patternCt, ct, &types().typing);
  if (hits == nullptr) {
    UTL_ERROR_ADD_TRACE("dbAtSetKrvAtomTyp");
    return false;
  }
  for (int h = 0; h < hits->hitCount; ++h) {
    const DbSrch2AtomMap &first = hits->atomMaps[h][0];
    if (first.count < 1) continue;
    // Hit maps count atoms from 0 and the attribute call from 1: a hit on index 4 is stored on
    // atom 5.
    int atom = first.atoms[0] + 1;
    // The earlier row wins, so the order of rows in the file is their priority. This also keeps
    // several hits on one atom from adding the attribute twice.
    if (cachedType(&ct->atoms[atom - 1]) != nullptr) continue;
    if (!DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, atom, CtAtomUserValue, row.name, "atype")) {
      UTL_ERROR_ADD_TRACE("dbAtSetKrvAtomTyp");
      UTL_ERROR_PUSH();
      DB_SRCH2_FREE_HITS(hits);
      UTL_ERROR_POP();
      return false;
    }
  }
  DB_SRCH2_FREE_HITS(hits);
  return true;
}

int atomTypeFail() {
  UTL_ERROR_ADD_TRACE("DB_CT_ATOMTYPE_2KRV_ATOM_TYPE");
  return 0;
}

}  // namespace

extern "C" {

// When definitions come from Oracle no file is read here, and the result only tells whether a
// table is loaded.
KPX_API int DB_CT_ATOMTYPE_MAP_INIT(const char *path) {
  TypeTable &t = types();
  if (DB_CT_LOAD_DEF_SOURCE_IS_ORACLE()) return t.loaded ? 1 : 0;
  if (path == nullptr) {
    fprintf(stderr, "No table specifying file in DB_CT_ATOMTYPE_MAP_INIT\n");
    UTL_ERROR_ADD_TRACE("DB_CT_ATOMTYPE_MAP_INIT");
    return 0;
  }
  // Paths are compared as text: a file changed on disk under the same path is not read again,
  // while another spelling of that path reloads it.
  if (t.loaded && t.path == path) return 1;  // the same file again: its rows are loaded already
  return loadTable(path);
}

// Types one atom without writing to the CT. It does not load the default table, so
// DB_CT_ATOMTYPE_MAP_INIT or a function that loads it must have run before. The returned name
// belongs to the table.
KPX_API int DB_CT_ATOMTYPE_GET_TYPE(CtTable *ct, int atom, const char **type) {
  auto fail = [] {
    UTL_ERROR_ADD_TRACE("DB_CT_ATOMTYPE_GET_TYPE");
    return 0;
  };
  TypeTable &t = types();
  if (!t.loaded) {
    fprintf(stderr, "No map defining table in DB_CT_ATOMTYPE_GET_TYPE\n");
    return fail();
  }
  if (ct == nullptr || atom < 1 || atom > ct->atomCount) {
    fprintf(stderr, "Atom %d out of range in DB_CT_ATOMTYPE_GET_TYPE\n", atom);
    return fail();
  }
  const CtAtom *record = &ct->atoms[atom - 1];
  if (record->atomClass != CtAtomElement) {
    fprintf(stderr, "Atom %d not an element in DB_CT_ATOMTYPE_GET_TYPE\n", atom);
    return fail();
  }
  const std::vector<AtomTypeMapEntry> *bucket = bucketOf(record->classValue.number);
  if (bucket == nullptr) {
    fprintf(stderr, "No map for atomic number %d in DB_CT_ATOMTYPE_GET_TYPE\n", record->classValue.number);
    return fail();
  }
  // The only row of an element is taken without a search, so it acts as the default for that
  // element even where its pattern would not match.
  const AtomTypeMapEntry *found = bucket->size() == 1 ? &(*bucket)[0] : nullptr;
  for (size_t k = 0; found == nullptr && k < bucket->size(); ++k) {
    t.lookup.startAtom = atom;
    DbSrch2Hits *hits = DB_SRCH2_SEARCH((*bucket)[k].patternCt, ct, &t.lookup);
    if (hits == nullptr) return fail();
    if (hits->hitCount != 0) found = &(*bucket)[k];
    DB_SRCH2_FREE_HITS(hits);
  }
  if (found == nullptr) {
    fprintf(stderr, "Atom %d found no map in DB_CT_ATOMTYPE_GET_TYPE\n", atom);
    return fail();
  }
  if (type) *type = found->name;
  return 1;
}

// Answers from types cached on the CT where it can, and otherwise runs rows in file order, each
// caching its name on all atoms it reaches. The cache is not renewed when the structure changes;
// DB_CT_ATOMTYPE_CT_CLEANUP drops it.
KPX_API int DB_CT_ATOMTYPE_2KRV_ATOM_TYPE(CtTable *ct, int atom, const char **type, int *oldType) {
  if (!ensureInitialised()) return atomTypeFail();
  if (ct == nullptr || atom < 1 || atom > ct->atomCount) {
    fprintf(stderr, "Atom %d out of range in DB_CT_ATOMTYPE_2KRV_ATOM_TYPE\n", atom);
    return atomTypeFail();
  }
  CtAtom *record = &ct->atoms[atom - 1];
  if (record->atomClass != CtAtomElement) {
    char *name = nullptr;
    if (record->atomClass == CtAtomMarkushRef && (name = DB_CT_GET_ANY_ATOM_NAME(ct, atom)) == nullptr)
      return atomTypeFail();
    ClassType rule = classType(record, name);
    // The name can go before the rule is used, because classType returns literals and never this
    // string.
    UTL_DMEM_FREE(name, __FILE__, __LINE__);
    if (type) *type = rule.name;
    if (oldType) *oldType = rule.oldType;
    return 1;
  }
  int z = record->classValue.number;
  const std::vector<AtomTypeMapEntry> *bucket = bucketOf(z);
  if (bucket == nullptr) {
    fprintf(stderr, "No map for atomic number %d in DB_CT_ATOMTYPE_2KRV_ATOM_TYPE\n", z);
    return atomTypeFail();
  }
  const AtomTypeMapEntry *found = bucket->size() == 1 ? &(*bucket)[0] : nullptr;
  for (size_t k = 0; found == nullptr && k < bucket->size(); ++k) {
    const AtomTypeMapEntry &row = (*bucket)[k];
    // Read again for each row, since cacheRow may just have set it. With rows A and B and an atom
    // that only B matches, the first round caches nothing on it and the second finds B. An atom
    // cached by an earlier call is only compared by name, to recover the row and its old type.
    const char *cached = cachedType(&ct->atoms[atom - 1]);
    if (cached == nullptr) {
      if (!cacheRow(ct, row)) return atomTypeFail();
      if (cachedType(&ct->atoms[atom - 1]) != nullptr) found = &row;
    } else if (strcmp(cached, row.name) == 0) {
      found = &row;
    }
  }
  if (found == nullptr) {
    fprintf(stderr, "Atom %d (Atomic Number %d) found no map in DB_CT_ATOMTYPE_2KRV_ATOM_TYPE\n", atom, z);
    return atomTypeFail();
  }
  if (type) *type = found->name;
  if (oldType) *oldType = found->oldType;
  return 1;
}

// Bond types need no table of their own; only a single bond looks at its atoms, to tell an amide
// bond from a plain one. That types both ends, so it may load the table, cache types on the CT and
// fail if an end has no type.
KPX_API int DB_CT_ATOMTYPE_2KRV_BOND_TYPE(CtTable *ct, int bond, const char **type, int *code) {
  const char *name = "du";
  int value = 8;
  int count = 0;
  unsigned int mask = 0;
  switch (DB_CT_GET_BOND_TYPE(ct, bond, &count, &mask)) {
    // Only the name changes here: "un" keeps the code 8 that it shares with "du".
    case CtBondAny: name = "un"; break;
    case CtBondNotSimple:
      if (count > 1) name = "un";
      break;
    case CtBondSingle: {
      const CtBond *record = &ct->bonds[bond - 1];
      const char *first = nullptr, *second = nullptr;
      // The bond number counts from 1 but the atoms stored in the bond count from 0, hence the
      // added 1.
      if (!DB_CT_ATOMTYPE_2KRV_ATOM_TYPE(ct, record->atom1 + 1, &first, nullptr) ||
          !DB_CT_ATOMTYPE_2KRV_ATOM_TYPE(ct, record->atom2 + 1, &second, nullptr)) {
        UTL_ERROR_ADD_TRACE("DB_CT_ATOMTYPE_2KRV_BOND_TYPE");
        return 0;
      }
      // The end atoms may be stored in either order, so both are tried.
      bool amide = (strcmp(first, "C.2") == 0 && strcmp(second, "N.am") == 0) ||
                   (strcmp(first, "N.am") == 0 && strcmp(second, "C.2") == 0);
      name = amide ? "am" : "1";
      value = amide ? 4 : 1;
      break;
    }
    case CtBondDouble: name = "2", value = 2; break;
    case CtBondTriple: name = "3", value = 3; break;
    case CtBondAromatic: name = "ar", value = 5; break;
    default: break;
  }
  if (type) *type = name;
  if (code) *code = value;
  return 1;
}

// Types all atoms in one go on a copy, leaving the caller's CT without cached types. The caller
// owns both returned arrays, but the names in them belong to the table or are literals. Null
// stands for an empty CT as well as for a failure, and the error state is cleared either way.
KPX_API int *DB_ALL_CT_TO_KRV_ATOM_TYPES(CtTable *ct, const char ***typesOut, int *untyped) {
  UTL_ERROR_CLEAR();
  if (typesOut) *typesOut = nullptr;
  if (untyped) *untyped = 0;
  if (ct == nullptr || ct->atomCount == 0) return nullptr;
  if (!ensureInitialised()) {
    UTL_ERROR_CLEAR();
    return nullptr;
  }
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, 2);
  if (copy == nullptr) {
    UTL_ERROR_CLEAR();
    return nullptr;
  }
  TypeTable &t = types();
  int n = copy->atomCount;
  int *oldTypes = nullptr;
  const char **names = nullptr;
  // The copy is prepared first because the compiled patterns are searched against it. If a step
  // fails, the later ones are not tried and their pointers are still null.
  if (!DB_CT_ATOMTYPE_STR_INIT(copy) ||
      (oldTypes = (int *)UTL_DMEM_CALLOC((size_t)n, sizeof(int), __FILE__, __LINE__)) == nullptr ||
      (names = (const char **)UTL_DMEM_CALLOC((size_t)n, sizeof(char *), __FILE__, __LINE__)) == nullptr) {
    UTL_DMEM_FREE(oldTypes, __FILE__, __LINE__);
    DB_CT_DELETE_CT(copy);
    UTL_ERROR_CLEAR();
    return nullptr;
  }
  const bool typed = utlTryAlloc([&] {
    // One entry per atom: 0 while no row has claimed it, k when row k claims it in the current
    // pass, and -k once its name is written.
    std::vector<int> state((size_t)n, 0);
    for (int a = 0; a < n; ++a) {
      if (state[(size_t)a] != 0) continue;
      const CtAtom *atom = &copy->atoms[a];
      if (atom->atomClass != CtAtomElement) {
        char *name = atom->atomClass == CtAtomMarkushRef ? DB_CT_GET_ANY_ATOM_NAME(copy, a + 1) : nullptr;
        // An unreadable name falls back to the general type, but lack of memory gives up the whole
        // run: the throw makes utlTryAlloc report failure.
        if (UTL_ERROR_IS("OUT_OF_MEMORY")) throw std::bad_alloc();
        UTL_ERROR_CLEAR();
        ClassType rule = classType(atom, name);
        UTL_DMEM_FREE(name, __FILE__, __LINE__);
        names[a] = rule.name;
        oldTypes[a] = rule.oldType;
        continue;
      }
      const std::vector<AtomTypeMapEntry> *bucket = bucketOf(atom->classValue.number);
      // The atom keeps its zero old type and null name, and so counts as untyped.
      if (bucket == nullptr) continue;
      if (bucket->size() == 1) {
        names[a] = (*bucket)[0].name;
        oldTypes[a] = (*bucket)[0].oldType;
        continue;
      }
      for (size_t k = 1; k <= bucket->size(); ++k) {
        const AtomTypeMapEntry &row = (*bucket)[k - 1];
        if (row.pattern == nullptr) continue;
        DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(row.pattern, copy, 1);
        // Short of memory a row passed over would type atoms by a later row:
        // no answer rather than a wrong one.
        if (hits == nullptr && UTL_ERROR_IS("OUT_OF_MEMORY")) throw std::bad_alloc();
        if (hits == nullptr) {
          UTL_ERROR_CLEAR();
          continue;
        }
        bool any = false;
        for (int h = 0; h < hits->hitCount; ++h) {
          const DbSrch2AtomMap &first = hits->atomMaps[h][0];
          if (first.count < 1 || state[(size_t)first.atoms[0]] != 0) continue;
          // Row k claims the atom unless an earlier row has it, whether that claim is still
          // positive or already negated.
          state[(size_t)first.atoms[0]] = (int)k;
          any = true;
        }
        DB_SRCH2_FREE_HITS(hits);
        if (!any) continue;
        // Negating the claim matters because k starts again at 1 in each bucket. If row 2 for
        // carbon left a plain 2 on its atoms, row 2 for nitrogen would find them in this scan and
        // overwrite their names.
        for (int b = 0; b < n; ++b)
          if (state[(size_t)b] == (int)k) {
            names[b] = row.name;
            oldTypes[b] = row.oldType;
            state[(size_t)b] = -(int)k;
          }
        // Later rows wait until an atom that is still untyped needs them; rows run again for that
        // atom claim nothing new and are passed over.
        if (state[(size_t)a] != 0) break;
      }
    }
  });
  if (!typed) {
    UTL_DMEM_FREE(oldTypes, __FILE__, __LINE__);
    UTL_DMEM_FREE(names, __FILE__, __LINE__);
    DB_CT_DELETE_CT(copy);
    UTL_ERROR_CLEAR();
    return nullptr;
  }
  (void)t;
  DB_CT_DELETE_CT(copy);
  int count = 0;
  // This works because neither the table nor classType gives an old type of 0.
  for (int a = 0; a < n; ++a) count += oldTypes[a] == 0;
  if (untyped) *untyped = count;
  if (typesOut) *typesOut = names;
  else UTL_DMEM_FREE(names, __FILE__, __LINE__);
  UTL_ERROR_CLEAR();
  return oldTypes;
}

// Call it after changing a structure that has been typed, or DB_CT_ATOMTYPE_2KRV_ATOM_TYPE keeps
// answering with the old names. It stops at the first attribute it cannot remove, leaving later
// atoms as they were.
KPX_API int DB_CT_ATOMTYPE_CT_CLEANUP(CtTable *ct) {
  if (ct == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_ATOMTYPE_CT_CLEANUP");
    return 0;
  }
  for (int a = 1; a <= ct->atomCount; ++a)
    if (cachedType(&ct->atoms[a - 1]) != nullptr && !DB_CT_UTL_SUB_ANY_ATOM_ATTR(ct, a, CtAtomUserValue, "atype")) {
      UTL_ERROR_ADD_TRACE("DB_CT_ATOMTYPE_CT_CLEANUP");
      return 0;
    }
  return 1;
}

// Uses the stereo mode of the typing record, the same record the rows' patterns are compiled with.
KPX_API int DB_CT_ATOMTYPE_STR_INIT(CtTable *ct) {
  if (!DB_SRCH2_INIT_STRUCTURE(ct, types().typing.stereoMode)) {
    UTL_ERROR_ADD_TRACE("DB_CT_ATOMTYPE_STR_INIT");
    return 0;
  }
  return 1;
}

}  // extern "C"
