// MLOGP with the 1st, 2nd, 3rd ... allocation failing (support/alloc_sweep.h):
// its patterns are kept for the process, so the sweep reaches the structure's
// preparation and the searches.
#include <gtest/gtest.h>

#include "kpxchem.h"
#include "support/failing_new.h"
#include "support/kpx_alloc_sweep_test.h"

namespace {

class PropertiesAllocSweep : public KpxAllocSweepTest {
 protected:
  void SetUp() override {
    // Every pattern and the queries of their NOT= atoms, compiled for the process.
    for (const char *text : {"CCCCCC", "C[1]:C:C:C:C:C:@1N", "N[+1](C)(C)(C)C"}) {
      CtTable *warm = DB_IMPORT_KPX(text);
      DB_CT_GET_MLOGP(warm);
      DB_CT_DELETE_CT(warm);
    }
    KpxAllocSweepTest::SetUp();
  }
};

TEST_F(PropertiesAllocSweep, MlogpFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const char *text : {"CCCCCC", "OC(=O)C[1]:C:C:C:C:C:@1N(=O)=O", "C[s=R](F)(Cl)CC(=O)NC"}) {
    SCOPED_TRACE(text);
    kpxtest::sweepAllocationFailures({"DB_CT_GET_MLOGP",
                                      [&] {
                                        DB_CT_GET_MLOGP(target);
                                        return !UTL_ERROR_IS_SET();
                                      },
                                      fresh(text), drop()});
  }
}

}  // namespace
