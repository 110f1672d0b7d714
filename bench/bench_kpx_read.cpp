// KPX reading speed over a shared molecule set: molecules per second for the
// full reader and its fast mode (best of three), then the memory of holding
// the whole set parsed.
//
//   bench_kpx_read [file.kpx]     (default: the shared wehi10k set)
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_sets.h"

namespace {

template <typename Parse>
double bestRate(const std::vector<std::string> &texts, Parse parse) {
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    for (const std::string &text : texts) DB_CT_DELETE_CT(parse(text.c_str()));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > 0 && texts.size() / seconds > best) best = texts.size() / seconds;
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  std::string path = argc > 1 ? argv[1] : std::string(KPX_SHARED_DATA_DIR) + "/wehi10k.kpx";
  std::vector<std::string> texts = readLines(path);
  if (texts.empty()) {
    std::fprintf(stderr, "no molecules in %s\n", path.c_str());
    return 1;
  }
  std::printf("%zu molecules from %s\n", texts.size(), path.c_str());
  std::printf("DB_IMPORT_KPX          %10.0f molecules/s\n",
              bestRate(texts, [](const char *t) { return DB_IMPORT_KPX(t); }));
  std::printf("DB_IMPORT_KPX_FAST(1)  %10.0f molecules/s\n",
              bestRate(texts, [](const char *t) { return DB_IMPORT_KPX_FAST(t, 1); }));

  std::vector<CtTable *> held;
  held.reserve(texts.size());
  for (const std::string &text : texts) held.push_back(DB_IMPORT_KPX(text.c_str()));
  std::printf("whole set held: %.1f MB tracked heap, peak resident %.1f MB\n", UTL_DMEM_LIVE_BYTES() / 1048576.0,
              peakResidentKb() / 1024.0);
  for (CtTable *ct : held) DB_CT_DELETE_CT(ct);
  return 0;
}
