// Turning atoms about a bond, van der Waals overlaps and the torsion finder.
#include "tprof_fixture.h"

namespace tproftest {
namespace {

using TprofTorsionTest = TprofTest;

TEST_F(TprofTorsionTest, BumpOfTwoCloseAtomsAndItsScale) {
  // Two unbonded atoms 1.0 apart.
  CtTable *ct = withCoords("C.C", {0, 0, 0, 1, 0, 0});
  const double radius[2] = {1.5, 1.2};
  const int a[1] = {0}, b[1] = {1};
  // The overlap is the squared sum of the radii less the squared distance: 2.7 * 2.7 - 1 = 6.29.
  // The scale applies to the sum before squaring, so 0.85 gives 2.295 * 2.295 - 1 = 4.267025.
  EXPECT_NEAR(DB_CT_TORSION_FIND_VDW_BUMPS(ct, 1, a, 1, b, radius, nullptr, 1.0), 6.29, 1e-12);
  EXPECT_NEAR(DB_CT_TORSION_FIND_VDW_BUMPS(ct, 1, a, 1, b, radius, nullptr, 0.85), 4.267025, 1e-12);
  // An atom listed on both sides meets itself at distance 0.
  EXPECT_NEAR(DB_CT_TORSION_FIND_VDW_BUMPS(ct, 1, a, 1, a, radius, nullptr, 1.0), 9.0, 1e-12);
  // An empty side is valid input and gives 0; failures give -1.
  EXPECT_EQ(DB_CT_TORSION_FIND_VDW_BUMPS(ct, 0, a, 1, b, radius, nullptr, 1.0), 0.0);
  DB_CT_DELETE_CT(ct);
}

TEST_F(TprofTorsionTest, BondedAndOneThreePairsAddNothing) {
  CtTable *ct = withCoords("CCC", {0, 0, 0, 0.5, 0, 0, 1.0, 0, 0});
  const double radius[3] = {1.7, 1.7, 1.7};
  const int first[1] = {0}, second[1] = {1}, third[1] = {2};
  // Without the exclusion the bonded pair would add 3.4 * 3.4 - 0.25 = 11.31, and the outer pair,
  // 1.0 apart, 10.56.
  EXPECT_EQ(DB_CT_TORSION_FIND_VDW_BUMPS(ct, 1, first, 1, second, radius, nullptr, 1.0), 0.0);
  EXPECT_EQ(DB_CT_TORSION_FIND_VDW_BUMPS(ct, 1, first, 1, third, radius, nullptr, 1.0), 0.0);
  DB_CT_DELETE_CT(ct);
}

TEST_F(TprofTorsionTest, BumpsRefuseBadInput) {
  const double radius[2] = {1.0, 1.0};
  // Index 7 lies past the end of both the structure and the radius table, so it has to be refused
  // before anything is looked up.
  const int a[1] = {0}, far[1] = {7};
  CtTable *flat = DB_IMPORT_KPX("CC");
  CtTable *ct = withCoords("C.C", {0, 0, 0, 1, 0, 0});
  capture();
  EXPECT_EQ(DB_CT_TORSION_FIND_VDW_BUMPS(nullptr, 1, a, 1, a, radius, nullptr, 1.0), -1.0);
  EXPECT_EQ(DB_CT_TORSION_FIND_VDW_BUMPS(flat, 1, a, 1, a, radius, nullptr, 1.0), -1.0);
  EXPECT_EQ(DB_CT_TORSION_FIND_VDW_BUMPS(ct, 1, a, 1, far, radius, nullptr, 1.0), -1.0);
  // The messages name rotateAtoms although no atom is turned here; the one about coordinates is
  // the same text the rotation test expects.
  EXPECT_EQ(captured(), "Error: Something happened in rotateAtoms\n"
                        "Error: No 3D coordinates in ct, nothing to rotate. in rotateAtoms\n"
                        "Error: Something happened in rotateAtoms\n");
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  DB_CT_DELETE_CT(flat);
  DB_CT_DELETE_CT(ct);
}

TEST_F(TprofTorsionTest, TurningRaisesTheTorsionByTheTurn) {
  CtTable *ct = withCoords("CCCC", chainCoords(60));
  const int moved[1] = {3};
  // The axis and the moved atoms are indices from 0, so 1 and 2 are the second and third atoms;
  // dihedralDeg counts from 1. The turn is in degrees and adds to the torsion: 60 + 30 = 90, then
  // 90 + 45 = 135.
  ASSERT_EQ(DB_CT_TORSION_ROTATE_ATOMS(ct, 1, 2, 30.0, 1, moved), 1);
  EXPECT_NEAR(dihedralDeg(ct, 1, 2, 3, 4), 90.0, 1e-9);
  // Turning the near side about the reversed axis raises it the same way.
  const int near[1] = {0};
  ASSERT_EQ(DB_CT_TORSION_ROTATE_ATOMS(ct, 2, 1, 45.0, 1, near), 1);
  EXPECT_NEAR(dihedralDeg(ct, 1, 2, 3, 4), 135.0, 1e-9);
  CtTable *flat = DB_IMPORT_KPX("CCCC");
  capture();
  EXPECT_EQ(DB_CT_TORSION_ROTATE_ATOMS(flat, 1, 2, 30.0, 1, moved), 0);
  EXPECT_EQ(captured(), "Error: No 3D coordinates in ct, nothing to rotate. in rotateAtoms\n");
  DB_CT_DELETE_CT(flat);
  DB_CT_DELETE_CT(ct);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

// The list is flat, four atom numbers counted from 1 for each torsion, and belongs to the caller,
// who frees it. It must be non-null even when no torsion is found.
std::vector<std::vector<int>> torsionsOf(CtTable *ct) {
  int count = -1, *list = nullptr;
  EXPECT_EQ(DB_CT_TORSION_FIND_ALL_TORSIONS(ct, &count, &list), 1);
  std::vector<std::vector<int>> out;
  for (int k = 0; k < count; ++k) out.push_back({list[4 * k], list[4 * k + 1], list[4 * k + 2], list[4 * k + 3]});
  EXPECT_NE(list, nullptr);
  UTL_DMEM_FREE(list, __FILE__, __LINE__);
  return out;
}

TEST_F(TprofTorsionTest, TorsionsAboutRotatableBondsOnly) {
  struct Case {
    const char *kpx;
    bool rings;
    size_t count;
  } cases[] = {
      {"CCCC", false, 1},                  // the inner bond only
      {"CC=CC", false, 0},                 // a chain bond with only a double term
      {"CC~[type==|type=:]CC", false, 1},  // double and aromatic terms
      {"C[1]:C:C:C:C:C:@1", true, 0},      // aromatic ring bonds
      {"C[1]CCCCC@1", true, 6},            // one per neighbour pair of a ring bond
  };
  // An end bond of a chain has no further neighbour on one side, so it gives no torsion. In the
  // saturated ring each of the six bonds has one outer neighbour at either end, hence 6.
  for (const Case &c : cases) {
    CtTable *ct = DB_IMPORT_KPX(c.kpx);
    ASSERT_NE(ct, nullptr) << c.kpx;
    if (c.rings) DB_CT_UTL_FIND_RINGS(ct);
    EXPECT_EQ(torsionsOf(ct).size(), c.count) << c.kpx;
    DB_CT_DELETE_CT(ct);
  }
  CtTable *butane = DB_IMPORT_KPX("CCCC");
  EXPECT_EQ(torsionsOf(butane), (std::vector<std::vector<int>>{{1, 2, 3, 4}}));
  DB_CT_DELETE_CT(butane);
}

TEST_F(TprofTorsionTest, TorsionListGrowsBeyondNinePerBond) {
  // Six atoms all bonded to each other: 15 bonds of 16 torsions each.
  CtTable *ct = DB_CT_CREATE_CT(6, 15);
  for (int i = 0; i < 6; ++i) DB_CT_CREATE_ELEM_ATOM_BY_NUM(ct, 6);
  for (int i = 1; i <= 6; ++i)
    for (int j = i + 1; j <= 6; ++j) DB_CT_CREATE_XBOND(ct, i, j, CtBondSingle);
  // Each end of a bond has four neighbours besides the other end, so 4 * 4 = 16. This includes the
  // four cases where both outer atoms are the same one. The total of 240 is well above the 135
  // that nine per bond would allow.
  EXPECT_EQ(torsionsOf(ct).size(), 15u * 16u);
  DB_CT_DELETE_CT(ct);
}

}  // namespace
}  // namespace tproftest
