// Canonical code search, the driver: the depth-first search for the numbering with the greatest
// code, with branch-and-bound against the best code, the shortcut for interchangeable terminal
// atoms and the back-jump after an automorphism, and the two passes a long search starts over in.
// The search keeps its own stack, so its depth is bounded only by memory. Its bounds are
// ct_uniq_bounds.cpp, its automorphisms ct_uniq_automorphisms.cpp, the definitions whose codes
// decide between equal constitutions ct_uniq_defs.cpp (ct_uniq_search_internal.h).
#include <limits.h>

#include <algorithm>
#include <new>

#include "ct_uniq_search_internal.h"

namespace {

int cmpTriple(const CtUniqTriple &x, const CtUniqTriple &y) {
  if (x.a != y.a) return x.a < y.a ? -1 : 1;
  if (x.b != y.b) return x.b < y.b ? -1 : 1;
  if (x.c != y.c) return x.c < y.c ? -1 : 1;
  return 0;
}

// The two codes compared over the length they share; 0 when one is a head of
// the other.
int cmpSharedHead(const CtUniqTriple *x, size_t xCount, const CtUniqTriple *y, size_t yCount) {
  for (size_t k = 0; k < xCount && k < yCount; ++k)
    if (int c = cmpTriple(x[k], y[k])) return c;
  return 0;
}

// Atoms numbered by one probe of the first pass (see orderByProbe).
const int kProbeAtoms = 24;

// The probe orders the attempts of the first pass take in turn.
const CtUniqProbeOrder kProbeOrders[] = {CtUniqProbeOrder::FirstFree, CtUniqProbeOrder::GreatestClosures,
                                         CtUniqProbeOrder::TurnedClosures};

__attribute__((noinline)) CtUniqSearchBuffers &searchBuffers() {
  static thread_local CtUniqSearchBuffers buffers;
  return buffers;
}

}  // namespace

void CtUniqAdjacency::build(const CtTable *ct, int n, const std::vector<int> &startList) {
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

// The k-th entry from a to b answers the k-th from b to a; wellFormed
// turns false when the counts differ.
void CtUniqAdjacency::pairEntries(int n) {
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

CtUniqSearch::CtUniqSearch(CtUniqRun &r, CtUniqSearchBuffers &b)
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
bool CtUniqSearch::enter(int k, int p, int hintF) {
  CtUniqFrame fr;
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
  CtUniqFrame &top = stack.back();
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
void CtUniqSearch::orderByBest(CtUniqFrame &fr) {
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

// One code of a complete numbering against the best's: false when it is
// worse; a better one (or any while no best is equal) becomes the best.
template <class Code>
bool CtUniqSearch::keepIfNotWorse(const std::vector<Code> &cur, std::vector<Code> &best,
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

CtUniqLeafOutcome CtUniqSearch::leaf() {
  if (finalCodes) {
    ctUniqChiralCodes(run, chiral);
    if (!keepIfNotWorse(chiral, run.bestChiral, ctUniqCompareChiral)) return kLeafNext;
    ctUniqStereoCodes(run, stereo);
    if (!keepIfNotWorse(stereo, run.bestStereo, ctUniqCompareStereo)) return kLeafNext;
    ctUniqOrderCodes(run, orders);
    if (!keepIfNotWorse(orders, run.bestOrderCodes, ctUniqCompareOrders)) return kLeafNext;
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

// Ring closures of candidate c to atoms numbered earlier, ascending.
void CtUniqSearch::collectClosures(int c, const CtUniqFrame &fr) {
  closures.clear();
  appendClosures(c, fr.from, fr.p, closures);
}

// Appends the closures of c, numbered at p from the given from-atom.
void CtUniqSearch::appendClosures(int c, int from, int p, std::vector<CtUniqTriple> &out) const {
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
// CtUniqProbeOrder), for at most kProbeAtoms atoms or up to a component's end;
// the numbering is undone.
void CtUniqSearch::probe(const CtUniqFrame &fr, int i, std::vector<CtUniqTriple> &out) {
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
    if (probeOrder == CtUniqProbeOrder::TurnedClosures && tied > 1)
      turn = (int)((((unsigned)from * 2654435761u) ^ ((unsigned)probeTurn * 40503u)) >> 16) % tied;
    for (int t = 0; t < tied; ++t) {
      int j = first + (t + turn) % tied;
      int x = adj.atom[(size_t)j];
      if (map[x] >= 0) continue;
      if (c >= 0 && probeOrder == CtUniqProbeOrder::FirstFree) break;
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
bool CtUniqSearch::closuresGreater(const std::vector<CtUniqTriple> &mine, const std::vector<CtUniqTriple> &out,
                                   size_t head, int x, int c) const {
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
void CtUniqSearch::orderByProbe(CtUniqFrame &fr) {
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
int CtUniqSearch::runPasses(int &stop) {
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

// Nothing numbered, no level open.
void CtUniqSearch::restart() {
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

int CtUniqSearch::runSearch(int &stop) {
  if (n == 0) return 1;
  if (!enter(0, 0, -1)) return 1;
  while (!stack.empty()) {
    CtUniqFrame &fr = stack.back();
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
        CtUniqLeafOutcome outcome = leaf();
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

// The work after which a search counts as long (see kPassesAfterWork).
long CtUniqSearch::longSearchWork() const { return kPassesAfterWork + kPassesAfterWorkPerAtom * (long)n; }

int CtUniqNextChoice(CtUniqRun &run, int &stop) {
  auto choose = [&] {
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
    CtUniqSearchBuffers &buffers = searchBuffers();
    CtUniqDropLargeBuffers<CtUniqSearchBuffers> release{buffers, n > 4096};
    buffers.adj.build(run.ct, n, run.startList);
    CtUniqSearch search(run, buffers);
    search.stack.reserve((size_t)n + 1);  // frames are never moved
    return search.runPasses(stop);
  };
  return utlGuardAllocElse(
      "CtUniqNextChoice", choose,
      [] {
        UTL_ERROR_ADD_TRACE("CtUniqNextChoice");
        return 0;
      },
      kCtUniqAlloc);
}
