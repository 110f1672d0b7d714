/* Time limit of canonical numbering: the settings, the limit of one run and
 * the CPU-time watchdog thread. The watchdog measures the CPU time of the
 * thread that runs the numbering (its clock is taken at the start of each
 * run), so work on other threads does not count against the limit. */
#include "ct_uniq_internal.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "kpxchem/perception/ct_uniq.h"

namespace {

// Module settings, process-wide and never reset.
int gBase = 5;
int gIncrement = 2;
bool gFixed = false;
bool gEnvironmentRead = false;
int gPreferRelative = 0;
std::atomic<int> gStop{0};

// Shared with the watchdog thread; lives as long as the process (it is never
// freed, so no thread ever waits on a destroyed condition).
struct CtUniqWatchdogBlock {
  std::mutex lock;
  std::condition_variable event;
  bool signalled = false;            // auto-reset: the waiter clears it
  std::atomic<std::atomic<int> *> stop{nullptr};
  std::atomic<int> done{1};
  std::atomic<unsigned int> limitMs{0};
  std::atomic<clockid_t> clock{0};
  bool threadStarted = false;
};

CtUniqWatchdogBlock *gBlock = nullptr;

// CPU time of the measured thread in ms; false when its clock is gone.
bool cpuMs(clockid_t clock, double *ms) {
  struct timespec ts;
  if (clock_gettime(clock, &ts) != 0) return false;
  *ms = (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
  return true;
}

// Waits for the next signal of the event; true when it came within timeout
// (forever when timeout is negative). Clears the signal (auto-reset).
bool waitEvent(CtUniqWatchdogBlock *b, long timeoutMs) {
  std::unique_lock<std::mutex> guard(b->lock);
  if (timeoutMs < 0) {
    b->event.wait(guard, [b] { return b->signalled; });
  } else if (!b->event.wait_for(guard, std::chrono::milliseconds(timeoutMs), [b] { return b->signalled; })) {
    return false;
  }
  b->signalled = false;
  return true;
}

void CtUniqWatchdog(CtUniqWatchdogBlock *b) {
  bool pending = false;  // a signal arrived while a period was measured
  for (;;) {
    if (!pending) waitEvent(b, -1);
    pending = false;
    double start;
    if (b->done.load() || !cpuMs(b->clock.load(), &start)) continue;
    for (;;) {
      std::atomic<int> *stop = b->stop.load();
      if (stop == nullptr || stop->load()) break;
      double now;
      if (!cpuMs(b->clock.load(), &now)) break;
      if (now - start >= (double)b->limitMs.load()) {
        stop->store(1);
        break;
      }
      // A new signal during the sleep begins the next run's own period.
      if (waitEvent(b, 750)) {
        pending = true;
        break;
      }
      if (b->done.load()) break;
    }
  }
}

int envValue(const char *text) { return atoi(text); }

}  // namespace

void ctUniqReadEnvironment(void) {
  if (gEnvironmentRead) return;
  const char *text = getenv("KQ_UNIQ_MINTIMEOUT");
  if (text != NULL) {
    int value = envValue(text);
    if (value < 5) {
      fprintf(stderr, "KQ_UNIQ_MINTIMEOUT=%d ignored minimum is 5.\n", value);
      value = 5;
    }
    gBase = value;
  }
  text = getenv("KQ_UNIQ_TIMEOUTINC");
  if (text != NULL) {
    int value = envValue(text);
    if (value < 1) {
      fprintf(stderr, "KQ_UNIQ_TIMEOUTINC=%d ignored minimum is 1.\n", value);
      value = 1;
    }
    gIncrement = value;
  }
  gEnvironmentRead = true;
}

int ctUniqLimitSeconds(int n) { return ctUniqLimitFormula(n, gBase, gIncrement, gFixed); }

bool ctUniqWatchdogStart(unsigned int limitMs, std::atomic<int> *stop) {
  stop->store(0);
  clockid_t clock;
  if (pthread_getcpuclockid(pthread_self(), &clock) != 0) return false;
  try {
    if (gBlock == nullptr) gBlock = new CtUniqWatchdogBlock();
    CtUniqWatchdogBlock *b = gBlock;
    b->stop.store(stop);
    b->clock.store(clock);
    b->limitMs.store(limitMs);
    b->done.store(0);
    if (!b->threadStarted) {
      std::thread(CtUniqWatchdog, b).detach();
      b->threadStarted = true;
    }
    {
      std::lock_guard<std::mutex> guard(b->lock);
      b->signalled = true;
    }
    b->event.notify_one();
  } catch (const std::bad_alloc &) {
    return false;
  } catch (const std::system_error &) {
    if (gBlock != nullptr) gBlock->done.store(1);
    return false;
  }
  return true;
}

void ctUniqWatchdogDone(void) {
  if (gBlock != nullptr) gBlock->done.store(1);
}

std::atomic<int> &ctUniqStopFlag(void) { return gStop; }

int ctUniqPreferRelative(void) { return gPreferRelative; }

extern "C" {

KPX_API int DB_CT_UNIQ_TIMEOUT(int seconds) {
  if (seconds < 1) return gBase;
  gFixed = true;
  gBase = seconds;
  return seconds;
}

KPX_API int DB_CT_UNIQ_TIMEDOUT(void) { return gStop.load() ? 1 : 0; }

KPX_API int DB_CT_UNIQ_SET_PREF_UNIQ_RELATIVE_CHIRAL_CENTERS(int flag) {
  int previous = gPreferRelative;
  gPreferRelative = flag;
  return previous;
}

}  // extern "C"
