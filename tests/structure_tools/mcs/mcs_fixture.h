// Shared helpers of the common-substructure tests: a fixture whose
// process-wide tables exist before the heap is counted and whose clustering
// records are released before it is compared, and a search run that owns
// its molecules and results.
#ifndef KPX_TESTS_STRUCTURE_TOOLS_MCS_FIXTURE_H
#define KPX_TESTS_STRUCTURE_TOOLS_MCS_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"

namespace mcstest {

inline std::string kpxOf(CtTable *ct) {
  char *text = DB_CT_KPX_GENERATE(ct);
  std::string out = text != nullptr ? text : "";
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  return out;
}

inline int heavyAtoms(CtTable *ct) {
  int n = 0;
  for (int a = 0; a < ct->atomCount; ++a)
    n += !(ct->atoms[a].atomClass == CtAtomElement && ct->atoms[a].classValue.number == 1);
  return n;
}

// Whether query is found in ct by a plain 2D search.
inline bool found(CtTable *query, CtTable *ct) {
  DbSrch2SrchCtrl ctrl = {};
  ctrl.maxHits = 1;
  ctrl.genericMatching = 1;
  ctrl.markushExpansion = 2;
  DbSrch2Hits *hits = DB_SRCH2_SEARCH(query, ct, &ctrl);
  bool hit = DB_SRCH2_GET_HIT_COUNT(hits) > 0;
  DB_SRCH2_FREE_HITS(hits);
  return hit;
}

struct Options {
  int maxResults = 1;
  int keepHydrogens = 0;
  int atomMode = 0;
  int bondMode = 0;
  int ringMode = 0;
  int minHits = 0;
  int minAtoms = 0;
  int clusterMode = 0;
  int timeLimit = 0;
  int level = 0;
  int prepareMode = -2;  // records of these molecules, whatever ran before
};

// A call of DB_CT_MCS over molecules it owns (or borrows).
struct McsRun {
  std::vector<CtTable *> mols;
  bool ownsMols = true;
  int ok = 0;
  int resultCount = -1;
  CtTable **results = nullptr;
  std::vector<int> flags;
  int hitCount = -1;
  int examined = -1;
  McsRun() = default;
  McsRun(const McsRun &) = delete;
  McsRun &operator=(const McsRun &) = delete;
  ~McsRun() { clear(); }
  void add(const char *kpx) {
    CtTable *ct = DB_IMPORT_KPX(kpx);
    EXPECT_NE(ct, nullptr) << kpx;
    if (ct != nullptr) mols.push_back(ct);
  }
  void freeResults() {
    for (int i = 0; i < resultCount; ++i) DB_CT_DELETE_CT(results[i]);
    UTL_DMEM_FREE(results, __FILE__, __LINE__);
    results = nullptr;
    resultCount = -1;
  }
  void clear() {
    freeResults();
    if (ownsMols)
      for (CtTable *ct : mols) DB_CT_DELETE_CT(ct);
    mols.clear();
  }
  int call(const Options &o) {
    freeResults();
    flags.assign(mols.size(), 7);
    ok = DB_CT_MCS((int)mols.size(), mols.data(), o.maxResults, o.keepHydrogens, o.atomMode, o.bondMode, o.ringMode,
                   o.minHits, o.minAtoms, o.clusterMode, o.timeLimit, o.level, &resultCount, &results, flags.data(),
                   &hitCount, &examined, o.prepareMode);
    return ok;
  }
  CtTable *result(int i = 0) const { return results[i]; }
};

// Frees the clustering records of earlier calls (with their cluster
// queries) by a rebuild over one molecule that runs no search.
inline void releaseRecords() {
  McsRun r;
  r.add("CC");
  Options o;
  o.minHits = 1;
  r.call(o);
}

class McsTest : public HeapCheckedTest {
 protected:
  void SetUp() override {
    // The global Markush definitions, the copy's bond templates, the bond
    // classes of the result rebuild and the module's containers live for
    // the process.
    McsRun warm;
    warm.add("CC(C)O");
    warm.add("CCO");
    Options o;
    o.atomMode = 4;
    warm.call(o);
    DB_CT_DELETE_CT(DB_IMPORT_KPX("CHet"));
    warm.clear();
    DB_CT_GENFRAG_GROW_SET_MIN(0, 0);
    UTL_ERROR_CLEAR();
    HeapCheckedTest::SetUp();
  }
  void TearDown() override {
    releaseRecords();
    DB_CT_GENFRAG_GROW_SET_MIN(0, 0);
    HeapCheckedTest::TearDown();
  }
};

}  // namespace mcstest

#endif
