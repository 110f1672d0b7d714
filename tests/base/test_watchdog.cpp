// The watchdog: limits on both clocks, done before the limit, re-arming.
// The thread looks every 750 ms, so each case waits about one look.
#include "base_test_util.h"

#include <chrono>
#include <thread>

namespace {

int flagValue(const int *flag) { return __atomic_load_n(flag, __ATOMIC_RELAXED); }

// Wall-clock ms at which the flag was seen set, -1 when not within waitMs.
long long setAt(const int *flag, long long waitMs) {
  long long end = UTL_TIME_WALL_MS() + waitMs;
  while (UTL_TIME_WALL_MS() < end) {
    if (flagValue(flag)) return UTL_TIME_WALL_MS();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return flagValue(flag) ? UTL_TIME_WALL_MS() : -1;
}

TEST(Watchdog, WallClockLimitSetsTheFlag) {
  static UtlWatchdog watchdog = {UTL_WATCHDOG_WALL_CLOCK, NULL};
  static int stop = 0;
  long long armed = UTL_TIME_WALL_MS();
  ASSERT_EQ(UTL_WATCHDOG_ARM(&watchdog, &stop, 100), 1);
  long long at = setAt(&stop, 5000);
  ASSERT_NE(at, -1);
  EXPECT_GE(at - armed, 100);
  UTL_WATCHDOG_DONE(&watchdog);
}

TEST(Watchdog, DoneBeforeTheLimitLeavesTheFlagClear) {
  static UtlWatchdog watchdog = {UTL_WATCHDOG_WALL_CLOCK, NULL};
  static int stop = 0;
  UTL_WATCHDOG_DONE(&watchdog);  // never armed: nothing to end
  ASSERT_EQ(UTL_WATCHDOG_ARM(&watchdog, &stop, 300), 1);
  UTL_WATCHDOG_DONE(&watchdog);
  // Past the limit and a look of the thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(flagValue(&stop), 0);
}

TEST(Watchdog, ReArmBeginsANewPeriod) {
  static UtlWatchdog watchdog = {UTL_WATCHDOG_WALL_CLOCK, NULL};
  static int stop = 0;
  ASSERT_EQ(UTL_WATCHDOG_ARM(&watchdog, &stop, 1400), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_EQ(flagValue(&stop), 0);
  // The first period would end at its look at 1500 ms, 800 ms from here.
  long long rearmed = UTL_TIME_WALL_MS();
  ASSERT_EQ(UTL_WATCHDOG_ARM(&watchdog, &stop, 1400), 1);
  long long at = setAt(&stop, 5000);
  ASSERT_NE(at, -1);
  EXPECT_GE(at - rearmed, 1400);
  UTL_WATCHDOG_DONE(&watchdog);
}

TEST(Watchdog, ThreadCpuClockCountsOnlyTheArmingThreadsWork) {
  static UtlWatchdog watchdog = {UTL_WATCHDOG_THREAD_CPU, NULL};
  static int stop = 0;
  double cpuAtArm = UTL_TIME_THREAD_CPU();
  ASSERT_EQ(UTL_WATCHDOG_ARM(&watchdog, &stop, 200), 1);
  // Sleeping spends no CPU time: a wall clock would have stopped by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(flagValue(&stop), 0);
  long long end = UTL_TIME_WALL_MS() + 10000;
  volatile unsigned long spin = 0;
  while (!flagValue(&stop) && UTL_TIME_WALL_MS() < end) ++spin;
  ASSERT_EQ(flagValue(&stop), 1);
  EXPECT_GE(UTL_TIME_THREAD_CPU() - cpuAtArm, 0.2);
  UTL_WATCHDOG_DONE(&watchdog);
}

}  // namespace
