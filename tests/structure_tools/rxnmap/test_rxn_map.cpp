// The mapping driver's front end: the split, the classification and the
// ring balance as the log shows them, the signature comparison of the sides,
// and the texts and results it hands back.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "rxn_test_support.h"
#include "support/shared_data.h"

namespace {

// Tests compare both notices by full text, and the two go with different results: kNeedBothSides
// comes with 0, a refusal, while kNoCentre comes with 1, a call that succeeded but set no map
// numbers.
const char *const kNeedBothSides = "rxnMap: reaction must have both reactant(s) and product(s) for atom mapping.";
const char *const kNoCentre = "No reaction center detected.";

class RxnDriverTest : public RxnMapTest {
 protected:
  // The generated buffer belongs to the caller, so it is copied into the string before it is
  // freed. The string stays valid while the table changes, which lets a test compare the text from
  // before a mapping with the text after it.
  static std::string kpxText(CtTable *ct) {
    char *text = DB_CT_KPX_GENERATE(ct);
    std::string result = text != nullptr ? text : "";
    UTL_DMEM_FREE(text, __FILE__, __LINE__);
    return result;
  }
  // The level-1 lines of mapping kpx.
  std::vector<std::string> classLines(const char *kpx) {
    // The callback appends to the fixture's lines_, so a second call in the same test would
    // otherwise return the first call's lines too. Callers get a copy and may shorten it freely.
    lines_.clear();
    const char *text = nullptr;
    RXN_UTL_MAP_LOG(parse(kpx), 0, collect, &lines_, 1, &text);
    return lines_;
  }
};

TEST_F(RxnDriverTest, ClassAndReactantTypesFollowTheElementBalance) {
  struct Case {
    const char *kpx;
    std::vector<std::string> lines;  // the class and type lines
  } cases[] = {
      {"C=C->CHCH", {"Reaction class: RxnTransform\n", "ct 0 type AddingHydrogen\n"}},
      {"CHCH->C=C", {"Reaction class: RxnTransform\n", "ct 0 type LeavingHydrogen\n"}},
      {"CCO->COC", {"Reaction class: RxnMerg\n", "ct 0 type AddedTo_OrMerged\n"}},
      {"CCCl+CONa->CCOC",
       {"Reaction class: RxnLeavingGroup\n", "ct 0 type LeavingHevAtom\n", "ct 1 type LeavingHevAtom\n"}},
      {"CCCl->CCBr", {"Reaction class: RxnReplaceAtoms\n", "ct 0 type LeavingHevAtom\n"}},
      {"CCCl+O->CCO", {"Reaction class: RxnMerg\n", "ct 0 type LeavingHevAtom\n", "ct 1 type AddedTo_OrMerged\n"}},
      // R groups and generic atoms are not counted.
      {"R1CCCl->CCBrHev", {"Reaction class: RxnReplaceAtoms\n", "ct 0 type LeavingHevAtom\n"}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> lines = classLines(c.kpx);
    // Only the head of the log is compared, because the lines of later steps follow. The min keeps
    // resize from padding a short log with empty strings, so a missing line shows up as a missing
    // line.
    lines.resize(std::min(lines.size(), c.lines.size()));
    EXPECT_EQ(lines, c.lines) << c.kpx;
  }
}

TEST_F(RxnDriverTest, ElementsAboveTheTableAreNotCounted) {
  RxnUtlElementCount product, reactants, difference;
  CtTable *reactant = parse("CCCl"), *withHeavy = parse("CCBr");
  int extra = DB_CT_CREATE_ELEM_ATOM_BY_NUM(withHeavy, 105);
  // Without the added atom the checks below would pass while showing nothing about heavy elements.
  ASSERT_GT(extra, 0);
  RxnUtlCtRole *roles = nullptr;
  EXPECT_EQ(rxnClassifyReaction(&reactant, 1, &withHeavy, 1, &product, &reactants, &difference, &roles),
            RxnReplaceAtoms);
  ASSERT_NE(roles, nullptr);
  EXPECT_EQ(roles[0].type, LeavingHevAtom);
  EXPECT_EQ(roles[0].suggestedClass, RxnLeavingGroup);
  EXPECT_EQ(product.entries[6], 2);
  // Slot 105 is not the count of atoms of that number: one such atom was added, yet it reads 2,
  // which fits the number of counted elements, carbon and bromine.
  EXPECT_EQ(product.entries[105], 2);
  EXPECT_EQ(reactants.entries[17], 1);
  // The difference is product minus reactants: chlorine 0 - 1 = -1, bromine 1 - 0 = 1. Those are
  // two differing elements, and slot 105 of this table reads 2.
  EXPECT_EQ(difference.entries[17], -1);
  EXPECT_EQ(difference.entries[35], 1);
  EXPECT_EQ(difference.entries[105], 2);
  // The classifier allocates the roles, one per reactant, and the caller has to free them.
  UTL_DMEM_FREE(roles, __FILE__, __LINE__);
}

TEST_F(RxnDriverTest, TransformTablesCountAllReactants) {
  RxnUtlElementCount product, reactants, difference;
  CtTable *reactant = parse("C=O"), *main = parse("CHOH");
  RxnUtlCtRole *roles = nullptr;
  EXPECT_EQ(rxnClassifyReaction(&reactant, 1, &main, 1, &product, &reactants, &difference, &roles), RxnTransform);
  EXPECT_EQ(roles[0].type, AddingHydrogen);
  EXPECT_EQ(roles[0].suggestedClass, RxnTransform);
  EXPECT_EQ(reactants.entries[1], 0);
  // The product writes two hydrogens and the reactant none, so 2 - 0 = 2. Carbon and oxygen cancel
  // out, leaving hydrogen as the one differing element, hence the 1 in slot 105.
  EXPECT_EQ(difference.entries[1], 2);
  EXPECT_EQ(difference.entries[105], 1);
  UTL_DMEM_FREE(roles, __FILE__, __LINE__);
}

TEST_F(RxnDriverTest, MoreRingsInTheMainProductReclassify) {
  std::vector<std::string> lines = classLines("CCCCCC->C[1]CCCCC@1");
  ASSERT_GE(lines.size(), 5u);
  lines.resize(5);  // the strategy's lines follow
  // The two chain ends have one carbon neighbour each and match nothing in the ring, where each
  // carbon has two. The four inner carbons pair off with four of the six ring carbons, so two
  // atoms stay unmatched on either side.
  EXPECT_EQ(lines, (std::vector<std::string>{"Reaction class: RxnMerg\n", "ct 0 type AddedTo_OrMerged\n",
                                             "Reaction re-classified: RxnRingForming\n", "  unMapped React atoms: 2\n",
                                             "  unMapped Product atoms: 2\n"}));
  // In the other direction the third line only reports the ring loss, in the place where the ring
  // gain logged its new class.
  lines = classLines("C[1]CCCCC@1->CCCCCC");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "Reaction is losing or breaking ring(s)\n");
}

TEST_F(RxnDriverTest, ReactionWithoutBothSidesIsRefusedUnchanged) {
  for (const char *kpx : {"CC->", "->CC", "CCO"}) {
    CtTable *ct = parse(kpx);
    std::string before = kpxText(ct);
    const char *text = nullptr;
    EXPECT_EQ(RXN_UTL_MAP(ct, 0, &text), 0) << kpx;
    EXPECT_STREQ(text, kNeedBothSides) << kpx;
    EXPECT_EQ(kpxText(ct), before) << kpx;
  }
  // A null reaction takes the same refusal path, with the same text, as one that lacks a side.
  const char *text = nullptr;
  EXPECT_EQ(RXN_UTL_MAP(nullptr, 0, &text), 0);
  EXPECT_STREQ(text, kNeedBothSides);
}

TEST_F(RxnDriverTest, EqualSidesHaveNoReactionCentre) {
  // The second pair has a seven-neighbour sulphur whose carbon comes first on
  // one side and last on the other.
  for (const char *kpx : {"CCO->OCC", "CS(H)(H)(H)(H)(H)H->S(H)(H)(H)(H)(H)(H)C"}) {
    CtTable *rxn = parse(kpx);
    const char *text = nullptr;
    EXPECT_EQ(RXN_UTL_MAP(rxn, 0, &text), 1) << kpx;
    EXPECT_STREQ(text, kNoCentre) << kpx;
    EXPECT_EQ(mapNumberCount(rxn), 0) << kpx;
  }
}

TEST_F(RxnDriverTest, CallWithoutNoticeKeepsTheCallersText) {
  for (const char *kpx : {"CCBr+O->CCO+Br", "C=C->CHCH"}) {
    // The text starts as a marker: a mapping with nothing to report does not write to it, so
    // callers must set it themselves before they read it.
    const char *text = "held";
    EXPECT_EQ(RXN_UTL_MAP(parse(kpx), 0, &text), 1) << kpx;
    EXPECT_STREQ(text, "held") << kpx;
  }
}

TEST_F(RxnDriverTest, OneCallLogEndsWithTheLogCleared) {
  CtTable *rxn = parse("CCCl->CCBr");
  const char *text = nullptr;
  // A mapped reaction can return 2 as well as 1, so success has to be tested as non-zero.
  EXPECT_EQ(RXN_UTL_MAP_LOG(rxn, 0, collect, &lines_, 1, &text), 2);
  // The gained bromine is no leaving atom: the balance check warns.
  ASSERT_GE(lines_.size(), 5u);
  lines_.resize(5);  // the strategy's lines follow
  EXPECT_EQ(lines_, (std::vector<std::string>{"Reaction class: RxnReplaceAtoms\n", "ct 0 type LeavingHevAtom\n",
                                              "  unMapped React atoms: 2\n", "  unMapped Product atoms: 2\n",
                                              "rxnCGB: Unable to balance formula, mapping may fail. 0 to few; 1 to "
                                              "many \n"}));
  EXPECT_EQ(mapNumberCount(rxn), 2);  // the ethyl on both sides
  lines_.clear();
  // The callback given to the logging call lasts for that call only; if it stayed installed, this
  // plain call would add lines again.
  RXN_UTL_MAP(rxn, 0, &text);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(RxnDriverTest, IdenticalProductsAreGroupedWithoutHarm) {
  // Two equal products after a different one, larger one: the products are
  // searched for identity and the class is decided on the largest.
  CtTable *rxn = parse("CC(=O)OCC+O->CC(=O)O+OCC+OCC");
  const char *text = nullptr;
  // The mapping itself fails here with 0, after the class has been decided and logged, and the
  // failure leaves no map numbers on any part.
  EXPECT_EQ(RXN_UTL_MAP_LOG(rxn, 0, collect, &lines_, 1, &text), 0);
  ASSERT_GE(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "Reaction class: RxnMerg\n");
  EXPECT_EQ(mapNumberCount(rxn), 0);
}

// Every molecule of the set against itself in a random atom order.
TEST_F(RxnDriverTest, RealMoleculesMapOntoThemselvesRenumbered) {
  const char *set = "wehi10k.kpx";
  KPX_SKIP_WITHOUT_SHARED_DATA(set);
  // The fixed seed repeats the same atom orders on each run, so a failing molecule fails again.
  std::mt19937 random(42);
  int checked = 0;
  for (const std::string &line : kpxtest::sharedDataLines(set)) {
    CtTable *molecule = DB_IMPORT_KPX(line.c_str());
    if (molecule == nullptr) {
      // A line that does not import leaves an error set; it is cleared so that it does not carry
      // over into the calls for the next molecule.
      UTL_ERROR_CLEAR();
      continue;
    }
    CtTable *renumbered = DB_CT_UTL_DUP_CT(molecule, 0);
    ASSERT_NE(renumbered, nullptr) << line;
    std::vector<int> order(molecule->atomCount);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);
    ASSERT_EQ(DB_CT_UTL_RENUMBER_CT(renumbered, order.data()), 1) << line;
    {
      // The inner block ends both signature lists before the tables become parts of the reaction
      // and are deleted with it.
      SigList a({molecule}), b({renumbered});
      ASSERT_EQ(a.result, 1) << line;
      ASSERT_EQ(b.result, 1) << line;
      // The pointers start non-null, so the null checks prove that the comparison writes its
      // outputs even when nothing is unmatched.
      RxnUtlSigList *onlyA = (RxnUtlSigList *)1, *onlyB = (RxnUtlSigList *)1;
      EXPECT_EQ(RXN_UTL_MIN_UED(&a.list, &b.list, &onlyA, &onlyB), 1);
      EXPECT_EQ(onlyA, nullptr) << line;
      EXPECT_EQ(onlyB, nullptr) << line;
      freeUnmatched(onlyA);
      freeUnmatched(onlyB);
    }
    // From here on the reaction holds both tables, which is why only rxn is deleted at the end.
    CtTable *rxn = DB_CT_RXN_CREATE_CT();
    DB_CT_RXN_ADD_REACTANT(rxn, molecule, nullptr);
    DB_CT_RXN_ADD_PRODUCT(rxn, renumbered, nullptr);
    const char *text = nullptr;
    EXPECT_EQ(RXN_UTL_MAP(rxn, 0, &text), 1) << line;
    EXPECT_STREQ(text, kNoCentre) << line;
    EXPECT_EQ(mapNumberCount(rxn), 0) << line;
    DB_CT_DELETE_CT(rxn);
    ++checked;
    // One failing molecule ends the loop, so the report names that one instead of thousands.
    if (HasFailure()) break;
  }
  // Lines that fail to import are skipped, so this floor keeps a set that hardly imports from
  // passing with next to nothing checked.
  EXPECT_GT(checked, 9000);
}

}  // namespace
