// Query ordering: spatial points by the priority of their features' macros
// and the distance from the best one, else point-to-point distances by the
// priorities of their two features; the reports on the standard error stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pd_test_support.h"

namespace {

// Builds small queries whose features carry macro references, runs the ordering on them and
// compares the record names in their new order. Features come first, because the spatial points
// and distances refer to them by index. optimize() then reorders the records of q in place and
// returns the report, so names() must be called after it.
class PdOptimizeTest : public PdTest {
 protected:
  // A feature made by a reference to macro (nullptr: by none).
  int featureFrom(const char *macro, const char *name) {
    int f = feature(PdFeatureCentroid, name);
    if (macro != nullptr) {
      int ref = -1;
      // The reference record only names the macro; its index, stored in the feature, is what links
      // the two. A feature made with nullptr skips this and has no macro to take a priority from.
      EXPECT_EQ(DB_PD_CREATE_MACRO_REF(q, macro, &ref), 1);
      EXPECT_EQ(DB_PD_SET_FEATURE_ATTR(q, f, PdFeatAttrMacroRef, ref), 1);
    }
    return f;
  }
  int spatialOn(int type, const char *name, int f, double x) {
    int s = spatial(type, name);
    PdItemRef item = {PdRefFeature, f};
    double point[3] = {x, 0, 0};
    EXPECT_EQ(DB_PD_SET_SPATIAL_ATTR(q, s, PdSpAttrItem, &item), 1);
    EXPECT_EQ(DB_PD_SET_SPATIAL_ATTR(q, s, PdSpAttrPoint, point), 1);
    return s;
  }
  int distance(const char *name, int a, int b) {
    int c = constraint(PdConstraintDistPointPoint);
    EXPECT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, c, PdConAttrName, name), 1);
    // The type is already the point-to-point one, so the two items are written straight into the
    // record and the attribute setter does not resolve a type from them. Both must be indexes of
    // existing features.
    q->constraints.records[c].items[0] = {PdRefFeature, a};
    q->constraints.records[c].items[1] = {PdRefFeature, b};
    return c;
  }
  template <class Array>
  std::string names(const Array &a) {
    std::string list;
    // A space follows each name, the last one too, so expected lists end in a space; a record
    // without a name shows as "-".
    for (int i = 0; i < a.count; ++i) list += std::string(a.records[i].name ? a.records[i].name : "-") + " ";
    return list;
  }
  // Runs the ordering; what it wrote to the standard error stream.
  std::string optimize() {
    testing::internal::CaptureStderr();
    EXPECT_EQ(DB_PD_UTL_OPTIMIZE_QUERY(q), 1);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(PdOptimizeTest, SpatialPointsOfBetterMacrosComeFirstAndBondsFollowThem) {
  int hydrophobic = featureFrom("HYDROPHOBIC", "H");
  int positive = featureFrom("POSITIVE_N", "P");
  spatialOn(PdSpatialPoint, "SH", hydrophobic, 1);
  spatialOn(PdSpatialPoint, "SP", positive, -1);
  spatialOn(PdSpatialTorus, "T", hydrophobic, 5);
  const int members[] = {hydrophobic, positive};
  ASSERT_EQ(DB_PD_SET_BOND_PATH(q, members, 2, 1, -1), 0);
  // The two points lie at x = 1 and -1, so their mean is 0 and both are 1 away from it: (1 + 1) /
  // 2 = 1 for the squares and for the plain distances. The torus at 5 does not enter these numbers
  // and stays last.
  EXPECT_EQ(optimize(), "Normalized sum of squares: 1\nNormalized sum           : 1\n");
  EXPECT_EQ(names(q->spatialConstraints), "SP SH T ");
  int spatialIndexes[2];
  char *featureNames[2];
  int minBonds = 0, maxBonds = 0;
  ASSERT_EQ(DB_PD_GET_BOND_PATH(q, 0, spatialIndexes, featureNames, &minBonds, &maxBonds), 0);
  // SH and T both hold the hydrophobic feature. The path has to follow SH from index 0 to 1 and
  // not jump to T at index 2.
  EXPECT_EQ(spatialIndexes[0], 1);  // SH moved to 1
  EXPECT_EQ(spatialIndexes[1], 0);
  EXPECT_EQ(q->spatialConstraints.records[spatialIndexes[0]].item.id, hydrophobic);
}

TEST_F(PdOptimizeTest, SpatialPointsFromNoListedMacroKeepTheirOrder) {
  int a = featureFrom("SOMETHING", "A");
  int b = featureFrom(nullptr, "B");
  spatialOn(PdSpatialPoint, "SA", a, 0);
  spatialOn(PdSpatialPoint, "SB", b, 3);
  // Points at 0 and 3 have their mean at 1.5, so both are 1.5 away: 1.5 * 1.5 = 2.25 for the
  // squares and 1.5 for the distances.
  EXPECT_EQ(optimize(), "Normalized sum of squares: 2.25\nNormalized sum           : 1.5\n");
  EXPECT_EQ(names(q->spatialConstraints), "SA SB ");
}

TEST_F(PdOptimizeTest, WithOneSpatialPointTheDistancesAreOrderedByTheirFeaturesPriorities) {
  int donorSite = featureFrom("DONOR_SITE", "DS");
  int acceptorSite = featureFrom("ACCEPTOR_SITE", "AS");
  int positive = featureFrom("POSITIVE_N", "P");
  int hydrophobic = featureFrom("HYDROPHOBIC", "H");
  int negative = featureFrom("NEGATIVE_CENTER", "N");
  // A single spatial point leaves nothing to order among the points, which is what brings the
  // distances into play.
  spatialOn(PdSpatialPoint, "S", positive, 0);
  distance("D0", donorSite, acceptorSite);
  distance("D1", positive, hydrophobic);
  distance("D2", acceptorSite, negative);
  EXPECT_EQ(optimize(),
            "Centroid: 0 0 0\nNew order of distance constraints\n1: POSITIVE_N\tHYDROPHOBIC\n"
            "2: ACCEPTOR_SITE\tNEGATIVE_CENTER\n3: DONOR_SITE\tACCEPTOR_SITE\n");
  // D2 and D0 share ACCEPTOR_SITE, so NEGATIVE_CENTER against DONOR_SITE is what puts D2 ahead of
  // D0.
  EXPECT_EQ(names(q->constraints), "D1 D2 D0 ");
}

TEST_F(PdOptimizeTest, TwoDistancesWithEqualKeysTradePlaces) {
  int a = featureFrom("HYDROPHOBIC", "A");
  int b = featureFrom("HYDROPHOBIC", "B");
  distance("D0", a, b);
  distance("D1", b, a);
  optimize();
  // The ordering is not stable: equal keys do not keep their order here. Replacing the sort by a
  // stable one would change this result.
  EXPECT_EQ(names(q->constraints), "D1 D0 ");
}

TEST_F(PdOptimizeTest, QueryWithoutMacroReferencesIsLeftAsItIs) {
  int a = feature(PdFeatureCentroid, "A");
  int b = feature(PdFeatureCentroid, "B");
  // These distances would have equal keys too, so an ordering that ran regardless could swap them
  // as in the test above. The unchanged order and the empty report show that nothing ran.
  distance("D0", a, b);
  distance("D1", b, a);
  EXPECT_EQ(optimize(), "");
  EXPECT_EQ(names(q->constraints), "D0 D1 ");
}

}  // namespace
