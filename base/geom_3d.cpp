// Points, lines and planes: centroids, fitted planes, constructed points,
// and the measured distances and angles.
#include <cmath>

#include "geom_internal.h"

namespace {

// Angle of two vectors in degrees; -1 when either is a zero vector.
double vectorAngle(const double *a, const double *b) {
  // KQ_3DVEC_LEN answers 0 for any length up to 1e-6, so very short vectors count as zero vectors
  // here too.
  if (KQ_3DVEC_LEN(a) == 0.0 || KQ_3DVEC_LEN(b) == 0.0) return -1.0;
  double c[3];
  KQ_3DVEC_CROSS(a, b, c);
  // The plain root is used because KQ_3DVEC_CROSS_LEN would flush small cross products to 0 and
  // lose small angles. Both atan2 arguments carry the factor |a||b|, so the inputs need not be
  // unit vectors, and the result lies in 0 to 180.
  double across = std::sqrt(KQ_3DVEC_DOT(c, c));
  return std::atan2(across, KQ_3DVEC_DOT(a, b)) * geom::kRadToDeg;
}

// A line has no sense of direction, so the angle is folded into 0 to 90: 120 becomes 60. The -1 of
// an undefined angle has to be caught before the fold.
double lineAngle(const double *a, const double *b) {
  double angle = vectorAngle(a, b);
  if (angle < 0.0) return -1.0;
  return angle > 90.0 ? 180.0 - angle : angle;
}

double pointLineDistance(const double *point, const double *line) {
  // The direction is copied because KQ_3DVEC_NORM scales in place and the caller's line is const.
  double d[3] = {line[3], line[4], line[5]};
  if (KQ_3DVEC_NORM(d) == 0.0) return -1.0;
  double v[3];
  KQ_3DVEC_DIFF(point, line, v);
  // With d of unit length, |v x d| is the part of v across the line, which is the distance. The
  // zero rule of the cross length turns distances up to 1e-6 into exactly 0.
  return KQ_3DVEC_CROSS_LEN(v, d, nullptr);
}

}  // namespace

extern "C" {

int KQ_3DGEOM_CENTROID(int n, const double *points, double *point) {
  if (!points || !point) {
    geom::fail("NULL_ARGUMENT", "KQ_3DGEOM_CENTROID");
    return 0;
  }
  if (n < 1) {
    geom::fail("INVALID_ARGUMENT", "KQ_3DGEOM_CENTROID");
    return 0;
  }
  double sum[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < n; ++i) KQ_3DVEC_SUM(sum, points + 3 * i, sum);
  KQ_3DVEC_MULT(sum, 1.0 / n, point);
  return 1;
}

int KQ_3DGEOM_CENTER_OF_MASS(int n, const double *points, const double *weights, double *point) {
  if (!points || !weights || !point) {
    geom::fail("NULL_ARGUMENT", "KQ_3DGEOM_CENTER_OF_MASS");
    return 0;
  }
  double sum[3] = {0.0, 0.0, 0.0}, total = 0.0;
  for (int i = 0; i < n; ++i) {
    double weighted[3];
    KQ_3DVEC_MULT(points + 3 * i, weights[i], weighted);
    KQ_3DVEC_SUM(sum, weighted, sum);
    total += weights[i];
  }
  // For n < 1 the loop above has not run, so this check can follow it. Weights that cancel, such
  // as 1 and -1, are refused because the division below needs a total other than zero.
  if (n < 1 || total == 0.0) {
    geom::fail("INVALID_ARGUMENT", "KQ_3DGEOM_CENTER_OF_MASS");
    return 0;
  }
  KQ_3DVEC_MULT(sum, 1.0 / total, point);
  return 1;
}

// The plane passes through the centroid, and its normal is the direction of least spread, taken
// from the eigenvectors of the scatter matrix. The order of the points decides which way the
// normal faces; rms may be null.
int KQ_3DGEOM_BEST_PLANE(int n, const double *points, double *plane, double *rms) {
  static const char *const kName = "KQ_3DGEOM_BEST_PLANE";
  if (!points || !plane) {
    geom::fail("NULL_ARGUMENT", kName);
    return 0;
  }
  if (n < 3) {
    geom::fail("INVALID_ARGUMENT", kName);
    return 0;
  }
  double centre[3];
  KQ_3DGEOM_CENTROID(n, points, centre);
  double cov[9] = {0.0}, newell[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < n; ++i) {
    double d[3], e[3], c[3];
    KQ_3DVEC_DIFF(points + 3 * i, centre, d);
    // The index wraps so that the last point pairs with the first. The cross products then sum to
    // twice the area vector of the closed polygon.
    KQ_3DVEC_DIFF(points + 3 * ((i + 1) % n), centre, e);
    KQ_3DVEC_CROSS(d, e, c);
    KQ_3DVEC_SUM(newell, c, newell);
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s < 3; ++s) cov[3 * r + s] += d[r] * d[s];
  }
  double values[3], vectors[9], work[9];
  // A non-finite coordinate ends up in cov and is refused by the solver, whose error stays pending
  // while this call adds its trace.
  if (!UTL_GEOM_SYMM_EIGENSYS(cov, 3, values, vectors, work)) {
    UTL_ERROR_ADD_TRACE(kName);
    return 0;
  }
  // Coincident or colinear points: the two larger spreads must both be real.
  if (values[2] <= 1e-12 || values[1] <= 1e-12 * values[2]) {
    // The eigenvalues are sums of squared distances, so the relative limit of 1e-12 corresponds to
    // a width of about one millionth of the length.
    geom::fail("DEGENERATE_GEOMETRY", kName);
    return 0;
  }
  // Eigenvalues come back ascending and eigenvectors are stored as columns, so entries 0, 3 and 6
  // belong to the smallest spread.
  double normal[3] = {vectors[0], vectors[3], vectors[6]};
  // Seen from the tip of the normal, the points run counter-clockwise: (0,0,0), (1,0,0), (0,1,0)
  // give +z.
  if (KQ_3DVEC_DOT(normal, newell) < 0.0) KQ_3DVEC_MULT(normal, -1.0, normal);
  for (int i = 0; i < 3; ++i) {
    plane[i] = centre[i];
    plane[3 + i] = normal[i];
  }
  // The smallest eigenvalue is the sum of squared distances from the plane. Rounding can push it
  // slightly below zero, hence the clamp before the root.
  if (rms) *rms = std::sqrt((values[0] > 0.0 ? values[0] : 0.0) / n);
  return 1;
}

int KQ_3DGEOM_2POINT_LINE(const double *points, double *point, double *direction) {
  if (!points || !point || !direction) {
    geom::fail("NULL_ARGUMENT", "KQ_3DGEOM_2POINT_LINE");
    return 0;
  }
  double d[3];
  if (KQ_3DVEC_2POINT_NORM(points, points + 3, d) == 0.0) {
    geom::fail("DEGENERATE_GEOMETRY", "KQ_3DGEOM_2POINT_LINE");
    return 0;
  }
  for (int i = 0; i < 3; ++i) {
    point[i] = points[i];
    direction[i] = d[i];
  }
  return 1;
}

// Builds the point at the given distance from the third point c, with the given angle at c and the
// given torsion about b-c, as a sum of components along three perpendicular unit vectors: bc, m
// and n.
int KQ_3DGEOM_EXTENSION_PT(const double *points, double distance, double angle, double torsion, double *point) {
  static const char *const kName = "KQ_3DGEOM_EXTENSION_PT";
  if (!points || !point) {
    geom::fail("NULL_ARGUMENT", kName);
    return 0;
  }
  const double *a = points, *b = points + 3, *c = points + 6;
  double bc[3];
  if (KQ_3DVEC_2POINT_NORM(b, c, bc) == 0.0) {
    geom::fail("DEGENERATE_GEOMETRY", kName);
    return 0;
  }
  double theta = angle * geom::kDegToRad, phi = torsion * geom::kDegToRad;
  double st = std::sin(theta), ct = std::cos(theta);
  double out[3];
  // The angle is measured from c back towards b, hence the minus sign: 180 degrees continues
  // straight on along bc, and 90 gives no part along it.
  KQ_3DVEC_MULT(bc, -ct * distance, out);
  // At 0 or 180 degrees the torsion plays no part, so p1 may lie anywhere.
  if (std::fabs(st) > 1e-12) {
    double ab[3], n[3], m[3], part[3];
    KQ_3DVEC_DIFF(b, a, ab);
    if (KQ_3DVEC_CROSS_NORM(ab, bc, n) == 0.0) {
      geom::fail("DEGENERATE_GEOMETRY", kName);
      return 0;
    }
    // m points to the side of a, so torsion 0 is cis. With a (0,1,0), b (0,0,0), c (1,0,0),
    // distance 1 and angle 90, torsion 0 gives (1,1,0) and torsion 90 gives (1,0,1).
    KQ_3DVEC_CROSS(n, bc, m);
    KQ_3DVEC_MULT(m, distance * st * std::cos(phi), part);
    KQ_3DVEC_SUM(out, part, out);
    KQ_3DVEC_MULT(n, distance * st * std::sin(phi), part);
    KQ_3DVEC_SUM(out, part, out);
  }
  KQ_3DVEC_SUM(c, out, point);
  return 1;
}

// The first point is the centre and the next three are its neighbours; the new point goes opposite
// the sum of the unit vectors towards them. Success is nullptr, failure a static text that must
// not be freed.
const char *KQ_3DGEOM_TETRAHEDRAL_PT(const double *points, double distance, double *point) {
  static const char *const kColinear = "Points are colinear";
  if (!points || !point) return "Missing points";
  const double *centre = points;
  double u[3][3], sum[3] = {0.0, 0.0, 0.0}, mean = 0.0;
  for (int i = 0; i < 3; ++i) {
    double length = KQ_3DVEC_2POINT_NORM(centre, points + 3 * (i + 1), u[i]);
    if (length == 0.0) return kColinear;
    mean += length / 3.0;
    KQ_3DVEC_SUM(sum, u[i], sum);
  }
  double e1[3], e2[3], normal[3];
  KQ_3DVEC_DIFF(points + 6, points + 3, e1);
  KQ_3DVEC_DIFF(points + 9, points + 3, e2);
  double span = KQ_3DVEC_LEN(e1) * KQ_3DVEC_LEN(e2);
  double area = KQ_3DVEC_CROSS_LEN(e1, e2, normal);
  // This test also catches an area of 0, which keeps the division below defined.
  if (span == 0.0 || area <= 1e-6 * span) return kColinear;
  KQ_3DVEC_MULT(normal, 1.0 / area, normal);
  double toCentre[3];
  KQ_3DVEC_DIFF(centre, points + 3, toCentre);
  // The centre must stand off the neighbours' plane by a tenth of the mean arm. With arms of 1.5
  // the limit is 0.15, while a regular tetrahedron has 0.5.
  if (std::fabs(KQ_3DVEC_DOT(toCentre, normal)) < 0.1 * mean) return "Points are coplanar";
  // Off the plane the unit vectors all lean one way, so their sum is not zero.
  KQ_3DVEC_NORM(sum);
  double step[3];
  KQ_3DVEC_MULT(sum, -distance, step);
  KQ_3DVEC_SUM(centre, step, point);
  return nullptr;
}

int KQ_3DGEOM_GEN_SPHERE(int count, const double *centre, double radius, double *points) {
  if (!centre || !points) {
    geom::fail("NULL_ARGUMENT", "KQ_3DGEOM_GEN_SPHERE");
    return 0;
  }
  if (count < 1) {
    geom::fail("INVALID_ARGUMENT", "KQ_3DGEOM_GEN_SPHERE");
    return 0;
  }
  // Successive points turn by the golden angle, which keeps neighbouring rings from lining up.
  const double golden = geom::kPi * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < count; ++i) {
    // Equal steps in z cut a sphere into bands of equal area, and the half step keeps points off
    // the poles: a count of 4 gives 0.75, 0.25, -0.25, -0.75.
    double z = 1.0 - (2.0 * i + 1.0) / count;
    double ring = std::sqrt(z * z < 1.0 ? 1.0 - z * z : 0.0);
    double phi = golden * i;
    double *p = points + 3 * i;
    p[0] = centre[0] + radius * ring * std::cos(phi);
    p[1] = centre[1] + radius * ring * std::sin(phi);
    p[2] = centre[2] + radius * z;
  }
  return count;
}

double KQ_3DGEOM_DIST_PT_PL(const double *point, const double *plane) {
  if (!point || !plane) return -1.0;
  double n[3] = {plane[3], plane[4], plane[5]};
  if (KQ_3DVEC_NORM(n) == 0.0) return -1.0;
  double v[3];
  KQ_3DVEC_DIFF(point, plane, v);
  return std::fabs(KQ_3DVEC_DOT(v, n));
}

double KQ_3DGEOM_DIST_PT_LN(const double *point, const double *line) {
  if (!point || !line) return -1.0;
  return pointLineDistance(point, line);
}

double KQ_3DGEOM_DIST_2LN(const double *line1, const double *line2) {
  if (!line1 || !line2) return -1.0;
  double d1[3] = {line1[3], line1[4], line1[5]}, d2[3] = {line2[3], line2[4], line2[5]};
  if (KQ_3DVEC_NORM(d1) == 0.0 || KQ_3DVEC_NORM(d2) == 0.0) return -1.0;
  double c[3];
  // The directions are unit vectors, so a sine up to 1e-6 counts as parallel. Without this branch
  // c would be zero and the projection below would always answer 0.
  if (KQ_3DVEC_CROSS_NORM(d1, d2, c) == 0.0) return pointLineDistance(line2, line1);  // parallel
  double w[3];
  KQ_3DVEC_DIFF(line2, line1, w);
  // c is the unit common perpendicular, so the projection of any vector joining the two lines onto
  // it has the length of their gap.
  return std::fabs(KQ_3DVEC_DOT(w, c));
}

double KQ_3DGEOM_ANGLE_2VEC(const double *a, const double *b) {
  if (!a || !b) return -1.0;
  return vectorAngle(a, b);
}

double KQ_3DGEOM_ANGLE_2LINES(const double *a, const double *b) {
  if (!a || !b) return -1.0;
  return lineAngle(a, b);
}

double KQ_3DGEOM_ANGLE_LN_PL(const double *line, const double *plane) {
  if (!line || !plane) return -1.0;
  double angle = lineAngle(line + 3, plane + 3);
  return angle < 0.0 ? -1.0 : 90.0 - angle;
}

double KQ_3DGEOM_ANGLE_3PT(const double *vertex, const double *a, const double *b) {
  if (!vertex || !a || !b) return -1.0;
  double u[3], v[3];
  KQ_3DVEC_DIFF(a, vertex, u);
  KQ_3DVEC_DIFF(b, vertex, v);
  return vectorAngle(u, v);
}

double KQ_3DGEOM_DIHEDRAL(const double *p1, const double *p2, const double *p3, const double *p4) {
  if (!p1 || !p2 || !p3 || !p4) return -1.0;
  double degrees;
  if (!geom::torsion(p1, p2, p3, p4, &degrees)) return -1.0;
  // The result lies in 0 up to but not including 360, so -60 becomes 300 and -1 stays free to mean
  // undefined.
  if (degrees < 0.0) degrees += 360.0;
  // -tiny + 360 rounds to 360, which belongs to 0; this also drops a -0.0.
  if (degrees >= 360.0 || degrees == 0.0) degrees = 0.0;
  return degrees;
}

}  // extern "C"
