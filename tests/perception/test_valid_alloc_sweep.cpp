// The structure check and its exported parts with the 1st, 2nd, 3rd ...
// allocation failing (support/alloc_sweep.h): each ends with a verdict and
// leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "kpxchem.h"
#include "support/kpx_alloc_sweep_test.h"
#include "support/shared_data.h"

namespace {

// What DB_CT_VALID answers, its message copied (into the record: a sweep's
// run allocates nothing of its own).
struct Verdict {
  int result = -9, code = -9, index = -9;
  char message[200] = "";
  bool operator==(const Verdict &o) const {
    return result == o.result && code == o.code && index == o.index && std::strcmp(message, o.message) == 0;
  }
};

Verdict verdictOf(CtTable *ct) {
  Verdict v;
  const char *message = "untouched";
  v.result = DB_CT_VALID(ct, &v.code, &v.index, &message);
  std::snprintf(v.message, sizeof v.message, "%s", message != nullptr ? message : "(null)");
  return v;
}

std::ostream &operator<<(std::ostream &out, const Verdict &v) {
  return out << v.result << " code " << v.code << " index " << v.index << " \"" << v.message << "\"";
}

// The tables and maps live for the process: load them before the heap is counted.
class ValidAllocSweep : public KpxAllocSweepTest {
 protected:
  void SetUp() override {
    CtTable *warmUp = DB_IMPORT_KPX("C[1]H:CH:CH:CH:CH:CH:@1");  // also loads the Kekule maps
    DB_CT_VALID(warmUp, nullptr, nullptr, nullptr);
    DB_CT_DELETE_CT(warmUp);
    UTL_ERROR_CLEAR();
    KpxAllocSweepTest::SetUp();
  }
};

TEST_F(ValidAllocSweep, ChecksFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  std::vector<std::string> texts = {"CC(C)(C)(C)C", "C[1]:C:C:C:N:C:@1", "CH3C[I=15]H3", "CH3OOOCH3"};
  for (const std::string &line : kpxtest::sharedDataLines("wehi10k.kpx", 2)) texts.push_back(line);
  for (const std::string &text : texts) {
    SCOPED_TRACE(text);
    CtTable *ct = DB_IMPORT_KPX(text.c_str());
    ASSERT_NE(ct, nullptr);
    // A run gives the verdict that memory to spare gives, or fails as a
    // shortage: no verdict, index -1, no message, the failure pending.
    const Verdict expected = verdictOf(ct);
    kpxtest::sweepAllocationFailures({"DB_CT_VALID", [&] {
                                        const Verdict v = verdictOf(ct);
                                        if (UTL_ERROR_IS_SET()) {
                                          EXPECT_TRUE(v.result == 0 && (v.code == 2 || v.code == 4) &&
                                                      v.index == -1 && std::strcmp(v.message, "(null)") == 0)
                                              << v;
                                          return false;
                                        }
                                        EXPECT_EQ(v, expected);
                                        return true;
                                      }});
    kpxtest::sweepAllocationFailures({"DB_CT_INVALID_PATTERNS", [&] {
                                        const char *message = nullptr;
                                        return DB_CT_INVALID_PATTERNS(ct, &message) >= 0;
                                      }});
    kpxtest::sweepAllocationFailures({"DB_CT_VALID_ISOTOPES", [&] {
                                        const char *message = nullptr;
                                        return DB_CT_VALID_ISOTOPES(ct, &message) >= -1;
                                      }});
    DB_CT_DELETE_CT(ct);
  }
}

// A shortage is no verdict on the structure: a valid one is found valid, or
// reported as a copy that could not be made (code 2, index -1, no message,
// the allocation failure pending), never as a failed Kekule form or a wrong
// valence.
TEST_F(ValidAllocSweep, ShortageNeverFaultsAValidStructure) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const char *text : {"C[1]H:CH:CH:CH:N:CH:@1", "CH3CH2OH"}) {
    SCOPED_TRACE(text);
    CtTable *ct = DB_IMPORT_KPX(text);
    ASSERT_NE(ct, nullptr);
    kpxtest::sweepAllocationFailures({"DB_CT_VALID", [&] {
                                        int code = -9, index = -9;
                                        const char *message = "untouched";
                                        const int result = DB_CT_VALID(ct, &code, &index, &message);
                                        const bool valid = result == 1 && code == 0 && index == 0 && message == nullptr;
                                        const bool noCopy =
                                            result == 0 && code == 2 && index == -1 && message == nullptr;
                                        EXPECT_TRUE(valid || noCopy)
                                            << code << " " << index << " " << (message ? message : "");
                                        EXPECT_EQ(UTL_ERROR_IS_SET(), noCopy);
                                        return valid;
                                      }});
    DB_CT_DELETE_CT(ct);
  }
}

}  // namespace
