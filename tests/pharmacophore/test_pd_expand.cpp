// The spatial expansion: distances derived from pairs of spatial regions,
// the pairs it passes over, placeholders between OR features of one
// connection, its failures and its switch.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "kpxchem.h"
#include "kpx3d_test_support.h"

namespace {

using Items = std::vector<std::pair<int, int>>;

// Points A, B and C (features 0, 1, 2); the default structure is 0.
const char kPoints[] = "DEFAULTS[KPX=CCCO]CENTROID[NAME=A;KPX=C]CENTROID[NAME=B;KPX=N]CENTROID[NAME=C;KPX=O]";
const char kPointPair[] =
    "SPATIAL_POINT[POINT=0,0,0;TOLERANCE=0.5;FEATURE=A]SPATIAL_POINT[POINT=3,4,0;TOLERANCE=0.25;FEATURE=B]";

class ExpandTest : public kpxtest::Kpx3dTest {
 protected:
  // Parses the statements after kPoints and expands the query.
  void expand(const std::string &statements, const char *points = kPoints) {
    accept((points + statements).c_str());
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(DB_PD_EXPAND_PD(q), 1);
    EXPECT_EQ(q->expanded, 1);
  }
  const PdConstraint &constraint(int index) { return q->constraints.records[index]; }
  Items items(int index) {
    const PdConstraint &c = constraint(index);
    return {{c.items[0].kind, c.items[0].id}, {c.items[1].kind, c.items[1].id}};
  }
  // Three OR features of connection 5 and one of none, made by hand.
  void orFeatures() {
    q = DB_PD_CREATE_PHARMACOPHORE();
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(DB_PD_CREATE_FEATURE(q, PdFeatureOr, nullptr), 1);
      ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, i, PdFeatAttrClass, PdClassPoint), 1);
      ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, i, PdFeatAttrConnection, i < 3 ? 5 : 0), 1);
    }
  }
  void addPoint(double x, PdItemRef item, int type = PdSpatialPoint) {
    int index = -1;
    ASSERT_EQ(DB_PD_CREATE_SPATIAL_CONSTRAINT(q, type, &index), 1);
    PdSpatialConstraint &s = q->spatialConstraints.records[index];
    s.point[0] = x;
    s.tolerance = 0.5;
    s.item = item;
  }
};

TEST_F(ExpandTest, TwoPointsGiveOneDerivedDistance) {
  struct Case {
    const char *points;
    const char *statements;
    Items items;
    int ctIndex;
  };
  const Case cases[] = {
      {kPoints, kPointPair, {{2, 0}, {2, 1}}, -1},
      {kPoints,
       "SPATIAL_POINT[POINT=0,0,0;TOLERANCE=0.5;FEATURE=3]SPATIAL_POINT[POINT=3,4,0;TOLERANCE=0.25;FEATURE=B]",
       {{1, 3}, {2, 1}},
       0},
      // The atom counts in the default structure, here the third of the query.
      {"CENTROID[NAME=A;KPX=C]CENTROID[NAME=B;KPX=N]DEFAULTS[KPX=CCCO]",
       "SPATIAL_POINT[POINT=3,4,0;TOLERANCE=0.25;FEATURE=B]SPATIAL_POINT[POINT=0,0,0;TOLERANCE=0.5;FEATURE=3]",
       {{2, 1}, {1, 3}},
       2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.statements);
    expand(c.statements, c.points);
    ASSERT_EQ(q->constraints.count, 1);
    EXPECT_EQ(constraint(0).type, PdConstraintDistPointPoint);
    EXPECT_EQ(items(0), c.items);
    EXPECT_DOUBLE_EQ(constraint(0).value, 5.0);
    EXPECT_DOUBLE_EQ(constraint(0).tolerance, 0.75);
    EXPECT_EQ(constraint(0).derived, 1);
    EXPECT_EQ(constraint(0).ctIndex, c.ctIndex);
  }
}

TEST_F(ExpandTest, PairsOnOneObjectOrWithoutARegionAreNotMeasured) {
  struct Case {
    const char *statements;
    int constraints;
  };
  const Case cases[] = {
      {"SPATIAL_POINT[POINT=0,0,0;TOLERANCE=1;FEATURE=A]SPATIAL_POINT[POINT=1,0,0;TOLERANCE=1;FEATURE=A]", 0},
      // Only the ids are compared: atom 2 and feature 2.
      {"SPATIAL_POINT[POINT=0,0,0;TOLERANCE=1;FEATURE=2]SPATIAL_POINT[POINT=1,0,0;TOLERANCE=1;FEATURE=C]", 0},
      // An OR feature and the feature its connection names.
      {"OR[NAME=Z;FEATURES=A]OR[NAME=X;FEATURES=B;CONNECTION=Z]SPATIAL_POINT[POINT=0,0,0;TOLERANCE=1;FEATURE=X]"
       "SPATIAL_POINT[POINT=1,0,0;TOLERANCE=1;FEATURE=Z]",
       0},
      {"LINE[NAME=L;KPX=CC;ATOMS=1,2]PLANE[NAME=P;KPX=CCC]SPATIAL_LINE[POINT=0,0,0;VECTOR=0,0,1;TOLERANCE=1;FEATURE=L]"
       "SPATIAL_POINT[POINT=0,0,0;TOLERANCE=1;FEATURE=A]SPATIAL_PLANE[POINT=0,0,0;VECTOR=0,0,1;TOLERANCE=1;FEATURE=P]"
       "SPATIAL_POINT[POINT=1,0,0;TOLERANCE=1;FEATURE=B]",
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.statements);
    expand(c.statements);
    EXPECT_EQ(q->constraints.count, c.constraints);
  }
}

TEST_F(ExpandTest, CurvedRegionsAreMeasuredFromNearestToFarthestPoint) {
  // Torus 0: radius 2 about the z axis; point 1 at (3, 0, 0); torus 2: radius 1 in the plane z = 3.
  expand(
      "TORUS[POINT=0,0,0;VECTOR=0,0,2;RADIUS=2;TOLERANCE=0.1;FEATURE=A]SPATIAL_POINT[POINT=3,0,0;TOLERANCE=0.2;"
      "FEATURE=B]TORUS[POINT=0,0,3;VECTOR=0,0,1;RADIUS=1;TOLERANCE=0.3;FEATURE=C]");
  const double *axis = q->spatialConstraints.records[0].vector;
  EXPECT_EQ(std::vector<double>(axis, axis + 3), (std::vector<double>{0, 0, 1}));
  ASSERT_EQ(q->constraints.count, 3);
  struct Expected {
    double nearest, farthest, tolerances;
  };
  const Expected expected[] = {{1, 5, 0.3}, {sqrt(10.0), sqrt(18.0), 0.4}, {sqrt(13.0), 5, 0.5}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(constraint(i).value, (expected[i].nearest + expected[i].farthest) / 2, 1e-9);
    EXPECT_NEAR(constraint(i).tolerance, (expected[i].farthest - expected[i].nearest) / 2 + expected[i].tolerances,
                1e-9);
  }
  // A cap on its axis is its point alone, here (0, 0, 4).
  expand(
      "SPATIAL_CAP[POINT=0,0,4;VECTOR=0,0,1;CONNECTION_POINT=0,0,0;TOLERANCE=0.1;FEATURE=A]"
      "TORUS[POINT=0,0,0;VECTOR=0,0,1;RADIUS=2;TOLERANCE=0.1;FEATURE=B]SPATIAL_POINT[POINT=0,0,1;TOLERANCE=0.1;"
      "FEATURE=C]");
  EXPECT_NE(q->spatialConstraints.records[0].capObject, nullptr);
  ASSERT_EQ(q->constraints.count, 3);
  EXPECT_NEAR(constraint(0).value, sqrt(20.0), 1e-9);
  EXPECT_NEAR(constraint(0).tolerance, 0.2, 1e-9);
  EXPECT_NEAR(constraint(1).value, 3, 1e-9);
  EXPECT_NEAR(constraint(2).value, (sqrt(5.0) + sqrt(5.0)) / 2, 1e-9);
}

TEST_F(ExpandTest, ExpandedQueryAndFreeSlotsGainNothing) {
  expand(std::string(kPointPair) + "SPATIAL_POINT[POINT=0,0,1;TOLERANCE=1;FEATURE=C]");
  ASSERT_EQ(q->constraints.count, 3);
  EXPECT_EQ(DB_PD_EXPAND_PD(q), 1);
  EXPECT_EQ(q->constraints.count, 3);

  accept((std::string(kPoints) + kPointPair + "SPATIAL_POINT[POINT=0,0,1;TOLERANCE=1;FEATURE=C]").c_str());
  q->spatialConstraints.records[1].type = 0;  // a freed slot between two in use
  q->spatialConstraints.hasFreeSlot = 1;
  ASSERT_EQ(DB_PD_EXPAND_PD(q), 1);
  ASSERT_EQ(q->constraints.count, 1);
  EXPECT_EQ(items(0), (Items{{2, 0}, {2, 2}}));
}

TEST_F(ExpandTest, OrFeaturesOfOneConnectionGetPlaceholdersUnlessJoined) {
  orFeatures();
  ASSERT_EQ(DB_PD_EXPAND_PD(q), 1);
  ASSERT_EQ(q->constraints.count, 3);
  const Items pairs[] = {{{2, 0}, {2, 1}}, {{2, 0}, {2, 2}}, {{2, 1}, {2, 2}}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(items(i), pairs[i]);
    EXPECT_EQ(constraint(i).value, 99999.001);
    EXPECT_EQ(constraint(i).tolerance, 99999.0);
    EXPECT_EQ(constraint(i).derived, 0);
  }

  EXPECT_EQ(DB_PD_DESTROY_PHARMACOPHORE(q), 1);
  orFeatures();
  addPoint(0, {PdRefFeature, 0});
  addPoint(1, {PdRefFeature, 1});
  ASSERT_EQ(DB_PD_EXPAND_PD(q), 1);
  ASSERT_EQ(q->constraints.count, 3);
  EXPECT_EQ(constraint(0).derived, 1);
  EXPECT_EQ(items(1), pairs[1]);
  EXPECT_EQ(items(2), pairs[2]);
}

TEST_F(ExpandTest, FailuresLeaveTheQueryUnexpanded) {
  EXPECT_EQ(DB_PD_EXPAND_PD(nullptr), 0);
  EXPECT_TRUE(UTL_ERROR_IS("Invalid invariant id"));
  UTL_ERROR_CLEAR();

  orFeatures();
  addPoint(0, {PdRefFeature, 0});
  addPoint(1, {PdRefFeature, 1}, 7);
  capture();
  EXPECT_EQ(DB_PD_EXPAND_PD(q), 0);
  EXPECT_EQ(captured(), "Unknown spatial constraint type 7\n");
  EXPECT_EQ(q->expanded, 0);
  EXPECT_TRUE(UTL_ERROR_IS("Unknown spatial constraint type"));  // the failure carries its error
  UTL_ERROR_CLEAR();

  q->spatialConstraints.records[1].type = PdSpatialPoint;
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, 1, PdFeatAttrClass, PdClassOr), 1);  // no point: no distance type
  EXPECT_EQ(DB_PD_EXPAND_PD(q), 0);
  EXPECT_TRUE(UTL_ERROR_IS("Bad Defining Features"));
  EXPECT_EQ(q->expanded, 0);
  UTL_ERROR_CLEAR();
}

// Five pairs are derived before the grid of torus 3, whose axis is zero,
// fails the call: the failed call takes their constraints back, so the call
// that follows makes each pair's constraint once.
TEST_F(ExpandTest, FailedExpansionTakesBackItsConstraints) {
  orFeatures();
  addPoint(0, {PdRefFeature, 0});
  addPoint(3, {PdRefFeature, 1});
  addPoint(0, {PdRefFeature, 2}, PdSpatialTorus);
  addPoint(5, {PdRefFeature, 3}, PdSpatialTorus);
  PdSpatialConstraint *spatial = q->spatialConstraints.records;
  spatial[2].vector[2] = 1;
  spatial[2].radius = spatial[3].radius = 1;
  EXPECT_EQ(DB_PD_EXPAND_PD(q), 0);
  EXPECT_TRUE(UTL_ERROR_IS("Torus axis gives no circle"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(q->expanded, 0);
  EXPECT_EQ(q->constraints.count, 0);

  spatial[3].vector[2] = 1;
  ASSERT_EQ(DB_PD_EXPAND_PD(q), 1);
  ASSERT_EQ(q->constraints.count, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(constraint(i).derived, 1) << i;
  EXPECT_EQ(items(0), (Items{{2, 0}, {2, 1}}));
  EXPECT_EQ(items(5), (Items{{2, 2}, {2, 3}}));
}

// The switch is read once per process: the case runs in a process of its own.
class ExpandDeathTest : public ExpandTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ExpandTest::SetUp();
  }
};

TEST_F(ExpandDeathTest, SwitchedOffDerivesNoDistance) {
  EXPECT_EXIT(
      {
        setenv("OLVANA_SPATIAL_DISTANCES", "0", 1);
        orFeatures();
        addPoint(0, {PdRefFeature, 0});
        addPoint(1, {PdRefFeature, 1});
        addPoint(0, {PdRefFeature, 3}, PdSpatialTorus);
        q->spatialConstraints.records[2].vector[2] = 3;
        bool good = DB_PD_EXPAND_PD(q) == 1 && q->expanded == 1 && q->constraints.count == 3 &&
                    q->constraints.records[0].derived == 0 && q->spatialConstraints.records[2].vector[2] == 1.0;
        exit(good ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
