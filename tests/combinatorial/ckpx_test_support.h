// Shared fixture of the combinatorial tests: KPX texts parsed into CTs owned
// by the test, caches and hit sets released at the end, a clean error state
// and the tracked heap back at its starting count.
#ifndef KPX_TESTS_COMBINATORIAL_CKPX_TEST_SUPPORT_H
#define KPX_TESTS_COMBINATORIAL_CKPX_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"

class CkpxTest : public HeapCheckedTest {
 protected:
  static void SetUpTestSuite() {
    DB_CT_UTL_INIT_MARKUSH_DEFS();
    // The default aromaticity rules load at their first use and stay for the
    // process: load them before the heap is counted.
    CtTable *warm = DB_IMPORT_KPX("C");
    DB_CT_NORM_AROM(warm);
    DB_CT_DELETE_CT(warm);
    UTL_ERROR_CLEAR();
  }
  void SetUp() override {
    DB_CT_UTL_FREE_CIP();
    HeapCheckedTest::SetUp();
  }
  void TearDown() override {
    for (CkpxSearchCache *cache : caches_) {
      DB_CT_CKPX_CLEAR_CACHE(cache);
      UTL_DMEM_FREE(cache, __FILE__, __LINE__);
    }
    for (DbSrch2Hits *hits : hits_) DB_SRCH2_FREE_HITS(hits);
    for (DbSrch2Pattern *pattern : patterns_) DB_SRCH2_CLOSE_PATTERN(pattern);
    for (CtTable *ct : owned_) DB_CT_DELETE_CT(ct);
    DB_CT_UTL_FREE_CIP();
    HeapCheckedTest::TearDown();
  }
  CtTable *kpx(const std::string &text) {
    CtTable *ct = DB_IMPORT_KPX(text.c_str());
    EXPECT_NE(ct, nullptr) << text;
    if (ct != nullptr) owned_.push_back(ct);
    return ct;
  }
  // The cache of a structure text (classified first), kept until the end.
  CkpxSearchCache *cacheOf(const std::string &text, DbSrch2CkpxStatus *status = nullptr) {
    CtTable *ct = kpx(text);
    if (ct == nullptr) return nullptr;
    CkpxSearchCache *cache = DB_CT_CKPX_INIT_CACHE(ct, status, nullptr);
    if (cache != nullptr) caches_.push_back(cache);
    return cache;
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
  std::vector<CtTable *> owned_;
  std::vector<CkpxSearchCache *> caches_;
  std::vector<DbSrch2Hits *> hits_;
  std::vector<DbSrch2Pattern *> patterns_;
};

#endif
