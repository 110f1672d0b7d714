// 17. Substructure search after the 2D screens, against the search alone.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "peers.h"

namespace peers {

// The ten patterns searched over the set after their 2D screens (a molecule
// whose screen lacks a bit of the pattern's query screen is not searched)
// against the search alone; once with the whole query screen and once with
// its fragment bits alone (1-512). The whole screen holds the patterns
// themselves, so its bits are the patterns' own hits: the row quoted against
// the targets is the fragment bits alone, the whole screen's row is shown
// beside it. The molecules' screens are made beforehand, as a database holds
// them; the query screens are made outside the timer. Hits must be the same;
// the fragment bits must remove at least 80 % of the molecules the search
// rejects and none that it hits.
std::vector<Row> screenedSearchRows(const Toolkits &set, const Prints &prints,
                                    const std::vector<std::string> &kpxPatterns) {
  const size_t n = set.kpx.size(), np = kpxPatterns.size();
  constexpr size_t kScreenings = 2;      // the whole query screen, its fragment bits alone
  constexpr int kFragmentBytes = 512 / 8;  // bits 1-512: the fragment range of screenOf
  // The child's numbers: seconds alone, seconds of each screening, a failure
  // flag, then per pattern: hits alone, molecules the search rejects, and
  // per screening hits found, hits lost and molecules removed.
  constexpr size_t kHead = 2 + kScreenings, kPerPattern = 2 + 3 * kScreenings;
  KpxStep kpx = forkedStep(
      [&] {
        std::vector<double> out(kHead + kPerPattern * np, 0.0);
        Bit2Screen *screen = screenOf(kpxPatterns);
        if (screen == nullptr || DB_BIT2_GET_SIZE(screen) != prints.bytes || prints.bytes < kFragmentBytes)
          return std::vector<double>{};
        std::vector<CtTable *> patternCts;
        std::vector<DbSrch2Pattern *> patterns = openPatterns(kpxPatterns, np, patternCts);
        // queries[s][p]: pattern p's query screen for screening s.
        std::vector<std::vector<std::vector<unsigned char>>> queries(
            kScreenings, std::vector<std::vector<unsigned char>>(np, std::vector<unsigned char>((size_t)prints.bytes)));
        for (size_t p = 0; p < np; ++p) {
          if (!DB_BIT2_EVALUATE_QUERY(patternCts[p], screen, queries[0][p].data(), nullptr, nullptr)) _exit(5);
          queries[1][p] = queries[0][p];
          std::fill(queries[1][p].begin() + kFragmentBytes, queries[1][p].end(), 0);
        }
        int refused = 0;
        std::vector<CtTable *> cts = readKpxSet(set.kpx, true, refused);
        auto passes = [&](const std::vector<unsigned char> &query, size_t m) {
          const unsigned char *row = prints.row(m);
          for (int i = 0; i < prints.bytes; ++i)
            if ((row[i] & query[(size_t)i]) != query[(size_t)i]) return false;
          return true;
        };
        using Flags = std::vector<std::vector<char>>;
        Flags alone(np, std::vector<char>(n));
        std::vector<Flags> hits(kScreenings, alone), searched(kScreenings, alone);
        bool failed = false;
        // screening < 0: the search alone.
        auto searchAll = [&](int screening, Flags &found) {
          for (size_t p = 0; p < np && !failed; ++p)
            for (size_t m = 0; m < n && !failed; ++m) {
              if (cts[m] == nullptr) continue;
              bool search = screening < 0 || passes(queries[(size_t)screening][p], m);
              if (screening >= 0) searched[(size_t)screening][p][m] = search;
              int hit = search ? hasHit(patterns[p], cts[m]) : 0;
              failed = hit < 0;
              found[p][m] = hit > 0;
            }
        };
        out[0] = bestSeconds([&] { searchAll(-1, alone); });
        for (size_t s = 0; s < kScreenings; ++s)
          out[1 + s] = bestSeconds([&] { searchAll((int)s, hits[s]); });
        out[kHead - 1] = failed;
        for (size_t p = 0; p < np; ++p)
          for (size_t m = 0; m < n; ++m) {
            if (cts[m] == nullptr) continue;
            double *each = &out[kHead + kPerPattern * p];
            each[0] += alone[p][m];
            each[1] += !alone[p][m];
            for (size_t s = 0; s < kScreenings; ++s) {
              each[2 + 3 * s] += hits[s][p][m];
              each[3 + 3 * s] += alone[p][m] && !hits[s][p][m];
              each[4 + 3 * s] += !searched[s][p][m];
            }
          }
        return out;
      },
      kHead + kPerPattern * np);
  if (kpx.done && kpx[kHead - 1] != 0) kpx.fail("search failed");
  const double searches = (double)n * np;
  const char *const steps[kScreenings] = {"17. substructure after the 2D screens",
                                          "17. substructure after the fragment bits alone"};
  std::vector<Row> rows;
  constexpr size_t kQuoted = 1;  // the fragment bits alone
  for (size_t s = 0; s < kScreenings; ++s)
    rows.push_back(Row{steps[s], "searches/s", -1, kNotRun, kNotRun, true, s == kQuoted ? 1.0 : 0.0,
                       "the search alone", -1, ""});
  for (size_t s = 0; s < kScreenings; ++s) {
    takeRate(rows[s], kpx, (size_t)searches, 1 + s);
    if (kpx.done) rows[s].best = rate((size_t)searches, kpx[0]);
  }
  if (!kpx.done) return rows;
  const bool show = gRound == 0;
  if (show) {
    printf("\nscreening before the search (molecules; first round; whole screen / fragment bits alone):\n\n");
    printf("| line | pattern | hits, search alone | rejected by the search | hits, screened | hits removed by the "
           "screen | removed by the screen | share of the rejected removed |\n");
    printf("|---:|---|---:|---:|---:|---:|---:|---:|\n");
  }
  std::array<double, kScreenings> found{}, lost{}, removed{};
  double hitsAlone = 0, rejected = 0;
  for (size_t p = 0; p < np; ++p) {
    const double *each = &kpx.numbers[kHead + kPerPattern * p];
    hitsAlone += each[0];
    rejected += each[1];
    for (size_t s = 0; s < kScreenings; ++s) {
      found[s] += each[2 + 3 * s];
      lost[s] += each[3 + 3 * s];
      removed[s] += each[4 + 3 * s];
    }
    auto share = [&](size_t s) { return each[1] > 0 ? 100.0 * each[4 + 3 * s] / each[1] : 100.0; };
    if (show)
      printf("| %zu | `%s` | %.0f | %.0f | %.0f / %.0f | %.0f / %.0f | %.0f / %.0f | %.1f %% / %.1f %% |\n", p + 1,
             kpxPatterns[p].c_str(), each[0], each[1], each[2], each[5], each[3], each[6], each[4], each[7], share(0),
             share(1));
  }
  for (size_t s = 0; s < kScreenings; ++s) {
    const double removedShare = rejected > 0 ? 100.0 * removed[s] / rejected : 100.0;
    const double lostShare = hitsAlone > 0 ? 100.0 * lost[s] / hitsAlone : 0.0;
    // The targets are the fragment bits'; the whole screen shows what the
    // patterns' own bits add.
    std::string removedVerdict = s != kQuoted        ? ""
                                 : removedShare >= 80 ? " (target ≥ 80 %: met)"
                                                      : " (target ≥ 80 %: **missed**)";
    std::string lostVerdict = s != kQuoted ? "" : lost[s] == 0 ? " (target 0: met)" : " (target 0: **missed**)";
    char buffer[500];
    snprintf(buffer, sizeof buffer,
             "%zu patterns × %zu molecules, %s; hits %s (%.0f alone, %.0f screened); the screen removed %.1f %% of "
             "the %.0f molecules the search rejects%s and %.1f %% of the %.0f hits%s; molecule screens made "
             "beforehand, query screens (DB_BIT2_EVALUATE_QUERY) outside the timer",
             np, n, s == 0 ? "the whole query screen (its pattern bits included)" : "the query screen's bits 1-512 only",
             found[s] == hitsAlone && lost[s] == 0 ? "the same" : "**differ**", hitsAlone, found[s], removedShare,
             rejected, removedVerdict.c_str(), lostShare, hitsAlone, lostVerdict.c_str());
    rows[s].note = buffer;
  }
  return rows;
}

}  // namespace peers
