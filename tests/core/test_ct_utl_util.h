// Small builders and the heap/error fixture shared by the structure-utility tests.
#ifndef KPX_TESTS_CORE_TEST_CT_UTL_UTIL_H
#define KPX_TESTS_CORE_TEST_CT_UTL_UTIL_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kpxchem/core.h"
#include "rarozoduz.h"
#include "support/heap_checked_test.h"

namespace ctutl {

// Every test starts without a pending error and must give back what it took
// from the tracked heap.
class HeapTest : public HeapCheckedTest {
 protected:
  void SetUp() override {
    DB_CT_UTL_INIT_MARKUSH_DEFS();  // the standard definitions live for the process
    HeapCheckedTest::SetUp();
  }
};

// Element atoms by symbol and plain bonds between 1-based atoms.
inline CtTable *build(const std::vector<const char *> &symbols, const std::vector<std::pair<int, int>> &bonds) {
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  for (const char *s : symbols) EXPECT_GT(DB_CT_CREATE_ELEM_ATOM(ct, s), 0) << s;
  for (const auto &b : bonds) EXPECT_GT(DB_CT_CREATE_BOND(ct, b.first, b.second), 0);
  return ct;
}

// 1-based ends of a 1-based bond.
inline std::pair<int, int> bondEnds(CtTable *ct, int b) {
  const CtBond &bond = ct->bonds[b - 1];
  return {bond.atom1 + 1, bond.atom2 + 1};
}

inline int chirality(CtTable *ct, int atom) {
  int value = -1;
  EXPECT_GT(DB_CT_GET_ANY_ATOM_ATTR(ct, atom, CtAtomChirality, &value), 0);
  return value;
}

inline int stereo(CtTable *ct, int bond) {
  int value = -1;
  EXPECT_GT(DB_CT_GET_BOND_ATTR(ct, bond, CtBondStereo, &value), 0);
  return value;
}

// Leaves of an expression in tree order.
inline void leaves(const CtExprNode *node, std::vector<int> &out) {
  if (node == nullptr) return;
  for (int i = 0; i < node->count; ++i) {
    if (node->children[i].kind == CtExprLeaf) out.push_back(node->children[i].value.leaf);
    else leaves(node->children[i].value.node, out);
  }
}

inline std::vector<int> leavesOf(const CtExprNode *node) {
  std::vector<int> out;
  leaves(node, out);
  return out;
}

}  // namespace ctutl

#endif
