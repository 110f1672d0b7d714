// Aromatic ring table, the computed CT attributes and the text CRC behind
// the structure hash.
#include <string>
#include <vector>

#include "core/ct_rings_support.h"
#include "kpxchem/combinatorial.h"
#include "kpxchem/notation.h"
#include "kpxchem/screens.h"

namespace {

using V = std::vector<int>;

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

class Computed : public RingTest {};

TEST_F(Computed, RingValuesArePerceivedOnRead) {
  CtTable *indane = graph(9, indaneBonds());
  CtTable *chain = graph(3, {{0, 1}, {1, 2}});
  struct Case {
    CtTable *ct;
    int code, expected;
  } cases[] = {
      {indane, CtCtNumRings, 2},
      {indane, CtCtSmallestRing, 5},
      {chain, CtCtNumRings, 0},
      {chain, CtCtSmallestRing, 0},
  };
  for (const Case &c : cases) {
    c.ct->ringLevel = 0;
    int value = -1;
    EXPECT_EQ(DB_CT_GET_CT_ATTR(c.ct, c.code, &value), 1) << c.code;
    EXPECT_EQ(value, c.expected) << c.code;
    EXPECT_EQ(c.ct->ringLevel, 1);
  }
}

TEST_F(Computed, FragmentCount) {
  CtTable *two = graph(4, {{0, 1}, {2, 3}});
  int value = -1;
  EXPECT_EQ(DB_CT_GET_CT_ATTR(two, CtCtNumFrags, &value), 1);
  EXPECT_EQ(value, 2);
  CtTable *compound = newCt();
  CtTable *child = DB_CT_CREATE_CT(0, 0);
  ASSERT_EQ(DB_CT_ADD_CHILD(compound, child), 1);
  EXPECT_EQ(DB_CT_GET_CT_ATTR(compound, CtCtNumFrags, &value), 1);
  EXPECT_EQ(value, 0);
}

TEST_F(Computed, StructureHashIgnoresAtomOrderAndLeavesTheCt) {
  CtTable *a = parse("CCO");
  CtTable *b = parse("OCC");
  ASSERT_TRUE(a && b);
  owned_.push_back(a);
  owned_.push_back(b);
  int ha = 0, hb = 0;
  ASSERT_EQ(DB_CT_GET_CT_ATTR(a, CtCtStructureHash, &ha), 1);
  ASSERT_EQ(DB_CT_GET_CT_ATTR(b, CtCtStructureHash, &hb), 1);
  EXPECT_EQ(ha, hb);
  EXPECT_EQ(b->atoms[0].classValue.number, 8) << "the CT keeps its order";
  EXPECT_EQ(b->normState, CtNormNone);
  CtTable *c = parse("CCN");
  owned_.push_back(c);
  int hc = 0;
  ASSERT_EQ(DB_CT_GET_CT_ATTR(c, CtCtStructureHash, &hc), 1);
  EXPECT_NE(hc, ha);
}

std::vector<std::string> gRecorded;
void record(unsigned int crc, const char *text) { gRecorded.push_back(std::to_string(crc) + ":" + text); }

TEST(HoloCrc, ReflectedCrcFromZero) {
  struct Case {
    const char *text;
    unsigned int crc;
  } cases[] = {{"abc", 0xCA6598D0u}, {"a", 0x3AB551CEu}, {"CC", 0x34810CECu}, {"", 0u}};
  for (const Case &c : cases) EXPECT_EQ(DB_CT_HOLO_GEN_CRC(c.text), c.crc) << c.text;
  EXPECT_EQ(DB_CT_HOLO_GEN_CRC(nullptr), 0u);
  gRecorded.clear();
  DB_CT_HOLO_RECORD_FUNC(record, 0);
  DB_CT_HOLO_GEN_CRC("a");
  DB_CT_HOLO_GEN_CRC("");
  DB_CT_HOLO_GEN_CRC(nullptr);
  DB_CT_HOLO_RECORD_FUNC(nullptr, 0);
  DB_CT_HOLO_GEN_CRC("a");
  EXPECT_EQ(gRecorded, (std::vector<std::string>{std::to_string(0x3AB551CEu) + ":a", "0:"}));
}

}  // namespace
