// Hit recording. First version: appends the coordinate set, the 2D hits,
// the sites and the fitted transform and torsions of the final slot; the
// scoring, best-hit replacement and partial-match bookkeeping come later.
#include <cstring>

#include "srch3_internal.h"

namespace {
int outOfMemory() {
  UTL_ERROR_SET("UTL", "DMEM", "ERROR", "NO_MEMORY", "dbSrch3RecordHit");
  UTL_ERROR_ADD_TRACE("dbSrch3RecordHit");
  return 0;
}
} // namespace

int dbSrch3RecordHit(Srch3Handle *handle) {
  PdPharmacophore *query = handle->pharmacophore;
  if (handle->hitCount >= handle->hitCapacity) {
    int capacity = handle->hitCapacity + 10;
    Srch3HitRecord *grown = static_cast<Srch3HitRecord *>(
        UTL_DMEM_REALLOC(handle->hits, sizeof(Srch3HitRecord) * static_cast<size_t>(capacity), __FILE__, __LINE__));
    if (grown == nullptr) return outOfMemory();
    for (int h = handle->hitCapacity; h < capacity; ++h) grown[h] = Srch3HitRecord{};
    handle->hits = grown;
    handle->hitCapacity = capacity;
  }
  Srch3HitRecord record{};
  int cts = query->structures.count, features = query->features.count;
  record.coordinateSet = handle->coordinateSetId;
  record.fitFlag = handle->options->flexibleRings;
  record.hits2d = SRCH3_ALLOC(cts > 0 ? cts : 1, int);
  record.sites = SRCH3_ALLOC(features > 0 ? features : 1, int);
  bool ok = record.hits2d != nullptr && record.sites != nullptr;
  for (int p = 0; ok && p < cts; ++p) record.hits2d[p] = handle->patternSlots[p].currentHit;
  for (int f = 0; ok && f < features; ++f) record.sites[f] = handle->featureStatus[f].currentCandidate;
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(record.rotation, identity, sizeof identity);
  DtSupport *dt = handle->finalSlot;
  if (ok && dt != nullptr) {
    DB_DT_GET_ROTTRANS(dt, record.rotation, record.rotationCentre, record.translation);
    int variables = 0;
    if (handle->options->flexible && DB_DT_GET_COUNTS(dt, &variables, nullptr, nullptr, nullptr) && variables > 0) {
      record.torsions = SRCH3_ALLOC(variables, double);
      ok = record.torsions != nullptr && DB_DT_GET_ROT_BOND_VALS(dt, record.torsions);
      record.torsionCount = variables;
    }
  }
  if (ok && handle->generatedAtomCount > 0) {
    int n = 3 * handle->generatedAtomCount;
    record.generatedCoordinates = SRCH3_ALLOC(n, double);
    ok = record.generatedCoordinates != nullptr;
    if (ok) std::memcpy(record.generatedCoordinates, handle->coordinates, sizeof(double) * static_cast<size_t>(n));
  }
  if (!ok) {
    bool pending = UTL_ERROR_IS_SET();
    SRCH3_FREE(record.hits2d);
    SRCH3_FREE(record.sites);
    SRCH3_FREE(record.torsions);
    SRCH3_FREE(record.generatedCoordinates);
    if (pending) {
      UTL_ERROR_ADD_TRACE("dbSrch3RecordHit");
      return 0;
    }
    return outOfMemory();
  }
  handle->hits[handle->hitCount++] = record;
  ++handle->completeMatches;
  return 1;
}
