// The ten benchmark patterns over the WEHI set: molecules with a hit must
// agree with the counts of an independent toolkit (data README).
#include "srch2_test_support.h"
#include "support/shared_data.h"

namespace {

// Each pattern is compiled once and stays open across all molecules, while a molecule is imported,
// searched by the ten patterns and deleted before the next one is read. The tallies count
// molecules, so a molecule with several hits adds one.
TEST_F(Srch2Test, BenchmarkPatternsOverWehiAgreeWithReference) {
  KPX_SKIP_WITHOUT_SHARED_DATA("patterns.kpx");
  KPX_SKIP_WITHOUT_SHARED_DATA("wehi10k.kpx");
  std::vector<std::string> patterns = kpxtest::sharedDataLines("patterns.kpx");
  std::vector<std::string> molecules = kpxtest::sharedDataLines("wehi10k.kpx");
  ASSERT_EQ(patterns.size(), 10u);
  const int expected[10] = {8417, 1717, 632, 783, 5204, 977, 1893, 310, 5, 582};

  std::vector<DbSrch2Pattern *> compiled;
  for (const std::string &text : patterns) {
    CtTable *ct = DB_IMPORT_KPX(text.c_str());
    ASSERT_NE(ct, nullptr) << text;
    own(ct);
    DbSrch2SrchCtrl ctrl = ctrlOf(0);
    // One hit settles whether a molecule counts, because the tally only asks for a hit count above
    // zero.
    ctrl.maxHits = 1;
    ctrl.compareCharges = 1;
    DbSrch2Pattern *pattern = open(ct, &ctrl);
    ASSERT_NE(pattern, nullptr) << text;
    compiled.push_back(pattern);
  }
  int counts[10] = {0};
  int unreadable = 0;
  for (const std::string &text : molecules) {
    CtTable *ct = DB_IMPORT_KPX(text.c_str());
    if (ct == nullptr) {
      ++unreadable;
      // The import error must not carry over into the next molecule. Skipping keeps the run going,
      // but the check on unreadable still fails the test afterwards.
      UTL_ERROR_CLEAR();
      continue;
    }
    // Preparation happens once per molecule, ahead of its ten searches, which pass 1 as last
    // argument.
    ASSERT_EQ(DB_SRCH2_INIT_STRUCTURE(ct, 0), 1) << text;
    for (size_t p = 0; p < compiled.size(); ++p) {
      DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(compiled[p], ct, 1);
      ASSERT_NE(hits, nullptr) << patterns[p] << " in " << text;
      if (DB_SRCH2_GET_HIT_COUNT(hits) > 0) counts[p]++;
      DB_SRCH2_FREE_HITS(hits);
    }
    DB_CT_DELETE_CT(ct);
  }
  EXPECT_EQ(unreadable, 0);
  for (int p = 0; p < 10; ++p) EXPECT_EQ(counts[p], expected[p]) << "pattern " << p + 1 << ": " << patterns[(size_t)p];
}

}  // namespace
