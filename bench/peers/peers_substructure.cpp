// 3. Substructure search, has-match: the ten patterns over the set.
#include <string.h>

#include <algorithm>

#include <GraphMol/SmilesParse/SmilesParse.h>
#include <GraphMol/Substruct/SubstructMatch.h>

#include <openbabel/parsmart.h>

#include "peers.h"

namespace peers {

// Reads and opens the first np patterns for has-match searches (one hit,
// charges compared); a pattern that does not open ends the forked step.
std::vector<DbSrch2Pattern *> openPatterns(const std::vector<std::string> &kpxPatterns, size_t np,
                                           std::vector<CtTable *> &patternCts) {
  // Both vectors get np slots before the loop, so slot p of each belongs to pattern p and the open
  // call can write its handle straight into place.
  patternCts.assign(np, nullptr);
  std::vector<DbSrch2Pattern *> patterns(np, nullptr);
  for (size_t p = 0; p < np; ++p) {
    patternCts[p] = readKpx(kpxPatterns[p]);
    DbSrch2SrchCtrl ctrl;
    // Zeroing first leaves every search option not set below at 0 rather than at stack garbage.
    memset(&ctrl, 0, sizeof ctrl);
    ctrl.maxHits = 1;
    ctrl.compareCharges = 1;
    if (patternCts[p] == nullptr || !DB_SRCH2_OPEN_PATTERN(patternCts[p], &ctrl, &patterns[p])) {
      fprintf(stderr, "kpxchem refused pattern %s\n", kpxPatterns[p].c_str());
      UTL_ERROR_DUMP(stderr);
      // _exit ends the process at once, without destructors, exit handlers or a flush of stdio
      // buffers, so output the parent had buffered before the fork is not written twice.
      _exit(4);
    }
  }
  return patterns;
}

// 1 when the pattern hits the structure, 0 when not, -1 (the error dumped)
// when the search fails.
int hasHit(DbSrch2Pattern *pattern, CtTable *ct) {
  DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(pattern, ct, 1);
  if (hits == nullptr) {
    UTL_ERROR_DUMP(stderr);
    return -1;
  }
  // The count must be read before the hits are freed.
  int hit = DB_SRCH2_GET_HIT_COUNT(hits) > 0;
  DB_SRCH2_FREE_HITS(hits);
  return hit;
}

// Times the same has-match searches in three toolkits and checks that they agree molecule by
// molecule. The SMARTS are parsed first, so a refused one returns before anything is forked. The
// kpxchem searches run in a forked child, which passes its timings and hit flags back as one flat
// array of doubles; RDKit and Open Babel run in this process. The hit tables are then compared,
// and the differences go to the printed table and the row's note.
Row substructureRow(const Toolkits &set, const std::vector<std::string> &kpxPatterns,
                    const std::vector<std::string> &smarts) {
  // If the two lists differ in length, the surplus patterns of the longer one are left out.
  size_t n = set.kpx.size(), np = std::min(kpxPatterns.size(), smarts.size());
  std::vector<std::unique_ptr<RDKit::RWMol>> rd(np);
  std::vector<OpenBabel::OBSmartsPattern> ob(np);
  for (size_t p = 0; p < np; ++p) {
    rd[p].reset(RDKit::SmartsToMol(smarts[p]));
    if (rd[p] == nullptr || !ob[p].Init(smarts[p])) {
      fprintf(stderr, "a toolkit refused SMARTS %s\n", smarts[p].c_str());
      return Row{"3. substructure", "searches/s", -1, -1, -1, true, 2, "", 0, "a SMARTS pattern was refused"};
    }
  }

  // The child's numbers: total seconds, refused molecules, a failure flag,
  // seconds per pattern, then hit flags pattern by pattern.
  KpxStep kpx = forkedStep(
      [&] {
        // With np = 10 and n = 1000 this is 10013 numbers, and the flag of pattern 2, molecule 5
        // (both from 0) sits at 3 + 10 + 2 * 1000 + 5 = 2018.
        std::vector<double> out(3 + np + np * n, 0.0);
        std::vector<CtTable *> patternCts;
        std::vector<DbSrch2Pattern *> patterns = openPatterns(kpxPatterns, np, patternCts);
        int refused = 0;
        std::vector<CtTable *> cts = readKpxSet(set.kpx, true, refused);
        // The huge start value lets the first measured time win the std::min below.
        std::vector<double> perPattern(np, 1e300);
        bool failed = false;
        out[0] = bestSeconds([&] {
          for (size_t p = 0; p < np && !failed; ++p) {
            double seconds = secondsOf([&] {
              for (size_t m = 0; m < n; ++m) {
                // A refused molecule keeps its flag at 0, so it counts as no hit in the
                // comparison.
                if (cts[m] == nullptr) continue;
                int hit = hasHit(patterns[p], cts[m]);
                if (hit < 0) {
                  // The break leaves only the molecule loop; the flag also stops the pattern loop.
                  failed = true;
                  break;
                }
                out[3 + np + p * n + m] = hit;
              }
            });
            perPattern[p] = std::min(perPattern[p], seconds);
          }
        });
        out[1] = refused;
        out[2] = failed;
        for (size_t p = 0; p < np; ++p) out[3 + p] = perPattern[p];
        return out;
      },
      3 + np + np * n);
  // A failed search still lets the child return its array, so the failure arrives as a number and
  // is turned into a failed step here, before the results are used.
  if (kpx.done && kpx[2] != 0) kpx.fail("search failed");

  std::vector<std::vector<char>> hitRd(np, std::vector<char>(n)), hitOb = hitRd;
  std::vector<double> rdPattern(np, 1e300), obPattern(np, 1e300);
  RDKit::SubstructMatchParameters params;
  // One match settles the question, as with maxHits = 1 for kpxchem.
  params.maxMatches = 1;
  double rdTotal = bestSeconds([&] {
    for (size_t p = 0; p < np; ++p) {
      double seconds = secondsOf([&] {
        for (size_t m = 0; m < n; ++m) hitRd[p][m] = !RDKit::SubstructMatch(*set.rdkit[m], *rd[p], params).empty();
      });
      rdPattern[p] = std::min(rdPattern[p], seconds);
    }
  });
  double obTotal = bestSeconds([&] {
    for (size_t p = 0; p < np; ++p) {
      double seconds = secondsOf([&] {
        // The true asks Open Babel for a single match, so it too stops at the first.
        for (size_t m = 0; m < n; ++m) hitOb[p][m] = ob[p].Match(*set.babel[m], true);
      });
      obPattern[p] = std::min(obPattern[p], seconds);
    }
  });

  // One search is one pattern on one molecule: 10 patterns over 1000 molecules in 0.5 s give 20000
  // searches/s.
  double searches = (double)n * np;
  char buffer[160];
  snprintf(buffer, sizeof buffer, "%zu patterns × %zu molecules, hydrogens as atoms on every side", np, n);
  Row row{
      "3. substructure, has-match", "searches/s", -1, searches / rdTotal, searches / obTotal, true, 2, "", 0, buffer};
  takeRate(row, kpx, (size_t)searches);
  if (kpx.done && kpx[1] > 0) row.note += "; kpxchem refused " + std::to_string((long)kpx[1]) + " molecules";
  pickBest(row);

  // Every round agrees on the hits: the table comes from the first.
  const bool show = gRound == 0;
  if (show) {
    printf("\nsubstructure per pattern (molecules with a hit; thousand molecules/s, first round):\n\n");
    printf("| line | pattern | kpxchem | RDKit | Open Babel | agree | kpxchem k/s | RDKit k/s | Open Babel k/s |\n");
    printf("|---:|---|---:|---:|---:|---|---:|---:|---:|\n");
  }
  std::vector<std::string> disagreements;
  for (size_t p = 0; p < np; ++p) {
    // Gives 0 when the step failed, so the missing array is never indexed.
    auto kpxHit = [&](size_t m) { return kpx.done ? (int)kpx[3 + np + p * n + m] : 0; };
    long k = 0, r = 0, o = 0;
    for (size_t m = 0; m < n; ++m) {
      k += kpxHit(m);
      r += hitRd[p][m];
      o += hitOb[p][m];
    }
    // Equal counts could still hide different molecules: compare them one by one.
    long differ = 0;
    std::string first;
    for (size_t m = 0; m < n; ++m) {
      // Without kpxchem results, only RDKit and Open Babel are compared.
      bool same = hitRd[p][m] == hitOb[p][m] && (!kpx.done || kpxHit(m) == hitRd[p][m]);
      if (same) continue;
      // Only the first five differing molecules are spelled out, while differ goes on counting
      // them all.
      if (differ < 5) {
        snprintf(buffer, sizeof buffer, "%s line %zu (kpxchem %s, RDKit %d, Open Babel %d)", differ ? "," : "", m + 1,
                 kpx.done ? std::to_string(kpxHit(m)).c_str() : "-", hitRd[p][m], hitOb[p][m]);
        first += buffer;
      }
      ++differ;
    }
    // A failed kpxchem step shows as no agreement even when the other two match, but adds no
    // disagreement line.
    bool agree = kpx.done && differ == 0;
    // Collected in every round, because the row's note depends on it, though printed only in the
    // first.
    if (differ > 0)
      disagreements.push_back("DISAGREEMENT pattern " + std::to_string(p + 1) + " (" + kpxPatterns[p] + " / " +
                              smarts[p] + "): " + std::to_string(differ) + " molecules differ, first:" + first);
    if (show)
      printf("| %zu | `%s` | %s | %ld | %ld | %s | %s | %.0f | %.0f |\n", p + 1, kpxPatterns[p].c_str(),
           kpx.done ? std::to_string(k).c_str() : "failed", r, o, agree ? "yes" : "**NO**",
           kpx.done ? std::to_string((long)(n / kpx[3 + p] / 1000)).c_str() : "-", n / rdPattern[p] / 1000,
           n / obPattern[p] / 1000);
  }
  // Printed after the loop so that these lines do not break up the table's rows.
  if (show)
    for (const std::string &line : disagreements) printf("\n%s\n", line.c_str());
  if (!disagreements.empty()) row.note += "; hit counts disagree, see above";
  return row;
}

}  // namespace peers
