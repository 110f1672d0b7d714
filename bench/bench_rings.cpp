// Ring perception speed over a shared molecule set, molecules per second
// (best of three): ring flags, count and smallest rings alone, then with the
// aromatic ring table; then single tables of 10,000 atoms.
//
//   bench_rings [file.kpx]     (default: the shared wehi10k set)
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
    for (CtTable *ct : cts) {
      ct->ringLevel = 0;  // as after a change: everything is perceived again
      work(ct);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (seconds > 0 && cts.size() / seconds > best) best = cts.size() / seconds;
  }
  return best;
}

double secondsFor(CtTable *ct) {
  auto start = Clock::now();
  ct->ringLevel = 0;
  DB_CT_UTL_FIND_RINGS(ct);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

CtTable *bigTable(int n, bool ladder) {
  CtTable *ct = DB_CT_CREATE_CT(n, 2 * n);
  for (int i = 0; i < n; ++i) DB_CT_CREATE_ELEM_ATOM(ct, "C");
  if (!ladder) {
    for (int i = 1; i < n; ++i) DB_CT_CREATE_BOND(ct, i, i + 1);
    DB_CT_CREATE_BOND(ct, n, 1);  // one ring through every atom
    return ct;
  }
  for (int i = 0; i + 1 < n / 2; ++i) {
    DB_CT_CREATE_BOND(ct, 2 * i + 1, 2 * i + 3);
    DB_CT_CREATE_BOND(ct, 2 * i + 2, 2 * i + 4);
  }
  for (int i = 0; i < n / 2; ++i) DB_CT_CREATE_BOND(ct, 2 * i + 1, 2 * i + 2);
  return ct;
}

}  // namespace

int main(int argc, char **argv) {
  std::string path = argc > 1 ? argv[1] : std::string(KPX_SHARED_DATA_DIR) + "/wehi10k.kpx";
  std::vector<CtTable *> cts = readStructuresOrSay(path);
  if (cts.empty()) return 1;
  std::printf("%zu molecules from %s\n", cts.size(), path.c_str());
  std::printf("ring perception            %10.0f molecules/s\n",
              bestRate(cts, [](CtTable *ct) { DB_CT_UTL_FIND_RINGS(ct); }));
  std::printf("with aromatic ring table   %10.0f molecules/s\n", bestRate(cts, [](CtTable *ct) {
                DB_CT_UTL_FIND_RINGS(ct);
                DB_CT_RINGS_FindAromaticRings(ct);
              }));
  long rings = 0, aromatic = 0;
  for (CtTable *ct : cts) {
    int value = 0;
    rings += ct->ringCount;
    if (DB_CT_GET_CT_ATTR(ct, CtCtNumAromRings, &value)) aromatic += value;
    UTL_ERROR_CLEAR();
  }
  std::printf("rings %ld, aromatic rings %ld\n", rings, aromatic);
  for (CtTable *ct : cts) DB_CT_DELETE_CT(ct);

  CtTable *ladder = bigTable(10000, true);
  CtTable *cycle = bigTable(10000, false);
  std::printf("10,000-atom ladder (4,999 rings)   %8.3f s\n", secondsFor(ladder));
  std::printf("10,000-atom single ring            %8.3f s\n", secondsFor(cycle));
  DB_CT_DELETE_CT(ladder);
  DB_CT_DELETE_CT(cycle);
  return 0;
}
