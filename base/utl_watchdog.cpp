// The watchdog: one thread per block sets the armed stop flag at the limit.
// ARM stamps the period's start on the arming thread's clock; the thread is
// woken only when it sleeps between periods. While it polls, a new ARM or a
// DONE is seen at its next look, so arming a short search costs a lock and a
// clock read, not two thread wake-ups. The same mutex guards the whole
// period, so the thread never writes a flag after DONE has returned.
#include "rarozoduz.h"

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace {

const long kPollMs = 750;

// Never freed, so the detached thread never waits on a destroyed condition.
struct WatchdogState {
  std::mutex mutex;
  std::condition_variable wake;
  bool signalled = false;  // auto-reset: the thread clears it
  bool polling = false;    // the thread looks at a period every kPollMs
  bool done = true;
  bool threadStarted = false;
  int *stopFlag = nullptr;
  long long limitMs = 0;
  int64_t startNs = 0;  // the period's start on its clock
  clockid_t clock = CLOCK_MONOTONIC;
};

// Nanoseconds on the clock; false when the clock is gone (its thread ended).
bool readClock(clockid_t clock, int64_t *ns) {
  struct timespec now;
  if (clock_gettime(clock, &now) != 0) return false;
  *ns = (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
  return true;
}

bool reached(int64_t elapsedNs, long long limitMs) {
  if (limitMs > INT64_MAX / 1000000) return false;
  return elapsedNs >= (int64_t)limitMs * 1000000;
}

void watch(WatchdogState *state) {
  std::unique_lock<std::mutex> lock(state->mutex);
  for (;;) {
    state->wake.wait(lock, [state] { return state->signalled; });
    state->signalled = false;
    state->polling = true;
    for (;;) {
      if (state->done || state->stopFlag == nullptr || __atomic_load_n(state->stopFlag, __ATOMIC_RELAXED)) break;
      int64_t now;
      if (!readClock(state->clock, &now)) break;
      if (reached(now - state->startNs, state->limitMs)) {
        __atomic_store_n(state->stopFlag, 1, __ATOMIC_RELAXED);
        break;
      }
      state->wake.wait_for(lock, std::chrono::milliseconds(kPollMs));
    }
    state->polling = false;
  }
}

}  // namespace

extern "C" {

int UTL_WATCHDOG_ARM(UtlWatchdog *watchdog, int *stopFlag, long long limitMs) {
  clockid_t clock = CLOCK_MONOTONIC;
  if (watchdog->clock == UTL_WATCHDOG_THREAD_CPU && pthread_getcpuclockid(pthread_self(), &clock) != 0) return 0;
  try {
    if (watchdog->state == nullptr) watchdog->state = new WatchdogState();
    WatchdogState *state = (WatchdogState *)watchdog->state;
    if (!state->threadStarted) {
      std::thread(watch, state).detach();
      state->threadStarted = true;
    }
  } catch (const std::exception &) {
    return 0;  // no memory or no thread: the work runs without its limit
  }
  WatchdogState *state = (WatchdogState *)watchdog->state;
  int64_t start;
  if (!readClock(clock, &start)) return 0;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->stopFlag = stopFlag;
    state->limitMs = limitMs;
    state->startNs = start;
    state->clock = clock;
    state->done = false;
    wake = !state->polling;
    if (wake) state->signalled = true;
  }
  if (wake) state->wake.notify_one();
  return 1;
}

void UTL_WATCHDOG_DONE(UtlWatchdog *watchdog) {
  WatchdogState *state = (WatchdogState *)watchdog->state;
  if (state == nullptr) return;
  // The thread, polling or not, sets nothing once done is up; a polling
  // thread sees it at its next look and sleeps until the next arm.
  std::lock_guard<std::mutex> lock(state->mutex);
  state->done = true;
}

}  // extern "C"
