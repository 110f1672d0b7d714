// Partial copies, bond replacement, segmentation, atom scoring, hydrogen
// deletion and pattern comparison with the 1st, 2nd, 3rd ... allocation
// failing (support/alloc_sweep.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/kpx_alloc_sweep_test.h"

namespace {

// The bond templates live for the process: parsed before the heap is counted.
class CtUtlPartialAllocSweep : public KpxAllocSweepTest {
 protected:
  // The warm-up result is ignored and any error it sets is cleared, so each sweep starts without
  // one pending.
  void SetUp() override {
    CtTable *ct = DB_IMPORT_KPX("CC");
    DB_CT_UTL_REPLACE_BOND(ct, 1, 1, 0);
    DB_CT_DELETE_CT(ct);
    UTL_ERROR_CLEAR();
    KpxAllocSweepTest::SetUp();
  }
};

TEST_F(CtUtlPartialAllocSweep, QueryCopiesAndCutsFailCleanly) {
  // The skip returns from the test, so it stands before the first table is made and leaves nothing
  // to free.
  KPX_SKIP_WITHOUT_COUNTDOWN();
  CtTable *ct = DB_IMPORT_KPX("N[1]:C:C:C:C:C:@1CC(=O)O");
  ASSERT_NE(ct, nullptr);
  std::vector<int> all((size_t)ct->atomCount, 1);
  // The same table serves all the sweeps that copy or score it, so a failed call that altered it
  // would spoil the next one. Its text is passed along as the state of the input.
  auto inputs = [&] { return textOf(ct); };
  for (int atomMode : {0, 1, 2})
    kpxtest::sweepAllocationFailures(
        {"DB_CT_UTL_COPY_PARTIAL_CT",
         [&] { return kept(DB_CT_UTL_COPY_PARTIAL_CT(ct, all.data(), nullptr, atomMode, 2, 1)); },
         {},
         {},
         inputs,
         true});
  // Exact bond types, no Het atoms: nothing may stay pending on success.
  kpxtest::sweepAllocationFailures({"DB_CT_UTL_COPY_PARTIAL_CT",
                                    [&] { return kept(DB_CT_UTL_COPY_PARTIAL_CT(ct, all.data(), nullptr, 0, 0, 0)); },
                                    {},
                                    {},
                                    inputs});
  // A score result of 0 means that no atom splits the molecule, as in a bare ring. The side chain
  // is needed here so that success gives a positive number.
  kpxtest::sweepAllocationFailures(
      {"DB_CT_SCORE_ATOMS", [&] { return DB_CT_SCORE_ATOMS(ct, nullptr) > 0; }, {}, {}, inputs});
  DB_CT_DELETE_CT(ct);

  const std::string chain = "CCCCCCCCCCCC";
  // Cutting and replacing change their table in place, so these sweeps work on a target built from
  // the chain text instead of sharing one table.
  kpxtest::sweepAllocationFailures(
      {"DB_CT_UTL_SEGMENT_CT", [&] { return DB_CT_UTL_SEGMENT_CT(target, 3, nullptr) == 1; }, fresh(chain), drop()});
  kpxtest::sweepAllocationFailures({"DB_CT_UTL_REPLACE_BOND|DB_CT_UTL_COPY_BOND_ATTRS",
                                    [&] { return DB_CT_UTL_REPLACE_BOND(target, 1, 2, 1) == 1; }, fresh(chain),
                                    drop()});
}

TEST_F(CtUtlPartialAllocSweep, PatternComparisonFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  CtTable *ct = DB_IMPORT_KPX("C[1]:C:C:C:C:C:@1O");
  CtTable *pattern = DB_IMPORT_KPX("C[1]:C:C:C:C:C:@1O");
  DbSrch2SrchCtrl control = {};
  // Any result from 0 upwards counts as a completed comparison, whether or not the patterns match;
  // only a negative one is taken as the failure.
  kpxtest::sweepAllocationFailures(
      {"DB_CT_UTL_COMPARE_CT_PATTERNS", [&] { return DB_CT_UTL_COMPARE_CT_PATTERNS(ct, pattern, &control) >= 0; }});
  DB_CT_DELETE_CT(pattern);
  DB_CT_DELETE_CT(ct);
}

}  // namespace
