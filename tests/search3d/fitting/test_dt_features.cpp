// Features: the frame a feature rides, reuse of its node, and the terms
// and variables prepared from features and constraints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dt_fixture.h"
#include "kpxchem.h"

namespace {

using dttest::DtTest;
using dttest::Mol;

// a0-a1-a2=a3-a4-a5: the bonds a1-a2 and a3-a4 turn (torsions 1 and 2).
class ChainTest : public DtTest {
 protected:
  Mol mol{"CCC=CCC"};
  DtSupport *dt = nullptr;
  void SetUp() override {
    DtTest::SetUp();
    dt = bind(mol);
    ASSERT_EQ(dt->torsionCount, 3);
    for (int f = 0; f < 3; ++f) DB_DT_ADD_FEATURE(dt);
  }
  int set(int feature, std::vector<int> atoms, const double *point = nullptr) {
    double centre[3] = {0.5, 0.25, 0.125};
    return DB_DT_SET_POINT_FEATURE(dt, feature, point != nullptr ? point : centre, (int)atoms.size(), atoms.data());
  }
};

TEST_F(ChainTest, FeatureRidesTheFrameAllItsAtomsShare) {
  struct Case {
    std::vector<int> atoms;  // 1-based
    int torsion;             // -1: no common frame
  } cases[] = {
      {{2, 3}, 0},  // a1, a2: the frame that carries a0 to a2
      {{2, 5}, 1},  // a1, a4: the frame of a1-a2 (a1 on its axis)
      {{1, 6}, -1},
      {{3, 4, 5}, 1},
  };
  for (const Case &c : cases) {
    int node = set(1, c.atoms);
    if (c.torsion < 0) {
      EXPECT_EQ(node, -1);
      EXPECT_FALSE(UTL_ERROR_IS_SET());
      EXPECT_EQ(dt->features[0].set, 0);
      continue;
    }
    EXPECT_EQ(node, dt->featureBase + 1);
    EXPECT_EQ(dt->nodes[node].torsion, c.torsion) << c.atoms[0] << "," << c.atoms[1];
    EXPECT_EQ(dt->features[0].set, 1);
    EXPECT_EQ(dt->features[0].node, node);
  }
}

TEST_F(ChainTest, FeatureNodesFollowTheirFrameAndAreReused) {
  double point[3] = {1.0, 2.0, 3.0};
  int node = set(2, {2, 5}, point);
  ASSERT_EQ(node, dt->featureBase + 2);
  EXPECT_EQ(dt->nodeCount, node + 1);
  int *atoms = dt->nodes[node].featureAtoms;
  unsigned int *bits = dt->nodes[node].torsionSet;
  double moved[3] = {1.5, 2.0, 3.0};
  EXPECT_EQ(set(2, {2, 5}, moved), node);
  EXPECT_EQ(dt->nodes[node].featureAtoms, atoms);
  EXPECT_EQ(dt->nodes[node].torsionSet, bits);
  double out[3];
  ASSERT_EQ(DB_DT_GET_NODE_COORD(dt, node, out), 1);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], moved[k], 1e-12);
  // One atom: the atom's own node; the first root keeps its coordinates.
  EXPECT_EQ(set(1, {1}, point), 0);
  ASSERT_EQ(DB_DT_GET_NODE_COORD(dt, 0, out), 1);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k], mol.xyz[k]);
  EXPECT_EQ(DB_DT_RESET_FEATURES(dt), dt->featureBase);
  EXPECT_EQ(dt->prepared, 0);
}

// A slot rebound to a smaller tree: the nodes a feature node passes over hold nothing of the last binding.
TEST_F(ChainTest, NodesPassedOverByAFeatureHaveNoPosition) {
  Mol big("CCCCCCCCCCCCCCCC");
  ASSERT_EQ(DB_DT_SET_CT(dt, big.ct, 0, 0, big.xyz.data()), 1);
  ASSERT_GT(set(3, {5, 6, 7}), 0);
  ASSERT_EQ(DB_DT_SET_CT(dt, mol.ct, 0, 0, mol.xyz.data()), 1);
  int node = set(3, {2, 5});
  ASSERT_EQ(node, dt->featureBase + 3);
  double out[3];
  for (int skipped : {dt->featureBase, dt->featureBase + 1, dt->featureBase + 2}) {
    EXPECT_EQ(DB_DT_GET_NODE_COORD(dt, skipped, out), 0) << skipped;
    EXPECT_TRUE(dttest::traced("dbDtGetNodeCoords"));
    EXPECT_TRUE(dttest::traced("DB_DT_GET_NODE_COORD"));
    UTL_ERROR_CLEAR();
  }
  EXPECT_EQ(DB_DT_SET_REFERENCE(dt), 1);
}

TEST_F(ChainTest, PreparationNeedsEveryFeatureSet) {
  set(1, {1});
  set(2, {6});
  DB_DT_ADD_DISTANCE_CONSTRAINT(dt, 0, 1, 2, 5.0, 1.0);
  int variables = -1;
  EXPECT_EQ(DB_DT_GET_COUNTS(dt, &variables, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(UTL_ERROR_IS("ALL_FEATURES_NOT_SET"));
  EXPECT_TRUE(dttest::traced("dbDtSetAll"));
  EXPECT_TRUE(dttest::traced("DB_DT_GET_COUNTS"));
  UTL_ERROR_CLEAR();
  DB_DT_DELETE_LAST_FEATURE(dt);
  int terms = -1, constant = -1;
  ASSERT_EQ(DB_DT_GET_COUNTS(dt, &variables, &terms, &constant, nullptr), 1);
  EXPECT_EQ(variables, 2);
  EXPECT_EQ(terms, 1);
  EXPECT_EQ(constant, 0);
  // a5 moves with both torsions; a0 with none: +1 for each.
  EXPECT_EQ(dt->terms[0].dependency[0], 1);
  EXPECT_EQ(dt->terms[0].dependency[1], 1);
  EXPECT_EQ(dt->torsions[1].active, 1);
}

TEST_F(DtTest, ConstraintInsideOneRigidRingIsConstant) {
  Mol mol("C[1]H:CH:CH:CH:CH:CH:@1CH2CH2Cl");
  DtSupport *dt = bind(mol);
  DB_DT_ADD_FEATURE(dt);
  DB_DT_ADD_FEATURE(dt);
  DB_DT_ADD_FEATURE(dt);
  int a = 1, b = 7, cl = mol.atoms();
  DB_DT_SET_POINT_FEATURE(dt, 1, &mol.xyz[0], 1, &a);
  DB_DT_SET_POINT_FEATURE(dt, 2, &mol.xyz[18], 1, &b);
  DB_DT_SET_POINT_FEATURE(dt, 3, &mol.xyz[3 * (cl - 1)], 1, &cl);
  DB_DT_ADD_DISTANCE_CONSTRAINT(dt, 0, 1, 2, 3.0, 1.0);
  int variables = -1, terms = -1, constant = -1;
  ASSERT_EQ(DB_DT_GET_COUNTS(dt, &variables, &terms, &constant, nullptr), 1);
  EXPECT_EQ(constant, 1);
  EXPECT_EQ(terms, 0);
  EXPECT_EQ(variables, 0);
  // A constraint across the chain makes its torsions variables.
  DB_DT_ADD_DISTANCE_CONSTRAINT(dt, 0, 1, 3, 3.0, 1.0);
  ASSERT_EQ(DB_DT_GET_COUNTS(dt, &variables, &terms, &constant, nullptr), 1);
  EXPECT_EQ(constant, 1);
  EXPECT_EQ(variables, dt->torsionCount - 1);
}

}  // namespace
