// The fixture of the pharmacophore tests: a fresh query per test, destroyed
// before the heap is compared, and checks of the pending error.
#ifndef KPX_TESTS_PHARMACOPHORE_PD_TEST_SUPPORT_H
#define KPX_TESTS_PHARMACOPHORE_PD_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kpxchem.h"
#include "support/heap_checked_test.h"

class PdTest : public HeapCheckedTest {
 protected:
  void SetUp() override {
    static bool warm = [] {  // the reader's process-lived state (global Markush definitions)
      return DB_CT_DELETE_CT(DB_IMPORT_KPX("CC")) == 1;
    }();
    ASSERT_TRUE(warm);
    UTL_ERROR_CLEAR();
    HeapCheckedTest::SetUp();
    q = DB_PD_CREATE_PHARMACOPHORE();
    ASSERT_NE(q, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(DB_PD_DESTROY_PHARMACOPHORE(q), 1);
    HeapCheckedTest::TearDown();
  }

  // The pending error is ("PD", "SCHEMA", "FATAL", message, function) with
  // function traced; clears it.
  static void expectError(const char *message, const char *function) {
    EXPECT_EQ(printedError(), std::string("PD-SCHEMA-FATAL-") + message + " in " + function + "\n");
    EXPECT_TRUE(UTL_ERROR_IS(message)) << "pending: " << (UTL_ERROR_GET_CODE() ? UTL_ERROR_GET_CODE() : "nothing")
                                       << ", wanted " << message;
    EXPECT_STREQ(UTL_ERROR_GET_FUNCTION(), function);
    EXPECT_TRUE(traced(function)) << function << " not in the trace";
    UTL_ERROR_CLEAR();
  }
  static bool traced(const char *function) {
    for (int i = 0; i < UTL_ERROR_GET_TRACE_COUNT(); ++i)
      if (std::string(UTL_ERROR_GET_TRACE(i)) == function) return true;
    return false;
  }

  // The pending error as UTL_ERROR_PRINT writes it.
  static std::string printedError() {
    FILE *stream = tmpfile();
    if (stream == nullptr) return "no stream";
    UTL_ERROR_PRINT(stream);
    std::string text;
    rewind(stream);
    for (int c; (c = fgetc(stream)) != EOF;) text += static_cast<char>(c);
    fclose(stream);
    return text;
  }

  int feature(int type, const char *name = nullptr) {
    int index = -1;
    EXPECT_EQ(DB_PD_CREATE_FEATURE(q, type, &index), 1);
    if (name != nullptr) {
      EXPECT_EQ(DB_PD_SET_FEATURE_ATTR(q, index, PdFeatAttrName, name), 1);
    }
    return index;
  }
  int constraint(int type) {
    int index = -1;
    EXPECT_EQ(DB_PD_CREATE_CONSTRAINT(q, type, &index), 1);
    return index;
  }
  int spatial(int type, const char *name = nullptr) {
    int index = -1;
    EXPECT_EQ(DB_PD_CREATE_SPATIAL_CONSTRAINT(q, type, &index), 1);
    if (name != nullptr) {
      EXPECT_EQ(DB_PD_SET_SPATIAL_ATTR(q, index, PdSpAttrName, name), 1);
    }
    return index;
  }
  int directive(int type) {
    int index = -1;
    EXPECT_EQ(DB_PD_CREATE_DIRECTIVE(q, type, &index), 1);
    return index;
  }

  PdPharmacophore *q = nullptr;
};

#endif
