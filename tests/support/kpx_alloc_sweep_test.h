// The fixture of the library's out-of-memory sweeps (support/alloc_sweep.h):
// process-lived module state is made before the heap is counted, the
// chirality conversion's ranking context (kept between calls) is dropped
// around each run, and a sweep that changes its CT gets a fresh one per run.
#ifndef KPX_TESTS_SUPPORT_KPX_ALLOC_SWEEP_TEST_H
#define KPX_TESTS_SUPPORT_KPX_ALLOC_SWEEP_TEST_H

#include <functional>
#include <string>

#include "kpxchem.h"
#include "support/alloc_sweep.h"
#include "support/fuzz_checks.h"
#include "support/heap_checked_test.h"

class KpxAllocSweepTest : public HeapCheckedTest {
 protected:
  void SetUp() override {
    static bool warm = kpxfuzz::warmUp();
    (void)warm;
    DB_CT_UTL_FREE_CIP();
    HeapCheckedTest::SetUp();
  }
  void TearDown() override {
    DB_CT_UTL_FREE_CIP();
    HeapCheckedTest::TearDown();
  }
  static std::string textOf(CtTable *ct) { return kpxfuzz::taken(DB_CT_KPX_GENERATE(ct)); }
  // Deletes a CT a call handed back: true when there was one.
  static bool kept(CtTable *ct) {
    DB_CT_DELETE_CT(ct);
    return ct != nullptr;
  }
  // The CT of a sweep that changes it: read afresh before each run
  // (fresh), deleted after it (drop), compared through its text (inputs).
  CtTable *target = nullptr;
  std::function<void()> fresh(const std::string &text) {
    return [this, text] {
      DB_CT_UTL_FREE_CIP();
      target = DB_IMPORT_KPX(text.c_str());
    };
  }
  std::function<void()> drop() {
    return [this] {
      DB_CT_DELETE_CT(target);
      DB_CT_UTL_FREE_CIP();
    };
  }
  std::function<std::string()> inputs() {
    return [this] { return textOf(target); };
  }
};

#endif
