// Chirality fixing (removal of meaningless values, U for unmarked centres, relative groups, the
// wedge callback) and the check of stored stereo against a CT's 2D drawing.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "kpxchem.h"
#include "support/shared_data.h"
#include "test_ct_chiral_util.h"

namespace {

using chiraltest::chiralityEntry;
using chiraltest::chiralityOf;

using ChiralFixTest = chiraltest::WedgeStateTest;

// The last argument is null here, so no wedge is involved. Mode 0 leaves even a meaningless value
// alone, while any value on an atom that is no stereocentre is dropped in mode 1. Both modes
// return 0.
TEST_F(ChiralFixTest, ValuesOfNonCentresGoOnlyOutsideModeZero) {
  for (const char *text : {"CC[s=R]CC", "CC[s=R](C)O", "C[s=S](Cl)(Cl)F"}) {
    for (int mode : {0, 1}) {
      SCOPED_TRACE(std::string(text) + " mode " + std::to_string(mode));
      CtTable *ct = kpx(text);
      // The marked atom is the second in texts that start with "CC" and the first in "C[s=S]",
      // where the character after the C is a bracket.
      const int atom = text[1] == 'C' ? 2 : 1;
      const int before = chiralityOf(ct, atom);
      EXPECT_EQ(DB_CT_CHIRAL_FIX_CHIRALITY_AND_WEDGE_BONDS(ct, mode, 0, nullptr), 0);
      EXPECT_EQ(chiralityOf(ct, atom), mode == 0 ? before : -1);
    }
  }
}

// Atoms count as C1, C2, C3, O4, C5, C6. C2 and C5 are CH2 groups, so their values go; without
// them C3 carries two equal ethyl branches and its R has nothing left to rest on.
TEST_F(ChiralFixTest, PseudoAsymmetricCentreFollowsItsNeighbours) {
  // C3 ranks its two CH2 branches only by their (meaningless) values.
  CtTable *ct = kpx("CC[s=N]C[s=R](O)C[s=I]C");
  EXPECT_EQ(DB_CT_CHIRAL_FIX_CHIRALITY_AND_WEDGE_BONDS(ct, 1, 0, nullptr), 0);
  EXPECT_EQ(chiralityOf(ct, 2), -1);
  EXPECT_EQ(chiralityOf(ct, 3), -1);
  EXPECT_EQ(chiralityOf(ct, 5), -1);

  // The same skeleton with a relative value on C3: the tie now leaves U with modifier 1 in place
  // of an empty atom, so the relative mark survives although R is lost.
  ct = kpx("CC[s=N]C[s=R*1](O)C[s=I]C");
  EXPECT_EQ(DB_CT_CHIRAL_FIX_CHIRALITY_AND_WEDGE_BONDS(ct, 1, 0, nullptr), 0);
  EXPECT_EQ(chiralityOf(ct, 2), -1);
  ASSERT_NE(chiralityEntry(ct, 3), nullptr);
  EXPECT_EQ(chiralityOf(ct, 3), CtChiralityU);
  EXPECT_EQ(chiralityEntry(ct, 3)->third.chiral.modifier, 1);
}

// All three calls work on one table, so their order matters: the settings that must add nothing
// (0, then 2) run before setting 1, which marks the carbon. Afterwards they could no longer show
// that C2 stays empty.
TEST_F(ChiralFixTest, UnmarkedCentresOfSelectedElementsGetU) {
  CtTable *ct = kpx("CC(O)CC");
  EXPECT_EQ(DB_CT_CHIRAL_FIX_CHIRALITY_AND_WEDGE_BONDS(ct, 1, 0, nullptr), 0);
  EXPECT_EQ(chiralityOf(ct, 2), -1);
  EXPECT_EQ(DB_CT_CHIRAL_FIX_CHIRALITY_AND_WEDGE_BONDS(ct, 1, 2, nullptr), 0);
  EXPECT_EQ(chiralityOf(ct, 2), -1);
  EXPECT_EQ(DB_CT_CHIRAL_FIX_CHIRALITY_AND_WEDGE_BONDS(ct, 1, 1, nullptr), 0);
  ASSERT_NE(chiralityEntry(ct, 2), nullptr);
  EXPECT_EQ(chiralityOf(ct, 2), CtChiralityU);
  EXPECT_EQ(chiralityEntry(ct, 2)->third.chiral.modifier, 0);
  // Adding a value must leave the table marked as not normalised.
  EXPECT_EQ(ct->normState, CtNormNone);
  // Atom 4 is a CH2 group, so being a carbon is not enough to receive U.
  EXPECT_EQ(chiralityOf(ct, 4), -1);
}

// The result is 1 for the lone absolute R. One relative value beside an absolute one, a single U,
// or no values at all gives 0.
TEST_F(ChiralFixTest, ResultSaysWhetherOnlyAbsoluteValuesRemain) {
  struct Case {
    const char *text;
    int result;
  } cases[] = {
      {"CC[s=R](O)CC", 1}, {"CC[s=R*1](O)C[s=S*1](O)CC", 0}, {"CC[s=R](O)C[s=S*1](O)CC", 0}, {"CC[s=U](O)CC", 0},
      {"CCCC", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DB_CT_CHIRAL_FIX_CHIRALITY_AND_WEDGE_BONDS(kpx(c.text), 1, 0, nullptr), c.result);
  }
}

TEST_F(ChiralFixTest, RelativeCentresWithoutGroupsShareANewGroup) {
  CtTable *ct = kpx("CC[s=R*](O)C[s=S*](O)CC");
  // Starting from -1 shows that the call writes the output even when it has nothing to number.
  int groups = -1;
  EXPECT_EQ(DB_CT_CHIRAL_FIX_CHIRALITY_AND_WEDGE_BONDS_V3000(ct, 1, 0, nullptr, &groups), 0);
  EXPECT_EQ(groups, 1);
  EXPECT_EQ(chiralityEntry(ct, 2)->third.chiral.group, 1);
  EXPECT_EQ(chiralityEntry(ct, 4)->third.chiral.group, 1);
  EXPECT_EQ(chiralityOf(ct, 2), CtChiralityR);
  EXPECT_EQ(chiralityOf(ct, 4), CtChiralityS);

  ct = kpx("CC[s=RM](O)C[s=SM](O)C[s=RM2](O)CC");
  groups = -1;
  EXPECT_EQ(DB_CT_CHIRAL_FIX_CHIRALITY_AND_WEDGE_BONDS_V3000(ct, 1, 0, nullptr, &groups), 0);
  EXPECT_EQ(groups, 1);
  // The two centres without a group get 3, one above the highest number in use, so they don't join
  // the existing group 2. The output is still 1 although two groups now exist, so it can't be read
  // as a group count.
  EXPECT_EQ(chiralityEntry(ct, 2)->third.chiral.group, 3);
  EXPECT_EQ(chiralityEntry(ct, 4)->third.chiral.group, 3);
  EXPECT_EQ(chiralityEntry(ct, 6)->third.chiral.group, 2);

  // One absolute centre: nothing to number.
  ct = kpx("CC[s=R](O)CC");
  groups = -1;
  EXPECT_EQ(DB_CT_CHIRAL_FIX_CHIRALITY_AND_WEDGE_BONDS_V3000(ct, 1, 0, nullptr, &groups), 1);
  EXPECT_EQ(groups, 0);
}

int ignoreWedge(int, int, int, int) { return 0; }

// Unlike the R* and S* centres above, which share one new group, each U* centre gets its own: C2
// takes 1 and C4 takes 2. Both turn into N unless a wedge says otherwise.
TEST_F(ChiralFixTest, RelativeUCentresGetGroupsOfTheirOwnAndValuesFromTheirWedges) {
  const char kText[] = "CC[s=U*](O)C[s=U*](O)CC<coord2d=(0,0),(1,0),(1,1),(2,0),(2,-1),(3,0),(4,0);wedge_down:=2,3>";
  CtTable *ct = kpx(kText);
  int groups = 0;
  EXPECT_EQ(DB_CT_CHIRAL_FIX_CHIRALITY_AND_WEDGE_BONDS_V3000(ct, 1, 0, nullptr, &groups), 0);
  EXPECT_EQ(groups, 1);
  EXPECT_EQ(chiralityOf(ct, 2), CtChiralityN);  // without a callback no wedges are read
  EXPECT_EQ(chiralityOf(ct, 4), CtChiralityN);
  EXPECT_EQ(chiralityEntry(ct, 2)->third.chiral.group, 1);
  EXPECT_EQ(chiralityEntry(ct, 4)->third.chiral.group, 2);

  ct = kpx(kText);
  double *points = nullptr;
  int count = 0, other = 3, kind = 2, drawnValue = 0;
  DB_CT_GET_CT_ATTR(ct, CtCtCoord2d, &points, &count);
  // The expected value is worked out from the drawing before the fix changes the table: centre 2,
  // one wedge to atom 3, kind 2 for down.
  ASSERT_EQ(DB_CT_CHIRAL_COMPUTE_CHIRALITY(ct, &other, &kind, 1, 2, points, 0, &drawnValue), 1);
  // The callback does nothing, but passing one is what makes the fix read the wedges.
  EXPECT_EQ(DB_CT_CHIRAL_FIX_CHIRALITY_AND_WEDGE_BONDS_V3000(ct, 1, 0, ignoreWedge, &groups), 0);
  // A drawing that yields U decides nothing, so the default N stands. C4 has no wedge and keeps N
  // in either case.
  EXPECT_EQ(chiralityOf(ct, 2), drawnValue == CtChiralityU ? CtChiralityN : drawnValue);
  EXPECT_EQ(chiralityOf(ct, 4), CtChiralityN);
}

// The callback is a plain function pointer without a user argument, so its calls are collected in
// a global that a test must clear first.
std::vector<std::tuple<int, int, int, int>> gCalls;

int recordWedge(int bond, int type, int centre, int other) {
  gCalls.emplace_back(bond, type, centre, other);
  return 0;
}

TEST_F(ChiralFixTest, CallbackHearsOfWedgesAtAtomsThatLostTheirValues) {
  // C2 is no centre; C5 is one.
  CtTable *ct = kpx("CC[s=R](C)OC[s=S](F)CC<wedge_up:=2,1;wedge_down:=5,6>");
  gCalls.clear();
  EXPECT_EQ(DB_CT_CHIRAL_FIX_CHIRALITY_AND_WEDGE_BONDS(ct, 1, 0, recordWedge), 1);
  EXPECT_EQ(chiralityOf(ct, 2), -1);
  EXPECT_EQ(chiralityOf(ct, 5), CtChiralityS);
  // Without this check the loop below would pass on an empty list. It allows repeated calls, but
  // each must name bond 1 from C2 to C1; the wedge at C5, which keeps its S, must not appear.
  ASSERT_FALSE(gCalls.empty());
  for (const auto &call : gCalls) EXPECT_EQ(call, std::make_tuple(1, (int)CtCtWedgeUp, 2, 1));
}

// ---- The correctness check -------------------------------------------------------

const char kDrawing[] = "C(F)(Cl)Br<coord2d=(0,0),(1,0),(-0.5,0.87),(-0.5,-0.87)";

// CHFClBr drawn with one wedge to Br of the type whose CIP label is S.
std::string drawnS(CtTable *probe) {
  // Up and down give opposite labels, so one of the two is tried after the other until the
  // computed value converts to S. Character 6 of the attribute name tells them apart: 'u' becomes
  // kind 1, 'd' kind 2.
  for (const char *wedge : {"wedge_up", "wedge_down"}) {
    std::string text = std::string(kDrawing) + ";" + wedge + ":=1,4>";
    CtTable *ct = DB_IMPORT_KPX(text.c_str());
    double *points = nullptr;
    int count = 0, value = 0, other = 4, kind = wedge[6] == 'u' ? 1 : 2, label = 0;
    DB_CT_GET_CT_ATTR(ct, CtCtCoord2d, &points, &count);
    DB_CT_CHIRAL_COMPUTE_CHIRALITY(ct, &other, &kind, 1, 1, points, 0, &value);
    DB_CT_CHIRAL_CONVERT(ct, 1, value, CtChiralityStyleRS, &label, nullptr);
    DB_CT_DELETE_CT(ct);
    if (label == CtChiralityS) return text;
  }
  (void)probe;
  return "";
}

TEST_F(ChiralFixTest, CheckCorrectsAValueItsWedgesContradict) {
  const std::string text = drawnS(nullptr);
  ASSERT_FALSE(text.empty());
  for (const char *value : {"R", "S", "N", "I"}) {
    SCOPED_TRACE(value);
    // The leading C is replaced by one with a stored value, so the drawing stays the same while
    // the value varies.
    std::string stored = "C[s=" + std::string(value) + "]" + text.substr(1);
    CtTable *ct = kpx(stored.c_str());
    // A non-null start value proves that the check itself resets the pointer when there is no
    // correction.
    CtTable *corrected = (CtTable *)1;
    const int r = DB_CT_CHIRAL_IS_CORRECT(ct, &corrected, 0, 1);
    if (std::string(value) == "S") {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(corrected, nullptr);
      continue;
    }
    if (std::string(value) == "R") {
      EXPECT_EQ(r, 1);
      ASSERT_NE(corrected, nullptr);
      EXPECT_EQ(chiralityOf(corrected, 1), CtChiralityS);
      // The correction is made in a copy, which the caller must delete; the input keeps its R.
      EXPECT_EQ(chiralityOf(ct, 1), CtChiralityR);
      DB_CT_DELETE_CT(corrected);
      continue;
    }
    // In N/I the drawing's S is one of the two: the other differs.
    int label = 0;
    ASSERT_EQ(DB_CT_CHIRAL_CONVERT(ct, 1, chiralityOf(ct, 1), CtChiralityStyleRS, &label, nullptr), 1);
    EXPECT_EQ(r, label == CtChiralityS ? 0 : 1);
    if (r == 1) {
      ASSERT_NE(corrected, nullptr);
      EXPECT_EQ(chiralityOf(corrected, 1), chiralityOf(ct, 1) == CtChiralityN ? CtChiralityI : CtChiralityN);
    }
    DB_CT_DELETE_CT(corrected);
  }
}

TEST_F(ChiralFixTest, CheckWithoutWedgesOrCoordinates) {
  struct Case {
    const char *text;
    int result;
  } cases[] = {
      // No wedges, plain U on a real centre: what the fix puts back.
      {"CC[s=U](O)CC<coord2d=(0,0),(1,0),(1,1),(2,0),(3,0)>", 0},
      // No 2D coordinates at all.
      {"CC[s=R](O)CC<wedge_up:=2,3>", 0},
      {"CC[s=R](O)CC", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    CtTable *corrected = (CtTable *)1;
    EXPECT_EQ(DB_CT_CHIRAL_IS_CORRECT(kpx(c.text), &corrected, 0, 1), c.result);
    EXPECT_EQ(corrected, nullptr);
  }
  CtTable *corrected = (CtTable *)1;
  // A null table is an error, -1, which differs from the 1 for a mismatch, and the output is still
  // reset.
  EXPECT_EQ(DB_CT_CHIRAL_IS_CORRECT(nullptr, &corrected, 0, 1), -1);
  EXPECT_EQ(corrected, nullptr);
  UTL_ERROR_CLEAR();
}

// A value on an atom that the stereocentre test rejects is one the drawing cannot carry: the
// check reports it (1) and its copy drops just that value.
void expectOnlySpuriousValuesDropped(CtTable *ct, CtTable *corrected) {
  for (int atom = 1; atom <= ct->atomCount; ++atom) {
    const int before = chiralityOf(ct, atom), after = chiralityOf(corrected, atom);
    // Atoms that agree are skipped. A changed value must have become -1, so a swap such as R to S
    // fails here.
    if (before == after) continue;
    EXPECT_EQ(after, -1) << "atom " << atom;
    EXPECT_EQ(DB_CT_CHIRAL_IS_CHIRAL_TYPE(ct, atom, 1, 1, 0, nullptr, nullptr), 0) << "atom " << atom;
  }
}

TEST_F(ChiralFixTest, StereoSetDrawnWithItsOwnWedgesChecksCorrect) {
  KPX_SKIP_WITHOUT_SHARED_DATA("stereo.kpx");
  int checked = 0, spurious = 0;
  for (const std::string &line : kpxtest::sharedDataLines("stereo.kpx")) {
    SCOPED_TRACE(line);
    CtTable *ct = DB_IMPORT_KPX(line.c_str());
    ASSERT_NE(ct, nullptr);
    DB_CT_UTL_MAKE_NI_FORMAT(ct);
    // The conversion may report values it removed; that is no failure here, and the error must not
    // linger into the checks.
    UTL_ERROR_CLEAR();
    ASSERT_EQ(DB_CT_UTL_SET_WEDGE_BONDS(ct), 1);
    for (int bondCheck : {0, 7}) {
      CtTable *corrected = nullptr;
      const int r = DB_CT_CHIRAL_IS_CORRECT(ct, &corrected, bondCheck, 0);
      // A mismatch is tolerated if it comes with a copy, whose differences are then checked atom
      // by atom. Any other nonzero result fails.
      if (r == 1 && corrected != nullptr) {
        expectOnlySpuriousValuesDropped(ct, corrected);
        ++spurious;
      } else {
        EXPECT_EQ(r, 0) << "bond check " << bondCheck;
      }
      DB_CT_DELETE_CT(corrected);
    }
    ++checked;
    DB_CT_DELETE_CT(ct);
  }
  // Guards against a data file that yields no lines, which would let the loop pass untested.
  EXPECT_GT(checked, 0);
  EXPECT_LE(spurious, 2);  // one molecule, with and without the bond check
}

}  // namespace
