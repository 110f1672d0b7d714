// Steepest descent: the early ends, the analytic descent, the callback's
// statuses and the stop flag, the environment and the presets.
#include <stdlib.h>

#include <cmath>
#include <vector>

#include "dt_fixture.h"
#include "dt_internal.h"

namespace {

using dttest::DtTest;
using dttest::Mol;

// Butane whose end atoms are 3.35 apart at angle 0 (from 2.53 to 3.48 as
// the middle bond turns), with a range constraint between them; the slot
// varies torsions.
DtSupport *butane(DtTest &, DtSupport *dt, const Mol &mol, double target, double tolerance) {
  // Atom numbers are one-based while xyz is a flat zero-based array, so atom 4 starts at xyz[3 *
  // (4 - 1)] = xyz[9].
  int first = 1, last = 4;
  DB_DT_ADD_FEATURE(dt);
  DB_DT_ADD_FEATURE(dt);
  DB_DT_SET_POINT_FEATURE(dt, 1, &mol.xyz[0], 1, &first);
  DB_DT_SET_POINT_FEATURE(dt, 2, &mol.xyz[9], 1, &last);
  // The two features must exist first, because the constraint names them by number. The result 1
  // is the constraint's own number, which the tests later pass to DB_DT_GET_CONSTRAINT_VALUE.
  EXPECT_EQ(DB_DT_ADD_DISTANCE_CONSTRAINT(dt, DtDistanceRange, 1, 2, target, tolerance), 1);
  DB_DT_SET_MODE(dt, 1, 0);
  return dt;
}

// The 3.35 is the length of (2.5, -2, 1), the square root of 11.25. The ends sit 1 and 1.414 from
// the middle bond's axis and 2.5 apart along it, so the shortest distance is sqrt(2.5^2 + 0.414^2)
// = 2.53.
Mol butaneMol() { return Mol("CCCC", {0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.5, 0.0, 0.0, 2.5, -1.0, 1.0}); }

std::vector<double> angles(DtSupport *dt) {
  int variables = 0;
  DB_DT_GET_COUNTS(dt, &variables, nullptr, nullptr, nullptr);
  // The spare element keeps the buffer non-empty when there are no variables. The variable count
  // is therefore size() - 1, which matters when the vector is handed back to DB_DT_SET_ROT_BONDS.
  std::vector<double> out((size_t)variables + 1);
  DB_DT_GET_ROT_BOND_VALS(dt, out.data());
  return out;
}

// Answers the scripted statuses in turn (the last one from then on); the
// score is the constraint's squared distance from 3.0.
struct Script {
  // Must hold at least one answer, since the index is clamped to size() - 1. With {3, 1} the calls
  // are answered 3, 1, 1, 1 and so on.
  std::vector<int> answers;
  int calls = 0;
  // The default 0.0 switches this off, because an absolute difference is never below zero.
  double satisfiedWithin = 0.0;  // after the first call, answer 0 this close to 2.7
};
// The score is (d - 2.7)^2, so the start at 3.354 scores about 0.43. A return of 0 reports that
// the distance could not be read; the status and the call count have already been updated by then.
int scripted(DtSupport *dt, double *sum, int *status, int *count, void *arg) {
  Script &s = *static_cast<Script *>(arg);
  *status = s.answers[(size_t)std::min<int>(s.calls, (int)s.answers.size() - 1)];
  // Counted before the check on satisfiedWithin, so calls > 1 there means the second call or later
  // and the first answer always comes from the script.
  ++s.calls;
  double d = 0;
  if (!DB_DT_GET_CONSTRAINT_VALUE(dt, 1, &d)) return 0;
  *sum = (d - 2.7) * (d - 2.7);
  if (s.calls > 1 && std::fabs(d - 2.7) < s.satisfiedWithin) *status = 0;
  *count = 1;
  return 1;
}

class DtMinimizeTest : public DtTest {};

TEST_F(DtMinimizeTest, SatisfiedOrRigidlyViolatedEndsAtOnceWithoutMotion) {
  Mol mol = butaneMol();
  // The start distance 3.354 is 0.354 from the target 3.0, well within the tolerance 1.0, so there
  // is nothing to descend.
  DtSupport *dt = butane(*this, bind(mol), mol, 3.0, 1.0);
  std::vector<double> before = angles(dt);
  int status = -1, iterations = -1;
  ASSERT_EQ(DB_DT_MINIMIZE_STEEPEST(dt, &status, nullptr, 0.001, 150, 0, nullptr, nullptr, &iterations), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(iterations, 0);
  // Compared exactly: a run that ends at once must not even rewrite an angle with a rounded value.
  EXPECT_EQ(angles(dt), before);

  // Atoms 1 and 4 belong to one ring that is not opened here, so their distance does not depend on
  // any variable. The constraint is counted as a constant term, and a target of 20 can't be met by
  // turning bonds.
  Mol ring("C[1]CCCCC@1");
  dt = bind(ring);
  int a = 1, b = 4;
  DB_DT_ADD_FEATURE(dt);
  DB_DT_ADD_FEATURE(dt);
  DB_DT_SET_POINT_FEATURE(dt, 1, &ring.xyz[0], 1, &a);
  DB_DT_SET_POINT_FEATURE(dt, 2, &ring.xyz[9], 1, &b);
  ASSERT_EQ(DB_DT_ADD_DISTANCE_CONSTRAINT(dt, DtDistanceRange, 1, 2, 20.0, 1.0), 1);
  DB_DT_SET_MODE(dt, 1, 0);
  int constant = 0, stamp = 0, after = 0;
  ASSERT_EQ(DB_DT_GET_COUNTS(dt, nullptr, nullptr, &constant, nullptr), 1);
  EXPECT_EQ(constant, 1);
  // The change stamp is read on both sides of the run. An equal stamp shows that the run gave up
  // with status 1 before changing the conformation.
  DB_DT_GET_CALC_INDEX(dt, &stamp, nullptr);
  ASSERT_EQ(DB_DT_MINIMIZE_STEEPEST(dt, &status, nullptr, 0.001, 150, 0, nullptr, nullptr, &iterations), 1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(iterations, 0);
  DB_DT_GET_CALC_INDEX(dt, &after, nullptr);
  EXPECT_EQ(after, stamp);
}

TEST_F(DtMinimizeTest, AnalyticDescentReachesAReachableDistance) {
  Mol mol = butaneMol();
  // The start is 0.654 from 2.7, outside the tolerance 0.2, yet 2.7 lies in the range the middle
  // bond can reach. The descent therefore has work to do and can succeed.
  DtSupport *dt = butane(*this, bind(mol), mol, 2.7, 0.2);
  double value0, d;
  int satisfied;
  ASSERT_EQ(DB_DT_GET_FUNCTION_VALUE(dt, 0, 0, &value0, nullptr, &satisfied), 1);
  EXPECT_EQ(satisfied, 0);
  int status = -1, iterations = -1;
  // Taken directly before the run, so that allocations by the setup and by the first evaluation
  // are not charged to the minimizer.
  long blocks = UTL_DMEM_LIVE_BLOCKS(), bytes = UTL_DMEM_LIVE_BYTES();
  ASSERT_EQ(DB_DT_MINIMIZE_STEEPEST(dt, &status, nullptr, 0.0001, 150, 0, nullptr, nullptr, &iterations), 1);
  EXPECT_EQ(UTL_DMEM_LIVE_BLOCKS(), blocks);  // nothing tracked allocated by the run
  EXPECT_EQ(UTL_DMEM_LIVE_BYTES(), bytes);
  EXPECT_EQ(status, 0);
  EXPECT_GT(iterations, 0);
  ASSERT_EQ(DB_DT_GET_CONSTRAINT_VALUE(dt, 1, &d), 1);
  EXPECT_LE(std::fabs(d - 2.7), 0.2);
}

TEST_F(DtMinimizeTest, BadArgumentsAndRigidBodyWithoutNumericalDerivativesFail) {
  Mol mol = butaneMol();
  DtSupport *dt = butane(*this, bind(mol), mol, 3.0, 0.5);
  std::vector<double> before = angles(dt);
  int status = -1, iterations = -1;
  // Switches the rigid-body variables on while numerical derivatives are still off. The analytic
  // descent refuses that combination, so the mode is put back before the other faults are tried;
  // otherwise this error could hide theirs.
  DB_DT_SET_MODE(dt, 1, 1);
  EXPECT_EQ(DB_DT_MINIMIZE_STEEPEST(dt, &status, nullptr, 0.001, 150, 0, nullptr, nullptr, &iterations), 0);
  EXPECT_TRUE(UTL_ERROR_IS("ROT_TRANS_IN_ANAL_DERIV_MODE"));
  EXPECT_STREQ(UTL_ERROR_GET_FUNCTION(), "DB_DT_MINIMIZE_STEEPEST");
  UTL_ERROR_CLEAR();
  DB_DT_SET_MODE(dt, 1, 0);
  // The status and the iteration count are required outputs, each tried as null in turn. The stop
  // flag and the callback may be null, as the successful runs show.
  EXPECT_EQ(DB_DT_MINIMIZE_STEEPEST(dt, nullptr, nullptr, 0.001, 150, 0, nullptr, nullptr, &iterations), 0);
  EXPECT_TRUE(dttest::traced("DB_DT_MINIMIZE_STEEPEST"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_DT_MINIMIZE_STEEPEST(dt, &status, nullptr, 0.001, 150, 0, nullptr, nullptr, nullptr), 0);
  UTL_ERROR_CLEAR();
  // Creating a slot leaves it without a structure, so this run has nothing to minimize and must
  // fail.
  EXPECT_EQ(DB_DT_MINIMIZE_STEEPEST(DB_DT_CREATE_SUPPORT(5), &status, nullptr, 0.001, 150, 0, nullptr, nullptr,
                                    &iterations),
            0);
  UTL_ERROR_CLEAR();
  DB_DT_SET_NUMERICAL_DERIVATIVES(dt, 1);  // without a callback
  EXPECT_EQ(DB_DT_MINIMIZE_STEEPEST(dt, &status, nullptr, 0.001, 150, 0, nullptr, nullptr, &iterations), 0);
  UTL_ERROR_CLEAR();
  // One comparison covers all the refused runs above: none of them may have turned a bond.
  EXPECT_EQ(angles(dt), before);
}

TEST_F(DtMinimizeTest, CallbackStatusesAndTheStopFlag) {
  Mol mol = butaneMol();
  DtSupport *dt = butane(*this, bind(mol), mol, 3.0, 0.5);
  // Numerical derivatives are needed both for scoring by a callback and for varying the rigid
  // body, which the next line turns on.
  DB_DT_SET_NUMERICAL_DERIVATIVES(dt, 1);
  DB_DT_SET_MODE(dt, 1, 1);
  std::vector<double> start = angles(dt);
  // The flag is raised before the run begins. The start is still scored once, then the run ends
  // with status 2 and no iteration.
  int status = -1, iterations = -1, stop = 1;
  Script once{{1}};
  ASSERT_EQ(DB_DT_MINIMIZE_STEEPEST(dt, &status, &stop, 0.001, 150, 0, scripted, &once, &iterations), 1);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(once.calls, 1);
  EXPECT_EQ(iterations, 0);

  // Accepted at the start, never again: the start comes back.
  Script best{{3, 1}};
  ASSERT_EQ(DB_DT_MINIMIZE_STEEPEST(dt, &status, nullptr, 0.0, 1000, 0, scripted, &best, &iterations), 1);
  EXPECT_EQ(status, 0);
  // More than two calls prove that trial positions were scored after the accepted start, so the
  // equal angles below come from restoring it and not from standing still.
  EXPECT_GT(best.calls, 2);
  std::vector<double> end = angles(dt);
  for (size_t v = 0; v < start.size(); ++v) EXPECT_NEAR(end[v], start[v], 1e-12);
  double R[9], c[3], t[3];
  DB_DT_GET_ROTTRANS(dt, R, c, t);
  // The rigid body was varied too, so it must also return. In a flat 3 x 3 matrix the diagonal is
  // at 0, 4 and 8, the indexes divisible by 4.
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(R[k], k % 4 == 0 ? 1.0 : 0.0, 1e-12);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(t[k], 0.0, 1e-12);

  // Accepted at the start, satisfied later: the satisfied end stays.
  Script until{{3, 1}};
  // The start is 0.654 away from 2.7, so a 0 can't be answered until the descent has brought the
  // distance within 0.2.
  until.satisfiedWithin = 0.2;
  ASSERT_EQ(DB_DT_MINIMIZE_STEEPEST(dt, &status, nullptr, 0.0, 1000, 0, scripted, &until, &iterations), 1);
  EXPECT_EQ(status, 0);
  double reached = 0;
  DB_DT_GET_CONSTRAINT_VALUE(dt, 1, &reached);
  EXPECT_LT(std::fabs(reached - 2.7), 0.2);
  // Puts the angles back for the next run. The rigid body can stay where it is, because moving the
  // whole molecule leaves the distance between two of its atoms unchanged.
  ASSERT_EQ(DB_DT_SET_ROT_BONDS(dt, (int)start.size() - 1, start.data()), 1);

  // Not satisfied until the score is: the callback moves the slot downhill.
  Script plain{{1}};
  double d0 = 0, d1 = 0;
  DB_DT_GET_CONSTRAINT_VALUE(dt, 1, &d0);
  // The script answers 1 on each call, so the run can't end as satisfied. The final status is left
  // unchecked and the test asks just for a smaller distance from 2.7.
  ASSERT_EQ(DB_DT_MINIMIZE_STEEPEST(dt, &status, nullptr, 0.001, 150, 0, scripted, &plain, &iterations), 1);
  DB_DT_GET_CONSTRAINT_VALUE(dt, 1, &d1);
  EXPECT_LT(std::fabs(d1 - 2.7), std::fabs(d0 - 2.7));
}

// The environment is read once per process: each reading in its own process.
TEST(DtMinimizeEnvironmentDeathTest, ReadingsOfTheSettings) {
  // The threadsafe style runs the test binary again for each death test, so the child starts
  // without settings already read by this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Counts below a minimum are raised: 2 steps become 4 and 1 reset becomes 2. An adjust of 0
  // falls back to 1.0. The mode is the upper-case first letter, so "fast" gives 'F', and an
  // unknown letter gives 0.
  struct Case {
    const char *name, *value;
    int stepCount, resetCount;
    double adjust;
    char mode;
  } cases[] = {
      {nullptr, nullptr, 8, 4, 1.0, 0},           {"OLVANA_MAX_STEPCOUNT", "2", 4, 4, 1.0, 0},
      {"OLVANA_MAX_STEPCOUNT", "9", 9, 4, 1.0, 0}, {"OLVANA_MAX_RESETCOUNT", "1", 8, 2, 1.0, 0},
      {"OLVANA_FLEX_ADJUST", "0", 8, 4, 1.0, 0},   {"OLVANA_FLEX_ADJUST", "0.1", 8, 4, 0.1, 0},
      {"OLVANA_FLEX_MODE", "fast", 8, 4, 1.0, 'F'}, {"OLVANA_FLEX_MODE", "S", 8, 4, 1.0, 'S'},
      {"OLVANA_FLEX_MODE", "2", 8, 4, 1.0, '2'},   {"OLVANA_FLEX_MODE", "x", 8, 4, 1.0, 0},
  };
  // The child clears all four variables before setting one, so values inherited from the caller's
  // shell can't disturb a case. It compares the settings itself and passes the verdict to the
  // parent as its exit code.
  for (const Case &c : cases) {
    EXPECT_EXIT(
        {
          for (const char *name : {"OLVANA_MAX_STEPCOUNT", "OLVANA_MAX_RESETCOUNT", "OLVANA_FLEX_ADJUST", "OLVANA_FLEX_MODE"})
            unsetenv(name);
          if (c.name != nullptr) setenv(c.name, c.value, 1);
          DtMinimizeSettings s = dbDtReadMinimizeEnvironment();
          bool same = s.stepCount == c.stepCount && s.resetCount == c.resetCount && s.adjust == c.adjust &&
                      s.mode == c.mode;
          exit(same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << (c.name ? c.name : "unset") << "=" << (c.value ? c.value : "");
  }
}

TEST(DtMinimizeEnvironment, PresetsAndTheAdjustFactor) {
  // Without a mode, adjust divides the tolerance and multiplies the limit: 0.5 turns 0.005 and
  // 1000 into 0.01 and 500. At 0.1 the product 150 * 0.1 = 15 is raised to 20. The modes replace
  // the tolerance and can replace the reset count, the step count and the limit.
  struct Case {
    char mode;
    double adjust, tolerance;
    int limit;
    DtMinimizeLimits want;
  } cases[] = {
      {0, 1.0, 0.005, 150, {8, 4, 0.005, 150}},   {'F', 1.0, 0.005, 1000, {8, 4, 0.02, 150}},
      {'F', 1.0, 0.005, 75, {8, 4, 0.02, 40}},    {'F', 1.0, 0.005, 200, {8, 4, 0.02, 200}},
      {'S', 1.0, 0.005, 75, {8, 12, 0.0001, 600}}, {'S', 1.0, 0.005, 1000, {8, 12, 0.0001, 1000}},
      {'2', 1.0, 0.005, 150, {4, 76, 0.01, 75}},  {0, 0.1, 0.005, 150, {8, 4, 0.05, 20}},
      {0, 0.5, 0.005, 1000, {8, 4, 0.01, 500}},
  };
  for (const Case &c : cases) {
    // The settings are built by hand, so no environment is read and these cases can share one
    // process.
    DtMinimizeSettings s = {8, 4, c.adjust, c.mode};
    DtMinimizeLimits got = dbDtMinimizeLimits(s, c.tolerance, c.limit);
    EXPECT_EQ(got.stepCount, c.want.stepCount) << c.mode << c.limit;
    EXPECT_EQ(got.resetCount, c.want.resetCount) << c.mode << c.limit;
    EXPECT_DOUBLE_EQ(got.tolerance, c.want.tolerance) << c.mode << c.limit;
    EXPECT_EQ(got.maxIterations, c.want.maxIterations) << c.mode << c.limit;
  }
}

}  // namespace
