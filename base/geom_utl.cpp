// Torsions, rigid turns and the symmetric eigensystem.
#include <cmath>
#include <cstring>

#include "geom_internal.h"

namespace geom {

bool torsion(const double *p1, const double *p2, const double *p3, const double *p4, double *degrees) {
  double b1[3], b2[3], b3[3], u[3], w[3];
  KQ_3DVEC_DIFF(p2, p1, b1);
  KQ_3DVEC_DIFF(p3, p2, b2);
  KQ_3DVEC_DIFF(p4, p3, b3);
  // u and w are the normals of the two planes that share the middle bond. A cross product no
  // longer than 1e-6 counts as colinear, and degrees is then left unset.
  if (KQ_3DVEC_CROSS_LEN(b1, b2, u) == 0.0 || KQ_3DVEC_CROSS_LEN(b2, b3, w) == 0.0) return false;
  // y equals |u||w| times the sine and u . w is |u||w| times the cosine, so atan2 needs no
  // normalised vectors and keeps the sign of the turn.
  double y = std::sqrt(KQ_3DVEC_DOT(b2, b2)) * KQ_3DVEC_DOT(b1, w);
  *degrees = std::atan2(y, KQ_3DVEC_DOT(u, w)) * kRadToDeg;
  return true;
}

}  // namespace geom

namespace {

// Entries 0 to 8 hold the matrix row by row, and 9 to 11 the shift that UTL_GEOM_ROTATE adds,
// which is left at zero.
void identity(double *transform) {
  std::memset(transform, 0, UTL_GEOM_TRANSFORM_SIZE * sizeof(double));
  transform[0] = transform[4] = transform[8] = 1.0;
}

// A unit vector perpendicular to the unit vector e: the coordinate axis least
// aligned with e, with its part along e removed.
void perpendicular(const double *e, double *out) {
  // The smallest component of a unit vector is at most about 0.577, so at least about 0.816 of the
  // axis remains after the subtraction and the normalisation cannot meet a zero vector.
  int k = 0;
  for (int i = 1; i < 3; ++i)
    if (std::fabs(e[i]) < std::fabs(e[k])) k = i;
  double axis[3] = {0.0, 0.0, 0.0};
  axis[k] = 1.0;
  double along[3];
  KQ_3DVEC_MULT(e, KQ_3DVEC_DOT(axis, e), along);
  KQ_3DVEC_DIFF(axis, along, out);
  KQ_3DVEC_NORM(out);
}

}  // namespace

extern "C" {

// A failure returns 0.0, which is also a valid cis torsion, so the pending error is what tells
// them apart.
double UTL_GEOM_TAU(const double *p1, const double *p2, const double *p3, const double *p4) {
  if (!p1 || !p2 || !p3 || !p4) {
    geom::fail("NULL_ARGUMENT", "UTL_GEOM_TAU");
    return 0.0;
  }
  double degrees;
  if (!geom::torsion(p1, p2, p3, p4, &degrees)) {
    geom::fail("DEGENERATE_GEOMETRY", "UTL_GEOM_TAU");
    return 0.0;
  }
  // The two ends of the atan2 range are the same torsion, so trans is reported as 180 whichever
  // sign it came with.
  return degrees == -180.0 ? 180.0 : degrees;
}

int UTL_GEOM_ALIGN(const double *p1, const double *p2, const double *p3, const double *p4, double *transform) {
  if (!p1 || !p2 || !p3 || !p4 || !transform) {
    geom::fail("NULL_ARGUMENT", "UTL_GEOM_ALIGN");
    return 0;
  }
  // Set before the geometry is checked, so that coincident p1 and p2 leave the caller with an
  // identity instead of unset numbers.
  identity(transform);
  double ex[3], ey[3], ez[3];
  if (KQ_3DVEC_2POINT_NORM(p1, p2, ex) == 0.0) {
    geom::fail("DEGENERATE_GEOMETRY", "UTL_GEOM_ALIGN");
    return 0;
  }
  // ey: the part of p3->p4 across ex; a parallel p3->p4 still leaves a turn
  // that lays p1->p2 along +x, so a caller that goes on gets a rigid motion.
  double v[3], along[3];
  KQ_3DVEC_DIFF(p4, p3, v);
  KQ_3DVEC_MULT(ex, KQ_3DVEC_DOT(v, ex), along);
  KQ_3DVEC_DIFF(v, along, ey);
  bool parallel = KQ_3DVEC_NORM(ey) == 0.0;
  if (parallel) perpendicular(ex, ey);
  // This order makes the three axes right-handed, so the matrix is a pure turn without a
  // reflection.
  KQ_3DVEC_CROSS(ex, ey, ez);
  // With the axes as rows, multiplying a vector yields its components along them: p1->p2 lands on
  // +x, and p3->p4 in the xy plane with y not negative.
  for (int i = 0; i < 3; ++i) {
    transform[i] = ex[i];
    transform[3 + i] = ey[i];
    transform[6 + i] = ez[i];
  }
  if (parallel) {
    geom::fail("DEGENERATE_GEOMETRY", "UTL_GEOM_ALIGN");
    return 0;
  }
  return 1;
}

// Only the matrix part describes the turn; the caller names a point on the axis as the origin when
// applying it with UTL_GEOM_ROTATE.
int UTL_GEOM_MFORM(const double *p1, const double *p2, double angle, double *transform) {
  if (!p1 || !p2 || !transform) {
    geom::fail("NULL_ARGUMENT", "UTL_GEOM_MFORM");
    return 0;
  }
  identity(transform);
  double k[3];
  if (KQ_3DVEC_2POINT_NORM(p1, p2, k) == 0.0) {
    geom::fail("DEGENERATE_GEOMETRY", "UTL_GEOM_MFORM");
    return 0;
  }
  // Rodrigues: R = cos I + sin [k]x + (1 - cos) k k^T.
  double c = std::cos(angle * geom::kDegToRad), s = std::sin(angle * geom::kDegToRad), t = 1.0 - c;
  double *r = transform;
  // The turn is right-handed about p1->p2: with the axis along +z and 90 degrees, r[1] is -1 and
  // r[3] is 1, which takes (1,0,0) to (0,1,0).
  r[0] = c + t * k[0] * k[0];
  r[1] = t * k[0] * k[1] - s * k[2];
  r[2] = t * k[0] * k[2] + s * k[1];
  r[3] = t * k[1] * k[0] + s * k[2];
  r[4] = c + t * k[1] * k[1];
  r[5] = t * k[1] * k[2] - s * k[0];
  r[6] = t * k[2] * k[0] - s * k[1];
  r[7] = t * k[2] * k[1] + s * k[0];
  r[8] = c + t * k[2] * k[2];
  return 1;
}

void UTL_GEOM_ROTATE(const double *origin, const double *transform, double *point) {
  if (!origin || !transform || !point) return;
  // The origin may be the point itself.
  double o[3] = {origin[0], origin[1], origin[2]};
  // All three differences are taken before point is overwritten, since every row needs the
  // original coordinates.
  double d[3] = {point[0] - o[0], point[1] - o[1], point[2] - o[2]};
  for (int i = 0; i < 3; ++i)
    point[i] =
        o[i] + transform[3 * i] * d[0] + transform[3 * i + 1] * d[1] + transform[3 * i + 2] * d[2] + transform[9 + i];
}

// Only the upper triangle of matrix is read. vectors, and work when given, must hold order * order
// doubles; eigenvectors come back as columns in ascending order of their values.
int UTL_GEOM_SYMM_EIGENSYS(const double *matrix, int order, double *values, double *vectors, double *work) {
  static const char *const kName = "UTL_GEOM_SYMM_EIGENSYS";
  if (!matrix || !values || !vectors) {
    geom::fail("NULL_ARGUMENT", kName);
    return 0;
  }
  // The upper limit also keeps the int products i * n + j below 16,777,216.
  if (order < 1 || order > 4096) {
    geom::fail("INVALID_ARGUMENT", kName);
    return 0;
  }
  const int n = order;
  const size_t cells = static_cast<size_t>(n) * static_cast<size_t>(n);
  double frobenius = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) {
      double x = matrix[static_cast<size_t>(i) * n + j];
      if (!std::isfinite(x)) {
        geom::fail("INVALID_ARGUMENT", kName);
        return 0;
      }
      // An off-diagonal entry stands for its mirror image too, hence the factor 2. The sum stays
      // squared, to match the squared sums it is compared with.
      frobenius += (i == j ? 1.0 : 2.0) * x * x;
    }
  double *owned = nullptr;
  if (!work) {
    owned = static_cast<double *>(UTL_DMEM_ALLOC(cells * sizeof(double), __FILE__, __LINE__));
    if (!owned) {
      UTL_ERROR_ADD_TRACE(kName);
      return 0;
    }
    work = owned;
  }
  double *a = work, *v = vectors;
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) a[i * n + j] = a[j * n + i] = matrix[static_cast<size_t>(i) * n + j];
  // v starts as the identity and takes part in every column rotation, so its columns end as the
  // eigenvectors.
  std::memset(v, 0, cells * sizeof(double));
  for (int i = 0; i < n; ++i) v[i * n + i] = 1.0;

  // Cyclic Jacobi: sweep every off-diagonal pair until what is left off the
  // diagonal is rounding noise against the matrix's size.
  const double tiny = 1e-30 * frobenius;
  bool converged = false;
  for (int sweep = 0; sweep < 100 && !converged; ++sweep) {
    double off = 0.0;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) off += a[p * n + q] * a[p * n + q];
    // Both sides are sums of squares, so 1e-30 means about 1e-15 in the entries themselves. A zero
    // matrix passes at once with 0 <= 0.
    if (off <= tiny) {
      converged = true;
      break;
    }
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) {
        double apq = a[p * n + q];
        // An entry that is already zero needs no rotation, and theta below would divide by it.
        if (apq == 0.0) continue;
        double theta = (a[q * n + q] - a[p * n + p]) / (2.0 * apq);
        // t is the tangent of the smaller of the two angles that clear the entry, at most 45
        // degrees. For a very large theta the square could overflow, so the limit 0.5 / theta is
        // used. The matrix 2 1 / 1 2 gives theta 0, t 1 and the diagonal 1, 3.
        double t = std::fabs(theta) > 1e150
                       ? 0.5 / theta
                       : (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        // Columns first, then rows: together they apply the rotation from both sides, which keeps
        // the matrix symmetric and its eigenvalues unchanged.
        for (int k = 0; k < n; ++k) {
          double akp = a[k * n + p], akq = a[k * n + q];
          a[k * n + p] = c * akp - s * akq;
          a[k * n + q] = s * akp + c * akq;
        }
        for (int k = 0; k < n; ++k) {
          double apk = a[p * n + k], aqk = a[q * n + k];
          a[p * n + k] = c * apk - s * aqk;
          a[q * n + k] = s * apk + c * aqk;
        }
        // Written as an exact zero so that rounding residue does not linger in the cleared pair.
        a[p * n + q] = a[q * n + p] = 0.0;
        for (int k = 0; k < n; ++k) {
          double vkp = v[k * n + p], vkq = v[k * n + q];
          v[k * n + p] = c * vkp - s * vkq;
          v[k * n + q] = s * vkp + c * vkq;
        }
      }
  }
  // The loop tests before each sweep, so the outcome of the last one still has to be measured
  // here.
  if (!converged) {
    double off = 0.0;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) off += a[p * n + q] * a[p * n + q];
    converged = off <= tiny;
  }
  if (!converged) {
    if (owned) UTL_DMEM_FREE(owned, __FILE__, __LINE__);
    geom::fail("NO_CONVERGENCE", kName);
    return 0;
  }
  // a may point into the owned block, so the diagonal is read out before that block is freed.
  for (int i = 0; i < n; ++i) values[i] = a[i * n + i];
  if (owned) UTL_DMEM_FREE(owned, __FILE__, __LINE__);

  // Ascending values by insertion sort (equal values keep their diagonal
  // order), the columns moved with them.
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && values[j] < values[j - 1]; --j) {
      double x = values[j];
      values[j] = values[j - 1];
      values[j - 1] = x;
      for (int k = 0; k < n; ++k) {
        double y = v[k * n + j];
        v[k * n + j] = v[k * n + j - 1];
        v[k * n + j - 1] = y;
      }
    }
  // The sign of an eigenvector is arbitrary; making its largest component positive gives a
  // repeatable choice: (0.6, -0.8) becomes (-0.6, 0.8).
  for (int j = 0; j < n; ++j) {
    int big = 0;
    for (int k = 1; k < n; ++k)
      if (std::fabs(v[k * n + j]) > std::fabs(v[big * n + j])) big = k;
    if (v[big * n + j] < 0.0)
      for (int k = 0; k < n; ++k) v[k * n + j] = -v[k * n + j];
  }
  return 1;
}

}  // extern "C"
