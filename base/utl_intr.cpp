// Signal handlers, the pending user interrupt and clocks. The clock calls
// keep no state, so watchdog threads may call them at any time.
#include "rarozoduz.h"

#include <csignal>
#include <ctime>

namespace {

volatile sig_atomic_t gInterrupt = 0;

void raiseOnSignal(int) { gInterrupt = 1; }

}  // namespace

extern "C" {

UtlSignalHandler UTL_SIGNAL_SIGNAL(int signalNumber, UtlSignalHandler handler) {
  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // reads of files are not cut short by the signal
  if (sigaction(signalNumber, &action, &previous) != 0) return SIG_ERR;
  return previous.sa_handler;
}

int UTL_INTR_PENDING(void) { return gInterrupt ? 1 : 0; }

void UTL_INTR_CLEAR(void) { gInterrupt = 0; }

void UTL_INTR_RAISE(void) { gInterrupt = 1; }

UtlSignalHandler UTL_INTR_TRAP(void) { return UTL_SIGNAL_SIGNAL(SIGINT, raiseOnSignal); }

double UTL_TIME_THREAD_CPU(void) {
  struct timespec now;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0.0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Monotonic, so intervals stay right when the system clock is set.
long long UTL_TIME_WALL_MS(void) {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // extern "C"
