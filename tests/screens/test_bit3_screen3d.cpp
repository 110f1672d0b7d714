// 3D screen objects: ranges, width and bytes, refused ranges and classes,
// the readers and their values.
#include <gtest/gtest.h>

#include <string>

#include "kpxchem.h"
#include "support/alloc_sweep.h"
#include "support/heap_checked_test.h"

namespace {

// Runs the 3D screen calls on a screen made fresh for each test, then frees the screen and its
// linked definitions by hand. SetUp makes the screen after the base fixture has started and
// TearDown frees it before the base fixture ends, so its memory lives inside the base's span. The
// first test feeds one screen a table of ranges in order, so the width a row expects depends on
// the rows before it. The other two pass a null screen, or build a screen of their own while
// allocations fail.
class Bit3ScreenTest : public HeapCheckedTest {
 protected:
  void SetUp() override {
    HeapCheckedTest::SetUp();
    screen_ = DB_BIT3_CREATE_3DSCREEN();
  }
  void TearDown() override {
    release(screen_);
    HeapCheckedTest::TearDown();
  }
  // The owner frees the records.
  static void release(Bit3Screen *screen) {
    // The allocation sweep passes null here when the screen itself could not be made.
    if (screen == nullptr) return;
    for (Bit3FprintDef *d = screen->definitions; d != nullptr;) {
      // The link has to be read before the record is freed.
      Bit3FprintDef *next = d->next;
      UTL_DMEM_FREE(d, __FILE__, __LINE__);
      d = next;
    }
    UTL_DMEM_FREE(screen, __FILE__, __LINE__);
  }
  Bit3Screen *screen_ = nullptr;
};

TEST_F(Bit3ScreenTest, DefinitionsWidenTheScreenAndKeepTheirValues) {
  ASSERT_NE(screen_, nullptr);
  EXPECT_EQ(DB_BIT3_GET_WIDTH(screen_), 0);
  EXPECT_EQ(DB_BIT3_GET_SIZE(screen_), 0);
  int value = 0;
  ASSERT_EQ(DB_BIT3_GET_ATTR(screen_, 1, &value), 1);
  EXPECT_EQ(value, 0);
  static int marker;
  // Widths go up in steps of 32: a last bit of 40 gives 64, 64 stays at 64, and 100 gives 128. The
  // row of unknown class 1 gets id 0 but still leaves the screen at 128. The last row's 2147483647
  // would round up to 2147483648, which an int cannot hold.
  struct Step {
    int fprintClass, first, last, id, width;
    const char *message;
  } steps[] = {
      {0, 1, 40, 1, 64, ""},
      {0, 33, 64, 2, 64, ""},
      {0, 0, 5, 0, 64, "ERROR: Bit range (0 - 5) has a zero or negative lower bound\n"},
      {0, 9, 3, 0, 64, "ERROR: Bit range (9 - 3) upper bound is smaller than lower bound\n"},
      {1, 1, 100, 0, 128, "ERROR: Unknown finger print class 1\n"},
      {0, 2147483600, 2147483647, 0, 128, "ERROR: Bit range (2147483600 - 2147483647) is too wide\n"},
  };
  for (const Step &s : steps) {
    capture();
    // The first value repeats the range's start and the second is an address, so the reads below
    // can tell which definition the values came from.
    EXPECT_EQ(DB_BIT3_DEFINE_FPRINT(screen_, s.fprintClass, s.first, s.last, (intptr_t)s.first, (intptr_t)&marker),
              s.id)
        << s.first << "-" << s.last;
    EXPECT_EQ(captured(), s.message);
    EXPECT_EQ(DB_BIT3_GET_WIDTH(screen_), s.width);
    EXPECT_EQ(DB_BIT3_GET_SIZE(screen_), s.width / 8);
    // A refused range prints its message and returns 0 but leaves no error set.
    EXPECT_FALSE(UTL_ERROR_IS_SET());
  }
  int first = 0, last = 0;
  intptr_t value1 = 0, value2 = 0;
  ASSERT_EQ(DB_BIT3_GET_FPRINT(screen_, 2, &first, &last, &value1, &value2), 1);
  EXPECT_EQ(first, 33);
  EXPECT_EQ(last, 64);
  EXPECT_EQ(value1, 33);
  EXPECT_EQ(value2, (intptr_t)&marker);
  // Null is accepted for values the caller does not want.
  ASSERT_EQ(DB_BIT3_GET_FPRINT(screen_, 1, &first, &last, nullptr, nullptr), 1);
  EXPECT_EQ(last, 40);
  capture();
  EXPECT_EQ(DB_BIT3_GET_FPRINT(screen_, 3, &first, &last, &value1, &value2), 0);
  EXPECT_EQ(captured(), "ERROR: No such fingerprint of id 3\n");
  // The failed read of id 3 leaves the 1 that the read of id 1 put here.
  EXPECT_EQ(first, 1);
  ASSERT_EQ(DB_BIT3_GET_ATTR(screen_, 0, &value), 1);
  EXPECT_EQ(value, 128);
  // Six definitions were tried above, and the two accepted ones count.
  ASSERT_EQ(DB_BIT3_GET_ATTR(screen_, 1, &value), 1);
  EXPECT_EQ(value, 2);
  // Starting from -1 shows that the expected 0 was written by the call.
  value = -1;
  ASSERT_EQ(DB_BIT3_GET_ATTR(screen_, 2, 1, &value), 1);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(DB_BIT3_GET_ATTR(screen_, 2, 3, &value), 0);
  EXPECT_EQ(DB_BIT3_GET_ATTR(screen_, 7, &value), 0);
}

TEST_F(Bit3ScreenTest, NullScreenIsRefused) {
  int value = 5;
  // The braces evaluate these calls from top to bottom, so the error checked below is that of the
  // last row, DB_BIT3_GET_WIDTH. Reordering the rows changes the expected name.
  struct Case {
    const char *name;
    int result;
  } cases[] = {
      {"DB_BIT3_DEFINE_FPRINT", DB_BIT3_DEFINE_FPRINT(nullptr, 0, 1, 8, (intptr_t)0, (intptr_t)0)},
      {"DB_BIT3_GET_FPRINT", DB_BIT3_GET_FPRINT(nullptr, 1, &value, &value, nullptr, nullptr)},
      {"DB_BIT3_GET_ATTR", DB_BIT3_GET_ATTR(nullptr, 0, &value)},
      {"DB_BIT3_GET_SIZE", DB_BIT3_GET_SIZE(nullptr)},
      {"DB_BIT3_GET_WIDTH", DB_BIT3_GET_WIDTH(nullptr)},
  };
  for (const Case &c : cases) EXPECT_EQ(c.result, 0) << c.name;
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_SCREEN"));
  EXPECT_STREQ(UTL_ERROR_GET_FUNCTION(), "DB_BIT3_GET_WIDTH");
  EXPECT_EQ(value, 5);
}

TEST_F(Bit3ScreenTest, ScreensSurviveAllocationFailures) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // Each run builds its own screen and releases it, so a failed run leaves nothing behind for the
  // next.
  EXPECT_GT(kpxtest::sweepAllocationFailures({"DB_BIT3_CREATE_3DSCREEN|DB_BIT3_DEFINE_FPRINT", [] {
                                                Bit3Screen *screen = DB_BIT3_CREATE_3DSCREEN();
                                                bool ok = screen != nullptr &&
                                                          DB_BIT3_DEFINE_FPRINT(screen, 0, 1, 40, (intptr_t)1,
                                                                                (intptr_t)2) == 1 &&
                                                          DB_BIT3_DEFINE_FPRINT(screen, 0, 41, 90, (intptr_t)3,
                                                                                (intptr_t)4) == 2;
                                                // A definition that could not be made leaves the width.
                                                if (!ok && screen != nullptr) {
                                                  // With one definition made, the range 1-40 stands
                                                  // and the width is 64; with none it is still 0. Had
                                                  // the failed range 41-90 been applied, the width
                                                  // would be 96.
                                                  EXPECT_EQ(screen->width, screen->count == 1 ? 64 : 0);
                                                }
                                                release(screen);
                                                return ok;
                                              }}),
            2);
}

}  // namespace
