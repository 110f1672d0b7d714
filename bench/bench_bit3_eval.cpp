// 3D screens with the shipped bin file over ligands3d.kpx: structures per
// second at conformation counts 1 and 20 (rigid searches, bump scale 0.8),
// the bitmap's size and the bits set on average.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "bench_sets.h"
#include "kpxchem.h"

// Returns 1 only when no structures are read or the bin file gives no bits; structures that fail
// later are counted in the report and the exit code stays 0.
int main() {
  const std::string dir = KPX_SHARED_DATA_DIR;
  std::vector<CtTable *> cts = readStructuresOrSay(dir + "/ligands3d.kpx");
  if (cts.empty()) return 1;
  const std::string bins = std::string(KPX_BENCH_SOURCE_DIR) + "/../tables/BinBounds.def";
  int fileCount = 0;
  const int bits = DB_BIT3_INIT(1, bins.c_str(), &fileCount, 12345);
  if (bits == 0) {
    fprintf(stderr, "cannot read %s\n", bins.c_str());
    return 1;
  }
  printf("%zu structures, %d bits, %d bytes per bitmap, file conformation count %d\n", cts.size(), bits,
         DB_BIT3_GET_NUM_BYTES(), fileCount);
  for (int conformations : {1, 20}) {
    // Each conformation count gets its own clock and totals; the time covers bitmap allocation and
    // release as well as the evaluation.
    auto start = std::chrono::steady_clock::now();
    long setTotal = 0, screened = 0;
    int failed = 0;
    for (CtTable *ct : cts) {
      uint32_t *bitmap = DB_BIT3_ALLOC_BITMAP(1);
      // The call takes count by address and it is read back below, so it starts again from
      // conformations for every structure.
      int setCount = 0, count = conformations;
      if (bitmap == nullptr || !DB_BIT3_EVALUATE(ct, bitmap, &setCount, 0, 1, 0, 0.8, &count, nullptr)) {
        ++failed;
        UTL_ERROR_CLEAR();
      } else {
        setTotal += setCount;
        screened += count;
      }
      // Reached after success and failure alike, so no bitmap outlives its structure.
      UTL_DMEM_FREE(bitmap, __FILE__, __LINE__);
    }
    const double seconds = secondsSince(start);
    // Averages divide by all structures, failed ones included: 9000 bits over 100 structures with
    // 10 failed prints 90.0.
    printf("count %2d: %.2f s, %.1f structures/s, %.1f conformations screened and %.1f bits set on average, "
           "%d failed, peak %ld kB\n",
           conformations, seconds, cts.size() / seconds, (double)screened / cts.size(),
           (double)setTotal / cts.size(), failed, peakResidentKb());
  }
  for (CtTable *ct : cts) DB_CT_DELETE_CT(ct);
  return 0;
}
