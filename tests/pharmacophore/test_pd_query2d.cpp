// The 2D query of a pharmacophore: the structures that remain, merged in
// feature order without 3D coordinates, and the names of their features.
#include <gtest/gtest.h>

#include <string>

#include "kpx3d_test_support.h"

namespace {

// Parses a query, derives its 2D structure and compares that as KPX text. The fixture owns the
// derived structure in result, which a later query2d() call replaces and TearDown deletes.
class PdQuery2dTest : public kpxtest::Kpx3dTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(DB_CT_DELETE_CT(result), 1);
    // The switch outlives a query, so it is turned off here; otherwise a test that turned it on
    // would change what the next one sees.
    DB_PD_GET_2D_FEAT_ONOFF(0);
    Kpx3dTest::TearDown();
  }
  // The 2D query of kpx3d as KPX text ("" for none).
  std::string query2d(const char *kpx3d) {
    accept(kpx3d);
    // A second call in one test would otherwise lose the structure of the first. On the first call
    // result is still null.
    DB_CT_DELETE_CT(result);
    result = DB_PD_GET_2D(q);
    if (result == nullptr) return "";
    char *text = DB_CT_KPX_GENERATE(result);
    std::string kpx = kpxtest::text(text);
    UTL_DMEM_FREE(text, __FILE__, __LINE__);
    return kpx;
  }
  std::string featureNames() {
    char *names = nullptr;
    if (result == nullptr || DB_CT_GET_CT_ATTR(result, CtCtUserValue, &names, "3dFeatureNames") == 0) return "(none)";
    return names;
  }
  CtTable *result = nullptr;
};

TEST_F(PdQuery2dTest, StructuresOfTheFeaturesComeFirstThenTheUnusedOnes) {
  // O is the first structure in the query text, yet it comes last because no feature refers to it.
  EXPECT_EQ(query2d("DEFAULTS[KPX=O]CENTROID[NAME=A;KPX=CN]CENTROID[NAME=B;KPX=S]"), "CN.S.O");
  EXPECT_EQ(featureNames(), "(none)");  // the switch is off
}

TEST_F(PdQuery2dTest, MembersOfAnOrAreLeftOut) {
  // Z uses atom 1 of the default structure, the O. CC and CN belong to A and B, which are members
  // of X, so both drop out.
  EXPECT_EQ(query2d("DEFAULTS[KPX=O]CENTROID[NAME=Z;ATOMS=1]CENTROID[NAME=A;KPX=CC]CENTROID[NAME=B;KPX=CN]"
                    "OR[NAME=X;FEATURES=A,B]"),
            "O");
}

TEST_F(PdQuery2dTest, SwitchOnStoresTheNamesOfTheRemainingFeatures) {
  // The call returns the setting it replaces. The second call reports 1 and not 5, so a nonzero
  // argument is kept as 1.
  EXPECT_EQ(DB_PD_GET_2D_FEAT_ONOFF(5), 0);
  EXPECT_EQ(DB_PD_GET_2D_FEAT_ONOFF(5), 1);
  query2d("CENTROID[NAME=A;KPX=CC]CENTROID[NAME=B;KPX=CN]");
  // A comma follows each name, the last one included.
  EXPECT_EQ(featureNames(), "A,B,");
}

TEST_F(PdQuery2dTest, DirectivesAreIgnoredWithAWarning) {
  testing::internal::CaptureStderr();
  std::string kpx = query2d("CENTROID[NAME=A;KPX=CC]PARTIAL_MATCH[MIN=0]");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: Hit a directive while trying to convert 3D query to 2D.\n");
  EXPECT_EQ(kpx, "CC");
}

TEST_F(PdQuery2dTest, ThreeDimensionalCoordinatesAreLeftOut) {
  // query2d() would parse the text afresh and lose the coordinates, so this test takes the steps
  // itself and sets them between parsing and converting.
  accept("CENTROID[NAME=A;KPX=CC]");
  const double xyz[6] = {0, 0, 0, 1.5, 0, 0};
  double *points = static_cast<double *>(UTL_DMEM_ALLOC(sizeof xyz, __FILE__, __LINE__));
  memcpy(points, xyz, sizeof xyz);
  ASSERT_NE(DB_CT_SET_CT_ATTR(q->structures.records[0], CtCtCoord3d, points, 2), 0);
  result = DB_PD_GET_2D(q);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(result, CtCtCoord3d), 0);
  // The given query keeps its coordinates; they are missing from the derived structure alone.
  EXPECT_NE(DB_CT_CT_ATTR_EXISTS(q->structures.records[0], CtCtCoord3d), 0);
}

TEST_F(PdQuery2dTest, QueryWithoutStructuresGivesNothing) {
  EXPECT_EQ(query2d("EXCLUSION[COORDS=1,2,3;RADIUS=1]"), "");
  // No result and no error set: an empty answer has to stay distinguishable from a failure.
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

}  // namespace
