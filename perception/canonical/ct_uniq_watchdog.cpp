// Time limit of canonical numbering: the settings, the limit of one run and
// the run's watchdog. The watchdog measures the CPU time of the thread that
// runs the numbering (its clock is taken at the start of each period), so
// work on other threads does not count against the limit.
#include "ct_uniq_internal.h"

#include <stdio.h>
#include <stdlib.h>

#include "kpxchem/perception/ct_uniq.h"

namespace {

// Module settings, process-wide and never reset.
int gBase = 5;
int gIncrement = 2;
bool gFixed = false;
bool gEnvironmentRead = false;
int gPreferRelative = 0;
int gStop = 0;  // shared with the watchdog thread: atomic access only
UtlWatchdog gWatchdog = {UTL_WATCHDOG_THREAD_CPU, nullptr};

int envValue(const char *text) { return atoi(text); }

}  // namespace

void ctUniqReadEnvironment(void) {
  if (gEnvironmentRead) return;
  const char *text = getenv("KQ_UNIQ_MINTIMEOUT");
  if (text != nullptr) {
    int value = envValue(text);
    if (value < 5) {
      fprintf(stderr, "KQ_UNIQ_MINTIMEOUT=%d ignored minimum is 5.\n", value);
      value = 5;
    }
    gBase = value;
  }
  text = getenv("KQ_UNIQ_TIMEOUTINC");
  if (text != nullptr) {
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

bool ctUniqWatchdogStart(unsigned int limitMs, int *stop) {
  __atomic_store_n(stop, 0, __ATOMIC_RELAXED);
  return UTL_WATCHDOG_ARM(&gWatchdog, stop, limitMs) != 0;
}

void ctUniqWatchdogDone(void) { UTL_WATCHDOG_DONE(&gWatchdog); }

int &ctUniqStopFlag(void) { return gStop; }

int ctUniqPreferRelative(void) { return gPreferRelative; }

extern "C" {

KPX_API int DB_CT_UNIQ_TIMEOUT(int seconds) {
  if (seconds < 1) return gBase;
  gFixed = true;
  gBase = seconds;
  return seconds;
}

KPX_API int DB_CT_UNIQ_TIMEDOUT(void) { return ctUniqStopped(gStop) ? 1 : 0; }

KPX_API int DB_CT_UNIQ_SET_PREF_UNIQ_RELATIVE_CHIRAL_CENTERS(int flag) {
  int previous = gPreferRelative;
  gPreferRelative = flag;
  return previous;
}

}  // extern "C"
