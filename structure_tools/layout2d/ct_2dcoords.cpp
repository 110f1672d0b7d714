// 2D coordinates of a CT from template drawings, joined piece by piece, and
// the extents of a stored 2D coordinate set.
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "ct_2d_internal.h"
#include "search2d/srch2_engine.h"
#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/structure_tools.h"
#include "rarozoduz_cxx.h"

// Builds a flat drawing of a molecule by matching drawn templates against it and fitting the
// matched pieces together. generate turns each hit into a fragment, gives every atom left over a
// fragment of its own, and Layout then merges fragments, first over atoms they share and then over
// bonds that no template covered. Fragments, each atom's fragment list and its free directions
// live in one shared work state that a run resets, so two runs must not overlap. The structure has
// to be initialised for searching before templates are matched, and the entry point uncovers its
// atoms again whether the run succeeds or fails. Post-processing follows the joins, and fragments
// still apart are laid side by side. A separate entry point only reads the bounding box of stored
// coordinates.
static bool dbCt2dInRing(const CtAtom &atom);

namespace {

using Vec = Coord2dPoint;

UtlLifelong<Coord2dState> gState;

struct GenFailure {};  // a join step failed with an error pending

// Frees a hit set also when a work array cannot grow.
struct HitsHolder {
  DbSrch2Hits *hits;
  ~HitsHolder() { DB_SRCH2_FREE_HITS(hits); }
};

Vec add(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec scale(Vec a, double s) { return {a.x * s, a.y * s}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
double cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
double length(Vec a) { return sqrt(dot(a, a)); }
// A vector shorter than 1e-5 has no usable direction, so (1, 0) stands in for it and callers need
// no zero check before dividing.
Vec unit(Vec a) {
  double l = length(a);
  return l < 1e-5 ? Vec{1, 0} : Vec{a.x / l, a.y / l};
}
Vec turn(Vec a, double angle) {
  double c = cos(angle), s = sin(angle);
  return {a.x * c - a.y * s, a.x * s + a.y * c};
}
double angleOf(Vec a) { return atan2(a.y, a.x); }

// Works on fragments by index into st.fragments. A merged fragment is emptied but keeps its slot,
// so indexes held by the join loops stay valid. Each atom's fragments list mirrors the atom lists
// of the fragments, and place, combine and removeAtom change both together; inFrag and find would
// disagree otherwise.
struct Layout {
  CtTable *ct;
  Coord2dState &st;

  Coord2dFragment &frag(int f) { return st.fragments[(size_t)f]; }

  // Gives the position of the atom in the fragment's own list, not its CT index, or -1 when
  // absent. pos takes that list index unchecked, so a caller must know that the atom is in the
  // fragment.
  int find(int f, int atom) {
    const auto &atoms = frag(f).atoms;
    for (size_t i = 0; i < atoms.size(); ++i)
      if (atoms[i].atom == atom) return (int)i;
    return -1;
  }
  bool inFrag(int f, int atom) {
    const auto &list = st.atoms[(size_t)atom].fragments;
    return std::find(list.begin(), list.end(), f) != list.end();
  }
  bool uncoveredBond(int b) { return st.bondUncovered[(size_t)b] != 0; }
  Vec pos(int f, int i) { return {frag(f).atoms[(size_t)i].x, frag(f).atoms[(size_t)i].y}; }
  bool hydrogen(int atom) { return dbCt2dIsHydrogen(ct->atoms[atom]); }
  bool ring(int atom) { return dbCt2dInRing(ct->atoms[atom]); }
  // A hydrogen with two or more neighbours is not lone and is laid out like an ordinary atom.
  bool loneHydrogen(int atom) { return hydrogen(atom) && ct->atoms[atom].neighbourCount <= 1; }
  bool bondInRing(int a, int b) {
    const CtAtom &atom = ct->atoms[a];
    for (int k = 0; k < atom.neighbourCount; ++k)
      if (atom.neighbours[k].neighbour == b) return DB_CT_BONDP_IN_RING(atom.neighbours[k].bond) != 0;
    return false;
  }
  bool bonded(int a, int b) {
    const CtAtom &atom = ct->atoms[a];
    for (int k = 0; k < atom.neighbourCount; ++k)
      if (atom.neighbours[k].neighbour == b) return true;
    return false;
  }

  int newFragment() {
    st.fragments.emplace_back();
    return (int)st.fragments.size() - 1;
  }
  void place(int f, int atom, double x, double y) {
    frag(f).atoms.push_back({atom, x, y});
    st.atoms[(size_t)atom].fragments.push_back(f);
  }
  // Kind 2 means ring atoms only, 1 no ring atom at all, and 0 a mixture. pairAllowed chooses by
  // these values which pairs a pass may join.
  void setKind(int f) {
    bool anyRing = false, anyChain = false;
    for (const auto &p : frag(f).atoms) (ring(p.atom) ? anyRing : anyChain) = true;
    frag(f).kind = anyRing && !anyChain ? 2 : (!anyRing ? 1 : 0);
  }

  // Unit direction between two atoms of one fragment. Coinciding atoms give (1, 0); an atom
  // missing from the fragment ends the whole run through GenFailure.
  Vec bondVector(int f, int from, int to) {
    int i = find(f, from), j = find(f, to);
    if (i < 0 || j < 0) {
      UTL_ERROR_SET("DB_CT", "2D", "FATAL", "ATOM_COORD_NOT_FOUND", "dbCtCoordGetBondVector");
      throw GenFailure{};
    }
    Vec v = sub(pos(f, j), pos(f, i));
    return length(v) == 0 ? Vec{1, 0} : unit(v);
  }

  // Away from the centroid of the in-fragment neighbours of the given atoms.
  Vec outward(int f, const int *atoms, int n) {
    Vec at{0, 0}, sum{0, 0};
    int count = 0;
    for (int k = 0; k < n; ++k) at = add(at, pos(f, find(f, atoms[k])));
    at = scale(at, 1.0 / n);
    for (int k = 0; k < n; ++k) {
      const CtAtom &atom = ct->atoms[atoms[k]];
      for (int m = 0; m < atom.neighbourCount; ++m) {
        int nb = atom.neighbours[m].neighbour;
        // The two atoms of a pair must not count as each other's neighbours, since that would pull
        // the centroid towards the pair itself.
        if ((n == 2 && (nb == atoms[0] || nb == atoms[1]))) continue;
        int i = find(f, nb);
        if (i < 0) continue;
        sum = add(sum, pos(f, i));
        ++count;
      }
    }
    Vec offset = count == 0 ? Vec{1, 0} : sub(at, scale(sum, 1.0 / count));
    if (n == 2) {
      Vec b = sub(pos(f, find(f, atoms[1])), pos(f, find(f, atoms[0])));
      Vec perp{-b.y, b.x};
      if (dot(perp, offset) < 0) perp = scale(perp, -1);
      // Without neighbours neither side is preferred, so either perpendicular serves, provided the
      // two atoms do not coincide.
      if (count == 0 && length(perp) >= 1e-5) return unit(perp);
      offset = perp;
    }
    return unit(offset);
  }

  // The direction rule: n new unit vectors around k existing ones.
  void directions(const std::vector<Vec> &existing, int n, std::vector<Vec> &out, int center, int f) {
    out.clear();
    if (n <= 0) return;
    size_t k = existing.size();
    double start = 0, sector = 2 * M_PI;
    if (k == 0) {
      // The four directions are the same as even spacing would give, but ordered as opposite
      // pairs.
      if (n == 4) {
        out = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        return;
      }
      for (int i = 0; i < n; ++i) out.push_back(turn({1, 0}, i * 2 * M_PI / n));
      return;
    }
    if (k == 1) {
      // One bond and three new ones form a right-angled cross, the straight continuation first,
      // instead of the 90-degree steps in turning order.
      if (n == 3) {
        Vec e = existing[0];
        out = {scale(e, -1), {-e.y, e.x}, {e.y, -e.x}};
        return;
      }
      start = angleOf(existing[0]);
    } else if (k == 2) {
      Vec a = existing[0], b = existing[1];
      // Two opposite bonds leave two equal half planes, so one or two new directions go at right
      // angles, one to each side. Three or more use the general spreading below.
      if (dot(a, b) + 1 < 1e-5 && n < 3) {
        out.push_back(turn(a, M_PI / 2));
        if (n == 2) out.push_back(turn(a, -M_PI / 2));
        return;
      }
      // The new directions belong in the outer arc, counted counterclockwise. With b at 120
      // degrees from a, the start is b and the sector 240, so a single new direction lands at 240
      // degrees from a, halfway round the outside.
      double ang = atan2(cross(a, b), dot(a, b));  // from a to b, (-pi, pi]
      if (ang >= 0) {
        start = angleOf(b);
        sector = 2 * M_PI - ang;
      } else {
        start = angleOf(a);
        sector = 2 * M_PI + ang;
      }
    } else {
      std::vector<double> angles;
      for (const Vec &e : existing) angles.push_back(angleOf(e));
      std::sort(angles.begin(), angles.end());
      double best = -1;
      for (size_t i = 0; i < k; ++i) {
        // The last gap wraps from the largest angle back to the smallest, hence the added full
        // turn.
        double gap = (i + 1 < k ? angles[i + 1] : angles[0] + 2 * M_PI) - angles[i];
        // The 0.001 margin lets the first of several nearly equal gaps win, so rounding noise does
        // not change the drawing.
        if (gap > best + 0.001) {
          best = gap;
          start = angles[i];
        }
      }
      sector = best;
    }
    for (int j = 1; j <= n; ++j) out.push_back(turn({1, 0}, start + j * sector / (n + 1)));
    // A fourth bond in the widest gap may point into a ring. The bisectors of the three bond pairs
    // are tried as well, and one replaces the gap's middle only if strictly fewer ring atoms lie
    // within 1.25 of the point one unit out. This reads positions from f, so center must already
    // be in that fragment.
    if (k == 3 && n == 1) {
      // Of the bisectors, the one with the fewest ring atoms nearby.
      Vec c = pos(f, find(f, center));
      auto crowd = [&](Vec d) {
        Vec p = add(c, d);
        int count = 0;
        for (const auto &q : frag(f).atoms)
          if (ring(q.atom) && length(sub({q.x, q.y}, p)) < 1.25) ++count;
        return count;
      };
      Vec chosen = out[0];
      int best = crowd(chosen);
      const int pairs[3][2] = {{0, 1}, {1, 2}, {0, 2}};
      for (const auto &pr : pairs) {
        Vec a = existing[(size_t)pr[0]], b = existing[(size_t)pr[1]];
        Vec cand = unit(add(a, b));
        // Opposite bonds add up to zero and have no bisector, so a perpendicular is used.
        if (length(add(a, b)) < 1e-5) cand = turn(a, M_PI / 2);
        int c2 = crowd(cand);
        if (c2 < best) {
          best = c2;
          chosen = cand;
        }
      }
      out[0] = chosen;
    }
  }

  // Free and hydrogen directions of atom in fragment f, computed once per owner.
  void connVectors(int f, int atom) {
    Coord2dAtom &la = st.atoms[(size_t)atom];
    if (la.owner == f) return;
    int i = find(f, atom);
    if (i < 0) {
      UTL_ERROR_SET("DB_CT", "2D", "FATAL", "CENTRAL_ATOM_MISSING", "dbCtCoordGetConnVectors");
      throw GenFailure{};
    }
    Vec c = pos(f, i);
    std::vector<Vec> existing;
    int open = 0, hydrogens = 0;
    bool triple = false;
    const CtAtom &a = ct->atoms[atom];
    for (int m = 0; m < a.neighbourCount; ++m) {
      int nb = a.neighbours[m].neighbour;
      if (DB_CT_GET_BONDP_TYPE(a.neighbours[m].bond, nullptr, nullptr) == CtBondTriple) triple = true;
      int j = find(f, nb);
      if (j >= 0) {
        existing.push_back(unit(sub(pos(f, j), c)));
      } else if (hydrogen(nb) && ct->atoms[nb].neighbourCount == 1) {
        ++hydrogens;
      } else {
        ++open;
      }
    }
    int total = (int)existing.size() + open;  // hydrogens are placed apart
    // An atom with two heavy links and no triple bond should look bent. One direction too many is
    // requested: with one bond drawn and one open, this gives 120 and 240 degrees instead of the
    // straight 180, and the joins can choose a side. A triple bond keeps the straight line.
    bool bend = !triple && open > 0 && total == 2;
    directions(existing, open + (bend ? 1 : 0), la.freeDirs, atom, f);
    if (bend) {
      // The hydrogens share the candidates, since whichever direction the open bond leaves unused
      // is theirs.
      la.hydrogenDirs = la.freeDirs;
    } else {
      // Hydrogens are spread only after the open bonds have their places, which therefore count as
      // occupied here.
      std::vector<Vec> all = existing;
      all.insert(all.end(), la.freeDirs.begin(), la.freeDirs.end());
      directions(all, hydrogens, la.hydrogenDirs, atom, f);
    }
    la.owner = f;
    la.x = c.x;
    la.y = c.y;
  }

  // Rotation by the angle from u to w (or -w), then p moves to t + d w.
  void transform(int f, Vec u, Vec p, Vec w, Vec t, double d, bool negate) {
    Vec target = negate ? scale(w, -1) : w;
    double angle = atan2(cross(u, target), dot(u, target));
    Vec rp = turn(p, angle);
    Vec shift = sub(add(t, scale(w, d)), rp);
    moveAtoms(
        f, [&](Vec v) { return add(turn(v, angle), shift); }, [&](Vec v) { return turn(v, angle); });
  }

  // Moves the atoms of f, and the positions and directions of those it owns.
  template <class Place, class Direct>
  void moveAtoms(int f, Place place, Direct direct) {
    for (auto &q : frag(f).atoms) {
      Vec r = place(Vec{q.x, q.y});
      q.x = r.x;
      q.y = r.y;
      Coord2dAtom &la = st.atoms[(size_t)q.atom];
      // An atom shared by two fragments stores the directions of only one of them. Turning them
      // with the other fragment would detach them from the bonds they were computed for.
      if (la.owner != f) continue;
      la.x = r.x;
      la.y = r.y;
      // Normalising after each move keeps rounding errors from adding up over many joins.
      for (Vec &v : la.freeDirs) v = unit(direct(v));
      for (Vec &v : la.hydrogenDirs) v = unit(direct(v));
    }
  }

  // Reflects v in the line through the origin along dir, which must have length 1. For v = (1,1)
  // and dir = (1,0) this is 2*(1,0) - (1,1) = (1,-1).
  Vec reflect(Vec v, Vec dir) { return sub(scale(dir, 2 * dot(v, dir)), v); }

  // Flips the fragment over the line through point along dir. Atoms on that line stay where they
  // are, so a join made along it survives the flip.
  void mirror(int f, Vec point, Vec dir) {
    moveAtoms(
        f, [&](Vec v) { return add(point, reflect(sub(v, point), dir)); }, [&](Vec v) { return reflect(v, dir); });
  }

  bool hasHydrogenNeighbour(int atom) {
    const CtAtom &a = ct->atoms[atom];
    for (int m = 0; m < a.neighbourCount; ++m)
      if (hydrogen(a.neighbours[m].neighbour)) return true;
    return false;
  }

  // 2 collision, 1 more than m close contacts, 0 free.
  int overlap(int fa, int fb, int m) {
    const Coord2dFragment &A = frag(fa), &B = frag(fb);
    if (B.atoms.empty() || B.hydrogen) return 0;
    int close = 0;
    for (const auto &p : B.atoms)
      for (const auto &q : A.atoms) {
        if (p.atom == q.atom) continue;
        double r;
        if (ring(p.atom) || ring(q.atom)) {
          r = 1.25;
        } else {
          // Outside rings the contact distance grows with the number of atoms in the pair that
          // carry hydrogens: 0.95, 1.1 or 1.25.
          int h = (hasHydrogenNeighbour(p.atom) ? 1 : 0) + (hasHydrogenNeighbour(q.atom) ? 1 : 0);
          r = h == 0 ? 0.95 : (h == 1 ? 1.1 : 1.25);
        }
        double dx = fabs(p.x - q.x), dy = fabs(p.y - q.y);
        double d = sqrt(dx * dx + dy * dy);
        if (d < 0.3) return 2;
        if (dx < r && dy < r && d < r) ++close;
      }
    return close > m ? 1 : 0;
  }

  // How much the atoms of fb crowd those of fa: pairs closer than the contact
  // distance 1.25 weigh most; pairs closer than 2.6 (a chain folded back on
  // itself rather than running trans) break ties.
  double crowding(int fa, int fb) {
    double close = 0, near = 0;
    for (const auto &p : frag(fb).atoms)
      for (const auto &q : frag(fa).atoms) {
        if (p.atom == q.atom) continue;
        double d2 = (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y);
        if (d2 < 1.5625) close += 1.5625 - d2;
        if (d2 < 6.76) near += 6.76 - d2;
      }
    return 1000 * close + near;
  }

  // Moves every atom of fb into fa, both already in their final relative position. A shared atom
  // keeps the place it has in fa. The kind of fa is left as it was, whereas its hydrogen and
  // terminal marks are dropped because it is no longer a single end atom.
  void combine(int fa, int fb) {
    Coord2dFragment &B = frag(fb);
    for (const auto &p : B.atoms) {
      Coord2dAtom &la = st.atoms[(size_t)p.atom];
      la.fragments.erase(std::remove(la.fragments.begin(), la.fragments.end(), fb), la.fragments.end());
      if (!inFrag(fa, p.atom)) {
        frag(fa).atoms.push_back(p);
        la.fragments.push_back(fa);
      }
      // The directions were turned along with fb, so they hold in fa too and need no
      // recomputation.
      if (la.owner == fb) la.owner = fa;
    }
    frag(fb).atoms.clear();
    frag(fa).hydrogen = false;
    frag(fa).terminal = false;
  }

  // Counts the bonds the atom has inside f; connectByAtoms uses the number to tell a chain end
  // from a ring or chain middle and to set its contact allowance.
  int neighboursIn(int f, int atom) {
    int n = 0;
    const CtAtom &a = ct->atoms[atom];
    for (int m = 0; m < a.neighbourCount; ++m)
      if (inFrag(f, a.neighbours[m].neighbour)) ++n;
    return n;
  }

  // True when a bond that no template drew runs between the two fragments. Such pairs are left to
  // the passes that join by bonds.
  bool uncoveredLinks(int fa, int fb) {
    for (const auto &p : frag(fb).atoms) {
      const CtAtom &atom = ct->atoms[p.atom];
      for (int m = 0; m < atom.neighbourCount; ++m)
        if (uncoveredBond((int)(atom.neighbours[m].bond - ct->bonds)) && inFrag(fa, atom.neighbours[m].neighbour))
          return true;
    }
    return false;
  }

  // Takes a shared atom out of one of its fragments, so that it belongs to the other alone. Its
  // bonds into f are then no longer drawn by f and must be marked uncovered, or connectByBonds
  // would not find them and the pieces would stay apart.
  void removeAtom(int f, int atom) {
    int i = find(f, atom);
    if (i < 0) return;
    frag(f).atoms.erase(frag(f).atoms.begin() + i);
    Coord2dAtom &la = st.atoms[(size_t)atom];
    la.fragments.erase(std::remove(la.fragments.begin(), la.fragments.end(), f), la.fragments.end());
    // Directions computed for f lose their meaning once the atom has left it, so the next
    // connVectors call must start afresh.
    if (la.owner == f) la.owner = -1;
    const CtAtom &a = ct->atoms[atom];
    for (int m = 0; m < a.neighbourCount; ++m)
      if (inFrag(f, a.neighbours[m].neighbour)) {
        int b = (int)(a.neighbours[m].bond - ct->bonds);
        if (!uncoveredBond(b)) st.uncovered.push_back(b);
        st.bondUncovered[(size_t)b] = 1;
      }
    if (frag(f).atoms.size() == 1 && !ring(frag(f).atoms[0].atom) &&
        ct->atoms[frag(f).atoms[0].atom].neighbourCount <= 1)
      frag(f).terminal = true;
  }

  // Lays fb over fa so that their shared atoms coincide, then merges them if nothing collides. At
  // least need shared atoms are required. With deletion, a failed fit takes the shared atoms out
  // of one fragment, which leaves bonds for the later passes to join. Returns true only when the
  // two were merged.
  bool connectByAtoms(int fa, int fb, int need, bool deletion) {
    int shared[2], count = 0;
    std::vector<int> extra;
    for (const auto &p : frag(fb).atoms)
      if (inFrag(fa, p.atom)) {
        if (count < 2) shared[count++] = p.atom;
        else extra.push_back(p.atom);
      }
    if (count < need || count == 0) return false;
    // Two atoms fix a rigid placement, so further shared atoms could not be guaranteed to
    // coincide. They are either taken out of fb or make the join fail.
    if (deletion)
      for (int e : extra) removeAtom(fb, e);
    else if (!extra.empty()) return false;
    // After such a removal the pair is joined by bonds later on, not here.
    if (!extra.empty() || uncoveredLinks(fa, fb)) return false;
    int nA = 0, nB = 0;
    for (int k = 0; k < count; ++k) {
      nA += neighboursIn(fa, shared[k]);
      nB += neighboursIn(fb, shared[k]);
    }
    // Bonds around the shared atoms bring their neighbours close without any fault. Two rings
    // sharing a bond have two ring neighbours at each shared atom on each side, so nA and nB are 4
    // and up to 8 contacts are tolerated.
    int allowance = nA + nB;
    bool joined = false;
    if (count == 2) {
      Vec ua = bondVector(fa, shared[0], shared[1]), ub = bondVector(fb, shared[0], shared[1]);
      Vec ma = scale(add(pos(fa, find(fa, shared[0])), pos(fa, find(fa, shared[1]))), 0.5);
      Vec mb = scale(add(pos(fb, find(fb, shared[0])), pos(fb, find(fb, shared[1]))), 0.5);
      // The shared pairs are matched by direction and midpoint, not by both end points, which also
      // works when the two drawings differ a little in bond length.
      transform(fb, ub, mb, ua, ma, 0, false);
      // Both halves may have landed on the same side of the shared pair; flipping fb over the line
      // through it puts them on opposite sides.
      if (overlap(fa, fb, allowance) == 0) joined = true;
      else {
        mirror(fb, ma, ua);
        joined = overlap(fa, fb, allowance) == 0;
      }
    } else {
      int s = shared[0];
      nA = neighboursIn(fa, s);
      nB = neighboursIn(fb, s);
      Vec pa = pos(fa, find(fa, s)), pb = pos(fb, find(fb, s));
      if (nA == 2 && nB == 2) {
        // Each side has two bonds at the shared atom, as where two rings meet in one atom. Turning
        // the outward vectors against each other places the two bodies on opposite sides.
        Vec oa = outward(fa, &s, 1), ob = outward(fb, &s, 1);
        transform(fb, ob, pb, oa, pa, 0, true);
        joined = overlap(fa, fb, allowance) == 0;
      } else if (nA == 1 && nB == 1) {
        int na = -1, nb = -1;
        const CtAtom &a = ct->atoms[s];
        for (int m = 0; m < a.neighbourCount; ++m) {
          int x = a.neighbours[m].neighbour;
          if (find(fa, x) >= 0 && na < 0) na = x;
          if (find(fb, x) >= 0 && nb < 0) nb = x;
        }
        Vec va = bondVector(fa, s, na), vb = bondVector(fb, s, nb);
        transform(fb, vb, pb, va, pa, 0, false);
        if (overlap(fa, fb, allowance) == 0) joined = true;
        else {
          mirror(fb, pa, va);
          joined = overlap(fa, fb, allowance) == 0;
        }
      } else if ((nA == 1 && nB >= 2) || (nB == 1 && nA >= 2)) {
        // One fragment ends at s while the other passes through it. The ending one's single bond
        // is fitted to a free direction of the other, and each direction is tried as it is and
        // flipped. It is fb that moves in both cases, so either its bond or its free direction is
        // turned.
        int many = nA > nB ? fa : fb, single = nA > nB ? fb : fa;
        connVectors(many, s);
        int other = -1;
        const CtAtom &a = ct->atoms[s];
        for (int m = 0; m < a.neighbourCount && other < 0; ++m)
          if (find(single, a.neighbours[m].neighbour) >= 0) other = a.neighbours[m].neighbour;
        int otherA = -1;
        for (int m = 0; m < a.neighbourCount && otherA < 0; ++m)
          if (find(fa, a.neighbours[m].neighbour) >= 0) otherA = a.neighbours[m].neighbour;
        Coord2dAtom &la = st.atoms[(size_t)s];
        for (size_t d = 0; d < la.freeDirs.size() && !joined; ++d) {
          Vec pa2 = pos(fa, find(fa, s)), axis;
          if (many == fa) {
            axis = la.freeDirs[d];
            transform(fb, bondVector(fb, s, other), pos(fb, find(fb, s)), axis, pa2, 0, false);
          } else {
            axis = bondVector(fa, s, otherA);
            transform(fb, la.freeDirs[d], pos(fb, find(fb, s)), axis, pa2, 0, false);
          }
          if (overlap(fa, fb, allowance) == 0) joined = true;
          else {
            mirror(fb, pa2, axis);
            joined = overlap(fa, fb, allowance) == 0;
          }
          // The direction now holds a bond and must not be offered again. It is removed before
          // combine hands the atom's remaining directions to fa.
          if (joined) la.freeDirs.erase(la.freeDirs.begin() + (long)d);
        }
      }
    }
    if (joined) {
      combine(fa, fb);
      return true;
    }
    if (deletion) {
      // The shared atoms stay where they have more drawn neighbours, so fewer bonds are opened. On
      // a tie the smaller fragment gives them up, and with equal sizes fb does.
      int from;
      if (nA > nB) from = fb;
      else if (nB > nA) from = fa;
      else from = frag(fa).atoms.size() < frag(fb).atoms.size() ? fa : fb;
      for (int k = 0; k < count; ++k) removeAtom(from, shared[k]);
    }
    return false;
  }

  // Along a chain bond the direction pairs (each also mirrored) are tried
  // from the least crowded position up, so that a chain turns away from what
  // is already drawn instead of taking the first free direction; when none is
  // free, the least crowded is tried last and B stays there.
  bool tryLeastCrowdedFirst(int fa, int fb, int x, int y, size_t *lastI, size_t *lastJ) {
    struct Trial {
      size_t i, j;
      bool mirrored;
      double crowding;
    };
    Coord2dAtom &lx = st.atoms[(size_t)x], &ly = st.atoms[(size_t)y];
    Vec px = pos(fa, find(fa, x));
    bool mirroredNow = false;
    // Can start from whatever pose fb is in, because the free directions of y move with it.
    // Rotation never changes handedness, so a flip is needed only when the wanted state differs
    // from the current one.
    auto place = [&](const Trial &t) {
      Vec da = lx.freeDirs[t.i];
      transform(fb, ly.freeDirs[t.j], pos(fb, find(fb, y)), da, px, 1.0, true);
      if (mirroredNow != t.mirrored) {
        mirror(fb, px, da);
        mirroredNow = t.mirrored;
      }
      *lastI = t.i;
      *lastJ = t.j;
    };
    std::vector<Trial> trials;
    for (size_t j = 0; j < ly.freeDirs.size(); ++j)
      for (size_t i = 0; i < lx.freeDirs.size(); ++i)
        for (bool mirrored : {false, true}) {
          Trial t{i, j, mirrored, 0};
          place(t);
          t.crowding = crowding(fa, fb);
          trials.push_back(t);
        }
    // Positions that score equally within 1e-9 keep the order in which they were tried, so that
    // rounding does not decide between them.
    std::stable_sort(trials.begin(), trials.end(),
                     [](const Trial &a, const Trial &b) { return a.crowding < b.crowding - 1e-9; });
    for (const Trial &t : trials) {
      place(t);
      // One contact is allowed, which is the new bond itself.
      if (overlap(fa, fb, 1) == 0) return true;
    }
    if (!trials.empty()) place(trials[0]);
    return false;
  }

  // Joins two fragments over uncovered bonds between them. Two or more such bonds close a ring and
  // fix the placement by two of them; a single bond leaves a choice of direction. Returns false
  // only when no uncovered bond links the pair, since every other case ends in combine even if the
  // fit is crowded.
  bool connectByBonds(int fa, int fb) {
    int links[2][2], count = 0;  // [k][0] in A, [k][1] in B
    for (const auto &p : frag(fb).atoms) {
      const CtAtom &atom = ct->atoms[p.atom];
      for (int m = 0; m < atom.neighbourCount; ++m) {
        int x = atom.neighbours[m].neighbour, y = p.atom;
        if (!uncoveredBond((int)(atom.neighbours[m].bond - ct->bonds)) || !inFrag(fa, x)) continue;
        bool dup = false;
        for (int k = 0; k < count && k < 2; ++k) dup = dup || (links[k][0] == x && links[k][1] == y);
        if (dup) continue;
        if (count < 2) {
          links[count][0] = x;
          links[count][1] = y;
        }
        // All links are counted although only two are stored, because the contact allowance below
        // depends on their number.
        ++count;
      }
    }
    if (count == 0) return false;
    Coord2dFragment &A = frag(fa), &B = frag(fb);
    if (count >= 2) {
      int atomsA[2] = {links[0][0], links[1][0]}, atomsB[2] = {links[0][1], links[1][1]};
      // An atom bonded to both ends bridges them: its outward vector is its own.
      int nA = atomsA[0] == atomsA[1] ? 1 : 2, nB = atomsB[0] == atomsB[1] ? 1 : 2;
      Vec oa = outward(fa, atomsA, nA), ob = outward(fb, atomsB, nB);
      Vec a0 = pos(fa, find(fa, atomsA[0])), a1 = pos(fa, find(fa, atomsA[1]));
      Vec b0 = pos(fb, find(fb, atomsB[0])), b1 = pos(fb, find(fb, atomsB[1]));
      // Both fragments are about to face each other. If the link ends run in the same sense
      // relative to their outward vectors, the two bonds would cross after that half turn, so fb
      // is flipped first, which swaps its ends and leaves ob unchanged.
      if (nA == 2 && nB == 2 && cross(sub(a1, a0), oa) * cross(sub(b1, b0), ob) > 0) {
        Vec mb = scale(add(b0, b1), 0.5);
        mirror(fb, mb, ob);
      }
      // The flip may have moved both ends, so they are read again.
      b0 = pos(fb, find(fb, atomsB[0]));
      b1 = pos(fb, find(fb, atomsB[1]));
      double dA = length(sub(a1, a0)), dB = length(sub(b1, b0));
      // Both links should come out with length 1. Each end is off sideways by half the difference
      // of the spans, so spans 2 and 1 give q = 0.25 and an offset of sqrt(0.75) = 0.866. If the
      // sideways part alone exceeds 1, no offset can do this and 1.0 is used.
      double q = (dA - dB) * (dA - dB) / 4;
      double offset = q <= 1 ? sqrt(1 - q) : 1.0;
      Vec ma = scale(add(a0, a1), 0.5), mb = scale(add(b0, b1), 0.5);
      transform(fb, ob, mb, oa, ma, offset, true);
      bool single = B.atoms.size() == 1;
      // Pushes fb outward in growing steps of 0.1, 0.2, 0.3 and so on until it fits. The tolerance
      // shrinks meanwhile: with two links it is 4, 3, 2 and then 1 contact. A single atom stops at
      // the first place without a collision, and the limit on k ends the loop when no place fits.
      for (int k = 1;; ++k) {
        int allowance = k <= 3 ? std::max(1, count + 3 - k) : 1;
        int r = overlap(fa, fb, allowance);
        if (r == 0 || (single && r != 2) || k > 30) break;
        for (auto &p : frag(fb).atoms) {
          p.x += oa.x * k * 0.1;
          p.y += oa.y * k * 0.1;
        }
      }
      combine(fa, fb);
      return true;
    }
    int x = links[0][0], y = links[0][1];
    connVectors(fa, x);
    connVectors(fb, y);
    Coord2dAtom &lx = st.atoms[(size_t)x], &ly = st.atoms[(size_t)y];
    Vec px = pos(fa, find(fa, x)), py = pos(fb, find(fb, y));
    bool oneA = A.atoms.size() == 1, oneB = B.atoms.size() == 1;
    // Shifts a one-atom fragment directly. Its directions need no turning, but the stored position
    // must follow if the fragment owns it.
    auto moveOne = [&](int f, Vec to) {
      frag(f).atoms[0].x = to.x;
      frag(f).atoms[0].y = to.y;
      Coord2dAtom &la = st.atoms[(size_t)frag(f).atoms[0].atom];
      if (la.owner == f) {
        la.x = to.x;
        la.y = to.y;
      }
    };
    // Takes a direction and uses it up in one step, so that two hydrogens or end atoms on the same
    // atom do not land on the same spot.
    auto takeLast = [](std::vector<Vec> &dirs, Vec fallback) {
      if (dirs.empty()) return fallback;
      Vec v = dirs.back();
      dirs.pop_back();
      return v;
    };
    // Both atoms have no other neighbour, so this is a complete two-atom molecule and is simply
    // drawn horizontally, shorter when a hydrogen is involved.
    if (oneA && oneB && A.terminal && B.terminal) {
      double d = A.hydrogen || B.hydrogen ? 0.6 : 1.0;
      moveOne(fb, add(px, {d, 0}));
    } else if (B.hydrogen || A.hydrogen) {
      // A hydrogen sits at 0.6 instead of 1.0 from its atom, close enough to keep clear of the
      // heavy atoms around it.
      if (B.hydrogen) moveOne(fb, add(px, scale(takeLast(lx.hydrogenDirs, {1, 0}), 0.6)));
      else {
        Vec d = takeLast(ly.hydrogenDirs, {1, 0});
        Vec to = add(py, scale(d, 0.6));
        // A is the one-atom side: bring B so that y lies 0.6 from x.
        transform(fb, d, py, scale(d, -1), px, 0, true);
        (void)to;
        transform(fb, {1, 0}, pos(fb, find(fb, y)), {1, 0}, add(px, scale(unit(sub(pos(fb, find(fb, y)), px)), 0.6)), 0,
                  false);
      }
    } else if ((oneB && B.terminal) || (oneA && A.terminal)) {
      if (oneB && B.terminal) {
        Vec d = takeLast(lx.freeDirs, {1, 0});
        moveOne(fb, add(px, d));
        // An end atom that crowds the drawing is pulled in to 0.6 along the same direction and
        // then stays there.
        if (overlap(fa, fb, 1) != 0) moveOne(fb, add(px, scale(d, 0.6)));
      } else {
        Vec d = takeLast(ly.freeDirs, {1, 0});
        // Move B so that its atom y sits 1.0 from x along -d.
        Vec shift = sub(sub(px, scale(d, 1.0)), py);
        // Measured from the original position of y, like shift, so the correction below applies
        // only the difference between the two.
        Vec shift2 = sub(sub(px, scale(d, 0.6)), py);
        for (auto &p : frag(fb).atoms) {
          p.x += shift.x;
          p.y += shift.y;
        }
        if (overlap(fb, fa, 1) != 0)
          for (auto &p : frag(fb).atoms) {
            // A plain translation leaves the free directions of fb valid, so they are not touched
            // here.
            p.x += shift2.x - shift.x;
            p.y += shift2.y - shift.y;
          }
      }
    } else {
      bool accepted = false;
      size_t lastI = 0, lastJ = 0;
      // Only a bond lying in a ring keeps the fixed order. A bond between two different rings is
      // treated like a chain bond.
      if (!ring(x) || !ring(y) || !bondInRing(x, y)) {
        accepted = tryLeastCrowdedFirst(fa, fb, x, y, &lastI, &lastJ);
      } else {
        // A ring bond keeps the rule's order, which curls the ring towards
        // its closure.
        for (size_t j = 0; j < ly.freeDirs.size() && !accepted; ++j)
          for (size_t i = 0; i < lx.freeDirs.size() && !accepted; ++i) {
            Vec da = lx.freeDirs[i], db = ly.freeDirs[j];
            py = pos(fb, find(fb, y));
            transform(fb, db, py, da, px, 1.0, true);
            lastI = i;
            lastJ = j;
            if (overlap(fa, fb, 1) == 0) accepted = true;
            else {
              mirror(fb, px, da);
              accepted = overlap(fa, fb, 1) == 0;
            }
          }
      }
      if (!accepted && oneB) {
        // No direction was free of contacts, so the atom is drawn with a short bond along the last
        // one tried.
        Vec da = lx.freeDirs.empty() ? Vec{1, 0} : lx.freeDirs[lastI];
        moveOne(fb, add(px, scale(da, 0.6)));
        if (overlap(fa, fb, 1) == 2) moveOne(fb, add(px, scale(reflect(da, unit(da)), 0.6)));
      } else if (!accepted && lx.freeDirs.empty()) {
        Vec d = ly.freeDirs.empty() ? Vec{1, 0} : ly.freeDirs[lastJ];
        py = pos(fb, find(fb, y));
        // The atom x offers no direction at all, so y goes one unit to its right.
        transform(fb, d, py, {1, 0}, px, 1.0, false);
      }
      // The directions used by the new bond are removed on both sides; what remains is still open
      // for later bonds at x and y.
      if (lastI < lx.freeDirs.size()) lx.freeDirs.erase(lx.freeDirs.begin() + (long)lastI);
      if (lastJ < ly.freeDirs.size()) ly.freeDirs.erase(ly.freeDirs.begin() + (long)lastJ);
    }
    combine(fa, fb);
    return true;
  }

  // The passes go from the most rigid pieces to the loosest. Over shared atoms, rings come first,
  // then pairs without a pure ring fragment, then anything but hydrogens. Over bonds the order is
  // rings, inner chain pieces, everything that is not an end atom, end atoms, and hydrogens last,
  // so that small parts fill the space the larger ones leave.
  bool pairAllowed(int pass, bool byBonds, const Coord2dFragment &A, const Coord2dFragment &B) {
    if (!byBonds) {
      if (A.hydrogen || B.hydrogen) return false;
      switch (pass) {
        case 1:
        case 2: return A.kind == 2 && B.kind == 2;
        case 3: return A.kind != 2 && B.kind != 2;
        default: return true;
      }
    }
    switch (pass) {
      case 1: return A.kind == 2 && B.kind == 2;
      case 2: return A.kind == 1 && B.kind == 1 && !A.terminal && !B.terminal;
      case 3: return !A.terminal && !B.terminal;
      case 4: return !A.hydrogen && !B.hydrogen;
      default: return true;
    }
  }

  // Passes 1 to 4 join over shared atoms, and 5 to 9 are bond passes 1 to 5. The first pass
  // demands two shared atoms and deletes nothing; the later atom passes accept one and may take
  // atoms out of a fragment. No fragment is added during the passes, so the count can be read once
  // per pass.
  void joinPasses() {
    for (int pass = 1; pass <= 9; ++pass) {
      bool byBonds = pass > 4;
      int p = byBonds ? pass - 4 : pass;
      if (byBonds && p == 5) renewDirections();
      int n = (int)st.fragments.size();
      for (int a = 0; a < n; ++a) {
        for (int b = a + 1; b < n; ++b) {
          // A failed join with deletion can empty the fragment a itself, which leaves nothing to
          // pair.
          if (frag(a).atoms.empty()) break;
          if (frag(b).atoms.empty() || !pairAllowed(p, byBonds, frag(a), frag(b))) continue;
          bool joined = byBonds ? connectByBonds(a, b) : connectByAtoms(a, b, p == 1 ? 2 : 1, p != 1);
          // The loop increment continues at a + 1. The grown fragment may now reach partners that
          // it was already tested against without success.
          if (joined) b = a;
        }
      }
    }
  }

  // Runs before the last pass, when only hydrogens may still be loose. Directions that no bond has
  // taken are worked out again from the neighbours now in place, so the hydrogens spread around
  // the real drawing.
  void renewDirections() {
    for (int atom = 0; atom < ct->atomCount; ++atom) {
      Coord2dAtom &la = st.atoms[(size_t)atom];
      if (la.freeDirs.empty() || la.fragments.empty()) continue;
      // A single hydrogen simply gets the first direction left unused.
      if (la.hydrogenDirs.size() == 1) {
        la.hydrogenDirs[0] = la.freeDirs[0];
      } else {
        // With the owner unchanged, connVectors would return the old directions.
        la.owner = -1;
        connVectors(la.fragments[0], atom);
      }
    }
  }
};

}  // namespace

bool dbCt2dIsHydrogen(const CtAtom &atom) { return atom.atomClass == CtAtomElement && atom.classValue.number == 1; }
static bool dbCt2dInRing(const CtAtom &atom) { return (atom.presenceMask & CtAtomInRing) != 0; }

// Gives 1 when c and d lie on the same side of the line through a and b, and 2 otherwise, also
// when one lies on the line. For a = (0,0), b = (1,0), c = (0,1) and d = (1,-1) the cross products
// are 1 and -1, so the result is 2.
int dbCt2dSideRelation(Coord2dPoint a, Coord2dPoint b, Coord2dPoint c, Coord2dPoint d) {
  Vec ab = sub(b, a);
  double sc = cross(ab, sub(c, a)), sd = cross(ab, sub(d, a));
  return sc * sd > 0 ? 1 : 2;
}

namespace {

// Built on first use and kept for later runs. The xy array holds x and y for each of the four
// template atoms.
struct StereoTemplate {
  CtTable *ct = nullptr;
  DbSrch2Pattern *pattern = nullptr;
  double xy[8] = {0};
};

UtlLifelong<StereoTemplate> gStereoTemplates[2];
int gSkips = 0;

const char *const kStereoTexts[2] = {
    "HevHev=[!r&s=n]HevHev<coord2d=(0.0,-0.57),(0.71,0.13),(1.67,-0.13),(2.38,0.57);name=\"trans\">",
    "HevHev=[!r&s=i]HevHev<coord2d=(0.26,-0.87),(0.77,-0.01),(1.77,-0.02),(2.26,-0.89);name=\"cis\">"};

StereoTemplate *stereoTemplate(int which) {
  StereoTemplate &t = gStereoTemplates[which].object;
  if (t.pattern != nullptr) return &t;
  // The imported table is kept even if opening the pattern fails, so a later attempt repeats just
  // that step.
  if (t.ct == nullptr) {
    t.ct = DB_IMPORT_KPX(kStereoTexts[which]);
    if (t.ct == nullptr) return nullptr;
    double *points = nullptr;
    int count = 0;
    if (DB_CT_GET_CT_ATTR(t.ct, CtCtCoord2d, &points, &count) && points != nullptr && count == 4)
      for (int a = 0; a < 4; ++a) {
        // Stored points are triples; the third value is dropped.
        t.xy[2 * a] = points[3 * a];
        t.xy[2 * a + 1] = points[3 * a + 1];
      }
  }
  DbSrch2SrchCtrl ctrl = dbCt2dSearchCtrl(DbSrch2HitsUniqueAtoms, false);
  if (!DB_SRCH2_OPEN_PATTERN(t.ct, &ctrl, &t.pattern)) {
    t.pattern = nullptr;
    return nullptr;
  }
  return &t;
}

bool hasBondStereo(const CtBond &bond) {
  for (int i = 0; i < bond.attrCount; ++i)
    if (bond.attrs[i].code == CtBondStereo) return true;
  return false;
}

// Records each double bond with a stereo value and the side its neighbours
// are wanted on.
int locateStereoBonds(CtTable *ct, Coord2dState &st) {
  for (int which = 0; which < 2; ++which) {
    StereoTemplate *t = stereoTemplate(which);
    if (t == nullptr) return 0;
    DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(t->pattern, ct, 1);
    if (hits == nullptr) return 0;
    HitsHolder holder{hits};
    const CtTable *p = t->ct;
    for (int h = 0; h < hits->hitCount; ++h) {
      for (int tb = p->bondCount - 1; tb >= 0; --tb) {
        int sb = hits->bondMaps[h][tb];
        // A bond that matches the pattern but carries no stereo attribute puts no demand on the
        // drawing.
        if (sb < 0 || !hasBondStereo(ct->bonds[sb])) continue;
        bool known = false;
        // The same bond can be hit more than once, also with its ends swapped, and must be
        // recorded a single time.
        for (const auto &r : st.stereo) {
          const CtBond &bond = ct->bonds[sb];
          known = known || (r.a == bond.atom1 && r.b == bond.atom2) || (r.a == bond.atom2 && r.b == bond.atom1);
        }
        if (known) continue;
        int pa = p->bonds[tb].atom1, pb = p->bonds[tb].atom2, pc = -1, pd = -1;
        for (int k = 0; k < p->bondCount; ++k) {
          const CtBond &o = p->bonds[k];
          if (k == tb) continue;
          // For each end of the template's double bond, finds the atom at its other bond. These
          // two atoms are the ones whose sides are compared.
          if (o.atom1 == pa || o.atom2 == pa) pc = o.atom1 == pa ? o.atom2 : o.atom1;
          if (o.atom1 == pb || o.atom2 == pb) pd = o.atom1 == pb ? o.atom2 : o.atom1;
        }
        if (pc < 0 || pd < 0) continue;
        auto at = [&](int i) { return Coord2dPoint{t->xy[2 * i], t->xy[2 * i + 1]}; };
        Coord2dStereoBond r;
        r.a = hits->atomMaps[h][pa].atoms[0];
        r.b = hits->atomMaps[h][pb].atoms[0];
        r.c = hits->atomMaps[h][pc].atoms[0];
        r.d = hits->atomMaps[h][pd].atoms[0];
        r.relation = dbCt2dSideRelation(at(pa), at(pb), at(pc), at(pd));
        st.stereo.push_back(r);
      }
    }
  }
  return 1;
}

// The counter runs for the whole process: the first five skipped structures are reported, the
// first with a hint on raising the cutoff, and later ones are silent.
void warnSkip(CtTable *ct, int cutoff) {
  ++gSkips;
  if (gSkips > 5) return;
  char *label = nullptr;
  if (!DB_CT_GET_CT_ATTR(ct, 0x8, &label) || label == nullptr)
    if (!DB_CT_GET_CT_ATTR(ct, CtCtName, &label)) label = nullptr;
  fprintf(stderr, "WARNING: couldn't post-process %s with %d bonds.\n", label != nullptr ? label : "structure",
          ct->bondCount);
  if (gSkips == 1)
    fprintf(stderr,
            "Set environment variable OLVANA_PP_COUNT to a higher value\nfor more accurate 2D coordinates for large "
            "molecules.\nThe current default cutoff is %d bonds.\n",
            cutoff);
  if (gSkips == 5) fprintf(stderr, "No further failures will be reported\n");
}

// A template atom that a hit claims for itself (see the counted atoms).
bool claims(const CtAtom &atom) { return atom.cover == CtCoverN && !atom.nonCovering; }

// The claimed atoms of a template that lie on one of its cycles (an atom is
// on a cycle when one of its bonds joins atoms still connected without it),
// computed once per template.
int countedRingAtoms(Coord2dTemplate *t) {
  // The count is stored plus one, so that 0 can mean not computed yet and a template without such
  // atoms is not searched again.
  if (t->cycleClaims > 0) return t->cycleClaims - 1;
  const CtTable *p = t->ct;
  int count = 0;
  std::vector<int> stack;
  std::vector<unsigned char> seen;
  for (int a = 0; a < p->atomCount; ++a) {
    if (!claims(p->atoms[a])) continue;
    bool onCycle = false;
    for (int m = 0; m < p->atoms[a].neighbourCount && !onCycle; ++m) {
      int target = p->atoms[a].neighbours[m].neighbour;
      // Walks the graph from a without using the direct bond to target. Reaching target all the
      // same proves a second route, and so a cycle through a. One such neighbour is enough.
      seen.assign((size_t)p->atomCount, 0);
      stack.assign(1, a);
      seen[(size_t)a] = 1;
      while (!stack.empty() && !onCycle) {
        int at = stack.back();
        stack.pop_back();
        for (int k = 0; k < p->atoms[at].neighbourCount; ++k) {
          int nb = p->atoms[at].neighbours[k].neighbour;
          if (at == a && nb == target) continue;
          if (nb == target) onCycle = true;
          if (!seen[(size_t)nb]) {
            seen[(size_t)nb] = 1;
            stack.push_back(nb);
          }
        }
      }
    }
    count += onCycle ? 1 : 0;
  }
  t->cycleClaims = count + 1;
  return count;
}

// A graph whose atoms each stand for one atom (no group that a search could
// expand), so that a hit's ring bonds lie on cycles of the structure itself.
bool oneAtomPerNode(const CtTable *ct) {
  for (int a = 0; a < ct->atomCount; ++a) {
    unsigned int kind = ct->atoms[a].atomClass;
    if (kind == CtAtomMarkushRef || kind == CtAtomRGroup || kind == CtAtomXGroup || kind == CtAtomRxGroup) return false;
  }
  return true;
}

// The ring blocks of a graph into blocks; their count, -1 for none usable.
int ringBlocks(const CtTable *ct, std::vector<int> &work, std::vector<DbSrch2RingBlock> &blocks) {
  if (!oneAtomPerNode(ct)) return -1;
  return dbSrch2EngineRingBlocks(ct, work, blocks);
}

// Whether a template may hit a structure of the given ring blocks: its
// largest ring block must fit one of them (dbSrch2EngineRingBlockHolds).
// Worked out once per template.
bool ringBlockFits(Coord2dTemplate *t, const std::vector<DbSrch2RingBlock> &blocks, int blockCount) {
  // State 0 means not worked out, 1 a usable ring block, and 2 none.
  if (t->ringBlockState == 0) {
    std::vector<int> work;
    std::vector<DbSrch2RingBlock> own;
    int count = ringBlocks(t->ct, work, own);
    t->ringBlockState = 2;
    for (int k = 0; k < count; ++k)
      if (own[(size_t)k].bonds > t->ringBlock.bonds) {
        t->ringBlock = own[(size_t)k];
        t->ringBlockState = 1;
      }
  }
  // The test only rules templates out. If either side has no usable block information, the
  // template is allowed and the search decides.
  return t->ringBlockState != 1 || blockCount < 0 || dbSrch2EngineRingBlockHolds(blocks.data(), blockCount, t->ringBlock);
}

// Returns 1 with x, y and z written for each atom, so points must hold three values per atom. A
// return of 0 stands for a failed template load, preparation or search.
int generate(CtTable *ct, double *points) {
  Coord2dState &st = gState.object;
  bool failed = false;
  Coord2dTemplate *list = dbCt2dTemplates(&failed);
  if (failed) return 0;
  const int n = ct->atomCount;
  st.fragments.clear();
  // The array grows and never shrinks here, so just the first n entries are reset; those beyond
  // belong to a larger structure from before.
  if (st.atoms.size() < (size_t)n) st.atoms.resize((size_t)n);
  for (int a = 0; a < n; ++a) {
    Coord2dAtom &la = st.atoms[(size_t)a];
    la.fragments.clear();
    la.owner = -1;
    la.freeDirs.clear();
    la.hydrogenDirs.clear();
  }
  st.bondCovered.assign((size_t)ct->bondCount, 0);
  st.uncovered.clear();
  st.stereo.clear();
  if (!DB_SRCH2_INIT_STRUCTURE(ct, 1)) return 0;
  // Missing stereo data is no reason to give up the drawing. Its errors are cleared and the run
  // goes on, except when memory ran out.
  if (!locateStereoBonds(ct, st)) UTL_ERROR_ADD_TRACE("LocateStereoBonds");
  if (UTL_ERROR_IS_SET() && !UTL_ERROR_IS("OUT_OF_MEMORY")) UTL_ERROR_CLEAR();
  if (UTL_ERROR_IS_SET()) return 0;
  Layout L{ct, st};

  // Atoms that may still be claimed. With 10 atoms and a template counting 6, one hit leaves 4,
  // and the template is not searched a second time.
  int budget = n;
  // A template atom on a cycle of the template can only match a ring atom, so
  // a template cannot hit while fewer unclaimed ring atoms are left than it
  // claims ring atoms: such searches are skipped.
  int freeRingAtoms = 0;
  std::vector<unsigned char> claimed((size_t)n, 0);
  for (int a = 0; a < n; ++a) freeRingAtoms += L.ring(a) ? 1 : 0;
  std::vector<int> blockWork;
  std::vector<DbSrch2RingBlock> blocks;
  int blockCount = ringBlocks(ct, blockWork, blocks);
  for (Coord2dTemplate *t = list; t != nullptr && budget > 0; t = t->next) {
    // The cheap tests come first, since opening and searching a pattern is the costly part of the
    // loop.
    if (t->ct->atomCount <= 1 || t->counted > budget) continue;
    if (countedRingAtoms(t) > freeRingAtoms) continue;
    if (!ringBlockFits(t, blocks, blockCount)) continue;
    DbSrch2Pattern *pattern = dbCt2dTemplatePattern(t);
    if (pattern == nullptr) return 0;
    for (;;) {
      DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(pattern, ct, 1);
      if (hits == nullptr) return 0;
      HitsHolder holder{hits};
      if (hits->hitCount <= 0) break;
      int f = L.newFragment();
      for (int pb = 0; pb < t->ct->bondCount; ++pb) {
        int sb = hits->bondMaps[0][pb];
        if (sb >= 0) st.bondCovered[(size_t)sb] = 1;
      }
      for (int pa = 0; pa < t->ct->atomCount; ++pa) {
        const DbSrch2AtomMap &map = hits->atomMaps[0][pa];
        // A template atom without a counterpart in this hit is not drawn.
        if (map.count <= 0) continue;
        int a = map.atoms[0];
        // An atom may be placed in several fragments when different hits touch it. Those shared
        // atoms are what connectByAtoms uses to fit the pieces together.
        L.place(f, a, t->drawing[2 * pa], t->drawing[2 * pa + 1]);
        // The claimed mark makes sure that a ring atom lowers the number left only once.
        if (claims(t->ct->atoms[pa]) && !claimed[(size_t)a]) {
          claimed[(size_t)a] = 1;
          freeRingAtoms -= L.ring(a) ? 1 : 0;
        }
      }
      L.setKind(f);
      budget -= t->counted;
      // A template that counts no atoms would never use up the budget, so it is applied once at
      // most.
      if (t->counted <= 0 || t->counted > budget) break;
    }
  }
  st.bondUncovered.assign((size_t)ct->bondCount, 0);
  for (int b = 0; b < ct->bondCount; ++b)
    if (!st.bondCovered[(size_t)b]) {
      st.uncovered.push_back(b);
      st.bondUncovered[(size_t)b] = 1;
    }
  // Atoms outside all templates become fragments of one atom. Lone hydrogens are added in the
  // second round and thus have the highest indexes, which makes them the fb side of a join with
  // any other fragment.
  for (int pass = 0; pass < 2; ++pass)
    for (int a = 0; a < n; ++a) {
      if (!st.atoms[(size_t)a].fragments.empty() || L.loneHydrogen(a) != (pass == 1)) continue;
      int f = L.newFragment();
      L.place(f, a, 0, 0);
      L.frag(f).terminal = ct->atoms[a].neighbourCount < 2;
      L.frag(f).hydrogen = pass == 1;
      L.frag(f).kind = L.ring(a) ? 2 : 1;
    }
  if (st.fragments.size() >= 2) L.joinPasses();

  if (n > 0 && ct->bondCount > 0) {
    int cutoff = dbCt2dPpCutoff();
    // Large structures skip post-processing to save time, but never when stereo bonds were
    // recorded. A cutoff below 1 means no limit.
    if (st.stereo.empty() && cutoff >= 1 && ct->bondCount > cutoff) {
      warnSkip(ct, cutoff);
    } else if (!dbCt2dPostProcess(ct, st)) {
      // The joined coordinates are still a drawing: returned as a success,
      // so the failure is reported here and not left pending.
      fprintf(stderr, "Unable to post-process\n");
      UTL_ERROR_CLEAR();
    }
  }

  // Fragments that share no bond, such as separate molecules, are lined up from left to right with
  // a gap of 1.0 and centred on y = 0. If the first is 3.0 wide, the next one starts at x = 4.0.
  double offset = 0;
  for (auto &fr : st.fragments) {
    if (fr.atoms.empty()) continue;
    double lowX = fr.atoms[0].x, highX = lowX, lowY = fr.atoms[0].y, highY = lowY;
    for (const auto &p : fr.atoms) {
      lowX = std::min(lowX, p.x);
      highX = std::max(highX, p.x);
      lowY = std::min(lowY, p.y);
      highY = std::max(highY, p.y);
    }
    double midY = (lowY + highY) / 2;
    for (const auto &p : fr.atoms) {
      points[3 * p.atom] = p.x - lowX + offset;
      points[3 * p.atom + 1] = p.y - midY;
      points[3 * p.atom + 2] = 0.0;
    }
    offset += highX - lowX + 1.0;
  }
  return 1;
}

}  // namespace

extern "C" {

// Returns 1 on success and 0 with an error set otherwise. Allocation failures and GenFailure are
// both turned into a return value here, so no such exception crosses the C interface.
KPX_API int DB_CT_2D_COORD_GEN(CtTable *ct, double *points) {
  if (ct == nullptr || points == nullptr) {
    UTL_ERROR_SET("DB_CT", "2D", "FATAL", "INVALID_ARGUMENT", "DB_CT_2D_COORD_GEN");
    return 0;
  }
  int ok = 0;
  try {
    ok = utlGuardAlloc("dbCtCoordCheckFragAlloc", 0, [&] { return generate(ct, points); });
  } catch (const GenFailure &) {
    ok = 0;
  }
  // Uncovering must happen after a failed run too, and the pending error is set aside meanwhile so
  // that the call cannot disturb it.
  UTL_ERROR_PUSH();
  DB_CT_UTL_UNCOVER_ATOMS(ct);
  UTL_ERROR_POP();
  if (!ok) UTL_ERROR_ADD_TRACE("DB_CT_2D_COORD_GEN");
  return ok;
}

// Needs coordinates already stored on the CT and computes none. Returns 0 and leaves the outputs
// untouched if there are none; a caller may pass null for any bound it does not want.
KPX_API int DB_CT_2D_COORD_EXTENTS(CtTable *ct, double *xmin, double *ymin, double *xmax, double *ymax) {
  int id = ct == nullptr ? 0 : DB_CT_CT_ATTR_EXISTS(ct, CtCtCoord2d);
  if (id <= 0) return 0;
  // The returned id counts from 1, with 0 or less meaning absent, hence the subtraction.
  const CtAttribute &attr = ct->ctAttrs[id - 1];
  const double *points = attr.secondValue.points;
  int count = attr.value.i;
  if (points == nullptr || count <= 0) return 0;
  // Starting from the first point instead of zero keeps the origin out of the box when the drawing
  // lies away from it.
  double lowX = points[0], lowY = points[1], highX = points[0], highY = points[1];
  for (int i = 1; i < count; ++i) {
    double x = points[3 * i], y = points[3 * i + 1];
    if (x < lowX) lowX = x;
    if (x > highX) highX = x;
    if (y < lowY) lowY = y;
    if (y > highY) highY = y;
  }
  if (xmin != nullptr) *xmin = lowX;
  if (ymin != nullptr) *ymin = lowY;
  if (xmax != nullptr) *xmax = highX;
  if (ymax != nullptr) *ymax = highY;
  return 1;
}

}  // extern "C"
