// Bounds of the code search that cut a level before it is searched: the chains of the best code,
// which a path that draws level with it must be able to follow, and, in the second pass of a long
// search, the distances that a path ending in the greatest code keeps to the first pass's.
#include <algorithm>
#include <functional>

#include "ct_uniq_search_internal.h"

namespace {

// Tables up to this size keep their distances for the second pass (see
// distancesAgree), and the numbered atoms each candidate is measured against.
const int kDistanceAtoms = 1024;
const int kDistanceWindow = 12;

}  // namespace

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

void CtUniqSearch::measureChains() {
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

// Whether the atoms that a run of need steps from last could use (those
// reached from last by bonds of the greatest rank through unnumbered atoms
// with no numbered neighbour, the first ones bonded to last) can hold it:
// at least need of them, and room for it in their blocks.
bool CtUniqSearch::chainRoom(int last, int need) {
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
bool CtUniqSearch::chainBlocksRoom(int last, int need) {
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
int CtUniqSearch::blockRoom(int entry, const int *atoms, int count, Joined joined, long &work) {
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

// Bonds on a shortest path between every two atoms of a small table
// (0xFFFF between components).
void CtUniqSearch::measureDistances() {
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
bool CtUniqSearch::distancesAgree(int c, int p) {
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
