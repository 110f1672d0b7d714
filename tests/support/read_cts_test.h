// A heap-checked fixture whose tests read CTs from KPX texts and leave their
// deletion to the fixture: they are deleted when the test ends, before the
// tracked heap is compared. Fixtures derived from it that release more call
// ReadCtsTest::TearDown last.
#ifndef KPX_TESTS_SUPPORT_READ_CTS_TEST_H
#define KPX_TESTS_SUPPORT_READ_CTS_TEST_H

#include <gtest/gtest.h>

#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"

class ReadCtsTest : public HeapCheckedTest {
 protected:
  void TearDown() override {
    for (CtTable *ct : cts_) DB_CT_DELETE_CT(ct);
    cts_.clear();
    HeapCheckedTest::TearDown();
  }
  CtTable *read(const char *text) {
    CtTable *ct = DB_IMPORT_KPX(text);
    EXPECT_NE(ct, nullptr) << text;
    if (ct != nullptr) cts_.push_back(ct);
    return ct;
  }

 private:
  std::vector<CtTable *> cts_;
};

#endif
