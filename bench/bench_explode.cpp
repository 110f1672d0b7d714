// Product enumeration of a combinatorial library: a benzene core with two
// sites of 100 choices each taken from the WEHI set (10,000 products),
// enumerated with default names. Reports products per second and the peak
// of the tracked heap while enumerating, against the heap before.
//
// Usage: bench_explode [molecules.kpx [choices per site]]
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_sets.h"
#include "support/ckpx_library.h"

namespace {

struct Tally {
  long products = 0;
  long atoms = 0;
  long peakBytes = 0;
};

int tally(void *data, CtTable *product) {
  Tally *t = static_cast<Tally *>(data);
  t->products++;
  t->atoms += product->atomCount;
  long bytes = UTL_DMEM_LIVE_BYTES();
  if (bytes > t->peakBytes) t->peakBytes = bytes;
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  std::string moleculePath = argc > 1 ? argv[1] : KPX_SHARED_DATA_DIR "/wehi10k.kpx";
  int perSite = argc > 2 ? atoi(argv[2]) : 100;
  if (perSite < 1) perSite = 1;
  std::vector<std::string> moleculeTexts = readLines(moleculePath);
  if (!DB_CT_UTL_INIT_MARKUSH_DEFS()) UTL_ERROR_CLEAR();
  kpxtest::CkpxLibrary lib;
  const int counts[2] = {perSite, perSite};
  if (!kpxtest::buildCkpxLibrary(moleculeTexts, counts, &lib, false)) {
    fprintf(stderr, "library not built from %s\n", moleculePath.c_str());
    return 1;
  }
  long before = UTL_DMEM_LIVE_BYTES();
  Tally t;
  t.peakBytes = before;
  int delivered = 0;
  auto start = std::chrono::steady_clock::now();
  int ok = DB_CT_CCT_EXPLODE_CCT(lib.library, 0, nullptr, &delivered, 0, 0, nullptr, nullptr, nullptr, tally, &t);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ok || delivered != perSite * perSite) {
    fprintf(stderr, "enumeration failed: %d products\n", delivered);
    UTL_ERROR_DUMP(stderr);
    return 1;
  }
  printf("library: %d x %d choices, %d products, %.1f atoms per product\n", perSite, perSite, delivered,
         (double)t.atoms / delivered);
  printf("enumeration: %.3f s, %.0f products per second\n", seconds, seconds > 0 ? delivered / seconds : 0.0);
  printf("tracked heap: %ld bytes before, peak %ld bytes while enumerating (+%ld)\n", before, t.peakBytes,
         t.peakBytes - before);
  return 0;
}
