// Search entry points and the driver behind them: count pre-filter, timeout
// watchdog, interrupt trap, named atom groups, per-search state and cover
// marking.
#include "srch2_internal.h"

#include <limits.h>
#include <signal.h>
#include <string.h>

static DbSrch2Hits *dbSrch2SearchSearchIt(DbSrch2Pattern *pattern, CtTable *structure,
                                          DbSrch2Engine *engine = nullptr);

// Set by the interrupt handler and the watchdog thread, read by every level.
int gDbSrch2Stop = 0;

namespace {

UtlWatchdog gWatchdog = {UTL_WATCHDOG_WALL_CLOCK, nullptr};

// ---- Interrupts ----------------------------------------------------------------
void dbSrch2OnInterrupt(int) { __atomic_store_n(&gDbSrch2Stop, 1, __ATOMIC_RELAXED); }

struct Trap {
  bool installed = false;
  UtlSignalHandler previous = nullptr;
  void install(int wanted) {
    if (!wanted) return;
    previous = UTL_SIGNAL_SIGNAL(SIGINT, dbSrch2OnInterrupt);
    installed = previous != SIG_ERR;
  }
  ~Trap() {
    if (installed) UTL_SIGNAL_SIGNAL(SIGINT, previous);
  }
};

// ---- Driver helpers ----------------------------------------------------------
void forceMarkushOrder(CtTable *ct, int depth) {
  if (ct == nullptr || depth > 64) return;
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom *atom = &ct->atoms[a];
    if (atom->atomClass != CtAtomMarkushRef) continue;
    if (atom->declaredOrderCount == 0) DB_CT_UTL_MARKUSH_FORCE_BND_ORDR(atom);
    MarkushDef *def = dbSrch2AtomDef(atom);
    for (int i = 0; def != nullptr && i < def->partCount; ++i) forceMarkushOrder(def->parts[i], depth + 1);
  }
}

int evalNamedGroup(MarkushDef *def, CtTable *structure);

// ---- The steps of one search -------------------------------------------------

// What a search works out before the level runs: the counts the pre-filter
// compares, whether the screen may pass over candidates and the root
// candidates the level is given.
struct SearchPlan {
  const DbSrch2PatternFacts *facts;
  int required;        // heavy atoms a hit needs
  int patternMarkush;  // expandable Markush atoms of the pattern
  bool mayScreen;
  const CtAtom *root;  // the tree's root atom, nullptr for none
  bool listRoots;
  DbSrch2AtomScratch scratch;
  int scratchToken;
  bool engineScratch;  // the scratch is the engine run's
  int rootCount;
  int structureMarkush;  // expandable Markush atoms of the structure
  int heavy;             // heavy atoms of the structure
  bool anchored;         // DbSrch2EngineScan.anchored
  DbSrch2RunBonds runBonds;  // the engine run's bond notes, if it serves
};

// The run's bond notes in use while a search of the run lasts, the
// replaced ones put back after it (a nested search of another structure
// finds its bonds outside them).
struct RunBondsInUse {
  DbSrch2RunBonds previous;
  explicit RunBondsInUse(const DbSrch2RunBonds &bonds) : previous(gDbSrch2RunBonds) { gDbSrch2RunBonds = bonds; }
  ~RunBondsInUse() { gDbSrch2RunBonds = previous; }
};

// The heavy atoms a hit needs and the pattern's expandable Markush atoms.
void countPatternAtoms(DbSrch2Pattern *pattern, SearchPlan *plan) {
  CtTable *patternCt = pattern->patternCt;
  const DbSrch2PatternFacts *facts = dbSrch2PatternFactsOf(pattern);
  int required = 0, patternMarkush = 0;
  if (facts != nullptr && facts->noMarkush) {
    required = facts->requiredHeavy;
  } else {
    for (int a = 0; a < patternCt->atomCount; ++a) {
      const CtAtom *atom = &patternCt->atoms[a];
      if (dbSrch2CountsAsHeavy(atom)) ++required;
      if (atom->atomClass == CtAtomMarkushRef && dbSrch2Expandable(dbSrch2AtomDef(atom))) ++patternMarkush;
    }
  }
  plan->facts = facts;
  plan->required = required;
  plan->patternMarkush = patternMarkush;
}

// Whether the screen may pass over candidates and whether the pass over the
// structure lists the root candidates, with the scratch they need. An engine
// run may list the candidates of any root.
void planScreenAndRoots(DbSrch2Pattern *pattern, CtTable *structure, SearchPlan *plan, DbSrch2Engine *engine) {
  CtTable *patternCt = pattern->patternCt;
  DbSrch2SrchCtrl *ctrl = &pattern->ctrl;
  const DbSrch2PatternFacts *facts = plan->facts;
  // The screen passes over candidates without ever trying them, so only
  // where trying them has no effect of its own: no symmetry checks, no hit
  // callback, no combinatorial cache and no error pending (with one, a
  // refused bond fails the search); nor with Markush atoms in the structure
  // (they stand for more than their element), known after the pass below.
  bool mayScreen = facts != nullptr && facts->screened && ctrl->hitMode != DbSrch2HitsSymmetryChecked &&
                   ctrl->hitCallback == nullptr && ctrl->ckpxStatus == nullptr && !UTL_ERROR_IS_SET();
  // The root candidates that the level's element refusal would let through,
  // listed by the pass below so that the level need not look at every atom
  // again.
  const CtAtom *root = pattern->nodeCount > 0 && pattern->tree[0].kind == DbSrch2NodeRoot
                           ? &patternCt->atoms[pattern->tree[0].atom]
                           : nullptr;
  bool listRoots = root != nullptr && (engine != nullptr || root->atomClass == CtAtomElement) &&
                   ctrl->startAtom == 0 && ctrl->hitMode != DbSrch2HitsSymmetryChecked;
  DbSrch2AtomScratch scratch = {nullptr, nullptr};
  int scratchToken = -1;
  plan->engineScratch = false;
  if (mayScreen || listRoots) {
    if (dbSrch2EngineTakeScratch(engine, structure, &scratch)) plan->engineScratch = true;
    else if (!dbSrch2AcquireAtomScratch(structure->atomCount, &scratch, &scratchToken)) mayScreen = listRoots = false;
  }
  plan->mayScreen = mayScreen;
  plan->root = root;
  plan->listRoots = listRoots;
  plan->scratch = scratch;
  plan->scratchToken = scratchToken;
}

// One pass over the structure: covered marks, expandable Markush atoms,
// the heavy atoms as DB_CT_CT_GET_HEAVY_ATOM_COUNT counts them and the
// root candidates. The loop counts in locals: its stores through the root
// list could otherwise alias the plan's counts.
void scanStructure(CtTable *structure, SearchPlan *plan) {
  bool listRoots = plan->listRoots;
  const CtAtom *root = plan->root;
  DbSrch2AtomScratch scratch = plan->scratch;
  int rootCount = 0;
  int structureMarkush = 0, heavy = 0;
  int rootElement = listRoots ? root->classValue.number : 0, rootDegree = listRoots ? root->neighbourCount : 0;
  CtAtom *atoms = structure->atoms;
  int atomCount = structure->atomCount;
  for (int a = 0; a < atomCount; ++a) {
    CtAtom *atom = &atoms[a];
    unsigned int atomClass = atom->atomClass;
    int covered = atom->cover == CtCoverY ? 1 : 0;
    // Written only when it changes: a structure searched again keeps its
    // cache lines clean.
    if (atom->extendedConnectivity != covered) atom->extendedConnectivity = covered;
    // Element atoms first: nearly all atoms of a structure are.
    if (atomClass == CtAtomElement) {
      int number = atom->classValue.number;
      heavy += number != 1;
      if (listRoots && number == rootElement && atom->neighbourCount >= rootDegree) scratch.roots[rootCount++] = a;
      continue;
    }
    if (listRoots) scratch.roots[rootCount++] = a;
    heavy += dbCtCountsHeavy(atom);
    if (atomClass != CtAtomMarkushRef) continue;
    if (!dbSrch2Expandable(dbSrch2AtomDef(atom))) continue;
    DB_CT_UTL_MARKUSH_FORCE_BND_ORDR(atom);
    MarkushDef *def = dbSrch2AtomDef(atom);
    for (int i = 0; i < def->partCount; ++i) forceMarkushOrder(def->parts[i], 1);
    ++structureMarkush;
  }
  plan->rootCount = rootCount;
  plan->structureMarkush = structureMarkush;
  plan->heavy = heavy;
}

}  // namespace

// The driver's pass over the structure made only as far as a public search
// needs it: the heavy atoms counted up to the pattern's, the root
// candidates listed as the level takes them. The pass writes nothing, so a
// search in which nothing reads a covered mark (see lazyPassServes) can
// leave off early; at the first Markush atom, whether the pass or the level
// reaches it, the pass is made in full as the driver makes it (covered
// marks, forced orders), so everything from there on is as before.
struct DbSrch2StructurePass {
  CtTable *structure;
  SearchPlan *plan;
  int next;       // the first atom not passed over
  bool complete;  // the plan's counts are the full pass's
};

namespace {

void completePass(DbSrch2StructurePass *pass) {
  if (pass->complete) return;
  scanStructure(pass->structure, pass->plan);
  pass->next = pass->structure->atomCount;
  pass->complete = true;
}

// Passes over the atoms until the heavy atoms reach the pattern's and
// rootsWanted roots are listed, or the structure ends.
void passOn(DbSrch2StructurePass *pass, int rootsWanted) {
  SearchPlan *plan = pass->plan;
  const bool listRoots = plan->listRoots;
  const int rootElement = listRoots ? plan->root->classValue.number : 0;
  const int rootDegree = listRoots ? plan->root->neighbourCount : 0;
  const int required = plan->required;
  int *roots = plan->scratch.roots;
  int rootCount = plan->rootCount, heavy = plan->heavy;
  const CtAtom *atoms = pass->structure->atoms;
  const int atomCount = pass->structure->atomCount;
  int a = pass->next;
  for (; a < atomCount && (heavy < required || rootCount < rootsWanted); ++a) {
    const CtAtom *atom = &atoms[a];
    const unsigned int atomClass = atom->atomClass;
    if (atomClass == CtAtomElement) {
      const int number = atom->classValue.number;
      heavy += number != 1;
      if (listRoots && number == rootElement && atom->neighbourCount >= rootDegree) roots[rootCount++] = a;
      continue;
    }
    if (atomClass == CtAtomMarkushRef) {
      completePass(pass);
      return;
    }
    if (listRoots) roots[rootCount++] = a;
    heavy += dbCtCountsHeavy(atom);
  }
  plan->rootCount = rootCount;
  plan->heavy = heavy;
  pass->next = a;
  if (a == atomCount) {
    plan->structureMarkush = 0;
    pass->complete = true;
  }
}

// Whether the search may make the pass lazily: nothing in it reads a
// covered mark of an atom it was not told of, and no decision before the
// level needs the whole structure. A pattern of element and generic atoms
// without IS=/NOT= lists (no group atoms, no nested searches, no named
// groups), no hit mode that marks atoms or checks symmetry, no callback
// (which may look at the structure), no combinatorial cache, no screen
// (which passes over the structure itself), a pattern with atoms.
bool lazyPassServes(const DbSrch2Pattern *pattern, const SearchPlan &plan) {
  const DbSrch2SrchCtrl *ctrl = &pattern->ctrl;
  return plan.facts != nullptr && plan.facts->quiet && plan.patternMarkush == 0 && !plan.mayScreen &&
         ctrl->hitMode != DbSrch2HitsNonOverlapping && ctrl->hitMode != DbSrch2HitsSymmetryChecked &&
         ctrl->hitCallback == nullptr && ctrl->ckpxStatus == nullptr && pattern->patternCt->atomCount > 0 &&
         pattern->nodeCount > 0;
}

// Whether the structure has too few atoms, heavy atoms, bonds or rings for
// a hit (the rings only where the pattern has no Markush atom).
bool tooSmall(const CtTable *patternCt, const CtTable *structure, const SearchPlan &plan) {
  return structure->atomCount < patternCt->atomCount || plan.heavy < plan.required ||
         structure->bondCount < patternCt->bondCount ||
         (structure->ringCount < patternCt->ringCount && plan.patternMarkush == 0);
}

// The count pre-filter: false when the structure is too small for a hit or
// the pattern is empty. An empty pattern hits an empty structure once,
// recorded here (*failed when memory runs out).
bool countsAllowSearch(DbSrch2Pattern *pattern, CtTable *structure, const SearchPlan &plan, DbSrch2Hits *hits,
                       bool *failed) {
  CtTable *patternCt = pattern->patternCt;
  bool search = true;
  if (plan.structureMarkush == 0) {
    if (tooSmall(patternCt, structure, plan)) search = false;
    if (search && patternCt->atomCount == 0) {
      search = false;
      if (structure->atomCount == 0) {
        // One hit without mappings; the accessors know it has no arrays.
        DbSrch2AtomMap **maps = (DbSrch2AtomMap **)SRCH2_CALLOC(1, sizeof(DbSrch2AtomMap *));
        if (maps == nullptr) {
          *failed = true;
        } else {
          hits->atomMaps = maps;
          hits->capacity = 1;
          hits->hitCount = 1;
        }
      }
    }
  }
  if (patternCt->atomCount == 0 || pattern->nodeCount == 0) search = false;
  return search;
}

// No listed root: nothing the level would try. Skipped as the counts above
// skip a search, where that leaves nothing undone: no combinatorial cache
// to report, no named groups to evaluate, no tracking left to free.
bool nothingToTry(DbSrch2Pattern *pattern, const SearchPlan &plan) {
  return plan.listRoots && plan.rootCount == 0 && pattern->ctrl.ckpxStatus == nullptr && plan.patternMarkush == 0 &&
         pattern->state.rxTrackCount == 0;
}

// The element and bond counts of the pattern, where passing over the level
// leaves nothing undone (as nothingToTry) and no refusal could have failed
// the search (no error pending, no symmetry checks): false when the
// structure cannot hold a hit. Where the pass over the structure listed the
// roots of an element root, the level refuses a structure without them at
// once and fails fast from the few it has, so the counts would cost more
// than they spare.
bool countsMayHit(DbSrch2Pattern *pattern, CtTable *structure, const SearchPlan &plan) {
  const DbSrch2SrchCtrl *ctrl = &pattern->ctrl;
  if (plan.listRoots || plan.facts == nullptr || !plan.facts->countScreen || plan.structureMarkush != 0 ||
      plan.patternMarkush != 0 ||
      ctrl->ckpxStatus != nullptr || ctrl->hitCallback != nullptr || ctrl->hitMode == DbSrch2HitsSymmetryChecked ||
      pattern->state.rxTrackCount != 0 || UTL_ERROR_IS_SET())
    return true;
  return dbSrch2CountsMayHit(plan.facts, structure) != 0;
}

// The screen, where it may pass over candidates: false when the structure
// cannot hold a hit. *marks receives the marks the level reads.
bool screenPasses(CtTable *structure, const SearchPlan &plan, unsigned long long **marks) {
  if (!plan.mayScreen || plan.structureMarkush != 0) return true;
  *marks = plan.scratch.marks;
  return dbSrch2ScreenStructure(plan.facts, structure, *marks) != 0;
}

// The named groups of the pattern's Markush atoms not yet evaluated for
// this structure.
void evalPatternNamedGroups(CtTable *patternCt, CtTable *structure) {
  for (int a = 0; a < patternCt->atomCount; ++a) {
    MarkushDef *def = dbSrch2AtomDef(&patternCt->atoms[a]);
    if (def == nullptr || def->searchFlag) continue;
    DbSrch2DefData *data = dbSrch2DefData(def, 0);
    if (data != nullptr && data->namedGroupNoted && data->namedGroupStructId == structure->id) continue;
    evalNamedGroup(def, structure);
  }
}

// The relative stereo groups start unpaired; the structure's are registered
// afresh by each search.
void resetRelGroups(DbSrch2SearchState *state) {
  const bool registered = state->structRelGroupCount > 0 && state->structRelGroups != nullptr;
  dbSrch2ResetRelGroups(state);
  if (registered) state->structRelGroupCount = 0;
}

// The combinatorial search cache, where the caller passed a status for it;
// the status goes back for closeCkpxCache.
DbSrch2CkpxStatus *openCkpxCache(DbSrch2SrchCtrl *ctrl, DbSrch2SearchState *state, CtTable *structure,
                                 CtTable *patternCt) {
  state->ckpxCache = nullptr;
  DbSrch2CkpxStatus *status = ctrl->ckpxStatus;
  if (status != nullptr) {
    CkpxSearchCache *cache = DB_CT_CKPX_INIT_CACHE(structure, status, patternCt);
    if (cache != nullptr) {
      state->ckpxCache = cache;
      status->cache = cache;
      if (status->verbose)
        fprintf(stderr, "searching ckpx with %d products ( %d - %d ).\n", cache->productCount - cache->excludedCount,
                cache->productCount, cache->excludedCount);
    }
  }
  return status;
}

// Reports and releases the combinatorial search cache.
void closeCkpxCache(DbSrch2SearchState *state, DbSrch2CkpxStatus *status) {
  if (state->ckpxCache != nullptr) {
    CkpxSearchCache *cache = state->ckpxCache;
    fprintf(stderr, "\nckpx search finished %d of %d hit\n", cache->hits, cache->productCount - cache->excludedCount);
    DB_CT_CKPX_CLEAR_CACHE(cache);
    SRCH2_FREE(cache);
    state->ckpxCache = nullptr;
    if (status != nullptr) status->cache = nullptr;
  }
}

// Whether structure atom s, the smallest of a hit's cycle, could have its
// two cycle neighbours after it: two later neighbours whose bonds may stand
// for the root's (ring bonds, where the rings are perceived).
bool mayLeadCycle(const CtTable *structure, int s, const CtAtom &root, bool rings) {
  const CtAtom &atom = structure->atoms[s];
  int later = 0;
  for (int k = 0; k < atom.neighbourCount && later < 2; ++k) {
    const CtNeighbour &entry = atom.neighbours[k];
    if (entry.neighbour <= s || (rings && (entry.bond->presenceMask & CtBondInRing) == 0)) continue;
    for (int e = 0; e < root.neighbourCount; ++e)
      if (dbSrch2BondQuick(entry.bond, root.neighbours[e].bond) != 0) {
        ++later;
        break;
      }
  }
  return later >= 2;
}

// The level from each listed root in turn, the atoms before the root
// unmarked (DbSrch2EngineScan.anchored; only engine runs anchor, and their
// pass is always complete). The screen's marks are cleared as
// the roots pass them: no later walk reads an atom before its root.
bool runAnchoredLevels(DbSrch2Pattern *pattern, CtTable *structure, DbSrch2Hits *hits, const SearchPlan &plan,
                       const unsigned long long *screenMarks, bool rings) {
  unsigned long long *marks = plan.scratch.marks;
  if (screenMarks == nullptr)
    for (int a = 0; a < structure->atomCount; ++a) marks[a] = ~0ULL;
  const int *roots = plan.scratch.roots;
  const CtAtom &P = pattern->patternCt->atoms[pattern->tree[0].atom];
  int cleared = 0;
  for (int i = 0; i < plan.rootCount && !dbSrch2Stopped(); ++i) {
    if (!mayLeadCycle(structure, roots[i], P, rings)) continue;
    while (cleared < roots[i]) marks[cleared++] = 0;
    DbSrch2TreeNode *cursor = pattern->tree;
    int level = 0, unwind = 0;
    if (!dbSrch2SearchLevelScreened(&cursor, structure, &level, pattern->nodeCount, &pattern->ctrl, hits, &unwind,
                                    pattern->leadingNonCovering, pattern->patternCt, &pattern->state, &roots[i], 1,
                                    marks, rings, nullptr))
      return false;
  }
  return true;
}

// The tracking left by the last search freed, then the level from the
// tree's root. false on failure.
bool runLevel(DbSrch2Pattern *pattern, CtTable *structure, DbSrch2Hits *hits, const SearchPlan &plan,
              const unsigned long long *marks, bool rings, DbSrch2StructurePass *pass) {
  DbSrch2SearchState *state = &pattern->state;
  if (!dbSrch2FreeRxTracking(state)) {
    UTL_ERROR_ADD_TRACE("dbSrch2FreeRxTracking");
    return false;
  }
  if (plan.anchored) return runAnchoredLevels(pattern, structure, hits, plan, marks, rings);
  DbSrch2TreeNode *cursor = pattern->tree;
  int level = 0, unwind = 0;
  return dbSrch2SearchLevelScreened(&cursor, structure, &level, pattern->nodeCount, &pattern->ctrl, hits, &unwind,
                                    pattern->leadingNonCovering, pattern->patternCt, state,
                                    plan.listRoots ? plan.scratch.roots : nullptr, plan.rootCount, marks, rings,
                                    pass) != 0;
}

// The atoms of every hit marked covered, group atoms excepted.
void markCovered(const DbSrch2Hits *hits, const CtTable *patternCt, CtTable *structure) {
  for (int h = 0; h < hits->hitCount; ++h) {
    if (hits->atomMaps == nullptr || hits->atomMaps[h] == nullptr) continue;
    for (int p = 0; p < patternCt->atomCount; ++p) {
      if (patternCt->atoms[p].nonCovering) continue;
      const DbSrch2AtomMap &map = hits->atomMaps[h][p];
      for (int k = 0; k < map.count; ++k) {
        CtAtom *atom = &structure->atoms[map.atoms[k]];
        if (atom->atomClass == CtAtomRGroup || atom->atomClass == CtAtomXGroup || atom->atomClass == CtAtomRxGroup)
          continue;
        atom->cover = CtCoverY;
        atom->extendedConnectivity = 1;
      }
    }
  }
}

// The driver's pass, what an engine run keeps in its place, or the pass
// begun as far as the counts and the first root candidate need it (where
// lazyPassServes).
void scanOrTakeFromEngine(DbSrch2Pattern *pattern, CtTable *structure, SearchPlan *plan, DbSrch2Engine *engine,
                          DbSrch2StructurePass *pass) {
  *pass = {structure, plan, 0, true};
  DbSrch2EngineScan scan;
  plan->anchored = false;
  plan->runBonds = {nullptr, 0, nullptr};
  if (engine != nullptr && dbSrch2EngineScanFor(engine, pattern, plan->facts, structure,
                                                plan->listRoots ? plan->scratch.roots : nullptr, &scan)) {
    plan->heavy = scan.heavy;
    plan->structureMarkush = scan.structureMarkush;
    plan->listRoots = plan->listRoots && scan.rootsListed;
    plan->rootCount = scan.rootCount;
    plan->anchored = plan->listRoots && scan.anchored;
    plan->runBonds = scan.bonds;
    return;
  }
  if (plan->listRoots && plan->root->atomClass != CtAtomElement) plan->listRoots = false;
  if (!lazyPassServes(pattern, *plan)) {
    scanStructure(structure, plan);
    return;
  }
  plan->rootCount = 0;
  plan->heavy = 0;
  plan->structureMarkush = 0;
  pass->complete = false;
  passOn(pass, plan->listRoots ? 1 : 0);
  // Too small by the counts that need no pass: whether the pre-filter
  // refuses depends on the structure's Markush atoms.
  if (!pass->complete && tooSmall(pattern->patternCt, structure, *plan)) completePass(pass);
}

DbSrch2Hits *searchIt(DbSrch2Pattern *pattern, CtTable *structure, DbSrch2Engine *engine) {
  CtTable *patternCt = pattern->patternCt;
  DbSrch2SrchCtrl *ctrl = &pattern->ctrl;
  DbSrch2SearchState *state = &pattern->state;
  bool timed = ctrl->timeout > 0;
  if (timed)
    UTL_WATCHDOG_ARM(&gWatchdog, &gDbSrch2Stop, ctrl->timeout > INT_MAX / 1000 ? INT_MAX : ctrl->timeout * 1000);
  DbSrch2Hits *hits = DB_SRCH2_ALLOC_HITS(patternCt->atomCount, patternCt->bondCount);
  if (hits == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_ALLOC_HITS");
    if (timed) UTL_WATCHDOG_DONE(&gWatchdog);
    return nullptr;
  }
  SearchPlan plan;
  countPatternAtoms(pattern, &plan);
  planScreenAndRoots(pattern, structure, &plan, engine);
  DbSrch2StructurePass pass;
  scanOrTakeFromEngine(pattern, structure, &plan, engine, &pass);
  RunBondsInUse runBonds(plan.runBonds);

  bool failed = false;
  bool search = countsAllowSearch(pattern, structure, plan, hits, &failed);
  if (nothingToTry(pattern, plan)) search = false;
  if (search && !failed) {
    search = countsMayHit(pattern, structure, plan);
    // A refusal holds only without Markush atoms in the structure.
    if (!search && !pass.complete) {
      completePass(&pass);
      search = countsMayHit(pattern, structure, plan);
    }
  }
  unsigned long long *marks = nullptr;
  bool rings = structure->ringLevel != 0;
  if (search && !failed) search = screenPasses(structure, plan, &marks);

  int mappingToken = -1;
  if (search && !failed) {
    if (plan.patternMarkush > 0 && ctrl->namedGroups != 0) evalPatternNamedGroups(patternCt, structure);
    if (!dbSrch2AcquireMapping(&state->mapping, structure->atomCount, patternCt, &mappingToken)) {
      UTL_ERROR_ADD_TRACE("SRCH2_AllocMapping");
      failed = true;
    }
  }
  if (search && !failed) {
    resetRelGroups(state);
    DbSrch2CkpxStatus *status = openCkpxCache(ctrl, state, structure, patternCt);
    if (!runLevel(pattern, structure, hits, plan, marks, rings, pass.complete ? nullptr : &pass)) failed = true;
    closeCkpxCache(state, status);
    dbSrch2ReleaseMapping(&state->mapping, mappingToken, !failed);
    dbSrch2FreeQualCaches(patternCt);
  }
  if (plan.engineScratch) dbSrch2EngineGiveScratch(engine);
  else dbSrch2ReleaseAtomScratch(plan.scratchToken);
  if (!failed && ctrl->markCovered != 0) markCovered(hits, patternCt, structure);
  if (engine != nullptr) dbSrch2EngineSearched(engine, pattern, plan.facts);
  hits->interrupted = dbSrch2Stopped();
  if (timed) UTL_WATCHDOG_DONE(&gWatchdog);
  if (failed) {
    UTL_ERROR_PUSH();
    DB_SRCH2_FREE_HITS(hits);
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE("dbSrch2SearchSearchIt");
    return nullptr;
  }
  return hits;
}

// Search of an open pattern as DB_SRCH2_SEARCH_PATTERN does it; nested
// searches keep the outer search's stop flag.
DbSrch2Hits *searchPattern(DbSrch2Pattern *pattern, CtTable *structure, int prepared, bool clearStop,
                           DbSrch2Engine *engine = nullptr) {
  if (clearStop) dbSrch2SetStop(0);
  Trap trap;
  trap.install(pattern->ctrl.trapInterrupt);
  if (structure == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_SEARCH_PATTERN");
    return nullptr;
  }
  if (!prepared && !DB_SRCH2_INIT_STRUCTURE(structure, pattern->ctrl.stereoMode != 0)) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_SEARCH_PATTERN");
    return nullptr;
  }
  DbSrch2Hits *hits = dbSrch2SearchSearchIt(pattern, structure, engine);
  if (hits == nullptr) UTL_ERROR_ADD_TRACE("DB_SRCH2_SEARCH_PATTERN");
  return hits;
}

const char *const kNamedGroup = "Hphob";

int evalNamedGroup(MarkushDef *def, CtTable *structure) {
  DbSrch2DefData *data = dbSrch2DefData(def, 1);
  if (data == nullptr) {
    UTL_ERROR_CLEAR();
    return -1;
  }
  if (def->searchFlag || !def->actsAsSingleAtom || def->name == nullptr) {
    def->searchFlag = 1;
    data->namedGroupStructId = structure->id;
    data->namedGroupNoted = 1;
    return -1;
  }
  if (data->namedGroupNoted && data->namedGroupStructId == structure->id) return 0;
  data->namedGroupStructId = structure->id;
  data->namedGroupNoted = 1;
  SRCH2_FREE(def->searchBuffer);
  def->searchBuffer = nullptr;
  data->namedGroupAtomCount = 0;
  if (strcmp(def->name, kNamedGroup) != 0) {
    def->searchFlag = 1;
    return -1;
  }
  if (def->searchPattern == nullptr && def->searchCt == nullptr) {
    def->searchCt = DB_IMPORT_KPX(def->name);
    if (def->searchCt != nullptr && def->searchCt->atomCount > 0) {
      CtAtom *first = &def->searchCt->atoms[0];
      // The query goes with the definition, so this link cannot outlive it.
      first->markushDef = def;
      first->markushDefSerial = def->serial;
      if (def->searchCt->atomCount == 1) {
        DbSrch2SrchCtrl ctrl;
        memset(&ctrl, 0, sizeof(ctrl));
        ctrl.compareCharges = 1;
        ctrl.compareIsotopes = 1;
        ctrl.compareBondStereo = 1;
        ctrl.namedGroups = 1;
        DbSrch2Pattern *compiled = nullptr;
        if (DB_SRCH2_OPEN_PATTERN(def->searchCt, &ctrl, &compiled)) def->searchPattern = compiled;
      }
    }
    UTL_ERROR_CLEAR();
  }
  if (def->searchPattern == nullptr) {
    def->searchFlag = 1;
    return -1;
  }
  CtTable *copy = DB_CT_UTL_DUP_CT(structure, 2);
  if (copy == nullptr) return 0;
  copy->id = structure->id;
  DB_CT_UTL_UNCOVER_ATOMS(copy);
  DbSrch2Hits *hits = searchPattern(def->searchPattern, copy, 0, false);
  if (hits == nullptr) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(copy);
    UTL_ERROR_POP();
    return 0;
  }
  int n = structure->atomCount;
  int *flags = (int *)SRCH2_CALLOC(n > 0 ? (size_t)n : 1, sizeof(int));
  if (flags != nullptr) {
    for (int h = 0; h < hits->hitCount; ++h) {
      if (hits->atomMaps == nullptr || hits->atomMaps[h] == nullptr || hits->atomMaps[h][0].count == 0) continue;
      int a = hits->atomMaps[h][0].atoms[0];
      if (a >= 0 && a < n) flags[a] = 1;
    }
    def->searchBuffer = flags;
    data->namedGroupAtomCount = n;
  }
  DB_SRCH2_FREE_HITS(hits);
  DB_CT_DELETE_CT(copy);
  UTL_ERROR_CLEAR();
  return 1;
}

}  // namespace

static DbSrch2Hits *dbSrch2SearchSearchIt(DbSrch2Pattern *pattern, CtTable *structure, DbSrch2Engine *engine) {
  DbSrch2Hits *hits = searchIt(pattern, structure, engine);
  return hits;
}

int dbSrch2PassListMore(DbSrch2StructurePass *pass) {
  // Twice as many each time: a walk that takes every root passes over the
  // structure in a few calls.
  if (!pass->complete) passOn(pass, 2 * pass->plan->rootCount + 1);
  return pass->plan->rootCount;
}

void dbSrch2PassComplete(DbSrch2StructurePass *pass) { completePass(pass); }

DbSrch2Hits *dbSrch2SearchInEngine(DbSrch2Pattern *pattern, CtTable *structure, DbSrch2Engine *engine) {
  if (pattern == nullptr) return nullptr;
  return searchPattern(pattern, structure, 1, true, engine);
}

extern "C" {

KPX_API int SRCH2_SEARCH_INTERRUPTED(void) { return dbSrch2Stopped(); }

KPX_API int DB_SRCH2_INIT_STRUCTURE(CtTable *structure, int niForm) {
  if (structure == nullptr || !DB_CT_UTL_NORMALIZE_STR(structure) || !DB_CT_UTL_LOAD_MARKUSH_FILE_DEFS(structure) ||
      !DB_CT_UTL_FIND_RINGS(structure)) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_INIT_STRUCTURE");
    return 0;
  }
  if (niForm && !dbSrch2MakeNiFormat(structure)) {
    if (UTL_ERROR_IS("INVALID_CHIRALITY_SPECIFICATION") || UTL_ERROR_IS("INVALID_STEREO_SPECIFICATION")) {
      UTL_ERROR_CLEAR();
    } else {
      UTL_ERROR_ADD_TRACE("DB_SRCH2_INIT_STRUCTURE");
      return 0;
    }
  }
  return 1;
}

KPX_API DbSrch2Hits *DB_SRCH2_SEARCH_PATTERN(DbSrch2Pattern *pattern, CtTable *structure, int prepared) {
  if (pattern == nullptr) return nullptr;
  return searchPattern(pattern, structure, prepared, true);
}

KPX_API DbSrch2Hits *DB_SRCH2_SEARCH(CtTable *patternCt, CtTable *structure, DbSrch2SrchCtrl *ctrl) {
  DbSrch2Pattern pattern;
  memset(&pattern, 0, sizeof(pattern));
  if (!OpenPattern(patternCt, ctrl, &pattern)) {
    UTL_ERROR_PUSH();
    dbSrch2FreePattern(&pattern);
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE("DB_SRCH2_SEARCH");
    return nullptr;
  }
  DbSrch2Hits *hits = searchPattern(&pattern, structure, 0, true);
  if (hits == nullptr) UTL_ERROR_PUSH();
  dbSrch2FreePattern(&pattern);
  if (hits == nullptr) {
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE("DB_SRCH2_SEARCH");  // no hits is no error: nothing is traced then
  }
  return hits;
}

KPX_API DbSrch2Hits *DB_SRCH2_SEARCH_STRUCTURE(CtTable *patternCt, CtTable *structure, DbSrch2SrchCtrl *ctrl) {
  dbSrch2SetStop(0);
  Trap trap;
  trap.install(ctrl != nullptr && ctrl->trapInterrupt);
  DbSrch2Pattern pattern;
  memset(&pattern, 0, sizeof(pattern));
  DbSrch2Hits *hits = nullptr;
  if (structure != nullptr && OpenPattern(patternCt, ctrl, &pattern)) hits = dbSrch2SearchSearchIt(&pattern, structure);
  if (hits == nullptr) UTL_ERROR_PUSH();
  dbSrch2FreePattern(&pattern);
  if (hits == nullptr) {
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE("DB_SRCH2_SEARCH_STRUCTURE");
  }
  return hits;
}

}  // extern "C"
