// Topological and geometric symmetry of stereo atoms and bonds: whether an
// atom, seen from one neighbour, carries two equivalent branches, compared
// layer by layer and, with coordinates, by reflection through a plane.
#include <math.h>
#include <string.h>

#include <vector>

#include "kpxchem/core/ct_atomdist.h"
#include "kpxchem/core/ct_attr.h"
#include "kpxchem/perception/ct_stereo.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

// Decides whether an atom, looked at from one neighbour, carries two interchangeable branches.
// checkAtom gathers the heavy branches, has branchesEquivalent pair their atoms layer by layer
// and, when coordinates and scratch space are given, has mirrorSymmetric test a reflection. Atoms
// shared by both branches go through ringAtomPasses, which can call back into checkAtom. Lack of
// memory travels outward in the failed flag, which keeps it apart from a plain 0 until checkTop
// adds its trace. The bond call applies the check to the two ends of a bond.
const char kAtomTrace[] = "DB_CT_UTL_CHECK_ATOM_SYMM";
const int kMaxNeighbours = 10;
const double kMirrorTolerance = 0.2;
const double kTorsionTolerance = 0.01;
const int kRingDepth = 20;

struct Geometry {
  const double *coords;  // three doubles per atom, or nullptr
  double *work;          // the caller's scratch of the same size, or nullptr
};

// Layer array of CT_BOND_DIST; owns it.
struct Layers {
  int *v = nullptr;
  ~Layers() {
    if (v != nullptr) UTL_DMEM_FREE(v, __FILE__, __LINE__);
  }
};

bool isHydrogen(const CtAtom &atom) { return atom.atomClass == CtAtomElement && atom.classValue.number == 1; }

// Attributes are compared position by position, so the same set in another order counts as
// different. Only formal charges have their values compared. The presence mask carries the ring
// flag, so a ring atom never equals a chain atom.
bool sameAttributes(const CtAtom &x, const CtAtom &y) {
  if (x.attrCount != y.attrCount || x.presenceMask != y.presenceMask) return false;
  for (int i = 0; i < x.attrCount; ++i) {
    const CtAtomAttr &p = x.attrs[i], &q = y.attrs[i];
    if (p.code != q.code) return false;
    if (p.code == CtAtomFormalCharge && (p.value.i != q.value.i || p.second.i != q.second.i)) return false;
  }
  return true;
}

bool alike(const CtAtom &x, const CtAtom &y) {
  if (x.atomClass != y.atomClass || x.neighbourCount != y.neighbourCount) return false;
  if (x.atomClass == CtAtomMarkushRef) return x.markushDef == y.markushDef;
  return x.classValue.number == y.classValue.number && sameAttributes(x, y);
}

int checkAtom(CtTable *ct, int a, int from, const int *excluded, const Geometry &g, bool *failed);

// Brings an angle in degrees into the range from 0 up to, but not including, 360; -90 and 270 both
// become 270.
double folded(double angle) {
  while (angle < 0.0) angle += 360.0;
  while (angle >= 360.0) angle -= 360.0;
  return angle;
}

// Whether neighbour x of c lies on a ring that leads back to c.
bool ringBack(CtTable *ct, int c, int x, bool *failed) {
  if (!(ct->atoms[x].presenceMask & CtAtomInRing)) return false;
  Layers l;
  l.v = CT_BOND_DIST(ct, c, x, -1, nullptr);
  if (l.v == nullptr) {
    *failed = true;
    return false;
  }
  const CtAtom &ax = ct->atoms[x];
  for (int k = 0; k < ax.neighbourCount; ++k) {
    const int y = ax.neighbours[k].neighbour;
    // The layers start at c with x passed as the second atom, so a neighbour y of x with a
    // positive layer is reached from c by another way, which closes a ring. Layers of 20 or more
    // do not count as a ring.
    if (y != c && l.v[y] > 0 && l.v[y] < kRingDepth) return true;
  }
  return false;
}

// The ring-atom test of an atom c matched with itself.
bool ringAtomPasses(CtTable *ct, int c, const int *L1, const int *L2, const Geometry &g, bool *failed) {
  const int d = L1[c];
  const CtAtom &ac = ct->atoms[c];
  std::vector<int> forward, backward;
  for (int k = 0; k < ac.neighbourCount; ++k) {
    const int x = ac.neighbours[k].neighbour;
    const bool isForward = L1[x] > d && !ringBack(ct, c, x, failed);
    if (*failed) return false;
    (isForward ? forward : backward).push_back(x);
  }
  if (forward.size() == 1) {
    const int f = forward[0];
    int p1 = -1, p2 = -1;
    for (int k = 0; k < ac.neighbourCount; ++k) {
      const int x = ac.neighbours[k].neighbour;
      // p1 lies nearer the start of the first branch, p2 nearer the start of the second; they are
      // the two reference atoms for the torsions below.
      if (L1[x] < d) p1 = x;
      if (L2[x] < d) p2 = x;
    }
    if (L1[f] < d || L2[f] < d) return false;
    const CtAtom &af = ct->atoms[f];
    if (af.neighbourCount < 2) return true;
    int last = -1;
    for (int k = 0; k < af.neighbourCount; ++k)
      if (L1[af.neighbours[k].neighbour] > d + 1) last = af.neighbours[k].neighbour;
    if (last < 0) return false;
    if (g.coords == nullptr) return true;
    if (p1 < 0 || p2 < 0) return false;
    const double *p = g.coords;
    const double t1 = folded(UTL_GEOM_TAU(&p[3 * p1], &p[3 * c], &p[3 * f], &p[3 * last]));
    const double t2 = folded(UTL_GEOM_TAU(&p[3 * p2], &p[3 * c], &p[3 * f], &p[3 * last]));
    // An error left by the torsion calls is dropped, since DB_CT_UTL_IS_BOND_SYMM reads a pending
    // error as failure.
    UTL_ERROR_CLEAR();
    return fabs(t1 - t2) < kTorsionTolerance;
  }
  // Two forward branches on an atom with four neighbours, as at a spiro centre: the backward
  // neighbours are excluded and the same question is put to c itself. from is -1, so this inner
  // check does without the mirror test.
  if (ac.neighbourCount == 4 && forward.size() == 2) {
    std::vector<int> excluded((size_t)ct->atomCount, 0);
    for (int x : backward) excluded[(size_t)x] = 1;
    return checkAtom(ct, c, -1, excluded.data(), g, failed) != 0;
  }
  return forward.empty();
}

bool branchesEquivalent(CtTable *ct, const int *L1, const int *L2, const Geometry &g, bool *failed) {
  const int n = ct->atomCount;
  int count1 = 0, count2 = 0, max1 = 0, max2 = 0;
  long s1 = 0, s2 = 0;
  for (int i = 0; i < n; ++i) {
    const CtAtom &atom = ct->atoms[i];
    const int z = atom.atomClass == CtAtomElement ? atom.classValue.number : 0;
    if (L1[i] > 0) {
      ++count1;
      if (L1[i] > max1) max1 = L1[i];
      s1 += (long)L1[i] * z;
    }
    if (L2[i] > 0) {
      ++count2;
      if (L2[i] > max2) max2 = L2[i];
      s2 += (long)L2[i] * z;
    }
  }
  // Cheap rejection before pairing. The sum weighs atomic number by layer: carbon at 1 and oxygen
  // at 2 give 1*6 + 2*8 = 22, the reverse order gives 1*8 + 2*6 = 20. Atoms other than elements
  // add 0.
  if (count1 != count2 || max1 != max2 || s1 != s2) return false;
  std::vector<int> match((size_t)n, 0);
  std::vector<int> selfMatched;
  for (int t = 1; t <= max1; ++t)
    for (int i = 0; i < n; ++i) {
      if (L1[i] != t) continue;
      // Reached at the same layer from both branches, the atom sits on a ring joining them and is
      // its own partner.
      if (L2[i] == t) {
        match[(size_t)i] = i + 1;
        selfMatched.push_back(i);
        continue;
      }
      int j = 0;
      for (; j < n; ++j)
        if (match[(size_t)j] == 0 && L2[j] == t && alike(ct->atoms[i], ct->atoms[j])) break;
      if (j == n) return false;
      match[(size_t)j] = i + 1;
    }
  // Runs only after pairing has succeeded, as this test may request more layers and recurse into
  // checkAtom.
  for (int c : selfMatched)
    if (!ringAtomPasses(ct, c, L1, L2, g, failed)) return false;
  return true;
}

// Reflection of a's side through the plane of from, a and the y axis after
// laying from->a along x: every atom of a and its branches finds a partner.
bool mirrorSymmetric(CtTable *ct, int a, int from, const int *L1, const int *L2, const Geometry &g, bool *failed) {
  const int n = ct->atomCount;
  Layers side;
  side.v = CT_BOND_DIST(ct, a, from, -1, nullptr);
  if (side.v == nullptr) {
    *failed = true;
    return false;
  }
  double *p = g.work;
  memcpy(p, g.coords, sizeof(double) * 3 * (size_t)n);
  int c = a;
  const CtAtom &aa = ct->atoms[a];
  for (int k = 0; k < aa.neighbourCount; ++k)
    if (aa.neighbours[k].neighbour != from) {
      c = aa.neighbours[k].neighbour;
      break;
    }
  double transform[UTL_GEOM_TRANSFORM_SIZE];
  // Copied out because the loop below overwrites the coordinates of from along with those of the
  // other atoms.
  const double origin[3] = {p[3 * from], p[3 * from + 1], p[3 * from + 2]};
  UTL_GEOM_ALIGN(origin, &p[3 * a], origin, &p[3 * c], transform);
  UTL_ERROR_CLEAR();
  for (int i = 0; i < n; ++i) {
    UTL_GEOM_ROTATE(origin, transform, &p[3 * i]);
    for (int k = 0; k < 3; ++k) p[3 * i + k] -= origin[k];
  }
  const double *q[3] = {&p[3 * from], &p[3 * a], nullptr};
  const double yAxis[3] = {0.0, 1.0, 0.0};
  q[2] = yAxis;
  double centroid[3] = {0, 0, 0};
  for (const double *pt : q)
    for (int k = 0; k < 3; ++k) centroid[k] += pt[k] / 3.0;
  double cov[9] = {0}, values[3], vectors[9];
  for (const double *pt : q)
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s < 3; ++s) cov[3 * r + s] += (pt[r] - centroid[r]) * (pt[s] - centroid[s]);
  if (!UTL_GEOM_SYMM_EIGENSYS(cov, 3, values, vectors, nullptr)) {
    UTL_ERROR_CLEAR();
    return false;
  }
  // The points from, a and the one on the y axis lie in one plane, so their covariance has a
  // direction without spread, the plane's normal, read here from the first column (elements 0, 3
  // and 6). Its sign does not matter to the reflection.
  const double normal[3] = {vectors[0], vectors[3], vectors[6]};
  const double offset = KQ_3DVEC_DOT(normal, centroid);
  std::vector<double> mirror(p, p + 3 * n);
  for (int i = 0; i < n; ++i) {
    if (side.v[i] <= 0) continue;
    // Moves the point by twice its signed distance along the normal: with normal (0, 0, 1) and
    // offset 0, z = 1.2 gives s = 2.4 and a new z of -1.2.
    const double s = 2.0 * (KQ_3DVEC_DOT(normal, &mirror[3 * (size_t)i]) - offset);
    for (int k = 0; k < 3; ++k) mirror[3 * (size_t)i + k] -= s * normal[k];
  }
  std::vector<char> outside((size_t)n, 0), used((size_t)n, 0);
  for (int i = 0; i < n; ++i) outside[(size_t)i] = L1[i] == 0 && L2[i] == 0;
  for (int i = 0; i < n; ++i) {
    if (outside[(size_t)i]) continue;
    int j = 0;
    // A reflected atom may serve as partner once. The tolerance applies per axis, so a shift of
    // 0.15 on all three passes although its length is about 0.26. Elements are not compared here;
    // branchesEquivalent has done that before.
    for (; j < n; ++j) {
      if (outside[(size_t)j] || used[(size_t)j]) continue;
      if (fabs(mirror[3 * (size_t)j] - p[3 * i]) <= kMirrorTolerance &&
          fabs(mirror[3 * (size_t)j + 1] - p[3 * i + 1]) <= kMirrorTolerance &&
          fabs(mirror[3 * (size_t)j + 2] - p[3 * i + 2]) <= kMirrorTolerance)
        break;
    }
    if (j == n) return false;
    used[(size_t)j] = 1;
  }
  return true;
}

// The atom check; a single heavy branch is followed in a loop, so a long
// chain costs no stack. *failed is set when memory ran out (error pending).
int checkAtom(CtTable *ct, int a, int from, const int *excluded, const Geometry &g, bool *failed) {
  for (;;) {
    const CtAtom &atom = ct->atoms[a];
    const int n = atom.neighbourCount;
    if (n > kMaxNeighbours) return 0;
    if (n == 0) return 1;
    int others = 0, branches[kMaxNeighbours], k = 0;
    for (int i = 0; i < n; ++i) {
      const int x = atom.neighbours[i].neighbour;
      if (x == from || (excluded != nullptr && excluded[x])) continue;
      ++others;
      const CtAtom &ax = ct->atoms[x];
      if (!(isHydrogen(ax) && ax.neighbourCount == 1)) branches[k++] = x;
    }
    if (k == 1 && others > 1) return 0;
    if (k == 0) return 1;
    // Only two branches can be compared, and an atom with two neighbours in all gives 0 once one
    // of them is a heavy branch.
    if (k > 2 || n == 2) return 0;
    if (k == 1) {
      if (ct->atoms[branches[0]].neighbourCount < 2) return 0;
      from = a;
      a = branches[0];
      excluded = nullptr;
      continue;
    }
    Layers L1, L2;
    L1.v = CT_BOND_DIST(ct, branches[0], a, -1, nullptr);
    L2.v = L1.v != nullptr ? CT_BOND_DIST(ct, branches[1], a, -1, nullptr) : nullptr;
    if (L2.v == nullptr) {
      *failed = true;
      return 0;
    }
    bool equivalent = branchesEquivalent(ct, L1.v, L2.v, g, failed);
    if (equivalent && g.coords != nullptr && g.work != nullptr && from >= 0)
      equivalent = mirrorSymmetric(ct, a, from, L1.v, L2.v, g, failed);
    if (*failed) return 0;
    // The 1-based atom whose branches matched, which need not be the atom asked about; 1 is also
    // the answer for an atom without heavy branches.
    return equivalent ? a + 1 : 0;
  }
}

int checkTop(CtTable *ct, int a, int from, const int *excluded, const double *coords, double *work) {
  bool failed = false;
  int r = 0;
  utlGuardAllocElse(
      kAtomTrace,
      [&] {
        r = checkAtom(ct, a, from, excluded, Geometry{coords, work}, &failed);
      },
      [&] { failed = true; });
  if (failed) {
    UTL_ERROR_ADD_TRACE(kAtomTrace);
    return 0;
  }
  return r;
}

}  // namespace

extern "C" {

// A negative from means no neighbour of origin. excluded, when given, is indexed by atom; coords
// and work need three doubles per atom, and work is overwritten. Without work the mirror test is
// left out while torsions still use coords.
KPX_API int DB_CT_UTL_CHECK_ATOM_SYMM(CtTable *ct, int a, int from, const int *excluded, const double *coords,
                                      double *work) {
  if (ct == nullptr || a < 0 || a >= ct->atomCount || from >= ct->atomCount) return 0;
  return checkTop(ct, a, from, excluded, coords, work);
}

// Nonzero means symmetric. If the first atom passes and out is given, *out receives the result of
// the second atom; if the first gives 0, the second atom's result is returned and *out stays 0.
KPX_API int DB_CT_UTL_IS_BOND_SYMM(CtTable *ct, int bond, int useCoordinates, int *out) {
  static const char kTrace[] = "DB_CT_UTL_IS_BOND_SYMM";
  if (out != nullptr) *out = 0;
  if (ct == nullptr || bond < 0 || bond >= ct->bondCount) return 0;
  const int A = ct->bonds[bond].atom1, B = ct->bonds[bond].atom2;
  if (A < 0 || B < 0) return 0;
  const double *coords = nullptr;
  double *work = nullptr;
  if (useCoordinates) {
    double *points = nullptr;
    int count = 0;
    if (!DB_CT_CT_ATTR_EXISTS(ct, CtCtCoord3d) || !DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &points, &count) ||
        points == nullptr) {
      UTL_ERROR_CLEAR();
      return 0;
    }
    coords = points;
    work = (double *)UTL_DMEM_CALLOC((size_t)ct->atomCount * 3, sizeof(double), __FILE__, __LINE__);
    if (work == nullptr) {
      UTL_ERROR_ADD_TRACE(kTrace);
      return 0;
    }
  }
  int result = checkTop(ct, A, B, nullptr, coords, work);
  // The second end is needed only when the first gave 0 or the caller wants both, and not once an
  // error is pending.
  if ((result == 0 || out != nullptr) && !UTL_ERROR_IS_SET()) {
    const int r2 = checkTop(ct, B, A, nullptr, coords, work);
    if (out != nullptr && result != 0) *out = r2;
    else result = r2;
  }
  if (work != nullptr) UTL_DMEM_FREE(work, __FILE__, __LINE__);
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_ADD_TRACE(kTrace);
    return 0;
  }
  return result;
}

}  // extern "C"
