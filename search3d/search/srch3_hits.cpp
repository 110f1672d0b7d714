// Hit recording: which record a hit goes to (partial matches, max hits,
// keep best), its score, the assignment, the fitted transform and the
// fitted coordinates; restoring a recorded hit and the position of one
// feature in it; and the comparators of the compilation's sorts.
#include <cstdio>
#include <cstring>

#include "srch3_fit_internal.h"
#include "srch3_geometry_internal.h"
#include "srch3_sites_internal.h"

namespace {
const char *const kRecordHit = "dbSrch3RecordHit";

int outOfMemory() {
  UTL_ERROR_SET("UTL", "DMEM", "ERROR", "OUT_OF_MEMORY", kRecordHit);
  UTL_ERROR_ADD_TRACE(kRecordHit);
  return 0;
}

// 0 with the trace, keeping a callee's pending error.
int failRecord() {
  if (!UTL_ERROR_IS_SET()) return outOfMemory();
  UTL_ERROR_ADD_TRACE(kRecordHit);
  return 0;
}

// 100 x (1 - sum / count), at least 0; 0 without terms.
double hitScore(const Srch3Handle *handle) {
  const Srch3Options *options = handle->options;
  if (!options->keepBest && !options->score) return -2.0;
  bool spatial = handle->pharmacophore->spatialConstraints.count > 0;
  double sum = spatial ? gSrch3SpatialSum : gSrch3DeviationSum;
  int count = spatial ? gSrch3SpatialCount : gSrch3DeviationCount;
  if (count == 0) return 0.0;
  double score = 100.0 * (1.0 - sum / count);
  return score > 0.0 ? score : 0.0;
}

// The first record scoring strictly lower, or -1.
int firstWorse(const Srch3Handle *handle, double score) {
  for (int h = 0; h < handle->hitCount; ++h)
    if (handle->hits[h].score < score) return h;
  return -1;
}

// Frees the last record's arrays and leaves it zeroed, out of the count.
void dropLastRecord(Srch3Handle *handle) {
  Srch3HitRecord &record = handle->hits[--handle->hitCount];
  SRCH3_FREE(record.hits2d);
  SRCH3_FREE(record.sites);
  SRCH3_FREE(record.torsions);
  SRCH3_FREE(record.generatedCoordinates);
  SRCH3_FREE(record.fittedCoordinates);
  record = Srch3HitRecord{};
}

// A new zeroed record at the end with its 2D-hit and site arrays: its index,
// or -1 when memory runs out.
int appendRecord(Srch3Handle *handle) {
  if (handle->hitCount >= handle->hitCapacity) {
    int capacity = handle->hitCapacity + 10;
    Srch3HitRecord *grown = static_cast<Srch3HitRecord *>(
        UTL_DMEM_REALLOC(handle->hits, sizeof(Srch3HitRecord) * static_cast<size_t>(capacity), __FILE__, __LINE__));
    if (grown == nullptr) return -1;
    for (int h = handle->hitCapacity; h < capacity; ++h) grown[h] = Srch3HitRecord{};
    handle->hits = grown;
    handle->hitCapacity = capacity;
  }
  Srch3HitRecord &record = handle->hits[handle->hitCount++];
  int cts = handle->pharmacophore->structures.count, features = handle->pharmacophore->features.count;
  // A record kept for reuse by DB_SRCH3_FREE_HITS may still have its arrays.
  if (record.hits2d == nullptr) record.hits2d = SRCH3_ALLOC(cts > 0 ? cts : 1, int);
  if (record.sites == nullptr) record.sites = SRCH3_ALLOC(features > 0 ? features : 1, int);
  if (record.hits2d == nullptr || record.sites == nullptr) {
    dropLastRecord(handle);
    return -1;
  }
  return handle->hitCount - 1;
}

// Step of the partial-match rules: the record the hit replaces (>= 0), -1 for
// a new record subject to max hits, or -2 when the hit is ignored.
int partialChoice(Srch3Handle *handle, double score) {
  const Srch3Options *options = handle->options;
  Srch3PartialState &partial = gSrch3Partial;
  int target = -1;
  if (partial.matchedNow > partial.best) {
    if (options->maxHits == 1) --partial.optionalLeft;
  } else if (options->maxHits > 0 && handle->hitCount >= options->maxHits) {
    if (!options->keepBest) return -2;
    target = firstWorse(handle, score);
    if (target < 0) return -2;
  }
  partial.best = partial.matchedNow;
  gSrch3HitRecorded = 1;
  if (options->interactive) {
    std::printf("#matched %d of %d partial match features\n", partial.matchedNow, partial.total);
    std::fflush(stdout);
  }
  return target;
}

// Fills a record with the current assignment, transform and score: 1, or 0.
int fillRecord(Srch3Handle *handle, int index, double score) {
  Srch3HitRecord &record = handle->hits[index];
  PdPharmacophore *query = handle->pharmacophore;
  record.coordinateSet = handle->coordinateSetId;
  SRCH3_FREE(record.generatedCoordinates);
  record.generatedCoordinates = nullptr;
  if (handle->generatedAtomCount > 0) {
    size_t n = 3 * static_cast<size_t>(handle->generatedAtomCount);
    record.generatedCoordinates = SRCH3_ALLOC(n, double);
    if (record.generatedCoordinates == nullptr) return 0;
    std::memcpy(record.generatedCoordinates, handle->coordinates, sizeof(double) * n);
  }
  for (int p = 0; p < query->structures.count; ++p) record.hits2d[p] = handle->patternSlots[p].currentHit;
  for (int f = 0; f < query->features.count; ++f) record.sites[f] = handle->featureStatus[f].currentCandidate;
  record.fitFlag = handle->options->flexibleRings;
  DtSupport *dt = handle->finalSlot;
  if (dt != nullptr) {
    if (handle->options->flexible) {
      int variables = 0;
      if (!DB_DT_GET_COUNTS(dt, &variables, nullptr, nullptr, nullptr)) return 0;
      if (variables != record.torsionCount) {
        SRCH3_FREE(record.torsions);
        record.torsions = variables > 0 ? SRCH3_ALLOC(variables, double) : nullptr;
        record.torsionCount = record.torsions != nullptr ? variables : 0;
        if (variables > 0 && record.torsions == nullptr) return 0;
      }
      if (variables > 0 && !DB_DT_GET_ROT_BOND_VALS(dt, record.torsions)) return 0;
    }
    DB_DT_GET_ROTTRANS(dt, record.rotation, record.rotationCentre, record.translation);
  } else {
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(record.rotation, identity, sizeof identity);
    for (double &t : record.translation) t = 0.0;
    SRCH3_FREE(record.torsions);
    record.torsions = nullptr;
    record.torsionCount = 0;
  }
  record.score = score;
  if (index == 0) handle->firstScore = score;
  return 1;
}
} // namespace

int dbSrch3RecordHit(Srch3Handle *handle) {
  const Srch3Options *options = handle->options;
  bool partial = handle->partialCount > 0;
  if (partial && gSrch3Partial.matchedNow < gSrch3Partial.best) return 1;
  double score = hitScore(handle);
  ++handle->completeMatches;
  int target = partial ? partialChoice(handle, score) : -1;
  if (target == -2) return 1;
  bool appended = false;
  if (target < 0) {
    if (options->maxHits == 0 || handle->hitCount < options->maxHits) {
      target = appendRecord(handle);
      if (target < 0) return outOfMemory();
      appended = true;
    } else if (options->keepBest) {
      target = firstWorse(handle, score);
      if (target < 0) return 1;
    } else {
      target = handle->hitCount - 1;
    }
  }
  if (!fillRecord(handle, target, score)) {
    // A new record that could not be filled is no hit.
    if (appended) dropLastRecord(handle);
    return failRecord();
  }
  // The conformation is rebuilt once here so that the accessors need not
  // refit; when that fails the hit stays recorded and its coordinates are
  // rebuilt on demand.
  Srch3HitRecord &record = handle->hits[target];
  if (!srch3RebuildHit(handle, record)) {
    SRCH3_FREE(record.fittedCoordinates);
    record.fittedCoordinates = nullptr;
  }
  return 1;
}

namespace {
// The conformation slot 3 was bound to by the last restore.
struct RestoredSlot {
  const Srch3Handle *handle;
  const CtTable *structure;
  const double *base;
  int fitFlag;
  int coordinateSet;
  bool operator==(const RestoredSlot &o) const {
    return handle == o.handle && structure == o.structure && base == o.base && fitFlag == o.fitFlag &&
           coordinateSet == o.coordinateSet;
  }
};
RestoredSlot gRestored{};

// The moved point and direction handed out by DB_SRCH3_OUTPUT_FEATURE.
double gMovedPoint[3];
double gMovedDirection[3];

int badArgument(const char *fn) {
  UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "INVALID_ARGUMENT", fn);
  UTL_ERROR_ADD_TRACE(fn);
  return 0;
}
} // namespace

void srch3ForgetRestoredSlot() { gRestored = RestoredSlot{}; }

DtSupport *srch3PlaceHitConformation(Srch3Handle *handle, Srch3HitRecord &record, bool reuse, const char *fn) {
  // A change of set drops the final slot, so that it is bound afresh below.
  if (record.coordinateSet >= 0 && record.coordinateSet != handle->coordinateSetId &&
      !srch3BindCoordinateSet(handle, record.coordinateSet)) {
    UTL_ERROR_ADD_TRACE(fn);
    return nullptr;
  }
  // A generated conformation is bound from the hit's own copy; hits of one
  // coordinate set may differ in it and in the flexible-ring setting, so
  // those decide with the set whether the slot can stay.
  const double *base = record.generatedCoordinates != nullptr ? record.generatedCoordinates : handle->coordinates;
  RestoredSlot wanted{handle, handle->structure, base, record.fitFlag, handle->coordinateSetId};
  DtSupport *dt = handle->finalSlot;
  if (!reuse || dt == nullptr || !(gRestored == wanted)) {
    int flexibleRings = handle->options->flexibleRings;
    handle->options->flexibleRings = record.fitFlag;
    dt = srch3BindFittingSlot(handle, 3, base, 1);
    handle->options->flexibleRings = flexibleRings;
    if (dt == nullptr) {
      handle->finalSlot = nullptr;
      UTL_ERROR_ADD_TRACE(fn);
      return nullptr;
    }
    handle->finalSlot = dt;
    if (reuse) gRestored = wanted;
  }
  if (handle->options->flexible && record.torsionCount > 0 &&
      !DB_DT_SET_ROT_BONDS(dt, record.torsionCount, record.torsions)) {
    UTL_ERROR_ADD_TRACE(fn);
    return nullptr;
  }
  DB_DT_SET_ROTTRANS(dt, record.rotation, record.rotationCentre, record.translation);
  return dt;
}

int dbSrch3ResetToHit(Srch3Handle *handle, int hit) {
  const char *fn = "dbSrch3ResetToHit";
  if (handle == nullptr || handle->options == nullptr || handle->structure == nullptr) return badArgument(fn);
  if (hit < 0 || hit >= handle->hitCount) {
    UTL_ERROR_SET("DB_SRCH3", "SEARCH", "ERROR", "Bad_Hit_Number", fn);
    UTL_ERROR_ADD_TRACE(fn);
    return 0;
  }
  Srch3HitRecord &record = handle->hits[hit];
  DtSupport *dt = srch3PlaceHitConformation(handle, record, true, fn);
  if (dt == nullptr) return 0;
  // Values are measured on the hit's conformation, not on the bound set.
  handle->fittedSlot = dt;
  PdPharmacophore *query = handle->pharmacophore;
  for (int p = 0; p < query->structures.count; ++p) handle->patternSlots[p].currentHit = record.hits2d[p];
  for (int f = 0; f < query->features.count; ++f) {
    handle->featureStatus[f].currentCandidate = record.sites[f];
    if (!dbSrch3UpdateFeatDefRefs(handle, f)) {
      UTL_ERROR_ADD_TRACE(fn);
      return 0;
    }
  }
  return 1;
}

extern "C" int DB_SRCH3_OUTPUT_FEATURE(Srch3Handle *handle, int hit, int feature, int moved, double **point,
                                       double **direction, int *found) {
  const char *fn = "DB_SRCH3_OUTPUT_FEATURE";
  if (handle == nullptr || point == nullptr || found == nullptr) return badArgument(fn);
  const PdPharmacophore *query = handle->pharmacophore;
  *found = 0;
  if (feature < 0 || feature >= query->features.count || query->features.records[feature].type == 0) return 1;
  if (!dbSrch3ResetToHit(handle, hit)) {
    UTL_ERROR_ADD_TRACE(fn);
    return 0;
  }
  if (handle->hits[hit].sites[feature] == -1) return 1;
  if (!dbSrch3UpdateFeatValue(handle, feature)) {
    UTL_ERROR_ADD_TRACE(fn);
    return 0;
  }
  Srch3FeatureStatus &status = handle->featureStatus[feature];
  // A value that cannot be formed in the hit's conformation is not found.
  if (status.valueState != 2) return 1;
  const PdFeature &feat = query->features.records[feature];
  bool withDirection = direction != nullptr && (feat.featureClass != PdClassPoint || feat.direction != 0);
  if (moved) {
    DB_DT_MOVE_POINT(handle->finalSlot, status.point, gMovedPoint, 0);
    *point = gMovedPoint;
    if (withDirection) {
      DB_DT_MOVE_VECTOR(handle->finalSlot, status.direction, gMovedDirection, 0);
      *direction = gMovedDirection;
    }
  } else {
    *point = status.point;
    if (withDirection) *direction = status.direction;
  }
  *found = 1;
  return 1;
}
