// 2D search into a combinatorial library: the ten benchmark patterns over a
// library of a benzene core with two sites of 12 and 8 choices taken from the
// WEHI set (96 products), searched by Markush expansion and, for comparison,
// by building every product and searching each (has-match). Reports the time
// per pattern of both and whether they agree.
//
// Usage: bench_ckpx [patterns.kpx [molecules.kpx [rounds]]]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_sets.h"
#include "support/ckpx_library.h"

int main(int argc, char **argv) {
  std::string patternPath = argc > 1 ? argv[1] : KPX_SHARED_DATA_DIR "/patterns.kpx";
  std::string moleculePath = argc > 2 ? argv[2] : KPX_SHARED_DATA_DIR "/wehi10k.kpx";
  int rounds = argc > 3 ? atoi(argv[3]) : 20;
  if (rounds < 1) rounds = 1;
  std::vector<std::string> patternTexts = readLines(patternPath);
  std::vector<std::string> moleculeTexts = readLines(moleculePath);
  if (patternTexts.empty() || moleculeTexts.size() < 60) {
    fprintf(stderr, "cannot read %s or %s\n", patternPath.c_str(), moleculePath.c_str());
    return 1;
  }
  if (!DB_CT_UTL_INIT_MARKUSH_DEFS()) UTL_ERROR_CLEAR();
  moleculeTexts.resize(60);
  kpxtest::CkpxLibrary lib;
  const int counts[2] = {12, 8};
  auto buildStart = std::chrono::steady_clock::now();
  if (!kpxtest::buildCkpxLibrary(moleculeTexts, counts, &lib)) {
    fprintf(stderr, "library not built\n");
    UTL_ERROR_DUMP(stderr);
    return 1;
  }
  double buildSeconds = secondsSince(buildStart);
  printf("library: %d products, built with its products in %.3f ms\n", DB_CT_CHOM_GET_COMB_PERMUTATIONS(lib.library),
         buildSeconds * 1e3);
  printf("%-40s %12s %12s %8s %6s\n", "pattern", "expand us", "products us", "ratio", "agree");
  int disagreements = 0;
  for (const std::string &text : patternTexts) {
    CtTable *ct = DB_IMPORT_KPX(text.c_str());
    DbSrch2SrchCtrl ctrl;
    memset(&ctrl, 0, sizeof(ctrl));
    ctrl.maxHits = 1;
    DbSrch2Pattern *pattern = nullptr;
    if (ct == nullptr || !DB_SRCH2_OPEN_PATTERN(ct, &ctrl, &pattern)) {
      fprintf(stderr, "pattern refused: %s\n", text.c_str());
      return 1;
    }
    bool expanded = false, anyProduct = false;
    double best[2] = {1e30, 1e30};
    for (int r = 0; r < rounds; ++r) {
      auto start = std::chrono::steady_clock::now();
      DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(pattern, lib.library, 0);
      expanded = hits != nullptr && hits->hitCount > 0;
      DB_SRCH2_FREE_HITS(hits);
      double t = secondsSince(start);
      if (t < best[0]) best[0] = t;
      start = std::chrono::steady_clock::now();
      anyProduct = false;
      for (CtTable *product : lib.products) {
        hits = DB_SRCH2_SEARCH_PATTERN(pattern, product, 0);
        anyProduct = anyProduct || (hits != nullptr && hits->hitCount > 0);
        DB_SRCH2_FREE_HITS(hits);
      }
      t = secondsSince(start);
      if (t < best[1]) best[1] = t;
    }
    disagreements += expanded != anyProduct;
    printf("%-40.40s %12.1f %12.1f %8.2f %6s\n", text.c_str(), best[0] * 1e6, best[1] * 1e6,
           best[0] > 0 ? best[1] / best[0] : 0.0, expanded == anyProduct ? "yes" : "NO");
    DB_SRCH2_CLOSE_PATTERN(pattern);
    DB_CT_DELETE_CT(ct);
  }
  printf("disagreements: %d\n", disagreements);
  return disagreements == 0 ? 0 : 1;
}
