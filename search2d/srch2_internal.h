// Private helpers shared by the modules of the 2D search.
//
// Data model. A compiled pattern borrows its CT, which compilation normalises, ring-perceives and,
// for stereo searches, puts into N/I form in place. Its search tree is an array of nodes (a root,
// extensions, ring closures) over 0-based pattern atoms; its search state holds the mapping (per
// pattern atom the 0-based structure atoms it stands for, used and absorbed flags per structure
// atom, the bond map), the stereo definitions, up to DB_SRCH2_MAX_REL_GROUPS relative groups per
// side and the Rx tracking. Accessors take 1-based pattern atoms and answer 1-based structure
// atoms. A search also changes its structure: DB_SRCH2_SEARCH and DB_SRCH2_SEARCH_PATTERN (unless
// told it is prepared) put it in the same normal, ring-perceived (and N/I) form; each atom's
// extendedConnectivity becomes its covered mark and each Markush atom's order is forced, except
// where nothing in the search reads a mark: such a search passes over the structure only as far
// as it needs (the driver's pass, below); markCovered sets the cover of mapped atoms. What
// the pattern and definition records have no room for is kept in tables of the module: the facts
// and registrations of each open pattern keyed by its address, the part trees, range tables and
// named-group flags of each Markush definition keyed by definition and serial (shared by the open
// patterns that use them, with reference counts), and the IS=/NOT= sub-search of each query list
// node.
//
// Ownership. Patterns, trees, hit sets and mapping lists are on the tracked heap (the SRCH2_*
// macros); a hit set belongs to the caller. A pattern borrows its CT and the definitions it refers
// to. Each search's mapping arrays and per-atom marks come from blocks the driver keeps per thread
// and nesting depth, on the plain heap and released at thread exit (past the deepest level kept,
// the mapping comes from the tracked heap and the search does without the marks); the IS=/NOT=
// sub-searches are built at first use and freed at the end of the outer search.
//
// Module state, process-wide because the library serves one thread at a time: the tables above,
// the stop flag and the polymer flags. The stop flag is set by the interrupt handler (when the
// control record asks for the trap) and at the time limit, which a watchdog thread keeps on the
// wall clock; every search started through an entry point clears it, the searches the module nests
// keep it, and every level reads it in place.
//
// Failures. Errors are raised as ("SRCH2", "SEARCH", "ERROR", code, function) and every failing
// step adds its trace; entry points answer nullptr, freeing the hit set with the clean-up bracketed
// by UTL_ERROR_PUSH/UTL_ERROR_POP. Some pattern checks only print their message and fail with
// nothing pending. A stop is no failure: the hits found so far come back marked interrupted.
// std::bad_alloc is caught where the containers are used and raised as ("SRCH2", "SEARCH",
// "ERROR", "OUT_OF_MEMORY", function); a driver block that cannot grow raises the heap's own
// ("UTL", "DMEM", "ERROR", "OUT_OF_MEMORY", ...).
#ifndef KPXCHEM_SEARCH2D_SRCH2_INTERNAL_H
#define KPXCHEM_SEARCH2D_SRCH2_INTERNAL_H

#include <stdio.h>
#include <string.h>

#include "rarozoduz.h"
#include "rarozoduz_cxx.h"
#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception.h"
#include "kpxchem/search2d.h"
#include "kpxchem/combinatorial.h"

#define SRCH2_ALLOC(size) UTL_DMEM_ALLOC((size), __FILE__, __LINE__)
#define SRCH2_CALLOC(count, size) UTL_DMEM_CALLOC((count), (size), __FILE__, __LINE__)
#define SRCH2_REALLOC(block, size) UTL_DMEM_REALLOC((block), (size), __FILE__, __LINE__)
#define SRCH2_FREE(block) UTL_DMEM_FREE((block), __FILE__, __LINE__)

// The 2D search's allocation failure (utlAllocFailed).
inline constexpr UtlAllocSource kSrch2Alloc = {"SRCH2", "SEARCH", "ERROR"};

// ---- Stop flag (set by the interrupt handler and the watchdog thread) ----
// Read at every level of a search, so read in place rather than by a call.
extern int gDbSrch2Stop;
static inline int dbSrch2Stopped(void) { return __atomic_load_n(&gDbSrch2Stop, __ATOMIC_RELAXED); }
static inline void dbSrch2SetStop(int value) { __atomic_store_n(&gDbSrch2Stop, value, __ATOMIC_RELAXED); }

// Set while a polymer support is built: undefined Markush references are
// then accepted in patterns. Also the release flag of polymer variants.
extern int gDbSrch2InPolymer;

// The control record of the functional-group and R/X-group searches: hit
// mode 4 (each hit a distinct set of structure atoms), charges, isotopes and
// stereo compared, every other word 0.
inline DbSrch2SrchCtrl dbSrch2DistinctAtomSetsCtrl(void) {
  DbSrch2SrchCtrl ctrl;
  memset(&ctrl, 0, sizeof(ctrl));
  ctrl.hitMode = DbSrch2HitsUniqueAtoms;
  ctrl.compareCharges = 1;
  ctrl.compareIsotopes = 1;
  ctrl.stereoMode = 1;
  return ctrl;
}

// ---- Search data kept per Markush definition -------------------------------
// The definition record has no room for the part-tree and range tables, so
// the search keeps them in a table of its own keyed by the definition and
// its serial (a released definition's entry is never taken for a new one).
typedef struct DbSrch2PartTree {
  DbSrch2SearchTree trees[2];
  int attachAtoms[2];  // 1-based part atoms, the forced roots
  int leadingNonCovering[2];
  int variantCount;  // 0 to 2
  int nodeCount;
} DbSrch2PartTree;

typedef struct DbSrch2RangeEntry {
  int occurrences;          // uses in the current partial mapping
  int refCount;             // first entry only
  CtOccursNode *condition;  // borrowed from the part CT, nullptr none
} DbSrch2RangeEntry;

typedef struct DbSrch2DefData {
  DbSrch2PartTree **partTrees;  // one per part, nullptr for none
  int partTreeCount;
  int partTreeRefs;  // open patterns using the table
  DbSrch2RangeEntry *rangeTable;
  int rangeCount;
  int namedGroupStructId;   // structure id of the cached named-group flags
  int namedGroupNoted;      // 1 once an id was noted
  int namedGroupAtomCount;  // entries of the definition's atom-flag array
} DbSrch2DefData;

// The definition's data; created zero-filled when create is non-zero (nullptr
// with an error pending when memory runs out), else nullptr when absent.
DbSrch2DefData *dbSrch2DefData(MarkushDef *def, int create);

// The Markush definition of a pattern or structure atom, nullptr for none. A
// link may have outlived its definition (the definitions it was bound to
// were released): the core's binding call drops such a link and binds the
// name anew among the global definitions of the namespace it was read in, so
// the link is not followed raw. An unbound atom is left unbound.
static inline MarkushDef *dbSrch2AtomDef(const CtAtom *atom) {
  if (atom->atomClass != CtAtomMarkushRef || atom->markushDef == nullptr) return nullptr;
  DB_CT_CONNECT_MARKUSH(const_cast<CtAtom *>(atom), atom->markushNamespace, nullptr);
  return atom->markushDef;
}

// The non-isomeric stereo form of a CT (srch2_prep.cpp).
int dbSrch2MakeNiFormat(CtTable *ct);

// ---- Pattern facts and the structure screen (srch2_screen.cpp) ------------
// What a search needs to know of its pattern before it starts, worked out
// once when the pattern is compiled. A plain ring pattern (element atoms
// without query expressions, bonds with no term but their type, at most 64
// atoms, a ring) also records what each of its atoms needs: element,
// degree, ring membership, cover and how many neighbours of each kind. A
// search then marks, per structure atom, the pattern atoms it could stand
// for, refuses a structure without enough such atoms, and passes over
// unmarked candidates. Every atom of a complete mapping is marked for the
// pattern atom it stands for, so the hits and their order are those of the
// search without the screen.
enum { DB_SRCH2_SCREEN_ATOMS = 64, DB_SRCH2_SCREEN_KEYS = 16 };

// A kind of neighbour: element, pattern bond type, ring bond.
typedef struct DbSrch2NeighbourKey {
  int element;
  unsigned int bondMask;
  int ringBond;
} DbSrch2NeighbourKey;

// The needs shared by one or more pattern atoms.
typedef struct DbSrch2AtomNeed {
  int element;
  int degree;
  int ring;
  int cover;
  int images;                // pattern atoms whose needs include these (distinct images)
  unsigned long long atoms;  // bit per pattern atom with exactly these needs
  unsigned int keysNeeded;   // bit per key with a count above 0
  unsigned char keyCounts[DB_SRCH2_SCREEN_KEYS];
} DbSrch2AtomNeed;

// The counts a structure must hold for a pattern of element and generic
// atoms to hit it: the structure atoms that could stand for the pattern's
// atoms of each element, the structure bonds that could stand for its bonds
// of each simple type. Distinct pattern atoms (and so bonds) of such a
// pattern map to distinct structure atoms (bonds).
enum { DB_SRCH2_COUNT_KINDS = 8 };

typedef struct DbSrch2CountNeed {
  unsigned int what;  // atomic number, or bond simple-type mask
  int count;
} DbSrch2CountNeed;

typedef struct DbSrch2PatternFacts {
  int quiet;      // dbSrch2QuietPattern
  int noMarkush;  // no Markush atom: requiredHeavy holds
  int requiredHeavy;
  int countScreen;  // the element and bond needs below hold
  int elementNeedCount;
  int bondNeedCount;
  DbSrch2CountNeed elementNeeds[DB_SRCH2_COUNT_KINDS];
  DbSrch2CountNeed bondNeeds[DB_SRCH2_COUNT_KINDS];
  int screened;          // plain ring pattern: the needs below hold
  int screenNeighbours;  // the neighbour needs are worth their cost
  int keyCount;
  int needCount;               // needs in element order
  signed char firstNeed[128];  // per atomic number: its first need, -1 none
  // The keys a neighbour meets, as bits: those of its element, of its bond's
  // simple type (0, no simple type, meets all) and, off a ring bond, those
  // that need none.
  unsigned short elementKeys[128];
  unsigned short bondTypeKeys[256];
  unsigned short chainKeys;
  DbSrch2NeighbourKey keys[DB_SRCH2_SCREEN_KEYS];
  DbSrch2AtomNeed needs[DB_SRCH2_SCREEN_ATOMS];
  // The bonds of the tree's root atom by plain simple type, for the root
  // screen of engine runs (dbSrch2EngineNoteRoot).
  int rootNeedCount;
  unsigned int rootNeedMasks[4];
  int rootNeedCounts[4];
  // One cycle of alike atoms whose bonds every atom sees alike up to a turn
  // or a reflection (dbSrch2EngineNoteRoot): any atom of a hit can be the
  // root of a mapping onto the same atoms.
  int ringAnchored;
} DbSrch2PatternFacts;

int dbSrch2CountsAsHeavy(const CtAtom *atom);
// Whether comparing the pattern's atoms with any structure atom neither
// reports nor changes anything, so that a candidate passed over untried is
// one that could only have failed: element and generic atoms without
// IS=/NOT= lists.
int dbSrch2QuietPattern(const CtTable *patternCt);
int dbSrch2Expandable(const MarkushDef *def);
void dbSrch2ComputePatternFacts(CtTable *patternCt, DbSrch2PatternFacts *facts);
// The facts of an open pattern (srch2_compile.cpp), nullptr for none.
const DbSrch2PatternFacts *dbSrch2PatternFactsOf(const DbSrch2Pattern *pattern);
// Whether the structure holds the element and bond counts of the facts (1)
// or cannot hold a hit (0).
int dbSrch2CountsMayHit(const DbSrch2PatternFacts *facts, const CtTable *structure);
// Marks, per structure atom, the pattern atoms it could stand for: 1 the
// structure may hold a hit, 0 it cannot.
int dbSrch2ScreenStructure(const DbSrch2PatternFacts *facts, const CtTable *structure, unsigned long long *marks);

// ---- Tree growth (srch2_tree.cpp) ------------------------------------------
int dbSrch2GrowSearchTree(CtTable *ct, DbSrch2SearchTree *tree, int *nodeCount, int *leadingNonCovering,
                          DbSrch2SearchState *stereo, const DbSrch2SrchCtrl *ctrl);

// ---- Compilation (srch2_compile.cpp) ---------------------------------------
int OpenPattern(CtTable *patternCt, DbSrch2SrchCtrl *ctrl, DbSrch2Pattern *pattern);
int dbSrch2FreePattern(DbSrch2Pattern *pattern);

// ---- Atom and bond comparison ---------------------------------------------
// srch2_atom.cpp: which atom classes stand for which and the expression
// check; srch2_atom_leaf.cpp and srch2_bond.cpp: the leaf tests of the query
// expressions and the bond comparison; srch2_group.cpp: R, X and Rx group
// atoms.
int dbSrch2AtomCompare(int s, int p, CtTable *structure, CtTable *patternCt, int slot, DbSrch2SrchCtrl *ctrl,
                       DbSrch2SearchState *state, DbSrch2Hits ***partHits, int *partCount, int *choiceIndex);
int dbSrch2AtomExprCheck(CtAtom *s, CtAtom *p, DbSrch2SrchCtrl *ctrl, CtTable *structure, CtTable *patternCt);
int dbSrch2BondCompare(CtBond *structureBond, CtBond *patternBond, DbSrch2SrchCtrl *ctrl);
// The simple-type tests dbSrch2BondCompare begins with: 1 match, 0 none,
// -1 undecided (only then can the full comparison fail).
static inline int dbSrch2BondQuick(const CtBond *structureBond, const CtBond *patternBond) {
  unsigned int s = structureBond->simpleType, p = patternBond->simpleType;
  if (s == CtBondMaskAny) return p == CtBondMaskAny;
  if ((s & p) != 0) return 1;
  if (s != 0 && p != 0) return 0;
  return -1;
}
// The OCCURS test of a definition part (0-based) in the running search.
int dbSrch2PartAllowed(MarkushDef *def, int part);

// Structure side of one chirality centre, filled by the final stereo check.
typedef struct DbSrch2StereoSample {
  int atom;     // 0-based
  int refs[4];  // mapped neighbours in the pattern centre's order
  int value;
  int modifier;
  int group;
} DbSrch2StereoSample;

// Structure side of one stereo double bond.
typedef struct DbSrch2BondStereoSample {
  int atomA, atomB;
  int refsA[2], refsB[2];
  int value;
} DbSrch2BondStereoSample;

typedef struct DbSrch2AtomCmpContext {
  CtAtom *structureAtom;
  CtAtom *patternAtom;
  DbSrch2SrchCtrl *ctrl;
  CtTable *structure;
  CtTable *patternCt;
  DbSrch2StereoSample *stereoSample;
  DbSrch2SearchState *relGroups;  // its relative-group fields; read with a sample only
} DbSrch2AtomCmpContext;

typedef struct DbSrch2BondCmpContext {
  CtBond *structureBond;
  CtBond *patternBond;
  DbSrch2BondStereoSample *stereoSample;
  DbSrch2SrchCtrl *ctrl;
  int structureNotSimple;  // dbSrch2StructureBondNotSimple(structureBond)
} DbSrch2BondCmpContext;

int dbSrch2AtomAttrCompare(int leaf, void *context);
int dbSrch2BondExprTest(int leaf, void *context);
// Whether a structure bond's expression holds OR or NOT (then it meets no
// leaf test): read from the run's bond notes for a bond of the structure of
// the engine run being searched, else from the expression.
int dbSrch2StructureBondNotSimple(const CtBond *bond);
// The notes on the bonds of an engine run's structure that the bond tests
// read while one of its searches lasts (notSimple per bond: 0 not yet
// known, 1 simple, 2 OR or NOT), set by the search and put back after it
// (one search at a time, as the bond tests' context).
typedef struct DbSrch2RunBonds {
  const CtBond *bonds;
  int count;
  unsigned char *notSimple;
} DbSrch2RunBonds;
extern DbSrch2RunBonds gDbSrch2RunBonds;
// A structure atom or bond whose expression holds OR or NOT meets no leaf
// test. Inline: every leaf test asks it.
static inline bool dbSrch2ExprNotSimple(const CtExprNode *expr) {
  return expr != nullptr && !DB_CT_EXPR_IS_SIMPLE(expr);
}
// Group atom p (R, X or Rx) absorbs the fragment behind structure atom s;
// an Rx group's fragment is tracked in state. 1 match, 0 none or failure.
int dbSrch2GroupAtomCompare(int s, int p, CtTable *structure, CtTable *patternCt, DbSrch2SrchCtrl *ctrl,
                            DbSrch2SearchState *state);
int dbSrch2ReactionMapHolds(const CtAtom *s, const CtAtom *p, const DbSrch2SrchCtrl *ctrl);

// ---- IS=/NOT= lists (srch2_qual.cpp) -------------------------------------
int dbSrch2EvalQualAtom(CtTable *structure, CtTable *patternCt, CtAtom *s, CtAtom *p, CtIsNotNode *list,
                        int rootBinding, DbSrch2SrchCtrl *ctrl);
// Releases the sub-searches cached for the IS=/NOT= lists of a pattern CT.
void dbSrch2FreeQualCaches(CtTable *patternCt);
// Leaf test of the expression of an R, X or Rx group atom.
typedef struct DbSrch2GroupContext {
  CtAtom *patternAtom;
  CtAtom *groupAtom;
  int atomCount;
  int *atoms;
  DbSrch2SrchCtrl *ctrl;
  CtTable *structure;
  CtTable *patternCt;
} DbSrch2GroupContext;
int dbSrch2EvalAtomQualifier(int leaf, void *context);

// ---- Checks of a complete mapping (srch2_check.cpp) -----------------------
int dbSrch2SearchCheckStereo(DbSrch2SrchCtrl *ctrl, DbSrch2SearchState *state, CtTable *structure, CtTable *patternCt,
                             int *ok);
// Unpairs every relative stereo group of pattern and structure.
void dbSrch2ResetRelGroups(DbSrch2SearchState *state);
int dbSrch2CheckRxGroups(CtTable *patternCt, DbSrch2SrchCtrl *ctrl, DbSrch2SearchState *state);
int dbSrch2TrivialSymCheck(int s, CtTable *structure, DbSrch2SrchCtrl *ctrl, const int *used);

// ---- Mapping helpers (srch2_hits.cpp): single atoms use a slot of the
// mapping's own pool (one int per entry behind the map array), so mapping
// and unmapping them needs no heap. Inline: the level maps and unmaps at
// every step.
static inline int *dbSrch2MappingPool(DbSrch2Mapping *mapping) {
  return (int *)(mapping->atomMaps + mapping->entryCount);
}
// Maps pattern atom p to structure atom s alone.
static inline void dbSrch2MapSingle(DbSrch2Mapping *mapping, int p, int s) {
  int *pool = dbSrch2MappingPool(mapping);
  pool[p] = s;
  mapping->atomMaps[p].atoms = &pool[p];
  mapping->atomMaps[p].count = 1;
  mapping->used[s] = 1;
}
// Appends s to p's list, moving a single pooled entry to the heap first.
int dbSrch2MapAppend(DbSrch2Mapping *mapping, int p, int s);
// Releases p's list (heap lists only) and empties it.
static inline void dbSrch2MapClear(DbSrch2Mapping *mapping, int p) {
  DbSrch2AtomMap *map = &mapping->atomMaps[p];
  if (map->atoms != nullptr && map->atoms != &dbSrch2MappingPool(mapping)[p]) SRCH2_FREE(map->atoms);
  map->atoms = nullptr;
  map->count = 0;
}
// As SRCH2_AllocMapping/SRCH2_FreeMapping, on buffers kept between searches;
// token says which (release in reverse order of acquisition). The used and
// absorbed flags are kept zero between searches: settled says the level
// ended without a failure, so that only the atoms left in the maps can
// still be flagged.
int dbSrch2AcquireMapping(DbSrch2Mapping *mapping, int structureAtomCount, CtTable *patternCt, int *token);
void dbSrch2ReleaseMapping(DbSrch2Mapping *mapping, int token, int settled);
// Before code outside the level writes the flags of the running searches
// (the expansion of a structure Markush atom): their release then clears
// them in full.
void dbSrch2MappingFlagsRewritten(void);
// Per structure atom, for one search: the screen's marks and the root
// candidates the driver lists. Kept between searches the same way; 0 when
// memory runs out (the search then does without).
typedef struct DbSrch2AtomScratch {
  unsigned long long *marks;
  int *roots;
} DbSrch2AtomScratch;
int dbSrch2AcquireAtomScratch(int structureAtomCount, DbSrch2AtomScratch *scratch, int *token);
void dbSrch2ReleaseAtomScratch(int token);

// ---- Engine runs (srch2_engine.cpp, srch2_engine.h) -----------------------
// What a run keeps in place of the driver's pass over the structure.
struct DbSrch2Engine;
typedef struct DbSrch2EngineScan {
  int heavy;
  int structureMarkush;
  int rootsListed;  // roots[] holds the root candidates
  int rootCount;
  // The level runs root by root, never stepping onto an atom before the
  // root: each hit it keeps is one of atoms no earlier root reaches
  // (dbSrch2PatternFacts.ringAnchored, unique atoms or bonds).
  int anchored;
  DbSrch2RunBonds bonds;  // the run's bond notes (dbSrch2UseRunBonds)
} DbSrch2EngineScan;
// Whether the run serves this search of structure (1: scan filled, the
// covered marks in place; roots has room for every atom), else 0.
int dbSrch2EngineScanFor(DbSrch2Engine *engine, const DbSrch2Pattern *pattern, const DbSrch2PatternFacts *facts,
                         CtTable *structure, int *roots, DbSrch2EngineScan *scan);
// The run's own per-atom scratch for a search of its structure in place of
// the driver's (1), or 0 (another structure, or the scratch in use by a
// search under way); given back by dbSrch2EngineGiveScratch.
int dbSrch2EngineTakeScratch(DbSrch2Engine *engine, const CtTable *structure, DbSrch2AtomScratch *scratch);
void dbSrch2EngineGiveScratch(DbSrch2Engine *engine);
// Notes in the facts of a compiled pattern what the root screen of engine
// runs asks of a root candidate's bonds, and whether its runs are anchored.
void dbSrch2EngineNoteRoot(const DbSrch2Pattern *pattern, DbSrch2PatternFacts *facts);
// After a search the run served: a search that marks atoms (covered marks,
// non-overlapping hits) leaves them to be made again.
void dbSrch2EngineSearched(DbSrch2Engine *engine, const DbSrch2Pattern *pattern, const DbSrch2PatternFacts *facts);
// DB_SRCH2_SEARCH_PATTERN(pattern, structure, 1) served by the run (srch2_search.cpp).
DbSrch2Hits *dbSrch2SearchInEngine(DbSrch2Pattern *pattern, CtTable *structure, DbSrch2Engine *engine);

// ---- Recording (srch2_record.cpp) ------------------------------------------
int dbSrch2FreeRxTracking(DbSrch2SearchState *state);

// ---- The driver's pass, made as far as a search needs it (srch2_search.cpp)
// A public search in which nothing reads a covered mark passes over its
// structure only as far as its counts and the roots the level takes need.
// The pass lists the roots in the driver's order; at the first Markush atom
// it is made in full, as the driver makes it.
struct DbSrch2StructurePass;
// Lists more root candidates: the count now listed (no more when unchanged).
int dbSrch2PassListMore(DbSrch2StructurePass *pass);
// Makes the pass in full: before the level compares a structure Markush atom.
void dbSrch2PassComplete(DbSrch2StructurePass *pass);

// ---- The level (srch2_level.cpp) ------------------------------------------
// SRCH2_SEARCH_LEVEL for the driver, with its root candidates (as
// SRCH2_SEARCH_LEVEL's), marks from dbSrch2ScreenStructure (nullptr none),
// whether the structure's ring flags are perceived and the pass that lists
// further root candidates (nullptr: the candidates are all listed).
int dbSrch2SearchLevelScreened(DbSrch2TreeNode **cursor, CtTable *structure, int *level, int nodeCount,
                               DbSrch2SrchCtrl *ctrl, DbSrch2Hits *hits, int *unwind, int unwindLevel,
                               CtTable *patternCt, DbSrch2SearchState *state, const int *candidates, int candidateCount,
                               const unsigned long long *marks, int ringFlags, DbSrch2StructurePass *pass);

// ---- Markush part sub-searches (srch2_markush.cpp) -----------------------
typedef struct DbSrch2MarkushSearch {
  MarkushDef *def;
  CtTable **parts;  // borrowed
  CtTable *structure;
  DbSrch2SrchCtrl ctrl;    // outer copy: hit mode 0, no limit, start atom the candidate
  const int *used;         // outer used flags
  DbSrch2Hits **partHits;  // one slot per part
  int slot;                // neighbour slot of the tree's bond into the Markush atom
  CtAtom *markushAtom;
  DbSrch2SearchState *state;
  DbSrch2PartTree **partTrees;
  int partTreeCount;
} DbSrch2MarkushSearch;

int dbSrch2EvaluateMarkush(DbSrch2MarkushSearch *ms, int **list, int *count);

#endif
