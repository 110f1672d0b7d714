// Post-processing of a 2D layout: rigid moves of the smaller side of acyclic
// bonds (flip, stretch, shorten) that stay only when they clearly lower the
// crowding, and the repair of double bonds drawn with the wrong geometry.
#include <math.h>
#include <stdio.h>

#include <new>
#include <vector>

#include "ct_2d_internal.h"
#include "rarozoduz_cxx.h"

namespace {

// Works on the layout in x and y: fragments are loaded into these vectors, moved there and written
// back, so a trial move is undone by restoring two vectors. The run asks first whether anything
// needs repair, then splits the molecule at each acyclic bond, mirrors wrongly drawn double bonds,
// and for each fragment with atoms resets odd lengths, flips, stretches and shortens in that
// order. The steps share the bond list, whose side masks must be built before a side is scored or
// moved. The present mask limits scoring and moves to the loaded atoms.
struct BondNode {
  int a, b;
  int fragment;
  bool usable;
  int type;
  double length;
  std::vector<unsigned char> side;  // empty for a ring bond
  int sideCount, sideHeavy;
  double penalty;
  bool tried;
};

struct Post {
  CtTable *ct;
  Coord2dState &st;
  std::vector<BondNode> nodes;
  std::vector<int> element;
  // Both H arrays mark hydrogens: skipH ones are left out of the scoring, polarH ones are scored
  // with a smaller clearance. A hydrogen with both marks is left out.
  std::vector<unsigned char> polarH, skipH, present;
  std::vector<double> x, y;
  std::vector<unsigned int> pairs;  // triangular bonded-pair matrix, 30 bits a word
  int presentCount = 0;

  // Orders the pair so that (1,3) and (3,1) share one bit: 3 * 2 / 2 + 1 = 4. The atoms must
  // differ, because (i,i) would land on the bit of (i+1,0).
  size_t pairBit(int i, int j) const {
    if (i < j) std::swap(i, j);
    return (size_t)i * (size_t)(i - 1) / 2 + (size_t)j;
  }
  bool bonded(int i, int j) const {
    size_t bit = pairBit(i, j);
    return (pairs[bit / 30] >> (bit % 30)) & 1u;
  }

  void prepare() {
    const int n = ct->atomCount;
    element.assign((size_t)n, 0);
    polarH.assign((size_t)n, 0);
    skipH.assign((size_t)n, 0);
    present.assign((size_t)n, 0);
    x.assign((size_t)n, 0);
    y.assign((size_t)n, 0);
    pairs.assign((size_t)n * (size_t)n / 60 + 2, 0);
    for (int a = 0; a < n; ++a) {
      const CtAtom &atom = ct->atoms[a];
      element[(size_t)a] = atom.atomClass == CtAtomElement ? atom.classValue.number : 0;
      if (!dbCt2dIsHydrogen(atom)) continue;
      bool polar = false, carbon = false;
      for (int m = 0; m < atom.neighbourCount; ++m) {
        const CtAtom &nb = ct->atoms[atom.neighbours[m].neighbour];
        int z = nb.atomClass == CtAtomElement ? nb.classValue.number : 0;
        // Neighbours numbered 6 or 14 get the hydrogen skipped; others, including non-element
        // atoms that count as 0 here, make it polar.
        if (z == 6 || z == 14) carbon = true;
        else polar = true;
      }
      polarH[(size_t)a] = polar ? 1 : 0;
      skipH[(size_t)a] = carbon ? 1 : 0;
    }
    nodes.resize((size_t)ct->bondCount);
    for (int b = 0; b < ct->bondCount; ++b) {
      const CtBond &bond = ct->bonds[b];
      size_t bit = pairBit(bond.atom1, bond.atom2);
      pairs[bit / 30] |= 1u << (bit % 30);
      BondNode &node = nodes[(size_t)b];
      node.a = bond.atom1;
      node.b = bond.atom2;
      const Coord2dAtom &la = st.atoms[(size_t)bond.atom1];
      node.fragment = la.fragments.empty() ? -1 : la.fragments[0];
      int type = DB_CT_GET_BONDP_TYPE(const_cast<CtBond *>(&bond), nullptr, nullptr);
      node.type = type == CtBondAny || type == CtBondNotSimple ? CtBondSingle : type;
      node.usable = false;
      node.side.clear();
      node.sideCount = node.sideHeavy = 0;
      node.length = 0;
      node.penalty = 0;
      node.tried = false;
    }
  }

  void load(int f) {
    std::fill(present.begin(), present.end(), 0);
    presentCount = 0;
    addFragment(f);
  }
  void addFragment(int f) {
    for (const auto &p : st.fragments[(size_t)f].atoms) {
      if (!present[(size_t)p.atom]) ++presentCount;
      present[(size_t)p.atom] = 1;
      x[(size_t)p.atom] = p.x;
      y[(size_t)p.atom] = p.y;
    }
  }
  void writeBack(int f) {
    for (auto &p : st.fragments[(size_t)f].atoms) {
      p.x = x[(size_t)p.atom];
      p.y = y[(size_t)p.atom];
    }
  }

  // The penalty is 0 from the clearance outward and grows as the pair closes in: at distance 1.0
  // with clearance 1.25 it is 1.5625 - 1 = 0.5625. Bonded pairs are excused, since an ordinary
  // bond is shorter than that clearance.
  double pairPenalty(int i, int j) const {
    if (bonded(i, j)) return 0;
    double t = polarH[(size_t)i] || polarH[(size_t)j] ? 0.6 : 1.25;
    double dx = x[(size_t)i] - x[(size_t)j], dy = y[(size_t)i] - y[(size_t)j];
    double d2 = dx * dx + dy * dy;
    return d2 < t * t ? t * t - d2 : 0;
  }
  bool counts(int i) const { return present[(size_t)i] && !skipH[(size_t)i]; }

  double totalPenalty() const {
    double sum = 0;
    for (int i = 0; i < ct->atomCount; ++i) {
      if (!counts(i)) continue;
      for (int j = 0; j < i; ++j)
        if (counts(j)) sum += pairPenalty(i, j);
    }
    return sum;
  }
  // Sums only the pairs with one atom on each side of the bond. A rigid move of the side leaves
  // all other distances alone, so the change in this sum equals the change in the total. The side
  // mask must not be empty.
  double sidePenalty(const BondNode &node) const {
    double sum = 0;
    for (int i = 0; i < ct->atomCount; ++i) {
      if (!node.side[(size_t)i] || !counts(i)) continue;
      for (int j = 0; j < ct->atomCount; ++j)
        if (!node.side[(size_t)j] && counts(j)) sum += pairPenalty(i, j);
    }
    return sum;
  }

  double bondLength(int i, int j) const { return hypot(x[(size_t)i] - x[(size_t)j], y[(size_t)i] - y[(size_t)j]); }

  bool needsRepair() {
    for (size_t f = 0; f < st.fragments.size(); ++f) {
      if (st.fragments[f].atoms.empty()) continue;
      load((int)f);
      bool mark = false;
      for (const BondNode &node : nodes) {
        if (!present[(size_t)node.a] || !present[(size_t)node.b]) continue;
        double dx = x[(size_t)node.a] - x[(size_t)node.b], dy = y[(size_t)node.a] - y[(size_t)node.b];
        double d2 = dx * dx + dy * dy;
        bool heavy = !dbCt2dIsHydrogen(ct->atoms[node.a]) && !dbCt2dIsHydrogen(ct->atoms[node.b]);
        // The limits are squared lengths: a bond longer than 1.25 needs repair, and so does one of
        // 0.9 or less unless an end is a hydrogen.
        if (d2 > 1.5625 || (d2 <= 0.81 && heavy)) mark = true;
      }
      if (mark || totalPenalty() > 0.05) return true;
    }
    for (const Coord2dStereoBond &r : st.stereo) {
      int rel = relationNow(r);
      if (rel < 0) fprintf(stderr, "DEBUG--Cannot locate coords for stereo bond.\n");
      if (rel != r.relation) return true;
    }
    return false;
  }

  bool placed(int atom, Coord2dPoint *p) const {
    const Coord2dAtom &la = st.atoms[(size_t)atom];
    if (la.fragments.empty()) return false;
    for (const auto &q : st.fragments[(size_t)la.fragments[0]].atoms)
      if (q.atom == atom) {
        *p = {q.x, q.y};
        return true;
      }
    return false;
  }
  int relationNow(const Coord2dStereoBond &r) const {
    Coord2dPoint a, b, c, d;
    if (!placed(r.a, &a) || !placed(r.b, &b) || !placed(r.c, &c) || !placed(r.d, &d)) return -1;
    return dbCt2dSideRelation(a, b, c, d);
  }

  // Walks from b without crossing the bond itself. Meeting a by another route proves a ring, and
  // side then stays empty, which is how later steps recognise a bond that cannot be cut. Otherwise
  // the atoms reached form b's side.
  void buildSides() {
    const int n = ct->atomCount;
    std::vector<int> stack;
    std::vector<unsigned char> seen;
    for (BondNode &node : nodes) {
      seen.assign((size_t)n, 0);
      stack.assign(1, node.b);
      seen[(size_t)node.b] = 1;
      bool ring = false;
      int reached = 0;
      while (!stack.empty() && !ring) {
        int at = stack.back();
        stack.pop_back();
        ++reached;
        const CtAtom &atom = ct->atoms[at];
        for (int m = 0; m < atom.neighbourCount; ++m) {
          int nb = atom.neighbours[m].neighbour;
          if (at == node.b && nb == node.a) continue;
          if (nb == node.a) {
            ring = true;
            break;
          }
          if (!seen[(size_t)nb]) {
            seen[(size_t)nb] = 1;
            stack.push_back(nb);
          }
        }
      }
      if (ring) continue;
      int own = node.fragment >= 0 ? (int)st.fragments[(size_t)node.fragment].atoms.size() : n;
      // With 7 of 10 atoms reached, 14 > 10, so the mask is inverted and the other 3 become the
      // side. The ends are swapped with it, because the moves rely on b lying in the side and a
      // staying still. The inverted mask also covers atoms of other fragments, hence the extra
      // test of present in the moves.
      if (2 * reached > own) {
        for (int a = 0; a < n; ++a) seen[(size_t)a] = seen[(size_t)a] ? 0 : 1;
        seen[(size_t)node.a] = 0;
        std::swap(node.a, node.b);
        seen[(size_t)node.b] = 1;
      }
      node.side = seen;
      for (int a = 0; a < n; ++a)
        if (seen[(size_t)a]) {
          ++node.sideCount;
          if (!dbCt2dIsHydrogen(ct->atoms[a])) ++node.sideHeavy;
        }
      // A side of one atom is b alone, which lies on the flip axis and would not move. Double
      // bonds are left out because a flip changes their geometry.
      node.usable =
          (node.type == CtBondSingle || node.type == CtBondTriple) && node.sideHeavy >= 1 && node.sideCount > 1;
    }
  }

  // Mirrors the side in the line through a and b: with a at (0,0) and b at (1,0), an atom at
  // (1.5,0.87) goes to (1.5,-0.87). Bond lengths are kept, b stays in place, and a second flip
  // undoes the first.
  void flip(const BondNode &node) {
    double ax = x[(size_t)node.a], ay = y[(size_t)node.a];
    double ux = x[(size_t)node.b] - ax, uy = y[(size_t)node.b] - ay;
    double l = hypot(ux, uy);
    if (l < 1e-9) return;
    ux /= l;
    uy /= l;
    for (int i = 0; i < ct->atomCount; ++i) {
      if (!node.side[(size_t)i] || !present[(size_t)i]) continue;
      double px = x[(size_t)i] - ax, py = y[(size_t)i] - ay;
      double along = px * ux + py * uy;
      x[(size_t)i] = ax + 2 * along * ux - px;
      y[(size_t)i] = ay + 2 * along * uy - py;
    }
  }
  // Slides the side along the bond by wanted - l, so going from 1.3 to 1.0 moves it 0.3 towards a.
  // Ends that coincide give no direction, and the x axis is used.
  void stretchTo(BondNode &node, double wanted) {
    double l = bondLength(node.a, node.b);
    double ux = l < 1e-9 ? 1 : (x[(size_t)node.b] - x[(size_t)node.a]) / l;
    double uy = l < 1e-9 ? 0 : (y[(size_t)node.b] - y[(size_t)node.a]) / l;
    for (int i = 0; i < ct->atomCount; ++i) {
      if (!node.side[(size_t)i] || !present[(size_t)i]) continue;
      x[(size_t)i] += ux * (wanted - l);
      y[(size_t)i] += uy * (wanted - l);
    }
    node.length = wanted;
  }

  void repairStereo() {
    std::fill(present.begin(), present.end(), 0);
    presentCount = 0;
    for (size_t f = 0; f < st.fragments.size(); ++f) addFragment((int)f);
    bool flipped = false;
    for (const Coord2dStereoBond &r : st.stereo) {
      Coord2dPoint a{x[(size_t)r.a], y[(size_t)r.a]}, b{x[(size_t)r.b], y[(size_t)r.b]};
      Coord2dPoint c{x[(size_t)r.c], y[(size_t)r.c]}, d{x[(size_t)r.d], y[(size_t)r.d]};
      if (dbCt2dSideRelation(a, b, c, d) == r.relation) continue;
      const BondNode *found = nullptr;
      // Both orders are compared, since buildSides may have swapped the ends.
      for (const BondNode &node : nodes)
        if ((node.a == r.a && node.b == r.b) || (node.a == r.b && node.b == r.a)) found = &node;
      if (found == nullptr) {
        fprintf(stderr, "DEBUG--MapAtomsToBondIndex() did not find bond!\n");
        continue;
      }
      if (found->side.empty()) continue;
      flip(*found);
      flipped = true;
    }
    if (flipped)
      for (size_t f = 0; f < st.fragments.size(); ++f) writeBack((int)f);
  }

  bool inFragment(const BondNode &node) const {
    return !node.side.empty() && present[(size_t)node.a] && present[(size_t)node.b];
  }

  // Flips the most crowded usable sides while a flip clearly helps.
  void flipping() {
    // A round keeps at most one flip and the next one scores the bonds again, because a flip
    // changes the crowding across other bonds too. The cap bounds the loop.
    for (int rounds = 0; rounds < 4 * (int)nodes.size() + 4; ++rounds) {
      for (BondNode &node : nodes) {
        node.tried = false;
        node.penalty = node.usable && inFragment(node) ? sidePenalty(node) : 0;
      }
      bool kept = false;
      for (;;) {
        BondNode *best = nullptr;
        for (BondNode &node : nodes)
          if (!node.tried && node.usable && inFragment(node) &&
              (best == nullptr || node.penalty > best->penalty + 0.001))
            best = &node;
        if (best == nullptr || best->penalty <= 0.05) break;
        std::vector<double> sx = x, sy = y;
        flip(*best);
        double now = sidePenalty(*best);
        best->tried = true;
        // A penalty of 0.30 must fall below 0.25 for the flip to stay.
        if (now + 0.05 < best->penalty) {
          kept = true;
          break;
        }
        x = sx;
        y = sy;
      }
      if (!kept) return;
    }
  }

  void stretching() {
    for (BondNode &node : nodes) node.penalty = inFragment(node) && node.sideHeavy > 1 ? sidePenalty(node) : 0;
    for (int rounds = 0; rounds < 4 * (int)nodes.size() + 4; ++rounds) {
      BondNode *best = nullptr;
      // Weighting by heavy atoms prefers large sides: 5 atoms at 0.2 give 1.0 and go before 2
      // atoms at 0.4, which give 0.8.
      for (BondNode &node : nodes)
        if (inFragment(node) && node.sideHeavy > 1 &&
            (best == nullptr || node.sideHeavy * node.penalty > best->sideHeavy * best->penalty))
          best = &node;
      if (best == nullptr || best->penalty <= 0.05) return;
      std::vector<double> sx = x, sy = y;
      double before = best->penalty, oldLength = bondLength(best->a, best->b);
      stretchTo(*best, oldLength + 0.2);
      double now = sidePenalty(*best);
      // The longer the bond gets, the more it must gain: from 1.0 to 1.2 the penalty has to drop
      // by more than 0.15, from 1.2 to 1.4 by more than 0.35.
      if (now + 0.05 + (best->length - 1.1) < before) {
        flipping();
        // flipping has overwritten the penalties for its own choice of bonds, so they are scored
        // again. Bonds rejected earlier, whose penalty was set to 0, get another chance this way.
        for (BondNode &node : nodes) node.penalty = inFragment(node) && node.sideHeavy > 1 ? sidePenalty(node) : 0;
      } else {
        x = sx;
        y = sy;
        best->length = oldLength;
        best->penalty = 0;
      }
    }
  }

  // Pulls a side with a single heavy atom in to length 0.6 where that relieves crowding. A bond is
  // tried once, and later bonds are scored with the earlier changes in place.
  void shortening() {
    const int exempt = dbCt2dDontShorten();
    for (BondNode &node : nodes) {
      if (!inFragment(node) || node.sideHeavy != 1) continue;
      if (exempt > 0 && (element[(size_t)node.a] == exempt || element[(size_t)node.b] == exempt)) continue;
      double before = sidePenalty(node);
      if (before <= 0.05) continue;
      std::vector<double> sx = x, sy = y;
      double oldLength = bondLength(node.a, node.b);
      stretchTo(node, 0.6);
      if (sidePenalty(node) + 0.05 < before) continue;
      x = sx;
      y = sy;
      node.length = oldLength;
    }
  }

  void run() {
    prepare();
    if (!needsRepair()) return;
    buildSides();
    // Must come before the loop below, since load reads the stored coordinates that this step
    // writes back.
    if (!st.stereo.empty()) repairStereo();
    for (size_t f = 0; f < st.fragments.size(); ++f) {
      if (st.fragments[f].atoms.empty()) continue;
      load((int)f);
      for (BondNode &node : nodes) {
        if (!inFragment(node) || node.sideHeavy < 1) continue;
        double l = bondLength(node.a, node.b);
        node.length = l;
        // Gives the flips a regular drawing to start from. A length of 1.2 alone does not trigger
        // a repair, but once one runs it is reset to 1.0 here.
        if (l < 0.65 || l > 1.05) stretchTo(node, 1.0);
      }
      flipping();
      stretching();
      shortening();
      writeBack((int)f);
    }
  }
};

}  // namespace

// Gives 1 once the run finishes, whether or not anything moved. Stored coordinates change only in
// writeBack, so an allocation that throws during trial moves leaves the current fragment as it was
// stored.
int dbCt2dPostProcess(CtTable *ct, Coord2dState &state) {
  return utlGuardAlloc("dbCtCoordPPMain", 0, [&] {
    Post post{ct, state, {}, {}, {}, {}, {}, {}, {}, {}};
    post.run();
    return 1;
  });
}
