// Mid-search checks: can the constraints whose features are assigned still be
// met by fitting? Point distances are fitted first on the light slot 1;
// other constraint types (or point features the fitting refuses) need the
// full goodness of fit on slot 2.
#include "srch3_fit_internal.h"
#include "srch3_geometry_internal.h"
#include "srch3_sites_internal.h"

namespace {

int fail(const char *callee) {
  if (callee != nullptr) UTL_ERROR_ADD_TRACE(callee);
  UTL_ERROR_ADD_TRACE("dbSrch3CheckAllConstraints");
  return 0;
}

// The point and atoms of one support item of a distance. 1 with *usable set
// when the point is defined, 0 on failure.
int distanceEnd(Srch3Handle *handle, Srch3ConstraintSlot &slot, int i, double point[3], int *count, int **atoms,
                bool *usable) {
  const Srch3DefItem &item = slot.items[i];
  int defined = 0;
  // A return of 0 is an error; a point that is merely undefined comes back as 1 with *usable
  // false.
  if (!dbSrch3FeatRefVal(handle, &item, point, nullptr, &defined)) return 0;
  *usable = defined != 0;
  if (item.kind == PdRefAtom) {
    *count = item.count;
    *atoms = item.atoms;
    return 1;
  }
  if (!DB_SRCH3_GET_FEAT_DEF_ATOMS(handle, item.count, count, atoms)) return 0;
  return 1;
}

// The remaining passes of a fit: amides, then van der Waals terms.
int finishPasses(Srch3Handle *handle, DtSupport *dt, bool score, int *status) {
  const Srch3Options *options = handle->options;
  // A tolerance of zero skips the amide pass, which the caller uses when amides are already
  // fitted. A nonzero *status ends the passes early but still returns 1, since 0 is kept for
  // errors.
  if (options->amideTolerance > 1e-10) {
    DB_DT_SET_AMIDE(dt, 1);
    if (!srch3Minimise(handle, dt, 75, score, status)) return 0;
    if (*status != 0) return 1;
  }
  if (!options->bumpCheck) return 1;
  int divisor = options->iterationDivisor > 0 ? options->iterationDivisor : 1;
  // With the default of 150 and a divisor of 4, the light slot gets 150 / 4 = 37 iterations and
  // the full fit 150.
  int limit = gSrch3Environment.checkIterations > 0 ? gSrch3Environment.checkIterations : 150;
  // The light slot's passes are divided, the full fit's are not.
  if (!score) limit /= divisor;
  if (!DB_DT_SET_VDW(dt, 1)) return 0;
  if (gSrch3Environment.vdwPass) {
    DB_DT_SET_VDW_SCALE(dt, 0.5);
    if (!srch3Minimise(handle, dt, limit, score, status)) return 0;
    if (*status != 0) return 1;
  }
  DB_DT_SET_VDW_SCALE(dt, 0.8);
  return srch3Minimise(handle, dt, limit, score, status);
}

} // namespace

// Returns 0 on an error and 1 when the check ran; *status then holds the outcome, and a nonzero
// value stops the remaining fits.
int dbSrch3CheckAllConstraints(Srch3Handle *handle, int *status) {
  if (handle == nullptr || handle->pharmacophore == nullptr || handle->options == nullptr || status == nullptr ||
      handle->structure == nullptr) {
    UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "INVALID_ARGUMENT", "dbSrch3CheckAllConstraints");
    return fail(nullptr);
  }
  // Clears the flag on every return below, including the error returns after it is set for the
  // full fit.
  struct FittingOff {
    Srch3Handle *handle;
    ~FittingOff() { handle->fitting = 0; }
  } fittingOff{handle};
  PdPharmacophore *query = handle->pharmacophore;
  Srch3Options *options = handle->options;
  int divisor = options->iterationDivisor > 0 ? options->iterationDivisor : 1;
  handle->fittedSlot = nullptr;
  DtSupport *light = handle->checkSlot;
  if (light == nullptr) {
    if ((light = srch3BindFittingSlot(handle, 1, handle->coordinates, 0)) == nullptr) return fail(nullptr);
    handle->checkSlot = light;
  } else if (!DB_DT_RESET_CONF(light)) {
    return fail(nullptr);
  }
  DB_DT_REMOVE_QUERY(light);
  if (options->coreAtoms && !srch3MarkCoreAtoms(handle, light)) return fail(nullptr);

  bool fullFit = false;
  int distances = 0;
  for (int c = 0; c < query->constraints.count; ++c) {
    const PdConstraint &con = query->constraints.records[c];
    Srch3ConstraintSlot &slot = handle->constraintSlots[c];
    if (con.type == 0 || slot.checkNode > gSrch3CurrentNode) continue;
    int supports = DB_PD_GET_SUPPORT_FEATURE_COUNT(con.type);
    bool assigned = true;
    // Items that are not features need no candidate, so they do not hold a constraint back.
    for (int i = 0; i < supports; ++i)
      if (con.items[i].kind == PdRefFeature && handle->featureStatus[con.items[i].id].currentCandidate < 0)
        assigned = false;
    if (!assigned) continue;
    if (con.type != PdConstraintDistPointPoint) {
      fullFit = true;
      continue;
    }
    // Refreshes the slot's items, which distanceEnd reads next.
    if (!dbSrch3UpdateConstrDefRefs(handle, c)) return fail(nullptr);
    int first = 0;
    bool refused = false;
    for (int i = 0; i < 2 && !refused; ++i) {
      double point[3];
      int count = 0, *atoms = nullptr;
      bool usable = false;
      if (!distanceEnd(handle, slot, i, point, &count, &atoms, &usable)) return fail(nullptr);
      int feature = DB_DT_ADD_FEATURE(light);
      if (feature == 0) return fail(nullptr);
      if (i == 0) first = feature;
      // -1 means the point was refused, and an undefined point is treated the same way; anything
      // lower is an error.
      int node = usable ? DB_DT_SET_POINT_FEATURE(light, feature, point, count, atoms) : -1;
      if (node < -1) return fail(nullptr);
      if (node == -1) {
        DB_DT_DELETE_LAST_FEATURE(light);
        // A refusal at the second end also removes the accepted first one, so the light slot keeps
        // no feature without a constraint.
        if (i == 1) DB_DT_DELETE_LAST_FEATURE(light);
        refused = true;
      }
    }
    if (refused) {
      fullFit = true;
      continue;
    }
    // The second feature is addressed as first + 1, so the two must be added back to back.
    if (!DB_DT_ADD_DISTANCE_CONSTRAINT(light, DtDistanceRange, first, first + 1, con.value, con.tolerance))
      return fail(nullptr);
    ++distances;
  }

  *status = 0;
  int step = 0;
  if (distances > 0) {
    DB_DT_SET_MODE(light, 1, 0);
    DB_DT_SET_AMIDE(light, 0);
    if (!DB_DT_SET_VDW(light, 0)) return fail(nullptr);
    if (!srch3MinimiseWithRetry(handle, light, 1000 / divisor, false, status, &step, 1, 2)) return fail(nullptr);
    // If the distances alone already give a nonzero status, the costlier full fit is not tried.
    if (*status != 0) return 1;
    if (options->amideTolerance > 1e-10) {
      DB_DT_SET_AMIDE(light, 1);
      if (!srch3Minimise(handle, light, 75, false, status)) return fail(nullptr);
      if (*status != 0) return 1;
    }
    handle->fittedSlot = light;
  }
  if (!fullFit) {
    if (!options->bumpCheck) return 1;
    // Amides were fitted above; only the van der Waals passes remain.
    double amide = options->amideTolerance;
    // Zero makes finishPasses skip its amide pass. The options outlive this call, so the tolerance
    // is put back before the result is tested, on failure too.
    options->amideTolerance = 0.0;
    int ok = finishPasses(handle, light, false, status);
    options->amideTolerance = amide;
    if (!ok) return fail(nullptr);
    handle->fittedSlot = light;
    return 1;
  }
  DtSupport *full = handle->searchSlot;
  bool made = false;
  if (full == nullptr) {
    if ((full = srch3BindFittingSlot(handle, 2, handle->coordinates, 1)) == nullptr) return fail(nullptr);
    handle->searchSlot = full;
    made = true;
  }
  // The full fit starts from the conformation fitted on the light slot when there is one.
  // Otherwise a reused slot is reset, while a newly bound one needs no reset.
  if (distances > 0) {
    if (!DB_DT_COPY_CONF(light, full)) return fail(nullptr);
  } else if (!made && !DB_DT_RESET_CONF(full)) {
    return fail(nullptr);
  }
  handle->fittedSlot = full;
  DB_DT_SET_MODE(full, 1, 0);
  handle->fitting = 1;
  gSrch3FitConstraints = 1;
  gSrch3FitStage = 0;
  // Starting from coordinates already fitted to the distances, 75 iterations are allowed; without
  // them the limit is 1000 / divisor, for example 250 with a divisor of 4.
  int limit = distances > 0 ? 75 : 1000 / divisor;
  if (options->coreAtoms && !srch3MarkCoreAtoms(handle, full)) return fail(nullptr);
  DB_DT_SET_AMIDE(full, 0);
  if (!DB_DT_SET_VDW(full, 0)) return fail(nullptr);
  if (!srch3MinimiseWithRetry(handle, full, limit, true, status, &step, 1, 2)) return fail(nullptr);
  if (*status != 0) return 1;
  // Passing true for score keeps the van der Waals limit undivided here.
  if (!finishPasses(handle, full, true, status)) return fail(nullptr);
  return 1;
}
