// Symmetry of stereo atoms and bonds, and double-bond stereo perception from
// coordinates with its ring threshold.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "perception/stereo/test_ct_chiral_util.h"

namespace {

using chiraltest::bondOf;
using chiraltest::ChiralTest;
using chiraltest::stereoOf;

using StereoSymmetry = ChiralTest;
using DoubleBondPerception = ChiralTest;

// a and from are 0-based.
TEST_F(StereoSymmetry, AtomCheckComparesBranchesSeenFromANeighbour) {
  std::string crowded = "C";
  for (int i = 0; i < 11; ++i) crowded += "(F)";
  struct Case {
    std::string text;
    int a, from, expected;
  } cases[] = {
      {"CC(C)O", 1, 3, 2},           // two methyls seen from the oxygen: a + 1
      {"CC(CC)O", 1, 4, 0},          // methyl and ethyl
      {"CCO", 1, 0, 0},              // from and one heavy neighbour
      {"COH", 1, 0, 1},              // from and a terminal hydrogen
      {"CCH2O", 1, 4, 0},            // a heavy branch beside hydrogens
      {"CC[1]CCCCC@1", 1, 0, 2},     // the ring atom opposite passes without coordinates
      {"CC[1]CCC(O)CC@1", 1, 0, 2},  // and so does a substituted one, seen as a single branch
      {"CC[1]CC(O)CCC@1", 1, 0, 0},  // an off-centre substituent breaks the symmetry
      {crowded, 0, -1, 0},           // eleven neighbours
  };
  for (const Case &c : cases) {
    CtTable *ct = kpx(c.text.c_str());
    ASSERT_NE(ct, nullptr);
    ASSERT_EQ(DB_CT_UTL_FIND_RINGS(ct), 1);  // the ring-atom test reads the ring flags
    EXPECT_EQ(DB_CT_UTL_CHECK_ATOM_SYMM(ct, c.a, c.from, nullptr, nullptr, nullptr), c.expected) << c.text;
  }
}

TEST_F(StereoSymmetry, BondCheckDeliversBothEnds) {
  CtTable *ct = kpx("CC(C)=C(C)CC");
  ASSERT_NE(ct, nullptr);
  const int bond = bondOf(ct, 2, 4) - 1;
  int second = -5;
  EXPECT_EQ(DB_CT_UTL_IS_BOND_SYMM(ct, bond, 0, nullptr), 2);
  EXPECT_EQ(DB_CT_UTL_IS_BOND_SYMM(ct, bond, 0, &second), 2);
  EXPECT_EQ(second, 0);  // methyl and ethyl at the other end
  // The coordinate flag on a CT without 3D coordinates.
  EXPECT_EQ(DB_CT_UTL_IS_BOND_SYMM(ct, bond, 1, &second), 0);
  EXPECT_EQ(second, 0);
}

// With 3D coordinates the two branches must also mirror onto each other
// through the plane of the atom, the neighbour it is seen from and the first
// branch.
TEST_F(StereoSymmetry, CoordinatesAddTheMirrorTest) {
  struct Case {
    const char *text;
    int expected;
  } cases[] = {
      {"CC(C)O<coord3d=1.2,0,-0.5, 0,0,0, -1.2,0,-0.5, 0,0,1.4>", 2},
      // Not mirrored: the carbon's 0 gives way to the oxygen's 1 (no branch).
      {"CC(C)O<coord3d=1.2,0,-0.5, 0,0,0, -1.2,0.8,-0.5, 0,0,1.4>", 1},
  };
  for (const Case &c : cases) {
    CtTable *ct = kpx(c.text);
    ASSERT_NE(ct, nullptr);
    const int bond = bondOf(ct, 2, 4) - 1;
    EXPECT_EQ(DB_CT_UTL_IS_BOND_SYMM(ct, bond, 1, nullptr), c.expected) << c.text;
    EXPECT_EQ(DB_CT_UTL_IS_BOND_SYMM(ct, bond, 0, nullptr), 2) << c.text;
  }
}

// The single-branch step runs in a loop: a long chain costs no stack.
TEST_F(StereoSymmetry, LongChainIsCheckedWithoutRecursion) {
  std::string chain(12000, 'C');
  CtTable *ct = kpx(chain.c_str());
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(DB_CT_UTL_CHECK_ATOM_SYMM(ct, 0, -1, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(DB_CT_UTL_IS_BOND_SYMM(ct, 0, 0, nullptr), 1);  // the end atom has no branch
}

// 2D coordinates of 2-butene: methyls trans or cis, or collinear with the
// double bond.
const char kTrans[] = "CC=CC<coord2d=(-0.5,0.87),(0,0),(1,0),(1.5,-0.87)>";
const char kCis[] = "CC=CC<coord2d=(-0.5,0.87),(0,0),(1,0),(1.5,0.87)>";
const char kCollinear[] = "CC=CC<coord2d=(-1,0),(0,0),(1,0),(1.5,0.87)>";

TEST_F(DoubleBondPerception, CoordinatesGiveNForTransAndIForCis) {
  struct Case {
    const char *text;
    int expected;
  } cases[] = {
      {kTrans, CtBondStereoN},
      {kCis, CtBondStereoI},
      {kCollinear, -1},
      {"CC=[S=U]CC<coord2d=(-0.5,0.87),(0,0),(1,0),(1.5,-0.87)>", CtBondStereoU},
      {"CC=[S=U*]CC<coord2d=(-0.5,0.87),(0,0),(1,0),(1.5,-0.87)>", CtBondStereoUStar},
      {"CC=[S=I]CC<coord2d=(-0.5,0.87),(0,0),(1,0),(1.5,-0.87)>", CtBondStereoN},       // the geometry wins
      {"CC(C)=[S=N]CC<coord2d=(-0.5,0.87),(0,0),(-0.5,-0.87),(1,0),(1.5,-0.87)>", -1},  // equal substituents
      {"CC=C=CC<coord2d=(-0.5,0.87),(0,0),(1,0),(2,0),(2.5,-0.87)>", -1},               // allene-like ends
  };
  for (const Case &c : cases) {
    CtTable *ct = kpx(c.text);
    ASSERT_NE(ct, nullptr);
    ASSERT_EQ(DB_CT_UTL_STEREO_PERCEIVE_MARK_RING(ct, 8), 1) << c.text;
    int stereo = -1;
    for (int b = 1; b <= ct->bondCount; ++b)
      if (stereoOf(ct, b) != -1) stereo = stereoOf(ct, b);
    EXPECT_EQ(stereo, c.expected) << c.text;
  }
}

TEST_F(DoubleBondPerception, WithoutCoordinatesOnlyExistingValuesAreChecked) {
  struct Case {
    const char *text;
    int a1, a2;
    int expected;
  } cases[] = {
      {"CC=CC", 2, 3, -1},                  // nothing added
      {"CC=[S=N]CC", 2, 3, CtBondStereoN},  // a real stereo bond keeps its value
      {"CC(C)(C)=[S=N]CC", 2, 5, -1},       // an end of four neighbours
      {"C=[S=N]CC", 1, 2, -1},              // a terminal =CH2
      {"CC(C)=[S=N]CC", 2, 4, -1},          // equal substituents
      // The ring threshold 8: a six-ring double bond loses its value, an eight-ring one keeps it.
      {"C[1]=[S=N]CCCCC@1", 1, 2, -1},
      {"C[1]=[S=N]CCCCCCC@1", 1, 2, CtBondStereoN},
  };
  for (const Case &c : cases) {
    CtTable *ct = kpx(c.text);
    ASSERT_NE(ct, nullptr);
    ASSERT_EQ(DB_CT_UTL_STEREO_PERCEIVE_MARK_RING(ct, 8), 1) << c.text;
    EXPECT_EQ(stereoOf(ct, bondOf(ct, c.a1, c.a2)), c.expected) << c.text;
  }
}

TEST_F(DoubleBondPerception, RingBondsGetTheirSmallestRing) {
  CtTable *ct = kpx("C[1]=CCCCCCC@1");
  ASSERT_NE(ct, nullptr);
  ASSERT_EQ(DB_CT_UTL_FIND_RINGS(ct), 1);
  int pairA[2], pairB[2];
  EXPECT_EQ(isDoubleBondStereo(ct, 1, pairA, pairB, 8, 0, 0), 1);
  EXPECT_EQ(ct->bonds[0].smallestRing, 8);
  EXPECT_EQ(isDoubleBondStereo(ct, 1, pairA, pairB, 9, 0, 0), 0);
  EXPECT_EQ(isDoubleBondStereo(ct, 1, pairA, pairB, 0, 0, 0), 0);
}

// The threshold is read once per process: each setting runs in a child of
// its own, which reports as bits the ring sizes (6, 8, 10, 12) whose double
// bond kept its value.
int ringsKept(const char *setting) {
  if (setting != nullptr) setenv("PERCEIVE_RING_BONDS", setting, 1);
  else unsetenv("PERCEIVE_RING_BONDS");
  int bits = 0;
  const char *rings[] = {"C[1]=[S=N]CCCCC@1", "C[1]=[S=N]CCCCCCC@1", "C[1]=[S=N]CCCCCCCCC@1",
                         "C[1]=[S=N]CCCCCCCCCCC@1"};
  for (int i = 0; i < 4; ++i) {
    CtTable *ct = DB_IMPORT_KPX(rings[i]);
    if (ct == nullptr || DB_CT_UTL_STEREO_PERCEIVE(ct) != 1) return 64;
    if (stereoOf(ct, 1) == CtBondStereoN) bits |= 1 << i;
    DB_CT_DELETE_CT(ct);
  }
  return bits;
}

TEST(DoubleBondPerceptionThreshold, EnvironmentSetsTheSmallestStereoRing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char *setting;
    int kept;
  } cases[] = {
      {nullptr, 0xE}, {"0", 0}, {"no", 0}, {"False", 0}, {"12", 0x8}, {"abc", 0xE}, {"10", 0xC},
  };
  for (const Case &c : cases)
    EXPECT_EXIT(_exit(ringsKept(c.setting)), ::testing::ExitedWithCode(c.kept), "")
        << (c.setting ? c.setting : "unset");
}

}  // namespace
