// The constraint update: measurements, states, the memo and its re-layout,
// the reachability fit on slot 0 and the fit cache.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "srch3_bound_fixture.h"
#include "srch3_geometry_internal.h"
#include "srch3_sites_internal.h"

namespace {

// Slot 0 keeps its buffers for the process: they are grown before the heap
// is counted on the molecules of these tests.
class Srch3Constraints : public srch3test::Srch3Test {
 protected:
  void SetUp() override {
    static bool warm = false;
    if (!warm) {
      for (const std::string &text : {pentane(), benzene()}) {
        CtTable *ct = DB_IMPORT_KPX(text.c_str());
        double *xyz = nullptr;
        int count = 0;
        DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &xyz, &count);
        DtSupport *dt = DB_DT_CREATE_SUPPORT(0);
        DB_DT_SET_CT(dt, ct, 0, 0, xyz);
        // Features are numbered from 1 in the order they are added, so the two calls create the
        // features 1 and 2 used below.
        DB_DT_ADD_FEATURE(dt);
        DB_DT_ADD_FEATURE(dt);
        DB_DT_ADD_DISTANCE_CONSTRAINT(dt, DtDistanceRange, 1, 2, 3.0, 0.3);
        int one = 1, five = 5;
        DB_DT_SET_POINT_FEATURE(dt, 1, xyz, 1, &one);
        // Atom 5 starts at entry 3 * 4 = 12 of the packed coordinates. Both molecules have at
        // least five atoms.
        DB_DT_SET_POINT_FEATURE(dt, 2, xyz + 12, 1, &five);
        int status = 0, iterations = 0;
        DB_DT_MINIMIZE_STEEPEST(dt, &status, nullptr, 0.0, 50, 0, nullptr, nullptr, &iterations);
        DB_DT_SET_REFERENCE(dt);
        // Slot 0 was set up on this structure and its coordinates, so it is created anew before
        // the structure is deleted.
        DB_DT_CREATE_SUPPORT(0);
        DB_CT_DELETE_CT(ct);
      }
      UTL_ERROR_CLEAR();
      warm = true;
    }
    // A constraint is measured only when the current node has reached its check node. The value
    // 1000 lies beyond the nodes of these small queries, so no check is held back unless a test
    // lowers it.
    gSrch3CurrentNode = 1000;
    srch3test::Srch3Test::SetUp();
  }
  void TearDown() override {
    DB_DT_CREATE_SUPPORT(0);
    srch3test::Srch3Test::TearDown();
  }

 public:
  // An all-anti chain: atoms 1 and 5 are 5.03 A apart; turning its inner
  // bonds brings them closer.
  static std::string pentane() {
    return "CCCCC" + coords({{0, 0, 0}, {1.257, 0.889, 0}, {2.514, 0, 0}, {3.771, 0.889, 0}, {5.028, 0, 0}});
  }
  // A flat ring: atoms 1 and 4 are 2.8 A apart whatever turns.
  static std::string benzene() {
    std::vector<std::vector<double>> ring;
    for (int i = 0; i < 6; ++i) ring.push_back({1.4 * std::cos(i * M_PI / 3), 1.4 * std::sin(i * M_PI / 3), 0.0});
    return "C[1]:C:C:C:C:C:@1" + coords(ring);
  }
};

// A constraint over atoms of one query structure, measured on one hit.
struct AtomConstraint {
  Query q;
  int ct = -1, c = -1;
  Bound b;
  // The constraint is created without items, and the items are then written straight into its
  // record, up to four for a dihedral. The options are filled in before the handle is opened, and
  // the pattern search runs only if opening succeeded.
  bool open(const char *pattern, Structure &s, int type, const std::vector<PdItemRef> &items, double value,
            double tolerance, int flexible = 0) {
    ct = q.ct(pattern);
    c = q.constraint(type, ct, {});
    for (size_t i = 0; i < items.size(); ++i) q.pd->constraints.records[c].items[i] = items[i];
    q.pd->constraints.records[c].value = value;
    q.pd->constraints.records[c].tolerance = tolerance;
    b.options.flexible = flexible;
    b.options.iterationDivisor = 1;
    return b.open(q, s.ct) && dbSrch3Do2dSearch(b.h, ct, 0) == 1;
  }
  const Srch3ConstraintSlot &slot() const { return b.h->constraintSlots[c]; }
};

// In a rigid search, state 2 means within tolerance and state 1 violated. The limit itself is
// accepted: a distance of 6 against 5 with tolerance 1 deviates by exactly 1.0 and passes. The
// dihedral is compared around the circle: 175 against -175 differs by 350 degrees, which folds to
// 10 and fits within 15. Coincident points define no angle, so they count as violated although the
// deviation is 0.
TEST_F(Srch3Constraints, MeasuresEachShapeAndClassifiesByTolerance) {
  struct Case {
    const char *what;
    std::string structure;
    const char *pattern;
    int type;
    std::vector<PdItemRef> items;
    double value, tolerance;
    double deviation;
    int state;
  };
  // A chain whose dihedral 1-2-3-4 measures 175 degrees.
  double turn = 175.0 * M_PI / 180.0;
  std::string dihedral =
      "CCCC" + coords({{1, 0, 0}, {0, 0, 0}, {0, 0, 1.5}, {std::cos(turn), std::sin(turn), 1.5}});
  std::vector<Case> cases = {
      {"distance at value plus tolerance", "CO" + coords({{0, 0, 0}, {6, 0, 0}}), "CO", PdConstraintDistPointPoint,
       {atom(1), atom(2)}, 5.0, 1.0, 1.0, 2},
      {"rigid distance outside", "CO" + coords({{0, 0, 0}, {7, 0, 0}}), "CO", PdConstraintDistPointPoint,
       {atom(1), atom(2)}, 5.0, 1.0, 2.0, 1},
      {"dihedral across the fold", dihedral, "CCCC", PdConstraintDihedral, {atom(1), atom(2), atom(3), atom(4)},
       -175.0, 15.0, 10.0, 2},
      {"angle of three points", "CCO" + coords({{1, 0, 0}, {0, 0, 0}, {0, 1, 0}}), "CCO", PdConstraintAngle3Points,
       {atom(1), atom(2), atom(3)}, 80.0, 5.0, 10.0, 1},
      {"coincident points are violated", "CO" + coords({{1, 1, 1}, {1, 1, 1}}), "CO", PdConstraintAngle3Points,
       {atom(1), atom(1), atom(2)}, 90.0, 5.0, 0.0, 1},
  };
  for (const Case &k : cases) {
    Structure s(k.structure);
    AtomConstraint a;
    ASSERT_TRUE(a.open(k.pattern, s, k.type, k.items, k.value, k.tolerance)) << k.what;
    // Both of the hits of a symmetric pattern measure the same.
    a.b.h->patternSlots[a.ct].currentHit = 0;
    int iterations = gSrch3Iterations;
    int state = 0;
    ASSERT_EQ(dbSrch3GetConstrStatus(a.b.h, a.c, &state), 1) << k.what;
    EXPECT_EQ(state, k.state) << k.what;
    EXPECT_NEAR(std::fabs(a.slot().deviation), k.deviation, 1e-2) << k.what;
    EXPECT_EQ(gSrch3Iterations, iterations) << k.what << ": a rigid search fits nothing";
    // The distance slot is created on demand, so a rigid search leaves it null.
    EXPECT_EQ(a.b.h->distanceSlot, nullptr) << k.what;
    EXPECT_FALSE(UTL_ERROR_IS_SET()) << k.what;
  }
}

// State 1 is given when the pattern has no current hit, and state 4 when the constraint cannot be
// decided yet, because a feature is unassigned or the current node comes too early. Null handles
// and bad indices fail with 0 and a trace.
TEST_F(Srch3Constraints, MissingHitsAndFeaturesGiveStatesAndBadInputFails) {
  Structure s("CO" + coords({{0, 0, 0}, {6, 0, 0}}));
  Query q;
  int c0 = q.ct("C"), c1 = q.ct("O");
  int fc = q.feature(PdFeatureCentroid, c0, {atom(1)});
  int fo = q.feature(PdFeatureCentroid, c1, {atom(1)});
  int byFeatures = q.constraint(PdConstraintDistPointPoint, -1, {feat(fc), feat(fo)});
  int byAtoms = q.constraint(PdConstraintDistPointPoint, c0, {atom(1), atom(1)});
  Bound b;
  ASSERT_TRUE(b.open(q, s.ct));
  ASSERT_EQ(dbSrch3Do2dSearch(b.h, c0, 0), 1);
  ASSERT_EQ(dbSrch3Do2dSearch(b.h, c1, 0), 1);
  int state = 0;
  b.h->patternSlots[c0].currentHit = -1;
  ASSERT_EQ(dbSrch3GetConstrStatus(b.h, byAtoms, &state), 1);
  EXPECT_EQ(state, 1) << "no current hit";
  b.place(fc, 0);
  ASSERT_EQ(dbSrch3GetConstrStatus(b.h, byFeatures, &state), 1);
  EXPECT_EQ(state, 4) << "an unassigned feature";
  b.place(fo, 0);
  // Both features are placed by now, so the node number alone is what holds the check back.
  gSrch3CurrentNode = b.h->constraintSlots[byFeatures].checkNode - 1;
  ASSERT_EQ(dbSrch3GetConstrStatus(b.h, byFeatures, &state), 1);
  EXPECT_EQ(state, 4) << "checkable only from a later node";
  gSrch3CurrentNode = 1000;
  // The same pair of candidates gave state 4 a moment ago and now gives 2, so an undecided state
  // must not be remembered as the answer.
  ASSERT_EQ(dbSrch3GetConstrStatus(b.h, byFeatures, &state), 1);
  EXPECT_EQ(state, 2);

  EXPECT_EQ(dbSrch3UpdateConstraint(nullptr, 0), 0);
  EXPECT_TRUE(traced("dbSrch3UpdateConstraint"));
  UTL_ERROR_CLEAR();
  // The query has two constraints, 0 and 1, which makes 2 the first index out of range.
  EXPECT_EQ(dbSrch3GetConstrStatus(b.h, 2, &state), 0);
  EXPECT_TRUE(traced("dbSrch3GetConstrStatus"));
  UTL_ERROR_CLEAR();

  // Inside a fit a fitted slot must be there.
  b.h->fitting = 1;
  EXPECT_EQ(dbSrch3UpdateConstraint(b.h, byFeatures), 0);
  EXPECT_TRUE(UTL_ERROR_IS("No_Active_Dt"));
  EXPECT_TRUE(traced("dbSrch3UpdateConstraint (5487)"));
  UTL_ERROR_CLEAR();
  b.h->fitting = 0;
}

// With flexibility on, a violated distance is tried with a fit before it is rejected, and state 3
// means the fit reached it. The chain can shrink from 5.03 to 3.8 by turning its bonds. The ring
// distance stays at 2.8, while 4.0 with tolerance 0.3 needs at least 3.7, so it remains in state
// 1.
TEST_F(Srch3Constraints, FlexibleDistancesAreTriedOnSlotZeroAndMemoised) {
  struct Case {
    const char *what;
    std::string structure;
    const char *pattern;
    PdItemRef far;
    double value;
    int state;
  };
  std::vector<Case> cases = {
      {"a chain turns", pentane(), "CCCCC", atom(5), 3.8, 3},
      {"a ring stays", benzene(), "C:C:C:C:C:C", atom(4), 4.0, 1},
  };
  for (const Case &k : cases) {
    Structure s(k.structure);
    AtomConstraint a;
    ASSERT_TRUE(a.open(k.pattern, s, PdConstraintDistPointPoint, {atom(1), k.far}, k.value, 0.3, 1)) << k.what;
    a.b.h->patternSlots[a.ct].currentHit = 0;
    int iterations = gSrch3Iterations;
    int state = 0;
    ASSERT_EQ(dbSrch3GetConstrStatus(a.b.h, a.c, &state), 1) << k.what;
    EXPECT_EQ(state, k.state) << k.what;
    if (k.state == 3) {
      EXPECT_GT(gSrch3Iterations, iterations) << k.what;
    }
    EXPECT_NE(a.b.h->distanceSlot, nullptr) << k.what;
    // Both counters are noted before the second, identical request. If either one moves, the
    // answer was worked out again instead of being read from the memo.
    long measured = gSrch3Measurements;
    iterations = gSrch3Iterations;
    ASSERT_EQ(dbSrch3GetConstrStatus(a.b.h, a.c, &state), 1) << k.what;
    EXPECT_EQ(state, k.state) << k.what;
    EXPECT_EQ(gSrch3Measurements, measured) << k.what << ": answered by the memo";
    EXPECT_EQ(gSrch3Iterations, iterations) << k.what;
  }
}

TEST_F(Srch3Constraints, MemoRowsKeepTheirStatesWhenCandidateCountsGrow) {
  Structure s("CCCC" + coords({{0, 1.5, 0}, {1.5, 0, 0}, {1.5, 1.5, 0}, {0, 0, 1.5}}));
  Query q;
  int cts[3] = {q.ct("C"), q.ct("C"), q.ct("C")};
  int f[3];
  for (int i = 0; i < 3; ++i) f[i] = q.feature(PdFeatureCentroid, cts[i], {atom(1)});
  int c = q.constraint(PdConstraintAngle3Points, -1, {feat(f[0]), feat(f[1]), feat(f[2])});
  q.pd->constraints.records[c].value = 90.0;
  q.pd->constraints.records[c].tolerance = 1.0;
  Bound b;
  ASSERT_TRUE(b.open(q, s.ct));
  for (int ct : cts) ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 0), 1);
  int counts[3] = {2, 3, 4};
  // Each pattern hits all four atoms, but the counts are set by hand to 2, 3 and 4 so that the
  // memo has a known layout: one row for each pair of candidates of the first two features, 2 * 3
  // = 6 rows.
  for (int i = 0; i < 3; ++i) b.h->featureStatus[f[i]].candidateCount = counts[i];
  auto stateAt = [&](int x, int y, int z) {
    b.place(f[0], x);
    b.place(f[1], y);
    b.place(f[2], z);
    int state = 0;
    EXPECT_EQ(dbSrch3GetConstrStatus(b.h, c, &state), 1);
    return state;
  };
  int right = stateAt(1, 2, 0);  // 90 degrees at atom 3 between atoms 2 and 1
  int other = stateAt(0, 2, 1);
  EXPECT_EQ(right, 2);
  EXPECT_EQ(b.h->constraintSlots[c].memoRows, 6);
  // The uncapped search finds more candidates of the first feature.
  b.h->featureStatus[f[0]].candidateCount = 40;
  long measured = gSrch3Measurements;
  // Growing the first count from 2 to 40 changes the layout to 40 * 3 = 120 rows. States stored
  // under the old layout have to be moved to their new places, or these two requests would be
  // measured again or read a wrong cell.
  EXPECT_EQ(stateAt(1, 2, 0), right);
  EXPECT_EQ(stateAt(0, 2, 1), other);
  EXPECT_EQ(gSrch3Measurements, measured) << "both answered by the re-laid memo";
  EXPECT_EQ(b.h->constraintSlots[c].memoRows, 120);
  EXPECT_EQ(b.h->featureStatus[f[1]].candidateCount, 3);
  stateAt(0, 1, 3);
  EXPECT_EQ(gSrch3Measurements, measured + 1) << "a new combination is measured";
}

TEST_F(Srch3Constraints, InsideAFitValuesAreReusedUntilTheirAtomsMove) {
  Structure s(pentane());
  AtomConstraint a;
  ASSERT_TRUE(a.open("CCCCC", s, PdConstraintDistPointPoint, {atom(1), atom(5)}, 3.8, 0.3, 1));
  Srch3Handle *h = a.b.h;
  h->patternSlots[a.ct].currentHit = 0;
  // The reachability fit gives slot 0 its two point features.
  ASSERT_EQ(dbSrch3UpdateConstraint(h, a.c), 1);
  DtSupport *dt = h->distanceSlot;
  ASSERT_NE(dt, nullptr);
  // The reachability fit may have turned bonds, so the conformation is reset; the first value
  // below relies on the original distance of 5.028.
  ASSERT_EQ(DB_DT_RESET_CONF(dt), 1);
  int variables = 0;
  ASSERT_EQ(DB_DT_GET_COUNTS(dt, &variables, nullptr, nullptr, nullptr), 1);
  ASSERT_GT(variables, 0);
  DB_DT_SET_REFERENCE(dt);
  // The fitted slot is set along with the flag, because an update inside a fit fails without one.
  h->fittedSlot = dt;
  h->fitting = 1;
  ASSERT_EQ(dbSrch3UpdateConstraint(h, a.c), 1);
  double first = a.slot().deviation;
  // Inside a fit the deviation is given in units of the tolerance and reduced by 0.9: 1.228 / 0.3
  // is about 4.093, which leaves 3.193. Outside a fit, the rigid cases above show the plain
  // difference.
  EXPECT_NEAR(first, (5.028 - 3.8) / 0.3 - 0.9, 1e-3);
  long measured = gSrch3Measurements;
  ASSERT_EQ(dbSrch3UpdateConstraint(h, a.c), 1);
  EXPECT_EQ(gSrch3Measurements, measured) << "same conformation";
  EXPECT_DOUBLE_EQ(a.slot().deviation, first);
  // A turn of the middle bond moves atom 5: the value is measured afresh.
  ASSERT_EQ(DB_DT_MODIFY_ONE_ROT_BOND(dt, 0, 1.0), 1);
  ASSERT_EQ(dbSrch3UpdateConstraint(h, a.c), 1);
  EXPECT_EQ(gSrch3Measurements, measured + 1);
  // The all-anti chain is at its longest, so turning an inner bond shortens the distance towards
  // 3.8 and the deviation drops.
  EXPECT_LT(a.slot().deviation, first);
  // The handle leaves fit mode and lets go of the slot before the clean-up of the test begins.
  h->fitting = 0;
  h->fittedSlot = nullptr;
}

}  // namespace
