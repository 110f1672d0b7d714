// Module state of the 3D search: stop flag, counters and the option layout.
#include <cstddef>

#include "srch3_internal.h"

// Pins the option block to its word layout at compile time and keeps small pieces of the module's
// runtime state. Word n lies at byte 4 * n, so word 35 is at 140 and 36 words make 144; moving a
// field stops the build. The no-coordinates counter is static here and is reached through its
// init, increment and get calls, while the stop flag, hit mark and search counters come in through
// the internal header.
static_assert(offsetof(Srch3Options, tolerance) == 40, "option word 10");
static_assert(offsetof(Srch3Options, amideTolerance) == 56, "option word 14");
static_assert(offsetof(Srch3Options, maxWeight) == 88, "option word 22");
static_assert(offsetof(Srch3Options, maxMlogp) == 96, "option word 24");
static_assert(offsetof(Srch3Options, missesThatReject) == 104, "option word 26");
static_assert(offsetof(Srch3Options, iterationDivisor) == 140, "option word 35");
static_assert(sizeof(Srch3Options) == 144, "36 words");

static int gSrch3NoCoordCount = 0;

// Grows the list by step entries when it is full: count 8, capacity 8 and step 4 give room for 12.
// On failure it returns 0 with list, count and capacity unchanged, so the caller still owns a
// valid list.
int srch3AppendInt(int *count, int *capacity, int **list, int value, int step) {
  if (*count >= *capacity) {
    int *grown = static_cast<int *>(
        UTL_DMEM_REALLOC(*list, sizeof(int) * static_cast<size_t>(*capacity + step), __FILE__, __LINE__));
    if (grown == nullptr) return 0;
    *list = grown;
    *capacity += step;
  }
  (*list)[(*count)++] = value;
  return 1;
}

extern "C" {

int DB_SRCH3_SEARCH_IS_TIMEOUT(void) {
  // A stop counts as a timeout only while no hit is recorded; a search stopped after a hit reports
  // 0.
  return __atomic_load_n(&gSrch3Stop, __ATOMIC_SEQ_CST) != 0 && gSrch3HitRecorded == 0 ? 1 : 0;
}

void DB_SRCH3_GET_SEARCH_CNTS(int *candidates, int *iterations) {
  if (candidates != nullptr) *candidates = gSrch3Candidates;
  if (iterations != nullptr) *iterations = gSrch3Iterations;
}

void DB_SRCH3_INIT_NO_COORD_COUNT(void) { gSrch3NoCoordCount = 0; }
void DB_SRCH3_INCR_NO_COORD_COUNT(void) { ++gSrch3NoCoordCount; }
int DB_SRCH3_GET_NO_COORD_COUNT(void) { return gSrch3NoCoordCount; }

void DB_SRCH3_CLEAR_FEAT_STATUS(Srch3Handle *handle) {
  if (handle == nullptr || handle->pharmacophore == nullptr || handle->featureStatus == nullptr) return;
  int features = handle->pharmacophore->features.count;
  for (int f = 0; f < features; ++f) {
    Srch3FeatureStatus &status = handle->featureStatus[f];
    status.currentCandidate = -1;
    status.fitKey = -1.0;
    // Every cached site is cleared: values may be cached before the 2D stage
    // has counted the candidates.
    if (status.valueStates != nullptr)
      for (int c = 0; c < status.valueCapacity; ++c) status.valueStates[c] = 0;
    // The weights are a features by features matter: each feature's row has one entry per feature,
    // hence the different bound from the site loop.
    if (status.radixWeights != nullptr)
      for (int w = 0; w < features; ++w) status.radixWeights[w] = 0;
  }
}

}  // extern "C"
