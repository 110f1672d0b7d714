// Vectors, torsions, rigid turns, the eigensystem and the measured values.
#include <cmath>
#include <cstring>

#include "base/base_test_util.h"

namespace {

constexpr double kEps = 1e-9;

class Geom : public HeapCheckedTest {};

// Difference of two angles in degrees, folded into (-180, 180].
double angleGap(double a, double b) {
  // fmod keeps the sign of its first argument, so d lies in (-360, 360) and one correction is
  // enough. For 170 and -170 the difference 340 becomes -20; a difference of -180 becomes 180.
  double d = std::fmod(a - b, 360.0);
  if (d > 180.0) d -= 360.0;
  if (d <= -180.0) d += 360.0;
  return d;
}

TEST_F(Geom, VectorCallsAllowAliasedOutputAndReportLengths) {
  double v[3] = {3.0, 0.0, 4.0};
  // The return value is the length before scaling, while the vector itself is scaled in place: (3,
  // 0, 4) gives 5 and becomes (0.6, 0, 0.8).
  EXPECT_DOUBLE_EQ(KQ_3DVEC_NORM(v), 5.0);
  EXPECT_NEAR(v[0], 0.6, kEps);
  EXPECT_NEAR(v[2], 0.8, kEps);

  // A length of 1e-8 counts as zero. The call then returns exactly 0 and writes a zero vector
  // instead of dividing by a tiny number and amplifying noise.
  double zero[3] = {1e-8, 0.0, 0.0};
  EXPECT_EQ(KQ_3DVEC_NORM(zero), 0.0);
  EXPECT_EQ(zero[0], 0.0);

  double a[3] = {1.0, 2.0, 3.0}, b[3] = {0.5, 0.5, 0.5};
  KQ_3DVEC_DIFF(a, b, a);  // out is the first input
  EXPECT_DOUBLE_EQ(a[0], 0.5);
  EXPECT_DOUBLE_EQ(a[2], 2.5);

  double x[3] = {2.0, 0.0, 0.0}, y[3] = {0.0, 3.0, 0.0}, c[3];
  // Both cross calls return the length of the raw product, 2 * 3 = 6. The first leaves the product
  // unscaled in c, the second scales it to unit length, hence c[2] is 6 and then 1.
  EXPECT_DOUBLE_EQ(KQ_3DVEC_CROSS_LEN(x, y, c), 6.0);
  EXPECT_DOUBLE_EQ(c[2], 6.0);
  EXPECT_DOUBLE_EQ(KQ_3DVEC_CROSS_NORM(x, y, c), 6.0);
  EXPECT_DOUBLE_EQ(c[2], 1.0);
  double twiceX[3] = {4.0, 0.0, 0.0};
  EXPECT_EQ(KQ_3DVEC_CROSS_NORM(x, twiceX, c), 0.0);  // product vanishes
  EXPECT_EQ(c[0], 0.0);
  EXPECT_EQ(c[1], 0.0);
  EXPECT_EQ(c[2], 0.0);

  double p[3] = {1.0, 1.0, 1.0}, q[3] = {1.0, 1.0, 3.0}, u[3];
  EXPECT_DOUBLE_EQ(KQ_3DVEC_2POINT_NORM(p, q, u), 2.0);
  EXPECT_DOUBLE_EQ(u[2], 1.0);
  // Coincident points have no direction, which the zero length reports.
  EXPECT_EQ(KQ_3DVEC_2POINT_NORM(p, p, u), 0.0);
}

// p1 = (1,0,0), p2 = origin, p3 = (0,0,1); p4 chooses the torsion.
TEST_F(Geom, TorsionSignAndRange) {
  struct Case {
    double p4[3];
    double tau;       // UTL_GEOM_TAU, (-180, 180]
    double dihedral;  // KQ_3DGEOM_DIHEDRAL, [0, 360)
  } cases[] = {
      {{0.0, 1.0, 1.0}, 90.0, 90.0},  // clockwise seen from p2 towards p3
      {{0.0, -1.0, 1.0}, -90.0, 270.0}, {{-1.0, 0.0, 1.0}, 180.0, 180.0},
      {{1.0, 0.0, 1.0}, 0.0, 0.0},      {{1.0, 1.0, 2.0}, 45.0, 45.0},
  };
  // The axis runs from p2 to p3 along +z, and p1 fixes the zero direction at +x. The torsion is
  // therefore the azimuth of p4 about z: (1, 1, 2) lies at 45 degrees whatever its height.
  const double p1[3] = {1.0, 0.0, 0.0}, p2[3] = {0.0, 0.0, 0.0}, p3[3] = {0.0, 0.0, 1.0};
  for (const Case &c : cases) {
    EXPECT_NEAR(UTL_GEOM_TAU(p1, p2, p3, c.p4), c.tau, kEps) << c.tau;
    // The two functions measure the same angle on different ranges, so a negative torsion appears
    // here with 360 added: -90 becomes 270.
    EXPECT_NEAR(KQ_3DGEOM_DIHEDRAL(p1, p2, p3, c.p4), c.dihedral, kEps) << c.tau;
  }
  EXPECT_FALSE(UTL_ERROR_IS_SET());

  // A fourth point on the axis has no azimuth. The dihedral call reports this with -1, outside its
  // range, and raises no error. The torsion call returns 0, which is also a valid angle, so its
  // callers must look at the pending error to tell the two apart.
  const double onAxis[3] = {0.0, 0.0, 2.0};
  EXPECT_EQ(KQ_3DGEOM_DIHEDRAL(p1, p2, p3, onAxis), -1.0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(UTL_GEOM_TAU(p1, p2, p3, onAxis), 0.0);
  EXPECT_TRUE(UTL_ERROR_IS("DEGENERATE_GEOMETRY"));
}

TEST_F(Geom, TurnByPlusTRaisesTorsionOfTurnedPoints) {
  // The axis goes from first to second, and w is the fixed reference point on the near side. The
  // points in zs are the ones being turned.
  const double w[3] = {1.1, -0.4, 0.3}, first[3] = {0.2, 0.1, -0.1}, second[3] = {0.5, -0.3, 1.4};
  const double zs[][3] = {{-0.7, 1.2, 2.0}, {1.5, 0.5, 1.9}};
  for (double t : {30.0, 90.0, -45.0, 170.0, 0.0}) {
    double transform[UTL_GEOM_TRANSFORM_SIZE];
    ASSERT_EQ(UTL_GEOM_MFORM(first, second, t, transform), 1);
    for (const auto &z0 : zs) {
      // Rotation works in place, so each angle starts from a fresh copy of the point.
      double z[3] = {z0[0], z0[1], z0[2]};
      double before = UTL_GEOM_TAU(w, first, second, z);
      UTL_GEOM_ROTATE(second, transform, z);
      // Angles are compared through the folded gap because the turned torsion can cross 180. A
      // torsion of 100 turned by 170 reads -90, and the plain difference -190 folds back to 170.
      EXPECT_NEAR(angleGap(UTL_GEOM_TAU(w, first, second, z), before), angleGap(t, 0.0), 1e-9) << t;
      // A turn about an axis through second must keep the distance to second, which would expose a
      // matrix that scales or an origin that is not subtracted and added back.
      double a[3], b[3];
      KQ_3DVEC_DIFF(z, second, a);
      KQ_3DVEC_DIFF(z0, second, b);
      EXPECT_NEAR(KQ_3DVEC_LEN(a), KQ_3DVEC_LEN(b), 1e-12);
    }
    // Points on the axis stay, also when the origin is the turned point itself.
    double axisPoint[3] = {second[0], second[1], second[2]};
    UTL_GEOM_ROTATE(axisPoint, transform, axisPoint);
    EXPECT_NEAR(axisPoint[0], second[0], 1e-12);
    EXPECT_NEAR(axisPoint[2], second[2], 1e-12);
  }
  double transform[UTL_GEOM_TRANSFORM_SIZE];
  // Two equal points define no axis. The call refuses but still writes the identity, so applying
  // the result leaves points where they were.
  EXPECT_EQ(UTL_GEOM_MFORM(first, first, 10.0, transform), 0);
  EXPECT_TRUE(UTL_ERROR_IS("DEGENERATE_GEOMETRY"));
  EXPECT_EQ(transform[0], 1.0);  // identity written
  EXPECT_EQ(transform[1], 0.0);
}

TEST_F(Geom, AlignLaysFirstVectorOnXAndSecondInXyPlane) {
  // The first vector is (1, 2, 2), of length 3. The second is (-1, 3, -2), which is not parallel
  // to it, so the two together fix the full orientation.
  const double p1[3] = {1.0, 2.0, 3.0}, p2[3] = {2.0, 4.0, 5.0}, p3[3] = {1.0, 2.0, 3.0}, p4[3] = {0.0, 5.0, 1.0};
  double t[UTL_GEOM_TRANSFORM_SIZE];
  ASSERT_EQ(UTL_GEOM_ALIGN(p1, p2, p3, p4, t), 1);
  double a[3] = {p2[0], p2[1], p2[2]}, b[3] = {p4[0], p4[1], p4[2]};
  // Rotation is about p1, which stays in place, so the aligned vectors are read as differences
  // from p1.
  UTL_GEOM_ROTATE(p1, t, a);
  UTL_GEOM_ROTATE(p1, t, b);
  EXPECT_NEAR(a[0] - p1[0], 3.0, kEps);  // |p1p2| = 3
  EXPECT_NEAR(a[1] - p1[1], 0.0, kEps);
  EXPECT_NEAR(a[2] - p1[2], 0.0, kEps);
  // Lying in the xy plane still leaves two choices for the second vector; a positive y component
  // settles which one.
  EXPECT_GT(b[1] - p1[1], 0.0);
  EXPECT_NEAR(b[2] - p1[2], 0.0, kEps);
  // A proper rotation: determinant +1.
  double det =
      t[0] * (t[4] * t[8] - t[5] * t[7]) - t[1] * (t[3] * t[8] - t[5] * t[6]) + t[2] * (t[3] * t[7] - t[4] * t[6]);
  // A mirror image in the xy plane would pass the checks on both vectors, but its determinant
  // would be -1.
  EXPECT_NEAR(det, 1.0, kEps);

  // p3->p4 parallel to p1->p2: 0 and an error, but p1->p2 still goes along +x.
  EXPECT_EQ(UTL_GEOM_ALIGN(p1, p2, p1, p2, t), 0);
  EXPECT_TRUE(UTL_ERROR_IS("DEGENERATE_GEOMETRY"));
  double c[3] = {p2[0], p2[1], p2[2]};
  UTL_GEOM_ROTATE(p1, t, c);
  EXPECT_NEAR(c[0] - p1[0], 3.0, kEps);
}

TEST_F(Geom, EigensystemOfDiagonalMatrixIsSortedAscending) {
  const double m[9] = {3.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 2.0};
  double values[3], vectors[9], work[9];
  ASSERT_EQ(UTL_GEOM_SYMM_EIGENSYS(m, 3, values, vectors, work), 1);
  EXPECT_DOUBLE_EQ(values[0], -1.0);
  EXPECT_DOUBLE_EQ(values[1], 2.0);
  EXPECT_DOUBLE_EQ(values[2], 3.0);
  // Column j is the eigenvector of values[j]: e_y, e_z, e_x.
  const double expected[9] = {0, 0, 1, 1, 0, 0, 0, 1, 0};
  // The matrix is stored by rows, so the eigenvector of values[0] is read from entries 0, 3 and 6,
  // here (0, 1, 0). Comparing signed values exactly works because the sign of each eigenvector is
  // fixed by the call.
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(vectors[i], expected[i]) << i;
}

TEST_F(Geom, EigensystemOfSymmetricMatrices) {
  // Order 2 uses only the first four entries of m, packed with a row stride of 2 and not 3.
  struct Case {
    int order;
    double m[9];
    bool known;  // else checked by A v = l v alone
    double values[3];
  } cases[] = {
      {2, {2, 1, 1, 2}, true, {1, 3}},
      {3, {2, -1, 0, -1, 2, -1, 0, -1, 2}, true, {2 - std::sqrt(2.0), 2, 2 + std::sqrt(2.0)}},
      {3, {4, 1, 2, 1, 3, 0, 2, 0, 5}, false, {}},
  };
  for (const Case &c : cases) {
    const int n = c.order;
    double values[3], vectors[9];
    ASSERT_EQ(UTL_GEOM_SYMM_EIGENSYS(c.m, n, values, vectors, nullptr), 1);  // internal scratch
    for (int j = 0; j < n; ++j) {
      if (c.known) {
        EXPECT_NEAR(values[j], c.values[j], 1e-12) << n << " " << j;
      }
      // Ascending order is checked between neighbours, so it also covers the matrix whose
      // eigenvalues are not listed.
      if (j > 0) {
        EXPECT_LE(values[j - 1], values[j]);
      }
      double length = 0.0;
      for (int i = 0; i < n; ++i) {
        // Row i of the matrix times column j of the vectors must equal the eigenvalue times
        // component i. The squares summed alongside confirm unit length, without which a zero
        // column would satisfy the equation.
        double av = 0.0;
        for (int k = 0; k < n; ++k) av += c.m[i * n + k] * vectors[k * n + j];
        EXPECT_NEAR(av, values[j] * vectors[i * n + j], 1e-12);
        length += vectors[i * n + j] * vectors[i * n + j];
      }
      EXPECT_NEAR(length, 1.0, 1e-12);
    }
  }
  // (1, sqrt2, 1)/2 for 2 - sqrt2: the largest component is made positive.
  double values[3], vectors[9];
  ASSERT_EQ(UTL_GEOM_SYMM_EIGENSYS(cases[1].m, 3, values, vectors, nullptr), 1);
  // Entry 3 is row 1, column 0: the middle component of the first eigenvector. It is sqrt2/2, or
  // about 0.7071, and the positive sign follows from it being the largest component.
  EXPECT_NEAR(vectors[3], std::sqrt(0.5), 1e-12);
}

TEST_F(Geom, EigensystemRefusesBadInput) {
  double values[3], vectors[9];
  // One NaN on the diagonal is enough for refusal, as no comparison with it could sort or
  // converge.
  const double m[9] = {1, 0, 0, 0, NAN, 0, 0, 0, 1};
  EXPECT_EQ(UTL_GEOM_SYMM_EIGENSYS(m, 3, values, vectors, nullptr), 0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_ARGUMENT"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(UTL_GEOM_SYMM_EIGENSYS(m, 0, values, vectors, nullptr), 0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_ARGUMENT"));
  UTL_ERROR_CLEAR();
  // A null matrix has its own error code, distinct from the one for bad values or a bad order.
  EXPECT_EQ(UTL_GEOM_SYMM_EIGENSYS(nullptr, 3, values, vectors, nullptr), 0);
  EXPECT_TRUE(UTL_ERROR_IS("NULL_ARGUMENT"));
}

TEST_F(Geom, AnglesAndDistancesOnExactCases) {
  const double o[3] = {0, 0, 0}, x[3] = {1, 0, 0}, y2[3] = {0, 2, 0}, mx[3] = {-1, 0, 0};
  const double xy[3] = {1, 1, 0}, mxy[3] = {-1, 1, 0}, zero[3] = {0, 0, 0};
  // A line is a point followed by a direction, and a plane is a point followed by a normal.
  // Neither vector has to be of unit length: the normal (0, 0, 3) still gives (1, 2, 3) a distance
  // of 2 from the plane z = 1.
  const double line45[6] = {0, 0, 0, 1, 0, 1}, planeZ1[6] = {5, 5, 1, 0, 0, 3};
  // The second line passes 2 above the x axis and crosses its direction. The third runs opposite
  // to the x axis at y = 3, so it covers the parallel case, where a cross product of directions
  // vanishes.
  const double xAxis[6] = {0, 0, 0, 2, 0, 0}, yAt2[6] = {7, 0, 2, 0, 1, 0}, xAt3[6] = {0, 3, 0, -1, 0, 0};
  const double p123[3] = {1, 2, 3}, p034[3] = {0, 3, 4};
  // The calls run while the table is initialised. The three-point angle takes its vertex first,
  // and the angle of two lines ignores direction, so 135 between vectors becomes 45 between lines.
  struct Case {
    const char *what;
    double got, expected;
  } cases[] = {
      {"3pt right", KQ_3DGEOM_ANGLE_3PT(o, x, y2), 90.0},
      {"3pt straight", KQ_3DGEOM_ANGLE_3PT(o, x, mx), 180.0},
      {"3pt vertex first", KQ_3DGEOM_ANGLE_3PT(x, o, xy), 90.0},
      {"2vec", KQ_3DGEOM_ANGLE_2VEC(x, xy), 45.0},
      {"2vec obtuse", KQ_3DGEOM_ANGLE_2VEC(x, mxy), 135.0},
      {"2lines folds", KQ_3DGEOM_ANGLE_2LINES(x, mxy), 45.0},
      {"line-plane", KQ_3DGEOM_ANGLE_LN_PL(line45, planeZ1), 45.0},
      {"point-plane", KQ_3DGEOM_DIST_PT_PL(p123, planeZ1), 2.0},
      {"point-line", KQ_3DGEOM_DIST_PT_LN(p034, xAxis), 5.0},
      {"skew lines", KQ_3DGEOM_DIST_2LN(xAxis, yAt2), 2.0},
      {"parallel lines", KQ_3DGEOM_DIST_2LN(xAxis, xAt3), 3.0},
      {"zero vector angle", KQ_3DGEOM_ANGLE_2VEC(x, zero), -1.0},
      {"coincident 3pt", KQ_3DGEOM_ANGLE_3PT(o, o, x), -1.0},
  };
  for (const Case &c : cases) EXPECT_NEAR(c.got, c.expected, kEps) << c.what;
  // The two undefined angles answered with -1 and raised no error, so a caller has to test the
  // value.
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

// The new point continues the chain of three base points. The distance is measured from the third,
// the angle sits at the third between the second and the new point, and the torsion runs over all
// four.
TEST_F(Geom, ExtensionPointHasAskedDistanceAngleAndTorsion) {
  const double pts[9] = {1, 0, 0, 0, 0, 0, 0, 0, 1};
  struct Case {
    double distance, angle, torsion;
  } cases[] = {{1.0, 90.0, 90.0}, {1.5, 110.0, -60.0}, {2.0, 30.0, 180.0}, {1.2, 180.0, 37.0}};
  for (const Case &c : cases) {
    double p[3];
    ASSERT_EQ(KQ_3DGEOM_EXTENSION_PT(pts, c.distance, c.angle, c.torsion, p), 1);
    double d[3];
    KQ_3DVEC_DIFF(p, pts + 6, d);
    EXPECT_NEAR(KQ_3DVEC_LEN(d), c.distance, kEps);
    EXPECT_NEAR(KQ_3DGEOM_ANGLE_3PT(pts + 6, pts + 3, p), c.angle, 1e-7);
    // At 180 degrees the new point lies on the axis of the last two base points, where a torsion
    // does not exist and cannot be read back.
    if (c.angle != 180.0) {
      EXPECT_NEAR(angleGap(UTL_GEOM_TAU(pts, pts + 3, pts + 6, p), c.torsion), 0.0, 1e-7) << c.torsion;
    }
  }
  double p[3];
  ASSERT_EQ(KQ_3DGEOM_EXTENSION_PT(pts, 1.0, 90.0, 90.0, p), 1);
  EXPECT_NEAR(p[0], 0.0, kEps);  // (0, 1, 1): the +90 point of the torsion test
  EXPECT_NEAR(p[1], 1.0, kEps);
  EXPECT_NEAR(p[2], 1.0, kEps);

  // Colinear base: only the straight extension is defined.
  const double line[9] = {0, 0, -1, 0, 0, 0, 0, 0, 1};
  // The base runs along z and ends at z = 1, so a straight extension by 2 ends at z = 3 whatever
  // torsion is given.
  ASSERT_EQ(KQ_3DGEOM_EXTENSION_PT(line, 2.0, 180.0, 0.0, p), 1);
  EXPECT_NEAR(p[2], 3.0, kEps);
  // Any bend away from the line needs a reference plane for the torsion, and three colinear points
  // supply none.
  EXPECT_EQ(KQ_3DGEOM_EXTENSION_PT(line, 2.0, 120.0, 0.0, p), 0);
  EXPECT_TRUE(UTL_ERROR_IS("DEGENERATE_GEOMETRY"));
}

TEST_F(Geom, TetrahedralPointOrReason) {
  const double s = 1.0 / std::sqrt(3.0);
  // Centre, then three corners of a regular tetrahedron around it.
  const double tetra[12] = {0, 0, 0, s, s, s, s, -s, -s, -s, s, -s};
  double p[3];
  // Success is a null return and failure is a readable reason, the reverse of the calls that
  // return 1 or 0. The corners have unit length and sum to (s, s, -s), so the free direction is
  // the opposite, (-s, -s, s), here scaled by 1.5.
  EXPECT_EQ(KQ_3DGEOM_TETRAHEDRAL_PT(tetra, 1.5, p), nullptr);
  EXPECT_NEAR(p[0], -1.5 * s, kEps);  // the fourth corner at distance 1.5
  EXPECT_NEAR(p[1], -1.5 * s, kEps);
  EXPECT_NEAR(p[2], 1.5 * s, kEps);

  // The three neighbours are not exactly flat, with heights of 0.02 and -0.01, yet they count as
  // coplanar, since such a small offset does not settle on which side the fourth corner belongs.
  const double sp2[12] = {0, 0, 0, 1, 0, 0, -0.5, 0.866, 0.02, -0.5, -0.866, -0.01};
  const double colinear[12] = {0, 0, 1, 1, 0, 0, 2, 0, 0, 3, 0, 0};
  // The first corner coincides with the centre and so gives no direction; this is reported with
  // the same text as colinear corners.
  const double onCentre[12] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0};
  EXPECT_STREQ(KQ_3DGEOM_TETRAHEDRAL_PT(sp2, 0.0, p), "Points are coplanar");
  EXPECT_STREQ(KQ_3DGEOM_TETRAHEDRAL_PT(colinear, 0.0, p), "Points are colinear");
  EXPECT_STREQ(KQ_3DGEOM_TETRAHEDRAL_PT(onCentre, 0.0, p), "Points are colinear");
  // The reasons come back through the return value alone, and the pending error stays unset.
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST_F(Geom, BestPlaneNormalFollowsPointOrder) {
  const double square[12] = {0, 0, 1, 2, 0, 1, 2, 2, 1, 0, 2, 1};    // anticlockwise from +z
  const double reversed[12] = {0, 2, 1, 2, 2, 1, 2, 0, 1, 0, 0, 1};  // clockwise
  // The plane is the centroid in entries 0 to 2 followed by the unit normal in 3 to 5. Starting
  // rms at -1 proves that the call writes it.
  double plane[6], rms = -1.0;
  ASSERT_EQ(KQ_3DGEOM_BEST_PLANE(4, square, plane, &rms), 1);
  EXPECT_NEAR(plane[0], 1.0, kEps);
  EXPECT_NEAR(plane[1], 1.0, kEps);
  EXPECT_NEAR(plane[2], 1.0, kEps);
  EXPECT_NEAR(plane[5], 1.0, kEps);
  EXPECT_NEAR(rms, 0.0, kEps);
  // A null rms is accepted when the caller needs just the plane. The same four points in reverse
  // order keep the plane but flip the normal.
  ASSERT_EQ(KQ_3DGEOM_BEST_PLANE(4, reversed, plane, nullptr), 1);
  EXPECT_NEAR(plane[5], -1.0, kEps);

  const double puckered[12] = {0, 0, 0.1, 2, 0, -0.1, 2, 2, 0.1, 0, 2, -0.1};
  ASSERT_EQ(KQ_3DGEOM_BEST_PLANE(4, puckered, plane, &rms), 1);
  // The corners lie alternately 0.1 above and below z = 0, so the fitted plane is z = 0 and each
  // deviation is 0.1, as is their root mean square.
  EXPECT_NEAR(rms, 0.1, kEps);

  const double colinear[9] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
  // Countless planes contain one line, so no best one can be chosen.
  EXPECT_EQ(KQ_3DGEOM_BEST_PLANE(3, colinear, plane, nullptr), 0);
  EXPECT_TRUE(UTL_ERROR_IS("DEGENERATE_GEOMETRY"));
}

TEST_F(Geom, CentresLinesAndSpherePoints) {
  const double pts[9] = {0, 0, 0, 3, 0, 0, 0, 6, 0};
  const double weights[3] = {1.0, 2.0, 0.0};
  double c[3];
  ASSERT_EQ(KQ_3DGEOM_CENTROID(3, pts, c), 1);
  EXPECT_NEAR(c[0], 1.0, kEps);
  EXPECT_NEAR(c[1], 2.0, kEps);
  // Weighting gives x = (1 * 0 + 2 * 3) / 3 = 2. The third point has weight 0 and so adds nothing
  // to y, whereas the plain centroid had y = 2.
  ASSERT_EQ(KQ_3DGEOM_CENTER_OF_MASS(3, pts, weights, c), 1);
  EXPECT_NEAR(c[0], 2.0, kEps);
  EXPECT_NEAR(c[1], 0.0, kEps);
  const double none[3] = {0.0, 0.0, 0.0};
  // Weights that sum to zero would mean a division by zero, so they are refused.
  EXPECT_EQ(KQ_3DGEOM_CENTER_OF_MASS(3, pts, none, c), 0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_ARGUMENT"));
  UTL_ERROR_CLEAR();

  double point[3], direction[3];
  // The line starts at the first point, and its direction is scaled to unit length: (3, 0, 0)
  // becomes (1, 0, 0).
  ASSERT_EQ(KQ_3DGEOM_2POINT_LINE(pts, point, direction), 1);
  EXPECT_EQ(point[0], 0.0);
  EXPECT_NEAR(direction[0], 1.0, kEps);
  const double same[6] = {1, 1, 1, 1, 1, 1};
  EXPECT_EQ(KQ_3DGEOM_2POINT_LINE(same, point, direction), 0);
  EXPECT_TRUE(UTL_ERROR_IS("DEGENERATE_GEOMETRY"));
  UTL_ERROR_CLEAR();

  const int count = 50;
  double sphere[3 * count];
  const double centre[3] = {1.0, -2.0, 0.5};
  // The call returns the number of points written, each taking three doubles in the output array.
  ASSERT_EQ(KQ_3DGEOM_GEN_SPHERE(count, centre, 2.5, sphere), count);
  double mean[3];
  KQ_3DGEOM_CENTROID(count, sphere, mean);
  for (int i = 0; i < count; ++i) {
    double d[3];
    KQ_3DVEC_DIFF(sphere + 3 * i, centre, d);
    EXPECT_NEAR(KQ_3DVEC_LEN(d), 2.5, 1e-12);
  }
  // Points bunched on one side would pull the mean away from the centre even though each has the
  // right radius. The tolerance of 0.1 is 4 percent of the radius 2.5.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(mean[k], centre[k], 0.1);  // spread evenly
}

}  // namespace
