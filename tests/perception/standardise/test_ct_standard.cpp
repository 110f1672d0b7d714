// Standardisation: rule files with rule sets, the rule records read from a
// line, and the application with first-hit rewriting, deletion and the atom
// map.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"
#include "standard_test_support.h"

namespace {

// Drives the standardisation rules from their text to the changed molecule. A test writes rule
// lines to a temporary file, loads them into a context, applies the context to an imported
// molecule and checks the number of changes together with the resulting atoms, bonds or text. A
// rule is a pair of patterns on one line: the first is searched for, the second says what the hit
// becomes. Contexts, tables and atom maps are released by the test that made them, since the heap
// check covers each test.
class Standard : public HeapCheckedTest {
 protected:
  // Module state of the searches and of the default context lives for the
  // process: made before the heap is counted.
  void SetUp() override {
    // The static is initialised by the first set-up in the process, and later tests skip the
    // lambda. It applies a rule of its own and then the default rules, so both ways have run once
    // before heap checking starts.
    static bool warm = [] {
      CtTable *ct = DB_IMPORT_KPX("CCO[-1]");
      StandardContext *context = contextOf("O[-1]C O[+0](C)H\n");
      DB_CT_STANDARD_CONTEXT(ct, context, nullptr);
      DB_CT_STANDARD(ct, nullptr);
      DB_CT_STANDARD_FREE_CONTEXT(context);
      DB_CT_DELETE_CT(ct);
      UTL_ERROR_CLEAR();
      return true;
    }();
    (void)warm;
    HeapCheckedTest::SetUp();
  }
  // A rule file of the given lines in the test's temporary directory.
  static std::string ruleFile(const std::string &lines) {
    // One file per process: the test programs run side by side.
    std::string path = ::testing::TempDir() + "/standard_rules_" + std::to_string(getpid()) + ".defs";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out for reading.
    std::ofstream(path) << lines;
    return path;
  }
  static StandardContext *contextOf(const std::string &lines) {
    const std::string path = ruleFile(lines);
    StandardContext *context = DB_CT_STANDARD_INIT(path.c_str(), nullptr);
    // The file goes as soon as loading returns, whether or not it succeeded; tests work with the
    // context from here on.
    std::remove(path.c_str());
    return context;
  }
  static std::string text(CtTable *ct) { return standardtest::text(ct); }
  // Applies the rules to the text: the changes and the text of the result.
  static std::pair<int, std::string> applied(StandardContext *context, const char *kpx) {
    CtTable *ct = DB_IMPORT_KPX(kpx);
    // Starts at -1, so a count of 0 in the result was written by the call.
    int changes = -1;
    EXPECT_EQ(DB_CT_STANDARD_CONTEXT(ct, context, &changes), 1) << kpx;
    std::string result = text(ct);
    DB_CT_DELETE_CT(ct);
    return {changes, result};
  }
  // Takes a 1-based atom number. An atom without the charge attribute counts as 0, the same as one
  // with an explicit zero, so both forms of neutral pass.
  static int charge(CtTable *ct, int atom) {
    const CtAtom &a = ct->atoms[atom - 1];
    for (int i = 0; i < a.attrCount; ++i)
      if (a.attrs[i].code == CtAtomFormalCharge) return a.attrs[i].value.i;
    return 0;
  }
};

TEST_F(Standard, RuleSetsHoldTheirRulesAndTheMainTableTheRest) {
  // Lists of set names end with a null pointer.
  const char *names[] = {"x", nullptr};
  struct Case {
    const char *file;
    // CCO[-1] can be hit by the oxygen rule but not by the nitrogen rule, so the two counts tell
    // whether the oxygen rule went to the main table or to set x.
    int mainChanges;  // DB_CT_STANDARD_CONTEXT on CCO[-1]
    int setChanges;   // set "x"
  } cases[] = {
      {"#@RULE_SET x\nO[-1]C O[+0](C)H\n#@END_SET\n", 0, 1},
      // "#@END_SET " with a trailing blank is a comment: the set goes on.
      {"#@RULE_SET x\nN[+1]H N[+0]\n#@END_SET \nO[-1]C O[+0](C)H\n", 0, 1},
      {"O[-1]C O[+0](C)H\n#@RULE_SET x\nN[+1]H N[+0]\n#@END_SET\n", 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    StandardContext *context = contextOf(c.file);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(applied(context, "CCO[-1]").first, c.mainChanges);
    // applied() changed and deleted a table of its own, so the set is tried on a newly imported
    // molecule that still has its charge.
    CtTable *ct = DB_IMPORT_KPX("CCO[-1]");
    int changes = -1;
    EXPECT_EQ(DB_CT_STANDARD_CONTEXT_BY_RULESET(ct, context, &changes, names), 1);
    EXPECT_EQ(changes, c.setChanges);
    DB_CT_DELETE_CT(ct);
    DB_CT_STANDARD_FREE_CONTEXT(context);
  }
}

TEST_F(Standard, RefusedLinesFailTheFileWithTheirMessage) {
  struct Case {
    const char *file;
    const char *message;
    // False just for the bonding mismatch. There the first rule is sound and the second has bonds
    // 1-2, 2-3, 2-4 against 1-2, 1-3, 3-4; the message calls it row 1, so rows count from 0.
    bool loadMessage = true;  // the file's own message follows the line's
  } cases[] = {
      {"#@RULE_SET x\n#@RULE_SET y\n", "New rule set declaration <y> found while processing rule set x\n"},
      {"OC OC(H)H\n", "The number of hydogens differ by more than one atoms in the two KPXs:\nOC\nOC(H)H\n"},
      {"OC OCC\n", "The number of heavy atoms are different in the two KPXs:\nOC\nOCC\n"},
      {"OCC\n", "standard.defs:second kpx not found for kpx:OCC\n"},
      {"OC(C)C OC(C\n", "Failed parsing standard.defs kpxs:OC(C)C OC(C\n"},
      {"CC C[+0]C\nOC(C)C C(O)CC\n", "The bonding pattern is not consistent between the  KPXs on row 1\n", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    capture();
    StandardContext *context = contextOf(c.file);
    std::string err = captured();
    // One refused line gives no context at all, even when a good rule stands before it.
    EXPECT_EQ(context, nullptr);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(err.find("for standardization rules.\n") != std::string::npos, c.loadMessage) << err;
    UTL_ERROR_CLEAR();
  }
  capture();
  EXPECT_EQ(DB_CT_STANDARD_INIT("/nonexistent/rules.defs", nullptr), nullptr);
  EXPECT_EQ(captured(), "Failed to load filename /nonexistent/rules.defs for standardization rules.\n");
  // A file that cannot be opened is reported on stderr and by the null result, but leaves no error
  // set.
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST_F(Standard, HydrogenAndBondChangesFollowTheSecondPattern) {
  struct Case {
    const char *rule;
    const char *molecule;
    // Each hit counts once. CN[+1]H3 gives 1 and not 3, because the first removal also takes the
    // charge away and the nitrogen no longer matches N[+1]H.
    int changes;
    const char *result;
  } cases[] = {
      {"O[-1]C O[+0](C)H", "CCO[-1]", 1, "CCOH"},     // one more H: added
      {"N[+1]H N[+0]", "CN[+1]H3", 1, "CNH2"},        // one less: removed
      {"N-N N=N", "CNNC", 1, "CN=NC"},                // single to double
      {"N~[type=1|type=2]N N=N", "CNNC", 0, "CNNC"},  // an OR of types: no change
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rule);
    StandardContext *context = contextOf(std::string(c.rule) + "\n");
    ASSERT_NE(context, nullptr);
    CtTable *expected = DB_IMPORT_KPX(c.result);
    std::pair<int, std::string> got = applied(context, c.molecule);
    EXPECT_EQ(got.first, c.changes);
    // applied() returns text, so the result is imported again to be renumbered. Without that, a
    // hydrogen appended at the end would differ from the expected text by its place alone.
    CtTable *result = DB_IMPORT_KPX(got.second.c_str());
    DB_CT_UNIQ(result);
    DB_CT_UNIQ(expected);
    EXPECT_EQ(text(result), text(expected));
    DB_CT_DELETE_CT(result);
    DB_CT_DELETE_CT(expected);
    DB_CT_STANDARD_FREE_CONTEXT(context);
  }
}

TEST_F(Standard, MisspeltRuleSetEndsTheListAfterTheFirst) {
  StandardContext *context =
      contextOf("#@RULE_SET acids\nO[-1]C O[+0](C)H\n#@END_SET\n#@RULE_SET bases\nN[+1]H N[+0]\n#@END_SET\n");
  ASSERT_NE(context, nullptr);
  // The middle name is misspelt. The last one names a set that exists, so it shows whether the
  // search goes on behind an unknown name.
  const char *names[] = {"acids", "basse", "bases", nullptr};
  CtTable *ct = DB_IMPORT_KPX("OCC(=O)O[-1].CN[+1]H3");
  int changes = -1;
  capture();
  // The call still succeeds, and the sets before the unknown name have been applied.
  EXPECT_EQ(DB_CT_STANDARD_CONTEXT_BY_RULESET(ct, context, &changes, names), 1);
  EXPECT_EQ(captured(), "Rule <basse> not found.\n");
  // The acid oxygen is the one change. The nitrogen keeps its charge although "bases" would have
  // neutralised it.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(text(ct).find("O[-1]"), std::string::npos);
  EXPECT_NE(text(ct).find("N[+1]"), std::string::npos);
  DB_CT_DELETE_CT(ct);
  DB_CT_STANDARD_FREE_CONTEXT(context);
  StandardContext *plain = contextOf("O[-1]C O[+0](C)H\n");
  ct = DB_IMPORT_KPX("CC");
  capture();
  // With a context that has no sets at all the call fails, unlike with a single unknown name among
  // known sets.
  EXPECT_EQ(DB_CT_STANDARD_CONTEXT_BY_RULESET(ct, plain, &changes, names), 0);
  EXPECT_EQ(captured(), "There are no rules sets defined in the provided context\n");
  DB_CT_DELETE_CT(ct);
  DB_CT_STANDARD_FREE_CONTEXT(plain);
}

TEST_F(Standard, DefaultContextIsMadeOnce) {
  capture();
  DB_CT_STANDARD_INIT_DEFAULT(nullptr, nullptr);  // 1, or 0 when an earlier call made it
  // Throws away what the first call printed, since that depends on whether the context already
  // existed. The next capture then holds the second call's message alone.
  captured();
  capture();
  EXPECT_EQ(DB_CT_STANDARD_INIT_DEFAULT(nullptr, nullptr), 0);
  EXPECT_EQ(captured(), "DB_CT_STANDARD() default context already set.\n");
}

TEST_F(Standard, NeutralisingRuleAppliesOncePerOccurrence) {
  StandardContext *context = contextOf("# acids\nO[-1]C O[+0](C)H\n");
  // Three charged oxygens, two in the first fragment and one on the ring, so a rule that stopped
  // after its first hit or first fragment would show in the count.
  CtTable *ct = DB_IMPORT_KPX("O[-1]C(=O)CCC(=O)O[-1].O[-1]C[1]:CH:CH:CH:CH:CH:@1");
  const int atoms = ct->atomCount;
  int changes = 0;
  EXPECT_EQ(DB_CT_STANDARD_CONTEXT(ct, context, &changes), 1);
  EXPECT_EQ(changes, 3);
  // Every change appends one hydrogen, so the table grows by three atoms.
  EXPECT_EQ(ct->atomCount, atoms + 3);
  for (int a = 1; a <= ct->atomCount; ++a) EXPECT_EQ(charge(ct, a), 0) << a;
  DB_CT_DELETE_CT(ct);
  DB_CT_STANDARD_FREE_CONTEXT(context);
}

TEST_F(Standard, AtomMapDropsRemovedHydrogensAndOmitsAddedOnes) {
  StandardContext *context = contextOf("N[+1]H N[+0]\nO[-1]C O[+0](C)H\n");
  // C1 N2 H3 C4 C5: the hydrogen goes, the atoms behind it move up.
  CtTable *ct = DB_IMPORT_KPX("CN[+1]H(C)C");
  int *map = nullptr, changes = 0;
  EXPECT_EQ(DB_CT_STANDARD_MAP(ct, &changes, &map, context), 1);
  ASSERT_NE(map, nullptr);
  // Entry 0 holds the old atom count, here 5, and entry i the new number of old atom i, or -1 if
  // it was removed. With atom 3 gone, old 4 and 5 become 3 and 4.
  EXPECT_EQ(std::vector<int>(map, map + 6), (std::vector<int>{5, 1, 2, -1, 3, 4}));
  EXPECT_EQ(ct->atomCount, 4);
  EXPECT_EQ(DeleteStack.count, 1);
  UTL_DMEM_FREE(map, __FILE__, __LINE__);
  DB_CT_DELETE_CT(ct);
  // An added hydrogen is appended with coordinates and left out of the map.
  ct = DB_IMPORT_KPX("CO[-1]<coord2d=(0,0),(1.5,0)>");
  EXPECT_EQ(DB_CT_STANDARD_MAP(ct, &changes, &map, context), 1);
  // The map still has two entries behind its count, one for each old atom. The new atom 3 has no
  // old number, so nothing refers to it.
  EXPECT_EQ(std::vector<int>(map, map + 3), (std::vector<int>{2, 1, 2}));
  ASSERT_EQ(ct->atomCount, 3);
  double *points = nullptr;
  int count = 0;
  ASSERT_NE(DB_CT_GET_CT_ATTR(ct, CtCtCoord2d, &points, &count), 0);
  // There must be one point per atom, the new hydrogen included, before its coordinates are read.
  ASSERT_EQ(count, 3);
  // A point takes three doubles, so the third atom starts at index 6. The oxygen sits at (1.5, 0),
  // and the sum of the distances in x and y must be more than 0.1.
  EXPECT_GT(std::abs(points[6] - 1.5) + std::abs(points[7]), 0.1);  // away from its oxygen
  UTL_DMEM_FREE(map, __FILE__, __LINE__);
  DB_CT_DELETE_CT(ct);
  DB_CT_STANDARD_FREE_CONTEXT(context);
}

TEST_F(Standard, BondStereoStaysOnlyOnDoubleBonds) {
  struct Case {
    const char *rule;
    const char *molecule;
    bool keeps;
  } cases[] = {{"C=C C-C", "FC=CF", false}, {"C-C C=C", "FCCF", true}, {"C=C C#C", "FC=CF", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rule);
    StandardContext *context = contextOf(std::string(c.rule) + "\n");
    CtTable *ct = DB_IMPORT_KPX(c.molecule);
    // Bond 2 is the middle one in both molecules. The value is set by hand even on the single bond
    // of FCCF, so each rule starts with a stereo value that it can keep or drop.
    ASSERT_TRUE(DB_CT_SET_BOND_ATTR_BOND_STEREO(ct, 2, CtBondStereoE));
    int changes = 0;
    EXPECT_EQ(DB_CT_STANDARD_CONTEXT(ct, context, &changes), 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(DB_CT_BOND_ATTR_EXISTS(ct, 2, CtBondStereo) != 0, c.keeps);
    DB_CT_DELETE_CT(ct);
    DB_CT_STANDARD_FREE_CONTEXT(context);
  }
}

TEST_F(Standard, EqualUserValueIsNoChange) {
  // The bare O matches the atom before and after the tag is set. The rule comes to an end because
  // writing an equal value is no change, not because the pattern stops matching.
  StandardContext *context = contextOf("O O[tag=acid]\n");
  EXPECT_EQ(applied(context, "CO").first, 1);  // set once, then equal: no repeat
  EXPECT_EQ(applied(context, "CO[tag=acid]").first, 0);
  EXPECT_EQ(applied(context, "CO[tag=base]").first, 1);
  DB_CT_STANDARD_FREE_CONTEXT(context);
}

TEST_F(Standard, EmptyTableChangesNothing) {
  // A file with comments alone is valid and gives a context without rules.
  StandardContext *context = contextOf("# nothing but comments\n");
  ASSERT_NE(context, nullptr);
  CtTable *ct = DB_IMPORT_KPX("C[1]CCCCC@1");
  const int ringLevel = ct->ringLevel;
  int *map = nullptr, changes = -1;
  EXPECT_EQ(DB_CT_STANDARD_MAP(ct, &changes, &map, context), 1);
  EXPECT_EQ(changes, 0);
  // The map is filled even when nothing changed: the count 6, then each atom mapped to itself.
  EXPECT_EQ(std::vector<int>(map, map + 7), (std::vector<int>{6, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(ct->ringLevel, ringLevel);  // not prepared for searching
  UTL_DMEM_FREE(map, __FILE__, __LINE__);
  DB_CT_DELETE_CT(ct);
  // A null table is refused with 0, with the map and the context left out as well.
  EXPECT_EQ(DB_CT_STANDARD_MAP(nullptr, &changes, nullptr, nullptr), 0);
  DB_CT_STANDARD_FREE_CONTEXT(context);
}

TEST_F(Standard, RuleThatStillMatchesItsResultIsCapped) {
  // The carbon that gains a hydrogen still matches the bare C of the first rule, so nothing in the
  // molecule itself would end the repetition.
  StandardContext *context = contextOf("C CH\nO[-1]C O[+0](C)H\n");
  CtTable *ct = DB_IMPORT_KPX("CO[-1]");
  int changes = 0;
  capture();
  // Reaching the cap is reported on stderr with the text of the rule but is no failure. The rules
  // behind it still run, which the neutral oxygen below confirms.
  EXPECT_EQ(DB_CT_STANDARD_CONTEXT(ct, context, &changes), 1);
  std::string err = captured();
  EXPECT_NE(err.find("C CH"), std::string::npos) << err;
  // CO[-1] starts with 2 atoms and 1 bond, so the first rule stops after 4 changes; the oxygen
  // rule adds the fifth.
  EXPECT_EQ(changes, 2 + 1 + 1 + 1);  // atoms + bonds + 1 of the first rule, then the next rule
  EXPECT_EQ(charge(ct, 2), 0);
  DB_CT_DELETE_CT(ct);
  DB_CT_STANDARD_FREE_CONTEXT(context);
}

TEST_F(Standard, FailedApplicationKeepsMarkedHydrogens) {
  // The second rule fails on a bond with two type terms, after the first
  // marked a hydrogen for removal: nothing is deleted, the hydrogen stays.
  StandardContext *context = contextOf("N[+1]H N[+0]\nC-C C=C\n");
  CtTable *ct = DB_IMPORT_KPX("CN[+1]H3C~[type=1|type=1]C");
  const int atoms = ct->atomCount;
  int changes = 0;
  capture();
  EXPECT_EQ(DB_CT_STANDARD_CONTEXT(ct, context, &changes), 0);
  captured();
  EXPECT_EQ(ct->atomCount, atoms);
  // Looks at every atom, since a hydrogen that kept its mark would not read as a plain element
  // here and could be taken for something else later on.
  for (int a = 0; a < ct->atomCount; ++a) EXPECT_EQ(ct->atoms[a].atomClass, (unsigned)CtAtomElement) << a;
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(ct);
  DB_CT_STANDARD_FREE_CONTEXT(context);
}

TEST_F(Standard, CustomRulesGoBehindTheRulesRead) {
  StandardContext *context = contextOf("N[+1]H N[+0]\n");
  EXPECT_EQ(DB_CT_STANDARD_ADD_CUSTOM_RULE("O[-1]C O[+0](C)H", context), 1);
  // A comment line is accepted with success, while "OC" below is refused because it has no second
  // pattern.
  EXPECT_EQ(DB_CT_STANDARD_ADD_CUSTOM_RULE("# a comment", context), 1);
  capture();
  EXPECT_EQ(DB_CT_STANDARD_ADD_CUSTOM_RULE("OC", context), 0);
  captured();
  UTL_ERROR_CLEAR();
  // One change comes from the rule in the file and one from the rule added later, so the refused
  // line left the context usable.
  EXPECT_EQ(applied(context, "CN[+1]H3.CO[-1]").first, 2);
  DB_CT_STANDARD_FREE_CONTEXT(context);
}

TEST_F(Standard, CountAtomsByType) {
  CtTable *ct = DB_IMPORT_KPX("CH3CH2OH");
  const int hydrogen[] = {CtAtomElement, 1}, oxygenOrCarbon[] = {CtAtomElement, 8, CtAtomElement, 6};
  struct Case {
    // Counts pairs of class and element number, so an array of four ints goes with n = 2.
    int n;
    const int *pairs;
    // The molecule has 6 H, 2 C and 1 O. Inverting counts the atoms that match no pair: 9 - 6 = 3.
    // No pairs at all means no filter, which gives all 9.
    int invert, count;
  } cases[] = {{1, hydrogen, 0, 6}, {1, hydrogen, 1, 3}, {2, oxygenOrCarbon, 0, 3}, {0, nullptr, 0, 9}};
  for (const Case &c : cases) {
    int count = -1;
    EXPECT_EQ(DB_CT_COUNT_ATOMS_BY_TYPE(ct, c.n, c.pairs, c.invert, &count), 1);
    EXPECT_EQ(count, c.count);
  }
  DB_CT_DELETE_CT(ct);
  CtTable *empty = DB_CT_CREATE_CT(0, 0);
  int count = -1;
  // Inverting over an empty table must give 0, as there are no atoms that could fail to match.
  EXPECT_EQ(DB_CT_COUNT_ATOMS_BY_TYPE(empty, 1, hydrogen, 1, &count), 1);
  EXPECT_EQ(count, 0);
  DB_CT_DELETE_CT(empty);
}

}  // namespace
