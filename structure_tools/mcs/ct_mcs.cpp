// The maximum common substructure search: fragments of a reference molecule
// are grown and each is tested as a query CT in the other molecules, with
// quick decisions against the last best fragment and the accepted ones
// before any pattern is compiled, per-molecule count filters, a growth bound
// lowered by every improvement, and a CPU-time limit polled by the test.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <unordered_map>
#include <vector>

#include "ct_mcs_internal.h"
#include "rarozoduz_cxx.h"

McsHitEntry *hitHead = nullptr;

namespace {

struct Settings {
  double similarity = 0.4;
  double clusterFactor = 0.8;
  int ringWeight = 2;
  int heteroWeight = 4;
  int branchWeight = 2;
  int minAtoms = 0;
};
Settings gSettings;

// The limit is CPU time of the calling thread, read at every 32nd candidate
// test (reading the clock costs more than most tests) and after every test
// that built a query: no signal or process timer is involved. Re-arming at
// an improvement restarts the period but never passes the run's bound, so a
// search that improves at nearly every step still ends.
struct TimeLimit {
  int stored = 120;
  int limit = 0;  // seconds of the armed period, 0 none
  double start = 0;
  double bound = 0;  // clock reading at which the run ends whatever the period, 0 none
  bool timedOut = false;
  int testsSinceRead = 0;
};
const int kTestsPerClockRead = 32;
TimeLimit gLimit;
long gTimeouts = 0;
long gGrowthRuns = 0;

// The last fragment that became the best, and the one-atom (and one-bond)
// extensions of it that were found not common.
struct QuickReject {
  std::vector<int> bestAtoms, bestBonds, failedAtom, failedBond;
  int rememberedAtom = -1;
  int rememberedBond = -1;
};
UtlLifelong<QuickReject> gQuick;

// The outcome of every atom set searched in the running growth. The query
// of a fragment is the partial copy of its atoms with all their bonds, so
// fragments that differ only in bonds share it and its outcome. Kept only
// while a growth run that the module started is running.
struct TestedSet {
  bool common = false;
  int heavyAtoms = 0;
  int heavyBonds = 0;
};
struct WordsHash {
  size_t operator()(const std::vector<unsigned int> &words) const {
    size_t h = 1469598103934665603ull;
    for (unsigned int w : words) h = (h ^ w) * 1099511628211ull;
    return h;
  }
};
struct TestedSets {
  bool active = false;
  std::unordered_map<std::vector<unsigned int>, TestedSet, WordsHash> sets;
};
UtlLifelong<TestedSets> gTested;
const size_t kMostTestedSets = 1 << 20;

bool isHydrogen(const CtAtom &a) { return a.atomClass == CtAtomElement && a.classValue.number == 1; }

bool timedOut() {
  TimeLimit &t = gLimit;
  if (t.timedOut || t.limit <= 0 || ++t.testsSinceRead < kTestsPerClockRead) return t.timedOut;
  t.testsSinceRead = 0;
  const double now = UTL_TIME_THREAD_CPU();
  if ((int)(now - t.start) >= t.limit || (t.bound > 0 && now >= t.bound)) {
    t.timedOut = true;
    ++gTimeouts;
  }
  return t.timedOut;
}

// A test that builds a query can cost as much as thousands of quick ones:
// the next test reads the clock.
void readClockAtNextTest() { gLimit.testsSinceRead = kTestsPerClockRead - 1; }

int words(int bits) { return (bits + 31) / 32; }

// The atom and bond sets of the fragment under test, one bit each; the atom
// set is the key of gTested.
struct FragmentBits {
  std::vector<unsigned int> atoms, bonds;
  int atomCount = 0, bondCount = 0;
};
UtlLifelong<FragmentBits> gFragment;

// Fills gFragment from the growth's arrays; throws std::bad_alloc.
const FragmentBits &fragmentBits(const CtTable *ct, const int *atomIn, const int *bondIn) {
  FragmentBits &f = gFragment.object;
  f.atoms.assign((size_t)words(ct->atomCount), 0u);
  f.bonds.assign((size_t)words(ct->bondCount), 0u);
  f.atomCount = f.bondCount = 0;
  for (int a = 0; a < ct->atomCount; ++a)
    if (atomIn[a] == 1) {
      f.atoms[(size_t)(a / 32)] |= 1u << (a % 32);
      ++f.atomCount;
    }
  for (int b = 0; b < ct->bondCount; ++b)
    if (bondIn[b] == 1) {
      f.bonds[(size_t)(b / 32)] |= 1u << (b % 32);
      ++f.bondCount;
    }
  return f;
}

// Whether a search of the molecules now would give what it gave before: a
// set found not common stays so as the best score rises (the count filters
// only add misses); a common one only while no molecule's own score is
// below the best score, the one filter that can turn a hit into a miss.
bool outcomeHolds(const McsSearchContext *ctx, const TestedSet &tested) {
  if (!tested.common) return true;
  std::vector<McsMoleculeRecord *> *list = dbCtMcsWorkingList();
  if (list == nullptr) return true;
  for (int j = 0; j < ctx->molCount && j < (int)list->size(); ++j)
    if (j != ctx->referenceIndex && (*list)[(size_t)j]->own.score < ctx->bestScore) return false;
  return true;
}

void noteTested(const FragmentBits &f, bool common, const McsCounts &counts) {
  TestedSets &t = gTested.object;
  if (!t.active) return;
  // A long run would otherwise hold every set it ever searched; forgetting
  // them only costs their searches again.
  if (t.sets.size() >= kMostTestedSets) t.sets.clear();
  // Remembering is an economy only: a set not remembered is searched again if it recurs.
  utlTryAlloc([&] { t.sets[f.atoms] = TestedSet{common, counts.heavyAtoms, counts.heavyBonds}; });
}

// Whether the fragment lies within the entry.
bool within(const McsHitEntry *e, const FragmentBits &f) {
  for (size_t w = 0; w < f.atoms.size(); ++w)
    if (f.atoms[w] & ~e->atomBits[w]) return false;
  for (size_t w = 0; w < f.bonds.size(); ++w)
    if (f.bonds[w] & ~e->bondBits[w]) return false;
  return true;
}

// Whether entry a lies within entry b.
bool entryWithin(const McsHitEntry *a, const McsHitEntry *b, int atomWords, int bondWords) {
  for (int w = 0; w < atomWords; ++w)
    if (a->atomBits[w] & ~b->atomBits[w]) return false;
  for (int w = 0; w < bondWords; ++w)
    if (a->bondBits[w] & ~b->bondBits[w]) return false;
  return true;
}

void freeEntry(McsHitEntry *e) {
  delete[] e->atomBits;
  delete[] e->bondBits;
  delete e;
}

// Adds the fragment at the head of hitHead after dropping the entries it
// makes redundant; throws std::bad_alloc.
void noteAccepted(const CtTable *ct, const int *atomIn, const int *bondIn, int atoms, int bonds) {
  int atomWords = words(ct->atomCount), bondWords = words(ct->bondCount);
  McsHitEntry *e = new McsHitEntry();
  try {
    e->atomBits = new unsigned int[(size_t)atomWords + 1]();
    e->bondBits = new unsigned int[(size_t)bondWords + 1]();
  } catch (const std::bad_alloc &) {
    // Not a boundary: the half-made entry goes and the shortage goes on to the caller's guard.
    freeEntry(e);
    throw;
  }
  for (int a = 0; a < ct->atomCount; ++a)
    if (atomIn[a] == 1) e->atomBits[a / 32] |= 1u << (a % 32);
  for (int b = 0; b < ct->bondCount; ++b)
    if (bondIn[b] == 1) e->bondBits[b / 32] |= 1u << (b % 32);
  e->atomCount = atoms;
  e->bondCount = bonds;
  for (McsHitEntry **at = &hitHead; *at != nullptr;) {
    McsHitEntry *old = *at;
    if (old->atomCount <= atoms && old->bondCount < bonds && old->atomCount + old->bondCount < atoms + bonds &&
        entryWithin(old, e, atomWords, bondWords)) {
      *at = old->next;
      freeEntry(old);
    } else {
      at = &old->next;
    }
  }
  e->next = hitHead;
  hitHead = e;
}

void deleteResults(McsSearchContext *ctx) {
  for (int i = 0; i < ctx->resultCount; ++i) DB_CT_DELETE_CT(ctx->results[i]);
  ctx->resultCount = 0;
}

bool appendResult(McsSearchContext *ctx, CtTable *ct) {
  if (ctx->resultCount == ctx->resultCapacity) {
    CtTable **grown = (CtTable **)UTL_DMEM_REALLOC(ctx->results, sizeof(CtTable *) * (size_t)(ctx->resultCapacity + 10),
                                                   __FILE__, __LINE__);
    if (grown == nullptr) return false;
    ctx->results = grown;
    ctx->resultCapacity += 10;
  }
  ctx->results[ctx->resultCount++] = ct;
  return true;
}

// The new growth bound after an improvement to c.
void lowerBound(const McsCounts &c) {
  const Settings &s = gSettings;
  int m =
      s.ringWeight || s.heteroWeight || s.branchWeight ? c.heteroAtoms + c.branchAtoms + c.ringBonds - 1 : c.heavyAtoms;
  m = m > s.minAtoms ? std::min(m, c.heavyAtoms) : s.minAtoms;
  if (m == c.heavyAtoms) DB_CT_GENFRAG_GROW_SET_MIN(c.heavyAtoms, c.heavyBonds);
  else DB_CT_GENFRAG_GROW_SET_MIN(m, c.ringBonds);
}

// Quick decisions against the last best fragment: 1 common, 0 prune, -1 test.
int quickDecision(const CtTable *ct, const int *atomIn, const int *bondIn) {
  QuickReject &q = gQuick.object;
  q.rememberedAtom = q.rememberedBond = -1;
  if ((int)q.bestAtoms.size() < ct->atomCount || (int)q.bestBonds.size() < ct->bondCount) return -1;
  int newAtoms = 0, newBonds = 0, newAtom = -1, newBond = -1;
  bool missing = false;
  for (int a = 0; a < ct->atomCount; ++a) {
    if (atomIn[a] == 1 && !q.bestAtoms[a]) {
      ++newAtoms;
      newAtom = a;
    } else if (atomIn[a] != 1 && q.bestAtoms[a]) {
      missing = true;
    }
  }
  for (int b = 0; b < ct->bondCount; ++b) {
    if (bondIn[b] == 1 && !q.bestBonds[b]) {
      ++newBonds;
      newBond = b;
    } else if (bondIn[b] != 1 && q.bestBonds[b]) {
      missing = true;
    }
  }
  if (newAtoms == 0 && newBonds == 0) return 1;
  if (newAtoms == 1 && !missing && newAtoms + newBonds <= 2) {
    if (q.failedAtom[newAtom]) return 0;
    if (newBonds == 1 && q.failedBond[newBond]) return 0;
    q.rememberedAtom = newAtom;
    if (newBonds == 1) q.rememberedBond = newBond;
  }
  return -1;
}

// Walks the molecules for a candidate, compiling its pattern only when a
// molecule has to be searched; false when that or a search fails.
bool walkMolecules(McsSearchContext *ctx, CtTable *candidate, DbSrch2Pattern **pattern, const McsCounts &cand,
                   int *hits, int *misses) {
  std::vector<McsMoleculeRecord *> *list = dbCtMcsWorkingList();
  const std::vector<int> *mask = dbCtMcsActiveMask();
  *hits = *misses = 0;
  for (int j = 0; j < ctx->molCount && *hits < ctx->requiredHits && *misses < ctx->missLimit; ++j) {
    if (j == ctx->referenceIndex) {
      ++*hits;
      continue;
    }
    if (mask != nullptr && j < (int)mask->size() && !(*mask)[(size_t)j]) continue;
    if (list != nullptr && j < (int)list->size()) {
      const McsCounts &own = (*list)[(size_t)j]->own;
      if (own.score < ctx->bestScore || own.score < cand.score || !dbCtMcsCountsFit(cand, own)) {
        ++*misses;
        continue;
      }
    }
    DbSrch2SrchCtrl ctrl = dbCtMcsSearchCtrl();
    if (*pattern == nullptr && !DB_SRCH2_OPEN_PATTERN(candidate, &ctrl, pattern)) return false;
    DbSrch2Hits *found = DB_SRCH2_SEARCH_PATTERN(*pattern, ctx->mols[j], 0);
    if (found == nullptr) return false;
    if (DB_SRCH2_GET_HIT_COUNT(found) > 0) ++*hits;
    else ++*misses;
    DB_SRCH2_FREE_HITS(found);
  }
  return true;
}

const char kCallback[] = "DB_CT_MCS_CALLBACK";

// Deletes the candidate (nullptr: none) with the pending error kept, and
// fails the test.
int failCandidate(CtTable *cand) {
  UTL_ERROR_PUSH();
  DB_CT_DELETE_CT(cand);
  UTL_ERROR_POP();
  UTL_ERROR_ADD_TRACE(kCallback);
  return 0;
}

// Whether a common fragment of these counts joins the results: it is level
// with the best score's fragment and there is room.
bool joinsResults(const McsSearchContext *ctx, int heavyAtoms, int heavyBonds) {
  return heavyAtoms == ctx->bestHeavyAtoms && heavyBonds == ctx->bestHeavyBonds && ctx->resultCount < ctx->maxResults;
}

// Not common: no extension of the fragment is tried, and the one-atom
// extension of the best fragment that it was is flagged as failed.
int rejectCandidate(CtTable *cand, int *verdict) {
  QuickReject &q = gQuick.object;
  DB_CT_DELETE_CT(cand);
  *verdict = 0;
  if (q.rememberedAtom >= 0) q.failedAtom[(size_t)q.rememberedAtom] = 1;
  if (q.rememberedBond >= 0) q.failedBond[(size_t)q.rememberedBond] = 1;
  return 1;
}

// A fragment whose atom set was found common before in this run: what its
// search would lead to, with no search. It cannot beat the best score, which
// its first test reached or stayed below; its query is only made again when
// it joins the results.
int acceptAgain(McsSearchContext *ctx, CtTable *ct, const int *atomIn, const int *bondIn, int atoms, int bonds,
                const TestedSet &tested, int *verdict) {
  CtTable *cand = nullptr;
  int accepted = utlGuardAlloc(kCallback, 0, [&] {
    *verdict = 1;
    noteAccepted(ct, atomIn, bondIn, atoms, bonds);
    if (!joinsResults(ctx, tested.heavyAtoms, tested.heavyBonds)) return 1;
    readClockAtNextTest();
    cand = dbCtMcsPartialCopy(ct, atomIn, ctx);
    // A copy can come back with a query bond left short and its error
    // pending; the first test of the set fails on that, so this one does.
    if (cand != nullptr && !UTL_ERROR_IS_SET() && DB_CT_UTL_FIND_RINGS(cand)) {
      if (appendResult(ctx, cand)) return 1;
      utlAllocFailed(kCallback);
    }
    return 0;
  });
  return accepted ? 1 : failCandidate(cand);
}

}  // namespace

McsCounts dbCtMcsCounts(const CtTable *ct) {
  McsCounts c;
  int hydrogens = 0;
  for (int a = 0; a < ct->atomCount; ++a) {
    const CtAtom &atom = ct->atoms[a];
    if (isHydrogen(atom)) ++hydrogens;
    if (atom.atomClass == CtAtomElement) {
      int z = atom.classValue.number;
      if (z == 7 || z == 8 || z == 15 || z == 16) ++c.heteroAtoms;
    }
    if (atom.neighbourCount >= 3) ++c.branchAtoms;
  }
  for (int b = 0; b < ct->bondCount; ++b)
    if (ct->bonds[b].presenceMask & CtBondInRing) ++c.ringBonds;
  c.heavyAtoms = ct->atomCount - hydrogens;
  c.heavyBonds = ct->bondCount - hydrogens;
  c.score = dbCtMcsScore(c);
  return c;
}

int dbCtMcsScore(const McsCounts &c) {
  const Settings &s = gSettings;
  return c.heavyAtoms + c.heavyBonds + s.ringWeight * c.ringBonds + s.heteroWeight * c.heteroAtoms +
         s.branchWeight * c.branchAtoms;
}

bool dbCtMcsCountsFit(const McsCounts &a, const McsCounts &b) {
  return a.heavyAtoms <= b.heavyAtoms && a.heavyBonds <= b.heavyBonds && a.ringBonds <= b.ringBonds &&
         a.heteroAtoms <= b.heteroAtoms && a.branchAtoms <= b.branchAtoms;
}

CtTable *dbCtMcsPartialCopy(CtTable *ct, const int *atomSelect, const McsSearchContext *ctx) {
  CtTable *copy = DB_CT_UTL_COPY_PARTIAL_CT(ct, atomSelect, nullptr, ctx->atomMode, ctx->bondMode, ctx->ringMode);
  // The copy leaves a bond of type any, or one whose type it dropped, with
  // no type at all, which no search matches: it is the any bond it stands for.
  if (copy != nullptr)
    for (int b = 0; b < copy->bondCount; ++b) {
      CtBond &bond = copy->bonds[b];
      if (bond.simpleType == 0 && bond.attrCount == 0 && bond.expression == nullptr) bond.simpleType = CtBondMaskAny;
    }
  return copy;
}

DbSrch2SrchCtrl dbCtMcsSearchCtrl() {
  DbSrch2SrchCtrl ctrl;
  memset(&ctrl, 0, sizeof(ctrl));
  ctrl.hitMode = DbSrch2HitsSymmetryChecked;
  ctrl.maxHits = 1;
  ctrl.genericMatching = 1;
  ctrl.markushExpansion = 2;
  return ctrl;
}

double dbCtMcsSimilarity() { return gSettings.similarity; }
double dbCtMcsClusterFactor() { return gSettings.clusterFactor; }

void dbCtMcsArmLimit(int seconds) {
  TimeLimit &t = gLimit;
  if (seconds > 0) {
    t.start = UTL_TIME_THREAD_CPU();
    t.stored = seconds;
  } else if (seconds < 0) {
    t.start = UTL_TIME_THREAD_CPU();
  }
  t.timedOut = false;
  t.limit = seconds > 0 ? seconds : seconds < 0 && t.stored > 0 ? t.stored : 0;
}

static int dbCtMcsStoredLimit() { return gLimit.stored; }

// Bounds the growth run, whatever re-arming follows, at the given seconds
// (0 none) after the thread's CPU clock read from.
static void dbCtMcsBoundRun(double seconds, double from) { gLimit.bound = seconds > 0 ? from + seconds : 0; }

void dbCtMcsCancelLimit() {
  gLimit.limit = 0;
  gLimit.bound = 0;
}
void dbCtMcsClearTimeout() { gLimit.timedOut = false; }
void dbCtMcsCountGrowthRun() { ++gGrowthRuns; }
long dbCtMcsGrowthRuns() { return gGrowthRuns; }
long dbCtMcsTimeouts() { return gTimeouts; }

static void dbCtMcsFreeHits() {
  while (hitHead != nullptr) {
    McsHitEntry *next = hitHead->next;
    freeEntry(hitHead);
    hitHead = next;
  }
}

bool dbCtMcsStartRun(const CtTable *ref) {
  QuickReject &q = gQuick.object;
  dbCtMcsFreeHits();
  bool made = utlGuardAlloc("DB_CT_MCS", false, [&] {
    size_t atoms = std::max(q.bestAtoms.size(), (size_t)ref->atomCount);
    size_t bonds = std::max(q.bestBonds.size(), (size_t)ref->bondCount);
    q.bestAtoms.assign(atoms, 0);
    q.failedAtom.assign(atoms, 0);
    q.bestBonds.assign(bonds, 0);
    q.failedBond.assign(bonds, 0);
    return true;
  });
  if (!made) return false;
  gTested.object.sets.clear();
  gTested.object.active = true;
  return true;
}

void dbCtMcsEndRun() {
  TestedSets &t = gTested.object;
  t.active = false;
  t.sets.clear();
}

extern "C" {

KPX_API int DB_CT_MCS_CALLBACK(CtTable *ct, const int *atomIn, const int *bondIn, int parentAccepted, void *arg,
                               int *verdict) {
  McsSearchContext *ctx = (McsSearchContext *)arg;
  if (timedOut()) {
    *verdict = -1;
    return 1;
  }
  ++ctx->examined;
  int quick = quickDecision(ct, atomIn, bondIn);
  if (quick >= 0) {
    *verdict = quick;
    return 1;
  }
  const FragmentBits *bits = utlGuardAlloc(kCallback, nullptr, [&] { return &fragmentBits(ct, atomIn, bondIn); });
  if (bits == nullptr) {
    UTL_ERROR_ADD_TRACE(kCallback);
    return 0;
  }
  const int atoms = bits->atomCount, bonds = bits->bondCount;
  for (const McsHitEntry *e = hitHead; e != nullptr; e = e->next) {
    if (e->atomCount >= atoms && e->bondCount >= bonds && e->atomCount + e->bondCount > atoms + bonds &&
        within(e, *bits)) {
      *verdict = 1;
      return 1;
    }
  }
  QuickReject &q = gQuick.object;
  const TestedSets &tested = gTested.object;
  if (tested.active) {
    auto seen = tested.sets.find(bits->atoms);
    if (seen != tested.sets.end() && outcomeHolds(ctx, seen->second))
      return seen->second.common ? acceptAgain(ctx, ct, atomIn, bondIn, atoms, bonds, seen->second, verdict)
                                 : rejectCandidate(nullptr, verdict);
  }
  readClockAtNextTest();
  CtTable *cand = dbCtMcsPartialCopy(ct, atomIn, ctx);
  if (cand == nullptr || !DB_CT_UTL_FIND_RINGS(cand)) return failCandidate(cand);
  McsCounts counts = dbCtMcsCounts(cand);
  DbSrch2Pattern *pattern = nullptr;
  int hits = 0, misses = 0;
  bool ok = walkMolecules(ctx, cand, &pattern, counts, &hits, &misses);
  if (pattern != nullptr && !DB_SRCH2_CLOSE_PATTERN(pattern)) ok = false;
  if (!ok) return failCandidate(cand);
  bool common = misses < ctx->missLimit && hits >= ctx->requiredHits;
  noteTested(*bits, common, counts);
  if (!common) return rejectCandidate(cand, verdict);
  auto accept = [&] {
    *verdict = 1;
    noteAccepted(ct, atomIn, bondIn, atoms, bonds);
    if (counts.score > ctx->bestScore) {
      dbCtMcsArmLimit(ctx->timeLimit);
      for (int a = 0; a < ct->atomCount; ++a) q.bestAtoms[(size_t)a] = atomIn[a] == 1;
      for (int b = 0; b < ct->bondCount; ++b) q.bestBonds[(size_t)b] = bondIn[b] == 1;
      std::fill(q.failedAtom.begin(), q.failedAtom.end(), 0);
      std::fill(q.failedBond.begin(), q.failedBond.end(), 0);
      deleteResults(ctx);
      ctx->bestHeavyAtoms = counts.heavyAtoms;
      ctx->bestHeavyBonds = counts.heavyBonds;
      ctx->bestRingBonds = counts.ringBonds;
      ctx->bestHeteroAtoms = counts.heteroAtoms;
      ctx->bestBranchAtoms = counts.branchAtoms;
      ctx->bestScore = counts.score;
      ctx->bestMisses = misses;
      ctx->bestHits = hits;
      lowerBound(counts);
    }
    if (joinsResults(ctx, counts.heavyAtoms, counts.heavyBonds)) {
      if (!appendResult(ctx, cand)) throw std::bad_alloc();
    } else {
      DB_CT_DELETE_CT(cand);
    }
    return 1;
  };
  return utlGuardAllocElse(kCallback, accept, [&] { return failCandidate(cand); });
}

KPX_API int DB_CT_MCS_ORDERINFO(CtTable *ct, int *rings, int *bonds) {
  *rings = ct->bondCount - ct->atomCount + 1;
  *bonds = ct->bondCount;
  return ct->atomCount;
}

KPX_API int MCS_SET_SIMILARITY(double similarity) {
  if (!(similarity >= 0.0 && similarity <= 1.0)) return 0;
  gSettings.similarity = similarity;
  return similarity != 0.4 ? 1 : 0;
}

KPX_API int MCS_SET_WEIGHTING_FACTORS(double clusterFactor, int ringWeight, int heteroWeight, int branchWeight) {
  Settings &s = gSettings;
  s.clusterFactor = clusterFactor;
  s.ringWeight = ringWeight;
  s.heteroWeight = heteroWeight;
  s.branchWeight = branchWeight;
  return (clusterFactor != 1.0) + (ringWeight != 3) + (heteroWeight != 5) + (branchWeight != 2);
}

KPX_API int MCS_GET_NUM_TIMEOUTS(int *runs) {
  if (runs != nullptr) *runs = (int)gGrowthRuns;
  return (int)gTimeouts;
}

KPX_API int DB_CT_MCS(int molCount, CtTable **mols, int maxResults, int keepHydrogens, int atomMode, int bondMode,
                      int ringMode, int minHits, int minAtoms, int clusterMode, int timeLimit, int level,
                      int *resultCount, CtTable ***results, int *memberFlags, int *hitCount, int *examinedCount,
                      int prepareMode) {
  const char kFn[] = "DB_CT_MCS";
  const double callStart = UTL_TIME_THREAD_CPU();
  *resultCount = 0;
  *results = nullptr;
  *hitCount = 0;
  *examinedCount = 0;
  if (molCount < 1 || mols == nullptr) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  if (!dbCtMcsMaybeRebuild(molCount, mols, level, prepareMode)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  std::vector<McsMoleculeRecord *> *list = dbCtMcsWorkingList();
  if (list != nullptr && molCount > (int)list->size()) {
    // The records are matched to the molecules by position.
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  McsSearchContext ctx;
  memset(&ctx, 0, sizeof(ctx));
  CtTable **searched = mols;
  std::vector<CtTable *> copies;
  int copied = 0;
  bool failed = false;
  if (!utlGuardAlloc(kFn, false, [&] {
        copies.assign((size_t)molCount, nullptr);
        return true;
      })) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  if ((atomMode & 4) || (bondMode & 4)) {
    copied = dbCtMcsSkeletonCopies(mols, molCount, copies.data(), bondMode, ringMode);
    if (copied > 0) searched = copies.data();
  }
  int reference = 0;
  if (prepareMode >= 2) {
    int bestRings = 0, bestBonds = 0;
    for (int i = 0; i < molCount && !failed; ++i) {
      int pieces = 0;
      if (!DB_SRCH2_INIT_STRUCTURE(searched[i], 0) ||
          !DB_CT_UTL_FIND_FRAGS(searched[i], 0, nullptr, 0, nullptr, &pieces, nullptr)) {
        failed = true;
        break;
      }
      if (pieces > 1) {
        fputs("ERROR:Mixtures are not allowed in MCS algorithm\n", stderr);
        UTL_ERROR_SET("DB_CT", "MCS", "ERROR", "MutlipleFragsFound", kFn);
        failed = true;
        break;
      }
      int rings, bonds;
      DB_CT_MCS_ORDERINFO(searched[i], &rings, &bonds);
      if (i == 0 || rings < bestRings || (rings == bestRings && bonds < bestBonds)) {
        reference = i;
        bestRings = rings;
        bestBonds = bonds;
      }
    }
  }
  if (!failed) {
    gSettings.minAtoms = minAtoms;
    DB_CT_GENFRAG_GROW_SET_MIN(minAtoms, 0);
    ctx.molCount = molCount;
    ctx.mols = searched;
    ctx.referenceIndex = reference;
    ctx.maxResults = maxResults;
    ctx.atomMode = atomMode;
    ctx.bondMode = bondMode;
    ctx.ringMode = ringMode;
    ctx.requiredHits = minHits == 0 ? molCount : std::min(molCount, minHits);
    ctx.memberFlags = memberFlags;
    ctx.missLimit = molCount - ctx.requiredHits + 1;
    ctx.bestHits = 1;
    ctx.clusterMode = clusterMode;
    ctx.timeLimit = timeLimit;
    ctx.level = level;
    if (minHits == 0) {
      // Ten times the limit is the first period and, from the call's start,
      // the bound of the whole run.
      const int limit = timeLimit < 0 ? dbCtMcsStoredLimit() : timeLimit;
      dbCtMcsArmLimit(10 * timeLimit);
      dbCtMcsBoundRun(10.0 * limit, callStart);
      dbCtMcsCountGrowthRun();
      failed = !dbCtMcsStartRun(searched[reference]) ||
               !DB_CT_GENFRAG_GROW(searched[reference], keepHydrogens, DB_CT_MCS_CALLBACK, &ctx);
      dbCtMcsEndRun();
      dbCtMcsClearTimeout();
      dbCtMcsCancelLimit();
    }
  }
  if (!failed) {
    ctx.bestHits = molCount;
    ctx.bestHeavyAtoms = minAtoms;
    if (memberFlags != nullptr)
      for (int i = 0; i < molCount; ++i) memberFlags[i] = -1;
    if (maxResults == 1 && clusterMode && memberFlags != nullptr) {
      deleteResults(&ctx);
      failed = !dbCtMcsCluster(&ctx, keepHydrogens, minAtoms);
    }
  }
  if (!failed && ctx.resultCount == 1) {
    if ((atomMode & 4) || (bondMode & 4)) dbCtMcsRebuildResult(molCount, searched, ctx.results, ringMode, mols);
    ctx.results[0]->id = ctx.memberWeight != 0 ? -ctx.memberWeight : -ctx.bestHits;
  }
  if (!failed && ringMode)
    for (int i = 0; i < ctx.resultCount; ++i) dbCtMcsDropImpliedRingQueries(ctx.results[i]);
  for (CtTable *copy : copies) {
    UTL_ERROR_PUSH();
    if (copy != nullptr && !std::count(mols, mols + molCount, copy)) DB_CT_DELETE_CT(copy);
    UTL_ERROR_POP();
  }
  if (failed) {
    UTL_ERROR_PUSH();
    deleteResults(&ctx);
    UTL_ERROR_POP();
    UTL_DMEM_FREE(ctx.results, __FILE__, __LINE__);
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  *examinedCount = ctx.examined;
  *resultCount = ctx.resultCount;
  if (ctx.resultCount > 0) {
    *results = ctx.results;
    *hitCount = ctx.bestHits;
  } else {
    UTL_DMEM_FREE(ctx.results, __FILE__, __LINE__);
  }
  return 1;
}

}  // extern "C"
