// KPX writing speed over a shared molecule set: the set is read once, then
// DB_CT_KPX_GENERATE writes every structure in its stored order (best of
// three), molecules and characters per second.
//
//   bench_kpx_write [file.kpx]     (default: the shared wehi10k set)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_sets.h"

int main(int argc, char **argv) {
  std::string path = argc > 1 ? argv[1] : std::string(KPX_SHARED_DATA_DIR) + "/wehi10k.kpx";
  std::vector<CtTable *> cts = readStructuresOrSay(path);
  if (cts.empty()) return 1;
  double best = 1e300;
  size_t chars = 0;
  int failed = 0;
  for (int round = 0; round < 3; ++round) {
    chars = 0;
    failed = 0;
    auto start = std::chrono::steady_clock::now();
    for (CtTable *ct : cts) {
      char *text = DB_CT_KPX_GENERATE(ct);
      if (text == nullptr) {
        UTL_ERROR_CLEAR();
        ++failed;
        continue;
      }
      chars += std::strlen(text);
      UTL_DMEM_FREE(text, __FILE__, __LINE__);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
  }
  std::printf("%zu molecules from %s (%d not written)\n", cts.size(), path.c_str(), failed);
  std::printf("DB_CT_KPX_GENERATE     %10.0f molecules/s  %6.1f MB/s of text\n", cts.size() / best, chars / best / 1e6);
  for (CtTable *ct : cts) DB_CT_DELETE_CT(ct);
  return 0;
}
