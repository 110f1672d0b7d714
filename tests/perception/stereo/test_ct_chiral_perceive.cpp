// Chirality perception from 3D coordinates and its optional self-search.
#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "perception/stereo/test_ct_chiral_util.h"

namespace {

using chiraltest::chiralityOf;
using chiraltest::ChiralTest;

using ChiralPerception = ChiralTest;

// The corners of a tetrahedron about the origin.
const char kFluoroCentre[] = "CH(F)(Cl)Br<coord3d=0,0,0, 1,1,1, 1,-1,-1, -1,1,-1, -1,-1,1>";
const char kFluoroMirror[] = "CH(F)(Cl)Br<coord3d=0,0,0, -1,1,1, -1,-1,-1, 1,1,-1, 1,-1,1>";

TEST_F(ChiralPerception, SignOfTheFourthNeighbourGivesNOrI) {
  struct Case {
    const char *text;
    int expected;
  } cases[] = {
      // H, F, Cl, Br ascending: (Br - Cl) . ((H - Cl) x (F - Cl)) < 0.
      {kFluoroCentre, CtChiralityI},
      {kFluoroMirror, CtChiralityN},
      // Three neighbours: the centre stands in for the fourth.
      {"C(F)(Cl)Br<coord3d=0,0,0.5, 1,0,0, -0.5,0.87,0, -0.5,-0.87,0>", CtChiralityN},
      {"C(F)(Cl)Br<coord3d=0,0,-0.5, 1,0,0, -0.5,0.87,0, -0.5,-0.87,0>", CtChiralityI},
  };
  for (const Case &c : cases) {
    CtTable *ct = kpx(c.text);
    ASSERT_NE(ct, nullptr);
    EXPECT_EQ(DB_CT_UTL_CHIRAL_PERCEIVE(ct, 1, 0), 1) << c.text;
    EXPECT_EQ(chiralityOf(ct, 1), c.expected) << c.text;
  }
}

TEST_F(ChiralPerception, CentresItCannotDecideKeepWhatTheyHad) {
  struct Case {
    const char *text;
    int carbon;
    int expected;
  } cases[] = {
      {"CH(F)(Cl)Br<coord2d=(0,0),(1,1),(1,-1),(-1,1),(-1,-1)>", 1, -1},     // 2D only
      {kFluoroCentre, 0, -1},                                                // carbon not asked for
      {"CH2(F)Cl<coord3d=0,0,0, 1,1,1, 1,-1,-1, -1,1,-1, -1,-1,1>", 1, -1},  // two hydrogens
      {"C[s=R]H2(F)Cl<coord3d=0,0,0, 1,1,1, 1,-1,-1, -1,1,-1, -1,-1,1>", 1, CtChiralityR},
      {"C[s=R]H(F)(Cl)Br<coord3d=0,0,0, 1,1,0, 1,-1,0, -1,1,0, -1,-1,0>", 1, CtChiralityR},  // planar
      {"C[s=U]H(F)(Cl)Br<coord3d=0,0,0, 1,1,1, 1,-1,-1, -1,1,-1, -1,-1,1>", 1, CtChiralityU},
      // Two equal substituents: the ranking drops the centre; a value it had stays.
      {"C[s=R]H(Cl)(Cl)Br<coord3d=0,0,0, 1,1,1, 1,-1,-1, -1,1,-1, -1,-1,1>", 1, CtChiralityR},
      {"CH(C)(C)Br<coord3d=0,0,0, 1,1,1, 1,-1,-1, -1,1,-1, -1,-1,1>", 1, -1},
  };
  for (const Case &c : cases) {
    CtTable *ct = kpx(c.text);
    ASSERT_NE(ct, nullptr);
    EXPECT_EQ(DB_CT_UTL_CHIRAL_PERCEIVE(ct, c.carbon, 0), 1) << c.text;
    EXPECT_EQ(chiralityOf(ct, 1), c.expected) << c.text;
  }
}

// The centre X of FCH(iPr)2 between two isopropyl carbons Y and Z, which are mirror images of each other in the plane x
// = 0: they get opposite values, by which X ranks (result 2, deferred), and then drop as they tie. Ranked again without
// them, X ties and loses its value.
TEST_F(ChiralPerception, DeferredCentreThatTiesAfterOthersDroppedLosesItsValue) {
  const char text[] =
      "FC(C(C)C)C(C)C<coord3d=0,1.4,0, 0,0,0.5, 1.2,-0.4,-0.3, 2.4,0,0.5, 1.2,-1.5,-1.0, -1.2,-0.4,-0.3, "
      "-2.4,0,0.5, -1.2,-1.5,-1.0>";
  CtTable *ct = kpx(text);
  ASSERT_NE(ct, nullptr);
  CtTable *valued = own(DB_CT_UTL_DUP_CT(ct, 0));
  ASSERT_GT(DB_CT_UTL_ADD_ANY_ATOM_ATTR(valued, 3, CtAtomChirality, CtChiralityN), 0);
  ASSERT_GT(DB_CT_UTL_ADD_ANY_ATOM_ATTR(valued, 6, CtAtomChirality, CtChiralityI), 0);
  int order[4];
  ASSERT_EQ(DB_CT_CHIRAL_GET_RS_PRIORITY(valued, 2, order, nullptr), 2);
  EXPECT_EQ(DB_CT_UTL_CHIRAL_PERCEIVE(ct, 1, 0), 1);
  for (int atom : {2, 3, 6}) EXPECT_EQ(chiralityOf(ct, atom), -1) << atom;
}

// A planar six-ring with its substituents above it; rings (0-based ring atoms
// in ring order) get the hexagon's corners.
std::string ringWithCoordinates(const char *text, const std::vector<int> &ring, const std::vector<int> &up,
                                const std::vector<int> &upOf, int atoms) {
  std::vector<double> p(3 * (size_t)atoms, 0.0);
  for (size_t i = 0; i < ring.size(); ++i) {
    const double t = M_PI / 3.0 * (double)i;
    p[3 * (size_t)ring[i]] = 1.4 * cos(t);
    p[3 * (size_t)ring[i] + 1] = 1.4 * sin(t);
  }
  for (size_t i = 0; i < up.size(); ++i) {
    const size_t s = (size_t)up[i], r = (size_t)upOf[i];
    p[3 * s] = 1.6 * p[3 * r];
    p[3 * s + 1] = 1.6 * p[3 * r + 1];
    p[3 * s + 2] = 1.2;
  }
  std::string out = std::string(text) + "<coord3d=";
  for (size_t i = 0; i < p.size(); ++i) out += (i ? "," : "") + std::to_string(p[i]);
  return out + ">";
}

// Both centres tie in the ranking, which does not see charges. Cyclohexanol's
// carbinol carbon is found in its inverted form; the centre of
// centre between CH2OH and CH2O- branches is not, as the
// search compares charges. Each child reports as bits which kept a value.
int centresKept(const char *setting) {
  if (setting != nullptr) setenv("PERCEIVE_3D_CHIRALITY_2DSEARCH", setting, 1);
  int bits = 0;
  std::string hexanol = ringWithCoordinates("OC[1]CCCCC@1", {1, 2, 3, 4, 5, 6}, {0}, {1}, 7);
  const char *charged = "FC(CO)CO[-1]<coord3d=1,0,0, 0,0,0.5, -0.5,0.87,0, -1,1.7,0, -0.5,-0.87,0, -1,-1.7,0>";
  CtTable *a = DB_IMPORT_KPX(hexanol.c_str());
  CtTable *b = DB_IMPORT_KPX(charged);
  if (a == nullptr || b == nullptr || DB_CT_UTL_CHIRAL_PERCEIVE(a, 1, 1) != 1 ||
      DB_CT_UTL_CHIRAL_PERCEIVE(b, 1, 1) != 1)
    return 64;
  if (chiralityOf(a, 2) != -1) bits |= 1;
  if (chiralityOf(b, 2) != -1) bits |= 2;
  return bits;
}

TEST(ChiralPerceptionSelfSearch, SwitchDecidesWhetherTiedCentresAreSearched) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char *setting;
    int kept;
  } cases[] = {
      {nullptr, 0}, {"0", 0}, {"false", 0}, {"NO", 0}, {"yes", 2}, {"1", 2},
  };
  for (const Case &c : cases)
    EXPECT_EXIT(_exit(centresKept(c.setting)), ::testing::ExitedWithCode(c.kept), "")
        << (c.setting ? c.setting : "unset");
}

}  // namespace
