// Pattern compilation, structure preparation and search with the 1st, 2nd,
// 3rd ... allocation failing (support/alloc_sweep.h), over a few patterns
// and molecules of the shared sets and query fixtures; and the search fuzz
// target's seeds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#define KPX_DEFINE_FAILING_NEW  // this program's one definition
#include "support/failing_new.h"

#include "kpxchem.h"
#include "srch2_test_support.h"
#include "support/alloc_sweep.h"
#include "support/fuzz_checks.h"
#include "support/shared_data.h"

namespace {

std::vector<std::string> patternTexts() {
  std::vector<std::string> texts = {"C[charge=1|charge=-1]", "CHet", "C[R;hc=F]O", "C=[S=E]C", "C[s=R](F)(Cl)Br"};
  for (std::string &line : kpxtest::sharedDataLines("patterns.kpx", 3)) texts.push_back(line);
  return texts;
}

std::vector<std::string> moleculeTexts() {
  std::vector<std::string> texts = {"C[s=R](F)(Cl)Br", "ClCH=[S=E]CHCl", "N[+1](=O)O[-1].Na[+]"};
  for (std::string &line : kpxtest::sharedDataLines("wehi10k.kpx", 2)) texts.push_back(line);
  return texts;
}

// Process-lived state (writer buffers, the aromatic ring patterns) is made
// before the heap is counted. The test's own count also catches a search
// that fails without releasing its hold on the search trees of a global
// Markush definition ("CHet" while the pattern is open).
class Srch2AllocSweep : public Srch2Test {
 protected:
  void SetUp() override {
    static bool warm = [] {
      CtTable *ring = DB_IMPORT_KPX("C[1]:C:C:C:C:C:@1");
      return kpxfuzz::searchFault("C[1]:C:C:C:C:C:@1", &ring, 1).empty() &&
             kpxfuzz::writingFault("C[s=R](F)(Cl)Br", false).empty() && (DB_CT_DELETE_CT(ring), true);
    }();
    (void)warm;
    UTL_ERROR_CLEAR();
    Srch2Test::SetUp();
  }
  static std::string textOf(CtTable *ct) { return kpxfuzz::taken(DB_CT_KPX_GENERATE(ct)); }
};

// A search that finds nothing hands back no hits and no error.
bool searched(DbSrch2Hits *hits) {
  DB_SRCH2_FREE_HITS(hits);
  return hits != nullptr || !UTL_ERROR_IS_SET();
}

TEST_F(Srch2AllocSweep, CompilingAndSearchingFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  DbSrch2SrchCtrl ctrl = ctrlOf(0);
  ctrl.maxHits = 4;
  std::vector<CtTable *> molecules;
  for (const std::string &text : moleculeTexts()) {
    SCOPED_TRACE(text);
    CtTable *target = nullptr;
    kpxtest::sweepAllocationFailures({"DB_SRCH2_INIT_STRUCTURE",
                                      [&] { return DB_SRCH2_INIT_STRUCTURE(target, 0) == 1; },
                                      [&] { target = DB_IMPORT_KPX(text.c_str()); }, [&] { DB_CT_DELETE_CT(target); },
                                      [&] { return textOf(target); }});
    molecules.push_back(kpx(text.c_str()));
    ASSERT_EQ(DB_SRCH2_INIT_STRUCTURE(molecules.back(), 0), 1);
  }
  for (const std::string &text : patternTexts()) {
    SCOPED_TRACE(text);
    CtTable *pattern = kpx(text.c_str());
    ASSERT_NE(pattern, nullptr);
    auto patternText = [&] { return textOf(pattern); };
    kpxtest::sweepAllocationFailures({"DB_SRCH2_OPEN_PATTERN",
                                      [&] {
                                        DbSrch2Pattern *compiled = nullptr;
                                        int ok = DB_SRCH2_OPEN_PATTERN(pattern, &ctrl, &compiled);
                                        if (ok) DB_SRCH2_CLOSE_PATTERN(compiled);
                                        return ok == 1;
                                      },
                                      {},
                                      {},
                                      patternText});
    DbSrch2Pattern *compiled = open(pattern, &ctrl);
    ASSERT_NE(compiled, nullptr);
    for (CtTable *molecule : molecules) {
      auto inputs = [&] { return patternText() + " " + textOf(molecule); };
      kpxtest::sweepAllocationFailures({"DB_SRCH2_SEARCH_PATTERN",
                                        [&] { return searched(DB_SRCH2_SEARCH_PATTERN(compiled, molecule, 1)); },
                                        {},
                                        {},
                                        inputs});
      kpxtest::sweepAllocationFailures(
          {"DB_SRCH2_SEARCH", [&] { return searched(DB_SRCH2_SEARCH(pattern, molecule, &ctrl)); }, {}, {}, inputs});
    }
  }
}

// The search fuzz target's seeds hold its property.
TEST_F(Srch2AllocSweep, SearchFuzzSeedsNeverFailTheirChecks) {
  std::vector<CtTable *> molecules;
  for (const std::string &text : moleculeTexts()) {
    molecules.push_back(kpx(text.c_str()));
    ASSERT_EQ(DB_SRCH2_INIT_STRUCTURE(molecules.back(), 0), 1);
  }
  capture();
  for (const std::string &text : kpxtest::readLines(std::string(KPX_TEST_DATA_DIR) + "/srch2_fuzz_patterns.kpx"))
    EXPECT_EQ(kpxfuzz::searchFault(text, molecules.data(), (int)molecules.size()), "") << text;
  captured();
}

}  // namespace
