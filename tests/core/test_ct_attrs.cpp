// Atom and bond attributes: setters and getters with their class rules and
// pseudo codes, IS=/NOT= anchors, removal, readers by entry index, the fast
// setters, 3D coordinates and the query comparisons.
#include <cmath>
#include <string>

#include "core/ct_test_support.h"

namespace {

using CtAttrs = CtTest;

// The setter returns the number of the new entry and stores the comparison operator beside the
// value. Setting through the table also drops the normalisation state, since a result worked out
// before the change may no longer hold.
TEST_F(CtAttrs, FormalChargeIsStoredWithItsOperator) {
  CtTable *ct = chain({"C"});
  ct->normState = CtNormClassified;
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomFormalCharge, -1, QueryCompareEq), 1);
  EXPECT_EQ(ct->normState, CtNormNone);
  EXPECT_EQ(ct->atoms[0].presenceMask, 0x40u);
  int value = 0, op = -1;
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomFormalCharge, &value, &op), 1);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(op, QueryCompareEq);
  EXPECT_EQ(DB_CT_GET_ATOMP_ATTR(&ct->atoms[0], CtAtomFormalCharge, &value, &op), 1);
  // The setter by record leaves the normalisation state alone.
  ct->normState = CtNormClassified;
  // The charge above is entry 1, so this one is number 2. Code that sets attributes by record has
  // to deal with the normalisation state itself.
  EXPECT_EQ(DB_CT_SET_ATOMP_ATTR(&ct->atoms[0], CtAtomFractionalCharge, 0.5, QueryCompareGt), 2);
  EXPECT_EQ(ct->normState, CtNormClassified);
  double fraction = 0;
  EXPECT_EQ(DB_CT_GET_ELEM_ATOM_ATTR(ct, 1, CtAtomFractionalCharge, &fraction, &op), 2);
  EXPECT_EQ(fraction, 0.5);
  EXPECT_EQ(op, QueryCompareGt);
}

// The getter returns the entry's number, and for named attributes the name narrows the search. It
// answers when one entry matches, raises NO_ATTRIBUTES when none does and NON_SIMPLE when several
// do.
TEST_F(CtAttrs, GetterAnswersOnlyASingleEntry) {
  CtTable *ct = chain({"N"});
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomUserFlag, 1, "A"), 1);
  // A flag set to 0 is still an entry, which is different from a flag that was not set.
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomUserFlag, 0, "B"), 2);
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomUserValue, "v1", "NAME"), 3);
  int flag = -1;
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomUserFlag, &flag, "B"), 2);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomUserFlag, &flag, "A"), 1);
  EXPECT_EQ(flag, 1);
  char *text = nullptr;
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomUserValue, &text, "NAME"), 3);
  EXPECT_STREQ(text, "v1");
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomUserFlag, &flag, "C"), 0);
  EXPECT_TRUE(UTL_ERROR_IS("NO_ATTRIBUTES"));
  UTL_ERROR_CLEAR();
  // The second "A" is appended as entry 4 and does not replace entry 1. From here on reading "A"
  // is ambiguous.
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomUserFlag, 1, "A"), 4);
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomUserFlag, &flag, "A"), 0);
  EXPECT_TRUE(UTL_ERROR_IS("NON_SIMPLE"));
  UTL_ERROR_CLEAR();
  int value;
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomIsotope, &value), 0);
  EXPECT_TRUE(UTL_ERROR_IS("NO_ATTRIBUTES"));
  // The recorded function is the inner reader, not the call the test made.
  EXPECT_STREQ(UTL_ERROR_GET_FUNCTION(), "dbCtGetAtompAttrI");
  UTL_ERROR_CLEAR();
  // Without a name the existence test returns the number of the first match: 1 for the flags and 3
  // for the value. For the pseudo code CtAtomName it returns the code itself.
  EXPECT_EQ(DB_CT_ATOMP_ATTR_EXISTS(&ct->atoms[0], CtAtomUserFlag), 1);
  EXPECT_EQ(DB_CT_ATOMP_ATTR_EXISTS(&ct->atoms[0], CtAtomUserValue), 3);
  EXPECT_EQ(DB_CT_ATOMP_ATTR_EXISTS(&ct->atoms[0], CtAtomIsotope), 0);
  EXPECT_EQ(DB_CT_ATOMP_ATTR_EXISTS(&ct->atoms[0], CtAtomName), CtAtomName);
  // With a name the answer is a plain 1 or 0: "B" is entry 2, yet the result is 1.
  EXPECT_EQ(DB_CT_ELEM_ATOM_ATTR_EXISTS(ct, 1, CtAtomUserFlag, "B"), 1);
  EXPECT_EQ(DB_CT_ELEM_ATOM_ATTR_EXISTS(ct, 1, CtAtomUserFlag, "Z"), 0);
  EXPECT_EQ(DB_CT_ANY_ATOM_ATTR_EXISTS(ct, 1, CtAtomUserValue), 3);
  int index = 0;
  // The third argument counts matches and is not an entry number. The flags are entries 1, 2 and
  // 4, so the second match is entry 2, and a fourth does not exist although entry 4 is a flag.
  CtAtomAttr *second = DB_CT_GET_ATOM_ATTR_P(&ct->atoms[0], CtAtomUserFlag, 2, &index);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(DB_CT_GET_ATOM_ATTR_P(&ct->atoms[0], CtAtomUserFlag, 4, &index), nullptr);
}

// What can be set depends on the atom's class as well as the code. A refusal prints its line and
// returns 0 but leaves no error pending, so callers have to look at the return value.
TEST_F(CtAttrs, ClassRulesRefuseWithTheirLines) {
  CtTable *ct = newCt();
  DB_CT_CREATE_R_GROUP(ct, 1);
  DB_CT_CREATE_ELEM_ATOM(ct, "C");
  DB_CT_CREATE_LONE_PAIR(ct);
  struct Case {
    int atom;
    int code;
    int value;
    const char *line;
  } cases[] = {
      {1, CtAtomChirality, 1, "ERROR: Node type:1 cannot have single atom attribute:512 in DB_CT_SET_ATOMP_ATTR_E\n"},
      {1, CtAtomCovered, 1,
       "Covered class:1 \nERROR: Node type:1 cannot have single atom attribute:-8 in DB_CT_SET_ATOMP_ATTR_E\n"},
      {3, CtAtomHac, 1, "ERROR: Node type:5 cannot have single atom attribute:2097152 in DB_CT_SET_ATOMP_ATTR_E\n"},
      {2, CtAtomHtc, 1, "ERROR: Type 16777216 not settable with DB_CT_SET_ATOMP_ATTR_E\n"},
      {2, CtAtomInRing, 1, "ERROR: Type 2048 not settable with DB_CT_SET_ATOMP_ATTR_E\n"},
      {2, CtAtomName, 1, "ERROR: Type -7 not settable with DB_CT_SET_ATOMP_ATTR_E\n"},
      {3, CtAtomValue, 4, "ERROR: Type -13 not settable with DB_CT_SET_ATOMP_ATTR_E\n"},
  };
  for (const Case &c : cases) {
    // Both are noted before the call to prove that a refused set adds no entry and turns on no
    // mask bit.
    unsigned int mask = ct->atoms[c.atom - 1].presenceMask;
    int count = ct->atoms[c.atom - 1].attrCount;
    capture();
    EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, c.atom, c.code, c.value, 0), 0) << c.code;
    EXPECT_EQ(captured(), c.line);
    EXPECT_EQ(ct->atoms[c.atom - 1].presenceMask, mask);
    EXPECT_EQ(ct->atoms[c.atom - 1].attrCount, count);
  }
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // IS= is refused on a lone pair with its own line.
  CtTable *query = DB_CT_CREATE_CT(0, 0);
  char *message = nullptr;
  capture();
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 3, CtAtomIs, 1, &query, &message), 0);
  EXPECT_EQ(captured(), "ERROR: Node type:5 cannot have IS= or NOT= attribute: in DB_CT_SET_ATOMP_ATTR_E\n");
  // The refused call did not take the query over, so it is still the test's to delete.
  DB_CT_DELETE_CT(query);
  // Index and class lines of the CT-level calls.
  int unused;
  capture();
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 9, CtAtomIsotope, 13), 0);
  // Atom 1 is an R group. The element calls refuse it for its class even though the index is
  // valid.
  EXPECT_EQ(DB_CT_SET_ELEM_ATOM_ATTR(ct, 1, CtAtomIsotope, 13), 0);
  EXPECT_EQ(DB_CT_GET_ELEM_ATOM_ATTR(ct, 1, CtAtomIsotope, &unused), 0);
  EXPECT_EQ(captured(),
            "ERROR: Atom 9 not defined in DB_CT_SET_ANY_ATOM_ATTR_E\n"
            "ERROR: Atom 1 not of class CtAtomElement in DB_CT_SET_ELEM_ATOM_ATTR\n"
            "ERROR: Atom 1 not of class CtAtomElement in DB_CT_GET_ELEM_ATOM_ATTR\n");
}

// The full code is a way of passing three values at once; what is stored is one entry under the
// plain chirality code, with bit 0x200 in the mask. Asking for either form therefore finds the
// same entry.
TEST_F(CtAttrs, ChiralityWithModifierAndGroupIsOneEntry) {
  CtTable *ct = chain({"C"});
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomChiralityFull, CtChiralityR, 1, 2), 1);
  EXPECT_EQ(ct->atoms[0].attrs[0].code, CtAtomChirality);
  EXPECT_EQ(ct->atoms[0].presenceMask, 0x200u);
  int value = 0, modifier = 0, group = 0;
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomChiralityFull, &value, &modifier, &group), 1);
  EXPECT_EQ(value, CtChiralityR);
  EXPECT_EQ(modifier, 1);
  EXPECT_EQ(group, 2);
  EXPECT_EQ(DB_CT_ATOMP_ATTR_EXISTS(&ct->atoms[0], CtAtomChiralityFull), 1);
  int type = CtAtomChiralityFull;
  value = modifier = group = 0;
  // The type goes in as the full code and comes back as the plain one, because the reader reports
  // what the entry holds.
  EXPECT_EQ(DB_CT_GET_ATOMP_ATTR_BY_ID(&ct->atoms[0], 1, &type, &value, &modifier, &group), 1);
  EXPECT_EQ(type, CtAtomChirality);
  EXPECT_EQ(group, 2);
}

// A weight takes one of two shapes. A single number such as "100" sets value.i to 1 and keeps
// 100.0 in the entry itself, while "*-250" sets value.i to 0 and points to a range. Code reading
// the third field has to check value.i first.
TEST_F(CtAttrs, MolecularWeightKeepsItsOwnRange) {
  CtTable *ct = newCt();
  DB_CT_CREATE_R_GROUP(ct, 1);
  DB_CT_CREATE_ELEM_ATOM(ct, "C");
  CtRange *equal = nullptr, *open = nullptr;
  DB_CT_RANGE_PARSE("100", &equal);
  DB_CT_RANGE_PARSE("*-250", &open);
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomMolWeight, equal), 1);
  EXPECT_EQ(ct->atoms[0].attrs[0].value.i, 1);
  EXPECT_EQ(ct->atoms[0].attrs[0].third.d, 100.0);
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomMolWeight, open), 2);
  const CtAtomAttr &entry = ct->atoms[0].attrs[1];
  EXPECT_EQ(entry.value.i, 0);
  ASSERT_NE(entry.third.range, nullptr);
  EXPECT_NE(entry.third.range, open);  // a copy, released with the entry
  EXPECT_EQ(entry.third.range->open, (unsigned)CtRangeLowOpen);
  // Deleting the caller's range right away shows that the entry does not lean on it; the entry is
  // read again further down.
  DB_CT_RANGE_DELETE_RANGE(open);
  capture();
  // The same range was accepted on the R group, so it is the element class that is refused here.
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 2, CtAtomMolWeight, equal), 0);
  EXPECT_EQ(captured(), "ERROR: Type 1024 not settable with DB_CT_SET_ATOMP_ATTR_E\n");
  DB_CT_RANGE_DELETE_RANGE(equal);
  double weight;
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomMolWeight, &weight), 0);  // read from the entries only
  UTL_ERROR_CLEAR();
  // A copy owns a range of its own: either table can go first.
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, 0);
  ASSERT_NE(copy, nullptr);
  const CtAtomAttr &copied = copy->atoms[0].attrs[1];
  ASSERT_NE(copied.third.range, nullptr);
  EXPECT_NE(copied.third.range, entry.third.range);
  EXPECT_EQ(copied.third.range->open, (unsigned)CtRangeLowOpen);
  EXPECT_EQ(DB_CT_ATOMP_DELETE_ATTR(&ct->atoms[0], 2), 1);  // frees the range (heap check)
  // The original's range is gone by now. If the copy shared it, this would read freed memory.
  EXPECT_EQ(copy->atoms[0].attrs[1].third.range->open, (unsigned)CtRangeLowOpen);
  DB_CT_DELETE_CT(copy);
}

// The value pseudo code writes the class value itself and not an entry: the group number for an R
// group, the atomic number for an element. Because of this, changing it on atom 2 turns the carbon
// into an oxygen.
TEST_F(CtAttrs, ValuePseudoCodeFollowsTheClass) {
  CtTable *ct = newCt();
  DB_CT_CREATE_R_GROUP(ct, 4);
  DB_CT_CREATE_ELEM_ATOM(ct, "C");
  // Zero is accepted, as the result 1 shows, but the group number stays at 4.
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomValue, 0), 1);
  EXPECT_EQ(ct->atoms[0].classValue.number, 4);
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomValue, 7), 1);
  int value = 0;
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomValue, &value), 1);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 2, CtAtomValue, 8), 1);
  EXPECT_EQ(ct->atoms[1].classValue.number, 8);
  capture();
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 2, CtAtomValue, 200), 0);  // no such element
  // Called for its effect of ending the capture; the text printed for element 200 is not compared.
  captured();
  EXPECT_EQ(ct->atoms[1].classValue.number, 8);
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 2, CtAtomDefaultValence, &value), 1);
  // Atom 2 is an oxygen by now, number 8, hence 2 and not carbon's 4.
  EXPECT_EQ(value, 2);
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 2, CtAtomMapNumber, 12), 1);
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 2, CtAtomMapNumber, &value), 1);
  EXPECT_EQ(value, 12);
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 2, CtAtomCovered, CtCoverY), 1);
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 2, CtAtomCovered, &value), 1);
  EXPECT_EQ(value, CtCoverY);
  // Atom 2 can answer this code after being set; the R group cannot, and the getter raises an
  // error instead of giving a default.
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomCovered, &value), 0);
  EXPECT_TRUE(UTL_ERROR_IS("NO_ATTRIBUTES"));
  UTL_ERROR_CLEAR();
  char *name = nullptr;
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomName, &name), 1);
  // The name follows the number just set, 7 and not the original 4. It is a fresh string that the
  // caller frees.
  EXPECT_STREQ(name, "R7");
  UTL_DMEM_FREE(name, __FILE__, __LINE__);
}

// Pseudo codes have no entry of their own; their values come from the record and its bonds. The
// ring bits are set by hand here so that no ring search is needed, and the chain itself has no
// ring.
TEST_F(CtAttrs, PseudoCodesReadTheRecord) {
  CtTable *ct = chain({"C", "C", "O"});
  ct->atoms[1].presenceMask |= CtAtomInRing;
  ct->bonds[0].presenceMask |= CtBondInRing;
  int value = 0;
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 2, CtAtomRingFlag, &value), 1);
  // The ring flag comes back as the mask bit 0x800, so callers should test for nonzero and not
  // compare with 1.
  EXPECT_EQ(value, 0x800);
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 2, CtAtomRingBondCount, &value), 1);
  // Atom 2 has two bonds, of which the first alone carries the ring bit.
  EXPECT_EQ(value, 1);
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 2, CtAtomBondCount, &value), 1);
  EXPECT_EQ(value, 2);
  // The caller supplies the array, and it needs one slot for each bond of the atom: two here. The
  // neighbours are written as indices counted from 1.
  int neighbours[2] = {0, 0};
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 2, CtAtomNeighbours, neighbours), 1);
  EXPECT_EQ(neighbours[0], 1);
  EXPECT_EQ(neighbours[1], 3);
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 2, CtAtomExprSimple, &value), 1);
  // An atom without an expression counts as simple.
  EXPECT_EQ(value, 1);
  // Smallest ring by record reads the stored value; without perception the
  // CT-level read by element still answers it.
  ct->atoms[1].smallestRing = 6;
  EXPECT_EQ(DB_CT_GET_ATOMP_ATTR(&ct->atoms[1], CtAtomSmallestRing, &value), 1);
  EXPECT_EQ(value, 6);
  ct->ringLevel = 1;
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 2, CtAtomSmallestRing, &value), 1);
  EXPECT_EQ(value, 6);
  // The Markush class is a question for references, so an element gives NO_ATTRIBUTES. An
  // unresolved reference would give 0 with success instead.
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 2, CtAtomMarkushClass, &value), 0);
  EXPECT_TRUE(UTL_ERROR_IS("NO_ATTRIBUTES"));
}

// A definition with the given parts, each part one KPX-free CT of element atoms.
MarkushDef *defineMarkush(CtTable *ct, const char *name, std::vector<std::vector<const char *>> parts) {
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(ct, nullptr);
  MarkushDef *def = DB_CT_CREATE_MARKUSH_DEF(ns, ct, name);
  for (const auto &atoms : parts) {
    CtTable *part = DB_CT_CREATE_CT(0, 0);
    for (size_t i = 0; i < atoms.size(); ++i) {
      DB_CT_CREATE_ELEM_ATOM(part, atoms[i]);
      // Joins atom i to the one after it, so a part is a chain: the second atom, at i = 1, adds
      // bond 1-2. A part with one atom gets no bond.
      if (i > 0) DB_CT_CREATE_BOND(part, (int)i, (int)i + 1);
    }
    DB_CT_CREATE_MARKUSH_PART(def, part);
  }
  return def;
}

// Three references cover the cases: G1 stands for one of two single atoms, G2 for a chain of two
// atoms, and G9 has no definition. G1 alone behaves like an atom and may carry atom attributes.
TEST_F(CtAttrs, MarkushReferenceTakesAtomAttributesWhenItActsAsAnAtom) {
  CtTable *ct = newCt();
  MarkushDef *choice = defineMarkush(ct, "G1", {{"C"}, {"N"}});
  MarkushDef *chain2 = defineMarkush(ct, "G2", {{"C", "C"}});
  EXPECT_EQ(DB_CT_CREATE_MARKUSH(ct, "G1", nullptr), 1);
  EXPECT_EQ(DB_CT_CREATE_MARKUSH(ct, "G2", nullptr), 2);
  EXPECT_EQ(DB_CT_CREATE_MARKUSH(ct, "G9", nullptr), 3);
  // Each reference was linked by name when it was created, which is why the definitions are made
  // first.
  EXPECT_EQ(ct->atoms[0].markushDef, choice);
  EXPECT_EQ(ct->atoms[1].markushDef, chain2);
  EXPECT_EQ(ct->atoms[2].markushDef, nullptr);

  EXPECT_EQ(DB_CT_ALLOW_ATOM_ATTR(&ct->atoms[0]), 1);  // classifies on the way
  EXPECT_EQ(choice->markushClass, MarkushClassSimpleChoice);
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomSpin, CtSpinDoublet), 1);
  int value = 0;
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomMarkushClass, &value), 1);
  EXPECT_EQ(value, MarkushClassSimpleChoice);
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 3, CtAtomMarkushClass, &value), 1);
  EXPECT_EQ(value, 0);  // unresolved
  // Chirality is stored on an acting reference but only read from elements and generic atoms.
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomChirality, CtChiralityR), 2);
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomChirality, &value), 0);
  EXPECT_TRUE(UTL_ERROR_IS("NO_ATTRIBUTES"));
  UTL_ERROR_CLEAR();

  capture();
  // G2 is refused because it stands for more than one atom, G9 because nothing is known about it.
  // Both print the same line, so the text alone does not tell the two reasons apart.
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 2, CtAtomSpin, CtSpinDoublet), 0);
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 3, CtAtomSpin, CtSpinDoublet), 0);
  EXPECT_EQ(captured(),
            "ERROR: Node type:3 cannot have single atom attribute:8192 in DB_CT_SET_ATOMP_ATTR_E\n"
            "ERROR: Node type:3 cannot have single atom attribute:8192 in DB_CT_SET_ATOMP_ATTR_E\n");
  EXPECT_EQ(chain2->markushClass, MarkushClassMacro);
  EXPECT_EQ(chain2->actsAsSingleAtom, 0);
  // Entry 3 follows the spin and the chirality. The fast setter applies the same rule as the
  // general one, so G2 is refused right after.
  EXPECT_EQ(DB_CT_SET_ELEM_ATOM_ATTR_FORMAL_CHARGE(ct, 1, 1), 3);
  EXPECT_EQ(DB_CT_SET_ELEM_ATOM_ATTR_FORMAL_CHARGE(ct, 2, 1), 0);

  // IS= on the acting reference: an element anchor is accepted.
  CtTable *query = DB_CT_CREATE_CT(0, 0);
  DB_CT_CREATE_ELEM_ATOM(query, "O");
  query->anchor = 1;
  char *message = nullptr;
  // The anchor names the oxygen, which suits a reference to C or N because a reference is not held
  // to one element here.
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomIs, 1, &query, &message), 4);
}

// An atom has one expression, so setting another returns 1 again and the old tree is released.
// Passing the tree already stored must not release it, or the atom would be left with a freed
// pointer.
TEST_F(CtAttrs, ReplacingAnExpressionFreesTheOldTree) {
  CtTable *ct = chain({"C"});
  // The same leaf serves both trees, as the parent node is what differs between them.
  CtExprChild leaf = {CtExprLeaf, {1}};
  CtExprNode *first = DB_CT_EXPR_ARRAY_ADD(CtExprAnd, &leaf, 1);
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomExpression, first), 1);
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomExpression, first), 1);  // same pointer: kept
  CtExprNode *got = nullptr;
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomExpression, &got), 1);
  EXPECT_EQ(got, first);
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomExpression, DB_CT_EXPR_ARRAY_ADD(CtExprOr, &leaf, 1)), 1);
  EXPECT_EQ(ct->atoms[0].expression->op, CtExprOr);
  int simple = -1;
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomExprSimple, &simple), 1);
  // With an OR at the root the atom no longer counts as simple, while an atom with no expression
  // does.
  EXPECT_EQ(simple, 0);
}

// The anchor is the query atom that stands for the qualified atom. An anchor of 0 asks for
// automatic choice, and one already given is checked against the atom's element.
TEST_F(CtAttrs, IsQualifierChoosesOrChecksTheAnchor) {
  CtTable *ct = chain({"N"});
  CtTable *query = DB_CT_CREATE_CT(0, 0);
  DB_CT_CREATE_ELEM_ATOM(query, "C");
  DB_CT_CREATE_ELEM_ATOM(query, "N");
  DB_CT_CREATE_ELEM_ATOM(query, "C");
  char *message = nullptr;
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomIs, 1, &query, &message), 1);
  EXPECT_EQ(message, nullptr);
  // The atom is a nitrogen and atom 2 is the one nitrogen among C, N and C, so the choice is
  // clear. The query now goes with the atom and must not be deleted here.
  EXPECT_EQ(query->anchor, 2);  // owned by the atom from here on
  int count = 0;
  CtTable **queries = nullptr;
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomIs, &count, &queries), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(queries[0], query);
  // The getter builds the array for the caller, so the array is freed here, but the queries it
  // points to still belong to the atom.
  UTL_DMEM_FREE(queries, __FILE__, __LINE__);

  struct Case {
    const char *qualified;
    std::vector<const char *> atoms;
    int anchor;
    const char *message;  // nullptr: accepted
  } cases[] = {
      {"N", {"C", "O"}, 0, "No anchor specified and could not auto select."},
      {"N", {}, 0, "No anchor specified and could not auto select."},
      {"N", {"C", "O"}, 1, "Invalid anchor atom specified."},
      {"N", {"C", "N"}, 2, nullptr},
      {"Any", {"O"}, 0, nullptr},
  };
  // For a nitrogen, a query of C and O or an empty query offers no match, and naming the carbon as
  // anchor is wrong; naming the nitrogen is right. The generic Any accepts the lone oxygen without
  // an anchor being given.
  for (const Case &c : cases) {
    CtTable *atomCt = newCt();
    if (std::string(c.qualified) == "Any") DB_CT_CREATE_ANY(atomCt);
    else DB_CT_CREATE_ELEM_ATOM(atomCt, c.qualified);
    CtTable *q = DB_CT_CREATE_CT(0, 0);
    for (const char *symbol : c.atoms) DB_CT_CREATE_ELEM_ATOM(q, symbol);
    q->anchor = c.anchor;
    message = nullptr;
    int result = DB_CT_SET_ANY_ATOM_ATTR(atomCt, 1, CtAtomNot, 1, &q, &message);
    if (c.message == nullptr) {
      EXPECT_EQ(result, 1);
      // Covers both ways of being accepted, the anchor that was given and the one found
      // automatically.
      EXPECT_GT(q->anchor, 0);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_STREQ(message, c.message);
      // A refusal adds no entry, and the reason comes back through the message pointer and not as
      // a pending error.
      EXPECT_EQ(atomCt->atoms[0].attrCount, 0);
      DB_CT_DELETE_CT(q);  // still the caller's
    }
    EXPECT_FALSE(UTL_ERROR_IS_SET());
    UTL_ERROR_CLEAR();
  }
  // An R group takes any query CT and clears its anchor.
  CtTable *r = newCt();
  DB_CT_CREATE_R_GROUP(r, 1);
  CtTable *q = DB_CT_CREATE_CT(0, 0);
  DB_CT_CREATE_ELEM_ATOM(q, "O");
  q->anchor = 1;
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(r, 1, CtAtomIs, 1, &q, &message), 1);
  // The anchor was set to 1 beforehand, so the 0 shows that the call cleared it.
  EXPECT_EQ(q->anchor, 0);
}

// Entry numbers are positions and not lasting ids: after entry 1 goes, the former entry 2 is
// number 1. Code that keeps numbers across a deletion would address the wrong entry.
TEST_F(CtAttrs, DeletingAnEntryShiftsTheRestAndRebuildsTheMask) {
  CtTable *ct = chain({"C"});
  DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomIsotope, 13);
  DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomUserValue, "x", "NAME");
  DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomSpin, CtSpinDoublet);
  // This bit has no entry behind it. A mask rebuilt from the entries alone would lose it, so the
  // test sets it to see that it survives.
  ct->atoms[0].presenceMask |= CtAtomInRing;
  EXPECT_EQ(DB_CT_ATOMP_DELETE_ATTR(&ct->atoms[0], 1), 1);
  EXPECT_EQ(ct->atoms[0].attrCount, 2);
  EXPECT_EQ(ct->atoms[0].attrs[0].code, CtAtomUserValue);
  EXPECT_EQ(ct->atoms[0].attrs[1].code, CtAtomSpin);
  // The isotope bit went with its entry, the bits of the two remaining entries stay, and so does
  // the ring bit.
  EXPECT_EQ(ct->atoms[0].presenceMask, (unsigned)(CtAtomUserValue | CtAtomSpin | CtAtomInRing));
  EXPECT_EQ(DB_CT_ATOMP_DELETE_ATTR(&ct->atoms[0], 1), 1);  // frees the texts (heap check)
  capture();
  // Two deletions leave one entry, so number 2 is out of range and the call changes nothing.
  EXPECT_EQ(DB_CT_ATOMP_DELETE_ATTR(&ct->atoms[0], 2), 0);
  EXPECT_EQ(captured(), "ERROR: Atom does not have attribute 2 in DB_CT_ATOMP_DELETE_ATTR\n");
}

// Two entries of the same code together express a range, here from 2 to 3. The plain getter cannot
// pick one and raises NON_SIMPLE; reading by number returns each bound with its own operator.
TEST_F(CtAttrs, EntriesAreReadByIdWhereTheGetterSeesSeveral) {
  CtTable *ct = chain({"C"});
  DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomHc, 2, QueryCompareGe);
  DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomHc, 3, QueryCompareLe);
  DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomRbc, 2, QueryCompareEq);
  int value = 0, op = 0, type = 0;
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomHc, &value, &op), 0);
  EXPECT_TRUE(UTL_ERROR_IS("NON_SIMPLE"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_CT_GET_ATOMP_ATTR_BY_ID(&ct->atoms[0], 2, &type, &value, &op), 1);
  EXPECT_EQ(type, CtAtomHc);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(op, QueryCompareLe);
  EXPECT_EQ(DB_CT_GET_ATOMP_ATTR_BY_ID(&ct->atoms[0], 3, &type, &value, &op), 1);
  EXPECT_EQ(type, CtAtomRbc);
  capture();
  // Entry 3 exists and was just read by record. The reader through the table refuses its code,
  // 65536, so the two readers do not cover the same codes.
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR_BY_ID(ct, 1, 3, &type, &value, &op), 0);
  EXPECT_EQ(DB_CT_GET_ATOMP_ATTR_BY_ID(&ct->atoms[0], 4, &type, &value), 0);
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR_BY_ID(ct, 2, 1, &type, &value), 0);
  // The element reader finds atom 1 but not entry 9, so its line names both the atom and the
  // number asked for.
  EXPECT_EQ(DB_CT_GET_ELEM_ATOM_ATTR_BY_ID(ct, 1, 9, &type, &value), 0);
  EXPECT_EQ(captured(),
            "ERROR: Type 65536 not retrievable with DB_CT_GET_ANY_ATOM_ATTR_BY_ID\n"
            "ERROR: Atom does not have attribute 4 in DB_CT_GET_ATOMP_ATTR_BY_ID\n"
            "ERROR: Atom 2 not defined in DB_CT_GET_ANY_ATOM_ATTR_BY_ID\n"
            "ERROR: Atom 1 does not have attribute 9 in DB_CT_GET_ELEM_ATOM_ATTR_BY_ID\n");
  DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomUserFlag, 0, "SEEN");
  char *name = nullptr;
  // Three entries came before the flag, so it is number 4. The outputs after the type depend on
  // the code found; a flag fills a value and a name.
  EXPECT_EQ(DB_CT_GET_ELEM_ATOM_ATTR_BY_ID(ct, 1, 4, &type, &value, &name), 1);
  EXPECT_EQ(type, CtAtomUserFlag);
  EXPECT_EQ(value, 0);
  EXPECT_STREQ(name, "SEEN");
}

// The fast setters append one entry per call, so the results run from 1 to 7. Unlike the general
// setter through the table, they leave the normalisation state as it is.
TEST_F(CtAttrs, FastSettersAppendWithTheirClassRule) {
  CtTable *ct = newCt();
  DB_CT_CREATE_ELEM_ATOM(ct, "C");
  DB_CT_CREATE_R_GROUP(ct, 1);
  ct->normState = CtNormClassified;
  EXPECT_EQ(DB_CT_SET_ELEM_ATOM_ATTR_FORMAL_CHARGE(ct, 1, 2), 1);
  EXPECT_EQ(DB_CT_SET_ELEM_ATOM_ATTR_RADICAL(ct, 1, CtSpinTriplet), 2);
  EXPECT_EQ(DB_CT_SET_ELEM_ATOM_ATTR_CHIRALITY(ct, 1, CtChiralityS, 3, 4), 3);
  EXPECT_EQ(DB_CT_SET_ELEM_ATOM_ATTR_ISOTOPE(ct, 1, 13), 4);
  EXPECT_EQ(DB_CT_SET_ELEM_ATOM_ATTR_DOUBLE_CHARGE(ct, 1, -0.25), 5);
  EXPECT_EQ(DB_CT_SET_ELEM_ATOM_ATTR_USER_VALUE(ct, 1, "v", "K"), 6);
  EXPECT_EQ(DB_CT_SET_ELEM_ATOM_ATTR_USER_BOOLEAN(ct, 1, 1, "B"), 7);
  EXPECT_EQ(ct->normState, CtNormClassified);
  // Each of the seven calls adds the bit of its own code, so the mask is their union.
  EXPECT_EQ(ct->atoms[0].presenceMask, (unsigned)(0x40 | 0x2000 | 0x200 | 0x100 | 0x80 | 0x2 | 0x1));
  int value = 0, op = -1;
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomFormalCharge, &value, &op), 1);
  EXPECT_EQ(value, 2);
  // This setter takes no operator and stores equality. The starting value -1 proves that it was
  // written.
  EXPECT_EQ(op, QueryCompareEq);
  capture();
  // Charge and chirality need an atom that may carry them, and the R group may not; atom 3 does
  // not exist. The refusals print nothing, so the 0 is the sole sign of them, while an isotope on
  // the same R group is accepted below.
  EXPECT_EQ(DB_CT_SET_ELEM_ATOM_ATTR_FORMAL_CHARGE(ct, 2, 1), 0);
  EXPECT_EQ(DB_CT_SET_ELEM_ATOM_ATTR_CHIRALITY(ct, 2, 1, 0, 0), 0);
  EXPECT_EQ(DB_CT_SET_ELEM_ATOM_ATTR_ISOTOPE(ct, 3, 13), 0);
  EXPECT_EQ(captured(), "");
  EXPECT_EQ(DB_CT_SET_ELEM_ATOM_ATTR_ISOTOPE(ct, 2, 13), 1);
}

TEST_F(CtAttrs, ThreeDCoordinatesLiveInOneCtAttribute) {
  CtTable *ct = chain({"C", "C", "O"});
  double xyz[3] = {1, 2, 3};
  // A pointer that is not null, and is not to be read through, so that the check for null shows
  // the failed call cleared it.
  double *got = (double *)1;
  EXPECT_EQ(DB_CT_GET_ATOM_3DCOORD(ct, 1, &got), 0);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(DB_CT_MOD_ATOM_3DCOORD(ct, 1, xyz), 0);  // no attribute yet
  // Adding a point for atom 2 creates one attribute for the whole table. Atoms 1 and 3 get zeros,
  // as the reads below show, so a stored zero triple may mean that no position was given.
  int id = DB_CT_ADD_ATOM_3DCOORD(ct, 2, xyz);
  EXPECT_EQ(id, 1);
  ASSERT_EQ(DB_CT_GET_ATOM_3DCOORD(ct, 3, &got), 1);
  EXPECT_EQ(got[0], 0.0);
  EXPECT_EQ(got[2], 0.0);
  ASSERT_EQ(DB_CT_GET_ATOM_3DCOORD(ct, 2, &got), 1);
  EXPECT_EQ(got[1], 2.0);
  ASSERT_EQ(DB_CT_GET_ATOM_3DCOORD(ct, 1, &got), 1);
  EXPECT_EQ(got[0], 0.0);
  double moved[3] = {4, 5, 6};
  // The same attribute number comes back, since moving an atom changes the values inside that
  // entry.
  EXPECT_EQ(DB_CT_MOD_ATOM_3DCOORD(ct, 3, moved), id);
  DB_CT_GET_ATOM_3DCOORD(ct, 3, &got);
  EXPECT_EQ(got[2], 6.0);
  // A new atom gets room one past the stored triples; further is refused.
  DB_CT_CREATE_ELEM_ATOM(ct, "N");
  DB_CT_CREATE_ELEM_ATOM(ct, "N");
  // Three triples are stored, so atom 5 has no place to write to although the atom exists. Adding
  // atom 4 next grows the store by one.
  EXPECT_EQ(DB_CT_MOD_ATOM_3DCOORD(ct, 5, moved), 0);
  EXPECT_EQ(DB_CT_ADD_ATOM_3DCOORD(ct, 4, moved), id);
  EXPECT_EQ(DB_CT_GET_ATOM_3DCOORD(ct, 4, &got), 1);
  EXPECT_EQ(got[0], 4.0);
  double all[15] = {0};
  // Slot 14 is the z of atom 5: 3 x 4 + 2. A full set for five atoms takes 15 doubles.
  all[14] = 9;
  // Atom number 0 means the whole table, so the array has to hold a triple for each atom. This
  // also gives atom 5 the place it lacked before.
  EXPECT_EQ(DB_CT_MOD_ATOM_3DCOORD(ct, 0, all), id);
  EXPECT_EQ(DB_CT_GET_ATOM_3DCOORD(ct, 5, &got), 1);
  EXPECT_EQ(got[2], 9.0);
  // The table has five atoms, so 6 is refused even though it is one past the stored triples.
  EXPECT_EQ(DB_CT_ADD_ATOM_3DCOORD(ct, 6, moved), 0);
}

// An operator outside the known set gives 0 whatever the operands are: 3 against 3 fails with code
// 6 and 5 against 5 fails with -1. A bad operator thus looks like a comparison that did not hold.
TEST_F(CtAttrs, QueryComparisonsOfIntsAndDoubles) {
  struct IntCase {
    int a, op, b, result;
  } ints[] = {{3, QueryCompareGe, 3, 1},
              {3, QueryCompareGt, 3, 0},
              {3, 6, 3, 0},
              {2, QueryCompareLt, 3, 1},
              {2, QueryCompareNe, 3, 1},
              {3, QueryCompareLe, 2, 0},
              {5, QueryCompareEq, 5, 1},
              {5, -1, 5, 0}};
  for (const IntCase &c : ints) EXPECT_EQ(DB_CT_UTL_COMPARE_INTS(c.a, c.op, c.b), c.result) << c.a << c.op << c.b;
  struct DoubleCase {
    double a;
    int op;
    double b;
    int result;
  } doubles[] = {{1.00005, QueryCompareEq, 1.0, 1},
                 {1.0002, QueryCompareEq, 1.0, 0},
                 {-2.0, QueryCompareEq, 2.0, 0},
                 {-0.5, QueryCompareEq, 0.5, 0},
                 {0.5, QueryCompareNe, -0.5, 1},
                 {1.0, QueryCompareGe, 1.0, 1},
                 {1.0, 7, 1.0, 0}};
  // Doubles are compared with a tolerance: a difference of 0.00005 counts as equal and 0.0002 does
  // not. The pairs with opposite signs make sure that size alone does not make two values equal.
  for (const DoubleCase &c : doubles)
    EXPECT_EQ(DB_CT_UTL_COMPARE_DOUBLES(c.a, c.op, c.b), c.result) << c.a << " " << c.op << " " << c.b;
}

// Guarded calls look at the pending error before doing any work. They print a line, return 0 and
// leave the first error in place, so the original cause is not overwritten.
TEST_F(CtAttrs, GuardedAccessorsRefuseWithAnErrorPending) {
  CtTable *ct = chain({"C"});
  UTL_ERROR_SET("DB_CT", "SCHEMA", "ERROR", "NON_SIMPLE", "test");
  int value;
  capture();
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomIsotope, 13), 0);
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomAttrCount, &value), 0);
  EXPECT_EQ(DB_CT_GET_ATOMP_ATTR(&ct->atoms[0], CtAtomAttrCount, &value), 0);
  // The table has no bond 1. That the guard line is still counted shows the pending error is
  // tested before the index.
  EXPECT_EQ(DB_CT_SET_BOND_ATTR(ct, 1, CtBondStereo, 1), 0);
  std::string text = captured();
  size_t guards = 0;
  for (size_t at = text.find("called with error already set"); at != std::string::npos;
       at = text.find("called with error already set", at + 1))
    ++guards;
  // One line for each of the four calls above; a call that lost its guard would lower the count.
  EXPECT_EQ(guards, 4u);
  EXPECT_TRUE(UTL_ERROR_IS("NON_SIMPLE"));
  // The _E twins, existence tests and fast setters do not test.
  EXPECT_EQ(DB_CT_ANY_ATOM_ATTR_EXISTS(ct, 1, CtAtomIsotope), 0);
  EXPECT_EQ(DB_CT_SET_ELEM_ATOM_ATTR_ISOTOPE(ct, 1, 13), 1);
}

// ---- Bond attributes ---------------------------------------------------------

TEST_F(CtAttrs, BondSetterRefusesTypesAnyAndNone) {
  CtTable *ct = chain({"C", "C"});
  capture();
  EXPECT_EQ(DB_CT_SET_BOND_ATTR(ct, 1, CtBondTypeTerm, CtBondAny), 0);
  EXPECT_EQ(DB_CT_SET_BOND_ATTR(ct, 1, CtBondTypeTerm, CtBondNotSimple), 0);
  EXPECT_EQ(DB_CT_SET_BOND_ATTR(ct, 1, CtBondInRing, 1), 0);
  EXPECT_EQ(DB_CT_SET_BOND_ATTR(ct, 2, CtBondStereo, 1), 0);
  EXPECT_EQ(captured(),
            "ERROR: Bond type 'Any' not settable with DB_CT_SET_BONDP_ATTR_E\n"
            "ERROR: Bond type 'None' not settable with DB_CT_SET_BONDP_ATTR_E\n"
            "ERROR: Type 2048 not settable with DB_CT_SET_BONDP_ATTR_E\n"
            "ERROR: Bond 2 not defined in DB_CT_SET_BOND_ATTR_E\n");
  // After four refusals, three of them on this bond, neither the mask nor the entry count may have
  // moved.
  EXPECT_EQ(ct->bonds[0].presenceMask, 0u);
  EXPECT_EQ(ct->bonds[0].attrCount, 0);
}

// Six carbons give five bonds, so each case below can use a fresh bond: stereo on the first, a
// plain double on the second, two terms on the third, one term on the fourth, new end atoms on the
// fifth.
TEST_F(CtAttrs, BondAttributesReadBack) {
  CtTable *ct = chain({"C", "C", "C", "C", "C", "C"});
  ct->normState = CtNormCanonical;
  EXPECT_EQ(DB_CT_SET_BOND_ATTR(ct, 1, CtBondStereo, CtBondStereoE), 1);
  EXPECT_EQ(ct->normState, CtNormNone);
  EXPECT_EQ(ct->bonds[0].presenceMask, (unsigned)CtBondStereo);
  int value = 0;
  EXPECT_EQ(DB_CT_GET_BOND_ATTR(ct, 1, CtBondStereo, &value), 1);
  EXPECT_EQ(value, CtBondStereoE);
  EXPECT_EQ(DB_CT_GET_BONDP_ATTR(&ct->bonds[0], CtBondStereo, &value), 1);

  // A plain double bond: no terms, the type comes from the mask.
  DB_CT_SET_BOND_ATTR_BOND_TYPE(ct, 2, CtBondMaskDouble);
  EXPECT_EQ(DB_CT_GET_BONDP_ATTR(&ct->bonds[1], CtBondTypeTerm, &value), 1);
  EXPECT_EQ(value, CtBondDouble);
  DB_CT_SET_BOND_TYPE(ct, 3, CtBondSingle);
  // The second term is added beside the first, so bond 3 is single and double at once and the
  // getter cannot name one type.
  DB_CT_SET_BOND_TYPE(ct, 3, CtBondDouble);
  EXPECT_EQ(DB_CT_GET_BONDP_ATTR(&ct->bonds[2], CtBondTypeTerm, &value), 0);
  EXPECT_TRUE(UTL_ERROR_IS("NON_SIMPLE"));
  UTL_ERROR_CLEAR();
  DB_CT_SET_BOND_TYPE(ct, 4, CtBondTriple);
  EXPECT_EQ(DB_CT_GET_BOND_ATTR(ct, 4, CtBondTypeTerm, &value), 1);  // mask 0 -> 5 -> the single term
  EXPECT_EQ(value, CtBondTriple);

  int atoms[2] = {2, 5};
  // Bond 5 ran between atoms 5 and 6. The counts are taken first because the call below rewrites
  // the bond record and leaves these two neighbour counts alone.
  unsigned short before1 = ct->atoms[0].neighbourCount, before4 = ct->atoms[4].neighbourCount;
  EXPECT_EQ(DB_CT_SET_BOND_ATTR(ct, 5, CtBondAtoms, atoms), 1);
  // Callers pass atoms counted from 1 and the record stores them from 0, so 2 and 5 become 1 and
  // 4. Reading through the getter turns them back.
  EXPECT_EQ(ct->bonds[4].atom1, 1);
  EXPECT_EQ(ct->bonds[4].atom2, 4);
  EXPECT_EQ(ct->atoms[0].neighbourCount, before1);
  EXPECT_EQ(ct->atoms[4].neighbourCount, before4);
  int got[2];
  EXPECT_EQ(DB_CT_GET_BOND_ATTR(ct, 5, CtBondAtoms, got), 1);
  EXPECT_EQ(got[1], 5);

  // The stereo entry set at the top is number 1, so the flag, the value and the user type become
  // 2, 3 and 4.
  EXPECT_EQ(DB_CT_SET_BOND_ATTR(ct, 1, CtBondUserFlag, 1, "F"), 2);
  EXPECT_EQ(DB_CT_SET_BOND_ATTR(ct, 1, CtBondUserValue, "val", "V"), 3);
  EXPECT_EQ(DB_CT_SET_BOND_ATTR(ct, 1, CtBondUserType, "dative"), 4);
  char *text = nullptr;
  EXPECT_EQ(DB_CT_GET_BOND_ATTR(ct, 1, CtBondUserValue, &text, "V"), 1);
  EXPECT_STREQ(text, "val");
  int type = 0;
  char *name = nullptr;
  // The outputs depend on the code found: the flag fills a value and a name, while the user type
  // at number 4 fills one text.
  EXPECT_EQ(DB_CT_GET_BOND_ATTR_BY_ID(ct, 1, 2, &type, &value, &name), 1);
  EXPECT_EQ(type, CtBondUserFlag);
  EXPECT_STREQ(name, "F");
  EXPECT_EQ(DB_CT_GET_BONDP_ATTR_BY_ID(&ct->bonds[0], 4, &type, &text), 1);
  EXPECT_STREQ(text, "dative");
  EXPECT_EQ(DB_CT_BOND_ATTR_EXISTS(ct, 1, CtBondUserType), 4);
  EXPECT_EQ(DB_CT_BOND_ATTR_EXISTS(ct, 1, CtBondReactionCenter), 0);
  // The end atoms are part of the record itself, so they exist without an entry.
  EXPECT_EQ(DB_CT_BONDP_ATTR_EXISTS(&ct->bonds[0], CtBondAtoms), 1);
  capture();
  // A call by record has no bond number to print, so the message names the two atoms as stored,
  // counted from 0.
  EXPECT_EQ(DB_CT_GET_BONDP_ATTR_BY_ID(&ct->bonds[0], 9, &type, &value), 0);
  // The simple type can be set, as the end of this test shows, but this getter does not return it,
  // and here the refusal sets an error as well as printing.
  EXPECT_EQ(DB_CT_GET_BONDP_ATTR(&ct->bonds[0], CtBondSimpleType, &value), 0);
  EXPECT_EQ(captured(),
            "ERROR: Bond between 0 and 1 does not have attribute 9 in DB_CT_GET_BONDP_ATTR_BY_ID\n"
            "ERROR: Type -6 not retrievable with DB_CT_GET_BONP_ATTR \n");
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_ATTRIBUTE"));
  UTL_ERROR_CLEAR();
  // Removing the stereo entry moves the other three down by one. The next stereo entry is then
  // appended as number 4 and not put back in first place.
  EXPECT_EQ(DB_CT_BONDP_DELETE_ATTR(&ct->bonds[0], 1), 1);
  EXPECT_EQ(ct->bonds[0].attrs[0].code, CtBondUserFlag);
  EXPECT_EQ(ct->bonds[0].presenceMask, (unsigned)(CtBondUserFlag | CtBondUserValue | CtBondUserType));
  EXPECT_EQ(DB_CT_SET_BOND_ATTR_BOND_STEREO(ct, 1, CtBondStereoZ), 4);
  EXPECT_EQ(DB_CT_SET_BOND_ATTR(ct, 1, CtBondSimpleType, 4), 1);
  EXPECT_EQ(ct->bonds[0].simpleType, 4u);
}

// Repeated sets of the same code each add an entry, which is how the limit is reached here. Past
// 255, the general setter, the fast stereo setter and the type setter must each refuse and leave
// the count as it is.
TEST_F(CtAttrs, ABondHoldsAtMost255Entries) {
  CtTable *ct = chain({"C", "C"});
  // An ASSERT stops at the first wrong number, so one early failure does not repeat for the
  // remaining passes.
  for (int i = 1; i <= 255; ++i) ASSERT_EQ(DB_CT_SET_BOND_ATTR(ct, 1, CtBondStereo, 1), i);
  capture();
  EXPECT_EQ(DB_CT_SET_BOND_ATTR(ct, 1, CtBondStereo, 1), 0);
  EXPECT_EQ(DB_CT_SET_BOND_ATTR_BOND_STEREO(ct, 1, 1), 0);
  EXPECT_EQ(DB_CT_SET_BOND_TYPE(ct, 1, CtBondSingle), 0);
  // Ends the capture; the printed text is left unchecked and the error code is tested instead.
  captured();
  EXPECT_TRUE(UTL_ERROR_IS("TOO_MANY_ATTRIBUTES"));
  EXPECT_EQ(ct->bonds[0].attrCount, 255);
}

// An atom has a far higher limit than a bond. The fast setter fills it, and then both that setter
// and the general one are tried at the limit.
TEST_F(CtAttrs, AnAtomHoldsAtMost65535Entries) {
  CtTable *ct = chain({"C"});
  for (int i = 1; i <= 65535; ++i) ASSERT_EQ(DB_CT_SET_ELEM_ATOM_ATTR_ISOTOPE(ct, 1, 13), i);
  capture();
  EXPECT_EQ(DB_CT_SET_ELEM_ATOM_ATTR_ISOTOPE(ct, 1, 13), 0);
  EXPECT_TRUE(UTL_ERROR_IS("TOO_MANY_ATTRIBUTES"));
  // The general setter returns 0 whenever an error is pending. Without this clear, its refusal
  // below would prove nothing about the limit.
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomIsotope, 13), 0);
  captured();
  EXPECT_TRUE(UTL_ERROR_IS("TOO_MANY_ATTRIBUTES"));
  // Two refused calls must leave the count exactly at the limit and not wrap it round to a small
  // number.
  EXPECT_EQ(ct->atoms[0].attrCount, 65535);
}

}  // namespace
