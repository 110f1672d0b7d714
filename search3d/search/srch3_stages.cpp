// The search's later stages in their first versions: spatial connectivity
// and the conformation loop are not built yet and fail.
#include "srch3_internal.h"

namespace {
int notBuilt(const char *step) {
  UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "NOT_BUILT", step);
  return 0;
}
}  // namespace

int dbSrch3SpatialConnectivity(Srch3Handle *) { return notBuilt("dbSrch3SpatialConnectivity"); }
int dbSrch3DoSearch(Srch3Handle *) { return notBuilt("dbSrch3DoSearch"); }
