// Reactions built for the tests of the reaction calls (core/) and of their
// layout (structure_tools/layout2d/).
#ifndef KPX_TESTS_CORE_CT_RXN_SUPPORT_H
#define KPX_TESTS_CORE_CT_RXN_SUPPORT_H

#include <vector>

#include "kpxchem.h"

namespace kpxtest {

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
