// Post-processing of a layout: the bond-count gate and its warnings, and the
// repairs (stereo flips, crowded sides, exempted shortening).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "kpxchem.h"
#include "layout2d_fixture.h"
#include "support/shared_data.h"

namespace {

using layout2d::Layout;
using layout2d::layOut;
using layout2d::LayoutTest;

// A chain of carbons without hydrogens.
CtTable *chain(int bonds, const char *name = nullptr) {
  // A chain of n bonds has n + 1 atoms, hence the inclusive first loop: chain(301) makes 302
  // carbons. Bonds number the atoms from 1. The optional name is what a warning prints in place of
  // "structure".
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  for (int i = 0; i <= bonds; ++i) DB_CT_CREATE_ELEM_ATOM(ct, "C");
  for (int i = 1; i <= bonds; ++i) DB_CT_CREATE_BOND(ct, i, i + 1);
  if (name != nullptr) DB_CT_SET_CT_ATTR(ct, CtCtName, name);
  return ct;
}

// What the layouts of the given chains write on the standard error stream.
std::string warnings(std::initializer_list<int> bondCounts) {
  ::testing::internal::CaptureStderr();
  for (int bonds : bondCounts) {
    Layout l = layOut(chain(bonds));
    // A failed layout writes its own line into the captured stream, so a caller comparing the text
    // notices it.
    if (l.result != 1) fprintf(stderr, "layout failed\n");
    DB_CT_DELETE_CT(l.ct);
  }
  return ::testing::internal::GetCapturedStderr();
}

// Expected once, directly after the first warning of the process; the later warnings come without
// it.
const char kHint[] =
    "Set environment variable OLVANA_PP_COUNT to a higher value\nfor more accurate 2D coordinates for large "
    "molecules.\nThe current default cutoff is 300 bonds.\n";

// Each case runs in a fresh process: the cut-off and the warning count are
// process state.
TEST(LayoutGate, LargeStructuresAreSkippedWithFiveWarnings) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Six chains exceed the cut-off of 300. The named one gives the first warning and the hint, four
  // of the unnamed ones give plain warnings, and the closing notice ends the output. The 12-bond
  // chain adds nothing. Layouts still return 1 when post-processing is skipped.
  EXPECT_EXIT(
      {
        ::testing::internal::CaptureStderr();
        Layout named = layOut(chain(301, "C302"));
        std::string first = ::testing::internal::GetCapturedStderr();
        std::string rest = warnings({12, 301, 301, 301, 301, 301});
        std::string line = "WARNING: couldn't post-process structure with 301 bonds.\n";
        bool ok = named.result == 1 &&
                  first == std::string("WARNING: couldn't post-process C302 with 301 bonds.\n") + kHint &&
                  rest == line + line + line + line + "No further failures will be reported\n";
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LayoutGate, CutoffFromTheEnvironmentOrACall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The order matters: the 301-bond chain is laid out under the environment's value, and only then
  // does the call set 40 and return the earlier 0. A setting of 0 lets 301 bonds through without a
  // warning. The cut-off is inclusive, so 40 bonds pass and 41 are warned about.
  EXPECT_EXIT(
      {
        setenv("OLVANA_PP_COUNT", "0", 1);
        bool ok = warnings({301}).empty() && DB_CT_2D_SET_PP_COUNT(40) == 0;
        ok = ok && warnings({40}).empty() && !warnings({41}).empty();
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The text has 123 carbons and 245 hydrogens, which makes 122 + 245 = 367 bonds, well over the
  // default 300; the bondCount check keeps the case from passing with too small a molecule.
  EXPECT_EXIT(
      {
        // A stereo double bond is post-processed whatever the size.
        std::string text = "CH3CH=[S=E]CH";
        for (int i = 0; i < 120; ++i) text += "CH2";
        ::testing::internal::CaptureStderr();
        Layout l = layOut(text.c_str());
        bool ok = l.result == 1 && l.ct->bondCount > 300 && ::testing::internal::GetCapturedStderr().empty();
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A client template that draws its chain with the given points.
void *drawing(const char *kpx) {
  // EXPECT is used because ASSERT cannot appear in a function that returns a value; callers assert
  // on the handle. They must also remove the template, or it would shape the layouts of later
  // tests.
  CtTable *ct = DB_IMPORT_KPX(kpx);
  EXPECT_NE(ct, nullptr);
  return DB_CT_2D_ADD_USER_CT(ct);
}

TEST_F(LayoutTest, TransBondDrawnCisIsFlipped) {
  // Both outer points lie below the double bond, near y = -0.88 against -0.01, so the template
  // draws every match as Z. The E molecule therefore comes out right only if one end is flipped.
  void *cis = drawing("HevHev=HevHev<coord2d=(0.26,-0.87),(0.77,-0.01),(1.77,-0.02),(2.26,-0.89)>");
  ASSERT_NE(cis, nullptr);
  Layout trans = layOut("ClCH=[S=E]CHCl");
  ASSERT_EQ(trans.result, 1);
  int heavy[4], n = 0;
  for (int a = 0; a < trans.ct->atomCount && n < 4; ++a)
    if (!trans.hydrogen(a)) heavy[n++] = a;
  EXPECT_EQ(trans.sides(heavy[1], heavy[2], heavy[0], heavy[3]), 2);
  EXPECT_NEAR(trans.dist(heavy[1], heavy[2]), 1.0, 0.01);
  DB_CT_DELETE_CT(trans.ct);
  Layout same = layOut("ClCH=[S=Z]CHCl");  // already right: left as drawn
  // Both texts list their atoms in the same order, so the heavy indices found for the E molecule
  // serve here too.
  EXPECT_EQ(same.sides(heavy[1], heavy[2], heavy[0], heavy[3]), 1);
  DB_CT_DELETE_CT(same.ct);
  DB_CT_2D_REMOVE_USER_CT(cis);
}

TEST_F(LayoutTest, MethylsPointingAtEachOtherAreFlippedApart) {
  // The end atoms are drawn only 0.4 apart. Mirroring one of them across the middle bond moves it
  // to y = -0.95 and the distance to about 1.94, above the 1.25 asked for below. The outer bonds
  // measure about 0.996, hence the tolerance of 0.01.
  void *crowded = drawing("HevHevHevHev<coord2d=(0.3,0.95),(0,0),(1,0),(0.7,0.95)>");
  ASSERT_NE(crowded, nullptr);
  CtTable *butane = chain(3);
  Layout l = layOut(butane);
  ASSERT_EQ(l.result, 1);
  EXPECT_GT(l.dist(0, 3), 1.25);
  for (int b = 0; b < 3; ++b) EXPECT_NEAR(l.dist(b, b + 1), 1.0, 0.01);
  DB_CT_DELETE_CT(butane);
  DB_CT_2D_REMOVE_USER_CT(crowded);
}

// Bonds to oxygen that post-processing shortened in the first molecules of
// the set.
int shortenedOxygenBonds(const std::vector<std::string> &lines) {
  int count = 0;
  for (const std::string &line : lines) {
    Layout l = layOut(line.c_str());
    EXPECT_EQ(l.result, 1);
    for (int b = 0; b < l.ct->bondCount; ++b) {
      const CtBond &bond = l.ct->bonds[b];
      bool oxygen = l.ct->atoms[bond.atom1].classValue.number == 8 || l.ct->atoms[bond.atom2].classValue.number == 8;
      // Shortened bonds have the same length of 0.6 as hydrogen bonds, so bonds to hydrogen must
      // be left out or each hydroxyl would count.
      if (oxygen && !l.hydrogen(bond.atom1) && !l.hydrogen(bond.atom2) &&
          fabs(l.dist(bond.atom1, bond.atom2) - 0.6) < 1e-6)
        ++count;
    }
    DB_CT_DELETE_CT(l.ct);
  }
  return count;
}

TEST_F(LayoutTest, ExemptedElementKeepsItsBonds) {
  KPX_SKIP_WITHOUT_SHARED_DATA("wehi10k.kpx");
  std::vector<std::string> lines = kpxtest::sharedDataLines("wehi10k.kpx", 400);
  // The first run must find shortened bonds, or the zero after the exemption would prove nothing.
  // Both runs use the same 400 lines, so the exemption of element 8 is the only difference.
  EXPECT_GT(shortenedOxygenBonds(lines), 0);
  EXPECT_EQ(DB_CT_2D_COORD_DONT_SHORTEN(8), 8);
  EXPECT_EQ(shortenedOxygenBonds(lines), 0);
  DB_CT_2D_COORD_DONT_SHORTEN(0);
}

}  // namespace
