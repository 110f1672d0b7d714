// Out-of-memory sweep of the mapping calls. They raise no library error, so
// of every run with the n-th allocation failing this requires: the call's
// success or its failure value, no error left pending, the tracked heap back
// at its start, and a reaction CT without map numbers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "rxn_test_support.h"
#include "support/alloc_sweep.h"

namespace {

using RxnAllocSweepTest = RxnMapTest;

// run returns true on success; false must be the call's failure value.
long sweepQuietly(const char *call, const std::function<bool()> &run) {
  long runs = 0;
#ifdef KPX_ALLOC_COUNTDOWN
  EXPECT_TRUE(run()) << call << " fails with memory to spare";
  for (int staysShort = 0; staysShort <= 1; ++staysShort) {
    for (long n = 1; n < 100000; ++n) {
      ++runs;
      long blocks = UTL_DMEM_LIVE_BLOCKS();
      UTL_DMEM_COUNTDOWN_SET(n, staysShort);
      run();
      long failures = UTL_DMEM_COUNTDOWN_FAILURES();
      UTL_DMEM_COUNTDOWN_SET(0, 0);
      std::string where = std::string(call) + ", allocation " + std::to_string(n) + (staysShort ? " and after" : "");
      EXPECT_FALSE(UTL_ERROR_IS_SET()) << where << ": " << UTL_ERROR_GET_CODE() << " left pending";
      UTL_ERROR_CLEAR();
      EXPECT_EQ(UTL_DMEM_LIVE_BLOCKS(), blocks) << where << ": tracked blocks leaked";
      if (::testing::Test::HasFailure() || failures == 0) break;
    }
  }
#else
  (void)call;
  (void)run;
#endif
  return runs;
}

TEST_F(RxnAllocSweepTest, SignatureCallsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  CtTable *reactants[] = {parse("CCCl"), parse("CO")};
  CtTable *product = parse("CCOC");
  EXPECT_GT(sweepQuietly("RXN_UTL_GEN_ATOM_SIGNATURES|RXN_UTL_MIN_UED|RXN_UTL_MAX_UED",
                         [&] {
                           RxnUtlSigList r = {}, p = {};
                           r.ctCount = 2;
                           p.ctCount = 1;
                           bool ok = RXN_UTL_GEN_ATOM_SIGNATURES(reactants, 2, 7, &r, nullptr) == 1;
                           ok = RXN_UTL_GEN_ATOM_SIGNATURES(&product, 1, 4, &p, nullptr) == 1 && ok;
                           for (auto compare : {RXN_UTL_MIN_UED, RXN_UTL_MAX_UED}) {
                             RxnUtlSigList *onlyR = nullptr, *onlyP = nullptr;
                             ok = compare(&r, &p, &onlyR, &onlyP) == 1 && ok;
                             // An output that cannot be built is NULL with the call's success.
                             ok = onlyR != nullptr && onlyP != nullptr && ok;
                             freeUnmatched(onlyR);
                             freeUnmatched(onlyP);
                           }
                           RXN_UTL_FREE_ATOM_SIG(&r);
                           RXN_UTL_FREE_ATOM_SIG(&p);
                           return ok;
                         }),
            5);
}

TEST_F(RxnAllocSweepTest, BondListsAndUserMapsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  CtTable *a = parse("C=CC[#2]O"), *b = parse("CC-[rc=x]C=O");
  EXPECT_GT(sweepQuietly("GenBondSigList|rxnBondSigDiff|RxnUtl_CheckAtomMap",
                         [&] {
                           RxnUtlBondSigList *listA = nullptr, *listB = nullptr, *onlyA = nullptr, *onlyB = nullptr;
                           bool ok = GenBondSigList(a, &listA) == 1;
                           ok = GenBondSigList(b, &listB) == 1 && ok;
                           if (ok) ok = rxnBondSigDiff(listA, listB, &onlyA, &onlyB) == 1;
                           freeBondList(listA);
                           freeBondList(listB);
                           freeBondList(onlyA);
                           freeBondList(onlyB);
                           CtTable *cts[] = {a, b};
                           RxnUtlUserAtomMapList maps = {};
                           RxnUtlUserBondCentreList centres = {};
                           int highest = 0;
                           ok = RxnUtl_CheckAtomMap(cts, 2, &highest, &centres, &maps) == 1 && ok;
                           UTL_DMEM_FREE(maps.maps, __FILE__, __LINE__);
                           UTL_DMEM_FREE(centres.centres, __FILE__, __LINE__);
                           return ok;
                         }),
            5);
}

TEST_F(RxnAllocSweepTest, MappingFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // Equal sides end with the notice; identical products go through grouping.
  CtTable *equal = parse("CCO->OCC"), *grouped = parse("CC(=O)OCC+O->CC(=O)O+OCC+OCC");
  EXPECT_GT(sweepQuietly("RXN_UTL_MAP",
                         [&] {
                           const char *text = nullptr;
                           bool ok = RXN_UTL_MAP(equal, 0, &text) == 1;
                           RXN_UTL_MAP(grouped, 0, &text);  // past the signatures: 0 whatever memory there is
                           EXPECT_EQ(mapNumberCount(equal) + mapNumberCount(grouped), 0);
                           return ok;
                         }),
            5);
}

}  // namespace
