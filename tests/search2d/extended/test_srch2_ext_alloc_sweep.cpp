// The extended search with the 1st, 2nd, 3rd ... allocation failing. The
// family reports failures through its options and clears the library error,
// so the shared sweep's pending-error rule does not apply: each run must
// instead end with a valid result, nothing pending, a message for a failed
// open, and the tracked heap back at its count.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#define KPX_DEFINE_FAILING_NEW  // this program's one definition
#include "support/failing_new.h"

#include "kpxchem.h"
#include "search2d/srch2_test_support.h"
#include "support/alloc_countdown.h"
#include "support/alloc_sweep.h"

namespace {

class Srch2ExtAllocSweep : public Srch2Test {
 protected:
  // run returns the call's result; allowed tells whether it is acceptable.
  void sweep(const char *call, const std::function<int()> &run, const std::function<bool(int)> &allowed) {
#ifdef KPX_ALLOC_COUNTDOWN
    EXPECT_TRUE(allowed(run())) << call << " with memory to spare";
    UTL_ERROR_CLEAR();
    for (int staysShort = 0; staysShort <= 1; ++staysShort) {
      for (long n = 1; n < 100000; ++n) {
        long blocks = UTL_DMEM_LIVE_BLOCKS();
        UTL_DMEM_COUNTDOWN_SET(n, staysShort);
        int result = run();
        long failures = UTL_DMEM_COUNTDOWN_FAILURES();
        UTL_DMEM_COUNTDOWN_SET(0, 0);
        std::string where = std::string(call) + ", allocation " + std::to_string(n) + (staysShort ? " on" : "");
        EXPECT_TRUE(allowed(result)) << where << ": result " << result;
        EXPECT_FALSE(UTL_ERROR_IS_SET()) << where << ": error left pending "
                                         << (UTL_ERROR_IS_SET() ? UTL_ERROR_GET_FUNCTION() : "") << " "
                                         << (UTL_ERROR_GET_TRACE_COUNT() > 0 ? UTL_ERROR_GET_TRACE(0) : "");
        UTL_ERROR_CLEAR();
        ASSERT_EQ(UTL_DMEM_LIVE_BLOCKS(), blocks) << where << ": tracked blocks leaked";
        if (failures == 0) break;
      }
    }
#else
    (void)call;
    (void)run;
    (void)allowed;
#endif
  }
};

TEST_F(Srch2ExtAllocSweep, OpenAndSearchFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  struct Case {
    const char *query, *structure;
    int type, klass;
  } cases[] = {
      {"CCN.ClH.C", "CCN.ClH.CC.C", 1, 3},
      {"OHC[1]=NCH=CHCH=CH@1.CCC", "O=C[1]NHCH=CHCH=CH@1.CCC", 1, 2},
      {"C[#1]O+CN->C[#1]OC", "C[#1]O+CN->C[#1]OC", 1, 0},
      {"CCO", "CCCO.O", 0, 5},
  };
  for (const Case &c : cases) {
    CtTable *query = kpx(c.query);
    CtTable *structure = kpx(c.structure);
    char *text = nullptr;
    DbSrch2ExtOptions options{nullptr, nullptr, nullptr, &text};
    sweep((std::string("DB_SRCH2_EXT_OPEN_PATTERN ") + c.query).c_str(),
          [&] {
            DbSrch2SrchCtrl ctrl = ctrlOf(1);
            ctrl.reactionMap = 1;
            DbSrch2ExtPattern *handle = nullptr;
            text = nullptr;
            int ok = DB_SRCH2_EXT_OPEN_PATTERN(&query, 1, &ctrl, c.type, c.klass, &options, &handle);
            if (!ok && text == nullptr) ok = -1;  // a failed open must say why
            DB_SRCH2_EXT_CLOSE_PATTERN(handle);
            DB_CT_UTL_FREE_CIP();
            return ok;
          },
          [](int result) { return result == 0 || result == 1; });
    // Open, search and close in one run: the handle keeps the structure
    // records until its next search or close.
    sweep((std::string("DB_SRCH2_EXT_SEARCH_PATTERN ") + c.query).c_str(),
          [&] {
            DbSrch2SrchCtrl ctrl = ctrlOf(1);
            ctrl.reactionMap = 1;
            DbSrch2ExtPattern *handle = nullptr;
            int result = -1;
            if (DB_SRCH2_EXT_OPEN_PATTERN(&query, 1, &ctrl, c.type, c.klass, &options, &handle))
              result = DB_SRCH2_EXT_SEARCH_PATTERN(handle, structure);
            DB_SRCH2_EXT_CLOSE_PATTERN(handle);
            DB_CT_UTL_FREE_CIP();
            return result;
          },
          [](int result) { return result >= -1 && result <= 1; });
  }
}

}  // namespace
