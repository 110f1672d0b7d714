// Point grids of TORUS and SPATIAL_CAP constraints. Degrees become radians
// with pi rounded to ten digits, so the points match those the spatial
// expansion measured with.
#include <math.h>

#include "pd_internal.h"
#include "rarozoduz_geom.h"

namespace {

constexpr double kRadian = 0.017453292522222223;     // 3.141592654 / 180
constexpr double kTwiceDegrees = 114.5915590112021;  // 360 / 3.141592654

struct Vec {
  double x, y, z;
};

Vec vec(const double *p) { return {p[0], p[1], p[2]}; }
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, double f) { return {a.x * f, a.y * f, a.z * f}; }
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(Vec a) {
  double squared = a.x * a.x + a.y * a.y + a.z * a.z;
  return squared <= 1e-12 ? 0.0 : sqrt(squared);
}
void store(double *point, Vec v) {
  point[0] = v.x;
  point[1] = v.y;
  point[2] = v.z;
}
Vec normalised(Vec a) {
  double v[3];
  store(v, a);
  pdNormalise(v);
  return vec(v);
}

// The smallest integer not below x.
int ceiling(double x) {
  int truncated = static_cast<int>(x);
  return x > truncated ? truncated + 1 : truncated;
}

double *allocatePoints(int count, const char *function) {
  double *grid = static_cast<double *>(PD_ALLOC(sizeof(double) * 3 * static_cast<size_t>(count)));
  if (grid == nullptr) UTL_ERROR_ADD_TRACE(function);
  return grid;
}

// Points centre + cos(k)·start + sin(k)·(start turned towards axis) for the
// whole degrees below bend, then bend itself: n + 1 points.
double *arc(double *out, Vec centre, Vec start, Vec axis, double bend) {
  Vec turned = cross(normalised(cross(start, axis)), start);
  int n = ceiling(bend);
  for (int k = 0; k <= n; ++k) {
    double angle = (k < n ? k : bend) * kRadian;
    store(out, centre + start * cos(angle) + turned * sin(angle));
    out += 3;
  }
  return out;
}

}  // namespace

void pdNormalise(double *vector) {
  Vec v = vec(vector);
  double l = length(v);
  store(vector, l > 1e-6 ? v * (1.0 / l) : Vec{0.0, 0.0, 0.0});
}

KPX_API double *DB_PD_COMPUTE_GRID_FROM_TORUS(const double *centre, const double *axis, double radius, int *count) {
  Vec n = vec(axis);
  Vec reference = n.x > 0.9 || n.x < -0.9 ? Vec{0.0, 1.0, 0.0} : Vec{1.0, 0.0, 0.0};
  Vec u = cross(reference, n);
  // A zero axis (or one along the reference) fixes no plane: no circle.
  if (length(u) == 0.0) {
    pdRaise("Torus axis gives no circle", "DB_PD_COMPUTE_GRID_FROM_TORUS");
    return nullptr;
  }
  Vec along = u * (radius / length(u));
  Vec across = cross(along, n);
  double *grid = allocatePoints(360, "DB_PD_COMPUTE_GRID_FROM_TORUS");
  if (grid == nullptr) return nullptr;
  Vec c = vec(centre);
  for (int k = 0; k < 360; ++k) store(grid + 3 * k, c + across * cos(k * kRadian) + along * sin(k * kRadian));
  *count = 360;
  return grid;
}

KPX_API double *DB_PD_COMPUTE_GRID_FROM_CAP(const void *capObject, double bend, double twist, int *count) {
  const Kq3dCap &cap = *static_cast<const Kq3dCap *>(capObject);
  Vec centre = vec(cap.centre), axis = vec(cap.axis), start = vec(cap.start);
  if (cap.flag != 0) bend = acos(cap.arcCos) * kTwiceDegrees;
  // A negative angle would give no or a negative number of points.
  if (bend < 0) bend = 0;
  if (twist < 0) twist = 0;
  int rows = cap.flag != 0 ? 1 : ceiling(2 * twist) + 1;
  int total = (ceiling(bend) + 1) * rows;
  double *grid = allocatePoints(total, "DB_PD_COMPUTE_GRID_FROM_CAP");
  if (grid == nullptr) return nullptr;
  if (cap.flag != 0) {
    arc(grid, centre, start - centre, axis, bend);
  } else {
    Vec twistCentre = vec(cap.twistCentre);
    Vec f = start - twistCentre, g = cross(f, axis);
    double *out = grid;
    for (int j = 0; j < rows; ++j) {
      double phi = (j < rows - 1 ? j : 2 * twist) * kRadian;
      Vec turned = twistCentre + f * cos(phi) + g * sin(phi);
      out = arc(out, centre, turned - centre, axis, bend);
    }
  }
  *count = total;
  return grid;
}
