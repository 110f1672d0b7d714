// Standardisation rules and contexts: the rule file, the rule record derived
// from each line, and the calls that make, extend, select and free contexts.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <new>
#include <string>

#include "ct_standard_internal.h"
#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception.h"
#include "kpxchem/search2d.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

extern "C" {
// Turns lines of paired patterns into rule records and keeps them in contexts that the
// standardisation calls work with. A context owns a main table and a chain of named sets; its
// current pointer says which table is applied. Loading passes the file line by line to
// dbCtStandardReadOneRecord, which handles set marks itself and gives pattern pairs to readRule;
// there both patterns are parsed, aligned, compiled and compared. The calls that standardise all
// end in DB_CT_STANDARD_MAP, and a default context is made on first need.
KPX_API const char *patternKpx = nullptr;
KPX_API const char *targetKpx = nullptr;
}

namespace {

const char kDefaultFile[] = "standard.defs";
const char kReadOne[] = "dbCtStandardReadOneRecord";

// The default record: at most one hit, charges compared, Any also matching
// lone pairs, extended valences and unexpanded references, no expansion.
DbSrch2SrchCtrl defaultCtrl = [] {
  DbSrch2SrchCtrl ctrl = {};
  ctrl.compareCharges = 1;
  ctrl.maxHits = 1;
  ctrl.genericMatching = 1;
  ctrl.markushExpansion = 2;
  return ctrl;
}();

// Shared by all callers of DB_CT_STANDARD. It is created there or by DB_CT_STANDARD_INIT_DEFAULT
// and forgotten when DB_CT_STANDARD_FREE_CONTEXT is given the same pointer.
StandardContext *defaultContext = nullptr;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isHydrogen(const CtAtom &atom) { return atom.atomClass == CtAtomElement && atom.classValue.number == 1; }

int hydrogenCount(const CtTable *ct) {
  int n = 0;
  for (int a = 0; a < ct->atomCount; ++a)
    if (isHydrogen(ct->atoms[a])) ++n;
  return n;
}

// Also used on a half-built rule when a line is refused. The lists that userAttrs points to belong
// to the atoms of rule.second, so just the outer array is freed here.
void freeRule(StandardRule &rule) {
  DB_SRCH2_CLOSE_PATTERN(rule.compiled);
  DB_CT_DELETE_CT(rule.first);
  DB_CT_DELETE_CT(rule.second);
  int *arrays[] = {rule.bondChanged, rule.newBondType, rule.atomChanged,  rule.newCharge,
                   rule.newSpin,     rule.lonePair,    rule.userAttrCount};
  for (int *array : arrays) UTL_DMEM_FREE(array, __FILE__, __LINE__);
  UTL_DMEM_FREE(rule.userAttrs, __FILE__, __LINE__);
  UTL_DMEM_FREE(rule.texts, __FILE__, __LINE__);
  memset(&rule, 0, sizeof rule);
}

// Works through the named sets by recursion, as a set holds a table of its own. The next pointer
// is read before the set that contains it is freed.
void freeTable(StandardRuleTable &table) {
  for (int r = 0; r < table.count; ++r) freeRule(table.rules[r]);
  UTL_DMEM_FREE(table.rules, __FILE__, __LINE__);
  for (StandardRuleSet *set = table.firstSet; set != nullptr;) {
    StandardRuleSet *next = set->next;
    freeTable(set->table);
    UTL_DMEM_FREE(set->name, __FILE__, __LINE__);
    UTL_DMEM_FREE(set, __FILE__, __LINE__);
    set = next;
  }
  memset(&table, 0, sizeof table);
}

// Moves the extra hydrogen at atom position p of ct, with its one bond, to
// the last atom and bond positions; later atoms and bonds move up one place.
bool moveHydrogenLast(CtTable *ct, int p) {
  // The atom at p must have exactly one neighbour, which readRule checks before calling.
  const int n = ct->atomCount;
  if (p != n - 1) {
    int *order = (int *)UTL_DMEM_ALLOC(sizeof(int) * (size_t)n, __FILE__, __LINE__);
    if (order == nullptr) return false;
    // Gives the new position for an old one: with n = 4 and p = 1 the order is 0, 3, 1, 2.
    for (int i = 0; i < n; ++i) order[i] = i < p ? i : i == p ? n - 1 : i - 1;
    const int ok = DB_CT_UTL_RENUMBER_CT(ct, order);
    UTL_DMEM_FREE(order, __FILE__, __LINE__);
    if (!ok) return false;
  }
  CtBond *const moving = ct->atoms[n - 1].neighbours[0].bond;
  CtBond *const last = &ct->bonds[ct->bondCount - 1];
  if (moving == last) return true;
  // The copy is taken first because the shift below overwrites this slot.
  CtBond moved = *moving;
  memmove(moving, moving + 1, sizeof(CtBond) * (size_t)(last - moving));
  *last = moved;
  // Atoms point into the bond array, so their pointers must follow the shift. With five bonds and
  // the moved one at index 1, a pointer to index 1 becomes 4, one to 3 becomes 2, and one to 0
  // stays.
  for (int a = 0; a < n; ++a)
    for (int j = 0; j < ct->atoms[a].neighbourCount; ++j) {
      CtBond *&at = ct->atoms[a].neighbours[j].bond;
      if (at == moving) at = last;
      else if (at > moving && at <= last) --at;
    }
  return true;
}

// Asks for at least one element, so that a null result means failed memory even when a rule has no
// common bonds.
int *intArray(int n) { return (int *)UTL_DMEM_CALLOC((size_t)(n > 0 ? n : 1), sizeof(int), __FILE__, __LINE__); }

int countEntries(const CtAtom &atom, int code) {
  int n = 0;
  for (int i = 0; i < atom.attrCount; ++i)
    if (atom.attrs[i].code == code) ++n;
  return n;
}

// Gives the first entry with the code; countEntries tells callers whether there are more.
const CtAtomAttr *entryOf(const CtAtom &atom, int code) {
  for (int i = 0; i < atom.attrCount; ++i)
    if (atom.attrs[i].code == code) return &atom.attrs[i];
  return nullptr;
}

// True for no expression or for one built of nested And nodes alone. Any other operator leaves it
// open which value the atom should get, so deriveChanges takes no charge or spin from it.
bool plainExpression(const CtExprNode *node) {
  if (node == nullptr) return true;
  if (node->op != CtExprAnd) return false;
  for (int i = 0; i < node->count; ++i)
    if (node->children[i].kind == CtExprSubNode && !plainExpression(node->children[i].value.node)) return false;
  return true;
}

// What the second pattern changes, position by position.
bool deriveChanges(StandardRule &rule) {
  // One more slot than the common atoms when a hydrogen is added or removed; the loop over atoms
  // below leaves that slot zero.
  const int atoms = rule.commonAtoms + (rule.hydrogenMode != kStdNoHydrogen ? 1 : 0);
  rule.bondChanged = intArray(rule.commonBonds);
  rule.newBondType = intArray(rule.commonBonds);
  rule.atomChanged = intArray(atoms);
  rule.newCharge = intArray(atoms);
  rule.newSpin = intArray(atoms);
  rule.lonePair = intArray(atoms);
  rule.userAttrCount = intArray(atoms);
  rule.userAttrs = (CtAtomAttr **)UTL_DMEM_CALLOC((size_t)atoms, sizeof(CtAtomAttr *), __FILE__, __LINE__);
  // Whatever was allocated stays in the rule, and the caller releases it through freeRule.
  if (!rule.bondChanged || !rule.newBondType || !rule.atomChanged || !rule.newCharge || !rule.newSpin ||
      !rule.lonePair || !rule.userAttrCount || !rule.userAttrs)
    return false;
  for (int b = 0; b < rule.commonBonds; ++b) {
    int firstTerms = 0, secondTerms = 0;
    const int from = DB_CT_GET_BOND_TYPE(rule.first, b + 1, &firstTerms, nullptr);
    const int to = DB_CT_GET_BOND_TYPE(rule.second, b + 1, &secondTerms, nullptr);
    // Just a plain type on both sides counts as a change: single against double is recorded, while
    // a bond that allows two types is left as it was matched.
    if (from == to || firstTerms != 1 || secondTerms != 1) continue;
    rule.bondChanged[b] = 1;
    rule.newBondType[b] = to;
    ++rule.bondChangeCount;
  }
  for (int a = 0; a < rule.commonAtoms; ++a) {
    const CtAtom &x = rule.first->atoms[a], &y = rule.second->atoms[a];
    const bool charges = entryOf(x, CtAtomFormalCharge) && entryOf(y, CtAtomFormalCharge);
    const bool spins = entryOf(x, CtAtomSpin) && entryOf(y, CtAtomSpin);
    // One value stated on both sides is enough to take both from the second pattern. If both state
    // a charge and the second alone states a spin, the spin is recorded too.
    if (charges || spins) {
      const CtAtomAttr *charge = entryOf(y, CtAtomFormalCharge), *spin = entryOf(y, CtAtomSpin);
      const bool simple = countEntries(y, CtAtomFormalCharge) <= 1 && countEntries(y, CtAtomSpin) <= 1 &&
                          (charge == nullptr || charge->second.i == QueryCompareEq) && plainExpression(y.expression);
      if (simple) {
        if (charge != nullptr) {
          rule.atomChanged[a] |= kStdChangeCharge;
          rule.newCharge[a] = charge->value.i;
        }
        if (spin != nullptr) {
          rule.atomChanged[a] |= kStdChangeSpin;
          rule.newSpin[a] = spin->value.i;
        }
        // Counts atoms, so one that changes both charge and spin adds 1.
        if (rule.atomChanged[a]) ++rule.atomChangeCount;
      }
    }
    if (y.atomClass == CtAtomLonePair) {
      rule.lonePair[a] = 1;
      ++rule.lonePairCount;
    }
    if (y.presenceMask & (CtAtomUserFlag | CtAtomUserValue)) {
      rule.userAttrCount[a] = y.attrCount;
      // Borrowed from the second pattern, which therefore has to live as long as the rule. The
      // count covers all attributes of the atom, and the application picks out user values and
      // flags.
      rule.userAttrs[a] = y.attrs;
      ++rule.userAtomCount;
    }
  }
  return true;
}

// A refused line: its message is printed; the error says why.
int refuse() {
  // A more exact error from a parser or allocator is kept and just gets the trace.
  if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("DB_CT", "STANDARD", "ERROR", "INVALID_RULE", kReadOne);
  else UTL_ERROR_ADD_TRACE(kReadOne);
  return 0;
}

int refuse(const char *format, const char *first, const char *second) {
  fprintf(stderr, format, first, second);
  return refuse();
}

int refuseNoMemory() {
  fprintf(stderr, "Memory Alloation Error in dbCtStandardReadOneRecord\n");
  return refuse();
}

// Between a set mark and its end mark, rules go to the newest set. Otherwise they go to the
// current table, which is the main one except while DB_CT_STANDARD_CONTEXT_BY_RULESET is running.
StandardRuleTable &lineTable(StandardContext *context) {
  StandardRuleTable &main = context->main;
  if (main.inSet && main.lastSet != nullptr) return main.lastSet->table;
  return *context->current;
}

// Reads one rule into a free slot of the table: 1, or 0 refused.
int readRule(StandardContext *context, const std::string &firstText, const std::string &secondText) {
  StandardRuleTable &table = lineTable(context);
  // Room grows by twenty rules at a time and the array may move, so a pointer to a rule should not
  // be kept while lines are still being added.
  if (table.count == table.capacity) {
    void *grown = UTL_DMEM_RECALLOC(table.rules, sizeof(StandardRule) * (size_t)table.capacity,
                                    sizeof(StandardRule) * 20, __FILE__, __LINE__);
    if (grown == nullptr) return refuseNoMemory();
    table.rules = (StandardRule *)grown;
    table.capacity += 20;
  }
  // Built aside and copied into the table as the last step, so a refused line leaves the count and
  // the earlier rules as they were.
  StandardRule rule = {};
  const char *a = firstText.c_str(), *b = secondText.c_str();
  // These point into the caller's strings, so they are reset to null on each way out of this
  // function.
  patternKpx = a;
  targetKpx = b;
  auto fail = [&](int result) {
    // The reason for the refusal has to survive the freeing of the partial rule.
    UTL_ERROR_PUSH();
    freeRule(rule);
    UTL_ERROR_POP();
    patternKpx = targetKpx = nullptr;
    return result;
  };
  rule.first = DB_IMPORT_KPX(a);
  rule.second = rule.first != nullptr ? DB_IMPORT_KPX(b) : nullptr;
  if (rule.second == nullptr) return fail(refuse("Failed parsing standard.defs kpxs:%s %s\n", a, b));
  const int h1 = hydrogenCount(rule.first), h2 = hydrogenCount(rule.second);
  // Compares atoms other than hydrogen: 5 atoms with 4 hydrogens against 4 atoms with 3 leaves 1
  // on each side, which passes, and the hydrogen difference of 1 passes the next test.
  if (rule.first->atomCount - h1 != rule.second->atomCount - h2)
    return fail(refuse("The number of heavy atoms are different in the two KPXs:\n%s\n%s\n", a, b));
  if (h1 - h2 > 1 || h2 - h1 > 1)
    return fail(refuse("The number of hydogens differ by more than one atoms in the two KPXs:\n%s\n%s\n", a, b));
  CtTable *smaller = rule.first, *larger = rule.second;
  if (h1 != h2) {
    rule.hydrogenMode = rule.second->atomCount > rule.first->atomCount ? kStdAddsHydrogen : kStdRemovesHydrogen;
    if (rule.hydrogenMode == kStdRemovesHydrogen) std::swap(smaller, larger);
    int extra = larger->atomCount - 1;
    for (int p = 0; p < larger->atomCount; ++p) {
      const CtAtom &x = larger->atoms[p];
      // Finds the first place where the larger pattern departs from the smaller. C, H, O against
      // C, O differs at position 1, so that hydrogen is the extra one; C, H, H against C, H is
      // found at 2, past the end of the smaller.
      const bool differs = p >= smaller->atomCount || x.atomClass != smaller->atoms[p].atomClass ||
                           x.classValue.number != smaller->atoms[p].classValue.number;
      if (differs && isHydrogen(x) && x.neighbourCount == 1) {
        extra = p;
        break;
      }
    }
    if (larger->atoms[extra].neighbourCount != 1)
      return fail(refuse("The extra hydrogen of the two KPXs is not bonded to one atom:\n%s\n%s\n", a, b));
    // With the extra hydrogen and its bond last, the remaining atoms and bonds can be compared by
    // equal positions in both patterns.
    if (!moveHydrogenLast(larger, extra)) {
      UTL_ERROR_ADD_TRACE(kReadOne);
      return fail(0);
    }
    const int last = larger->atomCount - 1;
    // The meaning depends on the mode: for an added hydrogen it is the atom that will carry it,
    // for a removed one the hydrogen itself, last in the first pattern.
    rule.hydrogenAtom = rule.hydrogenMode == kStdAddsHydrogen ? larger->atoms[last].neighbours[0].neighbour : last;
  }
  rule.commonAtoms = smaller->atomCount;
  rule.commonBonds = rule.first->bondCount < rule.second->bondCount ? rule.first->bondCount : rule.second->bondCount;
  // Must follow the renumbering above, since the application asks for matched atoms and bonds by
  // their position in the pattern.
  if (!DB_SRCH2_OPEN_PATTERN(rule.first, context->ctrl, &rule.compiled)) {
    rule.compiled = nullptr;
    return fail(0);
  }
  const size_t la = strlen(a), lb = strlen(b);
  // Two extra bytes, for the space between the texts and the final zero: lengths 3 and 4 need 9.
  rule.texts = (char *)UTL_DMEM_ALLOC(la + lb + 2, __FILE__, __LINE__);
  if (rule.texts == nullptr || !deriveChanges(rule)) {
    UTL_ERROR_ADD_TRACE(kReadOne);
    return fail(0);
  }
  memcpy(rule.texts, a, la);
  rule.texts[la] = ' ';
  memcpy(rule.texts + la + 1, b, lb + 1);
  // The table now owns everything the record points to, so fail must not be called after this.
  table.rules[table.count++] = rule;
  patternKpx = targetKpx = nullptr;
  return 1;
}

// Takes the text up to the first blank as the first field and the rest of the line as the second.
// Gives 1 for a line that was used or skipped as a comment and 0 for a refused one.
int dbCtStandardReadOneRecord(const char *line, StandardContext *context) {
  const char *cut = line;
  while (*cut != '\0' && !isBlank(*cut)) ++cut;
  if (*cut == '\0') {
    // Compared with the whole line, and tested before the comment rule below because the mark also
    // starts with #.
    if (strcmp(line, "#@END_SET") == 0) {
      context->main.inSet = 0;
      return 1;
    }
    if (line[0] == '#') return 1;
    fprintf(stderr, "standard.defs:second kpx not found for kpx:%s\n", line);
    return refuse();
  }
  std::string first(line, (size_t)(cut - line));
  while (isBlank(*cut)) ++cut;
  std::string second(cut);
  if (first == "#@RULE_SET") {
    StandardRuleTable &main = context->main;
    // Sets do not nest: the open one has to be ended before another is declared.
    if (main.inSet) {
      fprintf(stderr, "New rule set declaration <%.32s> found while processing rule set %s\n", second.c_str(),
              main.lastSet->name);
      return refuse();
    }
    StandardRuleSet *set = (StandardRuleSet *)UTL_DMEM_CALLOC(1, sizeof(StandardRuleSet), __FILE__, __LINE__);
    char *name = set != nullptr ? UTL_DSTR_SAVE(second.c_str(), __FILE__, __LINE__) : nullptr;
    if (name == nullptr) {
      UTL_DMEM_FREE(set, __FILE__, __LINE__);
      return refuseNoMemory();
    }
    set->name = name;
    if (main.lastSet != nullptr) main.lastSet->next = set;
    else main.firstSet = set;
    // Appending keeps sets in the order of declaration, and lineTable finds the open set through
    // this pointer.
    main.lastSet = set;
    main.inSet = 1;
    return 1;
  }
  if (first[0] == '#') return 1;
  return readRule(context, first, second);
}

struct FileReading {
  StandardContext *context;
  int rejected;
};

// Returning 1 asks for the next line and 0 ends the reading. Empty lines are passed over here,
// because the record reader would refuse them.
int readFileLine(char *line, void *arg) {
  FileReading *reading = (FileReading *)arg;
  if (line[0] == '\0') return 1;
  utlGuardAllocElse(
      kReadOne,
      [&] {
        if (!dbCtStandardReadOneRecord(line, reading->context)) ++reading->rejected;
      },
      [&] { ++reading->rejected; });
  // Memory that ran out ends the reading; other refusals are counted and the
  // reading goes on, so that every refused line is reported.
  if (UTL_ERROR_IS("OUT_OF_MEMORY")) return 0;
  // The next line starts without a pending error; the failure lives on in the rejected count,
  // which dbCtStandardInit tests.
  UTL_ERROR_CLEAR();
  return 1;
}

bool fileExists(const char *path) {
  struct stat info;
  return stat(path, &info) == 0;
}

// The rule file: a name with a directory part as given; else the tables
// directory's file, or the bare name when the tables directory lacks it.
// An owned copy, or NULL with the error pending.
char *dbCtRuleFilePath(const char *fileName, const char *defaultName) {
  // An empty name counts as no name, so the default one is used.
  const bool named = fileName != nullptr && fileName[0] != '\0';
  const char *path = named && strchr(fileName, '/') != nullptr ? fileName : nullptr;
  if (path == nullptr) {
    path = UTL_TABLES_FILESPEC(named ? fileName : defaultName);
    if (named && (path == nullptr || !fileExists(path))) {
      if (path == nullptr) {
        // Lack of memory is reported as it is; any other failure to build the path is dropped,
        // because the bare name is tried instead.
        if (UTL_ERROR_IS("OUT_OF_MEMORY")) return nullptr;
        UTL_ERROR_CLEAR();
      }
      path = fileName;
    }
    if (path == nullptr) return nullptr;
  }
  return UTL_DSTR_SAVE(path, __FILE__, __LINE__);
}

// The search control is left alone, as it belongs to the caller or is the static default.
void freeContext(StandardContext *context) {
  if (context == nullptr) return;
  freeTable(context->main);
  UTL_DMEM_FREE(context->path, __FILE__, __LINE__);
  UTL_DMEM_FREE(context, __FILE__, __LINE__);
}

StandardContext *initFails(StandardContext *context) {
  UTL_ERROR_PUSH();
  freeContext(context);
  UTL_ERROR_POP();
  UTL_ERROR_ADD_TRACE("DB_CT_STANDARD_INIT");
  return nullptr;
}

// Both patterns of each rule of the main table must join the same atom pairs
// bond for bond (the pattern without the extra hydrogen decides which bonds).
bool verifyTable(const StandardRuleTable &table) {
  for (int r = 0; r < table.count; ++r) {
    const StandardRule &rule = table.rules[r];
    // For a rule that keeps its hydrogens this is the second pattern, and either choice would do
    // since both have the same atoms.
    const CtTable *without = rule.hydrogenMode == kStdAddsHydrogen ? rule.first : rule.second;
    const CtTable *with = without == rule.first ? rule.second : rule.first;
    if (dbCtSameBonding(without, with)) continue;
    fprintf(stderr, "The bonding pattern is not consistent between the  KPXs on row %d\n", r);
    UTL_ERROR_SET("DB_CT", "STANDARD", "ERROR", "INCONSISTENT_BONDING", "dbCtStandardVerifyTable");
    return false;
  }
  return true;
}

StandardContext *dbCtStandardInit(const char *fileName, DbSrch2SrchCtrl *ctrl) {
  StandardContext *context = (StandardContext *)UTL_DMEM_CALLOC(1, sizeof(StandardContext), __FILE__, __LINE__);
  if (context == nullptr) return initFails(nullptr);
  // Just the pointer is stored, and later rules and applications read through it, so the caller's
  // control must outlive the context.
  context->ctrl = ctrl != nullptr ? ctrl : &defaultCtrl;
  context->current = &context->main;
  context->path = dbCtRuleFilePath(fileName, kDefaultFile);
  if (context->path == nullptr) return initFails(context);
  FileReading reading = {context, 0};
  const int loaded = DB_CT_LOAD_DEF_FILE(context->path, &reading, 0, readFileLine);
  // One refused line is enough to discard the whole context, after the readable rest of the file
  // has been gone through.
  if (loaded <= 0 || reading.rejected > 0) {
    fprintf(stderr, "Failed to load filename %s for standardization rules.\n", context->path);
    // readFileLine clears the errors of refused lines, so one is set here for the caller to see.
    if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("DB_CT", "STANDARD", "ERROR", "INVALID_RULE", "DB_CT_STANDARD_INIT");
    // A file that cannot be opened gives null with no error pending, unlike the other failures,
    // which leave theirs set.
    if (UTL_ERROR_IS("OPEN_FAILED")) {
      UTL_ERROR_CLEAR();
      UTL_ERROR_PUSH();
      freeContext(context);
      UTL_ERROR_POP();
      return nullptr;
    }
    return initFails(context);
  }
  if (!verifyTable(context->main)) {
    UTL_ERROR_ADD_TRACE("dbCtStandardVerifyTable");
    return initFails(context);
  }
  return context;
}

}  // namespace

extern "C" {

KPX_API StandardContext *DB_CT_STANDARD_INIT(const char *fileName, DbSrch2SrchCtrl *ctrl) {
  return dbCtStandardInit(fileName, ctrl);
}

KPX_API int DB_CT_STANDARD_INIT_DEFAULT(const char *fileName, DbSrch2SrchCtrl *ctrl) {
  // An existing default is kept, and the call fails; it has to be freed before another can take
  // its place.
  if (defaultContext != nullptr) {
    fprintf(stderr, "DB_CT_STANDARD() default context already set.\n");
    return 0;
  }
  defaultContext = dbCtStandardInit(fileName, ctrl);
  return defaultContext != nullptr ? 1 : 0;
}

KPX_API int DB_CT_STANDARD(CtTable *ct, int *changes) {
  if (changes) *changes = 0;
  // The first call loads the default file. A failed load is not remembered, so the next call tries
  // again.
  if (defaultContext == nullptr) defaultContext = dbCtStandardInit(nullptr, nullptr);
  if (defaultContext == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_STANDARD");
    return 0;
  }
  return DB_CT_STANDARD_MAP(ct, changes, nullptr, defaultContext);
}

KPX_API int DB_CT_STANDARD_CONTEXT(CtTable *ct, StandardContext *context, int *changes) {
  return DB_CT_STANDARD_MAP(ct, changes, nullptr, context);
}

// Applies the named sets in the order of names, a list ended by a null pointer, and reports the
// sum of their changes. The main table's own rules are not applied.
KPX_API int DB_CT_STANDARD_CONTEXT_BY_RULESET(CtTable *ct, StandardContext *context, int *changes,
                                              const char *names[]) {
  if (changes) *changes = 0;
  if (context == nullptr || context->main.firstSet == nullptr) {
    fprintf(stderr, "There are no rules sets defined in the provided context\n");
    return 0;
  }
  int result = 1, total = 0;
  for (int i = 0; names != nullptr && names[i] != nullptr && result; ++i) {
    // The search stops at the first match, so of two sets with one name the earlier declared is
    // used.
    StandardRuleSet *set = context->main.firstSet;
    while (set != nullptr && strcmp(set->name, names[i]) != 0) set = set->next;
    if (set == nullptr) {
      fprintf(stderr, "Rule <%.32s> not found.\n", names[i]);
      // An unknown name ends the loop but does not alter result; what earlier sets changed stays
      // in the table and in the total.
      break;
    }
    // The application reads its rules from this pointer, so the context is altered for the
    // duration of the call and cannot serve two callers at once.
    context->current = &set->table;
    int made = 0;
    result = DB_CT_STANDARD_MAP(ct, &made, nullptr, context);
    total += made;
  }
  // Without this, later calls with the same context would go on using the last set instead of the
  // main table.
  context->current = &context->main;
  if (changes) *changes = total;
  return result;
}

// Accepts the same lines as the file, set marks included, so a set opened by one call receives the
// rules of the following calls until its end mark.
KPX_API int DB_CT_STANDARD_ADD_CUSTOM_RULE(const char *line, StandardContext *context) {
  if (line == nullptr || context == nullptr) return 0;
  return utlGuardAlloc("DB_CT_STANDARD_ADD_CUSTOM_RULE", 0,
                       [&] { return dbCtStandardReadOneRecord(line, context) ? 1 : 0; });
}

KPX_API void DB_CT_STANDARD_FREE_CONTEXT(StandardContext *context) {
  // Makes the next DB_CT_STANDARD load a fresh default instead of using freed memory.
  if (context == defaultContext) defaultContext = nullptr;
  freeContext(context);
}

// The map, when asked for, belongs to the caller. Entry 0 holds the old atom count and entry i the
// new number of atom i, or -1 if deleted: losing atom 3 of 4 gives 4, 1, 2, -1, 3.
KPX_API int DB_CT_STANDARD_MAP(CtTable *ct, int *changes, int **atomMap, StandardContext *context) {
  if (changes) *changes = 0;
  if (atomMap) *atomMap = nullptr;
  if (context == nullptr || !dbCtStandardApply(ct, context, changes, atomMap)) {
    UTL_ERROR_ADD_TRACE("DB_CT_STANDARD_MAP");
    return 0;
  }
  return 1;
}

// Reads pairs as n couples of atom class and value. The couple CtAtomElement, 1 counts hydrogens,
// and with invert set it counts the other atoms. A null table counts as having none.
KPX_API int DB_CT_COUNT_ATOMS_BY_TYPE(CtTable *ct, int n, const int *pairs, int invert, int *count) {
  int found = 0;
  const int atoms = ct != nullptr ? ct->atomCount : 0;
  // Without a list every atom is counted, and invert has no effect.
  if (n <= 0 || pairs == nullptr) found = atoms;
  else
    for (int a = 0; a < atoms; ++a) {
      const CtAtom &atom = ct->atoms[a];
      // A reference atom carries a name instead of a number, so it is matched with value 0.
      const int value = atom.atomClass == CtAtomMarkushRef ? 0 : atom.classValue.number;
      bool listed = false;
      for (int k = 0; k < n && !listed; ++k) listed = pairs[2 * k] == (int)atom.atomClass && pairs[2 * k + 1] == value;
      if (listed != (invert != 0)) ++found;
    }
  if (count) *count = found;
  return 1;
}

}  // extern "C"
