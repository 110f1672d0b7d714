/* Canonical code search: the stereo, chirality and declared-order
 * definitions of a table, and the depth-first search for the numbering with
 * the greatest code, with branch-and-bound against the best code, the
 * shortcut for interchangeable terminal atoms and the back-jump after an
 * automorphism. The search keeps its own stack, so its depth is bounded only
 * by memory. */
#include "perception/ct_uniq_internal.h"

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
  if (rec->expression == NULL) {
    DB_CT_ATOMP_DELETE_ATTR(rec, index + 1);
  } else if (!DB_CT_UTL_SUB_ANY_ATOM_ATTR(ct, atom + 1, CtAtomChirality)) {
    UTL_ERROR_CLEAR();
  }
}

void removeBondEntry(CtTable *ct, int bond, int index) {
  CtBond *rec = &ct->bonds[bond];
  if (rec->expression == NULL) {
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

struct Frame {
  int k;                       // code index of this level's atom triple
  int p;                       // atoms numbered when the level began
  int f;                       // position of the from-atom, -1 at a component start
  int from;                    // the from-atom, -1 at a component start
  int next;                    // next candidate in the list
  int count;                   // candidates in the list
  bool passedFirst;            // a candidate has drawn level with the best here
  int candidate;               // numbered candidate whose subtree is open, -1 none
};

enum LeafOutcome { kLeafNext, kLeafBackJump };

struct Search {
  CtUniqRun &run;
  CtTable *ct;
  int n;
  std::vector<Frame> stack;
  std::vector<CtUniqTriple> closures;
  std::vector<CtUniqChiralCode> chiral;
  std::vector<CtUniqStereoCode> stereo;
  std::vector<CtUniqOrderCode> orders;

  explicit Search(CtUniqRun &r) : run(r), ct(r.ct), n(r.n) {}

  int candidateAt(const Frame &fr, int i) const {
    return fr.from >= 0 ? ct->atoms[fr.from].neighbours[i].neighbour : run.startList[(size_t)i];
  }

  int rankAt(const Frame &fr, int i, int atom) const {
    if (fr.from < 0) return ct->atoms[atom].extendedConnectivity;
    const CtBond *bond = ct->atoms[fr.from].neighbours[i].bond;
    return bond != NULL ? bond->extendedConnectivity : 0;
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
      if (run.freeCount[(size_t)run.order[(size_t)(p - 1)]] > 0) {
        fr.f = p - 1;
      } else {
        for (int pos = std::min(hintF, p - 2); pos >= 0; --pos) {
          if (run.freeCount[(size_t)run.order[(size_t)pos]] > 0) {
            fr.f = pos;
            break;
          }
        }
      }
    }
    fr.from = fr.f >= 0 ? run.order[(size_t)fr.f] : -1;
    if (run.equal) {
      int bf = run.code[(size_t)k].a;
      if (bf > fr.f) return false;
      if (bf < fr.f) run.equal = false;
    }
    fr.count = fr.from >= 0 ? ct->atoms[fr.from].neighbourCount : (int)run.startList.size();
    if (fr.count == 0) return false;
    fr.next = 0;
    fr.passedFirst = false;
    fr.candidate = -1;
    stack.push_back(fr);
    return true;
  }

  void number(int atom, int p) {
    run.order[(size_t)p] = atom;
    run.map[(size_t)atom] = p;
  }

  void unnumber(int atom) { run.map[(size_t)atom] = -1; }

  // Free-neighbour counts around a numbered candidate; sign -1 lowers them.
  void adjustCounts(int atom, int from, int sign) {
    const CtAtom *rec = &ct->atoms[atom];
    for (int i = 0; i < rec->neighbourCount; ++i) {
      int nb = rec->neighbours[i].neighbour;
      if (nb < 0 || nb >= n || run.map[(size_t)nb] < 0 || nb == atom) continue;
      run.freeCount[(size_t)nb] += sign;
      run.freeCount[(size_t)atom] += sign;
    }
    (void)from;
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
    chiralCodes(run, chiral);
    if (!keepIfNotWorse(chiral, run.bestChiral, compareChiral)) return kLeafNext;
    stereoCodes(run, stereo);
    if (!keepIfNotWorse(stereo, run.bestStereo, compareStereo)) return kLeafNext;
    orderCodes(run, orders);
    if (!keepIfNotWorse(orders, run.bestOrderCodes, compareOrders)) return kLeafNext;
    if (!run.equal) {
      run.bestOrder = run.order;
      run.equal = true;
      run.haveBest = true;
      return kLeafNext;
    }
    // An automorphism: go back to where it first differs from the best.
    int pos = 0;
    while (pos < n && run.order[(size_t)pos] == run.bestOrder[(size_t)pos]) ++pos;
    run.backJumpPosition = pos;
    run.backJump = true;
    return kLeafBackJump;
  }

  int runSearch(const std::atomic<int> &stop) {
    if (n == 0) return 1;
    if (!enter(0, 0, -1)) return 1;
    while (!stack.empty()) {
      Frame &fr = stack.back();
      if (fr.candidate >= 0) {
        // Back from the candidate's subtree.
        int c = fr.candidate;
        adjustCounts(c, fr.from, +1);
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
        if (stop.load(std::memory_order_relaxed)) return 1;
        int i = fr.next++;
        int c = candidateAt(fr, i);
        if (c < 0 || c >= n || run.map[(size_t)c] >= 0) continue;
        CtUniqTriple t = {fr.f, fr.p, rankAt(fr, i, c)};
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
            const CtAtom *cand = &ct->atoms[c];
            if (fr.passedFirst) {
              if (fr.from < 0 && cand->neighbourCount == 0) { leave = true; break; }
              if (fr.from >= 0 && cand->neighbourCount == 1 && !run.chiralCentre[(size_t)fr.from]) {
                leave = true;
                break;
              }
            }
            fr.passedFirst = true;
          }
        } else {
          slot = t;
        }
        // Ring closures to atoms numbered earlier.
        closures.clear();
        const CtAtom *cand = &ct->atoms[c];
        for (int j = 0; j < cand->neighbourCount; ++j) {
          int nb = cand->neighbours[j].neighbour;
          if (nb < 0 || nb >= n || nb == fr.from || run.map[(size_t)nb] < 0) continue;
          const CtBond *bond = cand->neighbours[j].bond;
          closures.push_back({fr.p, run.map[(size_t)nb], bond != NULL ? bond->extendedConnectivity : 0});
        }
        std::sort(closures.begin(), closures.end(),
                  [](const CtUniqTriple &x, const CtUniqTriple &y) { return cmpTriple(x, y) < 0; });
        size_t base = (size_t)fr.k + 1;
        if (base + closures.size() > run.code.size()) run.code.resize(base + closures.size());
        if (run.equal) {
          int cmp = 0;
          size_t j = 0;
          for (; j < closures.size(); ++j) {
            cmp = cmpTriple(closures[j], run.code[base + j]);
            if (cmp != 0) break;
          }
          if (cmp < 0) continue;  // nothing stored yet
          if (cmp > 0) {
            for (size_t q = j; q < closures.size(); ++q) run.code[base + q] = closures[q];
            run.equal = false;
          }
        } else {
          for (size_t q = 0; q < closures.size(); ++q) run.code[base + q] = closures[q];
        }
        number(c, fr.p);
        if (fr.p + 1 < n) {
          adjustCounts(c, fr.from, -1);
          fr.candidate = c;
          int k = fr.k + 1 + (int)closures.size();
          int p = fr.p + 1, hint = fr.f;
          if (enter(k, p, hint)) {
            descended = true;
          } else {
            // The level ended at once: as if its subtree had returned.
            adjustCounts(c, fr.from, +1);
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
    UTL_ERROR_SET("DB_CT", "UNIQ", "FATAL", "OUT_OF_MEMORY", "CtUniqAddChiralDef");
    UTL_ERROR_ADD_TRACE("CtUniqAddChiralDef");
    return 0;
  }
  return 1;
}

int CtUniqNextChoice(CtUniqRun &run, const std::atomic<int> &stop) {
  try {
    int n = run.n;
    run.order.assign((size_t)n, -1);
    run.map.assign((size_t)n + 1, -1);
    run.map[(size_t)n] = n;
    run.freeCount.assign((size_t)n, 0);
    for (int i = 0; i < n; ++i) run.freeCount[(size_t)i] = run.ct->atoms[i].neighbourCount;
    run.startList.resize((size_t)n);
    for (int i = 0; i < n; ++i) run.startList[(size_t)i] = i;
    std::stable_sort(run.startList.begin(), run.startList.end(), [&](int a, int b) {
      return run.ct->atoms[a].extendedConnectivity > run.ct->atoms[b].extendedConnectivity;
    });
    run.code.assign((size_t)n + (size_t)run.ct->bondCount + 1, CtUniqTriple{0, 0, 0});
    run.equal = false;
    run.backJump = false;
    run.haveBest = false;
    Search search(run);
    search.stack.reserve((size_t)n + 1);  // frames are never moved
    return search.runSearch(stop);
  } catch (const std::bad_alloc &) {
    UTL_ERROR_SET("DB_CT", "UNIQ", "FATAL", "OUT_OF_MEMORY", "CtUniqNextChoice");
    UTL_ERROR_ADD_TRACE("CtUniqNextChoice");
    return 0;
  }
}
