// Helpers of the KPX writer tests.
#ifndef KPXCHEM_TESTS_NOTATION_TEST_CT_KPX_UTIL_H
#define KPXCHEM_TESTS_NOTATION_TEST_CT_KPX_UTIL_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"

namespace kpxgen {

// A writer text as a string ("<nullptr>" for no text); the text is freed.
inline std::string take(char *text) {
  std::string s = text != nullptr ? text : "<NULL>";
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  return s;
}

inline std::string gen(CtTable *ct) { return take(DB_CT_KPX_GENERATE(ct)); }

// Parses, writes and frees; "<PARSE>" when the reader refuses the text.
inline std::string regen(const std::string &text) {
  CtTable *ct = DB_IMPORT_KPX(text.c_str());
  if (ct == nullptr) return "<PARSE>";
  std::string out = gen(ct);
  DB_CT_DELETE_CT(ct);
  return out;
}

// A structure from element symbols and bonds (1-based atoms, bond type codes), created in the
// order given, so neighbour lists follow the bond order.
struct Bond {
  int a1, a2, type;
};
inline CtTable *build(const std::vector<const char *> &atoms, const std::vector<Bond> &bonds) {
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  for (const char *symbol : atoms) EXPECT_GT(DB_CT_CREATE_ELEM_ATOM(ct, symbol), 0) << symbol;
  for (const Bond &b : bonds) EXPECT_GT(DB_CT_CREATE_XBOND(ct, b.a1, b.a2, b.type), 0);
  return ct;
}

// Tracked heap back at its start value when the test ends; no error left pending.
class KpxGenTest : public HeapCheckedTest {
 protected:
  void SetUp() override {
    // The first read of a process loads the global Markush definitions, which stay.
    static bool warm = false;
    if (!warm) {
      DB_CT_DELETE_CT(DB_IMPORT_KPX("C"));
      warm = true;
    }
    DB_CT_UTL_FREE_CIP();  // the chirality conversion keeps its ranking context between calls
    HeapCheckedTest::SetUp();
  }
  void TearDown() override {
    DB_CT_UTL_FREE_CIP();
    expectNoPendingError();
    HeapCheckedTest::TearDown();
    DB_CT_KPX_SET_CHIRALITY_TYPE(0, 2);
    DB_CT_KPX_SET_DEFAULT_COVER(0, 0);
    DB_CT_KPX_GEN_COMPOUND(0);
  }
};

}  // namespace kpxgen

#endif
