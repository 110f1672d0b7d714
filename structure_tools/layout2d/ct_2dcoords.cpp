// 2D coordinates of a CT and the extents of a stored 2D coordinate set.
#include <stddef.h>

#include "kpxchem/core.h"
#include "kpxchem/structure_tools.h"

extern "C" {

// First version until the template layout exists: the atoms in a row, one
// unit apart, so every atom has a distinct valid point.
KPX_API int DB_CT_2D_COORD_GEN(CtTable *ct, double *points) {
  if (ct == nullptr || points == nullptr) return 0;
  for (int a = 0; a < ct->atomCount; ++a) {
    points[3 * a] = (double)a;
    points[3 * a + 1] = 0.0;
    points[3 * a + 2] = 0.0;
  }
  return 1;
}

KPX_API int DB_CT_2D_COORD_EXTENTS(CtTable *ct, double *xmin, double *ymin, double *xmax, double *ymax) {
  int id = ct == nullptr ? 0 : DB_CT_CT_ATTR_EXISTS(ct, CtCtCoord2d);
  if (id <= 0) return 0;
  const CtAttribute &attr = ct->ctAttrs[id - 1];
  const double *points = attr.secondValue.points;
  int count = attr.value.i;
  if (points == nullptr || count <= 0) return 0;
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
