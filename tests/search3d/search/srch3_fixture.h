// Shared helpers of the 3D search tests: queries built record by record.
#ifndef KPX_TESTS_SEARCH3D_SEARCH_SRCH3_FIXTURE_H
#define KPX_TESTS_SEARCH3D_SEARCH_SRCH3_FIXTURE_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"

namespace srch3test {

// A query owned by the test, filled through its records.
struct Query {
  PdPharmacophore *pd = DB_PD_CREATE_PHARMACOPHORE();
  ~Query() { DB_PD_DESTROY_PHARMACOPHORE(pd); }
  int ct(const char *kpx) {
    int index = -1;
    DB_PD_CREATE_CT(pd, DB_IMPORT_KPX(kpx), &index);
    return index;
  }
  // A feature of type over items (kind, id) of structure ctIndex.
  int feature(int type, int ctIndex, std::initializer_list<PdItemRef> items) {
    int index = -1;
    DB_PD_CREATE_FEATURE(pd, type, &index);
    PdFeature &f = pd->features.records[index];
    f.ctIndex = ctIndex;
    setItems(f, std::vector<PdItemRef>(items));
    return index;
  }
  static void setItems(PdFeature &f, const std::vector<PdItemRef> &items) {
    UTL_DMEM_FREE(f.items, __FILE__, __LINE__);
    f.items = static_cast<PdItemRef *>(UTL_DMEM_CALLOC(items.size() + 1, sizeof(PdItemRef), __FILE__, __LINE__));
    for (size_t i = 0; i < items.size(); ++i) f.items[i] = items[i];
    f.itemCount = static_cast<int>(items.size());
    f.itemCapacity = f.itemCount + 1;
  }
  int directive(int type, int minimum, int maximum, std::initializer_list<int> features) {
    int index = -1;
    DB_PD_CREATE_DIRECTIVE(pd, type, &index);
    PdDirective &d = pd->directives.records[index];
    d.minimum = minimum;
    d.maximum = maximum;
    d.items = static_cast<int *>(UTL_DMEM_CALLOC(features.size() + 1, sizeof(int), __FILE__, __LINE__));
    for (int f : features) d.items[d.itemCount++] = f;
    d.itemCapacity = d.itemCount + 1;
    return index;
  }
  int constraint(int type, int ctIndex, std::initializer_list<PdItemRef> items) {
    int index = -1;
    DB_PD_CREATE_CONSTRAINT(pd, type, &index);
    PdConstraint &c = pd->constraints.records[index];
    c.ctIndex = ctIndex;
    int i = 0;
    for (const PdItemRef &item : items) c.items[i++] = item;
    c.value = 5.0;
    c.tolerance = 1.0;
    return index;
  }
};

inline PdItemRef atom(int n) { return {PdRefAtom, n}; }
inline PdItemRef feat(int n) { return {PdRefFeature, n}; }

// A structure owned by the test.
struct Structure {
  CtTable *ct;
  explicit Structure(const std::string &kpx) : ct(DB_IMPORT_KPX(kpx.c_str())) {}
  ~Structure() { DB_CT_DELETE_CT(ct); }
};

// Process-wide state the tests meet (the parser's tables, the aromatic-ring
// patterns) is made once before the heap is counted.
class Srch3Test : public HeapCheckedTest {
 protected:
  void SetUp() override {
    static bool warm = false;
    if (!warm) {
      CtTable *ct = DB_IMPORT_KPX("C[1]:CH:CH:CH:CH:CH:@1");
      DB_CT_RINGS_FindAromaticRings(ct);
      DB_CT_DELETE_CT(ct);
      UTL_ERROR_CLEAR();
      warm = true;
    }
    HeapCheckedTest::SetUp();
  }
};

inline bool traced(const char *name) {
  for (int i = 0; i < UTL_ERROR_GET_TRACE_COUNT(); ++i)
    if (std::string(UTL_ERROR_GET_TRACE(i)) == name) return true;
  return false;
}

// The node numbers of features, -1 when absent.
inline int nodeOf(const Srch3Handle *h, int feature) {
  for (int n = 0; n < h->nodeCount; ++n)
    if (h->tree[n].kind == 1 && h->tree[n].index == feature) return n;
  return -1;
}

}  // namespace srch3test

#endif
