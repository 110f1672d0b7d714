// Wedges of stereocentres: the bonds chosen as wedges, the handedness read back from wedges,
// the check of a CT's wedges against its values, and the wedges made for a CT's values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "test_ct_chiral_util.h"

namespace {

using chiraltest::chiralityOf;

// A CT from kpx() or drawn() is registered for deletion in TearDown, so tests free only the arrays
// and texts that library calls hand back to them. The base fixture makes the process-wide wedge
// state before the heap count starts.
class ChiralWedgeTest : public chiraltest::WedgeStateTest {
 protected:
  // The text with generated 2D coordinates stored on the CT.
  CtTable *drawn(const char *text) {
    CtTable *ct = kpx(text);
    if (ct == nullptr) return nullptr;
    // Three doubles per atom although the drawing is flat; the zeroed array is filled by the
    // layout and then stored on the CT. It is not freed here once it is the CT's attribute.
    double *points = (double *)UTL_DMEM_CALLOC((size_t)ct->atomCount * 3, sizeof(double), __FILE__, __LINE__);
    EXPECT_NE(DB_CT_2D_COORD_GEN(ct, points), 0) << text;
    EXPECT_NE(DB_CT_SET_CT_ATTR(ct, CtCtCoord2d, points, ct->atomCount), 0);
    return ct;
  }
  // The pointer comes from the CT's own attribute, so callers read it but do not free it. A CT
  // without 2D coordinates gives nullptr.
  static const double *coordsOf(CtTable *ct) {
    double *points = nullptr;
    int count = 0;
    return DB_CT_GET_CT_ATTR(ct, CtCtCoord2d, &points, &count) ? points : nullptr;
  }
};

// The starting values differ from the results, counts and reserved value that the tests expect, so
// an output the call leaves unwritten shows up as a failure.
struct Assignment {
  int result = -2, count = -1, reserved = -1;
  std::vector<int> bonds, directions;
};

// Copies both returned arrays into vectors and frees them at once, so an early exit from a failed
// ASSERT cannot leak them. A refused assignment leaves the pointers null and the vectors empty.
Assignment assign(CtTable *ct, int atom) {
  Assignment a;
  int *bonds = nullptr, *directions = nullptr;
  a.result = DB_CT_CHIRAL_ASSIGN_WEDGES(ct, atom, &a.reserved, &bonds, &a.count, &directions);
  // Four slots are copied whatever the count is: with three neighbours count is 3 and the last
  // slot carries no neighbour.
  if (bonds != nullptr) a.bonds.assign(bonds, bonds + 4);
  if (directions != nullptr) a.directions.assign(directions, directions + 4);
  UTL_DMEM_FREE(bonds, __FILE__, __LINE__);
  UTL_DMEM_FREE(directions, __FILE__, __LINE__);
  return a;
}

// The wedged bonds of an assignment as {bond, direction}.
std::vector<std::pair<int, int>> wedgesOf(const Assignment &a) {
  std::vector<std::pair<int, int>> out;
  // The count keeps the unused fourth slot out, and the size check covers an assignment that
  // returned no directions. Direction 0 marks a bond left plain.
  for (int i = 0; i < a.count && i < (int)a.directions.size(); ++i)
    if (a.directions[i] != 0) out.push_back({a.bonds[i], a.directions[i]});
  return out;
}

// Bond and atom numbers are 1-based here but a bond stores its ends 0-based. For bond 3 of
// kChfclbr and atom 1 the stored ends are 0 and 3; the one that is not 0 is 3, which returns 4.
// The atom must be an end of the bond.
int otherEnd(CtTable *ct, int bond, int atom) {
  const CtBond &b = ct->bonds[bond - 1];
  return (b.atom1 == atom - 1 ? b.atom2 : b.atom1) + 1;
}

// The handedness that the assignment's wedges give the centre.
int readBack(CtTable *ct, int atom, const Assignment &a, const double *coords) {
  std::vector<int> others, kinds;
  for (auto [bond, direction] : wedgesOf(a)) {
    others.push_back(otherEnd(ct, bond, atom));
    // Assignment directions and wedge kinds are coded differently: up is 1 in both, down is -1
    // against 2, and an either wedge is 2 against 6.
    kinds.push_back(direction == 1 ? 1 : direction == -1 ? 2 : 6);
  }
  int out = -1;
  EXPECT_EQ(DB_CT_CHIRAL_COMPUTE_CHIRALITY(ct, others.data(), kinds.data(), (int)others.size(), atom, coords, 0, &out),
            1);
  return out;
}

// Types are listed in record order, so the last entry is the record added last.
std::vector<int> wedgeAttrTypes(CtTable *ct) {
  std::vector<int> types;
  for (int i = 0; i < ct->ctAttrCount; ++i) types.push_back(ct->ctAttrs[i].type);
  return types;
}

const char kChfclbr[] = "C[s=N](F)(Cl)Br<coord2d=(0,0),(1,0),(-0.5,0.87),(-0.5,-0.87)>";

TEST_F(ChiralWedgeTest, ImplicitHydrogenCentreGetsOneWedgeToTheLastHalogen) {
  CtTable *ct = kpx(kChfclbr);
  const Assignment a = assign(ct, 1);
  ASSERT_EQ(a.result, 1);
  // The count is of explicit neighbours, not of wedges: F, Cl and Br give 3, and the implicit
  // hydrogen is left out.
  EXPECT_EQ(a.count, 3);
  EXPECT_EQ(a.reserved, 0);
  const auto wedges = wedgesOf(a);
  ASSERT_EQ(wedges.size(), 1u);
  EXPECT_EQ(otherEnd(ct, wedges[0].first, 1), 4);  // Br
}

TEST_F(ChiralWedgeTest, CentreWithOnlyRingAndStereoNeighboursStillGetsARingWedge) {
  // C5 is bonded to ring atoms C1 and C4 and to the stereocentre C6.
  CtTable *ct = drawn("C[1]CCCC[s=N]@1C[s=N](O)F");
  // Each bond of C5 has a drawback as a wedge: two lie in the ring and the third leads to another
  // centre with a value. One must be taken all the same, or the value would go undrawn.
  const Assignment a = assign(ct, 5);
  ASSERT_EQ(a.result, 1);
  const auto wedges = wedgesOf(a);
  ASSERT_EQ(wedges.size(), 1u);
  EXPECT_EQ(otherEnd(ct, wedges[0].first, 5), 1);  // the first ring bond: the milder reason
}

TEST_F(ChiralWedgeTest, UCentreGetsAnEitherWedge) {
  CtTable *ct = kpx("C[s=U](F)(Cl)Br<coord2d=(0,0),(1,0),(-0.5,0.87),(-0.5,-0.87)>");
  const Assignment a = assign(ct, 1);
  ASSERT_EQ(a.result, 1);
  const auto wedges = wedgesOf(a);
  ASSERT_EQ(wedges.size(), 1u);
  // Direction 2 is the either wedge, for which the sign of up and down has no meaning.
  EXPECT_EQ(wedges[0].second, 2);
}

TEST_F(ChiralWedgeTest, ExplicitHydrogenCentreMayKeepTwoWedges) {
  CtTable *ct = kpx("C[s=N](H)(F)(Cl)Br<coord2d=(0,0),(0,1),(1,0),(0,-1),(-1,0)>");
  const Assignment a = assign(ct, 1);
  ASSERT_EQ(a.result, 1);
  EXPECT_EQ(a.count, 4);
  const auto wedges = wedgesOf(a);
  ASSERT_EQ(wedges.size(), 2u);
  // Wedges keep the order of the neighbours, and the hydrogen is bonded first.
  EXPECT_EQ(otherEnd(ct, wedges[0].first, 1), 2);  // the hydrogen
  // One wedge points up and the other down. Zero cannot satisfy this by accident, since wedgesOf
  // drops plain bonds.
  EXPECT_EQ(wedges[0].second, -wedges[1].second);
}

// The refusals cover R and S values, a centre without a value, a centre with two neighbours and
// missing coordinates. Only the last gets as far as reporting its three neighbours; the others
// leave the count at 0.
TEST_F(ChiralWedgeTest, AssignmentRefusesOtherValuesAndNeighbourCounts) {
  struct Case {
    const char *text;
    int atom, count;
  } cases[] = {
      {"C[s=R](F)(Cl)Br<coord2d=(0,0),(1,0),(-0.5,0.87),(-0.5,-0.87)>", 1, 0},
      {"C[s=S](F)(Cl)Br<coord2d=(0,0),(1,0),(-0.5,0.87),(-0.5,-0.87)>", 1, 0},
      {"CC(F)(Cl)Br<coord2d=(0,0),(1,0),(1,1),(2,0),(1,-1)>", 2, 0},
      {"CC[s=N]O<coord2d=(0,0),(1,0),(2,0)>", 2, 0},
      {"C[s=N](F)(Cl)Br", 1, 3},  // no 2D coordinates
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const Assignment a = assign(kpx(c.text), c.atom);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.count, c.count);
    EXPECT_TRUE(a.bonds.empty());
    EXPECT_TRUE(a.directions.empty());
  }
  int reserved = 0, count = 0, *bonds = nullptr, *directions = nullptr;
  // Atom 3 does not exist in a CT of two atoms, which is an error (-1) and not a plain refusal
  // (0). The error has to be cleared here because TearDown expects none pending.
  EXPECT_EQ(DB_CT_CHIRAL_ASSIGN_WEDGES(kpx("CC"), 3, &reserved, &bonds, &count, &directions), -1);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_ARGUMENT"));
  UTL_ERROR_CLEAR();
}

TEST_F(ChiralWedgeTest, AssignedWedgesReadBackAsTheCentresValue) {
  struct Case {
    const char *text;
    int atom;
  } cases[] = {
      {"C(F)(Cl)Br", 1},      {"CC(F)(Cl)Br", 2},     {"C(H)(F)(Cl)Br", 1},
      {"CC(O)CC", 2},         {"CC[1]CC(O)CCC@1", 4}, {"CC[1]CC(C)(O)CCC@1", 4},
      {"OC[1]CCCC(C)C@1", 2}, {"C[1]CCCC@1C(O)F", 6}, {"OC(=O)C(N)CC[1]=CC=CC=C@1", 4},
  };
  for (const Case &c : cases) {
    for (int value : {CtChiralityN, CtChiralityI}) {
      SCOPED_TRACE(std::string(c.text) + (value == CtChiralityN ? " N" : " I"));
      CtTable *ct = drawn(c.text);
      // The value is added after the layout, so the coordinates are made from a text that carries
      // no handedness.
      ASSERT_NE(DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, c.atom, CtAtomChirality, value), 0);
      const Assignment a = assign(ct, c.atom);
      ASSERT_EQ(a.result, 1);
      EXPECT_FALSE(wedgesOf(a).empty());
      EXPECT_EQ(readBack(ct, c.atom, a, coordsOf(ct)), value);
    }
  }
}

// The test does not fix which letter an up wedge gives, only that it is N or I, that a down wedge
// on the same bond gives the other one, and that an either wedge gives U.
TEST_F(ChiralWedgeTest, HandednessFromOneWedgeOrAnEitherWedge) {
  CtTable *ct = kpx("CC(F)(Cl)Br<coord2d=(-1,0),(0,0),(0,1),(1,0),(0,-1)>");
  const double *coords = coordsOf(ct);
  int out = 0;
  int other = 3, up = 1, either = 6;
  ASSERT_EQ(DB_CT_CHIRAL_COMPUTE_CHIRALITY(ct, &other, &up, 1, 2, coords, 0, &out), 1);
  EXPECT_TRUE(out == CtChiralityN || out == CtChiralityI) << out;
  int down = 2, mirrored = 0;
  ASSERT_EQ(DB_CT_CHIRAL_COMPUTE_CHIRALITY(ct, &other, &down, 1, 2, coords, 0, &mirrored), 1);
  EXPECT_EQ(mirrored, out == CtChiralityN ? CtChiralityI : CtChiralityN);
  // This call overwrites the up wedge's value, so the comparison with the down wedge has to come
  // before it.
  ASSERT_EQ(DB_CT_CHIRAL_COMPUTE_CHIRALITY(ct, &other, &either, 1, 2, coords, 0, &out), 1);
  EXPECT_EQ(out, CtChiralityU);
  // Not a stereocentre: the methyl carbon.
  EXPECT_EQ(DB_CT_CHIRAL_COMPUTE_CHIRALITY(ct, &other, &up, 1, 1, coords, 0, &out), 0);
}

// The value the wedge (narrow end centre, kind) gives the centre.
int valueOfWedge(CtTable *ct, int centre, int other, int kind, const double *coords) {
  int out = 0;
  // The call takes arrays of neighbours and kinds; the addresses of the two parameters serve as
  // arrays of length one.
  EXPECT_EQ(DB_CT_CHIRAL_COMPUTE_CHIRALITY(ct, &other, &kind, 1, centre, coords, 0, &out), 1);
  return out;
}

TEST_F(ChiralWedgeTest, FixingEmptiesDisagreeingWedgesAndKeepsTheValue) {
  CtTable *ct = kpx("CC(F)(Cl)Br<coord2d=(-1,0),(0,0),(0,1),(1,0),(0,-1);wedge_up:=2,3>");
  const double *coords = coordsOf(ct);
  // The value the drawing stands for is computed, not written down, so that its opposite is sure
  // to disagree with the wedge.
  const int drawnValue = valueOfWedge(ct, 2, 3, 1, coords);
  const int opposite = drawnValue == CtChiralityN ? CtChiralityI : CtChiralityN;
  ASSERT_NE(DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, 2, CtAtomChirality, opposite), 0);
  const int attrs = ct->ctAttrCount;
  unsigned char *marks = nullptr;
  ASSERT_EQ(DB_CT_CHIRAL_FIX_WEDGE_BONDS(ct, 1, coords, &marks), 1);
  ASSERT_NE(marks, nullptr);
  // Marks are indexed by 0-based atom, so this is atom 2. It is unmarked because its only wedge
  // was emptied.
  EXPECT_EQ(marks[1], 0);
  UTL_DMEM_FREE(marks, __FILE__, __LINE__);
  EXPECT_EQ(ct->ctAttrCount, attrs);
  // The emptied record keeps its place with type 0 and the count is unchanged, so code that walks
  // the CT's attributes has to expect such entries. Only the mask tells that no up wedge is left.
  EXPECT_EQ(wedgeAttrTypes(ct).back(), 0);
  EXPECT_EQ(ct->ctAttrMask & CtCtWedgeUp, 0u);
  EXPECT_EQ(chiralityOf(ct, 2), opposite);
  // A KPX text is still written without the emptied record.
  char *text = DB_CT_KPX_GENERATE(ct);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text).find("WEDGE"), std::string::npos) << text;
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
}

TEST_F(ChiralWedgeTest, WedgeBetweenTwoCentresCountsAtBothEnds) {
  // C2 and C3 are centres; one up wedge from C2 to C3.
  CtTable *ct = kpx("CC(F)C(Cl)Br<coord2d=(-1,0),(0,0),(0,1),(1,0),(1,1),(2,0);wedge_up:=2,4>");
  const double *coords = coordsOf(ct);
  // The stored wedge has its narrow end at atom 2, so atom 4 sees the same bond as going down:
  // kind 1 from one end is kind 2 from the other.
  const int atC2 = valueOfWedge(ct, 2, 4, 1, coords), atC4 = valueOfWedge(ct, 4, 2, 2, coords);
  ASSERT_NE(atC2, CtChiralityU);
  ASSERT_NE(atC4, CtChiralityU);
  ASSERT_NE(DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, 2, CtAtomChirality, atC2), 0);
  ASSERT_NE(DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, 4, CtAtomChirality, atC4), 0);
  unsigned char *marks = nullptr;
  ASSERT_EQ(DB_CT_CHIRAL_FIX_WEDGE_BONDS(ct, 1, coords, &marks), 1);
  EXPECT_EQ(marks[1], 1);
  EXPECT_EQ(marks[3], 1);
  UTL_DMEM_FREE(marks, __FILE__, __LINE__);
  // The first argument is a 0-based index into the table of centres and the result is a 1-based
  // atom number. Two centres fill indexes 0 and 1; an index outside them gives 0.
  EXPECT_EQ(DB_CT_CHIRAL_CHECK_CHIRAL_WEDGES(0, ct, coords, 0), 2);
  EXPECT_EQ(DB_CT_CHIRAL_CHECK_CHIRAL_WEDGES(1, ct, coords, 0), 4);
  EXPECT_EQ(DB_CT_CHIRAL_CHECK_CHIRAL_WEDGES(2, ct, coords, 0), 0);
  EXPECT_EQ(DB_CT_CHIRAL_CHECK_CHIRAL_WEDGES(-1, ct, coords, 0), 0);

  // Without fix the atoms at wedges are only marked.
  ASSERT_EQ(DB_CT_CHIRAL_FIX_WEDGE_BONDS(ct, 0, coords, &marks), 1);
  EXPECT_EQ(marks[1], 1);
  EXPECT_EQ(marks[3], 1);
  EXPECT_EQ(marks[0], 0);
  UTL_DMEM_FREE(marks, __FILE__, __LINE__);

  // Seen from C4 the same wedge as up gives the other hand: its wedges are emptied.
  ASSERT_NE(DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR(ct, 4, CtAtomChirality, atC4 == CtChiralityN ? CtChiralityI : CtChiralityN),
            0);
  ASSERT_EQ(DB_CT_CHIRAL_FIX_WEDGE_BONDS(ct, 1, coords, &marks), 1);
  UTL_DMEM_FREE(marks, __FILE__, __LINE__);
  EXPECT_EQ(DB_CT_CHIRAL_CHECK_CHIRAL_WEDGES(1, ct, coords, 0), 0);
}

TEST_F(ChiralWedgeTest, FixingACtOfTwoBondsGivesNoMarks) {
  CtTable *ct = kpx("C[s=N]CO<coord2d=(0,0),(1,0),(2,0)>");
  // A pointer that is neither null nor usable shows that the call itself writes nullptr. As the
  // result is still 1, callers must test the marks before reading them.
  unsigned char *marks = (unsigned char *)1;
  EXPECT_EQ(DB_CT_CHIRAL_FIX_WEDGE_BONDS(ct, 1, coordsOf(ct), &marks), 1);
  EXPECT_EQ(marks, nullptr);
}

TEST_F(ChiralWedgeTest, SettingWedgesOnEthaneAsksForNoCoordinates) {
  CtTable *ct = kpx("CC");
  // With no value to draw, the call succeeds without making a layout, unlike for a centre that has
  // one.
  EXPECT_EQ(DB_CT_UTL_SET_WEDGE_BONDS(ct), 1);
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(ct, CtCtCoord2d), 0);
}

TEST_F(ChiralWedgeTest, SettingWedgesAddsOneWedgeWithItsTextAndIsStable) {
  struct Case {
    const char *text;
    const char *up, *down;  // the texts by direction, from the bond's stored atom order
  } cases[] = {
      // The wedge goes to Br4 on the bond stored as 2-4.
      {"FC(Cl)Br<coord2d=(1,0),(0,0),(-0.5,0.87),(-0.5,-0.87)>", "wedge", "dash"},
      // The wedge goes to the smallest branch, Cl1, on the bond stored as 1-2.
      {"ClC(CC)CCC<coord2d=(1,0),(0,0),(-0.5,0.87),(-1.5,0.87),(-0.5,-0.87),(-1.5,-0.87),(-2,-1.7)>", "wedgeI",
       "dashI"},
  };
  for (const Case &c : cases) {
    for (int value : {CtChiralityN, CtChiralityI}) {
      SCOPED_TRACE(std::string(c.text) + " " + std::to_string(value));
      CtTable *ct = kpx(c.text);
      ASSERT_NE(DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, 2, CtAtomChirality, value), 0);
      ASSERT_EQ(DB_CT_UTL_SET_WEDGE_BONDS(ct), 1);
      CtWedgeRecord records[4];
      ASSERT_EQ(DB_CT_UTL_GET_WEDGE_BONDS(ct, records, 4, 0), 1);
      EXPECT_EQ(records[0].first, 2);
      // The text depends on which end the bond stores first. On 2-4 the centre comes first, giving
      // "wedge" or "dash"; on 1-2 it comes second, giving the same words with an "I" added.
      EXPECT_EQ(chiraltest::bondWedgeText(ct, records[0].bond), records[0].type == CtCtWedgeUp ? c.up : c.down);
      const int kind = records[0].type == CtCtWedgeUp ? 1 : 2;
      EXPECT_EQ(valueOfWedge(ct, 2, records[0].second, kind, coordsOf(ct)), value);

      char *before = DB_CT_KPX_GENERATE(ct);
      // A second call has to find its own wedge in agreement and leave it, so the written text
      // must not change.
      ASSERT_EQ(DB_CT_UTL_SET_WEDGE_BONDS(ct), 1);
      char *after = DB_CT_KPX_GENERATE(ct);
      EXPECT_STREQ(before, after);
      UTL_DMEM_FREE(before, __FILE__, __LINE__);
      UTL_DMEM_FREE(after, __FILE__, __LINE__);
    }
  }
}

TEST_F(ChiralWedgeTest, SettingWedgesReplacesADisagreeingWedge) {
  CtTable *ct = kpx("FC(Cl)Br<coord2d=(1,0),(0,0),(-0.5,0.87),(-0.5,-0.87);wedge_up:=2,3>");
  const int drawnValue = valueOfWedge(ct, 2, 3, 1, coordsOf(ct));
  ASSERT_NE(
      DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, 2, CtAtomChirality, drawnValue == CtChiralityN ? CtChiralityI : CtChiralityN), 0);
  // Writes the bond text for the wedge drawn in the input. Without it the bond would have no old
  // text, and the test could not tell whether the record and the text are replaced together.
  ASSERT_EQ(DB_CT_UTL_CT_WEDGE_SET_BOND_WEDGE(ct, nullptr, nullptr, nullptr, 1), 1);
  ASSERT_EQ(chiraltest::bondWedgeText(ct, 2), "wedge");
  ASSERT_EQ(DB_CT_UTL_SET_WEDGE_BONDS(ct), 1);
  CtWedgeRecord records[4];
  ASSERT_EQ(DB_CT_UTL_GET_WEDGE_BONDS(ct, records, 4, 0), 1);
  const int kind = records[0].type == CtCtWedgeUp ? 1 : 2;
  // Exactly one wedge is left, so a value other than the drawn one means the old wedge was
  // replaced and not merely joined by a second.
  EXPECT_NE(valueOfWedge(ct, 2, records[0].second, kind, coordsOf(ct)), drawnValue);
  const char *text = records[0].type == CtCtWedgeUp ? "wedge" : "dash";
  EXPECT_EQ(chiraltest::bondWedgeText(ct, records[0].bond), text);
}

TEST_F(ChiralWedgeTest, SettingWedgesFlipsAWedgeThatAnotherCentreDrawsTheOtherWay) {
  // C1 and C2 are each other's first neighbour; all their neighbours carry values, so each
  // draws its wedge on the bond 1-2.
  for (int valueOf2 : {CtChiralityN, CtChiralityI}) {
    SCOPED_TRACE(valueOf2);
    const std::string text = "C[s=N](C[s=" + std::string(valueOf2 == CtChiralityN ? "N" : "I") +
                             "](C[s=N])C[s=N])(C[s=N])C[s=N]<coord2d=(0,0),(1,0),(1.5,0.87),(1.5,-0.87),"
                             "(-0.5,0.87),(-0.5,-0.87)>";
    CtTable *ct = kpx(text.c_str());
    // Each centre is asked alone for the wedge it would draw before the CT is changed; these two
    // answers are what the combined result is measured against.
    const Assignment first = assign(ct, 1), second = assign(ct, 2);
    ASSERT_EQ(wedgesOf(first).size(), 1u);
    ASSERT_EQ(wedgesOf(second).size(), 1u);
    ASSERT_EQ(wedgesOf(first)[0].first, 1);
    ASSERT_EQ(wedgesOf(second)[0].first, 1);
    ASSERT_EQ(DB_CT_UTL_SET_WEDGE_BONDS(ct), 1);
    CtWedgeRecord records[4];
    ASSERT_EQ(DB_CT_UTL_GET_WEDGE_BONDS(ct, records, 4, 0), 1);
    EXPECT_EQ(records[0].first, 1);
    const int drawnByFirst = wedgesOf(first)[0].second == 1 ? CtCtWedgeUp : CtCtWedgeDown;
    // Up from C1 and up from C2 name the same drawing of the bond ("wedge" and "wedgeI").
    const bool disagree = wedgesOf(first)[0].second != wedgesOf(second)[0].second;
    if (!disagree) {
      EXPECT_EQ(records[0].type, drawnByFirst);
      EXPECT_EQ(chiraltest::bondWedgeText(ct, 1), drawnByFirst == CtCtWedgeUp ? "wedge" : "dash");
    } else {
      // The later centre's direction wins, though the record still starts at atom 1. If C1 draws
      // up (1) and C2 draws down (-1), the record is no longer an up wedge and the text is
      // "dashI", as seen from the bond's second atom.
      EXPECT_NE(records[0].type, drawnByFirst);
      EXPECT_EQ(chiraltest::bondWedgeText(ct, 1), wedgesOf(second)[0].second == 1 ? "wedgeI" : "dashI");
    }
  }
}

TEST_F(ChiralWedgeTest, CentreTableHoldsMoreThanFiveHundredCentres) {
  // A chain of CHF centres, each with an up wedge to its fluorine.
  const int n = 520;
  std::string text = "C";
  for (int k = 0; k < n; ++k) text += "C(F)";
  text += "C";
  CtTable *ct = kpx(text.c_str());
  ASSERT_EQ(ct->atomCount, 2 * n + 2);
  // The zeroed array already puts the first carbon at the origin, so only the centres, their
  // fluorines and the last carbon are set.
  double *points = (double *)UTL_DMEM_CALLOC((size_t)ct->atomCount * 3, sizeof(double), __FILE__, __LINE__);
  for (int k = 0; k < n; ++k) {
    const double y = (k % 2) * 0.5;
    // In 0-based atoms, centre k is 1 + 2k and its fluorine 2 + 2k. The chain zigzags between y =
    // 0 and 0.5, and each fluorine sits one unit outside it: k = 0 gives (1,0) and (1,-1), k = 1
    // gives (2,0.5) and (2,1.5).
    points[3 * (1 + 2 * k)] = k + 1;
    points[3 * (1 + 2 * k) + 1] = y;
    points[3 * (2 + 2 * k)] = k + 1;
    points[3 * (2 + 2 * k) + 1] = k % 2 ? 1.5 : -1.0;
  }
  points[3 * (2 * n + 1)] = n + 1;
  points[3 * (2 * n + 1) + 1] = (n % 2) * 0.5;
  ASSERT_NE(DB_CT_SET_CT_ATTR(ct, CtCtCoord2d, points, ct->atomCount), 0);
  std::vector<int> pairs;
  // Wedges are given as pairs of 1-based atoms, narrow end first: 2,3 then 4,5 and so on.
  for (int k = 0; k < n; ++k) pairs.insert(pairs.end(), {2 + 2 * k, 3 + 2 * k});
  ASSERT_EQ(DB_CT_UTL_CHECK_WEDGE_BOND_IDS_AND_SET(ct, CtCtWedgeUp, pairs.data(), (int)pairs.size(), 1), 1);
  for (int k = 0; k < n; ++k)
    ASSERT_NE(
        DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, 2 + 2 * k, CtAtomChirality, valueOfWedge(ct, 2 + 2 * k, 3 + 2 * k, 1, points)),
        0);
  unsigned char *marks = nullptr;
  ASSERT_EQ(DB_CT_CHIRAL_FIX_WEDGE_BONDS(ct, 1, points, &marks), 1);
  int marked = 0;
  for (int a = 0; a < ct->atomCount; ++a) marked += marks[a] == 1;
  UTL_DMEM_FREE(marks, __FILE__, __LINE__);
  // The values were read from the wedges themselves, so all 520 centres agree and are marked,
  // while the fluorines and the two end carbons are not.
  EXPECT_EQ(marked, n);
  // Centre k is atom 2 + 2k, so the last index, 519, gives atom 1040, which is 2n.
  EXPECT_EQ(DB_CT_CHIRAL_CHECK_CHIRAL_WEDGES(n - 1, ct, points, 0), 2 * n);
  EXPECT_EQ(DB_CT_CHIRAL_CHECK_CHIRAL_WEDGES(n, ct, points, 0), 0);  // beyond the table
}

TEST_F(ChiralWedgeTest, SettingWedgesLaysOutACtWithoutCoordinates) {
  CtTable *ct = kpx("CC[s=N](O)CC");
  ASSERT_EQ(DB_CT_UTL_SET_WEDGE_BONDS(ct), 1);
  // The layout is stored on the CT and not just used for the choice, because a wedge has meaning
  // only together with the coordinates it was chosen for.
  ASSERT_NE(DB_CT_CT_ATTR_EXISTS(ct, CtCtCoord2d), 0);
  CtWedgeRecord records[4];
  ASSERT_EQ(DB_CT_UTL_GET_WEDGE_BONDS(ct, records, 4, 0), 1);
  EXPECT_EQ(records[0].first, 2);
}

}  // namespace
