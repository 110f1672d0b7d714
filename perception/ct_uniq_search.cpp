// Canonical code search: the stereo, chirality and declared-order
// definitions of a table, and the depth-first search for the numbering with
// the greatest code, with branch-and-bound against the best code, the
// shortcut for interchangeable terminal atoms and the back-jump after an
// automorphism. The search keeps its own stack, so its depth is bounded only
// by memory.
#include "ct_uniq_internal.h"

#include <algorithm>
#include <new>

#include "kpxchem/core/ct_utl.h"

namespace {

int cmpTriple(const CtUniqTriple &x, const CtUniqTriple &y) {
  if (x.a != y.a) return x.a < y.a ? -1 : 1;
  if (x.b != y.b) return x.b < y.b ? -1 : 1;
  if (x.c != y.c) return x.c < y.c ? -1 : 1;
  return 0;
}

int cmpInt(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }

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
  std::vector<int> startRank;  // rank of each start-list entry
  std::vector<int> atomRank;
  // Every entry names another atom of the table, and the other atom's list
  // names this one as often: the free-neighbour counts are then exact.
  bool wellFormed = true;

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
    for (int a = 0; a < n; ++a) {
      const CtAtom *rec = &ct->atoms[a];
      start[(size_t)a] = (int)atom.size();
      degree[(size_t)a] = rec->neighbourCount;
      for (int i = 0; i < rec->neighbourCount; ++i) {
        int nb = rec->neighbours[i].neighbour;
        const CtBond *bond = rec->neighbours[i].bond;
        atom.push_back(nb >= 0 && nb < n ? nb : n);
        rank.push_back(bond != nullptr ? bond->extendedConnectivity : 0);
      }
    }
    start[(size_t)n] = (int)atom.size();
    atomRank.resize((size_t)n);
    for (int a = 0; a < n; ++a) atomRank[(size_t)a] = ct->atoms[a].extendedConnectivity;
    startRank.resize(startList.size());
    for (size_t i = 0; i < startList.size(); ++i) startRank[i] = ct->atoms[startList[i]].extendedConnectivity;
    wellFormed = true;
    for (int a = 0; a < n && wellFormed; ++a)
      for (int j = start[(size_t)a]; j < start[(size_t)a + 1] && wellFormed; ++j) {
        int b = atom[(size_t)j];
        wellFormed = b != n && b != a && entriesTo(a, b) == entriesTo(b, a);
      }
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
  int candidate;          // numbered candidate whose subtree is open, -1 none
  int explored;           // first candidate numbered here, -1 none
  int exploredRank;       // its rank
};

enum LeafOutcome { kLeafNext, kLeafBackJump };

// Candidates tried before the watchdog period is started (see
// CtUniqNextChoice): far below a millisecond of search.
const int kWatchdogAfterSteps = 4096;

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
  std::vector<int> &image, &imageStamp, &takenStamp, &domain;
  int &stamp;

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
        shortcut(!finalCodes && b.adj.wellFormed),
        image(b.image),
        imageStamp(b.imageStamp),
        takenStamp(b.takenStamp),
        domain(b.domain),
        stamp(b.stamp) {
    // Stamps left from earlier tables are all below the current one.
    image.resize((size_t)n);
    imageStamp.resize((size_t)n, 0);
    takenStamp.resize((size_t)n, 0);
    stack.clear();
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
    if (p > 0) {
      if (freeCount[order[p - 1]] > 0) {
        fr.f = p - 1;
      } else {
        for (int pos = std::min(hintF, p - 2); pos >= 0; --pos) {
          if (freeCount[order[pos]] > 0) {
            fr.f = pos;
            break;
          }
        }
      }
    }
    fr.from = fr.f >= 0 ? order[fr.f] : -1;
    if (run.equal) {
      int bf = run.code[(size_t)k].a;
      if (bf > fr.f) return false;
      if (bf < fr.f) run.equal = false;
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
    fr.candidate = -1;
    fr.explored = -1;
    fr.exploredRank = 0;
    stack.push_back(fr);
    return true;
  }

  void number(int atom, int p) {
    order[p] = atom;
    map[atom] = p;
  }

  void unnumber(int atom) { map[atom] = -1; }

  // Free-neighbour counts around a numbered candidate; sign -1 lowers them.
  void adjustCounts(int atom, int sign) {
    const int *nb = adj.atom.data() + adj.start[(size_t)atom];
    const int *end = adj.atom.data() + adj.start[(size_t)atom + 1];
    for (; nb != end; ++nb) {
      int x = *nb;
      if (x == n || map[x] < 0 || x == atom) continue;
      freeCount[x] += sign;
      freeCount[atom] += sign;
    }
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
    if (!run.equal) {
      run.bestOrder = run.order;
      run.equal = true;
      run.haveBest = true;
      return kLeafNext;
    }
    // An automorphism: go back to where it first differs from the best.
    int pos = 0;
    const int *best = run.bestOrder.data();
    while (pos < n && order[pos] == best[pos]) ++pos;
    run.backJumpPosition = pos;
    run.backJump = true;
    return kLeafBackJump;
  }

  // Whether a rank-preserving automorphism of the table fixes every
  // numbered atom and takes x to y. The unnumbered atoms are matched from x
  // and y outwards, an atom preferably to itself; an image not yet matched
  // itself is matched back to its own preimage, else to another atom left
  // without a preimage. The match is then checked in full, so false may
  // also mean that the greedy match missed.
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
    // Every neighbour entry of a matched atom has its image at the image,
    // each entry there answering one entry here (the unmatched atoms stay
    // where they are; matched atoms have equal degrees).
    for (int u : domain) {
      int v = image[u];
      int uFirst = adj.start[(size_t)u], degree = adj.start[(size_t)u + 1] - uFirst;
      int vFirst = adj.start[(size_t)v];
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

  // Ring closures of candidate c to atoms numbered earlier, ascending.
  void collectClosures(int c, const Frame &fr) {
    closures.clear();
    int first = adj.start[(size_t)c], last = adj.start[(size_t)c + 1];
    for (int j = first; j < last; ++j) {
      int nb = adj.atom[(size_t)j];
      if (nb == n || nb == fr.from || map[nb] < 0) continue;
      CtUniqTriple t = {fr.p, map[nb], adj.rank[(size_t)j]};
      // Insertion: the lists are a few entries long, and equal triples are
      // alike, so any sort gives this order.
      size_t q = closures.size();
      closures.push_back(t);
      for (; q > 0 && cmpTriple(closures[q - 1], t) > 0; --q) closures[q] = closures[q - 1];
      closures[q] = t;
    }
  }

  int runSearch(int &stop) {
    if (n == 0) return 1;
    if (!enter(0, 0, -1)) return 1;
    int untilWatchdog = kWatchdogAfterSteps;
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
        if (ctUniqStopped(stop)) return 1;
        if (--untilWatchdog == 0) ctUniqWatchdogStart(run.limitMs, &stop);
        int i = fr.next++;
        int c = fr.candidates[i];
        if (map[c] >= 0) continue;  // numbered, or outside the table (map[n] is n)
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
            if (shortcut && fr.explored >= 0 && fr.exploredRank == t.c && symmetric(fr.explored, c)) continue;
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

int ctUniqCollectDefinitions(CtUniqRun &run) {
  CtTable *ct = run.ct;
  int n = ct->atomCount;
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
        run.chiralDefs.push_back(def);
        run.chiralCentre[(size_t)a] = 1;
      }
      if (atom->declaredOrderCount != 0) run.orderDefs.push_back(a);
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
        run.stereoDefs.push_back(def);
      }
    }
  } catch (const std::bad_alloc &) {
    utlAllocFailed("CtUniqAddChiralDef", kCtUniqAlloc);
    UTL_ERROR_ADD_TRACE("CtUniqAddChiralDef");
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
    return search.runSearch(stop);
  } catch (const std::bad_alloc &) {
    utlAllocFailed("CtUniqNextChoice", kCtUniqAlloc);
    UTL_ERROR_ADD_TRACE("CtUniqNextChoice");
    return 0;
  }
}
