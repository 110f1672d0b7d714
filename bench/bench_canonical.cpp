// Canonical KPX throughput: parse + DB_CT_UNIQ + DB_CT_KPX_GENERATE over
// wehi10k.kpx in molecules per second, and the numbering time of generated
// tables of 1,000, 4,000 and 12,000 atoms (a chain with hetero atoms and a
// polystyrene-like polymer with phenyl rings); then size ladders of generated
// structures, highly symmetric ones among them, with the numbering time
// against the atom count and the growth exponent of each ladder; and the
// same for texts of many small identical components.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_sets.h"
#include "size_ladders.h"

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

// Seconds of one DB_CT_UNIQ on a fresh table of the structure; short runs
// are repeated and the fastest kept.
double numberingTime(const kpxgen::Graph &g, bool *stopped) {
  double best = 1e30, total = 0;
  *stopped = false;
  for (int run = 0; run < 50 && (run < 3 || total < 0.2); ++run) {
    CtTable *ct = kpxgen::toTable(g);
    auto start = std::chrono::steady_clock::now();
    int ok = DB_CT_UNIQ(ct);
    double t = seconds(start);
    if (!ok) UTL_ERROR_CLEAR();
    if (DB_CT_UNIQ_TIMEDOUT() || !ok) *stopped = true;
    DB_CT_DELETE_CT(ct);
    best = std::min(best, t);
    total += t;
    if (*stopped || t > 1.0) break;
  }
  return best;
}

void ladders() {
  struct Ladder {
    const char *name;
    kpxgen::Graph (*make)(int);
    std::vector<int> sizes;
  } ladders[] = {
      {"fullerene", kpxgen::fullerene, {1, 2, 3, 4}},
      {"diamond", [](int r) { return kpxgen::diamondChunk(r); }, {5, 6, 9, 13, 19, 27}},
      {"cubane", kpxgen::cubaneChain, {7, 21, 50, 150, 400, 857}},
      {"adamantane", kpxgen::adamantaneChain, {4, 12, 40, 120, 460}},
      {"graphene", kpxgen::grapheneFlake, {4, 7, 13, 22, 44}},
      {"alkane", kpxgen::alkane, {33, 100, 333, 1000, 4000}},
      {"peptide", kpxgen::peptide, {11, 33, 108, 323, 1290}},
      {"dendrimer", kpxgen::pamamDendrimer, {0, 1, 2, 3, 4, 5, 6}},
  };
  // A fixed limit keeps a slow ladder from holding up the rest.
  DB_CT_UNIQ_TIMEOUT(10);
  for (const Ladder &ladder : ladders) {
    std::vector<std::pair<int, double>> points;
    for (int size : ladder.sizes) {
      kpxgen::Graph g = ladder.make(size);
      bool stopped = false;
      double t = numberingTime(g, &stopped);
      std::printf("ladder %-10s %6d atoms: DB_CT_UNIQ in %.6f s%s\n", ladder.name, g.size(), t,
                  stopped ? " (stopped by the time limit)" : "");
      std::fflush(stdout);
      if (!stopped) points.push_back({g.size(), t});
    }
    if (points.size() < 2)
      std::printf("ladder %-10s growth exponent n/a (%zu of %zu sizes within the limit)\n", ladder.name, points.size(),
                  ladder.sizes.size());
    else
      std::printf("ladder %-10s growth exponent %.2f (%zu of %zu sizes within the limit)\n", ladder.name,
                  kpxgen::growthExponent(points), points.size(), ladder.sizes.size());
  }
}

// Many identical components read from text: Markush references whose
// middle atom declares its neighbour order, the same with a carbon there,
// and propanes.
void components() {
  struct Kind {
    const char *name, *prefix, *unit;
  } kinds[] = {{"JJJ", "J.J", ".JJJ"}, {"JCJ", "J.J", ".JCJ"}, {"CCC", "J.J", ".CCC"}};
  for (const Kind &kind : kinds) {
    std::vector<std::pair<int, double>> points;
    for (int copies : {200, 400, 800, 1600}) {
      std::string text = kind.prefix;
      for (int k = 0; k < copies; ++k) text += kind.unit;
      CtTable *ct = DB_IMPORT_KPX(text.c_str());
      if (ct == nullptr) {
        UTL_ERROR_CLEAR();
        std::printf("components %-4s: the text of %d copies does not read\n", kind.name, copies);
        break;
      }
      int atoms = ct->atomCount;
      auto start = std::chrono::steady_clock::now();
      int ok = DB_CT_UNIQ(ct);
      double t = seconds(start);
      bool stopped = !ok || DB_CT_UNIQ_TIMEDOUT();
      if (!ok) UTL_ERROR_CLEAR();
      DB_CT_DELETE_CT(ct);
      std::printf("components %-4s %5d copies, %5d atoms: DB_CT_UNIQ in %.6f s%s\n", kind.name, copies, atoms, t,
                  stopped ? " (stopped by the time limit)" : "");
      if (!stopped) points.push_back({atoms, t});
    }
    if (points.size() >= 2)
      std::printf("components %-4s growth exponent %.2f\n", kind.name, kpxgen::growthExponent(points));
  }
}

}  // namespace

int main() {
  throughput();
  largeTables();
  ladders();
  components();
  return 0;
}
