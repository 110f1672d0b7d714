// Definition-file loader shared by every table reader of the library.
#include "kpxchem/core/ct_load.h"

#include <cstdio>

#include "rarozoduz.h"

extern "C" {

KPX_API int DB_CT_LOAD_DEF_FILE(const char *path, void *arg, int hashComments, DbCtDefLineFn fn) {
  FILE *file = path ? std::fopen(path, "r") : nullptr;
  if (!file) {
    UTL_ERROR_SET("DB_CT", "LOAD_DEF_FILE", "ERROR", "OPEN_FAILED", "DB_CT_LOAD_DEF_FILE");
    return 0;
  }
  // Without a callback nothing can be delivered; read nothing rather than report success.
  if (!fn) {
    std::fclose(file);
    return 0;
  }
  UTL_SCAN_PUSH();
  const char *comment = hashComments ? "#" : nullptr;
  int result = 1;
  char *line = nullptr;
  while (UTL_SCAN_GETS(file, "\\", comment, &line) != -1) {
    result = fn(line, arg);
    if (result <= 0) break;
  }
  // The scanner also answers -1 when it runs out of memory or the read fails:
  // that is no end of file, so the load must not look complete.
  if (result > 0 && !std::feof(file)) {
    if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("DB_CT", "LOAD_DEF_FILE", "ERROR", "READ_FAILED", "DB_CT_LOAD_DEF_FILE");
    UTL_ERROR_ADD_TRACE("DB_CT_LOAD_DEF_FILE");
    result = 0;
  }
  UTL_SCAN_POP();
  std::fclose(file);
  return result;
}

KPX_API int DB_CT_LOAD_DEF_SOURCE_IS_ORACLE(void) { return 0; }

}  // extern "C"
