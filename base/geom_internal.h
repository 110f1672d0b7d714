// Helpers shared by the geometry files of the base library.
//
// Points and vectors are three doubles (x, y, z), lines and planes six (a point, then the
// direction or the normal); angles are in degrees at the interface and converted with the
// constants below. The files keep no module state. What they allocate is on the tracked heap: the
// cap object, which the caller frees with UTL_DMEM_FREE, and the eigensolver's work array when the
// caller gives none, freed before it returns. A call that reports failure by a 0 result (nullptr, or
// 0.0 for UTL_GEOM_TAU) raises ("UTL", "GEOM", "ERROR", code, function) through fail(), the codes
// being NULL_ARGUMENT, INVALID_ARGUMENT, DEGENERATE_GEOMETRY and NO_CONVERGENCE; a failed
// allocation leaves the tracked heap's OUT_OF_MEMORY pending and adds the call's trace. The
// KQ_3DGEOM calls that return a measured value raise nothing and answer -1.0 when the value is
// undefined; KQ_3DGEOM_TETRAHEDRAL_PT answers its reason as a text.
#ifndef GEOM_INTERNAL_H
#define GEOM_INTERNAL_H

#include "rarozoduz.h"

namespace geom {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;

inline void fail(const char *code, const char *function) { UTL_ERROR_SET("UTL", "GEOM", "ERROR", code, function); }

// Torsion p1-p2-p3-p4 in degrees, atan2 range [-180, 180]; false when an arm
// is colinear with the middle bond.
bool torsion(const double *p1, const double *p2, const double *p3, const double *p4, double *degrees);

}  // namespace geom

#endif
