// Reaction layout, the one-CT form, flat coordinates and the product core with
// the 1st, 2nd, 3rd ... allocation failing (support/alloc_sweep.h).
#include <gtest/gtest.h>

#include <vector>

#include "core/ct_rxn_support.h"
#include "kpxchem.h"
#include "support/kpx_alloc_sweep_test.h"

namespace {

using kpxtest::reaction;

// The templates are loaded before the base set-up and before any sweep, so their one-time
// allocations are not among those made to fail.
class RxnLayoutAllocSweep : public KpxAllocSweepTest {
 protected:
  void SetUp() override {
    // Reaction layout loads the 2D layout templates, which live for the process.
    CtTable *warm = DB_IMPORT_KPX("CCO");
    std::vector<double> xyz(3 * (size_t)warm->atomCount);
    DB_CT_2D_COORD_GEN(warm, xyz.data());
    DB_CT_DELETE_CT(warm);
    UTL_ERROR_CLEAR();
    KpxAllocSweepTest::SetUp();
  }
};

// Runs each reaction call under failing allocations, with a callback that reports whether the call
// gave its full result. The calls that can be repeated on the same input share one reaction, and
// the layout, which changes its parts, gets a new one.
TEST_F(RxnLayoutAllocSweep, LayoutCallsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  CtTable *rxn = reaction({"CC(=O)O", "OCC"}, {"CC(=O)OCC"}, true);
  kpxtest::sweepAllocationFailures({"DB_CT_RXN_CREATE_ONE_CT",
                                    [&] {
                                      // Starts as null, so that a call failing before it sets the
                                      // result leaves null for the delete below.
                                      CtTable *one = nullptr;
                                      int ok = DB_CT_RXN_CREATE_ONE_CT(rxn, &one, nullptr, nullptr);
                                      DB_CT_DELETE_CT(one);
                                      return ok == 1;
                                    },
                                    {},
                                    {},
                                    {},
                                    true});
  kpxtest::sweepAllocationFailures({"GetRxnCoords",
                                    [&] {
                                      double *points = nullptr;
                                      int n = DB_CT_RXN_GET_ALL_COORD(rxn, CtCtCoord2d, &points, nullptr);
                                      UTL_DMEM_FREE(points, __FILE__, __LINE__);
                                      // The atoms without hydrogens add up to 4 + 3 in the
                                      // reactants and 6 in the product, 13 in all. A failed call
                                      // gives another count.
                                      return n == 13;
                                    },
                                    {},
                                    {},
                                    {}});
  // Three numbers for each of the 13 atoms. Every run writes the same values, so repeating the
  // call on the shared reaction does not change the outcome.
  std::vector<double> flat(3 * 13, 1.5);
  kpxtest::sweepAllocationFailures(
      {"DB_CT_RXN_SET_ALL_COORD",
       [&] { return DB_CT_RXN_SET_ALL_COORD(rxn, CtCtCoord2d, flat.data(), 13, nullptr) == 1; },
       {},
       {},
       {}});
  DB_CT_DELETE_CT(rxn);
  kpxtest::sweepAllocationFailures({"DB_CT_RXN_FIX_2D_COORDS",
                                    [&] { return DB_CT_RXN_FIX_2D_COORDS(target, 0, nullptr) == 1; },
                                    [&] {
                                      // The parts are built without coordinates for every run. A
                                      // reaction laid out by an earlier run would already have
                                      // them, and the allocations of generating them would no
                                      // longer be exercised.
                                      target = reaction({"CCC", "O"}, {"CCCO"}, false);
                                    },
                                    [&] { DB_CT_DELETE_CT(target); },
                                    {}});
  // Two reactants with three Rx groups between them, so that the core needs a reference with two
  // bonds as well as one with a single bond.
  rxn = reaction({"Rx1CCRx2", "Rx3N"}, {"Rx1OC(Rx2)CNRx3"}, false);
  kpxtest::sweepAllocationFailures({"DB_CT_RXN_GET_PRODUCT_CORE",
                                    [&] {
                                      // Declared inside the callback, so each run starts from null
                                      // and releases only its own text.
                                      char *text = nullptr;
                                      int ok = DB_CT_RXN_GET_PRODUCT_CORE(rxn, 0, &text, nullptr);
                                      UTL_DMEM_FREE(text, __FILE__, __LINE__);
                                      return ok == 1;
                                    },
                                    {},
                                    {},
                                    {},
                                    true});
  DB_CT_DELETE_CT(rxn);
}

}  // namespace
