// Shared fixture of the combinatorial tests: the 2D search tests' fixture
// (CTs, hit sets and patterns owned by the test, a clean error state, the
// tracked heap back at its count) with search caches released at the end too.
#ifndef KPX_TESTS_COMBINATORIAL_CKPX_TEST_SUPPORT_H
#define KPX_TESTS_COMBINATORIAL_CKPX_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "search2d/srch2_test_support.h"
#include "support/canonical_text.h"

class CkpxTest : public Srch2Test {
 public:
  // The canonical text of a copy of ct, without attributes.
  static std::string canonical(CtTable *ct) { return kpxtest::canonicalText(ct); }

 protected:
  static void SetUpTestSuite() {
    Srch2Test::SetUpTestSuite();
    // The default aromaticity rules load at their first use and stay for the
    // process: load them before the heap is counted.
    CtTable *warm = DB_IMPORT_KPX("C");
    DB_CT_NORM_AROM(warm);
    DB_CT_DELETE_CT(warm);
    UTL_ERROR_CLEAR();
  }
  void TearDown() override {
    for (CkpxSearchCache *cache : caches_) {
      DB_CT_CKPX_CLEAR_CACHE(cache);
      UTL_DMEM_FREE(cache, __FILE__, __LINE__);
    }
    Srch2Test::TearDown();
  }
  CtTable *kpx(const std::string &text) { return Srch2Test::kpx(text.c_str()); }
  // The cache of a structure text (classified first), kept until the end.
  CkpxSearchCache *cacheOf(const std::string &text, DbSrch2CkpxStatus *status = nullptr) {
    CtTable *ct = kpx(text);
    if (ct == nullptr) return nullptr;
    CkpxSearchCache *cache = DB_CT_CKPX_INIT_CACHE(ct, status, nullptr);
    if (cache != nullptr) caches_.push_back(cache);
    return cache;
  }
  static DbSrch2SrchCtrl plainCtrl() {
    DbSrch2SrchCtrl ctrl;
    memset(&ctrl, 0, sizeof(ctrl));
    return ctrl;
  }
  static CkpxSiteEntry *site(CkpxSearchCache *cache, const char *name) {
    CkpxSiteEntry *entry = nullptr;
    DB_CT_CKPX_CACHE_INFO(cache, name, &entry, nullptr);
    return entry;
  }
  // The sorted 1-based structure atoms of every hit, as texts "1,2,3".
  static std::vector<std::string> hitAtoms(DbSrch2Hits *hits) {
    std::vector<std::string> out;
    for (int h = 0; h < DB_SRCH2_GET_HIT_COUNT(hits); ++h) {
      std::string text;
      for (int p = 1; p <= DB_SRCH2_GET_PATTERN_ATOM_COUNT(hits); ++p)
        for (int m = 0; m < DB_SRCH2_GET_ATOM_MAPPING_COUNT(p, hits, h); ++m)
          text += (text.empty() ? "" : ",") + std::to_string(DB_SRCH2_GET_ATOM_MAPPING(p, hits, h, m));
      out.push_back(text);
    }
    return out;
  }

 private:
  std::vector<CkpxSearchCache *> caches_;
};

#endif
