// Engine runs of the 2D search (srch2_engine.h): the driver's pass over the
// structure made once per run, and root candidates listed by the root
// pattern atom's element and bond types from a byte per atom of the bond
// types it has.
#include "srch2_engine.h"

#include <algorithm>
#include <new>
#include <vector>

#include "srch2_internal.h"

namespace {

// The simple bond types an atom's bonds are sorted by: the four plain types
// (their mask bits) and a bond with no simple type, whose quick test is
// undecided against any pattern bond.
const unsigned int kPlainMasks = CtBondMaskSingle | CtBondMaskDouble | CtBondMaskTriple | CtBondMaskAromatic;
const unsigned char kKindUndecided = 0x10;

inline unsigned char kindOf(unsigned int s) {
  return s == 0 ? kKindUndecided : s == CtBondMaskAny ? 0 : (unsigned char)(s & kPlainMasks);
}

// Whether structure bond type s can pass the quick test of pattern bond
// type p, p a set of plain types (dbSrch2BondQuick other than 0).
inline bool mayStandFor(unsigned int s, unsigned int p) {
  return s == 0 || (s != CtBondMaskAny && (s & p) != 0);
}

// A pattern bond type the candidates can be screened by: plain types only
// (no simple type and Any settle nothing by mask alone).
inline bool screensBy(unsigned int p) { return p != 0 && (p & ~kPlainMasks) == 0; }

bool quietPattern(const DbSrch2Pattern *pattern, const DbSrch2PatternFacts *facts) {
  return facts != nullptr ? facts->quiet != 0 : dbSrch2QuietPattern(pattern->patternCt) != 0;
}

struct RootNeed {
  unsigned int mask;
  unsigned char kinds;  // the kinds of bond that may stand for it
  int count;
};

// What the root screen reads of an atom, kept in a compact array.
struct AtomKey {
  int element;  // atomic number, -1 for an atom of another class
  int degree;
  unsigned char kinds;  // the kinds of its bonds
};

// The root candidates of an element in a run: its atoms and those of other
// classes, in increasing order, byElement[begin .. end).
struct ElementAtoms {
  int element;
  int begin, end;
};

// Element roots whose candidates a run lists (the rule tables root at a few).
const int kListedElements = 8;

}  // namespace

struct DbSrch2Engine {
  CtTable *structure = nullptr;  // nullptr: no run
  bool serves = false;           // no expandable Markush atom
  bool marksStale = true;
  bool allElements = false;  // every atom an element atom
  int heavy = 0;
  int structureMarkush = 0;
  std::vector<AtomKey> keys;  // per atom
  // The candidates of the element roots searched so far in the run, listed
  // at the first search rooted there (elements never change within a run);
  // byElement has room for kListedElements lists of every atom.
  ElementAtoms elements[kListedElements];
  int elementCount = 0;
  std::vector<int> byElement;
  std::vector<unsigned char> bondNotes;  // DbSrch2RunBonds.notSimple, per bond
  // The per-atom scratch of the run's searches (dbSrch2EngineTakeScratch).
  std::vector<unsigned long long> scratchMarks;
  std::vector<int> scratchRoots;
  bool scratchBusy = false;
  // While a search is limited to given roots: the candidates are those of
  // limitRoots (increasing, each once, all before limitFrom) and every atom
  // from limitFrom on.
  bool limited = false;
  std::vector<int> limitRoots;
  int limitFrom = 0;

  void noteAtom(int atom) {
    const CtAtom &record = structure->atoms[atom];
    unsigned char k = 0;
    for (int n = 0; n < record.neighbourCount; ++n) k |= kindOf(record.neighbours[n].bond->simpleType);
    keys[(size_t)atom].kinds = k;
  }
};

namespace {

// The driver's covered marks (scanStructure's).
void makeCoveredMarks(CtTable *structure) {
  for (int a = 0; a < structure->atomCount; ++a) {
    CtAtom *atom = &structure->atoms[a];
    const int covered = atom->cover == CtCoverY ? 1 : 0;
    if (atom->extendedConnectivity != covered) atom->extendedConnectivity = covered;
  }
}

// The heavy and expandable Markush atoms as the driver counts them (a run
// serves only structures without expandable Markush atoms).
void countAtoms(DbSrch2Engine *engine) {
  CtTable *structure = engine->structure;
  int heavy = 0, markush = 0;
  for (int a = 0; a < structure->atomCount; ++a) {
    CtAtom *atom = &structure->atoms[a];
    heavy += dbCtCountsHeavy(atom);
    if (atom->atomClass == CtAtomMarkushRef && dbSrch2Expandable(dbSrch2AtomDef(atom))) ++markush;
  }
  engine->heavy = heavy;
  engine->structureMarkush = markush;
}

// The candidates of element roots of the run: its listed atoms of the
// element and of other classes, listed at the first search that asks;
// nullptr when more elements are asked for than the run has room for.
const ElementAtoms *elementAtoms(DbSrch2Engine *engine, int element) {
  for (int k = 0; k < engine->elementCount; ++k)
    if (engine->elements[k].element == element) return &engine->elements[k];
  if (engine->elementCount == kListedElements) return nullptr;
  ElementAtoms &list = engine->elements[engine->elementCount];
  const int atomCount = (int)engine->keys.size();
  list.element = element;
  list.begin = list.end = engine->elementCount * atomCount;
  int *out = engine->byElement.data();
  for (int a = 0; a < atomCount; ++a) {
    const int e = engine->keys[(size_t)a].element;
    if (e == element || e < 0) out[list.end++] = a;
  }
  ++engine->elementCount;
  return &list;
}

// Whether element candidate S holds, for every screened pattern bond type of
// the root, as many bonds that may stand for it.
bool bondsMayStand(const CtAtom &S, const RootNeed *needs, int needCount) {
  for (int n = 0; n < needCount; ++n) {
    int found = 0;
    for (int k = 0; k < S.neighbourCount && found < needs[n].count; ++k)
      found += mayStandFor(S.neighbours[k].bond->simpleType, needs[n].mask);
    if (found < needs[n].count) return false;
  }
  return true;
}

// The root candidates of a run's search, in increasing atom order: for an
// element root, its element's atoms of enough neighbours and every atom of
// another class (the driver's list); with the bond screen, only those whose
// bonds may stand for the root's. -1 when there is no list (a generic root
// without the screen: the level walks every atom).
int listRoots(DbSrch2Engine *engine, const DbSrch2Pattern *pattern, const DbSrch2PatternFacts *facts,
              int *roots) {
  const CtAtom &P = pattern->patternCt->atoms[pattern->tree[0].atom];
  const bool element = P.atomClass == CtAtomElement;
  RootNeed needs[4];
  int needCount = 0;
  if (facts != nullptr && facts->quiet && pattern->ctrl.reactionMap == 0 && !UTL_ERROR_IS_SET()) {
    for (int n = 0; n < facts->rootNeedCount; ++n) {
      const unsigned int p = facts->rootNeedMasks[n];
      needs[needCount++] = {p, (unsigned char)(kindOf(p) | kKindUndecided), facts->rootNeedCounts[n]};
    }
  }
  // A need of one bond is settled by the kinds: an atom has a bond that may
  // stand for plain types p exactly when one of its bonds' kinds meets p's
  // kinds or is undecided. Only needs of more bonds are counted.
  RootNeed counted[4];
  int countedCount = 0;
  for (int n = 0; n < needCount; ++n)
    if (needs[n].count > 1) counted[countedCount++] = needs[n];
  if (needCount == 0 && !element && !engine->limited) return -1;
  const CtTable *structure = engine->structure;
  const int rootElement = element ? P.classValue.number : -1, rootDegree = P.neighbourCount;
  const AtomKey *keys = engine->keys.data();
  const unsigned char firstKinds = needCount > 0 ? needs[0].kinds : 0;
  int count = 0;
  auto consider = [&](int a) {
    const AtomKey &key = keys[a];
    if (key.element >= 0) {
      if (element && (key.element != rootElement || key.degree < rootDegree)) return;
      if (needCount > 0 && (key.kinds & firstKinds) == 0) return;
      bool may = true;
      for (int n = 1; n < needCount && may; ++n) may = (key.kinds & needs[n].kinds) != 0;
      if (!may || (countedCount > 0 && !bondsMayStand(structure->atoms[a], counted, countedCount))) return;
    }
    roots[count++] = a;
  };
  int from = 0;
  if (engine->limited) {
    for (int a : engine->limitRoots) consider(a);
    from = engine->limitFrom;
  }
  const ElementAtoms *list = element && rootElement >= 0 ? elementAtoms(engine, rootElement) : nullptr;
  if (list == nullptr) {
    for (int a = from; a < structure->atomCount; ++a) consider(a);
    return count;
  }
  // An element root: its element's atoms and those of other classes, from
  // the bound on.
  const int *atoms = engine->byElement.data();
  for (const int *at = std::lower_bound(atoms + list->begin, atoms + list->end, from); at != atoms + list->end; ++at)
    consider(*at);
  return count;
}

// Whether two pattern atoms are tested alike: no expression, no attributes.
bool sameAtomTests(const CtAtom &x, const CtAtom &y) {
  return x.expression == nullptr && y.expression == nullptr && x.attrCount == 0 && y.attrCount == 0 &&
         x.atomClass == y.atomClass && (x.atomClass == CtAtomElement || x.atomClass == CtAtomGeneric) &&
         x.classValue.number == y.classValue.number && x.presenceMask == y.presenceMask && x.cover == y.cover &&
         x.nonCovering == y.nonCovering && x.mapNumber == 0 && y.mapNumber == 0 && x.markushDef == nullptr &&
         y.markushDef == nullptr && x.neighbourCount == y.neighbourCount;
}

// Whether two pattern bonds are tested alike: equal expressions over equal
// attribute words of plain values.
bool plainBondWord(int code) { return code != 0x1 && code != 0x2 && code != 0x4000; }

bool sameBondTests(const CtBond &x, const CtBond &y) {
  const bool sameExpression = x.expression == nullptr ? y.expression == nullptr
                                                     : DB_CT_EXPR_COMPARE(x.expression, y.expression) != 0;
  if (!sameExpression || x.simpleType != y.simpleType ||
      x.presenceMask != y.presenceMask || x.attrCount != y.attrCount)
    return false;
  for (int i = 0; i < x.attrCount; ++i)
    if (x.attrs[i].code != y.attrs[i].code || !plainBondWord(x.attrs[i].code) || x.attrs[i].value.i != y.attrs[i].value.i)
      return false;
  return true;
}

// Whether the pattern is one cycle of alike atoms in which some turn or
// reflection keeping every bond's tests takes the first atom onto each
// other: then a mapping onto atoms S composed with it is a mapping onto S
// rooted at any atom of S.
bool isAnchoredRing(const CtTable *ct) {
  const int n = ct->atomCount;
  if (n < 3 || n > 64 || ct->bondCount != n) return false;
  for (int a = 0; a < n; ++a)
    if (ct->atoms[a].neighbourCount != 2 || !sameAtomTests(ct->atoms[0], ct->atoms[a])) return false;
  // The cycle's atoms and bonds in walk order from atom 0.
  int bonds[64];
  int previous = -1, at = 0;
  for (int step = 0; step < n; ++step) {
    const CtAtom &atom = ct->atoms[at];
    const int k = atom.neighbours[0].neighbour == previous && step > 0 ? 1 : 0;
    const CtNeighbour &next = atom.neighbours[k];
    bonds[step] = (int)(next.bond - ct->bonds);
    previous = at;
    at = next.neighbour;
    if (at < 0 || at >= n || (at == 0) != (step == n - 1)) return false;
  }
  auto same = [&](int i, int j) {
    return sameBondTests(ct->bonds[bonds[((i % n) + n) % n]], ct->bonds[bonds[((j % n) + n) % n]]);
  };
  for (int j = 1; j < n; ++j) {
    bool turn = true, reflection = true;
    for (int i = 0; i < n && (turn || reflection); ++i) {
      turn = turn && same(i, i + j);
      reflection = reflection && same(i, j - i - 1);  // atom i to j - i, bond i to j - i - 1
    }
    if (!turn && !reflection) return false;
  }
  return true;
}

}  // namespace

void dbSrch2EngineNoteRoot(const DbSrch2Pattern *pattern, DbSrch2PatternFacts *facts) {
  facts->rootNeedCount = 0;
  facts->ringAnchored = 0;
  if (pattern->nodeCount < 1 || pattern->tree[0].kind != DbSrch2NodeRoot) return;
  facts->ringAnchored = isAnchoredRing(pattern->patternCt);
  const CtAtom &P = pattern->patternCt->atoms[pattern->tree[0].atom];
  for (int k = 0; k < P.neighbourCount; ++k) {
    const unsigned int p = P.neighbours[k].bond->simpleType;
    if (!screensBy(p)) continue;
    int n = 0;
    while (n < facts->rootNeedCount && facts->rootNeedMasks[n] != p) ++n;
    if (n == facts->rootNeedCount) {
      if (n == 4) continue;  // a weaker screen, still a sound one
      facts->rootNeedMasks[n] = p;
      facts->rootNeedCounts[n] = 0;
      ++facts->rootNeedCount;
    }
    ++facts->rootNeedCounts[n];
  }
}

// Whether a search of the run may go root by root without stepping back
// (DbSrch2EngineScan.anchored): a mapping left out holds an atom before its
// root, so its atoms are those of a mapping rooted there, found earlier (the
// pattern's turns and reflections), and the hit modes keep one hit per atoms
// (and bonds). Only where every mapping onto the same atoms passes the same
// tests: element atoms only, no stereo, chain or callback tests, no hit cap.
static bool anchoredSearch(const DbSrch2Engine *engine, const DbSrch2Pattern *pattern, const DbSrch2PatternFacts *facts) {
  const DbSrch2SrchCtrl &ctrl = pattern->ctrl;
  return facts != nullptr && facts->ringAnchored && facts->quiet && engine->allElements &&
         (ctrl.hitMode == DbSrch2HitsUniqueAtoms || ctrl.hitMode == DbSrch2HitsUniqueAtomsBonds) && ctrl.maxHits == 0 &&
         ctrl.hitCallback == nullptr && ctrl.reactionMap == 0 && ctrl.startAtom == 0 && ctrl.stereoMode == 0 &&
         ctrl.compareChirality == 0 && ctrl.compareBondStereo == 0 && pattern->state.chainFlag == 0 &&
         !UTL_ERROR_IS_SET();
}

int dbSrch2EngineScanFor(DbSrch2Engine *engine, const DbSrch2Pattern *pattern, const DbSrch2PatternFacts *facts,
                         CtTable *structure, int *roots, DbSrch2EngineScan *scan) {
  if (engine == nullptr || !engine->serves || structure != engine->structure || pattern->ctrl.ckpxStatus != nullptr)
    return 0;
  if (engine->marksStale) {
    makeCoveredMarks(structure);
    engine->marksStale = false;
  }
  scan->heavy = engine->heavy;
  scan->bonds = {structure->bonds, structure->bondCount, engine->bondNotes.data()};
  scan->structureMarkush = engine->structureMarkush;
  scan->rootsListed = 0;
  scan->rootCount = 0;
  scan->anchored = 0;
  if (roots != nullptr) {
    const int count = listRoots(engine, pattern, facts, roots);
    scan->rootsListed = count >= 0;
    scan->rootCount = count >= 0 ? count : 0;
    // Anchored levels rely on every earlier root having been tried.
    scan->anchored = scan->rootsListed && !engine->limited && anchoredSearch(engine, pattern, facts);
  }
  return 1;
}

int dbSrch2EngineTakeScratch(DbSrch2Engine *engine, const CtTable *structure, DbSrch2AtomScratch *scratch) {
  if (engine == nullptr || engine->structure == nullptr || structure != engine->structure || engine->scratchBusy ||
      (size_t)structure->atomCount > engine->scratchRoots.size())
    return 0;
  scratch->marks = engine->scratchMarks.data();
  scratch->roots = engine->scratchRoots.data();
  engine->scratchBusy = true;
  return 1;
}

void dbSrch2EngineGiveScratch(DbSrch2Engine *engine) {
  if (engine != nullptr) engine->scratchBusy = false;
}

void dbSrch2EngineSearched(DbSrch2Engine *engine, const DbSrch2Pattern *pattern, const DbSrch2PatternFacts *facts) {
  // Nested searches (Markush parts, IS=/NOT= lists) may mark atoms too.
  if (pattern->ctrl.markCovered != 0 || pattern->ctrl.hitMode == DbSrch2HitsNonOverlapping ||
      !quietPattern(pattern, facts))
    engine->marksStale = true;
}

DbSrch2Engine *dbSrch2EngineNew(void) {
  DbSrch2Engine *engine = new (std::nothrow) DbSrch2Engine;
  if (engine == nullptr) utlAllocFailed("dbSrch2EngineNew", kSrch2Alloc);
  return engine;
}

void dbSrch2EngineFree(DbSrch2Engine *engine) { delete engine; }

void dbSrch2EngineEnd(DbSrch2Engine *engine) {
  if (engine == nullptr) return;
  engine->structure = nullptr;
  engine->serves = false;
}

int dbSrch2EngineBegin(DbSrch2Engine *engine, CtTable *structure) {
  dbSrch2EngineEnd(engine);
  if (engine == nullptr || structure == nullptr) return 1;
  const bool sized = utlGuardAlloc(
      "dbSrch2EngineBegin", false,
      [&] {
        engine->keys.assign((size_t)structure->atomCount, AtomKey{-1, 0, 0});
        const size_t listRoom = (size_t)kListedElements * (size_t)structure->atomCount;
        if (engine->byElement.size() < listRoom) engine->byElement.resize(listRoom);
        engine->bondNotes.assign((size_t)structure->bondCount, 0);
        const size_t scratchRoom = structure->atomCount > 0 ? (size_t)structure->atomCount : 1;
        if (engine->scratchMarks.size() < scratchRoom) engine->scratchMarks.resize(scratchRoom);
        if (engine->scratchRoots.size() < scratchRoom) engine->scratchRoots.resize(scratchRoom);
        engine->limitRoots.clear();
        engine->limitRoots.reserve((size_t)structure->atomCount);
        return true;
      },
      kSrch2Alloc);
  if (!sized) return 0;
  engine->structure = structure;
  countAtoms(engine);
  engine->allElements = true;
  for (int a = 0; a < structure->atomCount; ++a) {
    const CtAtom &atom = structure->atoms[a];
    AtomKey &key = engine->keys[(size_t)a];
    key.element = atom.atomClass == CtAtomElement ? atom.classValue.number : -1;
    if (key.element < 0) engine->allElements = false;
    key.degree = atom.neighbourCount;
  }
  engine->elementCount = 0;
  for (int b = 0; b < structure->bondCount; ++b) {
    const CtBond &bond = structure->bonds[b];
    const unsigned char kind = kindOf(bond.simpleType);
    engine->keys[(size_t)bond.atom1].kinds |= kind;
    engine->keys[(size_t)bond.atom2].kinds |= kind;
  }
  engine->serves = engine->structureMarkush == 0;
  engine->marksStale = true;
  return 1;
}

void dbSrch2EngineBondChanged(DbSrch2Engine *engine, int bond) {
  if (engine == nullptr || engine->structure == nullptr || bond < 0 || bond >= engine->structure->bondCount) return;
  const CtBond &record = engine->structure->bonds[bond];
  engine->bondNotes[(size_t)bond] = 0;  // noted afresh at its next test
  engine->noteAtom(record.atom1);
  engine->noteAtom(record.atom2);
}

DbSrch2Hits *dbSrch2EngineSearch(DbSrch2Engine *engine, DbSrch2Pattern *pattern, CtTable *structure) {
  return dbSrch2SearchInEngine(pattern, structure, engine != nullptr && engine->structure == structure ? engine : nullptr);
}

DbSrch2Hits *dbSrch2EngineSearchRoots(DbSrch2Engine *engine, DbSrch2Pattern *pattern, CtTable *structure,
                                      const int *roots, int rootCount, int fromAtom) {
  if (engine == nullptr || engine->structure != structure) return dbSrch2SearchInEngine(pattern, structure, nullptr);
  const int atomCount = structure->atomCount;
  // More roots than the room reserved (repeats): the run's unlimited search.
  if (rootCount < 0 || (size_t)rootCount > engine->limitRoots.capacity())
    return dbSrch2SearchInEngine(pattern, structure, engine);
  engine->limitFrom = std::max(0, std::min(fromAtom, atomCount));
  // Room for every atom was reserved when the run began.
  engine->limitRoots.clear();
  for (int i = 0; i < rootCount; ++i)
    if (roots[i] >= 0 && roots[i] < engine->limitFrom) engine->limitRoots.push_back(roots[i]);
  // Callers mostly give them increasing, each once: then nothing to sort.
  std::vector<int> &listed = engine->limitRoots;
  if (std::adjacent_find(listed.begin(), listed.end(), [](int x, int y) { return x >= y; }) != listed.end()) {
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  }
  engine->limited = true;
  DbSrch2Hits *hits = dbSrch2SearchInEngine(pattern, structure, engine);
  engine->limited = false;
  return hits;
}
