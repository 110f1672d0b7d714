// Conformation searches: the check's early end, the generator's tries and
// stop flag, and a flexible chain brought to a reachable distance.
#include <cmath>
#include <vector>

#include "dt_fixture.h"

namespace {

using dttest::DtTest;
using dttest::Mol;

// Shares a setup in which the distance between the chain ends is the one constraint, so a target
// can be chosen within or out of reach.
class DtGenerateTest : public DtTest {
 protected:
  // A range constraint between the first and the last atom; torsions vary.
  DtSupport *ends(const Mol &mol, double target, double tolerance, int vdw = 0) {
    DtSupport *dt = bind(mol, vdw);
    // Atom numbers are 1-based, so the last atom's coordinates start at 3 * (last - 1). Each
    // feature sits on its atom's input position.
    int first = 1, last = mol.atoms();
    DB_DT_ADD_FEATURE(dt);
    DB_DT_ADD_FEATURE(dt);
    DB_DT_SET_POINT_FEATURE(dt, 1, &mol.xyz[0], 1, &first);
    DB_DT_SET_POINT_FEATURE(dt, 2, &mol.xyz[3 * (size_t)(last - 1)], 1, &last);
    EXPECT_EQ(DB_DT_ADD_DISTANCE_CONSTRAINT(dt, DtDistanceRange, 1, 2, target, tolerance), 1);
    DB_DT_SET_MODE(dt, 1, 0);
    return dt;
  }
};

TEST_F(DtGenerateTest, CheckWithoutFirstPassOrScaleEndsAtOnce) {
  Mol mol("CCCCCC");
  // Five bonds of about 1.5 span at most 7.5, so 30 cannot be met. Status 0 below therefore shows
  // that nothing was evaluated, as does the unchanged stamp.
  DtSupport *dt = ends(mol, 30.0, 0.1);
  int stamp = 0, after = 0, status = -1;
  DB_DT_GET_CALC_INDEX(dt, &stamp, nullptr);
  ASSERT_EQ(DB_DT_CHECK_CONF(dt, 0, 0.0, &status, 0.001), 1);
  EXPECT_EQ(status, 0);
  DB_DT_GET_CALC_INDEX(dt, &after, nullptr);
  EXPECT_EQ(after, stamp);
  // The status pointer is required: null makes the call fail with its trace.
  EXPECT_EQ(DB_DT_CHECK_CONF(dt, 0, 0.0, nullptr, 0.001), 0);
  EXPECT_TRUE(dttest::traced("DB_DT_CHECK_CONF"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_DT_GOOD_CONF(DB_DT_CREATE_SUPPORT(5), 1, 0.0, &status, 0.001), 0);
  EXPECT_TRUE(dttest::traced("DB_DT_GOOD_CONF"));
  UTL_ERROR_CLEAR();
}

TEST_F(DtGenerateTest, GeneratorMakesTenTriesByDefaultAndNoneWhenStopped) {
  Mol mol("CCCCCC");
  DtSupport *dt = ends(mol, 30.0, 0.1);  // out of reach: every try fails
  int variables = 0, status = -1, stop = 1;
  ASSERT_EQ(DB_DT_GET_COUNTS(dt, &variables, nullptr, nullptr, nullptr), 1);
  ASSERT_GT(variables, 0);
  int stamp = 0, after = 0;
  DB_DT_GET_CALC_INDEX(dt, &stamp, nullptr);
  // The flag is already set on entry, so the call succeeds without a try: status stays 1 and the
  // stamp does not move.
  ASSERT_EQ(DB_DT_GENERATE_CONF(dt, 1, 0, 0.8, &status, 0.001, 0, 0, &stop), 1);
  EXPECT_EQ(status, 1);
  DB_DT_GET_CALC_INDEX(dt, &after, nullptr);
  EXPECT_EQ(after, stamp);
  // Each try draws one random number per variable and nothing else does.
  UTL_MATH_SRAND(77);
  ASSERT_EQ(DB_DT_GENERATE_CONF(dt, 1, 0, 0.8, &status, 0.001, 0, 0, nullptr), 1);
  EXPECT_EQ(status, 1);
  // With 3 variables the ten tries use 30 numbers, so this is the 31st. The replay from the same
  // seed skips 30 and must meet the same one; an extra or missing draw would shift it.
  int next = UTL_MATH_IRAND();
  UTL_MATH_SRAND(77);
  for (int k = 0; k < 10 * variables; ++k) UTL_MATH_IRAND();
  EXPECT_EQ(UTL_MATH_IRAND(), next);
}

TEST_F(DtGenerateTest, FlexibleChainReachesTheDistance) {
  Mol mol("CCCCCCCC");
  DtSupport *dt = bind(mol);
  double a[3], b[3];
  DB_DT_GET_ATOM_COORD(dt, 1, a, 0);
  DB_DT_GET_ATOM_COORD(dt, 8, b, 0);
  double start = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
  double target = start * 0.75, tolerance = 0.3;
  // Binds again, now with van der Waals on. The start distance was measured before this, from the
  // input geometry: a start of 8 gives a target of 6, accepted from 5.7 to 6.3.
  dt = ends(mol, target, tolerance, 1);
  UTL_MATH_SRAND(5);
  int status = -1;
  ASSERT_EQ(DB_DT_GENERATE_CONF(dt, 1, 1, 0.8, &status, 0.001, 10, 2, nullptr), 1)
      << (UTL_ERROR_GET_CODE() ? UTL_ERROR_GET_CODE() : "");
  EXPECT_EQ(status, 0);
  double d = 0;
  // Measures the distance itself, so success does not rest on the reported status alone.
  // Constraints are numbered from 1.
  ASSERT_EQ(DB_DT_GET_CONSTRAINT_VALUE(dt, 1, &d), 1);
  EXPECT_LE(std::fabs(d - target), tolerance) << d << " for " << target;
}

}  // namespace
