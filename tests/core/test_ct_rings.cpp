// Ring perception: flags, ring count, smallest rings, ring level, the "!R"
// consistency test, and the real-data identity rings = bonds - atoms + frags.
#include <string>
#include <vector>

#include "core/ct_rings_support.h"
#include "kpxchem/notation.h"
#include "support/shared_data.h"

namespace {

using V = std::vector<int>;

class Rings : public RingTest {
 protected:
  static V ringAtoms(const CtTable *ct) {
    V out;
    for (int i = 0; i < ct->atomCount; ++i) out.push_back(inRing(ct->atoms[i]) ? 1 : 0);
    return out;
  }
  static V ringBondFlags(const CtTable *ct) {
    V out;
    for (int i = 0; i < ct->bondCount; ++i) out.push_back(inRing(ct->bonds[i]) ? 1 : 0);
    return out;
  }
  static V smallest(const CtTable *ct) {
    V out;
    for (int i = 0; i < ct->atomCount; ++i) out.push_back(ct->atoms[i].smallestRing);
    return out;
  }
};

TEST_F(Rings, PerceptionFlagsCountsAndSmallestRings) {
  auto toluene = ringBonds(6);
  toluene.push_back({0, 6});
  auto spiro = ringBonds(5);
  for (auto b : ringBonds(4, 5)) spiro.push_back(b);
  spiro.push_back({0, 5});  // 5-ring 0-4 and 4-ring 5-8 joined by a bridge bond
  struct Case {
    const char *name;
    int atoms;
    std::vector<std::pair<int, int>> bonds;
    int rings;
    V atomFlags, bondFlags, smallestRings;
  } cases[] = {
      {"chain", 3, {{0, 1}, {1, 2}}, 0, {0, 0, 0}, {0, 0}, {0, 0, 0}},
      {"benzene", 6, ringBonds(6), 1, V(6, 1), V(6, 1), V(6, 6)},
      {"toluene", 7, toluene, 1, {1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 1, 1, 0}, {6, 6, 6, 6, 6, 6, 0}},
      {"naphthalene", 10, naphthaleneBonds(), 2, V(10, 1), V(11, 1), V(10, 6)},
      {"indane", 9, indaneBonds(), 2, V(9, 1), V(10, 1), {5, 6, 6, 6, 6, 5, 5, 5, 5}},
      {"bridged", 9, spiro, 2, V(9, 1), {1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, {5, 5, 5, 5, 5, 4, 4, 4, 4}},
      // The second bond between one pair closes a ring of two atoms.
      {"double pair", 2, {{0, 1}, {0, 1}}, 1, {1, 1}, {1, 1}, {0, 0}},
      {"empty", 0, {}, 0, {}, {}, {}},
  };
  for (const Case &c : cases) {
    CtTable *ct = graph(c.atoms, c.bonds);
    ASSERT_EQ(DB_CT_UTL_FIND_RINGS(ct), 1) << c.name;
    EXPECT_EQ(ct->ringCount, c.rings) << c.name;
    EXPECT_EQ(ct->ringLevel, 1) << c.name;
    EXPECT_EQ(ringAtoms(ct), c.atomFlags) << c.name;
    EXPECT_EQ(ringBondFlags(ct), c.bondFlags) << c.name;
    EXPECT_EQ(smallest(ct), c.smallestRings) << c.name;
    EXPECT_EQ(DB_CT_CT_GET_RING_COUNT(ct), c.rings) << c.name;
  }
  EXPECT_EQ(DB_CT_CT_GET_RING_COUNT(nullptr), -1);
}

TEST_F(Rings, LevelDecidesReuse) {
  CtTable *ct = graph(6, ringBonds(6));
  ASSERT_EQ(DB_CT_RINGS_FindRingsAndMarkDoubleBonds(ct, 1), 1);
  EXPECT_EQ(ct->ringLevel, 2);  // request 1 is request 2
  ct->atoms[0].smallestRing = 99;
  EXPECT_EQ(DB_CT_RINGS_FindRingsAndMarkDoubleBonds(ct, 2), 1);
  EXPECT_EQ(DB_CT_UTL_FIND_RINGS(ct), 1);
  EXPECT_EQ(ct->atoms[0].smallestRing, 99) << "reused without work";
  // Another request keeps flags and count, recomputes smallest rings.
  ct->ringCount = 7;
  EXPECT_EQ(DB_CT_RINGS_FindRingsAndMarkDoubleBonds(ct, 8), 1);
  EXPECT_EQ(ct->ringLevel, 8);
  EXPECT_EQ(ct->ringCount, 7);
  EXPECT_EQ(ct->atoms[0].smallestRing, 6);
  // A new atom resets the level: everything is perceived again.
  EXPECT_EQ(DB_CT_CREATE_ELEM_ATOM(ct, "O"), 7);
  EXPECT_EQ(ct->ringLevel, 0);
  EXPECT_EQ(DB_CT_UTL_FIND_RINGS(ct), 1);
  EXPECT_EQ(ct->ringCount, 1);
  EXPECT_EQ(ct->ringLevel, 1);
}

TEST_F(Rings, StaleBondFlagsAreCleared) {
  CtTable *ct = graph(3, {{0, 1}, {1, 2}});
  ct->bonds[0].presenceMask |= CtBondInRing;  // as if copied from a ring
  ASSERT_EQ(DB_CT_UTL_FIND_RINGS(ct), 1);
  EXPECT_EQ(ringBondFlags(ct), (V{0, 0}));
}

// Rewiring a bond (one removed, one made) keeps id, atom and bond counts;
// the new ring atoms must still be seen by the smallest-ring search.
TEST_F(Rings, RewiredRingGetsNewSmallestRings) {
  auto bonds = ringBonds(6);  // bond 6 is 5-0
  bonds.push_back({0, 6});
  bonds.push_back({6, 7});
  CtTable *ct = graph(8, bonds);
  ASSERT_EQ(DB_CT_UTL_FIND_RINGS(ct), 1);
  EXPECT_EQ(CT_ATOM_SMALLEST_RING(ct, 0), 6);
  int bond = 6;  // 5-0 becomes 5-7
  ASSERT_EQ(DB_CT_DELETE_LISTS(ct, 0, nullptr, 1, &bond), 1);
  ASSERT_NE(DB_CT_CREATE_BOND(ct, 6, 8), 0);
  ASSERT_EQ(ct->bondCount, 8);
  ASSERT_EQ(DB_CT_UTL_FIND_RINGS(ct), 1);
  EXPECT_EQ(smallest(ct), V(8, 8));
  EXPECT_EQ(CT_ATOM_SMALLEST_RING(ct, 0), 8);
}

TEST_F(Rings, AcyclicQueryAtomInRingIsRefused) {
  CtTable *ct = graph(3, ringBonds(3));
  ASSERT_NE(DB_CT_SET_ANY_ATOM_ATTR(ct, 2, CtAtomMustBeInRing, 0), 0);
  ct->ringLevel = 0;
  capture();
  EXPECT_EQ(DB_CT_UTL_FIND_RINGS(ct), 0);
  EXPECT_EQ(captured(), "ERROR: Ring flag on atom 2 inconsistent in DB_CT_UTL_FIND_RINGS\n");
  EXPECT_EQ(ct->ringLevel, 0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // The same from the notation: "!R" on a ring atom of the query.
  CtTable *query = DB_IMPORT_KPX("C[1]C[!R]C@1");
  ASSERT_NE(query, nullptr);
  owned_.push_back(query);
  query->ringLevel = 0;
  capture();
  EXPECT_EQ(DB_CT_UTL_FIND_RINGS(query), 0);
  EXPECT_EQ(captured(), "ERROR: Ring flag on atom 2 inconsistent in DB_CT_UTL_FIND_RINGS\n");
}

// The CT-level reads of an atom's smallest ring perceive the rings first when
// none are perceived; the read by record answers the stored value alone.
TEST_F(Rings, SmallestRingReadPerceivesRingsFirst) {
  auto bonds = indaneBonds();
  bonds.push_back({1, 9});  // a chain atom on the six-ring
  struct Case {
    int atom, smallest;  // 1-based atom
  } cases[] = {{1, 5}, {2, 6}, {7, 5}, {10, 0}};
  for (bool byElement : {false, true}) {
    CtTable *ct = graph(10, bonds);
    int value = -1;
    EXPECT_EQ(DB_CT_GET_ATOMP_ATTR(&ct->atoms[1], CtAtomSmallestRing, &value), 1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(ct->ringLevel, 0);
    for (const Case &c : cases) {
      value = -1;
      EXPECT_EQ(byElement ? DB_CT_GET_ELEM_ATOM_ATTR(ct, c.atom, CtAtomSmallestRing, &value)
                          : DB_CT_GET_ANY_ATOM_ATTR(ct, c.atom, CtAtomSmallestRing, &value),
                1)
          << c.atom;
      EXPECT_EQ(value, c.smallest) << "atom " << c.atom << (byElement ? " by element" : " by any class");
    }
    EXPECT_EQ(ct->ringLevel, 1);
    EXPECT_EQ(ct->ringCount, 2);
  }
  // A perception that fails fails the read by any class; the read by element
  // answers what is stored.
  CtTable *ct = graph(3, ringBonds(3));
  ASSERT_NE(DB_CT_SET_ANY_ATOM_ATTR(ct, 2, CtAtomMustBeInRing, 0), 0);
  ct->ringLevel = 0;
  int value = -1;
  capture();
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 2, CtAtomSmallestRing, &value), 0);
  EXPECT_EQ(captured(), "ERROR: Ring flag on atom 2 inconsistent in DB_CT_UTL_FIND_RINGS\n");
  EXPECT_EQ(value, -1);
  capture();
  EXPECT_EQ(DB_CT_GET_ELEM_ATOM_ATTR(ct, 2, CtAtomSmallestRing, &value), 1);
  EXPECT_EQ(captured(), "ERROR: Ring flag on atom 2 inconsistent in DB_CT_UTL_FIND_RINGS\n");
  EXPECT_EQ(value, 0);
  EXPECT_EQ(ct->ringLevel, 0);
}

TEST_F(Rings, LongChainAndLargeRingSystem) {
  const int n = 10000;
  std::vector<std::pair<int, int>> chain;
  for (int i = 0; i + 1 < n; ++i) chain.push_back({i, i + 1});
  CtTable *ct = graph(n, chain);
  ASSERT_EQ(DB_CT_UTL_FIND_RINGS(ct), 1);
  EXPECT_EQ(ct->ringCount, 0);
  // A ladder of 5,000 fused squares.
  std::vector<std::pair<int, int>> ladder;
  for (int i = 0; i + 1 < n / 2; ++i) {
    ladder.push_back({2 * i, 2 * i + 2});
    ladder.push_back({2 * i + 1, 2 * i + 3});
  }
  for (int i = 0; i < n / 2; ++i) ladder.push_back({2 * i, 2 * i + 1});
  CtTable *big = graph(n, ladder);
  ASSERT_EQ(DB_CT_UTL_FIND_RINGS(big), 1);
  EXPECT_EQ(big->ringCount, n / 2 - 1);
  EXPECT_EQ(smallest(big), V(n, 4));
}

TEST_F(Rings, RealDataRingCountIsCycleRank) {
  KPX_SKIP_WITHOUT_SHARED_DATA("wehi10k.kpx");
  int read = 0, lineNo = 0;
  for (const std::string &line : kpxtest::sharedDataLines("wehi10k.kpx")) {
    ++lineNo;
    CtTable *ct = DB_IMPORT_KPX(line.c_str());
    if (ct == nullptr) {
      UTL_ERROR_CLEAR();
      continue;
    }
    int frags = -1;
    ASSERT_EQ(DB_CT_UTL_COUNT_FRAGS(ct, 0, nullptr, 0, nullptr, &frags), 1) << lineNo;
    ct->ringLevel = 0;
    EXPECT_EQ(DB_CT_CT_GET_RING_COUNT(ct), ct->bondCount - ct->atomCount + frags) << lineNo << ": " << line;
    DB_CT_DELETE_CT(ct);
    ++read;
  }
  EXPECT_GT(read, 9900);
}

}  // namespace
