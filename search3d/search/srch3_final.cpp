// The final check of a complete assignment, the goodness of fit that scores
// every fit of the search, the starting alignment and the fitted
// coordinates of a hit.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "srch3_fit_internal.h"
#include "srch3_geometry_internal.h"

namespace {

// Shared by both failure helpers, so each failure overwrites the text of the one before. snprintf
// cuts a longer text at 47 characters plus the terminator.
char gTraceName[48];

// Returns 0 so that a caller can trace and fail in one statement, as in return failFit(5906). The
// step number tells apart the failing calls of one function.
int failAs(const char *function, int step) {
  std::snprintf(gTraceName, sizeof gTraceName, "%s (%d)", function, step);
  UTL_ERROR_ADD_TRACE(gTraceName);
  return 0;
}
int failFit(int step) { return failAs("dbSrch3GoodnessOfFit", step); }
int failFinal(int step) { return failAs("dbSrch3FinalCheck", step); }

int badArgument(const char *function) {
  UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "INVALID_ARGUMENT", function);
  UTL_ERROR_ADD_TRACE(function);
  return 0;
}

// A zero or negative setting counts as 1, so the iteration limits can be divided by the result
// without a check.
int divisorOf(const Srch3Options *options) { return options->iterationDivisor > 0 ? options->iterationDivisor : 1; }

// Adds one scored term by its state: 2 satisfied, 1 cannot be met.
void addTerm(double deviation, int state, double *sum, int *status) {
  *sum += deviation;
  // The status only climbs: a term short of satisfied lifts 0 to 1, and a violated one sets 2,
  // which later terms cannot lower. The huge penalty added with it outweighs ordinary deviations,
  // so such a pose loses any score comparison.
  if (state != kSrch3Satisfied && *status < 1) *status = 1;
  if (state == kSrch3Violated) {
    *sum += 1e100;
    *status = 2;
  }
}

struct Pose {
  double rotation[9], centre[3], translation[3];
  void take(DtSupport *dt) { DB_DT_GET_ROTTRANS(dt, rotation, centre, translation); }
  void put(DtSupport *dt) const { DB_DT_SET_ROTTRANS(dt, rotation, centre, translation); }
};

// The score of the slot's current pose under the current fitting stage.
bool scoreOf(Srch3Handle *handle, DtSupport *dt, double *score) {
  double sum = 0.0;
  int status = 0, count = 0;
  // Only the mean per term is kept and the status is dropped. Dividing by the count lets poses
  // with different numbers of terms be compared; with no terms the plain sum is used.
  if (!dbSrch3GoodnessOfFit(dt, &sum, &status, &count, handle)) return false;
  *score = count > 0 ? sum / count : sum;
  return true;
}

// The minimiser calls the goodness of fit as a callback, which reads its choice of terms from
// these globals. They stay in force until the next call, so they must be set before the
// srch3Minimise or scoreOf that depends on them.
void selectTerms(int constraints, int stage) {
  gSrch3FitConstraints = constraints;
  gSrch3FitStage = stage;
}

// A no-geometry query takes the positions of its first complete match as
// its targets, and its structures take the matched atoms' positions.
int takeTargets(Srch3Handle *handle, int *step) {
  PdPharmacophore *query = handle->pharmacophore;
  for (int f = 0; f < query->features.count; ++f) {
    PdFeature &feature = query->features.records[f];
    if (feature.type == 0 || feature.type == PdFeatureFragment) continue;
    if (!dbSrch3UpdateFeatValue(handle, f)) {
      *step = 6741;
      return 0;
    }
    const Srch3FeatureStatus &status = handle->featureStatus[f];
    // A feature with no candidate, or whose value is not in state 2, keeps whatever target it had,
    // and hasTarget is left alone.
    if (status.currentCandidate < 0 || status.valueState != 2) continue;
    if (feature.featureClass == PdClassPoint) {
      std::memcpy(feature.targetPoint, status.point, sizeof feature.targetPoint);
    } else {
      // The vector is allocated the first time only; a later call overwrites the same three
      // doubles.
      if (feature.targetVector == nullptr &&
          (feature.targetVector = SRCH3_ALLOC(3, double)) == nullptr) {
        UTL_ERROR_SET("UTL", "DMEM", "ERROR", "OUT_OF_MEMORY", "dbSrch3FinalCheck");
        *step = 6741;
        return 0;
      }
      std::memcpy(feature.targetVector, status.direction, 3 * sizeof(double));
    }
    feature.hasTarget = 1;
  }
  for (int p = 0; p < query->structures.count; ++p) {
    CtTable *ct = query->structures.records[p];
    Srch3PatternSlot &slot = handle->patternSlots[p];
    if (ct == nullptr || slot.currentHit < 0) continue;
    int atoms = ct->atomCount;
    double *points = SRCH3_ALLOC(3 * (atoms > 0 ? atoms : 1), double);
    if (points == nullptr) {
      UTL_ERROR_SET("UTL", "DMEM", "ERROR", "OUT_OF_MEMORY", "dbSrch3FinalCheck");
      *step = 6766;
      return 0;
    }
    // The atom buffer of this item is handed back to the mapping call with its capacity for each
    // atom, so it is freed once, after the loop or on the failure path.
    Srch3DefItem item = {PdRefAtom, 0, nullptr};
    int capacity = 0;
    for (int a = 1; a <= atoms; ++a) {
      item.count = 0;
      int defined = 0;
      // Atom numbers start at 1 while the points are packed from 0, so atom 2 fills points[3] to
      // points[5]. Both failing branches fall through to the shared cleanup below; only success
      // continues the loop.
      if (!DB_SRCH3_GET_ATOM_MAPPING(slot.hits, a, slot.currentHit, &item.atoms, &capacity, &item.count)) {
        *step = 6772;
      } else if (!dbSrch3FeatRefVal(handle, &item, points + 3 * (a - 1), nullptr, &defined)) {
        *step = 6774;
      } else {
        continue;
      }
      if (item.atoms != nullptr) SRCH3_FREE(item.atoms);
      SRCH3_FREE(points);
      return 0;
    }
    if (item.atoms != nullptr) SRCH3_FREE(item.atoms);
    // The buffer is freed here only when setting the attribute fails. On success it stays alive,
    // because slot.coordinates points at it and dbSrch3InitAlignment reads its targets from there.
    int id = DB_CT_SET_CT_ATTR(ct, CtCtCoord3d, points, atoms);
    if (id == 0) {
      SRCH3_FREE(points);
      *step = 6777;
      return 0;
    }
    slot.coordinates = points;
  }
  return 1;
}

// Adds point to sum.
void accumulate(double sum[3], const double point[3]) {
  for (int k = 0; k < 3; ++k) sum[k] += point[k];
}

} // namespace

int srch3Minimise(Srch3Handle *handle, DtSupport *dt, int iterations, bool score, int *status) {
  int done = 0;
  int ok = DB_DT_MINIMIZE_STEEPEST(dt, status, &gSrch3Stop, handle->options->tolerance, iterations, 0,
                                   score ? dbSrch3GoodnessOfFit : nullptr, score ? handle : nullptr, &done);
  gSrch3Iterations += done;
  // Returns 0 on failure, 2 when exactly one iteration was done and 1 otherwise.
  // srch3MinimiseWithRetry relies on the 2 to recognise a run that stopped at once.
  return ok ? (done == 1 ? 2 : 1) : 0;
}

int srch3MinimiseWithRetry(Srch3Handle *handle, DtSupport *dt, int iterations, bool score, int *status, int *step,
                           int firstStep, int retryStep) {
  int ran = srch3Minimise(handle, dt, iterations, score, status);
  if (ran == 0) {
    *step = firstStep;
    return 0;
  }
  // The conformation is reset before it is nudged, so the second run does not start from where the
  // first one stopped. Its status replaces the first, and it is not retried again even if it also
  // ends after one iteration.
  if (*status == 1 && ran == 2) {
    if (!DB_DT_RESET_CONF(dt) || !DB_DT_NUDGE_CONF(dt) || !srch3Minimise(handle, dt, iterations, score, status)) {
      *step = retryStep;
      return 0;
    }
  }
  return 1;
}

int srch3MarkCoreAtoms(Srch3Handle *handle, DtSupport *dt) {
  PdPharmacophore *query = handle->pharmacophore;
  CtTable *ct = handle->structure;
  // The handle keeps the flags, one per structure atom, so later calls reuse the allocation.
  if (handle->coreAtomFlags == nullptr &&
      (handle->coreAtomFlags = SRCH3_ALLOC(ct->atomCount > 0 ? ct->atomCount : 1, int)) == nullptr) {
    UTL_ERROR_SET("UTL", "DMEM", "ERROR", "OUT_OF_MEMORY", "dbSrch3GetCoreAtoms");
    UTL_ERROR_ADD_TRACE("dbSrch3GetCoreAtoms");
    return 0;
  }
  int *mapped = nullptr, capacity = 0;
  for (int p = 0; p < query->structures.count; ++p) {
    const Srch3PatternSlot &slot = handle->patternSlots[p];
    CtTable *pattern = query->structures.records[p];
    if (pattern == nullptr || slot.currentHit < 0) continue;
    for (int a = 1; a <= pattern->atomCount; ++a) {
      int count = 0;
      if (!DB_SRCH3_GET_ATOM_MAPPING(slot.hits, a, slot.currentHit, &mapped, &capacity, &count)) {
        if (mapped != nullptr) SRCH3_FREE(mapped);
        UTL_ERROR_ADD_TRACE("dbSrch3GetCoreAtoms");
        return 0;
      }
      // One pattern atom can map to several structure atoms, and each is flagged. Numbers are
      // 1-based, so atom 5 sets flag 4; numbers outside the structure are ignored.
      for (int k = 0; k < count; ++k)
        if (mapped[k] >= 1 && mapped[k] <= ct->atomCount) handle->coreAtomFlags[mapped[k] - 1] = 1;
    }
  }
  if (mapped != nullptr) SRCH3_FREE(mapped);
  if (!DB_CT_UTL_CORE_ATOMS(ct, handle->coreAtomFlags) || !DB_DT_SET_IMPORTANT_ATOMS(dt, handle->coreAtomFlags)) {
    UTL_ERROR_ADD_TRACE("dbSrch3GetCoreAtoms");
    return 0;
  }
  return 1;
}

int dbSrch3InitAlignment(Srch3Handle *handle, DtSupport *dt) {
  if (handle == nullptr || handle->pharmacophore == nullptr || dt == nullptr)
    return badArgument("dbSrch3InitAlignment");
  const PdPharmacophore *query = handle->pharmacophore;
  // q sums the target points of the query and s the matching points of the structure. Both must
  // grow together, once per pair, or the centroids below would not correspond.
  double q[3] = {0, 0, 0}, s[3] = {0, 0, 0};
  int pairs = 0;
  for (int i = 0; i < query->spatialConstraints.count; ++i) {
    const PdSpatialConstraint &sp = query->spatialConstraints.records[i];
    if (sp.type != PdSpatialPoint && sp.type != PdSpatialTorus && sp.type != PdSpatialCap) continue;
    Srch3SpatialSlot &slot = handle->spatialSlots[i];
    // For a feature reference, item.count holds the index of the feature, not a number of atoms. A
    // feature without a candidate has no point to align.
    if (slot.item.kind == PdRefFeature && handle->featureStatus[slot.item.count].currentCandidate < 0) continue;
    if (slot.item.kind == PdRefAtom && !srch3MapSpatialItem(handle, i)) {
      UTL_ERROR_ADD_TRACE("dbSrch3InitAlignment");
      return 0;
    }
    double point[3];
    int defined = 0;
    if (!dbSrch3FeatRefVal(handle, &slot.item, point, nullptr, &defined)) {
      UTL_ERROR_ADD_TRACE("dbSrch3InitAlignment");
      return 0;
    }
    if (!defined) continue;
    double target[3] = {sp.point[0], sp.point[1], sp.point[2]};
    if (sp.type == PdSpatialTorus) {
      double a[3] = {0, 0, 0}, across[3];
      // Picks a helper axis that is not nearly parallel to the vector, since their cross product
      // would then be close to zero. For the vector (1, 0, 0) it takes y instead of x. The target
      // thus moves from the torus centre to a point one radius away, at right angles to the
      // vector.
      a[std::fabs(sp.vector[0]) > 0.9 ? 1 : 0] = 1.0;
      KQ_3DVEC_CROSS_NORM(a, sp.vector, across);
      for (int k = 0; k < 3; ++k) target[k] += sp.radius * across[k];
    }
    accumulate(q, target);
    accumulate(s, point);
    ++pairs;
  }
  // Feature and atom targets are used only when no spatial constraint gave a pair; the two sources
  // are never mixed with spatial ones.
  if (pairs == 0) {
    for (int f = 0; f < query->features.count; ++f) {
      const PdFeature &feature = query->features.records[f];
      if (feature.type == 0 || feature.featureClass != PdClassPoint || !feature.hasTarget ||
          handle->featureStatus[f].currentCandidate < 0)
        continue;
      if (!dbSrch3UpdateFeatValue(handle, f)) {
        UTL_ERROR_ADD_TRACE("dbSrch3InitAlignment");
        return 0;
      }
      if (handle->featureStatus[f].valueState != 2) continue;
      accumulate(q, feature.targetPoint);
      accumulate(s, handle->featureStatus[f].point);
      ++pairs;
    }
    int *mapped = nullptr, capacity = 0;
    for (int i = 0; i < handle->atomFeatureCount; ++i) {
      // atomFeatures is a flat list of pairs: the index of a pattern slot, then a 1-based atom
      // number in that pattern.
      int ct = handle->atomFeatures[2 * i], atom = handle->atomFeatures[2 * i + 1];
      const Srch3PatternSlot &slot = handle->patternSlots[ct];
      if (slot.coordinates == nullptr || slot.currentHit < 0) continue;
      Srch3DefItem item = {PdRefAtom, 0, nullptr};
      double point[3];
      int defined = 0;
      bool ok = DB_SRCH3_GET_ATOM_MAPPING(slot.hits, atom, slot.currentHit, &mapped, &capacity, &item.count) != 0;
      if (!ok) UTL_ERROR_ADD_TRACE("dbSrch3UpdateDefRef");
      // The item only borrows the mapping buffer, which is shared by all rounds and freed after
      // the loop. The pointer is taken after the mapping call because that call may change it.
      item.atoms = mapped;
      if (ok) ok = dbSrch3FeatRefVal(handle, &item, point, nullptr, &defined) != 0;
      if (!ok) {
        if (mapped != nullptr) SRCH3_FREE(mapped);
        UTL_ERROR_ADD_TRACE("dbSrch3InitAlignment");
        return 0;
      }
      accumulate(q, slot.coordinates + 3 * static_cast<size_t>(atom - 1));
      accumulate(s, point);
      ++pairs;
    }
    if (mapped != nullptr) SRCH3_FREE(mapped);
  }
  // A single pair is already its own mean. With no pairs both sums stay zero, so the translation
  // set below is zero.
  if (pairs > 1)
    for (int k = 0; k < 3; ++k) {
      q[k] /= pairs;
      s[k] /= pairs;
    }
  // Only the centroids are brought together; no rotation is chosen here. Targets (0,0,0) and
  // (4,0,0) with points (1,1,0) and (3,1,0) give q = (2,0,0), s = (2,1,0) and a translation of
  // (0,-1,0). Setting s as the centre makes later rotations turn about the matched points.
  double t[3] = {q[0] - s[0], q[1] - s[1], q[2] - s[2]};
  DB_DT_SET_CENTER_OF_ROTATION(dt, s);
  DB_DT_SET_TRANSLATION(dt, t);
  return 1;
}

extern "C" int dbSrch3GoodnessOfFit(DtSupport *dt, double *sum, int *status, int *count, void *arg) {
  Srch3Handle *handle = static_cast<Srch3Handle *>(arg);
  if (dt == nullptr || sum == nullptr || status == nullptr || count == nullptr || handle == nullptr ||
      handle->pharmacophore == nullptr)
    return badArgument("dbSrch3GoodnessOfFit");
  const PdPharmacophore *query = handle->pharmacophore;
  // The pure alignment stage scores target discrepancies alone and returns early, without touching
  // the deviation totals. A mean below 0.0001 passes: d = 0.0003 over 4 terms is 0.000075, status
  // 0, while d = 0.001 gives 0.00025, status 3. A negative d signals failure.
  if (!gSrch3FitConstraints && gSrch3FitStage == 0) {
    int flag = 0, terms = 0;
    double d = dbSrch3GetTargetDiscrepancies(handle, dt, &flag, handle->distanceScale, handle->angleScale, &terms);
    if (d < 0.0) return failFit(5906);
    if (flag == 2 && handle->volumePointCount > 0)
      *status = 1;
    else
      *status = terms == 0 || d / terms < 0.0001 ? 0 : 3;
    *sum = d * d;
    *count = terms;
    return 1;
  }
  // Cleared on every evaluation, so that after a minimisation the totals describe the last pose
  // scored instead of growing with each step.
  gSrch3DeviationSum = 0.0;
  gSrch3DeviationCount = 0;
  double total = 0.0;
  int terms = 0, result = 0;
  if (gSrch3FitConstraints) {
    for (int c = 0; c < query->constraints.count; ++c) {
      Srch3ConstraintSlot &slot = handle->constraintSlots[c];
      if (query->constraints.records[c].type == 0 || slot.state == kSrch3NotApplicable) continue;
      if (!dbSrch3UpdateConstraint(handle, c)) return failFit(5935);
      // Tested again because the update can itself make the constraint not applicable, and its
      // deviation must then stay out of the sum.
      if (slot.state == kSrch3NotApplicable) continue;
      addTerm(slot.deviation * slot.deviation, slot.state, &total, &result);
      ++terms;
    }
  }
  double contribution = 0.0;
  int satisfied = 1, contributionTerms = 0;
  // The van der Waals and ring terms count in every stage that gets past the early return. If they
  // are not satisfied they lift a status of 0 to 1 but never lower a worse one.
  if (!DB_DT_GET_VDW_RING_CONTRIB(dt, &contribution, &satisfied, &contributionTerms)) return failFit(5957);
  total += contribution;
  if (!satisfied && result < 1) result = 1;
  terms += contributionTerms;
  if (gSrch3FitStage != 0) {
    if (gSrch3FitStage == 2 && handle->volumePointCount > 0) {
      if (!dbSrch3UpdateVols(handle)) return failFit(5974);
      for (int v = 0; v < query->volumeConstraints.count; ++v) {
        if (query->volumeConstraints.records[v].type == 0) continue;
        const Srch3VolumeSlot &slot = handle->volumeSlots[v];
        addTerm(slot.energy * gSrch3TargetScale, slot.state, &total, &result);
      }
      // Volumes add their own term count rather than one per volume, which affects the mean that
      // scoreOf computes.
      terms += handle->volumeTermCount;
    }
    // Spatial constraints take the place of the target discrepancies, so a query that has them is
    // not also scored against its feature targets.
    if (query->spatialConstraints.count > 0) {
      if (!dbSrch3UpdateSpatials(handle)) return failFit(6034);
      for (int s = 0; s < query->spatialConstraints.count; ++s) {
        const Srch3SpatialSlot &slot = handle->spatialSlots[s];
        if (query->spatialConstraints.records[s].type == 0 || slot.state == kSrch3NotApplicable) continue;
        addTerm(slot.deviation * slot.deviation, slot.state, &total, &result);
        ++terms;
      }
    } else {
      int flag = 0, targetTerms = 0;
      double d =
          dbSrch3GetTargetDiscrepancies(handle, dt, &flag, handle->distanceScale, handle->angleScale, &targetTerms);
      if (d < 0.0) return failFit(6016);
      total += d * d;
      terms += targetTerms;
      // Targets decide the status only when nothing before them has; a 1 or 2 from constraints,
      // rings or volumes stands.
      if (result == 0) {
        if (flag == 2)
          result = 1;
        else if (targetTerms > 0 && d / targetTerms > 0.0001)
          result = 3;
      }
    }
  }
  *sum = total;
  *status = result;
  *count = terms;
  return 1;
}

int dbSrch3FinalCheck(Srch3Handle *handle, int *status) {
  if (handle == nullptr || handle->pharmacophore == nullptr || handle->options == nullptr || status == nullptr ||
      handle->structure == nullptr)
    return badArgument("dbSrch3FinalCheck");
  PdPharmacophore *query = handle->pharmacophore;
  Srch3Options *options = handle->options;
  int divisor = divisorOf(options);
  // The divisor shortens this limit only with torsion profiles: a divisor of 4 gives 250
  // iterations instead of 1000. Queries without spatial constraints apply the divisor in either
  // case, further down.
  int limit = options->torsionProfiles ? 1000 / divisor : 1000;
  int step = 0;
  *status = 1;
  // A hit's score counts only the terms of its own check.
  gSrch3DeviationSum = 0.0;
  gSrch3DeviationCount = 0;
  gSrch3SpatialSum = 0.0;
  gSrch3SpatialCount = 0;
  bool noGeometry = query->noTargetGeometry != 0;
  if (noGeometry && !takeTargets(handle, &step)) return failFinal(step);

  DtSupport *checked = handle->fittedSlot;
  bool made = false;
  if (handle->finalSlot == nullptr) {
    if ((handle->finalSlot = srch3BindFittingSlot(handle, 3, handle->coordinates, 1)) == nullptr)
      return failFinal(6789);
    made = true;
  }
  DtSupport *dt = handle->finalSlot;
  // The final slot starts from the conformation that was just checked. Without a separate fitted
  // slot it is reset instead, unless it was bound a moment ago.
  if (checked != nullptr && checked != dt) {
    if (!DB_DT_COPY_CONF(checked, dt)) return failFinal(6798);
  } else if (!made && !DB_DT_RESET_CONF(dt)) {
    return failFinal(6803);
  }

  // Every return below leaves the fitting flag clear and the check's slot fitted.
  struct Restore {
    Srch3Handle *handle;
    DtSupport *checked;
    // Runs after a return expression has been evaluated, so a dbSrch3RecordHit call inside a
    // return still sees the fitting flag and the fitted slot as the check left them.
    ~Restore() {
      handle->fitting = 0;
      handle->fittedSlot = checked;
    }
  } restore{handle, checked};

  // The first match defines the targets, so it is recorded without fitting. Clearing the flag
  // makes later matches go through the fit against those targets.
  if (noGeometry && !options->alwaysFit) {
    query->noTargetGeometry = 0;
    *status = 0;
    return dbSrch3RecordHit(handle) ? 1 : failFinal(6811);
  }
  bool aligned = false;
  if (query->spatialConstraints.count == 0) {
    limit = 1000 / divisor;
    // With no alignment to judge, the status is set to 0 so that the volume pass below can still
    // run.
    if (options->noInitialAlignment || options->inPlace) {
      *status = 0;
    } else {
      DB_DT_SET_MODE(dt, 0, 1);
      handle->fitting = 1;
      if (!dbSrch3InitAlignment(handle, dt)) return failFinal(6848);
      selectTerms(0, 0);
      if (!srch3Minimise(handle, dt, 100, true, status)) return failFinal(6848);
      aligned = true;
      // Here the alignment alone decides and the function returns, so neither the restarts nor the
      // flexible fit is reached.
      if (query->volumeConstraints.count == 0 && !options->alwaysFit) {
        if (*status == 0 && !dbSrch3RecordHit(handle)) return failFinal(6855);
        return 1;
      }
    }
  }
  // The second mode argument is 0 only for an in-place fit; the first becomes 1 only in the
  // flexible part below.
  DB_DT_SET_MODE(dt, 0, options->inPlace ? 0 : 1);
  handle->fitting = 1;
  // Skipped after the alignment stage above, whose minimised pose would otherwise be replaced by a
  // fresh centroid placement.
  if (!aligned && !options->noInitialAlignment && !options->inPlace && !dbSrch3InitAlignment(handle, dt))
    return failFinal(6894);
  // Without spatial constraints the volume pass still runs, on the
  // alignment's status, when the query has volumes or always fits.
  if (query->spatialConstraints.count > 0) {
    selectTerms(0, 1);
    if (!srch3Minimise(handle, dt, limit, true, status)) return failFinal(6894);
  }
  bool volumePass =
      query->spatialConstraints.count > 0 || query->volumeConstraints.count > 0 || options->alwaysFit;
  // Volume terms join only once the earlier stage has reached status 0.
  if (*status == 0 && volumePass) {
    selectTerms(0, 2);
    if (!srch3Minimise(handle, dt, limit, true, status)) return failFinal(6906);
  }
  // An in-place fit gets no restarts, so a status of 1 is final and is reported as 2.
  if (options->inPlace) {
    if (*status == 1) *status = 2;
  } else if (*status == 1 && options->restarts > 0) {
    Pose best;
    best.take(dt);
    double bestScore = 0.0;
    if (!scoreOf(handle, dt, &bestScore)) return failFinal(6935);
    bool saved = false, succeeded = false;
    // Each try turns the pose left by the previous one, not the best pose so far. The loop runs on
    // only while the status is 1, so a 2 or 3 ends it as well as a success.
    for (int r = 0; r < options->restarts && *status == 1; ++r) {
      for (int axis : {'x', 'y', 'z'}) {
        // The half degree keeps the turn from being exactly zero. A remainder of 90 gives 90.5
        // degrees, about 1.58 radians.
        double degrees = (UTL_MATH_IRAND() % 360) + 0.5;
        if (!DB_DT_MODIFY_ROTATION(dt, axis, degrees * 3.141592653589793 / 180.0)) return failFinal(6935);
      }
      if (!srch3Minimise(handle, dt, 20, true, status)) return failFinal(6935);
      if (*status == 0) {
        succeeded = true;
        break;
      }
      double score = 0.0;
      if (!scoreOf(handle, dt, &score)) return failFinal(6935);
      if (score < bestScore) {
        bestScore = score;
        best.take(dt);
        saved = true;
      }
    }
    // The successful pose stays; otherwise the best one is put back.
    if (!succeeded) best.put(dt);
    (void)saved;
  }
  // A return of 1 means the check ran, not that the match passed; the caller reads that from
  // *status. Only a status of 0 records a hit.
  if (!options->flexible) {
    if (*status == 0 && !dbSrch3RecordHit(handle)) return failFinal(6958);
    return 1;
  }
  // Constraint terms are switched on from here, so the fitted slot must already be the one being
  // minimised, or values would be measured on another conformation. The Restore object puts the
  // old slot back.
  handle->fittedSlot = dt;
  DB_DT_SET_MODE(dt, 1, 1);
  selectTerms(1, 1);
  handle->fitting = 1;
  if (options->amideTolerance > 1e-10) DB_DT_SET_AMIDE(dt, 1);
  if (options->coreAtoms && !srch3MarkCoreAtoms(handle, dt)) return failFinal(6986);
  if (options->bumpCheck && !DB_DT_SET_VDW(dt, 0)) return failFinal(7003);
  if (!srch3Minimise(handle, dt, 500 / divisor, true, status)) return failFinal(7011);
  if (*status != 0) return 1;
  // An unset or negative environment value falls back to 150. The next run divides this number by
  // the divisor, but the run after the bump check is switched on uses it in full.
  int finalIterations = gSrch3Environment.finalIterations > 0 ? gSrch3Environment.finalIterations : 150;
  selectTerms(1, 2);
  if (!srch3Minimise(handle, dt, finalIterations / divisor, true, status)) return failFinal(7030);
  if (*status != 0) return 1;
  if (options->bumpCheck) {
    // The bump check runs in two steps: off while the constraints are being met, then on at a
    // scale of 0.8 for one more run with the same terms. A hit is recorded only if the status is
    // still 0 after that.
    DB_DT_SET_VDW_SCALE(dt, 0.8);
    if (!DB_DT_SET_VDW(dt, 1)) return failFinal(7039);
    if (!srch3Minimise(handle, dt, finalIterations, true, status)) return failFinal(7045);
    if (*status == 0 && !dbSrch3RecordHit(handle)) return failFinal(7045);
    return 1;
  }
  return dbSrch3RecordHit(handle) ? 1 : failFinal(7075);
}

extern "C" int DB_SRCH3_OUTPUT_COORDS(Srch3Handle *handle, int hit, double **coordinates) {
  const char *fn = "DB_SRCH3_OUTPUT_COORDS";
  if (handle == nullptr || handle->options == nullptr || handle->structure == nullptr || coordinates == nullptr)
    return badArgument(fn);
  if (hit < 0 || hit >= handle->hitCount) {
    UTL_ERROR_SET("DB_SRCH3", "SEARCH", "ERROR", "Bad_Hit_Number", fn);
    UTL_ERROR_ADD_TRACE(fn);
    return 0;
  }
  Srch3HitRecord &record = handle->hits[hit];
  // Fitted coordinates are built on first request and kept in the record. The caller receives the
  // record's own buffer, not a copy.
  if (record.fittedCoordinates == nullptr && !srch3RebuildHit(handle, record)) return 0;
  *coordinates = record.fittedCoordinates;
  return 1;
}

int srch3RebuildHit(Srch3Handle *handle, Srch3HitRecord &record) {
  const char *fn = "DB_SRCH3_OUTPUT_COORDS";
  CtTable *ct = handle->structure;
  // Reuse is false, so the slot is bound afresh even if it still holds this base conformation.
  DtSupport *dt = srch3PlaceHitConformation(handle, record, false, fn);
  if (dt == nullptr) return 0;
  double *moved = nullptr;
  if (!DB_DT_GET_ATOM_COORDS(dt, 0, nullptr, &moved, 1)) {
    UTL_ERROR_ADD_TRACE(fn);
    return 0;
  }
  int atoms = ct->atomCount;
  // An existing buffer is overwritten in place, so a pointer handed out earlier for this hit stays
  // valid. The size is at least one atom, so an empty structure still gets a buffer that is not
  // null.
  if (record.fittedCoordinates == nullptr) record.fittedCoordinates = SRCH3_ALLOC(3 * (atoms > 0 ? atoms : 1), double);
  if (record.fittedCoordinates == nullptr) {
    UTL_ERROR_SET("UTL", "DMEM", "ERROR", "OUT_OF_MEMORY", fn);
    UTL_ERROR_ADD_TRACE(fn);
    return 0;
  }
  std::memcpy(record.fittedCoordinates, moved, sizeof(double) * 3 * static_cast<size_t>(atoms));
  return 1;
}
