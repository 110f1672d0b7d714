// Pattern compilation: structural refusals, search-tree growth, the chain
// flag of hit mode 5, and the part-tree tables shared by open patterns.
#include "srch2_test_support.h"

namespace {

// C-G-C with G of the given class. The core refuses a second bond to R and
// attachment atoms, so the middle atom takes its class after bonding.
CtTable *bridged(unsigned int atomClass) {
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  for (int i = 0; i < 3; ++i) DB_CT_CREATE_ELEM_ATOM(ct, "C");
  // Bonds name atoms by number from 1, while the atoms array counts from 0, so the atom shared by
  // bonds 1-2 and 2-3 is atoms[1].
  DB_CT_CREATE_XBOND(ct, 1, 2, 1);
  DB_CT_CREATE_XBOND(ct, 2, 3, 1);
  ct->atoms[1].atomClass = atomClass;
  ct->atoms[1].classValue.number = 1;
  return ct;
}

TEST_F(Srch2Test, StructuralRefusalsOfPatterns) {
  struct Case {
    unsigned int atomClass;
    const char *message;
  } cases[] = {
      {CtAtomRGroup, "Only one bond is allowed to an R-group"},
      {CtAtomAttachment, "Only one bond is allowed to an Attachment-Atom"},
      {CtAtomRxGroup, "Only one bond is allowed to an Rx-group"},
  };
  for (const Case &c : cases) {
    CtTable *pattern = own(bridged(c.atomClass));
    DbSrch2SrchCtrl ctrl = ctrlOf(0);
    DbSrch2Pattern *compiled = nullptr;
    capture();
    EXPECT_EQ(DB_SRCH2_OPEN_PATTERN(pattern, &ctrl, &compiled), 0);
    EXPECT_EQ(captured(), c.message);
    EXPECT_EQ(compiled, nullptr);
    // Without this, the error of one case would still be set when the next pattern is opened.
    UTL_ERROR_CLEAR();
  }
  // Group atoms bonded to each other.
  CtTable *pair = own(DB_CT_CREATE_CT(0, 0));
  DB_CT_CREATE_ELEM_ATOM(pair, "C");
  DB_CT_CREATE_X_GROUP(pair, 1);
  DB_CT_CREATE_XBOND(pair, 1, 2, 1);
  // The first atom becomes an X group only after bonding, as in bridged(). Each atom has a single
  // bond, so the refusal comes from the pairing of two groups and not from a bond count.
  pair->atoms[0].atomClass = CtAtomXGroup;
  DbSrch2SrchCtrl ctrl = ctrlOf(0);
  DbSrch2Pattern *compiled = nullptr;
  capture();
  EXPECT_EQ(DB_SRCH2_OPEN_PATTERN(pair, &ctrl, &compiled), 0);
  EXPECT_EQ(captured(), "R,X or Rx Groups may not be bonded to other R,X or Rx groups");
  UTL_ERROR_CLEAR();
}

TEST_F(Srch2Test, MissingPatternAndUndefinedMarkushAreCoded) {
  DbSrch2SrchCtrl ctrl = ctrlOf(0);
  // A non-null marker also reveals a write of null, which a null start would hide.
  DbSrch2Pattern *compiled = reinterpret_cast<DbSrch2Pattern *>(&ctrl);  // must stay unwritten
  EXPECT_EQ(DB_SRCH2_OPEN_PATTERN(nullptr, &ctrl, &compiled), 0);
  EXPECT_TRUE(UTL_ERROR_IS("MISSING_PATTERN"));
  EXPECT_EQ(compiled, reinterpret_cast<DbSrch2Pattern *>(&ctrl));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_SRCH2_SEARCH(nullptr, kpx("C"), &ctrl), nullptr);
  EXPECT_TRUE(UTL_ERROR_IS("MISSING_PATTERN"));
  UTL_ERROR_CLEAR();

  CtTable *pattern = own(DB_CT_CREATE_CT(0, 0));
  DB_CT_CREATE_ELEM_ATOM(pattern, "C");
  DB_CT_CREATE_MARKUSH(pattern, "Qzq", nullptr);
  DB_CT_CREATE_XBOND(pattern, 1, 2, 1);
  // The variable still holds the marker from the missing pattern check, so it must be reset for
  // the null test below to hold.
  compiled = nullptr;
  EXPECT_EQ(DB_SRCH2_OPEN_PATTERN(pattern, &ctrl, &compiled), 0);
  EXPECT_TRUE(UTL_ERROR_IS("UNDEFINED_MARKUSH"));
  EXPECT_EQ(compiled, nullptr);
  UTL_ERROR_CLEAR();
}

TEST_F(Srch2Test, SearchTreeGrowsFromTheRarestAtom) {
  struct Node {
    // Kind 0 is a root, 1 an extension and 2 a ring closure. Atom and from are indexes from 0, and
    // a root names itself as its source, as in {0, 1, 1}.
    int kind, atom, from;
  };
  struct Case {
    const char *pattern;
    // This is an atom number from 1, and 0 leaves the choice to the compiler of the pattern. For
    // CN, 0 picks the nitrogen at index 1 and grows back to the carbon, while 1 forces the carbon
    // at index 0 as root.
    int rootAtom;
    std::vector<Node> nodes;
  } cases[] = {
      {"CN", 0, {{0, 1, 1}, {1, 0, 1}}},
      {"CN", 1, {{0, 0, 0}, {1, 1, 0}}},
      // One root, five extensions, one ring closure (room for 12 shrunk to 7);
      // which end closes follows the prepared neighbour order (-1: not checked).
      {"C[1]CCCCC@1", 0, {{0, 0, 0}, {1, 1, 0}, {1, 2, 1}, {1, 3, 2}, {1, 4, 3}, {1, 5, -1}, {2, -1, 5}}},
      // The exchange order (not a stable sort) puts the later carbon first.
      {"CC.O", 0, {{0, 2, 2}, {0, 1, 1}, {1, 0, 1}}},
  };
  for (const Case &c : cases) {
    DbSrch2SrchCtrl ctrl = ctrlOf(0);
    ctrl.rootAtom = c.rootAtom;
    DbSrch2Pattern *compiled = open(kpx(c.pattern), &ctrl);
    ASSERT_NE(compiled, nullptr) << c.pattern;
    // A mismatch has to stop the test here, because the loop below takes its length from the
    // compiled tree and indexes the expected nodes with it.
    ASSERT_EQ(compiled->nodeCount, (int)c.nodes.size()) << c.pattern;
    for (int i = 0; i < compiled->nodeCount; ++i) {
      EXPECT_EQ(compiled->tree[i].kind, c.nodes[(size_t)i].kind) << c.pattern << " node " << i;
      if (c.nodes[(size_t)i].atom >= 0) {
        EXPECT_EQ(compiled->tree[i].atom, c.nodes[(size_t)i].atom) << c.pattern << " node " << i;
      }
      // In the six-ring, atom 5 is bonded to atoms 4 and 0. It can be reached from either, and the
      // closure then goes to the other, so neither the source in node 5 nor the atom in node 6 is
      // fixed.
      if (c.nodes[(size_t)i].from >= 0) {
        EXPECT_EQ(compiled->tree[i].fromAtom, c.nodes[(size_t)i].from) << c.pattern << " node " << i;
      }
    }
  }
}

TEST_F(Srch2Test, XAtomGetsOneNodeThroughItsFirstBond) {
  CtTable *pattern = own(bridged(CtAtomXGroup));
  DbSrch2SrchCtrl ctrl = ctrlOf(0);
  DbSrch2Pattern *compiled = open(pattern, &ctrl);
  ASSERT_NE(compiled, nullptr);
  // Two roots for the two carbons (the X atom does not join them), then X.
  ASSERT_EQ(compiled->nodeCount, 3);
  EXPECT_EQ(compiled->tree[2].kind, DbSrch2NodeExtension);
  EXPECT_EQ(compiled->tree[2].atom, 1);
  // The X atom is bonded to atoms 0 and 2. Its node starts from atom 0, whose bond was made first,
  // and the bond to atom 2 gets no node of its own.
  EXPECT_EQ(compiled->tree[2].fromAtom, 0);
}

TEST_F(Srch2Test, ChainFlagOfHitModeFive) {
  struct Case {
    // In these cases the flag is set for unbranched chains that read the same from both ends. OCCO
    // does and CCO does not, and a charge on one end of CCC is enough to clear it. CC(C)C is
    // symmetric but branched, so it gets 0 as well.
    const char *pattern;
    int flag;
  } cases[] = {{"CCC", 1}, {"CCC[+1]", 0}, {"CCO", 0}, {"CC(C)C", 0}, {"OCCO", 1}, {"C=CC", 0}};
  for (const Case &c : cases) {
    DbSrch2SrchCtrl ctrl = ctrlOf(5);
    DbSrch2Pattern *compiled = open(kpx(c.pattern), &ctrl);
    ASSERT_NE(compiled, nullptr) << c.pattern;
    EXPECT_EQ(compiled->state.chainFlag, c.flag) << c.pattern;
  }
}

TEST_F(Srch2Test, SimpleChoicePatternAtomMatchesItsParts) {
  // {Qh:Cl,Br} on a carbon, defined in the pattern CT.
  CtTable *pattern = own(DB_CT_CREATE_CT(0, 0));
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(pattern, nullptr);
  MarkushDef *def = DB_CT_CREATE_MARKUSH_DEF(ns, pattern, "Qh");
  ASSERT_NE(def, nullptr);
  for (const char *symbol : {"Cl", "Br"}) {
    CtTable *part = DB_CT_CREATE_CT(0, 0);
    DB_CT_CREATE_ELEM_ATOM(part, symbol);
    ASSERT_GT(DB_CT_CREATE_MARKUSH_PART(def, part), 0);
  }
  DB_CT_CREATE_ELEM_ATOM(pattern, "C");
  DB_CT_CREATE_MARKUSH(pattern, "Qh", nullptr);
  DB_CT_CREATE_XBOND(pattern, 1, 2, 1);
  DbSrch2SrchCtrl ctrl = ctrlOf(0);
  ctrl.namedGroups = 1;
  DbSrch2Pattern *compiled = open(pattern, &ctrl);
  ASSERT_NE(compiled, nullptr);
  EXPECT_EQ(def->markushClass, MarkushClassSimpleChoice);
  struct Case {
    const char *structure;
    int hits;
  } cases[] = {{"CBr", 1}, {"CCl", 1}, {"CI", 0}, {"CO", 0}};
  for (const Case &c : cases) {
    // One compiled pattern serves all four structures. A structure without a match gives an empty
    // hit list and not null, so CI and CO pass the null check with 0 hits.
    DbSrch2Hits *hits = keep(DB_SRCH2_SEARCH_PATTERN(compiled, kpx(c.structure), 0));
    ASSERT_NE(hits, nullptr);
    EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), c.hits) << c.structure;
  }
  // A named group other than "Hphob" is disabled at its first evaluation.
  EXPECT_EQ(def->searchFlag, 1);
}

TEST_F(Srch2Test, PartTreesLiveUntilTheLastPatternCloses) {
  CtTable *holder = own(DB_CT_CREATE_CT(0, 0));
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(holder, nullptr);
  MarkushDef *def = DB_CT_CREATE_MARKUSH_DEF(ns, holder, "Qm");
  ASSERT_NE(def, nullptr);
  CtTable *part = DB_CT_CREATE_CT(0, 0);
  DB_CT_CREATE_ELEM_ATOM(part, "C");
  DB_CT_CREATE_ELEM_ATOM(part, "O");
  DB_CT_CREATE_XBOND(part, 1, 2, 1);
  ASSERT_GT(DB_CT_CREATE_MARKUSH_PART(def, part), 0);
  DbSrch2Pattern *first = nullptr, *second = nullptr;
  CtTable *patterns[2];
  for (CtTable *&ct : patterns) {
    ct = DB_CT_CREATE_CT(0, 0);
    DB_CT_CREATE_ELEM_ATOM(ct, "C");
    DB_CT_CREATE_MARKUSH(ct, "Qm", nullptr);
    DB_CT_CREATE_XBOND(ct, 1, 2, 1);
    ct->atoms[1].markushDef = def;  // both refer to the holder's definition
    ct->atoms[1].markushDefSerial = def->serial;
  }
  // The pattern records of the two are alike; the part trees are made once.
  DbSrch2SrchCtrl ctrl = ctrlOf(0);
  // The pattern CTs exist before this count and are deleted after the last one, so they cancel
  // out. Say base is 100, a pattern record takes 30 blocks and the part trees 10: the counts go to
  // 140 and 170, and perPattern is 30. Closing the first pattern must leave 140, with the trees
  // still there, and closing the second must return to 100.
  long base = UTL_DMEM_LIVE_BLOCKS();
  ASSERT_EQ(DB_SRCH2_OPEN_PATTERN(patterns[0], &ctrl, &first), 1);
  long withFirst = UTL_DMEM_LIVE_BLOCKS();
  ASSERT_EQ(DB_SRCH2_OPEN_PATTERN(patterns[1], &ctrl, &second), 1);
  long withBoth = UTL_DMEM_LIVE_BLOCKS();
  long perPattern = withBoth - withFirst;
  EXPECT_GT(withFirst - base, perPattern) << "the first pattern also made the part trees";
  DB_SRCH2_CLOSE_PATTERN(first);
  EXPECT_EQ(UTL_DMEM_LIVE_BLOCKS(), withBoth - perPattern) << "part trees still used by the second pattern";
  DB_SRCH2_CLOSE_PATTERN(second);
  EXPECT_EQ(UTL_DMEM_LIVE_BLOCKS(), base);
  DB_CT_DELETE_CT(patterns[0]);
  DB_CT_DELETE_CT(patterns[1]);
}

}  // namespace

namespace {

TEST_F(Srch2Test, StereoModesPutPatternsIntoTheNonIsomericForm) {
  struct Case {
    const char *pattern;
    int stereoMode;
    int compareChirality;
    int opens;
    int chiralDefs;
  } cases[] = {
      {"C[:s=N](F)(Cl)Br", 1, 0, 1, 1}, {"C[:s=N](F)(Cl)Br", 0, 0, 1, 0},  // no stereo mode: no definitions
      {"C[:s=R](F)(Cl)Br", 3, 0, 1, 0},                                    // mode 3 without chirality keeps R/S
      {"C[:s=U](F)(Cl)Br", 2, 1, 1, 1},                                    // U without modifier: modes 2 and 3 ...
      {"C[:s=U](F)(Cl)Br", 1, 0, 1, 0},                                    // ... not mode 1
  };
  for (const Case &c : cases) {
    CtTable *pattern = kpx(c.pattern);
    DbSrch2SrchCtrl ctrl = ctrlOf(0);
    ctrl.stereoMode = c.stereoMode;
    ctrl.compareChirality = c.compareChirality;
    DbSrch2Pattern *compiled = nullptr;
    EXPECT_EQ(DB_SRCH2_OPEN_PATTERN(pattern, &ctrl, &compiled), c.opens) << c.pattern << " mode " << c.stereoMode;
    // Each case expects the open to succeed, so this branch runs only after a failed expectation
    // and keeps the null pointer from being read below.
    if (compiled == nullptr) {
      UTL_ERROR_CLEAR();
      continue;
    }
    EXPECT_EQ(compiled->state.chiralDefCount, c.chiralDefs) << c.pattern << " mode " << c.stereoMode;
    DB_SRCH2_CLOSE_PATTERN(compiled);
  }
  // R/S is converted into the non-isomeric form on the way.
  DbSrch2SrchCtrl ctrl = ctrlOf(0);
  ctrl.stereoMode = 1;
  // The same R centre gave no definition in mode 3 without chirality, but gives one in mode 1.
  DbSrch2Pattern *compiled = open(kpx("C[:s=R](F)(Cl)Br"), &ctrl);
  ASSERT_NE(compiled, nullptr);
  EXPECT_EQ(compiled->state.chiralDefCount, 1);
  UTL_ERROR_CLEAR();
}

}  // namespace

namespace {

TEST_F(Srch2Test, NamedGroupHphobFlagsStructureAtomsOnce) {
  CtTable *pattern = own(DB_CT_CREATE_CT(0, 0));
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(pattern, nullptr);
  MarkushDef *def = DB_CT_CREATE_MARKUSH_DEF(ns, pattern, "Hphob");
  ASSERT_NE(def, nullptr);
  for (const char *symbol : {"Cl", "Br"}) {
    CtTable *part = DB_CT_CREATE_CT(0, 0);
    DB_CT_CREATE_ELEM_ATOM(part, symbol);
    ASSERT_GT(DB_CT_CREATE_MARKUSH_PART(def, part), 0);
  }
  DB_CT_CREATE_ELEM_ATOM(pattern, "C");
  DB_CT_CREATE_MARKUSH(pattern, "Hphob", nullptr);
  DB_CT_CREATE_XBOND(pattern, 1, 2, 1);
  DbSrch2SrchCtrl ctrl = ctrlOf(0);
  ctrl.namedGroups = 1;
  DbSrch2Pattern *compiled = open(pattern, &ctrl);
  ASSERT_NE(compiled, nullptr);
  CtTable *structure = kpx("CCl.CI.CBr");
  DbSrch2Hits *hits = keep(DB_SRCH2_SEARCH_PATTERN(compiled, structure, 0));
  ASSERT_NE(hits, nullptr);
  EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 2);
  // Unlike Qh above, which ends with 1 here, this named group stays enabled after its evaluation.
  EXPECT_EQ(def->searchFlag, 0);
  ASSERT_NE(def->searchPattern, nullptr);
  ASSERT_NE(def->searchBuffer, nullptr);
  const int *flags = static_cast<const int *>(def->searchBuffer);
  std::vector<int> seen(flags, flags + structure->atomCount);
  // The structure's atoms are C, Cl, C, I, C, Br at indexes 0 to 5. The parts Cl and Br flag
  // indexes 1 and 5, while iodine at index 3 stays 0, which agrees with the two hits C-Cl and
  // C-Br.
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 0, 0, 0, 1}));
}

}  // namespace
