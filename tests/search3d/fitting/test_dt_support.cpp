// Slots, features, distance constraints and argument faults.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dt_fixture.h"
#include "kpxchem.h"

namespace {

using dttest::DtTest;
using dttest::Mol;

TEST_F(DtTest, SlotsOutsideZeroToFiveAreRefused) {
  // The two values lie directly outside the valid range 0 to 5.
  for (int slot : {6, -1}) {
    EXPECT_EQ(DB_DT_CREATE_SUPPORT(slot), nullptr) << slot;
    EXPECT_TRUE(dttest::traced("DB_DT_CREATE_SUPPORT")) << slot;
    UTL_ERROR_CLEAR();
  }
}

TEST_F(DtTest, SlotMadeTwiceIsTheSameRecordWithBuffersKeptAndDefaultsBack) {
  Mol mol("CCCC");
  DtSupport *dt = DB_DT_CREATE_SUPPORT(5);
  // Binding a structure and changing the settings away from their defaults gives the second
  // creation something to reset.
  ASSERT_EQ(DB_DT_SET_CT(dt, mol.ct, 1, 0, mol.xyz.data()), 1);
  DB_DT_SET_VDW_SCALE(dt, 0.9);
  DB_DT_SET_VDW_CONSTANT(dt, 2.0);
  DB_DT_SET_AMIDE_TOLERANCE(dt, 20.0);
  DB_DT_SET_RING_TOLERANCE(dt, 0.5);
  DB_DT_SET_RING_FACTOR(dt, 2.0);
  DB_DT_MODIFY_TRANSLATION(dt, 'x', 3.0);
  // Remembered before the slot is made again, to show that its arrays are reused and not allocated
  // anew.
  DtNode *nodes = dt->nodes;
  DtTorsion *torsions = dt->torsions;
  int nodeCapacity = dt->nodeCapacity;

  DtSupport *again = DB_DT_CREATE_SUPPORT(5);
  EXPECT_EQ(again, dt);
  EXPECT_EQ(dt->nodes, nodes);
  EXPECT_EQ(dt->torsions, torsions);
  EXPECT_EQ(dt->nodeCapacity, nodeCapacity);
  EXPECT_EQ(dt->structure, nullptr);
  EXPECT_EQ(dt->nodeCount, 0);
  EXPECT_EQ(dt->torsionCount, 0);
  // The stamp restarts at 1, so a stamp remembered from before the slot was made again says
  // nothing about its new contents.
  EXPECT_EQ(dt->changeStamp, 1);
  EXPECT_EQ(dt->vdwConstant, 5.0);
  EXPECT_EQ(dt->vdwScale, 0.64);
  EXPECT_EQ(dt->amideTolerance, 0.08726646259971647);
  EXPECT_EQ(dt->amideFactor, 1.0);
  EXPECT_EQ(dt->ringTolerance, 0.1);
  EXPECT_EQ(dt->ringFactor, 0.75);
  EXPECT_EQ(dt->translation[0], 0.0);
  EXPECT_EQ(dt->translationCounter, 0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(dt->rotation[i], i % 4 == 0 ? 1.0 : 0.0);
  // Checked over the whole capacity, not just nodeCount, which is 0 by now. The node array is
  // kept, so a pointer left from the earlier structure would otherwise survive in it.
  for (int i = 0; i < nodeCapacity; ++i) EXPECT_EQ(dt->nodes[i].torsionSet, nullptr);
}

TEST_F(DtTest, ConstraintsStoreTheirKindsAndFailOutsideTheirRange) {
  Mol mol("CCCC");
  DtSupport *dt = bind(mol);
  ASSERT_EQ(DB_DT_ADD_FEATURE(dt), 1);
  ASSERT_EQ(DB_DT_ADD_FEATURE(dt), 2);
  // These are the stored numbers, while each call passes 3.5 and 0.5. A range keeps them; the
  // maximise and contact kinds ignore them and store 0.0 and 1.0.
  struct Case {
    int kind;
    double target, tolerance;
  } cases[] = {{DtDistanceRange, 3.5, 0.5}, {DtDistanceMaximise, 0.0, 1.0}, {DtDistanceContact, 0.0, 1.0}};
  for (const Case &c : cases) {
    int n = DB_DT_ADD_DISTANCE_CONSTRAINT(dt, c.kind, 1, 2, 3.5, 0.5);
    // The returned number is one-based and equals the new count, so the record is found at n - 1.
    ASSERT_EQ(n, dt->constraintCount);
    const DtDistanceConstraint &stored = dt->constraints[n - 1];
    EXPECT_EQ(stored.kind, c.kind);
    // Callers count features from 1, but the record holds zero-based indexes: 1 and 2 become 0 and
    // 1.
    EXPECT_EQ(stored.featureA, 0);
    EXPECT_EQ(stored.featureB, 1);
    EXPECT_EQ(stored.target, c.target) << c.kind;
    EXPECT_EQ(stored.tolerance, c.tolerance) << c.kind;
  }
  // The features are swapped and the kind becomes contact, so the given target 7.0 is dropped in
  // favour of 0.0.
  EXPECT_EQ(DB_DT_MODIFY_DISTANCE_CONSTRAINT(dt, 1, DtDistanceContact, 2, 1, 7.0, 2.0), 1);
  EXPECT_EQ(dt->constraints[0].target, 0.0);
  EXPECT_EQ(dt->constraints[0].featureA, 1);
  // Constraint 3 is a contact, yet this call stores its numbers as given. The replacement by 0.0
  // and 1.0 happens when a kind is set, not here.
  EXPECT_EQ(DB_DT_SET_DIST_CONSTRAINT(dt, 3, 6.0, 0.25), 1);
  EXPECT_EQ(dt->constraints[2].target, 6.0);
  EXPECT_EQ(dt->constraints[2].tolerance, 0.25);
  // With three constraints, 0 and 4 are the first numbers outside the range. The count checked
  // after the loop shows that failed calls add nothing.
  for (int n : {0, 4}) {
    EXPECT_EQ(DB_DT_SET_DIST_CONSTRAINT(dt, n, 1.0, 1.0), 0);
    EXPECT_TRUE(UTL_ERROR_IS("Constraint ID out of range")) << n;
    EXPECT_STREQ(UTL_ERROR_GET_FUNCTION(), "DB_DT_SET_DIST_CONSTRAINT");
    EXPECT_TRUE(dttest::traced("DB_DT_SET_DIST_CONSTRAINT"));
    UTL_ERROR_CLEAR();
    EXPECT_EQ(DB_DT_MODIFY_DISTANCE_CONSTRAINT(dt, n, 0, 1, 2, 1.0, 1.0), 0);
    EXPECT_TRUE(dttest::traced("DB_DT_MODIFY_DISTANCE_CONSTRAINT"));
    UTL_ERROR_CLEAR();
  }
  EXPECT_EQ(dt->constraintCount, 3);
}

// Every call refuses a slot that is no slot, and a bound-slot call an unbound one.
TEST_F(DtTest, BadSlotsAndIndexesFailWithTheCallsTrace) {
  Mol mol("CCCC");
  double p[3] = {0, 0, 0}, out[3];
  double *coords = nullptr;
  // The molecule has four atoms, so 9 is an atom number out of range.
  int atom = 1, bad = 9;
  // This slot has to stay unbound through the whole table: the failed DB_DT_SET_CT calls come
  // first, and later rows rely on their having bound nothing.
  DtSupport *unbound = DB_DT_CREATE_SUPPORT(3);
  DtSupport *dt = bind(mol);
  // Exactly one feature is added, so feature 2 is out of range for both the point and the
  // constraint calls. Likewise butane has one variable, which makes index 1 and a count of 2
  // wrong.
  DB_DT_ADD_FEATURE(dt);
  struct Case {
    const char *name;
    // Each call is wrapped because failure values differ: DB_DT_SET_POINT_FEATURE gives -2 where
    // the others give 0. The wrapper also delays the call until the loop has cleared the previous
    // error.
    std::function<bool()> fails;
  } cases[] = {
      {"DB_DT_ADD_FEATURE", [] { return DB_DT_ADD_FEATURE(nullptr) == 0; }},
      {"DB_DT_SET_CT", [&] { return DB_DT_SET_CT(nullptr, mol.ct, 0, 0, mol.xyz.data()) == 0; }},
      {"DB_DT_SET_CT", [&] { return DB_DT_SET_CT(unbound, nullptr, 0, 0, mol.xyz.data()) == 0; }},
      {"DB_DT_SET_CT", [&] { return DB_DT_SET_CT(unbound, mol.ct, 0, 0, nullptr) == 0; }},
      {"DB_DT_SET_POINT_FEATURE", [&] { return DB_DT_SET_POINT_FEATURE(unbound, 1, p, 1, &atom) == -2; }},
      {"DB_DT_SET_POINT_FEATURE", [&] { return DB_DT_SET_POINT_FEATURE(dt, 2, p, 1, &atom) == -2; }},
      {"DB_DT_SET_POINT_FEATURE", [&] { return DB_DT_SET_POINT_FEATURE(dt, 1, p, 1, &bad) == -2; }},
      {"DB_DT_ADD_DISTANCE_CONSTRAINT", [&] { return DB_DT_ADD_DISTANCE_CONSTRAINT(dt, 0, 1, 2, 1, 1) == 0; }},
      {"DB_DT_ADD_DISTANCE_CONSTRAINT", [&] { return DB_DT_ADD_DISTANCE_CONSTRAINT(dt, 3, 1, 1, 1, 1) == 0; }},
      {"DB_DT_GET_NODE_COORD", [&] { return DB_DT_GET_NODE_COORD(dt, dt->nodeCount, out) == 0; }},
      {"DB_DT_GET_NODE_COORD", [&] { return DB_DT_GET_NODE_COORD(unbound, 0, out) == 0; }},
      {"DB_DT_RESET_CONF", [&] { return DB_DT_RESET_CONF(unbound) == 0; }},
      {"DB_DT_RAND_CONF", [&] { return DB_DT_RAND_CONF(unbound) == 0; }},
      {"DB_DT_GET_ATOM_COORD", [&] { return DB_DT_GET_ATOM_COORD(dt, 0, out, 0) == 0; }},
      {"DB_DT_GET_ATOM_COORD", [&] { return DB_DT_GET_ATOM_COORD(dt, 5, out, 0) == 0; }},
      {"DB_DT_GET_ATOM_COORDS", [&] { return DB_DT_GET_ATOM_COORDS(dt, 1, &bad, &coords, 0) == 0; }},
      {"DB_DT_MODIFY_ONE_ROT_BOND", [&] { return DB_DT_MODIFY_ONE_ROT_BOND(dt, 1, 0.1) == 0; }},
      {"DB_DT_MODIFY_ONE_ROT_BOND", [&] { return DB_DT_MODIFY_ONE_ROT_BOND(dt, -1, 0.1) == 0; }},
      {"DB_DT_SET_ROT_BONDS", [&] { return DB_DT_SET_ROT_BONDS(dt, 2, p) == 0; }},
      {"DB_DT_COPY_CONF", [&] { return DB_DT_COPY_CONF(unbound, dt) == 0; }},
      {"DB_DT_HAVE_ATOMS_MOVED", [&] { return DB_DT_HAVE_ATOMS_MOVED(dt, 1, &bad) == 0; }},
      {"DB_DT_SET_IMPORTANT_ATOMS", [&] { return DB_DT_SET_IMPORTANT_ATOMS(unbound, &atom) == 0; }},
  };
  for (const Case &c : cases) {
    // Clearing first ensures that the error and trace checked below come from this row's call.
    UTL_ERROR_CLEAR();
    EXPECT_TRUE(c.fails()) << c.name;
    EXPECT_TRUE(UTL_ERROR_IS_SET()) << c.name;
    EXPECT_TRUE(dttest::traced(c.name)) << c.name;
  }
  UTL_ERROR_CLEAR();
  // Nothing was lost: the bound slot still answers.
  EXPECT_EQ(DB_DT_GET_ATOM_COORD(dt, 4, out, 0), 1);
  // Index 11 is the z of atom 4, 3 * 3 + 2. It matches exactly because the position is read
  // without the rigid-body motion and no refused call turned the bond.
  EXPECT_EQ(out[2], mol.xyz[11]);
}

}  // namespace
