// Canonical numbering, canonical text, CIP priorities and stereo conversion
// with the 1st, 2nd, 3rd ... allocation failing (support/alloc_sweep.h), over
// a few molecules of the shared sets and stereo fixtures; and the canonical
// fuzz target's seeds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/failing_new.h"
#include "support/kpx_alloc_sweep_test.h"
#include "support/shared_data.h"

namespace {

std::vector<std::string> sweepTexts() {
  std::vector<std::string> texts = {
      "C[s=R](F)(Cl)Br", "FC=[S=E]CCl", "C[1]:C:C:C[2]:C:C:C:C:C:@2:C:@1", "CC{G1:N}{G2:O}G1", "N[+1](=O)O[-1].Na[+]",
  };
  for (const char *set : {"stereo.kpx", "wehi10k.kpx"})
    for (std::string &line : kpxtest::sharedDataLines(set, 2)) texts.push_back(line);
  return texts;
}

using PerceptionAllocSweep = KpxAllocSweepTest;

// Removing stereo values the CT cannot carry is the call's warning, not a failure.
bool converted(int result) {
  if (result == 0 && (UTL_ERROR_IS("INVALID_CHIRALITY_SPECIFICATION") || UTL_ERROR_IS("INVALID_STEREO_SPECIFICATION")))
    UTL_ERROR_CLEAR();
  return result == 1 || !UTL_ERROR_IS_SET();
}

TEST_F(PerceptionAllocSweep, CanonicalNumberingAndTextFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const std::string &line : sweepTexts()) {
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

TEST_F(PerceptionAllocSweep, CipPrioritiesAndStereoConversionFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const std::string &line : sweepTexts()) {
    SCOPED_TRACE(line);
    kpxtest::sweepAllocationFailures({"DB_CT_UTL_CHIRAL_CONVERT_ALL",
                                      [&] { return converted(DB_CT_UTL_CHIRAL_CONVERT_ALL(target, 1, 1)); },
                                      fresh(line), drop(), inputs()});
    kpxtest::sweepAllocationFailures({"DB_CT_UTL_MAKE_NI_FORMAT|DB_CT_UTL_CHIRAL_CONVERT_ALL",
                                      [&] { return DB_CT_UTL_MAKE_NI_FORMAT(target) == 1; }, fresh(line), drop()});
    // Ranked atoms: those with the neighbours a ranking needs.
    fresh(line)();
    std::vector<int> ranked;
    int order[4];
    for (int atom = 1; atom <= target->atomCount; ++atom)
      if (DB_CT_CHIRAL_GET_RS_PRIORITY(target, atom, order, nullptr) >= 0) ranked.push_back(atom);
    UTL_ERROR_CLEAR();
    drop()();
    kpxtest::sweepAllocationFailures({"DB_CT_CHIRAL_GET_RS_PRIORITY",
                                      [&] {
                                        for (int atom : ranked)
                                          if (DB_CT_CHIRAL_GET_RS_PRIORITY(target, atom, order, nullptr) < 0)
                                            return false;
                                        return true;
                                      },
                                      fresh(line), drop(), inputs()});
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
