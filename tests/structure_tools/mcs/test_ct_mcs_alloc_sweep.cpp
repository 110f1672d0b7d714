// The common-substructure entry points with the 1st, 2nd, 3rd ... allocation
// failing (support/alloc_sweep.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#define KPX_DEFINE_FAILING_NEW  // this program's one definition
#include "support/failing_new.h"

#include "mcs_fixture.h"
#include "support/alloc_sweep.h"

namespace {

using mcstest::kpxOf;
using mcstest::McsRun;
using mcstest::McsTest;
using mcstest::Options;

// Counts the fragments through arg and gives the same answer for each of them, so the outcome of
// the growth does not vary with the callback.
int countFragments(CtTable *, const int *, const int *, int, void *arg, int *verdict) {
  ++*(int *)arg;
  *verdict = 1;
  return 1;
}

using McsAllocSweep = McsTest;

TEST_F(McsAllocSweep, GrowthFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  CtTable *ct = nullptr;
  // The molecule is held outside the callbacks and captured by reference, so the growth, the drop
  // and the text of the input all work on the one built last.
  auto fresh = [&] { ct = DB_IMPORT_KPX("C[1]CCC(C@1)CO"); };
  auto drop = [&] { DB_CT_DELETE_CT(ct); };
  kpxtest::sweepAllocationFailures({"DB_CT_GENFRAG_GROW",
                                    [&] {
                                      // The counter is new for each run. Its final value is not
                                      // checked; only the return value of the growth decides.
                                      int n = 0;
                                      return DB_CT_GENFRAG_GROW(ct, 0, countFragments, &n) == 1;
                                    },
                                    fresh, drop, [&] { return kpxOf(ct); }});
}

// The cases lead the search through different code: default settings, several results, combined
// atom, bond and ring modes with a generic atom, and clustering. Each case builds its molecules
// again for the sweep.
TEST_F(McsAllocSweep, SearchFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  struct Case {
    std::vector<const char *> mols;
    Options options;
  };
  Options plain, several, general, cluster;
  several.maxResults = 10;
  general.atomMode = 1 | 4;
  general.bondMode = 2;
  general.ringMode = 1;
  cluster.clusterMode = 1;
  cluster.minHits = 2;
  cluster.level = 2;  // single members through the query builder
  cluster.prepareMode = 0;
  const Case cases[] = {
      {{"C[1]CCCC@1CO", "C[1]:C:C:C:C:C:@1CO"}, plain},
      {{"OC[1]:CH:CH:CH:CH:CH:@1", "NC[1]:CH:CH:CH:CH:CH:@1"}, several},  // one atom set found twice
      {{"C[1]CCCC@1CO", "C[1]:C:C:C:C:C:@1CN", "CCHet"}, general},
      {{"CCCCO", "CCCCN", "OCCCC", "C[1]CCCC@1"}, cluster},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mols[0]);
    McsRun r;
    // Adds to the list of r, which drop must have emptied before; otherwise the molecules of
    // earlier runs would pile up and change the search.
    auto fresh = [&] {
      for (const char *m : c.mols) r.add(m);
    };
    auto drop = [&] {
      r.clear();
      mcstest::releaseRecords();  // a cluster's queries stay with its records
    };
    // The joined text of all molecules makes a change to the inputs visible, since the search must
    // leave them as they were.
    auto inputs = [&] {
      std::string all;
      for (CtTable *ct : r.mols) all += kpxOf(ct) + "\n";
      return all;
    };
    capture();  // the clustering reports its levels
    kpxtest::sweepAllocationFailures({"DB_CT_MCS",
                                      [&] {
                                        Options o = c.options;
                                        bool ok = r.call(o) == 1;
                                        // The results are released inside the run, after the
                                        // outcome is saved, so that they do not count as memory
                                        // left behind by the call.
                                        r.freeResults();
                                        return ok;
                                      },
                                      fresh, drop, inputs});
    // Ends the capture of this case and discards its text, so that the next case can start its
    // own.
    captured();
  }
}

TEST_F(McsAllocSweep, MoleculeSearchFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  McsRun r;
  CtTable *query = nullptr;
  auto fresh = [&] {
    for (const char *m : {"CCO", "CCCO", "CCN"}) r.add(m);
    query = DB_IMPORT_KPX("CO");
  };
  auto drop = [&] {
    r.clear();
    DB_CT_DELETE_CT(query);
  };
  // One flag for each of the three molecules, reused by all runs.
  std::vector<int> flags(3);
  capture();  // a pattern that cannot be opened is reported
  kpxtest::sweepAllocationFailures({"DB_CT_MCS_SEARCH",
                                    [&] {
                                      // The query CO occurs in CCO and CCCO but not in CCN, so a
                                      // full search finds 2. A lower count is a failure only if an
                                      // error is set as well.
                                      int n = DB_CT_MCS_SEARCH(query, 3, r.mols.data(), flags.data());
                                      // a failed search of one molecule is forgiven
                                      return n == 2 || !UTL_ERROR_IS_SET();
                                    },
                                    fresh, drop});
  captured();
}

}  // namespace
