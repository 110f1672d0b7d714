// Changing the bound coordinate set and binding fitting slots to it.
#include <initializer_list>

#include "srch3_fit_internal.h"

/* Resets what belongs to the bound coordinate set, as at every change of
 * it: slot links, feature statuses, memo rows and fit caches. */
static void srch3ResetCoordinateSetState(Srch3Handle *handle) {
  handle->distanceSlot = handle->checkSlot = handle->searchSlot = nullptr;
  handle->fittedSlot = handle->finalSlot = nullptr;
  DB_SRCH3_CLEAR_FEAT_STATUS(handle);
  PdPharmacophore *query = handle->pharmacophore;
  for (int c = 0; handle->constraintSlots != nullptr && c < query->constraints.count; ++c) {
    Srch3ConstraintSlot &slot = handle->constraintSlots[c];
    // Keys that srch3FitKey gives for cacheable values are zero or above, so -1.0 matches none of
    // them and forces a fresh computation.
    slot.fitKey = -1.0;
    // The rows are freed through the pointer array, so they must go before the array itself.
    // Clearing the pointer and the allocated count together keeps a second reset from freeing them
    // again.
    for (int r = 0; r < slot.memoRowsAllocated; ++r) SRCH3_FREE(slot.memoRowPointers[r]);
    SRCH3_FREE(slot.memoRowPointers);
    slot.memoRowPointers = nullptr;
    slot.memoRowsAllocated = 0;
    slot.memoRows = -1;
    if (slot.radixWeights != nullptr)
      for (int w = 0; w < query->features.count; ++w) slot.radixWeights[w] = 0;
  }
}

// Returns 1 on success and 0 with an error set. All checks come before the reset, so a refused set
// leaves the previous binding and its caches as they were. The handle keeps the pointer it is
// given here, not a copy.
int srch3BindCoordinateSet(Srch3Handle *handle, int attribute) {
  CtTable *ct = handle->structure;
  double *points = nullptr;
  int count = 0;
  // Zero in coordinateSetId means that nothing is bound yet, so attribute ids must be positive.
  // The set must cover the structure: 20 points for 24 atoms are refused.
  if (attribute <= 0 || !DB_CT_GET_CT_ATTR_BY_ID(ct, attribute, CtCtCoord3d, &points, &count) || points == nullptr ||
      count < ct->atomCount) {
    if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "BAD_COORDINATES", "dbSrch3ChangeCoordSets");
    UTL_ERROR_ADD_TRACE("dbSrch3ChangeCoordSets");
    return 0;
  }
  if (handle->coordinateSetId != 0) srch3ResetCoordinateSetState(handle);
  handle->coordinateSetId = attribute;
  handle->coordinates = points;
  return 1;
}

DtSupport *srch3BindFittingSlot(Srch3Handle *handle, int number, const double *coordinates, int numerical) {
  if (number == 3) srch3ForgetRestoredSlot();
  DtSupport *dt = DB_DT_CREATE_SUPPORT(number);
  if (dt != nullptr) {
    double ringTolerance = srch3RingTolerance();
    if (ringTolerance > 0.0) DB_DT_SET_RING_TOLERANCE(dt, ringTolerance);
    DB_DT_SET_AMIDE_TOLERANCE(dt, handle->options->amideTolerance);
    if (numerical) DB_DT_SET_NUMERICAL_DERIVATIVES(dt, 1);
  }
  // The tolerances above are set before the structure is bound. On failure the caller gets null,
  // and links to this slot are cleared so that later steps do not take it for a bound one.
  if (dt == nullptr || !DB_DT_SET_CT(dt, handle->structure, 0, handle->options->flexibleRings, coordinates)) {
    // A slot left unbound is named by no link of the handle.
    for (DtSupport **link : {&handle->distanceSlot, &handle->checkSlot, &handle->searchSlot, &handle->fittedSlot,
                             &handle->finalSlot})
      if (dt != nullptr && *link == dt) *link = nullptr;
    UTL_ERROR_ADD_TRACE("dbSrch3GetDtSupport");
    return nullptr;
  }
  return dt;
}
