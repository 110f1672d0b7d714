// Canonical numbering and canonical text with the 1st, 2nd, 3rd ...
// allocation failing (support/alloc_sweep.h), over a few molecules of the
// shared sets and stereo fixtures (perception/sweep_texts.h); and the
// canonical fuzz target's seeds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "perception/sweep_texts.h"
#include "support/failing_new.h"
#include "support/kpx_alloc_sweep_test.h"
#include "support/shared_data.h"

namespace {

using PerceptionAllocSweep = KpxAllocSweepTest;

TEST_F(PerceptionAllocSweep, CanonicalNumberingAndTextFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const std::string &line : kpxtest::perceptionSweepTexts()) {
    SCOPED_TRACE(line);
    // Numbering normalises the CT in place (neighbour order) before it ranks:
    // a failed call leaves the same molecule, compared by its canonical text.
    auto canonicalText = [&] {
      CtTable *copy = DB_CT_UTL_DUP_CT(target, 0);
      std::string text = DB_CT_UNIQ(copy) ? kpxfuzz::taken(DB_CT_KPX_GENERATE(copy)) : "<not numbered>";
      DB_CT_DELETE_CT(copy);
      return text;
    };
    kpxtest::sweepAllocationFailures(
        {"DB_CT_UNIQ", [&] { return DB_CT_UNIQ(target) == 1; }, fresh(line), drop(), canonicalText});
    kpxtest::sweepAllocationFailures({"DB_CT_UNIQ|DB_CT_KPX_GENERATE",
                                      [&] {
                                        if (DB_CT_UNIQ(target) != 1) return false;
                                        char *text = DB_CT_KPX_GENERATE(target);
                                        UTL_DMEM_FREE(text, __FILE__, __LINE__);
                                        return text != nullptr;
                                      },
                                      fresh(line), drop()});
  }
}

// The canonical fuzz target's seeds hold its property.
TEST_F(PerceptionAllocSweep, CanonicalFuzzSeedsAreFixedPoints) {
  capture();
  for (const std::string &text : kpxtest::readLines(std::string(KPX_TEST_DATA_DIR) + "/kpx_fuzz_corpus.kpx"))
    EXPECT_EQ(kpxfuzz::writingFault(text, true), "") << text;
  captured();
}

}  // namespace
