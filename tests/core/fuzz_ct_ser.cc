// libFuzzer target of the image readers: any bytes read as a binary image
// file are restored or refused without a crash or a leak (ct_ser_fuzz_check.h).
// Seeds: the files of tests/data/ser_fuzz_corpus/, which the suite also runs.
// Restores report nothing on stderr; run as it is.
#include <stddef.h>
#include <stdint.h>

#include "core/ct_ser_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool warm = (DB_CT_DELETE_CT(DB_IMPORT_KPX("CHet")), UTL_ERROR_CLEAR(), true);
  (void)warm;
  if (!kpxfuzz::checkImageFile(data, size).empty()) __builtin_trap();
  return 0;
}
