// Whole-query checks and repairs: consistency rules, targets, unconnected
// point features and their placeholder distances, tolerances, structure
// removal.
#include <string>

#include "pd_test_support.h"

namespace {

// These tests build small queries and run checks over the whole of them, often writing straight
// into q's records to reach states or values without going through the setters. The fixture adds
// two helpers: one joins two features by a distance constraint, the other runs the consistency
// check and confirms that its flag and message agree. Looking for unconnected features takes two
// calls in a fixed order, since DB_PD_CHECK_CONSTRAINTS remembers the pairs that
// DB_PD_FIX_CONSTRAINTS then writes as text. The last tests remove structures and follow which
// features go with them and which slots are used again.
class PdCheckTest : public PdTest {
 protected:
  // Uses EXPECT because the ASSERT macros need a function that returns void, and this one returns
  // the index of the new constraint.
  int distance(int a, int b) {
    int k = constraint(PdConstraintDistance);
    PdItemRef items[] = {{PdRefFeature, a}, {PdRefFeature, b}};
    EXPECT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, k, PdConAttrItems, items, 2), 1);
    return k;
  }
  // The call's return value says that the check ran; the verdict is in ok. Starting message at
  // "unset" shows that a query without faults really gets null written to it.
  const char *check() {
    int ok = -1;
    const char *message = "unset";
    EXPECT_EQ(DB_PD_CHECK(q, &ok, &message), 1);
    EXPECT_EQ(ok, message == nullptr ? 1 : 0);
    return message;
  }
};

TEST_F(PdCheckTest, CheckFindsTheFirstBrokenRule) {
  EXPECT_EQ(check(), nullptr) << "no features";
  int a = feature(PdFeatureCentroid, "A"), b = feature(PdFeatureCentroid, "B"), c = feature(PdFeatureCentroid, "C");
  distance(a, b);
  distance(a, b);
  EXPECT_EQ(check(), nullptr) << "two distances between the same features";
  int twice = distance(a, c);
  // Written directly into the record so that both items name A. It is restored after the check, so
  // that the next rule is tested alone.
  q->constraints.records[twice].items[1].id = a;
  EXPECT_STREQ(check(), "A constraint uses the same feature twice");
  q->constraints.records[twice].items[1].id = c;
  // An OR over B and C: a constraint on C, then a spatial constraint on B.
  int orFeature = feature(PdFeatureOr, "O");
  PdItemRef members[] = {{PdRefFeature, b}, {PdRefFeature, c}};
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, orFeature, PdFeatAttrItems, members, 2), 1);
  EXPECT_STREQ(check(), "A Constraint cannot reference a Feature which is used to define an OR feature");
  // Type 0 marks a record as freed while it stays within the count, so the check has to skip such
  // records for the result to become null.
  for (int k = 0; k < q->constraints.count; ++k) q->constraints.records[k].type = 0;  // freed
  EXPECT_EQ(check(), nullptr);
  int s = spatial(PdSpatialPoint);
  PdItemRef held = {PdRefFeature, b};
  ASSERT_EQ(DB_PD_SET_SPATIAL_ATTR(q, s, PdSpAttrItem, &held), 1);
  EXPECT_STREQ(check(), "A Spatial Constraint cannot reference a Feature used to define an OR feature");
  PdItemRef atom[] = {{PdRefAtom, 1}};
  // The atom replaces B and C as members, so the spatial constraint on B no longer breaks a rule
  // and only the atom is left to report.
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, orFeature, PdFeatAttrItems, atom, 1), 1);
  EXPECT_STREQ(check(), "An OR feature is based on a atom Id. ORs can only reference other features");
}

TEST_F(PdCheckTest, TargetsAgreeWithDistances) {
  int a = feature(PdFeatureCentroid, "A"), b = feature(PdFeatureCentroid, "B");
  // The targets form a 3-4-5 triangle and lie exactly 5 apart. A distance of 5.2 is off by 0.2,
  // within the tolerance of 0.5; 6.0 is off by 1.0 and fails.
  double origin[] = {0, 0, 0}, there[] = {3, 4, 0};
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, a, PdFeatAttrTargetPoint, origin), 1);
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, b, PdFeatAttrTargetPoint, there), 1);
  int k = distance(a, b);
  q->constraints.records[k].value = 5.2;
  q->constraints.records[k].tolerance = 0.5;
  EXPECT_EQ(DB_PD_CHECK_TARGETS(q), 1);
  q->constraints.records[k].value = 6.0;
  capture();
  EXPECT_EQ(DB_PD_CHECK_TARGETS(q), 0);
  EXPECT_EQ(captured(),
            "WARNING: distance constraint of 6.00 +/- 0.50 between A and B is inconsistent\n"
            "with distance of 5.00 between targets 0.00 0.00 0.00 and 3.00 4.00 0.00\n");
  spatial(PdSpatialPoint);
  // The distance of 6.0 still disagrees with the targets, so the 1 comes from skipping the check.
  EXPECT_EQ(DB_PD_CHECK_TARGETS(q), 1) << "a query with a spatial constraint is not checked";
}

TEST_F(PdCheckTest, UnconnectedPointFeaturesGetPlaceholderDistances) {
  int a = feature(PdFeatureCentroid, "A"), b = feature(PdFeatureCentroid, "B"), c = feature(PdFeatureCentroid, "C");
  feature(PdFeatureLine, "L");
  int expanded = feature(PdFeatureCentroid, "M");
  // Index 0 already counts as a macro reference, so M is left out of the pairs, as is the line L.
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, expanded, PdFeatAttrMacroRef, 0), 1);
  // A and B are joined and C is alone, so the missing pairs are A with C and B with C.
  distance(a, b);
  EXPECT_EQ(DB_PD_CHECK_CONSTRAINTS(q), 0);
  // The names are kept with the pairs: the query may go first.
  ASSERT_EQ(DB_PD_DESTROY_PHARMACOPHORE(q), 1);
  q = DB_PD_CREATE_PHARMACOPHORE();
  // The argument is put directly in front of the first distance with no space between, hence
  // "TDISTANCE".
  EXPECT_STREQ(DB_PD_FIX_CONSTRAINTS("T"),
               "TDISTANCE[features=A,C;distance=99999.001;tolerance=99999.0] "
               "DISTANCE[features=B,C;distance=99999.001;tolerance=99999.0] ");
  (void)c;
  // Features both held by spatial constraints, or linked through an atom item, pair or not.
  int x = feature(PdFeatureCentroid, "X"), y = feature(PdFeatureCentroid, "Y"), z = feature(PdFeatureCentroid, "Z");
  // With X and Y both held by spatial constraints, the pair X,Y is not reported; Z is held by none
  // and is paired with each.
  for (int f : {x, y}) {
    PdItemRef held = {PdRefFeature, f};
    ASSERT_EQ(DB_PD_SET_SPATIAL_ATTR(q, spatial(PdSpatialPoint), PdSpAttrItem, &held), 1);
  }
  int k = constraint(PdConstraintDistance);
  // The atom's id equals the index of feature Z, but its kind differs, so X and Z still count as
  // unconnected.
  PdItemRef withAtom[] = {{PdRefFeature, x}, {PdRefAtom, z}};
  ASSERT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, k, PdConAttrItems, withAtom, 2), 1);
  EXPECT_EQ(DB_PD_CHECK_CONSTRAINTS(q), 0);
  EXPECT_STREQ(DB_PD_FIX_CONSTRAINTS(""),
               "DISTANCE[features=X,Z;distance=99999.001;tolerance=99999.0] "
               "DISTANCE[features=Y,Z;distance=99999.001;tolerance=99999.0] ");
  distance(x, z);
  distance(y, z);
  // With both pairs joined, the check replaces the remembered pairs with none, and the text below
  // is the bare prefix.
  EXPECT_EQ(DB_PD_CHECK_CONSTRAINTS(q), 1);
  EXPECT_STREQ(DB_PD_FIX_CONSTRAINTS("T"), "T");
}

TEST_F(PdCheckTest, TolerancesScaleOnConstraintsAndSpatialConstraints) {
  int k = constraint(PdConstraintDistance), s = spatial(PdSpatialPoint), v = -1;
  ASSERT_EQ(DB_PD_CREATE_VOLUME_CONSTRAINT(q, PdVolumeExclusion, &v), 1);
  q->constraints.records[k].tolerance = 0.5;
  q->spatialConstraints.records[s].tolerance = 1.5;
  DB_PD_MODIFY_TOLERANCES(q, 2.0);
  EXPECT_EQ(q->constraints.records[k].tolerance, 1.0);
  EXPECT_EQ(q->spatialConstraints.records[s].tolerance, 3.0);
  // Volume constraints are outside the scaling: the ratio keeps its 1.0.
  EXPECT_EQ(q->volumeConstraints.records[v].ratio, 1.0);
}

TEST_F(PdCheckTest, ResettingAStructureRemovesItsFeatures) {
  int first = -1, second = -1;
  ASSERT_EQ(DB_PD_CREATE_CT(q, DB_IMPORT_KPX("CCO"), &first), 1);
  ASSERT_EQ(DB_PD_CREATE_CT(q, DB_IMPORT_KPX("CCN"), &second), 1);
  int other = feature(PdFeatureCentroid, "other");
  int a = feature(PdFeatureCentroid, "A"), b = feature(PdFeatureLine, "B");
  int built = feature(PdFeatureExtension, "built"), orFeature = feature(PdFeatureOr, "or");
  for (int f : {a, b}) ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, f, PdFeatAttrCtIndex, second), 1);
  // Neither the extension nor the OR feature is tied to the structure itself; they reach it only
  // through A.
  PdItemRef onA[] = {{PdRefFeature, a}};
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, built, PdFeatAttrItems, onA, 1), 1);
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, orFeature, PdFeatAttrItems, onA, 1), 1);
  int done = -1;
  // The call succeeds but done stays 0: without the third argument set, a structure that features
  // still use is kept.
  ASSERT_EQ(DB_PD_RESET_CT(q, second, 0, &done), 1);
  EXPECT_EQ(done, 0);
  EXPECT_NE(q->structures.records[second], nullptr);
  ASSERT_EQ(DB_PD_RESET_CT(q, second, 1, &done), 1);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(q->structures.records[second], nullptr);
  // The extension goes as well, because the feature it was built on is deleted.
  for (int f : {a, b, built}) EXPECT_EQ(q->features.records[f].type, 0) << f;
  EXPECT_EQ(q->features.records[orFeature].type, PdFeatureOr) << "OR features are left to the caller";
  EXPECT_EQ(q->features.records[other].type, PdFeatureCentroid);
  EXPECT_EQ(DB_PD_CREATE_FEATURE(q, PdFeaturePlane, &done), 1);
  EXPECT_EQ(done, a) << "the first freed slot is reused";
  int index = -1;
  ASSERT_EQ(DB_PD_CREATE_CT(q, DB_IMPORT_KPX("C"), &index), 1);
  // Structure slots are reused like feature slots: the new one takes the place that was emptied.
  EXPECT_EQ(index, second);
  ASSERT_EQ(DB_PD_RESET_CT(q, first, 0, &done), 1);
  EXPECT_EQ(done, 1) << "an unused structure goes";
  ASSERT_EQ(DB_PD_RESET_CT(q, first, 0, &done), 1);
  EXPECT_EQ(done, 1) << "an empty slot is done";
}

TEST_F(PdCheckTest, FeaturesBuiltOnEachOtherAreDeletedOnce) {
  int ct = -1;
  ASSERT_EQ(DB_PD_CREATE_CT(q, DB_IMPORT_KPX("CC"), &ct), 1);
  int a = feature(PdFeatureCentroid, "A"), b = feature(PdFeatureCentroid, "B");
  PdItemRef onA[] = {{PdRefFeature, a}}, onB[] = {{PdRefFeature, b}};
  // A and B each have the other as an item, and only A is tied to the structure. Deleting A leads
  // to B and from there back to A, so the removal must recognise a feature it has already dealt
  // with, or it would not end.
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, a, PdFeatAttrItems, onB, 1), 1);
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, b, PdFeatAttrItems, onA, 1), 1);
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, a, PdFeatAttrCtIndex, ct), 1);
  int done = -1;
  ASSERT_EQ(DB_PD_RESET_CT(q, ct, 1, &done), 1);
  EXPECT_EQ(q->features.records[a].type + q->features.records[b].type, 0);
}

}  // namespace
