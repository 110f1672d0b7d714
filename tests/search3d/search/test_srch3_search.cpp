// The search driver, structure set-up and release.
#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <string>

#include "kpxchem.h"
#include "srch3_fixture.h"
#include "srch3_internal.h"

namespace {

using srch3test::atom;
using srch3test::Query;
using srch3test::traced;

// A structure with coordinates on a helix, one point per atom.
CtTable *withCoordinates(const char *kpx) {
  // The structure is imported once just to learn its atom count, because the coordinate list
  // appended below must hold exactly one point per atom.
  CtTable *plain = DB_IMPORT_KPX(kpx);
  int atoms = plain->atomCount;
  DB_CT_DELETE_CT(plain);
  std::string text = std::string(kpx) + "<coord3d=";
  for (int i = 0; i < atoms; ++i) {
    char point[96];
    // Atom i sits at angle 1.1 * i radians on a circle of radius 1.4, raised by 0.8 per atom: atom
    // 0 is at (1.4, 0, 0) and atom 1 near (0.6350, 1.2477, 0.8). The comma goes before each point
    // except the first.
    std::snprintf(point, sizeof point, "%s(%.4f,%.4f,%.4f)", i ? "," : "", 1.4 * std::cos(1.1 * i),
                  1.4 * std::sin(1.1 * i), 0.8 * i);
    text += point;
  }
  // The caller owns the returned table and releases it with DB_CT_DELETE_CT.
  return DB_IMPORT_KPX((text + ">").c_str());
}

class Srch3Search : public srch3test::Srch3Test {
 protected:
  // Buffers that live as long as the process are grown before the base fixture starts, so their
  // first allocation is not charged to whichever test happens to run first. The static flag limits
  // this to one warm-up per process; the slot reset runs before every test.
  void SetUp() override {
    // The search slot keeps its buffers: grow them once on a larger structure.
    static bool warm = false;
    if (!warm) {
      CtTable *big = withCoordinates("NH2CH2CH2CH2CH2CH2CH2CH2CH2CH2CH2OH");
      DtSupport *dt = DB_DT_CREATE_SUPPORT(2);
      double *xyz = nullptr;
      int count = 0;
      DB_CT_GET_CT_ATTR(big, CtCtCoord3d, &xyz, &count);
      DB_DT_SET_CT(dt, big, 0, 0, xyz);
      int variables = 0;
      DB_DT_GET_COUNTS(dt, &variables, nullptr, nullptr, nullptr);
      // Slot 2 is taken again while `big` still exists, because it was set up on that structure
      // and its coordinates.
      DB_DT_CREATE_SUPPORT(2);
      DB_CT_DELETE_CT(big);
      // A search that reaches the rotatable-bond count grows the rest.
      Query q;
      Srch3Options rotatable{};
      // A nonzero limit is what makes the search count rotatable bonds; a limit of 0 leaves that
      // property out.
      rotatable.maxRotatableBonds = 1;
      CtTable *ct = withCoordinates("NH2CH2CH2CH2CH2OH");
      Srch3Handle *h = DB_SRCH3_SEARCH(q.pd, ct, &rotatable);
      DB_SRCH3_FREE_SUPPORT(h);
      DB_CT_DELETE_CT(ct);
      DB_DT_CREATE_SUPPORT(2);
      // A searched structure grows the final check's slot.
      Srch3Options plain{};
      ct = withCoordinates("NH2CH2CH2CH2CH2OH");
      h = DB_SRCH3_SEARCH(q.pd, ct, &plain);
      DB_SRCH3_FREE_SUPPORT(h);
      DB_CT_DELETE_CT(ct);
      // Errors left by the warm-up searches must not reach the first test, as several tests expect
      // that no error is set.
      UTL_ERROR_CLEAR();
      warm = true;
    }
    resetSlots();
    srch3test::Srch3Test::SetUp();
  }
  // Taking the fitting slots again resets them and frees their per-structure lists.
  static void resetSlots() {
    for (int slot = 0; slot <= 4; ++slot) DB_DT_CREATE_SUPPORT(slot);
  }
  void TearDown() override {
    resetSlots();
    srch3test::Srch3Test::TearDown();
  }
  // An empty query (no merged 2D query) compiled with options.
  Srch3Handle *compileEmpty(Query &q) { return DB_SRCH3_SETUP_QUERY(q.pd, &options); }
  // The compiled handle works on this object and not on a copy: the search writes missesThatReject
  // back into it, and a change made after compilation still takes effect. It must therefore
  // outlive the handle. Each test starts with all fields zero, since gtest builds a new fixture
  // object per test.
  Srch3Options options{};
};

TEST_F(Srch3Search, NoCoordinatesIsNoFailure) {
  Query q;
  Srch3Handle *h = compileEmpty(q);
  ASSERT_NE(h, nullptr);
  CtTable *ct = DB_IMPORT_KPX("CCO");
  EXPECT_EQ(DB_SRCH3_GET_NO_COORD_COUNT(), 0);  // compilation resets it
  ASSERT_EQ(DB_SRCH3_SETUP_STRUCTURE(ct, h), 1);
  EXPECT_EQ(DB_SRCH3_DO_SEARCH(h), 1);
  EXPECT_EQ(h->hitCount, 0);
  // A structure without coordinates counts as a successful search with no hits; this counter, now
  // 1 instead of 0, is what sets it apart from an ordinary miss.
  EXPECT_EQ(DB_SRCH3_GET_NO_COORD_COUNT(), 1);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(DB_SRCH3_FREE_SUPPORT(h), 1);
  DB_CT_DELETE_CT(ct);
}

TEST_F(Srch3Search, NoTwoDimensionalHitEndsBeforeTheCoordinates) {
  Query q;
  // Atom 3 of CCN is the nitrogen, so the 2D query cannot match CCO.
  q.feature(PdFeatureCentroid, q.ct("CCN"), {atom(3)});
  options.flexible = 1;
  options.timeout = 1;
  Srch3Handle *h = compileEmpty(q);
  ASSERT_NE(h, nullptr);
  // Without a merged 2D query the search would go on to the coordinates, and the checks below
  // would not test the early return.
  ASSERT_NE(q.pd->prefilterCt, nullptr);
  CtTable *ct = DB_IMPORT_KPX("CCO");  // no nitrogen, no coordinates
  ASSERT_EQ(DB_SRCH3_SETUP_STRUCTURE(ct, h), 1);
  EXPECT_EQ(DB_SRCH3_DO_SEARCH(h), 1);
  EXPECT_EQ(h->hitCount, 0);
  EXPECT_EQ(DB_SRCH3_GET_NO_COORD_COUNT(), 0);  // returned before the timeout and the coordinates
  EXPECT_EQ(DB_SRCH3_SEARCH_IS_TIMEOUT(), 0);
  EXPECT_EQ(DB_SRCH3_FREE_SUPPORT(h), 1);
  DB_CT_DELETE_CT(ct);
}

TEST_F(Srch3Search, PropertyLimitsRejectOrPassOn) {
  // writtenBack is the value expected in missesThatReject after the search. With 5 misses asked
  // and donor and acceptor limits of 1, it drops to 2; the structure's 2 donors and 2 acceptors
  // break both limits, so it is rejected. Raising the acceptor limit to 5 leaves one miss, fewer
  // than 2, and the structure passes. With 0 misses, broken donor and acceptor limits do not
  // reject, but a broken rotatable-bond limit does.
  struct Case {
    int misses, maxDonors, maxAcceptors, maxRotatable;
    int writtenBack;
    bool rejected;
  };
  // The structure has 2 donors, 2 acceptors and several rotatable bonds.
  for (const Case &c : {Case{5, 1, 1, 0, 2, true}, Case{5, 1, 5, 0, 2, false}, Case{0, 1, 1, 0, 0, false},
                        Case{0, 1, 1, 1, 0, true}, Case{1, 0, 0, 0, 0, false}}) {
    Query q;
    // The search of the previous round may have changed missesThatReject, so each case starts from
    // fresh options.
    options = Srch3Options{};
    options.missesThatReject = c.misses;
    options.maxDonors = c.maxDonors;
    options.maxAcceptors = c.maxAcceptors;
    options.maxRotatableBonds = c.maxRotatable;
    Srch3Handle *h = compileEmpty(q);
    ASSERT_NE(h, nullptr);
    CtTable *ct = withCoordinates("NH2CH2CH2CH2CH2OH");
    ASSERT_EQ(DB_SRCH3_SETUP_STRUCTURE(ct, h), 1);
    capture();
    int result = DB_SRCH3_DO_SEARCH(h);
    std::string err = captured();
    EXPECT_EQ(options.missesThatReject, c.writtenBack) << c.misses << " " << c.maxAcceptors;
    EXPECT_EQ(result, 1) << err;
    EXPECT_FALSE(UTL_ERROR_IS_SET());
    // The empty query is matched by any structure that is searched.
    EXPECT_EQ(h->hitCount, c.rejected ? 0 : 1);
    UTL_ERROR_CLEAR();
    EXPECT_EQ(DB_SRCH3_FREE_SUPPORT(h), 1);
    DB_CT_DELETE_CT(ct);
  }
}

// A structure whose only 3D coordinate set has no points.
CtTable *unbindable(const char *kpx) {
  CtTable *ct = DB_IMPORT_KPX(kpx);
  // The set exists but is empty, so the search fails with 0 instead of counting the structure as
  // one without coordinates.
  DB_CT_SET_CT_ATTR(ct, CtCtCoord3d, static_cast<double *>(nullptr), 0);
  return ct;
}

TEST_F(Srch3Search, FailedSearchInsideTheOneCallSearchReleasesTheHandle) {
  Query q;
  CtTable *ct = unbindable("CCO");
  capture();
  // On failure the caller gets no handle and has nothing to free, so the one-call search has to
  // release its own.
  EXPECT_EQ(DB_SRCH3_SEARCH(q.pd, ct, &options), nullptr);
  captured();
  EXPECT_TRUE(traced("DB_SRCH3_SEARCH"));
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(ct);
  // The fixture checks that the handle was released.
}

void customHandler(int) {}

TEST_F(Srch3Search, InterruptHandlerIsRestoredOnEveryReturn) {
  UtlSignalHandler before = UTL_SIGNAL_SIGNAL(SIGINT, customHandler);
  options.interactive = 1;
  for (const char *kpx : {"CCO", "coords"}) {
    Query q;
    Srch3Handle *h = compileEmpty(q);
    ASSERT_NE(h, nullptr);
    // "coords" is a marker for the failing structure, not a structure text.
    bool coords = std::string(kpx) == "coords";
    CtTable *ct = coords ? unbindable("CCO") : DB_IMPORT_KPX(kpx);
    ASSERT_EQ(DB_SRCH3_SETUP_STRUCTURE(ct, h), 1);
    capture();
    EXPECT_EQ(DB_SRCH3_DO_SEARCH(h), coords ? 0 : 1);  // a failure, then no coordinates
    captured();
    // Installing a handler returns the one it replaces, so this reads what the search left behind.
    UtlSignalHandler now = UTL_SIGNAL_SIGNAL(SIGINT, customHandler);
    EXPECT_EQ(now, customHandler) << kpx;
    UTL_ERROR_CLEAR();
    EXPECT_EQ(DB_SRCH3_FREE_SUPPORT(h), 1);
    DB_CT_DELETE_CT(ct);
  }
  // Signal handlers belong to the whole process, so the earlier one is put back for later tests.
  UTL_SIGNAL_SIGNAL(SIGINT, before);
}

TEST_F(Srch3Search, EnvironmentSettings) {
  struct Case {
    const char *maxIter;
    const char *factor;
    int check, final, targetFactor;
    const char *echo;
  };
  for (const Case &c : {Case{nullptr, nullptr, 150, 150, 16, ""}, Case{"50", "4", 50, 200, 4, "#target scale factor is 4\n"},
                        Case{"300", "0", 300, 300, 16, ""}}) {
    // Variables are removed explicitly, so a value from the previous case cannot leak into one
    // that expects the default.
    if (c.maxIter) setenv("OLVANA_MAX_ITER", c.maxIter, 1); else unsetenv("OLVANA_MAX_ITER");
    if (c.factor) setenv("OLVANA_TARGET_FACTOR", c.factor, 1); else unsetenv("OLVANA_TARGET_FACTOR");
    ::testing::internal::CaptureStdout();
    Srch3Environment env = srch3ReadEnvironment();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.echo);
    EXPECT_EQ(env.checkIterations, c.check) << (c.maxIter ? c.maxIter : "unset");
    EXPECT_EQ(env.finalIterations, c.final);
    // A factor of "0" is not taken over: the default 16 stays and nothing is echoed, just as when
    // the variable is unset.
    EXPECT_EQ(env.targetFactor, c.targetFactor);
  }
  unsetenv("OLVANA_MAX_ITER");
  unsetenv("OLVANA_TARGET_FACTOR");
}

TEST_F(Srch3Search, SetUpTwiceAndHitRelease) {
  Query q;
  q.feature(PdFeatureCentroid, q.ct("CCO"), {atom(3)});
  Srch3Handle *h = compileEmpty(q);
  ASSERT_NE(h, nullptr);
  CtTable *ct = DB_IMPORT_KPX("OCCO");
  EXPECT_EQ(DB_SRCH3_SETUP_STRUCTURE(ct, h), 1);
  EXPECT_EQ(DB_SRCH3_SETUP_STRUCTURE(ct, h), 1);
  EXPECT_EQ(h->structure, ct);
  // Two hits of an in-place search: the fitted torsions go whatever the switch says.
  options.inPlace = 1;
  // The hits are built by hand with the library's allocator, because DB_SRCH3_FREE_HITS releases
  // them. Capacity 4 with 2 hits lets the checks tell the two numbers apart.
  h->hits = static_cast<Srch3HitRecord *>(UTL_DMEM_CALLOC(4, sizeof(Srch3HitRecord), __FILE__, __LINE__));
  h->hitCapacity = 4;
  h->hitCount = 2;
  for (int i = 0; i < 2; ++i) {
    h->hits[i].hits2d = static_cast<int *>(UTL_DMEM_CALLOC(1, sizeof(int), __FILE__, __LINE__));
    h->hits[i].sites = static_cast<int *>(UTL_DMEM_CALLOC(1, sizeof(int), __FILE__, __LINE__));
    h->hits[i].torsions = static_cast<double *>(UTL_DMEM_CALLOC(3, sizeof(double), __FILE__, __LINE__));
    h->hits[i].torsionCount = 3;
  }
  Srch3HitRecord *array = h->hits;
  // With 1 the contents of the hits are released but the array and its capacity stay for reuse;
  // with 0, below, the array goes too.
  DB_SRCH3_FREE_HITS(h, 1);
  EXPECT_EQ(h->hits, array);
  EXPECT_EQ(h->hitCount, 0);
  EXPECT_EQ(h->hitCapacity, 4);
  EXPECT_EQ(h->hits[0].torsions, nullptr);
  DB_SRCH3_FREE_HITS(h, 0);
  EXPECT_EQ(h->hits, nullptr);
  EXPECT_EQ(h->hitCapacity, 0);
  EXPECT_EQ(DB_SRCH3_FREE_SUPPORT(h), 1);
  DB_CT_DELETE_CT(ct);
}

TEST_F(Srch3Search, CountersAndFeatureStatus) {
  DB_SRCH3_INIT_NO_COORD_COUNT();
  DB_SRCH3_INCR_NO_COORD_COUNT();
  DB_SRCH3_INCR_NO_COORD_COUNT();
  EXPECT_EQ(DB_SRCH3_GET_NO_COORD_COUNT(), 2);
  // Starting from -1 shows that the zeros were really written by the call.
  int candidates = -1, iterations = -1;
  DB_SRCH3_GET_SEARCH_CNTS(&candidates, &iterations);
  EXPECT_EQ(candidates, 0);
  EXPECT_EQ(iterations, 0);
  Query q;
  int ct = q.ct("CCO");
  int a = q.feature(PdFeatureCentroid, ct, {atom(1)});
  q.feature(PdFeatureCentroid, ct, {atom(2)});
  Srch3Handle *h = compileEmpty(q);
  ASSERT_NE(h, nullptr);
  // These values differ from the cleared state, which is -1 for the candidate and the fit key but
  // 0 for the radix weights.
  h->featureStatus[a].currentCandidate = 3;
  h->featureStatus[a].fitKey = 7.0;
  h->featureStatus[a].radixWeights[1] = 9;
  DB_SRCH3_CLEAR_FEAT_STATUS(h);
  EXPECT_EQ(h->featureStatus[a].currentCandidate, -1);
  EXPECT_EQ(h->featureStatus[a].fitKey, -1.0);
  EXPECT_EQ(h->featureStatus[a].radixWeights[1], 0);
  EXPECT_EQ(DB_SRCH3_FREE_SUPPORT(h), 1);
}

TEST_F(Srch3Search, BadArguments) {
  EXPECT_EQ(DB_SRCH3_SETUP_STRUCTURE(nullptr, nullptr), 0);
  EXPECT_TRUE(UTL_ERROR_IS_SET());
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_SRCH3_DO_SEARCH(nullptr), 0);
  EXPECT_TRUE(UTL_ERROR_IS_SET());
  UTL_ERROR_CLEAR();
  // Releasing a null handle succeeds, so clean-up code can pass on the result of a failed search
  // unchecked.
  EXPECT_EQ(DB_SRCH3_FREE_SUPPORT(nullptr), 1);
  DB_SRCH3_FREE_HITS(nullptr, 0);
  EXPECT_EQ(DB_SRCH3_FREE_SPATIAL_SUPPORT(nullptr), nullptr);
}

}  // namespace
