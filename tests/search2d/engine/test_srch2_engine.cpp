// An engine run lists its root candidates by the root pattern atom's element
// and bond types, from what it keeps of the structure while the rule engine
// changes bond types. Its hits, in their order, must be those of the public
// search of the same structure, before and after the bonds it was told of
// changed.
#include "srch2_engine.h"
#include "search2d/srch2_test_support.h"

namespace {

struct EngineTest : Srch2Test {
  DbSrch2Engine *engine = nullptr;
  void SetUp() override {
    Srch2Test::SetUp();
    engine = dbSrch2EngineNew();
    ASSERT_NE(engine, nullptr);
  }
  void TearDown() override {
    dbSrch2EngineFree(engine);
    Srch2Test::TearDown();
  }
  // The run's hits, which must be the public search's; -1 when a search failed.
  int expectSameHits(DbSrch2Pattern *pattern, CtTable *structure) {
    DbSrch2Hits *run = keep(dbSrch2EngineSearch(engine, pattern, structure));
    DbSrch2Hits *plain = keep(DB_SRCH2_SEARCH_PATTERN(pattern, structure, 1));
    EXPECT_NE(run, nullptr);
    EXPECT_NE(plain, nullptr);
    if (run == nullptr || plain == nullptr) return -1;
    EXPECT_EQ(hitLists(run), hitLists(plain));
    return run->hitCount;
  }
};

TEST_F(EngineTest, RootCandidatesByBondTypeGiveThePublicSearchsHits) {
  struct Case {
    const char *pattern;
    const char *structure;
    int hitMode;
    int maxHits;
    int hits;
  };
  const Case cases[] = {
      // Generic roots that need an aromatic and a double bond, or two aromatic bonds.
      {"Any:Any=[R]Any", "C[1]H:CH:CH=CHCH=CH@1", 0, 0, 1},
      {"Any:Any(Any):Any", "C[1]H:CH:C(:CH:CH:@1)N(CH3)C[2]:CH:CH:CH:CH:@2", 0, 0, 20},
      // An element root of two aromatic bonds: the carbon of one is refused.
      {"Any:C:Any", "C[1]H:CH:CH:CH:N:C@1C(=O)CH3", 0, 0, 6},
      // The first hit alone, as the rule engines take it.
      {"Any:Any", "CH3CH2C[1]H:CH:CH:CH:CH:CH:@1", 0, 1, 1},
      {"N:Any", "CH3C[1]:CH:N:CH:CH:CH:@1", 0, 1, 1},
      // Hits of distinct atoms, and a pattern of a plain ring.
      {"C[1]:C:C:C:C:C:@1", "C[1]H:CH:CH:CH:CH:CH:@1", 4, 0, 1},
      // Only a chain: nothing to list, no hit.
      {"Any:Any", "CH3CH2CH2OH", 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    SCOPED_TRACE(c.structure);
    CtTable *patternCt = kpx(c.pattern);
    CtTable *structure = kpx(c.structure);
    ASSERT_NE(patternCt, nullptr);
    ASSERT_NE(structure, nullptr);
    ASSERT_EQ(DB_SRCH2_INIT_STRUCTURE(structure, 0), 1);
    DbSrch2SrchCtrl ctrl = ctrlOf(c.hitMode);
    ctrl.maxHits = c.maxHits;
    DbSrch2Pattern *pattern = open(patternCt, &ctrl);
    ASSERT_NE(pattern, nullptr);
    ASSERT_EQ(dbSrch2EngineBegin(engine, structure), 1);
    EXPECT_EQ(expectSameHits(pattern, structure), c.hits);
    dbSrch2EngineEnd(engine);
  }
}

// Ring patterns of alike atoms and bonds run root by root, never back
// onto an atom before the root: the hits kept, in their order and with
// their mappings, must be the public search's. The last two patterns have
// an atom no turn or reflection takes the first onto, so a run that went
// root by root for them would lose the ring whose smallest atom cannot be
// the root.
TEST_F(EngineTest, RingAnchoredRunsGiveThePublicSearchsHits) {
  const char *patterns[] = {"Any[1]=Any-Any=Any-Any=Any-@1", "Any[1]=:Any-:Any=:Any-:Any=:Any-:@1",
                            "Any[1]~Any~Any~Any~Any~Any~@1", "Any[1]=Any-Any-Any=Any-Any-@1",
                            "Any[1]=Any-Any=Any-N-@1"};
  const char *structures[] = {
      "C[1]H=CH-CH=CH-CH=CH-@1",
      "OCC[1]=CC=C[2]C=CC=CC@2=C@1",                        // naphthalene after a side chain
      "C[1]=CC=C[2]C(=C@1)C=CC[3]=C@2C=CC=C@3",             // phenanthrene
      "C[1]=CC=C(C=C@1)C[2]=CC=C(N[3]C=CC=C@3)C=C@2",        // rings joined by bonds
      "C[1]C[2]C[3]C@1C[4]C@2C@3C@4",                      // a cage of many six-cycles
      "C[1]C=CCC=C@1",                                      // its smallest atom between single bonds
      "C[1]:C:C:C:C[2]:C@1:C:C:C:C:@2",
      "N[1]C=CC=C@1",
  };
  const int hitModes[] = {DbSrch2HitsUniqueAtoms, DbSrch2HitsUniqueAtomsBonds};
  for (const char *patternText : patterns) {
    for (int hitMode : hitModes) {
      CtTable *patternCt = kpx(patternText);
      ASSERT_NE(patternCt, nullptr);
      DbSrch2SrchCtrl ctrl = ctrlOf(hitMode);
      ctrl.genericMatching = 1;
      DbSrch2Pattern *pattern = open(patternCt, &ctrl);
      ASSERT_NE(pattern, nullptr);
      for (const char *structureText : structures) {
        SCOPED_TRACE(std::string(patternText) + " in " + structureText + " mode " + std::to_string(hitMode));
        CtTable *structure = kpx(structureText);
        ASSERT_NE(structure, nullptr);
        ASSERT_EQ(DB_SRCH2_INIT_STRUCTURE(structure, 0), 1);
        ASSERT_EQ(dbSrch2EngineBegin(engine, structure), 1);
        expectSameHits(pattern, structure);
        dbSrch2EngineEnd(engine);
      }
    }
  }
}

// A bond the engine changed moves its atoms between the candidate lists: a
// run that kept their old bond types would miss the single bond's hit and
// still offer the aromatic one.
TEST_F(EngineTest, ChangedBondsMoveTheirAtomsBetweenCandidateLists) {
  CtTable *structure = kpx("C[1]:C:C:C:C:C:@1");
  CtTable *singleCt = kpx("Any-Any");
  CtTable *aromaticCt = kpx("Any:Any");
  ASSERT_NE(structure, nullptr);
  ASSERT_EQ(DB_SRCH2_INIT_STRUCTURE(structure, 0), 1);
  DbSrch2SrchCtrl ctrl = ctrlOf(0);
  DbSrch2Pattern *single = open(singleCt, &ctrl);
  DbSrch2Pattern *aromatic = open(aromaticCt, &ctrl);
  ASSERT_NE(single, nullptr);
  ASSERT_NE(aromatic, nullptr);
  ASSERT_EQ(dbSrch2EngineBegin(engine, structure), 1);
  EXPECT_EQ(expectSameHits(single, structure), 0);
  for (int bond = 1; bond <= structure->bondCount; ++bond) {
    SCOPED_TRACE(bond);
    ASSERT_EQ(DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(structure, bond, CtBondTypeTerm, bond % 2 ? CtBondSingle : CtBondDouble),
              1);
    dbSrch2EngineBondChanged(engine, bond - 1);
    EXPECT_GT(expectSameHits(single, structure), 0);
    EXPECT_EQ(expectSameHits(aromatic, structure) > 0, bond < structure->bondCount);
  }
  dbSrch2EngineEnd(engine);
}

// A run lists the candidates of an element root at its first search there
// and keeps them while it lasts: searches rooted at more elements than it
// keeps lists for, each twice, and the same run begun on a second structure
// of other atoms, must give the public search's hits (a list kept from the
// first structure, or lost once the lists are full, would not).
TEST_F(EngineTest, ElementRootsOfOneRunAndOfTheNextGiveThePublicSearchsHits) {
  const char *roots[] = {"C", "N", "O", "S", "P", "F", "Cl", "Br", "I", "Si", "B"};
  const char *structures[] = {"FC(Cl)(Br)C(I)N(O)SiH2SP(=O)(B)OC[1]:C:C:N:C:C:@1",
                              "BrC[1]:N:C(Cl):C(F):C(OSI):C:@1P(=O)(SiH3)NB"};
  DbSrch2SrchCtrl ctrl = ctrlOf(0);
  std::vector<DbSrch2Pattern *> patterns;
  for (const char *root : roots) {
    CtTable *patternCt = kpx((std::string(root) + "~Any").c_str());
    ASSERT_NE(patternCt, nullptr) << root;
    patterns.push_back(open(patternCt, &ctrl));
    ASSERT_NE(patterns.back(), nullptr) << root;
  }
  for (const char *structureText : structures) {
    CtTable *structure = kpx(structureText);
    ASSERT_NE(structure, nullptr) << structureText;
    ASSERT_EQ(DB_SRCH2_INIT_STRUCTURE(structure, 0), 1);
    ASSERT_EQ(dbSrch2EngineBegin(engine, structure), 1);
    for (int round = 0; round < 2; ++round)
      for (size_t k = 0; k < patterns.size(); ++k) {
        SCOPED_TRACE(std::string(roots[k]) + " in " + structureText);
        EXPECT_GT(expectSameHits(patterns[k], structure), 0);
      }
  }
  dbSrch2EngineEnd(engine);
}

// A run's searches list their root candidates in the run's own scratch: a
// search of the run made from the hit callback of another must leave the
// outer search's candidates as they were (the hits of both as the public
// search's).
struct NestedSearch {
  DbSrch2Engine *engine;
  DbSrch2Pattern *inner;
  int innerHits;
};

int searchAgainInTheRun(CtTable *structure, void *data, int, DbSrch2Hits *) {
  NestedSearch *nested = (NestedSearch *)data;
  DbSrch2Hits *hits = dbSrch2EngineSearch(nested->engine, nested->inner, structure);
  if (hits == nullptr) return -1;
  nested->innerHits += hits->hitCount;
  DB_SRCH2_FREE_HITS(hits);
  return 1;
}

TEST_F(EngineTest, ASearchFromAHitCallbackLeavesTheOuterCandidates) {
  CtTable *structure = kpx("OC[1]:C:C(N):C:C(N):C:@1CCN");
  CtTable *outerCt = kpx("N-C");
  CtTable *innerCt = kpx("C~C");  // rooted at every carbon
  ASSERT_NE(structure, nullptr);
  ASSERT_EQ(DB_SRCH2_INIT_STRUCTURE(structure, 0), 1);
  NestedSearch nested = {engine, nullptr, 0};
  DbSrch2SrchCtrl innerCtrl = ctrlOf(0);
  nested.inner = open(innerCt, &innerCtrl);
  DbSrch2SrchCtrl outerCtrl = ctrlOf(0);
  outerCtrl.hitCallback = searchAgainInTheRun;
  outerCtrl.callbackData = &nested;
  DbSrch2Pattern *outer = open(outerCt, &outerCtrl);
  ASSERT_NE(nested.inner, nullptr);
  ASSERT_NE(outer, nullptr);
  ASSERT_EQ(dbSrch2EngineBegin(engine, structure), 1);
  EXPECT_EQ(expectSameHits(outer, structure), 3);
  EXPECT_GT(nested.innerHits, 0);
  dbSrch2EngineEnd(engine);
}

// A search limited to given roots and the atoms from a bound on, where no
// hit is rooted elsewhere, must give the public search's hits in their
// order, whatever the order of the roots given and with repeats; also for a
// generic root without a bond screen, which a plain run does not list.
TEST_F(EngineTest, SearchesLimitedToTheHitsRootsGiveThePublicSearchsHits) {
  struct Case {
    const char *pattern;
    const char *structure;
    int maxHits;
    int fromAtom;
  };
  const Case cases[] = {
      {"Any:C(Any)Any", "CC[1]:CH:CH:C(C):CH:C@1O", 0, 99},
      {"Any:C(Any)Any", "CC[1]:CH:CH:C(C):CH:C@1O", 1, 5},
      {"Any~Any", "CCN(C)C=O", 0, 3},
      {"Any:Any=[r]Any", "C[1]H:CH:CH=CHCH=CH@1", 1, 99},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.structure);
    CtTable *patternCt = kpx(c.pattern);
    CtTable *structure = kpx(c.structure);
    ASSERT_NE(patternCt, nullptr);
    ASSERT_NE(structure, nullptr);
    ASSERT_EQ(DB_SRCH2_INIT_STRUCTURE(structure, 0), 1);
    DbSrch2SrchCtrl ctrl = ctrlOf(0);
    ctrl.maxHits = c.maxHits;
    DbSrch2Pattern *pattern = open(patternCt, &ctrl);
    ASSERT_NE(pattern, nullptr);
    DbSrch2Hits *plain = keep(DB_SRCH2_SEARCH_PATTERN(pattern, structure, 1));
    ASSERT_NE(plain, nullptr);
    ASSERT_GT(plain->hitCount, 0);
    // Every hit's root, last first and the first twice, and an atom that has none.
    std::vector<int> roots = {structure->atomCount - 1};
    for (int h = plain->hitCount - 1; h >= 0; --h) roots.push_back(plain->atomMaps[h][pattern->tree[0].atom].atoms[0]);
    roots.push_back(roots.back());
    ASSERT_EQ(dbSrch2EngineBegin(engine, structure), 1);
    DbSrch2Hits *limited =
        keep(dbSrch2EngineSearchRoots(engine, pattern, structure, roots.data(), (int)roots.size(), c.fromAtom));
    ASSERT_NE(limited, nullptr);
    EXPECT_EQ(hitLists(limited), hitLists(plain));
    dbSrch2EngineEnd(engine);
  }
}

}  // namespace
