// Shared fixture of the connection-table tests: a clean error state and the
// tracked heap back at its starting count after every test.
#ifndef KPX_TESTS_CORE_CT_TEST_SUPPORT_H
#define KPX_TESTS_CORE_CT_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "rarozoduz.h"
#include "support/heap_checked_test.h"

class CtTest : public HeapCheckedTest {
 protected:
  void SetUp() override {
    // The first read of a process loads the standard Markush definitions,
    // which stay for the process: load them before the heap is counted.
    static bool warm = false;
    if (!warm) {
      warm = true;
      DB_CT_UTL_INIT_MARKUSH_DEFS();
      DB_CT_DELETE_CT(DB_IMPORT_KPX_CT(nullptr, "C", nullptr, nullptr));
    }
    HeapCheckedTest::SetUp();
  }
  void TearDown() override {
    for (CtTable *ct : owned_) DB_CT_DELETE_CT(ct);
    HeapCheckedTest::TearDown();
  }
  // A CT deleted at the end of the test.
  CtTable *newCt(int atomHint = 0, int bondHint = 0) {
    CtTable *ct = DB_CT_CREATE_CT(atomHint, bondHint);
    EXPECT_NE(ct, nullptr);
    owned_.push_back(ct);
    return ct;
  }
  // A chain of element atoms joined by single bonds.
  CtTable *chain(const std::vector<const char *> &symbols) {
    CtTable *ct = newCt();
    for (size_t i = 0; i < symbols.size(); ++i) {
      EXPECT_EQ(DB_CT_CREATE_ELEM_ATOM(ct, symbols[i]), (int)i + 1);
      if (i > 0) {
        EXPECT_EQ(DB_CT_CREATE_BOND(ct, (int)i, (int)i + 1), (int)i);
      }
    }
    return ct;
  }
  std::vector<CtTable *> owned_;
};

#endif
