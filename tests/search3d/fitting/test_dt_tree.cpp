// The torsion tree of a binding: roots, rotatable bonds, frames, ghost
// nodes of ring closures, amides, depths and failed bindings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "dt_fixture.h"
#include "kpxchem.h"

namespace {

using dttest::DtTest;
using dttest::Mol;

// Nodes that are no atom's own node.
int ghostCount(const DtSupport *dt) { return dt->treeNodeCount - dt->atomCount; }

bool isGhost(const DtSupport *dt, int node) {
  for (int a = 0; a < dt->atomCount; ++a)
    if (dt->atomToNode[a] == node) return false;
  return true;
}

TEST_F(DtTest, TreeShapes) {
  struct Case {
    const char *kpx;
    int flexibleRings;
    int torsions, roots, ringClosures, ghosts;
  } cases[] = {
      {"CCCC", 0, 2, 1, 0, 0},                        // only C2-C3 turns
      {"CCCC.CC", 0, 2, 2, 0, 0},                     // two roots on frame 0
      {"C[1]H:CH:CH:CH:CH:CH:@1", 0, 1, 1, 0, 0},     // benzene
      {"C[1]H:CH:CH:CH:CH:CH:@1", 1, 1, 1, 0, 2},     // rigid by row 1: ghosts without closures
      {"C[1]CCCCC@1", 0, 1, 1, 0, 0},                 // cyclohexane, rings rigid
      {"C[1]CCCCC@1", 1, 6, 1, 2, 2},                 // its ring bonds turn
      {"C[1]CCCCC=@1", 1, 6, 1, 3, 3},                // a rigid closing bond: a second ghost
  };
  for (const Case &c : cases) {
    Mol mol(c.kpx);
    DtSupport *dt = bind(mol, 0, c.flexibleRings);
    SCOPED_TRACE(std::string(c.kpx) + (c.flexibleRings ? " flexible" : ""));
    EXPECT_EQ(dt->torsionCount, c.torsions);
    EXPECT_EQ(dt->ringClosureCount, c.ringClosures);
    EXPECT_EQ(ghostCount(dt), c.ghosts);
    EXPECT_EQ(dt->featureBase, dt->treeNodeCount);
    for (int r = 0; r < c.roots; ++r) {
      EXPECT_EQ(dt->nodes[r].parent, -1);
      EXPECT_EQ(dt->nodes[r].torsion, 0);
      EXPECT_EQ(dt->nodes[r].stamp, -1);
    }
    EXPECT_NE(dt->nodes[c.roots].parent, -1);
    // A ring closure joins a ghost to the real node of its atom: one point at binding.
    for (int r = 0; r < dt->ringClosureCount; ++r) {
      double ghost[3], real[3];
      ASSERT_EQ(DB_DT_GET_NODE_COORD(dt, dt->ringClosures[r].nodeA, ghost), 1);
      ASSERT_EQ(DB_DT_GET_NODE_COORD(dt, dt->ringClosures[r].nodeB, real), 1);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(ghost[k], real[k], 1e-9) << r;
      EXPECT_EQ(dt->nodes[dt->ringClosures[r].nodeA].ringPartner, dt->ringClosures[r].nodeB) << r;
    }
    // Each atom's extended-connectivity word holds its depth; 1 for roots.
    for (int a = 0; a < mol.atoms(); ++a) {
      int node = dt->atomToNode[a], depth = 1;
      for (int p = dt->nodes[node].parent; p >= 0; p = dt->nodes[p].parent) ++depth;
      EXPECT_EQ(mol.ct->atoms[a].extendedConnectivity, depth) << a;
    }
  }
}

TEST_F(DtTest, ButaneTurnsOnlyItsMiddleBond) {
  Mol mol("CCCC");
  DtSupport *dt = bind(mol);
  EXPECT_EQ(dttest::rotationTypeOf(dt, mol.bond(1, 2)), DtRigid);
  EXPECT_EQ(dttest::rotationTypeOf(dt, mol.bond(2, 3)), DtRotatable);
  EXPECT_EQ(dttest::rotationTypeOf(dt, mol.bond(3, 4)), DtRigid);
  const DtTorsion &t = dt->torsions[1];
  EXPECT_EQ(t.node, dt->atomToNode[2]);
  EXPECT_EQ(t.parentNode, dt->atomToNode[1]);
  EXPECT_EQ(t.parentTorsion, 0);
  EXPECT_EQ(t.depth, 2);
  // Row 0 is the bond axis from C2 to C3; the rows are orthonormal.
  double axis[3];
  KQ_3DVEC_2POINT_NORM(&mol.xyz[3], &mol.xyz[6], axis);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(t.rotation[k], axis[k], 1e-12);
  for (int r = 0; r < 3; ++r)
    for (int s = 0; s < 3; ++s)
      EXPECT_NEAR(KQ_3DVEC_DOT(t.rotation + 3 * r, t.rotation + 3 * s), r == s ? 1.0 : 0.0, 1e-12);
  // C3 lies on its own axis, in the frame of C2; C4 moves with the torsion.
  EXPECT_EQ(dt->nodes[dt->atomToNode[2]].torsion, 0);
  EXPECT_EQ(dt->nodes[dt->atomToNode[3]].torsion, 1);
}

TEST_F(DtTest, CyclohexaneClosureGetsGhostsAndRingClosures) {
  Mol mol("C[1]CCCCC@1");
  DtSupport *dt = bind(mol, 0, 1);
  ASSERT_EQ(dt->ringClosureBondCount, 1);
  EXPECT_EQ(dt->ringClosureBonds[0] + 1, mol.bond(6, 1));
  for (int r = 0; r < dt->ringClosureCount; ++r) {
    const DtRingClosure &rc = dt->ringClosures[r];
    EXPECT_TRUE(isGhost(dt, rc.nodeA));
    EXPECT_FALSE(isGhost(dt, rc.nodeB));
    EXPECT_EQ(dt->nodes[rc.nodeA].ringPartner, rc.nodeB);
    EXPECT_EQ(rc.parentA, dt->nodes[rc.nodeA].parent);
    double ghost[3], real[3];
    ASSERT_EQ(DB_DT_GET_NODE_COORD(dt, rc.nodeA, ghost), 1);
    ASSERT_EQ(DB_DT_GET_NODE_COORD(dt, rc.nodeB, real), 1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(ghost[k], real[k], 1e-9);
  }
}

TEST_F(DtTest, AmideBondTurnsAsAmideUnlessItsDihedralIsMissing) {
  Mol mol("CH3C(=O)NHCH3");
  ASSERT_EQ(mol.atoms(), 12);
  int nc = mol.bond(5, 7);
  ASSERT_GT(nc, 0);
  DtSupport *dt = bind(mol);
  EXPECT_EQ(DB_DT_ALLOW_AMIDE_ROT(), 1);
  EXPECT_EQ(dttest::rotationTypeOf(dt, nc), DtRotatableAmide);
  ASSERT_EQ(dt->amideCount, 1);
  EXPECT_EQ(dt->torsions[dt->amides[0].torsion].node, dt->atomToNode[6]);
  // The dihedral H-N-C=O about the bond, in radians.
  double measured = KQ_3DGEOM_DIHEDRAL(&mol.xyz[3 * 7], &mol.xyz[3 * 6], &mol.xyz[3 * 4], &mol.xyz[3 * 5]);
  double other = KQ_3DGEOM_DIHEDRAL(&mol.xyz[3 * 8], &mol.xyz[3 * 6], &mol.xyz[3 * 4], &mol.xyz[3 * 5]);
  double stored = dttest::degrees(dt->amides[0].referenceAngle);
  EXPECT_TRUE(std::abs(stored - measured) < 1e-9 || std::abs(stored - other) < 1e-9) << stored;
  // Colinear dihedral atoms (N on the line C-O): the measurement is -1, the bond a plain rotatable one.
  Mol colinear("CH3C(=O)NHCH3");
  for (int k = 0; k < 3; ++k) colinear.xyz[3 * 6 + k] = 2 * colinear.xyz[3 * 4 + k] - colinear.xyz[3 * 5 + k];
  dt = bind(colinear);
  EXPECT_EQ(dttest::rotationTypeOf(dt, nc), DtRotatable);
  EXPECT_EQ(dt->amideCount, 0);
}

// The amide verdict is read once per process: the case runs in a process of its own.
TEST(DtAmideDeathTest, NoAmideRotationWhenTheToleranceIsZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KQ_AMIDE_TOLERANCE", "0", 1);
        Mol mol("CH3C(=O)NHCH3");
        DtSupport *dt = DB_DT_CREATE_SUPPORT(2);
        bool good = DB_DT_SET_CT(dt, mol.ct, 0, 0, mol.xyz.data()) == 1 && DB_DT_ALLOW_AMIDE_ROT() == 0 &&
                    dttest::rotationTypeOf(dt, mol.bond(5, 7)) == DtRigid && dt->amideCount == 0;
        exit(good ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(DtTest, CoincidentAtomsAcrossARotatableBond) {
  Mol mol("CCCC");
  for (int k = 0; k < 3; ++k) mol.xyz[6 + k] = mol.xyz[3 + k];  // C3 on C2
  EXPECT_EQ(DB_DT_SET_COINCIDENT_FLAG(0), 1);
  DtSupport *dt = DB_DT_CREATE_SUPPORT(2);
  EXPECT_EQ(DB_DT_SET_CT(dt, mol.ct, 0, 0, mol.xyz.data()), 0);
  EXPECT_TRUE(UTL_ERROR_IS("ZERO_LENGTH_VECTOR"));
  EXPECT_STREQ(UTL_ERROR_GET_FUNCTION(), "DB_DT_SET_CT");
  EXPECT_STREQ(UTL_ERROR_GET_MESSAGE(), "COINCIDENT ATOMS DETECTED");
  EXPECT_TRUE(dttest::traced("DB_DT_SET_CT"));
  UTL_ERROR_CLEAR();
  // The half-built slot is unbound: its next use fails.
  double out[3];
  EXPECT_EQ(dt->structure, nullptr);
  EXPECT_EQ(DB_DT_GET_ATOM_COORD(dt, 1, out, 0), 0);
  EXPECT_TRUE(dttest::traced("DB_DT_GET_ATOM_COORD"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_DT_SET_COINCIDENT_FLAG(1), 0);
  bind(mol);
  EXPECT_EQ(dt->torsionCount, 2);
}

// Coordinates that are not finite are refused at binding, which leaves the
// slot unbound; finite ones far beyond any molecule can still overflow, and
// then no position is handed out.
TEST_F(DtTest, NonFiniteCoordinatesAreRefusedAndNeverHandedOut) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), inf, -inf}) {
    Mol mol("CCCC");
    DtSupport *dt = bind(mol);
    mol.xyz[7] = bad;
    EXPECT_EQ(DB_DT_SET_CT(dt, mol.ct, 0, 0, mol.xyz.data()), 0) << bad;
    EXPECT_TRUE(UTL_ERROR_IS("INVALID_ARGUMENT")) << bad;
    EXPECT_STREQ(UTL_ERROR_GET_FUNCTION(), "DB_DT_SET_CT");
    EXPECT_TRUE(dttest::traced("DB_DT_SET_CT"));
    EXPECT_EQ(dt->structure, nullptr);
    UTL_ERROR_CLEAR();
  }
  // The two carbons of a rotatable bond 2e308 apart.
  Mol far("CH3CH2CH2OH");
  far.xyz[0] = 1e308;
  far.xyz[12] = -1e308;
  DtSupport *dt = bind(far);
  ASSERT_GT(dt->torsionCount, 1);
  ASSERT_EQ(DB_DT_RAND_CONF(dt), 1);
  double *all = nullptr;
  EXPECT_EQ(DB_DT_GET_ATOM_COORDS(dt, 0, nullptr, &all, 1), 0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_ARGUMENT"));
  EXPECT_TRUE(dttest::traced("DB_DT_GET_ATOM_COORDS"));
  UTL_ERROR_CLEAR();
  // Each refusal is the invalid-argument error of the call; what is handed out is finite.
  auto refusedBy = [](int result, const double *out, const char *call) {
    if (result) {
      EXPECT_TRUE(std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2])) << call;
    } else {
      EXPECT_TRUE(UTL_ERROR_IS("INVALID_ARGUMENT")) << call;
      EXPECT_TRUE(dttest::traced(call));
    }
    UTL_ERROR_CLEAR();
    return result == 0;
  };
  int refused = 0;
  for (int atom = 1; atom <= far.atoms(); ++atom) {
    double out[3] = {0, 0, 0};
    bool byNode = refusedBy(DB_DT_GET_NODE_COORD(dt, dt->atomToNode[atom - 1], out), out, "DB_DT_GET_NODE_COORD");
    bool byAtom = refusedBy(DB_DT_GET_ATOM_COORD(dt, atom, out, 0), out, "DB_DT_GET_ATOM_COORD");
    EXPECT_EQ(byAtom, byNode) << atom;
    refused += byAtom;
    refusedBy(DB_DT_GET_ATOM_COORD(dt, atom, out, 1), out, "DB_DT_GET_ATOM_COORD");
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
