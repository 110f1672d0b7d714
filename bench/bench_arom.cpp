// Aromaticity normalisation speed over the Kekule writing of a shared
// molecule set, and Kekule assignment over its aromatic writing, molecules
// per second (one pass each: the calls change their input).
//
//   bench_arom [kekule.kpx aromatic.kpx]   (default: the shared wehi10k pair)
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_sets.h"

int main(int argc, char **argv) {
  std::string path = argc > 1 ? argv[1] : std::string(KPX_SHARED_DATA_DIR) + "/wehi10k-kekule.kpx";
  std::vector<CtTable *> cts = readStructuresOrSay(path);
  if (cts.empty()) return 1;
  CtTable *warm = DB_IMPORT_KPX("C");  // loads the default rules outside the timing
  DB_CT_NORM_AROM(warm);
  DB_CT_DELETE_CT(warm);
  auto start = std::chrono::steady_clock::now();
  long changed = 0, failed = 0;
  for (CtTable *ct : cts) {
    int count = 0;
    if (DB_CT_NORM_AROM_CNT(ct, &count)) changed += count;
    else ++failed;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu molecules from %s\n", cts.size(), path.c_str());
  std::printf("aromaticity normalisation  %10.0f molecules/s (%ld bonds made aromatic, %ld failed)\n",
              seconds > 0 ? cts.size() / seconds : 0.0, changed, failed);
  for (CtTable *ct : cts) DB_CT_DELETE_CT(ct);

  std::string aromaticPath = argc > 2 ? argv[2] : std::string(KPX_SHARED_DATA_DIR) + "/wehi10k.kpx";
  std::vector<CtTable *> aromatic = readStructures(aromaticPath);
  CtTable *ring = DB_IMPORT_KPX("C[1]H:CH:CH:CH:CH:CH:@1");  // loads the default Kekule rules
  DB_CT_KEKULE(ring);
  DB_CT_DELETE_CT(ring);
  start = std::chrono::steady_clock::now();
  long kekuleFailed = 0;
  for (CtTable *ct : aromatic) {
    if (!DB_CT_KEKULE(ct)) ++kekuleFailed;
    UTL_ERROR_CLEAR();
  }
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu molecules from %s\n", aromatic.size(), aromaticPath.c_str());
  std::printf("kekule assignment          %10.0f molecules/s (%ld failed)\n",
              seconds > 0 ? aromatic.size() / seconds : 0.0, kekuleFailed);
  for (CtTable *ct : aromatic) DB_CT_DELETE_CT(ct);
  return 0;
}
