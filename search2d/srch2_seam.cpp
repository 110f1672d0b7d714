// Calls of the 2D search that the core needs before the search itself exists.
#include "kpxchem/search2d.h"

#include "rarozoduz.h"

extern "C" {

// First version: a pattern is a single tracked block; its working records come with the search.
KPX_API int DB_SRCH2_CLOSE_PATTERN(DbSrch2Pattern *pattern) {
  UTL_DMEM_FREE(pattern, __FILE__, __LINE__);
  return 1;
}

}  // extern "C"
