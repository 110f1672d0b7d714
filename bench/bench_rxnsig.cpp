// Atom signature lists per second over a shared molecule set (best of
// three): one list per molecule, then the comparison of each list with the
// list of the same molecule, as the mapping driver compares the two sides.
//
//   bench_rxnsig [file.kpx]     (default: the shared wehi10k set)
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_sets.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Work>
double bestRate(const std::vector<CtTable *> &cts, Work work) {
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    for (CtTable *ct : cts) work(ct);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (seconds > 0 && cts.size() / seconds > best) best = cts.size() / seconds;
  }
  return best;
}

// The list's record count.
int signatureList(CtTable *ct, bool compare) {
  RxnUtlSigList list = {};
  list.ctCount = 1;
  int records = 0;
  if (RXN_UTL_GEN_ATOM_SIGNATURES(&ct, 1, ct->atomCount, &list, nullptr)) {
    records = list.recordCount;
    if (compare) {
      RxnUtlSigList *onlyA = nullptr, *onlyB = nullptr;
      RXN_UTL_MIN_UED(&list, &list, &onlyA, &onlyB);
    }
  }
  RXN_UTL_FREE_ATOM_SIG(&list);
  return records;
}

}  // namespace

int main(int argc, char **argv) {
  std::string path = argc > 1 ? argv[1] : std::string(KPX_SHARED_DATA_DIR) + "/wehi10k.kpx";
  std::vector<CtTable *> cts = readStructuresOrSay(path);
  if (cts.empty()) return 1;
  std::printf("%zu molecules from %s\n", cts.size(), path.c_str());
  std::printf("atom signature lists       %10.0f molecules/s\n",
              bestRate(cts, [](CtTable *ct) { signatureList(ct, false); }));
  std::printf("lists and their comparison %10.0f molecules/s\n",
              bestRate(cts, [](CtTable *ct) { signatureList(ct, true); }));
  long records = 0;
  for (CtTable *ct : cts) records += signatureList(ct, false);
  std::printf("records %ld\n", records);
  for (CtTable *ct : cts) DB_CT_DELETE_CT(ct);
  return 0;
}
