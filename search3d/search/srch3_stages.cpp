// The search's later stages in their first versions: the 2D stage searches
// the merged 2D query plainly; the feature-site mapping passes a query
// without macro references; bond paths, spatial connectivity and the
// conformation loop are not built yet and fail.
#include "srch3_internal.h"

namespace {
int notBuilt(const char *step) {
  UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "NOT_BUILT", step);
  return 0;
}
}  // namespace

int dbSrch3Do2dSearch(Srch3Handle *handle, int slot, int maxHits) {
  PdPharmacophore *query = handle->pharmacophore;
  Srch3PatternSlot &pattern = handle->patternSlots[slot];
  CtTable *ct = slot == query->structures.count ? query->prefilterCt : query->structures.records[slot];
  // The compiled pattern belongs to the query, which closes it when destroyed.
  DbSrch2Pattern *&compiled = query->compiledPatterns[slot];
  if (compiled == nullptr) {
    DbSrch2SrchCtrl ctrl{};
    if (!DB_SRCH2_OPEN_PATTERN(ct, &ctrl, &compiled)) {
      UTL_ERROR_ADD_TRACE("dbSrch3Do2dSearch");
      return 0;
    }
  }
  DB_SRCH2_SET_PATTERN_MAXHITS(compiled, maxHits);
  if (!pattern.hitsBorrowed && pattern.hits != nullptr) DB_SRCH2_FREE_HITS(pattern.hits);
  pattern.hits = DB_SRCH2_SEARCH_PATTERN(compiled, handle->structure, 1);
  pattern.hitsBorrowed = 0;
  pattern.currentHit = -1;
  if (pattern.hits == nullptr) {
    UTL_ERROR_ADD_TRACE("dbSrch3Do2dSearch");
    return 0;
  }
  return 1;
}

int dbSrch3SetupFeatureMaps(Srch3Handle *handle) {
  if (handle->pharmacophore->macroRefs.count > 0) return notBuilt("dbSrch3SetupFeatureMaps") - 1;
  return 1;
}

int dbSrch3SetupBondPaths(Srch3Handle *) { return notBuilt("dbSrch3SetupBondPaths") - 1; }
int dbSrch3SpatialConnectivity(Srch3Handle *) { return notBuilt("dbSrch3SpatialConnectivity"); }
int dbSrch3DoSearch(Srch3Handle *) { return notBuilt("dbSrch3DoSearch"); }
