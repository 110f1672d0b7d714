// Circles and spherical caps: the cap object and the smallest and largest
// distances between points and these shapes.
//
// Every cap point lies on the sphere of radius r around A, so for a point X
// with x = X - A, |X - Y|^2 = |x|^2 + r^2 - 2 r (x . w), w the unit direction
// of Y. Writing w = cos(t) N + sin(t) m(s), with t the signed angle from the
// axis (the bend lowers it from t0, crossing the axis when it goes past it)
// and m(s) the direction across the axis twisted by s, the cap is the
// rectangle t in [t0 - bend, t0], s in [-twist, twist], and both distances
// come from the range of x . w over it in closed form.
#include <cmath>

#include "geom_internal.h"

namespace {

constexpr double kTwoPi = 2.0 * geom::kPi;

// Range of a cos(t) + b sin(t) over t in [lo, hi].
void sinusoidRange(double a, double b, double lo, double hi, double *low, double *high) {
  double amplitude = std::hypot(a, b);
  if (hi - lo >= kTwoPi) {
    *low = -amplitude;
    *high = amplitude;
    return;
  }
  double atLo = a * std::cos(lo) + b * std::sin(lo), atHi = a * std::cos(hi) + b * std::sin(hi);
  *low = std::fmin(atLo, atHi);
  *high = std::fmax(atLo, atHi);
  if (amplitude == 0.0) return;
  double peak = std::atan2(b, a);
  auto contains = [lo, hi](double x) { return x + kTwoPi * std::ceil((lo - x) / kTwoPi) <= hi; };
  if (contains(peak)) *high = amplitude;
  if (contains(peak + geom::kPi)) *low = -amplitude;
}

double distance(const double *a, const double *b) {
  double d[3];
  KQ_3DVEC_DIFF(a, b, d);
  return std::sqrt(KQ_3DVEC_DOT(d, d));
}

// Smallest and largest distance from x to the cap.
void capDistances(const Kq3dCap *cap, const double *x, double *dmin, double *dmax) {
  const double *a = cap->centre, *n = cap->axis;
  double d[3], across[3], along[3];
  KQ_3DVEC_DIFF(cap->point, a, d);
  KQ_3DVEC_MULT(n, KQ_3DVEC_DOT(d, n), along);
  KQ_3DVEC_DIFF(d, along, across);
  double off = std::sqrt(KQ_3DVEC_DOT(across, across));
  if (off <= 1e-6) {  // the point on the axis: the cap is the point alone
    *dmin = *dmax = distance(x, cap->point);
    return;
  }
  double r = std::sqrt(KQ_3DVEC_DOT(d, d));
  double t0 = std::atan2(off, KQ_3DVEC_DOT(d, n));
  double m0[3];
  KQ_3DVEC_MULT(across, 1.0 / off, m0);

  double v[3], vAcross[3], vAlong[3];
  KQ_3DVEC_DIFF(x, a, v);
  double vn = KQ_3DVEC_DOT(v, n);
  KQ_3DVEC_MULT(n, vn, vAlong);
  KQ_3DVEC_DIFF(v, vAlong, vAcross);
  double rho = std::sqrt(KQ_3DVEC_DOT(vAcross, vAcross));

  // Range of cos(angle between v's part across the axis and m(s)).
  double cLow = 0.0, cHigh = 0.0;
  if (rho > 0.0) {
    double c[3];
    KQ_3DVEC_CROSS(vAcross, m0, c);
    double delta = std::atan2(KQ_3DVEC_DOT(c, n), KQ_3DVEC_DOT(vAcross, m0));
    double twist = cap->twist * geom::kDegToRad;
    sinusoidRange(1.0, 0.0, delta - twist, delta + twist, &cLow, &cHigh);
  }
  // For each t the dot is linear in the cosine, so its extremes over the
  // rectangle lie on the two edges cos = cLow and cos = cHigh.
  double bend = cap->bend * geom::kDegToRad;
  double lowA, highA, lowB, highB;
  sinusoidRange(vn, rho * cLow, t0 - bend, t0, &lowA, &highA);
  sinusoidRange(vn, rho * cHigh, t0 - bend, t0, &lowB, &highB);
  double dotHigh = std::fmax(highA, highB), dotLow = std::fmin(lowA, lowB);
  double base = KQ_3DVEC_DOT(v, v) + r * r;
  *dmin = std::sqrt(std::fmax(0.0, base - 2.0 * r * dotHigh));
  *dmax = std::sqrt(std::fmax(0.0, base - 2.0 * r * dotLow));
}

bool finite3(const double *p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

}  // namespace

extern "C" {

double KQ_3DGEOM_DIST_PT_CIRCLE(const double *point, const double *centre, const double *normal, double radius) {
  if (!point || !centre || !normal) return -1.0;
  double n[3] = {normal[0], normal[1], normal[2]};
  KQ_3DVEC_NORM(n);
  double v[3], along[3], across[3];
  KQ_3DVEC_DIFF(point, centre, v);
  double h = KQ_3DVEC_DOT(v, n);
  KQ_3DVEC_MULT(n, h, along);
  KQ_3DVEC_DIFF(v, along, across);
  // A negated radius puts the circle point on the far side of the axis.
  double gap = std::sqrt(KQ_3DVEC_DOT(across, across)) - radius;
  return std::sqrt(h * h + gap * gap);
}

int KQ_3DGEOM_CAP(const double *point, const double *connection, const double *vector, double bend, double twist,
                  void **cap) {
  static const char *const kName = "KQ_3DGEOM_CAP";
  if (!point || !connection || !vector || !cap) {
    geom::fail("NULL_ARGUMENT", kName);
    return 0;
  }
  if (!finite3(point) || !finite3(connection) || !finite3(vector) || !std::isfinite(bend) || !std::isfinite(twist) ||
      bend < 0.0 || twist < 0.0) {
    geom::fail("INVALID_ARGUMENT", kName);
    return 0;
  }
  double axis[3] = {vector[0], vector[1], vector[2]};
  if (KQ_3DVEC_NORM(axis) == 0.0) {
    geom::fail("DEGENERATE_GEOMETRY", kName);
    return 0;
  }
  Kq3dCap *made = static_cast<Kq3dCap *>(UTL_DMEM_CALLOC(1, sizeof(Kq3dCap), __FILE__, __LINE__));
  if (!made) {
    UTL_ERROR_ADD_TRACE(kName);
    return 0;
  }
  double d[3], foot[3], arm[3], turned[3];
  KQ_3DVEC_DIFF(point, connection, d);
  KQ_3DVEC_MULT(axis, KQ_3DVEC_DOT(d, axis), foot);
  KQ_3DVEC_SUM(connection, foot, foot);
  KQ_3DVEC_DIFF(point, foot, arm);
  // The start is the point twisted by +twist (right-handed about the axis);
  // the grid turns it back through -twist.
  double tw = twist * geom::kDegToRad;
  KQ_3DVEC_CROSS(axis, arm, turned);
  for (int i = 0; i < 3; ++i) {
    made->centre[i] = connection[i];
    made->axis[i] = axis[i];
    made->twistCentre[i] = foot[i];
    made->point[i] = point[i];
    made->start[i] = twist == 0.0 ? point[i] : foot[i] + std::cos(tw) * arm[i] + std::sin(tw) * turned[i];
  }
  made->flag = twist == 0.0 && bend <= 360.0 ? 1 : 0;
  // The cap grid turns h back into the bend with pi rounded to ten digits.
  made->arcCos = std::cos(bend * 3.141592654 / 360.0);
  made->bend = bend;
  made->twist = twist;
  *cap = made;
  return 1;
}

double KQ_3DGEOM_DIST_PT_CAP(const double *point, const void *cap) {
  if (!point || !cap) return -1.0;
  double dmin, dmax;
  capDistances(static_cast<const Kq3dCap *>(cap), point, &dmin, &dmax);
  return dmin;
}

double KQ_3DGEOM_MAX_DIST_PT_CAP(const double *point, const void *cap) {
  if (!point || !cap) return -1.0;
  double dmin, dmax;
  capDistances(static_cast<const Kq3dCap *>(cap), point, &dmin, &dmax);
  return dmax;
}

int KQ_3DGEOM_DIST_GRID_CAP(const double *points, int count, const void *cap, double *min, double *max) {
  if (min) *min = 0.0;
  if (max) *max = 0.0;
  if (!points || !cap || !min || !max) {
    geom::fail("NULL_ARGUMENT", "KQ_3DGEOM_DIST_GRID_CAP");
    return 0;
  }
  if (count < 1) {
    geom::fail("INVALID_ARGUMENT", "KQ_3DGEOM_DIST_GRID_CAP");
    return 0;
  }
  double lo = INFINITY, hi = 0.0;
  for (int i = 0; i < count; ++i) {
    double dmin, dmax;
    capDistances(static_cast<const Kq3dCap *>(cap), points + 3 * i, &dmin, &dmax);
    lo = std::fmin(lo, dmin);
    hi = std::fmax(hi, dmax);
  }
  *min = lo;
  *max = hi;
  return 1;
}

int KQ_3DGEOM_DIST_GRID_CIRCLE(const double *points, int count, const double *centre, const double *normal,
                               double radius, double *min, double *max) {
  if (min) *min = 0.0;
  if (max) *max = 0.0;
  if (!points || !centre || !normal || !min || !max) {
    geom::fail("NULL_ARGUMENT", "KQ_3DGEOM_DIST_GRID_CIRCLE");
    return 0;
  }
  if (count < 1) {
    geom::fail("INVALID_ARGUMENT", "KQ_3DGEOM_DIST_GRID_CIRCLE");
    return 0;
  }
  double lo = INFINITY, hi = 0.0;
  for (int i = 0; i < count; ++i) {
    double near = KQ_3DGEOM_DIST_PT_CIRCLE(points + 3 * i, centre, normal, radius);
    double far = KQ_3DGEOM_DIST_PT_CIRCLE(points + 3 * i, centre, normal, -radius);
    lo = std::fmin(lo, std::fmin(near, far));
    hi = std::fmax(hi, std::fmax(near, far));
  }
  *min = lo;
  *max = hi;
  return 1;
}

}  // extern "C"
