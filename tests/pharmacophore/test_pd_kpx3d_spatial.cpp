// KPX3D spatial bond, group and connectivity statements: members found by
// spatial-constraint name, the records linked newest first, the pattern, and
// the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "kpx3d_test_support.h"

namespace {

using Kpx3dSpatialTest = kpxtest::Kpx3dTest;

// Spatial constraints S1 and S2 on features A (index 0) and B (index 1), SA on atom 2.
const char kSpatials[] =
    "DEFAULTS[KPX=CCO]CENTROID[NAME=A;KPX=C]CENTROID[NAME=B;KPX=N]"
    "SPATIAL_POINT[NAME=S1;POINT=0,0,0;TOLERANCE=1;FEATURE=A]SPATIAL_POINT[NAME=SA;POINT=0,0,0;TOLERANCE=1;FEATURE=2]"
    "SPATIAL_POINT[NAME=S2;POINT=1,0,0;TOLERANCE=1;FEATURE=B]";

// The prefix fixes the numbers used below. S1, SA and S2 are spatial constraints 0, 1 and 2. S1
// lies on feature 0 and S2 on feature 1, so a member S2 appears as spatial index 2 and feature
// index 1.
std::string withSpatials(const char *statements) { return std::string(kSpatials) + statements; }

// Copies a raw array so that it can be compared with a vector in one step. The count has to be the
// real length of the array.
std::vector<int> ints(const int *values, int count) { return std::vector<int>(values, values + count); }

TEST_F(Kpx3dSpatialTest, SpatialBondTakesItsMembersByName) {
  // Of the four statements, the first and second are kept. The third has no bound, and the fourth
  // gives -1, the value that stands for an absent bound, so it counts as having none. A repeated
  // bound is accepted and the later value wins, hence 4 and not 3.
  accept(withSpatials("SPATIAL_BOND[FEATURES=S2,S1;MIN_BONDS=2]SPATIAL_BOND[features=\"S1\";max_bonds=3;MAX_BONDS=4]"
                      "SPATIAL_BOND[FEATURES=S1]SPATIAL_BOND[FEATURES=S1;MIN_BONDS=-1]")
             .c_str());
  const PdSpatialBond *bond = q->spatialBonds;  // newest first; the two without a bound are not kept
  ASSERT_NE(bond, nullptr);
  EXPECT_EQ(bond->maxBonds, 4);
  EXPECT_EQ(bond->minBonds, -1);
  EXPECT_EQ(ints(bond->spatialIndexes, bond->memberCount), (std::vector<int>{0}));
  bond = bond->next;
  ASSERT_NE(bond, nullptr);
  EXPECT_EQ(bond->maxBonds, -1);
  EXPECT_EQ(bond->minBonds, 2);
  // Members stay in the order of the FEATURES list, S2 before S1, and are not sorted by index. The
  // feature indexes run parallel to them.
  EXPECT_EQ(ints(bond->spatialIndexes, bond->memberCount), (std::vector<int>{2, 0}));
  EXPECT_EQ(ints(bond->featureIndexes, bond->memberCount), (std::vector<int>{1, 0}));
  // A member that does not come from a macro reference has -1 here.
  EXPECT_EQ(ints(bond->macroRefs, bond->memberCount), (std::vector<int>{-1, -1}));
  EXPECT_EQ(bond->next, nullptr);
}

TEST_F(Kpx3dSpatialTest, SpatialGroupKeepsItsNameCountsAndEveryMember) {
  std::string many = "S1";
  // S1 and 99 times S2 make 100 members. Repeated names are kept, so the last entry, 99, is again
  // S2.
  for (int i = 0; i < 99; ++i) many += ",S2";  // more names than a fixed table would hold
  accept(withSpatials(("SPATIAL_GROUP[NAME=g;GROUP=\"S1,S2\";MAX_NTHEV=3;MIN_DEPTH=1;MAX_NTHEV=4]"
                       "SPATIAL_GROUP[NAME=h;GROUP=" +
                       many + "]")
                          .c_str())
             .c_str());
  // The group H was read last and therefore heads the list, with G behind it.
  const PdSpatialGroup *h = q->spatialGroups;
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->name, "H");
  ASSERT_EQ(h->memberCount, 100);
  EXPECT_EQ(h->spatialIndexes[99], 2);
  EXPECT_EQ(h->featureIndexes[99], 1);
  EXPECT_EQ(h->maxNthev, -1);
  const PdSpatialGroup *g = h->next;
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->name, "G");
  EXPECT_EQ(ints(g->spatialIndexes, g->memberCount), (std::vector<int>{0, 2}));
  EXPECT_EQ(g->maxNthev, 4);
  // Bounds that were not given read -1, while the repeated MAX_NTHEV keeps its second value, 4.
  EXPECT_EQ(g->minNthev, -1);
  EXPECT_EQ(g->maxDepth, -1);
  EXPECT_EQ(g->minDepth, 1);
}

TEST_F(Kpx3dSpatialTest, SpatialConnectivityParsesItsPattern) {
  // Two statements are allowed and the later one replaces the earlier: CC has 2 atoms and CCN has
  // 3. Repeating PATTERN within one statement is refused instead, as the table of faults below
  // shows.
  accept("SPATIAL_CONNECTIVITY[PATTERN=CC]SPATIAL_CONNECTIVITY[PATTERN=\"CCN\"]");  // the last one counts
  ASSERT_NE(q->connectivityPattern, nullptr);
  EXPECT_EQ(DB_CT_CT_GET_ATOM_COUNT(q->connectivityPattern), 3);
}

TEST_F(Kpx3dSpatialTest, FaultySpatialRelationsAreRefusedWhereTheFaultIs) {
  struct Case {
    const char *statements;
    const char *expected;  // message | the marked statements
  };
  // SA exists but lies on an atom, and relations look for constraints on features, so it is "not
  // found". Names are looked up when the statement closes, which puts that mark before the "]" and
  // not beside the name. A faulty keyword is marked on the spot. Group messages carry the name of
  // the group, or "(unnamed)" while NAME has not been read: compare "(unnamed) Constraint keyword"
  // with "G Constraint definition".
  const Case cases[] = {
      {"SPATIAL_BOND[FEATURES=S1,SA;MIN_BONDS=2]",
       "spatial group SA not found | SPATIAL_BOND[FEATURES=S1,SA;MIN_BONDS=2****Error****]"},
      {"SPATIAL_BOND[FEATURES=S1;FEATURES=S2]",
       "features are specified twice in a spatial bond Constraint definition | "
       "SPATIAL_BOND[FEATURES=S1;FEATURES****Error****=S2]"},
      {"SPATIAL_BOND[MIN=1]", "Expected a Constraint keyword | SPATIAL_BOND[****Error****MIN=1]"},
      {"SPATIAL_BOND[MIN_BONDS1]", "Expected an \"=\" after the keyword | SPATIAL_BOND[MIN_BONDS****Error****1]"},
      {"SPATIAL_BOND[MIN_BONDS=;FEATURES=S1]",
       "Expected an identifier | SPATIAL_BOND[MIN_BONDS=****Error****;FEATURES=S1]"},
      {"SPATIAL_BOND[MIN_BONDS=\"\";FEATURES=S1]",
       "Expected a macro, macro reference, feature, constraint, or directive | "
       "SPATIAL_BOND[MIN_BONDS=\"\"****Error****;FEATURES=S1]"},
      {"SPATIAL_BOND[FEATURES=S1,S2,MIN_BONDS=1",
       "KPX/3D ended in the middle of a spatial bond Constraint definition | "
       "SPATIAL_BOND[FEATURES=S1,S2,MIN_BONDS=1****Error****"},
      {"SPATIAL_BOND(FEATURES=S1)",
       "Expected a \"[\" at the beginning of a Spatial Bond definition | SPATIAL_BOND****Error****(FEATURES=S1)"},
      {"SPATIAL_GROUP[GROUP=S1;NTHEV=1]",
       "Expected a (unnamed) Constraint keyword | SPATIAL_GROUP[GROUP=S1;****Error****NTHEV=1]"},
      {"SPATIAL_GROUP[NAME=G;NAME=H]",
       "Name is specified twice in a G Constraint definition | SPATIAL_GROUP[NAME=G;NAME****Error****=H]"},
      {"SPATIAL_GROUP[GROUP=S1;NAME=G;GROUP=S2]",
       "GROUP is specified twice in a G Constraint definition | SPATIAL_GROUP[GROUP=S1;NAME=G;GROUP****Error****=S2]"},
      {"SPATIAL_GROUP[NAME=1]", "Expected an identifier as name | SPATIAL_GROUP[NAME=****Error****1]"},
      {"SPATIAL_GROUP[NAME=G;GROUP=S1",
       "KPX/3D ended in the middle of a G Constraint definition | "
       "SPATIAL_GROUP[NAME=G;GROUP=S1****Error****"},
      {"SPATIAL_GROUP[GROUP=S1]", "NAME not defined for a spatial group | SPATIAL_GROUP[GROUP=S1****Error****]"},
      {"SPATIAL_GROUP[NAME=G]", "GROUP not defined for spatial group G  | SPATIAL_GROUP[NAME=G****Error****]"},
      {"SPATIAL_GROUP[NAME=G;GROUP=\"S1,s2\"]",  // quoted, the names keep their case
       "spatial group s2 not found | SPATIAL_GROUP[NAME=G;GROUP=\"S1,s2\"****Error****]"},
      {"SPATIAL_CONNECTIVITY[NAME=C]", "Expected keyword pattern | SPATIAL_CONNECTIVITY[****Error****NAME=C]"},
      {"SPATIAL_CONNECTIVITY[PATTERN=C;PATTERN=C]",
       "Pattern is specified twice  | SPATIAL_CONNECTIVITY[PATTERN=C;PATTERN****Error****=C]"},
      {"SPATIAL_CONNECTIVITY[]", "pattern not defined for spatial connectivity | SPATIAL_CONNECTIVITY[****Error****]"},
      {"SPATIAL_CONNECTIVITY[PATTERN=C",
       "KPX/3D ended in the middle of a spatial connectivity definition | SPATIAL_CONNECTIVITY[PATTERN=C****Error****"},
      {"SPATIAL_CONNECTIVITY[PATTERN=\"C(C\"]",
       "spatial connectivity pattern error: Close-parenthesis ')' was expected | "
       "SPATIAL_CONNECTIVITY[PATTERN=\"C(C\"****Error****]"},
  };
  for (const Case &c : cases) {
    std::string expected = c.expected;
    // The echo begins with the shared prefix, which the table leaves out to stay readable. It is
    // put in right after the first " | ", three characters long, so a message must not contain
    // that separator itself.
    expected.insert(expected.find(" | ") + 3, kSpatials);
    EXPECT_EQ(refusal(withSpatials(c.statements).c_str()), expected) << c.statements;
  }
}

}  // namespace
