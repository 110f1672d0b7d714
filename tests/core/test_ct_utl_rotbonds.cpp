// Rotatable bonds (the refusals; the bond finder is a first version that
// fails) and the segmentation of a CT by cutting bonds.
#include <gtest/gtest.h>

#include <vector>

#include "core/test_ct_utl_util.h"
#include "kpxchem.h"

namespace {

using ctutl::HeapTest;

int bondBetween(CtTable *ct, int a, int b) { return DB_CT_UTL_GET_BONDID(ct, a, b); }

TEST_F(HeapTest, FinderFailsHonestlyAndRefusesSeveralFragments) {
  CtTable *two = ctutl::build({"C", "C"}, {});
  int nBonds = -1, *bonds = nullptr, nAtoms = -1, *atoms = nullptr;
  EXPECT_EQ(DB_CT_UTL_FIND_ROTATABLE_BONDS(two, &nBonds, &bonds, &nAtoms, &atoms), 0);
  EXPECT_TRUE(UTL_ERROR_IS("Multiple Fragments not allowed"));
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(two);

  CtTable *empty = DB_CT_CREATE_CT(0, 0);
  EXPECT_EQ(DB_CT_UTL_FIND_ROTATABLE_BONDS(empty, &nBonds, &bonds, &nAtoms, &atoms), 1);
  EXPECT_EQ(nBonds, 0);
  DB_CT_DELETE_CT(empty);

  // The bond finder is a first version that fails: so does the count.
  CtTable *butane = ctutl::build({"C", "C", "C", "C"}, {{1, 2}, {2, 3}, {3, 4}});
  int count = -1;
  EXPECT_EQ(DB_CT_UTL_COUNT_ROTATABLE_BONDS(butane, &count), 0);
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(butane);
}

TEST_F(HeapTest, SegmentationCutsTheChainNearTheMiddleFirst) {
  std::vector<const char *> carbons(12, "C");
  std::vector<std::pair<int, int>> chain;
  for (int i = 1; i < 12; ++i) chain.push_back({i, i + 1});
  CtTable *ct = ctutl::build(carbons, chain);
  ASSERT_EQ(DB_CT_UTL_SEGMENT_CT(ct, 3, nullptr), 1);
  ASSERT_EQ(ct->bondCount, 8);
  // The remaining bonds are the three chains 1-3, 4-6, 7-9, 10-12.
  for (int cut : {3, 6, 9}) EXPECT_EQ(bondBetween(ct, cut, cut + 1), 0) << cut;
  int frags = 0;
  DB_CT_GET_CT_ATTR(ct, CtCtNumFrags, &frags);
  EXPECT_EQ(frags, 4);
  DB_CT_DELETE_CT(ct);
}

TEST_F(HeapTest, SegmentationWithoutPositiveSizeEnds) {
  CtTable *ct = ctutl::build({"C", "C", "C"}, {{1, 2}, {2, 3}});
  EXPECT_EQ(DB_CT_UTL_SEGMENT_CT(ct, 0, nullptr), 1);
  EXPECT_EQ(ct->bondCount, 0);
  DB_CT_DELETE_CT(ct);
}

}  // namespace
