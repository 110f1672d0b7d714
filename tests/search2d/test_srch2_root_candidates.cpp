// The driver passes over root candidates that cannot lead to a hit (ring
// atoms for pattern ring atoms, too few neighbours, no bond for the root's
// first extension, elements under silent symmetry checks). A search from
// every atom as its only root, atom by atom, must give the same hits in the
// same order as the search that picks its roots itself. A search that passes
// over only the start of its structure (its roots listed as it takes them)
// must give the hits of the search that passes over all of it first.
#include "srch2_test_support.h"

namespace {

struct Case {
  const char *pattern;
  const char *structure;
  int hitMode;
};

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

// A hit callback that takes every hit: a search with one passes over the
// whole structure before the level, as it may look at any atom.
int takeEveryHit(CtTable *, void *, int, DbSrch2Hits *) { return 1; }

TEST_F(Srch2Test, SearchPassingOverPartOfTheStructureGivesTheHitsOfTheWholePass) {
  const struct {
    const char *pattern;
    const char *structure;
    int maxHits;
  } cases[] = {
      {"CC", "CH3CH2CH2CH2CH3", 1},
      {"CO", "CH3CH2CH2CH2OH", 0},
      // A structure Markush atom reached from a root before the pass gets to it.
      {"CC", "CQaC{Qa:C,N}", 0},
      {"CCN", "CCCQa{Qa:N,OC}", 1},
      // Too few rings, or no triple bond, for the pattern: the Markush atom after
      // the heavy atoms the pattern needs still lifts the count pre-filter.
      {"C[1]C[charge=0]CCCC@1", "CCCCCCQa{Qa:C[1]CCCCC@1}", 1},
      {"Hev[1]HevHevHevHevHev@1", "CCCCCCQa{Qa:C[1]CCCCC@1}", 0},
      {"Any#Any", "CCQa{Qa:C#C}", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.structure);
    CtTable *structure = kpx(c.structure);
    ASSERT_NE(structure, nullptr);
    ASSERT_EQ(DB_SRCH2_INIT_STRUCTURE(structure, 0), 1);
    DbSrch2SrchCtrl ctrl = ctrlOf(0);
    ctrl.maxHits = c.maxHits;
    DbSrch2Pattern *lazy = open(kpx(c.pattern), &ctrl);
    ctrl.hitCallback = takeEveryHit;
    DbSrch2Pattern *whole = open(kpx(c.pattern), &ctrl);
    ASSERT_NE(lazy, nullptr);
    ASSERT_NE(whole, nullptr);
    DbSrch2Hits *first = keep(DB_SRCH2_SEARCH_PATTERN(lazy, structure, 1));
    DbSrch2Hits *expected = keep(DB_SRCH2_SEARCH_PATTERN(whole, structure, 1));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(expected, nullptr);
    EXPECT_GT(expected->hitCount, 0);
    EXPECT_EQ(hitLists(first), hitLists(expected));
  }
}

}  // namespace
