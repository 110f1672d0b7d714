// The code search of canonical numbering, shared by its files: the table's adjacency as the
// search reads it, the levels of the depth-first search, the automorphisms it keeps, the buffers
// kept between tables and the search state itself.
//
// Data model. The search numbers atoms one position at a time. A level (CtUniqFrame) takes the
// latest numbered atom that still has unnumbered neighbours as its from-atom and tries those
// neighbours, by descending bond rank, as the atom of the next position; at a component start
// the from-atom is none and the candidates are the start list (atoms by descending rank). Each
// step writes a code triple (from-position, position, bond rank) and the ring closures of the
// new atom; a path whose triple falls below the best code's at a level is cut there. A complete
// numbering that draws level with the best is an automorphism; the search keeps it as a
// generator and jumps back to where it first differs from the best.
//
// Ownership. The search borrows the run (CtUniqRun) and the buffers (CtUniqSearchBuffers), kept
// per thread between tables (a large table's are dropped when it is done); the search state
// itself lives on the stack of CtUniqNextChoice for one table.
//
// Files. ct_uniq_search.cpp holds the driver: levels, the full search, the two passes and their
// probes, the leaves; ct_uniq_bounds.cpp the bounds that cut a level before it is searched (the
// chains of the best code, the distances of the second pass); ct_uniq_automorphisms.cpp the
// symmetry test, the kept automorphisms and the pruning by their orbits and by classes of atoms
// at a component start; ct_uniq_defs.cpp the chirality, stereo and declared-order definitions
// and their codes at each complete numbering (ct_uniq_internal.h). The small steps of every level
// (numbering an atom, the free-neighbour counts and bits, the work count) are inline below.
//
// Failures. The search's containers may throw std::bad_alloc, which CtUniqNextChoice catches and
// raises as the numbering's allocation failure. A stop by the watchdog is no failure: the best
// numbering found so far is kept.
#ifndef KPXCHEM_PERCEPTION_CANONICAL_CT_UNIQ_SEARCH_INTERNAL_H
#define KPXCHEM_PERCEPTION_CANONICAL_CT_UNIQ_SEARCH_INTERNAL_H

#include <algorithm>
#include <vector>

#include "ct_uniq_internal.h"

// The table's adjacency as the search reads it, in flat arrays: for atom a
// its entries are [start[a], start[a + 1]) in neighbour-list order, with the
// neighbour (n for one outside the table) and the bond rank (0 without a
// bond). The start level reads the start list the same way, ranked by atom.
struct CtUniqAdjacency {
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
  // the other atom's list that answers each entry (see CtUniqSearch::firstFree).
  std::vector<int> mirror;

  int entriesTo(int a, int b) const {
    int count = 0;
    for (int j = start[(size_t)a]; j < start[(size_t)a + 1]; ++j) count += atom[(size_t)j] == b;
    return count;
  }

  void build(const CtTable *ct, int n, const std::vector<int> &startList);

  // Lists up to this long are scanned as they are.
  static const int kScanDegree = 8;

  // The k-th entry from a to b answers the k-th from b to a; wellFormed
  // turns false when the counts differ.
  void pairEntries(int n);
};

struct CtUniqFrame {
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

enum CtUniqLeafOutcome { kLeafNext, kLeafBackJump, kLeafStop };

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

// How a probe takes among the free neighbours of the greatest rank: the
// first in the table's order; the one whose closures give the greatest code,
// the first of those alike; or the same, going round the tied neighbours
// from a place that changes with every attempt. Each is good in some atom
// orders and misleads in others: the first is good where the atoms are
// stored along the greatest code, as they are in a text read back; the
// closures, on a ring lattice stored in any other order.
enum class CtUniqProbeOrder { FirstFree, GreatestClosures, TurnedClosures };

// Automorphisms of the table found by the search, each kept as the atoms it
// moves with their images; byAtom links, for every atom, the automorphisms
// that move it.
struct CtUniqAutomorphisms {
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
struct CtUniqSearchBuffers {
  CtUniqAdjacency adj;
  std::vector<CtUniqFrame> stack;
  std::vector<CtUniqTriple> closures;
  std::vector<CtUniqChiralCode> chiral;
  std::vector<CtUniqStereoCode> stereo;
  std::vector<CtUniqOrderCode> orders;
  // Work of the symmetry test: an atom's image and the atoms taken as
  // images are valid when their stamp is the current one.
  std::vector<int> image, imageStamp, takenStamp, domain;
  int stamp = 0;
  CtUniqAutomorphisms automorphisms;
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

struct CtUniqSearch {
  CtUniqRun &run;
  int n;
  CtUniqSearchBuffers &buf;
  const CtUniqAdjacency &adj;
  // Views of run.order, run.map and run.freeCount, which keep their size
  // during the search.
  int *order, *map, *freeCount;
  std::vector<CtUniqFrame> &stack;
  std::vector<CtUniqTriple> &closures;
  std::vector<CtUniqChiralCode> &chiral;
  std::vector<CtUniqStereoCode> &stereo;
  std::vector<CtUniqOrderCode> &orders;
  bool finalCodes;  // chirality, stereo or declared-order definitions exist
  bool shortcut;    // symmetric candidates may be passed over
  bool twoPasses;   // a long search may start over in two passes
  std::vector<int> &image, &imageStamp, &takenStamp, &domain;
  int &stamp;
  CtUniqAutomorphisms &autos;
  int levelSerial = 0;
  int positionsOfLevel = -1;  // serial of the level that buf.candidatePosition describes
  // The two passes (see runPasses).
  bool followBest = false;  // first pass: equal-rank candidates by their position in the best
  bool reordered = false;   // the first pass took some level in another order
  CtUniqProbeOrder probeOrder = CtUniqProbeOrder::FirstFree;
  int probeTurn = 0;              // where CtUniqProbeOrder::TurnedClosures starts among tied neighbours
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

  CtUniqSearch(CtUniqRun &r, CtUniqSearchBuffers &b);

  // With adj.mirror: the first entry of each atom's list that names an
  // unnumbered atom, so that a level over a long list (a hydrogen star's
  // centre) starts past the entries numbered before it instead of scanning
  // them at every depth.
  std::vector<int> &firstFree;
  bool trackFree;

  // Positions of numbered atoms that still have unnumbered neighbours, as
  // bits, so that the latest of them below a position is found a word at a
  // time rather than by a scan over every exhausted atom.
  // Every word below lowFreeWord is zero, so that a component start, where
  // no bit is set, scans only the words set since the last one.
  std::vector<unsigned long long> &freeBits;
  int lowFreeWord = 0;

  // No atom lists a neighbour twice: every bond of a run's atom is then one
  // edge, which the bond count of blockRoom relies on.
  bool simpleNeighbours = false;

  // Only a table of several components has use for them, and their counts
  // cost every numbering step.
  bool classes = false;

  // ---- Each level's steps -------------------------------------------------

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

  // At a component start: whether every unnumbered atom of x's rank is in
  // x's class (x unnumbered).
  bool classCoversRank(int x) {
    return buf.classFree[(size_t)classOf(x)] == buf.blockFree[(size_t)buf.blockOf[(size_t)x]];
  }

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

  // The symmetry test's match, which moves only atoms of its domain.
  void keepSymmetry() { addAutomorphism(domain, image.data()); }

  // ---- The driver (ct_uniq_search.cpp) --------------------------------------
  bool enter(int k, int p, int hintF);
  void orderByBest(CtUniqFrame &fr);
  template <class Code>
  bool keepIfNotWorse(const std::vector<Code> &cur, std::vector<Code> &best,
                      int (*compare)(const std::vector<Code> &, const std::vector<Code> &));
  CtUniqLeafOutcome leaf();
  void collectClosures(int c, const CtUniqFrame &fr);
  void appendClosures(int c, int from, int p, std::vector<CtUniqTriple> &out) const;
  void probe(const CtUniqFrame &fr, int i, std::vector<CtUniqTriple> &out);
  bool closuresGreater(const std::vector<CtUniqTriple> &mine, const std::vector<CtUniqTriple> &out, size_t head, int x,
                       int c) const;
  void orderByProbe(CtUniqFrame &fr);
  int runPasses(int &stop);
  void restart();
  int runSearch(int &stop);
  long longSearchWork() const;

  // ---- Bounds (ct_uniq_bounds.cpp) ------------------------------------------
  void measureChains();
  bool chainRoom(int last, int need);
  bool chainBlocksRoom(int last, int need);
  template <class Joined>
  int blockRoom(int entry, const int *atoms, int count, Joined joined, long &work);
  void measureDistances();
  bool distancesAgree(int c, int p);

  // ---- Automorphisms (ct_uniq_automorphisms.cpp) ---------------------------
  bool symmetric(int x, int y);
  template <class ImageOf>
  bool preservesEdges(const std::vector<int> &atoms, ImageOf imageOf) const;
  template <class ImageOf>
  bool keepsDeclaredOrders(int u, int v, ImageOf imageOf) const;
  void addAutomorphism(const std::vector<int> &atoms, const int *imageOf);
  bool severalComponents();
  void resetClassCounts();
  void joinClasses(int a, int b);
  void keepLeafAutomorphism(int pos);
  bool fixesNumbered(int g, const CtUniqFrame &fr);
  bool inTriedOrbit(const CtUniqFrame &fr, int i);
  void indexCandidates(const CtUniqFrame &fr);
};

#endif
