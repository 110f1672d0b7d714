// Reactions: parts and their order, the common tests and error texts, value
// letters, reaction-centre masks and atom-map stripping. The layout calls are
// tested with the 2D layout (tests/structure_tools/layout2d/test_ct_rxn_layout.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ct_rxn_support.h"
#include "kpxchem/core.h"
#include "kpxchem/notation.h"

namespace {

using RxnTest = kpxtest::RxnFixture;

// The parts are added as a, p, b but are numbered a, b, p: the second reactant is put in front of
// the product that was already there. Part numbers can therefore shift when a reactant is added,
// while product numbers count from the first product.
TEST_F(RxnTest, ReactantsGoBeforeProductsInOrderOfAddition) {
  CtTable *rxn = newReaction();
  // A non-null start value shows that a successful call resets the error text to null. The list
  // pointer below gets the same treatment: an empty reaction answers 0 and a null list.
  char *err = (char *)"unset";
  EXPECT_EQ(DB_CT_RXN_GET_PARTS_COUNT(rxn, &err), 0);
  EXPECT_EQ(err, nullptr);
  CtTable **list = (CtTable **)1;
  EXPECT_EQ(DB_CT_RXN_GET_REACTANTS(rxn, &list, &err), 0);
  EXPECT_EQ(list, nullptr);

  CtTable *a = part("C"), *p = part("O"), *b = part("N");
  EXPECT_EQ(DB_CT_RXN_ADD_REACTANT(rxn, a, &err), 1);
  EXPECT_EQ(DB_CT_RXN_ADD_PRODUCT(rxn, p, &err), 1);
  EXPECT_EQ(DB_CT_RXN_ADD_REACTANT(rxn, b, &err), 1);
  EXPECT_EQ(DB_CT_RXN_GET_REACTANTS_COUNT(rxn, &err), 2);
  EXPECT_EQ(DB_CT_RXN_GET_PRODUCTS_COUNT(rxn, &err), 1);
  EXPECT_EQ(DB_CT_RXN_GET_PART(rxn, 0, &err), a);
  EXPECT_EQ(DB_CT_RXN_GET_PART(rxn, 1, &err), b);
  EXPECT_EQ(DB_CT_RXN_GET_PART(rxn, 2, &err), p);
  EXPECT_EQ(DB_CT_RXN_GET_PRODUCT(rxn, 0, &err), p);
  ASSERT_EQ(DB_CT_RXN_GET_PRODUCTS(rxn, &list, &err), 1);
  EXPECT_EQ(list[0], p);
  // The caller frees the returned array, but not the parts in it, which still belong to the
  // reaction.
  UTL_DMEM_FREE(list, __FILE__, __LINE__);

  // Numbers start at 0, so with two reactants 2 is the first one out of range. The error text ends
  // with the name of the function that was called.
  EXPECT_EQ(DB_CT_RXN_GET_REACTANT(rxn, 2, &err), nullptr);
  EXPECT_STREQ(err, "WRONG_COMPOUND_NUMBER in DB_CT_RXN_GET_REACTANT");
  EXPECT_EQ(DB_CT_RXN_ADD_PRODUCT(rxn, nullptr, &err), 0);
  EXPECT_STREQ(err, "REACTION_COMPOUND_IS_NULL in DB_CT_RXN_ADD_PRODUCT");

  // Handing in the part already in place keeps it; another part replaces it.
  EXPECT_EQ(DB_CT_RXN_SET_REACTANT(rxn, 1, b, &err), 1);
  EXPECT_EQ(DB_CT_RXN_GET_REACTANT(rxn, 1, &err), b);
  // Reading the atom count shows that b is still alive after being set over itself. A setter that
  // deleted the old part without comparing pointers would have destroyed it.
  EXPECT_EQ(DB_CT_CT_GET_ATOM_COUNT(b), 1);
  CtTable *q = part("S");
  EXPECT_EQ(DB_CT_RXN_SET_PRODUCT(rxn, 0, q, &err), 1);
  EXPECT_EQ(DB_CT_RXN_GET_PRODUCT(rxn, 0, &err), q);
  CtTable *spare = part("S");
  EXPECT_EQ(DB_CT_RXN_SET_PRODUCT(rxn, 1, spare, &err), 0);  // refused: the part stays the caller's
  EXPECT_STREQ(err, "WRONG_COMPOUND_NUMBER in DB_CT_RXN_SET_PRODUCT");
  DB_CT_DELETE_CT(spare);
  // Null is passed for both the reaction and the error text, and the result goes straight to the
  // delete call. Nothing is compared here; the point is that the line runs through.
  DB_CT_DELETE_CT(DB_CT_RXN_GET_PART(nullptr, 0, nullptr));
}

TEST_F(RxnTest, CommonTestsRefuseWhatIsNoReaction) {
  CtTable *plain = chain({"C"});
  CtTable *mixture = chain({"C"});
  // Having a child is not enough to be a reaction. The mixture's reactantCount was never set, so
  // it is refused with the same text as the plain structure.
  DB_CT_ADD_CHILD(mixture, DB_IMPORT_KPX("O"));
  CtTable *broken = newReaction();
  // Claims one reactant while the reaction has no parts, which gives the count error instead of
  // the "not a reaction" one.
  broken->reactantCount = 1;
  struct Case {
    CtTable *ct;
    const char *text;
  } cases[] = {
      {nullptr, "REACTION_CT_IS_NULL in DB_CT_RXN_GET_REACTANTS_COUNT"},
      {plain, "IS_NOT_REACTION_CT in DB_CT_RXN_GET_REACTANTS_COUNT"},
      {mixture, "IS_NOT_REACTION_CT in DB_CT_RXN_GET_REACTANTS_COUNT"},
      {broken, "WRONG_COMPOUND_NUMBER in DB_CT_RXN_GET_REACTANTS_COUNT"},
  };
  for (const Case &c : cases) {
    char *err = nullptr;
    EXPECT_EQ(DB_CT_RXN_GET_REACTANTS_COUNT(c.ct, &err), -1);
    EXPECT_STREQ(err, c.text);
    // The error pointer is optional, and the return value is the same without it.
    EXPECT_EQ(DB_CT_RXN_GET_REACTANTS_COUNT(c.ct, nullptr), -1);
  }
  EXPECT_FALSE(DB_CT_RXN_IS_REACTION_CT(mixture));
  char *err = nullptr;
  // This count answers 0 on failure, where the reactant count answers -1. An empty reaction also
  // gives 0, so only the error text tells the two apart.
  EXPECT_EQ(DB_CT_RXN_GET_PARTS_COUNT(broken, &err), 0);
  EXPECT_STREQ(err, "WRONG_COMPOUND_NUMBER in DB_CT_RXN_GET_PARTS_COUNT");
  // An empty condition name is an error and gives -1. A proper name that the reaction does not
  // hold is simply counted as 0.
  EXPECT_EQ(DB_CT_RXN_GET_CONDITIONS_COUNT(newReaction(), "", &err), -1);
  EXPECT_STREQ(err, "CONDITION_NAME_IS_EMPTY in DB_CT_RXN_GET_CONDITIONS_COUNT");
  EXPECT_EQ(DB_CT_RXN_GET_CONDITIONS_COUNT(newReaction(), "T", &err), 0);
  EXPECT_EQ(err, nullptr);
}

TEST_F(RxnTest, ValueLettersAndReactionCentreTexts) {
  EXPECT_STREQ(DB_CT_RXN_GET_RC_STR_VALUE(4, 0), "x");
  EXPECT_STREQ(DB_CT_RXN_GET_RC_STR_VALUE(-1, 0), "n");
  // The value 2 has no letter. With 0 as second argument the call answers a placeholder text, with
  // 1 it answers null.
  EXPECT_STREQ(DB_CT_RXN_GET_RC_STR_VALUE(2, 0), "2 <Unknown value>");
  EXPECT_EQ(DB_CT_RXN_GET_RC_STR_VALUE(2, 1), nullptr);
  EXPECT_STREQ(DB_CT_RXN_GET_CC_STR_VALUE(3, 0), "x");
  struct Case {
    const char *text;
    int result;
    int value;
  } cases[] = {{"C", 1, 8}, {"N", 1, -1}, {"X", 1, 4}, {"c", 0, 99}, {"CX", 0, 8}, {"", 0, 99}};
  // Only a single capital letter is accepted. "CX" is refused yet still leaves 8, the value of its
  // first letter, in the output, while "c" and the empty text leave 99. Callers must therefore go
  // by the return value and not by the output.
  for (const Case &c : cases) {
    int value = 99;
    EXPECT_EQ(DB_CT_RXN_GET_REACTION_CENTER_VALUE(c.text, &value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// "rc=n" has the value -1, which becomes a mask with every bit set. Two centres joined by an OR
// give 0, the same as a bond with no centre term, so a mask of 0 does not prove that the bond has
// none.
TEST_F(RxnTest, BondReactionCentreTermsBecomeBits) {
  struct Case {
    const char *kpx;
    unsigned int mask;
  } cases[] = {{"C-[rc=x]C", 4}, {"C-[!rc=c]C", 2}, {"C-[rc=n]C", 0xFFFFFFFFu}, {"C-[rc=x|rc=c]C", 0}, {"CC", 0}};
  for (const Case &c : cases) {
    CtTable *ct = part(c.kpx);
    // Starts at a value that no case expects, so a mask of 0 must have been written by the call.
    unsigned int mask = 77;
    char *err = (char *)"unset";
    EXPECT_EQ(DB_CT_RXN_GET_BOND_RC_ATTR(ct, 1, &mask, &err), 1) << c.kpx;
    EXPECT_EQ(mask, c.mask) << c.kpx;
    // Bonds count from 1 and each of these parts has just one, so 2 is out of range. The message
    // is compared letter by letter, including its spelling.
    EXPECT_EQ(DB_CT_RXN_GET_BOND_RC_ATTR(ct, 2, &mask, &err), 0);
    EXPECT_STREQ(err, "DB_CT_RXN_GET_BOND_RC_ATTR: Failed retrive RC attributes for 2 bond.");
    DB_CT_DELETE_CT(ct);
  }
}

TEST_F(RxnTest, StrippingClearsMapsAndCentresOnly) {
  CtTable *rxn = DB_IMPORT_KPX("FC=[rc=x;s=E]CF->C-[rc=c]C");
  ASSERT_NE(rxn, nullptr);
  reactions_.push_back(rxn);
  ASSERT_TRUE(DB_CT_RXN_IS_REACTION_CT(rxn));
  // The text carries no atom maps, so every atom gets a non-zero one here. Otherwise the zero
  // check after stripping would pass even if nothing had been cleared.
  for (int i = 0; i < rxn->childCount; ++i)
    for (int a = 0; a < rxn->children[i]->atomCount; ++a)
      rxn->children[i]->atoms[a].mapNumber = (unsigned short)(a + 1);
  EXPECT_EQ(DB_CT_RXN_STRIP_ATOMMAP(rxn), 1);
  for (int i = 0; i < rxn->childCount; ++i) {
    CtTable *p = rxn->children[i];
    for (int a = 0; a < p->atomCount; ++a) EXPECT_EQ(p->atoms[a].mapNumber, 0);
    for (int b = 1; b <= p->bondCount; ++b) EXPECT_EQ(DB_CT_BOND_ATTR_EXISTS(p, b, CtBondReactionCenter), 0);
  }
  // Bond 2 of the first part is the double bond, which held both a centre and a stereo term. The
  // stereo term has to survive.
  EXPECT_GT(DB_CT_BOND_ATTR_EXISTS(rxn->children[0], 2, CtBondStereo), 0);
  EXPECT_EQ(DB_CT_RXN_STRIP_ATOMMAP(nullptr), 1);
}

// Each centre goes with its expression leaf, so the stripped reaction is written, reads back as
// the same text, and the bond keeps its other terms.
TEST_F(RxnTest, StrippedReactionIsWrittenWithItsOtherTerms) {
  struct Case {
    const char *text;
    const char *written;
  };
  // In the first case the maps #1 and #2 and the term rc=c go while S=N stays, so "[rc=c;S=N]"
  // shrinks to "[S=N]". Where the centres were the only terms, the whole bracket disappears.
  const Case cases[] = {
      {"FC[#1]H=[rc=c;S=N]C[#2]HCl->FC[#1]HC[#2]HCl", "FCH=[S=N]CHCl->FCHCHCl"},
      {"C=[rc=c;rc=x]C->C-[rc=n|rc=c]C", "C=C->CC"},  // two centres, and an OR of two
      {"C=[(!rc=c);R]C->C[#1]C", "C=[R]C->CC"},      // a NOT over a centre
  };
  for (const Case &c : cases) {
    CtTable *rxn = DB_IMPORT_KPX(c.text);
    ASSERT_NE(rxn, nullptr) << c.text;
    reactions_.push_back(rxn);
    EXPECT_EQ(DB_CT_RXN_STRIP_ATOMMAP(rxn), 1) << c.text;
    char *text = DB_CT_KPX_GENERATE(rxn);
    ASSERT_NE(text, nullptr) << c.text;
    EXPECT_STREQ(text, c.written) << c.text;
    // Checked separately from the text, because an error left pending would disturb later calls
    // even though the output is right.
    EXPECT_FALSE(UTL_ERROR_IS_SET()) << c.text;
    UTL_DMEM_FREE(text, __FILE__, __LINE__);
  }
}

}  // namespace
