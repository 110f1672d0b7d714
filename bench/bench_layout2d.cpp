// 2D layout speed over a shared molecule set, molecules per second (best of
// three) and milliseconds per molecule.
//
//   bench_layout2d [file.kpx]     (default: the shared wehi10k set)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_sets.h"

int main(int argc, char **argv) {
  using Clock = std::chrono::steady_clock;
  std::string path = argc > 1 ? argv[1] : std::string(KPX_SHARED_DATA_DIR) + "/wehi10k.kpx";
  std::vector<CtTable *> cts = readStructuresOrSay(path);
  if (cts.empty()) return 1;
  size_t most = 0;
  for (CtTable *ct : cts) most = std::max(most, (size_t)ct->atomCount);
  std::vector<double> xyz(3 * most + 3);
  double best = 0;
  long failed = 0;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    for (CtTable *ct : cts)
      if (DB_CT_2D_COORD_GEN(ct, xyz.data()) != 1) {
        ++failed;
        UTL_ERROR_CLEAR();
      }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (seconds > 0 && cts.size() / seconds > best) best = cts.size() / seconds;
  }
  printf("2D layout: %zu molecules, %.0f molecules/s, %.3f ms per molecule, %ld failed\n", cts.size(), best,
         1000.0 / best, failed);
  for (CtTable *ct : cts) DB_CT_DELETE_CT(ct);
  return failed == 0 ? 0 : 1;
}
