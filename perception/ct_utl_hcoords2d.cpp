// 2D placement of atoms added around one centre: evenly around a bare atom,
// away from one neighbour, into the outer angle of two, and into the free
// sector of three drawn neighbours (wedges and ring bonds decide which).
#include <math.h>

#include <new>
#include <vector>

#include "kpxchem/core.h"
#include "kpxchem/perception.h"
#include "ct_hydrogen_internal.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

// Splits the neighbours of a centre by index into drawn ones and new ones, then writes positions
// for new ones into the caller's array of three doubles per atom. The drawn bonds first give the
// length of the new bonds, and the number of drawn neighbours then selects the geometry. With
// three drawn neighbours, wedges and ring membership are reduced to a choice of which neighbour to
// stay beside or to face away from. All geometry is done in the plane, with z taken and written as
// 0.
const double kTwoPi = 6.283185308;

HVec flat(const double *points, int atom) { return {points[3 * atom], points[3 * atom + 1], 0}; }
HVec dir(HVec from, HVec to) { return hUnit(hSub(to, from)); }
// For two unit vectors this is the sine of their angle, so it is near 0 for parallel and for
// opposite bonds alike; crossZ keeps the sign, which tells the side.
double crossLength(HVec a, HVec b) { return hLength(hCross(a, b)); }
double crossZ(HVec a, HVec b) { return a.x * b.y - a.y * b.x; }

// The foot on segment a-b of the bisector at c of the angle a-c-b.
HVec bisectorFoot(HVec a, HVec b, HVec c) {
  // A bisector divides the opposite side in the ratio of the adjacent sides: with da = 1 and db =
  // 3 the foot lies a quarter of the way from a to b.
  double da = hLength(hSub(a, c)), db = hLength(hSub(b, c));
  if (da + db <= 0) return a;
  HVec f = hAdd(a, hScale(hSub(b, a), da / (da + db)));
  f.z = 0;
  return f;
}

// Which neighbour (0..2) carries a wedge from the centre, with its sign.
int wedgeSign(CtTable *ct, int centre, int neighbour) {
  for (int i = 0; i < ct->ctAttrCount; ++i) {
    const CtAttribute *attr = &ct->ctAttrs[i];
    int sign = attr->type == CtCtWedgeUp ? 1 : attr->type == CtCtWedgeDown ? -1 : 0;
    if (sign == 0 || attr->value.list == nullptr || attr->value.list->count < 2) continue;
    const int *items = attr->value.list->items;
    // The list holds 1-based atom numbers, centre first, so a wedge that starts at the neighbour
    // does not count.
    if (items[0] == centre + 1 && items[1] == neighbour + 1) return sign;
  }
  return 0;
}

// The direction of the one new atom beside three drawn neighbours.
HVec threeNeighbours(CtTable *ct, int centre, const std::vector<int> &olds, const std::vector<CtBond *> &bonds,
                     const HVec *n, HVec c, double p) {
  const int kNone = -1;
  int w = kNone, x = kNone;
  if (DB_CT_ATOMP_ATTR_EXISTS(&ct->atoms[centre], CtAtomChirality)) {
    int wedged[3], signs[3], count = 0;
    for (int k = 0; k < 3; ++k) {
      int sign = wedgeSign(ct, centre, olds[(size_t)k]);
      if (sign != 0) wedged[count] = k, signs[count++] = sign;
    }
    if (count == 1) w = wedged[0];
    else if (count == 2) {
      // The indices 0, 1 and 2 add up to 3, so subtracting two of them leaves the third.
      int third = 3 - wedged[0] - wedged[1];
      if (signs[0] == signs[1]) x = third;
      else w = third;
    }
  }
  if (ct->atoms[centre].presenceMask & CtAtomInRing) {
    for (int k = 0; k < 3; ++k) {
      if (DB_CT_BONDP_IN_RING(bonds[(size_t)k])) continue;
      // Only the first bond outside the ring is considered. It becomes w if no wedge chose one; if
      // w is another neighbour, the remaining one becomes x.
      if (w == kNone) w = k;
      else if (w != k) x = 3 - w - k;
      break;
    }
  }
  int a, b, cc;
  if (x == kNone) {
    // From here a, b and cc are a permutation of 0..2. Without x, cc is the neighbour whose two
    // adjoining sectors are compared; with x, a is the one to face away from.
    cc = w == kNone ? 0 : w;
    a = cc == 0 ? 1 : 0;
    b = 3 - cc - a;
  } else {
    a = x;
    b = a == 0 ? 1 : 0;
    cc = 3 - a - b;
    w = kNone;
  }
  HVec vA = dir(n[b], c), vB = dir(n[cc], c), vC = {0, 0, 0};
  double s = crossLength(vA, vB), zAB = crossZ(vA, vB), zCB = 0;
  if (x == kNone) {
    if (s < 1e-5) {
      x = a;
    } else {
      vC = dir(n[a], c);
      double t = crossLength(vC, vB);
      zCB = crossZ(vC, vB);
      if (t < 1e-5) {
        x = b;
        // Zero forces the perpendicular branch below, because two opposite bonds have no usable
        // bisector.
        s = 0;
      } else if (w == kNone && crossLength(vC, vA) < 1e-5) {
        vB = vC;
        x = cc;
        s = 0;
      }
    }
  }
  HVec d;
  if (s < 1e-5) {
    d = {vB.y, -vB.x, 0};
  } else if (x != kNone) {
    d = dir(c, bisectorFoot(n[b], n[cc], c));
  } else {
    HVec d1 = dir(c, bisectorFoot(n[a], n[cc], c)), d2 = dir(c, bisectorFoot(n[b], n[cc], c));
    // Sines of the half angles, cut to whole steps of 1e-5 so that rounding noise cannot decide a
    // tie; ties go to d1. With cc at 0, a at 90 and b at 200 degrees, k1 = 70711 and k2 = 98481,
    // so d2 at 280 degrees wins.
    long k1 = (long)((crossLength(vB, d1) + 5e-6) * 100000), k2 = (long)((crossLength(vB, d2) + 5e-6) * 100000);
    if (k1 < k2) d = d2, x = a;
    else d = d1, x = b;
    // Opposite signs mean that a and b lie on different sides of the line through cc, so the
    // sector between them is a candidate too. A chosen w rules it out, keeping the new atom beside
    // w.
    if (w == kNone && zCB * zAB < 0) {
      HVec d3 = dir(c, bisectorFoot(n[a], n[b], c));
      long k3 = (long)((crossLength(vC, d3) + 5e-6) * 100000);
      if (k1 <= k3 && k2 <= k3) d = d3, x = cc;
    }
  }
  HVec h = hAdd(c, hScale(d, p)), mirror = hSub(c, hScale(d, p));
  // Every path above has set x by now. A bisector may point into the occupied side: with cc at 0,
  // a at 60 and b at 120 degrees, d2 points to 60, and the mirror at 240 is taken as farther from
  // a.
  if (hLength(hSub(mirror, n[x])) > hLength(hSub(h, n[x]))) h = mirror;
  return h;
}

void put(double *points, int atom, HVec v) {
  points[3 * atom] = v.x;
  points[3 * atom + 1] = v.y;
  points[3 * atom + 2] = 0;
}

}  // namespace

extern "C" {

KPX_API int CalculateHCoords(CtTable *ct, int centre, int firstNew, double *points) {
  return utlGuardAlloc("CalculateHCoords", 0, [&] {
    const CtAtom *atom = &ct->atoms[centre];
    std::vector<int> olds, news;
    std::vector<CtBond *> oldBonds;
    olds.reserve(atom->neighbourCount);
    news.reserve(atom->neighbourCount);
    for (int i = 0; i < atom->neighbourCount; ++i) {
      int other = atom->neighbours[i].neighbour;
      if (other < firstNew) {
        olds.push_back(other);
        oldBonds.push_back(atom->neighbours[i].bond);
      } else {
        news.push_back(other);
      }
    }
    int nOld = (int)olds.size(), nNew = (int)news.size();
    if (nNew == 0) return 1;
    HVec c = flat(points, centre);
    std::vector<HVec> n;
    for (int k = 0; k < nOld; ++k) n.push_back(flat(points, olds[(size_t)k]));
    double l = DB_CT_UTL_SET_LENGTH_2DHBOND(-1.0);  // a negative length only reads the setting
    double p = l, reference = 1.0;
    if (nOld > 0) {
      double sum = 0, least = 0;
      for (int k = 0; k < nOld; ++k) {
        double d = hLength(hSub(n[(size_t)k], c));
        sum += d;
        least = k == 0 ? d : fmin(least, d);
      }
      double mean = sum / nOld;
      // Drawings with bonds far from unit length scale the setting, capped below the shortest
      // drawn bond. With l = 1 and bonds of 1.4 and 1.5, p = min(1.45, 1.26) = 1.26.
      if (mean < 0.9 || mean > 1.2) {
        p = fmin(l * mean, 0.9 * least);
        reference = mean;
      }
    }
    double step = kTwoPi / (nOld + nNew);
    auto around = [&](int j) {
      double cx = cos(j * step), cy = sin(j * step);
      // kTwoPi is rounded, so a quarter turn gives a tiny cosine instead of 0; snapping keeps
      // axis-aligned bonds exact.
      if (fabs(cx) < 1e-6) cx = 0;
      if (fabs(cy) < 1e-6) cy = 0;
      return HVec{cx, cy, 0};
    };
    if (nOld == 0) {
      for (int j = 0; j < nNew; ++j) put(points, news[(size_t)j], hAdd(c, hScale(around(j), p)));
    } else if (nOld == 1) {
      HVec u = dir(n[0], c);
      if (nNew == 1) {
        put(points, news[0], hAdd(c, hScale(u, p)));
      } else if (nNew == 2) {
        // 1.732 is the tangent of 60 degrees, so the midpoints taken below lie 60 degrees either
        // side of u, which leaves 120 degrees between all three bonds.
        HVec w = hScale(HVec{u.y, -u.x, 0}, 1.732), ahead = hAdd(c, u);
        for (int j = 0; j < 2; ++j) {
          HVec q = j == 0 ? hAdd(c, w) : hSub(c, w);
          HVec m = hScale(hAdd(q, ahead), 0.5);
          m.z = 0;
          put(points, news[(size_t)j], hAdd(c, hScale(dir(c, m), p)));
        }
      } else {
        for (int j = 0; j < nNew; ++j) {
          HVec d = j == 0 ? HVec{u.y, -u.x, 0} : j == 1 ? u : j == 2 ? HVec{-u.y, u.x, 0} : around(j);
          put(points, news[(size_t)j], hAdd(c, hScale(d, p)));
        }
      }
    } else if (nOld == 2) {
      HVec m = bisectorFoot(n[0], n[1], c);
      if (nNew == 1) {
        put(points, news[0], hAdd(c, hScale(dir(m, c), p)));
      } else if (nNew == 2) {
        // b is a helper point in the middle of the outer angle, and each new atom halves the angle
        // between it and one drawn bond. Bonds at 0 and 120 degrees put b at 240 and the new atoms
        // at 300 and 180.
        HVec b = hAdd(c, hScale(dir(m, c), reference));
        put(points, news[0], hAdd(c, hScale(dir(c, bisectorFoot(n[0], b, c)), p)));
        put(points, news[1], hAdd(c, hScale(dir(c, bisectorFoot(n[1], b, c)), p)));
      }
    } else if (nOld == 3) {
      put(points, news[0], threeNeighbours(ct, centre, olds, oldBonds, n.data(), c, p));
    }
    return 1;
  });
}

}  // extern "C"
