// Penalty terms: the band rule, van der Waals pairs, amide folding, ring
// closures under a filter, one evaluation per change stamp, bad indexes.
#include <cmath>
#include <vector>

#include "dt_fixture.h"

namespace {

using dttest::DtTest;
using dttest::Mol;
using dttest::radians;

// Butane bent so that atoms 1 and 4 are exactly 5.0 apart at angle 0, with a
// range constraint between them across the rotatable middle bond.
struct Butane {
  // Both ends are at y = 1, on the same side of the middle bond, so their distance is the plain x
  // difference 5.0. This is also the shortest one the bond allows, hence its slope at angle 0 is
  // zero.
  Mol mol{"CCCC", {0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.5, 0.0, 0.0, 5.0, 1.0, 0.0}};
};

DtSupport *withEndConstraint(DtTest &, DtSupport *dt, const Mol &mol, int last) {
  int first = 1;
  DB_DT_ADD_FEATURE(dt);
  DB_DT_ADD_FEATURE(dt);
  DB_DT_SET_POINT_FEATURE(dt, 1, &mol.xyz[0], 1, &first);
  // last is a by-value parameter, so its address can serve as the one-element atom list. Its
  // coordinates begin at 3 * (last - 1).
  DB_DT_SET_POINT_FEATURE(dt, 2, &mol.xyz[3 * (last - 1)], 1, &last);
  EXPECT_EQ(DB_DT_ADD_DISTANCE_CONSTRAINT(dt, DtDistanceRange, 1, 2, 5.0, 1.0), 1);
  return dt;
}

class DtPenaltyTest : public DtTest {};

TEST_F(DtPenaltyTest, RangeConstraintFollowsTheBandRule) {
  Butane b;
  DtSupport *dt = withEndConstraint(*this, bind(b.mol), b.mol, 4);
  // The penalty starts at 0.9 of the tolerance, while satisfied holds up to the full tolerance.
  // With tolerance 1.0, a miss of 0.95 gives (0.95 - 0.9)^2 = 0.0025 and is still satisfied; a
  // miss of 1.5 gives 0.6^2 = 0.36 and is not.
  struct Case {
    double distanceMinusTarget, value;
    int satisfied, inside;
  } cases[] = {{0.85, 0.0, 1, 1}, {0.95, 0.0025, 1, 0}, {1.5, 0.36, 0, 0}, {-1.5, 0.36, 0, 0}};
  for (const Case &c : cases) {
    // The target is moved instead of the atoms, so the measured distance stays 5.0 in each case. A
    // difference of -1.5 means a target of 6.5, where the atoms are too close by the same amount.
    ASSERT_EQ(DB_DT_SET_DIST_CONSTRAINT(dt, 1, 5.0 - c.distanceMinusTarget, 1.0), 1);
    double value = -1, measure = -1, derivative = -1;
    int satisfied = -1, inside = -1;
    ASSERT_EQ(DB_DT_GET_FUNCTION_VALUE(dt, 0, 0, &value, &measure, &satisfied), 1)
        << (UTL_ERROR_GET_CODE() ? UTL_ERROR_GET_CODE() : "") << " terms " << dt->termCount << " constant "
        << dt->constantTermCount << " torsions " << dt->torsionCount;
    EXPECT_NEAR(measure, 5.0, 1e-12);
    EXPECT_NEAR(value, c.value, 1e-12) << c.distanceMinusTarget;
    EXPECT_EQ(satisfied, c.satisfied) << c.distanceMinusTarget;
    ASSERT_EQ(DB_DT_GET_DERIVATIVES(dt, 0, 0, &derivative, &inside), 1);
    EXPECT_EQ(inside, c.inside) << c.distanceMinusTarget;
    if (c.inside) {
      EXPECT_EQ(derivative, 0.0);
    }
    if (c.distanceMinusTarget == 0.95) {
      // The stored penalty is the excess before squaring, 0.95 - 0.9 = 0.05; the function value is
      // its square.
      EXPECT_NEAR(dt->constraints[0].penalty, 0.05, 1e-12);
    }
    double d = 0;
    EXPECT_EQ(DB_DT_GET_CONSTRAINT_VALUE(dt, 1, &d), 1);
    EXPECT_NEAR(d, 5.0, 1e-12);
  }
}

// Maximised and contact distances: never inside a band, their values and
// derivatives (against central differences, away from the stationary start).
TEST_F(DtPenaltyTest, MaximiseAndContactKinds) {
  Butane b;
  DtSupport *dt = withEndConstraint(*this, bind(b.mol), b.mol, 4);
  // At angle 0 the distance is at its minimum and the derivative would be 0, so the bond is turned
  // away first.
  ASSERT_EQ(DB_DT_MODIFY_ONE_ROT_BOND(dt, 0, 1.0), 1);
  // A contact counts as satisfied once the distance is no more than the sum of the two feature
  // nodes' radii. A maximised distance is never reported as satisfied.
  double radii = dt->nodeVdw[dt->features[0].node].radius + dt->nodeVdw[dt->features[1].node].radius;
  struct Case {
    int kind;
    double (*value)(double d);
  } cases[] = {{DtDistanceMaximise, [](double d) { return -d; }}, {DtDistanceContact, [](double d) { return d * d; }}};
  for (const Case &c : cases) {
    ASSERT_EQ(DB_DT_MODIFY_DISTANCE_CONSTRAINT(dt, 1, c.kind, 1, 2, 0.0, 1.0), 1);
    double value, d, derivative, plus, minus;
    int satisfied, inside;
    ASSERT_EQ(DB_DT_GET_FUNCTION_VALUE(dt, 0, 0, &value, &d, &satisfied), 1);
    EXPECT_NEAR(value, c.value(d), 1e-12) << c.kind;
    EXPECT_EQ(satisfied, c.kind == DtDistanceContact && d <= radii) << c.kind;
    ASSERT_EQ(DB_DT_GET_DERIVATIVES(dt, 0, 0, &derivative, &inside), 1);
    EXPECT_EQ(inside, 0);
    // Turns are relative: +h, then -2h, then +h brings the bond back to where the analytic
    // derivative was taken. With h = 1e-5 the difference is divided by 2e-5.
    ASSERT_EQ(DB_DT_MODIFY_ONE_ROT_BOND(dt, 0, 1e-5), 1);
    ASSERT_EQ(DB_DT_GET_FUNCTION_VALUE(dt, 0, 0, &plus, nullptr, &satisfied), 1);
    ASSERT_EQ(DB_DT_MODIFY_ONE_ROT_BOND(dt, 0, -2e-5), 1);
    ASSERT_EQ(DB_DT_GET_FUNCTION_VALUE(dt, 0, 0, &minus, nullptr, &satisfied), 1);
    ASSERT_EQ(DB_DT_MODIFY_ONE_ROT_BOND(dt, 0, 1e-5), 1);
    // Guards the comparison below, which would also pass if both the derivative and the difference
    // were zero.
    EXPECT_NE(derivative, 0.0);
    EXPECT_NEAR(derivative, (plus - minus) / 2e-5, 1e-6) << c.kind;
  }
}

TEST_F(DtPenaltyTest, TwentyReadsAfterOneChangeEvaluateOnce) {
  Butane b;
  DtSupport *dt = withEndConstraint(*this, bind(b.mol), b.mol, 4);
  // A target of 2.0 puts the distance far outside the band, so the evaluated penalty is not zero
  // and the planted one can be told apart from it.
  ASSERT_EQ(DB_DT_SET_DIST_CONSTRAINT(dt, 1, 2.0, 1.0), 1);
  ASSERT_EQ(DB_DT_MODIFY_ONE_ROT_BOND(dt, 0, 0.3), 1);
  double value, first = 0;
  int satisfied;
  ASSERT_EQ(DB_DT_GET_FUNCTION_VALUE(dt, 0, 0, &first, nullptr, &satisfied), 1);
  // A planted penalty survives the later reads: nothing is evaluated again.
  dt->constraints[0].penalty = 7.0;
  for (int i = 1; i < 20; ++i) {
    ASSERT_EQ(DB_DT_GET_FUNCTION_VALUE(dt, 0, 0, &value, nullptr, &satisfied), 1);
    // The value is squared from the stored penalty on each read, 7^2 = 49; it is the measurement
    // behind the penalty that is not repeated.
    EXPECT_EQ(value, 49.0);
  }
  // Even a turn by 0.0 counts as a change. It makes the next read evaluate again, which overwrites
  // the planted 7.0 and yields the first value.
  ASSERT_EQ(DB_DT_MODIFY_ONE_ROT_BOND(dt, 0, 0.0), 1);
  ASSERT_EQ(DB_DT_GET_FUNCTION_VALUE(dt, 0, 0, &value, nullptr, &satisfied), 1);
  EXPECT_DOUBLE_EQ(value, first);
}

TEST_F(DtPenaltyTest, VanDerWaalsPairValueByContactRatio) {
  Mol mol("CCCCC");
  DtSupport *dt = bind(mol, 1);
  ASSERT_GT(dt->vdwPairCount, 0);
  const DtVdwPair &pair = dt->vdwPairs[0];
  double a[3], b[3];
  ASSERT_EQ(DB_DT_GET_NODE_COORD(dt, pair.nodeA, a), 1);
  ASSERT_EQ(DB_DT_GET_NODE_COORD(dt, pair.nodeB, b), 1);
  double d = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
  // As a contact of 2.0 at 2.1 and at 2.3.
  struct Case {
    double ratio, value, contribution;
  } cases[] = {{2.1 / 2.0, -0.25, 0.0625}, {2.3 / 2.0, 0.0, 0.0}};
  for (const Case &c : cases) {
    // The contact distance is proportional to the scale, so this factor makes it d / ratio and
    // leaves the atoms in place. For the ratio 1.05 the atoms are then 5 percent beyond contact.
    DB_DT_SET_VDW_SCALE(dt, dt->vdwScale * (d / c.ratio) / pair.contact);
    double value = -1, measure;
    int satisfied = -1, inside = -1, sumAll = -1, count = 0;
    ASSERT_EQ(DB_DT_GET_FUNCTION_VALUE(dt, 0, 0, &value, &measure, &satisfied), 1);
    EXPECT_NEAR(dt->vdwValues[0], c.value, 1e-9);
    // The term contributes the square of the pair's value, (-0.25)^2 = 0.0625, so the sign seen in
    // vdwValues is lost here.
    EXPECT_NEAR(value, c.contribution, 1e-9);
    EXPECT_EQ(satisfied, 1);
    double derivative;
    ASSERT_EQ(DB_DT_GET_DERIVATIVES(dt, 0, 0, &derivative, &inside), 1);
    EXPECT_EQ(inside, c.value == 0.0);
    double sum = -1;
    ASSERT_EQ(DB_DT_GET_VDW_RING_CONTRIB(dt, &sum, &sumAll, &count), 1);
    // The sum covers all the pairs but must equal the first pair's share, so any others may add
    // nothing at these scales.
    EXPECT_NEAR(sum, c.contribution, 1e-9);
    EXPECT_EQ(sumAll, 1);
    EXPECT_EQ(count, dt->vdwPairCount);
  }
}

TEST_F(DtPenaltyTest, AmideAnglesFoldIntoTheHalfTurn) {
  Mol mol("CC(=O)NHC");
  DtSupport *dt = DB_DT_CREATE_SUPPORT(2);
  // Amide handling is chosen before the structure is bound, as the bond's term is set up from the
  // structure. That is why the slot is made by hand here.
  DB_DT_SET_AMIDE(dt, 1);
  ASSERT_EQ(DB_DT_SET_CT(dt, mol.ct, 0, 0, mol.xyz.data()), 1);
  int variables = 0, terms = 0;
  ASSERT_EQ(DB_DT_GET_COUNTS(dt, &variables, &terms, nullptr, nullptr), 1);
  ASSERT_EQ(terms, 1);
  ASSERT_EQ(dt->terms[0].kind, DtTermAmide);
  // With the default tolerance of 5 degrees the band ends at 4.5. An angle of 174.5 is 5.5 from
  // the half turn, so the excess of 1 degree over the tolerance gives 0.2, squared 0.04. The angle
  // -185.5 is the same position one full turn lower.
  struct Case {
    double degrees, value;
    int satisfied, inside;
  } cases[] = {{178.0, 0.0, 1, 1}, {174.5, 0.04, 0, 0}, {-185.5, 0.04, 0, 0}};
  std::vector<double> angles((size_t)variables);
  for (const Case &c : cases) {
    // Variables are offsets from the angle in the bound structure, so the reference angle is
    // subtracted to bring the dihedral to the wanted absolute value.
    for (int v = 0; v < variables; ++v)
      if (dt->variableTorsions[v] == dt->amides[0].torsion) angles[(size_t)v] = radians(c.degrees) - dt->amides[0].referenceAngle;
    ASSERT_EQ(DB_DT_SET_ROT_BONDS(dt, variables, angles.data()), 1);
    double value = -1, measure = 0;
    int satisfied = -1;
    ASSERT_EQ(DB_DT_GET_FUNCTION_VALUE(dt, 0, 0, &value, &measure, &satisfied), 1);
    // The reported measure is the angle before folding: -185.5 degrees comes back as it is, though
    // its penalty is that of 174.5.
    EXPECT_NEAR(measure, radians(c.degrees), 1e-12);
    EXPECT_NEAR(value, c.value, 1e-9) << c.degrees;
    EXPECT_EQ(satisfied, c.satisfied) << c.degrees;
    EXPECT_EQ(dt->amides[0].insideBand, c.inside) << c.degrees;
  }
}

TEST_F(DtPenaltyTest, RingClosureBandAndImportantAtomFilter) {
  Mol mol("C[1]CCCCC@1");
  DtSupport *dt = bind(mol, 0, 1);
  int variables = 0, terms = 0;
  ASSERT_EQ(DB_DT_GET_COUNTS(dt, &variables, &terms, nullptr, nullptr), 1);
  ASSERT_GT(terms, 0);
  ASSERT_EQ(dt->terms[0].kind, DtTermRingClosure);
  // A small turn of one ring bond opens the closure, so that there is a distance above zero to
  // derive a tolerance from.
  ASSERT_EQ(DB_DT_MODIFY_ONE_ROT_BOND(dt, 0, 0.05), 1);
  double value, d;
  int satisfied;
  ASSERT_EQ(DB_DT_GET_FUNCTION_VALUE(dt, 0, 0, &value, &d, &satisfied), 1);
  ASSERT_GT(d, 0.0);
  // As 0.095 at the tolerance 0.1.
  DB_DT_SET_RING_TOLERANCE(dt, d / 0.95);
  ASSERT_EQ(DB_DT_GET_FUNCTION_VALUE(dt, 0, 0, &value, &d, &satisfied), 1);
  EXPECT_EQ(satisfied, 1);
  // The distance is now 0.95 of the tolerance, whatever its size. The excess over 0.9 is 0.05, and
  // the default ring factor 0.75 makes it 0.0375. No bond was turned since the last read, so the
  // new tolerance alone must cause a fresh evaluation.
  EXPECT_NEAR(dt->ringClosures[0].penalty, 0.0375, 1e-9);
  EXPECT_NEAR(value, 0.0375 * 0.0375, 1e-9);
  std::vector<int> all((size_t)mol.atoms(), 1);
  ASSERT_EQ(DB_DT_SET_IMPORTANT_ATOMS(dt, all.data()), 1);
  // Turning by 0.5 would open the ring widely. With all atoms marked, the closure terms must still
  // read as distance 0 and satisfied.
  ASSERT_EQ(DB_DT_MODIFY_ONE_ROT_BOND(dt, 0, 0.5), 1);
  for (int t = 0; t < dt->termCount; ++t) {
    if (dt->terms[t].kind != DtTermRingClosure) continue;
    ASSERT_EQ(DB_DT_GET_FUNCTION_VALUE(dt, t, 0, &value, &d, &satisfied), 1);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(satisfied, 1);
    EXPECT_EQ(value, 0.0);
  }
}

TEST_F(DtPenaltyTest, IndexesOutOfRangeFailWithTheCallsTrace) {
  Butane b;
  DtSupport *dt = withEndConstraint(*this, bind(b.mol), b.mol, 4);
  double d = 0, value;
  int flag;
  // Constraints are numbered from 1 and there is one of them, so 0 and 2 are the nearest numbers
  // on either side.
  EXPECT_EQ(DB_DT_GET_CONSTRAINT_VALUE(dt, 0, &d), 0);
  EXPECT_TRUE(UTL_ERROR_IS("Constraint ID out of range"));
  EXPECT_STREQ(UTL_ERROR_GET_FUNCTION(), "DB_DT_GET_CONSTRAINT_VALUE");
  EXPECT_TRUE(dttest::traced("DB_DT_GET_CONSTRAINT_VALUE"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_DT_GET_CONSTRAINT_VALUE(dt, 2, &d), 0);
  UTL_ERROR_CLEAR();
  // The slot has one varying term and no constant one. Each row holds a single fault, and a call
  // is skipped when the row's fault is in an argument it does not take, since it would then
  // succeed.
  struct Bad {
    int term, constant, variable;
  } bad[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
  for (const Bad &c : bad) {
    if (c.variable == 0) {
      EXPECT_EQ(DB_DT_GET_FUNCTION_VALUE(dt, c.term, c.constant, &value, nullptr, &flag), 0);
      EXPECT_TRUE(dttest::traced("DB_DT_GET_FUNCTION_VALUE"));
      UTL_ERROR_CLEAR();
    }
    if (c.constant == 0) {
      EXPECT_EQ(DB_DT_GET_DERIVATIVES(dt, c.term, c.variable, &value, &flag), 0);
      EXPECT_TRUE(dttest::traced("DB_DT_GET_DERIVATIVES"));
      UTL_ERROR_CLEAR();
    }
  }
  // A variable at or above the count: derivative 0.
  ASSERT_EQ(DB_DT_SET_DIST_CONSTRAINT(dt, 1, 1.0, 1.0), 1);
  // Preset to something other than 0, so that the zero below must have been written by the call.
  value = 1;
  EXPECT_EQ(DB_DT_GET_DERIVATIVES(dt, 0, 5, &value, &flag), 1);
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(flag, 0);
  DtSupport *unbound = DB_DT_CREATE_SUPPORT(5);  // creating a slot leaves it unbound
  // One flag serves as both integer outputs, which is harmless here as the call is expected to
  // fail.
  EXPECT_EQ(DB_DT_GET_VDW_RING_CONTRIB(unbound, &value, &flag, &flag), 0);
  EXPECT_TRUE(dttest::traced("DB_DT_GET_VDW_RING_CONTRIB"));
  UTL_ERROR_CLEAR();
}

}  // namespace
