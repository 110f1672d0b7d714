// Query reformulation: one structure per connected piece of the first
// structure, centroids for atom items, fragments for unused pieces.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kpx3d_test_support.h"

namespace {

using Items = std::vector<std::pair<int, int>>;

// Parses a query into q, reformulates it into made and compares the two. They are separate queries
// with separate destruction: TearDown destroys made and the base fixture handles q. A test that
// must edit the parsed query first calls accept() and DB_PD_REFORMULATE_QUERY itself, and still
// stores the outcome in made so that it is released.
class PdReformulateTest : public kpxtest::Kpx3dTest {
 protected:
  void TearDown() override {
    // made is still null in a test that produced no query; the destroyer returns 1 for that as
    // well.
    EXPECT_EQ(DB_PD_DESTROY_PHARMACOPHORE(made), 1);
    Kpx3dTest::TearDown();
  }
  // Parses kpx3d and reformulates it into made.
  void reformulate(const char *kpx3d, DbPdRenameFn rename = nullptr) {
    accept(kpx3d);
    made = DB_PD_REFORMULATE_QUERY(q, rename);
    ASSERT_NE(made, nullptr) << kpx3d;
  }
  const PdFeature &madeFeature(int index) { return made->features.records[index]; }
  // Items as (kind, id) pairs, so that one comparison covers their number, order and content.
  Items madeItems(int index) {
    Items list;
    for (int i = 0; i < madeFeature(index).itemCount; ++i)
      list.emplace_back(madeFeature(index).items[i].kind, madeFeature(index).items[i].id);
    return list;
  }
  int atoms(int structure) { return made->structures.records[structure]->atomCount; }

  PdPharmacophore *made = nullptr;
};

TEST_F(PdReformulateTest, EachPieceBecomesAStructureAndAnUnusedPieceAFragment) {
  // Set to the value that other tests do not expect, to show that reformulation restores what it
  // found and does not simply write 0. It is put back to 0 right after the call.
  DB_CT_UTL_SET_IS_NOT_DEFAULT_COVER(1);
  reformulate("DEFAULTS[KPX=CCC.CO]CENTROID[NAME=C1;ATOMS=4,5]");
  EXPECT_EQ(DB_CT_UTL_GET_IS_NOT_DEFAULT_COVER(), 1);  // as it was found
  DB_CT_UTL_SET_IS_NOT_DEFAULT_COVER(0);
  ASSERT_EQ(made->structures.count, 2);
  EXPECT_EQ(atoms(0), 3);
  EXPECT_EQ(atoms(1), 2);
  ASSERT_EQ(made->features.count, 2);
  EXPECT_STREQ(madeFeature(0).name, "C1");
  EXPECT_EQ(madeFeature(0).ctIndex, 1);
  // Atom numbers start again at 1 in each structure: the first piece has three atoms, so atoms 4
  // and 5 become 1 and 2 of structure 1.
  EXPECT_EQ(madeItems(0), (Items{{PdRefAtom, 1}, {PdRefAtom, 2}}));
  // The fragment for the unused piece comes after the given features, so C1 keeps index 0 and
  // references to it stay right.
  EXPECT_EQ(madeFeature(1).type, PdFeatureFragment);
  EXPECT_STREQ(madeFeature(1).name, "AutoFrag0");
  EXPECT_EQ(madeFeature(1).ctIndex, 0);
  EXPECT_EQ(madeItems(1), (Items{{PdRefAtom, 1}, {PdRefAtom, 2}, {PdRefAtom, 3}}));
  EXPECT_EQ(q->structures.count, 1);  // the given query is unchanged
  EXPECT_EQ(q->features.count, 1);
}

TEST_F(PdReformulateTest, PiecesThatOneFeatureSpansStayTogether) {
  reformulate("DEFAULTS[KPX=CCC.CO]CENTROID[NAME=C1;ATOMS=2,4]");
  // Atom 2 lies in the first piece and atom 4 in the second. A feature has one ctIndex, so the
  // pieces must share a structure; with 3 + 2 atoms in it, the numbers 2 and 4 stay as they were.
  ASSERT_EQ(made->structures.count, 1);
  EXPECT_EQ(atoms(0), 5);
  ASSERT_EQ(made->features.count, 1);
  EXPECT_EQ(madeFeature(0).ctIndex, 0);
  EXPECT_EQ(madeItems(0), (Items{{PdRefAtom, 2}, {PdRefAtom, 4}}));
}

TEST_F(PdReformulateTest, AtomItemsOfConstraintsBecomeOneSharedCentroid) {
  reformulate(
      "DEFAULTS[KPX=CCC.CCCO]CENTROID[NAME=A;ATOMS=1,2]"
      "DISTANCE[NAME=D1;FEATURES=A,7;DISTANCE=2;TOLERANCE=1]DISTANCE[NAME=D2;FEATURES=A,7;DISTANCE=3;TOLERANCE=1]");
  ASSERT_EQ(made->features.count, 2);  // no fragment: the centroid uses the second piece
  // The name keeps the old number 7, while the item has the new one: 7 - 3 = 4, the fourth atom of
  // the second piece.
  EXPECT_STREQ(madeFeature(1).name, "AutoCent_7");
  EXPECT_EQ(madeFeature(1).type, PdFeatureCentroid);
  EXPECT_EQ(madeFeature(1).ctIndex, 1);
  EXPECT_EQ(madeItems(1), (Items{{PdRefAtom, 4}}));
  for (int c = 0; c < 2; ++c) {
    const PdConstraint &d = made->constraints.records[c];
    // With atom 7 replaced by feature 1, no item refers to an atom any more and the constraint
    // needs no structure.
    EXPECT_EQ(d.ctIndex, -1);
    EXPECT_EQ(d.items[0].kind, PdRefFeature);
    EXPECT_EQ(d.items[0].id, 0);
    EXPECT_EQ(d.items[1].kind, PdRefFeature);
    EXPECT_EQ(d.items[1].id, 1);
  }
}

TEST_F(PdReformulateTest, SpatialBondsRunReversedAndReadTheirMembersAgain) {
  accept(
      "DEFAULTS[KPX=CC.CO]CENTROID[NAME=A;ATOMS=1,2]SPATIAL_POINT[NAME=PA;POINT=0,0,0;TOLERANCE=1;FEATURE=A]"
      "SPATIAL_POINT[NAME=P4;POINT=1,0,0;TOLERANCE=1;FEATURE=4]");
  const int members[] = {0};
  ASSERT_EQ(DB_PD_SET_BOND_PATH(q, members, 1, 1, -1), 0);
  ASSERT_EQ(DB_PD_SET_BOND_PATH(q, members, 1, 2, -1), 0);
  // New bonds go to the head of the list, so this edits the second one, with minBonds 2. It now
  // leads to P4, although it was created for feature 0.
  q->spatialBonds->spatialIndexes[0] = 1;  // the newer bond holds the atom's point
  made = DB_PD_REFORMULATE_QUERY(q, nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(madeFeature(1).name, "AutoCent_4");
  const PdSpatialBond *first = made->spatialBonds;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->minBonds, 1);
  EXPECT_EQ(first->featureIndexes[0], 0);
  EXPECT_EQ(first->next->minBonds, 2);
  EXPECT_EQ(first->next->spatialIndexes[0], 1);
  // Copying the old member would give 0, the feature the bond was created with. P4 held atom 4,
  // which became feature 1, and that is what has to be found here.
  EXPECT_EQ(first->next->featureIndexes[0], 1);  // read from the new spatial point
  EXPECT_EQ(made->spatialConstraints.records[1].ctIndex, -1);
}

TEST_F(PdReformulateTest, SharedStructureLivesUntilBothQueriesAreDestroyed) {
  reformulate(
      "CENTROID[NAME=X_A;KPX=C]CENTROID[NAME=X_B;KPX=N]CENTROID[NAME=Y;KPX=O]"
      "OR[NAME=X;FEATURES=X_A,X_B,Y;SEGMENT_SIZE=2;SEGMENT_RULES=A,B;SEGMENT_EXCLUDE_KPX=CC]");
  PdSharedCt *shared = madeFeature(0).sharedCt;
  ASSERT_NE(shared, nullptr);
  // Three holders in each query. The copy shares the structure and raises the count from 3 to 6.
  EXPECT_EQ(shared->refCount, 6);
  EXPECT_EQ(DB_PD_DESTROY_PHARMACOPHORE(q), 1);
  // Keeps the fixture from destroying the query a second time.
  q = nullptr;
  EXPECT_EQ(shared->refCount, 3);
  // Reading through the pointer is valid because the three holders in made remain; they let go in
  // TearDown.
  EXPECT_EQ(shared->ct->atomCount, 2);
}

// The callback receives no context argument, so it records its calls in a global, which a test has
// to clear before use.
std::vector<std::string> gRenamed;

int recordRename(CtTable *piece, const char *name) {
  gRenamed.push_back(std::to_string(piece->atomCount) + ":" + name);
  return 1;
}

TEST_F(PdReformulateTest, CallbackSeesEachCopiedAtomNamedLikeADefinition) {
  gRenamed.clear();
  reformulate("DEFAULTS[KPX=CQa.CCQa{Qa:O,S}]CENTROID[NAME=A;ATOMS=3,4]", recordRename);
  // Qa is atom 2 of the first piece and atom 5 of the query, in the second. The callback gets the
  // piece, hence the atom counts 2 and 3, and it is called for the first piece although no feature
  // uses that one.
  EXPECT_EQ(gRenamed, (std::vector<std::string>{"2:Qa", "3:Qa"}));
  EXPECT_EQ(made->structures.count, 2);
}

TEST_F(PdReformulateTest, MacroReferenceValuesKeepTheirPositions) {
  accept("DEFAULTS[KPX=CC]CENTROID[NAME=A;ATOMS=1]");
  int ref = -1;
  ASSERT_EQ(DB_PD_CREATE_MACRO_REF(q, "M", &ref), 1);
  // A parameter without a value still takes a position. If the copy skipped it, "2" would move
  // from B to A.
  ASSERT_EQ(DB_PD_SET_MACRO_REF_ATTR(q, ref, PdMacroRefAttrParams, "A", static_cast<const char *>(nullptr)), 1);
  ASSERT_EQ(DB_PD_SET_MACRO_REF_ATTR(q, ref, PdMacroRefAttrParams, "B", "2"), 1);
  made = DB_PD_REFORMULATE_QUERY(q, nullptr);
  ASSERT_NE(made, nullptr);
  const PdMacroRef &copy = made->macroRefs.records[0];
  EXPECT_STREQ(copy.macroName, "M");
  EXPECT_EQ(copy.paramCount, 2);
  // The copy has room for exactly the two parameters it holds.
  EXPECT_EQ(copy.paramCapacity, 2);
  EXPECT_EQ(copy.paramValues[0], nullptr);
  EXPECT_STREQ(copy.paramValues[1], "2");
}

TEST_F(PdReformulateTest, QueryWithoutAFirstStructureGivesNothingWithoutAnError) {
  accept("EXCLUSION[COORDS=1,2,3;RADIUS=1]");
  EXPECT_EQ(DB_PD_REFORMULATE_QUERY(q, nullptr), nullptr);
  // A query with no structure to split is a normal case: the caller gets null and must look at the
  // error state to tell it from a failure.
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(DB_PD_REFORMULATE_QUERY(nullptr, nullptr), nullptr);
}

}  // namespace
