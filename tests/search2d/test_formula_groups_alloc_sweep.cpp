// Formula queries, functional groups, R/X-group queries and polymer search
// with the 1st, 2nd, 3rd ... allocation failing (support/alloc_sweep.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "kpxchem.h"
#include "support/alloc_sweep.h"
#include "support/failing_new.h"
#include "srch2_test_support.h"

namespace {

// Drives query parsing, searching and result retrieval under failing allocations, with each body
// returning true only if the call succeeded and, where one is checked, the answer is right. A body
// releases what it created before it returns, whether or not the call worked, so one run leaves
// nothing to the next. Searched structures pass through the shared member ct: fresh() fills it
// before a run and drop() empties it afterwards. Queries used by several runs are made outside the
// sweep and freed after the last one.
class FormulaGroupsAllocSweep : public Srch2Test {
 protected:
  // A CT read afresh before each run and deleted after it.
  CtTable *ct = nullptr;
  // The lambda keeps the pointer, not a copy of the text, so the text must outlive the sweep; the
  // string literals passed here do.
  std::function<void()> fresh(const char *text) {
    return [this, text] { ct = DB_IMPORT_KPX(text); };
  }
  std::function<void()> drop() {
    return [this] {
      DB_CT_DELETE_CT(ct);
      ct = nullptr;
      DB_CT_UTL_FREE_CIP();
    };
  }
};

TEST_F(FormulaGroupsAllocSweep, FormulaQueriesFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  std::string many;
  for (int i = 0; i < 25; ++i) many += "C(1-2)";  // the term array grows
  for (const std::string &text : {std::string("C(2-4)Cl counter Alkyl N # note"), many}) {
    kpxtest::sweepAllocationFailures({"DB_SRCH_FORMULA_PARSEQUERY", [&] {
                                        // Starting from null in every run means the free below
                                        // gets either what this run's parser stored or null, never
                                        // a pointer from an earlier run.
                                        DbSrchFormulaQuery *query = nullptr;
                                        int ok = DB_SRCH_FORMULA_PARSEQUERY(1, text.c_str(), &query);
                                        DB_SRCH_FORMULA_FREEQUERY(query);
                                        return ok == 1;
                                      }});
  }
  DbSrchFormulaQuery *query = nullptr, *list = nullptr;
  ASSERT_EQ(DB_SRCH_FORMULA_PARSEQUERY(1, "C2H(5-7)O", &query), 1);
  ASSERT_EQ(DB_SRCH_FORMULA_PARSEQUERY(0, "CHON", &list), 1);
  kpxtest::sweepAllocationFailures({"DB_SRCH_FORMULA_SEARCH|DB_CT_UTL_CLASSIFY_MARKUSHES",
                                    [&] {
                                      int result = 0;
                                      // Ethanol has 2 C, 6 H and 1 O, and 6 lies within 5-7, so it
                                      // must match. Testing the result as well as the return value
                                      // catches a failed allocation passed off as no match.
                                      return DB_SRCH_FORMULA_SEARCH(query, ct, &result) == 1 && result == 1;
                                    },
                                    fresh("CH3CH2OH"), drop()});
  kpxtest::sweepAllocationFailures({"DB_SRCH_SUBFORMULA_PATTERN_COUNT", [&] {
                                      int total = 0, *minima = nullptr, *maxima = nullptr;
                                      DB_SRCH_SUBFORMULA_PATTERN_COUNT(query, list, &total, &minima, &maxima);
                                      // Decided before the frees below; the caller owns both
                                      // arrays.
                                      bool ok = minima != nullptr && maxima != nullptr;
                                      UTL_DMEM_FREE(minima, __FILE__, __LINE__);
                                      UTL_DMEM_FREE(maxima, __FILE__, __LINE__);
                                      return ok;
                                    }});
  DB_SRCH_FORMULA_FREEQUERY(query);
  DB_SRCH_FORMULA_FREEQUERY(list);
}

TEST_F(FormulaGroupsAllocSweep, FunctionalGroupsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  char path[] = "/tmp/fgroup_sweep_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string content = "carbonyl:C=O\nhydroxyl:OH\n";
  ASSERT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
  close(fd);
  kpxtest::sweepAllocationFailures({"DB_CTCHEM_FGROUP_READ_FILE", [&] {
                                      int ok = DB_CTCHEM_FGROUP_READ_FILE(path);
                                      // Emptying the table each time also releases groups read
                                      // before the failure, and makes the next run build the table
                                      // from nothing.
                                      DB_CTCHEM_FGROUP_FREE_FGROUP();
                                      return ok == 1;
                                    }});
  unlink(path);
  kpxtest::sweepAllocationFailures({"DB_CTCHEM_FGROUP_ADD", [] {
                                      // The second add runs only if the first worked. It differs
                                      // just in case, so it takes the path that replaces an
                                      // existing group's text.
                                      int ok = DB_CTCHEM_FGROUP_ADD("carbonyl", "C=O") &&
                                               DB_CTCHEM_FGROUP_ADD("Carbonyl", "C=O");
                                      DB_CTCHEM_FGROUP_FREE_FGROUP();
                                      return ok == 1;
                                    }});
  // Added outside the sweep, so the failures fall on the lookup and not on filling the table.
  ASSERT_EQ(DB_CTCHEM_FGROUP_ADD("carbonyl", "C=O"), 1);
  kpxtest::sweepAllocationFailures({"DB_CTCHEM_FGROUP_FIND_ONE",
                                    [&] {
                                      int hits = 0;
                                      char *text = nullptr;
                                      // The structure has two separate C=O groups, so a search cut
                                      // short with one hit or none is not taken for success.
                                      return DB_CTCHEM_FGROUP_FIND_ONE("carbonyl", ct, &hits, &text) == 1 && hits == 2;
                                    },
                                    fresh("CC(=O)CCC(=O)C"), drop()});
  DB_CTCHEM_FGROUP_FREE_FGROUP();
}

TEST_F(FormulaGroupsAllocSweep, RxGroupQueriesFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  CtTable *pattern = DB_IMPORT_KPX("R1NHS(=O)(=O)R2");
  kpxtest::sweepAllocationFailures({"DB_CTCHEM_RX_OPEN_Q", [&] {
                                      RxGroupQuery *query = DB_CTCHEM_RX_OPEN_Q(pattern, nullptr, nullptr);
                                      DB_CTCHEM_RX_CLOSE_Q(query);
                                      return query != nullptr;
                                    }});
  // The query keeps the last search's combinations, so each run has its own.
  kpxtest::sweepAllocationFailures({"DB_CTCHEM_RX_SEARCH|DB_CTCHEM_RX_OPEN_Q",
                                    [&] {
                                      RxGroupQuery *query = DB_CTCHEM_RX_OPEN_Q(pattern, nullptr, nullptr);
                                      // The query is opened inside the swept body, so the failing
                                      // allocation may be one of its own; there is then nothing to
                                      // search with or close.
                                      if (query == nullptr) return false;
                                      int combinations = 0;
                                      int ok = DB_CTCHEM_RX_SEARCH(pattern, ct, query, &combinations);
                                      DB_CTCHEM_RX_CLOSE_Q(query);
                                      // The structure holds a single NHS(=O)(=O) unit, with the
                                      // ring on N and the methyl on S, so R1 and R2 can be filled
                                      // in one way only.
                                      return ok == 1 && combinations == 1;
                                    },
                                    fresh("CH3OC[1]:CH:CH:C(:CH:CH:@1)NHS(=O)(=O)CH3"), drop()});
  DB_CT_DELETE_CT(pattern);
}

TEST_F(FormulaGroupsAllocSweep, PolymerPatternsAndSearchFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  const char *polymer = "CG1C{G1:CCCCO<SGP=SRU;v=1,5>}<QMV=POLY>";
  kpxtest::sweepAllocationFailures({"DB_SRCH2_POLYMER_OPEN_PATTERN",
                                    [&] {
                                      DbSrch2Pattern *pattern = nullptr;
                                      int ok = DB_SRCH2_POLYMER_OPEN_PATTERN(ct, nullptr, &pattern);
                                      // Closed here, before drop() deletes the CT it was opened
                                      // from.
                                      DB_SRCH2_CLOSE_PATTERN(pattern);
                                      return ok == 1;
                                    },
                                    fresh(polymer), drop()});
  CtTable *patternCt = DB_IMPORT_KPX(polymer);
  DbSrch2Pattern *pattern = nullptr;
  // This pattern stays open for the next two sweeps, so the failures there hit the search and the
  // retrieval, not the opening.
  ASSERT_EQ(DB_SRCH2_POLYMER_OPEN_PATTERN(patternCt, nullptr, &pattern), 1);
  // The unit is written from its other end, OCCCC against CCCCO. A count of zero would also pass:
  // the sweep only separates a completed search from a negative error value.
  kpxtest::sweepAllocationFailures({"DB_SRCH2_POLY_SEARCH", [&] { return DB_SRCH2_POLY_SEARCH(pattern, ct, 0) >= 0; },
                                    fresh("CG1C{G1:OCCCC<SGP=SRU;v=1,5>}<QMV=POLY>"), drop()});
  kpxtest::sweepAllocationFailures({"DB_SRCH2_POLY_GET_POLY_CTS", [&] {
                                      int count = 0;
                                      CtTable **cts = nullptr;
                                      int ok = DB_SRCH2_POLY_GET_POLY_CTS(pattern->state.polySupport, &count, &cts);
                                      // The caller owns the CTs as well as the array, so each is
                                      // deleted before the array is freed. The null test covers a
                                      // failed run that leaves no array.
                                      for (int i = 0; i < count && cts != nullptr; ++i) DB_CT_DELETE_CT(cts[i]);
                                      UTL_DMEM_FREE(cts, __FILE__, __LINE__);
                                      return ok == 1;
                                    }});
  // The pattern is closed before the CT it was opened from is deleted, the same order as in the
  // first sweep.
  DB_SRCH2_CLOSE_PATTERN(pattern);
  DB_CT_DELETE_CT(patternCt);
}

}  // namespace
