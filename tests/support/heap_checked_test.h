// The one fixture of every test that touches the tracked heap: no error is
// pending when a test starts, and the tracked heap holds as many blocks when
// it ends as when it started. Module fixtures derive from it and keep their
// extras: process-wide state (global Markush definitions, module buffers) is
// made before HeapCheckedTest::SetUp counts the heap, and what a test owns is
// released before HeapCheckedTest::TearDown compares the count. Because every
// heap-checked test passes through these two calls, per-test settings of the
// tracked heap are made and undone here and nowhere else.
#ifndef KPX_TESTS_SUPPORT_HEAP_CHECKED_TEST_H
#define KPX_TESTS_SUPPORT_HEAP_CHECKED_TEST_H

#include <gtest/gtest.h>

#include <string>

#include "rarozoduz.h"
#include "support/alloc_countdown.h"

class HeapCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef KPX_ALLOC_COUNTDOWN
    UTL_DMEM_COUNTDOWN_SET(0, 0);
#endif
    UTL_ERROR_CLEAR();
    startBlocks_ = UTL_DMEM_LIVE_BLOCKS();
  }
  void TearDown() override {
#ifdef KPX_ALLOC_COUNTDOWN
    UTL_DMEM_COUNTDOWN_SET(0, 0);  // a test that stopped inside a sweep leaves it armed
#endif
    EXPECT_EQ(UTL_DMEM_LIVE_BLOCKS(), startBlocks_) << "tracked blocks leaked";
    UTL_ERROR_CLEAR();
  }
  // For fixtures whose tests must also leave no error pending; called from
  // their TearDown before this fixture's, which clears the error.
  static void expectNoPendingError() {
    EXPECT_FALSE(UTL_ERROR_IS_SET()) << (UTL_ERROR_GET_CODE() ? UTL_ERROR_GET_CODE() : "");
  }
  // What the code under test writes on the standard error stream.
  static void capture() { ::testing::internal::CaptureStderr(); }
  static std::string captured() { return ::testing::internal::GetCapturedStderr(); }

 private:
  long startBlocks_ = 0;
};

#endif
