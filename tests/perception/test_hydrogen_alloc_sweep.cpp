// Hydrogen filling and placement, stripping, open valences, lone pairs,
// modelling types and the valence check with the 1st, 2nd, 3rd ...
// allocation failing (support/alloc_sweep.h); and the valence table's load
// ending short of memory, which keeps nothing and is tried again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#define KPX_DEFINE_FAILING_NEW  // this program's one definition
#include "support/failing_new.h"

#include "kpxchem.h"
#include "support/kpx_alloc_sweep_test.h"
#include "support/shared_data.h"

namespace {

// Runs hydrogen filling, stripping, lone-pair removal and atom typing on a few molecules while one
// allocation after another is made to fail. The sweep tests go through these texts, build each
// molecule into the fixture's target in a prepare step, run the call under the countdown and
// release target afterwards. State that lives for the process is loaded before the base set-up, as
// with the atom type maps. The valence table is the exception: its load is itself under test, so
// it gets a child process.
std::vector<std::string> sweepTexts() {
  std::vector<std::string> texts = {"CC(=O)N", "C[1]:C:C:C:N:C:@1", "C[s=R](F)(Cl)CH3", "FeH"};
  for (std::string &line : kpxtest::sharedDataLines("wehi10k.kpx", 2)) texts.push_back(line);
  return texts;
}

class HydrogenAllocSweep : public KpxAllocSweepTest {
 protected:
  void SetUp() override {
    // The maps stay loaded for the process, so they are read before the base SetUp; read later,
    // their memory would look like a leak of the first test to need them.
    DB_CT_ATOMTYPE_MAP_INIT(UTL_TABLES_FILESPEC("KorvaneAtomMaps"));
    UTL_ERROR_CLEAR();
    KpxAllocSweepTest::SetUp();
  }
};

TEST_F(HydrogenAllocSweep, FillingAndPlacementFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const std::string &line : sweepTexts()) {
    SCOPED_TRACE(line);
    // Leaves target with open valences to fill. Stripping returns a separate table, so the full
    // one is deleted here and target points at the bare one, which drop() then releases.
    std::function<void()> stripped = [this, line] {
      fresh(line)();
      CtTable *bare = DB_CT_UTL_GET_STRIPPED_HYDROGEN(target, 0, nullptr, 2);
      DB_CT_DELETE_CT(target);
      target = bare;
    };
    kpxtest::sweepAllocationFailures(
        {"DB_CT_UTL_FILL_VALENCES", [&] { return DB_CT_UTL_FILL_VALENCES(target) == 1; }, stripped, drop()});
    // The same bare molecule with 2D and 3D coordinates set, so that filling also has to place the
    // hydrogens it adds.
    std::function<void()> placed = [this, stripped] {
      stripped();
      for (int type : {CtCtCoord2d, CtCtCoord3d}) {
        int n = target->atomCount;
        double *points = (double *)UTL_DMEM_CALLOC((size_t)(3 * n), sizeof(double), __FILE__, __LINE__);
        // The zeroed block leaves z at 0 and the atoms zigzag along x: (0, 0, 0), (1.4, 0.3, 0),
        // (2.8, 0, 0) and so on, so no two share a point.
        for (int a = 0; a < n; ++a) points[3 * a] = 1.4 * a, points[3 * a + 1] = 0.3 * (a % 2);
        DB_CT_SET_CT_ATTR(target, type, points, n);
      }
    };
    kpxtest::sweepAllocationFailures(
        {"DB_CT_UTL_FILL_VALENCES", [&] { return DB_CT_UTL_FILL_VALENCES(target) == 1; }, placed, drop()});
  }
}

TEST_F(HydrogenAllocSweep, StrippingCountingAndLonePairsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const std::string &line : sweepTexts()) {
    SCOPED_TRACE(line);
    for (int mode : {0, 2})
      kpxtest::sweepAllocationFailures({"DB_CT_UTL_STIP_HYDROGEN",
                                        [&] { return kept(DB_CT_UTL_GET_STRIPPED_HYDROGEN(target, 8, nullptr, mode)); },
                                        fresh(line), drop(), inputs()});
    kpxtest::sweepAllocationFailures({"DB_CT_UTL_STIP_HYDROGEN",
                                      [&] { return kept(DB_CT_UTL_GET_STRIPPED_HYDROGEN(target, 0, nullptr, 0)); },
                                      fresh(line), drop()});
    kpxtest::sweepAllocationFailures({"DB_CT_UTL_VALENCES_ARE_FILLED",
                                      [&] {
                                        int *free = nullptr, filled = 0;
                                        return DB_CT_UTL_VALENCES_ARE_FILLED(target, &free, &filled) == 1;
                                      },
                                      fresh(line), drop(), inputs()});
    std::function<void()> withLonePair = [this, line] {
      fresh(line)();
      // The inner call's result is the new lone pair's atom number, bonded here to atom 1, so that
      // the removal below has something to take away.
      DB_CT_CREATE_XBOND(target, 1, DB_CT_CREATE_LONE_PAIR(target), CtBondSingle);
    };
    kpxtest::sweepAllocationFailures({"DB_CT_UTL_REMOVE_LONE_PAIRS",
                                      [&] {
                                        int *map = nullptr;
                                        return kept(DB_CT_UTL_REMOVE_LONE_PAIRS(target, &map));
                                      },
                                      withLonePair, drop(), inputs()});
  }
}

TEST_F(HydrogenAllocSweep, TypingFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const std::string &line : sweepTexts()) {
    SCOPED_TRACE(line);
    kpxtest::sweepAllocationFailures({"DB_CT_ATOMTYPE_2KRV_ATOM_TYPE|DB_CT_ATOMTYPE_2KRV_BOND_TYPE",
                                      [&] {
                                        // Atoms and bonds are numbered from 1 in these calls. The
                                        // first null type ends the run as failed, so the cleanup
                                        // is reached only once every atom and bond has a type.
                                        for (int a = 1; a <= target->atomCount; ++a)
                                          if (!DB_CT_ATOMTYPE_2KRV_ATOM_TYPE(target, a, nullptr, nullptr)) return false;
                                        for (int b = 1; b <= target->bondCount; ++b)
                                          if (!DB_CT_ATOMTYPE_2KRV_BOND_TYPE(target, b, nullptr, nullptr)) return false;
                                        return DB_CT_ATOMTYPE_CT_CLEANUP(target) == 1;
                                      },
                                      fresh(line), drop()});
    kpxtest::sweepAllocationFailures({"DB_CT_ATOMTYPE_GET_TYPE",
                                      [&] {
                                        for (int a = 1; a <= target->atomCount; ++a)
                                          if (!DB_CT_ATOMTYPE_GET_TYPE(target, a, nullptr)) return false;
                                        return true;
                                      },
                                      fresh(line), drop()});
#ifdef KPX_ALLOC_COUNTDOWN  // the sweeps above skip in a build without it
    // The whole-table typing never leaves an error: a run short of memory
    // gives NULL and nothing pending, never a partial answer.
    fresh(line)();
    int untypedBefore = -1;
    const char **names = nullptr;
    int *full = DB_ALL_CT_TO_KRV_ATOM_TYPES(target, &names, &untypedBefore);
    ASSERT_NE(full, nullptr);
    // Run n makes the nth allocation fail until a run meets no failure: if the call allocates 7
    // times, runs 1 to 7 fall short and run 8 ends the loop.
    for (long n = 1; n < 100000; ++n) {
      UTL_DMEM_COUNTDOWN_SET(n, 0);
      int untyped = -1;
      const char **runNames = nullptr;
      int *types = DB_ALL_CT_TO_KRV_ATOM_TYPES(target, &runNames, &untyped);
      long failures = UTL_DMEM_COUNTDOWN_FAILURES();
      // Switched off before the checks, so that they and the frees below run with memory to spare.
      UTL_DMEM_COUNTDOWN_SET(0, 0);
      EXPECT_FALSE(UTL_ERROR_IS_SET()) << n;
      if (types != nullptr) {
        for (int a = 0; a < target->atomCount; ++a) EXPECT_EQ(types[a], full[a]) << n;
      }
      UTL_DMEM_FREE(types, __FILE__, __LINE__);
      UTL_DMEM_FREE(runNames, __FILE__, __LINE__);
      if (failures == 0) break;
    }
    UTL_DMEM_FREE(full, __FILE__, __LINE__);
    UTL_DMEM_FREE(names, __FILE__, __LINE__);
#endif
    drop()();
  }
}

// Loaded once per process: the load runs in a process of its own.
class ValenceLoadDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style starts the test program anew for the child instead of only forking, so
  // the child cannot inherit a valence table that an earlier test loaded.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ValenceLoadDeathTest, ALoadShortOfMemoryIsTriedAgain) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
#ifdef KPX_ALLOC_COUNTDOWN
  // A failed EXPECT in the child would not reach the parent, so the checks gather in good and come
  // back as the exit code. The last one wants atoms[1] of CC(C)(C)(C)C, a carbon with five carbon
  // neighbours, refused: the load that finally worked gave usable rules.
  EXPECT_EXIT(
      {
        DB_CT_DELETE_CT(DB_IMPORT_KPX("C"));
        bool good = true;
        int result = 0;
        for (long n = 1; n < 100000 && result != 1; ++n) {
          // A failed attempt leaves its error pending; without this, the check below could pass on
          // the error of the run before.
          UTL_ERROR_CLEAR();
          UTL_DMEM_COUNTDOWN_SET(n, 0);
          result = DB_CT_VALID_VALENCES_INIT(nullptr);
          long failures = UTL_DMEM_COUNTDOWN_FAILURES();
          UTL_DMEM_COUNTDOWN_SET(0, 0);
          if (result != 1) good = good && failures > 0 && UTL_ERROR_IS("OUT_OF_MEMORY");
        }
        CtTable *ct = DB_IMPORT_KPX("CC(C)(C)(C)C");
        good = good && result == 1 && DB_CT_VALIDATE_ATOM(ct, &ct->atoms[1], nullptr, nullptr) == 0;
        DB_CT_DELETE_CT(ct);
        std::exit(good ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
