// Rotatable bonds (the atoms handed to the bond finder, the refusals and the
// two counts' removal rules) and the segmentation of a CT by cutting bonds.
#include <gtest/gtest.h>

#include <vector>

#include "core/test_ct_utl_util.h"
#include "kpxchem.h"

namespace {

using ctutl::HeapTest;

int bondBetween(CtTable *ct, int a, int b) { return DB_CT_UTL_GET_BONDID(ct, a, b); }

TEST_F(HeapTest, FinderRefusesSeveralFragmentsAndTakesAnEmptyTable) {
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

  CtTable *butane = DB_IMPORT_KPX("CCCC");
  int count = -1;
  EXPECT_EQ(DB_CT_UTL_COUNT_ROTATABLE_BONDS(butane, &count), 1);
  EXPECT_EQ(count, 1);
  DB_CT_DELETE_CT(butane);
}

// Hydrogens of a methyl group (or of an OH, or on a chain CH2) are not handed
// to the finder; those of an end group of mixed terminal atoms are.
TEST_F(HeapTest, FinderLeavesOutUniformEndGroupHydrogens) {
  struct Case {
    const char *kpx;
    std::vector<int> atoms;
    std::vector<std::pair<int, int>> bonds;  // ends of the rotatable bonds
  } cases[] = {
      {"CH3CH2CH2CH3", {1, 5, 8, 11}, {{5, 8}}},
      {"CH3CH2F", {1, 5, 6, 7, 8}, {}},
      {"CH3CH2OH", {1, 5, 8}, {}},  // the OH hydrogen is left out, so no bond has two inner ends
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kpx);
    CtTable *ct = DB_IMPORT_KPX(c.kpx);
    ASSERT_NE(ct, nullptr);
    int nBonds = -1, *bonds = nullptr, nAtoms = -1, *atoms = nullptr;
    ASSERT_EQ(DB_CT_UTL_FIND_ROTATABLE_BONDS(ct, &nBonds, &bonds, &nAtoms, &atoms), 1);
    EXPECT_EQ(std::vector<int>(atoms, atoms + nAtoms), c.atoms);
    std::vector<std::pair<int, int>> ends;
    for (int i = 0; i < nBonds; ++i) ends.push_back(ctutl::bondEnds(ct, bonds[i]));
    EXPECT_EQ(ends, c.bonds);
    UTL_DMEM_FREE(bonds, __FILE__, __LINE__);
    UTL_DMEM_FREE(atoms, __FILE__, __LINE__);
    DB_CT_DELETE_CT(ct);
  }
}

// The general count and the conformational-search count remove different
// rotors: amides, thioamides, tert-butyl ends and bonds next to a nitrile.
TEST_F(HeapTest, CountsRemoveCoupledAndSymmetricRotors) {
  struct Case {
    const char *kpx;
    int count, csCount;
  } cases[] = {
      {"CH3CH2CH2CH3", 1, 1},
      {"CH3C(=O)NHCH3", 0, 0},              // amide: C=O and one hydrogen on the nitrogen
      {"CH3C(=S)NHCH3", 0, 1},              // thioamide: the general count only
      {"CH3C(=O)N(CH3)CH3", 1, 1},          // no hydrogen on the nitrogen: stays
      {"CH3C(CH3)(CH3)CH2CH2OH", 1, 1},     // the tert-butyl bond goes, CH2-CH2 stays
      {"CC(C)(C)CCO", 2, 2},                // without hydrogens there are no methyl groups
      {"C[1]H:CH:CH:CH:CH:C:@1C#N", 0, 0},  // ring to nitrile carbon
      {"CH3CH2C#CCH2CH3", 1, 0},            // coupled through the alkyne: the first one goes
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kpx);
    CtTable *ct = DB_IMPORT_KPX(c.kpx);
    ASSERT_NE(ct, nullptr);
    int count = -1, csCount = -1;
    EXPECT_EQ(DB_CT_UTL_COUNT_ROTATABLE_BONDS(ct, &count), 1);
    EXPECT_EQ(DB_CT_UTL_COUNT_CS_ROTATABLE_BONDS(ct, &csCount), 1);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(csCount, c.csCount);
    DB_CT_DELETE_CT(ct);
  }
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
