// Out-of-memory sweeps of the mapping calls. The signature and user-map
// calls raise no library error: of every run with the n-th allocation
// failing they require the call's success or its failure value, no error
// left pending and the tracked heap back at its start. A mapping that runs
// short fails with the shortage pending, the reaction as it was.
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

// What a mapping call gave: its result, its text and the reaction after it.
struct MapOutcome {
  int result = 0;
  std::string text;
  std::string reaction;
};

std::string kpxOf(CtTable *ct) {
  char *text = DB_CT_KPX_GENERATE(ct);
  std::string kpx = text != nullptr ? text : "(none)";
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  return kpx;
}

void countLine(void *context, const char *) { ++*static_cast<int *>(context); }

// Maps a fresh copy of the reaction with the n-th allocation failing
// (support/alloc_sweep.h): every run gives the outcome of a run with memory
// to spare (result, text and mapped reaction), or 0 with OUT_OF_MEMORY
// pending from RXN_UTL_MAP, the memory text and the reaction as it was. A
// mapping that fails with memory to spare fails the same way or short of
// memory. With a log level the log is on (a callback that only counts).
void sweepMapping(CtTable *original, int depth, int logLevel) {
  int lines = 0;
  auto map = [&](CtTable *rxn, MapOutcome &outcome) {
    if (logLevel > 0) RXN_UTL_ENABLE_LOG(countLine, &lines, logLevel);
    const char *text = nullptr;
    outcome.result = RXN_UTL_MAP(rxn, depth, &text);
    outcome.text = text != nullptr ? text : "(none)";
    RXN_UTL_DISABLE_LOG();
  };
  MapOutcome clean;
  CtTable *rxn = DB_CT_UTL_DUP_CT(original, DB_CT_UTL_COPY_NAMED_ATTRS);
  ASSERT_NE(rxn, nullptr);
  map(rxn, clean);
  clean.reaction = kpxOf(rxn);
  DB_CT_DELETE_CT(rxn);
  std::string where = kpxOf(original);
  MapOutcome last;
  bool shortRun = false;
  long runs = kpxtest::sweepAllocationFailures(
      {"RXN_UTL_MAP",
       [&] {
         map(rxn, last);
         shortRun = last.result == 0 && UTL_ERROR_IS_SET();
         return !shortRun && (last.result != 0 || clean.result == 0);
       },
       [&] { rxn = DB_CT_UTL_DUP_CT(original, DB_CT_UTL_COPY_NAMED_ATTRS); },
       [&] {
         if (shortRun) {
           EXPECT_EQ(last.text, "rxnMap: Memory Allocation error") << where;
         } else {
           EXPECT_EQ(last.result, clean.result) << where;
           EXPECT_EQ(last.text, clean.text) << where;
           EXPECT_EQ(kpxOf(rxn), clean.reaction) << where;
         }
         DB_CT_DELETE_CT(rxn);
         rxn = nullptr;
       },
       [&] { return kpxOf(rxn); }});
  EXPECT_GT(runs, 20) << where;
}

TEST_F(RxnAllocSweepTest, MappingFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // Equal sides end with the notice; identical products go through grouping
  // (its pattern hits no product: a failure with memory to spare); an ester
  // and a nitrile whose patterns first search their bonds as drawn.
  for (const char *kpx : {"CCO->OCC", "CC(=O)OCC+O->CC(=O)O+OCC+OCC", "CH3C(=O)OH+OHCH2CH3->CH3C(OCH2CH3)=O",
                          "N#CCH2Br+NH2CH3->CH3NHCH2C#N"})
    sweepMapping(parse(kpx), 100, 0);
}

TEST_F(RxnAllocSweepTest, CentreStepsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // Refinement, user maps, groups with their correction, the balance walks
  // and the further-product comparison, with the level-2 log on.
  for (const char *kpx : {"CCS(=O)(=O)OCCC+N->CCCN", "CC=CCC+O->OCCC=CC", "ClCCCCC->C=CCCC", "C=CCCCC->C=CC",
                          "C=CCCC+C=CCCC->C=CC=C", "CCC(=O)O+CN->CCCOC", "ClC-[rc=x]C[#1]CCl+O->ClCCCO",
                          "C-[rc=c]C=C+O->CCCO", "CC(=O)OCC+O->CC(=O)O+OCC", "C=[rc=x]C-[rc=x]C->CHCHC"})
    sweepMapping(parse(kpx), 0, 2);
}

TEST_F(RxnAllocSweepTest, StrategiesFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // Each strategy, the replica search, the copy onto an identical product and
  // the second attempt.
  for (const char *kpx : {"CCBr+O->CCO+CCO+Br+CBr", "ClCCCCCO->C[1]CCCCO@1+Cl", "CC(=O)C->CC(O)C",
                          "C=CC(=O)O->OC(=O)C[1]CCC@1C(=O)O", "CC[#1]Cl+Br->CCBr+Cl", "CCCC-[rc=n]CCBr+O->CCCCCCO+Br"})
    sweepMapping(parse(kpx), 99, 2);
}

}  // namespace
