// libFuzzer target of the KPX3D parser: any text gives a query or a message,
// or fails cleanly, without a crash or a leak (pharmacophore/pd_kpx3d_fuzz_check.h).
// Seeds: one text a line of tests/data/kpx3d_fuzz_corpus.kpx3d, which the
// suite runs through the same check. Embedded KPX faults are reported on
// stderr: run with -close_fd_mask=2.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "pharmacophore/pd_kpx3d_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool warm = kpxfuzz::warmKpx3d();
  (void)warm;
  std::string text(reinterpret_cast<const char *>(data), size);
  std::string fault = kpxfuzz::checkKpx3dText(text);
  if (!fault.empty()) {
    fprintf(stderr, "%s: %s\n", fault.c_str(), text.c_str());
    __builtin_trap();
  }
  return 0;
}
