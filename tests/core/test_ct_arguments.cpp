// The atom and bond argument prologue of the core entry points: the exact
// message, the failure value and the trace.
#include <functional>

#include "ct_test_support.h"

namespace {

// Calls core entry points with an atom or bond number that does not exist and pins how each one
// refuses. Both tests use two carbons joined by one bond; numbers start at 1, so atom 3 and bond 2
// are the first past the end and 0 lies just below the range. With no error pending, a refusal
// prints its message and sets no error. With one pending, each refusing call adds its own name to
// the trace.
class CtArguments : public CtTest {};

TEST_F(CtArguments, UndefinedAtomOrBondIsReportedByTheEntryPoint) {
  CtTable *ct = chain({"C", "C"});
  int value = 0, type = 0;
  // The first entry is a valid atom and the second is not, so the call has to look past the first
  // one to report atom 3.
  int atoms[2] = {1, 3};
  // The closures only run in the loop below and use ct and the locals by reference. One row passes
  // a null CT, for which even atom 1 is reported as not defined.
  struct Case {
    std::function<int()> call;
    int result;
    const char *message;
  } cases[] = {
      {[&] { return DB_CT_SET_ELEM_ATOM_ATTR(ct, 3, CtAtomFormalCharge, 1); }, 0,
       "ERROR: Atom 3 not defined in DB_CT_SET_ELEM_ATOM_ATTR\n"},
      {[&] { return DB_CT_GET_ANY_ATOM_ATTR(ct, 0, CtAtomFormalCharge, &value); }, 0,
       "ERROR: Atom 0 not defined in DB_CT_GET_ANY_ATOM_ATTR\n"},
      {[&] { return DB_CT_GET_ELEM_ATOM_ATTR(ct, 3, CtAtomFormalCharge, &value); }, 0,
       "ERROR: Atom 3 not defined in DB_CT_GET_ELEM_ATOM_ATTR\n"},
      {[&] { return DB_CT_ANY_ATOM_ATTR_EXISTS(ct, 3, CtAtomFormalCharge); }, 0,
       "ERROR: Atom 3 not defined in DB_CT_ANY_ATOM_ATTR_EXISTS\n"},
      {[&] { return DB_CT_ELEM_ATOM_ATTR_EXISTS(nullptr, 1, CtAtomFormalCharge, nullptr); }, 0,
       "ERROR: Atom 1 not defined in DB_CT_ELEM_ATOM_ATTR_EXISTS\n"},
      {[&] { return DB_CT_GET_ELEM_ATOM_ATTR_BY_ID(ct, 3, 1, &type, &value); }, 0,
       "ERROR: Atom 3 not defined in DB_CT_GET_ELEM_ATOM_ATTR_BY_ID\n"},
      {[&] { return DB_CT_GET_BOND_ATTR(ct, 2, CtBondTypeTerm, &value); }, 0,
       "ERROR: Bond 2 not defined in DB_CT_GET_BOND_ATTR\n"},
      {[&] { return DB_CT_BOND_ATTR_EXISTS(ct, 2, CtBondTypeTerm); }, 0,
       "ERROR: Bond 2 not defined in DB_CT_BOND_ATTR_EXISTS\n"},
      {[&] { return DB_CT_GET_BOND_ATTR_BY_ID(ct, 0, 1, &type, &value); }, 0,
       "ERROR: Bond 0 not defined in DB_CT_GET_BOND_ATTR_BY_ID\n"},
      {[&] { return DB_CT_ASSIGN_BOND_ATOMS(ct, 2, 1, 2); }, 0,
       "ERROR: Bond 2 not defined in DB_CT_ASSIGN_BOND_ATOMS\n"},
      {[&] { return DB_CT_UTL_REDIRECT_BOND(ct, 2, 1, 2); }, 0,
       "ERROR: Bond 2 not defined in DB_CT_UTL_REDIRECT_BOND\n"},
      {[&] { return DB_CT_UTL_GET_ISOTOPE(ct, 3, &value); }, 0, "ERROR: Atom 3 not defined in DB_CT_UTL_GET_ISOTOPE\n"},
      {[&] { return DB_CT_UTL_VALIDATE_AMINO_BONDS(ct, atoms, 2); }, 0,
       "ERROR: Atom 3 not defined in DB_CT_UTL_VALIDATE_AMINO_BONDS\n"},
      {[&] { return DB_CT_UTL_ADD_BOND_ATTR(ct, 2, CtBondTypeTerm, 1); }, 0,
       "ERROR: Bond 2 not defined in DB_CT_UTL_ADD_BOND_ATTR\n"},
      {[&] { return DB_CT_UTL_SUB_ANY_ATOM_ATTR(ct, 3, CtAtomFormalCharge, 1); }, 0,
       "ERROR: Atom 3 not defined in DB_CT_UTL_SUB_ANY_ATOM_ATTR\n"},
      {[&] { return DB_CT_UTL_SUB_BOND_ATTR(ct, 2, CtBondTypeTerm); }, 0,
       "ERROR: Bond 2 not defined in DB_CT_UTL_SUB_BOND_ATTR\n"},
      // These two end their line with a blank before the newline.
      {[&] { return DB_CT_UTL_SUB_BOND_ATR(ct, 2, CtBondTypeTerm, nullptr, 0); }, 0,
       "ERROR: Bond 2 not defined in DB_CT_UTL_SUB_BOND_ATR \n"},
      {[&] { return DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(ct, 2, CtBondTypeTerm, 1); }, 0,
       "ERROR: Bond 2 not defined in DB_CT_UTL_MOD_SIMPLE_BOND_ATTR \n"},
      {[&] { return DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR(ct, 3, CtAtomFormalCharge, 1); }, 0,
       "ERROR: Atom 3 not defined in DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR\n"},
  };
  for (const Case &c : cases) {
    // Capturing starts again for each row, so a message is compared on its own.
    capture();
    EXPECT_EQ(c.call(), c.result) << c.message;
    EXPECT_EQ(captured(), c.message);
    EXPECT_FALSE(UTL_ERROR_IS_SET()) << c.message;
  }
}

TEST_F(CtArguments, UndefinedAtomOrBondAddsTheTraceOfAPendingError) {
  CtTable *ct = chain({"C", "C"});
  int isotope = 0;
  // The error has to be pending before the two calls, as the trace entries are added to it.
  UTL_ERROR_SET("DB_CT", "SCHEMA", "ERROR", "NOT_AN_ELEMENT", "DB_CT_CREATE_ELEM_ATOM");
  capture();
  EXPECT_EQ(DB_CT_UTL_GET_ISOTOPE(ct, 3, &isotope), 0);
  EXPECT_EQ(DB_CT_BOND_ATTR_EXISTS(ct, 2, CtBondTypeTerm), 0);
  // Ends the capture; the printed text is not compared here.
  captured();
  // One entry for each refused call: the function named when the error was set is not counted.
  // Entries are in call order, and the assertion stops the test before a missing one is read.
  ASSERT_EQ(UTL_ERROR_GET_TRACE_COUNT(), 2);
  EXPECT_STREQ(UTL_ERROR_GET_TRACE(0), "DB_CT_UTL_GET_ISOTOPE");
  EXPECT_STREQ(UTL_ERROR_GET_TRACE(1), "DB_CT_BOND_ATTR_EXISTS");
}

}  // namespace
