// Comparisons, the validity check, the attribute-block finder, attribute-name
// listings and the aromatic-bond clean-up.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/test_ct_utl_util.h"
#include "kpxchem.h"

namespace {

using ctutl::HeapTest;

// Checks small comparison and inspection helpers on hand-built CTs whose atoms and bonds are
// numbered from 1. Their return values follow different conventions: the comparisons give 0 for
// equal, while the validity and matching calls give 1 for success and the atom comparison and
// matching use -1 for inputs that cannot be paired. Several calls also change a CT or set a
// message, so the tests check those effects as well as the return value, and the order of calls on
// one CT matters. Each test deletes the CTs it makes.
TEST_F(HeapTest, CompareAtomsNamesTheFirstDifferingAtom) {
  CtTable *ethanol = ctutl::build({"C", "C", "O"}, {{1, 2}, {2, 3}});
  CtTable *ethylamine = ctutl::build({"C", "C", "N"}, {{1, 2}, {2, 3}});
  CtTable *empty1 = DB_CT_CREATE_CT(0, 0), *empty2 = DB_CT_CREATE_CT(0, 0);
  // The first two atoms are C in both, so the result is 3, the 1-based number of the O/N pair. As
  // 0 means no difference, a mismatch in atom count (3 against 0) or a null CT needs the separate
  // -1.
  EXPECT_EQ(DB_CT_UTL_COMPARE_ATOMS(ethanol, ethylamine), 3);
  EXPECT_EQ(DB_CT_UTL_COMPARE_ATOMS(empty1, empty2), 0);
  EXPECT_EQ(DB_CT_UTL_COMPARE_ATOMS(ethanol, empty1), -1);
  EXPECT_EQ(DB_CT_UTL_COMPARE_ATOMS(ethanol, nullptr), -1);
  for (CtTable *ct : {ethanol, ethylamine, empty1, empty2}) DB_CT_DELETE_CT(ct);
}

TEST_F(HeapTest, CompareOrderSeesRenumbering) {
  CtTable *ct = ctutl::build({"C", "C", "O"}, {{1, 2}, {2, 3}});
  CtTable *dup = DB_CT_UTL_DUP_CT(ct, 0);
  EXPECT_EQ(DB_CT_UTL_COMPARE_CT_ORDER(ct, dup), 0);
  // The order is 0-based, unlike atom numbers elsewhere. It turns C-C-O into O-C-C, and being its
  // own inverse it gives the same result whether read as old-to-new or new-to-old.
  const int order[] = {2, 1, 0};
  ASSERT_EQ(DB_CT_UTL_RENUMBER_CT(dup, order), 1);
  EXPECT_EQ(DB_CT_UTL_COMPARE_CT_ORDER(ct, dup), 1);
  DB_CT_DELETE_CT(dup);
  DB_CT_DELETE_CT(ct);
}

TEST_F(HeapTest, ValidityReportsDuplicateBondsAndSelfBonds) {
  CtTable *ct = ctutl::build({"C", "C", "O"}, {{1, 2}, {1, 2}, {2, 3}});
  const char *message = nullptr;
  EXPECT_EQ(DB_CT_UTL_CT_IS_VALID(ct, &message), 0);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(std::string(message), "ATOMS 1 and 2 have extra bond 2\n");
  DB_CT_DELETE_CT(ct);

  ct = ctutl::build({"C", "C"}, {{1, 2}});
  EXPECT_EQ(DB_CT_UTL_CT_IS_VALID(ct, &message), 1);
  // A valid CT sets the message to an empty string rather than leaving the text of the previous
  // failure or a null pointer.
  EXPECT_STREQ(message, "");
  DB_CT_DELETE_CT(ct);

  // Many parallel bonds: every line is kept, none cut at a fixed size.
  ct = ctutl::build({"C", "C"}, {});
  // Bonds 2 to 40 repeat the first, so the report has a line for each. Looking for the line of
  // bond 40 shows that the end of the long report survives.
  for (int i = 0; i < 40; ++i) DB_CT_CREATE_BOND(ct, 1, 2);
  EXPECT_EQ(DB_CT_UTL_CT_IS_VALID(ct, &message), 0);
  EXPECT_NE(std::string(message).find("ATOMS 1 and 2 have extra bond 40\n"), std::string::npos);
  DB_CT_DELETE_CT(ct);
}

TEST_F(HeapTest, MatchingStripsValuesTheMatchedAtomLacks) {
  CtTable *plain = ctutl::build({"C", "N"}, {{1, 2}});
  CtTable *charged = DB_IMPORT_KPX("CN[+1]");
  ASSERT_NE(charged, nullptr);
  ASSERT_TRUE(DB_CT_ANY_ATOM_ATTR_EXISTS(charged, 2, CtAtomFormalCharge));
  // Both matching calls return 1, so only the attribute check tells whether the charge was
  // removed. The call that keeps it must come first, since the second one changes the CT for good.
  EXPECT_EQ(DB_CT_UTL_MATCH_ATOM_ATTRS(plain, charged, nullptr, 1, 1, 1), 1);
  EXPECT_TRUE(DB_CT_ANY_ATOM_ATTR_EXISTS(charged, 2, CtAtomFormalCharge));
  EXPECT_EQ(DB_CT_UTL_MATCH_ATOM_ATTRS(plain, charged, nullptr, 0, 1, 0), 1);
  EXPECT_FALSE(DB_CT_ANY_ATOM_ATTR_EXISTS(charged, 2, CtAtomFormalCharge));
  EXPECT_EQ(DB_CT_UTL_MATCH_BOND_STEREO(plain, charged, nullptr), 1);

  DbSrch2SrchCtrl control = {};
  EXPECT_EQ(DB_CT_UTL_COMPARE_CT_PATTERNS(plain, plain, &control), 1);
  CtTable *longer = ctutl::build({"C", "N", "O"}, {{1, 2}, {2, 3}});
  EXPECT_EQ(DB_CT_UTL_COMPARE_CT_PATTERNS(longer, plain, &control), 0);
  // Two atoms against three cannot be paired, which gives -1 rather than the 0 of a pattern that
  // is not found.
  EXPECT_EQ(DB_CT_UTL_MATCH_ATOM_ATTRS(plain, longer, nullptr, 0, 0, 0), -1);
  for (CtTable *ct : {plain, charged, longer}) DB_CT_DELETE_CT(ct);
}

TEST_F(HeapTest, AttributeBlockIsFoundOutsideQuotes) {
  struct Case {
    const char *text;
    int offset;  // -1: NULL
  } cases[] = {{"CCO<name=a>", 3}, {"CC<name=\"a<b>\">", 2}, {"CCO", -1}, {"<a>", -1}, {"", -1}};
  for (const Case &c : cases) {
    std::string text = c.text;
    // The result points into the buffer passed in, so it is compared by address and the string
    // must stay alive and unchanged meanwhile. In the quoted case the answer is 2, the outer
    // bracket, not the one inside the quotes.
    char *found = DB_CT_UTL_GET_CT_ATTRIBUTES(&text[0]);
    if (c.offset < 0) EXPECT_EQ(found, nullptr) << c.text;
    else EXPECT_EQ(found, &text[0] + c.offset) << c.text;
  }
  EXPECT_EQ(DB_CT_UTL_GET_CT_ATTRIBUTES(nullptr), nullptr);
}

TEST_F(HeapTest, IntComparatorGivesTheSignWithoutOverflow) {
  // The last two pairs would overflow if subtracted: INT_MIN - 1 and INT_MAX + 1 do not fit an
  // int, and wrapping would turn the sign round.
  int values[][2] = {{1, 2}, {2, 1}, {3, 3}, {INT_MIN, 1}, {INT_MAX, -1}};
  int expected[] = {-1, 1, 0, -1, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(DB_CT_UTL_COMPARE_INT(&values[i][0], &values[i][1]), expected[i]) << i;
  EXPECT_EQ(DB_CT_UTL_CORE_ATOMS(nullptr, nullptr), 1);
  EXPECT_EQ(MFQUERYwrap(), 1);
}

TEST_F(HeapTest, AtomAttributeListNamesUserFlagsAndValues) {
  CtTable *ct = ctutl::build({"C", "C"}, {{1, 2}});
  ASSERT_GT(DB_CT_SET_ELEM_ATOM_ATTR_USER_BOOLEAN(ct, 1, 1, "a"), 0);
  ASSERT_GT(DB_CT_SET_ELEM_ATOM_ATTR_FORMAL_CHARGE(ct, 1, 1), 0);
  ASSERT_GT(DB_CT_SET_ELEM_ATOM_ATTR_USER_VALUE(ct, 1, "v", "b"), 0);
  ASSERT_GT(DB_CT_SET_ELEM_ATOM_ATTR_FORMAL_CHARGE(ct, 2, 1), 0);
  // Atom 1 also carries a formal charge, which must not appear: the list holds user names only and
  // ends with a null entry. Atom 2 has just a charge and gets a null pointer, not an empty list.
  char **names = DB_CT_GET_ATOM_ATTRIBS(ct, 1);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "a");
  EXPECT_STREQ(names[1], "b");
  EXPECT_EQ(names[2], nullptr);
  EXPECT_EQ(DB_CT_GET_ATOM_ATTRIBS(ct, 2), nullptr);
  capture();
  EXPECT_EQ(DB_CT_GET_ATOM_ATTRIBS(ct, 0), nullptr);
  EXPECT_EQ(captured(), "ERROR: Atom 0 not defined in DB_CT_GET_ATOM_ATTRIBS\n");
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(ct);
}

// Bond numbers start at 1, the array at 0.
unsigned int maskOf(CtTable *ct, int bond) { return ct->bonds[bond - 1].simpleType; }

TEST_F(HeapTest, StrayAromaticBondsBecomeSingle) {
  CtTable *chain = ctutl::build({"C", "C", "C"}, {});
  DB_CT_CREATE_XBOND(chain, 1, 2, CtBondAromatic);
  DB_CT_CREATE_XBOND(chain, 2, 3, CtBondAromatic);
  DB_CT_SGROUP_UTL_CLEAN_AROMATIC_BONDS(chain);
  EXPECT_EQ(maskOf(chain, 1), (unsigned)CtBondMaskSingle);
  EXPECT_EQ(maskOf(chain, 2), (unsigned)CtBondMaskSingle);
  int type = 0;
  // The type is held both as a mask in the bond and as an attribute, and the clean-up must change
  // the two together.
  ASSERT_GT(DB_CT_GET_BOND_ATTR(chain, 2, CtBondTypeTerm, &type), 0);
  EXPECT_EQ(type, CtBondSingle);
  DB_CT_DELETE_CT(chain);

  CtTable *toluene = ctutl::build({"C", "C", "C", "C", "C", "C", "C"}, {});
  // i % 6 + 1 gives the next ring atom and wraps from 6 to 1, so the sixth bond closes the ring.
  for (int i = 1; i <= 6; ++i) DB_CT_CREATE_XBOND(toluene, i, i % 6 + 1, CtBondAromatic);
  DB_CT_CREATE_XBOND(toluene, 1, 7, CtBondSingle);
  DB_CT_SGROUP_UTL_CLEAN_AROMATIC_BONDS(toluene);
  for (int b = 1; b <= 6; ++b) EXPECT_EQ(maskOf(toluene, b), (unsigned)CtBondMaskAromatic) << b;
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  DB_CT_DELETE_CT(toluene);
}

}  // namespace
