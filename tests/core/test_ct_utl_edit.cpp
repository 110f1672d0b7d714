// Attribute editing that keeps query expressions in step; bond lookup; labels.
#include <string>
#include <vector>

#include "test_ct_utl_util.h"

namespace {

using ctutl::build;
using ctutl::leavesOf;

// Each test builds a small CtTable, changes its attributes and checks two structures that must
// agree: the attribute array and the expression tree, whose leaves hold 1-based positions in that
// array. Adding an entry must add a leaf, removing one must renumber the leaves behind it, and
// modifying must leave positions alone. Refused calls are recognised by a result of 0 together
// with text on stderr or an error code. That error code outlives the call that set it, so tests
// that cause one clear it before they go on.
class UtlEdit : public ctutl::HeapTest {};

TEST_F(UtlEdit, AddingAttributesAddsLeavesToOneAndNode) {
  CtTable *ct = build({"N"}, {});
  // The result is the 1-based position of the new entry, and a leaf with the same number goes
  // under the And root: 1 for the charge, then 2 for the isotope.
  EXPECT_EQ(DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, 1, CtAtomFormalCharge, 1, 0), 1);
  const CtExprNode *root = ct->atoms[0].expression;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->op, CtExprAnd);
  EXPECT_EQ(leavesOf(root), (std::vector<int>{1}));
  EXPECT_EQ(DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, 1, CtAtomIsotope, 15), 2);
  // The expression is read from the atom again, not through root, so the check holds even if the
  // add put another node in its place.
  EXPECT_EQ(leavesOf(ct->atoms[0].expression), (std::vector<int>{1, 2}));
  // Pseudo codes need no leaf.
  EXPECT_EQ(DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, 1, CtAtomCovered, 1), 1);
  // Two leaves remain, so the 1 returned for CtAtomCovered is a success value and not a position;
  // a third list entry would have returned 3.
  EXPECT_EQ(leavesOf(ct->atoms[0].expression).size(), 2u);
  ::testing::internal::CaptureStderr();
  // Two different refusals share the result 0: a type this call does not accept, and atom id 2 in
  // a table of one atom. The text tells them apart, in call order.
  EXPECT_EQ(DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, 1, CtAtomHtc, 1, 0), 0);
  EXPECT_EQ(DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, 2, CtAtomIsotope, 15), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR: Type 16777216 not settable with DB_CT_UTL_ADD_ANY_ATOM_ATTR\n"
            "ERROR: Atom 2 not defined in DB_CT_UTL_ADD_ANY_ATOM_ATTR\n");
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlEdit, AddingToAnOrExpressionKeepsTheNewAttributeRequired) {
  CtTable *ct = build({"C", "C"}, {{1, 2}});
  // Two entries with the same type code take positions 1 and 2, the numbers that the Or leaves
  // below refer to.
  ASSERT_GT(DB_CT_SET_BOND_ATTR(ct, 1, CtBondTypeTerm, 1), 0);
  ASSERT_GT(DB_CT_SET_BOND_ATTR(ct, 1, CtBondTypeTerm, 2), 0);
  CtExprChild two[2];
  two[0].kind = two[1].kind = CtExprLeaf;
  two[0].value.leaf = 1;
  two[1].value.leaf = 2;
  ASSERT_GT(DB_CT_SET_BOND_ATTR(ct, 1, CtBondExpression, DB_CT_EXPR_ARRAY_ADD(CtExprOr, two, 2)), 0);
  // The expression must go from (1 or 2) to ((1 or 2) and 3). Were leaf 3 added to the Or itself,
  // a bond outside a ring could still match through leaf 1 or 2.
  EXPECT_EQ(DB_CT_UTL_ADD_BOND_ATTR(ct, 1, CtBondMustBeInRing, 1), 3);
  const CtExprNode *root = ct->bonds[0].expression;
  ASSERT_EQ(root->op, CtExprAnd);
  ASSERT_EQ(root->count, 2);
  EXPECT_EQ(root->children[0].kind, CtExprSubNode);
  EXPECT_EQ(root->children[0].value.node->op, CtExprOr);
  // The numbers come from both levels of the tree: 1 and 2 from the nested Or node, 3 from the And
  // root.
  EXPECT_EQ(leavesOf(root), (std::vector<int>{1, 2, 3}));
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlEdit, RemovingRenumbersLaterLeavesAndTheLastTakesTheExpression) {
  CtTable *ct = build({"N"}, {});
  ASSERT_GT(DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, 1, CtAtomFormalCharge, 1, 0), 0);
  ASSERT_GT(DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, 1, CtAtomIsotope, 15), 0);
  ASSERT_GT(DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, 1, CtAtomUserValue, "v", "TAG"), 0);
  // The charge is entry 1, the isotope 2 and the user value 3. With entry 2 gone the user value
  // moves down to 2, and its leaf has to change from 3 to 2 or it would point past the end of the
  // list.
  ASSERT_EQ(DB_CT_UTL_SUB_ANY_ATOM_ATTR(ct, 1, CtAtomIsotope), 1);
  EXPECT_EQ(ct->atoms[0].attrCount, 2);
  EXPECT_EQ(leavesOf(ct->atoms[0].expression), (std::vector<int>{1, 2}));
  // Leaf numbers start at 1 and the array at 0, so leaf 2 belongs to attrs[1].
  EXPECT_EQ(ct->atoms[0].attrs[1].code, CtAtomUserValue);
  // A user value is picked by code and name together, hence the extra argument.
  ASSERT_EQ(DB_CT_UTL_SUB_ANY_ATOM_ATTR(ct, 1, CtAtomUserValue, "TAG"), 1);
  ASSERT_EQ(DB_CT_UTL_SUB_ANY_ATOM_ATTR(ct, 1, CtAtomFormalCharge), 1);
  // Once the last entry goes, the array and the expression are both null; no And node without
  // children stays behind.
  EXPECT_EQ(ct->atoms[0].attrCount, 0);
  EXPECT_EQ(ct->atoms[0].expression, nullptr);
  EXPECT_EQ(ct->atoms[0].attrs, nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_UTL_SUB_ANY_ATOM_ATTR(ct, 1, CtAtomIsotope), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR: Atom 1 does not contain attr type 256 in DB_CT_UTL_SUB_ANY_ATOM_ATTR\n");
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlEdit, RemovingFromALongListRenumbersEveryLaterLeaf) {
  // More entries than one renumbering run holds.
  CtTable *ct = build({"N"}, {});
  const int n = 150;
  for (int i = 1; i <= n; ++i) {
    std::string name = "F" + std::to_string(i);
    // The flags share one type code and differ in name only. Each add must still make its own
    // entry, which the rising result i confirms.
    ASSERT_EQ(DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, 1, CtAtomUserFlag, 1, name.c_str()), i);
  }
  ASSERT_EQ(DB_CT_UTL_SUB_ANY_ATOM_ATTR(ct, 1, CtAtomUserFlag, "F3"), 1);
  // Removing F3 leaves the leaves 1, 2, 4 to 150, which must close up to 1 to 149 without a gap.
  std::vector<int> expected;
  for (int i = 1; i < n; ++i) expected.push_back(i);
  EXPECT_EQ(leavesOf(ct->atoms[0].expression), expected);
  // F4 moves from index 3 to index 2. With 149 entries left the last index is 148, that is n - 2,
  // and it must hold F150.
  EXPECT_STREQ(ct->atoms[0].attrs[2].second.text, "F4");
  EXPECT_STREQ(ct->atoms[0].attrs[n - 2].second.text, "F150");
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlEdit, RemovingAndModifyingRefuseWithAnErrorPending) {
  CtTable *ct = build({"C", "C"}, {{1, 2}});
  ASSERT_GT(DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, 1, CtAtomIsotope, 13), 0);
  // The error is set before the calls, so both must refuse at the start, although the isotope
  // entry exists and either change would otherwise be possible.
  UTL_ERROR_SET("DB_CT", "TEST", "ERROR", "PENDING", "test");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_UTL_SUB_ANY_ATOM_ATTR(ct, 1, CtAtomIsotope), 0);
  EXPECT_EQ(DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR(ct, 1, CtAtomIsotope, 14), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  // The messages are searched for within the captured text, so further output on stderr would not
  // fail this check.
  EXPECT_NE(err.find("ERROR: DB_CT_UTL_SUB_ANY_ATOM_ATTR called with error set.\n"), std::string::npos);
  EXPECT_NE(err.find("ERROR: DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR called with error set.\n"), std::string::npos);
  EXPECT_TRUE(UTL_ERROR_IS("PENDING"));
  UTL_ERROR_CLEAR();
  // The isotope is still 13: the entry was neither removed nor changed to 14.
  EXPECT_EQ(ct->atoms[0].attrs[0].value.i, 13);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlEdit, ModifyingNeedsOneEntryOfAnAllowedClass) {
  CtTable *ct = build({"C", "N"}, {{1, 2}});
  // The table was built with two atoms, so the R group becomes atom 3, the one used for the class
  // check.
  ASSERT_GT(DB_CT_CREATE_R_GROUP(ct, 1), 0);
  ASSERT_GT(DB_CT_SET_ANY_ATOM_ATTR(ct, 2, CtAtomFormalCharge, 1, 0), 0);
  // A second charge entry on atom 2 makes its charge ambiguous. The modify call cannot tell which
  // of the two is meant and refuses the type as non-simple.
  ASSERT_GT(DB_CT_SET_ANY_ATOM_ATTR(ct, 2, CtAtomFormalCharge, 2, 0), 0);
  ASSERT_GT(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomFormalCharge, 0, 0), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR(ct, 2, CtAtomFormalCharge, -1, 0), 0);
  EXPECT_EQ(DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR(ct, 3, CtAtomCovered, 1), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "ERROR: Type 64 is non-simple in DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR \n"
            "ERROR: Atom class 1 cannot have type -8 attr in DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR\n");
  // The charge has two parts and both are replaced: value goes from 0 to -1 and second from 0 to
  // 4.
  EXPECT_EQ(DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR(ct, 1, CtAtomFormalCharge, -1, 4), 1);
  EXPECT_EQ(ct->atoms[0].attrs[0].value.i, -1);
  EXPECT_EQ(ct->atoms[0].attrs[0].second.i, 4);
  EXPECT_EQ(DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR(ct, 1, CtAtomIsotope, 13), 0);
  // A missing entry is reported through the error state. It must be cleared before the next modify
  // call, which would refuse while an error is pending.
  EXPECT_TRUE(UTL_ERROR_IS("NO_ATTRIBUTES"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR(ct, 1, CtAtomValue, 7), 1);
  // CtAtomValue is written to the atom's own classValue and not to a list entry, so atom 1 changes
  // from carbon, 6, to nitrogen, 7.
  EXPECT_EQ(ct->atoms[0].classValue.number, 7);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlEdit, BondTypeTermCannotBecomeAnyOrNone) {
  CtTable *ct = build({"C", "C"}, {{1, 2}});
  ASSERT_GT(DB_CT_UTL_ADD_BOND_ATTR(ct, 1, CtBondTypeTerm, 1), 0);
  ::testing::internal::CaptureStderr();
  // Here the new value decides the refusal, not the type: 0 and 5 are turned down, while 2 is
  // accepted further down. The stored 1 must survive both attempts.
  EXPECT_EQ(DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(ct, 1, CtBondTypeTerm, 0), 0);
  EXPECT_EQ(DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(ct, 1, CtBondTypeTerm, 5), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR: Bond type 'Any' not changable with DB_CT_UTL_MOD_SIMPLE_BOND_ATTR \n"
            "ERROR: Bond type 'None' not changable with DB_CT_UTL_MOD_SIMPLE_BOND_ATTR \n");
  EXPECT_EQ(ct->bonds[0].attrs[0].value.i, 1);
  EXPECT_EQ(DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(ct, 1, CtBondTypeTerm, 2), 1);
  // simpleType repeats the bond type as a mask beside the attribute list, so it has to follow the
  // change from 1 to 2.
  EXPECT_EQ(ct->bonds[0].simpleType, (unsigned int)CtBondMaskDouble);
  ASSERT_EQ(DB_CT_UTL_SUB_BOND_ATTR(ct, 1, CtBondTypeTerm), 1);
  EXPECT_EQ(ct->bonds[0].expression, nullptr);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlEdit, CtAttributeModifyAndCoordinateDelete) {
  CtTable *ct = build({"C", "O"}, {{1, 2}});
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtName, "old"), 0);
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtUserValue, "1", "Count"), 0);
  EXPECT_EQ(DB_CT_UTL_MOD_SIMPLE_CT_ATTR(ct, CtCtName, "new"), 1);
  EXPECT_STREQ(ct->ctAttrs[0].value.text, "new");
  // The name was stored as "Count" and is found as "COUNT", so the lookup ignores case.
  EXPECT_EQ(DB_CT_UTL_MOD_SIMPLE_CT_ATTR(ct, CtCtUserValue, "2", "COUNT"), 1);
  EXPECT_STREQ(ct->ctAttrs[1].value.text, "2");
  // Two atoms need six doubles, three for each even in 2D. The arrays are handed over to the
  // table, so the test does not free them.
  double *first = (double *)UTL_DMEM_CALLOC(6, sizeof(double), __FILE__, __LINE__);
  double *second = (double *)UTL_DMEM_CALLOC(6, sizeof(double), __FILE__, __LINE__);
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtCoord2d, first, 2), 0);
  EXPECT_EQ(DB_CT_UTL_MOD_SIMPLE_CT_ATTR(ct, CtCtCoord2d, second, 2), 1);  // the old array is released
  // Comparing addresses shows that the table keeps the very array it was given, not a copy.
  EXPECT_EQ(ct->ctAttrs[2].secondValue.points, second);
  ::testing::internal::CaptureStderr();
  // Modifying does not create: a type that is not in the list is refused and reported.
  EXPECT_EQ(DB_CT_UTL_MOD_SIMPLE_CT_ATTR(ct, CtCtRegId, "x"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: Type 8 is not found in DB_CT_UTL_MOD_SIMPLE_CT_ATTR\n");
  EXPECT_EQ(DB_CT_UTL_DELETE_CT_ATTR(ct, CtCtCoord2d), 1);
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(ct, CtCtCoord2d), 0);
  // No 3D coordinates were ever set, yet deleting them succeeds. The name does exist and is
  // refused, so the type decides the result and not the presence of an entry.
  EXPECT_EQ(DB_CT_UTL_DELETE_CT_ATTR(ct, CtCtCoord3d), 1);
  EXPECT_EQ(DB_CT_UTL_DELETE_CT_ATTR(ct, CtCtName), 0);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlEdit, BondLookupCoverAndLabels) {
  CtTable *ct = build({"C", "C", "C"}, {{1, 2}, {2, 3}});
  ::testing::internal::CaptureStderr();
  // Atoms 1 and 3 both exist but share no bond, which is an ordinary answer of 0 without a
  // message. Id 4 lies beyond the three atoms and gives 0 with a message.
  EXPECT_EQ(DB_CT_UTL_GET_BONDID(ct, 1, 3), 0);
  // The bond was made as 2 to 3 and is asked for as 3 to 2; the order of the ends does not matter.
  EXPECT_EQ(DB_CT_UTL_GET_BONDID(ct, 3, 2), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_UTL_GET_BONDID(ct, 1, 4), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Atom id 4 out of range in DB_CT_UTL_GET_BONDID.\n");
  ct->atoms[1].cover = CtCoverY;
  EXPECT_EQ(DB_CT_UTL_UNCOVER_ATOMS(ct), 1);
  EXPECT_EQ(ct->atoms[1].cover, CtCoverN);
  ASSERT_EQ(DB_CT_UTL_LABEL(ct), 1);
  for (int i = 1; i <= 3; ++i) {
    int isotope = 0;
    ASSERT_GT(DB_CT_GET_ANY_ATOM_ATTR(ct, i, CtAtomIsotope, &isotope), 0);
    // Labelling stores each atom's own 1-based id as its isotope, together with the single leaf
    // that refers to it.
    EXPECT_EQ(isotope, i);
    EXPECT_EQ(leavesOf(ct->atoms[i - 1].expression), (std::vector<int>{1}));
  }
  DB_CT_DELETE_CT(ct);
}

}  // namespace
