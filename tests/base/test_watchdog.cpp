// The watchdog: limits on both clocks, done before the limit, re-arming.
// The thread looks every 750 ms, so each case waits about one look.
#include "base_test_util.h"

#include <chrono>
#include <thread>

namespace {

int flagValue(const int *flag) { return __atomic_load_n(flag, __ATOMIC_RELAXED); }

// Arms the watchdog and waits for the flag: the wall-clock ms from the arm to
// the flag, -1 when the arm failed or the flag stayed clear for 5 s.
long long msUntilStopped(UtlWatchdog *watchdog, int *flag, long long limitMs) {
  long long armed = UTL_TIME_WALL_MS();
  if (!UTL_WATCHDOG_ARM(watchdog, flag, limitMs)) return -1;
  while (UTL_TIME_WALL_MS() < armed + 5000) {
    if (flagValue(flag)) return UTL_TIME_WALL_MS() - armed;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

TEST(Watchdog, WallClockLimitSetsTheFlag) {
  static UtlWatchdog watchdog = {UTL_WATCHDOG_WALL_CLOCK, nullptr};
  static int stop = 0;
  long long ms = msUntilStopped(&watchdog, &stop, 100);
  ASSERT_NE(ms, -1);
  EXPECT_GE(ms, 100);
  UTL_WATCHDOG_DONE(&watchdog);
}

TEST(Watchdog, DoneBeforeTheLimitLeavesTheFlagClear) {
  static UtlWatchdog watchdog = {UTL_WATCHDOG_WALL_CLOCK, nullptr};
  static int stop = 0;
  UTL_WATCHDOG_DONE(&watchdog);  // never armed: nothing to end
  ASSERT_EQ(UTL_WATCHDOG_ARM(&watchdog, &stop, 300), 1);
  UTL_WATCHDOG_DONE(&watchdog);
  // Past the limit and a look of the thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(flagValue(&stop), 0);
}

TEST(Watchdog, ReArmBeginsANewPeriod) {
  static UtlWatchdog watchdog = {UTL_WATCHDOG_WALL_CLOCK, nullptr};
  static int stop = 0;
  ASSERT_EQ(UTL_WATCHDOG_ARM(&watchdog, &stop, 1400), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_EQ(flagValue(&stop), 0);
  // The first period would end at its look at 1500 ms, 800 ms from here.
  long long ms = msUntilStopped(&watchdog, &stop, 1400);
  ASSERT_NE(ms, -1);
  EXPECT_GE(ms, 1400);
  UTL_WATCHDOG_DONE(&watchdog);
}

TEST(Watchdog, ThreadCpuClockCountsOnlyTheArmingThreadsWork) {
  static UtlWatchdog watchdog = {UTL_WATCHDOG_THREAD_CPU, nullptr};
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
