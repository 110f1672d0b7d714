// Atom scoring, quick CT comparisons, the MDL order and hydrogen deletion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_ct_utl_util.h"
#include "kpxchem.h"

namespace {

using ctutl::HeapTest;

std::string isValueOf(CtTable *ct, int atom) {
  const CtAtom &a = ct->atoms[atom - 1];
  for (int i = 0; i < a.attrCount; ++i)
    if (a.attrs[i].code == CtAtomUserValue && strcmp(a.attrs[i].second.text, "IS") == 0) return a.attrs[i].value.text;
  return "<none>";
}

// Looks at the name only, so a marker counts whatever its value is.
bool carries(CtTable *ct, int atom, const char *name) {
  const CtAtom &a = ct->atoms[atom - 1];
  for (int i = 0; i < a.attrCount; ++i)
    if (a.attrs[i].code == CtAtomUserValue && strcmp(a.attrs[i].second.text, name) == 0) return true;
  return false;
}

TEST_F(HeapTest, ScoreFindsTheAtomThatSplitsBest) {
  CtTable *propane = ctutl::build({"C", "C", "C"}, {{1, 2}, {2, 3}});
  std::vector<int> scores(3, -1);
  // The function takes the address of an array pointer and fills the caller's vector through it.
  // The preset -1 stays on atoms that get no score.
  int *array = scores.data();
  // The middle carbon, atom 2, is the only one whose removal parts the chain.
  EXPECT_EQ(DB_CT_SCORE_ATOMS(propane, &array), 2);
  EXPECT_EQ(scores, (std::vector<int>{-1, 4, -1}));
  DB_CT_DELETE_CT(propane);

  CtTable *benzene = ctutl::build({"C", "C", "C", "C", "C", "C"}, {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 1}});
  // Taking one atom out of a ring leaves it in one piece, so no atom is found. The score array may
  // be null.
  EXPECT_EQ(DB_CT_SCORE_ATOMS(benzene, nullptr), 0);
  DB_CT_DELETE_CT(benzene);
}

TEST_F(HeapTest, QuickComparisonsOfTwoCts) {
  CtTable *ct = ctutl::build({"C", "C", "C", "O"}, {{1, 2}, {2, 3}, {3, 4}});
  CtTable *dup = DB_CT_UTL_DUP_CT(ct, 0);
  EXPECT_EQ(DB_CT_MISC_COMPARE_CTS(ct, ct), 1);
  EXPECT_EQ(DB_CT_MISC_COMPARE_CTS(ct, dup), 0);
  EXPECT_EQ(DB_CT_COMPARE_BONDS(ct, dup), 0);
  DB_CT_SET_BOND_ATTR_BOND_TYPE(dup, 3, CtBondMaskDouble);
  // The result is the number of the differing bond, 0 for no difference, and -1 when the tables
  // have different numbers of bonds.
  EXPECT_EQ(DB_CT_COMPARE_BONDS(ct, dup), 3);
  // The changed bond type does not count here; only the chirality set on atom 2 below does.
  EXPECT_EQ(DB_CT_COMPARE_CHIRALITY(ct, dup), 0);
  DB_CT_SET_ELEM_ATOM_ATTR_CHIRALITY(dup, 2, CtChiralityR, 0, 0);
  EXPECT_EQ(DB_CT_COMPARE_CHIRALITY(ct, dup), 2);
  CtTable *longer = ctutl::build({"C", "C"}, {{1, 2}});
  EXPECT_EQ(DB_CT_COMPARE_BONDS(ct, longer), -1);
  for (CtTable *t : {ct, dup, longer}) DB_CT_DELETE_CT(t);
}

TEST_F(HeapTest, MdlOrderMatchesHydrogensThroughTheirCarriers) {
  CtTable *a = ctutl::build({"C", "O", "H", "H", "H", "H"}, {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 6}});
  CtTable *b = ctutl::build({"C", "O", "H", "H", "H", "H"}, {{1, 2}, {2, 3}, {1, 4}, {1, 5}, {1, 6}});
  int order[6];
  int dummy = 0;
  ASSERT_EQ(DB_CT_FIX_MDL_ORDER(a, b, &dummy, order), 0);
  // Entry i is the index in b of atom i of a. Hydrogens 3, 4 and 5 of a sit on carbon, as do 4, 5
  // and 6 of b; the hydroxyl hydrogen is 6 in a and 3 in b.
  EXPECT_EQ(std::vector<int>(order, order + 6), (std::vector<int>{0, 1, 3, 4, 5, 2}));
  EXPECT_EQ(DB_CT_FIX_MDL_ORDER(a, b, nullptr, order), -1);
  CtTable *c = ctutl::build({"C", "N", "H", "H", "H", "H"}, {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 6}});
  // Nitrogen stands where a has oxygen, so the heavy atoms do not match and no order exists.
  EXPECT_EQ(DB_CT_FIX_MDL_ORDER(a, c, &dummy, order), -3);
  for (CtTable *t : {a, b, c}) DB_CT_DELETE_CT(t);
}

TEST_F(HeapTest, HydrogenDeletionOnCarbonRecordsThemInTheIsValue) {
  CtTable *ct = ctutl::build({"C", "O", "H", "H", "H", "H"}, {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 6}});
  // The table is passed by address, so ct must be read again after the call and older pointers
  // into it not used.
  ASSERT_EQ(CT_MISC_DELETE_HYDROGENS(&ct, 1, "H", nullptr, nullptr), 1);
  ASSERT_EQ(ct->atomCount, 3);
  EXPECT_EQ(ct->atoms[2].classValue.number, 1);  // the O-H stays
  // Deleted hydrogens are written as branches, and the last one follows without parentheses.
  EXPECT_EQ(isValueOf(ct, 1), "C(-H)(-H)-H");
  DB_CT_DELETE_CT(ct);
}

TEST_F(HeapTest, IsValueOfATwoLetterAtomKeepsItsHydrogens) {
  CtTable *ct = ctutl::build({"Si", "H"}, {{1, 2}});
  ASSERT_GT(DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, 1, CtAtomUserValue, "Si-H", "IS"), 0);
  ASSERT_EQ(CT_MISC_DELETE_HYDROGENS(&ct, 0, "H", nullptr, nullptr), 1);
  // The new hydrogen is inserted right after the whole symbol. Splitting after the first letter
  // would break Si apart and lose the hydrogen already recorded.
  EXPECT_EQ(isValueOf(ct, 1), "Si(-H)-H");
  DB_CT_DELETE_CT(ct);
}

TEST_F(HeapTest, ImportantHydrogenStaysInModeTwoAndListIsRenumbered) {
  CtTable *ct = ctutl::build({"C", "H", "H", "C", "H", "C", "O"}, {{1, 2}, {1, 3}, {1, 4}, {4, 5}, {4, 6}, {6, 7}});
  ASSERT_GT(DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, 2, CtAtomUserValue, "1", "IMPORTANT"), 0);
  ASSERT_EQ(CT_MISC_DELETE_HYDROGENS(&ct, 2, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(ct->atomCount, 5);  // hydrogens 3 and 5 gone
  EXPECT_EQ(ct->atoms[1].classValue.number, 1);
  // The mark saves the hydrogen from deletion and is then removed from it.
  EXPECT_FALSE(carries(ct, 2, "IMPORTANT"));
  DB_CT_DELETE_CT(ct);

  ct = ctutl::build({"C", "C", "C", "C", "H", "C", "C"}, {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {4, 6}, {6, 7}});
  // The list holds atom numbers from 1. Atom 5 is the hydrogen and drops out, so the count falls
  // to 2, and atom 7 moves up to 6.
  int list[] = {2, 5, 7}, count = 3;
  ASSERT_EQ(CT_MISC_DELETE_HYDROGENS(&ct, 0, nullptr, list, &count), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::vector<int>(list, list + count), (std::vector<int>{2, 6}));
  DB_CT_DELETE_CT(ct);
}

}  // namespace
