// Shared fixture of the 2D search tests: KPX texts parsed into CTs owned by
// the test, hit sets freed at the end, a clean error state and the tracked
// heap back at its starting count.
#ifndef KPX_TESTS_SEARCH2D_SRCH2_TEST_SUPPORT_H
#define KPX_TESTS_SEARCH2D_SRCH2_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"

// Per hit: the 0-based structure atoms of each pattern atom, then the bonds.
inline std::vector<std::vector<int>> hitLists(const DbSrch2Hits *hits) {
  std::vector<std::vector<int>> lists;
  for (int h = 0; h < hits->hitCount; ++h) {
    std::vector<int> list;
    for (int p = 0; p < hits->patternAtomCount; ++p) {
      const DbSrch2AtomMap &map = hits->atomMaps[h][p];
      list.insert(list.end(), map.atoms, map.atoms + map.count);
      list.push_back(-2);
    }
    for (int b = 0; b < hits->patternBondCount; ++b) list.push_back(hits->bondMaps[h][b]);
    lists.push_back(list);
  }
  return lists;
}

class Srch2Test : public HeapCheckedTest {
 protected:
  // The standard Markush definitions are loaded once per process, on first
  // use; load them before any test counts the heap.
  static void SetUpTestSuite() {
    DB_CT_UTL_INIT_MARKUSH_DEFS();
    UTL_ERROR_CLEAR();
  }
  // Stereo conversion keeps a CIP context for the process: drop it around
  // each test so that it is not counted as a leak.
  void SetUp() override {
    DB_CT_UTL_FREE_CIP();
    HeapCheckedTest::SetUp();
  }
  void TearDown() override {
    for (DbSrch2Hits *hits : hits_) DB_SRCH2_FREE_HITS(hits);
    for (DbSrch2Pattern *pattern : patterns_) DB_SRCH2_CLOSE_PATTERN(pattern);
    for (CtTable *ct : owned_) DB_CT_DELETE_CT(ct);
    DB_CT_UTL_FREE_CIP();
    HeapCheckedTest::TearDown();
  }
  CtTable *kpx(const char *text) {
    CtTable *ct = DB_IMPORT_KPX(text);
    EXPECT_NE(ct, nullptr) << text;
    if (ct != nullptr) owned_.push_back(ct);
    return ct;
  }
  CtTable *own(CtTable *ct) {
    owned_.push_back(ct);
    return ct;
  }
  DbSrch2Hits *keep(DbSrch2Hits *hits) {
    if (hits != nullptr) hits_.push_back(hits);
    return hits;
  }
  DbSrch2Pattern *open(CtTable *pattern, DbSrch2SrchCtrl *ctrl) {
    DbSrch2Pattern *compiled = nullptr;
    EXPECT_EQ(DB_SRCH2_OPEN_PATTERN(pattern, ctrl, &compiled), 1);
    if (compiled != nullptr) patterns_.push_back(compiled);
    return compiled;
  }
  // One-shot search of two texts with a control record.
  DbSrch2Hits *search(const char *pattern, const char *structure, DbSrch2SrchCtrl ctrl) {
    CtTable *p = kpx(pattern);
    CtTable *s = kpx(structure);
    if (p == nullptr || s == nullptr) return nullptr;
    return keep(DB_SRCH2_SEARCH(p, s, &ctrl));
  }
  static DbSrch2SrchCtrl ctrlOf(int hitMode) {
    DbSrch2SrchCtrl ctrl;
    memset(&ctrl, 0, sizeof(ctrl));
    ctrl.hitMode = hitMode;
    return ctrl;
  }
  // The sorted 1-based structure atoms of every hit.
  static std::vector<std::set<int>> atomSets(DbSrch2Hits *hits) {
    std::vector<std::set<int>> sets;
    for (int h = 0; h < DB_SRCH2_GET_HIT_COUNT(hits); ++h) {
      std::set<int> atoms;
      for (int p = 1; p <= DB_SRCH2_GET_PATTERN_ATOM_COUNT(hits); ++p)
        for (int m = 0; m < DB_SRCH2_GET_ATOM_MAPPING_COUNT(p, hits, h); ++m)
          atoms.insert(DB_SRCH2_GET_ATOM_MAPPING(p, hits, h, m));
      sets.push_back(atoms);
    }
    return sets;
  }
  std::vector<CtTable *> owned_;
  std::vector<DbSrch2Hits *> hits_;
  std::vector<DbSrch2Pattern *> patterns_;
};

#endif
