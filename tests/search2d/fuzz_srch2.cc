// libFuzzer target of the 2D search: a fuzzed pattern searched over a few
// fixed molecules never crashes or leaks, and a structure searched for itself
// finds itself (support/fuzz_checks.h). Seeds: tests/data/srch2_fuzz_patterns.kpx,
// one text a line (the suite runs them through the same check). Run with
// -close_fd_mask=2: the reader reports refused texts on stderr.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "support/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static CtTable *molecules[4];
  static bool warm = kpxfuzz::warmUp() && [] {
    const char *texts[4] = {"NH(NHC(=O)C[1]HCH2CH2CH2@1)C[2]:CH:CH:C(:CH:CH:@2)C(CH3)(CH3)CH3",
                            "C[1]:C:C:C:C:C:@1CN(C)C", "NCH(CSH)C(=O)OH", "ClCH=CHBr"};
    for (int i = 0; i < 4; ++i) {
      molecules[i] = DB_IMPORT_KPX(texts[i]);
      if (molecules[i]) DB_SRCH2_INIT_STRUCTURE(molecules[i], 0);
    }
    UTL_ERROR_CLEAR();
    return kpxfuzz::searchFault("C[1]:C:C:C:C:C:@1Cl", molecules, 4).empty();
  }();
  (void)warm;
  std::string text(reinterpret_cast<const char *>(data), size);
  long blocks = kpxfuzz::liveBlocks();
  kpxfuzz::stopOnFault("search", text, kpxfuzz::searchFault(text, molecules, 4), blocks);
  return 0;
}
