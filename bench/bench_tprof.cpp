// Random conformers from the shipped torsion profile over a set with 3D
// coordinates: conformers per second, and how many node-pair bumps a
// generation sums against summing all pairs at every bump total.
//
//   bench_tprof [set.kpx [conformers per molecule]]   (default: ligands3d, 50)
//
// The pair counts are the module's own figures, so this program builds the
// module's objects in (bench/CMakeLists.txt) and reads them from its state.
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_sets.h"
#include "tprof_internal.h"

int main(int argc, char **argv) {
  std::string path = argc > 1 ? argv[1] : std::string(KPX_SHARED_DATA_DIR) + "/ligands3d.kpx";
  int perMolecule = argc > 2 ? atoi(argv[2]) : 50;
  std::vector<CtTable *> cts = readStructuresOrSay(path);
  if (cts.empty()) return 1;
  setenv("KQ_QVX", "1", 0);
  SetReportLevel(-1);
  if (!TPROF_INIT_CONF(nullptr, 0, 12345, 0.85)) {
    std::printf("the default torsion profile did not load\n");
    return 1;
  }
  std::printf("%zu molecules from %s, %d conformers each\n", cts.size(), path.c_str(), perMolecule);

  double prepareSeconds = 0.0, generateSeconds = 0.0;
  long conformers = 0, flexible = 0, rotatable = 0;
  long long summed = 0, allPairs = 0;
  for (CtTable *ct : cts) {
    auto start = std::chrono::steady_clock::now();
    int bonds = TPROF_CT_Initialize(ct, 2);
    prepareSeconds += secondsSince(start);
    TprofTreeStore *store = tprofPrepared().store;
    if (store == nullptr) continue;
    rotatable += bonds;
    flexible += bonds > 0;
    long long pairs = (long long)store->tree.nodeCount * (store->tree.nodeCount - 1) / 2;
    long long summedBefore = store->pairBumps, totalsBefore = store->bumpTotals;
    start = std::chrono::steady_clock::now();
    for (int c = 0; c < perMolecule; ++c) conformers += TPROF_CT_GenerateRandomConformer(ct);
    generateSeconds += secondsSince(start);
    summed += store->pairBumps - summedBefore;
    allPairs += (store->bumpTotals - totalsBefore) * pairs;
    TPROF_CT_Clean();
  }
  std::printf("prepared (mode 2)          %10.0f molecules/s, %ld flexible, %.2f rotatable bonds a molecule\n",
              prepareSeconds > 0 ? cts.size() / prepareSeconds : 0.0, flexible, (double)rotatable / cts.size());
  std::printf("generated                  %10.0f conformers/s (%ld conformers in %.3f s)\n",
              generateSeconds > 0 ? conformers / generateSeconds : 0.0, conformers, generateSeconds);
  std::printf("node-pair bumps summed     %10.1f a conformer, against %.1f for all pairs at every total (%.1f%%)\n",
              conformers > 0 ? (double)summed / conformers : 0.0, conformers > 0 ? (double)allPairs / conformers : 0.0,
              allPairs > 0 ? 100.0 * summed / allPairs : 0.0);
  for (CtTable *ct : cts) DB_CT_DELETE_CT(ct);
  TPROF_COMPLETE();
  return 0;
}
