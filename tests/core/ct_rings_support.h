// Small graph builders shared by the ring and distance tests.
#ifndef KPX_TESTS_CORE_CT_RINGS_SUPPORT_H
#define KPX_TESTS_CORE_CT_RINGS_SUPPORT_H

#include <utility>
#include <vector>

#include "core/ct_test_support.h"
#include "rarozoduz.h"

class RingTest : public CtTest {
 protected:
  // n atoms (carbon unless elements says otherwise) and bonds between
  // 0-based atom pairs, in this order.
  CtTable *graph(int n, const std::vector<std::pair<int, int>> &bonds, const std::vector<const char *> &elements = {}) {
    CtTable *ct = newCt();
    for (int i = 0; i < n; ++i) {
      const char *symbol = (size_t)i < elements.size() ? elements[(size_t)i] : "C";
      EXPECT_EQ(DB_CT_CREATE_ELEM_ATOM(ct, symbol), i + 1);
    }
    for (const auto &b : bonds) EXPECT_NE(DB_CT_CREATE_BOND(ct, b.first + 1, b.second + 1), 0);
    return ct;
  }
  // A ring of n atoms: bonds i-(i+1) and (n-1)-0.
  static std::vector<std::pair<int, int>> ringBonds(int n, int first = 0) {
    std::vector<std::pair<int, int>> bonds;
    for (int i = 0; i < n; ++i) bonds.push_back({first + i, first + (i + 1) % n});
    return bonds;
  }
  static std::vector<int> take(int *array, int n) {
    std::vector<int> values(array, array + n);
    UTL_DMEM_FREE(array, __FILE__, __LINE__);
    return values;
  }
  static bool inRing(const CtAtom &atom) { return (atom.presenceMask & CtAtomInRing) != 0; }
  static bool inRing(const CtBond &bond) { return (bond.presenceMask & CtBondInRing) != 0; }
};

// Naphthalene atoms 0-9 (fusion atoms 0 and 5, fusion bond 0-5, bond index
// 5), indane with the same fusion and the five-ring 0,5,6,7,8.
inline std::vector<std::pair<int, int>> naphthaleneBonds() {
  return {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 0}};
}
inline std::vector<std::pair<int, int>> indaneBonds() {
  return {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {5, 6}, {6, 7}, {7, 8}, {8, 0}};
}

#endif
