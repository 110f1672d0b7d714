// The KPX3D fuzz target's seeds, run through its check as a regression test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pharmacophore/pd_kpx3d_fuzz_check.h"
#include "support/heap_checked_test.h"
#include "support/shared_data.h"

namespace {

// Reads seed texts from a data file, one per line, and requires the fuzz check to return an empty
// string for each.
class Kpx3dFuzzCorpus : public HeapCheckedTest {
 protected:
  void SetUp() override {
    static bool warm = kpxfuzz::warmKpx3d();
    ASSERT_TRUE(warm);
    HeapCheckedTest::SetUp();
  }
};

TEST_F(Kpx3dFuzzCorpus, EverySeedGivesAQueryOrAMessageAndLeaksNothing) {
  std::vector<std::string> seeds = kpxtest::readLines(std::string(KPX_TEST_DATA_DIR) + "/kpx3d_fuzz_corpus.kpx3d");
  // A missing or cut-down seed file must not pass as an empty loop.
  ASSERT_GT(seeds.size(), 20u);
  for (const std::string &seed : seeds) EXPECT_EQ(kpxfuzz::checkKpx3dText(seed), "") << seed;
}

}  // namespace
