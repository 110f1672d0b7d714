// The search's later stage in its first version: the conformation loop is
// not built yet and fails.
#include "srch3_internal.h"

namespace {
int notBuilt(const char *step) {
  UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "NOT_BUILT", step);
  return 0;
}
}  // namespace

int dbSrch3DoSearch(Srch3Handle *) { return notBuilt("dbSrch3DoSearch"); }
