// Conformation searches on the minimiser: checking and repairing the current
// conformation, one random try, and the generator of the 3D search.
#include "dt_internal.h"
#include "kpxchem/search3d/dt.h"
#include "rarozoduz.h"

namespace {

const char kCheck[] = "DB_DT_CHECK_CONF";
const char kGood[] = "DB_DT_GOOD_CONF";
const char kGenerate[] = "DB_DT_GENERATE_CONF";
constexpr int kFirstIterations = 1000;
constexpr int kScaledIterations = 200;
constexpr int kDefaultTries = 10;

// Status of the generator's first pass (process-wide).
int gFirstPassStatus = 0;

int minimize(DtSupport *dt, int *status, double tolerance, int limit, int *iterations) {
  return DB_DT_MINIMIZE_STEEPEST(dt, status, nullptr, tolerance, limit, 0, nullptr, nullptr, iterations);
}

// Steps after the van der Waals switch: a fit without van der Waals when
// `first`, then one at the scale (none at scale 0), nudged and repeated when
// it stalls after one iteration. 0 on failure, trace `fn`.
int checkFrom(DtSupport *dt, int first, double scale, int *status, double tolerance, const char *fn) {
  int iterations = 0;
  *status = 0;
  if (first) {
    if (!dbDtSetVdw(dt, 0) || !minimize(dt, status, tolerance, kFirstIterations, &iterations)) {
      UTL_ERROR_ADD_TRACE(fn);
      return 0;
    }
    if (*status != 0) return 1;
  }
  if (scale == 0.0) return 1;
  DB_DT_SET_VDW_SCALE(dt, scale);
  if (!dbDtSetVdw(dt, 1) || !minimize(dt, status, tolerance, kScaledIterations, &iterations)) {
    UTL_ERROR_ADD_TRACE(fn);
    return 0;
  }
  if (*status != 1 || iterations != 1) return 1;
  if (!DB_DT_NUDGE_CONF(dt) || !minimize(dt, status, tolerance, kScaledIterations, &iterations)) {
    UTL_ERROR_ADD_TRACE(fn);
    return 0;
  }
  return 1;
}

int check(DtSupport *dt, int first, double scale, int *status, double tolerance, const char *fn) {
  if (!dbDtSetVdw(dt, 1)) {
    UTL_ERROR_ADD_TRACE(fn);
    return 0;
  }
  return checkFrom(dt, first, scale, status, tolerance, fn);
}

int tryConformations(DtSupport *dt, int first, double scale, int *status, double tolerance) {
  if (!dbDtSetVdw(dt, 1) || !DB_DT_RAND_CONF(dt)) {
    UTL_ERROR_ADD_TRACE(kGood);
    return 0;
  }
  return checkFrom(dt, first, scale, status, tolerance, kGood);
}

bool argumentsOk(DtSupport *dt, const int *status, const char *fn) {
  if (!dbDtCheckBound(dt, fn)) return false;
  if (status != nullptr) return true;
  dbDtArgFail(fn);
  return false;
}

}  // namespace

KPX_API int DB_DT_CHECK_CONF(DtSupport *dt, int first, double scale, int *status, double tolerance) {
  if (!argumentsOk(dt, status, kCheck)) return 0;
  return check(dt, first, scale, status, tolerance, kCheck);
}

KPX_API int DB_DT_GOOD_CONF(DtSupport *dt, int first, double scale, int *status, double tolerance) {
  if (!argumentsOk(dt, status, kGood)) return 0;
  return tryConformations(dt, first, scale, status, tolerance);
}

KPX_API int DB_DT_GENERATE_CONF(DtSupport *dt, int first, int scaled, double scale, int *status, double tolerance,
                                int tries, int scaledTries, int *stop) {
  if (!argumentsOk(dt, status, kGenerate)) return 0;
  if (tries < 1) tries = kDefaultTries;
  gFirstPassStatus = 0;
  int scaledBound = tries;
  if (scaled && scaledTries) {
    // A failure here leaves its error pending and the tries go on.
    if (!check(dt, first, scale, &gFirstPassStatus, tolerance, kGenerate)) gFirstPassStatus = 1;
    scaledBound = gFirstPassStatus == 0 ? tries : scaledTries;
  }
  *status = 1;
  for (int k = 0; k < tries; ++k) {
    if (*status == 0 || (stop != nullptr && __atomic_load_n(stop, __ATOMIC_RELAXED) != 0)) break;
    double tryScale = scaled && k < scaledBound ? scale : 0.0;
    if (!tryConformations(dt, first, tryScale, status, tolerance)) return 0;
  }
  return 1;
}
