// Atoms: constructors per class, names, class changes, valences, attribute
// type queries and scratch records.
#include <string>

#include "core/ct_test_support.h"
#include "kpxchem/perception.h"

namespace {

using CtAtoms = CtTest;

// The braced initialisers run from top to bottom, so the rows create atoms 1 to 10 in table order
// and the loop can predict the index each row returns. A new row must add exactly one atom, and
// the later checks on the next serial follow from the count.
TEST_F(CtAtoms, EachConstructorWritesItsClassAndValue) {
  CtTable *ct = newCt();
  struct Case {
    int index;
    unsigned int atomClass;
    int value;
  } cases[] = {
      {DB_CT_CREATE_ELEM_ATOM(ct, "Cl"), CtAtomElement, 17},
      {DB_CT_CREATE_ELEM_ATOM_BY_NUM(ct, 26), CtAtomElement, 26},
      {DB_CT_CREATE_ANY(ct), CtAtomGeneric, CtGenericAny},
      {DB_CT_CREATE_HEV(ct), CtAtomGeneric, CtGenericHev},
      {DB_CT_CREATE_LONE_PAIR(ct), CtAtomLonePair, 0},
      {DB_CT_CREATE_EXTENDED_VALENCE(ct), CtAtomExtendedValence, 0},
      {DB_CT_CREATE_R_GROUP(ct, 3), CtAtomRGroup, 3},
      {DB_CT_CREATE_X_GROUP(ct, 0), CtAtomXGroup, 0},
      {DB_CT_CREATE_ATTACHMENT(ct, 2), CtAtomAttachment, 2},
      {DB_CT_CREATE_RX_GROUP(ct, 5), CtAtomRxGroup, 5},
  };
  int expected = 1;
  for (const Case &c : cases) {
    // An ASSERT is needed because the index is used as a subscript next. A failed creation returns
    // 0, which would read the slot before the array.
    ASSERT_EQ(c.index, expected);
    // The API counts atoms from 1 while the array starts at 0, so atom 10 lies in slot 9.
    const CtAtom &atom = ct->atoms[c.index - 1];
    EXPECT_EQ(atom.atomClass, c.atomClass) << c.index;
    EXPECT_EQ(atom.classValue.number, c.value) << c.index;
    EXPECT_EQ(atom.serial, expected);
    EXPECT_EQ(DB_CT_GET_ATOM_CLASS(ct, c.index), (int)c.atomClass);
    ++expected;
  }
  // Ten rows leave the counter at 11. That is the serial the next atom will get and also the index
  // the Markush atom must return.
  EXPECT_EQ(ct->nextAtomSerial, expected);
  // The level is raised by hand so that the check for 0 below proves that creating an atom resets
  // it.
  ct->ringLevel = 2;
  EXPECT_EQ(DB_CT_CREATE_MARKUSH(ct, "G1", nullptr), expected);
  EXPECT_STREQ(ct->atoms[expected - 1].classValue.name, "G1");
  EXPECT_EQ(ct->atoms[expected - 1].markushDef, nullptr);  // no definition: an unresolved reference
  EXPECT_EQ(ct->ringLevel, 0);
  // Valid indices start at 1, so 0 can stand for failure when there is no table.
  EXPECT_EQ(DB_CT_CREATE_ANY(nullptr), 0);
}

// The accepted range is 1 to 109: 0, -1 and 110 lie outside it and 109 is its upper end. A refusal
// prints a message and also leaves an error pending.
TEST_F(CtAtoms, ElementByNumberRefusesNumbersOutsideTheTable) {
  CtTable *ct = newCt();
  for (int z : {0, -1, 110}) {
    capture();
    EXPECT_EQ(DB_CT_CREATE_ELEM_ATOM_BY_NUM(ct, z), 0) << z;
    EXPECT_NE(captured().find("has no element"), std::string::npos);
    EXPECT_TRUE(UTL_ERROR_IS("NOT_AN_ELEMENT"));
    // Without this clear, the next pass could find the old error and succeed even if its own call
    // had raised none.
    UTL_ERROR_CLEAR();
  }
  // Three refusals must leave no half-made atom behind, which is why 109 then gets index 1.
  EXPECT_EQ(ct->atomCount, 0);
  EXPECT_EQ(DB_CT_CREATE_ELEM_ATOM_BY_NUM(ct, 109), 1);
}

// A group number shows up in the name when it is positive: R group 3 gives "R3", while R group 0
// and Rx group -1 give the bare "R" and "Rx". An inline Markush has the empty string as its name,
// not null.
TEST_F(CtAtoms, NamesFollowTheClassTable) {
  CtTable *ct = newCt();
  struct Case {
    int index;
    const char *name;
  } cases[] = {
      {DB_CT_CREATE_R_GROUP(ct, 0), "R"},
      {DB_CT_CREATE_R_GROUP(ct, 3), "R3"},
      {DB_CT_CREATE_RX_GROUP(ct, 2), "Rx2"},
      {DB_CT_CREATE_RX_GROUP(ct, -1), "Rx"},
      {DB_CT_CREATE_X_GROUP(ct, 12), "X12"},
      {DB_CT_CREATE_ATTACHMENT(ct, 0), "A"},
      {DB_CT_CREATE_INLINE_MARKUSH(ct, nullptr), ""},
      {DB_CT_CREATE_MARKUSH(ct, "Het", nullptr), "Het"},
      {DB_CT_CREATE_HEV(ct), "Hev"},
      {DB_CT_CREATE_ANY(ct), "Any"},
      {DB_CT_CREATE_LONE_PAIR(ct), "Lp"},
      {DB_CT_CREATE_EXTENDED_VALENCE(ct), "Ev"},
      {DB_CT_CREATE_ELEM_ATOM(ct, "Br"), "Br"},
  };
  for (const Case &c : cases) {
    // The lookups by record and by index must agree. Both hand back a string that the caller has
    // to free, hence one release after each.
    char *name = DB_CT_GET_ATOMP_NAME(&ct->atoms[c.index - 1]);
    EXPECT_STREQ(name, c.name);
    UTL_DMEM_FREE(name, __FILE__, __LINE__);
    name = DB_CT_GET_ANY_ATOM_NAME(ct, c.index);
    EXPECT_STREQ(name, c.name);
    UTL_DMEM_FREE(name, __FILE__, __LINE__);
  }
  // No name goes with class 9, so the lookup answers null instead of an empty string. The real
  // class is put back before the table is used again.
  ct->atoms[0].atomClass = 9;
  EXPECT_EQ(DB_CT_GET_ATOMP_NAME(&ct->atoms[0]), nullptr);
  ct->atoms[0].atomClass = CtAtomRGroup;

  capture();
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_NAME(ct, 99), nullptr);
  EXPECT_EQ(DB_CT_GET_ATOM_CLASS(ct, 0), 0);
  EXPECT_EQ(captured(),
            "ERROR: Atom 99 not defined in DB_CT_GET_ANY_ATOM_NAME\n"
            "ERROR: Atom 0 not defined in DB_CT_GET_ATOM_CLASS\n");
}

// Whether an identifier is accepted depends on the neighbour count as well as the text. "R" passes
// with one neighbour while "R1" fails with two, "X7" passes with three, and "Lp" is refused with
// none and with two.
TEST_F(CtAtoms, ModAtomTypeClassifiesIdentifiers) {
  struct Case {
    const char *identifier;
    int neighbours;
    const char *error;  // nullptr: accepted
    unsigned int atomClass;
    int value;
  } cases[] = {
      {"Rx4", 1, nullptr, CtAtomRxGroup, 4},
      {"R1", 2, "INVALID_ATOM", 0, 0},
      {"R", 1, nullptr, CtAtomRGroup, 0},
      {"X7", 3, nullptr, CtAtomXGroup, 7},
      {"A2", 2, "INVALID_ATOM", 0, 0},
      {"Lp", 0, "INVALID_ATOM", 0, 0},
      {"Ev", 1, nullptr, CtAtomExtendedValence, 0},
      {"Lp", 2, "INVALID_ATOM", 0, 0},
      {"N", 2, nullptr, CtAtomElement, 7},
      {"Hev", 2, nullptr, CtAtomGeneric, CtGenericHev},
      {"Any", 0, nullptr, CtAtomGeneric, CtGenericAny},
      {"Foo", 2, nullptr, CtAtomMarkushRef, 0},
      {"Rx", 0, nullptr, CtAtomRxGroup, 0},
  };
  for (const Case &c : cases) {
    CtTable *ct = newCt();
    DB_CT_CREATE_ELEM_ATOM(ct, "C");
    for (int i = 0; i < c.neighbours; ++i) {
      DB_CT_CREATE_ELEM_ATOM(ct, "O");
      // The carbon is atom 1, so the oxygen made in pass i has index i + 2; the first one is atom
      // 2.
      DB_CT_CREATE_BOND(ct, 1, i + 2);
    }
    int result = DB_CT_MOD_ATOM_TYPE(ct, 1, c.identifier);
    const CtAtom &atom = ct->atoms[0];
    if (c.error != nullptr) {
      EXPECT_EQ(result, 0) << c.identifier;
      EXPECT_TRUE(UTL_ERROR_IS(c.error)) << c.identifier;
      // A refusal must leave the record as it was: still an element, still number 6.
      EXPECT_EQ(atom.atomClass, (unsigned)CtAtomElement);
      EXPECT_EQ(atom.classValue.number, 6);
      UTL_ERROR_CLEAR();
    } else {
      EXPECT_EQ(result, 1) << c.identifier;
      EXPECT_EQ(atom.atomClass, c.atomClass) << c.identifier;
      // "Foo" matches no built-in identifier and becomes a reference by name, so its value is
      // checked as text where the other classes hold a number.
      if (c.atomClass == CtAtomMarkushRef) EXPECT_STREQ(atom.classValue.name, c.identifier);
      else EXPECT_EQ(atom.classValue.number, c.value) << c.identifier;
      // Changing the class keeps the bonds already made.
      EXPECT_EQ(atom.neighbourCount, c.neighbours);
    }
  }
}

// The starting atom is a Markush reference because its class value is a text. This lets the test
// check that refused changes keep that text and that an accepted change replaces it.
TEST_F(CtAtoms, ModAtomTypeRefusesBadIdentifiersAndIndices) {
  CtTable *ct = newCt();
  DB_CT_CREATE_MARKUSH(ct, "Alk", nullptr);
  capture();
  // Case matters: "Foo" is accepted as a reference name in the table above, while "foo" is no
  // identifier at all.
  EXPECT_EQ(DB_CT_MOD_ATOM_TYPE(ct, 1, "foo"), 0);
  EXPECT_EQ(captured(), "Error: \"foo\" is not a valid atom identifier.");
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_ATOM_IDENTIFIER"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_CT_MOD_ATOM_TYPE(ct, 1, "C-1"), 0);
  UTL_ERROR_CLEAR();
  // The table holds one atom, so index 2 is refused with an error code of its own, apart from the
  // one for a bad identifier.
  EXPECT_EQ(DB_CT_MOD_ATOM_TYPE(ct, 2, "C"), 0);
  EXPECT_TRUE(UTL_ERROR_IS("ATOM_NOT_DEFINED"));
  UTL_ERROR_CLEAR();
  EXPECT_STREQ(ct->atoms[0].classValue.name, "Alk");
  // Leaving the Markush class releases the name (the heap check sees it).
  EXPECT_EQ(DB_CT_MOD_ATOM_TYPE(ct, 1, "S"), 1);
  EXPECT_EQ(ct->atoms[0].classValue.number, 16);
  DB_CT_CREATE_MARKUSH(ct, "Cyc", nullptr);
  // The return value is the group number 4, not the atom index 2. For the missing atom 3 the
  // answer is 0.
  EXPECT_EQ(DB_CT_REPLACE_WITH_X_GROUP(ct, 2, 4), 4);
  EXPECT_EQ(ct->atoms[1].atomClass, (unsigned)CtAtomXGroup);
  EXPECT_EQ(DB_CT_REPLACE_WITH_X_GROUP(ct, 3, 4), 0);
}

// The first list has room for one neighbour on hydrogen and two on carbon. The chain bond and the
// bond to atom 3 fill the carbon's two places, so the bond to atom 4 forces the list to three.
TEST_F(CtAtoms, FirstNeighbourListHoldsOneEntryForHydrogen) {
  CtTable *ct = chain({"H", "C"});
  EXPECT_EQ(ct->atoms[0].neighbourCapacity, 1);
  EXPECT_EQ(ct->atoms[1].neighbourCapacity, 2);
  DB_CT_CREATE_ELEM_ATOM(ct, "C");
  DB_CT_CREATE_ELEM_ATOM(ct, "C");
  DB_CT_CREATE_BOND(ct, 2, 3);
  DB_CT_CREATE_BOND(ct, 2, 4);
  EXPECT_EQ(ct->atoms[1].neighbourCapacity, 3);  // a full list grows by one
}

// Free valence is the default valence plus the charge minus the sum of bond orders. For the
// nitrogen that is 3 + 1 - 1 = 3, for the carbon 4 + 0 - 3 = 1. An atom without an element yields
// -100, which stands for unknown; the call itself still returns 1.
TEST_F(CtAtoms, FreeValenceComesFromDefaultValenceChargeAndBonds) {
  CtTable *ct = newCt();
  DB_CT_CREATE_ELEM_ATOM(ct, "C");   // 1: C=O and C-N: 4 - 3
  DB_CT_CREATE_ELEM_ATOM(ct, "O");   // 2: 2 - 2
  DB_CT_CREATE_ELEM_ATOM(ct, "N");   // 3: charge +1 -> 4 - 1
  DB_CT_CREATE_ANY(ct);              // 4: no element
  DB_CT_CREATE_ELEM_ATOM(ct, "Cl");  // 5: unbonded, charge -1 -> 1 - 1
  DB_CT_CREATE_XBOND(ct, 1, 2, CtBondDouble);
  DB_CT_CREATE_XBOND(ct, 1, 3, CtBondSingle);
  DB_CT_SET_ANY_ATOM_ATTR(ct, 3, CtAtomFormalCharge, 1, QueryCompareEq);
  DB_CT_SET_ANY_ATOM_ATTR(ct, 5, CtAtomFormalCharge, -1, QueryCompareEq);
  int expected[] = {1, 0, 3, -100, 0};
  for (int a = 1; a <= 5; ++a) {
    // 99 is none of the expected results, so an output that was not written shows up as a failure.
    int value = 99;
    EXPECT_EQ(DB_CT_GET_ATOMP_FREE_VALENCES(ct, &ct->atoms[a - 1], &value), 1);
    EXPECT_EQ(value, expected[a - 1]) << a;
  }
  int sum = 0, charge = 0, free = 0;
  EXPECT_EQ(DB_CT_GET_ATOMP_VALINFO(ct, &ct->atoms[2], &sum, &charge, &free), 1);
  EXPECT_EQ(sum, 1);
  EXPECT_EQ(charge, 1);
  EXPECT_EQ(free, 3);
  // F: free valence 0 when only the free valence is asked.
  DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomF, 1);
  int value = 99;
  DB_CT_GET_ATOMP_FREE_VALENCES(ct, &ct->atoms[0], &value);
  EXPECT_EQ(value, 0);
  // A bond of type any makes the free valence unknown.
  DB_CT_CREATE_XBOND(ct, 2, 5, CtBondAny);
  // The mask is written straight into the third bond record, the one between the oxygen and the
  // chlorine made just above.
  ct->bonds[2].simpleType = CtBondMaskAny;
  DB_CT_GET_ATOMP_FREE_VALENCES(ct, &ct->atoms[1], &value);
  EXPECT_EQ(value, -100);
  // The deprecated pseudo code prints its line and answers the same.
  capture();
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 3, CtAtomFreeValence, &value), 1);
  EXPECT_EQ(captured(),
            "DB_CT_GET_ATOMP_ATTR(atom_pt, CtAtomFreeValence, &valence) is depricated. Use "
            "DB_CT_GET_ATOMP_FREE_VALENCES(ct atomPtr, &val)\n");
  EXPECT_EQ(value, 3);
}

// Attribute entries count from 1, like atoms and bonds. Atom 2 holds one entry, so asking for its
// second fails, and atom 1 holds none, so asking for its first fails too. The two atom queries
// word this case differently, which the expected text fixes.
TEST_F(CtAtoms, AttributeTypeQueriesReportIndicesOutOfRange) {
  CtTable *ct = chain({"C", "N"});
  DB_CT_SET_ANY_ATOM_ATTR(ct, 2, CtAtomIsotope, 15);
  DB_CT_SET_BOND_ATTR(ct, 1, CtBondStereo, CtBondStereoE);
  EXPECT_EQ(DB_CT_GET_ATOM_ATTR_TYPE(ct, 2, 1), CtAtomIsotope);
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR_TYPE(ct, 2, 1), CtAtomIsotope);
  EXPECT_EQ(DB_CT_GET_BOND_ATTR_TYPE(ct, 1, 1), CtBondStereo);
  capture();
  EXPECT_EQ(DB_CT_GET_ATOM_ATTR_TYPE(ct, 3, 1), 0);
  EXPECT_EQ(DB_CT_GET_ATOM_ATTR_TYPE(ct, 2, 2), 0);
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR_TYPE(ct, 0, 1), 0);
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR_TYPE(ct, 1, 1), 0);
  EXPECT_EQ(DB_CT_GET_BOND_ATTR_TYPE(ct, 2, 1), 0);
  EXPECT_EQ(DB_CT_GET_BOND_ATTR_TYPE(ct, 1, 2), 0);
  EXPECT_EQ(DB_CT_GET_CT_ATTR_TYPE(ct, 1), 0);
  EXPECT_EQ(captured(),
            "ERROR: Atom 3 not defined in DB_CT_GET_ATOM_ATTR_TYPE\n"
            "ERROR: Atom attribute 2 not defined in DB_CT_GET_ATOM_ATTR_TYPE\n"
            "ERROR: Atom 0 not defined in DB_CT_GET_ANY_ATOM_ATTR_TYPE\n"
            "ERROR: Atom 1 does not have attribute 1 in DB_CT_GET_ANY_ATOM_ATTR_TYPE\n"
            "ERROR: Bond 2 not defined in DB_CT_GET_BOND_ATTR_TYPE\n"
            "ERROR: Bond attribute 2 not defined in DB_CT_GET_BOND_ATTR_TYPE\n"
            "ERROR: Ct Attribute 1 not defined in DB_CT_GET_CT_ATTR_TYPE\n");
  // These queries report by printing and returning 0; callers cannot learn of the failure from the
  // pending error.
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

// Floating records belong to no table, so nothing else releases them. Each gets a text attribute
// first, so that the delete has something beyond the bare record to free.
TEST_F(CtAtoms, ScratchRecordsAreZeroAndFreedWithWhatTheyOwn) {
  CtAtom *atom = DB_CT_UTL_ALLOC_FLOATING_ATOM();
  ASSERT_NE(atom, nullptr);
  EXPECT_EQ(atom->attrCount, 0);
  EXPECT_EQ(DB_CT_SET_ATOMP_ATTR(atom, CtAtomUserValue, "blue", "COLOUR"), 1);
  EXPECT_EQ(DB_CT_DELETE_ATOMS(1, atom), 1);
  CtBond *bond = DB_CT_UTL_ALLOC_FLOATING_BOND();
  ASSERT_NE(bond, nullptr);
  EXPECT_EQ(bond->simpleType, 0u);
  EXPECT_EQ(DB_CT_SET_BONDP_ATTR(bond, CtBondUserType, "dative"), 1);
  EXPECT_EQ(DB_CT_DELETE_BONDS(1, bond), 1);
}

}  // namespace
