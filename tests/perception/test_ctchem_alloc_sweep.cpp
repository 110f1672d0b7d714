// Formula and composition with the 1st, 2nd, 3rd ... allocation failing
// (support/alloc_sweep.h), over molecules with and without Markush parts.
#include <gtest/gtest.h>

#include <string>

#include "kpxchem.h"
#include "support/failing_new.h"
#include "support/kpx_alloc_sweep_test.h"

namespace {

class CtChemAllocSweep : public KpxAllocSweepTest {
 protected:
  // The composition text is a module buffer that every call replaces; one
  // is kept after each run, also after a failed one.
  static void keepCompositionBuffer() {
    CtTable *empty = DB_CT_CREATE_CT(0, 0);
    DB_CT_CHEM_COMPOSITION(empty, nullptr);
    DB_CT_DELETE_CT(empty);
  }
  void SetUp() override {
    keepCompositionBuffer();
    KpxAllocSweepTest::SetUp();
  }
};

TEST_F(CtChemAllocSweep, FormulaAndCompositionFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const char *text : {"CH3CH2OH", "CC{G1:Cl|Br}G1", "C(R1)(X1)X2"}) {
    SCOPED_TRACE(text);
    kpxtest::sweepAllocationFailures({"DB_CT_CHEM_FORMULA|DB_CT_UTL_CLASSIFY_MARKUSHES|DB_CT_TRAV_ATOM_MARK",
                                      [&] {
                                        char *formula = nullptr;
                                        return DB_CT_CHEM_FORMULA(target, &formula) == 1;
                                      },
                                      fresh(text), drop(), inputs()});
    auto after = drop();
    kpxtest::sweepAllocationFailures({"DB_CT_CHEM_COMPOSITION|DB_CT_TRAV_ATOM_MARK",
                                      [&] {
                                        char *composition = nullptr;
                                        return DB_CT_CHEM_COMPOSITION(target, &composition) == 1;
                                      },
                                      fresh(text),
                                      [&] {
                                        after();
                                        keepCompositionBuffer();
                                      },
                                      inputs()});
  }
}

}  // namespace
