// Wedge assignment and creation, chirality fixing and the correctness check with the 1st, 2nd,
// 3rd ... allocation failing (support/alloc_sweep.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/kpx_alloc_sweep_test.h"
#include "test_ct_chiral_util.h"

namespace {

// Sweeps the calls that choose, store, repair and check wedges, on small molecules with drawn
// coordinates. Each run builds the shared target from its text, makes the call and drops the
// target again. What a call hands out besides, such as arrays or a corrected table, is released
// inside the lambda on success and failure alike, so it cannot show up as a leak. The fixture
// warms the wedge state before the base set-up, an order that has to stay.
class WedgeAllocSweep : public KpxAllocSweepTest {
 protected:
  void SetUp() override {
    // Comes first so that whatever the warming creates already exists when the base set-up runs.
    chiraltest::warmWedgeState();
    KpxAllocSweepTest::SetUp();
  }
};

// Three entries, not four: the last two literals have no comma between them and join into one
// text. The first centre has its neighbours 120 degrees apart and no wedge, the second has four at
// right angles and a wedge from atom 2 to atom 3, and the third hangs on a six-membered ring.
const char *const kDrawn[] = {
    "C[s=N](F)(Cl)Br<coord2d=(0,0),(1,0),(-0.5,0.87),(-0.5,-0.87)>",
    "CC[s=I](F)(Cl)Br<coord2d=(-1,0),(0,0),(0,1),(1,0),(0,-1);wedge_up:=2,3>",
    "C[1]=CC=CC=C@1C[s=N](O)C<coord2d=(0,1),(0.87,0.5),(0.87,-0.5),(0,-1),(-0.87,-0.5),(-0.87,0.5),(-1.73,1),"
    "(-2.6,0.5),(-1.73,2)>",
};

TEST_F(WedgeAllocSweep, AssignmentFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const char *line : kDrawn) {
    SCOPED_TRACE(line);
    kpxtest::sweepAllocationFailures({"DB_CT_CHIRAL_ASSIGN_WEDGES",
                                      [&] {
                                        for (int atom = 1; atom <= target->atomCount; ++atom) {
                                          // Declared inside the loop so that each atom starts from
                                          // null pointers and zero counts. The frees below then
                                          // never see an array of the previous atom.
                                          int reserved = 0, count = 0, *bonds = nullptr, *directions = nullptr;
                                          const int r = DB_CT_CHIRAL_ASSIGN_WEDGES(target, atom, &reserved, &bonds,
                                                                                   &count, &directions);
                                          // The frees run between push and pop so that they cannot
                                          // disturb the error the assignment may have left, which
                                          // the sweep still has to see.
                                          UTL_ERROR_PUSH();
                                          UTL_DMEM_FREE(bonds, __FILE__, __LINE__);
                                          UTL_DMEM_FREE(directions, __FILE__, __LINE__);
                                          UTL_ERROR_POP();
                                          // Tested only after the frees, since a failed call
                                          // leaves through this return too.
                                          if (r < 0) return false;
                                        }
                                        return true;
                                      },
                                      fresh(line), drop()});
  }
}

TEST_F(WedgeAllocSweep, SettingWedgesFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // A copy, because kDrawn is a fixed array and one text without coordinates is to be added.
  std::vector<std::string> lines(std::begin(kDrawn), std::end(kDrawn));
  lines.push_back("CC[s=N](O)C[s=I](F)C");  // laid out first
  for (const std::string &line : lines) {
    SCOPED_TRACE(line);
    // The call adds no trace of its own: the failing step's name, or the allocation's, is what
    // the caller sees.
    kpxtest::sweepAllocationFailures(
        {"DB_CT_CHIRAL_ASSIGN_WEDGES|DB_CT_CHIRAL_FIX_WEDGE_BONDS|DB_CT_UTL_SET_WEDGE_BONDS|"
         "DB_CT_UTL_CT_WEDGE_SET_BOND_WEDGE|DB_CT_2D_COORD_GEN|DB_CT_SET_CT_ATTR|DB_CT_SET_BOND_ATTR|"
         "DB_CT_UTL_MOD_SIMPLE_BOND_ATTR|UTL_DMEM_CALLOC",
         [&] { return DB_CT_UTL_SET_WEDGE_BONDS(target) == 1; }, fresh(line), drop()});
  }
}

TEST_F(WedgeAllocSweep, FixingLeavesNothingBehind) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const char *line : {"CC[s=N]C[s=R*1](O)C[s=I]C", "CC(O)C[s=RM](O)C[s=SM](O)C[s=RM2](O)CC<wedge_up:=2,3>"}) {
    SCOPED_TRACE(line);
    // The call clears its error on failure: the sweep sees that nothing leaks.
    kpxtest::sweepAllocationFailures({"DB_CT_CHIRAL_FIX_CHIRALITY_AND_WEDGE_BONDS",
                                      [&] {
                                        int groups = 0;
                                        // The callback answers 0 whatever it is given. It captures
                                        // nothing, so it can be passed as a plain function
                                        // pointer.
                                        DB_CT_CHIRAL_FIX_CHIRALITY_AND_WEDGE_BONDS_V3000(
                                            target, 1, 1, [](int, int, int, int) { return 0; }, &groups);
                                        // Neither the result nor groups is examined, so each run
                                        // counts as completed.
                                        return true;
                                      },
                                      fresh(line), drop()});
  }
}

TEST_F(WedgeAllocSweep, CorrectnessCheckFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const char *line : {kDrawn[0], kDrawn[1], "CC[s=U](O)CC<coord2d=(0,0),(1,0),(1,1),(2,0),(3,0)>"}) {
    SCOPED_TRACE(line);
    kpxtest::sweepAllocationFailures({"DB_CT_CHIRAL_IS_CORRECT",
                                      [&] {
                                        // Starts as null so that the delete below has a defined
                                        // argument even if the call fails before it sets one.
                                        CtTable *corrected = nullptr;
                                        const int r = DB_CT_CHIRAL_IS_CORRECT(target, &corrected, 7, 1);
                                        DB_CT_DELETE_CT(corrected);
                                        // A verdict of zero is still a completed check; only a
                                        // negative result is a failure.
                                        return r >= 0;
                                      },
                                      fresh(line), drop(), inputs()});
  }
}

}  // namespace
