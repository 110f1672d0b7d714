// The conformational-search bond finder, bond-path distances and the names
// that do nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/read_cts_test.h"
#include "support/shared_data.h"

namespace {

class RotBondsTest : public ReadCtsTest {
 protected:
  void SetUp() override {
    DB_CT_DELETE_CT(DB_IMPORT_KPX("C"));  // the first read loads the global Markush definitions
    ReadCtsTest::SetUp();
  }

  struct Found {
    std::vector<int> bonds, atoms;
    int anchor = 0;
  };
  static Found find(CtTable *ct, const std::vector<int> &chosen) {
    Found found;
    int nBonds = -1, *bonds = nullptr, nAtoms = -1, *atoms = nullptr;
    EXPECT_EQ(
        DB_CT_ROT_BONDS_CSEARCH(ct, (int)chosen.size(), chosen.data(), &nBonds, &bonds, &nAtoms, &atoms, &found.anchor),
        1);
    found.bonds.assign(bonds, bonds + nBonds);
    found.atoms.assign(atoms, atoms + nAtoms);
    UTL_DMEM_FREE(bonds, __FILE__, __LINE__);
    UTL_DMEM_FREE(atoms, __FILE__, __LINE__);
    return found;
  }
  static std::vector<int> range(int first, int last) {
    std::vector<int> out;
    for (int i = first; i <= last; ++i) out.push_back(i);
    return out;
  }
};

TEST_F(RotBondsTest, ChosenAtomsJoinThroughTheTreeAndOnlyInnerSingleBondsRotate) {
  CtTable *butane = read("CCCC");
  int middle = DB_CT_UTL_GET_BONDID(butane, 2, 3);
  struct Case {
    std::vector<int> chosen;
    std::vector<int> atoms;
    int anchor;
  } cases[] = {
      {{1, 2, 3, 4}, {1, 2, 3, 4}, 1},
      {{1, 4}, {1, 2, 3, 4}, 1},  // 2 and 3 join on the path from 1 to 4
      {{3, 4}, {3, 4}, 3},        // one bond: nothing rotates
  };
  for (const Case &c : cases) {
    Found found = find(butane, c.chosen);
    EXPECT_EQ(found.atoms, c.atoms);
    EXPECT_EQ(found.anchor, c.anchor);
    EXPECT_EQ(found.bonds, c.atoms.size() == 4 ? std::vector<int>{middle} : std::vector<int>{});
  }

  // Only the simple type is tested: the amide C-N counts like any single bond.
  CtTable *amide = read("CC(=O)NC");
  Found found = find(amide, range(1, 5));
  EXPECT_EQ(found.bonds, std::vector<int>{DB_CT_UTL_GET_BONDID(amide, 2, 4)});
}

TEST_F(RotBondsTest, RingSystemsEnterWholeAndOnlyTheBondBetweenThemRotates) {
  // Biphenyl with a propyl tail on the second ring.
  CtTable *ct = read("C[1]:C:C:C:C:C:@1C[2]:C:C(CCC):C:C:C:@2");
  ASSERT_EQ(ct->atomCount, 15);
  int junction = DB_CT_UTL_GET_BONDID(ct, 6, 7);
  // One atom of each ring chosen: both rings come in whole, the tail (atoms
  // 10 to 12) stays out.
  Found found = find(ct, {2, 8});
  EXPECT_EQ(found.atoms, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 14, 15}));
  EXPECT_EQ(found.bonds, std::vector<int>{junction});
  EXPECT_EQ(found.anchor, 1);  // every ring atom has two selected bonds or more

  // The tail's end chosen as well: the bonds to it and inside it join in.
  found = find(ct, {2, 12});
  EXPECT_EQ(found.atoms, range(1, 15));
  EXPECT_EQ(found.bonds,
            (std::vector<int>{junction, DB_CT_UTL_GET_BONDID(ct, 9, 10), DB_CT_UTL_GET_BONDID(ct, 10, 11)}));
  EXPECT_EQ(found.anchor, 12);
}

TEST_F(RotBondsTest, FinderRefusesChoicesOutsideTheTable) {
  CtTable *ct = read("CCC");
  struct Case {
    std::vector<int> chosen;
    const char *message;
  } cases[] = {
      {{1, 2, 3, 1}, "DB_CT_ROT_BONDS_CSEARCH: Ct has only 3 atoms not 4 atoms\n"},
      {{1, 0}, "DB_CT_ROT_BONDS_CSEARCH: chosen atom 0 is not an atom of a Ct of 3 atoms\n"},
      {{4}, "DB_CT_ROT_BONDS_CSEARCH: chosen atom 4 is not an atom of a Ct of 3 atoms\n"},
  };
  for (const Case &c : cases) {
    int nBonds = -1, *bonds = nullptr, nAtoms = -1, *atoms = nullptr, anchor = -1;
    capture();
    EXPECT_EQ(
        DB_CT_ROT_BONDS_CSEARCH(ct, (int)c.chosen.size(), c.chosen.data(), &nBonds, &bonds, &nAtoms, &atoms, &anchor),
        0);
    EXPECT_EQ(captured(), c.message);
    EXPECT_EQ(bonds, nullptr);
    EXPECT_EQ(atoms, nullptr);
    EXPECT_EQ(nBonds + nAtoms + anchor, 0);
    UTL_ERROR_CLEAR();
  }
}

TEST_F(RotBondsTest, PathLengthsLeaveOtherFragmentsUnreached) {
  CtTable *ct = read("CC(C)C.CC");
  std::vector<int> distance(6, 99);
  DB_CT_PATH_COUNT_LENGTH(ct, 2, distance.data());
  EXPECT_EQ(distance, (std::vector<int>{2, 1, 0, 2, -1, -1}));

  CtTable *ring = read("C[1]CCCCC@1");
  distance.assign(6, 99);
  DB_CT_PATH_COUNT_LENGTH(ring, 0, distance.data());
  EXPECT_EQ(distance, (std::vector<int>{0, 1, 2, 3, 2, 1}));
}

TEST_F(RotBondsTest, DisplayRecordIsOneAndTheEmptyNamesDoNothing) {
  CtPolymerDisplay *display = DB_CT_POLYMER_GET_DISPLAY();
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(DB_CT_POLYMER_GET_DISPLAY(), display);
  CtTable *ct = read("CC");
  unsigned int changes = ct->changeCount;
  DB_CT_POLYMER_CLEAN(ct);
  DB_CT_FKPX_CT_SET_FLAGS(ct, 7);
  DB_CT_GENFRAG_SET_VERBOSE(1);
  DB_SRCH3_SINGLE_PD();
  EXPECT_EQ(ct->changeCount, changes);
  EXPECT_EQ(ct->atomCount + ct->bondCount, 3);
  EXPECT_EQ(display->segmentCount + display->labelCount, 0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

// With every atom chosen, a one-fragment molecule's rotatable bonds are its
// single bonds off every ring whose two atoms both have other neighbours.
TEST_F(RotBondsTest, EveryAtomChosenGivesTheNonTerminalAcyclicSingleBonds) {
  const char kSet[] = "wehi10k.kpx";
  KPX_SKIP_WITHOUT_SHARED_DATA(kSet);
  int checked = 0;
  for (const std::string &line : kpxtest::sharedDataLines(kSet)) {
    CtTable *ct = DB_IMPORT_KPX(line.c_str());
    if (ct == nullptr) continue;
    int frags = 0;
    if (ct->atomCount > 0 && DB_CT_GET_CT_ATTR(ct, CtCtNumFrags, &frags) && frags == 1 && DB_CT_UTL_FIND_RINGS(ct)) {
      std::vector<int> expected;
      for (int b = 1; b <= ct->bondCount; ++b) {
        const CtBond &bond = ct->bonds[b - 1];
        if (bond.simpleType == CtBondMaskSingle && !DB_CT_BOND_IN_RING(ct, b) &&
            ct->atoms[bond.atom1].neighbourCount > 1 && ct->atoms[bond.atom2].neighbourCount > 1)
          expected.push_back(b);
      }
      Found found = find(ct, range(1, ct->atomCount));
      EXPECT_EQ(found.bonds, expected) << line;
      EXPECT_EQ((int)found.atoms.size(), ct->atomCount) << line;
      ++checked;
    }
    UTL_ERROR_CLEAR();
    DB_CT_DELETE_CT(ct);
  }
  EXPECT_GT(checked, 1000);
}

}  // namespace
