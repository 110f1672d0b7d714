// The rotatable-bond finder, the molecular volume and the extended-valence
// calls with the 1st, 2nd, 3rd ... allocation failing (support/alloc_sweep.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/failing_new.h"
#include "support/kpx_alloc_sweep_test.h"

namespace {

// Makes one allocation after another fail inside the rotatable-bond search, the volume calculation
// and the extended-valence calls. Each test builds its molecule in a prepare step and releases it
// after the run. The volume's point cache and the extended-valence definitions outlive a call, so
// those tests clear them around each run; otherwise later runs would find them ready and never
// reach the allocations that make them.
class PropsAllocSweep : public KpxAllocSweepTest {
 protected:
  void SetUp() override {
    // The default aromaticity rules, which the extended-valence find
    // applies, are read once and kept for the process.
    CtTable *warm = DB_IMPORT_KPX("C[1]H=CHCH=CHCH=CH@1");
    // Normalising this ring of alternating double bonds is what gets the rules read. It has to
    // come before the base SetUp, which would otherwise count their memory against a test.
    DB_CT_NORM_AROM(warm);
    DB_CT_DELETE_CT(warm);
    KpxAllocSweepTest::SetUp();
  }
};

TEST_F(PropsAllocSweep, RotatableBondFinderFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const char *text : {"CCCC", "C[1]:C:C:C:C:C:@1C[2]:C:C(CCC):C:C:C:@2"}) {
    SCOPED_TRACE(text);
    std::vector<int> chosen;
    // Chooses the whole molecule, anew for each run because target is new: CCCC gives 1, 2, 3, 4.
    // The vector grows here, in the prepare step, and not during the call under test.
    auto everyAtom = [&] {
      fresh(text)();
      chosen.clear();
      for (int a = 1; a <= target->atomCount; ++a) chosen.push_back(a);
    };
    kpxtest::sweepAllocationFailures({"DB_CT_ROT_BONDS_CSEARCH",
                                      [&] {
                                        // Both pointers start as null, so the checks after the
                                        // call can tell which arrays were handed out, whatever the
                                        // call returned.
                                        int nBonds = 0, *bonds = nullptr, nAtoms = 0, *atoms = nullptr, anchor = 0;
                                        int ok = DB_CT_ROT_BONDS_CSEARCH(target, (int)chosen.size(), chosen.data(),
                                                                         &nBonds, &bonds, &nAtoms, &atoms, &anchor);
                                        // Arrays handed out before a failure stay the caller's.
                                        if (bonds != nullptr) UTL_DMEM_FREE(bonds, __FILE__, __LINE__);
                                        if (atoms != nullptr) UTL_DMEM_FREE(atoms, __FILE__, __LINE__);
                                        return ok == 1;
                                      },
                                      everyAtom, drop(), inputs()});
  }
}

TEST_F(PropsAllocSweep, MolecularVolumeFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  auto placed = [this] {
    fresh("CO")();
    double *points = (double *)UTL_DMEM_CALLOC(6, sizeof(double), __FILE__, __LINE__);
    // Six doubles hold x, y, z for two atoms. Only the second x is set, which puts C at (0, 0, 0)
    // and O at (1.4, 0, 0).
    points[3] = 1.4;
    DB_CT_SET_CT_3DCOORDS(target, 2, points);
    DB_CT_MOLVOL_CLEANUP();  // every run makes the point cache
  };
  kpxtest::sweepAllocationFailures({"DB_CT_MOLVOL",
                                    [&] {
                                      double volume = 0.0;
                                      return DB_CT_MOLVOL(target, &volume) == 1;
                                    },
                                    placed,
                                    [&] {
                                      // The cache made by the run is released along with the
                                      // molecule, so that nothing of it remains once the sweep is
                                      // over.
                                      drop()();
                                      DB_CT_MOLVOL_CLEANUP();
                                    },
                                    inputs()});
}

TEST_F(PropsAllocSweep, ExtendedValencesFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // Each run loads the shipped definitions again.
  auto reloaded = [this](const char *text) {
    return [this, text] {
      // Cleared before every run, so that loading the definitions falls under the countdown each
      // time and not just in the first run.
      DB_CT_EXTENDED_VALENCE_CLEAR();
      fresh(text)();
    };
  };
  auto released = [this] {
    drop()();
    DB_CT_EXTENDED_VALENCE_CLEAR();
  };
  for (const char *text : {"CS(=O)(=O)C", "OP(=O)(O)O.CC"}) {
    SCOPED_TRACE(text);
    kpxtest::sweepAllocationFailures({"DB_CT_EXTENDED_VALENCE_FIND|DB_CT_EXTENDED_VALENCE_INIT",
                                      [&] {
                                        int *defs = nullptr;
                                        // The return value is not used: a run counts as good when
                                        // no error is pending, and defs is freed either way.
                                        DB_CT_EXTENDED_VALENCE_FIND(target, &defs);
                                        if (defs != nullptr) UTL_DMEM_FREE(defs, __FILE__, __LINE__);
                                        return !UTL_ERROR_IS_SET();
                                      },
                                      reloaded(text), released, inputs()});
    // Filling has no inputs() entry, so the sweep is not asked to compare the molecule after a
    // failed call.
    kpxtest::sweepAllocationFailures({"DB_CT_EXTENDED_VALENCE_FILL|DB_CT_EXTENDED_VALENCE_FILL_WITH_TYPE",
                                      [&] { return DB_CT_EXTENDED_VALENCE_FILL(target) == 1; }, reloaded(text),
                                      released});
  }
}

}  // namespace
