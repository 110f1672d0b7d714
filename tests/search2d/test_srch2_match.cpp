// Atom classes, group atoms, leaf tests, query lists, the trivial symmetry
// check and the stereo checks of complete mappings.
#include "srch2_test_support.h"
#include "support/shared_data.h"

namespace {

struct Case {
  const char *pattern;
  const char *structure;
  int hits;
};

DbSrch2SrchCtrl with(int hitMode, int generic = 0, int exclusive = 0) {
  DbSrch2SrchCtrl ctrl;
  memset(&ctrl, 0, sizeof(ctrl));
  ctrl.hitMode = hitMode;
  ctrl.genericMatching = generic;
  ctrl.exclusiveGroupAtoms = exclusive;
  ctrl.compareCharges = 1;
  ctrl.compareIsotopes = 1;
  return ctrl;
}

class Srch2MatchTest : public Srch2Test {
 protected:
  void expectHits(const Case *cases, size_t n, DbSrch2SrchCtrl ctrl) {
    for (size_t i = 0; i < n; ++i) {
      const Case &c = cases[i];
      DbSrch2Hits *hits = search(c.pattern, c.structure, ctrl);
      ASSERT_NE(hits, nullptr) << c.pattern << " in " << c.structure;
      EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), c.hits) << c.pattern << " in " << c.structure;
      EXPECT_FALSE(UTL_ERROR_IS_SET()) << c.pattern << " in " << c.structure;
    }
  }
};

TEST_F(Srch2MatchTest, GenericAtomsFollowTheClassTable) {
  const Case plain[] = {
      {"Hev", "C", 1},   {"Hev", "C(H)(H)H", 1}, {"Any", "C(H)(H)H", 4}, {"HevCl", "CCl", 1},
      {"Hev", "CR1", 1}, {"Any", "CX1", 1},      {"Hev", "CAny", 1},     {"Any", "CHev", 2},
  };
  expectHits(plain, sizeof plain / sizeof *plain, with(4));
  // Word 9: generic pattern atoms take group atoms and any generic atom unseen.
  const Case generic[] = {
      {"Hev", "CR1", 2}, {"Hev", "CX1", 2}, {"Any", "CRx1", 2}, {"Hev", "CAny", 2}, {"Hev[+1]", "C[+1]Any", 2},
  };
  expectHits(generic, sizeof generic / sizeof *generic, with(4, 1));
}

TEST_F(Srch2MatchTest, GroupAtomsAbsorbFragments) {
  DbSrch2Hits *hits = search("C(=O)OR", "CC(=O)OCC", with(0));
  ASSERT_NE(hits, nullptr);
  ASSERT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 1);
  // R (pattern atom 4) maps to both ethyl carbons, the attachment atom first.
  ASSERT_EQ(DB_SRCH2_GET_ATOM_MAPPING_COUNT(4, hits, 0), 2);
  EXPECT_EQ(DB_SRCH2_GET_ATOM_MAPPING(4, hits, 0, 0), 5);
  EXPECT_EQ(DB_SRCH2_GET_ATOM_MAPPING(4, hits, 0, 1), 6);

  const Case cases[] = {
      {"NR", "C[1]CCNC@1", 0},  // the substituent closes a ring back onto N
      {"NX", "C[1]CCNC@1", 2},  // X accepts two boundary bonds (either ring neighbour)
      {"NR", "CCN", 1},        {"OX", "CO", 1}, {"CR1", "CR2", 1},  // word 23 clear: classes only
      {"CR1", "CX1", 0},
  };
  expectHits(cases, sizeof cases / sizeof *cases, with(0));
  const Case exclusive[] = {{"CR1", "CR1", 1}, {"CR1", "CR2", 0}};
  expectHits(exclusive, sizeof exclusive / sizeof *exclusive, with(0, 0, 1));
}

TEST_F(Srch2MatchTest, RxGroupsShareBridgingFragments) {
  // The C6-C7 bridge of the ring leaves at N1 and O5: one Rx atom alone
  // cannot take it, two Rx atoms at its two ends can.
  const char *ring = "N[1]CCCOCC@1";
  const Case cases[] = {
      {"Rx1NCCCO", ring, 0}, {"Rx1NCCCORx2", ring, 1},
      {"X1NCCCO", ring, 1},  {"Rx1NCC", "NCC", 0},  // nothing left to absorb
      {"Rx1NCC", "CNCC", 1},
  };
  expectHits(cases, sizeof cases / sizeof *cases, with(0));
}

TEST_F(Srch2MatchTest, GroupLeavesCountOverTheFragment) {
  const Case cases[] = {
      {"CX[htc=1]", "CCOC", 3},   {"CX[htc=1]", "CCCC", 0}, {"CX[hac=3]", "CCCC", 2},
      {"NX[f]", "C[1]CCNC@1", 0}, {"OX[f]", "CO", 1},       {"CX[MW=27-29]", "CCO", 1},
  };
  expectHits(cases, sizeof cases / sizeof *cases, with(0));
}

TEST_F(Srch2MatchTest, ChoiceRespectsOccursRange) {
  const Case cases[] = {
      {"CG1{G1:Cl,Br}", "CBr", 1},
      {"CG1{G1:Cl,Br}", "CI", 0},
      {"G1CCG1{G1:Cl,Br}", "BrCCBr", 2},
  };
  expectHits(cases, sizeof cases / sizeof *cases, with(0));
  // A part with an OCCURS range reads as a list; the compiled definition is
  // turned back into a simple choice to test the range on a choice.
  struct Occurs {
    const char *structure;
    int hits;
  } occurs[] = {{"ClCCBr", 2}, {"BrCCBr", 0}, {"ClCCCl", 0}};  // occurs=1: exactly one Br
  for (const Occurs &o : occurs) {
    CtTable *p = kpx("G1CCG1{G1:Cl,Br<occurs=1>}");
    DbSrch2SrchCtrl ctrl = with(0);
    DbSrch2Pattern *pattern = open(p, &ctrl);
    ASSERT_NE(pattern, nullptr);
    MarkushDef *def = p->atoms[0].markushDef;
    ASSERT_NE(def, nullptr);
    def->markushClass = MarkushClassSimpleChoice;
    DbSrch2Hits *hits = keep(DB_SRCH2_SEARCH_PATTERN(pattern, kpx(o.structure), 0));
    ASSERT_NE(hits, nullptr);
    EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), o.hits) << o.structure;
  }
}

TEST_F(Srch2MatchTest, AtomLeafTests) {
  const Case cases[] = {
      {"C[tbo=4]", "C[1]:C:C:C:C:C:@1C", 1},  // two aromatic bonds and one single
      {"C[tbo=F](:C)(:C)C", "C[1]:C:C:C:C:C:@1C", 2},
      {"C[I=12]", "CC", 2},  // the nominal mass matches an unlabelled atom
      {"C[I=13]", "CC", 0},
      {"C[I=0]", "C[I=13]C", 1},
      {"C[I=0]", "C[I=12]C", 2},
      {"C[+1]", "C[+1]C", 1},
      {"N[hc=2]", "NC", 0},
      {"C[!R]", "C[1]CC@1C", 1},
      {"C[rbc=2]", "C[1]CC@1C", 3},
      {"C[hac=97]", "C", 0},
  };
  expectHits(cases, sizeof cases / sizeof *cases, with(0));
  // Word 1 = 0: every charge, fractional-charge and spin leaf holds.
  DbSrch2SrchCtrl noCharges = with(0);
  noCharges.compareCharges = 0;
  const Case charges[] = {{"C[+1]", "C", 1}, {"C[fcharge=0.5]", "C", 1}, {"C[spin=d]", "C", 1}, {"C[-2]", "C[+1]", 1}};
  expectHits(charges, sizeof charges / sizeof *charges, noCharges);
  // A structure bond whose expression holds an OR matches no leaf.
  const Case orBonds[] = {{"C-[R]C", "C-[R|rc=x]C", 0}, {"C~C", "C-[R|rc=x]C", 2}};
  expectHits(orBonds, sizeof orBonds / sizeof *orBonds, with(0));
}

TEST_F(Srch2MatchTest, HitModeOneReducesTerminalAtoms) {
  const Case cases[] = {
      {"CH", "C(H)(H)(H)C(H)(H)H", 2},  // one hit per carbon, not three
      {"CH", "C(H)(H)H", 1},
      {"Cl", "Cl.Cl.Cl", 1},  // isolated atoms
  };
  expectHits(cases, sizeof cases / sizeof *cases, with(1));
  const Case all[] = {{"CH", "C(H)(H)H", 3}};
  expectHits(all, 1, with(0));
}

TEST_F(Srch2MatchTest, QueryLists) {
  const Case cases[] = {
      {"Any[IS=Hev]", "HC(H)(H)H", 1}, {"Any[IS=C]", "HCO", 1}, {"Any[NOT=C]", "HCO", 2},
      {"C[IS=CO]", "CCO", 1},          {"C[NOT=CO]", "CCO", 1}, {"C[IS=CO,CN]", "NCCO", 2},
  };
  expectHits(cases, sizeof cases / sizeof *cases, with(0));
}

TEST_F(Srch2MatchTest, MultiAtomMarkushInQueryListFails) {
  // The reader keeps definitions out of query lists: link an in-line macro
  // of two atoms into the one-atom query by hand.
  CtTable *macro = kpx("G1{G1:CC}");
  DbSrch2SrchCtrl ctrl = with(0);
  ASSERT_NE(open(macro, &ctrl), nullptr);
  MarkushDef *def = macro->atoms[0].markushDef;
  ASSERT_NE(def, nullptr);
  CtTable *p = kpx("C[IS=C]");
  CtTable *s = kpx("CC");
  ASSERT_EQ(p->atoms[0].attrCount, 1);
  CtTable *query = p->atoms[0].attrs[0].value.isNot->query;
  CtAtom *q = &query->atoms[0];
  q->atomClass = CtAtomMarkushRef;
  q->classValue.name = nullptr;
  q->markushDef = def;
  q->markushDefSerial = def->serial;
  capture();
  DbSrch2Hits *hits = keep(DB_SRCH2_SEARCH(p, s, &ctrl));
  captured();
  EXPECT_EQ(hits, nullptr);
  EXPECT_TRUE(UTL_ERROR_IS("MULTI-ATOM-MARKUSH"));
  EXPECT_STREQ(UTL_ERROR_GET_MESSAGE(), "Markush \"IN-LINE\" in Qualifier list resolves to more than one atom.\n");
  // Unlink before the CTs go.
  q->atomClass = CtAtomElement;
  q->classValue.number = 6;
  q->markushDef = nullptr;
}

TEST_F(Srch2MatchTest, StereoCheckNeedsTheNonIsomericForm) {
  CtTable *p = kpx("C[:s=N](F)(Cl)Br");
  CtTable *s = kpx("C[:s=R](F)(Cl)Br");
  DbSrch2SrchCtrl ctrl = with(0);
  ctrl.stereoMode = 1;
  capture();
  DbSrch2Hits *hits = keep(DB_SRCH2_SEARCH_STRUCTURE(p, s, &ctrl));
  EXPECT_EQ(captured(), "ERROR: Structure not normalized in dbSrch2SearchCheckStereo.\n");
  EXPECT_EQ(hits, nullptr);
}

TEST_F(Srch2MatchTest, RelativeGroupPairingsInModeFour) {
  // Centres 1 and 2 form pattern group 1, centres 3 and 4 group 2; the
  // structure pairs them crosswise, so each pattern group meets both
  // structure groups: a single four-cycle of pairings.
  const char *pattern = "ClC[s=N*1](F)C[s=N*1](F)C[s=N*2](F)C[s=N*2](F)Br";
  const Case cases[] = {
      {pattern, "ClC[s=N*1](F)C[s=N*2](F)C[s=N*1](F)C[s=N*2](F)Br", 1},  // all same
      {pattern, "ClC[s=N*1](F)C[s=N*2](F)C[s=N*1](F)C[s=I*2](F)Br", 0},  // same, same, same, inverted
      {pattern, "ClC[s=N*1](F)C[s=N*2](F)C[s=I*1](F)C[s=I*2](F)Br", 1},  // two inverted
  };
  DbSrch2SrchCtrl ctrl = with(0);
  ctrl.stereoMode = 4;
  ctrl.compareChirality = 1;
  expectHits(cases, sizeof cases / sizeof *cases, ctrl);
}

TEST_F(Srch2MatchTest, StructureGroupTableStartsEmptyForEachSearch) {
  // Three structures of 60 relative groups each (two centres per group):
  // together they would overflow the 100-entry table if it were kept.
  DbSrch2SrchCtrl ctrl = with(0);
  ctrl.stereoMode = 4;
  ctrl.compareChirality = 1;
  DbSrch2Pattern *pattern = open(kpx("BrC[s=N*1](Cl)F.IC[s=N*1](Cl)F"), &ctrl);
  ASSERT_NE(pattern, nullptr);
  for (int first : {1, 101, 201}) {
    std::string text;
    for (int g = first; g < first + 60; ++g) {
      if (g > first) text += ".";
      text += "BrC[s=N*" + std::to_string(g) + "](Cl)F.IC[s=N*" + std::to_string(g) + "](Cl)F";
    }
    DbSrch2Hits *hits = keep(DB_SRCH2_SEARCH_PATTERN(pattern, kpx(text.c_str()), 0));
    ASSERT_NE(hits, nullptr);
    EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 60 * 60) << "groups from " << first;
  }
}

TEST_F(Srch2MatchTest, FinalStereoCheckComparesParities) {
  const Case cases[] = {
      {"C[s=N](F)(Cl)Br", "C[s=N](F)(Cl)Br", 1}, {"C[s=N](F)(Cl)Br", "C[s=I](F)(Cl)Br", 0},
      {"C[s=N](F)(Cl)Br", "C(F)(Cl)Br", 0},      {"FC=[S=N]CCl", "FC=[S=N]CCl", 1},
      {"FC=[S=N]CCl", "FC=[S=I]CCl", 0},
  };
  DbSrch2SrchCtrl ctrl = with(4);
  ctrl.stereoMode = 1;
  ctrl.compareChirality = 1;
  ctrl.compareBondStereo = 1;
  expectHits(cases, sizeof cases / sizeof *cases, ctrl);
  // Mode 3 with chirality off compares only the double bond.
  ctrl.stereoMode = 3;
  ctrl.compareChirality = 0;
  const Case bondsOnly[] = {{"C[s=N](F)(Cl)Br", "C[s=I](F)(Cl)Br", 1}, {"FC=[S=N]CCl", "FC=[S=I]CCl", 0}};
  expectHits(bondsOnly, sizeof bondsOnly / sizeof *bondsOnly, ctrl);
}

TEST_F(Srch2MatchTest, MarkushPartsAreSearchedAtTheCandidate) {
  const Case cases[] = {
      {"CG1{G1:C}", "CC", 2},  // macro of one carbon: the shortcut
      {"CG1{G1:C}", "CN", 0},
      {"NG1{G1:C(=O)O}", "NC(=O)O", 1},  // rooted at the part's first attachment atom
      {"NG1{G1:C(=O)O}", "NC(=O)N", 0},
      {"NG1{G1:C(=O)O,C#N}", "NC#N", 1},  // a list: the matching part
      {"NG1{G1:C(=O)O,C#N}", "NC(=O)O.NC#N", 2},
      {"NG1{G1:C(=O)O,C#N}", "NC=N", 0},
      {"NG1C{G1:C(=O)O}", "NC(=O)OC", 1},  // the rest attaches at the second attachment atom
      {"NG1C{G1:C(=O)O}", "NC(=O)O", 0},
  };
  expectHits(cases, sizeof cases / sizeof *cases, with(0));
}

// Atoms bound to the standard Het keep their link when the global
// definitions are released: the search takes them as unbound, as pattern
// and as structure. In a child process, since the release would take the
// standard definitions from every later test.
TEST(Srch2ReleasedDefinitions, ReferencesToReleasedDefinitionsAreUnbound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        DB_CT_UTL_INIT_MARKUSH_DEFS();
        CtTable *hetPattern = DB_IMPORT_KPX("CCHet");
        CtTable *hetStructure = DB_IMPORT_KPX("CCHet");
        CtTable *ethanol = DB_IMPORT_KPX("CCO");
        CtTable *ethane = DB_IMPORT_KPX("CC");
        DB_CT_MARKUSH_FREE_DEFS();
        DbSrch2SrchCtrl ctrl = with(0);
        DbSrch2Hits *asStructure = DB_SRCH2_SEARCH(ethane, hetStructure, &ctrl);
        int structureHits = asStructure != nullptr ? DB_SRCH2_GET_HIT_COUNT(asStructure) : -1;
        DB_SRCH2_FREE_HITS(asStructure);
        UTL_ERROR_CLEAR();
        DbSrch2Hits *asPattern = DB_SRCH2_SEARCH(hetPattern, ethanol, &ctrl);
        bool refused = asPattern == nullptr && UTL_ERROR_IS("UNDEFINED_MARKUSH");
        fprintf(stderr, "structure hits %d, pattern refused %d\n", structureHits, refused);
        std::exit(structureHits == 2 && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "structure hits 2, pattern refused 1");
}

// A reference whose definitions were released binds anew in the namespace it
// was read in, not to a definition of the same name elsewhere.
TEST(Srch2ReleasedDefinitions, StaleReferencesRebindInTheirOwnNamespace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto promote = [](const char *text) {
          CtTable *defs = DB_IMPORT_KPX(text);
          DB_CT_MARKUSH_PROMOTE_DEFS(defs);
          DB_CT_DELETE_CT(defs);
        };
        auto hits = [](CtTable *pattern, const char *target) {
          CtTable *structure = DB_IMPORT_KPX(target);
          DbSrch2SrchCtrl ctrl = with(0);
          DbSrch2Hits *found = DB_SRCH2_SEARCH(pattern, structure, &ctrl);
          int count = found != nullptr ? DB_SRCH2_GET_HIT_COUNT(found) : -1;
          DB_SRCH2_FREE_HITS(found);
          DB_CT_DELETE_CT(structure);
          UTL_ERROR_CLEAR();
          return count;
        };
        DB_CT_UTL_INIT_MARKUSH_DEFS();
        promote("{@lib:G:N}");
        CtTable *pattern = DB_IMPORT_KPX("{@lib}G{@}C");
        DB_CT_MARKUSH_FREE_DEFS();
        promote("{G:N}");
        promote("{@lib:G:O}");
        fprintf(stderr, "oxygen %d, nitrogen %d\n", hits(pattern, "OC"), hits(pattern, "NC"));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "oxygen 1, nitrogen 0");
}

TEST_F(Srch2MatchTest, StereoAtomsCountAttachmentPoints) {
  // A Markush part F-C=C-Cl whose second atom is also an attachment point.
  CtTable *ct = kpx("FC=CCl");
  int ids[1] = {2}, valences[1] = {1};
  char *message = nullptr;
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtValenceMap, 1, ids, valences, &message), 0);
  int a[2], b[2];
  ASSERT_EQ(DB_CT_UTL_GET_STEREO_ATOMS(ct, 1, 2, a, b), 1);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[1], ct->atomCount + 0);  // the map entry stands for the outside neighbour
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[1], -1);
}

// Messy real data: the full search and a bare run of the search level (no
// count pre-filter) must find a hit in the same molecules.
TEST_F(Srch2MatchTest, QueryTermsOverNciAgreeWithoutPreFilter) {
  KPX_SKIP_WITHOUT_SHARED_DATA("nci5k.kpx");
  std::vector<std::string> molecules = kpxtest::sharedDataLines("nci5k.kpx");
  const char *texts[] = {"N[+1]",       "O[-1]N",    "C[R;hc=1]",     "N[hc=2]C",
                         "C[IS=CO,CN]", "O[NOT=OC]", "Hev[hac=3;!R]", "CX[htc>=2]"};
  std::vector<DbSrch2Pattern *> compiled;
  for (const char *text : texts) {
    CtTable *ct = kpx(text);
    ASSERT_NE(ct, nullptr) << text;
    DbSrch2SrchCtrl ctrl = with(0);
    ctrl.maxHits = 1;
    compiled.push_back(open(ct, &ctrl));
    ASSERT_NE(compiled.back(), nullptr) << text;
  }
  std::vector<int> full(compiled.size(), 0), bare(compiled.size(), 0);
  for (const std::string &text : molecules) {
    CtTable *ct = DB_IMPORT_KPX(text.c_str());
    if (ct == nullptr) {
      UTL_ERROR_CLEAR();
      continue;
    }
    ASSERT_EQ(DB_SRCH2_INIT_STRUCTURE(ct, 0), 1) << text;
    for (size_t i = 0; i < compiled.size(); ++i) {
      DbSrch2Pattern *pattern = compiled[i];
      for (int a = 0; a < ct->atomCount; ++a) ct->atoms[a].extendedConnectivity = 0;
      DbSrch2Hits *hits = DB_SRCH2_ALLOC_HITS(pattern->patternCt->atomCount, pattern->patternCt->bondCount);
      ASSERT_EQ(SRCH2_AllocMapping(&pattern->state.mapping, ct->atomCount, pattern->patternCt), 1);
      DbSrch2TreeNode *cursor = pattern->tree;
      int level = 0, unwind = 0;
      EXPECT_EQ(SRCH2_SEARCH_LEVEL(&cursor, ct, &level, pattern->nodeCount, &pattern->ctrl, hits, &unwind,
                                   pattern->leadingNonCovering, pattern->patternCt, &pattern->state, nullptr, 0),
                1)
          << texts[i] << " in " << text;
      SRCH2_FreeMapping(&pattern->state.mapping);
      bare[i] += DB_SRCH2_GET_HIT_COUNT(hits) > 0;
      DB_SRCH2_FREE_HITS(hits);
      // The driver's search also releases the query-list caches.
      hits = DB_SRCH2_SEARCH_PATTERN(pattern, ct, 1);
      ASSERT_NE(hits, nullptr) << texts[i] << " in " << text;
      full[i] += DB_SRCH2_GET_HIT_COUNT(hits) > 0;
      DB_SRCH2_FREE_HITS(hits);
    }
    DB_CT_DELETE_CT(ct);
  }
  for (size_t i = 0; i < compiled.size(); ++i) {
    EXPECT_EQ(full[i], bare[i]) << texts[i];
    EXPECT_GT(full[i], 0) << texts[i];
  }
}

}  // namespace
