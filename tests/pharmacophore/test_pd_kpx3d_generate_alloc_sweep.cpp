// The KPX3D generator with the 1st, 2nd, 3rd ... allocation failing
// (support/alloc_sweep.h): each run gives the whole text or NULL with nothing
// left allocated.
#include <gtest/gtest.h>

#include <string>

#include "support/failing_new.h"

#include "kpx3d_test_support.h"
#include "kpxchem.h"
#include "support/alloc_sweep.h"

namespace {

// Runs the generator calls repeatedly while allocations fail, and accepts either the complete text
// or NULL. The test fills q with many kinds of record, and sweep() first takes the full text with
// no failures, then compares each run with it. The same q serves all the sweeps, so a failed run
// that damaged it would show up as a different text later.
class Kpx3dGenerateAllocSweep : public kpxtest::Kpx3dTest {
 protected:
  // Sweeps one generator call over q; a run succeeds with the text that
  // memory to spare gives.
  void sweep(const char *call, char *(*generate)(PdPharmacophore *)) {
    char *full = generate(q);
    ASSERT_NE(full, nullptr);
    std::string expected = full;
    UTL_DMEM_FREE(full, __FILE__, __LINE__);
    kpxtest::sweepAllocationFailures({call, [&] {
                                        char *text = generate(q);
                                        bool same = text != nullptr && expected == text;
                                        // A shortened text is the failure looked for here: NULL is
                                        // allowed, but text that lost a piece when memory ran out
                                        // is not. The result tells the sweep whether this run came
                                        // through whole.
                                        EXPECT_TRUE(text == nullptr || same) << call;
                                        UTL_DMEM_FREE(text, __FILE__, __LINE__);
                                        return same;
                                      }});
  }
};

TEST_F(Kpx3dGenerateAllocSweep, GenerationsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  accept(
      "DEFAULTS[KPX=C[1]:CH:CH:CH:CH:CH:@1CC(=O)N]CENTROID[NAME=R;ATOMS=1,2,3,4,5,6;COMMENT=\"Ring; a\"]"
      "NORMAL[NAME=N;ATOMS=1,3,5;DISTANCE=2;PASS_THROUGH=R]CENTROID[NAME=O_A;KPX=CCO;COLOR=\"Dark blue\"]"
      "CENTROID[NAME=O_B;KPX=CCN]OR[NAME=O;FEATURES=O_A+O_B;RULES=B,A;SEGMENT_SIZE=3;SEGMENT_RULES=A;"
      "SEGMENT_EXCLUDE_KPX=CCl;TERVA_WEIGHT=2]DISTANCE[FEATURES=1,9;DISTANCE=4;TOLERANCE=1]"
      "SPATIAL_POINT[NAME=SP;FEATURE=R;POINT=1,2,3;TOLERANCE=0.5]SPATIAL_POINT[NAME=SN;FEATURE=N;POINT=0,0,0;"
      "TOLERANCE=1]EXCLUSION[NAME=X;COORDS=(1,2,3),(4,5,6);RADIUS=1.5;IGNORE=C,N]SURFACE[SURFFILE=\"a b\"]"
      "EXCLUSION[COORDS=0,0,0]PARTIAL_MATCH[FEATURES=R,N,O;MIN=2]");
  // The two spatial points SP and SN, at indexes 0 and 1.
  int members[2] = {0, 1};
  ASSERT_EQ(DB_PD_SET_BOND_PATH(q, members, 2, 1, -1), 0);
  q->connectivityPattern = DB_IMPORT_KPX("CCl");
  int m = -1, r = -1;
  ASSERT_EQ(DB_PD_CREATE_MACRO(q, "HB", &m), 1);
  ASSERT_EQ(DB_PD_SET_MACRO_ATTR(q, m, PdMacroAttrParams, "X", "a b"), 1);
  ASSERT_EQ(DB_PD_SET_MACRO_ATTR(q, m, PdMacroAttrBody, "CENTROID[NAME=::X::;KPX=C]"), 1);
  ASSERT_EQ(DB_PD_CREATE_MACRO_REF(q, "HB", &r), 1);
  ASSERT_EQ(DB_PD_SET_MACRO_REF_ATTR(q, r, PdMacroRefAttrParams, "X", "q1"), 1);
  sweep("DB_PD_KPX3D_GENERATE", DB_PD_KPX3D_GENERATE);
  sweep("DB_PD_KPX3D_GENERATE", DB_PD_KPX3D_GENERATE_NAMED);
  // Feature 1 is N, the normal whose pass-through names another feature.
  sweep("DB_PD_KPX3D_GENERATE_FEATURE",
        [](PdPharmacophore *query) { return DB_PD_KPX3D_GENERATE_FEATURE(query, 1, 1); });
  // Feature 4 is O, the OR feature with rules, segments and an excluded KPX, which takes other
  // paths than N.
  sweep("DB_PD_KPX3D_GENERATE_FEATURE",
        [](PdPharmacophore *query) { return DB_PD_KPX3D_GENERATE_FEATURE(query, 4, 1); });
}

}  // namespace
