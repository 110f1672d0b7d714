// Spatial constraints and target discrepancies, measured through the motion
// of the final fitting slot.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "srch3_bound_fixture.h"
#include "srch3_geometry_internal.h"
#include "srch3_sites_internal.h"

namespace {

// Three carbons in the plane z = 0 with their centroid at the origin.
const std::string kTriangle = "CCC" + coords({{1, 0, 0}, {-0.5, 0.8660254, 0}, {-0.5, -0.8660254, 0}});

// Slot 3 keeps its buffers for the process: grown once before the heap is
// counted.
class Srch3Spatials : public srch3test::Srch3Test {
 protected:
  void SetUp() override {
    static bool warm = false;
    if (!warm) {
      CtTable *ct = DB_IMPORT_KPX(kTriangle.c_str());
      double *xyz = nullptr;
      int count = 0;
      DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &xyz, &count);
      DB_DT_SET_CT(DB_DT_CREATE_SUPPORT(3), ct, 0, 0, xyz);
      // Creating the slot again before the table is deleted keeps the process-wide slot from
      // staying bound to it; the buffers it has grown remain.
      DB_DT_CREATE_SUPPORT(3);
      DB_CT_DELETE_CT(ct);
      UTL_ERROR_CLEAR();
      warm = true;
    }
    srch3test::Srch3Test::SetUp();
  }
  void TearDown() override {
    // The slot outlives the test, so it is reset here, before the base class finishes its own
    // checks.
    DB_DT_CREATE_SUPPORT(3);
    srch3test::Srch3Test::TearDown();
  }
};

// The final slot bound to the handle's structure, moved by translation t.
DtSupport *finalSlot(Srch3Handle *h, std::vector<double> t) {
  DtSupport *dt = DB_DT_CREATE_SUPPORT(3);
  if (dt == nullptr || !DB_DT_SET_CT(dt, h->structure, 0, 0, h->coordinates)) return nullptr;
  // With no rotation and the centre at the origin, the motion is exactly t, which keeps the
  // expected distances easy to work out.
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, centre[3] = {0, 0, 0};
  DB_DT_SET_ROTTRANS(dt, identity, centre, t.data());
  // The handle only borrows the slot; the tests set this pointer back to null before the handle
  // goes.
  h->finalSlot = dt;
  return dt;
}

// Pass -1 as ct when the item is a feature, and the pattern's index when it is an atom. The
// returned index also selects the constraint's entry in the handle's spatialSlots.
int spatial(Query &q, int type, int ct, PdItemRef item, std::vector<double> point, std::vector<double> vector,
            double tolerance) {
  int index = -1;
  DB_PD_CREATE_SPATIAL_CONSTRAINT(q.pd, type, &index);
  PdSpatialConstraint &sp = q.pd->spatialConstraints.records[index];
  sp.ctIndex = ct;
  sp.item = item;
  for (int k = 0; k < 3; ++k) {
    sp.point[k] = point[k];
    sp.vector[k] = vector[k];
  }
  sp.tolerance = tolerance;
  return index;
}

// Each deviation is an error divided by its tolerance, so distances and angles can be summed
// together. State 2 means within tolerance and 3 means beyond it.
TEST_F(Srch3Spatials, PointAndLineDeviationsAreRelativeToTheTolerance) {
  Structure s(kTriangle);
  Query q;
  int ct = q.ct("CCC");
  int centre = q.feature(PdFeatureCentroid, ct, {atom(1), atom(2), atom(3)});
  int line = q.feature(PdFeatureLine, ct, {atom(3), atom(2)});  // along +y
  // POINTs 0.5 and 2.0 A from the centroid once the translation (1, 0, 0) is undone.
  int near = spatial(q, PdSpatialPoint, -1, feat(centre), {1.5, 0, 0}, {0, 0, 0}, 1.0);
  int far = spatial(q, PdSpatialPoint, -1, feat(centre), {1, 0, 2}, {0, 0, 0}, 1.0);
  double at40 = 50.0 * M_PI / 180.0;  // VECTOR 40 degrees off +y
  int angled = spatial(q, PdSpatialLine, -1, feat(line), {0, 0, 0}, {std::cos(at40), std::sin(at40), 0}, 20.0);
  // The line is 40 degrees from the vector and 30 are wanted, so with a tolerance of 20 the ratio
  // is |40 - 30| / 20 = 0.5.
  q.pd->spatialConstraints.records[angled].angle = 30.0;
  Bound b;
  ASSERT_TRUE(b.open(q, s.ct));
  ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 0), 1);
  // Sites are chosen after the 2D search because that stage leaves no current site behind.
  b.place(centre, 0);
  b.place(line, 0);
  ASSERT_EQ(dbSrch3UpdateSpatials(b.h), 1) << "without a final slot nothing changes";
  EXPECT_EQ(b.h->spatialSlots[near].state, 0);
  ASSERT_NE(finalSlot(b.h, {1, 0, 0}), nullptr);

  struct Expect {
    int slot, state;
    double fitting, outside;
  };
  for (int fitting : {0, 1}) {
    b.h->fitting = fitting;
    ASSERT_EQ(dbSrch3UpdateSpatials(b.h), 1);
    // While fitting, a deviation within tolerance reads 0 and the far point reads 1.1 instead of
    // 2.0; the state is the same in both modes.
    for (const Expect &e : {Expect{near, 2, 0.0, 0.5}, Expect{far, 3, 1.1, 2.0}, Expect{angled, 2, 0.0, 0.5}}) {
      const Srch3SpatialSlot &slot = b.h->spatialSlots[e.slot];
      EXPECT_EQ(slot.state, e.state) << e.slot;
      EXPECT_NEAR(slot.deviation, fitting ? e.fitting : e.outside, 1e-9) << e.slot << " fitting " << fitting;
    }
    EXPECT_EQ(gSrch3SpatialCount, 3);
    // The sum uses the plain ratios in both modes, so it stays at 4.5 even when the slots hold the
    // fitting values.
    EXPECT_NEAR(gSrch3SpatialSum, 0.25 + 4.0 + 0.25, 1e-9) << "squared ratios";
  }
  b.h->fitting = 0;
  b.h->finalSlot = nullptr;
}

// The constraints are handled in order of creation. A feature without a site gets state 4 and the
// update goes on; an atom item whose pattern has no current hit gets state 1 and ends it, still
// with result 1.
TEST_F(Srch3Spatials, APatternWithoutAHitStopsTheUpdate) {
  Structure s(kTriangle);
  Query q;
  int ct = q.ct("CCC");
  int centre = q.feature(PdFeatureCentroid, ct, {atom(1), atom(2), atom(3)});
  int unplaced = q.feature(PdFeatureCentroid, ct, {atom(1)});
  int first = spatial(q, PdSpatialPoint, -1, feat(unplaced), {0, 0, 0}, {0, 0, 0}, 1.0);
  int byAtom = spatial(q, PdSpatialPoint, ct, atom(1), {0, 0, 0}, {0, 0, 0}, 1.0);
  int later = spatial(q, PdSpatialPoint, -1, feat(centre), {0, 0, 0}, {0, 0, 0}, 1.0);
  Bound b;
  ASSERT_TRUE(b.open(q, s.ct));
  ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 0), 1);
  ASSERT_NE(finalSlot(b.h, {0, 0, 0}), nullptr);
  b.h->featureStatus[centre].currentCandidate = 0;
  b.h->patternSlots[ct].currentHit = -1;
  // Marker values that a measurement would replace: the centroid lies on its point, so scoring it
  // would give deviation 0 and state 2.
  b.h->spatialSlots[later].deviation = 7.5;
  b.h->spatialSlots[later].state = 3;
  ASSERT_EQ(dbSrch3UpdateSpatials(b.h), 1);
  EXPECT_EQ(b.h->spatialSlots[first].state, 4) << "a feature without a site";
  EXPECT_EQ(b.h->spatialSlots[byAtom].state, 1);
  EXPECT_EQ(b.h->spatialSlots[later].state, 3) << "not scored";
  EXPECT_EQ(b.h->spatialSlots[later].deviation, 7.5);
  // With the hit the atom item is mapped and measured.
  b.h->patternSlots[ct].currentHit = 0;
  ASSERT_EQ(dbSrch3UpdateSpatials(b.h), 1);
  EXPECT_EQ(b.h->spatialSlots[byAtom].state, 2);
  // Atom 1 lies at (1, 0, 0), 1.0 from the point, with tolerance 1.0. A ratio of exactly 1 still
  // counts as within tolerance.
  EXPECT_NEAR(b.h->spatialSlots[byAtom].deviation, 1.0, 1e-9);
  EXPECT_EQ(b.h->spatialSlots[later].state, 2);
  b.h->finalSlot = nullptr;
}

TEST_F(Srch3Spatials, TargetDiscrepanciesAddDistanceAndAngleRatios) {
  Structure s(kTriangle);
  Query q;
  int ct = q.ct("CCC");
  int f = q.feature(PdFeatureCentroid, ct, {atom(1), atom(2), atom(3)});
  Bound b;
  ASSERT_TRUE(b.open(q, s.ct));
  ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 0), 1);
  DtSupport *dt = finalSlot(b.h, {0, 0, 0});
  ASSERT_NE(dt, nullptr);
  int flag = -1, count = -1;
  // No feature has a target yet, so the sum is 0, and both outputs are written over their starting
  // value of -1.
  EXPECT_EQ(dbSrch3GetTargetDiscrepancies(b.h, dt, &flag, 1.0, 15.0, &count), 0.0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(flag, 0);

  PdFeature &feature = q.pd->features.records[f];
  // The triangle lies in z = 0, so its normal runs along z and the target vector below is tilted
  // away from that axis.
  feature.direction = 1;  // the centroid carries the plane's normal
  feature.hasTarget = 1;
  feature.targetVector = static_cast<double *>(UTL_DMEM_CALLOC(3, sizeof(double), __FILE__, __LINE__));
  b.place(f, 0);
  struct Case {
    double distanceRatio, angleRatio, total;
    int flag;
  };
  // The two ratios are added before squaring. A target 0.8 away with tolerance 1.0, tilted 0.6 *
  // 15 = 9 degrees, gives 0.8 + 0.6 = 1.4 and a sum of 1.96. The second case gives 1.6 and 2.56.
  // Each single ratio is below 1 in both, yet only the larger total raises the flag to 2.
  for (const Case &c : {Case{0.8, 0.6, 1.4, 0}, Case{0.9, 0.7, 1.6, 2}}) {
    feature.targetPoint[0] = c.distanceRatio;
    feature.targetPoint[1] = feature.targetPoint[2] = 0.0;
    double tilt = c.angleRatio * 15.0 * M_PI / 180.0;
    feature.targetVector[0] = std::sin(tilt);
    feature.targetVector[1] = 0.0;
    feature.targetVector[2] = std::cos(tilt);
    double sum = dbSrch3GetTargetDiscrepancies(b.h, dt, &flag, 1.0, 15.0, &count);
    EXPECT_NEAR(sum, c.total * c.total, 1e-9);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(flag, c.flag) << c.total;
  }
  b.h->finalSlot = nullptr;
}

}  // namespace
