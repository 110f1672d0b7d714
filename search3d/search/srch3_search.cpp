// The per-structure search driver and the one-call search.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "srch3_fit_internal.h"
#include "srch3_sites_internal.h"

namespace {

// Runs one structure against a prepared query. DB_SRCH3_DO_SEARCH clears the per-search counters,
// then screens the structure with the 2D prefilter, the coordinate and property tests and the site
// mapping, and only then calls dbSrch3DoSearch, in up to three passes. A return of 1 means the run
// finished, even when the structure was rejected or gave no hit; 0 is a failure reported through
// fail. The interrupt handler, the watchdog and the driver share gSrch3Stop, while the query's
// work area keeps the mapping result for a repeated structure.
UtlWatchdog gSrch3Watchdog = {UTL_WATCHDOG_WALL_CLOCK, nullptr};
bool gEnvironmentRead = false;
char gTraceName[64];

// A signal handler may do very little, so this one only stores the flag; the search notices it at
// its next check.
void onInterrupt(int) { __atomic_store_n(&gSrch3Stop, 1, __ATOMIC_SEQ_CST); }

// Restores the interrupt handler and ends the timeout on every return.
struct SearchGuard {
  bool handlerInstalled = false;
  UtlSignalHandler previous = nullptr;
  bool timed = false;
  // Both flags start false, so the destructor undoes only what was really set up; a handler that
  // could not be installed is not restored.
  ~SearchGuard() {
    if (timed) UTL_WATCHDOG_DONE(&gSrch3Watchdog);
    if (handlerInstalled) UTL_SIGNAL_SIGNAL(SIGINT, previous);
  }
};

// Step 0 gives the plain trace, used where the caller has already traced the failing callee. The
// reset sets lastStructureId to 0, so a retry does not build on half-made maps.
int fail(Srch3Handle *handle, int step) {
  if (step > 0) {
    std::snprintf(gTraceName, sizeof gTraceName, "DB_SRCH3_DO_SEARCH (%d)", step);
    UTL_ERROR_ADD_TRACE(gTraceName);
  } else {
    UTL_ERROR_ADD_TRACE("DB_SRCH3_DO_SEARCH");
  }
  UTL_ERROR_DUMP(stderr);
  dbSrch3ResetSpatialSupport(handle->pharmacophore);
  return 0;
}

// Binds the coordinate set and the search slot (slot 2).
int bindSearchSlot(Srch3Handle *handle, int attribute, int *step) {
  if (!srch3BindCoordinateSet(handle, attribute)) {
    *step = 10807;
    return 0;
  }
  DtSupport *dt = srch3BindFittingSlot(handle, 2, handle->coordinates, 1);
  if (dt == nullptr) {
    *step = 10810;
    return 0;
  }
  // Set only after both bindings succeed. While it is non-null the driver skips this binding;
  // clearSlotLinks makes it null for the next structure.
  handle->searchSlot = dt;
  return 1;
}

// 1 when the structure is rejected by the property limits; -1 on failure.
int rejectedByProperties(Srch3Handle *handle, int *step) {
  Srch3Options *options = handle->options;
  CtTable *ct = handle->structure;
  int rotatable = 0;
  if (options->maxRotatableBonds != 0 &&
      !DB_DT_GET_COUNTS(handle->searchSlot, &rotatable, nullptr, nullptr, nullptr)) {
    *step = 10820;
    return -1;
  }
  int donors = 0, acceptors = 0;
  if ((options->maxDonors != 0 || options->maxAcceptors != 0) &&
      !DB_CT_GET_DONOR_ACCEPTOR_COUNTS(ct, &donors, &acceptors)) {
    *step = 10824;
    return -1;
  }
  // active counts the limits in force and misses those exceeded. A limit of 0 is off.
  int active = 0, misses = 0;
  if (options->maxDonors > 0) {
    ++active;
    if (donors > options->maxDonors) ++misses;
  }
  if (options->maxAcceptors > 0) {
    ++active;
    if (acceptors > options->maxAcceptors) ++misses;
  }
  if (options->maxWeight > 0.0) {
    ++active;
    if (DB_CT_GET_MOL_WEIGHT(ct) > options->maxWeight) ++misses;
  }
  if (options->maxMlogp > 0.0) ++active;
  // The threshold cannot exceed the limits in force: 3 with two active limits becomes 2, and with
  // none it becomes 0, which turns the vote off. The lowered value stays in the caller's options.
  if (options->missesThatReject > active) options->missesThatReject = active;
  // MLOGP, the costliest property, only when it decides the rejection.
  if (options->maxMlogp > 0.0 && misses + 1 == options->missesThatReject) {
    // -1.0 can be a genuine value, so only an error set after this clear tells a failure.
    UTL_ERROR_CLEAR();
    double mlogp = DB_CT_GET_MLOGP(ct);
    if (mlogp == -1.0 && UTL_ERROR_IS_SET()) {
      *step = 10824;
      return -1;
    }
    if (mlogp > options->maxMlogp) ++misses;
  }
  // Rotatable bonds stand outside the vote: exceeding this limit rejects alone.
  if (options->maxRotatableBonds > 0 && rotatable > options->maxRotatableBonds) return 1;
  return options->missesThatReject != 0 && misses >= options->missesThatReject ? 1 : 0;
}

bool stopped() { return __atomic_load_n(&gSrch3Stop, __ATOMIC_SEQ_CST) != 0; }

}  // namespace

extern "C" {

int DB_SRCH3_DO_SEARCH(Srch3Handle *handle) {
  if (handle == nullptr || handle->pharmacophore == nullptr || handle->options == nullptr ||
      handle->structure == nullptr) {
    UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "INVALID_ARGUMENT", "DB_SRCH3_DO_SEARCH");
    return 0;
  }
  PdPharmacophore *query = handle->pharmacophore;
  Srch3Options *options = handle->options;
  CtTable *ct = handle->structure;
  // Cleared before the handler and watchdog are set, so a stop left from an earlier search cannot
  // end this one.
  __atomic_store_n(&gSrch3Stop, 0, __ATOMIC_SEQ_CST);
  gSrch3HitRecorded = 0;
  handle->completeMatches = 0;
  gSrch3Tried = 0;
  if (options->iterationDivisor == 0) options->iterationDivisor = 1;
  if (options->flexible) {
    if (options->reorder == 1 && !TPROF_CT_ReorderCt(ct, 1)) return fail(handle, 10669);
    if (options->reorder == 2 && !DB_CT_TOPO_REORDER_CT(ct, 2)) return fail(handle, 10673);
  }
  int structureId = 0;
  DB_CT_GET_CT_ATTR(ct, CtCtId, &structureId);
  bool newStructure = structureId != query->lastStructureId;
  if (newStructure) dbSrch3ResetSpatialSupport(query);
  gSrch3Candidates = 0;
  gSrch3Iterations = 0;
  int merged = query->structures.count;
  // The merged prefilter pattern uses the slot after the query's own structures: with three
  // structures, slots 0 to 2 are theirs and slot 3 is the prefilter's.
  if (query->prefilterCt != nullptr) {
    if (!dbSrch3Do2dSearch(handle, merged, 1)) return fail(handle, 10699);
    if (DB_SRCH2_GET_HIT_COUNT(handle->patternSlots[merged].hits) <= 0) return 1;
  }
  SearchGuard guard;
  if (options->interactive) {
    guard.previous = UTL_SIGNAL_SIGNAL(SIGINT, onInterrupt);
    guard.handlerInstalled = guard.previous != SIG_ERR;
    if (handle->partialCount > 0) std::printf("#press ^C to interrupt and accept partial hit\n");
  }
  if (options->inPlace) {
    options->flexible = 0;
  } else if (options->flexible && options->timeout > 0) {
    // Widened before multiplying: 3,000,000 times 1000 would overflow a 32-bit int.
    long long limit = static_cast<long long>(options->timeout) * 1000;
    guard.timed = UTL_WATCHDOG_ARM(&gSrch3Watchdog, &gSrch3Stop, limit) != 0;
  }
  if (!gEnvironmentRead) {
    gSrch3Environment = srch3ReadEnvironment();
    gEnvironmentRead = true;
    if (gSrch3Environment.fastPartials) options->fastPartials = 1;
  }
  gSrch3TargetScale = query->spatialConstraints.count > 0 ? 1.0 : gSrch3Environment.targetFactor;

  int attributes = 0;
  if (!DB_CT_GET_CT_ATTR(ct, CtCtNumAttrs, &attributes)) return fail(handle, 10797);
  int coordinateSet = 0;
  // The lowest-numbered 3D coordinate attribute wins. Having none is counted and ends the search
  // without an error.
  for (int id = 1; id <= attributes && coordinateSet == 0; ++id)
    if (DB_CT_GET_CT_ATTR_TYPE(ct, id) == CtCtCoord3d) coordinateSet = id;
  if (coordinateSet == 0) {
    DB_SRCH3_INCR_NO_COORD_COUNT();
    return 1;
  }
  int step = 0;
  if (handle->searchSlot == nullptr && !bindSearchSlot(handle, coordinateSet, &step)) return fail(handle, step);
  int rejected = rejectedByProperties(handle, &step);
  if (rejected < 0) return fail(handle, step);
  if (rejected) return 1;

  gSrch3Partial.total = handle->partialTotal;
  gSrch3Partial.optionalLeft = handle->optionalFeatures;
  gSrch3Partial.matchedNow = 0;
  gSrch3Partial.best = handle->partialCount > 0 ? -1 : 0;

  Srch3Work *work = srch3Work(query);
  if (work == nullptr) return fail(handle, 0);
  // A repeated structure that was rejected skips the mapping and leaves at the zero test below.
  // One that was accepted is mapped with rebuild 0, which binds the stored sites to this handle's
  // slots.
  if (newStructure || work->mappingResult != 0) {
    DB_IMPORT_KPX_SET_DEFAULT_COVER(2);
    int mapped = dbSrch3SetupFeatureMaps(handle, newStructure ? 1 : 0);
    // Put back before the result is tested, so a failure does not leave the changed default
    // behind.
    DB_IMPORT_KPX_SET_DEFAULT_COVER(0);
    if (mapped < 0) {
      UTL_ERROR_ADD_TRACE("dbSrch3SetupFeatureMaps");
      return fail(handle, 0);
    }
    work->mappingResult = mapped;
  }
  work->lastHandle = handle;
  query->lastStructureId = structureId;
  if (newStructure) {
    if (query->spatialBonds != nullptr) {
      // A structure the mapping rejected stays rejected whatever its paths.
      if (work->mappingResult == 0) return 1;
      int paths = dbSrch3SetupBondPaths(handle);
      if (paths < 0) {
        UTL_ERROR_ADD_TRACE("dbSrch3SetupBondPaths");
        return fail(handle, 0);
      }
      work->mappingResult = paths;
    } else if (query->spatialGroups != nullptr && query->connectivityPattern != nullptr) {
      if (work->mappingResult == 0) return 1;
      if (!dbSrch3SpatialConnectivity(handle, attributes)) return fail(handle, 10914);
    }
  }
  if (work->mappingResult == 0) return 1;

  // With rigidFirst, flexible and flexibleRings all set there are three passes: rigid, flexible
  // with the rings held, then flexible with the rings too. Each switch changed for a pass is
  // restored before its result is tested.
  bool rigid = options->flexible == 0;
  if (rigid || options->rigidFirst) {
    int flexible = options->flexible;
    options->flexible = 0;
    int ok = dbSrch3DoSearch(handle, attributes);
    options->flexible = flexible;
    if (!ok) return fail(handle, 10935);
  }
  // A stop is not a failure: the hits found so far remain in the handle.
  if (stopped() || rigid) return 1;
  if (options->rigidFirst) {
    if (srch3EnoughHits(handle)) return 1;
    if (!DB_CT_GET_CT_ATTR(ct, CtCtNumAttrs, &attributes)) return fail(handle, 10954);
  }
  if (options->flexibleRings && options->flexible) {
    options->flexibleRings = 0;
    int ok = dbSrch3DoSearch(handle, attributes);
    options->flexibleRings = 1;
    if (!ok) return fail(handle, 10960);
    if (options->flexible) {
      if (srch3EnoughHits(handle)) return 1;
      if (!DB_CT_GET_CT_ATTR(ct, CtCtNumAttrs, &attributes)) return fail(handle, 10972);
    }
  }
  if (!dbSrch3DoSearch(handle, attributes)) return fail(handle, 10975);
  return 1;
}

// On success the caller owns the handle and releases it with DB_SRCH3_FREE_SUPPORT, even if it
// holds no hits. On failure it is released here.
Srch3Handle *DB_SRCH3_SEARCH(PdPharmacophore *query, CtTable *structure, Srch3Options *options) {
  Srch3Handle *handle = DB_SRCH3_SETUP_QUERY(query, options);
  if (handle != nullptr && DB_SRCH3_SETUP_STRUCTURE(structure, handle) && DB_SRCH3_DO_SEARCH(handle)) return handle;
  if (handle != nullptr) DB_SRCH3_FREE_SUPPORT(handle);
  UTL_ERROR_ADD_TRACE("DB_SRCH3_SEARCH");
  return nullptr;
}

}  // extern "C"
