// The out-of-memory sweep: runs a call with the 1st, 2nd, 3rd ... allocation
// failing (the tracked heap's countdown, which the test program's operator new
// joins), until a run completes without reaching the failure, once with a
// passing shortage (that allocation alone fails) and once with memory that
// stays short (every allocation after it fails too). Of every run it requires:
// - the call succeeds, or returns its failure value with "OUT_OF_MEMORY"
//   pending and the call's own name in the trace (or as the raising function);
// - the tracked heap's live count is back at its start once the run's owned
//   results are freed;
// - on failure, the caller's inputs are unchanged (their KPX text compared);
// - on success, the result is the plain run's, when the sweep reads one.
// Sweeps need a build with KPX_ALLOC_COUNTDOWN; without it they skip.
#ifndef KPX_TESTS_SUPPORT_ALLOC_SWEEP_H
#define KPX_TESTS_SUPPORT_ALLOC_SWEEP_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "rarozoduz.h"
#include "support/alloc_countdown.h"

namespace kpxtest {

struct AllocSweep {
  const char *call = nullptr;                // the exported name(s) that must appear in the trace (see errorNames)
  std::function<bool()> run = {};            // makes the call, frees what it owns; true: success
  std::function<void()> before = {};         // optional: fresh inputs for a run, outside the countdown
  std::function<void()> after = {};          // optional: frees what before made, outside the countdown
  std::function<std::string()> inputs = {};  // optional: the KPX text of the caller's inputs
  // The call's Part lets it succeed with the failure of a later step pending
  // (a copy that is complete when classifying its definitions ran short).
  bool mayKeepError = false;
  // optional: what a successful run made (hits, bits), read after run and
  // before after; a success that lost part of it is a fault.
  std::function<std::string()> result = {};
};

// call: one name, or several separated by "|" (a thin wrapper traces under
// the exported worker it calls); a traced name matches with or without the
// step number after it.
inline bool errorNames(const char *call) {
  auto listed = [call](const char *name) {
    if (!name) return false;
    size_t length = std::strlen(name);
    for (const char *at = call; *at;) {
      const char *end = std::strchr(at, '|');
      size_t size = end ? static_cast<size_t>(end - at) : std::strlen(at);
      // A traced name may carry the failing step: "DB_CT_UTL_COPY_CT (2)".
      if (size <= length && std::strncmp(at, name, size) == 0 && (name[size] == '\0' || name[size] == ' ')) return true;
      at += size + (end ? 1 : 0);
    }
    return false;
  };
  if (listed(UTL_ERROR_GET_FUNCTION())) return true;
  for (int i = 0; i < UTL_ERROR_GET_TRACE_COUNT(); ++i)
    if (listed(UTL_ERROR_GET_TRACE(i))) return true;
  return false;
}

// Runs the sweep in both modes; returns the number of runs made.
inline long sweepAllocationFailures(const AllocSweep &sweep) {
  long runs = 0;
#ifdef KPX_ALLOC_COUNTDOWN
  // One plain run first: it must succeed, and module state that lives for the
  // process is made before the heap is counted.
  if (sweep.before) sweep.before();
  if (sweep.inputs) sweep.inputs();
  EXPECT_TRUE(sweep.run()) << sweep.call << " fails with memory to spare";
  const std::string plainResult = sweep.result ? sweep.result() : "";
  if (sweep.inputs) sweep.inputs();
  UTL_ERROR_CLEAR();
  if (sweep.after) sweep.after();
  for (int staysShort = 0; staysShort <= 1; ++staysShort) {
    int faults = 0;  // reports per mode are capped: one fault fails most runs after it
    for (long n = 1; n < 1000000 && faults < 3; ++n) {
      ++runs;
      long blocks = UTL_DMEM_LIVE_BLOCKS();
      if (sweep.before) sweep.before();
      std::string inputsBefore = sweep.inputs ? sweep.inputs() : "";
      UTL_ERROR_CLEAR();
      UTL_DMEM_COUNTDOWN_SET(n, staysShort);
      bool ok = sweep.run();
      long failures = UTL_DMEM_COUNTDOWN_FAILURES();
      UTL_DMEM_COUNTDOWN_SET(0, 0);
      std::string where =
          std::string(sweep.call) + ", allocation " + std::to_string(n) + (staysShort ? " and after" : " alone");
      bool good = true;
      if (ok) {
        good = !UTL_ERROR_IS_SET() || (sweep.mayKeepError && UTL_ERROR_IS("OUT_OF_MEMORY"));
        EXPECT_TRUE(good) << where << ": success with " << UTL_ERROR_GET_CODE() << " pending in "
                          << UTL_ERROR_GET_FUNCTION();
        if (sweep.result) {
          std::string made = sweep.result();
          EXPECT_EQ(made, plainResult) << where << ": success with another result than with memory to spare";
          good = good && made == plainResult;
        }
      } else {
        bool outOfMemory = UTL_ERROR_IS("OUT_OF_MEMORY");
        bool named = errorNames(sweep.call);
        good = failures > 0 && outOfMemory && named;
        EXPECT_TRUE(good) << where << ": failed with " << (UTL_ERROR_GET_CODE() ? UTL_ERROR_GET_CODE() : "nothing")
                          << " pending" << (named ? "" : ", call not in the trace")
                          << (failures > 0 ? "" : ", without an allocation failing");
        if (sweep.inputs) {
          UTL_ERROR_PUSH();  // the inputs are written without the call's error pending
          std::string inputsAfter = sweep.inputs();
          UTL_ERROR_POP();
          EXPECT_EQ(inputsAfter, inputsBefore) << where << ": inputs changed by the failed call";
          good = good && inputsAfter == inputsBefore;
        }
      }
      UTL_ERROR_CLEAR();
      if (sweep.after) sweep.after();
      long blocksAfter = UTL_DMEM_LIVE_BLOCKS();
      EXPECT_EQ(blocksAfter, blocks) << where << ": tracked blocks leaked";
      if (blocksAfter != blocks) good = false;
      if (!good) ++faults;
      if (failures == 0) break;  // the run completed without reaching the failure
    }
  }
#else
  (void)sweep;
#endif
  return runs;
}

}  // namespace kpxtest

// Skips the running test in a build without the countdown.
#ifdef KPX_ALLOC_COUNTDOWN
#define KPX_SKIP_WITHOUT_COUNTDOWN() \
  do {                               \
  } while (0)
#else
#define KPX_SKIP_WITHOUT_COUNTDOWN() GTEST_SKIP() << "built without KPX_ALLOC_COUNTDOWN"
#endif

#endif
