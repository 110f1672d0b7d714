// Normal form: the steps each call runs, the validity result, reactions and
// their part order; and the modelling semantics.
#include <gtest/gtest.h>

#include <string.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/alloc_countdown.h"
#include "support/heap_checked_test.h"
#include "standard_test_support.h"

namespace {

// Checks what the normal-form calls do to an imported table: the steps that run, the validity
// result, the handling of reaction parts and the change to modelling semantics. Tests start from
// zeroed options, set a few words and look at the return code, the table's state and its text.
// Where molecules are compared as text, both sides are first renumbered by DB_CT_UNIQ, so the
// order of drawing does not count. The set-up fills the process-wide state and drops the CIP data
// before the base class starts its heap check, so neither shows up as a change in the heap.
class NormalForm : public HeapCheckedTest {
 protected:
  void SetUp() override {
    standardtest::warmUp();
    DB_CT_UTL_FREE_CIP();
    HeapCheckedTest::SetUp();
  }
  static std::string text(CtTable *ct) { return standardtest::text(ct); }
  // Renumbers the expected text but applies no normalisation to it. A difference in charges,
  // hydrogens or aromatic bonds therefore still fails the comparison, and just the atom order is
  // evened out.
  static std::string canonical(const char *kpx) {
    CtTable *ct = DB_IMPORT_KPX(kpx);
    DB_CT_UNIQ(ct);
    std::string s = text(ct);
    DB_CT_DELETE_CT(ct);
    return s;
  }
};

TEST_F(NormalForm, NullTableGivesNine) {
  CtNormalFormOptions options = {};
  EXPECT_EQ(DB_CT_TO_NORMAL_FORM(nullptr, &options), DbCtNormalFormNullTable);
  EXPECT_EQ(DB_CT_TO_NORMAL_FORM_FULL(nullptr, &options), DbCtNormalFormNullTable);
}

TEST_F(NormalForm, StepsFollowTheCallAndItsWords) {
  // The molecule is chosen so that each step leaves its own mark: standardising splits the nitro
  // group into N[+1] and O[-1], filling adds the hydrogens, and aromaticity turns the alternating
  // ring bonds into ':'.
  const char *drawn = "CN(=O)=O.C[1]=CC=CC=C@1";
  struct Case {
    // True picks the FULL call, which with all words at zero leaves the molecule as drawn. False
    // picks the short call, which with the same zeros standardises, fills, makes the ring aromatic
    // and numbers canonically.
    bool full;
    int fill, aromaticity, standardise, canonical;
    const char *expected;  // read and compared as it stands
    bool isCanonical;
  } cases[] = {
      {true, 0, 0, 0, 0, "CN(=O)=O.C[1]=CC=CC=C@1", false},
      {true, 0, 0, 1, 0, "CN[+1](=O)O[-1].C[1]=CC=CC=C@1", false},
      // Aromaticity without the standardise word still standardises first.
      {true, 0, 1, 0, 0, "CN[+1](=O)O[-1].C[1]:C:C:C:C:C:@1", false},
      {true, 1, 0, 0, 0, "CH3N(=O)=O.C[1]H=CHCH=CHCH=CH@1", false},
      {false, 0, 0, 0, 0, "CH3N[+1](=O)O[-1].C[1]H:CH:CH:CH:CH:CH:@1", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    CtTable *ct = DB_IMPORT_KPX(drawn);
    CtNormalFormOptions options = {};
    options.fillValences = c.fill;
    options.aromaticity = c.aromaticity;
    options.standardise = c.standardise;
    options.canonicalNumbering = c.canonical;
    EXPECT_EQ(c.full ? DB_CT_TO_NORMAL_FORM_FULL(ct, &options) : DB_CT_TO_NORMAL_FORM(ct, &options), DbCtNormalFormOk);
    // Read before the test's own DB_CT_UNIQ below, so the state seen is the one the normal-form
    // call left.
    EXPECT_EQ(ct->normState == CtNormCanonical, c.isCanonical);
    DB_CT_UNIQ(ct);
    EXPECT_EQ(text(ct), canonical(c.expected));
    DB_CT_DELETE_CT(ct);
  }
}

TEST_F(NormalForm, InvalidStructureIsReportedAndNotNumbered) {
  // The second carbon has five carbon neighbours, one more than its valence allows, so validation
  // has something to report.
  CtTable *ct = DB_IMPORT_KPX("CC(C)(C)(C)C");
  CtNormalFormOptions options = {};
  options.validate = 1;
  EXPECT_EQ(DB_CT_TO_NORMAL_FORM(ct, &options), DbCtNormalFormInvalid);
  EXPECT_NE(options.validityCode, 0);
  EXPECT_NE(options.validityIndex, 0);
  EXPECT_GT(strlen(options.message), 0u);
  // A length below the size of the array means that the terminating zero lies inside it, so the
  // message is cut to fit if need be.
  EXPECT_LT(strlen(options.message), sizeof options.message);
  EXPECT_NE(ct->normState, CtNormCanonical);
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(ct);
  ct = DB_IMPORT_KPX("CCO");
  // Starts with fresh options, so the code, index and message of the invalid structure cannot
  // carry over into the second check.
  options = CtNormalFormOptions{};
  options.validate = 1;
  EXPECT_EQ(DB_CT_TO_NORMAL_FORM(ct, &options), DbCtNormalFormOk);
  EXPECT_EQ(options.validityCode, 0);
  DB_CT_DELETE_CT(ct);
}

TEST_F(NormalForm, ReactionPartsAreSortedAmongThemselves) {
  CtTable *rxn = DB_IMPORT_KPX("CO+CCCCC->CCCCCCO");
  ASSERT_TRUE(DB_CT_RXN_IS_REACTION_CT(rxn));
  CtNormalFormOptions options = {};
  options.canonicalNumbering = 1;
  options.sortParts = 1;
  EXPECT_EQ(DB_CT_TO_NORMAL_FORM(rxn, &options), DbCtNormalFormOk);
  // Drawn as 2 and 5 atoms giving 7. The reactants swap to 5, 2, while the product stays third
  // although it is the largest, because reactants and products are sorted apart.
  EXPECT_EQ(rxn->children[0]->atomCount, 5);
  EXPECT_EQ(rxn->children[1]->atomCount, 2);
  EXPECT_EQ(rxn->children[2]->atomCount, 7);
  DB_CT_DELETE_CT(rxn);
}

TEST_F(NormalForm, ReorderingGivesEachPartItsSortedPosition) {
  CtTable *rxn = DB_IMPORT_KPX("CCC+CCCCC->CCCCCCCC");
  const std::string before = text(rxn);
  int *reactants = nullptr, *products = nullptr, r = 0, p = 0;
  EXPECT_EQ(DB_CT_NORMAL_FORM_RXN_REORDERING(rxn, &reactants, &r, &products, &p), 1);
  ASSERT_EQ(r, 2);
  // Entry i holds the 1-based sorted position of part i+1. CCC with 3 atoms moves to position 2
  // and CCCCC with 5 atoms to position 1, hence {2, 1}.
  EXPECT_EQ(std::vector<int>(reactants, reactants + 2), (std::vector<int>{2, 1}));
  ASSERT_EQ(p, 1);
  EXPECT_EQ(products[0], 1);
  // The call only reports the order; the reaction itself must still read as it did before.
  EXPECT_EQ(text(rxn), before);
  // The two arrays belong to the caller and are released here.
  UTL_DMEM_FREE(reactants, __FILE__, __LINE__);
  UTL_DMEM_FREE(products, __FILE__, __LINE__);
  DB_CT_DELETE_CT(rxn);
  CtTable *ct = DB_IMPORT_KPX("CCC");
  // reactants and r still hold the values of the first call, so the null and the zero checked
  // below show that the call resets them even for a table that is no reaction. The product
  // arguments may be null.
  EXPECT_EQ(DB_CT_NORMAL_FORM_RXN_REORDERING(ct, &reactants, &r, nullptr, nullptr), 0);
  EXPECT_EQ(reactants, nullptr);
  EXPECT_EQ(r, 0);
  DB_CT_DELETE_CT(ct);
}

TEST_F(NormalForm, PartsDifferingInTextCompareByContent) {
  CtTable *a = DB_IMPORT_KPX("CO[tag=b]"), *b = DB_IMPORT_KPX("CO[tag=a]");
  // Atoms and bonds are equal, so the tag decides, and the part with tag=b sorts ahead of the one
  // with tag=a. The arguments are addresses of table pointers, as a sort over an array of parts
  // passes them.
  EXPECT_LT(CtNormalFormPartCompare(&a, &b), 0);
  EXPECT_GT(CtNormalFormPartCompare(&b, &a), 0);
  EXPECT_EQ(CtNormalFormPartCompare(&a, &a), 0);
  DB_CT_DELETE_CT(a);
  DB_CT_DELETE_CT(b);
}

TEST_F(NormalForm, FailingNumberingOfALaterPartKeepsTheFirstNormalised) {
#ifndef KPX_ALLOC_COUNTDOWN
  GTEST_SKIP() << "needs KPX_ALLOC_COUNTDOWN";
#else
  // The first allocation failure that lands in the second part's numbering.
  bool seen = false;
  // Each round fails a later allocation on a newly imported reaction. The bound keeps the loop
  // finite if the wanted failure never comes up.
  for (long n = 1; n < 10000 && !seen; ++n) {
    CtTable *rxn = DB_IMPORT_KPX("CCO+CCCN->CCOCCCN");
    CtNormalFormOptions options = {};
    options.canonicalNumbering = 1;
    // Armed after the import and disarmed right after the call, so n counts the allocations of the
    // normal form alone.
    UTL_DMEM_COUNTDOWN_SET(n, 0);
    const int code = DB_CT_TO_NORMAL_FORM(rxn, &options);
    UTL_DMEM_COUNTDOWN_SET(0, 0);
    // The numbering failed although the first reactant is already canonical, so the failure struck
    // a later part.
    if (code == DbCtNormalFormUniqFailed && rxn->children[0]->normState == CtNormCanonical) {
      seen = true;
      EXPECT_NE(rxn->children[1]->normState, CtNormCanonical);
      EXPECT_TRUE(UTL_ERROR_IS("OUT_OF_MEMORY"));
    }
    UTL_ERROR_CLEAR();
    DB_CT_DELETE_CT(rxn);
    DB_CT_UTL_FREE_CIP();
    // A call that succeeds made fewer than n allocations, so a larger n could not fail it either.
    if (code == DbCtNormalFormOk) break;
  }
  EXPECT_TRUE(seen);
#endif
}

TEST_F(NormalForm, ModellingSemanticsFollowsTheModellingTypes) {
  // The nitro group and the sulfoxide lose their split charges, benzene keeps its aromatic bonds,
  // and the five-membered nitrogen ring goes back to alternating double bonds.
  struct Case {
    const char *drawn, *expected;
  } cases[] = {
      {"CN[+1](=O)O[-1]", "CN(=O)=O"},
      {"C[1]H:CH:CH:CH:CH:CH:@1", "C[1]H:CH:CH:CH:CH:CH:@1"},
      {"N[1]H:CH:CH:CH:CH:@1", "N[1]HCH=CHCH=CH@1"},
      {"CS[+1](C)O[-1]", "CS(C)=O"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.drawn);
    CtTable *ct = DB_IMPORT_KPX(c.drawn);
    EXPECT_EQ(DB_CT_UTL_USE_KORVANE_SEMANTICS(ct), 1);
    DB_CT_UNIQ(ct);
    EXPECT_EQ(text(ct), canonical(c.expected));
    DB_CT_DELETE_CT(ct);
  }
}

// A failed loading of the rules is reported and tried again at the next
// call. A child process of its own, so that the rules are not loaded yet.
bool semanticsRetriesItsRules() {
  const std::string tables = UTL_TABLES_DIR();
  // The temporary directory stands in for the tables directory, so the first call below finds no
  // rules and must fail with an error set.
  UTL_TABLES_SET_DIR(::testing::TempDir().c_str());
  CtTable *ct = DB_IMPORT_KPX("CN[+1](=O)O[-1]");
  bool ok = DB_CT_UTL_USE_KORVANE_SEMANTICS(ct) == 0 && UTL_ERROR_IS_SET();
  UTL_ERROR_CLEAR();
  UTL_TABLES_SET_DIR(tables.c_str());
  // atoms[1] is the nitrogen, counted from zero. No attributes left on it means that its +1 charge
  // is gone, so the second call really applied the rules.
  ok = ok && DB_CT_UTL_USE_KORVANE_SEMANTICS(ct) == 1 && ct->atoms[1].attrCount == 0;
  DB_CT_DELETE_CT(ct);
  return ok;
}

TEST(ModellingSemanticsDeathTest, FailedRuleLoadingIsTriedAgain) {
  // This style runs the test program anew for the child. A plain fork would inherit any rules that
  // earlier tests had loaded, and the first call would then not fail.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(semanticsRetriesItsRules() ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
