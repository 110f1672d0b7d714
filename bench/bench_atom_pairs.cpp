// Atom-pair fingerprints with bench/atom_pairs.def: topological distances
// over wehi10k.kpx and the same definition with 3D distances over
// ligands3d.kpx; fingerprints per second (best of three) and the process's
// peak resident size with the set read and after fingerprinting it.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_screen_defs.h"
#include "bench_sets.h"
#include "kpxchem.h"

namespace {

// Fingerprints of every structure, best of three; the failures of a pass.
double rate(BitsApDef *def, const std::vector<CtTable *> &cts, int *failed) {
  std::vector<unsigned int> fp((size_t)(BITS_AP_GET_NBITS(def) + 31) / 32);
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    *failed = 0;
    auto start = std::chrono::steady_clock::now();
    for (CtTable *ct : cts) {
      if (!BITS_AP_CT_COMPUTE_FP_DEF(def, ct, fp.data())) {
        ++*failed;
        UTL_ERROR_CLEAR();
      }
    }
    const double seconds = secondsSince(start);
    best = std::max(best, cts.size() / seconds);
  }
  return best;
}

}  // namespace

int main() {
  setenv("KQ_QVX", "1", 0);
  const std::string data = KPX_SHARED_DATA_DIR;
  const std::string path = std::string(KPX_BENCH_SOURCE_DIR) + "/atom_pairs.def";
  BitsApDef *topological = BITS_AP_CREATE_DEF(path.c_str());
  BitsApDef *geometric = createSpaceAtomPairDef(path);
  if (topological == nullptr || geometric == nullptr) return 1;
  printf("%s: %d bits\n", path.c_str(), BITS_AP_GET_NBITS(topological));

  struct Run {
    const char *set;
    BitsApDef *def;
    const char *what;
  } runs[] = {{"wehi10k.kpx", topological, "topological"}, {"ligands3d.kpx", geometric, "geometric"}};
  for (const Run &run : runs) {
    std::vector<CtTable *> cts = readStructuresOrSay(data + "/" + run.set);
    if (cts.empty()) return 1;
    int failed = 0;
    const long readPeak = peakResidentKb();
    const double perSecond = rate(run.def, cts, &failed);
    printf("%s %s: %zu molecules, %.0f fingerprints/s, %d failed, peak %ld kB read, %ld kB after\n", run.set,
           run.what, cts.size(), perSecond, failed, readPeak, peakResidentKb());
    for (CtTable *ct : cts) DB_CT_DELETE_CT(ct);
  }
  BITS_AP_DEF_FREE(topological);
  BITS_AP_DEF_FREE(geometric);
  return 0;
}
