// Helpers shared by the geometry files of the base library.
#ifndef GEOM_INTERNAL_H
#define GEOM_INTERNAL_H

#include "rarozoduz.h"

namespace geom {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;

inline void fail(const char *code, const char *function) {
  UTL_ERROR_SET("UTL", "GEOM", "ERROR", code, function);
}

// Torsion p1-p2-p3-p4 in degrees, atan2 range [-180, 180]; false when an arm
// is colinear with the middle bond.
bool torsion(const double *p1, const double *p2, const double *p3, const double *p4, double *degrees);

}  // namespace geom

#endif
