// The spatial expansion and the spatial relation statements with the 1st,
// 2nd, 3rd ... allocation failing (support/alloc_sweep.h): each run expands
// or parses, or fails with the allocation failure pending and nothing leaked.
#include <gtest/gtest.h>

#include <cstring>

#include "support/failing_new.h"

#include "kpxchem.h"
#include "support/alloc_sweep.h"
#include "support/heap_checked_test.h"

namespace {

// Every kind of measured pair: points, tori and caps with grids made and
// reused, and OR features of one connection.
const char kRegions[] =
    "DEFAULTS[KPX=CCCO]CENTROID[NAME=A;KPX=C]CENTROID[NAME=B;KPX=N]CENTROID[NAME=C;KPX=O]CENTROID[NAME=D;KPX=S]"
    "CENTROID[NAME=E;KPX=P]CENTROID[NAME=F;KPX=CC]CENTROID[NAME=G;KPX=CN]OR[NAME=Z;FEATURES=A]"
    "OR[NAME=X;FEATURES=B,C;CONNECTION=Z]OR[NAME=Y;FEATURES=D,E;CONNECTION=Z]"
    "SPATIAL_POINT[POINT=0,0,0;TOLERANCE=0.5;FEATURE=3]"
    "TORUS[POINT=0,0,0;VECTOR=0,0,1;RADIUS=2;TOLERANCE=0.1;FEATURE=F]"
    "TORUS[POINT=0,0,3;VECTOR=0,1,1;RADIUS=1;TOLERANCE=0.1;FEATURE=G]"
    "SPATIAL_CAP[POINT=1,0,4;VECTOR=0,0,1;CONNECTION_POINT=0,0,0;BEND=20;TWIST=5;TOLERANCE=0.1;FEATURE=X]"
    "SPATIAL_CAP[POINT=0,1,-4;VECTOR=0,0,1;CONNECTION_POINT=0,0,0;BEND=10;TOLERANCE=0.1;FEATURE=Y]";

// Fixture for sweeps over DB_PD_EXPAND_PD and DB_PD_KPX3D_PARSE. It parses once before the base
// fixture's set-up, so that state the parser keeps for the whole process already exists by then
// and does not look like a leak of the first test.
class ExpandAllocSweep : public HeapCheckedTest {
 protected:
  // Static, so that the warm-up lambda can call it without an object. A refused text returns null
  // after a recorded failure that shows the parser's message.
  static PdPharmacophore *parsed(const char *text) {
    PdPharmacophore *q = nullptr;
    const char *message = nullptr, *marked = nullptr;
    EXPECT_EQ(DB_PD_KPX3D_PARSE(text, &q, &message, &marked), 1);
    EXPECT_NE(q, nullptr) << (message != nullptr ? message : "");
    return q;
  }
  void SetUp() override {
    static bool warm = [] {  // the reader's and the parser's process-lived state
      PdPharmacophore *q = parsed(kRegions);
      return DB_PD_DESTROY_PHARMACOPHORE(q) == 1 && q != nullptr;
    }();
    ASSERT_TRUE(warm);
    // No error may be pending when the sweep starts, since the runs are judged by the error they
    // leave.
    UTL_ERROR_CLEAR();
    HeapCheckedTest::SetUp();
  }
};

TEST_F(ExpandAllocSweep, ExpansionFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  PdPharmacophore *q = nullptr;
  // The query is made anew by the second callback and destroyed by the third. An expanded query
  // cannot be used again: a further DB_PD_EXPAND_PD returns 1 at once and adds nothing. q is
  // captured by reference because all three callbacks share it.
  kpxtest::sweepAllocationFailures({"DB_PD_EXPAND_PD", [&] { return DB_PD_EXPAND_PD(q) == 1 && q->expanded == 1; },
                                    [&] { q = parsed(kRegions); },
                                    [&] { EXPECT_EQ(DB_PD_DESTROY_PHARMACOPHORE(q), 1); }});
}

TEST_F(ExpandAllocSweep, SpatialRelationStatementsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  const char *texts[] = {
      "CENTROID[NAME=A;KPX=C]SPATIAL_POINT[NAME=S;POINT=0,0,0;TOLERANCE=1;FEATURE=A]"
      "SPATIAL_BOND[FEATURES=S,S;MIN_BONDS=1;MAX_BONDS=\"3\"]SPATIAL_GROUP[NAME=G;GROUP=S,S,S;MAX_NTHEV=2]"
      "SPATIAL_CONNECTIVITY[PATTERN=\"CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC\"]",
      "CENTROID[NAME=A;KPX=C]SPATIAL_POINT[NAME=S;POINT=0,0,0;TOLERANCE=1;FEATURE=A]"
      "SPATIAL_GROUP[NAME=G;GROUP=S,T]",
  };
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    // Only the second text holds "S,T"; its T is declared nowhere, so the parser has to refuse it.
    bool refused = strstr(text, "S,T") != nullptr;
    kpxtest::sweepAllocationFailures({"DB_PD_KPX3D_PARSE", [=] {
                                        PdPharmacophore *q = nullptr;
                                        const char *message = nullptr, *marked = nullptr;
                                        int result = DB_PD_KPX3D_PARSE(text, &q, &message, &marked);
                                        // A refused text still returns 1, with a null query and a
                                        // message. A result of 0 is left for the failed
                                        // allocation, and then the query must be null too. The
                                        // sweep therefore counts the correct refusal as a
                                        // completed run.
                                        bool given = refused ? q == nullptr && message != nullptr &&
                                                                   strcmp(message, "spatial group T not found") == 0
                                                             : q != nullptr;
                                        EXPECT_TRUE(result == 0 ? q == nullptr : given);
                                        DB_PD_DESTROY_PHARMACOPHORE(q);
                                        return result == 1 && given;
                                      }});
  }
}

}  // namespace
