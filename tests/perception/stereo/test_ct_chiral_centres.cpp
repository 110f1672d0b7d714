// Stereocentre and symmetry tests: the type test with its nitrogen pattern,
// asymmetry, the double-bond test and the U-centre test.
#include "perception/stereo/test_ct_chiral_util.h"

namespace {

using chiraltest::chiralityOf;
using chiraltest::ChiralTest;

using ChiralTests = ChiralTest;

TEST_F(ChiralTests, TypeTestFollowsElementBondsTerminalsAndHydrogens) {
  struct Case {
    const char *text;
    int atom;
    int expected;
  } cases[] = {
      {"CC(O)CC", 2, 1},           // 2-butanol, implicit hydrogen
      {"CC(C)(O)CC", 2, 0},        // two methyls
      {"C[I=13]C(C)(O)CC", 2, 1},  // one of them labelled
      {"CS(=O)(=O)CC", 2, 0},      // sulfone: two equal terminal oxygens
      {"CS(=O)CC", 2, 1},          // sulfoxide
      {"CCH(O)", 2, 0},            // an explicit and an implicit hydrogen
      {"CCH(O)CC", 2, 1},          // the explicit hydrogen alone
      {"CN(CC)CCC", 2, 0},         // acyclic tertiary amine
      {"CC(=C)CC", 2, 0},          // carbon with a double bond
      {"C[1]CCC(O)CC@1", 4, 1},    // ring carbon: its branches are no terminal neighbours
  };
  for (const Case &c : cases) {
    CtTable *ct = kpx(c.text);
    ASSERT_NE(ct, nullptr);
    EXPECT_EQ(DB_CT_CHIRAL_IS_CHIRAL_TYPE(ct, c.atom, 1, 1, 0, nullptr, nullptr), c.expected) << c.text;
  }
}

TEST_F(ChiralTests, AsymmetryAndItsFlagsReadTheRankingStatus) {
  CtTable *butanol = kpx("CC(O)CC");
  ASSERT_NE(butanol, nullptr);
  EXPECT_EQ(DB_CT_CHIRAL_IS_ASYM(butanol, 2, nullptr), 1);
  EXPECT_EQ(DB_CT_CHIRAL_IS_CHIRAL(butanol, 2, 3, nullptr), 2);
  EXPECT_EQ(DB_CT_CHIRAL_IS_CHIRAL(butanol, 2, 1, nullptr), 1);
  // Pentan-3-ol ties: no ring or double bonds, so 0 after the type test, 1 without it.
  CtTable *pentanol = kpx("CCC(O)CC");
  ASSERT_NE(pentanol, nullptr);
  EXPECT_EQ(DB_CT_CHIRAL_IS_ASYM(pentanol, 3, nullptr), 0);
  EXPECT_EQ(DB_CT_CHIRAL_IS_CHIRAL(pentanol, 3, 3, nullptr), 0);
  EXPECT_EQ(DB_CT_CHIRAL_IS_CHIRAL(pentanol, 3, 2, nullptr), 1);
  int pair[2] = {0, 0}, order[4] = {0, 0, 0, 0};
  CtTable *explicitH = kpx("CCCH(O)CC");
  ASSERT_NE(explicitH, nullptr);
  EXPECT_EQ(DB_CT_CHIRAL_IS_PROCHIRAL(explicitH, 3, pair, order, nullptr), 1);
  EXPECT_EQ(order[0], 5);  // the oxygen first
  EXPECT_TRUE((pair[0] == 2 && pair[1] == 6) || (pair[0] == 6 && pair[1] == 2)) << pair[0] << " " << pair[1];
  EXPECT_EQ(DB_CT_CHIRAL_IS_PROCHIRAL(pentanol, 3, pair, order, nullptr), 0);  // three neighbours
}

TEST_F(ChiralTests, MesoCentreIsToldApartOnlyByStereoValues) {
  CtTable *meso = kpx("OC(=O)C[s=R](O)C(O)C[s=S](O)C(=O)O");
  ASSERT_NE(meso, nullptr);
  EXPECT_EQ(DB_CT_CHIRAL_IS_CHIRAL_SYMMETRICAL(meso, 6, nullptr), 1);
  CtTable *plain = kpx("OC(=O)C(O)C(O)C(O)C(=O)O");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(DB_CT_CHIRAL_IS_CHIRAL_SYMMETRICAL(plain, 6, nullptr), 0);
  CtTable *butanol = kpx("CC(O)CC");
  ASSERT_NE(butanol, nullptr);
  EXPECT_EQ(DB_CT_CHIRAL_IS_CHIRAL_SYMMETRICAL(butanol, 2, nullptr), 0);
}

TEST_F(ChiralTests, DoubleBondTestNeedsTwoDifferentSubstituentsAtEachEnd) {
  struct Case {
    const char *text;
    int a1, a2, expected;
  } cases[] = {
      {"C=C(C)C", 1, 2, 0},      // isobutene
      {"CC=CC", 2, 3, 1},        // 2-butene
      {"C=C(C)CC", 1, 2, 1},     // a terminal =CH2 counts as an end without substituents
      {"CC(C)(C)=CC", 2, 5, 0},  // three substituents at one end
  };
  for (const Case &c : cases) {
    CtTable *ct = kpx(c.text);
    ASSERT_NE(ct, nullptr);
    EXPECT_EQ(DB_CT_CHIRAL_IS_ZE(ct, chiraltest::bondOf(ct, c.a1, c.a2), nullptr), c.expected) << c.text;
  }
}

// The caller's duties are checked: a bond out of range, a centre of more
// than four neighbours.
TEST_F(ChiralTests, BadBondOrCrowdedCentreFailsWithTrace) {
  CtTable *ct = kpx("CC=CC");
  ASSERT_NE(ct, nullptr);
  for (int bond : {0, 4}) {
    EXPECT_EQ(DB_CT_CHIRAL_IS_ZE(ct, bond, nullptr), -1);
    EXPECT_STREQ(UTL_ERROR_GET_TRACE(UTL_ERROR_GET_TRACE_COUNT() - 1), "DB_CT_CHIRAL_IS_ZE");
    UTL_ERROR_CLEAR();
  }
  CtTable *crowded = kpx("S(F)(F)(F)(F)(F)Cl");
  ASSERT_NE(crowded, nullptr);
  EXPECT_EQ(DB_CT_CHIRAL_IS_CHIRAL_SYMMETRICAL(crowded, 1, nullptr), -1);
  EXPECT_STREQ(UTL_ERROR_GET_TRACE(UTL_ERROR_GET_TRACE_COUNT() - 1), "DB_CT_CHIRAL_IS_CHIRAL_SYMMETRICAL");
  UTL_ERROR_CLEAR();
}

TEST_F(ChiralTests, UnknownCentresThatTieAreFoundAndRemovedOnRequest) {
  CtTable *pentanol = kpx("CCC[s=U](O)CC");
  ASSERT_NE(pentanol, nullptr);
  EXPECT_EQ(DB_CT_CHIRAL_TEST_U_CHIRALITY(pentanol, 0), 2);
  EXPECT_EQ(chiralityOf(pentanol, 3), CtChiralityU);
  EXPECT_EQ(DB_CT_CHIRAL_TEST_U_CHIRALITY(pentanol, 1), 2);
  EXPECT_EQ(chiralityOf(pentanol, 3), -1);
  EXPECT_EQ(DB_CT_CHIRAL_TEST_U_CHIRALITY(pentanol, 1), 0);  // none left
  CtTable *butanol = kpx("CC[s=U](O)CC");
  ASSERT_NE(butanol, nullptr);
  EXPECT_EQ(DB_CT_CHIRAL_TEST_U_CHIRALITY(butanol, 1), 1);
  EXPECT_EQ(chiralityOf(butanol, 2), CtChiralityU);
}

// R against S counts as constitution; parity values of the outer centres
// are other stereo values.
TEST_F(ChiralTests, WholeCtSymmetryTestFindsCentresRankedByOtherCentres) {
  struct Case {
    const char *text;
    int expected;
  } cases[] = {
      {"OC(=O)C[s=N](O)C[s=U](O)C[s=I](O)C(=O)O", 1},
      {"OC(=O)C[s=R](O)C[s=U](O)C[s=S](O)C(=O)O", 0},
      {"OC(=O)C[s=R](O)C[s=U](O)C[s=R](O)C(=O)O", 0},
      {"CC[s=R](O)CC", 0},
  };
  for (const Case &c : cases) {
    CtTable *ct = kpx(c.text);
    ASSERT_NE(ct, nullptr);
    EXPECT_EQ(DB_CT_CHIRAL_CT_IS_SYM(ct), c.expected) << c.text;
  }
}

}  // namespace
