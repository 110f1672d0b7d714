// Canonical KPX throughput: parse + DB_CT_UNIQ + DB_CT_KPX_GENERATE over
// wehi10k.kpx in molecules per second, and the numbering time of generated
// tables of 1,000, 4,000 and 12,000 atoms (a chain with hetero atoms and a
// polystyrene-like polymer with phenyl rings).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_sets.h"

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

CtTable *chain(int n) {
  CtTable *ct = DB_CT_CREATE_CT(n, n);
  for (int i = 0; i < n; ++i) {
    DB_CT_CREATE_ELEM_ATOM(ct, i % 7 == 3 ? "O" : "C");
    if (i > 0) DB_CT_CREATE_XBOND(ct, i, i + 1, 1);
  }
  return ct;
}

CtTable *polystyrene(int atoms) {
  int units = atoms / 8;
  CtTable *ct = DB_CT_CREATE_CT(units * 8, units * 9);
  int previous = 0;
  for (int u = 0; u < units; ++u) {
    int c1 = DB_CT_CREATE_ELEM_ATOM(ct, "C");
    int c2 = DB_CT_CREATE_ELEM_ATOM(ct, "C");
    if (previous) DB_CT_CREATE_XBOND(ct, previous, c1, 1);
    DB_CT_CREATE_XBOND(ct, c1, c2, 1);
    int ring[6];
    for (int k = 0; k < 6; ++k) ring[k] = DB_CT_CREATE_ELEM_ATOM(ct, "C");
    for (int k = 0; k < 6; ++k) DB_CT_CREATE_XBOND(ct, ring[k], ring[(k + 1) % 6], 4);
    DB_CT_CREATE_XBOND(ct, c2, ring[0], 1);
    previous = c2;
  }
  return ct;
}

void throughput() {
  std::string path = std::string(KPX_SHARED_DATA_DIR) + "/wehi10k.kpx";
  std::vector<std::string> lines = readLines(path);
  if (lines.empty()) {
    std::printf("wehi10k: %s not found, skipped\n", path.c_str());
    return;
  }
  int done = 0, failed = 0;
  size_t chars = 0;
  auto start = std::chrono::steady_clock::now();
  for (const std::string &line : lines) {
    CtTable *ct = DB_IMPORT_KPX(line.c_str());
    char *text = ct != nullptr && DB_CT_UNIQ(ct) ? DB_CT_KPX_GENERATE(ct) : nullptr;
    if (text != nullptr) {
      chars += std::string(text).size();
      UTL_DMEM_FREE(text, __FILE__, __LINE__);
      ++done;
    } else {
      UTL_ERROR_CLEAR();
      ++failed;
    }
    DB_CT_DELETE_CT(ct);
  }
  double t = seconds(start);
  std::printf("wehi10k: %d canonical texts (%d failed) in %.3f s: %.0f molecules/s (parse + DB_CT_UNIQ + generate)\n",
              done, failed, t, done / t);
}

void largeTables() {
  struct Kind {
    const char *name;
    CtTable *(*make)(int);
  } kinds[] = {{"chain", chain}, {"polymer", polystyrene}};
  for (const Kind &kind : kinds)
    for (int n : {1000, 4000, 12000}) {
      CtTable *ct = kind.make(n);
      auto start = std::chrono::steady_clock::now();
      int ok = DB_CT_UNIQ(ct);
      double t = seconds(start);
      std::printf("%-7s %6d atoms: DB_CT_UNIQ %s in %.3f s%s\n", kind.name, ct->atomCount, ok ? "done" : "FAILED", t,
                  DB_CT_UNIQ_TIMEDOUT() ? " (stopped by the time limit)" : "");
      UTL_ERROR_CLEAR();
      DB_CT_DELETE_CT(ct);
    }
}

}  // namespace

int main() {
  throughput();
  largeTables();
  return 0;
}
