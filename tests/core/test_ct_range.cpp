// Numeric ranges: the text form, numbers against ranges and ranges against
// each other, all within 1e-5.
#include <string>

#include "core/ct_test_support.h"

namespace {

using CtRanges = CtTest;

// The open field works as two bits: an open low end sets 1, an open high end sets 2, so "*" gives
// 3. An open end leaves its bound at 0, and a single number sits in low with high at 0. In "-5--2"
// the first minus is a sign, the second the separator and the third a sign again. "1-5)" parses
// too, so text after a complete range does not make it fail.
TEST_F(CtRanges, ParseReadsEveryForm) {
  struct Case {
    const char *text;
    unsigned int open;
    int single;
    double low, high;
  } cases[] = {
      {"5", 0, 1, 5, 0}, {"1-5", 0, 0, 1, 5},  {"-5--2", 0, 0, -5, -2},     {"*-5", 1, 0, 0, 5}, {"5-*", 2, 0, 5, 0},
      {"*", 3, 0, 0, 0}, {"1-5)", 0, 0, 1, 5}, {"2.5-2.5", 0, 0, 2.5, 2.5}, {"-3", 0, 1, -3, 0}, {"*--4", 1, 0, 0, -4},
  };
  for (const Case &c : cases) {
    CtRange *range = nullptr;
    ASSERT_EQ(DB_CT_RANGE_PARSE(c.text, &range), 1) << c.text;
    EXPECT_EQ(range->open, c.open) << c.text;
    EXPECT_EQ(range->single, c.single) << c.text;
    EXPECT_DOUBLE_EQ(range->low, c.low) << c.text;
    EXPECT_DOUBLE_EQ(range->high, c.high) << c.text;
    DB_CT_RANGE_DELETE_RANGE(range);
  }
}

TEST_F(CtRanges, ParseRefusesBrokenTexts) {
  // One digit more than the 32 that still parse at the end of this test. The string must outlive
  // the table, which keeps only its c_str pointer.
  std::string longNumber(33, '1');
  struct Case {
    const char *text;
    const char *code;
  } cases[] = {
      {"5-1", "INVALID-RANGE"},       {"5-", "INVALID-RANGE"},  {"1-2-3", "INVALID-RANGE"},
      {".5", "INVALID-RANGE"},        {"", "INVALID-RANGE"},    {"**", "INVALID-RANGE"},
      {"x", "INVALID-RANGE"},         {"--5", "INVALID-RANGE"}, {longNumber.c_str(), "NUMBER-TOO-BIG-FOR-BUFFER"},
      {nullptr, "INVALID-PARAMETER"},
  };
  for (const Case &c : cases) {
    // The start value is a non-null dummy, so the null check below proves that a failed parse
    // writes the pointer itself.
    CtRange *range = (CtRange *)1;
    EXPECT_EQ(DB_CT_RANGE_PARSE(c.text, &range), 0) << (c.text ? c.text : "NULL");
    EXPECT_EQ(range, nullptr);
    EXPECT_TRUE(UTL_ERROR_IS(c.code)) << (c.text ? c.text : "NULL") << " " << UTL_ERROR_GET_CODE();
    // The error stays set until it is cleared. Without this, the next case could match a code left
    // over from this one.
    UTL_ERROR_CLEAR();
  }
  std::string fits(32, '1');
  CtRange *range = nullptr;
  EXPECT_EQ(DB_CT_RANGE_PARSE(fits.c_str(), &range), 1);
  DB_CT_RANGE_DELETE_RANGE(range);
}

double x(double v) { return v; }

// The margin is 1e-5: 5.00001 still counts as inside "1-5", 5.0001 does not. A bare "*" takes 3
// but refuses -1, while "*-250" takes -1e6, so the two open low ends behave differently.
TEST_F(CtRanges, NumbersAreTestedWithTheTolerance) {
  struct Case {
    const char *range;
    double number;
    int inside;
  } cases[] = {
      {"1-5", 5.00001, 1}, {"1-5", 5.0001, 0},       {"1-5", 0.99999, 1},
      {"1-5", 0.9, 0},     {"5", 4.999995, 1},       {"5", 5.1, 0},
      {"5-*", 1e9, 1},     {"5-*", 4.9, 0},          {"*", 3, 1},
      {"*", -1, 0},        {"*-250", 1000, 0},       {"*-250", 200, 1},
      {"*-250", -1e6, 1},  {"*-250", 250.000005, 1}, {"*-250", 250.0001, 0},
  };
  for (const Case &c : cases) {
    CtRange *range = nullptr;
    ASSERT_EQ(DB_CT_RANGE_PARSE(c.range, &range), 1);
    EXPECT_EQ(DB_CT_RANGE_COMPARE_NUMBER(range, x(c.number)), c.inside) << c.range << " " << c.number;
    DB_CT_RANGE_DELETE_RANGE(range);
  }
}

// Ranges that only touch do meet: "1-3" and "3-6" share 3, "1-3" and "4-6" share nothing. "5" and
// "5.000001" differ by 1e-6, which is under the margin. Several pairs appear in both orders
// because the answer must not depend on which range comes first.
TEST_F(CtRanges, RangesMeetWithinTheTolerance) {
  struct Case {
    const char *a, *b;
    int meet;
  } cases[] = {
      {"5", "5.000001", 1}, {"5", "6", 0},     {"5", "1-5", 1},   {"6", "1-5", 0},   {"1-5", "5", 1},
      {"5", "4-*", 1},      {"3", "4-*", 0},   {"1-3", "3-6", 1}, {"1-3", "4-6", 0}, {"1-3", "2-*", 1},
      {"1-3", "4-*", 0},    {"4-*", "1-3", 0}, {"*", "3-*", 1},   {"*-5", "6", 0},   {"*-5", "5", 1},
      {"*-5", "1-3", 1},    {"7-9", "*-5", 0}, {"*-5", "*-1", 1},
  };
  for (const Case &c : cases) {
    CtRange *a = nullptr, *b = nullptr;
    ASSERT_EQ(DB_CT_RANGE_PARSE(c.a, &a), 1);
    ASSERT_EQ(DB_CT_RANGE_PARSE(c.b, &b), 1);
    EXPECT_EQ(DB_CT_RANGE_COMPARE_RANGE(a, b), c.meet) << c.a << " vs " << c.b;
    DB_CT_RANGE_DELETE_RANGE(a);
    DB_CT_RANGE_DELETE_RANGE(b);
  }
}

TEST_F(CtRanges, OnlySingleRangesAreValues) {
  CtRange *single = nullptr, *interval = nullptr;
  DB_CT_RANGE_PARSE("5", &single);
  DB_CT_RANGE_PARSE("1-5", &interval);
  // The value starts at -1 so that the refused interval can be seen to leave the caller's variable
  // untouched.
  double value = -1;
  EXPECT_EQ(DB_CT_RANGE_RANGE_IS_VALUE(interval, &value), 0);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(DB_CT_RANGE_RANGE_IS_VALUE(single, &value), 1);
  EXPECT_EQ(value, 5.0);
  DB_CT_RANGE_DELETE_RANGE(single);
  DB_CT_RANGE_DELETE_RANGE(interval);
  CtRange *fresh = DB_CT_CREATE_RANGE();
  EXPECT_EQ(fresh->open, 0u);
  EXPECT_EQ(fresh->single, 0);
  DB_CT_RANGE_DELETE_RANGE(fresh);
}

}  // namespace
