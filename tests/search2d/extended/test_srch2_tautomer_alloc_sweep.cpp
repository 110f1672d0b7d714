// Tautomer handles, searches, CRCs and same-structure matching with the 1st,
// 2nd, 3rd ... allocation failing (support/alloc_sweep.h).
#include <gtest/gtest.h>

#include "kpxchem.h"
#include "search2d/srch2_test_support.h"
#include "support/alloc_sweep.h"

namespace {

// Runs each call through the sweep as a lambda that returns true only for the right answer, so a
// failure reported as an ordinary negative result does not count as success. Inputs the calls
// share are parsed once and belong to the fixture. Structures being searched are read again before
// each run and deleted after it, through a variable captured by reference. The tautomer handle is
// not tracked by the fixture, so the test frees it itself.
class Srch2TautomerAllocSweep : public Srch2Test {};

TEST_F(Srch2TautomerAllocSweep, TautomerCallsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  const char *query = "OHC[1]=NCH=CHCH=CH@1";
  const char *tautomer = "O=C[1]NHCH=CHCH=CH@1";
  CtTable *q = kpx(query);
  CtTable *two = kpx("CC(=O)N.ClH");
  // Parsing can leave a CIP context behind; dropping it makes the first run start without one, as
  // the later runs do.
  DB_CT_UTL_FREE_CIP();
  auto text = [&] { return std::string(query); };
  kpxtest::sweepAllocationFailures({"DB_SRCH2_TAUT_GET_HANDLE",
                                    [&] {
                                      DbSrch2TautHandle *h = DB_SRCH2_TAUT_GET_HANDLE(q, nullptr);
                                      DB_SRCH2_TAUT_HANDLE_FREE(h);
                                      DB_CT_UTL_FREE_CIP();  // process-lived, made on first use
                                      return h != nullptr;
                                    },
                                    {},
                                    {},
                                    text});
  DbSrch2TautHandle *handle = DB_SRCH2_TAUT_GET_HANDLE(q, nullptr);
  ASSERT_NE(handle, nullptr);
  // The query has OH on the ring carbon and a bare N, the structure C=O and NH, so the expected 1
  // needs the hydrogen shift to be recognised.
  CtTable *s = nullptr;
  kpxtest::sweepAllocationFailures({"DB_SRCH2_TAUT_SEARCH", [&] { return DB_SRCH2_TAUT_SEARCH(handle, s) == 1; },
                                    [&] { s = DB_IMPORT_KPX(tautomer); }, [&] { DB_CT_DELETE_CT(s); }, text});
  kpxtest::sweepAllocationFailures(
      {"DB_SRCH2_TAUT_GET_TCRC", [&] { return DB_SRCH2_TAUT_GET_TCRC(q) != 0; }, {}, {}, text});
  unsigned int perFragment[2];
  kpxtest::sweepAllocationFailures({"DB_SRCH2_TAUT_GET_TCRC_FAST",
                                    [&] { return DB_SRCH2_TAUT_GET_TCRC_FAST(two, perFragment) != 0; },
                                    {},
                                    {},
                                    text});
  CtTable *other = nullptr;
  kpxtest::sweepAllocationFailures({"DB_SRCH2_MATCH_CTS",
                                    [&] {
                                      DbSrch2SrchCtrl ctrl = ctrlOf(1);
                                      return DB_SRCH2_MATCH_CTS(&ctrl, q, other) == 1;
                                    },
                                    [&] { other = DB_IMPORT_KPX(query); }, [&] { DB_CT_DELETE_CT(other); }, text});
  DB_SRCH2_TAUT_HANDLE_FREE(handle);
}

}  // namespace
