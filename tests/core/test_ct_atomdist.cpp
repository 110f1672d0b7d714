// Topological distances: layers, smallest rings, side chains, paths,
// non-terminal heavy atoms and peeling.
#include <vector>

#include "core/ct_rings_support.h"

namespace {

using V = std::vector<int>;

class AtomDist : public RingTest {};

TEST_F(AtomDist, LayersStopAtBarriers) {
  CtTable *ct = graph(5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}});
  struct Case {
    int start, barrier1, barrier2;
    V expected;
  } cases[] = {
      {0, -1, -1, {1, 2, 3, 4, 5}},
      {0, 2, -1, {1, 2, -1, 0, 0}},
      {2, -1, 4, {3, 2, 1, 2, -1}},
      {1, 1, -1, {0, -1, 0, 0, 0}},  // a barrier overrides the start
  };
  for (const Case &c : cases)
    EXPECT_EQ(take(CT_BOND_DIST(ct, c.start, c.barrier1, c.barrier2, nullptr), 5), c.expected) << c.start;
  int mask[5] = {0, 0, 0, 1, 0};
  EXPECT_EQ(take(CT_BOND_DIST(ct, 0, -1, -1, mask), 5), (V{1, 2, 3, -1, 0}));
  EXPECT_EQ(CT_BOND_DIST(ct, -1, -1, -1, nullptr), nullptr);
  EXPECT_EQ(CT_BOND_DIST(ct, 5, -1, -1, nullptr), nullptr);
  EXPECT_EQ(CT_BOND_DIST(ct, 0, 5, -1, nullptr), nullptr);
}

TEST_F(AtomDist, SmallestRingThroughAtomAndBond) {
  CtTable *indane = graph(9, indaneBonds());
  CtTable *naphthalene = graph(10, naphthaleneBonds());
  CtTable *chain = graph(3, {{0, 1}, {1, 2}});
  for (CtTable *ct : {indane, naphthalene, chain}) ASSERT_EQ(DB_CT_UTL_FIND_RINGS(ct), 1);
  EXPECT_EQ(CT_ATOM_SMALLEST_RING(indane, 0), 5);  // fusion atom of 5 and 6
  EXPECT_EQ(CT_ATOM_SMALLEST_RING(indane, 2), 6);
  EXPECT_EQ(CT_ATOM_SMALLEST_RING(chain, 1), 0);
  EXPECT_EQ(CT_ATOM_SMALLEST_RING(chain, 3), -1);
  EXPECT_EQ(CT_ATOM_SMALLEST_RING(nullptr, 0), -1);
  EXPECT_EQ(CT_BOND_SMALLEST_RING(naphthalene, 5), 6);  // fusion bond 0-5
  EXPECT_EQ(CT_BOND_SMALLEST_RING(indane, 5), 5);
  EXPECT_EQ(CT_BOND_SMALLEST_RING(indane, 2), 6);
  EXPECT_EQ(CT_BOND_SMALLEST_RING(chain, 0), 0);
  EXPECT_EQ(CT_BOND_SMALLEST_RING(chain, 2), -1);
}

// Renumbering keeps the CT's id and counts but moves the ring atoms: the
// answer must follow them (a chain 0-1-2 on the 3-ring 3,4,5, reversed).
TEST_F(AtomDist, SmallestRingFollowsRenumbering) {
  CtTable *ct = graph(6, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 3}});
  ASSERT_EQ(DB_CT_UTL_FIND_RINGS(ct), 1);
  EXPECT_EQ(CT_ATOM_SMALLEST_RING(ct, 3), 3);
  const int reversed[6] = {5, 4, 3, 2, 1, 0};
  ASSERT_EQ(DB_CT_UTL_RENUMBER_CT(ct, reversed), 1);
  for (int atom : {0, 1, 2}) EXPECT_EQ(CT_ATOM_SMALLEST_RING(ct, atom), 3) << atom;
  EXPECT_EQ(CT_ATOM_SMALLEST_RING(ct, 5), 0);
}

// Two rings of five through s that are found only past 300 atoms of one
// layer: s-t-u-y-w-s, with t and w each carrying 150 triangles first.
TEST_F(AtomDist, WideLayersAreExpandedWhole) {
  const int fan = 150;
  std::vector<std::pair<int, int>> bonds;
  int s = 0, t = 1, w = 2, next = 3;
  bonds.push_back({s, t});
  bonds.push_back({s, w});
  for (int hub : {t, w})
    for (int i = 0; i < fan; ++i, next += 2) {
      bonds.push_back({hub, next});
      bonds.push_back({hub, next + 1});
      bonds.push_back({next, next + 1});
    }
  int u = next++, y = next++;
  bonds.push_back({t, u});
  bonds.push_back({u, y});
  bonds.push_back({y, w});
  CtTable *ct = graph(next, bonds);
  ASSERT_EQ(DB_CT_UTL_FIND_RINGS(ct), 1);
  EXPECT_EQ(CT_ATOM_SMALLEST_RING(ct, s), 5);
  EXPECT_EQ(ct->atoms[s].smallestRing, 5);
}

TEST_F(AtomDist, SideChainTest) {
  // Toluene: ring 0-5, methyl 6 on atom 0.
  auto bonds = ringBonds(6);
  bonds.push_back({0, 6});
  CtTable *ct = graph(7, bonds);
  EXPECT_EQ(IS_SIDE_CHAIN(ct, 6, 0), 1);
  EXPECT_EQ(IS_SIDE_CHAIN(ct, 0, 6), 1);  // the ring hangs on the methyl through atom 0 alone
  EXPECT_EQ(IS_SIDE_CHAIN(ct, 0, 1), 0);
  EXPECT_EQ(IS_SIDE_CHAIN(ct, 0, 7), 0);
}

TEST_F(AtomDist, ConnectionPathFollowsLayers) {
  CtTable *ct = graph(4, {{0, 1}, {1, 2}, {2, 3}});
  int *layers = CT_BOND_DIST(ct, 0, -1, -1, nullptr);
  ASSERT_NE(layers, nullptr);
  int *atoms = nullptr, *bonds = nullptr, length = -9, branch = -9;
  int *marks = CT_CONNECTION_PATH(ct, 0, 3, layers, &atoms, &bonds, &length, nullptr, &branch);
  ASSERT_NE(marks, nullptr);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(take(marks, 4), (V{0, 1, 2, 0}));
  EXPECT_EQ(take(atoms, 2), (V{1, 2}));
  EXPECT_EQ(take(bonds, 2), (V{1, 2}));  // bond from path atom k towards atom 3
  EXPECT_EQ(branch, -1);
  EXPECT_EQ(CT_CONNECTION_PATH(ct, 1, 3, layers, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
  UTL_DMEM_FREE(layers, __FILE__, __LINE__);
}

TEST_F(AtomDist, ConnectionPathReportsBranchAndUnreachedTarget) {
  // Square 0-1-3, 0-2-3: two shortest paths from 0 to 3.
  CtTable *ct = graph(5, {{0, 1}, {0, 2}, {1, 3}, {2, 3}});
  int *layers = CT_BOND_DIST(ct, 0, -1, -1, nullptr);
  int branch = -9, length = -9;
  int *marks = CT_CONNECTION_PATH(ct, 0, 3, layers, nullptr, nullptr, &length, nullptr, &branch);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(branch, 2);
  EXPECT_EQ(take(marks, 5), (V{0, 1, 1, 0, 0}));
  int exclusion[5] = {0, 0, 1, 0, 0};
  int *atoms = nullptr;
  marks = CT_CONNECTION_PATH(ct, 0, 3, layers, &atoms, nullptr, &length, exclusion, nullptr);
  EXPECT_EQ(take(marks, 5), (V{0, 1, 0, 0, 0}));
  EXPECT_EQ(take(atoms, 3)[0], 1);
  // Atom 4 is not reached: no path and nothing sized from it.
  int *bonds = &length;
  atoms = &length;
  EXPECT_EQ(CT_CONNECTION_PATH(ct, 0, 4, layers, &atoms, &bonds, &length, nullptr, &branch), nullptr);
  EXPECT_EQ(atoms, nullptr);
  EXPECT_EQ(bonds, nullptr);
  EXPECT_EQ(length, 0);
  UTL_DMEM_FREE(layers, __FILE__, __LINE__);
}

TEST_F(AtomDist, NonTerminalHeavyAtomsAndBackbone) {
  // Ethanol with explicit hydrogens: C0 C1 O2, H3-H8.
  CtTable *ethanol = graph(9, {{0, 1}, {1, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 6}, {1, 7}, {2, 8}},
                           {"C", "C", "O", "H", "H", "H", "H", "H", "H"});
  EXPECT_EQ(take(CT_NON_TERMINAL_HEV(ethanol), 9), (V{6, 6, 8, 0, 0, 0, 0, 0, 0}));
  CtTable *bare = graph(3, {{0, 1}, {1, 2}}, {"C", "C", "O"});
  EXPECT_EQ(take(CT_NON_TERMINAL_HEV(bare), 3), (V{0, 6, 0}));
  // Propylbenzene: ring 0-5, chain 6-7-8 on atom 0.
  auto bonds = ringBonds(6);
  bonds.push_back({0, 6});
  bonds.push_back({6, 7});
  bonds.push_back({7, 8});
  CtTable *propyl = graph(9, bonds);
  EXPECT_EQ(take(CT_BACKBONE(propyl, 1), 9), (V{3, 2, 2, 2, 2, 2, 2, 1, 0}));
  EXPECT_EQ(take(CT_BACKBONE(propyl, 10), 9), (V{2, 2, 2, 2, 2, 2, 0, 0, 0}));
}

}  // namespace
