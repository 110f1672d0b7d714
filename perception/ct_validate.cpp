// Validation tables (allowed valences, allowed isotopes, invalid structures),
// their loaders and initialisation calls, and the valence check of one atom.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception.h"
#include "kpxchem/search2d.h"
#include "ct_validate_internal.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

// One allowed combination of valence, charge and spin. DB_CT_VALIDATE_ATOM accepts an atom when
// all three fields equal those of one entry, so an entry without brackets allows the neutral,
// spinless state and nothing else.
struct ValenceEntry {
  int valence;
  int charge;
  char spin;  // 0, 'S', 'D' or 'T'
};

// Both pointers are null for a line that failed to parse and for a one-atom record, whose table
// goes to atomList instead. The empty record stays in place so that later records keep their
// numbers.
struct InvalidRecord {
  CtTable *ct;              // owned
  DbSrch2Pattern *pattern;  // owned, NULL for a rule switch or a failed compilation
};

// A rule turned on by a record of invalid.defs. The record number is kept because it is what the
// checks return when the rule is broken.
struct RuleSwitch {
  int on;
  int record;
};

// Tried: loading started (or finished); loaded: no line failed.
struct TableFlags {
  bool tried = false;
  bool loaded = false;
};

struct ValidTables {
  std::vector<std::vector<ValenceEntry>> valences;  // by atomic number
  int highestValence = 0;
  TableFlags valenceFlags;

  std::vector<std::vector<unsigned short>> isotopes;  // 104 entries, by atomic number
  TableFlags isotopeFlags;

  std::vector<InvalidRecord> invalid;  // record k is invalid[k - 1]
  CtTable *atomList = nullptr;         // owned: one atom per one-atom record
  // Runs parallel to the atoms of atomList: atomRecords[l] is the record number that atom l came
  // from, so the two must grow together.
  std::vector<int> atomRecords;
  RuleSwitch excludeQueries = {0, 0}, noNetCharge = {0, 0}, noPolymers = {0, 0};
  DbSrch2SrchCtrl invalidCtrl = {};
  TableFlags invalidFlags;

  // Both counters are shared by the three tables. loadTable resets them just before it reads a
  // file, so they describe the latest file read.
  int lineCounter = 1;
  int failedLines = 0;
};

UtlLifelong<ValidTables> tables;

ValidTables &state() { return tables.object; }

const int kIsotopeElements = 104;

// The element symbol at the start of a line (after blanks); 0 when there is
// none or it is not a known one- or two-letter symbol. *end: after it.
int leadingElement(const char *line, int maxNumber, std::string &symbol, const char **end) {
  const char *at = line;
  while (*at == ' ' || *at == '\t') ++at;
  const char *start = at;
  while (*at != '\0' && *at != ' ' && *at != '\t') ++at;
  *end = at;
  symbol.assign(start, (size_t)(at - start));
  if (symbol.empty() || symbol.size() > 2) return 0;
  int z = DB_CT_ATOMIC_NUMBER_FROM_SYMBOL(symbol.c_str());
  return z <= maxNumber ? z : 0;
}

// One item "valence[sign number, spin]" after *at; false for a bad spin letter.
bool readValenceItem(const char *&at, ValenceEntry &entry) {
  entry = {0, 0, 0};
  while (isdigit((unsigned char)*at)) entry.valence = entry.valence * 10 + (*at++ - '0');
  if (*at != '[') return true;
  ++at;
  if (*at == '+' || *at == '-') {
    int sign = *at++ == '-' ? -1 : 1;
    int number = 0;
    bool digits = false;
    while (isdigit((unsigned char)*at)) {
      number = number * 10 + (*at++ - '0');
      digits = true;
    }
    // A sign without digits means one unit, so "[+]" is charge 1 and "[-]" is charge -1. The flag
    // keeps a written 0 apart from no number.
    entry.charge = sign * (digits ? number : 1);
  }
  if (*at == ',') ++at;
  if (isalpha((unsigned char)*at)) {
    char letter = (char)toupper((unsigned char)*at++);
    if (letter != 'D' && letter != 'S' && letter != 'T') return false;
    entry.spin = letter;
  }
  if (*at == ']') ++at;
  return true;
}

void lineFailed(const char *line, const char *file) {
  fprintf(stderr, "\nFailed loading line:%d '%s' from %s.\n", state().lineCounter, line, file);
  ++state().failedLines;
}

// Reads one line of valences.defs: a symbol, then its items. A bad line is reported and counted
// but still returns 1; loadTable judges the file by failedLines once it has been read.
int valenceLine(char *line, void *) {
  ValidTables &t = state();
  return utlGuardAlloc("dbCtValidValenceLine", 0, [&] {
    std::string symbol;
    const char *at;
    // The limit is far above the atomic numbers, because the valence table grows to fit whatever
    // element is found.
    int z = leadingElement(line, 1 << 30, symbol, &at);
    std::vector<ValenceEntry> items;
    bool good = z > 0;
    while (good && *at != '\0') {
      // Anything between items that is not a digit is skipped as a separator.
      if (!isdigit((unsigned char)*at)) {
        ++at;
        continue;
      }
      ValenceEntry entry;
      if (!readValenceItem(at, entry)) good = false;
      else items.push_back(entry);
    }
    if (!good || items.empty()) {
      lineFailed(line, "valences.defs");
    } else {
      // Element 15 makes the table 16 entries long. The slots filled in on the way stay empty, and
      // the atom check takes an empty slot as "no rule for this element".
      if ((int)t.valences.size() <= z) t.valences.resize((size_t)z + 1);
      // The first line for an element wins. A duplicate is a warning and does not count as a
      // failed line.
      if (!t.valences[(size_t)z].empty()) {
        fprintf(stderr, "\nWarning: duplicate entry ignored for atom '%s' in valences.defs.\n", symbol.c_str());
      } else {
        t.valences[(size_t)z] = items;
        if (z > t.highestValence) t.highestValence = z;
      }
    }
    // Advanced after the messages, so that lineFailed reports the number of the current line.
    ++t.lineCounter;
    return 1;
  });
}

int isotopeLine(char *line, void *) {
  ValidTables &t = state();
  return utlGuardAlloc("dbCtValidIsotopeLine", 0, [&] {
    std::string symbol;
    const char *at;
    // The limit of 103 keeps z inside the 104 slots that loadTable has made beforehand; this
    // function does not grow the table.
    int z = leadingElement(line, kIsotopeElements - 1, symbol, &at);
    if (z > 0 && !t.isotopes[(size_t)z].empty()) {
      fprintf(stderr, "\nWarning: duplicate entry ignored for atom '%s' in Isotopes.defs.\n", symbol.c_str());
    } else {
      std::vector<unsigned short> masses;
      // With an unknown symbol z is 0, the loop does not run and the empty list makes the line
      // fail below. A known symbol without any number fails in the same way.
      while (z > 0 && *at != '\0') {
        if (!isdigit((unsigned char)*at)) {
          ++at;
          continue;
        }
        unsigned value = 0;
        while (isdigit((unsigned char)*at)) value = value * 10 + (unsigned)(*at++ - '0');
        masses.push_back((unsigned short)value);
      }
      if (masses.empty()) lineFailed(line, "Isotopes.defs");
      else t.isotopes[(size_t)z] = masses;
    }
    ++t.lineCounter;
    return 1;
  });
}

// Adds a one-atom record to the atom list; false on a failed merge.
bool joinAtomList(CtTable *single, int record) {
  ValidTables &t = state();
  if (t.atomList == nullptr) {
    t.atomList = single;
  } else {
    CtTable *both[2] = {t.atomList, single};
    CtTable *merged = DB_CT_UTL_MERGE_CTS(2, both);
    if (merged == nullptr) {
      DB_CT_DELETE_CT(single);
      return false;
    }
    // The merged table replaces both inputs, which are freed only once the merge has succeeded.
    // After a failed merge the old list is still whole.
    DB_CT_DELETE_CT(t.atomList);
    DB_CT_DELETE_CT(single);
    t.atomList = merged;
  }
  // Relies on the new atom being the last one of the merged table, so that its index equals the
  // position of this record number.
  t.atomRecords.push_back(record);
  return true;
}

// Turns one line into one record: an entry of the atom list, a rule switch or a compiled search
// pattern. Running out of memory returns 0, which ends in loadTable's failure path; other failures
// are counted and reading goes on.
int invalidLine(char *line, void *) {
  ValidTables &t = state();
  return utlGuardAlloc("dbCtValidInvalidLine", 0, [&] {
    // The record is added before parsing, so a line that fails still uses up a number and later
    // records do not shift.
    t.invalid.push_back({nullptr, nullptr});
    int record = (int)t.invalid.size();
    CtTable *ct = DB_IMPORT_KPX(line);
    if (ct == nullptr) {
      if (UTL_ERROR_IS("OUT_OF_MEMORY")) return 0;
      fprintf(stderr, "\nFailed parsing invalid.defs kpx:%s\n", line);
      ++t.failedLines;
    } else if (ct->atomCount == 1) {
      // Space is reserved first so that the push_back in joinAtomList cannot fail after the table
      // has been merged, which would leave atomList and atomRecords out of step.
      t.atomRecords.reserve(t.atomRecords.size() + 1);
      if (!joinAtomList(ct, record)) return 0;
    } else {
      // Stored in the record at once, so that emptyInvalid frees it whichever way the steps below
      // end.
      t.invalid.back().ct = ct;
      char *value;
      RuleSwitch *rule = nullptr;
      if (DB_CT_GET_CT_ATTR(ct, CtCtUserValue, &value, "EXCLUDE_QUERIES")) rule = &t.excludeQueries;
      else if (DB_CT_GET_CT_ATTR(ct, CtCtUserValue, &value, "NO_NET_CHARGE")) rule = &t.noNetCharge;
      else if (DB_CT_GET_CT_ATTR(ct, CtCtUserValue, &value, "NO_POLYMERS")) rule = &t.noPolymers;
      // A rule record keeps its table but gets no pattern, so the search loop passes over it. If
      // the third record holds NO_POLYMERS, noPolymers becomes {1, 3} and a polymer is reported as
      // record 3.
      if (rule != nullptr) {
        *rule = {1, record};
      } else {
        // A failed renumbering is tolerated unless memory ran out; the pattern is then compiled
        // from the table as it stands.
        if (!DB_CT_UNIQ(ct)) {
          if (UTL_ERROR_IS("OUT_OF_MEMORY")) return 0;
          UTL_ERROR_CLEAR();
        }
        DbSrch2Pattern *pattern = nullptr;
        if (!DB_SRCH2_OPEN_PATTERN(ct, &t.invalidCtrl, &pattern)) {
          if (UTL_ERROR_IS("OUT_OF_MEMORY")) return 0;
          UTL_ERROR_CLEAR();
          ++t.failedLines;
        }
        t.invalid.back().pattern = pattern;
      }
    }
    ++t.lineCounter;
    return 1;
  });
}

void emptyValences() {
  state().valences.clear();
  state().valences.shrink_to_fit();
  state().highestValence = 0;
}

void emptyIsotopes() {
  state().isotopes.clear();
  state().isotopes.shrink_to_fit();
}

// Frees what the records own and resets the switches. It leaves invalidFlags and invalidCtrl
// alone; loadTable sets those.
void emptyInvalid() {
  ValidTables &t = state();
  for (InvalidRecord &record : t.invalid) {
    // The pattern is closed before the table it was opened on is deleted.
    DB_SRCH2_CLOSE_PATTERN(record.pattern);
    DB_CT_DELETE_CT(record.ct);
  }
  t.invalid.clear();
  t.invalid.shrink_to_fit();
  DB_CT_DELETE_CT(t.atomList);
  t.atomList = nullptr;
  t.atomRecords.clear();
  t.atomRecords.shrink_to_fit();
  t.excludeQueries = t.noNetCharge = t.noPolymers = {0, 0};
}

// What differs between the three tables, so that loadTable can serve them all. The member pointer
// picks the flags inside ValidTables.
struct TableKind {
  const char *defaultFile;
  const char *summary;  // printf format with the path
  TableFlags ValidTables::*flags;
  DbCtDefLineFn line;
  void (*empty)();
  bool pathlessLoaded;  // the result when no default path can be formed
  const char *trace;
};

const TableKind kValences = {"valences.defs",
                             "\nFailed to load filename %s for valid valences without error.\n",
                             &ValidTables::valenceFlags,
                             valenceLine,
                             emptyValences,
                             true,
                             "DB_CT_VALID_VALENCES_INIT"};
const TableKind kIsotopes = {"isotopes.defs",
                             "\nFailed to load filename %s for valid Isotopes without error.\n",
                             &ValidTables::isotopeFlags,
                             isotopeLine,
                             emptyIsotopes,
                             true,
                             "DB_CT_VALID_ISOTOPES_INIT"};
const TableKind kInvalid = {"invalid.defs",
                            "\nFailed to load filename %s for invalid rules.\n",
                            &ValidTables::invalidFlags,
                            invalidLine,
                            emptyInvalid,
                            false,
                            "DB_CT_INVALID_PATTERNS_INIT"};

// Loads a table that was not yet tried. 1 loaded, 0 lines failed or no
// path, -1 an allocation failure (error pending, nothing kept, not tried).
int loadTable(const TableKind &kind, const char *fileName) {
  ValidTables &t = state();
  // Marked as tried before the work starts. The paths that return -1 take the mark back, so a
  // later call loads again; the other outcomes are final.
  TableFlags &flags = t.*kind.flags;
  flags.tried = true;
  kind.empty();
  try {
    // The kinds are told apart by address, so callers must pass the constants above and not
    // copies. The slots must exist before the first line arrives, as isotopeLine indexes them
    // directly.
    if (&kind == &kIsotopes) t.isotopes.resize(kIsotopeElements);
    if (&kind == &kInvalid) {
      // Set before reading, because invalidLine hands this control block to each pattern it opens.
      // One hit is enough, since the check asks just whether a pattern occurs.
      t.invalidCtrl = {};
      t.invalidCtrl.hitMode = DbSrch2HitsAll;
      t.invalidCtrl.compareCharges = 1;
      t.invalidCtrl.compareIsotopes = 1;
      t.invalidCtrl.stereoMode = 1;
      t.invalidCtrl.maxHits = 1;
    }
    std::string path;
    if (fileName != nullptr && fileName[0] != '\0') {
      path = fileName;
    } else {
      // Without a default path nothing is read and the table stays empty. Valences and isotopes
      // then count as loaded; the invalid structures do not.
      const char *found = UTL_TABLES_FILESPEC(kind.defaultFile);
      if (found == nullptr) {
        if (UTL_ERROR_IS("OUT_OF_MEMORY")) throw std::bad_alloc();
        UTL_ERROR_CLEAR();
        flags.loaded = kind.pathlessLoaded;
        return flags.loaded ? 1 : 0;
      }
      path = found;
    }
    t.lineCounter = 1;
    t.failedLines = 0;
    if (!DB_CT_LOAD_DEF_FILE(path.c_str(), nullptr, 1, kind.line)) {
      // A file that cannot be opened is accepted as an empty table. Other failures drop the lines
      // read so far, with the error set aside while the table is emptied so that the cleanup
      // cannot replace it.
      if (!UTL_ERROR_IS("OPEN_FAILED")) {
        UTL_ERROR_PUSH();
        kind.empty();
        UTL_ERROR_POP();
        flags.tried = false;
        UTL_ERROR_ADD_TRACE(kind.trace);
        return -1;
      }
      UTL_ERROR_CLEAR();
      // An empty table passes everything: say so once, as it is never read again.
      fprintf(stderr, "\nWarning: cannot open %s: its checks pass every structure.\n", path.c_str());
    }
    // The good lines stay in the table and tried stays set, so later checks run with what could be
    // read.
    if (t.failedLines > 0) {
      fprintf(stderr, kind.summary, path.c_str());
      flags.loaded = false;
      return 0;
    }
  } catch (const std::bad_alloc &) {
    // Kept by hand: a shortage that a called entry already reported keeps that error.
    if (!UTL_ERROR_IS_SET()) utlAllocFailed(kind.trace);
    kind.empty();
    flags.tried = false;
    UTL_ERROR_ADD_TRACE(kind.trace);
    return -1;
  }
  flags.loaded = true;
  return 1;
}

// Gives 1 or 0, with an allocation failure folded into 0. Once a table has been tried, the stored
// result is repeated and fileName is ignored, so a file of one's own must be named before the
// first check loads the default.
int initTable(const TableKind &kind, const char *fileName) {
  TableFlags &flags = state().*kind.flags;
  if (flags.tried) return flags.loaded ? 1 : 0;
  return loadTable(kind, fileName) == 1 ? 1 : 0;
}

// Shared text buffer of the checks. Callers receive a pointer into it, so a text holds until the
// next check writes one; longer texts are cut to fit.
char message[160];

// Loads a table from its default file when it was not yet tried.
CtValidLoad tableReady(const TableKind &kind) {
  // Tried counts as ready even when lines failed. CtValidLoadLinesFailed therefore comes just from
  // the call that did the loading, and later calls use the lines that were read.
  if ((state().*kind.flags).tried) return CtValidLoadReady;
  switch (loadTable(kind, nullptr)) {
    case 1: return CtValidLoadReady;
    case 0: return state().failedLines > 0 ? CtValidLoadLinesFailed : CtValidLoadReady;
    default: return CtValidLoadFailed;
  }
}

}  // namespace

CtValidLoad ctValidValencesReady() { return tableReady(kValences); }

namespace {

// The 1-based number of the first atom of ct failing the atom check, 0 when
// all pass.
int firstFailingAtom(CtTable *ct, const char **message) {
  for (int a = 0; a < ct->atomCount; ++a)
    if (!DB_CT_VALIDATE_ATOM(ct, &ct->atoms[a], message, nullptr)) return a + 1;
  return 0;
}

// A Kekule copy of ct checked atom by atom; *kekuleOk tells whether the
// conversion succeeded. -1 when the copy cannot be made or memory ran out
// during the conversion (the error stays pending).
int checkKekuleCopy(CtTable *ct, bool canonical, const char **message, bool *kekuleOk, int *serial) {
  // Conversion and renumbering work on this copy, so the caller's table keeps its bonds and atom
  // order.
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, DB_CT_UTL_COPY_NAMED_ATTRS);
  if (copy == nullptr) return -1;
  bool numbered = !canonical || DB_CT_UNIQ(copy);
  if (!numbered && !UTL_ERROR_IS("OUT_OF_MEMORY")) {
    UTL_ERROR_CLEAR();
    numbered = true;  // checked in the copy's own order
  }
  *kekuleOk = numbered && DB_CT_KEKULE(copy) == 1;
  if (!*kekuleOk && UTL_ERROR_IS("OUT_OF_MEMORY")) {
    // A run that ran short judged no form: fail as a copy that cannot be made.
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(copy);
    UTL_ERROR_POP();
    return -1;
  }
  // A conversion that failed for a reason other than memory is told through *kekuleOk alone. The
  // atoms are still checked, and the serial is read before the copy is deleted because it
  // identifies the atom whatever its new position.
  UTL_ERROR_CLEAR();
  const int failing = firstFailingAtom(copy, message);
  *serial = failing > 0 ? copy->atoms[failing - 1].serial : 0;
  DB_CT_DELETE_CT(copy);
  return failing;
}

// An expression built from AND alone still describes one definite atom or bond, so it does not
// count as a query.
bool exprHasOrOrNot(const CtExprNode *expression) {
  if (expression == nullptr) return false;
  int nAnd = 0, nOr = 0, nNot = 0;
  DB_CT_EXPR_COUNT(expression, &nAnd, &nOr, &nNot);
  return nOr > 0 || nNot > 0;
}

// A charge is a query when its comparison is something other than equality. The operator sits in
// the second field of a formal charge but in the third field of a fractional one.
bool chargeIsRange(CtAtom *atom) {
  int index;
  const CtAtomAttr *formal = DB_CT_GET_ATOM_ATTR_P(atom, CtAtomFormalCharge, 1, &index);
  if (formal != nullptr && formal->second.i != QueryCompareEq) return true;
  const CtAtomAttr *fractional = DB_CT_GET_ATOM_ATTR_P(atom, CtAtomFractionalCharge, 1, &index);
  return fractional != nullptr && fractional->third.i != QueryCompareEq;
}

const unsigned kQueryAtomAttrs =
    CtAtomIs | CtAtomNot | CtAtomMustBeInRing | CtAtomRbc | CtAtomTbo | CtAtomTac | CtAtomHc | CtAtomHac | CtAtomSrc;

// Declared ahead because a macro atom leads from atomIsQuery back into a whole table.
bool ctHasQuery(CtTable *ct, int depth);

bool carriesQueryAttr(const CtAtom *atom) {
  // The sign is tested first: a negative code turned unsigned has its high bits set and could
  // match the mask by accident.
  for (int i = 0; i < atom->attrCount; ++i)
    if (atom->attrs[i].code > 0 && ((unsigned)atom->attrs[i].code & kQueryAtomAttrs) != 0) return true;
  return false;
}

bool mustBeInRing(const CtBond *bond) {
  for (int i = 0; i < bond->attrCount; ++i)
    if (bond->attrs[i].code == CtBondMustBeInRing) return true;
  return false;
}

bool atomIsQuery(CtAtom *atom, int depth) {
  switch (atom->atomClass) {
    case CtAtomElement: return carriesQueryAttr(atom) || chargeIsRange(atom) || exprHasOrOrNot(atom->expression);
    case CtAtomRGroup:
    case CtAtomXGroup:
    case CtAtomGeneric:
    case CtAtomRxGroup: return true;
    case CtAtomMarkushRef: {
      const MarkushDef *def = atom->markushDef;
      if (def == nullptr) return false;
      // A choice or list leaves the structure open, so it is a query whatever its parts hold. A
      // reference without a definition is not.
      if (def->markushClass == MarkushClassSimpleChoice || def->markushClass == MarkushClassList) return true;
      // A macro stands for its first part; the depth bound stops a cycle.
      return def->markushClass == MarkushClassMacro && def->partCount > 0 && depth < 32 &&
             ctHasQuery(def->parts[0], depth + 1);
    }
    default: return false;
  }
}

// The expression and the ring attribute matter only when the bond has no simple type; a plain
// typed bond is not a query even if it carries them.
bool bondIsQuery(const CtBond *bond) {
  if (bond->simpleType == CtBondMaskAny) return true;
  return bond->simpleType == 0 && (exprHasOrOrNot(bond->expression) || mustBeInRing(bond));
}

// The first query atom (*atomAt, 1-based) or bond (*bondAt) of ct.
bool firstQuery(CtTable *ct, int depth, int *atomAt, int *bondAt) {
  *atomAt = *bondAt = 0;
  if (ct == nullptr) return false;
  // Atoms are searched before bonds, so a result of true sets exactly one of the two positions.
  for (int a = 0; a < ct->atomCount; ++a)
    if (atomIsQuery(&ct->atoms[a], depth)) {
      *atomAt = a + 1;
      return true;
    }
  for (int b = 0; b < ct->bondCount; ++b)
    if (bondIsQuery(&ct->bonds[b])) {
      *bondAt = b + 1;
      return true;
    }
  return false;
}

bool ctHasQuery(CtTable *ct, int depth) {
  int atomAt, bondAt;
  return firstQuery(ct, depth, &atomAt, &bondAt);
}

// Elements are compared by number alone, so a listed element matches whatever its charge or
// isotope. The group classes match by class without regard to their number, and Markush references
// by name.
bool atomsMatch(const CtAtom &atom, const CtAtom &listed) {
  if (atom.atomClass != listed.atomClass) return false;
  switch (atom.atomClass) {
    case CtAtomElement:
    case CtAtomGeneric: return atom.classValue.number == listed.classValue.number;
    case CtAtomRGroup:
    case CtAtomXGroup:
    case CtAtomRxGroup: return true;
    case CtAtomMarkushRef:
      return atom.classValue.name != nullptr && listed.classValue.name != nullptr &&
             strcmp(atom.classValue.name, listed.classValue.name) == 0;
    default: return false;
  }
}

// The record number of the first invalid structure in ct, 0 for none, -1
// when memory ran out (the error stays pending).
int invalidPatterns(CtTable *ct, const char **messageOut) {
  // A table that could not be used finds nothing and gives 0; a memory shortage is the one case
  // told apart.
  if (tableReady(kInvalid) != CtValidLoadReady) {
    if (UTL_ERROR_IS("OUT_OF_MEMORY")) return -1;
    UTL_ERROR_CLEAR();
    return 0;
  }
  ValidTables &t = state();
  // The tests run in a fixed order and the first hit decides: polymer, query, listed atoms,
  // patterns. Polymers are exempt from the query rule.
  const bool polymer = DB_CT_UTL_IS_POLYMER(ct) != 0;
  if (t.noPolymers.on && polymer) {
    snprintf(message, sizeof message, "Compound is a Polymer");
    *messageOut = message;
    return t.noPolymers.record;
  }
  if (t.excludeQueries.on && !polymer) {
    int atomAt, bondAt;
    if (firstQuery(ct, 0, &atomAt, &bondAt)) {
      if (atomAt > 0) {
        snprintf(message, sizeof message, "atom at %d is or implies a query", atomAt);
      } else {
        // No atom was a query, so bondAt is set. Bonds store atoms from 0 and the text counts from
        // 1: a bond between 0 and 1 is reported as between 1 and 2.
        const CtBond &bond = ct->bonds[bondAt - 1];
        snprintf(message, sizeof message, "bond between %d and %d atoms is or implies a query", bond.atom1 + 1,
                 bond.atom2 + 1);
      }
      *messageOut = message;
      return t.excludeQueries.record;
    }
  }
  // The atoms of ct form the outer loop, so its first listed atom decides, not the lowest record.
  // If atom 1 matches record 5 and atom 2 matches record 2, the result is 5.
  if (t.atomList != nullptr)
    for (int a = 0; a < ct->atomCount; ++a)
      for (int l = 0; l < t.atomList->atomCount; ++l)
        if (atomsMatch(ct->atoms[a], t.atomList->atoms[l])) {
          snprintf(message, sizeof message, "atom at %d is on invalid list", a + 1);
          *messageOut = message;
          return t.atomRecords[(size_t)l];
        }
  for (size_t r = 0; r < t.invalid.size(); ++r) {
    // Skips rule switches, one-atom records and lines that failed; the index still counts them, so
    // r + 1 stays the record number.
    if (t.invalid[r].pattern == nullptr) continue;
    DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(t.invalid[r].pattern, ct, 0);
    if (hits == nullptr && UTL_ERROR_IS("OUT_OF_MEMORY")) return -1;  // a search that ran short found nothing
    // A pattern that cannot be searched is reported and counts as not found; the remaining
    // patterns are still tried.
    if (hits == nullptr) {
      fprintf(stderr, "\nPattern %d is not searchable from invalid.defs\n", (int)r + 1);
      UTL_ERROR_PRINT(stderr);
      UTL_ERROR_CLEAR();
      continue;
    }
    const bool hit = hits->hitCount > 0;
    DB_SRCH2_FREE_HITS(hits);
    // No text is written for a pattern hit; DB_CT_VALID supplies a general one.
    if (hit) return (int)r + 1;
  }
  return 0;
}

// The first atom failing the isotope test (1-based), 0 when all pass.
int firstBadIsotope(CtTable *ct) {
  ValidTables &t = state();
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom &atom = ct->atoms[a];
    int index;
    // Atoms without an explicit isotope are not tested.
    if (atom.atomClass != CtAtomElement || DB_CT_GET_ATOM_ATTR_P(&atom, CtAtomIsotope, 1, &index) == nullptr) continue;
    const int z = atom.classValue.number;
    // An element without a list is unrestricted. The size test also covers a table left empty
    // because no path was found.
    if (z <= 0 || z >= kIsotopeElements || z >= (int)t.isotopes.size() || t.isotopes[(size_t)z].empty()) continue;
    int mass = 0;
    if (!DB_CT_UTL_GET_ISOTOPE(ct, a + 1, &mass)) {
      UTL_ERROR_CLEAR();
      continue;
    }
    // With 12, 13 and 14 listed for element 6, mass 13 passes and mass 15 makes this atom the
    // result.
    bool allowed = false;
    for (unsigned short m : t.isotopes[(size_t)z]) allowed = allowed || m == mass;
    if (!allowed) {
      snprintf(message, sizeof message, "isotope for %s :%d ", DB_CT_UTL_ATOMIC_SYMBOL(z), mass);
      return a + 1;
    }
  }
  return 0;
}

// Adds the formal charges of element atoms. Markush references are left out here, since
// DB_CT_VALID_GET_FORMAL_CHARGE adds their parts.
int elementCharge(CtTable *ct) {
  int sum = 0;
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom *atom = &ct->atoms[a];
    if (atom->atomClass != CtAtomElement) continue;
    int index;
    const CtAtomAttr *formal = DB_CT_GET_ATOM_ATTR_P(atom, CtAtomFormalCharge, 1, &index);
    if (formal != nullptr) sum += formal->value.i;
  }
  return sum;
}

struct PartCharges {
  std::vector<CtTable *> seen;
  int sum = 0;
};

// Called for the part tables. A table already seen, compared by pointer, adds nothing, so a part
// used by two atoms counts once. Returns 0 only when it cannot be remembered.
int addPartCharge(void *item, void *arg) {
  auto *charges = (PartCharges *)arg;
  auto *part = (CtTable *)item;
  for (CtTable *seen : charges->seen)
    if (seen == part) return 1;
  if (!utlTryAlloc([&] { charges->seen.push_back(part); })) return 0;
  charges->sum += elementCharge(part);
  return 1;
}

}  // namespace

extern "C" {

// Returns 0 when valid, a 1-based atom number on failure and -1 when no verdict is possible. The
// atoms are first checked in the caller's order, then once more in canonical order if one failed.
KPX_API int DB_CT_VALID_VALENCES(CtTable *ct, const char **message) {
  if (ct == nullptr || message == nullptr) return -1;
  *message = nullptr;
  // Failed lines give -1 as well, but just on the call that loads the table.
  if (ctValidValencesReady() != CtValidLoadReady) return -1;
  bool kekuleOk = false;
  int serial = 0;
  int failing = checkKekuleCopy(ct, false, message, &kekuleOk, &serial);
  if (failing < 0) return -1;
  if (failing > 0) {
    // Another numbering may give another Kekule form: try the canonical one.
    const char *retryMessage = nullptr;
    bool retryOk = false;
    const int retry = checkKekuleCopy(ct, true, &retryMessage, &retryOk, &serial);
    // The retry replaces the first verdict completely. If its copy cannot be made for another
    // reason than memory, the first verdict stands, and so does serial, which is written only
    // after the conversion.
    if (retry >= 0) {
      failing = retry;
      kekuleOk = retryOk;
      *message = retry > 0 ? retryMessage : nullptr;
    } else if (UTL_ERROR_IS("OUT_OF_MEMORY")) {
      // Without the retry the first copy's failure is no verdict.
      *message = nullptr;
      return -1;
    } else {
      UTL_ERROR_CLEAR();
    }
  }
  // Here 1 stands for the failed conversion and does not point at atom 1. It is returned even when
  // the atoms passed.
  if (!kekuleOk) {
    *message = "failed convert to kekule format";
    return 1;
  }
  if (failing == 0) return 0;
  // Report the caller's own atom, not its place in the renumbered copy.
  for (int a = 0; a < ct->atomCount; ++a)
    if (ct->atoms[a].serial == serial) return a + 1;
  return failing;
}

KPX_API int DB_CT_VALID_VALENCES_INIT(const char *fileName) { return initTable(kValences, fileName); }

KPX_API int DB_CT_VALID_ISOTOPES_INIT(const char *fileName) { return initTable(kIsotopes, fileName); }

KPX_API int DB_CT_INVALID_PATTERNS_INIT(const char *fileName) { return initTable(kInvalid, fileName); }

// Returns 1 for an accepted atom and 0 otherwise. Both outputs may be null, and *freeValence is
// written only once the element is known to have a list.
KPX_API int DB_CT_VALIDATE_ATOM(CtTable *ct, CtAtom *atom, const char **messageOut, int *freeValence) {
  auto fail = [messageOut]() {
    if (messageOut) *messageOut = message;
    return 0;
  };
  switch (ctValidValencesReady()) {
    case CtValidLoadReady: break;
    case CtValidLoadLinesFailed: snprintf(message, sizeof message, "FAILED TO INIT VALENCES"); return fail();
    case CtValidLoadFailed: UTL_ERROR_ADD_TRACE("DB_CT_VALIDATE_ATOM"); return fail();
  }
  if (atom == nullptr || atom->atomClass != CtAtomElement) return 1;
  ValidTables &t = state();
  int z = atom->classValue.number;
  // An element with no list is accepted before its valence is even computed.
  if (z > t.highestValence || z >= (int)t.valences.size() || t.valences[(size_t)z].empty()) return 1;
  int valence, charge, free = -100;
  if (!DB_CT_VALID_GET_ATOMP_VALENCE(ct, atom, &valence, &charge, &free)) UTL_ERROR_CLEAR();
  if (freeValence) *freeValence = free;
  if (valence == -100) return 1;
  // Neutral phosphorus with valence 4 and four neighbours is settled here, ahead of the table, so
  // an entry for it has no effect. It fails if the four neighbours are all on the list below; one
  // neighbour such as element 26 makes it pass.
  if (z == 15 && charge == 0 && valence == 4 && atom->neighbourCount == 4 && ct != nullptr) {
    static const int kOrganic[] = {1, 6, 7, 8, 9, 15, 16, 17, 35, 53};
    bool organic = true;
    for (int i = 0; i < 4 && organic; ++i) {
      const CtAtom *other = &ct->atoms[atom->neighbours[i].neighbour];
      bool listed = false;
      for (int number : kOrganic)
        listed = listed || (other->atomClass == CtAtomElement && other->classValue.number == number);
      organic = listed;
    }
    if (!organic) return 1;
    snprintf(message, sizeof message, "valence for P val:4 charge:0");
    return fail();
  }
  int index;
  const CtAtomAttr *spinEntry = DB_CT_GET_ATOM_ATTR_P(atom, CtAtomSpin, 1, &index);
  static const char kSpinLetters[] = {0, 'S', 'D', 'T'};
  char spin = 0;
  // Spin values outside 1 to 3 are treated as no spin, which also keeps the index inside the
  // letter table.
  if (spinEntry != nullptr && spinEntry->value.i >= 1 && spinEntry->value.i <= 3)
    spin = kSpinLetters[spinEntry->value.i];
  for (const ValenceEntry &entry : t.valences[(size_t)z])
    if (entry.valence == valence && entry.charge == charge && entry.spin == spin) return 1;
  // Without a spin the %c writes a zero character, which ends the text right after the charge.
  snprintf(message, sizeof message, "valence for %s val:%d charge:%d%s%c", DB_CT_UTL_ATOMIC_SYMBOL(z), valence, charge,
           spin ? " spin:" : "", spin);
  return fail();
}

KPX_API int DB_CT_VALID_GET_FORMAL_CHARGE(CtTable *ct) {
  if (ct == nullptr) return 0;
  int sum = elementCharge(ct);
  bool markush = false;
  // The traversal of parts is needed only if a Markush reference is present, so the scan stops at
  // the first one.
  for (int a = 0; a < ct->atomCount && !markush; ++a) markush = ct->atoms[a].atomClass == CtAtomMarkushRef;
  if (markush) {
    PartCharges parts;
    // If the traversal fails, the error is dropped and the charges gathered so far are used.
    if (!DB_CT_TRAV_ATOM_MARK_CT(ct, addPartCharge, &parts)) UTL_ERROR_CLEAR();
    sum += parts.sum;
  }
  return sum;
}

// Returns the 1-based atom with a disallowed isotope, 0 when none is found, and -1 for a null
// argument or a table that is not ready.
KPX_API int DB_CT_VALID_ISOTOPES(CtTable *ct, const char **messageOut) {
  if (messageOut != nullptr) *messageOut = nullptr;
  if (ct == nullptr || messageOut == nullptr) return -1;
  if (tableReady(kIsotopes) != CtValidLoadReady) return -1;
  const int bad = firstBadIsotope(ct);
  if (bad > 0) *messageOut = message;
  return bad;
}

// Returns a record number, not an atom. *messageOut is set for rule and atom-list hits but left as
// it was for a pattern hit or no hit, so the caller should set it beforehand.
KPX_API int DB_CT_INVALID_PATTERNS(CtTable *ct, const char **messageOut) {
  if (ct == nullptr || messageOut == nullptr) return 0;
  const int record = invalidPatterns(ct, messageOut);
  if (record < 0) UTL_ERROR_ADD_TRACE("DB_CT_INVALID_PATTERNS");
  return record;
}

// Runs the checks in order and stops at the first failure. Code 1 is the basic test, 2 valences or
// net charge, 3 an invalid structure, 4 isotopes, and -1 a null table. The index is an atom for
// valences and isotopes but a record number for net charge and invalid structures.
KPX_API int DB_CT_VALID(CtTable *ct, int *codeOut, int *indexOut, const char **messageOut) {
  if (messageOut != nullptr) *messageOut = nullptr;
  if (ct == nullptr) {
    if (codeOut != nullptr) *codeOut = -1;
    return 0;
  }
  // Failed lines of the invalid-structure table only print their summary.
  if (tableReady(kInvalid) == CtValidLoadFailed) UTL_ERROR_CLEAR();
  int code = 0, index = 0;
  const char *text = nullptr;
  // Memory that ran out leaves no verdict: the check fails with the
  // allocation failure pending.
  bool shortage = false;
  if (DB_CT_UTL_CT_IS_VALID(ct, &text) != 1) {
    code = 1;
  } else if ((index = DB_CT_VALID_VALENCES(ct, &text)) != 0) {
    // -1: the valence table did not load or no copy could be made.
    code = 2;
    if (index < 0) text = nullptr;
    // The index can be -1 without a shortage, for example when lines of the valence table failed.
    // That is still code 2, but no error is left pending.
    shortage = index < 0 && UTL_ERROR_IS("OUT_OF_MEMORY");
  } else if ((index = invalidPatterns(ct, &text)) < 0) {
    code = 2;
    text = nullptr;
    shortage = true;
  } else if (index != 0) {
    code = 3;
    if (text == nullptr) text = "Invalid pattern found in molecule.  See invalid.defs for details";
  } else if (state().noNetCharge.on && DB_CT_VALID_GET_FORMAL_CHARGE(ct) != 0) {
    snprintf(message, sizeof message, "net charge of %d ", DB_CT_VALID_GET_FORMAL_CHARGE(ct));
    text = message;
    // Shares its code with the valence check; the text and the record number in index tell the two
    // apart.
    code = 2;
    index = state().noNetCharge.record;
  } else {
    text = nullptr;
    if (tableReady(kIsotopes) != CtValidLoadReady) {
      code = 4;
      index = -1;
      shortage = UTL_ERROR_IS("OUT_OF_MEMORY");
    } else if ((index = firstBadIsotope(ct)) != 0) {
      code = 4;
      text = message;
    }
  }
  // An error stays pending only for a shortage, so a caller can tell a missing verdict from a
  // structure that was judged invalid.
  if (shortage) UTL_ERROR_ADD_TRACE("DB_CT_VALID");
  else UTL_ERROR_CLEAR();
  if (codeOut != nullptr) *codeOut = code;
  if (indexOut != nullptr) *indexOut = index;
  if (messageOut != nullptr) *messageOut = text;
  return code == 0 ? 1 : 0;
}

}  // extern "C"
