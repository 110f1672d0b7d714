// Reactions for the tests of the reaction calls (core/) and of their layout
// (structure_tools/layout2d/): a fixture that deletes the reactions it made,
// and a reaction built from KPX parts.
#ifndef KPX_TESTS_CORE_CT_RXN_SUPPORT_H
#define KPX_TESTS_CORE_CT_RXN_SUPPORT_H

#include <vector>

#include "core/ct_test_support.h"
#include "kpxchem.h"

namespace kpxtest {

class RxnFixture : public CtTest {
 protected:
  void TearDown() override {
    for (CtTable *rxn : reactions_) DB_CT_DELETE_CT(rxn);
    CtTest::TearDown();
  }
  CtTable *newReaction() {
    CtTable *rxn = DB_CT_RXN_CREATE_CT();
    EXPECT_NE(rxn, nullptr);
    reactions_.push_back(rxn);
    return rxn;
  }
  static CtTable *part(const char *kpx) {
    CtTable *ct = DB_IMPORT_KPX(kpx);
    EXPECT_NE(ct, nullptr) << kpx;
    return ct;
  }
  std::vector<CtTable *> reactions_;
};

// A reaction of the given parts; with points, every atom gets a 2D point.
inline CtTable *reaction(const std::vector<const char *> &reactants, const std::vector<const char *> &products,
                         bool points) {
  CtTable *rxn = DB_CT_RXN_CREATE_CT();
  for (size_t i = 0; i < reactants.size() + products.size(); ++i) {
    bool reactant = i < reactants.size();
    CtTable *part = DB_IMPORT_KPX(reactant ? reactants[i] : products[i - reactants.size()]);
    if (points) {
      double *xy = (double *)UTL_DMEM_CALLOC((size_t)part->atomCount * 3, sizeof(double), __FILE__, __LINE__);
      for (int a = 0; a < part->atomCount; ++a) xy[3 * a] = a + 3.0 * i;
      DB_CT_SET_CT_ATTR(part, CtCtCoord2d, xy, part->atomCount);
    }
    if (reactant) DB_CT_RXN_ADD_REACTANT(rxn, part, nullptr);
    else DB_CT_RXN_ADD_PRODUCT(rxn, part, nullptr);
  }
  return rxn;
}

}  // namespace kpxtest

#endif
