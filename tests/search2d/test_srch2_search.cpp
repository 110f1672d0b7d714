// Searches of small patterns in small structures: hit modes, bond tests,
// count filter, start atom, maximum hits and the hit callback protocol.
#include "srch2_test_support.h"

namespace {

const char *const kBenzeneH = "C[1]H:CH:CH:CH:CH:CH:@1";
const char *const kBenzene = "C[1]:C:C:C:C:C:@1";

TEST_F(Srch2Test, HitModesCountMappingsAsDocumented) {
  struct Case {
    const char *pattern;
    const char *structure;
    int hitMode;
    int hits;
  } cases[] = {
      {kBenzeneH, kBenzeneH, 0, 12}, {kBenzeneH, kBenzeneH, 4, 1}, {kBenzene, kBenzene, 0, 12},
      {kBenzene, kBenzene, 4, 1},    {kBenzene, kBenzene, 3, 12},  {kBenzene, kBenzene, 5, 1},
      {"CCC", "CCC", 5, 1},          {"CCC", "CCC", 0, 2},         {"CCC", "CCC", 4, 1},
      {"CC", "CCCC", 2, 2},          {"CC", "CCCC", 0, 6},         {"CC(C)C", "CC(C)C", 4, 1},
      {"CC(C)C", "CC(C)C", 0, 6},    {"CCO", "OCCO", 6, 2},        {"OH", "CH3OH", 0, 1},
  };
  for (const Case &c : cases) {
    DbSrch2Hits *hits = search(c.pattern, c.structure, ctrlOf(c.hitMode));
    ASSERT_NE(hits, nullptr) << c.pattern << " in " << c.structure;
    EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), c.hits) << c.pattern << " in " << c.structure << " mode " << c.hitMode;
    EXPECT_EQ(DB_SRCH2_WAS_INTERRUPTED(hits), 0);
  }
}

TEST_F(Srch2Test, NonOverlappingModeKeepsOnlyDisjointHits) {
  DbSrch2Hits *hits = search("CC", "CCCC", ctrlOf(2));
  ASSERT_NE(hits, nullptr);
  std::vector<std::set<int>> expected = {{1, 2}, {3, 4}};
  EXPECT_EQ(atomSets(hits), expected);
}

TEST_F(Srch2Test, ChainModeReportsOneOrientation) {
  DbSrch2Hits *hits = search("CCC", "CCC", ctrlOf(5));
  ASSERT_NE(hits, nullptr);
  ASSERT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 1);
  // The chain end mapped to the lower structure atom.
  EXPECT_LT(DB_SRCH2_GET_ATOM_MAPPING(1, hits, 0, 0), DB_SRCH2_GET_ATOM_MAPPING(3, hits, 0, 0));
}

TEST_F(Srch2Test, BondTypesDecideCandidates) {
  struct Case {
    const char *pattern;
    const char *structure;
    int hits;
  } cases[] = {
      {"CC", "C=C", 0},  // single pattern bond, only pair double
      {"C=C", "C=C", 2},  {"C:C", "C[1]:C:C:C:C:C:@1", 12},
      {"C~C", "C=C", 2},   // pattern any takes every structure bond
      {"C-=C", "C=C", 2},  // a type choice
      {"C~C", "C~C", 2},   // structure any matches pattern any ...
      {"CC", "C~C", 0},    // ... and nothing else
      {"C=C", "C~C", 0},  {"C#N", "CC#N", 1},
      {"C#N", "CC=N", 0},
      // A type and a ring term: the type from the structure bond, the ring
      // term from its ring flag.
      {"C=[r]C", "C[1]=CCCCC@1", 2}, {"C=[r]C", "C=CCC", 0}, {"C-[r]C", "C[1]=CCCCC@1", 10},
      {"C-[r]C", "CCC", 0}, {"C=[r]C", "C[1]:C:C:C:C:C:@1", 0},
      {"C=[r]C", "C=CC[1]CC=C@1", 2},  // only the ring's double bond
  };
  for (const Case &c : cases) {
    DbSrch2Hits *hits = search(c.pattern, c.structure, ctrlOf(0));
    ASSERT_NE(hits, nullptr) << c.pattern << " in " << c.structure;
    EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), c.hits) << c.pattern << " in " << c.structure;
  }
}

TEST_F(Srch2Test, ChargesAndHydrogensAreCompared) {
  struct Case {
    const char *pattern;
    const char *structure;
    int compareCharges;
    int hits;
  } cases[] = {
      {"N[+1]", "CN[+1]H3", 1, 1}, {"N[+1]", "CNH2", 1, 0},   {"N[+1]", "CNH2", 0, 1},  // charges ignored
      {"N", "CN[+1]H3", 1, 1},                                                          // no charge term: any charge
      {"O[-1]", "CO[-1]", 1, 1},   {"O[-1]", "CO[+1]", 1, 0}, {"NH2", "CNH2", 0, 2},  // hydrogens are atoms: two orders
      {"NH2", "CNHC", 0, 0},       {"C[hc=3]", "CCH3", 0, 1}, {"C[hc=2]", "CCH3", 0, 0},
  };
  for (const Case &c : cases) {
    DbSrch2SrchCtrl ctrl = ctrlOf(0);
    ctrl.compareCharges = c.compareCharges;
    DbSrch2Hits *hits = search(c.pattern, c.structure, ctrl);
    ASSERT_NE(hits, nullptr) << c.pattern << " in " << c.structure;
    EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), c.hits) << c.pattern << " in " << c.structure;
  }
}

TEST_F(Srch2Test, CountFilterGivesEmptyHitSetNotNull) {
  struct Case {
    const char *pattern;
    const char *structure;
  } cases[] = {
      {"CCCCCCC", "C[1]CCCCC@1"},  // 7 atoms in 6
      {"C[1]CCC@1", "CCCCCC"},     // a ring in a chain
      {"OO", "OC"},
  };
  for (const Case &c : cases) {
    DbSrch2Hits *hits = search(c.pattern, c.structure, ctrlOf(0));
    ASSERT_NE(hits, nullptr) << c.pattern;
    EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 0) << c.pattern;
  }
}

TEST_F(Srch2Test, EmptyPatternHitsOnlyEmptyStructure) {
  CtTable *empty = own(DB_CT_CREATE_CT(0, 0));
  CtTable *emptyStructure = own(DB_CT_CREATE_CT(0, 0));
  DbSrch2SrchCtrl ctrl = ctrlOf(0);
  DbSrch2Hits *hits = keep(DB_SRCH2_SEARCH(empty, emptyStructure, &ctrl));
  ASSERT_NE(hits, nullptr);
  EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 1);
  // The mapping-less hit answers like any other through the accessors.
  capture();
  EXPECT_EQ(DB_SRCH2_GET_ATOM_MAPPING_COUNT(1, hits, 0), 0);
  captured();
  EXPECT_EQ(DB_SRCH2_DELETE_HIT(hits, 0), 1);
  EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 0);
  DbSrch2Hits *none = keep(DB_SRCH2_SEARCH(empty, kpx("C"), &ctrl));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(none), 0);
}

TEST_F(Srch2Test, StartAtomPinsTheRootAndIsRestored) {
  CtTable *pattern = kpx("CO");
  CtTable *structure = kpx("OCCCO");
  DbSrch2SrchCtrl ctrl = ctrlOf(0);
  DbSrch2Pattern *compiled = open(pattern, &ctrl);
  ASSERT_NE(compiled, nullptr);
  DB_SRCH2_GET_PATTERN_SRCH_CTRL(compiled)->startAtom = 5;  // the second O is the root (rarer than C)
  DbSrch2Hits *hits = keep(DB_SRCH2_SEARCH_PATTERN(compiled, structure, 0));
  ASSERT_NE(hits, nullptr);
  ASSERT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 1);
  EXPECT_EQ(DB_SRCH2_GET_ATOM_MAPPING(2, hits, 0, 0), 5);
  EXPECT_EQ(DB_SRCH2_GET_ATOM_MAPPING(1, hits, 0, 0), 4);
  EXPECT_EQ(DB_SRCH2_GET_PATTERN_SRCH_CTRL(compiled)->startAtom, 5);
}

// An X group must absorb a fragment that reaches every atom it is bonded to. Searches whose
// groups cannot be served end early (the first case once tried every placement of the carbons
// between its groups), and the hits of those that can are those of the full search.
TEST_F(Srch2Test, GroupsBondedToSeveralAtomsFindTheirHits) {
  const char *const hydrazide = "NH(NHC(=O)C[1]HCH2CH2CH2@1)C[2]:CH:CH:C(:CH:CH:@2)C(CH3)(CH3)CH3";
  struct Case {
    const char *pattern, *structure;
    int maxHits, hits;
  };
  const Case cases[] = {
      {"CCX:CCX:CXCXCXCXH", hydrazide, 1, 0},
      {"XCXCXCXCXC", hydrazide, 1, 1},
      {"OXN", "OCCN", 0, 1},
      {"OXN", "OC.CN", 0, 0},  // no fragment joins the two
      {"OXN", "OCC(N)CN", 0, 2},
      {"OXO", "OCOCO", 0, 6},
      {"CX:C", "CCC[1]:C:C:C:C:C:@1", 0, 10},
  };
  for (const Case &c : cases) {
    CtTable *pattern = kpx(c.pattern);
    CtTable *structure = kpx(c.structure);
    ASSERT_TRUE(pattern != nullptr && structure != nullptr) << c.pattern;
    ASSERT_EQ(DB_SRCH2_INIT_STRUCTURE(structure, 0), 1) << c.structure;
    DbSrch2SrchCtrl ctrl = ctrlOf(0);
    ctrl.maxHits = c.maxHits;
    DbSrch2Hits *hits = keep(DB_SRCH2_SEARCH(pattern, structure, &ctrl));
    ASSERT_NE(hits, nullptr) << c.pattern << " in " << c.structure;
    EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), c.hits) << c.pattern << " in " << c.structure;
  }
}

// A pattern as long as the structures the library reads is searched level by
// level without a call per atom: a 24,000-atom polyene finds itself, and a
// 12,000-atom piece of it is found in it (walked from the rarest end in).
TEST_F(Srch2Test, LongChainsAreSearchedWithoutDeepRecursion) {
  std::string polyene, half;
  for (int i = 0; i < 12000; ++i) polyene += "C=C";
  for (int i = 0; i < 6000; ++i) half += "C=C";
  DbSrch2SrchCtrl ctrl = ctrlOf(0);
  ctrl.maxHits = 1;
  for (const std::string *pattern : {&polyene, &half}) {
    DbSrch2Hits *hits = search(pattern->c_str(), polyene.c_str(), ctrl);
    ASSERT_NE(hits, nullptr) << pattern->size();
    ASSERT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 1) << pattern->size();
    int atoms = DB_SRCH2_GET_PATTERN_ATOM_COUNT(hits);
    EXPECT_EQ(atoms, (int)pattern->size() / 3 * 2);
    // consecutive pattern atoms land on consecutive structure atoms
    int step = DB_SRCH2_GET_ATOM_MAPPING(2, hits, 0, 0) - DB_SRCH2_GET_ATOM_MAPPING(1, hits, 0, 0);
    EXPECT_TRUE(step == 1 || step == -1);
    EXPECT_EQ(DB_SRCH2_GET_ATOM_MAPPING(atoms, hits, 0, 0) - DB_SRCH2_GET_ATOM_MAPPING(1, hits, 0, 0),
              step * (atoms - 1));
  }
}

TEST_F(Srch2Test, MaximumHitsStopsAndBoundsCapacity) {
  DbSrch2SrchCtrl ctrl = ctrlOf(0);
  ctrl.maxHits = 1;
  DbSrch2Hits *one = search(kBenzene, kBenzene, ctrl);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(one), 1);
  EXPECT_EQ(one->capacity, 1);
  // 24 mappings of C-C in a 13-carbon chain: capacity 16, then 20, never 32.
  ctrl.maxHits = 20;
  DbSrch2Hits *twenty = search("CC", "CCCCCCCCCCCCC", ctrl);
  ASSERT_NE(twenty, nullptr);
  EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(twenty), 20);
  EXPECT_EQ(twenty->capacity, 20);
}

struct CallbackLog {
  int calls = 0;
  int answer = 1;
};

int logHit(CtTable *, void *data, int hitCount, DbSrch2Hits *) {
  CallbackLog *log = static_cast<CallbackLog *>(data);
  log->calls++;
  return log->answer;
}

TEST_F(Srch2Test, HitCallbackProtocol) {
  // 0 abandons the mapping and goes on at the next root candidate.
  CallbackLog stop;
  stop.answer = 0;
  DbSrch2SrchCtrl ctrl = ctrlOf(0);
  ctrl.hitCallback = logHit;
  ctrl.callbackData = &stop;
  DbSrch2Hits *hits = search("CC", "CCC", ctrl);
  ASSERT_NE(hits, nullptr);
  EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 3);  // one per root candidate instead of 4
  EXPECT_EQ(stop.calls, 3);
  // Negative fails the search after the hit was added.
  CallbackLog fail;
  fail.answer = -1;
  ctrl.callbackData = &fail;
  EXPECT_EQ(search("CC", "CCC", ctrl), nullptr);
  EXPECT_EQ(fail.calls, 1);
}

TEST_F(Srch2Test, DuplicateGroupsOfHitModeSix) {
  DbSrch2SrchCtrl ctrl = ctrlOf(6);
  const int group[] = {2};
  ASSERT_EQ(DB_SRCH2_ADD_SPECIFIC_DUP(&ctrl, 1, group), 1);
  // One hit per structure atom taken by pattern atom 2: both C-O mappings share the O.
  DbSrch2Hits *hits = search("CO", "COC", ctrl);
  ASSERT_NE(hits, nullptr);
  EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 1);
  DB_SRCH2_FREE_SPECIFIC_DUPS(&ctrl);
  EXPECT_EQ(ctrl.dupGroupCount, 0);
  EXPECT_EQ(ctrl.dupGroups, nullptr);

  // Refusals: count 0, atom 0, and an atom beyond the pattern at compilation.
  const int zero[] = {0};
  EXPECT_EQ(DB_SRCH2_ADD_SPECIFIC_DUP(&ctrl, 0, group), 0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_ATOM_COUNT"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_SRCH2_ADD_SPECIFIC_DUP(&ctrl, 1, zero), 0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_ATOM_ID"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(ctrl.dupGroupCount, 0);
  const int beyond[] = {1, 3};
  ASSERT_EQ(DB_SRCH2_ADD_SPECIFIC_DUP(&ctrl, 2, beyond), 1);
  DbSrch2Pattern *compiled = nullptr;
  EXPECT_EQ(DB_SRCH2_OPEN_PATTERN(kpx("CO"), &ctrl, &compiled), 0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_ATOM_ID"));
  EXPECT_EQ(compiled, nullptr);
  UTL_ERROR_CLEAR();
  DB_SRCH2_FREE_SPECIFIC_DUPS(&ctrl);
}

TEST_F(Srch2Test, CoverMarkingCoversMatchedAtoms) {
  CtTable *structure = kpx("OCC");
  DbSrch2SrchCtrl ctrl = ctrlOf(0);
  ctrl.markCovered = 1;
  DbSrch2Hits *hits = keep(DB_SRCH2_SEARCH(kpx("CO"), structure, &ctrl));
  ASSERT_NE(hits, nullptr);
  EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 1);
  EXPECT_EQ(structure->atoms[0].cover, CtCoverY);
  EXPECT_EQ(structure->atoms[1].cover, CtCoverY);
  EXPECT_EQ(structure->atoms[2].cover, CtCoverN);
}

}  // namespace
