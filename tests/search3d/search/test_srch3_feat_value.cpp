// Feature values, definition references and atoms, the atom mapping and the
// constraint fitting slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "srch3_bound_fixture.h"
#include "srch3_geometry_internal.h"
#include "srch3_sites_internal.h"
#include "support/shared_data.h"

namespace {

// A square of three carbons and an oxygen in the plane z = 0.
const std::string kSquare = "CCCO" + coords({{0, 0, 0}, {1.5, 0, 0}, {1.5, 1.5, 0}, {0, 1.5, 0}});

std::vector<std::string> ligandTexts() { return kpxtest::sharedDataLines("ligands3d.kpx"); }

// Fitting slot 0 keeps its buffers for the process: they are grown once on
// the molecules the tests bind before the heap is counted.
class Srch3Values : public srch3test::Srch3Test {
 protected:
  void SetUp() override {
    static bool warm = false;
    if (!warm) {
      std::vector<std::string> texts = {kSquare};
      std::vector<std::string> ligands = ligandTexts();
      if (!ligands.empty()) texts.push_back(ligands.front());
      for (const std::string &text : texts) {
        CtTable *ct = DB_IMPORT_KPX(text.c_str());
        double *xyz = nullptr;
        int count = 0;
        DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &xyz, &count);
        DtSupport *dt = DB_DT_CREATE_SUPPORT(0);
        DB_DT_SET_CT(dt, ct, 0, 0, xyz);
        DB_DT_SET_VDW(dt, 1);
        int variables = 0;
        DB_DT_GET_COUNTS(dt, &variables, nullptr, nullptr, nullptr);
        if (variables > 0) DB_DT_MODIFY_ONE_ROT_BOND(dt, 0, 0.5);
        DB_DT_SET_REFERENCE(dt);
        DB_DT_CREATE_SUPPORT(0);
        DB_CT_DELETE_CT(ct);
      }
      UTL_ERROR_CLEAR();
      warm = true;
    }
    srch3test::Srch3Test::SetUp();
  }
  void TearDown() override {
    DB_DT_CREATE_SUPPORT(0);
    srch3test::Srch3Test::TearDown();
  }
};

void expectPoint(const double *got, std::vector<double> want, const std::string &what) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-9) << what << " coordinate " << k;
}

TEST_F(Srch3Values, BadInputFailsAndAFeatureWithoutASiteIsUndefined) {
  Structure s(kSquare);
  Query q;
  int ct = q.ct("CCCO");
  int f = q.feature(PdFeatureCentroid, ct, {atom(1), atom(2)});
  Bound b;
  ASSERT_TRUE(b.open(q, s.ct));
  EXPECT_EQ(dbSrch3UpdateFeatValue(nullptr, f), 0);
  EXPECT_TRUE(traced("dbSrch3UpdateFeatValue"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(dbSrch3UpdateFeatValue(b.h, 7), 0);
  UTL_ERROR_CLEAR();
  int count = -1, *atoms = nullptr;
  EXPECT_EQ(DB_SRCH3_GET_FEAT_DEF_ATOMS(b.h, -1, &count, &atoms), 0);
  EXPECT_TRUE(traced("DB_SRCH3_GET_FEAT_DEF_ATOMS"));
  UTL_ERROR_CLEAR();

  EXPECT_EQ(dbSrch3UpdateFeatValue(b.h, f), 1);
  EXPECT_EQ(b.status(f).valueState, 1);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // Definition atoms of a feature without a site: none, and no failure.
  atoms = reinterpret_cast<int *>(&count);
  EXPECT_EQ(DB_SRCH3_GET_FEAT_DEF_ATOMS(b.h, f, &count, &atoms), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(atoms, nullptr);
}

// Each type's rule over the square's one hit of "CCCO".
TEST_F(Srch3Values, EachTypeTurnsItsItemPointsIntoTheValue) {
  Structure s(kSquare);
  Query q;
  int ct = q.ct("CCCO");
  struct Case {
    const char *what;
    int type;
    std::vector<PdItemRef> items;
    bool defined;
    std::vector<double> point;  // empty: not checked
    int directionFlag;
  };
  const double oxygenShare = 1.5 * 16.0 / 28.0;  // mass numbers 12 and 16
  std::vector<Case> cases = {
      {"centroid", PdFeatureCentroid, {atom(1), atom(2), atom(3), atom(4)}, true, {0.75, 0.75, 0}, 0},
      {"one-item centroid with direction", PdFeatureCentroid, {atom(3)}, true, {1.5, 1.5, 0}, 1},
      {"centroid plane", PdFeatureCentroid, {atom(1), atom(2), atom(3)}, true, {1.0, 0.5, 0}, 1},
      {"plane", PdFeaturePlane, {atom(1), atom(2), atom(3), atom(4)}, true, {0.75, 0.75, 0}, 0},
      {"plane of two points", PdFeaturePlane, {atom(1), atom(2)}, false, {}, 0},
      {"line", PdFeatureLine, {atom(1), atom(2)}, true, {0, 0, 0}, 0},
      {"center of mass", PdFeatureCenterOfMass, {atom(1), atom(4)}, true, {0, oxygenShare, 0}, 0},
      {"extension", PdFeatureExtension, {atom(1), atom(2), atom(3)}, true, {1.5, 2.5, 0}, 0},
      {"normal through an item with two items", PdFeatureNormal, {atom(1), atom(2)}, false, {}, 0},
      {"normal", PdFeatureNormal, {atom(1), atom(2), atom(3)}, true, {}, 0},
  };
  std::vector<int> features;
  for (const Case &c : cases) {
    int f = q.feature(c.type, ct, {});
    Query::setItems(q.pd->features.records[f], c.items);
    PdFeatureGeometry *g = q.pd->features.records[f].geometry;
    if (c.type == PdFeatureExtension) g->extension = {1.0, 0.0, 180.0};
    if (c.type == PdFeatureNormal) {
      g->normal.distance = 1.0;
      g->normal.handedness = 90.0;
      if (c.items.size() == 2) g->normal.passThrough = atom(1);
    }
    features.push_back(f);
  }
  // A centroid of two features: the first case's and the line's.
  int composite = q.feature(PdFeatureCentroid, -1, {feat(features[0]), feat(features[5])});
  Bound b;
  ASSERT_TRUE(b.open(q, s.ct));
  ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 0), 1);
  ASSERT_EQ(b.hitCount(ct), 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    int f = features[i];
    q.pd->features.records[f].direction = c.directionFlag;
    b.place(f, 0);
    ASSERT_EQ(dbSrch3UpdateFeatValue(b.h, f), 1) << c.what;
    EXPECT_EQ(b.status(f).valueState, c.defined ? 2 : 1) << c.what;
    EXPECT_FALSE(UTL_ERROR_IS_SET()) << c.what;
    if (!c.point.empty()) expectPoint(b.status(f).point, c.point, c.what);
  }
  const Srch3FeatureStatus &plane = b.status(features[3]);
  EXPECT_NEAR(std::fabs(plane.direction[2]), 1.0, 1e-9);
  expectPoint(b.status(features[5]).direction, {1, 0, 0}, "line direction");
  // The normal stands on the second item, perpendicular to the items' plane.
  const double *normal = b.status(features[9]).point;
  EXPECT_NEAR(normal[0], 1.5, 1e-9);
  EXPECT_NEAR(normal[1], 0.0, 1e-9);
  EXPECT_NEAR(std::fabs(normal[2]), 1.0, 1e-9);

  b.place(composite, 0);
  ASSERT_EQ(dbSrch3UpdateFeatValue(b.h, composite), 1);
  EXPECT_EQ(b.status(composite).valueState, 2);
  expectPoint(b.status(composite).point, {0.375, 0.375, 0}, "centroid of features");
  int count = 0, *atoms = nullptr;
  ASSERT_EQ(DB_SRCH3_GET_FEAT_DEF_ATOMS(b.h, composite, &count, &atoms), 1);
  EXPECT_EQ(std::vector<int>(atoms, atoms + count), (std::vector<int>{1, 2, 3, 4, 1, 2}));
  // The list stays while the site stays.
  int again = 0, *same = nullptr;
  ASSERT_EQ(DB_SRCH3_GET_FEAT_DEF_ATOMS(b.h, composite, &again, &same), 1);
  EXPECT_EQ(same, atoms);
  EXPECT_EQ(again, count);
}

TEST_F(Srch3Values, RigidValuesAreComputedOncePerSiteAlsoWhenUndefined) {
  Structure s(kSquare);
  Query q;
  int ct = q.ct("CCCO");
  int defined = q.feature(PdFeatureCentroid, ct, {atom(1), atom(3)});
  int undefined = q.feature(PdFeaturePlane, ct, {atom(1), atom(2)});
  Bound b;
  ASSERT_TRUE(b.open(q, s.ct));
  ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 0), 1);
  for (int f : {defined, undefined}) {
    b.place(f, 0);
    long before = srch3ValueComputations();
    ASSERT_EQ(dbSrch3UpdateFeatValue(b.h, f), 1);
    ASSERT_EQ(dbSrch3UpdateFeatValue(b.h, f), 1);
    EXPECT_EQ(srch3ValueComputations() - before, 1) << f;
    EXPECT_EQ(b.status(f).valueState, f == defined ? 2 : 1);
  }
  expectPoint(b.status(defined).point, {0.75, 0.75, 0}, "cached centroid");
  // A new conformation clears the cache: the value is computed again.
  DB_SRCH3_CLEAR_FEAT_STATUS(b.h);
  b.place(defined, 0);
  long before = srch3ValueComputations();
  ASSERT_EQ(dbSrch3UpdateFeatValue(b.h, defined), 1);
  EXPECT_EQ(srch3ValueComputations() - before, 1);
}

// OR members are searched later member first, so that no member's atoms are
// claimed before the others have their hits.
TEST_F(Srch3Values, OrTakesTheFirstDefinedMemberInItemOrder) {
  Structure s(kSquare);
  Query q;
  int ct0 = q.ct("CCCO"), ct1 = q.ct("CC"), ct2 = q.ct("CO");
  int undefinedMember = q.feature(PdFeaturePlane, ct0, {atom(1), atom(2)});
  int first = q.feature(PdFeatureCentroid, ct1, {atom(1), atom(2)});
  int second = q.feature(PdFeatureCentroid, ct2, {atom(1), atom(2)});
  int orFeature = q.feature(PdFeatureOr, -1, {feat(undefinedMember), feat(first), feat(second)});
  Bound b;
  ASSERT_TRUE(b.open(q, s.ct));
  for (int ct : {ct2, ct1, ct0}) ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 0), 1) << ct;
  for (int f : {undefinedMember, first, second, orFeature}) b.place(f, 0);
  ASSERT_EQ(dbSrch3UpdateFeatValue(b.h, orFeature), 1);
  ASSERT_EQ(b.status(orFeature).valueState, 2);
  int count = 0, *atoms = nullptr;
  ASSERT_EQ(DB_SRCH3_GET_FEAT_DEF_ATOMS(b.h, first, &count, &atoms), 1);
  std::vector<double> want = srch3test::meanOf(b.h, std::vector<int>(atoms, atoms + count));
  expectPoint(b.status(orFeature).point, want, "first defined member");
  EXPECT_NE(b.status(first).point[0] + b.status(first).point[1],
            b.status(second).point[0] + b.status(second).point[1]);

  // With both defined members unplaced no member is defined.
  DB_SRCH3_CLEAR_FEAT_STATUS(b.h);
  b.place(undefinedMember, 0);
  b.place(orFeature, 0);
  ASSERT_EQ(dbSrch3UpdateFeatValue(b.h, orFeature), 1);
  EXPECT_EQ(b.status(orFeature).valueState, 1);
}

TEST_F(Srch3Values, AtomMappingWithCapacityZeroMakesAFreshArray) {
  Structure s(kSquare);
  Query q;
  int ct = q.ct("CCCO");
  q.feature(PdFeatureCentroid, ct, {atom(1), atom(2), atom(3), atom(4)});
  Bound b;
  ASSERT_TRUE(b.open(q, s.ct));
  ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 0), 1);
  DbSrch2Hits *hits = b.h->patternSlots[ct].hits;
  int stale = 0;
  int *atoms = &stale;  // not a heap block: capacity 0 must ignore it
  int capacity = 0, count = 1;
  ASSERT_EQ(DB_SRCH3_GET_ATOM_MAPPING(hits, 4, 0, &atoms, &capacity, &count), 1);
  ASSERT_NE(atoms, &stale);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(capacity, 2);
  EXPECT_EQ(atoms[1], 4);
  // Appending grows the array to exactly what is needed.
  ASSERT_EQ(DB_SRCH3_GET_ATOM_MAPPING(hits, 1, 0, &atoms, &capacity, &count), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(capacity, 3);
  EXPECT_EQ(atoms[2], 1);
  // A pattern atom that maps to nothing fails and leaves the array alone.
  capture();
  EXPECT_EQ(DB_SRCH3_GET_ATOM_MAPPING(hits, 9, 0, &atoms, &capacity, &count), 0);
  EXPECT_NE(captured().find("out of bounds"), std::string::npos);
  EXPECT_TRUE(traced("DB_SRCH3_GET_ATOM_MAPPING"));
  EXPECT_EQ(count, 3);
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_SRCH3_GET_ATOM_MAPPING(nullptr, 1, 0, &atoms, &capacity, &count), 0);
  EXPECT_TRUE(traced("DB_SRCH3_GET_ATOM_MAPPING"));
  UTL_ERROR_CLEAR();
  UTL_DMEM_FREE(atoms, __FILE__, __LINE__);
}

TEST_F(Srch3Values, ConstraintSlotIsKeptWhileBoundAndBoundAfreshAfterwards) {
  Structure s(kSquare), other(kSquare);
  Query q;
  q.feature(PdFeatureCentroid, q.ct("CCCO"), {atom(1)});
  Bound b;
  ASSERT_TRUE(b.open(q, s.ct));
  EXPECT_EQ(DB_SRCH3_SETUP_CONSTR_DT(nullptr), nullptr);
  UTL_ERROR_CLEAR();
  DtSupport *dt = DB_SRCH3_SETUP_CONSTR_DT(b.h);
  ASSERT_NE(dt, nullptr);
  EXPECT_EQ(DB_SRCH3_SETUP_CONSTR_DT(b.h), dt);
  EXPECT_EQ(dt->structure, s.ct);
  EXPECT_DOUBLE_EQ(dt->ringFactor, 0.75);
  int torsions = -1, rigidBody = -1;
  DB_DT_GET_MODE(dt, &torsions, &rigidBody);
  EXPECT_EQ(torsions, 1);
  EXPECT_EQ(rigidBody, 0);
  // Binding the next structure forgets the slot; the next call binds it.
  ASSERT_EQ(DB_SRCH3_SETUP_STRUCTURE(other.ct, b.h), 1);
  ASSERT_TRUE(srch3test::bindCoordinates(b.h));
  EXPECT_EQ(b.h->distanceSlot, nullptr);
  DtSupport *again = DB_SRCH3_SETUP_CONSTR_DT(b.h);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->structure, other.ct);
  // A binding that fails is not kept.
  ASSERT_EQ(DB_SRCH3_SETUP_STRUCTURE(other.ct, b.h), 1);
  b.h->coordinates = nullptr;
  EXPECT_EQ(DB_SRCH3_SETUP_CONSTR_DT(b.h), nullptr);
  EXPECT_TRUE(traced("dbSrch3GetDtSupport"));
  EXPECT_TRUE(traced("DB_SRCH3_SETUP_CONSTR_DT"));
  EXPECT_EQ(b.h->distanceSlot, nullptr);
  UTL_ERROR_CLEAR();
}

// A constraint between an atom of its structure and a feature: its atom item
// follows the structure's current hit, and its atom list follows the key.
TEST_F(Srch3Values, ConstraintReferencesFollowTheHitAndTheKey) {
  Structure s(kSquare);
  Query q;
  int ct = q.ct("CC");
  int f = q.feature(PdFeatureCentroid, ct, {atom(1), atom(2)});
  int c = q.constraint(PdConstraintDistPointPoint, ct, {atom(2), feat(f)});
  Bound b;
  ASSERT_TRUE(b.open(q, s.ct));
  ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 0), 1);
  // Groups {1, 2} and {2}: every ordered carbon pair of the chain.
  ASSERT_EQ(b.hitCount(ct), 4);
  int hitAtom[2] = {DB_SRCH2_GET_ATOM_MAPPING(2, b.h->patternSlots[ct].hits, 0, 0), 0};
  int other = 1;
  while (other < 4 && DB_SRCH2_GET_ATOM_MAPPING(2, b.h->patternSlots[ct].hits, other, 0) == hitAtom[0]) ++other;
  ASSERT_LT(other, 4);
  hitAtom[1] = DB_SRCH2_GET_ATOM_MAPPING(2, b.h->patternSlots[ct].hits, other, 0);
  b.place(f, 0);
  int count = 0, *atoms = nullptr;
  ASSERT_EQ(dbSrch3GetConstrDefAtoms(b.h, c, 1, &count, &atoms), 1);
  ASSERT_EQ(count, 3);  // the atom item, then the feature's two atoms
  EXPECT_EQ(atoms[0], hitAtom[0]);
  const Srch3DefItem &item = b.h->constraintSlots[c].items[0];
  double point[3];
  int defined = 0;
  ASSERT_EQ(dbSrch3FeatRefVal(b.h, &item, point, nullptr, &defined), 1);
  EXPECT_EQ(defined, 1);
  expectPoint(point, srch3test::meanOf(b.h, {hitAtom[0]}), "atom item");
  ASSERT_EQ(dbSrch3FeatRefVal(b.h, &b.h->constraintSlots[c].items[1], point, nullptr, &defined), 1);
  EXPECT_EQ(defined, 1);
  expectPoint(point, {b.status(f).point[0], b.status(f).point[1], b.status(f).point[2]}, "feature item");
  // The same key keeps the list even after the hit moves on; a new key remaps.
  b.place(f, other);
  ASSERT_EQ(dbSrch3GetConstrDefAtoms(b.h, c, 1, &count, &atoms), 1);
  EXPECT_EQ(atoms[0], hitAtom[0]);
  ASSERT_EQ(dbSrch3GetConstrDefAtoms(b.h, c, 2, &count, &atoms), 1);
  EXPECT_EQ(atoms[0], hitAtom[1]);
  EXPECT_EQ(dbSrch3GetConstrDefAtoms(b.h, 5, 2, &count, &atoms), 0);
  EXPECT_TRUE(traced("dbSrch3GetConstrDefAtoms"));
  UTL_ERROR_CLEAR();
}

// A feature that refers to itself (which the compiler refuses; here it is
// made so afterwards) fails instead of recursing without end.
TEST_F(Srch3Values, SelfReferenceFailsHonestly) {
  Structure s(kSquare);
  Query q;
  int ct = q.ct("CCCO");
  int g = q.feature(PdFeatureCentroid, ct, {atom(1)});
  int f = q.feature(PdFeatureCentroid, -1, {feat(g)});
  Bound b;
  ASSERT_TRUE(b.open(q, s.ct));
  q.pd->features.records[f].items[0].id = f;
  b.h->featureStatus[f].items[0].count = f;
  b.place(f, 0);
  EXPECT_EQ(dbSrch3UpdateFeatValue(b.h, f), 0);
  EXPECT_TRUE(UTL_ERROR_IS("CYCLIC_FEATURE"));
  UTL_ERROR_CLEAR();
  int count = 0, *atoms = nullptr;
  EXPECT_EQ(DB_SRCH3_GET_FEAT_DEF_ATOMS(b.h, f, &count, &atoms), 0);
  EXPECT_TRUE(UTL_ERROR_IS("CYCLIC_FEATURE"));
  UTL_ERROR_CLEAR();
}

// Turns of a fitted ligand: every value the fit cache serves equals the value
// computed afresh at the same conformation.
TEST_F(Srch3Values, FitCacheServesWhatAFreshComputationGives) {
  KPX_SKIP_WITHOUT_SHARED_DATA("ligands3d.kpx");
  Structure s(ligandTexts().front());
  ASSERT_NE(s.ct, nullptr);
  Query q;
  int ct = q.ct("C[1]:C:C:C:C:C:@1");
  int ring = q.feature(PdFeatureCentroid, ct, {atom(1), atom(2), atom(3), atom(4), atom(5), atom(6)});
  int plane = q.feature(PdFeaturePlane, ct, {atom(1), atom(3), atom(5)});
  Bound b;
  ASSERT_TRUE(b.open(q, s.ct));
  ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 0), 1);
  int hits = b.hitCount(ct);
  ASSERT_GT(hits, 0);
  DtSupport *dt = DB_SRCH3_SETUP_CONSTR_DT(b.h);
  ASSERT_NE(dt, nullptr);
  // With van der Waals terms every rotatable bond is a variable.
  ASSERT_EQ(DB_DT_SET_VDW(dt, 1), 1);
  int variables = 0;
  ASSERT_EQ(DB_DT_GET_COUNTS(dt, &variables, nullptr, nullptr, nullptr), 1);
  ASSERT_GT(variables, 0);
  b.h->fittedSlot = dt;
  b.h->fitting = 1;
  ASSERT_EQ(DB_DT_SET_REFERENCE(dt), 1);
  std::mt19937 random(7);
  long calls = 0, before = srch3ValueComputations();
  for (int hit = 0; hit < hits; ++hit) {
    for (int step = 0; step < 60; ++step) {
      if (step % 7 == 0) {
        ASSERT_EQ(DB_DT_SET_REFERENCE(dt), 1);
      } else {
        int v = static_cast<int>(random() % static_cast<unsigned>(variables));
        ASSERT_EQ(DB_DT_MODIFY_ONE_ROT_BOND(dt, v, 0.2 + (random() % 100) / 50.0), 1);
      }
      for (int f : {ring, plane}) {
        b.place(f, hit);
        ASSERT_EQ(dbSrch3UpdateFeatValue(b.h, f), 1);
        ++calls;
        Srch3FeatureStatus served = b.status(f);
        // The fresh value, computed without the cache, which is kept.
        Srch3FeatureStatus &status = b.h->featureStatus[f];
        status.fitKey = -1.0;
        ASSERT_EQ(dbSrch3UpdateFeatValue(b.h, f), 1);
        if (status.fitKey < 0.0) {
          status.fitKey = served.fitKey;
          status.fitState = served.fitState;
          std::copy(served.fitPoint, served.fitPoint + 3, status.fitPoint);
          std::copy(served.fitDirection, served.fitDirection + 3, status.fitDirection);
        }
        ASSERT_EQ(served.valueState, status.valueState) << "step " << step;
        for (int k = 0; k < 3; ++k) {
          ASSERT_NEAR(served.point[k], status.point[k], 1e-9) << "step " << step << " hit " << hit;
          if (f == plane) {
            ASSERT_NEAR(served.direction[k], status.direction[k], 1e-9) << "step " << step;
          }
        }
      }
    }
  }
  // The cache served some of the calls: fewer computations than calls twice over.
  EXPECT_LT(srch3ValueComputations() - before, 2 * calls);
  b.h->fittedSlot = nullptr;
  b.h->fitting = 0;
}

}  // namespace
