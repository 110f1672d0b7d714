// Screens on real molecules: a query's screen is a subset of the screen of
// every molecule that the 2D search finds it in, and a screen does not
// depend on the atom order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/shared_data.h"

namespace {

// Builds a definition with bits 1 to 512 for lengths and eight bits of its own for each pattern:
// the first takes 513-520, the second 521-528. The ranges do not overlap, so a pattern's bits are
// not mixed with another's.
std::string screenText(const std::vector<std::string> &patterns) {
  std::string text = "BY_LENGTH 1-512 1-6\n";
  int first = 513;
  for (const std::string &p : patterns) {
    text += "BY_KPX " + std::to_string(first) + "-" + std::to_string(first + 7) + " KPX = " + p + " ALL\n";
    first += 8;
  }
  return text;
}

// True when each bit of the query is also set in the structure: query 0x12 is covered by 0x13 but
// not by 0x10. The structure must have at least as many bytes as the query.
bool covers(const std::vector<unsigned char> &structure, const std::vector<unsigned char> &query) {
  for (size_t i = 0; i < query.size(); ++i)
    if ((structure[i] & query[i]) != query[i]) return false;
  return true;
}

// A screen may pass a molecule that the search then rejects, but it must not reject one in which
// the search finds the pattern.
TEST(Bit2SharedData, QueryScreensAreSubsetsOfTheirHits) {
  KPX_SKIP_WITHOUT_SHARED_DATA("patterns.kpx");
  KPX_SKIP_WITHOUT_SHARED_DATA("wehi10k.kpx");
  const std::vector<std::string> patterns = kpxtest::sharedDataLines("patterns.kpx");
  const std::vector<std::string> molecules = kpxtest::sharedDataLines("wehi10k.kpx");
  std::string text = screenText(patterns);
  Bit2Screen *screen = DB_BIT2_PARSE_2DSCREEN_CHAR(&text[0]);
  ASSERT_NE(screen, nullptr);
  // One definition per pattern plus the length statement. A pattern the parser refused would be
  // missing here, and its bits would go untested.
  ASSERT_EQ(screen->count, (int)patterns.size() + 1);
  const size_t size = (size_t)DB_BIT2_GET_SIZE(screen);

  std::vector<CtTable *> queries;
  std::vector<std::vector<unsigned char>> queryBits;
  for (const std::string &p : patterns) {
    queries.push_back(DB_IMPORT_KPX(p.c_str()));
    ASSERT_NE(queries.back(), nullptr) << p;
    queryBits.emplace_back(size, 0);
    ASSERT_EQ(DB_BIT2_EVALUATE_QUERY(queries.back(), screen, queryBits.back().data(), nullptr, nullptr), 1) << p;
  }
  DbSrch2SrchCtrl ctrl{};
  ctrl.hitMode = 4;
  ctrl.compareCharges = 1;
  ctrl.compareIsotopes = 1;
  ctrl.stereoMode = 1;
  // One hit is enough, as the loop asks just whether there is any.
  ctrl.maxHits = 1;
  ctrl.markushExpansion = 1;
  std::vector<int> found(patterns.size(), 0), passed(patterns.size(), 0);
  std::vector<unsigned char> bits(size, 0);
  int evaluated = 0;
  for (const std::string &kpx : molecules) {
    CtTable *ct = DB_IMPORT_KPX(kpx.c_str());
    // A molecule that cannot be read is skipped and not counted in evaluated, so the percentages
    // refer to the molecules really screened.
    if (ct == nullptr) {
      UTL_ERROR_CLEAR();
      continue;
    }
    ASSERT_EQ(DB_BIT2_EVALUATE(ct, screen, bits.data(), nullptr), 1) << kpx;
    ++evaluated;
    for (size_t k = 0; k < patterns.size(); ++k) {
      const bool screenPasses = covers(bits, queryBits[k]);
      passed[k] += screenPasses;
      // The search runs even when the screen rejects the molecule, because that is the one case
      // that can break the rule.
      DbSrch2Hits *hits = DB_SRCH2_SEARCH(queries[k], ct, &ctrl);
      ASSERT_NE(hits, nullptr) << kpx;
      const bool hit = DB_SRCH2_GET_HIT_COUNT(hits) > 0;
      DB_SRCH2_FREE_HITS(hits);
      found[k] += hit;
      EXPECT_TRUE(!hit || screenPasses) << "pattern " << patterns[k] << " found in " << kpx << " but screened out";
    }
    DB_CT_DELETE_CT(ct);
  }
  for (size_t k = 0; k < patterns.size(); ++k)
    printf("pattern %-22s found in %5d of %d, screen passes %5d (%.1f%%)\n", patterns[k].c_str(), found[k], evaluated,
           passed[k], 100.0 * passed[k] / evaluated);
  for (CtTable *q : queries) DB_CT_DELETE_CT(q);
  DB_BIT2_DELETE_2DSCREEN(screen);
}

TEST(Bit2SharedData, AtomOrderDoesNotChangeTheScreen) {
  KPX_SKIP_WITHOUT_SHARED_DATA("patterns.kpx");
  KPX_SKIP_WITHOUT_SHARED_DATA("wehi10k.kpx");
  std::string text = screenText(kpxtest::sharedDataLines("patterns.kpx"));
  Bit2Screen *screen = DB_BIT2_PARSE_2DSCREEN_CHAR(&text[0]);
  ASSERT_NE(screen, nullptr);
  const size_t size = (size_t)DB_BIT2_GET_SIZE(screen);
  // The fixed seed repeats the same shuffles in each run, so a failure can be reproduced.
  std::mt19937 random(20261228);
  for (const std::string &kpx : kpxtest::sharedDataLines("wehi10k.kpx", 300)) {
    CtTable *ct = DB_IMPORT_KPX(kpx.c_str());
    if (ct == nullptr) {
      UTL_ERROR_CLEAR();
      continue;
    }
    std::vector<unsigned char> first(size, 0), again(size, 0);
    ASSERT_EQ(DB_BIT2_EVALUATE(ct, screen, first.data(), nullptr), 1);
    // Each round renumbers the table left by the round before, so the orders build on each other,
    // while the bits of the input order stay the reference.
    for (int round = 0; round < 3; ++round) {
      std::vector<int> order((size_t)DB_CT_CT_GET_ATOM_COUNT(ct));
      std::iota(order.begin(), order.end(), 0);
      std::shuffle(order.begin(), order.end(), random);
      ASSERT_EQ(DB_CT_UTL_RENUMBER_CT(ct, order.data()), 1);
      ASSERT_EQ(DB_BIT2_EVALUATE(ct, screen, again.data(), nullptr), 1);
      EXPECT_EQ(again, first) << kpx << ", order " << round;
    }
    DB_CT_DELETE_CT(ct);
  }
  DB_BIT2_DELETE_2DSCREEN(screen);
}

}  // namespace
