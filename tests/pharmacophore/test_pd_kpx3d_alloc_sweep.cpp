// The KPX3D parser with the 1st, 2nd, 3rd ... allocation failing
// (support/alloc_sweep.h): each run gives the query or the text's message,
// or fails with nothing handed out and nothing leaked.
#include <gtest/gtest.h>

#include <cstring>

#include "support/failing_new.h"

#include "kpxchem.h"
#include "support/alloc_sweep.h"
#include "support/heap_checked_test.h"

namespace {

// Repeats whole parses while one allocation after another is made to fail, and checks that each
// run ends either in its full result or in result 0 with no query. SetUp first parses a structure
// once per process, so that lasting state exists before the heap check begins. Most tests then
// hand sweep() a text with the message expected for it, or null where a query is expected. The
// last test sweeps the expansion of a macro reference directly and builds a new query around each
// run.
class Kpx3dAllocSweep : public HeapCheckedTest {
 protected:
  void SetUp() override {
    // A static local is initialised once, in the first SetUp of the process. This has to come
    // before HeapCheckedTest::SetUp: state created later and kept would look like a leak of the
    // test that happened to run first.
    static bool warm = [] {  // the reader's and the parser's process-lived state
      PdPharmacophore *q = nullptr;
      int result = DB_PD_KPX3D_PARSE("DEFAULTS[KPX=C[1]:CH:CH:CH:CH:CH:@1]", &q, nullptr, nullptr);
      return DB_PD_DESTROY_PHARMACOPHORE(q) == 1 && result == 1 && q != nullptr;
    }();
    ASSERT_TRUE(warm);
    UTL_ERROR_CLEAR();
    HeapCheckedTest::SetUp();
  }

  // Sweeps one parse; a run succeeds when it gives what memory to spare gives.
  static void sweep(const char *text, const char *expectedMessage) {
    SCOPED_TRACE(text);
    kpxtest::sweepAllocationFailures({"DB_PD_KPX3D_PARSE", [=] {
                                        PdPharmacophore *q = nullptr;
                                        const char *message = nullptr, *marked = nullptr;
                                        int result = DB_PD_KPX3D_PARSE(text, &q, &message, &marked);
                                        // Without an expected message success means a query. With
                                        // one it means no query and exactly that message, so a
                                        // refusal counts as a full result too.
                                        bool given = expectedMessage == nullptr
                                                         ? q != nullptr
                                                         : q == nullptr && message != nullptr &&
                                                               strcmp(message, expectedMessage) == 0;
                                        // Checked in the failing runs as well: result 0 must hand
                                        // out no query, and any other result must be the complete
                                        // one. A shortened query or a different message with
                                        // result 1 is an error.
                                        EXPECT_TRUE(result == 0 ? q == nullptr : given) << text;
                                        DB_PD_DESTROY_PHARMACOPHORE(q);
                                        return result == 1 && given;
                                      }});
  }
};

TEST_F(Kpx3dAllocSweep, ParsesFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // Twelve coordinates make four points, matching the four radii, and twelve element symbols
  // follow. Lists of this length take the sweep through more than the first few values of each.
  sweep(
      "DEFAULTS[KPX=C[1]:CH:CH:CH:CH:CH:@1CN[+1](C)(C)C]"
      "EXCLUSION[NAME=E;COORDS=1,2,3,4,5,6,7,8,9,1,2,3;RADIUS=1,2,3,4;INCLUDE=C,N,O,S,P,F,Cl,Br,I,B,Si,Se]"
      "CONTAINING[COORDS=0,0,0;RADIUS=1]SURFACE[NAME=S;SURFFILE=\"a b.surf\"]PARTIAL_MATCH[MIN=0]",
      nullptr);
  // Bin bounds need a text of their own, since a query that also holds volume constraints is
  // refused.
  sweep("DEFAULTS[BINBOUNDS=1,2,3,4,5,6,7,8,9,10,11,12]", nullptr);
  sweep("EXCLUSION[NAME=V;COORDS=1,2,3]EXCLUSION[NAME=V;COORDS=1,2,3]", "Duplicate volume constraint name encountered");
  sweep("DEFAULTS[KPX=C(C]", "Close-parenthesis ')' was expected");
}

TEST_F(Kpx3dAllocSweep, FeatureStatementsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  sweep(
      "CENTROID[NAME=X_A;KPX=CCO;COMMENT=\"first one\";COLOR=red;TARGET=1,2,3]CENTROID[NAME=X_B;KPX=N;SCREEN=S]"
      "CENTROID[NAME=Y;KPXREF=X_A;FEATURES=1,2]EXTENSION[NAME=E;KPX=CCO;ATOMS=1,2,3;DISTANCE=1]"
      "NORMAL[NAME=N;KPX=CCO;DISTANCE=1;PASS_THROUGH=2;HANDEDNESS=LEFT;TERVA_WEIGHT=2]"
      "OR[NAME=X;FEATURES=X_A+X_B,Y;RULES=B,A;SEGMENT_SIZE=2;SEGMENT_RULES=A,B;SEGMENT_EXCLUDE_KPX=CC]",
      nullptr);
  // Names are compared without regard to case, so A and a collide.
  sweep("CENTROID[NAME=A;KPX=C]CENTROID[NAME=a;KPX=C]", "Duplicate feature name encountered");
  sweep(
      "DEFAULTS[KPX=CCO]CENTROID[NAME=A;KPX=C]DISTANCE[NAME=D;FEATURES=A,3;DISTANCE=1;TOLERANCE=1]"
      "ANGLE[NAME=G;FEATURES=1,2,3;ANGLE=90;DEVIATION=5]",
      nullptr);
  sweep(
      "DEFAULTS[KPX=CCO]CENTROID[NAME=A;KPX=C]SPATIAL_POINT[NAME=P;POINT=0,0,0;TOLERANCE=1;FEATURE=2]"
      "SPATIAL_CAP[NAME=C;POINT=1,0,0;VECTOR=0,0,1;CONNECTION_POINT=0,0,0;BEND=30;TWIST=5;TOLERANCE=1;FEATURE=A]"
      "TORUS[NAME=T;POINT=0,0,0;VECTOR=0,0,1;RADIUS=2;TOLERANCE=1;FEATURE=A]",
      nullptr);
}

TEST_F(Kpx3dAllocSweep, MacroDefinitionsReferencesAndRankingFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // The first reference gives R, so the ::if:R:: part stays and OR X ends with RULES=C. D[N=Y]
  // gives no R and leaves that part out. Its names become Y_A, Y_B and Y_C, which keeps the two
  // expansions apart.
  sweep(
      "DEFAULTS[KPX=CCO]DEFINE::D[N;K:\"C C\";R]CENTROID[NAME=::N::_A;FEATURES=1]CENTROID[NAME=::N::_B;KPX=::K::N]"
      "CENTROID[NAME=::N::_C;KPX=S]OR[NAME=::N::;FEATURES=::N::_A,::N::_B,::N::_C::if:R::;RULES=::R::::endif::]"
      "end_define D[N=X;R=C]D[N=Y]DONOR_ATOM[name=AA]",
      nullptr);
  // Expanded with N=X the body creates X_A and X_B, but OR lists just X_A, hence the message about
  // X_B. The line break at its end belongs to the expected text.
  sweep(
      "DEFINE::D[N]CENTROID[NAME=::N::_A;KPX=C]CENTROID[NAME=::N::_B;KPX=N]OR[NAME=::N::;FEATURES=::N::_A]"
      "end_define D[N=X]",
      "Feature X_B not used in macro D\n");
  sweep("DEFINE::D[N]::if:N::x end_define D[N=1]", "Macro definition ended inside ::if: construct");
}

TEST_F(Kpx3dAllocSweep, ExpandingAReferenceFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // Shared by reference between the three functions below: one builds the query, one expands it
  // and one destroys it.
  PdPharmacophore *q = nullptr;
  long runs = kpxtest::sweepAllocationFailures(
      {"DB_PD_EXPAND_MACRO_REF",
       [&] {
         const char *message = nullptr;
         // The macro body writes one CENTROID itself, so a count of 5 is reached only when the
         // nested DONOR_ATOM has been expanded too.
         return DB_PD_EXPAND_MACRO_REF(q, 0, &message, nullptr) == 1 && message == nullptr && q->features.count == 5;
       },
       [&] {
         // A fresh query for each run, because an expansion changes the query it works on. The
         // macro is created before its attributes, which address it by index 0.
         q = DB_PD_CREATE_PHARMACOPHORE();
         DB_PD_CREATE_MACRO(q, "M", nullptr);
         DB_PD_SET_MACRO_ATTR(q, 0, PdMacroAttrParams, "N", "X");
         DB_PD_SET_MACRO_ATTR(q, 0, PdMacroAttrBody, "CENTROID[NAME=::N::;KPX=CC]DONOR_ATOM[name=::N::_D]");
         DB_PD_CREATE_MACRO_REF(q, "M", nullptr);
       },
       [&] {
         DB_PD_DESTROY_PHARMACOPHORE(q);
         q = nullptr;
       }});
  EXPECT_GT(runs, 20);  // the nested expansion's allocations are reached
}

}  // namespace
