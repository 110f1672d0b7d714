// The FKPX decomposition with the 1st, 2nd, 3rd ... allocation failing: a
// failed run clears its error, so a run counts as good when it either wrote
// its texts or failed with no error pending, and leaks nothing.
#include <gtest/gtest.h>

#include "kpxchem.h"
#include "support/kpx_alloc_sweep_test.h"

namespace {

using FkpxAllocSweep = KpxAllocSweepTest;

// Runs three FKPX generators while allocations fail and checks how each run ends. Each test reads
// its core or query once, outside the sweep, and hands sweepAllocationFailures a name, the call to
// run, fresh with the target's text, and drop. The lambda returns whether the run ended
// acceptably: after success it frees the output through release, texts first and then their array,
// and otherwise it looks at the outputs and the pending error.
void release(char **texts, int count) {
  for (int i = 0; i < count; ++i) UTL_DMEM_FREE(texts[i], __FILE__, __LINE__);
  UTL_DMEM_FREE(texts, __FILE__, __LINE__);
}

TEST_F(FkpxAllocSweep, DecompositionFailsCleanlyWhenMemoryRunsOut) {
  // Stands before the first read, so a skipped test has no structure to free.
  KPX_SKIP_WITHOUT_COUNTDOWN();
  CtTable *core = DB_IMPORT_KPX("CCCCC");
  ASSERT_NE(core, nullptr);
  kpxtest::sweepAllocationFailures({"DB_CT_GENERATE_FKPX",
                                    [&] {
                                      // Declared inside the lambda, so each run starts from null
                                      // outputs and the check for a null texts cannot see a
                                      // pointer from the run before.
                                      char **texts = nullptr;
                                      int count = 0;
                                      const char *message = nullptr;
                                      int ok = DB_CT_GENERATE_FKPX(target, core, "R1=3;R2=3", &texts, &count, &message);
                                      if (ok == 1) release(texts, count);
                                      return ok == 1 || (texts == nullptr && !UTL_ERROR_IS_SET());
                                    },
                                    fresh("CCC(Cl)(C)CC"), drop()});
  DB_CT_DELETE_CT(core);
}

// The query variant keeps the error of its own steps (its lists, the core
// copy); a failure inside the decomposition is cleared as there.
TEST_F(FkpxAllocSweep, QueryVariantFailsCleanlyWhenMemoryRunsOut) {
  // The skip comes before the query is read, as in the test above.
  KPX_SKIP_WITHOUT_COUNTDOWN();
  CtTable *query = DB_IMPORT_KPX("CCC(Rx1)(Rx2)CC");
  ASSERT_NE(query, nullptr);
  kpxtest::sweepAllocationFailures({"DB_CT_GENERATE_FKPX_QRY",
                                    [&] {
                                      char **texts = nullptr;
                                      int count = 0, hits = 0, mappingCount = 0;
                                      int *mapping = nullptr;
                                      const char *message = nullptr;
                                      int ok = DB_CT_GENERATE_FKPX_QRY(target, query, &texts, &count, &hits, &mapping,
                                                                       &mappingCount, &message);
                                      if (ok == 1) {
                                        release(texts, count);
                                        // A successful call may leave mapping null, so it is freed
                                        // only when set; texts and mapping are separate blocks
                                        // that the caller owns.
                                        if (mapping != nullptr) UTL_DMEM_FREE(mapping, __FILE__, __LINE__);
                                        return true;
                                      }
                                      // These expectations record a failure by themselves, so the
                                      // return value reports only the pending error.
                                      EXPECT_EQ(texts, nullptr);
                                      EXPECT_EQ(mapping, nullptr);
                                      return !UTL_ERROR_IS_SET();  // else OUT_OF_MEMORY traced by the call
                                    },
                                    fresh("CCC(Cl)(C)CC.O"), drop()});
  DB_CT_DELETE_CT(query);
}

TEST_F(FkpxAllocSweep, CoreTextsFailCleanlyWhenMemoryRunsOut) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  CtTable *query = DB_IMPORT_KPX("FC(R1)(X2)CO");
  ASSERT_NE(query, nullptr);
  kpxtest::sweepAllocationFailures({"DB_CT_CT_TO_FKPX",
                                    [&] {
                                      char **texts = nullptr;
                                      int count = 0;
                                      const char *message = nullptr;
                                      int ok = DB_CT_CT_TO_FKPX(target, query, &texts, &count, &message);
                                      if (ok == 1) release(texts, count);
                                      // After a failure nothing may be handed out: release runs
                                      // only for 1, so a texts array left behind by a failed call
                                      // would leak.
                                      return ok == 1 || (texts == nullptr && !UTL_ERROR_IS_SET());
                                    },
                                    fresh("ClC[s=N](Br)(F)CH2OH"), drop()});
  DB_CT_DELETE_CT(query);
}

}  // namespace
