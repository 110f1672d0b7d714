// Conformations: positions that follow the angles, the wholesale angle
// calls, change stamps and the van der Waals pair list.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "dt_fixture.h"
#include "kpxchem.h"

namespace {

using dttest::DtTest;
using dttest::Mol;

// 2-methylhexane with hydrogens: several nested torsions.
const char kBranched[] = "CH3CH(CH3)CH2CH2CH2CH3";

// Copies 3 * atomCount doubles out of the array the call hands back, so a result taken earlier can
// still be compared after the slot's angles change.
std::vector<double> allCoords(DtSupport *dt, int moved = 0) {
  double *xyz = nullptr;
  EXPECT_EQ(DB_DT_GET_ATOM_COORDS(dt, 0, nullptr, &xyz, moved), 1);
  return std::vector<double>(xyz, xyz + 3 * dt->atomCount);
}

// Turns the middle bond of a four-atom chain by 30 degrees and checks atom 4 twice: against the
// input position rotated about the axis from atom 2 to atom 3, and by the signed change of the
// torsion. The second check fixes the direction of the turn.
TEST_F(DtTest, PositiveAngleRaisesTheTorsionAsTheBaseGeometryTurns) {
  Mol mol("CCCC");
  DtSupport *dt = bind(mol);
  // No term depends on a torsion here, so without this mode there would be no variable to set.
  // With it every torsion but torsion 0 is a variable.
  DB_DT_SET_NUMERICAL_DERIVATIVES(dt, 1);
  // The angle calls take radians, while UTL_GEOM_MFORM and UTL_GEOM_TAU work in degrees, so the
  // same turn appears below as 30.0.
  double angle = dttest::radians(30.0);
  ASSERT_EQ(DB_DT_SET_ROT_BONDS(dt, 1, &angle), 1);
  double c4[3];
  // Atom numbers are 1-based: atom 4 has its input coordinates at mol.xyz[9] to mol.xyz[11].
  ASSERT_EQ(DB_DT_GET_ATOM_COORD(dt, 4, c4, 0), 1);
  double expected[3] = {mol.xyz[9], mol.xyz[10], mol.xyz[11]}, transform[UTL_GEOM_TRANSFORM_SIZE];
  ASSERT_EQ(UTL_GEOM_MFORM(&mol.xyz[3], &mol.xyz[6], 30.0, transform), 1);
  UTL_GEOM_ROTATE(&mol.xyz[3], transform, expected);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(c4[k], expected[k], 1e-9);
  double before = UTL_GEOM_TAU(&mol.xyz[0], &mol.xyz[3], &mol.xyz[6], &mol.xyz[9]);
  double after = UTL_GEOM_TAU(&mol.xyz[0], &mol.xyz[3], &mol.xyz[6], c4);
  // The remainder removes a full turn when the torsion crosses 180: from 180 to -150 the plain
  // difference is -330, which becomes 30.
  EXPECT_NEAR(std::remainder(after - before, 360.0), 30.0, 1e-9);
}

TEST_F(DtTest, ResetNudgeAndRandomAngles) {
  Mol mol(kBranched);
  DtSupport *dt = bind(mol);
  DB_DT_SET_NUMERICAL_DERIVATIVES(dt, 1);
  ASSERT_GT(dt->torsionCount, 3);
  ASSERT_EQ(DB_DT_RAND_CONF(dt), 1);
  int variables = 0;
  ASSERT_EQ(DB_DT_GET_COUNTS(dt, &variables, nullptr, nullptr, nullptr), 1);
  // Torsion 0 is the fixed frame of the tree, so it is counted in torsionCount but is never a
  // variable.
  EXPECT_EQ(variables, dt->torsionCount - 1);
  std::vector<double> angles((size_t)variables);
  ASSERT_EQ(DB_DT_GET_ROT_BOND_VALS(dt, angles.data()), 1);
  for (double a : angles) {
    double d = dttest::degrees(a);
    // Random angles lie in the middle of whole-degree steps, such as 217.5, so the smallest is 0.5
    // and the largest 359.5. None is zero, which is why the coordinates below must differ from the
    // input.
    EXPECT_NEAR(d - std::floor(d), 0.5, 1e-9);
    EXPECT_GE(d, 0.5);
    EXPECT_LE(d, 359.5);
  }
  EXPECT_NE(allCoords(dt), mol.xyz);

  ASSERT_EQ(DB_DT_RESET_CONF(dt), 1);
  for (int t = 0; t < dt->torsionCount; ++t) EXPECT_EQ(dt->torsions[t].angle, 0.0);
  std::vector<double> xyz = allCoords(dt);
  for (size_t i = 0; i < xyz.size(); ++i) EXPECT_NEAR(xyz[i], mol.xyz[i], 1e-9) << i;

  // Nudges add up: after the reset to zero, two of them leave each torsion at 10 degrees, except
  // torsion 0, which stays at zero.
  ASSERT_EQ(DB_DT_NUDGE_CONF(dt), 1);
  ASSERT_EQ(DB_DT_NUDGE_CONF(dt), 1);
  EXPECT_EQ(dt->torsions[0].angle, 0.0);
  for (int t = 1; t < dt->torsionCount; ++t) EXPECT_NEAR(dttest::degrees(dt->torsions[t].angle), 10.0, 1e-12);
}

TEST_F(DtTest, ChangeStampPastItsLimitWrapsToOne) {
  Mol mol("CCCC");
  DtSupport *dt = bind(mol);
  int stamp = 0, reference = 0;
  // The stamp is set one below its limit. The first reset reaches 0x40000000, which is still
  // allowed, and the second wraps to 1, so the stamp skips 0.
  dt->changeStamp = 0x3FFFFFFF;
  ASSERT_EQ(DB_DT_RESET_CONF(dt), 1);
  DB_DT_GET_CALC_INDEX(dt, &stamp, &reference);
  EXPECT_EQ(stamp, 0x40000000);
  ASSERT_EQ(DB_DT_RESET_CONF(dt), 1);
  DB_DT_GET_CALC_INDEX(dt, &stamp, &reference);
  EXPECT_EQ(stamp, 1);
}

// Every change of one variable gives the positions a fresh slot computes from all the angles.
TEST_F(DtTest, TurningOneVariableKeepsOnlyTheFramesAboveItCached) {
  Mol mol(kBranched);
  DtSupport *dt = bind(mol);
  // The comparison needs a slot of its own: using dt for it would recompute the cached frames that
  // are under test.
  DtSupport *fresh = DB_DT_CREATE_SUPPORT(4);
  ASSERT_EQ(DB_DT_SET_CT(fresh, mol.ct, 0, 0, mol.xyz.data()), 1);
  DB_DT_SET_NUMERICAL_DERIVATIVES(dt, 1);
  DB_DT_SET_NUMERICAL_DERIVATIVES(fresh, 1);
  int variables = 0;
  ASSERT_EQ(DB_DT_GET_COUNTS(dt, &variables, nullptr, nullptr, nullptr), 1);
  std::vector<double> angles((size_t)variables, 0.0);
  // Read only for its effect: all positions are computed at zero angles before the first turn, so
  // a frame wrongly kept from then on shows up as a difference.
  allCoords(dt);
  for (int step = 0; step < 3 * variables; ++step) {
    // The factor 7 makes the turns jump about the tree instead of going down it: four variables
    // are visited in the order 0, 3, 2, 1. The step in radians grows each time, so no two turns
    // are alike.
    int v = (step * 7) % variables;
    double delta = 0.3 + 0.1 * step;
    ASSERT_EQ(DB_DT_MODIFY_ONE_ROT_BOND(dt, v, delta), 1);
    angles[(size_t)v] += delta;
    // Starting from zero makes the angles of this slot exactly the sums gathered in angles.
    ASSERT_EQ(DB_DT_RESET_CONF(fresh), 1);
    ASSERT_EQ(DB_DT_SET_ROT_BONDS(fresh, variables, angles.data()), 1);
    std::vector<double> got = allCoords(dt), want = allCoords(fresh);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-9) << "step " << step << " entry " << i;
    // Finds the first atom riding directly on the turned torsion, as a 1-based number. Zero means
    // that no atom does, and the moved check is then left out.
    int turnedAtom = 0;
    for (int a = 0; a < mol.atoms() && !turnedAtom; ++a)
      if (dt->nodes[dt->atomToNode[a]].torsion == dt->variableTorsions[v]) turnedAtom = a + 1;
    if (turnedAtom) {
      EXPECT_EQ(DB_DT_HAVE_ATOMS_MOVED(dt, 1, &turnedAtom), 1);
    }
  }
  // Atom 1 belongs to the fixed frame, so no turn may report it as moved.
  int root = 1;
  EXPECT_EQ(DB_DT_HAVE_ATOMS_MOVED(dt, 1, &root), 0);
}

// Biphenyl: one rotatable bond between two rigid rings.
TEST_F(DtTest, VanDerWaalsPairsOnlyAcrossTheRotatableBond) {
  Mol mol("C[1]H:CH:CH:CH:CH:C@1C[2]:CH:CH:CH:CH:CH:@2");
  DtSupport *dt = bind(mol, 1);
  // Torsion 0 for the fixed frame and one for the bond between the rings.
  ASSERT_EQ(dt->torsionCount, 2);
  ASSERT_GT(dt->vdwPairCount, 0);
  EXPECT_EQ(dt->vdwOn, 1);
  for (int p = 0; p < dt->vdwPairCount; ++p) {
    const DtVdwPair &pair = dt->vdwPairs[p];
    EXPECT_NE(dt->nodes[pair.nodeA].torsion, dt->nodes[pair.nodeB].torsion) << p;
    EXPECT_EQ(dt->pairIndex[pair.nodeA * dt->treeNodeCount + pair.nodeB], p);
    // The contact distance is the sum of the radii times the scale, 0.64 at first. Radii of 1.7
    // and 1.7 would give 2.176, and 2.72 after the scale becomes 0.8 below, which is the factor
    // 1.25.
    EXPECT_DOUBLE_EQ(pair.contact, (dt->nodeVdw[pair.nodeA].radius + dt->nodeVdw[pair.nodeB].radius) * 0.64);
    EXPECT_GT(pair.contact, 0.0);
  }
  // The bonded pair and the 1-3 and 1-4 pairs round the bond are not listed.
  std::set<std::pair<int, int>> listed;
  for (int p = 0; p < dt->vdwPairCount; ++p) listed.insert({dt->vdwPairs[p].nodeA, dt->vdwPairs[p].nodeB});
  // Five CH groups fill indices 0 to 9, so the bonded ring carbons are 10 and 11. The lookup puts
  // the lower node first.
  int ipsoA = dt->atomToNode[10], ipsoB = dt->atomToNode[11];
  EXPECT_EQ(listed.count({std::min(ipsoA, ipsoB), std::max(ipsoA, ipsoB)}), 0u);
  std::vector<double> contacts;
  for (int p = 0; p < dt->vdwPairCount; ++p) contacts.push_back(dt->vdwPairs[p].contact);
  DB_DT_SET_VDW_SCALE(dt, 0.8);
  for (int p = 0; p < dt->vdwPairCount; ++p) EXPECT_NEAR(dt->vdwPairs[p].contact, contacts[(size_t)p] * 1.25, 1e-12);
  EXPECT_EQ(dt->vdwScale, 0.8);
  // Pairs are built once per binding.
  int pairs = dt->vdwPairCount;
  // Switching off and on again must keep the list along with its rescaled contacts; a rebuild at
  // 0.64 would fail the last check.
  ASSERT_EQ(DB_DT_SET_VDW(dt, 0), 1);
  ASSERT_EQ(DB_DT_SET_VDW(dt, 1), 1);
  EXPECT_EQ(dt->vdwPairCount, pairs);
  EXPECT_NEAR(dt->vdwPairs[0].contact, contacts[0] * 1.25, 1e-12);
}

}  // namespace

namespace {

using dttest::DtTest;
using dttest::Mol;

// Flexible cyclohexane: each ghost's ring closure is a term whose first
// point (the ghost) moves with the torsions on the ring path back to its atom.
TEST_F(DtTest, RingClosureTermsDependOnTheRingPath) {
  Mol mol("C[1]CCCCC@1");
  DtSupport *dt = bind(mol, 0, 1);
  int variables = 0, terms = 0, constant = 0;
  ASSERT_EQ(DB_DT_GET_COUNTS(dt, &variables, &terms, &constant, nullptr), 1);
  EXPECT_EQ(terms, 2);
  EXPECT_EQ(constant, 0);
  EXPECT_GT(variables, 0);
  for (int i = 0; i < terms; ++i) {
    const DtTerm &term = dt->terms[i];
    EXPECT_EQ(term.kind, DtTermRingClosure);
    // The dependency array is only read up to variables, so its capacity is checked first.
    ASSERT_GE(term.dependencyCapacity, variables);
    int marked = 0;
    for (int v = 0; v < variables; ++v) marked += term.dependency[v] != 0;
    EXPECT_GT(marked, 0) << i;
  }
  // The sign tells which end moves: -1 for the first point, here the ghost, where a moving second
  // point gives +1.
  EXPECT_EQ(dt->terms[0].dependency[0], -1);
}

// The filter set after a binding limits the pair list built when van der Waals is switched on.
TEST_F(DtTest, ImportantAtomsLimitThePairList) {
  Mol mol("C[1]H:CH:CH:CH:CH:C@1C[2]:CH:CH:CH:CH:CH:@2");
  // Bound with van der Waals off, because pairs are built once per binding and the filter has to
  // be in place before that.
  DtSupport *dt = bind(mol);
  std::vector<int> flags((size_t)mol.atoms(), 0);
  // Flags the hydrogens, one entry per atom. The slot keeps its own flags by tree node, hence the
  // node indices in the loop below.
  for (int a = 0; a < mol.atoms(); ++a) flags[(size_t)a] = mol.ct->atoms[a].classValue.number == 1;
  ASSERT_EQ(DB_DT_SET_IMPORTANT_ATOMS(dt, flags.data()), 1);
  ASSERT_EQ(DB_DT_SET_VDW(dt, 1), 1);
  ASSERT_GT(dt->vdwPairCount, 0);
  for (int p = 0; p < dt->vdwPairCount; ++p) {
    EXPECT_NE(dt->importantAtoms[dt->vdwPairs[p].nodeA], 0);
    EXPECT_NE(dt->importantAtoms[dt->vdwPairs[p].nodeB], 0);
  }
  ASSERT_EQ(DB_DT_SET_IMPORTANT_ATOMS(dt, nullptr), 1);
  EXPECT_EQ(dt->importantAtoms, nullptr);
}

}  // namespace
