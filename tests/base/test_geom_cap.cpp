// Circles and spherical caps.
#include <cmath>
#include <vector>

#include "base/base_test_util.h"

namespace {

constexpr double kEps = 1e-9;
constexpr double kRad = 3.14159265358979323846 / 180.0;

class GeomCap : public HeapCheckedTest {};

// Frees the cap when the scope ends, also when a failed assertion leaves the test early. It must
// not be copied, since both copies would free the same block.
struct CapOwner {
  void *cap = nullptr;
  ~CapOwner() {
    // The cap comes from the library's own heap and has to go back through the matching free call.
    if (cap) UTL_DMEM_FREE(cap, __FILE__, __LINE__);
  }
};

// Plain arithmetic, independent of the library's vector calls, so that the grid can serve as a
// separate check on the closed form.
double dist(const double *a, const double *b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

void cross(const double *a, const double *b, double *out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// The cap grid as the pharmacophore code builds it from the object's fields:
// single arc from B about A towards N over 2 acos(h), or B twisted about the
// axis through C over 2 twist, each row bent towards N over bend.
std::vector<double> capGrid(const Kq3dCap &c) {
  std::vector<double> grid;
  // Here q is the offset of a starting point from the sphere's centre. The product w is the unit
  // normal of the bending plane, and e is perpendicular to q, as long as q, and points towards the
  // axis. For q = (1, 0, 0) and the axis +z, e is (0, 0, 1).
  auto arc = [&](const double *q, double bend) {
    double w[3], e[3];
    cross(q, c.axis, w);
    double len = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    for (double &x : w) x = len > 1e-6 ? x / len : 0.0;
    cross(w, q, e);
    // Steps are one degree, and the last is replaced by the exact bend so that the end of the arc
    // is included. A bend of 70.5 gives k from 0 to 71, with the final point at 70.5 and not 71.
    int n = static_cast<int>(std::ceil(bend));
    for (int k = 0; k <= n; ++k) {
      double t = (k < n ? k : bend) * kRad;
      for (int i = 0; i < 3; ++i) grid.push_back(c.centre[i] + std::cos(t) * q[i] + std::sin(t) * e[i]);
    }
  };
  if (c.flag) {
    double d[3];
    for (int i = 0; i < 3; ++i) d[i] = c.start[i] - c.centre[i];
    // The stored value is the cosine of half the bend, so a bend of 60 is kept as cos 30 and
    // doubled again here.
    arc(d, 2.0 * std::acos(c.arcCos) / kRad);
    return grid;
  }
  double f[3], g[3];
  for (int i = 0; i < 3; ++i) f[i] = c.start[i] - c.twistCentre[i];
  // The order of this product makes the twist run backwards. The start already lies at +twist, so
  // 2 * twist degrees lead through the original point to -twist. From (0, 1, 0) about +z, the
  // first quarter turn reaches (1, 0, 0).
  cross(f, c.axis, g);
  int nt = static_cast<int>(std::ceil(2.0 * c.twist));
  for (int j = 0; j <= nt; ++j) {
    double phi = (j < nt ? j : 2.0 * c.twist) * kRad, q[3];
    // The circle of the twist is centred on the axis, not on the sphere, so the point is built
    // from the twist centre and then made relative to the sphere's centre, as the arc step
    // expects.
    for (int i = 0; i < 3; ++i) q[i] = c.twistCentre[i] + std::cos(phi) * f[i] + std::sin(phi) * g[i] - c.centre[i];
    arc(q, c.bend);
  }
  return grid;
}

TEST_F(GeomCap, CircleDistancesNearAndFar) {
  // The normal has length 5, which shows that it need not be a unit vector.
  const double centre[3] = {0, 0, 0}, normal[3] = {0, 0, 5};
  struct Case {
    double point[3], nearest, farthest;
  } cases[] = {
      {{0, 0, 0}, 2.0, 2.0},
      {{3, 0, 4}, std::sqrt(17.0), std::sqrt(41.0)},
      {{0, -2, 0}, 0.0, 4.0},
  };
  for (const Case &c : cases) {
    EXPECT_NEAR(KQ_3DGEOM_DIST_PT_CIRCLE(c.point, centre, normal, 2.0), c.nearest, kEps);
    // A negative radius asks for the farthest point of the circle instead of the nearest. For (3,
    // 0, 4) the point is 3 from the axis and 4 above the plane, giving sqrt(1 + 16) and sqrt(25 +
    // 16).
    EXPECT_NEAR(KQ_3DGEOM_DIST_PT_CIRCLE(c.point, centre, normal, -2.0), c.farthest, kEps);
  }
  const double points[6] = {0, 0, 0, 3, 0, 4};
  double lo, hi;
  // Over several points, the low value is the smallest of the nearest distances and the high value
  // the largest of the farthest ones, so they may come from different points: 2 from the first,
  // sqrt(41) from the second.
  ASSERT_EQ(KQ_3DGEOM_DIST_GRID_CIRCLE(points, 2, centre, normal, 2.0, &lo, &hi), 1);
  EXPECT_NEAR(lo, 2.0, kEps);
  EXPECT_NEAR(hi, std::sqrt(41.0), kEps);
  // An empty grid has no distances; the call refuses and resets the low value to 0.
  EXPECT_EQ(KQ_3DGEOM_DIST_GRID_CIRCLE(points, 0, centre, normal, 2.0, &lo, &hi), 0);
  EXPECT_EQ(lo, 0.0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_ARGUMENT"));
}

// Connection point at the origin, axis +z, point (1, 0, 0) on the equator.
TEST_F(GeomCap, CapDistancesOnSimpleArcs) {
  const double p[3] = {1, 0, 0}, a[3] = {0, 0, 0}, v[3] = {0, 0, 2};
  struct Case {
    // The bend moves the point towards the axis in one direction, while the twist spreads it to
    // both sides. A twist of 90 thus covers 180 degrees, and from (-2, 0, 0) the nearest points
    // are its ends at (0, 1, 0) and (0, -1, 0).
    double bend, twist, x[3], nearest, farthest;
  } cases[] = {
      // a quarter meridian from (1,0,0) up to the pole (0,0,1)
      {90, 0, {0, 0, 2}, 1.0, std::sqrt(5.0)},
      {90, 0, {-1, 0, 0}, std::sqrt(2.0), 2.0},
      {90, 0, {0, 3, 0}, std::sqrt(10.0), std::sqrt(10.0)},
      // the equator from azimuth -90 to +90 through (1,0,0)
      {0, 90, {-2, 0, 0}, std::sqrt(5.0), 3.0},
      {0, 90, {2, 0, 0}, 1.0, std::sqrt(5.0)},
      // full twist and a bend past the pole: the whole upper hemisphere
      {100, 180, {0, 0, -1}, std::sqrt(2.0), 2.0},
      {100, 180, {0, 0, 0.5}, 0.5, std::sqrt(1.25)},
  };
  for (const Case &c : cases) {
    CapOwner owner;
    ASSERT_EQ(KQ_3DGEOM_CAP(p, a, v, c.bend, c.twist, &owner.cap), 1);
    EXPECT_NEAR(KQ_3DGEOM_DIST_PT_CAP(c.x, owner.cap), c.nearest, kEps) << c.bend << " " << c.twist;
    EXPECT_NEAR(KQ_3DGEOM_MAX_DIST_PT_CAP(c.x, owner.cap), c.farthest, kEps) << c.bend << " " << c.twist;
    double lo, hi;
    // A grid of one point must give the same pair as the two single-point calls.
    ASSERT_EQ(KQ_3DGEOM_DIST_GRID_CAP(c.x, 1, owner.cap, &lo, &hi), 1);
    EXPECT_NEAR(lo, c.nearest, kEps);
    EXPECT_NEAR(hi, c.farthest, kEps);
  }
}

TEST_F(GeomCap, CapObjectFields) {
  const double p[3] = {1, 0, 0}, a[3] = {0, 0, 0}, v[3] = {0, 0, 3};
  CapOwner arc, sheet;
  ASSERT_EQ(KQ_3DGEOM_CAP(p, a, v, 60.0, 0.0, &arc.cap), 1);
  const Kq3dCap *c = static_cast<const Kq3dCap *>(arc.cap);
  // The flag marks a cap without twist, which is a single arc and starts at the given point
  // itself.
  EXPECT_EQ(c->flag, 1);
  EXPECT_NEAR(c->axis[2], 1.0, kEps);
  EXPECT_NEAR(c->start[0], 1.0, kEps);
  EXPECT_NEAR(c->arcCos, std::cos(30.0 * kRad), 1e-9);

  // With a twist the cap becomes a surface, the flag is 0, and the stored start is the given point
  // already turned to one end of the twist.
  ASSERT_EQ(KQ_3DGEOM_CAP(p, a, v, 60.0, 90.0, &sheet.cap), 1);
  c = static_cast<const Kq3dCap *>(sheet.cap);
  EXPECT_EQ(c->flag, 0);
  EXPECT_NEAR(c->twistCentre[0], 0.0, kEps);
  EXPECT_NEAR(c->start[0], 0.0, kEps);  // (1,0,0) twisted by +90 about +z
  EXPECT_NEAR(c->start[1], 1.0, kEps);
}

// The closed form never beats a point of the grid and stays within the
// grid's one-degree spacing of it.
TEST_F(GeomCap, CapDistancesAgreeWithTheCapGrid) {
  struct Case {
    // The last case twists by 200 to each side, more than a full turn in total, and so covers the
    // overlapping range.
    double p[3], a[3], v[3], bend, twist;
  } cases[] = {
      {{1.0, 2.0, 0.5}, {0.2, 0.1, -0.3}, {0.3, -0.5, 1.0}, 70.0, 0.0},
      {{1.0, 2.0, 0.5}, {0.2, 0.1, -0.3}, {0.3, -0.5, 1.0}, 40.0, 25.0},
      {{-1.5, 0.4, 1.0}, {0.0, 0.0, 0.0}, {1.0, 1.0, 0.0}, 150.0, 60.0},
      {{0.0, 1.0, 1.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, 120.0, 200.0},
  };
  const double probes[][3] = {{3, 0, 0}, {-2, 1, 4}, {0.5, 0.5, 0.5}, {0, -3, -1}, {1, 2, 0.5}};
  for (const Case &c : cases) {
    CapOwner owner;
    ASSERT_EQ(KQ_3DGEOM_CAP(c.p, c.a, c.v, c.bend, c.twist, &owner.cap), 1);
    std::vector<double> grid = capGrid(*static_cast<const Kq3dCap *>(owner.cap));
    for (const auto &x : probes) {
      double lo = 1e300, hi = 0.0;
      for (size_t i = 0; i < grid.size(); i += 3) {
        lo = std::fmin(lo, dist(x, &grid[i]));
        hi = std::fmax(hi, dist(x, &grid[i]));
      }
      double dmin = KQ_3DGEOM_DIST_PT_CAP(x, owner.cap), dmax = KQ_3DGEOM_MAX_DIST_PT_CAP(x, owner.cap);
      // Grid points lie on the cap, so none can be closer than the true minimum or farther than
      // the true maximum. These two checks allow for rounding alone.
      EXPECT_LE(dmin, lo + 1e-9) << c.bend << " " << c.twist;
      EXPECT_GE(dmax, hi - 1e-9) << c.bend << " " << c.twist;
      // The grid can miss the extreme point by part of a step. One degree on the largest radius
      // here, about 2.2, is roughly 0.04, which fits within 0.05.
      EXPECT_NEAR(dmin, lo, 0.05) << c.bend << " " << c.twist;
      EXPECT_NEAR(dmax, hi, 0.05) << c.bend << " " << c.twist;
    }
  }
}

TEST_F(GeomCap, CapEdgeCasesAndRefusals) {
  const double a[3] = {0, 0, 0}, v[3] = {0, 0, 1}, x[3] = {3, 4, 0};
  const double onAxis[3] = {0, 0, 2};
  {
    CapOwner owner;  // the point on the axis: the cap is that point
    ASSERT_EQ(KQ_3DGEOM_CAP(onAxis, a, v, 45.0, 30.0, &owner.cap), 1);
    // The cap has shrunk to (0, 0, 2), so nearest and farthest agree: 9 + 16 + 4 = 29.
    EXPECT_NEAR(KQ_3DGEOM_DIST_PT_CAP(x, owner.cap), std::sqrt(29.0), kEps);
    EXPECT_NEAR(KQ_3DGEOM_MAX_DIST_PT_CAP(x, owner.cap), std::sqrt(29.0), kEps);
  }
  // The pointer holds its own address, a value that no new cap could have, so a refused call that
  // wrote to its output would be noticed.
  void *untouched = &untouched;
  const double p[3] = {1, 0, 0}, none[3] = {0, 0, 0};
  struct Refusal {
    const double *vector;
    double bend, twist;
    const char *code;
  } refusals[] = {
      {none, 10.0, 10.0, "DEGENERATE_GEOMETRY"},
      {v, -10.0, 0.0, "INVALID_ARGUMENT"},
      {v, 10.0, NAN, "INVALID_ARGUMENT"},
      {nullptr, 10.0, 0.0, "NULL_ARGUMENT"},
  };
  for (const Refusal &r : refusals) {
    // Clearing before each call ensures that the code checked next was raised by this refusal and
    // not left by the previous one.
    UTL_ERROR_CLEAR();
    EXPECT_EQ(KQ_3DGEOM_CAP(p, a, r.vector, r.bend, r.twist, &untouched), 0);
    EXPECT_TRUE(UTL_ERROR_IS(r.code)) << r.code;
    EXPECT_EQ(untouched, &untouched);
  }
  UTL_ERROR_CLEAR();
  // A null cap gives -1, which no real distance can be.
  EXPECT_EQ(KQ_3DGEOM_DIST_PT_CAP(x, nullptr), -1.0);
  // Starting from 7 shows that the failing call overwrites both results with 0.
  double lo = 7, hi = 7;
  EXPECT_EQ(KQ_3DGEOM_DIST_GRID_CAP(x, 1, nullptr, &lo, &hi), 0);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 0.0);
}

}  // namespace
