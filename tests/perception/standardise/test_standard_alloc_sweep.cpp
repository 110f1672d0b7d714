// Standardisation, the counter-ion filter, the normal form and the modelling
// semantics with the 1st, 2nd, 3rd ... allocation failing
// (support/alloc_sweep.h).
#include <gtest/gtest.h>

#include <string>

#define KPX_DEFINE_FAILING_NEW  // this program's one definition
#include "support/failing_new.h"

#include "kpxchem.h"
#include "support/kpx_alloc_sweep_test.h"
#include "standard_test_support.h"

namespace {

// Repeats whole calls while one allocation after another fails, to check that every such failure
// ends cleanly. A lambda does the work on target, releases all that it received and returns true
// just for complete success. The molecule for a run comes from fresh() and is released through
// drop(). Warming up first keeps the loading of process-wide rules out of the swept allocations.
class StandardAllocSweep : public KpxAllocSweepTest {
 protected:
  // The default context and the semantics' rules live for the process.
  void SetUp() override {
    standardtest::warmUp();
    KpxAllocSweepTest::SetUp();
  }
};

TEST_F(StandardAllocSweep, ContextsAndApplicationFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  struct Case {
    // The first molecule has nine atoms and nine points, so adding a hydrogen to its charged
    // oxygen also has to extend the coordinates. The second has a nitro and a diazo group for the
    // other rule file.
    const char *file, *molecule;
  } cases[] = {
      {"neutralize_defs", "O[-1]C(=O)CCN[+1]H3<coord2d=(0,0),(1,0),(2,0),(3,0),(4,0),(5,0),(6,0),(7,0),(8,0)>"},
      {"standard.defs", "CN(=O)=O.CN=N#N"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    kpxtest::sweepAllocationFailures({"DB_CT_STANDARD_INIT|DB_CT_STANDARD_MAP",
                                      [&] {
                                        StandardContext *context = DB_CT_STANDARD_INIT(c.file, nullptr);
                                        // A failed load leaves nothing to release, so the run can
                                        // end here as a failure.
                                        if (context == nullptr) return false;
                                        int *map = nullptr, changes = 0;
                                        int ok = DB_CT_STANDARD_MAP(target, &changes, &map, context);
                                        // Keeps the error of the failed call aside while the
                                        // results are freed, and UTL_ERROR_POP brings it back, so
                                        // the sweep sees the error of the call and not one from
                                        // the cleanup.
                                        UTL_ERROR_PUSH();
                                        UTL_DMEM_FREE(map, __FILE__, __LINE__);
                                        DB_CT_STANDARD_FREE_CONTEXT(context);
                                        UTL_ERROR_POP();
                                        // Asking for a change as well as success makes sure that
                                        // the sweep passes through the rewriting; a rule file that
                                        // matched nothing would fail here.
                                        return ok == 1 && changes > 0;
                                      },
                                      fresh(c.molecule), drop()});
  }
}

TEST_F(StandardAllocSweep, CounterIonFilterFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // Both modes are swept with the same extra ion pattern, as they may take different paths through
  // loading and filtering.
  for (int mode = 0; mode <= 1; ++mode) {
    SCOPED_TRACE(mode);
    kpxtest::sweepAllocationFailures({"DB_CT_COUNTER_ION_INIT|DB_CT_COUNTER_ION_FILTER_CT",
                                      [&] {
                                        CounterIonContext *context = DB_CT_COUNTER_ION_INIT(mode, "CCN", nullptr);
                                        if (context == nullptr) return false;
                                        // Both start at null, so the cleanup below has defined
                                        // values even if the filter fails before setting them.
                                        CtTable *kept = nullptr, *removed = nullptr;
                                        int ok = DB_CT_COUNTER_ION_FILTER_CT(context, target, &kept, &removed);
                                        UTL_ERROR_PUSH();
                                        // kept can be the target itself, which drop() releases;
                                        // deleting it here too would free it twice.
                                        if (kept != target) DB_CT_DELETE_CT(kept);
                                        DB_CT_DELETE_CT(removed);
                                        DB_CT_COUNTER_ION_FREE(context);
                                        UTL_ERROR_POP();
                                        return ok == 1;
                                      },
                                      fresh("CCCO.CCCCCO.Cl<regid=X1;name=salt>"), drop(), inputs()});
  }
}

TEST_F(StandardAllocSweep, NormalFormAndSemanticsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // A single molecule with a nitro group and a ring, then a reaction with parts to sort, so that
  // the steps for one table and those for several parts both meet failing allocations.
  for (const char *text : {"CC(=O)N(=O)=O.C[1]=CC=CC=C@1", "CO+CCCCC->CCCCCCO"}) {
    SCOPED_TRACE(text);
    kpxtest::sweepAllocationFailures({"DB_CT_TO_NORMAL_FORM",
                                      [&] {
                                        CtNormalFormOptions options = {};
                                        options.ringOption = 7;  // validation has its own sweep
                                        options.canonicalNumbering = 1;
                                        options.sortParts = 1;
                                        // Any other code counts as a failed run, including one
                                        // where just the numbering or the sorting ran out of
                                        // memory.
                                        return DB_CT_TO_NORMAL_FORM(target, &options) == DbCtNormalFormOk;
                                      },
                                      fresh(text), drop()});
  }
  kpxtest::sweepAllocationFailures({"DB_CT_NORMAL_FORM_RXN_REORDERING",
                                    [&] {
                                      // Declared inside the lambda, so each run starts from null
                                      // and the two releases below are right after a failure as
                                      // well as after success.
                                      int *reactants = nullptr, *products = nullptr, r = 0, p = 0;
                                      int ok = DB_CT_NORMAL_FORM_RXN_REORDERING(target, &reactants, &r, &products, &p);
                                      UTL_DMEM_FREE(reactants, __FILE__, __LINE__);
                                      UTL_DMEM_FREE(products, __FILE__, __LINE__);
                                      return ok == 1;
                                    },
                                    fresh("CCC+CCCCC->CCCCCCCC+O"), drop(), inputs()});
  // The molecule has a split nitro group to rewrite and an aromatic ring to type, so the change of
  // semantics has real work to do while allocations fail.
  kpxtest::sweepAllocationFailures({"DB_CT_UTL_USE_KORVANE_SEMANTICS",
                                    [&] { return DB_CT_UTL_USE_KORVANE_SEMANTICS(target) == 1; },
                                    fresh("CN[+1](=O)O[-1].C[1]:C:C:C:C:C:@1"), drop()});
}

}  // namespace
