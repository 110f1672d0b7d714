// The structure check and its exported parts with the 1st, 2nd, 3rd ...
// allocation failing (support/alloc_sweep.h): each ends with a verdict and
// leaves nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "kpxchem.h"
#include "support/kpx_alloc_sweep_test.h"
#include "support/shared_data.h"

namespace {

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
    kpxtest::sweepAllocationFailures({"DB_CT_VALID", [&] {
                                        int code = 0, index = 0;
                                        const char *message = nullptr;
                                        DB_CT_VALID(ct, &code, &index, &message);
                                        return code >= 0 && code <= 4;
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

}  // namespace
