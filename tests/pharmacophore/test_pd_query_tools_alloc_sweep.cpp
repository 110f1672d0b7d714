// Reformulation, the 2D query, surface files and the ordering with the 1st,
// 2nd, 3rd ... allocation failing (support/alloc_sweep.h): each run gives
// what memory to spare gives, or fails with nothing handed out and nothing
// leaked.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/failing_new.h"

#include "kpx3d_test_support.h"
#include "support/alloc_sweep.h"

namespace {

// Parses one rich query before any allocation is made to fail, then repeats a single operation on
// it under the sweep. The parser's own allocations therefore stay outside the countdown. A run
// reports success through its return value and releases whatever it received, so that what remains
// allocated can be judged after both outcomes.
class PdQueryToolsAllocSweep : public kpxtest::Kpx3dTest {
 protected:
  void SetUp() override {
    Kpx3dTest::SetUp();
    accept(kQuery);
  }
  // The default structure has two pieces, atoms 1 to 3 and 4 to 7, and both distances name atom 7
  // directly, so reformulation has to make a centroid for it. The OR, the spatial point, the
  // exclusion and the directive bring further record kinds into the copy.
  static constexpr const char *kQuery =
      "DEFAULTS[KPX=CCC.CCCO]CENTROID[NAME=A;ATOMS=1,2;COMMENT=c;COLOR=red]CENTROID[NAME=B;KPX=CN]"
      "CENTROID[NAME=C;KPX=S]OR[NAME=X;FEATURES=B,C]"
      "DISTANCE[NAME=D1;FEATURES=A,7;DISTANCE=2;TOLERANCE=1]DISTANCE[NAME=D2;FEATURES=A,7;DISTANCE=3;TOLERANCE=1]"
      "SPATIAL_POINT[NAME=P;POINT=(3,4,0);TOLERANCE=0.25;FEATURE=A]"
      "EXCLUSION[NAME=E;COORDS=1,2,3;RADIUS=1;INCLUDE=C,N]PARTIAL_MATCH[FEATURES=A,B;MIN=1]";
};

TEST_F(PdQueryToolsAllocSweep, ReformulationFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // The query text gives no macro reference and no bond path. They are added by hand so that
  // copying them is swept as well. The path can be set because spatial point P holds feature 0.
  int ref = -1;
  ASSERT_EQ(DB_PD_CREATE_MACRO_REF(q, "M", &ref), 1);
  ASSERT_EQ(DB_PD_SET_MACRO_REF_ATTR(q, ref, PdMacroRefAttrParams, "A", "1"), 1);
  const int members[] = {0};
  ASSERT_EQ(DB_PD_SET_BOND_PATH(q, members, 1, 1, -1), 0);
  kpxtest::sweepAllocationFailures({"DB_PD_REFORMULATE_QUERY", [&] {
                                      PdPharmacophore *made = DB_PD_REFORMULATE_QUERY(q, nullptr);
                                      // A failed run passes null here, which the destroyer
                                      // accepts.
                                      DB_PD_DESTROY_PHARMACOPHORE(made);
                                      return made != nullptr;
                                    }});
  // Reformulation puts this setting back to what it found; the runs that failed halfway must have
  // done so too.
  EXPECT_EQ(DB_CT_UTL_GET_IS_NOT_DEFAULT_COVER(), 0);
}

TEST_F(PdQueryToolsAllocSweep, TwoDimensionalQueryFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // With the switch on, the list of feature names is built as well, which adds its allocations to
  // the sweep.
  DB_PD_GET_2D_FEAT_ONOFF(1);
  testing::internal::CaptureStderr();  // one warning a run: the query has a directive
  kpxtest::sweepAllocationFailures({"DB_PD_GET_2D", [&] {
                                      CtTable *ct = DB_PD_GET_2D(q);
                                      DB_CT_DELETE_CT(ct);
                                      return ct != nullptr;
                                    }});
  testing::internal::GetCapturedStderr();
  DB_PD_GET_2D_FEAT_ONOFF(0);
}

TEST_F(PdQueryToolsAllocSweep, OrderingFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // P from the query text is spatial record 0, so the new point has index 1, used below although
  // the call is not asked to hand it out.
  ASSERT_EQ(DB_PD_CREATE_SPATIAL_CONSTRAINT(q, PdSpatialPoint, nullptr), 1);
  PdItemRef item = {PdRefFeature, 1};
  ASSERT_EQ(DB_PD_SET_SPATIAL_ATTR(q, 1, PdSpAttrItem, &item), 1);
  testing::internal::CaptureStderr();  // the report of each run
  // The runs share q and the ordering works in place, so each run starts from the order that the
  // previous one left.
  kpxtest::sweepAllocationFailures({"DB_PD_UTL_OPTIMIZE_QUERY", [&] { return DB_PD_UTL_OPTIMIZE_QUERY(q) == 1; }});
  testing::internal::GetCapturedStderr();
}

TEST_F(PdQueryToolsAllocSweep, SurfaceFilesFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  const std::string path = testing::TempDir() + "pd_surface_sweep";
  const float points[] = {0, 0, 0, 1, 0, 0};
  const float vectors[] = {0, 0, 2, 0, 0, 0};
  const int selected[] = {0, 1};
  const int extras[] = {1, 2, 3, 4};
  // The file is written once, before the countdown starts, so the sweep covers reading alone.
  ASSERT_EQ(DB_PD_SAVE_SURF_FILE(path.c_str(), 2, points, vectors, 1, extras, extras + 3, 2, selected, 1, 2), 1);
  kpxtest::sweepAllocationFailures(
      {"DB_PD_LOAD_SURF_FILE", [&] {
         // The pointers start as null, so after a failed run the loop below frees nulls and not
         // indeterminate values.
         int n = 0, m = 0, s = 0;
         float *p = nullptr, *v = nullptr;
         int *sel = nullptr;
         void *xp = nullptr, *xv = nullptr;
         int ok = DB_PD_LOAD_SURF_FILE(path.c_str(), &n, &p, &v, &m, &xp, &xv, &s, &sel, nullptr, nullptr);
         for (void *block : {static_cast<void *>(p), static_cast<void *>(v), static_cast<void *>(sel), xp, xv})
           UTL_DMEM_FREE(block, __FILE__, __LINE__);
         return ok == 1;
       }});
  int volume = -1;
  PdPharmacophore *surfaces = nullptr;
  // Conversion changes the query it is given, so the second function makes a new one for a run and
  // the third destroys it. No run starts from a query that an earlier one left half converted.
  kpxtest::sweepAllocationFailures({"DB_PD_CONVERT_SURF", [&] { return DB_PD_CONVERT_SURF(surfaces) == 1; },
                                    [&] {
                                      surfaces = DB_PD_CREATE_PHARMACOPHORE();
                                      DB_PD_CREATE_VOLUME_CONSTRAINT(surfaces, PdVolumeSurface, &volume);
                                      DB_PD_SET_VOLUME_ATTR(surfaces, volume, PdVolAttrSurfaceFile, path.c_str());
                                    },
                                    [&] { DB_PD_DESTROY_PHARMACOPHORE(surfaces); }});
  // The queries of the second sweep name this path, so the file has to stay until that sweep is
  // over.
  remove(path.c_str());
}

}  // namespace
