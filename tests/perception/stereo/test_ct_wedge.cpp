// Wedge bonds of a connection table: reading the wedge attributes, their
// codes and the bonds' "WEDGE_BOND" texts, flips, and the checked storing of
// atom pairs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"
#include "test_ct_chiral_util.h"

namespace {

class WedgeTest : public HeapCheckedTest {};

// C1 bonded to C2, F3, Cl4 (bond 1 is stored as 1-2), and H5 on C2.
CtTable *centre() {
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  for (const char *s : {"C", "C", "F", "Cl", "H"}) DB_CT_CREATE_ELEM_ATOM(ct, s);
  DB_CT_CREATE_XBOND(ct, 1, 2, 1);
  DB_CT_CREATE_XBOND(ct, 1, 3, 1);
  DB_CT_CREATE_XBOND(ct, 1, 4, 1);
  DB_CT_CREATE_XBOND(ct, 2, 5, 1);
  return ct;
}

void addWedge(CtTable *ct, int type, int a, int b) {
  int pair[2] = {a, b};
  ASSERT_EQ(DB_CT_UTL_CHECK_WEDGE_BOND_IDS_AND_SET(ct, type, pair, 2, 0), 1);
}

std::vector<int> wedgeTypes(CtTable *ct) {
  std::vector<int> types;
  for (int i = 0; i < ct->ctAttrCount; ++i) {
    int t = ct->ctAttrs[i].type;
    if (t == CtCtWedgeUp || t == CtCtWedgeDown || t == CtCtWedgeEither) types.push_back(t);
  }
  return types;
}

TEST_F(WedgeTest, CodeAndTextFollowTheNarrowEnd) {
  struct Case {
    int type, first, second, code;
    const char *text;
  } cases[] = {
      {CtCtWedgeUp, 2, 1, 4, "wedgeI"},  {CtCtWedgeUp, 1, 2, 1, "wedge"},      {CtCtWedgeDown, 1, 2, 2, "dash"},
      {CtCtWedgeDown, 2, 1, 3, "dashI"}, {CtCtWedgeEither, 2, 1, 6, "either"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    CtTable *ct = centre();
    addWedge(ct, c.type, c.first, c.second);
    int *ids = nullptr, *codes = nullptr, count = -1;
    ASSERT_EQ(DB_CT_UTL_CT_WEDGE_SET_BOND_WEDGE(ct, &ids, &codes, &count, 1), 1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(codes[0], c.code);
    EXPECT_EQ(chiraltest::bondWedgeText(ct, 1), c.text);
    UTL_DMEM_FREE(ids, __FILE__, __LINE__);
    UTL_DMEM_FREE(codes, __FILE__, __LINE__);

    CtWedgeRecord records[4];
    ASSERT_EQ(DB_CT_UTL_GET_WEDGE_BONDS(ct, records, 4, 0), 1);
    EXPECT_EQ(records[0].first, c.first);
    EXPECT_EQ(records[0].second, c.second);
    EXPECT_EQ(records[0].bond, 1);
    EXPECT_EQ(records[0].type, c.type);
    DB_CT_DELETE_CT(ct);
  }
}

TEST_F(WedgeTest, BondTextIsReplacedWhenTheWedgeChanges) {
  CtTable *ct = centre();
  addWedge(ct, CtCtWedgeUp, 1, 2);
  ASSERT_EQ(DB_CT_UTL_CT_WEDGE_SET_BOND_WEDGE(ct, nullptr, nullptr, nullptr, 1), 1);
  EXPECT_EQ(chiraltest::bondWedgeText(ct, 1), "wedge");
  int before = ct->bonds[0].attrCount;
  DB_CT_UTL_FLIP_WEDGE_BONDS(ct);
  int count = 0;
  ASSERT_EQ(DB_CT_UTL_CT_WEDGE_SET_BOND_WEDGE(ct, nullptr, nullptr, &count, 1), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(chiraltest::bondWedgeText(ct, 1), "dash");
  EXPECT_EQ(ct->bonds[0].attrCount, before);  // replaced, not added
  DB_CT_DELETE_CT(ct);
}

TEST_F(WedgeTest, ReadersSkipWhatIsNoWedgeOfThisTable) {
  // Ethane has too few bonds; an unbonded pair and, with the hydrogen-only
  // flag, a wedge from a carbon are passed over.
  CtTable *ethane = DB_CT_CREATE_CT(0, 0);
  DB_CT_CREATE_ELEM_ATOM(ethane, "C");
  DB_CT_CREATE_ELEM_ATOM(ethane, "C");
  DB_CT_CREATE_XBOND(ethane, 1, 2, 1);
  int pair[2] = {1, 2};
  ASSERT_EQ(DB_CT_UTL_CHECK_WEDGE_BOND_IDS_AND_SET(ethane, CtCtWedgeUp, pair, 2, 0), 1);
  CtWedgeRecord records[4];
  EXPECT_EQ(DB_CT_UTL_GET_WEDGE_BONDS(ethane, records, 4, 0), 0);
  int *ids = nullptr, count = -1;
  EXPECT_EQ(DB_CT_UTL_CT_WEDGE_SET_BOND_WEDGE(ethane, &ids, nullptr, &count, 1), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ids, nullptr);
  DB_CT_DELETE_CT(ethane);

  CtTable *ct = centre();
  int up[2] = {3, 4};  // F and Cl are not bonded: stored only as a list
  EXPECT_EQ(DB_CT_UTL_CHECK_WEDGE_BOND_IDS_AND_SET(ct, CtCtWedgeUp, up, 2, 0), 0);
  EXPECT_TRUE(wedgeTypes(ct).empty());
  addWedge(ct, CtCtWedgeUp, 1, 3);
  addWedge(ct, CtCtWedgeDown, 5, 2);
  EXPECT_EQ(DB_CT_UTL_GET_WEDGE_BONDS(ct, records, 4, 0), 2);
  ASSERT_EQ(DB_CT_UTL_GET_WEDGE_BONDS(ct, records, 4, 1), 1);
  EXPECT_EQ(records[0].first, 5);
  EXPECT_EQ(records[0].bond, 4);
  EXPECT_EQ(DB_CT_UTL_GET_WEDGE_BONDS(ct, records, 1, 0), 1);  // capacity
  DB_CT_DELETE_CT(ct);
}

TEST_F(WedgeTest, FlipsExchangeUpAndDown) {
  CtTable *ct = centre();
  addWedge(ct, CtCtWedgeUp, 1, 2);
  addWedge(ct, CtCtWedgeDown, 1, 3);
  addWedge(ct, CtCtWedgeUp, 2, 5);
  addWedge(ct, CtCtWedgeEither, 1, 4);
  DB_CT_UTL_FLIP_WEDGE_BONDS_FOR_CHIRAL_CENTER(ct, 2);
  EXPECT_EQ(wedgeTypes(ct), (std::vector<int>{CtCtWedgeUp, CtCtWedgeDown, CtCtWedgeDown, CtCtWedgeEither}));
  DB_CT_UTL_FLIP_WEDGE_BONDS_FOR_CHIRAL_CENTER(ct, 2);
  EXPECT_EQ(wedgeTypes(ct), (std::vector<int>{CtCtWedgeUp, CtCtWedgeDown, CtCtWedgeUp, CtCtWedgeEither}));
  DB_CT_UTL_FLIP_WEDGE_BONDS(ct);
  EXPECT_EQ(wedgeTypes(ct), (std::vector<int>{CtCtWedgeDown, CtCtWedgeUp, CtCtWedgeDown, CtCtWedgeEither}));
  // The presence mask and the lookup follow the flipped types.
  DB_CT_UTL_FLIP_WEDGE_BONDS_FOR_CHIRAL_CENTER(ct, 1);
  DB_CT_UTL_FLIP_WEDGE_BONDS_FOR_CHIRAL_CENTER(ct, 2);
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(ct, CtCtWedgeDown), 2);
  EXPECT_EQ(ct->ctAttrMask & CtCtWedgeDown, (unsigned)CtCtWedgeDown);
  DB_CT_DELETE_CT(ct);
}

TEST_F(WedgeTest, IdChecksRefuseBadPairsAndLengths) {
  CtTable *ct = centre();
  struct Case {
    std::vector<int> ids;
    int listFlag, expected, stored;
  } cases[] = {
      {{1, 2, 3}, 1, 0, 0},     // odd length
      {{1, 2, 1, 3}, 0, 0, 0},  // several pairs need the list flag
      {{1, 2, 3, 4}, 1, 0, 1},  // the unbonded pair is refused, the other stored
      {{1, 9}, 0, 0, 0},        // out of range
      {{}, 0, 1, 0},            // nothing to store
  };
  for (const Case &c : cases) {
    int before = (int)wedgeTypes(ct).size();
    EXPECT_EQ(DB_CT_UTL_CHECK_WEDGE_BOND_IDS_AND_SET(ct, CtCtWedgeUp, c.ids.data(), (int)c.ids.size(), c.listFlag),
              c.expected);
    EXPECT_EQ((int)wedgeTypes(ct).size() - before, c.stored);
  }
  int good[2] = {2, 1}, far[2] = {3, 4};
  EXPECT_EQ(DB_CT_UTL_CHECK_WEDGE_BOND_IDS(ct, good, 2), 1);
  EXPECT_EQ(DB_CT_UTL_CHECK_WEDGE_BOND_IDS(ct, far, 2), 0);
  EXPECT_EQ(DB_CT_UTL_CHECK_WEDGE_BOND_IDS(ct, good, 3), 0);
  // One pair is copied as well: the caller's (stack) array stays its own.
  EXPECT_EQ(DB_CT_UTL_CHECK_WEDGE_BOND_IDS_AND_SET(ct, CtCtWedgeDown, good, 2, 0), 1);
  good[0] = 4;
  CtWedgeRecord records[8];
  int n = DB_CT_UTL_GET_WEDGE_BONDS(ct, records, 8, 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(records[1].first, 2);
  EXPECT_EQ(records[1].type, CtCtWedgeDown);
  DB_CT_DELETE_CT(ct);
}

}  // namespace
