// Vectors of three doubles. Results are built in locals first so that the
// output may be one of the inputs.
#include <cmath>

#include "geom_internal.h"

namespace {

// Length under the zero rule: 0 when the square is at most 1e-12.
double ruledLength(const double *v) {
  double square = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  return square <= 1e-12 ? 0.0 : std::sqrt(square);
}

// Scales v to unit length when it is longer than 1e-6, else zeroes it.
double normalise(double *v) {
  double length = ruledLength(v);
  if (length > 1e-6) {
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
  } else {
    v[0] = v[1] = v[2] = 0.0;
  }
  return length;
}

}  // namespace

extern "C" {

void KQ_3DVEC_DIFF(const double *a, const double *b, double *out) {
  double r[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  out[0] = r[0];
  out[1] = r[1];
  out[2] = r[2];
}

void KQ_3DVEC_SUM(const double *a, const double *b, double *out) {
  double r[3] = {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
  out[0] = r[0];
  out[1] = r[1];
  out[2] = r[2];
}

void KQ_3DVEC_MULT(const double *a, double factor, double *out) {
  out[0] = a[0] * factor;
  out[1] = a[1] * factor;
  out[2] = a[2] * factor;
}

double KQ_3DVEC_DOT(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double KQ_3DVEC_LEN(const double *a) { return ruledLength(a); }

double KQ_3DVEC_NORM(double *v) { return normalise(v); }

double KQ_3DVEC_2POINT_NORM(const double *a, const double *b, double *out) {
  double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  double length = normalise(d);
  out[0] = d[0];
  out[1] = d[1];
  out[2] = d[2];
  return length > 1e-6 ? length : 0.0;
}

void KQ_3DVEC_CROSS(const double *a, const double *b, double *out) {
  double r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  out[0] = r[0];
  out[1] = r[1];
  out[2] = r[2];
}

double KQ_3DVEC_CROSS_LEN(const double *a, const double *b, double *out) {
  double r[3];
  KQ_3DVEC_CROSS(a, b, r);
  if (out) {
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
  }
  return ruledLength(r);
}

double KQ_3DVEC_CROSS_NORM(const double *a, const double *b, double *out) {
  double r[3];
  KQ_3DVEC_CROSS(a, b, r);
  double length = normalise(r);
  out[0] = r[0];
  out[1] = r[1];
  out[2] = r[2];
  return length > 1e-6 ? length : 0.0;
}

}  // extern "C"
