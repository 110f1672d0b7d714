// KPX3D parsing of large queries: 10k to 80k features, each a centroid over a
// KPX item taken in turn from the shared substructure patterns. Prints the
// parse time, the tracked heap the parsed query holds and the peak resident
// size; both memory figures should grow in step with the text.
//
//   bench_kpx3d [patterns.kpx [features ...]]   (default: the shared patterns; 10k 20k 40k 80k)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_sets.h"

namespace {

std::string queryText(const std::vector<std::string> &items, int features) {
  std::string text;
  for (int i = 0; i < features; ++i)
    text += "CENTROID[NAME=F" + std::to_string(i) + ";KPX=" + items[(size_t)i % items.size()] + "]";
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  std::string path = argc > 1 ? argv[1] : std::string(KPX_SHARED_DATA_DIR) + "/patterns.kpx";
  std::vector<std::string> items = readLines(path);
  if (items.empty()) {
    std::fprintf(stderr, "no KPX items in %s\n", path.c_str());
    return 1;
  }
  std::printf("KPX items from %s (%zu)\n", path.c_str(), items.size());
  std::printf("%9s %11s %9s %17s %14s\n", "features", "text MB", "seconds", "query heap MB", "peak RSS MB");
  std::vector<int> sizes = {10000, 20000, 40000, 80000};
  if (argc > 2) sizes.clear();
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  for (int features : sizes) {
    std::string text = queryText(items, features);
    long bytesBefore = UTL_DMEM_LIVE_BYTES();
    PdPharmacophore *query = nullptr;
    const char *message = nullptr, *marked = nullptr;
    auto start = std::chrono::steady_clock::now();
    int result = DB_PD_KPX3D_PARSE(text.c_str(), &query, &message, &marked);
    double seconds = secondsSince(start);
    if (result != 1 || query == nullptr) {
      std::fprintf(stderr, "%d features not parsed: %s\n", features, message != nullptr ? message : "(no message)");
      UTL_ERROR_PRINT(stderr);
      return 1;
    }
    double heldMb = (double)(UTL_DMEM_LIVE_BYTES() - bytesBefore) / 1048576.0;
    std::printf("%9d %11.2f %9.2f %17.1f %14.1f\n", features, text.size() / 1048576.0, seconds, heldMb,
                peakResidentKb() / 1024.0);
    std::fflush(stdout);
    DB_PD_DESTROY_PHARMACOPHORE(query);
  }
  return 0;
}
