// Shared fixture of the reaction-mapping tests: CTs from KPX texts, the
// mapping log collected line by line, and signature lists over CTs.
#ifndef KPX_TESTS_RXNMAP_RXN_TEST_SUPPORT_H
#define KPX_TESTS_RXNMAP_RXN_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"

class RxnMapTest : public HeapCheckedTest {
 protected:
  void SetUp() override {
    // The reader's first use loads process-wide definitions.
    DB_CT_DELETE_CT(DB_IMPORT_KPX("C"));
    RXN_UTL_DISABLE_LOG();
    HeapCheckedTest::SetUp();
  }
  void TearDown() override {
    RXN_UTL_DISABLE_LOG();
    for (CtTable *ct : cts_) DB_CT_DELETE_CT(ct);
    cts_.clear();
    HeapCheckedTest::TearDown();
  }
  // A CT the fixture deletes.
  CtTable *parse(const char *kpx) {
    CtTable *ct = DB_IMPORT_KPX(kpx);
    EXPECT_NE(ct, nullptr) << kpx;
    if (ct != nullptr) cts_.push_back(ct);
    return ct;
  }
  CtTable *keep(CtTable *ct) {
    cts_.push_back(ct);
    return ct;
  }
  static void collect(void *context, const char *text) {
    static_cast<std::vector<std::string> *>(context)->push_back(text);
  }
  static int mapNumberCount(CtTable *rxn) {
    int count = 0;
    for (int i = 0; i < rxn->childCount; ++i)
      for (int a = 0; a < rxn->children[i]->atomCount; ++a) count += rxn->children[i]->atoms[a].mapNumber != 0;
    return count;
  }
  std::vector<std::string> lines_;

 private:
  std::vector<CtTable *> cts_;
};

// A signature list over the given CTs; freed by its destructor.
struct SigList {
  RxnUtlSigList list = {};
  int result = 0;
  explicit SigList(std::vector<CtTable *> cts) {
    int total = 0;
    for (CtTable *ct : cts) total += ct->atomCount;
    list.ctCount = (int)cts.size();
    const char *text = "unset";
    result = RXN_UTL_GEN_ATOM_SIGNATURES(cts.data(), (int)cts.size(), total, &list, &text);
  }
  ~SigList() { RXN_UTL_FREE_ATOM_SIG(&list); }
};

// Frees an unmatched list made by a comparison.
inline void freeUnmatched(RxnUtlSigList *list) {
  if (list == nullptr) return;
  RXN_UTL_FREE_ATOM_SIG(list);
  UTL_DMEM_FREE(list, __FILE__, __LINE__);
}

inline void freeBondList(RxnUtlBondSigList *list) {
  if (list == nullptr) return;
  UTL_DMEM_FREE(list->entries, __FILE__, __LINE__);
  UTL_DMEM_FREE(list, __FILE__, __LINE__);
}

#endif
