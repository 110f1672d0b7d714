// The driver passes over root candidates that cannot lead to a hit (ring
// atoms for pattern ring atoms, too few neighbours, no bond for the root's
// first extension, elements under silent symmetry checks). A search from
// every atom as its only root, atom by atom, must give the same hits in the
// same order as the search that picks its roots itself.
#include "srch2_test_support.h"

namespace {

struct Case {
  const char *pattern;
  const char *structure;
  int hitMode;
};

// Per hit: the 0-based structure atoms of each pattern atom, then the bonds.
std::vector<std::vector<int>> hitLists(DbSrch2Hits *hits) {
  std::vector<std::vector<int>> lists;
  for (int h = 0; h < hits->hitCount; ++h) {
    std::vector<int> list;
    for (int p = 0; p < hits->patternAtomCount; ++p) {
      const DbSrch2AtomMap &map = hits->atomMaps[h][p];
      list.insert(list.end(), map.atoms, map.atoms + map.count);
      list.push_back(-2);
    }
    for (int b = 0; b < hits->patternBondCount; ++b) list.push_back(hits->bondMaps[h][b]);
    lists.push_back(list);
  }
  return lists;
}

TEST_F(Srch2Test, RootsPassedOverGiveTheHitsOfEveryAtomAsRoot) {
  const Case cases[] = {
      // A generic ring: only ring atoms are roots, only ring bonds extend it.
      {"Any[1]~Any~Any~Any~Any~Any~@1", "C[1]H:CH:CH:C[2]:C:@1:CH:CH:C(:CH:@2)CH2CH3", 0},
      {"Hev[1]~Hev~Hev~Hev~Hev~@1", "C[1]H2CH2CH2C(CH2CH2@1)HC[2]HOCH2CH2CH2@2", 1},
      // Generic roots whose first extension needs an aromatic bond.
      {"Any:Any=[R]Any", "C[1]H:CH:CH=CHCH=CH@1", 0},
      {"Any:Any(Any):Any", "C[1]H:CH:C(:CH:CH:@1)N(CH3)C[2]:CH:CH:CH:CH:@2", 0},
      // Element atoms under symmetry checks of a structure without expressions.
      {"C[1]CCCCC@1", "C[1]H2CH2CH2C(CH2CH2@1)HC(CH3)(CH3)CH3", 1},
      {"CC(C)O", "CH3C(CH3)(OH)CH2C(CH3)(CH3)OH", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    SCOPED_TRACE(c.structure);
    CtTable *patternCt = kpx(c.pattern);
    CtTable *structure = kpx(c.structure);
    ASSERT_NE(patternCt, nullptr);
    ASSERT_NE(structure, nullptr);
    ASSERT_EQ(DB_SRCH2_INIT_STRUCTURE(structure, 1), 1);
    DbSrch2SrchCtrl ctrl = ctrlOf(c.hitMode);
    ctrl.stereoMode = 1;
    DbSrch2Pattern *pattern = open(patternCt, &ctrl);
    ASSERT_NE(pattern, nullptr);
    DbSrch2Hits *all = keep(DB_SRCH2_SEARCH_PATTERN(pattern, structure, 1));
    ASSERT_NE(all, nullptr);
    std::vector<std::vector<int>> byRoot;
    for (int a = 1; a <= structure->atomCount; ++a) {
      DB_SRCH2_GET_PATTERN_SRCH_CTRL(pattern)->startAtom = a;
      DbSrch2Hits *one = keep(DB_SRCH2_SEARCH_PATTERN(pattern, structure, 1));
      ASSERT_NE(one, nullptr);
      for (const std::vector<int> &hit : hitLists(one)) byRoot.push_back(hit);
    }
    EXPECT_GT(all->hitCount, 0);
    EXPECT_EQ(hitLists(all), byRoot);
  }
}

}  // namespace
