// Settings, the reference conformation and copies, the rigid-body motion
// and atom coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dt_fixture.h"
#include "kpxchem.h"

namespace {

using dttest::DtTest;
using dttest::Mol;

TEST_F(DtTest, AmideToleranceIsStoredInRadians) {
  // The sign is dropped, so -10 degrees is stored as 10. A tiny value such as 1e-5 is replaced by
  // the default of 5 degrees, but an exact 0.0 is kept.
  struct Case {
    double given, stored;
  } cases[] = {{-10.0, dttest::radians(10.0)}, {1e-5, 0.08726646259971647}, {0.0, 0.0}, {7.5, dttest::radians(7.5)}};
  DtSupport *dt = DB_DT_CREATE_SUPPORT(1);
  for (const Case &c : cases) {
    DB_DT_SET_AMIDE_TOLERANCE(dt, c.given);
    EXPECT_DOUBLE_EQ(dt->amideTolerance, c.stored) << c.given;
  }
}

TEST_F(DtTest, RigidBodyMotionOfAtomsPointsAndVectors) {
  Mol mol("C", {2.0, 0.0, 0.0});
  DtSupport *dt = bind(mol);
  // The row-wise matrix turns (x, y) into (-y, x). Relative to the centre, the atom at (2, 0, 0)
  // is (1, 0, 0); it turns to (0, 1, 0), and adding the centre back gives (1, 1, 0).
  double quarter[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1}, centre[3] = {1, 0, 0}, out[3];
  DB_DT_SET_ROTATION(dt, quarter);
  DB_DT_SET_CENTER_OF_ROTATION(dt, centre);
  ASSERT_EQ(DB_DT_GET_ATOM_COORD(dt, 1, out, 1), 1);
  EXPECT_NEAR(out[0], 1.0, 1e-12);
  EXPECT_NEAR(out[1], 1.0, 1e-12);
  EXPECT_NEAR(out[2], 0.0, 1e-12);
  // With a last argument of 0 the same call returns the position before the rigid-body motion.
  ASSERT_EQ(DB_DT_GET_ATOM_COORD(dt, 1, out, 0), 1);
  EXPECT_EQ(out[0], 2.0);
  EXPECT_EQ(out[1], 0.0);
  // The translation applies once it has been set.
  double shift[3] = {0.0, 0.0, 5.0};
  DB_DT_SET_TRANSLATION(dt, shift);
  ASSERT_EQ(DB_DT_GET_ATOM_COORD(dt, 1, out, 1), 1);
  EXPECT_NEAR(out[2], 5.0, 1e-12);

  ASSERT_EQ(DB_DT_MODIFY_ROTATION(dt, 'y', 0.4), 1);
  double p[3] = {0.3, -1.2, 2.5}, there[3], back[3];
  DB_DT_MOVE_POINT(dt, p, there, 0);
  // The last argument 1 applies the inverse motion. The round trip runs with the rotation, centre
  // and translation all set, so undoing them in the wrong order would show up.
  DB_DT_MOVE_POINT(dt, there, back, 1);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], p[k], 1e-12);
  DB_DT_MOVE_VECTOR(dt, p, there, 0);
  DB_DT_MOVE_VECTOR(dt, there, back, 1);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], p[k], 1e-12);
}

TEST_F(DtTest, ModifyRotationTurnsAboutWorldAxes) {
  DtSupport *dt = DB_DT_CREATE_SUPPORT(1);
  EXPECT_EQ(DB_DT_MODIFY_ROTATION(dt, 'w', 0.5), 0);
  EXPECT_TRUE(dttest::traced("DB_DT_MODIFY_ROTATION"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_DT_MODIFY_TRANSLATION(dt, 'w', 0.5), 0);
  UTL_ERROR_CLEAR();
  // A refused axis letter must leave the rotation counter untouched.
  EXPECT_EQ(dt->rotationCounter, 0);
  struct Case {
    int upper, lower;
    double v[3], expected[3];  // v turned by 2 x 45 degrees
  } cases[] = {{'X', 'x', {0, 1, 0}, {0, 0, 1}}, {'Y', 'y', {0, 0, 1}, {1, 0, 0}}, {'Z', 'z', {1, 0, 0}, {0, 1, 0}}};
  for (const Case &c : cases) {
    // Recreating the slot resets the rotation and its counter. It returns the same record, so dt
    // remains usable and each axis starts from the identity.
    DB_DT_CREATE_SUPPORT(1);
    // Upper and lower case name the same axis, and the second turn adds to the first. For 'X' and
    // then 'x', 45 + 45 degrees carries (0, 1, 0) to (0, 0, 1).
    ASSERT_EQ(DB_DT_MODIFY_ROTATION(dt, c.upper, dttest::radians(45.0)), 1);
    ASSERT_EQ(DB_DT_MODIFY_ROTATION(dt, c.lower, dttest::radians(45.0)), 1);
    double out[3];
    DB_DT_MOVE_VECTOR(dt, c.v, out, 0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.expected[k], 1e-12) << (char)c.upper;
    EXPECT_EQ(dt->rotationCounter, 2);
  }
}

TEST_F(DtTest, ReferenceRestoresAnglesPositionsAndStamp) {
  Mol mol("CH3CH(CH3)CH2CH2CH2CH3");
  DtSupport *dt = bind(mol);
  DB_DT_SET_NUMERICAL_DERIVATIVES(dt, 1);
  ASSERT_EQ(DB_DT_RAND_CONF(dt), 1);
  double *xyz = nullptr;
  ASSERT_EQ(DB_DT_GET_ATOM_COORDS(dt, 0, nullptr, &xyz, 0), 1);
  // A copy is needed because the coordinates are returned in a buffer that later calls reuse and
  // overwrite.
  std::vector<double> saved(xyz, xyz + 3 * mol.atoms());
  ASSERT_EQ(DB_DT_SET_REFERENCE(dt), 1);
  int stamp = 0, reference = 0;
  DB_DT_GET_CALC_INDEX(dt, &stamp, &reference);
  EXPECT_EQ(stamp, reference);
  ASSERT_EQ(DB_DT_RESET_TO_REFERENCE(dt), 1);  // nothing changed
  std::vector<double> angles;
  for (int t = 0; t < dt->torsionCount; ++t) angles.push_back(dt->torsions[t].angle);
  ASSERT_EQ(DB_DT_RAND_CONF(dt), 1);
  ASSERT_EQ(DB_DT_MODIFY_ONE_ROT_BOND(dt, 0, 0.7), 1);
  DB_DT_MODIFY_TRANSLATION(dt, 'z', 2.0);
  // Fills the shared buffer with the changed positions, so the comparison after the reset can't
  // pass on leftovers from the reference conformation.
  ASSERT_EQ(DB_DT_GET_ATOM_COORDS(dt, 0, nullptr, &xyz, 0), 1);
  ASSERT_EQ(DB_DT_RESET_TO_REFERENCE(dt), 1);
  int after = 0;
  DB_DT_GET_CALC_INDEX(dt, &after, nullptr);
  // The stamp goes back to the reference's number instead of moving on, which marks the
  // conformation as the same one.
  EXPECT_EQ(after, stamp);
  for (int t = 0; t < dt->torsionCount; ++t) EXPECT_EQ(dt->torsions[t].angle, angles[(size_t)t]);
  double *again = nullptr;
  // The rigid-body motion is applied this time, while the saved positions were read without it.
  // They agree only if the translation by 2.0 was undone as well.
  ASSERT_EQ(DB_DT_GET_ATOM_COORDS(dt, 0, nullptr, &again, 1), 1);
  EXPECT_EQ(again, xyz);  // one module buffer
  for (size_t i = 0; i < saved.size(); ++i) EXPECT_NEAR(again[i], saved[i], 1e-12) << i;
  EXPECT_EQ(dt->translation[2], 0.0);
}

TEST_F(DtTest, CopyConfNeedsEqualTorsionCounts) {
  Mol butane("CCCC"), hexane("CCCCCC");
  DtSupport *a = DB_DT_CREATE_SUPPORT(0), *b = DB_DT_CREATE_SUPPORT(1);
  ASSERT_EQ(DB_DT_SET_CT(a, butane.ct, 0, 0, butane.xyz.data()), 1);
  ASSERT_EQ(DB_DT_SET_CT(b, hexane.ct, 0, 0, hexane.xyz.data()), 1);
  EXPECT_EQ(DB_DT_COPY_CONF(a, b), 0);
  // Unequal torsion counts are reported by the return value alone; no error is raised for the
  // caller to clear.
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  ASSERT_EQ(DB_DT_SET_CT(b, butane.ct, 0, 0, butane.xyz.data()), 1);
  DB_DT_SET_NUMERICAL_DERIVATIVES(a, 1);
  DB_DT_SET_NUMERICAL_DERIVATIVES(b, 1);
  ASSERT_EQ(DB_DT_RAND_CONF(a), 1);
  double shift[3] = {1, 2, 3};
  DB_DT_SET_TRANSLATION(a, shift);
  ASSERT_EQ(DB_DT_COPY_CONF(a, b), 1);
  EXPECT_EQ(b->torsions[1].angle, a->torsions[1].angle);
  // The copied torsion must be flagged as modified, so that the target's atoms are placed again
  // with the new angle. The coordinate comparison below depends on this.
  EXPECT_EQ(b->torsions[1].modified, 1);
  EXPECT_EQ(b->translation[1], 2.0);
  double pa[3], pb[3];
  ASSERT_EQ(DB_DT_GET_COUNTS(b, nullptr, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(DB_DT_GET_ATOM_COORD(a, 4, pa, 1), 1);
  ASSERT_EQ(DB_DT_GET_ATOM_COORD(b, 4, pb, 1), 1);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(pa[k], pb[k], 1e-12);
}

TEST_F(DtTest, RotBondsInfoNamesADihedralAboutEachVariable) {
  Mol mol("CH3CH(CH3)CH2C(=O)NHCH2CH3");
  DtSupport *dt = bind(mol);
  DB_DT_SET_NUMERICAL_DERIVATIVES(dt, 1);
  int variables = 0;
  ASSERT_EQ(DB_DT_GET_COUNTS(dt, &variables, nullptr, nullptr, nullptr), 1);
  ASSERT_GT(variables, 2);
  // Four atom numbers per variable in one flat vector, which the call sees as rows of four.
  std::vector<int> atoms(4 * (size_t)variables);
  ASSERT_EQ(DB_DT_GET_ROT_BONDS_INFO(dt, reinterpret_cast<int(*)[4]>(atoms.data())), 1);
  int amides = 0;
  for (int v = 0; v < variables; ++v) {
    const int *d = &atoms[4 * (size_t)v];
    const DtTorsion &t = dt->torsions[dt->variableTorsions[v]];
    // An amide bond still takes up a variable but gets no dihedral; its row is filled with -1,
    // which must not be used as atom numbers.
    if (dt->nodes[t.node].rotationType == DtRotatableAmide) {
      ++amides;
      for (int k = 0; k < 4; ++k) EXPECT_EQ(d[k], -1);
      continue;
    }
    EXPECT_GT(mol.bond(d[0], d[1]), 0) << v;
    // The four atoms form a bonded chain whose middle bond is the one that turns. Mol::bond
    // numbers bonds from 1 and gives 0 for none, whereas the node stores a zero-based index, hence
    // the -1.
    EXPECT_EQ(mol.bond(d[1], d[2]) - 1, dt->nodes[t.node].bond) << v;
    EXPECT_GT(mol.bond(d[2], d[3]), 0) << v;
  }
  // Makes sure that the amide branch above was really taken, and just once.
  EXPECT_EQ(amides, 1);
}

}  // namespace
