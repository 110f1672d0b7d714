// Bonds: creation forms, assignment rules, neighbour lists across growth of
// the bond array, bond types and the simple-type mask.
#include <string>

#include "core/ct_test_support.h"

namespace {

using CtBonds = CtTest;

// Exercises bond creation, typing and neighbour storage on small tables, checking each return
// value beside the fields it should have changed. Atom and bond ids passed to the calls count from
// 1, while ct->atoms and ct->bonds are indexed from 0, so bond 1 is bonds[0]. Tables come from
// newCt or chain and are then read directly; refusals are checked through the pending error code
// or the captured text. A pending error blocks guarded creation, so a test clears it before it
// goes on creating. leafNode builds a one-level expression whose leaves are term numbers of a
// bond.
CtExprNode *leafNode(int op, std::initializer_list<int> leaves) {
  std::vector<CtExprChild> children;
  for (int leaf : leaves) {
    CtExprChild child;
    child.kind = CtExprLeaf;
    child.value.leaf = leaf;
    children.push_back(child);
  }
  return DB_CT_EXPR_ARRAY_ADD(op, children.data(), (int)children.size());
}

TEST_F(CtBonds, XBondTypeGivesMaskAndTypeCode) {
  CtTable *ct = newCt();
  for (int i = 0; i < 4; ++i) DB_CT_CREATE_ELEM_ATOM(ct, "C");
  // Set by hand so that the check after the creation proves the call resets the state, rather than
  // finding it unset from the start.
  ct->normState = CtNormCanonical;
  EXPECT_EQ(DB_CT_CREATE_XBOND(ct, 1, 2, CtBondDouble), 1);
  EXPECT_EQ(ct->normState, CtNormNone);
  EXPECT_EQ(ct->bonds[0].simpleType, (unsigned)CtBondMaskDouble);
  EXPECT_EQ(ct->bonds[0].presenceMask, 0u);  // the term does not enter the presence mask
  int count = -1;
  unsigned int mask = 0;
  EXPECT_EQ(DB_CT_GET_BOND_TYPE(ct, 1, &count, &mask), CtBondDouble);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(mask, (unsigned)CtBondMaskDouble);

  // An any bond is created without a term, so its mask is 0 and its count 0. That differs from the
  // CtBondMaskAny a recalculation gives, so both values can stand for any.
  EXPECT_EQ(DB_CT_CREATE_XBOND(ct, 2, 3, CtBondAny), 2);
  EXPECT_EQ(ct->bonds[1].simpleType, 0u);
  EXPECT_EQ(DB_CT_GET_BOND_TYPE(ct, 2, &count, nullptr), CtBondAny);
  EXPECT_EQ(count, 0);

  // The type is refused only after the record exists: the call returns 0, yet bondCount goes from
  // 2 to 3. A 0 from this call therefore does not mean the table is unchanged.
  EXPECT_EQ(DB_CT_CREATE_XBOND(ct, 3, 4, CtBondNotSimple), 0);
  EXPECT_TRUE(UTL_ERROR_IS("BONDTYPE-NOTSETTABLE"));
  EXPECT_EQ(ct->bondCount, 3);  // the bond stays created
  UTL_ERROR_CLEAR();

  // An unknown bond, a null count and a null bond each answer -1. The mask pointer is optional, as
  // the read of bond 2 shows, but the count pointer is not.
  EXPECT_EQ(DB_CT_GET_BOND_TYPE(ct, 9, &count, &mask), -1);
  EXPECT_EQ(DB_CT_GET_BOND_TYPE(ct, 1, nullptr, &mask), -1);
  EXPECT_EQ(DB_CT_GET_BONDP_TYPE(nullptr, &count, &mask), -1);
  EXPECT_EQ(DB_CT_GET_BOND_SIMPLETYPE(ct, 1), (unsigned)CtBondMaskDouble);
  // Bond 4 does not exist and reads as 0, the same value as the any bond above, so this getter
  // alone cannot tell the two apart.
  EXPECT_EQ(DB_CT_GET_BOND_SIMPLETYPE(ct, 4), 0u);
}

TEST_F(CtBonds, SimpleTypeMaskFollowsTermsAndExpression) {
  CtTable *ct = chain({"C", "C"});
  CtBond *bond = &ct->bonds[0];
  // The setters append to one term list and return the term number, 1 and then 2, whether the bond
  // is given by id or by pointer. The expression leaves refer to these numbers.
  EXPECT_EQ(DB_CT_SET_BOND_TYPE(ct, 1, CtBondSingle), 1);
  EXPECT_EQ(DB_CT_SET_BONDP_TYPE(bond, CtBondDouble), 2);
  EXPECT_EQ(DB_CT_CALC_SIMPLE_TYPE(ct, 1), (unsigned)CtBondMaskAny);  // no expression: any
  // Single (1) and double (2) joined by And give the union 1 | 2 = 3, not an empty intersection.
  // Two bits match no single type code, so the type reads as CtBondNotSimple.
  EXPECT_EQ(DB_CT_SET_BOND_ATTR(ct, 1, CtBondExpression, leafNode(CtExprAnd, {1, 2})), 1);
  EXPECT_EQ(bond->simpleType, 3u);
  int count = 0;
  unsigned int mask = 0;
  EXPECT_EQ(DB_CT_GET_BOND_TYPE(ct, 1, &count, &mask), CtBondNotSimple);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(mask, 3u);

  CtTable *negated = chain({"C", "C"});
  DB_CT_SET_BOND_TYPE(negated, 1, CtBondDouble);
  DB_CT_SET_BOND_ATTR(negated, 1, CtBondExpression, leafNode(CtExprNot, {1}));
  // The four plain types add up to 1 + 2 + 4 + 8 = 15; negating double takes away 2 and leaves 13.
  EXPECT_EQ(negated->bonds[0].simpleType, 13u);

  CtTable *stereo = chain({"C", "C"});
  DB_CT_SET_BOND_TYPE(stereo, 1, CtBondDouble);
  DB_CT_SET_BOND_ATTR(stereo, 1, CtBondStereo, CtBondStereoE);
  DB_CT_SET_BOND_ATTR(stereo, 1, CtBondExpression, leafNode(CtExprAnd, {1, 2}));
  // Once a term that is not a bond type takes part in the expression, no simple mask can describe
  // the bond, and it drops to 0.
  EXPECT_EQ(stereo->bonds[0].simpleType, 0u);

  // Replacing the expression frees the earlier tree (heap check); nullptr is any.
  EXPECT_EQ(DB_CT_SET_BOND_ATTR(stereo, 1, CtBondExpression, (CtExprNode *)nullptr), 1);
  EXPECT_EQ(stereo->bonds[0].simpleType, (unsigned)CtBondMaskAny);

  // CtBondAny is refused as a term here, although DB_CT_CREATE_XBOND accepts it and simply stores
  // no term.
  EXPECT_EQ(DB_CT_SET_BOND_TYPE(ct, 1, CtBondAny), 0);
  EXPECT_TRUE(UTL_ERROR_IS("BONDTYPE-NOTSETTABLE"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_CT_SET_BOND_TYPE(ct, 2, CtBondSingle), 0);
  EXPECT_TRUE(UTL_ERROR_IS("BOND_NOT_DEFINED"));
}

TEST_F(CtBonds, TypeCodesAndMasksTranslate) {
  // Each pair is checked in both directions. The mask for any is 0xFF, wider than the 15 that the
  // four plain types make together.
  struct Case {
    int code;
    int mask;
  } cases[] = {{CtBondAny, 0xFF}, {CtBondSingle, 1}, {CtBondDouble, 2}, {CtBondTriple, 4}, {CtBondAromatic, 8}};
  for (const Case &c : cases) {
    EXPECT_EQ(DB_CT_SIMPLE_BOND_TYPE(c.code), c.mask);
    EXPECT_EQ(DB_CT_TRANSLATE_SIMPLE_BOND((unsigned)c.mask), c.code);
  }
  EXPECT_EQ(DB_CT_SIMPLE_BOND_TYPE(5), 0);
  EXPECT_EQ(DB_CT_SIMPLE_BOND_TYPE(-1), 0);
  // Only a mask of one plain type or the full any mask has a code; 3 holds two types and 0 holds
  // none.
  EXPECT_EQ(DB_CT_TRANSLATE_SIMPLE_BOND(3), CtBondNotSimple);
  EXPECT_EQ(DB_CT_TRANSLATE_SIMPLE_BOND(0), CtBondNotSimple);
}

TEST_F(CtBonds, OneBondRuleChecksBeforeChanging) {
  CtTable *ct = newCt();
  DB_CT_CREATE_R_GROUP(ct, 1);      // 1
  DB_CT_CREATE_ELEM_ATOM(ct, "C");  // 2
  DB_CT_CREATE_ELEM_ATOM(ct, "C");  // 3
  EXPECT_EQ(DB_CT_CREATE_BOND(ct, 1, 2), 1);
  // The second bond to the R group fails before its atoms are assigned. An empty record remains,
  // so bondCount is 2, but neither atom's neighbour list has changed.
  EXPECT_EQ(DB_CT_CREATE_BOND(ct, 3, 1), 0);
  EXPECT_TRUE(UTL_ERROR_IS("TOO_MANY_BONDS_TO_RGROUP"));
  EXPECT_EQ(ct->bondCount, 2);
  EXPECT_EQ(ct->bonds[1].atom1, -1);  // nothing written on the refused bond
  EXPECT_EQ(ct->atoms[0].neighbourCount, 1);
  EXPECT_EQ(ct->atoms[2].neighbourCount, 0);
  UTL_ERROR_CLEAR();

  // The same pattern with an X group has no one-bond limit: bonds 1 to 3 all succeed and meet at
  // atom 1.
  CtTable *x = newCt();
  DB_CT_CREATE_X_GROUP(x, 1);
  for (int i = 2; i <= 4; ++i) {
    DB_CT_CREATE_ELEM_ATOM(x, "C");
    EXPECT_EQ(DB_CT_CREATE_BOND(x, 1, i), i - 1);
  }
  EXPECT_EQ(x->atoms[0].neighbourCount, 3);
}

TEST_F(CtBonds, SelfBondsAndBadAtomsAreRefused) {
  CtTable *ct = newCt();
  DB_CT_CREATE_ELEM_ATOM(ct, "C");
  capture();
  EXPECT_EQ(DB_CT_CREATE_BOND(ct, 1, 1), 0);
  EXPECT_EQ(captured(), "ERROR: atom 1 has bond to itself.\n");
  EXPECT_TRUE(UTL_ERROR_IS("ATOM_BONDED_TO_ITSELF"));
  UTL_ERROR_CLEAR();
  capture();
  // Unlike the self bond, a missing atom is only reported as text and leaves no error pending, so
  // callers must look at the return value.
  EXPECT_EQ(DB_CT_CREATE_BOND(ct, 1, 2), 0);
  EXPECT_EQ(captured(), "\nDB_CT_ASSIGN_BOND_ATOMS: ERROR: Bad bond id for atom 1 or 2\n");
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(ct->atoms[0].neighbourCount, 0);
  capture();
  EXPECT_EQ(DB_CT_ASSIGN_BOND_ATOMS(ct, 7, 1, 1), 0);
  captured();
}

TEST_F(CtBonds, DeclaredOrderLimitsBondsWithoutPartialEntries) {
  CtTable *ct = newCt();
  for (int i = 0; i < 4; ++i) DB_CT_CREATE_ELEM_ATOM(ct, "C");
  // Two declared orders limit atom 1 to two bonds. The third is refused before either end gets a
  // neighbour entry, which keeps the lists of both atoms consistent.
  int orders[2] = {1, 0};
  EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomBondOrder, 2, orders), 1);
  EXPECT_EQ(DB_CT_CREATE_BOND(ct, 1, 2), 1);
  EXPECT_EQ(DB_CT_CREATE_BOND(ct, 1, 3), 2);
  capture();
  EXPECT_EQ(DB_CT_CREATE_BOND(ct, 1, 4), 0);
  EXPECT_EQ(captured(), "ERROR: Bond ordering inconsistent creating bond 3 in DB_CT_ASSIGN_BOND_ATOM\n");
  EXPECT_TRUE(UTL_ERROR_IS("BOND_COUNT_EXCEEDS_BOND_ORDER_COUNT"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(ct->atoms[0].neighbourCount, 2);
  EXPECT_EQ(ct->atoms[3].neighbourCount, 0);
  int got[2] = {0, 0};
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomBondOrder, got), 1);
  EXPECT_EQ(got[0], 1);  // declared orders come back as set
  EXPECT_EQ(got[1], 0);
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 2, CtAtomBondOrder, got), 1);
  EXPECT_EQ(got[0], 1);  // insertion order, from 1
}

TEST_F(CtBonds, NeighbourEntriesFollowTheBondArrayWhenItGrows) {
  CtTable *ct = newCt();
  for (int i = 0; i < 16; ++i) DB_CT_CREATE_ELEM_ATOM(ct, "C");
  // Fourteen bonds fill the array exactly, so the fifteenth is the one that forces it to grow from
  // 14 to 28.
  for (int i = 1; i <= 14; ++i) DB_CT_CREATE_BOND(ct, i, i + 1);
  EXPECT_EQ(ct->bondCapacity, 14);
  CtBond *before = ct->bonds;
  EXPECT_EQ(DB_CT_CREATE_BOND(ct, 15, 16), 15);
  EXPECT_EQ(ct->bondCapacity, 28);
  (void)before;
  // Neighbour entries point into ct->bonds, so they must be moved along when the array is
  // reallocated. Each one has to lie inside the current array and join this atom to the neighbour
  // it names. The range checks are ASSERTs because the pointer is dereferenced right after them.
  for (int a = 0; a < ct->atomCount; ++a) {
    const CtAtom &atom = ct->atoms[a];
    for (int k = 0; k < atom.neighbourCount; ++k) {
      const CtBond *bond = atom.neighbours[k].bond;
      ASSERT_GE(bond, ct->bonds);
      ASSERT_LT(bond, ct->bonds + ct->bondCount);
      int other = atom.neighbours[k].neighbour;
      EXPECT_TRUE((bond->atom1 == a && bond->atom2 == other) || (bond->atom2 == a && bond->atom1 == other));
    }
  }
  int bonds[2];
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 2, CtAtomBonds, bonds), 1);
  EXPECT_EQ(bonds[0], 1);
  EXPECT_EQ(bonds[1], 2);
}

TEST_F(CtBonds, HydrogenBondAndFastAssignment) {
  CtTable *ct = newCt();
  DB_CT_CREATE_ELEM_ATOM(ct, "C");
  DB_CT_CREATE_ELEM_ATOM(ct, "H");
  EXPECT_EQ(DB_CT_CREATE_HBOND(ct, 1, 2), 1);
  EXPECT_EQ(ct->bonds[0].simpleType, (unsigned)CtBondMaskSingle);
  EXPECT_EQ(ct->atoms[0].neighbourCapacity, 4);  // fast form: 4 for an atom without neighbours
  EXPECT_EQ(ct->atoms[1].neighbourCapacity, 1);
  // DB_CT_INIT_BOND only appends an empty record, with -1 for its atoms and its own id as serial;
  // the atoms are assigned by a separate call below.
  EXPECT_EQ(DB_CT_INIT_BOND(ct), 2);
  EXPECT_EQ(ct->bonds[1].atom1, -1);
  EXPECT_EQ(ct->bonds[1].serial, 2);
  DB_CT_CREATE_ELEM_ATOM(ct, "O");
  EXPECT_EQ(DB_CT_SET_BOND_ATTR_BOND_ATOMS(ct, 2, 1, 3), 1);
  EXPECT_EQ(ct->atoms[0].neighbourCount, 2);
  capture();
  EXPECT_EQ(DB_CT_CREATE_HBOND(ct, 1, 9), 0);
  EXPECT_EQ(captured(), "ERROR in DB_CT_CREATE_HBOND(ct,1,9)\n");
  EXPECT_EQ(DB_CT_INIT_BOND(nullptr), 0);
}

TEST_F(CtBonds, ReservingNeighbourRoom) {
  CtTable *ct = newCt();
  DB_CT_CREATE_ELEM_ATOM(ct, "H");
  DB_CT_CREATE_ELEM_ATOM(ct, "C");
  DB_CT_CREATE_ELEM_ATOM(ct, "C");
  // A request for 5 on a hydrogen succeeds but leaves room for 1, so success does not promise the
  // requested capacity.
  EXPECT_EQ(DB_CT_GROW_ATOM_BOND_MEM(ct, 1, 5), 1);
  EXPECT_EQ(ct->atoms[0].neighbourCapacity, 1);
  EXPECT_EQ(DB_CT_GROW_BOND_MEM(&ct->atoms[1], 5), 1);
  EXPECT_EQ(ct->atoms[1].neighbourCapacity, 5);
  EXPECT_EQ(DB_CT_GROW_BOND_MEM(&ct->atoms[1], 3), 1);  // room already there
  EXPECT_EQ(ct->atoms[1].neighbourCapacity, 5);
  // The fast form rounds up: asking for 1 on an empty carbon reserves 4.
  EXPECT_EQ(DB_CT_GROW_ATOM_BOND_FAST(ct, 3, 1), 1);
  EXPECT_EQ(ct->atoms[2].neighbourCapacity, 4);
  EXPECT_EQ(DB_CT_GROW_ATOM_BOND_MEM(ct, 4, 1), 0);
  // The 16-bit neighbour capacity is not overrun.
  EXPECT_EQ(DB_CT_GROW_BOND_MEM(&ct->atoms[1], 70000), 0);
  EXPECT_TRUE(UTL_ERROR_IS("TOO_MANY_BONDS"));
  EXPECT_EQ(ct->atoms[1].neighbourCapacity, 5);
}

TEST_F(CtBonds, RingBitIsAnsweredAsTheMaskBit) {
  CtTable *ct = chain({"C", "C"});
  EXPECT_EQ(DB_CT_BOND_IN_RING(ct, 1), 0);
  ct->bonds[0].presenceMask |= CtBondInRing;
  // The answer is the bit 0x800, not 1, and a bad bond gives -1, which also counts as true.
  // Callers should test for a value above 0.
  EXPECT_EQ(DB_CT_BOND_IN_RING(ct, 1), 0x800);
  EXPECT_EQ(DB_CT_BONDP_IN_RING(&ct->bonds[0]), 0x800);
  EXPECT_EQ(DB_CT_BOND_IN_RING(ct, 2), -1);
  EXPECT_EQ(DB_CT_BOND_IN_RING(nullptr, 1), -1);
  EXPECT_EQ(DB_CT_BONDP_IN_RING(nullptr), -1);
  int flag = 0;
  EXPECT_EQ(DB_CT_GET_BOND_ATTR(ct, 1, CtBondRingFlag, &flag), 1);
  EXPECT_EQ(flag, 0x800);
}

TEST_F(CtBonds, TypeTermsWithoutTheirMaskBitAreStillFound) {
  // The getters skip bonds by the presence mask, but type terms are stored
  // without their bit.
  CtTable *ct = chain({"C", "C"});
  ASSERT_EQ(DB_CT_SET_BOND_TYPE(ct, 1, CtBondDouble), 1);
  ASSERT_EQ(ct->bonds[0].presenceMask & CtBondTypeTerm, 0u);
  EXPECT_EQ(DB_CT_BONDP_ATTR_EXISTS(&ct->bonds[0], CtBondTypeTerm), 1);
  int type = 0;
  EXPECT_EQ(DB_CT_GET_BOND_ATTR(ct, 1, CtBondTypeTerm, &type), 1);
  EXPECT_EQ(type, CtBondDouble);
  EXPECT_EQ(DB_CT_BONDP_ATTR_EXISTS(&ct->bonds[0], CtBondStereo), 0);
  // Reading an absent attribute leaves an error pending besides returning 0, so it has to be
  // cleared afterwards.
  EXPECT_EQ(DB_CT_GET_BOND_ATTR(ct, 1, CtBondStereo, &type), 0);
  EXPECT_STREQ(UTL_ERROR_GET_CODE(), "NO_ATTRIBUTES");
  UTL_ERROR_CLEAR();
}

TEST_F(CtBonds, GuardedCreationRefusesWithAnErrorPending) {
  CtTable *ct = chain({"C", "C"});
  // The error is planted by hand; the guarded calls must then refuse before adding a record, so
  // bondCount stays 1.
  UTL_ERROR_SET("DB_CT", "SCHEMA", "ERROR", "NO_ATTRIBUTES", "test");
  capture();
  EXPECT_EQ(DB_CT_CREATE_XBOND(ct, 1, 2, CtBondSingle), 0);
  EXPECT_EQ(DB_CT_ASSIGN_BOND_ATOMS(ct, 1, 1, 2), 0);
  std::string text = captured();
  EXPECT_NE(text.find("ERROR: DB_CT function called with error already set.\n"), std::string::npos);
  EXPECT_EQ(ct->bondCount, 1);
  EXPECT_EQ(DB_CT_INIT_BOND(ct), 2);  // not guarded
  // The refused calls have not replaced the code that was pending first.
  EXPECT_TRUE(UTL_ERROR_IS("NO_ATTRIBUTES"));
}

}  // namespace
