// The property the image fuzz target checks, shared with the suite, which
// runs the target's corpus (tests/data/ser_fuzz_corpus/) through it: any
// bytes read as a binary image file are restored or refused, in every mode
// and with the fast flag, without a crash or a leak, and a restored CT can be
// walked and copied.
#ifndef KPX_TESTS_CORE_CT_SER_FUZZ_CHECK_H
#define KPX_TESTS_CORE_CT_SER_FUZZ_CHECK_H

#include <stdio.h>

#include <string>

#include "kpxchem.h"

namespace kpxfuzz {

// Empty when the property holds, else what went wrong.
inline std::string checkImageFile(const unsigned char *data, size_t size) {
  long blocks = UTL_DMEM_LIVE_BLOCKS();
  for (int mode = 0; mode <= 2; ++mode) {
    for (int fast = 0; fast <= 1; ++fast) {
      FILE *stream = fmemopen(size ? (void *)data : (void *)"", size, "rb");
      if (stream == nullptr) return "fmemopen failed";
      DbCtSerBuffer *buffer = nullptr;
      int read = DB_CT_SER_GET_FROM_FILE_BIN(stream, &buffer);
      fclose(stream);
      CtTable *ct = nullptr;
      if (read && DB_CT_SER_CT_RESTORE(buffer, &ct, mode, fast)) {
        // Walk what came back: a copy reads every record.
        CtTable *copy = DB_CT_UTL_DUP_CT(ct, 0);
        DB_CT_DELETE_CT(copy);
        DB_CT_SER_DELETE_CT(ct);
      } else {
        DB_CT_SER_FREE(buffer);
      }
      UTL_ERROR_CLEAR();
    }
  }
  if (UTL_DMEM_LIVE_BLOCKS() != blocks) return "tracked blocks leaked";
  return "";
}

}  // namespace kpxfuzz

#endif
