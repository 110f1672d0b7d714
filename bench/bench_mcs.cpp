// Maximum common substructure of each pair of consecutive molecules of a
// congeneric series: pairs per second, and per pair the result's atom and
// bond counts and whether the time limit ended the search, written to a
// table (pair, atoms, bonds, timed out) with their distribution on stdout.
//
//   bench_mcs [file.kpx [table.tsv]]   (default: the shared chembl1017 set,
//                                       mcs_pairs.tsv in the build's bench/;
//                                       bench/mcs_pairs.tsv of the tree is a
//                                       recorded run, left as it is)
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_sets.h"

int main(int argc, char **argv) {
  using Clock = std::chrono::steady_clock;
  std::string path = argc > 1 ? argv[1] : std::string(KPX_SHARED_DATA_DIR) + "/chembl1017.kpx";
  std::string tablePath = argc > 2 ? argv[2] : std::string(KPX_BENCH_OUTPUT_DIR) + "/mcs_pairs.tsv";
  std::vector<CtTable *> cts = readStructuresOrSay(path);
  if (cts.size() < 2) return 1;
  FILE *table = fopen(tablePath.c_str(), "w");
  if (table == nullptr) {
    fprintf(stderr, "cannot write %s\n", tablePath.c_str());
    return 1;
  }
  fprintf(table, "pair\tatoms\tbonds\ttimed_out\n");
  std::map<int, int> atomsSeen;
  long failed = 0, timedOut = 0, pairs = 0;
  auto start = Clock::now();
  for (size_t i = 0; i + 1 < cts.size(); ++i) {
    CtTable *pair[2] = {cts[i], cts[i + 1]};
    int count = 0, hits = 0, examined = 0, runs = 0;
    CtTable **results = nullptr;
    int before = MCS_GET_NUM_TIMEOUTS(&runs);
    int ok = DB_CT_MCS(2, pair, 1, 0, 0, 0, 0, 0, 0, 0, 10, 0, &count, &results, nullptr, &hits, &examined, 0);
    int timeout = MCS_GET_NUM_TIMEOUTS(&runs) - before;
    ++pairs;
    if (!ok || count < 1) {
      ++failed;
      UTL_ERROR_CLEAR();
      fprintf(table, "%zu\t0\t0\t%d\n", i + 1, timeout);
    } else {
      fprintf(table, "%zu\t%d\t%d\t%d\n", i + 1, results[0]->atomCount, results[0]->bondCount, timeout);
      ++atomsSeen[results[0]->atomCount];
    }
    timedOut += timeout;
    for (int k = 0; k < count; ++k) DB_CT_DELETE_CT(results[k]);
    UTL_DMEM_FREE(results, __FILE__, __LINE__);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  fclose(table);
  printf("MCS of consecutive pairs: %ld pairs, %.2f pairs/s, %ld timed out, %ld without a result\n", pairs,
         pairs / seconds, timedOut, failed);
  printf("result atoms: pairs\n");
  for (const auto &entry : atomsSeen) printf("%d: %d\n", entry.first, entry.second);
  for (CtTable *ct : cts) DB_CT_DELETE_CT(ct);
  return failed == 0 ? 0 : 1;
}
