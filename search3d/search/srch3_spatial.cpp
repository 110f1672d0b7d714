// Spatial constraints and targets: deviations of features from fixed places
// of the query's frame, relative to their tolerance or scale.
#include <cmath>

#include "srch3_geometry_internal.h"

namespace {

// The atom list of the atom targets of one call.
struct AtomList {
  // The array outlives each mapping: a later target resets count but keeps capacity, so the buffer
  // grows only when a mapping needs more room.
  int count = 0;
  int capacity = 0;
  int *atoms = nullptr;
  // Runs on every return of dbSrch3GetTargetDiscrepancies, so its failure exits need no cleanup of
  // their own.
  ~AtomList() {
    if (atoms != nullptr) SRCH3_FREE(atoms);
  }
};

double distance(const double a[3], const double b[3]) {
  double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  double square = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  // Separations up to 1e-6 count as exactly zero, so rounding noise does not turn an exact match
  // into a deviation, which matters where the tolerance is 0.
  return square > 1e-12 ? std::sqrt(square) : 0.0;
}

// The feature's current point (and direction) in the structure's frame.
// Returns 1 defined, 0 undefined, -1 on failure.
int itemValue(Srch3Handle *handle, const Srch3DefItem &item, double point[3], double direction[3]) {
  int defined = 0;
  if (!dbSrch3FeatRefVal(handle, &item, point, direction, &defined)) return -1;
  return defined ? 1 : 0;
}

// The deviation of one spatial constraint of the given point and direction.
double spatialDeviation(DtSupport *motion, const PdSpatialConstraint &sp, const double point[3],
                        const double direction[3]) {
  // Point, line and plane carry the query's geometry into the structure's frame (last argument 1).
  // Torus and cap carry the feature's point the other way (0), because their distance functions
  // take the circle or cap as stored in the query. A negative result means that no deviation
  // exists.
  double moved[3];
  switch (sp.type) {
    case PdSpatialPoint:
      DB_DT_MOVE_POINT(motion, sp.point, moved, 1);
      return distance(point, moved);
    case PdSpatialLine:
      DB_DT_MOVE_VECTOR(motion, sp.vector, moved, 1);
      // A line constraint asks for a given angle, so the deviation is the difference from it: a
      // wanted 1.0 and a measured 1.2 give 0.2. The plane case below uses the measured angle
      // itself.
      return std::fabs(sp.angle - KQ_3DGEOM_ANGLE_2VEC(direction, moved));
    case PdSpatialPlane:
      DB_DT_MOVE_VECTOR(motion, sp.vector, moved, 1);
      return KQ_3DGEOM_ANGLE_2LINES(direction, moved);
    case PdSpatialTorus:
      DB_DT_MOVE_POINT(motion, point, moved, 0);
      return KQ_3DGEOM_DIST_PT_CIRCLE(moved, sp.point, sp.vector, sp.radius);
    case PdSpatialCap:
      DB_DT_MOVE_POINT(motion, point, moved, 0);
      return sp.capObject == nullptr ? -1.0 : KQ_3DGEOM_DIST_PT_CAP(moved, sp.capObject);
    default:
      return -1.0;
  }
}

double failTargets(const char *callee) {
  // The callee's name is traced before the caller's, so the trace reads from the inside out. The
  // result -1.0 cannot be mistaken for a sum of squares, which is never negative.
  if (callee != nullptr) UTL_ERROR_ADD_TRACE(callee);
  UTL_ERROR_ADD_TRACE("dbSrch3GetTargetDiscrepancies");
  return -1.0;
}

} // namespace

int srch3MapSpatialItem(Srch3Handle *handle, int s) {
  const PdSpatialConstraint &sp = handle->pharmacophore->spatialConstraints.records[s];
  Srch3SpatialSlot &slot = handle->spatialSlots[s];
  // A constraint tied to no pattern has no hit to follow, so its item stays as it was set up.
  if (sp.ctIndex < 0) return 1;
  const Srch3PatternSlot &pattern = handle->patternSlots[sp.ctIndex];
  // refreshedHit names the hit the atoms were mapped for; while the pattern stays on that hit the
  // mapping is reused.
  if (pattern.currentHit < 0 || pattern.currentHit == slot.refreshedHit) return 1;
  if (sp.item.kind == PdRefAtom) {
    // The slot stores no capacity, so the old atom count serves as the known size of the buffer.
    // It must be read before count is reset below.
    int capacity = slot.item.atoms == nullptr ? 0 : slot.item.count;
    slot.item.kind = PdRefAtom;
    slot.item.count = 0;
    if (!DB_SRCH3_GET_ATOM_MAPPING(pattern.hits, sp.item.id, pattern.currentHit, &slot.item.atoms, &capacity,
                                   &slot.item.count)) {
      // Forgetting the hit makes the next call map again instead of taking a partly filled list as
      // current.
      slot.refreshedHit = -1;
      UTL_ERROR_ADD_TRACE("dbSrch3UpdateDefRef");
      UTL_ERROR_ADD_TRACE("dbSrch3UpdateSpatialDefRef");
      return 0;
    }
  }
  slot.refreshedHit = pattern.currentHit;
  return 1;
}

int dbSrch3UpdateSpatials(Srch3Handle *handle) {
  if (handle == nullptr || handle->pharmacophore == nullptr) {
    UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "INVALID_ARGUMENT", "dbSrch3UpdateSpatials");
    UTL_ERROR_ADD_TRACE("dbSrch3UpdateSpatials");
    return 0;
  }
  DtSupport *motion = handle->finalSlot;
  // Without a motion there is nothing to measure against: the call succeeds, and the states and
  // running sums keep their earlier values.
  if (motion == nullptr) return 1;
  const PdPharmacophore *query = handle->pharmacophore;
  const Srch3VolumeSettings &settings = srch3VolumeSettings();
  // The sum and count are shared globals that describe one pass, so they restart before the first
  // constraint.
  gSrch3SpatialSum = 0.0;
  gSrch3SpatialCount = 0;
  for (int s = 0; s < query->spatialConstraints.count; ++s) {
    const PdSpatialConstraint &sp = query->spatialConstraints.records[s];
    Srch3SpatialSlot &slot = handle->spatialSlots[s];
    if (sp.type == 0) continue;
    // For a feature reference, count holds the index of the feature, not a number of atoms. A
    // feature without a candidate takes its constraint out of the sum and the count.
    if (slot.item.kind == PdRefFeature && handle->featureStatus[slot.item.count].currentCandidate < 0) {
      slot.state = kSrch3NotApplicable;
      slot.deviation = 0.0;
      continue;
    }
    if (sp.ctIndex >= 0) {
      const Srch3PatternSlot &pattern = handle->patternSlots[sp.ctIndex];
      // One pattern without a hit ends the pass, so the sum and count then cover just the
      // constraints before this one.
      if (pattern.currentHit < 0) {
        slot.state = kSrch3Violated;
        slot.deviation = 0.0;
        return 1;
      }
      if (!srch3MapSpatialItem(handle, s)) {
        UTL_ERROR_ADD_TRACE("dbSrch3UpdateSpatials");
        return 0;
      }
    }
    double point[3] = {0.0, 0.0, 0.0}, direction[3] = {0.0, 0.0, 0.0};
    int defined = itemValue(handle, slot.item, point, direction);
    if (defined < 0) {
      UTL_ERROR_ADD_TRACE("dbSrch3UpdateSpatials");
      return 0;
    }
    if (defined == 0) {
      slot.state = kSrch3Violated;
      continue;
    }
    double d = spatialDeviation(motion, sp, point, direction);
    // Undefined geometry (a zero direction) cannot meet the constraint.
    if (d < 0.0) {
      slot.state = kSrch3Violated;
      continue;
    }
    // The ratio is 1 at the edge of the tolerance: a deviation of 0.75 with tolerance 0.5 gives
    // 1.5, which adds 2.25 to the sum when dofSquared is set. With zero tolerance an exact match
    // gives 0 and anything else 1e10, which avoids a division by zero.
    double r = sp.tolerance > 0.0 ? d / sp.tolerance : (d > 0.0 ? 1e10 : 0.0);
    gSrch3SpatialSum += settings.dofSquared ? r * r : r;
    ++gSrch3SpatialCount;
    slot.state = r <= 1.0 ? kSrch3Satisfied : kSrch3Reachable;
    // During fitting only the part beyond the spatialDerivative threshold counts: a ratio of 1.5
    // with a threshold of 1.0 leaves 0.5, and a ratio below it leaves 0.
    if (handle->fitting)
      slot.deviation = r > settings.spatialDerivative ? r - settings.spatialDerivative : 0.0;
    else
      slot.deviation = r;
  }
  return 1;
}

double dbSrch3GetTargetDiscrepancies(Srch3Handle *handle, DtSupport *motion, int *flag, double distanceScale,
                                     double angleScale, int *count) {
  // The result is the sum of squared scaled deviations, with the number of terms in count. A flag
  // of 2 says that at least one target was missed by more than its limit; on failure the result is
  // -1.0.
  if (handle == nullptr || handle->pharmacophore == nullptr || motion == nullptr || flag == nullptr ||
      count == nullptr) {
    UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "INVALID_ARGUMENT", "dbSrch3GetTargetDiscrepancies");
    return failTargets(nullptr);
  }
  *flag = 0;
  *count = 0;
  double sum = 0.0;
  const PdPharmacophore *query = handle->pharmacophore;
  AtomList targetAtoms;
  for (int f = 0; f < query->features.count; ++f) {
    const PdFeature &feature = query->features.records[f];
    const Srch3FeatureStatus &status = handle->featureStatus[f];
    if (feature.type == 0 || !feature.hasTarget || status.currentCandidate < 0) continue;
    // The value must be refreshed for the current candidate before valueState, point and direction
    // are read; a state other than 2 leaves the target out of sum and count.
    if (!dbSrch3UpdateFeatValue(handle, f)) return failTargets(nullptr);
    if (status.valueState != 2) continue;
    double t = 0.0, moved[3];
    const double *vector = feature.targetVector;
    if (feature.featureClass == PdClassPoint) {
      DB_DT_MOVE_POINT(motion, feature.targetPoint, moved, 1);
      t = distance(status.point, moved) / distanceScale;
      if (t > 1.0) *flag = 2;
      // The angle term joins the distance term before squaring, so the limit rises to 1.5. Ratios
      // of 0.8 and 0.5 give 1.3: the flag is unchanged and 1.69 is added.
      if (feature.direction != 0 && vector != nullptr) {
        DB_DT_MOVE_VECTOR(motion, vector, moved, 1);
        t += KQ_3DGEOM_ANGLE_2LINES(status.direction, moved) / angleScale;
        if (t > 1.5) *flag = 2;
      }
    } else {
      if (vector == nullptr) continue;
      DB_DT_MOVE_VECTOR(motion, vector, moved, 1);
      double angle = feature.featureClass == PdClassLine ? KQ_3DGEOM_ANGLE_2VEC(status.direction, moved)
                                                         : KQ_3DGEOM_ANGLE_2LINES(status.direction, moved);
      t = angle / angleScale;
      if (t > 1.0) *flag = 2;
    }
    sum += t * t;
    ++*count;
  }
  for (int i = 0; i < handle->atomFeatureCount; ++i) {
    // The list holds pairs of structure index and atom number. Atom numbers start at 1, so atom 4
    // has its coordinates at offset 9.
    int ct = handle->atomFeatures[2 * i], atom = handle->atomFeatures[2 * i + 1];
    const Srch3PatternSlot &pattern = handle->patternSlots[ct];
    if (pattern.coordinates == nullptr || pattern.currentHit < 0) continue;
    double target[3];
    DB_DT_MOVE_POINT(motion, pattern.coordinates + 3 * static_cast<size_t>(atom - 1), target, 1);
    targetAtoms.count = 0;
    if (!DB_SRCH3_GET_ATOM_MAPPING(pattern.hits, atom, pattern.currentHit, &targetAtoms.atoms,
                                   &targetAtoms.capacity, &targetAtoms.count))
      return failTargets("dbSrch3UpdateDefRef");
    // The item only borrows the array; targetAtoms still owns it and reuses it for the next pair.
    Srch3DefItem item = {PdRefAtom, targetAtoms.count, targetAtoms.atoms};
    double point[3];
    int defined = 0;
    if (!dbSrch3FeatRefVal(handle, &item, point, nullptr, &defined)) return failTargets(nullptr);
    double t = distance(point, target) / distanceScale;
    if (t > 1.0) *flag = 2;
    sum += t * t;
    ++*count;
  }
  return sum;
}
