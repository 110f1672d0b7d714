// The aromatic ring table: the built-in ring patterns, the rings found by 2D
// search in ring order, no more records than the ring count, and a table
// rebuilt after a change.
#include <vector>

#include "core/ct_rings_support.h"
#include "kpxchem/combinatorial.h"
#include "kpxchem/notation.h"

namespace {

CtTable *parse(const char *text) {
  CtTable *ct = DB_IMPORT_KPX(text);
  EXPECT_NE(ct, nullptr) << text;
  return ct;
}

// The ring patterns, and the standard definitions of Ar5..Ar8 they expand
// (tables/markush.defs), are loaded once per process: before any test
// counts blocks.
class AromaticRings : public RingTest {
 protected:
  static void SetUpTestSuite() {
    UTL_ERROR_CLEAR();
    CtTable *warm = DB_IMPORT_KPX("C[1]:C:C:C:C:C:@1");
    DB_CT_RINGS_FindAromaticRings(warm);
    DB_CT_DELETE_CT(warm);
    UTL_ERROR_CLEAR();
  }
  void SetUp() override {
    RingTest::SetUp();
    CtTable *probe = DB_IMPORT_KPX("CAr6");
    bool defined = probe != nullptr && probe->atoms[1].markushDef != nullptr;
    DB_CT_DELETE_CT(probe);
    UTL_ERROR_CLEAR();
    ASSERT_TRUE(defined) << "standard definition of Ar6 not loaded";
  }
  CtTable *own(CtTable *ct) {
    owned_.push_back(ct);
    return ct;
  }
  static bool bonded(const CtTable *ct, int a, int b) {
    for (int k = 0; k < ct->atoms[a].neighbourCount; ++k)
      if (ct->atoms[a].neighbours[k].neighbour == b) return true;
    return false;
  }
};

TEST_F(AromaticRings, MacroPatternsExpandToPlainRings) {
  CtTable *pattern = own(parse("Ar6[1]:Ar6:Ar6:Ar6:Ar6:Ar6:@1"));
  CtTable *expanded = DB_CT_CKPX_EXPLODE_MACROS(pattern);
  ASSERT_NE(expanded, pattern);
  own(expanded);
  EXPECT_EQ(expanded->atomCount, 6);
  EXPECT_EQ(expanded->bondCount, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(expanded->atoms[i].atomClass, (unsigned)CtAtomGeneric);
  CtTable *plain = own(parse("CCO"));
  EXPECT_EQ(DB_CT_CKPX_EXPLODE_MACROS(plain), plain);
  CtTable *undefined = own(parse("CNoSuchMacro"));
  EXPECT_EQ(DB_CT_CKPX_EXPLODE_MACROS(undefined), undefined);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST_F(AromaticRings, NaphthaleneHasTwoSixRingsInRingOrder) {
  CtTable *ct = own(parse("C[1]:C:C:C[2]:C:C:C:C:C:@2:C:@1"));
  int value = -1;
  ASSERT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtNumAromRings, &value), 1);
  EXPECT_EQ(value, 2);
  for (int n = 1; n <= 2; ++n) {
    int size = 0, aromatic = 0, *atoms = nullptr;
    ASSERT_EQ(DB_CT_RINGS_GET_ATOMS(ct, n, &size, &atoms, &aromatic), 1);
    EXPECT_EQ(ct->rings[n - 1].number, n);
    EXPECT_EQ(size, 6);
    EXPECT_EQ(aromatic, 1);
    for (int k = 0; k < size; ++k) EXPECT_TRUE(bonded(ct, atoms[k], atoms[(k + 1) % size])) << n << " " << k;
  }
  for (int n : {0, 3}) EXPECT_EQ(DB_CT_RINGS_GET_ATOMS(ct, n, nullptr, nullptr, nullptr), 0);
}

// Pentalene: two 5-rings and their 8-ring rim, more rings than the ring
// count of 2; only the readable records are kept.
TEST_F(AromaticRings, RingsBeyondTheRingCountAreNotStored) {
  CtTable *ct = own(parse("C[1]:C:C[2]:C(:C:@1):C:C:C:@2"));
  int value = -1;
  ASSERT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtNumAromRings, &value), 1);
  EXPECT_EQ(ct->ringCount, 2);
  EXPECT_EQ(value, 2);
  int size = 0;
  ASSERT_EQ(DB_CT_RINGS_GET_ATOMS(ct, 2, &size, nullptr, nullptr), 1);
  EXPECT_EQ(size, 5);
}

TEST_F(AromaticRings, TableIsRebuiltAfterAChange) {
  CtTable *ct = own(parse("C[1]:C:C:C:C:C:@1"));
  int value = -1;
  ASSERT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtNumAromRings, &value), 1);
  EXPECT_EQ(value, 1);
  // A second ring fused on: the old table no longer answers.
  int a = DB_CT_CREATE_ELEM_ATOM(ct, "C");
  EXPECT_EQ(DB_CT_RINGS_GET_ATOMS(ct, 1, nullptr, nullptr, nullptr), 0);
  int b = DB_CT_CREATE_ELEM_ATOM(ct, "C"), c = DB_CT_CREATE_ELEM_ATOM(ct, "C"), d = DB_CT_CREATE_ELEM_ATOM(ct, "C");
  int chain[] = {1, a, b, c, d, 2};
  for (int i = 0; i + 1 < 6; ++i)
    DB_CT_SET_BOND_TYPE(ct, DB_CT_CREATE_BOND(ct, chain[i], chain[i + 1]), CtBondAromatic);
  ASSERT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtNumAromRings, &value), 1);
  EXPECT_EQ(value, 2);
}

}  // namespace
