// Canonical code search: the stereo, chirality and declared-order
// definitions of a table, and the depth-first search for the numbering with
// the greatest code, with branch-and-bound against the best code, the
// shortcut for interchangeable terminal atoms and the back-jump after an
// automorphism. The search keeps its own stack, so its depth is bounded only
// by memory.
#include "ct_uniq_internal.h"

#include <limits.h>

#include <algorithm>
#include <functional>
#include <new>

#include "kpxchem/core/ct_utl.h"
#include "kpxchem/perception/ct_chiral.h"
#include "kpxchem/perception/ct_stereo.h"

namespace {

int cmpTriple(const CtUniqTriple &x, const CtUniqTriple &y) {
  if (x.a != y.a) return x.a < y.a ? -1 : 1;
  if (x.b != y.b) return x.b < y.b ? -1 : 1;
  if (x.c != y.c) return x.c < y.c ? -1 : 1;
  return 0;
}

int cmpInt(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }

// The two codes compared over the length they share; 0 when one is a head of
// the other.
int cmpSharedHead(const CtUniqTriple *x, size_t xCount, const CtUniqTriple *y, size_t yCount) {
  for (size_t k = 0; k < xCount && k < yCount; ++k)
    if (int c = cmpTriple(x[k], y[k])) return c;
  return 0;
}

bool isParity(int v) { return v == CtChiralityN || v == CtChiralityI; }

int otherParity(int v) { return v == CtChiralityN ? CtChiralityI : CtChiralityN; }

// Removes one entry of a code; the expression is kept in step where there is
// one. A refusal is no failure: the value then stays and defines nothing.
void removeAtomEntry(CtTable *ct, int atom, int index) {
  CtAtom *rec = &ct->atoms[atom];
  if (rec->expression == nullptr) {
    DB_CT_ATOMP_DELETE_ATTR(rec, index + 1);
  } else if (!DB_CT_UTL_SUB_ANY_ATOM_ATTR(ct, atom + 1, CtAtomChirality)) {
    UTL_ERROR_CLEAR();
  }
}

void removeBondEntry(CtTable *ct, int bond, int index) {
  CtBond *rec = &ct->bonds[bond];
  if (rec->expression == nullptr) {
    DB_CT_BONDP_DELETE_ATTR(rec, index + 1);
  } else if (!DB_CT_UTL_SUB_BOND_ATTR(ct, bond + 1, CtBondStereo)) {
    UTL_ERROR_CLEAR();
  }
}

// The other neighbours of one end of a double bond, ascending, n for a
// missing one.
void otherNeighbours(const CtTable *ct, int end, int other, int out[2]) {
  const CtAtom *atom = &ct->atoms[end];
  int k = 0;
  out[0] = out[1] = ct->atomCount;
  for (int i = 0; i < atom->neighbourCount && k < 2; ++i)
    if (atom->neighbours[i].neighbour != other) out[k++] = atom->neighbours[i].neighbour;
  if (out[0] > out[1]) std::swap(out[0], out[1]);
}

// ---- Final codes of a complete numbering --------------------------------

void chiralCodes(const CtUniqRun &run, std::vector<CtUniqChiralCode> &out) {
  out.clear();
  for (const CtUniqChiralDef &def : run.chiralDefs) {
    int v[4];
    for (int j = 0; j < 4; ++j) v[j] = run.map[(size_t)def.neighbours[j]];
    int parity = DB_CT_UTL_IS_CHIRAL_INVERTED(v) ? otherParity(def.parity) : def.parity;
    out.push_back({run.map[(size_t)def.atom], def.attrIndex, def.second, parity});
  }
  std::sort(out.begin(), out.end(), [](const CtUniqChiralCode &x, const CtUniqChiralCode &y) {
    if (x.position != y.position) return x.position < y.position;
    if (x.attrIndex != y.attrIndex) return x.attrIndex < y.attrIndex;
    if (x.parity != y.parity) return x.parity < y.parity;
    return x.second < y.second;
  });
}

int compareChiral(const std::vector<CtUniqChiralCode> &cur, const std::vector<CtUniqChiralCode> &best) {
  for (size_t i = 0; i < cur.size() && i < best.size(); ++i) {
    int c = cmpInt(cur[i].parity, best[i].parity);
    if (c == 0) c = cmpInt(cur[i].second, best[i].second);
    if (c != 0) return c;
  }
  return 0;
}

void stereoCodes(const CtUniqRun &run, std::vector<CtUniqStereoCode> &out) {
  out.clear();
  for (const CtUniqStereoDef &def : run.stereoDefs) {
    int p[2] = {run.map[(size_t)def.firstOthers[0]], run.map[(size_t)def.firstOthers[1]]};
    int q[2] = {run.map[(size_t)def.secondOthers[0]], run.map[(size_t)def.secondOthers[1]]};
    bool inverted = DB_CT_UTL_IS_STEREO_INVERTED(p, q) != 0;
    int parity = (def.parity == CtBondStereoN) != inverted ? CtBondStereoN : CtBondStereoI;
    int a = run.map[(size_t)def.first], b = run.map[(size_t)def.second];
    out.push_back({std::min(a, b), std::max(a, b), def.attrIndex, def.negated, parity});
  }
  std::sort(out.begin(), out.end(), [](const CtUniqStereoCode &x, const CtUniqStereoCode &y) {
    if (x.low != y.low) return x.low < y.low;
    if (x.high != y.high) return x.high < y.high;
    if (x.attrIndex != y.attrIndex) return x.attrIndex < y.attrIndex;
    if (x.parity != y.parity) return x.parity < y.parity;
    return x.negated < y.negated;
  });
}

int compareStereo(const std::vector<CtUniqStereoCode> &cur, const std::vector<CtUniqStereoCode> &best) {
  for (size_t i = 0; i < cur.size() && i < best.size(); ++i) {
    int c = cmpInt(cur[i].parity, best[i].parity);
    if (c == 0) c = cmpInt(cur[i].negated, best[i].negated);
    if (c != 0) return c;
  }
  return 0;
}

int compareOrderValues(const std::vector<int> &x, const std::vector<int> &y) {
  for (size_t i = 0; i < x.size() && i < y.size(); ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return cmpInt((int)x.size(), (int)y.size());
}

// Declared orders by the new position of each neighbour, so that the code
// tells apart numberings that give the orders to different neighbours.
void orderCodes(const CtUniqRun &run, std::vector<CtUniqOrderCode> &out) {
  out.clear();
  std::vector<std::pair<int, int>> entries;
  for (int atom : run.orderDefs) {
    const CtAtom *rec = &run.ct->atoms[atom];
    entries.clear();
    for (int i = 0; i < rec->neighbourCount; ++i)
      entries.push_back({run.map[(size_t)rec->neighbours[i].neighbour], rec->neighbours[i].order});
    std::sort(entries.begin(), entries.end());
    CtUniqOrderCode code;
    code.position = run.map[(size_t)atom];
    for (const auto &e : entries) code.orders.push_back(e.second);
    out.push_back(std::move(code));
  }
  std::sort(out.begin(), out.end(), [](const CtUniqOrderCode &x, const CtUniqOrderCode &y) {
    if (x.position != y.position) return x.position < y.position;
    return compareOrderValues(x.orders, y.orders) < 0;
  });
}

int compareOrders(const std::vector<CtUniqOrderCode> &cur, const std::vector<CtUniqOrderCode> &best) {
  for (size_t i = 0; i < cur.size() && i < best.size(); ++i) {
    int c = cmpInt(cur[i].position, best[i].position);
    if (c == 0) c = compareOrderValues(cur[i].orders, best[i].orders);
    if (c != 0) return c;
  }
  return 0;
}

// The table's adjacency as the search reads it, in flat arrays: for atom a
// its entries are [start[a], start[a + 1]) in neighbour-list order, with the
// neighbour (n for one outside the table) and the bond rank (0 without a
// bond). The start level reads the start list the same way, ranked by atom.
struct Adjacency {
  std::vector<int> start, atom, rank, degree;
  // Declared order of each entry at an atom with a declared neighbour order
  // (0 elsewhere), and whether any atom has one.
  std::vector<int> label;
  bool anyDeclared = false;
  std::vector<int> startRank;  // rank of each start-list entry
  std::vector<int> atomRank;
  // Every entry names another atom of the table, and the other atom's list
  // names this one as often: the free-neighbour counts are then exact.
  bool wellFormed = true;
  // For a well-formed table with an atom of many neighbours: the entry of
  // the other atom's list that answers each entry (see Search::firstFree).
  std::vector<int> mirror;

  int entriesTo(int a, int b) const {
    int count = 0;
    for (int j = start[(size_t)a]; j < start[(size_t)a + 1]; ++j) count += atom[(size_t)j] == b;
    return count;
  }

  void build(const CtTable *ct, int n, const std::vector<int> &startList) {
    start.resize((size_t)n + 1);
    degree.resize((size_t)n);
    atom.clear();
    rank.clear();
    label.clear();
    anyDeclared = false;
    for (int a = 0; a < n; ++a) {
      const CtAtom *rec = &ct->atoms[a];
      start[(size_t)a] = (int)atom.size();
      degree[(size_t)a] = rec->neighbourCount;
      if (rec->declaredOrderCount != 0) anyDeclared = true;
      for (int i = 0; i < rec->neighbourCount; ++i) {
        int nb = rec->neighbours[i].neighbour;
        const CtBond *bond = rec->neighbours[i].bond;
        atom.push_back(nb >= 0 && nb < n ? nb : n);
        rank.push_back(bond != nullptr ? bond->extendedConnectivity : 0);
        label.push_back(rec->declaredOrderCount != 0 ? rec->neighbours[i].order : 0);
      }
    }
    start[(size_t)n] = (int)atom.size();
    atomRank.resize((size_t)n);
    for (int a = 0; a < n; ++a) atomRank[(size_t)a] = ct->atoms[a].extendedConnectivity;
    startRank.resize(startList.size());
    for (size_t i = 0; i < startList.size(); ++i) startRank[i] = ct->atoms[startList[i]].extendedConnectivity;
    wellFormed = true;
    int widest = 0;
    for (int a = 0; a < n && wellFormed; ++a) {
      widest = std::max(widest, degree[(size_t)a]);
      for (int j = start[(size_t)a]; j < start[(size_t)a + 1] && wellFormed; ++j) {
        int b = atom[(size_t)j];
        wellFormed =
            b != n && b != a &&
            (degree[(size_t)a] > kScanDegree || degree[(size_t)b] > kScanDegree || entriesTo(a, b) == entriesTo(b, a));
      }
    }
    mirror.clear();
    if (wellFormed && widest > kScanDegree) pairEntries(n);
  }

  // Lists up to this long are scanned as they are.
  static const int kScanDegree = 8;

  // The k-th entry from a to b answers the k-th from b to a; wellFormed
  // turns false when the counts differ.
  void pairEntries(int n) {
    struct End {
      int low, high, side, entry;
    };
    std::vector<End> ends;
    ends.reserve(atom.size());
    for (int a = 0; a < n; ++a)
      for (int j = start[(size_t)a]; j < start[(size_t)a + 1]; ++j) {
        int b = atom[(size_t)j];
        ends.push_back({std::min(a, b), std::max(a, b), a < b ? 0 : 1, j});
      }
    std::sort(ends.begin(), ends.end(), [](const End &x, const End &y) {
      if (x.low != y.low) return x.low < y.low;
      if (x.high != y.high) return x.high < y.high;
      if (x.side != y.side) return x.side < y.side;
      return x.entry < y.entry;
    });
    mirror.assign(atom.size(), -1);
    for (size_t i = 0; i < ends.size() && wellFormed;) {
      size_t mid = i, end = i;
      while (end < ends.size() && ends[end].low == ends[i].low && ends[end].high == ends[i].high) ++end;
      while (mid < end && ends[mid].side == 0) ++mid;
      if (mid - i != end - mid) wellFormed = false;
      for (size_t k = 0; i + k < mid && wellFormed; ++k) {
        mirror[(size_t)ends[i + k].entry] = ends[mid + k].entry;
        mirror[(size_t)ends[mid + k].entry] = ends[i + k].entry;
      }
      i = end;
    }
    if (!wellFormed) mirror.clear();
  }
};

struct Frame {
  int k;                  // code index of this level's atom triple
  int p;                  // atoms numbered when the level began
  int f;                  // position of the from-atom, -1 at a component start
  int from;               // the from-atom, -1 at a component start
  int next;               // next candidate in the list
  int count;              // candidates in the list
  const int *candidates;  // the from-atom's neighbours, or the start list
  const int *ranks;       // their bond ranks, or the start atoms' ranks
  bool passedFirst;       // a candidate has drawn level with the best here
  bool handledFree;       // an unnumbered candidate has been handled here
  int candidate;          // numbered candidate whose subtree is open, -1 none
  int explored;           // first candidate numbered here, -1 none
  int exploredRank;       // its rank
  int serial;             // tells this level from every other opened in the run
  int ownCandidates[8];   // the from-atom's neighbours in the order of the first pass
  int ownRanks[8];
};

enum LeafOutcome { kLeafNext, kLeafBackJump, kLeafStop };

// The watchdog period is started at once for tables of this size and more;
// a smaller table's search starts it once it has done this much work (one
// unit per candidate, one per atom or automorphism entry that the symmetry
// tests and the kept automorphisms go through): far below a millisecond.
const int kWatchdogAtOnceAtoms = 256;
const long kWatchdogAfterWork = 16384;

// Work of a search in the full search's order after which it starts over in
// two passes (see runPasses): this much and so much per atom, so that a
// search that merely walks a large table once stays one pass. Most searches
// end long before.
const long kPassesAfterWork = 16384;
const long kPassesAfterWorkPerAtom = 16;

// Atoms numbered by one probe of the first pass (see orderByProbe).
const int kProbeAtoms = 24;

// How a probe takes among the free neighbours of the greatest rank: the
// first in the table's order; the one whose closures give the greatest code,
// the first of those alike; or the same, going round the tied neighbours
// from a place that changes with every attempt. Each is good in some atom
// orders and misleads in others: the first is good where the atoms are
// stored along the greatest code, as they are in a text read back; the
// closures, on a ring lattice stored in any other order.
enum class ProbeOrder { FirstFree, GreatestClosures, TurnedClosures };
const ProbeOrder kProbeOrders[] = {ProbeOrder::FirstFree, ProbeOrder::GreatestClosures, ProbeOrder::TurnedClosures};

// Tables up to this size keep their distances for the second pass (see
// distancesAgree), and the numbered atoms each candidate is measured against.
const int kDistanceAtoms = 1024;
const int kDistanceWindow = 12;

// Automorphisms of the table found by the search, each kept as the atoms it
// moves with their images; byAtom links, for every atom, the automorphisms
// that move it.
struct Automorphisms {
  struct Move {
    int generator, image, next;
  };
  std::vector<int> start;  // generator g moves the atoms [start[g], start[g + 1]) of moved
  std::vector<int> moved, image;
  std::vector<Move> moves;
  std::vector<int> byAtom;    // first move of each atom, -1 none
  std::vector<int> fixStamp;  // level serial for which fixes[g] holds
  std::vector<char> fixes;    // g fixes every numbered atom of that level
  int count() const { return start.empty() ? 0 : (int)start.size() - 1; }
};

// Buffers of the search, kept per thread between tables (as those of the
// ranking) so that a small table's search allocates next to nothing.
struct SearchBuffers {
  Adjacency adj;
  std::vector<Frame> stack;
  std::vector<CtUniqTriple> closures;
  std::vector<CtUniqChiralCode> chiral;
  std::vector<CtUniqStereoCode> stereo;
  std::vector<CtUniqOrderCode> orders;
  // Work of the symmetry test: an atom's image and the atoms taken as
  // images are valid when their stamp is the current one.
  std::vector<int> image, imageStamp, takenStamp, domain;
  int stamp = 0;
  Automorphisms automorphisms;
  std::vector<int> orbit, orbitStamp, permutation, bestPosition, probeAtoms;
  // Position of each candidate of one level in its list (INT_MAX for none), and the atoms set.
  std::vector<int> candidatePosition, positionedAtoms;
  std::vector<std::vector<CtUniqTriple>> probes;
  std::vector<CtUniqTriple> probeClosures;
  std::vector<unsigned short> distance;  // bonds between two atoms, n * n
  std::vector<int> greatest;             // the first pass's best order
  std::vector<int> firstFree;
  std::vector<unsigned long long> freeBits;
  std::vector<int> startPosition;                     // index of each atom in the start list
  std::vector<int> chainRun, chainStamp, chainQueue;  // see chainRoom
  std::vector<char> chainOk;
  std::vector<int> chainOrder, chainLow, chainBest, chainVisit, chainBlock, chainInBlock,
      chainDegrees;  // see chainBlocksRoom
  // The start list in blocks of equal rank: each atom's block, where each
  // block ends in the list, the block's first entry that may be unnumbered,
  // and its unnumbered atoms.
  std::vector<int> blockOf, blockEnd, blockFirstFree, blockFree;
  // Atoms joined by the automorphisms kept (see joinClasses): a link
  // towards the class's root, and for a root its size and unnumbered atoms.
  std::vector<int> classParent, classSize, classFree;
  int orbitSerial = 0;
  // Stamps of chainStamp and chainInBlock; kept with them, so that those
  // left from earlier tables are all below the current one.
  int chainSerial = 0, blockSerial = 0;
};

__attribute__((noinline)) SearchBuffers &searchBuffers() {
  static thread_local SearchBuffers buffers;
  return buffers;
}

struct Search {
  CtUniqRun &run;
  int n;
  SearchBuffers &buf;
  const Adjacency &adj;
  // Views of run.order, run.map and run.freeCount, which keep their size
  // during the search.
  int *order, *map, *freeCount;
  std::vector<Frame> &stack;
  std::vector<CtUniqTriple> &closures;
  std::vector<CtUniqChiralCode> &chiral;
  std::vector<CtUniqStereoCode> &stereo;
  std::vector<CtUniqOrderCode> &orders;
  bool finalCodes;  // chirality, stereo or declared-order definitions exist
  bool shortcut;    // symmetric candidates may be passed over
  bool twoPasses;   // a long search may start over in two passes
  std::vector<int> &image, &imageStamp, &takenStamp, &domain;
  int &stamp;
  Automorphisms &autos;
  int levelSerial = 0;
  int positionsOfLevel = -1;  // serial of the level that buf.candidatePosition describes
  // The two passes (see runPasses).
  bool followBest = false;  // first pass: equal-rank candidates by their position in the best
  bool reordered = false;   // the first pass took some level in another order
  ProbeOrder probeOrder = ProbeOrder::FirstFree;
  int probeTurn = 0;              // where ProbeOrder::TurnedClosures starts among tied neighbours
  long workUntilAttemptEnds = 0;  // work of the first pass's attempt while ahead of its best
  bool attemptOver = false;       // ... which it has used up
  bool attemptCut = false;        // the attempt returned before the end of its tree
  int attemptBestVersion = -1;    // the best the attempt started from: not followed, no back jump to it
  bool seeded = false;            // second pass: the best code is the greatest, its path not yet found
  int bestVersion = 0, positionVersion = -1;
  long workUntilWatchdog = kWatchdogAfterWork;
  long workUntilPasses = kPassesAfterWork;
  bool startOver = false;       // the single search has run long: go to two passes
  long workUntilDistances = 0;  // second pass: work before the distances are measured
  long workUntilChainBound = kPassesAfterWork;
  int maxBondRank = 0;
  int *stopFlag = nullptr;

  Search(CtUniqRun &r, SearchBuffers &b)
      : run(r),
        n(r.n),
        buf(b),
        adj(b.adj),
        order(r.order.data()),
        map(r.map.data()),
        freeCount(r.freeCount.data()),
        stack(b.stack),
        closures(b.closures),
        chiral(b.chiral),
        stereo(b.stereo),
        orders(b.orders),
        finalCodes(!r.chiralDefs.empty() || !r.stereoDefs.empty() || !r.orderDefs.empty()),
        // Automorphisms need not keep stereo codes; declared orders they are
        // checked to keep (keepsDeclaredOrders).
        shortcut(r.chiralDefs.empty() && r.stereoDefs.empty() && b.adj.wellFormed),
        twoPasses(!finalCodes && b.adj.wellFormed),
        image(b.image),
        imageStamp(b.imageStamp),
        takenStamp(b.takenStamp),
        domain(b.domain),
        stamp(b.stamp),
        autos(b.automorphisms),
        firstFree(b.firstFree),
        trackFree(!b.adj.mirror.empty()),
        freeBits(b.freeBits) {
    freeBits.assign((size_t)n / 64 + 1, 0);
    b.startPosition.resize((size_t)n);
    for (int i = 0; i < n; ++i) b.startPosition[(size_t)r.startList[(size_t)i]] = i;
    b.blockOf.resize((size_t)n);
    b.blockEnd.clear();
    b.blockFirstFree.clear();
    for (int i = 0; i < n; ++i) {
      if (i == 0 || b.adj.startRank[(size_t)i] != b.adj.startRank[(size_t)i - 1]) {
        if (i > 0) b.blockEnd.push_back(i);
        b.blockFirstFree.push_back(i);
      }
      b.blockOf[(size_t)r.startList[(size_t)i]] = (int)b.blockEnd.size();
    }
    b.blockEnd.push_back(n);
    classes = shortcut && severalComponents();
    if (classes) {
      b.classParent.resize((size_t)n);
      for (int a = 0; a < n; ++a) b.classParent[(size_t)a] = a;
      b.classSize.assign((size_t)n, 1);
      resetClassCounts();
    }
    resetFirstFree();
    // Stamps left from earlier tables are all below the current one.
    image.resize((size_t)n);
    imageStamp.resize((size_t)n, 0);
    takenStamp.resize((size_t)n, 0);
    stack.clear();
    autos.start.clear();
    autos.moved.clear();
    autos.image.clear();
    autos.moves.clear();
  }

  // Opens a level; false when it ends at once (pruned or nothing to do).
  bool enter(int k, int p, int hintF) {
    Frame fr;
    fr.k = k;
    fr.p = p;
    fr.f = -1;
    // The latest numbered atom that still has unnumbered neighbours. Atoms
    // numbered after the parent's from-atom (hintF) were exhausted there, and
    // counts only fall deeper down the path.
    if (p > 0) fr.f = freeCount[order[p - 1]] > 0 ? p - 1 : latestFreeBelow(std::min(hintF, p - 2) + 1);
    fr.from = fr.f >= 0 ? order[fr.f] : -1;
    if (run.equal) {
      int bf = run.code[(size_t)k].a;
      if (bf > fr.f) return false;
      if (bf < fr.f) run.equal = false;
      // Only where the best's entry here numbers position p too: where it is
      // a closure of the best's that this path lacks, the path gets ahead.
      if (run.equal && workUntilChainBound <= 0 && fr.f == p - 1 && p < n && run.code[(size_t)k].b == p &&
          buf.chainRun[(size_t)p] > 1 && !chainRoom(order[fr.f], buf.chainRun[(size_t)p]))
        return false;
    }
    if (fr.from >= 0) {
      int first = adj.start[(size_t)fr.from];
      fr.count = adj.start[(size_t)fr.from + 1] - first;
      fr.candidates = adj.atom.data() + first;
      fr.ranks = adj.rank.data() + first;
    } else {
      fr.count = (int)run.startList.size();
      fr.candidates = run.startList.data();
      fr.ranks = adj.startRank.data();
    }
    if (fr.count == 0) return false;
    fr.next = 0;
    fr.passedFirst = false;
    fr.handledFree = false;
    fr.candidate = -1;
    fr.explored = -1;
    fr.exploredRank = 0;
    fr.serial = ++levelSerial;
    stack.push_back(fr);
    if (followBest && fr.from >= 0 && fr.count > 1 && fr.count <= 8) {
      if (run.haveBest && run.equal && bestVersion != attemptBestVersion) orderByBest(stack.back());
      else orderByProbe(stack.back());
    }
    Frame &top = stack.back();
    if (trackFree && top.from >= 0 && top.candidates == adj.atom.data() + adj.start[(size_t)top.from])
      top.next = firstFree[(size_t)top.from] - adj.start[(size_t)top.from];
    if (top.from < 0) {
      top.next = nextFreeStart(0);
      spend(top.next);
    }
    return true;
  }

  // The first pass tries equal-rank candidates in the order in which the
  // best numbering so far took them, so that a region searched again after
  // a change further up takes its best choice first and the others fall
  // behind at once, instead of each becoming the best in turn.
  void orderByBest(Frame &fr) {
    std::vector<int> &position = buf.bestPosition;
    if (positionVersion != bestVersion) {
      position.resize((size_t)n);
      for (int q = 0; q < n; ++q) position[(size_t)run.bestOrder[(size_t)q]] = q;
      positionVersion = bestVersion;
    }
    for (int i = 0; i < fr.count; ++i) {
      int c = fr.candidates[i], r = fr.ranks[i];
      int j = i;
      for (; j > 0 && fr.ownRanks[j - 1] == r && position[(size_t)fr.ownCandidates[j - 1]] > position[(size_t)c]; --j) {
        fr.ownCandidates[j] = fr.ownCandidates[j - 1];
        fr.ownRanks[j] = fr.ownRanks[j - 1];
      }
      if (j != i) reordered = true;
      fr.ownCandidates[j] = c;
      fr.ownRanks[j] = r;
    }
    fr.candidates = fr.ownCandidates;
    fr.ranks = fr.ownRanks;
  }

  // With adj.mirror: the first entry of each atom's list that names an
  // unnumbered atom, so that a level over a long list (a hydrogen star's
  // centre) starts past the entries numbered before it instead of scanning
  // them at every depth.
  std::vector<int> &firstFree;
  bool trackFree;

  void resetFirstFree() {
    if (!trackFree) return;
    firstFree.resize((size_t)n);
    for (int a = 0; a < n; ++a) firstFree[(size_t)a] = adj.start[(size_t)a];
  }

  void number(int atom, int p) {
    order[p] = atom;
    map[atom] = p;
    markFree(atom);
    if (classes) countClass(atom, -1);
    if (!trackFree) return;
    for (int j = adj.start[(size_t)atom]; j < adj.start[(size_t)atom + 1]; ++j) {
      int a = adj.atom[(size_t)j];
      int &f = firstFree[(size_t)a];
      if (f != adj.mirror[(size_t)j]) continue;
      int last = adj.start[(size_t)a + 1];
      while (f < last && map[adj.atom[(size_t)f]] >= 0) ++f;
    }
  }

  // The first unnumbered start-list entry from i on (n for none). A component
  // start passes over the numbered entries a block at a time: one scan of
  // them per component made many small components quadratic per path. The
  // callers count the work as if each entry were looked at.
  int nextFreeStart(int i) {
    const int *list = run.startList.data();
    while (i < n && map[list[i]] >= 0) {
      int block = buf.blockOf[(size_t)list[i]], end = buf.blockEnd[(size_t)block];
      int &f = buf.blockFirstFree[(size_t)block];
      while (f < end && map[list[f]] >= 0) ++f;
      i = f > i ? f : i + 1;
    }
    return i;
  }

  void unnumber(int atom) {
    int &f = buf.blockFirstFree[(size_t)buf.blockOf[(size_t)atom]];
    f = std::min(f, buf.startPosition[(size_t)atom]);
    if (classes) countClass(atom, +1);
    int q = map[atom];
    if (q >= 0 && q < n) setFreeBit(q, false);
    map[atom] = -1;
    if (!trackFree) return;
    for (int j = adj.start[(size_t)atom]; j < adj.start[(size_t)atom + 1]; ++j) {
      int &f = firstFree[(size_t)adj.atom[(size_t)j]];
      f = std::min(f, adj.mirror[(size_t)j]);
    }
  }

  // Free-neighbour counts around a numbered candidate; sign -1 lowers them.
  void adjustCounts(int atom, int sign) {
    const int *nb = adj.atom.data() + adj.start[(size_t)atom];
    const int *end = adj.atom.data() + adj.start[(size_t)atom + 1];
    for (; nb != end; ++nb) {
      int x = *nb;
      if (x == n || map[x] < 0 || x == atom) continue;
      freeCount[x] += sign;
      freeCount[atom] += sign;
      markFree(x);
    }
    markFree(atom);
  }

  // Positions of numbered atoms that still have unnumbered neighbours, as
  // bits, so that the latest of them below a position is found a word at a
  // time rather than by a scan over every exhausted atom.
  // Every word below lowFreeWord is zero, so that a component start, where
  // no bit is set, scans only the words set since the last one.
  std::vector<unsigned long long> &freeBits;
  int lowFreeWord = 0;

  void setFreeBit(int q, bool on) {
    size_t w = (size_t)q >> 6;
    unsigned long long bit = 1ULL << (q & 63);
    if (on) {
      freeBits[w] |= bit;
      lowFreeWord = std::min(lowFreeWord, (int)w);
    } else {
      freeBits[w] &= ~bit;
    }
  }

  void markFree(int atom) {
    int q = map[atom];
    if (q < 0 || q >= n) return;
    setFreeBit(q, freeCount[atom] > 0);
  }

  // The latest position below q whose atom has unnumbered neighbours, -1
  // when none has.
  int latestFreeBelow(int q) {
    if (q <= 0) return -1;
    --q;
    size_t w = (size_t)q >> 6, first = w;
    unsigned long long word = freeBits[w] & (~0ULL >> (63 - (q & 63)));
    for (;;) {
      if (word != 0) return (int)(w << 6) + 63 - __builtin_clzll(word);
      if ((int)w <= lowFreeWord) {
        lowFreeWord = std::max(lowFreeWord, (int)first);
        return -1;
      }
      word = freeBits[--w];
    }
  }

  // ---- Chains of the best code ---------------------------------------------
  //
  // Where the best code numbers atom after atom each bonded to the one
  // before, by a bond of the greatest rank and with no ring closure, a path
  // that draws level with it must do the same: anything else at one of
  // those steps (an earlier from-atom, a closure, a lower rank) is a
  // smaller triple. So a path at position p that must still go need atoms
  // that way must find them as an induced path: the first bonded to its
  // last atom, each next one to the one before by a bond of that rank, none
  // bonded to a numbered atom (but the first to the last) or to an earlier
  // one of the run. Where the atoms it can reach that way cannot hold such
  // a path (see chainRoom), the path falls behind and the level is passed
  // over. chainRun[q] is how many steps of the best code from position q
  // are of that kind. Only once the search has run long
  // (workUntilChainBound), as a chain's room is measured afresh at every
  // level.

  void measureChains() {
    std::vector<int> &chain = buf.chainRun;
    chain.assign((size_t)n + 1, 0);
    if (maxBondRank == 0) {
      for (int r : adj.rank) maxBondRank = std::max(maxBondRank, r);
      if (maxBondRank == 0) maxBondRank = -1;
      simpleNeighbours = adj.wellFormed;
      for (int a = 0; a < n && simpleNeighbours; ++a)
        for (int j = adj.start[(size_t)a]; j < adj.start[(size_t)a + 1] && simpleNeighbours; ++j)
          simpleNeighbours = adj.entriesTo(a, adj.atom[(size_t)j]) == 1;
    }
    // The code of a complete numbering fills the array's head (a numbering's
    // closures are as many as any other's); zero triples follow.
    std::vector<char> &ok = buf.chainOk;
    ok.assign((size_t)n + 1, 0);
    // A run ends before an atom bonded to nothing but the one before: the
    // best code goes back from there, so a closure in its place would be the
    // greater triple.
    auto leadsOn = [&](int atom, int from) {
      for (int j = adj.start[(size_t)atom]; j < adj.start[(size_t)atom + 1]; ++j)
        if (adj.atom[(size_t)j] != from && adj.atom[(size_t)j] != n) return true;  // n: outside the table
      return false;
    };
    for (const CtUniqTriple &t : run.code)
      if (t.a >= 0 && t.a < t.b && t.b < n)
        ok[(size_t)t.b] = t.a == t.b - 1 && t.c == maxBondRank && leadsOn(order[t.b], order[t.a]);
    for (const CtUniqTriple &t : run.code)
      if (t.a > t.b && t.a < n) ok[(size_t)t.a] = 0;  // a closure of the atom at t.a
    for (int q = n - 1; q >= 0; --q) chain[(size_t)q] = ok[(size_t)q] ? 1 + chain[(size_t)q + 1] : 0;
  }

  // No atom lists a neighbour twice: every bond of a run's atom is then one
  // edge, which the bond count of blockRoom relies on.
  bool simpleNeighbours = false;

  // Whether the atoms that a run of need steps from last could use (those
  // reached from last by bonds of the greatest rank through unnumbered atoms
  // with no numbered neighbour, the first ones bonded to last) can hold it:
  // at least need of them, and room for it in their blocks.
  bool chainRoom(int last, int need) {
    std::vector<int> &stamp = buf.chainStamp, &queue = buf.chainQueue;
    if (stamp.size() < (size_t)n) stamp.assign((size_t)n, 0);
    if (++buf.chainSerial == 0) {
      std::fill(stamp.begin(), stamp.end(), 0);
      buf.chainSerial = 1;
    }
    auto numberedNeighbours = [&](int a, int except) {
      int count = 0;
      for (int j = adj.start[(size_t)a]; j < adj.start[(size_t)a + 1]; ++j) {
        int w = adj.atom[(size_t)j];
        count += w != n && w != except && map[w] >= 0;
      }
      return count;
    };
    queue.clear();
    for (int j = adj.start[(size_t)last]; j < adj.start[(size_t)last + 1]; ++j) {
      int x = adj.atom[(size_t)j];
      if (adj.rank[(size_t)j] != maxBondRank || x == n || map[x] >= 0 || stamp[(size_t)x] == buf.chainSerial ||
          numberedNeighbours(x, last) != 0)
        continue;
      stamp[(size_t)x] = buf.chainSerial;
      queue.push_back(x);
    }
    for (size_t q = 0; q < queue.size(); ++q) {
      int u = queue[q];
      for (int j = adj.start[(size_t)u]; j < adj.start[(size_t)u + 1]; ++j) {
        int w = adj.atom[(size_t)j];
        if (adj.rank[(size_t)j] != maxBondRank || w == n || map[w] >= 0 || stamp[(size_t)w] == buf.chainSerial ||
            numberedNeighbours(w, -1) != 0)
          continue;
        stamp[(size_t)w] = buf.chainSerial;
        queue.push_back(w);
      }
    }
    spend((long)queue.size());
    if ((int)queue.size() < need) return false;
    return chainBlocksRoom(last, need);
  }

  // The reached atoms with last, joined by the bonds of the greatest rank,
  // in blocks (two-connected parts and single bonds): a run leaves last into
  // one block and, through each block it enters at an atom, can leave only
  // by one cut atom into a block further out. It finds at most one atom of a
  // single bond's block past its entry, and at most s - 2 of a larger
  // block's s: the entry has two neighbours there and only one of them can
  // be on the run without a closure. The most, over the ways out from last,
  // must reach need. Blocks are found depth-first (Tarjan's low points), the
  // deepest first, so that the most past each cut atom is known when the
  // block above it closes.
  bool chainBlocksRoom(int last, int need) {
    std::vector<int> &index = buf.chainOrder, &low = buf.chainLow, &best = buf.chainBest, &visit = buf.chainVisit,
                     &block = buf.chainBlock;
    if (index.size() < (size_t)n) {
      index.resize((size_t)n);
      low.resize((size_t)n);
      best.resize((size_t)n);
    }
    const std::vector<int> &stamp = buf.chainStamp;
    auto joined = [&](int a, int j) {
      int w = adj.atom[(size_t)j];
      return adj.rank[(size_t)j] == maxBondRank && w != n &&
             (w == last || (map[w] < 0 && stamp[(size_t)w] == buf.chainSerial));
    };
    // index[a] is 1-based while a is visited in this call; the atoms reached
    // are the stamped ones and last.
    for (int a : buf.chainQueue) index[(size_t)a] = 0;
    index[(size_t)last] = 0;
    int counter = 0;
    visit.clear();  // pairs: atom, next entry of its list
    block.clear();  // atoms visited and not yet in a closed block
    auto open = [&](int a) {
      index[(size_t)a] = low[(size_t)a] = ++counter;
      best[(size_t)a] = 0;
      visit.push_back(a);
      visit.push_back(adj.start[(size_t)a]);
      block.push_back(a);
    };
    open(last);
    long work = 0;
    while (!visit.empty()) {
      size_t top = visit.size() - 2;
      int a = visit[top], &j = visit[top + 1];
      if (j < adj.start[(size_t)a + 1]) {
        int entry = j++;
        ++work;
        if (!joined(a, entry)) continue;
        int w = adj.atom[(size_t)entry];
        if (index[(size_t)w] == 0) open(w);
        else low[(size_t)a] = std::min(low[(size_t)a], index[(size_t)w]);
        continue;
      }
      visit.resize(top);
      if (visit.empty()) break;
      int parent = visit[visit.size() - 2];
      low[(size_t)parent] = std::min(low[(size_t)parent], low[(size_t)a]);
      if (low[(size_t)a] < index[(size_t)parent]) continue;
      // a's block closes at parent: the atoms above a on the block stack.
      size_t first = block.size();
      while (block[first - 1] != a) --first;
      --first;
      int size = (int)(block.size() - first) + 1, beyond = 0;
      for (size_t q = first; q < block.size(); ++q) beyond = std::max(beyond, best[(size_t)block[q]]);
      int within = size == 2           ? 1
                   : !simpleNeighbours ? size - 2
                                       : blockRoom(parent, block.data() + first, size - 1, joined, work);
      block.resize(first);
      best[(size_t)parent] = std::max(best[(size_t)parent], within + beyond);
    }
    spend(work);
    return best[(size_t)last] >= need;
  }

  // The most atoms past its entry that a run finds in a two-connected block
  // of count + 1 atoms (the entry and the given ones): at most count - 1,
  // and every bond of the block off the run, the entry's other bonds
  // included, ends at an atom of the block left off it.
  template <class Joined>
  int blockRoom(int entry, const int *atoms, int count, Joined joined, long &work) {
    std::vector<int> &inBlock = buf.chainInBlock, &degrees = buf.chainDegrees;
    if (inBlock.size() < (size_t)n) inBlock.assign((size_t)n, 0);
    if (++buf.blockSerial == 0) {
      std::fill(inBlock.begin(), inBlock.end(), 0);
      buf.blockSerial = 1;
    }
    inBlock[(size_t)entry] = buf.blockSerial;
    for (int i = 0; i < count; ++i) inBlock[(size_t)atoms[i]] = buf.blockSerial;
    degrees.clear();
    long bonds = 0;
    for (int i = 0; i < count; ++i) {
      int a = atoms[i], degree = 0;
      for (int j = adj.start[(size_t)a]; j < adj.start[(size_t)a + 1]; ++j)
        degree += joined(a, j) && inBlock[(size_t)adj.atom[(size_t)j]] == buf.blockSerial;
      work += adj.start[(size_t)a + 1] - adj.start[(size_t)a];
      bonds += degree;
      degrees.push_back(degree);
    }
    // Bonds at the entry are those of its block neighbours' counts that
    // name it; each bond between two listed atoms is counted twice.
    long atEntry = 0;
    for (int i = 0; i < count; ++i) {
      int a = atoms[i];
      for (int j = adj.start[(size_t)a]; j < adj.start[(size_t)a + 1]; ++j)
        atEntry += adj.atom[(size_t)j] == entry && joined(a, j);
    }
    bonds = (bonds - atEntry) / 2 + atEntry;
    std::sort(degrees.begin(), degrees.end(), std::greater<int>());
    // On the run m atoms and m bonds (the one from the entry included); the
    // other bonds need ends among the count - m atoms left off.
    long cover = 0;
    int m = count - 1;
    for (int i = 0; i < count - m; ++i) cover += degrees[(size_t)i];
    while (m > 0 && bonds - m > cover) {
      cover += degrees[(size_t)(count - m)];
      --m;
    }
    return m;
  }

  // One code of a complete numbering against the best's: false when it is
  // worse; a better one (or any while no best is equal) becomes the best.
  template <class Code>
  bool keepIfNotWorse(const std::vector<Code> &cur, std::vector<Code> &best,
                      int (*compare)(const std::vector<Code> &, const std::vector<Code> &)) {
    if (!run.equal) {
      best = cur;
      return true;
    }
    int c = compare(cur, best);
    if (c < 0) return false;
    if (c > 0) {
      best = cur;
      run.equal = false;
    }
    return true;
  }

  LeafOutcome leaf() {
    if (finalCodes) {
      chiralCodes(run, chiral);
      if (!keepIfNotWorse(chiral, run.bestChiral, compareChiral)) return kLeafNext;
      stereoCodes(run, stereo);
      if (!keepIfNotWorse(stereo, run.bestStereo, compareStereo)) return kLeafNext;
      orderCodes(run, orders);
      if (!keepIfNotWorse(orders, run.bestOrderCodes, compareOrders)) return kLeafNext;
    }
    if (seeded) {
      // The first path of the second pass that reaches the greatest code.
      run.bestOrder = run.order;
      seeded = false;
      return kLeafStop;
    }
    if (!run.equal) {
      ++bestVersion;
      measureChains();
      run.bestOrder = run.order;
      run.equal = true;
      run.haveBest = true;
      return kLeafNext;
    }
    // An automorphism: go back to where it first differs from the best,
    // unless that best was found by an earlier attempt (below).
    int pos = 0;
    const int *best = run.bestOrder.data();
    while (pos < n && order[pos] == best[pos]) ++pos;
    if (shortcut) keepLeafAutomorphism(pos);
    if (followBest && bestVersion == attemptBestVersion) {
      // Nothing below the best's node at pos has been searched in this
      // attempt, so going back would pass over a part of the tree that no
      // search has seen: this path becomes the attempt's own best, and the
      // search goes on.
      ++bestVersion;
      run.bestOrder = run.order;
      return kLeafNext;
    }
    run.backJumpPosition = pos;
    run.backJump = true;
    return kLeafBackJump;
  }

  // Whether a rank-preserving automorphism of the table fixes every
  // numbered atom and takes x to y. The unnumbered atoms are matched from x
  // and y outwards, an atom preferably to itself; an image not yet matched
  // itself is matched back to its own preimage, else to another atom left
  // without a preimage. An atom matched to itself is not followed further:
  // the atoms beyond it stay where they are unless the match takes them.
  // The match is then checked in full, so false may also mean that the
  // greedy match missed.
  bool symmetric(int x, int y) {
    if (++stamp == 0) {
      std::fill(imageStamp.begin(), imageStamp.end(), 0);
      std::fill(takenStamp.begin(), takenStamp.end(), 0);
      stamp = 1;
    }
    const int *rank = adj.atomRank.data(), *degree = adj.degree.data();
    auto fixed = [&](int a) { return a == n || map[a] >= 0; };
    auto matched = [&](int a) { return imageStamp[a] == stamp; };
    auto imageOf = [&](int a) { return fixed(a) ? a : matched(a) ? image[a] : -1; };
    auto taken = [&](int b) { return fixed(b) || takenStamp[b] == stamp; };
    auto alike = [&](int a, int b) { return rank[a] == rank[b] && degree[a] == degree[b]; };
    auto assign = [&](int a, int b) {
      image[a] = b;
      imageStamp[a] = stamp;
      takenStamp[b] = stamp;
      domain.push_back(a);
    };
    if (!alike(x, y)) return false;
    domain.clear();
    assign(x, y);
    size_t q = 0, open = 0;  // open: first domain entry whose image may still need matching
    for (;;) {
      for (; q < domain.size(); ++q) {
        int u = domain[q], v = image[u];
        if (u == v) continue;
        int vFirst = adj.start[(size_t)v], vLast = adj.start[(size_t)v + 1];
        for (int j = adj.start[(size_t)u]; j < adj.start[(size_t)u + 1]; ++j) {
          int w = adj.atom[(size_t)j];
          if (imageOf(w) >= 0) continue;
          int pick = -1;
          for (int i = vFirst; i < vLast; ++i) {
            int z = adj.atom[(size_t)i];
            if (adj.rank[(size_t)i] != adj.rank[(size_t)j] || taken(z) || !alike(z, w)) continue;
            if (z == w) {
              pick = z;
              break;
            }
            if (pick < 0) pick = z;
          }
          if (pick < 0) return false;
          assign(w, pick);
        }
      }
      // Close the cycles: an image that has no image yet.
      for (; open < domain.size() && matched(image[domain[open]]); ++open) {}
      if (open == domain.size()) break;
      int u = domain[open], v = image[u];
      int pick = -1;
      if (!taken(u) && alike(v, u)) {
        pick = u;
      } else {
        for (int z : domain)
          if (!taken(z) && alike(v, z)) {
            pick = z;
            break;
          }
      }
      if (pick < 0) return false;
      assign(v, pick);
    }
    spend((long)domain.size());
    auto imageOrSelf = [&](int a) { return fixed(a) || !matched(a) ? a : image[a]; };
    if (!preservesEdges(domain, imageOrSelf)) return false;
    keepSymmetry();
    return true;
  }

  // Every neighbour entry of a mapped atom has its image at the image, each
  // entry there answering one entry here (the atoms outside the domain stay
  // where they are; mapped atoms have equal degrees).
  template <class ImageOf>
  bool preservesEdges(const std::vector<int> &atoms, ImageOf imageOf) const {
    for (int u : atoms) {
      int v = imageOf(u);
      int uFirst = adj.start[(size_t)u], degree = adj.start[(size_t)u + 1] - uFirst;
      int vFirst = adj.start[(size_t)v];
      if (adj.anyDeclared && !keepsDeclaredOrders(u, v, imageOf)) return false;
      if (degree > 32) return false;  // beyond the mask below; never in practice
      unsigned int used = 0;
      for (int j = uFirst; j < uFirst + degree; ++j) {
        int w = imageOf(adj.atom[(size_t)j]), r = adj.rank[(size_t)j];
        int i = 0;
        for (; i < degree; ++i)
          if (!(used >> i & 1u) && adj.atom[(size_t)(vFirst + i)] == w && adj.rank[(size_t)(vFirst + i)] == r) break;
        if (i == degree) return false;
        used |= 1u << i;
      }
    }
    return true;
  }

  // Where atoms declare neighbour orders, a map is an automorphism of the
  // whole code only when it keeps them, and it must keep the declared
  // atoms' lists entry for entry: the terminal-atom shortcut takes the first
  // of a declared atom's interchangeable-looking terminal neighbours, so a
  // subtree mirrors another only when their lists run alike. u maps to v;
  // a declared neighbour of u must then move as well.
  template <class ImageOf>
  bool keepsDeclaredOrders(int u, int v, ImageOf imageOf) const {
    int uFirst = adj.start[(size_t)u], vFirst = adj.start[(size_t)v];
    int degree = adj.start[(size_t)u + 1] - uFirst;
    bool declared = run.ct->atoms[u].declaredOrderCount != 0;
    if (declared != (run.ct->atoms[v].declaredOrderCount != 0)) return false;
    for (int j = 0; j < degree; ++j) {
      int w = adj.atom[(size_t)(uFirst + j)];
      if (declared && (imageOf(w) != adj.atom[(size_t)(vFirst + j)] ||
                       adj.rank[(size_t)(uFirst + j)] != adj.rank[(size_t)(vFirst + j)] ||
                       adj.label[(size_t)(uFirst + j)] != adj.label[(size_t)(vFirst + j)]))
        return false;
      // A declared neighbour that stays where it is keeps its list only if
      // its neighbours stay too.
      if (u != v && w != n && imageOf(w) == w && run.ct->atoms[w].declaredOrderCount != 0) return false;
    }
    return true;
  }

  // ---- Automorphisms as generators ----------------------------------------
  //
  // Every automorphism the search meets is kept: the symmetry test's
  // matches and the complete paths that draw level with the best. Before a
  // candidate is numbered, its orbit under the kept automorphisms that fix
  // every numbered atom is followed; when it holds a candidate tried
  // earlier at this level, the candidate is passed over. Such an
  // automorphism g fixes the numbered atoms and the from-atom, so it maps
  // the subtree of the tried candidate x onto that of g(x), path for path
  // with equal codes (ranks, edges and the from-atom rule are all kept by
  // g). The tried subtree was searched first, so every leaf of the skipped
  // one has an equal leaf before it: the greatest code, and the first path
  // to reach it, which the search returns, are those of the full search.
  // The same holds for a tried candidate that was itself passed over or cut
  // off as worse. Only in tables without stereo or declared-order codes,
  // which an automorphism of the graph need not keep.

  void addAutomorphism(const std::vector<int> &atoms, const int *imageOf) {
    if (autos.start.empty()) {
      autos.start.push_back(0);
      autos.byAtom.assign((size_t)n, -1);
    }
    int g = autos.count();
    for (int a : atoms) {
      int b = imageOf[a];
      if (b == a) continue;
      autos.moved.push_back(a);
      autos.image.push_back(b);
      autos.moves.push_back({g, b, autos.byAtom[(size_t)a]});
      autos.byAtom[(size_t)a] = (int)autos.moves.size() - 1;
      if (classes) joinClasses(a, b);
    }
    if ((int)autos.moved.size() == autos.start.back()) return;  // the identity
    autos.start.push_back((int)autos.moved.size());
    autos.fixStamp.resize((size_t)g + 1, 0);
    autos.fixes.resize((size_t)g + 1, 0);
    autos.fixStamp[(size_t)g] = 0;
  }

  // ---- Classes of atoms at a component start ------------------------------
  //
  // Every kept automorphism g joins each atom a to g(a). Restricted to a's
  // component, g is an isomorphism onto g(a)'s that keeps every code, and
  // such isomorphisms compose; so two atoms of one class are related by one
  // that moves only their two components (or maps one component onto
  // itself). At a component start every component is numbered whole or not
  // at all, so where both are unnumbered that map fixes every numbered atom:
  // a candidate in the class of one tried there mirrors it, as in
  // inTriedOrbit, even when no kept generator alone fixes the numbered
  // atoms. When the class of the candidate explored first holds every
  // unnumbered atom of its rank, the rest of that rank is passed over at
  // once; many identical components no longer cost a scan of the others at
  // every start.

  // Only a table of several components has use for them, and their counts
  // cost every numbering step.
  bool classes = false;

  bool severalComponents() {
    if (n == 0) return false;
    std::vector<int> &stamp = buf.chainStamp, &queue = buf.chainQueue;
    if (stamp.size() < (size_t)n) stamp.assign((size_t)n, 0);
    if (++buf.chainSerial == 0) {
      std::fill(stamp.begin(), stamp.end(), 0);
      buf.chainSerial = 1;
    }
    queue.assign(1, 0);
    stamp[0] = buf.chainSerial;
    for (size_t q = 0; q < queue.size(); ++q)
      for (int j = adj.start[(size_t)queue[q]]; j < adj.start[(size_t)queue[q] + 1]; ++j) {
        int w = adj.atom[(size_t)j];
        if (w == n || stamp[(size_t)w] == buf.chainSerial) continue;
        stamp[(size_t)w] = buf.chainSerial;
        queue.push_back(w);
      }
    return (int)queue.size() < n;
  }

  int classOf(int a) {
    std::vector<int> &parent = buf.classParent;
    while (parent[(size_t)a] != a) {
      parent[(size_t)a] = parent[(size_t)parent[(size_t)a]];
      a = parent[(size_t)a];
    }
    return a;
  }

  void countClass(int atom, int change) {
    buf.classFree[(size_t)classOf(atom)] += change;
    buf.blockFree[(size_t)buf.blockOf[(size_t)atom]] += change;
  }

  void resetClassCounts() {
    buf.classFree.assign((size_t)n, 0);
    for (int a = 0; a < n; ++a) buf.classFree[(size_t)classOf(a)] += map[a] < 0;
    buf.blockFree.assign(buf.blockEnd.size(), 0);
    for (int a = 0; a < n; ++a) buf.blockFree[(size_t)buf.blockOf[(size_t)a]] += map[a] < 0;
  }

  void joinClasses(int a, int b) {
    a = classOf(a), b = classOf(b);
    if (a == b) return;
    if (buf.classSize[(size_t)a] < buf.classSize[(size_t)b]) std::swap(a, b);
    buf.classParent[(size_t)b] = a;
    buf.classSize[(size_t)a] += buf.classSize[(size_t)b];
    buf.classFree[(size_t)a] += buf.classFree[(size_t)b];
  }

  // At a component start: whether every unnumbered atom of x's rank is in
  // x's class (x unnumbered).
  bool classCoversRank(int x) {
    return buf.classFree[(size_t)classOf(x)] == buf.blockFree[(size_t)buf.blockOf[(size_t)x]];
  }

  // The symmetry test's match, which moves only atoms of its domain.
  void keepSymmetry() { addAutomorphism(domain, image.data()); }

  // A complete path whose codes equal the best's: the map from the best
  // order to this one, checked edge by edge, from the first position where
  // they differ.
  void keepLeafAutomorphism(int pos) {
    std::vector<int> &perm = buf.permutation;
    if (perm.size() != (size_t)n) {
      perm.resize((size_t)n);
      for (int a = 0; a < n; ++a) perm[(size_t)a] = a;
    }
    domain.clear();
    for (int q = pos; q < n; ++q) {
      int a = run.bestOrder[(size_t)q], b = order[q];
      perm[(size_t)a] = b;
      if (a != b) domain.push_back(a);
    }
    spend((long)(n - pos));
    bool alike = true;
    for (int a : domain) {
      int b = perm[(size_t)a];
      if (adj.atomRank[(size_t)a] != adj.atomRank[(size_t)b] || adj.degree[(size_t)a] != adj.degree[(size_t)b])
        alike = false;
    }
    const int *p = perm.data();
    if (alike && preservesEdges(domain, [&](int a) { return a == n ? n : p[a]; })) addAutomorphism(domain, p);
    for (int a : domain) perm[(size_t)a] = a;
  }

  bool fixesNumbered(int g, const Frame &fr) {
    if (autos.fixStamp[(size_t)g] == fr.serial) return autos.fixes[(size_t)g] != 0;
    bool fixes = true;
    int e = autos.start[(size_t)g];
    for (; e < autos.start[(size_t)g + 1] && fixes; ++e) fixes = map[autos.moved[(size_t)e]] < 0;
    spend(e - autos.start[(size_t)g]);
    autos.fixStamp[(size_t)g] = fr.serial;
    autos.fixes[(size_t)g] = fixes;
    return fixes;
  }

  // Whether candidate i of the level lies in the orbit of one tried before
  // it, under the kept automorphisms that fix the numbered atoms.
  bool inTriedOrbit(const Frame &fr, int i) {
    if (autos.count() == 0) return false;
    std::vector<int> &orbit = buf.orbit, &seen = buf.orbitStamp;
    if (seen.size() < (size_t)n) seen.resize((size_t)n, 0);
    if (++buf.orbitSerial == 0) {
      std::fill(seen.begin(), seen.end(), 0);
      buf.orbitSerial = 1;
    }
    int serial = buf.orbitSerial;
    // Positions in the level's list, made once per level: an orbit can hold every candidate of a
    // hydrogen star, and a scan of the list per orbit atom made that search cubic.
    if (fr.from >= 0 && positionsOfLevel != fr.serial) indexCandidates(fr);
    auto tried = [&](int y) {
      if (fr.from < 0) return buf.startPosition[(size_t)y] < i;
      return buf.candidatePosition[(size_t)y] < i;
    };
    int c = fr.candidates[i];
    orbit.clear();
    orbit.push_back(c);
    seen[(size_t)c] = serial;
    long work = 0;
    for (size_t q = 0; q < orbit.size(); ++q) {
      for (int e = autos.byAtom[(size_t)orbit[q]]; e >= 0; e = autos.moves[(size_t)e].next, ++work) {
        const Automorphisms::Move &m = autos.moves[(size_t)e];
        if (seen[(size_t)m.image] == serial || !fixesNumbered(m.generator, fr)) continue;
        if (tried(m.image)) {
          spend(work);
          return true;
        }
        seen[(size_t)m.image] = serial;
        orbit.push_back(m.image);
      }
    }
    spend(work);
    return false;
  }

  void indexCandidates(const Frame &fr) {
    std::vector<int> &position = buf.candidatePosition, &atoms = buf.positionedAtoms;
    for (int a : atoms) position[(size_t)a] = INT_MAX;
    atoms.clear();
    if (position.size() < (size_t)n + 1) position.resize((size_t)n + 1, INT_MAX);
    for (int j = 0; j < fr.count; ++j) {
      int c = fr.candidates[j];
      if (position[(size_t)c] != INT_MAX) continue;  // the first place counts
      position[(size_t)c] = j;
      atoms.push_back(c);
    }
    positionsOfLevel = fr.serial;
  }

  // Ring closures of candidate c to atoms numbered earlier, ascending.
  void collectClosures(int c, const Frame &fr) {
    closures.clear();
    appendClosures(c, fr.from, fr.p, closures);
  }

  // Appends the closures of c, numbered at p from the given from-atom.
  void appendClosures(int c, int from, int p, std::vector<CtUniqTriple> &out) const {
    size_t begin = out.size();
    int first = adj.start[(size_t)c], last = adj.start[(size_t)c + 1];
    for (int j = first; j < last; ++j) {
      int nb = adj.atom[(size_t)j];
      if (nb == n || nb == from || map[nb] < 0) continue;
      CtUniqTriple t = {p, map[nb], adj.rank[(size_t)j]};
      // Insertion: the lists are a few entries long, and equal triples are
      // alike, so any sort gives this order.
      size_t q = out.size();
      out.push_back(t);
      for (; q > begin && cmpTriple(out[q - 1], t) > 0; --q) out[q] = out[q - 1];
      out[q] = t;
    }
  }

  // The code of the path that numbers candidate i of the level next and
  // then always a free neighbour of the from-atom of the greatest rank (see
  // ProbeOrder), for at most kProbeAtoms atoms or up to a component's end;
  // the numbering is undone.
  void probe(const Frame &fr, int i, std::vector<CtUniqTriple> &out) {
    out.clear();
    std::vector<int> &numbered = buf.probeAtoms;
    numbered.clear();
    int p = fr.p, c = fr.candidates[i];
    out.push_back({fr.f, p, fr.ranks[i]});
    appendClosures(c, fr.from, p, out);
    for (;;) {
      number(c, p);
      adjustCounts(c, -1);
      numbered.push_back(c);
      if ((int)numbered.size() >= kProbeAtoms || ++p >= n) break;
      // Below the level, the atoms after its from-atom were exhausted.
      int q = latestFreeBelow(p);
      if (q < 0) break;
      // Of its free neighbours of the greatest rank, one by probeOrder.
      int from = order[q], rank = 0;
      c = -1;
      size_t head = out.size();
      std::vector<CtUniqTriple> &mine = buf.probeClosures;
      int first = adj.start[(size_t)from], end = adj.start[(size_t)from + 1];
      while (first < end && map[adj.atom[(size_t)first]] >= 0) ++first;
      int tied = first;
      while (tied < end && adj.rank[(size_t)tied] == adj.rank[(size_t)first]) ++tied;
      tied -= first;
      int turn = 0;
      if (probeOrder == ProbeOrder::TurnedClosures && tied > 1)
        turn = (int)((((unsigned)from * 2654435761u) ^ ((unsigned)probeTurn * 40503u)) >> 16) % tied;
      for (int t = 0; t < tied; ++t) {
        int j = first + (t + turn) % tied;
        int x = adj.atom[(size_t)j];
        if (map[x] >= 0) continue;
        if (c >= 0 && probeOrder == ProbeOrder::FirstFree) break;
        mine.clear();
        appendClosures(x, from, p, mine);
        if (c >= 0 && !closuresGreater(mine, out, head, x, c)) continue;
        c = x, rank = adj.rank[(size_t)j];
        out.resize(head);
        out.insert(out.end(), mine.begin(), mine.end());
      }
      if (c < 0) break;
      mine.assign(out.begin() + (long)head, out.end());
      out.resize(head);
      out.push_back({q, p, rank});
      out.insert(out.end(), mine.begin(), mine.end());
    }
    spend((long)numbered.size());
    for (size_t k = numbered.size(); k-- > 0;) {
      adjustCounts(numbered[k], +1);
      unnumber(numbered[k]);
    }
  }

  // Whether x's closures (mine) give a greater code than those of the atom
  // held (c, from out[head] on). Past a common head, one more closure beats
  // the next atom's triple unless the atom with fewer closures has a free
  // neighbour, so that the next atom is bonded on from it.
  bool closuresGreater(const std::vector<CtUniqTriple> &mine, const std::vector<CtUniqTriple> &out, size_t head, int x,
                       int c) const {
    size_t held = out.size() - head;
    if (int cmp = cmpSharedHead(mine.data(), mine.size(), out.data() + head, held)) return cmp > 0;
    if (mine.size() == held) return false;
    auto leadsOn = [&](int a) {
      for (int j = adj.start[(size_t)a]; j < adj.start[(size_t)a + 1]; ++j)
        if (map[adj.atom[(size_t)j]] < 0) return true;
      return false;
    };
    return mine.size() > held ? !leadsOn(c) : leadsOn(x);
  }

  // A path of the first pass that has no best code to follow (the first,
  // and one that has got ahead of the best) takes equal-rank candidates by
  // the greater code of a short probe down each, so that it starts near the
  // greatest code instead of improving on itself region by region.
  void orderByProbe(Frame &fr) {
    std::vector<std::vector<CtUniqTriple>> &probes = buf.probes;
    if (probes.size() < 8) probes.resize(8);
    int count = fr.count;
    for (int i = 0; i < count; ++i) {
      fr.ownCandidates[i] = fr.candidates[i];
      fr.ownRanks[i] = fr.ranks[i];
    }
    for (int lo = 0; lo < count;) {
      int hi = lo + 1;
      while (hi < count && fr.ownRanks[hi] == fr.ownRanks[lo]) ++hi;
      int free = 0;
      for (int i = lo; i < hi; ++i) free += map[fr.ownCandidates[i]] < 0;
      if (free > 1) {
        int slot[8];
        for (int i = lo; i < hi; ++i) {
          slot[i] = i;
          if (map[fr.ownCandidates[i]] < 0) probe(fr, i, probes[(size_t)i]);
          else probes[(size_t)i].clear();
        }
        auto greater = [&](int x, int y) {
          const std::vector<CtUniqTriple> &a = probes[(size_t)x], &b = probes[(size_t)y];
          return cmpSharedHead(a.data(), a.size(), b.data(), b.size()) > 0;
        };
        std::stable_sort(slot + lo, slot + hi, greater);
        int cand[8];
        for (int i = lo; i < hi; ++i) {
          cand[i] = fr.ownCandidates[slot[i]];
          if (slot[i] != i) reordered = true;
        }
        for (int i = lo; i < hi; ++i) fr.ownCandidates[i] = cand[i];
      }
      lo = hi;
    }
    fr.candidates = fr.ownCandidates;
    fr.ranks = fr.ownRanks;
  }

  // A search that runs long, where automorphisms may be used, starts over
  // in two passes (the automorphisms found stay). The first takes
  // equal-rank candidates in an order of its own (orderByBest,
  // orderByProbe) and so finds the greatest code without running down
  // every improvement. Where its probes mislead it, so that it keeps
  // getting ahead of its own best, it starts again from the top in the next
  // probe order (kProbeOrders), bounded by the best found. The second
  // searches in the order of the full search, from the first pass's code,
  // and stops at the first path that reaches it: nothing beats that code,
  // so every path before that one falls behind, and the path found is the
  // one the full search returns. When the first pass kept the order
  // everywhere it was that search.
  int runPasses(int &stop) {
    stopFlag = &stop;
    workUntilPasses = longSearchWork();
    if (n >= kWatchdogAtOnceAtoms) {
      workUntilWatchdog = 0;
      ctUniqWatchdogStart(run.limitMs, stopFlag);
    }
    int rc = runSearch(stop);
    if (!startOver) return rc;
    startOver = false;
    restart();
    run.equal = false;
    run.haveBest = false;
    ++bestVersion;
    followBest = true;
    // Each attempt may work so much while ahead of a best; after each round
    // of the probe orders, twice as much.
    const long budget = longSearchWork();
    const int orders = (int)(sizeof kProbeOrders / sizeof kProbeOrders[0]);
    for (int attempt = 0;; ++attempt) {
      probeOrder = kProbeOrders[attempt % orders];
      probeTurn = attempt;
      int round = std::min(attempt / orders, 20);
      workUntilAttemptEnds = budget > (LONG_MAX >> round) ? LONG_MAX : budget << round;
      rc = runSearch(stop);
      if (!attemptCut || !rc || ctUniqStopped(stop)) break;
      // From the top in the next probe order, bounded by the best so far.
      attemptCut = false;
      attemptOver = false;
      reordered = true;
      restart();
      run.equal = true;
      attemptBestVersion = bestVersion;
    }
    attemptCut = false;
    attemptOver = false;
    followBest = false;
    if (!rc || !reordered || !run.equal || !run.haveBest || ctUniqStopped(stop)) return rc;
    restart();
    buf.distance.clear();
    workUntilDistances = longSearchWork();
    seeded = true;
    rc = runSearch(stop);
    seeded = false;
    return rc;
  }

  // Bonds on a shortest path between every two atoms of a small table
  // (0xFFFF between components).
  void measureDistances() {
    std::vector<unsigned short> &d = buf.distance;
    buf.greatest = run.bestOrder;
    d.assign((size_t)n * (size_t)n, 0xFFFF);
    std::vector<int> &queue = buf.orbit;
    for (int a = 0; a < n; ++a) {
      unsigned short *row = d.data() + (size_t)a * (size_t)n;
      queue.assign(1, a);
      row[a] = 0;
      for (size_t q = 0; q < queue.size(); ++q) {
        int u = queue[q];
        for (int j = adj.start[(size_t)u]; j < adj.start[(size_t)u + 1]; ++j) {
          int w = adj.atom[(size_t)j];
          if (row[w] != 0xFFFF) continue;
          row[w] = (unsigned short)(row[u] + 1);
          queue.push_back(w);
        }
      }
    }
    spend((long)n * (long)n);
  }

  // In the second pass, a path that ends in the greatest code is the image
  // of the first pass's path under an automorphism, which keeps distances:
  // candidate c at position p must lie as far from the atoms numbered
  // before it as the first pass's atom at p from its own. (A window of
  // those atoms is measured, once the pass has run a while, in a small
  // table.)
  bool distancesAgree(int c, int p) {
    const std::vector<unsigned short> &d = buf.distance;
    if (d.empty()) {
      if (workUntilDistances > 0 || n > kDistanceAtoms) return true;
      measureDistances();
    }
    const int *m = buf.greatest.data();
    const unsigned short *mine = d.data() + (size_t)c * (size_t)n, *theirs = d.data() + (size_t)m[p] * (size_t)n;
    int low = std::min(p, kDistanceWindow), high = std::max(low, p - kDistanceWindow);
    for (int j = 0; j < low; ++j)
      if (mine[order[j]] != theirs[m[j]]) return false;
    for (int j = high; j < p; ++j)
      if (mine[order[j]] != theirs[m[j]]) return false;
    return true;
  }

  // Nothing numbered, no level open.
  void restart() {
    for (int a = 0; a < n; ++a) {
      map[a] = -1;
      freeCount[a] = adj.degree[(size_t)a];
    }
    resetFirstFree();
    std::fill(freeBits.begin(), freeBits.end(), 0ULL);
    lowFreeWord = 0;
    for (size_t b = 0; b < buf.blockFirstFree.size(); ++b) buf.blockFirstFree[b] = b == 0 ? 0 : buf.blockEnd[b - 1];
    if (classes) resetClassCounts();
    stack.clear();
    run.backJump = false;
  }

  // The work after which a search counts as long (see kPassesAfterWork).
  long longSearchWork() const { return kPassesAfterWork + kPassesAfterWorkPerAtom * (long)n; }

  // Counts work towards starting the watchdog period, which is started once.
  void spend(long units) {
    if (workUntilChainBound > 0) workUntilChainBound -= units;
    if (seeded) workUntilDistances -= units;
    if (twoPasses && !followBest && !seeded && workUntilPasses > 0 && (workUntilPasses -= units) <= 0) startOver = true;
    if (followBest && run.haveBest && !run.equal && workUntilAttemptEnds > 0 && (workUntilAttemptEnds -= units) <= 0)
      attemptOver = true;
    if (workUntilWatchdog <= 0 || (workUntilWatchdog -= units) > 0) return;
    ctUniqWatchdogStart(run.limitMs, stopFlag);
  }

  int runSearch(int &stop) {
    if (n == 0) return 1;
    if (!enter(0, 0, -1)) return 1;
    while (!stack.empty()) {
      Frame &fr = stack.back();
      if (fr.candidate >= 0) {
        // Back from the candidate's subtree.
        int c = fr.candidate;
        adjustCounts(c, +1);
        fr.candidate = -1;
        unnumber(c);
        if (run.backJump) {
          if (run.backJumpPosition < fr.p) {
            stack.pop_back();
            continue;
          }
          run.backJump = false;
        }
      }
      bool descended = false, leave = false;
      while (!descended && !leave) {
        if (fr.next >= fr.count) {
          leave = true;
          break;
        }
        if (ctUniqStopped(stop) || startOver) return 1;
        // Only a path level with the best leaves run.code holding the
        // best's whole code.
        if (attemptOver && run.equal) {
          attemptCut = true;
          return 1;
        }
        spend(1);
        int i = fr.next++;
        int c = fr.candidates[i];
        if (map[c] >= 0) {  // numbered, or outside the table (map[n] is n)
          if (fr.from < 0) {
            int j = nextFreeStart(fr.next);
            spend(j - fr.next);
            fr.next = j;
          }
          continue;
        }
        // The orbit of an unnumbered candidate holds only unnumbered atoms,
        // so it can meet a tried one only once one has been handled here.
        bool afterFree = fr.handledFree;
        fr.handledFree = true;
        CtUniqTriple t = {fr.f, fr.p, fr.ranks[i]};
        CtUniqTriple &slot = run.code[(size_t)fr.k];
        if (run.equal) {
          int cmp = cmpTriple(t, slot);
          if (cmp > 0) {
            slot = t;
            run.equal = false;
          } else if (cmp < 0) {
            leave = true;  // later candidates rank no higher
            break;
          } else {
            if (fr.passedFirst) {
              int degree = adj.degree[(size_t)c];
              if (fr.from < 0 && degree == 0) {
                leave = true;
                break;
              }
              if (fr.from >= 0 && degree == 1 && !run.chiralCentre[(size_t)fr.from]) {
                leave = true;
                break;
              }
            }
            fr.passedFirst = true;
            // A candidate that an automorphism fixing the numbered atoms
            // maps from one already tried here has a subtree that mirrors
            // the tried one's, leaf for leaf with equal codes: it can neither
            // beat the best nor lead anywhere the tried one did not, so it
            // is passed over. Without final codes the graph code is the
            // whole code; in a well-formed table every better path ends in
            // a leaf, so the mirror leaves nothing behind either.
            // A terminal atom is matched against the one explored here
            // first: that test is a few steps, where the orbit walk grows
            // with every automorphism of a hydrogen star's kept so far.
            // Either reason alone passes over the same candidates soundly.
            bool alikeExplored = shortcut && fr.explored >= 0 && fr.exploredRank == t.c;
            bool terminal = adj.degree[(size_t)c] == 1;
            if (alikeExplored && classes && fr.from < 0 && classCoversRank(fr.explored)) {
              fr.next = buf.blockEnd[(size_t)buf.blockOf[(size_t)c]];
              continue;
            }
            if (alikeExplored && terminal && symmetric(fr.explored, c)) continue;
            if (shortcut && afterFree && inTriedOrbit(fr, i)) continue;
            if (alikeExplored && !terminal && symmetric(fr.explored, c)) continue;
          }
        } else {
          slot = t;
        }
        collectClosures(c, fr);
        size_t base = (size_t)fr.k + 1;
        if (base + closures.size() > run.code.size()) run.code.resize(base + closures.size());
        CtUniqTriple *code = run.code.data() + base;
        if (run.equal) {
          int cmp = 0;
          size_t j = 0;
          for (; j < closures.size(); ++j) {
            cmp = cmpTriple(closures[j], code[j]);
            if (cmp != 0) break;
          }
          if (cmp < 0) continue;  // nothing stored yet
          if (cmp > 0) {
            for (size_t q = j; q < closures.size(); ++q) code[q] = closures[q];
            run.equal = false;
          }
        } else {
          for (size_t q = 0; q < closures.size(); ++q) code[q] = closures[q];
        }
        if (seeded && !distancesAgree(c, fr.p)) continue;
        number(c, fr.p);
        if (fr.explored < 0) {
          fr.explored = c;
          fr.exploredRank = t.c;
        }
        if (fr.p + 1 < n) {
          adjustCounts(c, -1);
          fr.candidate = c;
          int k = fr.k + 1 + (int)closures.size();
          int p = fr.p + 1, hint = fr.f;
          if (enter(k, p, hint)) {
            descended = true;
          } else {
            // The level ended at once: as if its subtree had returned.
            adjustCounts(c, +1);
            fr.candidate = -1;
            unnumber(c);
          }
        } else {
          LeafOutcome outcome = leaf();
          unnumber(c);
          if (outcome == kLeafStop) return 1;
          if (outcome == kLeafBackJump) {
            leave = true;
            break;
          }
        }
      }
      if (leave) stack.pop_back();
    }
    return 1;
  }
};

}  // namespace

int ctUniqWritableChirality(CtTable *ct, int atom, const CtAtomAttr &entry, int *converted) {
  int value = entry.value.i;
  *converted = value;
  if (value == CtChiralityU || isParity(value)) return 1;
  // No kept context: the process-wide root is cleared after each ranking.
  int r = DB_CT_CHIRAL_CONVERT(ct, atom + 1, value, CtChiralityStyleNI, converted, nullptr);
  return r < 0 ? -1 : r == 1 ? 1 : 0;
}

int ctUniqScreenChirality(CtUniqRun &run) {
  CtTable *ct = run.ct;
  int n = ct->atomCount;
  try {
    run.silentChirality.assign((size_t)n, 0);
    for (int a = 0; a < n; ++a) {
      CtAtom *atom = &ct->atoms[a];
      bool usable = atom->neighbourCount == 3 || atom->neighbourCount == 4;
      unsigned long long silent = 0;
      for (int i = 0; i < atom->attrCount && i < 64; ++i) {
        const CtAtomAttr &entry = atom->attrs[i];
        if (entry.code != CtAtomChirality) continue;
        int converted = 0;
        int writable = ctUniqWritableChirality(ct, a, entry, &converted);
        if (writable < 0) {
          UTL_ERROR_ADD_TRACE("CtUniqCt");
          return 0;
        }
        if (writable == 0 || (!usable && isParity(entry.value.i))) {
          silent |= 1ULL << i;
        } else if (!usable && isParity(converted)) {
          // Written as N or I, it would be removed by the next numbering.
          int before = atom->attrCount;
          removeAtomEntry(ct, a, i);
          if (atom->attrCount == before) {
            silent |= 1ULL << i;
          } else {
            silent = 0;
            i = -1;  // entries moved: look at the atom again
          }
        }
      }
      run.silentChirality[(size_t)a] = silent;
    }
  } catch (const std::bad_alloc &) {
    utlAllocFailed("CtUniqCt", kCtUniqAlloc);
    return 0;
  }
  return 1;
}

int ctUniqCollectDefinitions(CtUniqRun &run) {
  CtTable *ct = run.ct;
  int n = ct->atomCount;
  const char *growing = "CtUniqAddChiralDef";  // the definition list whose growth may fail
  try {
    run.chiralCentre.assign((size_t)n, 0);
    for (int a = 0; a < n; ++a) {
      CtAtom *atom = &ct->atoms[a];
      ctUniqSortNeighbours(atom);
      if (!CtUniqAtomAttrs(atom)) {
        UTL_ERROR_ADD_TRACE("CtUniqCt");
        return 0;
      }
      bool usable = atom->neighbourCount == 3 || atom->neighbourCount == 4;
      for (int i = 0; i < atom->attrCount; ++i) {
        const CtAtomAttr *entry = &atom->attrs[i];
        if (entry->code != CtAtomChirality || !isParity(entry->value.i)) continue;
        if (!usable) {
          int before = atom->attrCount;
          removeAtomEntry(ct, a, i);
          if (atom->attrCount < before) --i;
          continue;
        }
        CtUniqChiralDef def;
        def.atom = a;
        def.attrIndex = i;
        def.second = entry->second.i;
        def.parity = entry->value.i;
        for (int j = 0; j < 4; ++j) def.neighbours[j] = j < atom->neighbourCount ? atom->neighbours[j].neighbour : n;
        std::sort(def.neighbours, def.neighbours + 4);
        growing = "CtUniqAddChiralDef";
        run.chiralDefs.push_back(def);
        run.chiralCentre[(size_t)a] = 1;
      }
      if (atom->declaredOrderCount != 0) {
        growing = "CtAddBondOrderingDef";
        run.orderDefs.push_back(a);
      }
    }
    for (int b = 0; b < ct->bondCount; ++b) {
      CtBond *bond = &ct->bonds[b];
      if (!CtUniqBondAttrs(bond)) {
        UTL_ERROR_ADD_TRACE("CtUniqCt");
        return 0;
      }
      if (bond->atom1 < 0 || bond->atom2 < 0 || bond->atom1 >= n || bond->atom2 >= n) continue;
      int d1 = ct->atoms[bond->atom1].neighbourCount, d2 = ct->atoms[bond->atom2].neighbourCount;
      bool usable = d1 >= 2 && d1 <= 3 && d2 >= 2 && d2 <= 3;
      for (int i = 0; i < bond->attrCount; ++i) {
        const CtBondAttr *entry = &bond->attrs[i];
        if (entry->code != CtBondStereo || !isParity(entry->value.i)) continue;
        if (!usable) {
          int before = bond->attrCount;
          removeBondEntry(ct, b, i);
          if (bond->attrCount < before) --i;
          continue;
        }
        CtUniqStereoDef def;
        def.first = bond->atom1;
        def.second = bond->atom2;
        otherNeighbours(ct, bond->atom1, bond->atom2, def.firstOthers);
        otherNeighbours(ct, bond->atom2, bond->atom1, def.secondOthers);
        def.attrIndex = i;
        def.negated = entry->second.i;
        def.parity = entry->value.i;
        growing = "CtAddStereoDef";
        run.stereoDefs.push_back(def);
      }
    }
  } catch (const std::bad_alloc &) {
    utlAllocFailed(growing, kCtUniqAlloc);
    UTL_ERROR_ADD_TRACE(growing);
    return 0;
  }
  return 1;
}

int CtUniqNextChoice(CtUniqRun &run, int &stop) {
  try {
    int n = run.n;
    run.order.assign((size_t)n, -1);
    run.map.assign((size_t)n + 1, -1);
    run.map[(size_t)n] = n;
    // Atoms by descending rank, equal ranks in table order.
    run.startList.resize((size_t)n);
    bool dense = true;
    for (int i = 0; i < n; ++i) {
      int r = run.ct->atoms[i].extendedConnectivity;
      if (r < 1 || r > n) dense = false;
    }
    if (dense) {
      std::vector<int> &count = run.freeCount;  // as scratch, filled below
      count.assign((size_t)n + 2, 0);
      for (int i = 0; i < n; ++i) ++count[(size_t)(n + 1 - run.ct->atoms[i].extendedConnectivity)];
      for (int r = 1; r <= n + 1; ++r) count[(size_t)r] += count[(size_t)r - 1];
      for (int i = 0; i < n; ++i)
        run.startList[(size_t)count[(size_t)(n - run.ct->atoms[i].extendedConnectivity)]++] = i;
    } else {
      for (int i = 0; i < n; ++i) run.startList[(size_t)i] = i;
      std::stable_sort(run.startList.begin(), run.startList.end(), [&](int a, int b) {
        return run.ct->atoms[a].extendedConnectivity > run.ct->atoms[b].extendedConnectivity;
      });
    }
    run.freeCount.assign((size_t)n, 0);
    for (int i = 0; i < n; ++i) run.freeCount[(size_t)i] = run.ct->atoms[i].neighbourCount;
    run.code.assign((size_t)n + (size_t)run.ct->bondCount + 1, CtUniqTriple{0, 0, 0});
    run.equal = false;
    run.backJump = false;
    run.haveBest = false;
    SearchBuffers &buffers = searchBuffers();
    CtUniqDropLargeBuffers<SearchBuffers> release{buffers, n > 4096};
    buffers.adj.build(run.ct, n, run.startList);
    Search search(run, buffers);
    search.stack.reserve((size_t)n + 1);  // frames are never moved
    return search.runPasses(stop);
  } catch (const std::bad_alloc &) {
    utlAllocFailed("CtUniqNextChoice", kCtUniqAlloc);
    UTL_ERROR_ADD_TRACE("CtUniqNextChoice");
    return 0;
  }
}
