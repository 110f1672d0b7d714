// Renumbering with parity-based stereo values, notation order and reset.
#include <algorithm>
#include <vector>

#include "test_ct_utl_util.h"

namespace {

using ctutl::bondEnds;
using ctutl::build;
using ctutl::chirality;
using ctutl::stereo;

// The order arrays in these tests are indexed by the old atom and hold its new place, both counted
// from 0. Atom ids passed to the library count from 1, so {2, 0, 1} moves atom 1 to number 3.
class UtlRenum : public ctutl::HeapTest {};

// Centre 1 with neighbours 2..(1 + n).
CtTable *centre(int n, int value) {
  std::vector<const char *> symbols(1 + n, "C");
  std::vector<std::pair<int, int>> bonds;
  for (int i = 0; i < n; ++i) bonds.push_back({1, 2 + i});
  CtTable *ct = build(symbols, bonds);
  // A non-fatal check is used because the fatal ones return without a value and do not compile in
  // a function that returns a table.
  EXPECT_GT(DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, 1, CtAtomChirality, value), 0);
  return ct;
}

// The parity depends on the order of the neighbours' numbers: an even number of exchanges keeps N,
// an odd one gives I. In the reversed case neighbours 2, 3, 4, 5 become 4, 3, 2, 1, which is two
// exchanges. In the last case the centre moves from first to last while its neighbours keep their
// order. If the missing neighbour were ranked by the centre's number, it would pass three others
// and wrongly turn the value.
TEST_F(UtlRenum, AtomParityFollowsThePermutationOfItsNeighbours) {
  struct Case {
    const char *what;
    int neighbours;
    std::vector<int> order;
    int expected;
  } cases[] = {
      {"reversed numbering (even on the four)", 4, {4, 3, 2, 1, 0}, CtChiralityN},
      {"two neighbours exchanged", 4, {0, 2, 1, 3, 4}, CtChiralityI},
      {"three cycled (even)", 4, {0, 2, 3, 1, 4}, CtChiralityN},
      {"three neighbours, two exchanged", 3, {0, 2, 1, 3}, CtChiralityI},
      {"three neighbours, missing one stays last", 3, {3, 0, 1, 2}, CtChiralityN},
  };
  for (const Case &c : cases) {
    CtTable *ct = centre(c.neighbours, CtChiralityN);
    ASSERT_EQ(DB_CT_UTL_RENUMBER_CT(ct, c.order.data()), 1) << c.what;
    // The centre was atom 1, so its new id is the first entry plus one, for example 5 after the
    // reversal.
    int now = c.order[0] + 1;
    EXPECT_EQ(chirality(ct, now), c.expected) << c.what;
    EXPECT_EQ(ct->atoms[now - 1].neighbourCount, c.neighbours) << c.what;
    DB_CT_DELETE_CT(ct);
  }
}

// A centre with six neighbours has no parity that can be carried over, so the attribute is removed
// instead of being kept or turned. The centre ends as atom 7, which is index 6 in the array.
TEST_F(UtlRenum, SixNeighbourCentreLosesItsParity) {
  CtTable *ct = centre(6, CtChiralityN);
  std::vector<int> order = {6, 5, 4, 3, 2, 1, 0};
  ASSERT_EQ(DB_CT_UTL_RENUMBER_CT(ct, order.data()), 1);
  EXPECT_EQ(DB_CT_ANY_ATOM_ATTR_EXISTS(ct, 7, CtAtomChirality), 0);
  // The parity was the only term on this atom, so its removal must take the whole expression with
  // it.
  EXPECT_EQ(ct->atoms[6].expression, nullptr);
  DB_CT_DELETE_CT(ct);
}

// 3=1-2=... : atoms 1=2 double bond, 3 on atom 1, 4 on atom 2 (plus 5 on 1, 6 on 2).
CtTable *doubleBond() {
  // The bond between 1 and 2 is listed first so that it has id 1. Renumbering atoms leaves the
  // bonds in their places, so the tests can still ask for bond 1 afterwards.
  CtTable *ct = build({"C", "C", "C", "C", "C", "C"}, {{1, 2}, {1, 3}, {1, 5}, {2, 4}, {2, 6}});
  EXPECT_GT(DB_CT_UTL_ADD_BOND_ATTR(ct, 1, CtBondStereo, CtBondStereoN), 0);
  return ct;
}

// Each end ranks its two substituents by number. Exchanging 3 and 5 turns one end and gives I;
// exchanging 4 and 6 as well turns the other end too, and the two turns cancel.
TEST_F(UtlRenum, DoubleBondParityTurnsWhenOneEndIsSwapped) {
  struct Case {
    std::vector<int> order;
    int expected;
  } cases[] = {
      {{0, 1, 4, 3, 2, 5}, CtBondStereoI},  // 3 and 5 exchanged at one end
      {{0, 1, 4, 5, 2, 3}, CtBondStereoN},  // both ends exchanged
      {{1, 0, 2, 3, 4, 5}, CtBondStereoN},  // the ends themselves swapped
  };
  for (const Case &c : cases) {
    CtTable *ct = doubleBond();
    ASSERT_EQ(DB_CT_UTL_RENUMBER_CT(ct, c.order.data()), 1);
    EXPECT_EQ(stereo(ct, 1), c.expected);
    DB_CT_DELETE_CT(ct);
  }
}

TEST_F(UtlRenum, OrderThatIsNoPermutationChangesNothing) {
  CtTable *ct = build({"C", "O", "N"}, {{1, 2}, {2, 3}});
  // Two atoms claim place 0 and nobody takes place 1. The other array names place 3, one past the
  // last of three atoms.
  const int repeated[] = {0, 0, 2};
  const int outside[] = {0, 1, 3};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_UTL_RENUMBER_CT(ct, repeated), 0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_ORDER"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_CT_UTL_RENUMBER_CT(ct, outside), 0);
  ::testing::internal::GetCapturedStderr();
  UTL_ERROR_CLEAR();
  // Oxygen is still atom 2 and bond 2 still joins 2 and 3, so both orders were refused before any
  // record moved.
  EXPECT_EQ(ct->atoms[1].classValue.number, 8);
  EXPECT_EQ(bondEnds(ct, 2), std::make_pair(2, 3));
  DB_CT_DELETE_CT(ct);
}

// Records move whole whatever the shape of the permutation (fixed points,
// exchanges, longer cycles): each atom keeps its element, its bonds and its
// neighbours, named by the new numbers.
TEST_F(UtlRenum, EveryAtomArrivesWholeAtItsNewPlace) {
  const char *symbols[] = {"C", "N", "O", "S", "P", "F"};
  // A ring of six with a cross bond, so atoms 2 and 5 have three neighbours and the others two.
  const std::vector<std::pair<int, int>> bonds = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 1}, {2, 5}};
  const std::vector<std::vector<int>> orders = {
      {0, 1, 2, 3, 4, 5},  // identity
      {1, 0, 3, 2, 5, 4},  // three exchanges
      {0, 2, 3, 1, 5, 4},  // a fixed point, a three-cycle, an exchange
      {5, 0, 1, 2, 3, 4},  // one six-cycle
  };
  for (const std::vector<int> &order : orders) {
    CtTable *ct = build(std::vector<const char *>(symbols, symbols + 6), bonds);
    ASSERT_EQ(DB_CT_UTL_RENUMBER_CT(ct, order.data()), 1);
    for (int old = 0; old < 6; ++old) {
      const CtAtom &atom = ct->atoms[order[(size_t)old]];
      EXPECT_STREQ(DB_CT_UTL_ATOMIC_SYMBOL(atom.classValue.number), symbols[old]) << "old atom " << old + 1;
      // The expected neighbours come from the original bond list, translated through the order.
      // With the six-cycle, old atom 2 lands at index 0 and its neighbours 1, 3 and 5 land at 5, 1
      // and 3.
      std::vector<int> expected, got;
      for (const auto &bond : bonds) {
        if (bond.first == old + 1) expected.push_back(order[(size_t)bond.second - 1]);
        if (bond.second == old + 1) expected.push_back(order[(size_t)bond.first - 1]);
      }
      // Only the expected list is sorted. The atom's own list is compared as it stands, so
      // renumbering must leave neighbours in ascending order.
      std::sort(expected.begin(), expected.end());
      for (int k = 0; k < atom.neighbourCount; ++k) {
        got.push_back(atom.neighbours[k].neighbour);
        const CtBond *bond = atom.neighbours[k].bond;
        // Exactly one end of the bond must be this atom, which shows that the bond record behind
        // the pointer got the new numbers too.
        EXPECT_TRUE((bond->atom1 == order[(size_t)old]) != (bond->atom2 == order[(size_t)old]));
      }
      EXPECT_EQ(got, expected) << "old atom " << old + 1;
    }
    DB_CT_DELETE_CT(ct);
  }
}

TEST_F(UtlRenum, CoordinatesListsValenceMapsAndAnchorTravel) {
  CtTable *ct = build({"C", "O", "N"}, {{1, 2}, {2, 3}});
  double *xyz = (double *)UTL_DMEM_CALLOC(9, sizeof(double), __FILE__, __LINE__);
  // Only x is set, to 10, 11 and 12, so each point can be recognised after the move.
  for (int i = 0; i < 3; ++i) xyz[3 * i] = 10 + i;
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtCoord3d, xyz, 3), 0);
  int *poly = (int *)UTL_DMEM_ALLOC(2 * sizeof(int), __FILE__, __LINE__);
  poly[0] = 1;
  poly[1] = 3;
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtPolyTotal, CtAttrListAtoms, nullptr, nullptr, 2, poly), 0);
  int *dative = (int *)UTL_DMEM_ALLOC(sizeof(int), __FILE__, __LINE__);
  dative[0] = 2;
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtDativeBond, CtAttrListAtoms, nullptr, UTL_DSTR_SAVE("1", __FILE__, __LINE__), 1,
                              dative),
            0);
  int mapAtoms[] = {3}, mapValences[] = {0};
  char *message = nullptr;
  ASSERT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtValenceMap, 1, mapAtoms, mapValences, &message), 4);
  DB_CT_SET_ANCHOR(ct, 3);
  // A ring table as perception leaves it (the level stays valid across renumbering).
  ct->rings = (CtRing *)UTL_DMEM_CALLOC(1, sizeof(CtRing), __FILE__, __LINE__);
  ct->rings[0].size = 1;
  ct->rings[0].atoms = (int *)UTL_DMEM_CALLOC(1, sizeof(int), __FILE__, __LINE__);
  // Ring tables hold indexes from 0, unlike the attribute lists: this 1 is atom 2, which moves to
  // index 0.
  ct->rings[0].atoms[0] = 1;
  ct->ringCount = 1;
  const int order[] = {2, 0, 1};  // 1->3, 2->1, 3->2
  ASSERT_EQ(DB_CT_UTL_RENUMBER_CT(ct, order), 1);
  EXPECT_EQ(ct->atoms[0].classValue.number, 8);
  // Old atom 1 is now at index 2, so its x value is expected at the start of the third point.
  EXPECT_EQ(ct->ctAttrs[0].secondValue.points[3 * 2], 10.0);
  const CtAttrList *list = ct->ctAttrs[1].value.list;
  // List entries are translated in place and not sorted again: 1 and 3 become 3 and 2.
  EXPECT_EQ(list->items[0], 3);
  EXPECT_EQ(list->items[1], 2);
  // The dative bond keeps one of its atoms as text, so the key must be read as a number, mapped
  // from 1 to 3 and written back.
  EXPECT_STREQ(ct->ctAttrs[2].value.list->key, "3");
  EXPECT_EQ(ct->ctAttrs[2].value.list->items[0], 1);
  EXPECT_EQ(ct->ctAttrs[3].secondValue.valenceMap[0].atom, 2);
  EXPECT_EQ(DB_CT_GET_ANCHOR(ct), 2);
  EXPECT_EQ(ct->rings[0].atoms[0], 0);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlRenum, DativeBondWithoutAtomTextFailsBeforeAnyChange) {
  CtTable *ct = build({"C", "O"}, {{1, 2}});
  int *items = (int *)UTL_DMEM_ALLOC(sizeof(int), __FILE__, __LINE__);
  items[0] = 2;
  // The key names atom 9 in a table of two atoms, so it cannot be mapped to a new number.
  ASSERT_GT(
      DB_CT_SET_CT_ATTR(ct, CtCtDativeBond, CtAttrListAtoms, nullptr, UTL_DSTR_SAVE("9", __FILE__, __LINE__), 1, items),
      0);
  const int order[] = {1, 0};
  EXPECT_EQ(DB_CT_UTL_RENUMBER_CT(ct, order), 0);
  EXPECT_EQ(UTL_ERROR_GET_TRACE_COUNT(), 2);
  EXPECT_STREQ(UTL_ERROR_GET_TRACE(1), "DB_CT_UTL_RENUMBER_CT");
  UTL_ERROR_CLEAR();
  // Both the atoms and the list still hold their old values, so the key must be checked before
  // anything is moved.
  EXPECT_EQ(ct->atoms[0].classValue.number, 6);
  EXPECT_EQ(ct->ctAttrs[0].value.list->items[0], 2);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlRenum, NotationOrderPutsHydrogensAfterTheirAtom) {
  CtTable *ct = build({"C", "C", "H", "H"}, {{1, 2}, {1, 3}, {2, 4}});
  ASSERT_EQ(DB_CT_UTL_KPX_ORDER_ATOMS(ct), 1);
  std::vector<int> z;
  for (int i = 0; i < 4; ++i) z.push_back(ct->atoms[i].classValue.number);
  // The carbons keep their relative order and each hydrogen follows its own carbon: old atoms 1,
  // 3, 2, 4.
  EXPECT_EQ(z, (std::vector<int>{6, 1, 6, 1}));
  EXPECT_EQ(ct->atoms[1].neighbours[0].neighbour, 0);  // H on the first carbon
  EXPECT_EQ(ct->atoms[3].neighbours[0].neighbour, 2);
  // An error left pending by an earlier call makes the ordering refuse to start, and the pending
  // code is replaced by one that says so.
  UTL_ERROR_SET("DB_CT", "TEST", "ERROR", "PENDING", "test");
  EXPECT_EQ(DB_CT_UTL_KPX_ORDER_ATOMS(ct), 0);
  EXPECT_TRUE(UTL_ERROR_IS("ERROR_ALREADY_SET_IN_CT_CALL"));
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlRenum, ResetEmptiesTheCtForReuse) {
  CtTable *ct = build({"C", "O"}, {{1, 2}});
  // The user texts on the atom and the bond give the heap check something to find should a reset
  // clear the counts without freeing what the records own.
  ASSERT_GT(DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, 1, CtAtomUserValue, "x", "N"), 0);
  ASSERT_GT(DB_CT_SET_BOND_ATTR(ct, 1, CtBondUserType, "t"), 0);
  double *xyz = (double *)UTL_DMEM_CALLOC(6, sizeof(double), __FILE__, __LINE__);
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtCoord2d, xyz, 2), 0);
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtName, "kept"), 0);
  CtAtom *atoms = ct->atoms;
  ASSERT_EQ(DB_CT_UTL_RESET_CT(ct), 1);
  EXPECT_EQ(ct->atomCount, 0);
  EXPECT_EQ(ct->bondCount, 0);
  // The coordinate attribute keeps its slot but loses its points, while the name survives, as it
  // does not depend on the atoms.
  EXPECT_EQ(ct->ctAttrs[0].secondValue.points, nullptr);
  EXPECT_GT(DB_CT_CT_ATTR_EXISTS(ct, CtCtName), 0);
  int n = DB_CT_CREATE_ELEM_ATOM(ct, "N");
  EXPECT_EQ(n, 1);
  EXPECT_EQ(ct->atoms, atoms);        // the array is reused
  EXPECT_EQ(ct->atoms[0].serial, 3);  // serials continue
  DB_CT_DELETE_CT(ct);
}

}  // namespace
