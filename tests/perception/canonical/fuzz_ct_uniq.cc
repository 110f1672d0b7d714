// libFuzzer target of canonical KPX: any text the reader accepts, numbered
// canonically and written, reads back to a CT whose canonical text is the
// same (support/fuzz_checks.h, which lists the forms it normalises). Seeds: tests/data/kpx_fuzz_corpus.kpx,
// one text a line (the suite runs them through the same check). Run with
// -close_fd_mask=2: the reader reports refused texts on stderr.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "support/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool warm = kpxfuzz::warmUp();
  (void)warm;
  std::string text(reinterpret_cast<const char *>(data), size);
  long blocks = kpxfuzz::liveBlocks();
  kpxfuzz::stopOnFault("canonical", text, kpxfuzz::writingFault(text, true), blocks);
  return 0;
}
