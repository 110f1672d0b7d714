// Spatial connectivity: cutting the structure at a site of the start group
// and finding regions for the other groups.
#include <string>
#include <vector>

#include "srch3_bound_fixture.h"
#include "srch3_sites_internal.h"

namespace {

using srch3test::placed;
using srch3test::spatialPoint;
using srch3test::Srch3Test;

// Groups are named after the elements of the connectivity pattern's atoms.
struct ConnectivityRun {
  PdPharmacophore *pd = nullptr;
  Srch3Options options{};
  Srch3Handle *h = nullptr;
  CtTable *ct = nullptr;
  // The value -2 marks a step that was not reached, so a run whose set-up failed cannot be
  // mistaken for one that returned 1.
  int mapping = -2, done = -2;
  std::string written;
  // The whole chain runs in the constructor, in the order the search needs: parse the query,
  // compile it, bind the structure and its coordinates, build the feature maps, then cut. A
  // failure is recorded and ends the chain early.
  ConnectivityRun(const std::string &query, const std::string &structure, bool unsetFirstItem = false) {
    DB_PD_KPX3D_PARSE(query.c_str(), &pd, nullptr, nullptr);
    if (pd == nullptr || pd->spatialGroups == nullptr || pd->connectivityPattern == nullptr) {
      ADD_FAILURE() << query;
      return;
    }
    // The reference is unset after parsing and before compilation, so the later stages meet the
    // bad index.
    if (unsetFirstItem) pd->spatialGroups->macroRefs[0] = -1;
    ct = DB_IMPORT_KPX(placed(structure).c_str());
    h = DB_SRCH3_SETUP_QUERY(pd, &options);
    if (ct == nullptr || h == nullptr || !DB_SRCH3_SETUP_STRUCTURE(ct, h) || !srch3test::bindCoordinates(h)) {
      ADD_FAILURE() << "set-up " << query;
      return;
    }
    mapping = dbSrch3SetupFeatureMaps(h, 1);
    int attributes = 0;
    DB_CT_GET_CT_ATTR(ct, CtCtNumAttrs, &attributes);
    // Capture surrounds the connectivity call alone, so `written` holds none of the output of
    // earlier steps.
    testing::internal::CaptureStderr();
    done = dbSrch3SpatialConnectivity(h, attributes);
    written = testing::internal::GetCapturedStderr();
  }
  ~ConnectivityRun() {
    // The handle was built over both the query and the structure, so it is freed before either of
    // them.
    DB_SRCH3_FREE_SUPPORT(h);
    DB_CT_DELETE_CT(ct);
    DB_PD_DESTROY_PHARMACOPHORE(pd);
  }
  int result() const { return srch3SiteScratch(pd)->mappingResult; }
  int allowedCount(int r) const { return srch3SiteScratch(pd)->allowedSites[r].count; }
};

class Connectivity : public Srch3Test {
 protected:
  void SetUp() override {
    // The static initialiser performs one complete run per process, ahead of the base class
    // set-up, so storage that is allocated once is already there when a test begins.
    static bool warm = [] {
      ConnectivityRun run("DONOR_ATOM[name=A]ACCEPTOR_ATOM[name=B]" + spatialPoint("A") + spatialPoint("B") +
                              "SPATIAL_GROUP[NAME=O;GROUP=PA]SPATIAL_GROUP[NAME=N;GROUP=PB]"
                              "SPATIAL_CONNECTIVITY[PATTERN=\"O-N\"]",
                          "HOCH2CH2C(=O)CH3");
      UTL_ERROR_CLEAR();
      return run.done == 1;
    }();
    ASSERT_TRUE(warm);
    Srch3Test::SetUp();
  }
};

const std::string kTwoRefs = "DONOR_ATOM[name=A]ACCEPTOR_ATOM[name=B]" + spatialPoint("A") + spatialPoint("B");

TEST_F(Connectivity, TheOtherGroupTakesTheSitesOfItsRegion) {
  ConnectivityRun run(kTwoRefs +
                          "SPATIAL_GROUP[NAME=O;GROUP=PA]SPATIAL_GROUP[NAME=N;GROUP=PB]"
                          "SPATIAL_CONNECTIVITY[PATTERN=\"O-N\"]",
                      "HOCH2CH2C(=O)CH3");
  ASSERT_EQ(run.mapping, 1);
  EXPECT_EQ(run.done, 1);
  EXPECT_EQ(run.written, "");
  // A takes the one OH; cut there, the rest holds the carbonyl O (the
  // hydroxyl O, also an acceptor, is the cut itself).
  EXPECT_EQ(run.allowedCount(0), 1);
  EXPECT_EQ(run.allowedCount(1), 1);
  EXPECT_EQ(run.result(), 1);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

// Both groups list PA and PB, so neither has the single item that a start needs. The warning is
// printed and the call still returns 1; the effect shows in the mapping result, which falls to 0
// when the references are required.
TEST_F(Connectivity, WithoutAStartAtomNothingIsAllowed) {
  const std::string groups =
      "SPATIAL_GROUP[NAME=O;GROUP=PA,PB]SPATIAL_GROUP[NAME=N;GROUP=PA,PB]SPATIAL_CONNECTIVITY[PATTERN=\"O-N\"]";
  const char warning[] =
      "Spatial groups and connections require at least one group with one item in the group with one fixed bond.\n";
  ConnectivityRun required(kTwoRefs + groups, "HOCH2CH2C(=O)CH3");
  EXPECT_EQ(required.done, 1);
  EXPECT_EQ(required.written, warning);
  EXPECT_EQ(required.result(), 0);
  // Every grouped reference partial: their empty lists leave the result be.
  ConnectivityRun partial(kTwoRefs + "PARTIAL_MATCH[FEATURES=A,B;MIN=0]" + groups, "HOCH2CH2C(=O)CH3");
  EXPECT_EQ(partial.written, warning);
  EXPECT_EQ(partial.result(), 1);
}

TEST_F(Connectivity, AnItemWithAnUnsetIndexIsReported) {
  ConnectivityRun run(kTwoRefs +
                          "SPATIAL_GROUP[NAME=O;GROUP=PA]SPATIAL_GROUP[NAME=N;GROUP=PB]"
                          "SPATIAL_CONNECTIVITY[PATTERN=\"O-N\"]",
                      "HOCH2CH2C(=O)CH3", true);
  // The bad index is reported on stderr, but the call itself still succeeds.
  EXPECT_EQ(run.done, 1);
  EXPECT_NE(run.written.find("spatial indexes for 0 is wrong  "), std::string::npos) << run.written;
}

}  // namespace
