// The goodness of fit, the starting alignment, the mid-search checks, the
// final check and the fitted coordinates of a hit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "srch3_bound_fixture.h"
#include "srch3_fit_internal.h"
#include "srch3_geometry_internal.h"
#include "srch3_sites_internal.h"
#include "support/alloc_sweep.h"
#include "support/shared_data.h"

namespace {

// Exercises the last stages of a 3D search: scoring a fitted pose, aligning and checking it,
// recording it as a hit and reading that hit back. A test builds a structure and a query, opens a
// bound search, runs the 2D search and places a hit on its features before it calls the stage
// under test. The stages talk through fields of the search handle, such as the fitted slot and the
// fitting flag, and through gSrch3 globals. Fitting slots 0 to 3 and those globals outlive a test,
// so the fixtures reset them and grow the slot buffers before heap counting starts.
std::vector<std::string> ligandTexts() { return kpxtest::sharedDataLines("ligands3d.kpx"); }

// A short chain in the plane z = 0.
const std::string kChain = "CCCO" + coords({{0, 0, 0}, {1.5, 0, 0}, {2.25, 1.3, 0}, {3.75, 1.3, 0}});

// Fitting slots 0 to 3 keep their buffers for the process: they are grown
// once, by a check and a final check on each molecule of these tests, before
// the heap is counted.
void exerciseSlots(const std::string &text) {
  Structure s(text);
  // Both settings are run because the rigid and the flexible search are separate option values,
  // and a buffer first grown inside a test would appear as heap growth there.
  for (int flexible : {0, 1}) {
    Query q;
    // The pattern is the molecule's own text up to the coordinate block, so the query matches the
    // whole molecule. Without a '<' the find gives npos and the full text is taken.
    int ct = q.ct(text.substr(0, text.find('<')).c_str());
    int atoms = s.ct->atomCount;
    int f1 = q.feature(PdFeatureCentroid, ct, {atom(1)});
    int f2 = q.feature(PdFeatureCentroid, ct, {atom(atoms)});
    // One distance between two features and one angle between atoms are both present, so the
    // checks have both kinds of constraint to work through.
    int c = q.constraint(PdConstraintDistPointPoint, -1, {feat(f1), feat(f2)});
    q.pd->constraints.records[c].value = 3.0;
    int a = q.constraint(PdConstraintAngle3Points, ct, {atom(1), atom(2), atom(atoms)});
    q.pd->constraints.records[a].value = 100.0;
    q.pd->features.records[f1].hasTarget = 1;
    Bound b;
    // Options must be set before open. Restarts, the bump check and the amide tolerance are
    // switched on here so that the warming run covers more than the default options would.
    b.options.flexible = flexible;
    b.options.bumpCheck = 1;
    b.options.amideTolerance = 10.0;
    b.options.restarts = 2;
    b.options.iterationDivisor = 10;
    // This is only preparation, so a molecule that cannot be opened or matched is passed over
    // without failing. The calls that follow ignore their results for the same reason, and the
    // error state is cleared after them so that it does not reach the first real test.
    if (!b.open(q, s.ct) || !dbSrch3Do2dSearch(b.h, ct, 1)) continue;
    b.place(f1, 0);
    b.place(f2, 0);
    int status = 0;
    dbSrch3GetConstrStatus(b.h, c, &status);
    UTL_ERROR_CLEAR();
    dbSrch3CheckAllConstraints(b.h, &status);
    UTL_ERROR_CLEAR();
    dbSrch3FinalCheck(b.h, &status);
    UTL_ERROR_CLEAR();
    double *out = nullptr;
    // Hit 0 exists only if the final check recorded something; output for a missing hit number is
    // an error.
    if (b.h->hitCount > 0) DB_SRCH3_OUTPUT_COORDS(b.h, 0, &out);
    UTL_ERROR_CLEAR();
  }
}

// Gives a test known globals and fitting slots without queries. The base SetUp runs last, after
// warming and slot clearing, so that neither is charged to the test. Derived fixtures that warm
// more buffers must respect the same order or start the count again.
class Srch3Final : public srch3test::Srch3Test {
 protected:
  void SetUp() override {
    // The flag is static, so warming happens once per process, also when a derived fixture calls
    // this SetUp.
    static bool warm = false;
    // These globals are process-wide and tests write to them directly, for example the fit stage
    // and the constraint flag, so values left by an earlier test are replaced here.
    gSrch3Environment = srch3ReadEnvironment();
    gSrch3CurrentNode = 1000;
    gSrch3FitConstraints = 0;
    gSrch3FitStage = 0;
    if (!warm) {
      std::vector<std::string> texts = {kChain};
      std::vector<std::string> ligands = ligandTexts();
      for (size_t i = 0; i < ligands.size() && i < 3; ++i) texts.push_back(ligands[i]);
      // In the second round a molecule meets slots that have already held the others, so growth
      // caused by switching between molecules of different size also happens before counting.
      for (int round = 0; round < 2; ++round)
        for (const std::string &text : texts) exerciseSlots(text);
      UTL_ERROR_CLEAR();
      warm = true;
    }
    // DB_DT_CREATE_SUPPORT hands back the slot's support, from which the query of an earlier test
    // is then removed. The slot's buffers are meant to stay.
    for (int slot = 0; slot <= 3; ++slot) DB_DT_REMOVE_QUERY(DB_DT_CREATE_SUPPORT(slot));
    srch3test::Srch3Test::SetUp();
  }
  // The queries are taken off the slots before the base TearDown, because the slots live on after
  // the test while its query does not.
  void TearDown() override {
    for (int slot = 0; slot <= 3; ++slot) DB_DT_REMOVE_QUERY(DB_DT_CREATE_SUPPORT(slot));
    srch3test::Srch3Test::TearDown();
  }
};

// Asks that a feature lie within a tolerance of a fixed point, and returns the new constraint's
// index. The point needs three values. The tests add these before opening the search, while the
// query is still being built.
int spatialPoint(Query &q, int feature, std::vector<double> point, double tolerance) {
  int index = -1;
  DB_PD_CREATE_SPATIAL_CONSTRAINT(q.pd, PdSpatialPoint, &index);
  PdSpatialConstraint &sp = q.pd->spatialConstraints.records[index];
  sp.ctIndex = -1;
  sp.item = feat(feature);
  for (int k = 0; k < 3; ++k) sp.point[k] = point[k];
  sp.tolerance = tolerance;
  return index;
}

// With a single matched pair there is nothing to fix an orientation, so the start is a shift: the
// centre is the matched atom and the translation is target minus atom. For an atom at the origin
// and the target (0, 2, 0) the translation is (0, 2, 0).
TEST_F(Srch3Final, AlignmentCarriesMatchedPointsOntoTheQuery) {
  Structure s(kChain);
  Query q;
  int ct = q.ct("CCCO");
  int f = q.feature(PdFeatureCentroid, ct, {atom(1)});
  spatialPoint(q, f, {0, 2, 0}, 1.0);
  Bound b;
  ASSERT_TRUE(b.open(q, s.ct));
  ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 0), 1);
  // The hit whose first atom sits at (1.5, 0, 0) is not needed: move the chain.
  b.place(f, 0);
  double atom1[3];
  int defined = 0;
  // The atom's position is read through the feature's own item, so the expected values follow
  // whatever atom the hit maps to and not an assumed numbering.
  ASSERT_EQ(dbSrch3FeatRefVal(b.h, &b.h->featureStatus[f].items[0], atom1, nullptr, &defined), 1);
  DtSupport *dt = srch3BindFittingSlot(b.h, 3, b.h->coordinates, 1);
  ASSERT_NE(dt, nullptr);
  ASSERT_EQ(dbSrch3InitAlignment(b.h, dt), 1);
  double rotation[9], centre[3], translation[3];
  DB_DT_GET_ROTTRANS(dt, rotation, centre, translation);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(centre[k], atom1[k], 1e-12);
    EXPECT_NEAR(translation[k], (k == 1 ? 2.0 : 0.0) - atom1[k], 1e-12);
  }
  EXPECT_EQ(dbSrch3InitAlignment(nullptr, dt), 0);
  EXPECT_TRUE(traced("dbSrch3InitAlignment"));
  UTL_ERROR_CLEAR();
}

// Atoms 1 and 4 of the chain are sqrt(3.75^2 + 1.3^2), about 3.97 apart, while the constraint asks
// for 10. The slot is bound but never fitted, so the violation stands when the score is taken.
TEST_F(Srch3Final, GoodnessOfFitCountsAViolatedConstraintAsUnreachable) {
  Structure s(kChain);
  Query q;
  int ct = q.ct("CCCO");
  int c = q.constraint(PdConstraintDistPointPoint, ct, {atom(1), atom(4)});
  q.pd->constraints.records[c].value = 10.0;
  Bound b;
  ASSERT_TRUE(b.open(q, s.ct));
  ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 0), 1);
  // The constraint names pattern atoms directly and no feature is placed, so the structure's
  // current hit has to be chosen by hand before those atoms can be mapped.
  b.h->patternSlots[ct].currentHit = 0;
  DtSupport *dt = srch3BindFittingSlot(b.h, 3, b.h->coordinates, 1);
  ASSERT_NE(dt, nullptr);
  // Scoring needs the handle to know which slot holds the moving coordinates and that a fit is in
  // progress; otherwise distances would be measured elsewhere than in this slot.
  b.h->finalSlot = b.h->fittedSlot = dt;
  b.h->fitting = 1;
  gSrch3FitConstraints = 1;
  double sum = 0.0;
  int status = -1, count = 0;
  ASSERT_EQ(dbSrch3GoodnessOfFit(dt, &sum, &status, &count, b.h), 1);
  // A violated constraint is not scored by its size but by a huge sum, which no ordinary deviation
  // can match, together with status 2.
  EXPECT_GE(sum, 1e100);
  EXPECT_EQ(status, 2);
  EXPECT_GE(count, 1);
  // The flag and the slot pointer are put back before the handle goes away, as they describe a fit
  // that is over.
  b.h->fitting = 0;
  b.h->fittedSlot = nullptr;
  EXPECT_EQ(dbSrch3GoodnessOfFit(dt, &sum, &status, &count, nullptr), 0);
  UTL_ERROR_CLEAR();
}

// The two features are 1.5 apart and their targets 10, so by the triangle inequality the two
// misses add up to at least 8.5 and one is at least 4.25, far over the tolerance of 0.5. Three
// combinations run: no restarts, three restarts in place, and three restarts with free motion.
TEST_F(Srch3Final, InPlaceFailureIsFinalAndRestartsKeepTheBestPose) {
  // Two features 1.5 A apart whose POINTs lie 10 A apart: no motion fits.
  Structure s(kChain);
  // Zero restarts must come first: that pass stores the score with which the later pass with three
  // restarts is compared.
  for (int restarts : {0, 3}) {
    for (int inPlace : {1, 0}) {
      if (inPlace && restarts == 0) continue;
      Query q;
      int ct = q.ct("CCCO");
      int f1 = q.feature(PdFeatureCentroid, ct, {atom(1)});
      int f2 = q.feature(PdFeatureCentroid, ct, {atom(2)});
      spatialPoint(q, f1, {0, 0, 0}, 0.5);
      spatialPoint(q, f2, {10, 0, 0}, 0.5);
      Bound b;
      b.options.inPlace = inPlace;
      b.options.restarts = restarts;
      b.options.iterationDivisor = 1;
      ASSERT_TRUE(b.open(q, s.ct));
      ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 0), 1);
      b.place(f1, 0);
      b.place(f2, 0);
      int status = -1;
      int iterations = gSrch3Iterations;
      UTL_MATH_SRAND(7);
      // The seed is fixed so that the random draws made inside the final check can be counted from
      // outside by looking at the next number in the sequence.
      ASSERT_EQ(dbSrch3FinalCheck(b.h, &status), 1);
      // Each restart turns the slot about three axes by random angles.
      int next = UTL_MATH_IRAND();
      UTL_MATH_SRAND(7);
      // After reseeding, as many numbers are thrown away as the check should have drawn: 3 x 3 = 9
      // for three free restarts, none in place or without restarts. Equal next numbers then prove
      // the count.
      for (int turns = inPlace ? 0 : 3 * restarts; turns > 0; --turns) UTL_MATH_IRAND();
      EXPECT_EQ(UTL_MATH_IRAND(), next) << "restarts " << restarts << " in place " << inPlace;
      EXPECT_EQ(b.h->hitCount, 0);
      EXPECT_EQ(b.h->fitting, 0);
      DtSupport *dt = b.h->finalSlot;
      ASSERT_NE(dt, nullptr);
      double rotation[9], centre[3], translation[3];
      DB_DT_GET_ROTTRANS(dt, rotation, centre, translation);
      if (inPlace) {
        // In place, the failure gets status 2 and the rotation is still the identity. With free
        // motion the same impossible targets give status 1, after iterations have been spent.
        EXPECT_EQ(status, 2);
        EXPECT_DOUBLE_EQ(rotation[0], 1.0) << "no restart turned the slot";
        continue;
      }
      EXPECT_EQ(status, 1);
      EXPECT_GT(gSrch3Iterations, iterations);
      // The pose left scores no worse than the first fit's.
      gSrch3FitConstraints = 0;
      // The pose is scored again by the test with these globals set explicitly, so that both runs
      // are measured in the same way whatever the final check left in them.
      gSrch3FitStage = 2;
      double sum = 0.0;
      int fitStatus = 0, count = 0;
      b.h->fitting = 1;
      ASSERT_EQ(dbSrch3GoodnessOfFit(dt, &sum, &fitStatus, &count, b.h), 1);
      b.h->fitting = 0;
      // The static keeps the first run's score across loop passes. Deviations are compared per
      // term, and the small margin absorbs rounding only.
      static double firstScore = 0.0;
      if (restarts == 0)
        firstScore = sum / count;
      else
        EXPECT_LE(sum / count, firstScore + 1e-9);
    }
  }
}

// The centroid of the four atoms is x = (0 + 1.5 + 2.25 + 3.75) / 4 = 1.875 and y = (0 + 0 + 1.3 +
// 1.3) / 4 = 0.65. The first final check succeeds at once and stores this as the target, which
// changes the query itself for later matches.
TEST_F(Srch3Final, AQueryWithoutGeometryTakesItsFirstMatchAsTargets) {
  Structure s(kChain);
  Query q;
  int ct = q.ct("CCCO");
  int f = q.feature(PdFeatureCentroid, ct, {atom(1), atom(2), atom(3), atom(4)});
  Bound b;
  b.options.iterationDivisor = 1;
  ASSERT_TRUE(b.open(q, s.ct));
  ASSERT_EQ(q.pd->noTargetGeometry, 1);
  ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 0), 1);
  b.place(f, 0);
  int status = -1;
  ASSERT_EQ(dbSrch3FinalCheck(b.h, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(b.h->hitCount, 1);
  // The flag is cleared once targets exist, so the next match is compared with them and does not
  // replace them.
  EXPECT_EQ(q.pd->noTargetGeometry, 0);
  const PdFeature &feature = q.pd->features.records[f];
  EXPECT_EQ(feature.hasTarget, 1);
  EXPECT_NEAR(feature.targetPoint[0], 1.875, 1e-9);
  EXPECT_NEAR(feature.targetPoint[1], 0.65, 1e-9);
  double *queryCoords = nullptr;
  int count = 0;
  ASSERT_NE(DB_CT_GET_CT_ATTR(q.pd->structures.records[ct], CtCtCoord3d, &queryCoords, &count), 0);
  ASSERT_NE(queryCoords, nullptr);
  // The pattern slot points at the query structure's own coordinate array, not at a copy, so the
  // two must live equally long.
  EXPECT_EQ(b.h->patternSlots[ct].coordinates, queryCoords);
  // The next match is fitted against those targets.
  int iterations = gSrch3Iterations;
  ASSERT_EQ(dbSrch3FinalCheck(b.h, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(b.h->hitCount, 2);
  // The same match already lies on its targets, so it may need no iteration; the counter is only
  // required not to fall.
  EXPECT_GE(gSrch3Iterations, iterations);
}

// The unfitted chain already meets the values: the distance is about 3.97 against 3.5 with
// tolerance 1, and the angle at atom 2 is about 150 degrees. What differs between the cases is
// which slot does the work, which the handle shows afterwards in fittedSlot.
TEST_F(Srch3Final, ChecksFitDistancesOnTheLightSlotAndOtherTypesOnTheFullOne) {
  Structure s(kChain);
  struct Case {
    const char *what;
    int type;
    std::vector<PdItemRef> items;
    double value;
    bool lightFitted;
    double amideTolerance;
  };
  for (const Case &k :
       {Case{"distances only", PdConstraintDistPointPoint, {atom(1), atom(4)}, 3.5, true, 0.0},
        Case{"distances with an amide pass", PdConstraintDistPointPoint, {atom(1), atom(4)}, 3.5, true, 10.0},
        Case{"angles only", PdConstraintAngle3Points, {atom(1), atom(2), atom(4)}, 150.0, false, 0.0}}) {
    Query q;
    int ct = q.ct("CCCO");
    int c = q.constraint(k.type, ct, {});
    // The constraint is created without items and its record filled afterwards, which must be
    // finished before the search is opened.
    for (size_t i = 0; i < k.items.size(); ++i) q.pd->constraints.records[c].items[i] = k.items[i];
    q.pd->constraints.records[c].value = k.value;
    q.pd->constraints.records[c].tolerance = 1.0;
    Bound b;
    b.options.flexible = 1;
    b.options.iterationDivisor = 10;
    b.options.amideTolerance = k.amideTolerance;
    ASSERT_TRUE(b.open(q, s.ct)) << k.what;
    ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 0), 1);
    b.h->patternSlots[ct].currentHit = 0;
    int status = -1, iterations = gSrch3Iterations;
    ASSERT_EQ(dbSrch3CheckAllConstraints(b.h, &status), 1) << k.what;
    EXPECT_EQ(status, 0) << k.what;
    ASSERT_NE(b.h->checkSlot, nullptr);
    // Distances alone are settled on the check slot. The angle needs the search slot, so
    // fittedSlot ends there, although a check slot exists in that case too.
    EXPECT_EQ(b.h->fittedSlot, k.lightFitted ? b.h->checkSlot : b.h->searchSlot) << k.what;
    EXPECT_EQ(b.h->fitting, 0);
    // The divisor of 10 shortens the fits; the limit works out at 2 x 100 + 75 = 275 iterations
    // for the whole check.
    EXPECT_LE(gSrch3Iterations - iterations, 2 * 1000 / 10 + 75) << k.what;
    // The amide setting stays visible on the check slot after the call: on for the tolerance of
    // 10, off for 0.
    EXPECT_EQ(b.h->checkSlot->amideOn, k.amideTolerance > 0.0 ? 1 : 0) << k.what << ": the amide pass";
  }
}

// A known rigid motion is applied to the molecule and the fit has to undo it. The targets are
// three atoms at their old positions, so a pose that meets them exactly is known to exist.
TEST_F(Srch3Final, RealMoleculesAreFittedBackOntoTheirOwnAtomTargets) {
  std::vector<std::string> ligands = ligandTexts();
  if (ligands.empty()) GTEST_SKIP() << "shared data not available";
  for (size_t m = 0; m < ligands.size() && m < 3; ++m) {
    const std::string &text = ligands[m];
    std::string pattern = text.substr(0, text.find('<'));
    Structure moved(text);
    ASSERT_NE(moved.ct, nullptr);
    double *xyz = nullptr;
    int count = 0;
    ASSERT_NE(DB_CT_GET_CT_ATTR(moved.ct, CtCtCoord3d, &xyz, &count), 0);
    int atoms = moved.ct->atomCount;
    // The copy is taken before the array is changed, because xyz is the structure's own coordinate
    // array and the loop below overwrites it.
    std::vector<double> original(xyz, xyz + 3 * atoms);
    // Turned by 30 degrees about z and moved by 2 A along x.
    double c = std::cos(M_PI / 6), sn = std::sin(M_PI / 6);
    for (int a = 0; a < atoms; ++a) {
      double x = original[3 * a], y = original[3 * a + 1];
      xyz[3 * a] = c * x - sn * y + 2.0;
      xyz[3 * a + 1] = sn * x + c * y;
    }
    Query q;
    int ct = q.ct(pattern.c_str());
    ASSERT_GE(ct, 0);
    // The first, middle and last atoms are usually well spread, and three points not on one line
    // fix a rigid motion.
    std::vector<int> picked = {1, atoms / 2, atoms};
    std::vector<int> features;
    for (int a : picked) features.push_back(q.feature(PdFeatureCentroid, ct, {atom(a)}));
    Bound b;
    b.options.iterationDivisor = 1;
    ASSERT_TRUE(b.open(q, moved.ct)) << m;
    ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 1), 1);
    // Each target is the original position of the atom the hit maps to.
    std::vector<int> mapped;
    for (size_t i = 0; i < picked.size(); ++i) {
      // A symmetric molecule can match its own pattern in more than one way, so pattern atom a
      // need not be molecule atom a. Targets therefore follow the mapping, which is only known
      // after the 2D search. Atom numbers start at 1, hence the subtraction when indexing
      // coordinates.
      int target = DB_SRCH2_GET_ATOM_MAPPING(picked[i], b.h->patternSlots[ct].hits, 0, 0);
      ASSERT_GT(target, 0);
      mapped.push_back(target);
      PdFeature &feature = q.pd->features.records[features[i]];
      feature.hasTarget = 1;
      for (int k = 0; k < 3; ++k) feature.targetPoint[k] = original[3 * (target - 1) + k];
      b.place(features[i], 0);
    }
    // The query had no targets when it was opened, so it was marked as having no geometry. Left
    // set, the final check would take the moved pose as its targets and the test would prove
    // nothing.
    q.pd->noTargetGeometry = 0;
    // At the original coordinates the targets are met exactly.
    DtSupport *still = srch3BindFittingSlot(b.h, 3, original.data(), 1);
    ASSERT_NE(still, nullptr);
    b.h->fittedSlot = still;
    int flag = -1, terms = 0;
    EXPECT_NEAR(dbSrch3GetTargetDiscrepancies(b.h, still, &flag, 1.0, 15.0, &terms), 0.0, 1e-9);
    EXPECT_EQ(terms, 3);
    EXPECT_EQ(flag, 0);
    // The trial binding is dropped, so the final check starts from the moved coordinates and not
    // from a slot that already fits.
    b.h->fittedSlot = nullptr;
    DB_DT_CREATE_SUPPORT(3);

    int status = -1;
    ASSERT_EQ(dbSrch3FinalCheck(b.h, &status), 1) << m;
    EXPECT_EQ(status, 0) << m;
    ASSERT_EQ(b.h->hitCount, 1) << m;
    double *fitted = nullptr;
    ASSERT_EQ(DB_SRCH3_OUTPUT_COORDS(b.h, 0, &fitted), 1);
    for (size_t i = 0; i < mapped.size(); ++i) {
      // Fitted and original coordinates are both indexed by molecule atom, so the mapped number is
      // used on both sides.
      double d = srch3test::distance(fitted + 3 * (mapped[i] - 1), original.data() + 3 * (mapped[i] - 1));
      EXPECT_LE(d, 1.0) << "molecule " << m << " target " << i;
    }
    double *again = nullptr;
    ASSERT_EQ(DB_SRCH3_OUTPUT_COORDS(b.h, 0, &again), 1);
    // A second request returns the same array, so the caller must not free it or treat it as a
    // private copy.
    EXPECT_EQ(again, fitted);
    EXPECT_EQ(DB_SRCH3_OUTPUT_COORDS(b.h, 1, &again), 0);
    EXPECT_TRUE(UTL_ERROR_IS("Bad_Hit_Number"));
    EXPECT_TRUE(traced("DB_SRCH3_OUTPUT_COORDS"));
    UTL_ERROR_CLEAR();
  }
}


// A placed one-feature hit on the chain, recorded with chosen scores.
struct Recorder {
  // Members are destroyed in reverse order: the bound search goes first, then the query and the
  // structure it was opened on. Reordering these members would break that.
  Structure s{kChain};
  Query q;
  Bound b;
  int ct = -1, f = -1;
  int second = -1; // a second feature on the same structure, when asked
  // Features and options have to be in place before the search is opened, and a hit can only be
  // placed after the 2D search. Returns false if opening or searching fails, so callers must
  // assert it before recording.
  bool open(int maxHits, int keepBest, int score, bool twoFeatures = false) {
    ct = q.ct("CCCO");
    f = q.feature(PdFeatureCentroid, ct, {atom(1), atom(2), atom(3), atom(4)});
    if (twoFeatures) second = q.feature(PdFeatureCentroid, ct, {atom(4)});
    b.options.maxHits = maxHits;
    b.options.keepBest = keepBest;
    b.options.score = score;
    if (!b.open(q, s.ct) || dbSrch3Do2dSearch(b.h, ct, 0) != 1) return false;
    b.place(f, 0);
    if (second >= 0) b.place(second, 0);
    return true;
  }
  // Records the current assignment with a score of 100 x (1 - sum).
  int record(double sum) {
    // The recorder reads its score from these globals, which a fit normally fills. One term makes
    // the mean equal to the sum, so a sum of 0.3 gives 70.
    gSrch3DeviationSum = sum;
    gSrch3DeviationCount = 1;
    return dbSrch3RecordHit(b.h);
  }
  std::vector<double> scores() const {
    std::vector<double> out;
    for (int h = 0; h < DB_SRCH3_GET_COUNT(b.h); ++h) out.push_back(DB_SRCH3_GET_DOF(b.h, h, nullptr));
    return out;
  }
};

// The four sums give scores 40, 70, 55 and 70 with room for one hit. The second replaces the
// first, the third is worse and the fourth only ties, so 70 stays. The call counter still reaches
// 4, since rejected hits are counted too.
TEST_F(Srch3Final, KeepBestReplacesOnlyAStrictlyWorseHit) {
  Recorder r;
  ASSERT_TRUE(r.open(1, 1, 0));
  for (double sum : {0.6, 0.3, 0.45, 0.3}) ASSERT_EQ(r.record(sum), 1);
  ASSERT_EQ(r.scores().size(), 1u);
  int calls = 0;
  EXPECT_NEAR(DB_SRCH3_GET_DOF(r.b.h, 0, &calls), 70.0, 1e-9);
  EXPECT_EQ(calls, 4);
  EXPECT_NEAR(r.b.h->firstScore, 70.0, 1e-9);
  // Scores stay at 0 or above; no terms score 0.
  Recorder low;
  // A sum of 1.5 would give -50 and is held at 0. With maxHits 0 the second recording does not
  // replace the first, so two scores are listed.
  ASSERT_TRUE(low.open(0, 0, 1));
  ASSERT_EQ(low.record(1.5), 1);
  gSrch3DeviationCount = 0;
  ASSERT_EQ(dbSrch3RecordHit(low.b.h), 1);
  EXPECT_EQ(low.scores(), (std::vector<double>{0.0, 0.0}));
}

// Neither scoring nor keepBest is asked for, so the deviation sums are ignored and the score is
// the marker -2. The third recording finds both places taken and overwrites the second.
TEST_F(Srch3Final, UnscoredHitsScoreMinusTwoAndMaxHitsOverwritesTheLast) {
  Recorder r;
  ASSERT_TRUE(r.open(2, 0, 0));
  for (double sum : {0.6, 0.3, 0.1}) ASSERT_EQ(r.record(sum), 1);
  EXPECT_EQ(r.scores(), (std::vector<double>{-2.0, -2.0}));
  const Srch3HitRecord &hit = r.b.h->hits[1];
  EXPECT_EQ(hit.coordinateSet, r.b.h->coordinateSetId);
  EXPECT_EQ(hit.sites[r.f], 0);
  EXPECT_EQ(hit.hits2d[r.ct], 0);
  // The conformation is the structure's stored one, so the record keeps only the set's id and no
  // copy of the coordinates.
  EXPECT_EQ(hit.generatedCoordinates, nullptr);
  // Without a final slot the hit is the stored conformation unmoved.
  ASSERT_NE(hit.fittedCoordinates, nullptr);
  for (int i = 0; i < 3 * r.s.ct->atomCount; ++i) EXPECT_NEAR(hit.fittedCoordinates[i], r.b.h->coordinates[i], 1e-9);
  EXPECT_EQ(r.b.h->finalSlot != nullptr, true);
}

TEST_F(Srch3Final, AHitInAGeneratedConformationKeepsItsCoordinates) {
  Recorder r;
  ASSERT_TRUE(r.open(0, 0, 0));
  std::vector<double> generated(r.b.h->coordinates, r.b.h->coordinates + 3 * r.s.ct->atomCount);
  for (size_t i = 0; i < generated.size(); i += 3) generated[i] += 1.0;
  // The handle is pointed at a local vector for one recording; the old pointer is kept because it
  // must be restored before that vector is destroyed.
  const double *stored = r.b.h->coordinates;
  r.b.h->coordinates = generated.data();
  // A nonzero atom count is what marks the handle's coordinates as generated, and it gives the
  // length of the copy to be made.
  r.b.h->generatedAtomCount = r.s.ct->atomCount;
  ASSERT_EQ(r.record(0.0), 1);
  r.b.h->coordinates = const_cast<double *>(stored);
  r.b.h->generatedAtomCount = 0;
  const Srch3HitRecord &hit = r.b.h->hits[0];
  ASSERT_NE(hit.generatedCoordinates, nullptr);
  // The record must own its own array: generated coordinates are replaced during a search, and
  // here they belong to the test.
  EXPECT_NE(hit.generatedCoordinates, generated.data());
  for (size_t i = 0; i < generated.size(); ++i) EXPECT_EQ(hit.generatedCoordinates[i], generated[i]);
  EXPECT_NEAR(hit.fittedCoordinates[0], generated[0], 1e-9);
}

// A recording that runs short leaves no record behind: the hit count
// names only records that were filled.
TEST_F(Srch3Final, AFailedRecordingLeavesNoRecord) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
#ifdef KPX_ALLOC_COUNTDOWN
  // Each pass makes a later allocation fail, so the recording is broken off at successive points.
  // The loop ends at the first pass in which nothing failed, since the recording then has no
  // further allocations to test.
  for (long n = 1; n < 50; ++n) {
    Recorder r;
    ASSERT_TRUE(r.open(0, 0, 0));
    r.b.h->generatedAtomCount = r.s.ct->atomCount;  // the copy of a generated conformation is made too
    // The countdown starts only after the recorder is open, so failures fall within the recording.
    // It is switched off again before anything else can allocate, and the failure count is read
    // before that reset.
    UTL_DMEM_COUNTDOWN_SET(n, 0);
    int ok = r.record(0.0);
    long failures = UTL_DMEM_COUNTDOWN_FAILURES();
    UTL_DMEM_COUNTDOWN_SET(0, 0);
    r.b.h->generatedAtomCount = 0;
    // The recording returns 1 or 0, and the hit count must equal it: one record after success,
    // none after a failure at any point.
    EXPECT_EQ(DB_SRCH3_GET_COUNT(r.b.h), ok) << "allocation " << n;
    UTL_ERROR_CLEAR();
    if (failures == 0) break;
  }
#endif
}

// With room for one hit, a match of more partial features replaces one of fewer. Two of three is
// stored first, three of three takes its place, and an equal or smaller count changes nothing.
TEST_F(Srch3Final, PartialMatchesCompeteByTheirMatchedCount) {
  Recorder r;
  ASSERT_TRUE(r.open(1, 0, 0));
  r.b.h->partialCount = 1;
  r.b.options.interactive = 1;
  gSrch3Partial = Srch3PartialState{3, 5, 2, -1};
  gSrch3HitRecorded = 0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(r.record(0.0), 1);
  EXPECT_EQ(gSrch3HitRecorded, 1);
  EXPECT_EQ(gSrch3Partial.optionalLeft, 4);
  // All three overwrite the two-of-three hit.
  gSrch3Partial.matchedNow = 3;
  // A different candidate index is placed for each recording, so the stored site tells which
  // assignment was kept.
  r.b.place(r.f, 1);
  ASSERT_EQ(r.record(0.0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "#matched 2 of 3 partial match features\n#matched 3 of 3 partial match features\n");
  EXPECT_EQ(DB_SRCH3_GET_COUNT(r.b.h), 1);
  EXPECT_EQ(r.b.h->hits[0].sites[r.f], 1);
  EXPECT_EQ(gSrch3Partial.optionalLeft, 3);
  EXPECT_EQ(gSrch3Partial.best, 3);
  // A further three of three is ignored; fewer than the best never counts.
  r.b.place(r.f, 2);
  ASSERT_EQ(r.record(0.0), 1);
  gSrch3Partial.matchedNow = 1;
  ASSERT_EQ(r.record(0.0), 1);
  int calls = 0;
  DB_SRCH3_GET_DOF(r.b.h, 0, &calls);
  // Four recordings were tried but three are counted: the tie was counted before being ignored,
  // while the match with one feature was turned away earlier.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(DB_SRCH3_GET_COUNT(r.b.h), 1);
  EXPECT_EQ(r.b.h->hits[0].sites[r.f], 1);
}

// The accessors' buffers are made before the heap is counted.
class Srch3Accessors : public Srch3Final {
 protected:
  // Unlike the slots, these accessor buffers need a recorded hit to grow. The warming comes before
  // the base SetUp because that ends by starting the heap count, and the recorder is closed by
  // then.
  void SetUp() override {
    static bool warm = false;
    if (!warm) {
      Recorder r;
      int count = 0, *list = nullptr;
      Hit3dItem *items = nullptr;
      // Two features on one structure are used so that the list of 3D items grows to the largest
      // size these tests ask for from it.
      if (r.open(0, 0, 0, true) && r.record(0.0)) {
        DB_SRCH3_GET_HIT_3D(r.b.h, 0, &count, &items);
        DB_SRCH3_GET_FEAT_ATOMS(r.b.h, 0, &count, &list);
        DB_SRCH3_GET_FEAT_BONDS(r.b.h, 0, &count, &list);
        DB_SRCH3_GET_MAPPED_ATOMS(r.b.h, 0, r.f, 1, &count, &list);
      }
      warm = true;
    }
    Srch3Final::SetUp();
  }
};

TEST_F(Srch3Accessors, RefuseBadInput) {
  EXPECT_EQ(DB_SRCH3_GET_COUNT(nullptr), 0);
  EXPECT_EQ(DB_SRCH3_GET_PD(nullptr), nullptr);
  EXPECT_EQ(DB_SRCH3_SET_TOL(nullptr, 1.0, 1.0), 0);
  EXPECT_TRUE(traced("DB_SRCH3_SET_TOL"));
  UTL_ERROR_CLEAR();
  Recorder r;
  ASSERT_TRUE(r.open(0, 0, 0));
  EXPECT_EQ(DB_SRCH3_GET_PD(r.b.h), r.q.pd);
  EXPECT_EQ(DB_SRCH3_GET_COUNT(r.b.h), 0);
  ASSERT_EQ(r.record(0.0), 1);
  int count = -1, *atoms = nullptr;
  EXPECT_EQ(DB_SRCH3_GET_DOF(r.b.h, 1, nullptr), -1.0);
  EXPECT_TRUE(traced("DB_SRCH3_GET_DOF"));
  EXPECT_TRUE(UTL_ERROR_IS("Bad_Hit_Number"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_SRCH3_GET_DOF(r.b.h, -1, nullptr), -1.0);
  EXPECT_EQ(DB_SRCH3_GET_FEAT_ATOMS(r.b.h, 1, &count, &atoms), 0);
  EXPECT_EQ(DB_SRCH3_GET_FEAT_BONDS(r.b.h, 1, &count, &atoms), 0);
  EXPECT_EQ(DB_SRCH3_GET_MAPPED_ATOMS(r.b.h, 0, r.f + 1, 1, &count, &atoms), 0);
  EXPECT_TRUE(traced("DB_SRCH3_GET_MAPPED_ATOMS"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_SRCH3_SET_TOL(r.b.h, 2.0, 3.0), 1);
  EXPECT_EQ(r.b.h->distanceScale, 2.0);
  EXPECT_EQ(r.b.h->angleScale, 3.0);
}

// The atoms come in pattern order, translated to molecule atoms by the 2D mapping. Four atoms in
// an open chain have three bonds between them.
TEST_F(Srch3Accessors, ListTheAtomsAndBondsOfTheMatches) {
  Recorder r;
  ASSERT_TRUE(r.open(0, 0, 0));
  ASSERT_EQ(r.record(0.0), 1);
  int count = -1, *list = nullptr;
  ASSERT_EQ(DB_SRCH3_GET_FEAT_ATOMS(r.b.h, 0, &count, &list), 1);
  ASSERT_EQ(count, 4);
  std::vector<int> expected;
  for (int a = 1; a <= 4; ++a) expected.push_back(DB_SRCH2_GET_ATOM_MAPPING(a, r.b.h->patternSlots[r.ct].hits, 0, 0));
  EXPECT_EQ(std::vector<int>(list, list + count), expected);
  ASSERT_EQ(DB_SRCH3_GET_FEAT_BONDS(r.b.h, 0, &count, &list), 1);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(DB_SRCH3_GET_MAPPED_ATOMS(r.b.h, 0, r.f, 4, &count, &list), 1);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(list[0], expected[3]);
  // A feature left out of the hit maps nothing.
  r.b.h->hits[0].sites[r.f] = -1;
  count = -1;
  EXPECT_EQ(DB_SRCH3_GET_MAPPED_ATOMS(r.b.h, 0, r.f, 4, &count, &list), 1);
  EXPECT_EQ(count, 0);
}

TEST_F(Srch3Accessors, FeaturesOnOneStructureShareTheAtomsOfTheFirstItem) {
  Recorder r;
  ASSERT_TRUE(r.open(0, 0, 0, true));
  ASSERT_EQ(r.record(0.0), 1);
  int count = 0;
  Hit3dItem *items = nullptr;
  ASSERT_EQ(DB_SRCH3_GET_HIT_3D(r.b.h, 0, &count, &items), 1);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(items[0].name, nullptr);  // the fixture's features are unnamed
  EXPECT_EQ(items[0].reference, -1);
  EXPECT_EQ(items[0].idCount, 4);
  EXPECT_EQ(std::vector<int>(items[0].groupSizes, items[0].groupSizes + items[0].groupCount),
            (std::vector<int>{1, 1, 1, 1}));
  // The atoms of a shared structure are listed once. The second item has none and its reference is
  // the index of the item that has them, which is 0 here.
  EXPECT_EQ(items[1].reference, 0);
  EXPECT_EQ(items[1].idCount, 0);
  // A feature left out of the hit gives no item.
  r.b.h->hits[0].sites[r.f] = -1;
  ASSERT_EQ(DB_SRCH3_GET_HIT_3D(r.b.h, 0, &count, &items), 1);
  ASSERT_EQ(count, 1);
  // With the first feature gone, the second no longer has an item to refer to and carries the four
  // atoms itself.
  EXPECT_EQ(items[0].reference, -1);
  EXPECT_EQ(items[0].idCount, 4);
  EXPECT_EQ(DB_SRCH3_GET_HIT_3D(r.b.h, 1, &count, &items), 0);
  EXPECT_TRUE(UTL_ERROR_IS("Bad_Hit_Number"));
}


// Restoring hits and the feature positions in them.
class Srch3Restore : public Srch3Accessors {};

TEST_F(Srch3Restore, OutputFeatureRefusesABadHitAndPassesOverAbsentFeatures) {
  Recorder r;
  ASSERT_TRUE(r.open(0, 0, 0, true));
  ASSERT_EQ(r.record(0.0), 1);
  // The pointers start on a known array, so an accessor that touches its outputs when nothing is
  // found would be noticed.
  double sentinel[3] = {7, 7, 7};
  double *point = sentinel, *direction = sentinel;
  int found = -1;
  EXPECT_EQ(DB_SRCH3_OUTPUT_FEATURE(r.b.h, 1, r.f, 0, &point, &direction, &found), 0);
  EXPECT_TRUE(UTL_ERROR_IS("Bad_Hit_Number"));
  EXPECT_TRUE(traced("dbSrch3ResetToHit"));
  EXPECT_TRUE(traced("DB_SRCH3_OUTPUT_FEATURE"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_SRCH3_OUTPUT_FEATURE(nullptr, 0, r.f, 0, &point, &direction, &found), 0);
  UTL_ERROR_CLEAR();
  // A feature index outside the features is not found, whatever the hit.
  for (int feature : {-1, 2}) {
    found = -1;
    EXPECT_EQ(DB_SRCH3_OUTPUT_FEATURE(r.b.h, 5, feature, 0, &point, &direction, &found), 1);
    EXPECT_EQ(found, 0);
  }
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // A feature left out of the hit leaves the outputs as they were.
  r.b.h->hits[0].sites[r.second] = -1;
  found = -1;
  EXPECT_EQ(DB_SRCH3_OUTPUT_FEATURE(r.b.h, 0, r.second, 1, &point, &direction, &found), 1);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(point, sentinel);
  EXPECT_EQ(direction, sentinel);
  // The hit was still restored, and its missing site left the feature without a candidate.
  EXPECT_EQ(r.b.h->featureStatus[r.second].currentCandidate, -1);
}

// A stored hit is given a motion by hand, and the moved feature must equal that motion applied to
// the unmoved one. Points are turned about the centre and shifted, whereas directions are only
// turned.
TEST_F(Srch3Restore, MovedPointsFollowTheHitsRigidMotion) {
  Recorder r;
  r.ct = r.q.ct("CCCO");
  r.f = r.q.feature(PdFeatureCentroid, r.ct, {atom(1), atom(2), atom(3), atom(4)});
  int line = r.q.feature(PdFeatureLine, r.ct, {atom(1), atom(4)});
  ASSERT_TRUE(r.b.open(r.q, r.s.ct));
  ASSERT_EQ(dbSrch3Do2dSearch(r.b.h, r.ct, 0), 1);
  r.b.place(r.f, 0);
  r.b.place(line, 0);
  ASSERT_EQ(r.record(0.0), 1);
  std::vector<int> mapped;
  for (int a = 1; a <= 4; ++a) mapped.push_back(DB_SRCH2_GET_ATOM_MAPPING(a, r.b.h->patternSlots[r.ct].hits, 0, 0));
  std::vector<double> centroid = srch3test::meanOf(r.b.h, mapped);
  double sentinel[3] = {7, 7, 7};
  double *point = nullptr, *direction = sentinel;
  int found = 0;
  // Under the identity the moved point is the unmoved one; a point feature
  // gives no direction.
  ASSERT_EQ(DB_SRCH3_OUTPUT_FEATURE(r.b.h, 0, r.f, 0, &point, &direction, &found), 1);
  ASSERT_EQ(found, 1);
  // The values are copied out because the same pointer is filled again by the next call.
  std::vector<double> unmoved(point, point + 3);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(unmoved[k], centroid[k], 1e-9);
  ASSERT_EQ(DB_SRCH3_OUTPUT_FEATURE(r.b.h, 0, r.f, 1, &point, &direction, &found), 1);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(point[k], unmoved[k], 1e-12);
  EXPECT_EQ(direction, sentinel);
  double *lineDirection = nullptr;
  ASSERT_EQ(DB_SRCH3_OUTPUT_FEATURE(r.b.h, 0, line, 0, &point, &lineDirection, &found), 1);
  std::vector<double> axis(lineDirection, lineDirection + 3), through(point, point + 3);
  // A quarter turn about z around the centre, then a shift.
  Srch3HitRecord &hit = r.b.h->hits[0];
  // The matrix is read by rows: x becomes -y and y becomes x. This tells it apart from its
  // transpose, which would turn the other way.
  const double turn[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  std::copy(turn, turn + 9, hit.rotation);
  const double centre[3] = {1, 1, 0}, shift[3] = {0.5, -2, 3};
  std::copy(centre, centre + 3, hit.rotationCentre);
  std::copy(shift, shift + 3, hit.translation);
  // The expected motion is written out independently: subtract the centre, turn, then add centre
  // and shift. The origin becomes (-1, -1, 0), turns to (1, -1, 0) and ends at (2.5, -2, 3). The
  // centre's z is 0 and so is not added back.
  auto moved = [&](const std::vector<double> &p) {
    double q[3] = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
    return std::vector<double>{-q[1] + centre[0] + shift[0], q[0] + centre[1] + shift[1], q[2] + shift[2]};
  };
  ASSERT_EQ(DB_SRCH3_OUTPUT_FEATURE(r.b.h, 0, line, 1, &point, &lineDirection, &found), 1);
  std::vector<double> expected = moved(through);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(point[k], expected[k], 1e-9);
  EXPECT_NEAR(lineDirection[0], -axis[1], 1e-9);
  EXPECT_NEAR(lineDirection[1], axis[0], 1e-9);
  EXPECT_NEAR(lineDirection[2], axis[2], 1e-9);
  // The unmoved value stays that of the conformation.
  ASSERT_EQ(DB_SRCH3_OUTPUT_FEATURE(r.b.h, 0, line, 0, &point, &lineDirection, &found), 1);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(point[k], through[k], 1e-9);
}

// Restoring a hit binds the final slot only when the slot does not already hold that hit's
// conformation. Because the slot works on its own copy, changing the stored x of atom 1 by 5
// reveals a new binding: the slot shows the change only if it was bound again.
TEST_F(Srch3Restore, ARestoredSlotIsKeptUntilTheHitsConformationDiffers) {
  Recorder r;
  ASSERT_TRUE(r.open(0, 0, 0));
  ASSERT_EQ(r.record(0.0), 1);
  // Hit 1: a generated conformation, one angstrom along x.
  int atoms = r.s.ct->atomCount;
  std::vector<double> generated(r.b.h->coordinates, r.b.h->coordinates + 3 * atoms);
  for (size_t i = 0; i < generated.size(); i += 3) generated[i] += 1.0;
  double *stored = r.b.h->coordinates;
  std::vector<double> original(stored, stored + 3 * atoms);
  r.b.h->coordinates = generated.data();
  r.b.h->generatedAtomCount = atoms;
  ASSERT_EQ(r.record(0.0), 1);
  r.b.h->coordinates = stored;
  r.b.h->generatedAtomCount = 0;
  auto atomOne = [&]() {
    double out[3] = {0, 0, 0};
    EXPECT_EQ(DB_DT_GET_ATOM_COORD(r.b.h->finalSlot, 1, out, 0), 1);
    return out[0];
  };
  // The current assignment is wiped first, so the values checked next can only have come from the
  // hit record.
  r.b.h->featureStatus[r.f].currentCandidate = r.b.h->patternSlots[r.ct].currentHit = -1;
  ASSERT_EQ(dbSrch3ResetToHit(r.b.h, 0), 1);
  EXPECT_EQ(r.b.h->featureStatus[r.f].currentCandidate, 0);
  EXPECT_EQ(r.b.h->patternSlots[r.ct].currentHit, 0);
  EXPECT_NEAR(atomOne(), original[0], 1e-9);
  // Moving the stored atom shows whether the slot is bound again.
  stored[0] += 5.0;
  ASSERT_EQ(dbSrch3ResetToHit(r.b.h, 0), 1);
  // Hit 0 is restored a second time and the slot still shows the old position, so it was not bound
  // again.
  EXPECT_NEAR(atomOne(), original[0], 1e-9);
  ASSERT_EQ(dbSrch3ResetToHit(r.b.h, 1), 1);
  EXPECT_NEAR(atomOne(), generated[0], 1e-9);
  // The feature is measured in the generated conformation.
  double *point = nullptr;
  int found = 0;
  ASSERT_EQ(DB_SRCH3_OUTPUT_FEATURE(r.b.h, 1, r.f, 0, &point, nullptr, &found), 1);
  ASSERT_EQ(found, 1);
  // The generated set was copied before the stored atom was moved, so the mean is 1.875 + 1 =
  // 2.875 and the shift of 5 does not enter.
  EXPECT_NEAR(point[0], (original[0] + original[3] + original[6] + original[9]) / 4 + 1.0, 1e-9);
  ASSERT_EQ(dbSrch3ResetToHit(r.b.h, 0), 1);
  // Hit 1 was in the slot in between, so returning to hit 0 binds again and now picks up the
  // shifted atom.
  EXPECT_NEAR(atomOne(), original[0] + 5.0, 1e-9);
  // Any other binding of the slot (here the coordinate output's) makes the
  // next restore bind again.
  stored[0] = original[0];
  // With its fitted coordinates gone, the coordinate output has to work them out again and uses
  // the final slot for it. The pointer is cleared after the free, as the record would otherwise
  // still refer to released memory.
  SRCH3_FREE(r.b.h->hits[0].fittedCoordinates);
  r.b.h->hits[0].fittedCoordinates = nullptr;
  double *coordinates = nullptr;
  ASSERT_EQ(DB_SRCH3_OUTPUT_COORDS(r.b.h, 0, &coordinates), 1);
  stored[0] += 5.0;
  ASSERT_EQ(dbSrch3ResetToHit(r.b.h, 0), 1);
  EXPECT_NEAR(atomOne(), original[0] + 5.0, 1e-9);
  stored[0] = original[0];
}

// A macro reference as the parser expands one: members on structures of
// their own (on atoms apart, as OR members claim theirs), then the
// reference's point feature, an OR over the members.
struct MacroHit {
  // As in the recorder, the order matters: the bound search is declared last and so is destroyed
  // before the query and structure it uses.
  Structure s{kChain};
  Query q;
  Bound b;
  int chainCt = -1, alcoholCt = -1, chain = -1, alcohol = -1, point = -1;
  bool open() {
    chainCt = q.ct("CCC");
    alcoholCt = q.ct("O");
    chain = q.feature(PdFeatureCentroid, chainCt, {atom(1), atom(3)});
    alcohol = q.feature(PdFeatureCentroid, alcoholCt, {atom(1)});
    point = q.feature(PdFeatureOr, -1, {feat(chain), feat(alcohol)});
    const char *names[] = {"D_CHAIN", "D_OH", "D"};
    // The members' names extend the point feature's name by an underscore and a suffix, which lets
    // a member be told from the reference itself.
    for (int f : {chain, alcohol, point})
      if (!DB_PD_SET_FEATURE_ATTR(q.pd, f, PdFeatAttrName, names[f])) return false;
    if (!b.open(q, s.ct) || dbSrch3Do2dSearch(b.h, chainCt, 0) != 1 || dbSrch3Do2dSearch(b.h, alcoholCt, 0) != 1)
      return false;
    // The records are marked as belonging to macro reference 0 by hand, because no parser made
    // them. A value of -1 would mean that no macro made them.
    for (int f : {chain, alcohol, point}) q.pd->features.records[f].macroRef = 0;
    b.place(chain, 0);
    // Only the chain member is matched. The OR feature gets its candidate directly, and the
    // alcohol's structure is left without a current hit so that it does not count as matched.
    b.h->featureStatus[point].currentCandidate = 0;
    b.h->patternSlots[alcoholCt].currentHit = -1;
    return dbSrch3RecordHit(b.h) == 1;
  }
  std::vector<std::string> itemNames() {
    int count = 0;
    Hit3dItem *items = nullptr;
    std::vector<std::string> names;
    // A failure gives a list with a word in it, since an empty list is a valid answer that one of
    // the tests expects.
    if (DB_SRCH3_GET_HIT_3D(b.h, 0, &count, &items) != 1) return {"failed"};
    for (int i = 0; i < count; ++i) names.push_back(items[i].name);
    return names;
  }
  int mapped(int ct, int patternAtom) { return DB_SRCH2_GET_ATOM_MAPPING(patternAtom, b.h->patternSlots[ct].hits, 0, 0); }
};

// Searches a global macro in ethylene glycol and gives each hit's matched
// member, its atom, the macro point's offset from that atom and the point
// moved by the hit's fit: "name member atom | dx dy dz | x y z" per hit.
std::vector<std::string> searchedMacroHits() {
  std::vector<std::string> out;
  PdPharmacophore *query = nullptr;
  if (!DB_PD_KPX3D_PARSE("Donor_Atom[name=AA]", &query, nullptr, nullptr) || query == nullptr) return {"no query"};
  Structure s(srch3test::placed("OHCCOH"));
  Srch3Options options{};
  Srch3Handle *h = DB_SRCH3_SEARCH(query, s.ct, &options);
  int point = query->features.count - 1;  // the reference's OR feature comes last
  // A null handle ends the loop before the count is asked for, and the result is then an empty
  // list that differs from any expected one.
  for (int hit = 0; h != nullptr && hit < DB_SRCH3_GET_COUNT(h); ++hit) {
    int count = 0, *atoms = nullptr, found = 0;
    Hit3dItem *items = nullptr;
    double *at = nullptr, *moved = nullptr;
    char line[160];
    // The order of these calls matters: the macro atoms are looked up in the items of the 3D hit
    // just fetched. The point is then read twice, unmoved and moved by the fit, and any failure
    // yields a line that cannot match.
    if (!DB_SRCH3_GET_HIT_3D(h, hit, &count, &items) || count != 1 ||
        !DB_SRCH3_GET_MACRO_ATOMS(h, items, 0, &atoms, &count) || count != 1 ||
        !DB_SRCH3_OUTPUT_FEATURE(h, hit, point, 0, &at, nullptr, &found) || !found ||
        !DB_SRCH3_OUTPUT_FEATURE(h, hit, point, 1, &moved, nullptr, &found) || !found) {
      out.push_back("failed");
      continue;
    }
    const double *atom = h->coordinates + 3 * (atoms[0] - 1);
    // Adding 0.0 turns a negative zero into a positive one, which would otherwise print as -0.000
    // and spoil the text comparison.
    std::snprintf(line, sizeof line, "%s %d %d | %.3f %.3f %.3f | %.3f %.3f %.3f", items[0].name,
                  DB_SRCH3_GET_MACRO_FEAT_USED(h, hit, point), atoms[0], at[0] - atom[0], at[1] - atom[1],
                  at[2] - atom[2], moved[0] + 0.0, moved[1] + 0.0, moved[2] + 0.0);
    out.push_back(line);
  }
  // The handle is released before the query it was searching with.
  DB_SRCH3_FREE_SUPPORT(h);
  DB_PD_DESTROY_PHARMACOPHORE(query);
  UTL_ERROR_CLEAR();
  return out;
}

// The macro accessors' buffer and a named item are made after the other
// accessors' warming, and the heap is counted again.
class Srch3Macros : public Srch3Accessors {
 protected:
  // The base SetUp has already started the heap count when this warming runs, so the count is
  // started again at the end. Without that last call the buffers grown here would be charged to
  // the first macro test.
  void SetUp() override {
    Srch3Accessors::SetUp();
    static bool warm = false;
    if (!warm) {
      MacroHit m;
      int count = 0, *atoms = nullptr;
      Hit3dItem *items = nullptr;
      if (m.open() && DB_SRCH3_GET_HIT_3D(m.b.h, 0, &count, &items)) DB_SRCH3_GET_MACRO_ATOMS(m.b.h, items, 0, &atoms, &count);
      searchedMacroHits();
      warm = true;
    }
    for (int slot = 0; slot <= 3; ++slot) DB_DT_REMOVE_QUERY(DB_DT_CREATE_SUPPORT(slot));
    HeapCheckedTest::SetUp();
  }
};

TEST_F(Srch3Macros, OnlyTheMatchedMemberYieldsAnItemWhileItsPointFeatureIsMatched) {
  MacroHit m;
  ASSERT_TRUE(m.open());
  Srch3HitRecord &hit = m.b.h->hits[0];
  EXPECT_EQ(m.itemNames(), (std::vector<std::string>{"D_CHAIN"}));
  EXPECT_EQ(DB_SRCH3_GET_MACRO_FEAT_USED(m.b.h, 0, m.point), m.chain);
  // The other member matched instead.
  hit.sites[m.chain] = -1;
  hit.sites[m.alcohol] = 0;
  hit.hits2d[m.alcoholCt] = 0;
  EXPECT_EQ(m.itemNames(), (std::vector<std::string>{"D_OH"}));
  EXPECT_EQ(DB_SRCH3_GET_MACRO_FEAT_USED(m.b.h, 0, m.point), m.alcohol);
  int count = -1, *atoms = nullptr;
  ASSERT_EQ(DB_SRCH3_GET_MAPPED_ATOMS(m.b.h, 0, DB_SRCH3_GET_MACRO_FEAT_USED(m.b.h, 0, m.point), 1, &count, &atoms),
            1);
  ASSERT_EQ(count, 1);
  // The oxygen is the chain's fourth atom, so the member found by the first accessor can be passed
  // straight to the atom lookup.
  EXPECT_EQ(atoms[0], 4);
  // With both members' sites the walk passes over the later one.
  hit.sites[m.chain] = 0;
  EXPECT_EQ(m.itemNames(), (std::vector<std::string>{"D_CHAIN"}));
  // Without the point feature no member counts.
  hit.sites[m.point] = -1;
  EXPECT_EQ(m.itemNames(), std::vector<std::string>{});
  hit.sites[m.chain] = hit.sites[m.alcohol] = -1;
  EXPECT_EQ(DB_SRCH3_GET_MACRO_FEAT_USED(m.b.h, 0, m.point), -1);
  // A feature without feature items has no member; bad indexes are refused.
  EXPECT_EQ(DB_SRCH3_GET_MACRO_FEAT_USED(m.b.h, 0, m.chain), -1);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(DB_SRCH3_GET_MACRO_FEAT_USED(m.b.h, 1, m.point), -1);
  EXPECT_TRUE(UTL_ERROR_IS("Bad_Hit_Number"));
  UTL_ERROR_CLEAR();
  // The features are numbered 0 to 2, so 3 is the first index out of range.
  EXPECT_EQ(DB_SRCH3_GET_MACRO_FEAT_USED(m.b.h, 0, 3), -1);
  EXPECT_TRUE(traced("DB_SRCH3_GET_MACRO_FEAT_USED"));
  UTL_ERROR_CLEAR();
}

TEST_F(Srch3Macros, ASearchedMacroHitGivesItsMemberItsAtomAndItsPoint) {
  // One hit per hydroxyl oxygen (atoms 1 and 5, the first at the origin);
  // the point feature sits on it. A query without geometry takes its first
  // match as targets, so the second hit is fitted onto the first.
  EXPECT_EQ(searchedMacroHits(),
            (std::vector<std::string>{"AA_HYDROXYL 0 1 | 0.000 0.000 0.000 | 0.000 0.000 0.000",
                                      "AA_HYDROXYL 0 5 | 0.000 0.000 0.000 | 0.000 0.000 0.000"}));
}

TEST_F(Srch3Macros, MacroAtomsAreTheAtomsOfTheMembersPatternAtoms) {
  MacroHit m;
  ASSERT_TRUE(m.open());
  int count = 0, *atoms = nullptr;
  Hit3dItem *items = nullptr;
  ASSERT_EQ(DB_SRCH3_GET_HIT_3D(m.b.h, 0, &count, &items), 1);
  ASSERT_EQ(DB_SRCH3_GET_MACRO_ATOMS(m.b.h, items, 0, &atoms, &count), 1);
  // The chain member is defined on pattern atoms 1 and 3, so the middle carbon is part of the
  // match but not of the macro's atoms.
  std::vector<int> expected{m.mapped(m.chainCt, 1), m.mapped(m.chainCt, 3)};
  EXPECT_EQ(std::vector<int>(atoms, atoms + count), expected);
  EXPECT_EQ(DB_SRCH3_GET_MACRO_ATOMS(m.b.h, items, 1, &atoms, &count), 0);  // past the items of the call
  EXPECT_TRUE(traced("DB_SRCH3_GET_MACRO_ATOMS"));
  UTL_ERROR_CLEAR();
  // Items made by hand: a name in other case, a referring item, a pattern
  // atom that maps to two atoms, too few atoms, and names that fit no member.
  int ids[] = {10, 11, 12, 13, 14}, single[] = {1, 1, 1, 1}, double_[] = {2, 1, 1, 1};
  char lower[] = "d_chain", upper[] = "D_CHAIN", orName[] = "D", other[] = "X";
  struct Case {
    Hit3dItem item;
    int result;
    std::vector<int> atoms;
  } cases[] = {
      {{lower, -1, ids, 4, 4, single, 4, 4}, 1, {10, 12}},
      {{upper, 0, nullptr, 0, 0, nullptr, 0, 0}, 1, {10, 12}},
      {{upper, -1, ids, 5, 5, double_, 4, 4}, 1, {10, 13}},
      {{upper, -1, ids, 2, 2, single, 2, 2}, 0, {}},
      {{orName, -1, ids, 4, 4, single, 4, 4}, 0, {}},
      {{other, -1, ids, 4, 4, single, 4, 4}, 1, {-1}},
  };
  for (const Case &c : cases) {
    Hit3dItem pair[2] = {cases[0].item, c.item};
    // The outputs start on a sentinel. A name that fits no feature succeeds and leaves them alone,
    // which the last case expects as the list {-1}.
    int sentinel = -1, *list = &sentinel, n = 1;
    // A referring item has no ids of its own and needs item 0 before it, so it is tested at index
    // 1 of the pair. Other items are tested alone at index 0, by passing the address of the pair's
    // second element.
    int index = c.item.reference == 0 ? 1 : 0;
    Hit3dItem *given = index == 1 ? pair : &pair[1];
    EXPECT_EQ(DB_SRCH3_GET_MACRO_ATOMS(m.b.h, given, index, &list, &n), c.result) << c.item.name;
    if (c.result == 1) {
      EXPECT_EQ(std::vector<int>(list, list + n), c.atoms) << c.item.name;
    }
    UTL_ERROR_CLEAR();
  }
  // A member named so but made by no macro is refused.
  m.q.pd->features.records[m.chain].macroRef = -1;
  EXPECT_EQ(DB_SRCH3_GET_MACRO_ATOMS(m.b.h, items, 0, &atoms, &count), 0);
  UTL_ERROR_CLEAR();
}
}  // namespace
