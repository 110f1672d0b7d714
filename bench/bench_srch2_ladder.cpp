// 2D substructure search at size: a has-match (one hit wanted) of "CC" that
// hits at its first root candidate, over alkanes with their hydrogens from
// 101 to 12,002 atoms. Reports microseconds per search (best of the rounds)
// against the atom count and the growth exponent: the part of a search that
// does not depend on where the hit is.
//
// Usage: bench_srch2_ladder [carbons searches]
// With arguments, runs that many searches of the one size and prints only
// the hit count (for a profiler).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "bench_sets.h"
#include "size_ladders.h"

namespace {

DbSrch2Pattern *openHasMatch(CtTable *patternCt) {
  DbSrch2SrchCtrl ctrl;
  memset(&ctrl, 0, sizeof(ctrl));
  ctrl.maxHits = 1;
  ctrl.compareCharges = 1;
  DbSrch2Pattern *pattern = nullptr;
  if (patternCt == nullptr || !DB_SRCH2_OPEN_PATTERN(patternCt, &ctrl, &pattern)) return nullptr;
  return pattern;
}

CtTable *preparedAlkane(int carbons) {
  CtTable *ct = kpxgen::toTable(kpxgen::alkane(carbons));
  if (ct != nullptr && !DB_SRCH2_INIT_STRUCTURE(ct, 0)) {
    DB_CT_DELETE_CT(ct);
    return nullptr;
  }
  return ct;
}

// Hits found by count searches (-1 when a search fails).
long search(DbSrch2Pattern *pattern, CtTable *ct, long count) {
  long hits = 0;
  for (long i = 0; i < count; ++i) {
    DbSrch2Hits *found = DB_SRCH2_SEARCH_PATTERN(pattern, ct, 1);
    if (found == nullptr) return -1;
    hits += DB_SRCH2_GET_HIT_COUNT(found);
    DB_SRCH2_FREE_HITS(found);
  }
  return hits;
}

}  // namespace

int main(int argc, char **argv) {
  CtTable *patternCt = DB_IMPORT_KPX("CC");
  DbSrch2Pattern *pattern = openHasMatch(patternCt);
  if (pattern == nullptr) {
    UTL_ERROR_DUMP(stderr);
    return 1;
  }
  int status = 0;
  if (argc > 2) {
    CtTable *ct = preparedAlkane(atoi(argv[1]));
    long hits = ct != nullptr ? search(pattern, ct, atol(argv[2])) : -1;
    printf("hits %ld\n", hits);
    status = hits < 0;
    DB_CT_DELETE_CT(ct);
  } else {
    std::vector<std::pair<int, double>> points;
    for (int carbons : {33, 100, 333, 1000, 2000, 4000}) {
      CtTable *ct = preparedAlkane(carbons);
      if (ct == nullptr) {
        UTL_ERROR_DUMP(stderr);
        status = 1;
        break;
      }
      // Enough searches per round for a tenth of a second at the largest size.
      const long count = 20000;
      double best = 1e30;
      long hits = search(pattern, ct, count);  // an untimed round first: the first size is no warm-up
      for (int round = 0; round < 5; ++round) {
        auto start = std::chrono::steady_clock::now();
        hits = search(pattern, ct, count);
        best = std::min(best, secondsSince(start) / (double)count);
      }
      printf("has-match alkane %6d atoms: %8.3f us per search (hits per search %ld)\n", ct->atomCount, best * 1e6,
             hits / count);
      fflush(stdout);
      points.push_back({ct->atomCount, best});
      DB_CT_DELETE_CT(ct);
      if (hits < 0) status = 1;
    }
    if (points.size() > 1) printf("has-match alkane growth exponent %.2f\n", kpxgen::growthExponent(points));
  }
  DB_SRCH2_CLOSE_PATTERN(pattern);
  DB_CT_DELETE_CT(patternCt);
  return status;
}
