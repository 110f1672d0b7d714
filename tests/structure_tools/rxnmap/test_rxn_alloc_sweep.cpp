// Out-of-memory sweep of the mapping calls. They raise no library error, so
// of every run with the n-th allocation failing this requires: the call's
// success or its failure value, no error left pending, the tracked heap back
// at its start, and a reaction CT without map numbers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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
                           RXN_UTL_MAP(grouped, 0, &text);  // its pattern hits no product: nothing written
                           EXPECT_EQ(mapNumberCount(equal) + mapNumberCount(grouped), 0);
                           return ok;
                         }),
            5);
}

TEST_F(RxnAllocSweepTest, CentreStepsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // Refinement, user maps, groups with their correction, the balance walks
  // and the further-product comparison, with the level-2 log on.
  std::vector<CtTable *> reactions;
  for (const char *kpx : {"CCS(=O)(=O)OCCC+N->CCCN", "CC=CCC+O->OCCC=CC", "ClCCCCC->C=CCCC", "C=CCCCC->C=CC",
                          "C=CCCC+C=CCCC->C=CC=C", "CCC(=O)O+CN->CCCOC", "ClC-[rc=x]C[#1]CCl+O->ClCCCO",
                          "C-[rc=c]C=C+O->CCCO", "CC(=O)OCC+O->CC(=O)O+OCC", "C=[rc=x]C-[rc=x]C->CHCHC"})
    reactions.push_back(parse(kpx));
  bool tablesShort = false;
  EXPECT_GT(sweepQuietly("RXN_UTL_MAP",
                         [&] {
                           RXN_UTL_ENABLE_LOG(collect, &lines_, 2);
                           for (CtTable *original : reactions) {
                             // A fresh copy each round: a mapped reaction would
                             // hand its numbers to the next round as user maps.
                             CtTable *rxn = DB_CT_UTL_DUP_CT(original, DB_CT_UTL_COPY_NAMED_ATTRS);
                             if (rxn == nullptr) {
                               UTL_ERROR_CLEAR();
                               continue;
                             }
                             const char *text = nullptr;
                             int result = RXN_UTL_MAP(rxn, 0, &text);
                             tablesShort |= text != nullptr && std::string(text) == "rxnCB: Memory Allocation error";
                             // A failed call leaves the reaction as it was: only the user's map.
                             if (result == 0) {
                               EXPECT_EQ(mapNumberCount(rxn) > 0, original == reactions[6]);
                             }
                             DB_CT_DELETE_CT(rxn);
                           }
                           RXN_UTL_DISABLE_LOG();
                           lines_.clear();
                           return true;
                         }),
            5);
  // A shortage of the balance's work tables is a failure with its text.
  EXPECT_TRUE(tablesShort);
}

TEST_F(RxnAllocSweepTest, StrategiesFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // Each strategy, the replica search, the copy onto an identical product and
  // the second attempt; a failed call leaves the reaction as it was.
  std::vector<CtTable *> reactions;
  for (const char *kpx : {"CCBr+O->CCO+CCO+Br+CBr", "ClCCCCCO->C[1]CCCCO@1+Cl", "CC(=O)C->CC(O)C",
                          "C=CC(=O)O->OC(=O)C[1]CCC@1C(=O)O", "CC[#1]Cl+Br->CCBr+Cl", "CCCC-[rc=n]CCBr+O->CCCCCCO+Br"})
    reactions.push_back(parse(kpx));
  std::vector<std::string> before;
  for (CtTable *rxn : reactions) {
    char *text = DB_CT_KPX_GENERATE(rxn);
    before.push_back(text);
    UTL_DMEM_FREE(text, __FILE__, __LINE__);
  }
  EXPECT_GT(sweepQuietly("RXN_UTL_MAP",
                         [&] {
                           RXN_UTL_ENABLE_LOG(collect, &lines_, 2);
                           bool ok = true;
                           for (size_t i = 0; i < reactions.size(); ++i) {
                             CtTable *rxn = DB_CT_UTL_DUP_CT(reactions[i], DB_CT_UTL_COPY_NAMED_ATTRS);
                             if (rxn == nullptr) {
                               UTL_ERROR_CLEAR();
                               ok = false;
                               continue;
                             }
                             const char *text = nullptr;
                             int result = RXN_UTL_MAP(rxn, 99, &text);
                             ok = ok && (result != 0) == (i != 4);
                             if (result == 0) {
                               char *after = DB_CT_KPX_GENERATE(rxn);
                               UTL_ERROR_CLEAR();
                               if (after != nullptr) {
                                 EXPECT_EQ(before[i], after) << i;
                               }
                               UTL_DMEM_FREE(after, __FILE__, __LINE__);
                             }
                             DB_CT_DELETE_CT(rxn);
                           }
                           RXN_UTL_DISABLE_LOG();
                           lines_.clear();
                           return ok;
                         }),
            5);
}

}  // namespace
