// The computed CT attributes and the text CRC behind the structure hash. The
// aromatic ring table is tested with perception (tests/perception/test_ct_rings_arom.cpp).
#include <string>
#include <vector>

#include "core/ct_rings_support.h"
#include "kpxchem/notation.h"
#include "kpxchem/screens.h"

namespace {

using V = std::vector<int>;

// A failed parse is recorded but null is still returned, since a fatal assertion cannot be used in
// a function that returns a value. The caller owns the result and has to store it in owned_.
CtTable *parse(const char *text) {
  CtTable *ct = DB_IMPORT_KPX(text);
  EXPECT_NE(ct, nullptr) << text;
  return ct;
}

class Computed : public RingTest {};

// Indane is a five-ring fused to a six-ring, hence 2 rings and a smallest ring of 5. A chain
// answers 0 for both values rather than failing.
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
    // Each table serves two cases. Resetting the level makes the second read perceive the rings
    // again, and the level of 1 afterwards shows that the read did so.
    c.ct->ringLevel = 0;
    int value = -1;
    EXPECT_EQ(DB_CT_GET_CT_ATTR(c.ct, c.code, &value), 1) << c.code;
    EXPECT_EQ(value, c.expected) << c.code;
    EXPECT_EQ(c.ct->ringLevel, 1);
  }
}

TEST_F(Computed, FragmentCount) {
  // Bonds 0-1 and 2-3 leave two separate pairs, so the count is 2.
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
  // Atom 0 of "OCC" is the oxygen, atomic number 8. Computing the hash must neither reorder the
  // caller's atoms nor mark the table as normalised.
  EXPECT_EQ(b->atoms[0].classValue.number, 8) << "the CT keeps its order";
  EXPECT_EQ(b->normState, CtNormNone);
  CtTable *c = parse("CCN");
  owned_.push_back(c);
  int hc = 0;
  ASSERT_EQ(DB_CT_GET_CT_ATTR(c, CtCtStructureHash, &hc), 1);
  // Guards against a hash that is the same for everything, which would pass the equality check
  // above.
  EXPECT_NE(hc, ha);
}

// The hook is a plain function without a user argument, so what it records has to live at
// namespace scope and be cleared before use.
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
  // While the hook is set it sees "a" and the empty text, but not null. Taking it out again
  // matters because it is not tied to this test, and the last call shows that nothing more is
  // recorded.
  DB_CT_HOLO_RECORD_FUNC(record, 0);
  DB_CT_HOLO_GEN_CRC("a");
  DB_CT_HOLO_GEN_CRC("");
  DB_CT_HOLO_GEN_CRC(nullptr);
  DB_CT_HOLO_RECORD_FUNC(nullptr, 0);
  DB_CT_HOLO_GEN_CRC("a");
  EXPECT_EQ(gRecorded, (std::vector<std::string>{std::to_string(0x3AB551CEu) + ":a", "0:"}));
}

}  // namespace
