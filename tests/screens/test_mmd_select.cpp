// Diversity selection: max-min runs, runs around a start, refusals and the
// printed results.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "orvi2.h"
#include "support/alloc_sweep.h"
#include "support/heap_checked_test.h"

namespace {

// Runs diversity selection over small fingerprints and compares the chosen rows, the return codes
// and the printed lines with values worked out by hand. The fixture owns the prints, the two row
// sets and the order array, and context() ties them into an MmdContext that only points at them.
// Printed text reaches the string printed through this sink, which appends each piece to the
// string passed as user. Sets and text build up within a test, so a test that runs several
// selections clears what the next one must not see.
void collect(const char *text, void *user) { *static_cast<std::string *>(user) += text; }

// Four one-byte prints: rows 0 and 1 alike, rows 2 and 3 alike, the two
// pairs disjoint.
class MmdTest : public HeapCheckedTest {
 protected:
  void SetUp() override {
    HeapCheckedTest::SetUp();
    selected = UTL_SET_CREATE();
    candidates = UTL_SET_CREATE();
    for (int r = 0; r < 4; ++r) {
      records[r] = {0, prints[r]};
      recordPointers[r] = &records[r];
    }
    ORVI2_SET_SINK(collect, &printed);
  }
  void TearDown() override {
    // The sink points at this fixture's printed string, so it is removed before that string goes
    // away.
    ORVI2_SET_SINK(nullptr, nullptr);
    UTL_SET_DESTROY(selected);
    UTL_SET_DESTROY(candidates);
    HeapCheckedTest::TearDown();
  }
  // In the row-record form a print follows a leading int instead of standing at the start of its
  // row.
  struct Record {
    int leading;
    unsigned char bytes;
  };
  // Rows 0 and 1 share 3 bits of 4 and 3, so their similarity is 3 / (4 + 3 - 3) = 0.75, as for
  // rows 2 and 3; across the pairs it is 0. Rows 4 to 7 are empty prints and exist only in the
  // block form.
  const unsigned char prints[8] = {0xF0, 0xE0, 0x0F, 0x07, 0, 0, 0, 0};
  // Must agree with prints, since the similarity is computed from these counts and not from the
  // bytes alone.
  const int bitCounts[8] = {4, 3, 4, 3, 0, 0, 0, 0};
  Record records[4];
  const void *recordPointers[4];
  int order[8] = {0};
  UtlSet *selected = nullptr;
  UtlSet *candidates = nullptr;
  std::string printed;

  // A context over the block (byRecords false) or the row records.
  MmdContext context(bool byRecords, int mode, int toSelect, std::vector<int> rows, std::vector<int> pre = {}) {
    // Rows are added to what the sets already hold, so an empty list reuses the candidates of an
    // earlier call. The selected set must be cleared first, because numberSelected is taken from
    // pre alone.
    for (int r : rows) UTL_SET_INSERT(candidates, r);
    for (int r : pre) UTL_SET_INSERT(selected, r);
    MmdContext c{};
    c.mode = mode;
    c.bytes = 1;
    c.rows = byRecords ? 4 : 8;
    c.numberToSelect = toSelect;
    c.numberSelected = (int)pre.size();
    c.maximumBitCount = 8;
    c.bitCounts = bitCounts;
    c.fingerprints = byRecords ? nullptr : prints;
    c.rowRecords = byRecords ? recordPointers : nullptr;
    c.selected = selected;
    c.candidates = candidates;
    c.selectionOrder = order;
    c.print = 1;
    return c;
  }
};

TEST_F(MmdTest, MaxMinPicksTheLeastSimilarFirstAndStopsAtTheThreshold) {
  // Row records: a deterministic start (row 1 after two passes), rows
  // numbered from 1 outside, ties to the first in set order.
  MmdContext c = context(true, 0, 4, {0, 1, 2, 3});
  ASSERT_EQ(MMD_fp_more(&c, 1.0), 1);
  EXPECT_EQ(c.numberSelected, 4);
  // From row 1, rows 2 and 3 both have similarity 0 and row 2 comes first. Rows 0 and 3 then each
  // have 0.75 to their nearest selected row, so row 0 precedes row 3; counted from 1 this gives 2,
  // 3, 1, 4.
  EXPECT_EQ(std::vector<int>(order, order + 4), (std::vector<int>{2, 3, 1, 4}));
  EXPECT_EQ(printed,
            "Selection # 1 is 2: -2.00\nSelection # 2 is 3: 0.00\nSelection # 3 is 1: 0.75\nSelection # 4 is 4: 0.75\n");

  UTL_SET_CLEAR(selected);
  printed.clear();
  c = context(true, 0, 4, {});
  c.print = 0;
  // Stopping at the threshold with 2 of the 4 requested rows is still a success, so callers must
  // read numberSelected.
  ASSERT_EQ(MMD_fp_more(&c, 0.3), 1);
  EXPECT_EQ(c.numberSelected, 2) << "every row left is above 0.3 to one selected";
  EXPECT_EQ(printed, "");

  // A block: the start is drawn at random and comes first; all four follow.
  UTL_SET_CLEAR(selected);
  c = context(false, 0, 4, {0, 1, 2, 3});
  ASSERT_EQ(MMD_fp_more(&c, 1.0), 1);
  EXPECT_EQ(std::set<int>(order, order + 4), (std::set<int>{0, 1, 2, 3}));
  // Searching backwards from position 0 makes this a prefix test; only the first line is compared,
  // as the later ones depend on the random start.
  EXPECT_EQ(printed.rfind("Selection # 1 is " + std::to_string(order[0]) + ": -2.00\n", 0), 0u) << printed;
}

TEST_F(MmdTest, GrowingAroundAStartTakesTheMostSimilar) {
  MmdContext c = context(false, 1, 3, {0, 1, 2, 3}, {0});
  // Row 1 has 0.75 to the start and is taken; rows 2 and 3 have 0, below 0.5, so the run ends with
  // 2 of 3 rows.
  ASSERT_EQ(MMD_fp_less(&c, 0.5), 1);
  EXPECT_EQ(c.numberSelected, 2);
  EXPECT_EQ(printed, "Selection # 1 is 0: 2.00\nSelection # 2 is 1: 0.75\n");
  UTL_SET_CLEAR(selected);
  UTL_SET_INSERT(selected, 0);
  printed.clear();
  // A threshold of 0.0 admits even the disjoint rows, so a similarity equal to the threshold is
  // accepted.
  ASSERT_EQ(MMD_fp_less(&c, 0.0), 1);
  EXPECT_EQ(std::vector<int>(order, order + 3), (std::vector<int>{0, 1, 2})) << "ties to the first in set order";
}

TEST_F(MmdTest, RefusedRequestsPrintTheirMessageAndClearTheSelection) {
  // The first two cases show that a preselection as large as the request is already refused. The
  // third asks for 5 of 4 candidates, whereas 4 of 4 is accepted in the max-min test.
  struct Case {
    bool more;
    int toSelect;
    std::vector<int> pre;
    const char *message;
  } cases[] = {
      {true, 1, {2}, "\n *** Number of preselected molecules must be less \n *** than number of molecules to be selected.\n"},
      {false, 2, {2, 3}, "\n *** Number of preselected molecules must be less \n *** than number of molecules to be selected.\n"},
      {true, 5, {}, "\n *** Number of molecules in original set must be greater \n *** than number of molecules to be selected.\n"},
      {false, 2, {}, "\n *** At least one row must be selected as a starting point.\n"},
  };
  for (const Case &k : cases) {
    UTL_SET_CLEAR(selected);
    printed.clear();
    MmdContext c = context(false, k.more ? 0 : 1, k.toSelect, {0, 1, 2, 3}, k.pre);
    EXPECT_EQ(k.more ? MMD_fp_more(&c, 1.0) : MMD_fp_less(&c, 1.0), 0) << k.message;
    EXPECT_EQ(printed, k.message);
    // A refusal also drops the rows the caller had preselected.
    EXPECT_EQ(UTL_SET_CARDINALITY(selected), 0);
    EXPECT_EQ(c.numberSelected, 0);
  }
  EXPECT_FALSE(UTL_ERROR_IS_SET()) << "a refusal is no error";
  EXPECT_EQ(MMD_fp_more(nullptr, 1.0), 0);
  EXPECT_TRUE(kpxtest::errorNames("MMD_fp_more"));
  UTL_ERROR_CLEAR();
  // The block has 8 rows, so 9 is out of range; unlike the refusals above, this sets an error.
  MmdContext c = context(false, 0, 2, {0, 9});
  EXPECT_EQ(MMD_fp_more(&c, 1.0), 0) << "a candidate outside the table";
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_ARGUMENT"));
  UTL_ERROR_CLEAR();
}

TEST_F(MmdTest, TheRandomStartIsAnyCandidateNotYetSelected) {
  std::set<int> starts;
  for (unsigned int seed = 1; seed <= 60; ++seed) {
    UTL_SET_CLEAR(selected);
    UTL_SET_CLEAR(candidates);
    MmdContext c = context(false, 0, 3, {2, 5, 7}, {5});
    UTL_MATH_SRAND(seed);
    ASSERT_EQ(MMD_get_starting_point(&c, 1), 1);
    EXPECT_EQ(UTL_SET_CARDINALITY(selected), 2);
    // Slot 0 belongs to the preselected row 5, so the drawn row is in slot 1. Over the 60 fixed
    // seeds both 2 and 7 must turn up, and 5 never.
    starts.insert(order[1]);
  }
  EXPECT_EQ(starts, (std::set<int>{2, 7}));
  // Nothing left to draw.
  UTL_SET_CLEAR(candidates);
  MmdContext c = context(false, 0, 3, {5}, {5});
  EXPECT_EQ(MMD_get_starting_point(&c, 1), 0);
}

TEST_F(MmdTest, TanimotoOfRowsAndFormattedResults) {
  double similarity = -1.0;
  EXPECT_EQ(MMD_GET_TANIMOTO(prints + 4, prints + 5, 0, 0, &similarity, 1), 0);
  EXPECT_EQ(similarity, 1.0) << "two empty prints";
  // The return value is the number of common bits, here 3; the similarity comes back through the
  // pointer.
  EXPECT_EQ(MMD_GET_TANIMOTO(prints, prints + 1, 4, 3, &similarity, 1), 3);
  EXPECT_DOUBLE_EQ(similarity, 0.75);
  EXPECT_EQ(MMD_GET_TANIMOTO(prints, prints + 1, 4, 3, &similarity, 0), 0);
  EXPECT_EQ(MMD_GET_TANIMOTO(prints, prints + 1, 4, 3, nullptr, 1), -1);
  UTL_ERROR_CLEAR();

  MmdContext c = context(true, 0, 2, {0, 1, 2, 3});
  c.numberSelected = 2;
  order[0] = 3;
  order[1] = 0;
  // Values are looked up by row, not by selection position: row 3 comes first and prints
  // values[3], 0.25. The call then renumbers order in place from 1, so its entries no longer index
  // this array.
  const double values[4] = {0.5, 0, 0, 0.25};
  ASSERT_EQ(MMD_format_results(&c, values), 1);
  EXPECT_EQ(printed, "Selection # 1 is 4: 0.25\nSelection # 2 is 1: 0.50\n");
  EXPECT_EQ(order[0], 4);
  EXPECT_EQ(order[1], 1);
}

TEST_F(MmdTest, SelectionSurvivesShortMemory) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  MmdContext c;
  UtlSet *mine = nullptr, *pool = nullptr;
  kpxtest::AllocSweep sweep;
  sweep.call = "MMD_fp_more";
  // A run fills the selected set, even if it fails halfway, so fresh sets are built for it. The
  // empty row list leaves the fixture's own sets untouched before the context is pointed at the
  // new ones.
  sweep.before = [&] {
    mine = UTL_SET_CREATE();
    pool = UTL_SET_CREATE();
    for (int r = 0; r < 8; ++r) UTL_SET_INSERT(pool, r);
    c = context(false, 0, 6, {});
    c.selected = mine;
    c.candidates = pool;
    c.print = 0;
  };
  sweep.run = [&] { return MMD_fp_more(&c, 1.0) == 1; };
  sweep.after = [&] {
    UTL_SET_DESTROY(mine);
    UTL_SET_DESTROY(pool);
  };
  kpxtest::sweepAllocationFailures(sweep);
}

}  // namespace
