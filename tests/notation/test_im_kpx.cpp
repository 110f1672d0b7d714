// The KPX reader: shapes of the CTs it builds, its syntax errors with the
// marked text, expressions, reactions, the entry-point variants and the
// real molecule sets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"
#include "support/shared_data.h"

namespace {

// Feeds KPX texts to the reader and compares the structures, expression trees, messages and marked
// texts that come back. Many tests are tables of cases: parse reads a text and records a failure
// with the reader's message, and atomExpr and bondExpr flatten expression trees into strings
// through render. Later tests cover the other entry points, such as embedded items, fast modes and
// reading into a caller's structure, then whole molecule sets and random mutations. Tests delete
// the structures they get, because the base fixture watches the tracked heap.
class KpxReaderTest : public HeapCheckedTest {
 protected:
  static void SetUpTestSuite() {
    // Lazily created module state of the core and the reader stays for the
    // process; create it before the heap is counted.
    CtTable *ct = DB_IMPORT_KPX("CHet.C[IS=C]");
    DB_CT_DELETE_CT(ct);
    // Keeps an error left by this first read from being pending when the first test starts.
    UTL_ERROR_CLEAR();
  }
};

// Returns a structure that the caller deletes, or null after recording a failure. That failure
// does not end the test, so callers check for null themselves, and table loops go on with the next
// case. The tests do not free message or marked.
CtTable *parse(const std::string &text) {
  char *message = nullptr;
  char *marked = nullptr;
  CtTable *ct = DB_IMPORT_KPX_WERR(text.c_str(), &message, &marked);
  if (ct == nullptr) ADD_FAILURE() << text << ": " << (message ? message : "(no message)");
  return ct;
}

int atomicNumber(CtTable *ct, int atom) {
  int z = 0;
  EXPECT_TRUE(DB_CT_GET_ANY_ATOM_ATTR(ct, atom, CtAtomValue, &z));
  return z;
}

// Bond between 1-based atoms a and b exists.
bool bonded(CtTable *ct, int a, int b) {
  // Stored bonds hold 0-based atom indices in either order, so the 1-based arguments drop by one
  // and both directions are tried: bonded(ct, 6, 1) accepts a bond with atom1 0 and atom2 5.
  for (int i = 0; i < ct->bondCount; ++i) {
    const CtBond &bond = ct->bonds[i];
    if ((bond.atom1 == a - 1 && bond.atom2 == b - 1) || (bond.atom1 == b - 1 && bond.atom2 == a - 1)) return true;
  }
  return false;
}

// Expressions as text: leaves are "code:value" of the entry they name.
std::string leafText(int code, int value) {
  // The code is written in hex and the value in decimal, so code 0x40 with value -1 becomes
  // "40:-1".
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%x:%d", code, value);
  return buffer;
}

// Walks the tree depth first and writes each node as its operator around its children in stored
// order, so the expected strings also fix the order of terms. The attribute type is a template
// parameter, which lets atom and bond arrays share the code; it needs only the members code and
// value.i.
template <typename Attr>
std::string render(const CtExprNode *node, const Attr *attrs) {
  // An atom or bond without an expression renders as "-", which tells it apart from a node with no
  // children, such as "AND()".
  if (node == nullptr) return "-";
  static const char *const ops[] = {"AND", "OR", "NOT"};
  // The operator value is used as an index, so AND, OR and NOT must have the values 0, 1 and 2 in
  // this order.
  std::string out = ops[node->op];
  out += "(";
  for (int i = 0; i < node->count; ++i) {
    if (i) out += ",";
    const CtExprChild &child = node->children[i];
    // A sub-node recurses with the same attribute array. A leaf holds a 1-based entry number,
    // hence the minus one: leaf 1 names attrs[0].
    if (child.kind == CtExprSubNode) out += render(child.value.node, attrs);
    else out += leafText(attrs[child.value.leaf - 1].code, attrs[child.value.leaf - 1].value.i);
  }
  return out + ")";
}

std::string atomExpr(CtTable *ct, int atom) {
  return render(ct->atoms[atom - 1].expression, ct->atoms[atom - 1].attrs);
}
std::string bondExpr(CtTable *ct, int bond) {
  return render(ct->bonds[bond - 1].expression, ct->bonds[bond - 1].attrs);
}

// Atoms are numbered in written order, and after a branch the chain goes on from the atom before
// it, so CC(=O)O has the bonds 2-3 and 2-4. Hydrogen counts become real atoms: CH3 gives four
// atoms and three bonds. CHe is carbon bonded to helium, because the two-letter symbol wins over
// H. In "C[1]C.@1" the closure is written with the no-bond character, so no second bond appears.
TEST_F(KpxReaderTest, ReaderBuildsChainsBranchesRingsAndHydrogens) {
  struct Case {
    const char *text;
    int atoms;
    int bonds;
    // An empty list skips the element check for that row; the atom and bond counts are still
    // compared.
    std::vector<int> elements;                 // atomic numbers in atom order
    std::vector<std::pair<int, int>> bondsTo;  // bonds that must exist
  } cases[] = {
      {"CC(=O)O", 4, 3, {6, 6, 8, 8}, {{1, 2}, {2, 3}, {2, 4}}},
      {"C[1]CCCCC@1", 6, 6, {6, 6, 6, 6, 6, 6}, {{6, 1}}},
      {"C[1]CC[1]CC@1", 5, 5, {}, {{5, 3}}},  // the later tag owns it
      {"C[5000]CC[5000]CC@5000", 5, 5, {}, {{5, 3}}},
      {"C[2147483647]CC@2147483647", 3, 3, {}, {{3, 1}}},
      {"C[1]CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC[1]CC@1",
       73,
       73,
       {},
       {{73, 71}}},  // a tag moved to an atom far along
      {"C[1]CCC@1", 4, 4, {}, {{4, 1}}},
      {"CC.CC", 4, 2, {}, {{1, 2}, {3, 4}}},
      {"C[1]C.@1", 2, 1, {}, {{1, 2}}},
      {"CH3", 4, 3, {6, 1, 1, 1}, {{2, 1}, {3, 1}, {4, 1}}},
      {"OH2", 3, 2, {8, 1, 1}, {}},
      {"CHe", 2, 1, {6, 2}, {{1, 2}}},
      {"NH2C", 4, 3, {7, 1, 1, 6}, {{1, 4}}},
      {"C(O)(N)C", 4, 3, {6, 8, 7, 6}, {{1, 2}, {1, 3}, {1, 4}}},
      {"C C", 2, 1, {6, 6}, {{1, 2}}},
      {"C\tC\r\n", 2, 1, {6, 6}, {{1, 2}}},
      {"Na[+].Cl[-]", 2, 0, {11, 17}, {}},
      {"C[1]H2", 3, 2, {6, 1, 1}, {}},
      {"CH[charge=1]", 2, 1, {6, 1}, {}},
      {"Ra", 1, 0, {88}, {}},
      {"", 0, 0, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    CtTable *ct = parse(c.text);
    if (ct == nullptr) continue;
    EXPECT_EQ(DB_CT_CT_GET_ATOM_COUNT(ct), c.atoms);
    EXPECT_EQ(DB_CT_CT_GET_BOND_COUNT(ct), c.bonds);
    for (size_t i = 0; i < c.elements.size(); ++i) EXPECT_EQ(atomicNumber(ct, (int)i + 1), c.elements[i]);
    for (auto &b : c.bondsTo) EXPECT_TRUE(bonded(ct, b.first, b.second)) << b.first << "-" << b.second;
    DB_CT_DELETE_CT(ct);
  }
}

// The whole name decides the class, not its first letter: X2 is an X group but Xe is element 54. A
// name that fits no other class becomes a Markush reference, so Cl2 is not chlorine with a count.
TEST_F(KpxReaderTest, AtomNamesGiveTheirClasses) {
  struct Case {
    const char *text;
    int cls;
    int value;
  } cases[] = {
      {"R", CtAtomRGroup, 0},
      {"R12", CtAtomRGroup, 12},
      {"Rx3", CtAtomRxGroup, 3},
      {"X2", CtAtomXGroup, 2},
      {"A1", CtAtomAttachment, 1},
      {"Any", CtAtomGeneric, CtGenericAny},
      {"Hev", CtAtomGeneric, CtGenericHev},
      {"Lp", CtAtomLonePair, 0},
      {"Ev", CtAtomExtendedValence, 0},
      {"Xe", CtAtomElement, 54},
      {"Het", CtAtomMarkushRef, 0},
      {"Cl2", CtAtomMarkushRef, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    CtTable *ct = parse(c.text);
    if (ct == nullptr) continue;
    ASSERT_EQ(ct->atomCount, 1);
    EXPECT_EQ(DB_CT_GET_ATOM_CLASS(ct, 1), c.cls);
    // A Markush reference is checked by its class alone; the 0 in those rows is never compared.
    if (c.cls != CtAtomMarkushRef) {
      EXPECT_EQ(ct->atoms[0].classValue.number, c.value);
    }
    DB_CT_DELETE_CT(ct);
  }
}

// The sign alone stands for a charge of one, the keyword may be in either case, and the short and
// long forms must end in the same attribute and the same expression.
TEST_F(KpxReaderTest, ChargeFormsStoreTheSameTerm) {
  struct Case {
    const char *text;
    int charge;
  } cases[] = {{"C[-]", -1}, {"C[-1]", -1}, {"C[charge=-1]", -1}, {"C[CHARGE=-1]", -1}, {"C[+2]", 2}, {"C[+]", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    CtTable *ct = parse(c.text);
    if (ct == nullptr) continue;
    // Starts at 0, which no row expects, so a call that leaves the value untouched fails the
    // comparison below.
    int value = 0;
    int op = -1;
    EXPECT_TRUE(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomFormalCharge, &value, &op));
    EXPECT_EQ(value, c.charge);
    EXPECT_EQ(op, QueryCompareEq);
    // Even a single term sits under an AND node, so "C[-]" renders as "AND(40:-1)".
    EXPECT_EQ(atomExpr(ct, 1), "AND(40:" + std::to_string(c.charge) + ")");
    DB_CT_DELETE_CT(ct);
  }
}

TEST_F(KpxReaderTest, AnchorMarksItsAtom) {
  CtTable *ct = parse("C*CO");
  ASSERT_NE(ct, nullptr);
  // The star belongs to the atom written before it, and the anchor is a 1-based atom number.
  EXPECT_EQ(DB_CT_GET_ANCHOR(ct), 1);
  DB_CT_DELETE_CT(ct);
}

// Syntax errors: the message, the text marked at the failing position, and no
// error left pending.
TEST_F(KpxReaderTest, ReaderRefusesBadTextsWithMessageAndPosition) {
  struct Case {
    const char *text;
    // The ring-closure message covers more than unknown tags. It is also expected when an atom
    // closes on itself (C[1]@1), on a neighbour it is already bonded to (C[1]C@1), or a second
    // time on the same partner (C[1]CC@1@1).
    const char *message;
    // The input with the marker inserted where the reader stopped. That may be before the
    // offending character, as in "C[charge=****Error****x]", or after it, as in
    // "C[s=Q****Error****]", so a change in how far a term is consumed before it is refused shows
    // up here.
    const char *marked;
  } cases[] = {
      {"C1", "Extra characters following a valid KPX", "C****Error****1"},
      {"CH0", "Extra characters following a valid KPX", "CH****Error****0"},
      {"C->->C", "Extra characters following a valid KPX", "C->****Error****->C"},
      {"->->", "Extra characters following a valid KPX", "->****Error****->"},
      {"C@1", "Ring Closure references a non-existent atom identifier", "C@****Error****1"},
      {"C[1]@1", "Ring Closure references a non-existent atom identifier", "C[1]@****Error****1"},
      {"C[1]C@1", "Ring Closure references a non-existent atom identifier", "C[1]C@****Error****1"},
      {"C[1]CC@1@1", "Ring Closure references a non-existent atom identifier", "C[1]CC@1@****Error****1"},
      {"Any[1]CC@1@1", "Ring Closure references a non-existent atom identifier", "Any[1]CC@1@****Error****1"},
      {"C[1]CC@1(=@1)", "Ring Closure references a non-existent atom identifier", "C[1]CC@1(=@****Error****1)"},
      {"C[1]CC[2]C@1@2", "Ring Closure references a non-existent atom identifier", "C[1]CC[2]C@1@****Error****2"},
      {"C@", "Expected a positive integer as an atom ID", "C@****Error****"},
      {"H2O", "Invalid Hydrogen shorthand.", "****Error****H2O"},
      {"C--C", "Single-bond character (-) is found twice in a bond choice list", "C-****Error****-C"},
      {"C==C", "Double-bond character (=) is found twice in a bond choice list", "C=****Error****=C"},
      {"C::C", "Aromatic-bond character (:) is found twice in a bond choice list", "C:****Error****:C"},
      {"C##C", "Triple-bond character (#) is found twice in bond choice list", "C#****Error****#C"},
      {"C.-C", "Bond choice shorthand cannot contain No-bond (.) or Any-bond (~)", "C.****Error****-C"},
      {"C-.C", "No-bond character (.) is not allowed in a bond choice list", "C-****Error****.C"},
      {"C-~C", "Any-bond character (~) is not allowed in a bond choice list", "C-****Error****~C"},
      {"C-=[R]C", "Bond attributes are not allowed after a bond-list shorthand", "C-=****Error****[R]C"},
      {"C.[R]C", "Bond attributes are not allowed after a No-bond specifier (.)", "C.****Error****[R]C"},
      {"C-[R", "Bond expressions must end with ']'", "C-[R****Error****"},
      {"C-[type=1&type=2]C", "Invalid bond expression, ANDed bonds.", "C-[type=1&type=2]****Error****C"},
      {"C=", "Expected an atom designation after a valid bond specification", "C=****Error****"},
      {"C(C", "Close-parenthesis ')' was expected", "C(C****Error****"},
      {"c[CHARGE>=1]", "Atom names must start with a capital letter", "****Error****c[CHARGE>=1]"},
      {"R0", "R-group numbers must be positive integers", "R****Error****0"},
      {"C*C*", "Only one anchor atom allowed.", "C*C****Error*****"},
      {"R*", "Anchor not allowed on this node type.", "R****Error*****"},
      {"C[1;charge=1]", "Static Markush attribute expected", "C[1;****Error****charge=1]"},
      {"C[1;1]", "Atom tag was specified twice", "C[1;****Error****1]"},
      {"C[1;]", "Expected a static atom attribute", "C[1;****Error****]"},
      {"C[1", "Expected one of:  ]&|!;", "C[1****Error****"},
      {"C[c=Q]", "Expected one of [Y,N,O] after a covered atom attribute", "C[c=****Error****Q]"},
      {"C[!v=1]", "Negation operator (!) cannot occur before a bonding order attribute", "C[!v****Error****=1]"},
      {"C[hc=-1]", "Expected a non-negative integer or 'F' after the HC= flag", "C[hc=-1****Error****]"},
      {"C[charge=x]", "Expected an integer after the CHARGE= flag", "C[charge=****Error****x]"},
      {"C[charge!1]", "Expected an '=' after the '!' in the CHARGE expression", "C[charge!****Error****1]"},
      {"C[rbc:1]", "Expected an '=' after the RBC flag", "C[rbc****Error****:1]"},
      {"C[src=-1]", "Expected a positive integer after the SRC= flag", "C[src=-1****Error****]"},
      {"C[C]", "Expected an equal sign after a covered attribute", "C[C****Error****]"},
      {"C[R;C]", "Covering attribute is a fixed attribute", "C[R;C****Error****]"},
      {"C[s=Q]", "Invalid elem chirality value - must be one of [RSDLNIUA]", "C[s=Q****Error****]"},
      {"C[s=RX]", "Invalid elem stereo modifier value - must be one of [ER*M]", "C[s=RX****Error****]"},
      {"C[s=R*x]", "Invalid stereo group number - must be positive integer.", "C[s=R*x****Error****]"},
      {"C[s=]", "A stereo attribute was expected: one of [RSDLNIU]", "C[s=****Error****]"},
      {"C[spin=Q]", "Invalid elem spin value - must be one of [NSDT]", "C[spin=Q****Error****]"},
      {"C[(R]", "Expected a ')' ", "C[(R****Error****]"},
      {"C[!IS=N]", "Negation cannot occur before IS/NOT.", "C[!IS****Error****=N]"},
      {"C[IS=]", "Expected an kpx following IS/NOT", "C[IS=****Error****]"},
      {"C[IS=N]", "No anchor specified and could not auto select.", "C[IS=N****Error****]"},
      {"C[IS={G1:C}C]", "Markush definition not allowed in IS/NOT qualifier.", "C[IS=****Error****{G1:C}C]"},
      {"C[x=]", "Expected a value for the user-defined attribute", "C[x=****Error****]"},
      {"C[x='ab]", "Non-terminated quoted string detected", "C[x='ab]****Error****"},
      {"G1[s=R]", "Illegal chiral attribute on markush atom", "G1[s****Error****=R]"},
      {"G1[x=]", "Expected a string", "G1[x=****Error****]"},
      {"G1[x=+]", "Expected a string", "G1[x=+****Error****]"},
      {"R1[?]", "An R/X Group attribute was expected", "R1[****Error****?]"},
      {"C[?]", "A elemental atom  attribute was expected", "C[****Error****?]"},
      {"C-[S=Q]C", "Invalid bond stereo value - must be one of [CTEZNIU*]", "C-[S=Q****Error****]C"},
      {"C-[type=any]C", "Illegal use of 'Any' bond type", "C-[type=any****Error****]C"},
      {"C-[rc=Q]C", "Ilegal reaction center value - must be one of C,N or X", "C-[rc=Q****Error****]C"},
      {"C-[?]C", "A bond attribute was expected", "C-[****Error****?]C"},
      {"C{{@ns:C}}", "In-line Markushes do not accept nameSpace name.", "C****Error****{{@ns:C}}"},
      {"C<name=x", "Expected a close-angle bracket (>)", "C<name=x****Error****"},
      {"C<1>", "Expected a Connection Table attribute", "C<****Error****1>"},
      {"C<rxnid=R1>", "Reaction Id (rxnid=) allowed only for reactions", "C<rxnid=R1****Error****>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    char *message = nullptr;
    char *marked = nullptr;
    CtTable *ct = DB_IMPORT_KPX_WERR(c.text, &message, &marked);
    EXPECT_EQ(ct, nullptr);
    // Normally a null pointer; the call matters when a bad text was accepted after all, so that
    // its structure does not stay allocated.
    DB_CT_DELETE_CT(ct);
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, c.message);
    ASSERT_NE(marked, nullptr);
    EXPECT_STREQ(marked, c.marked);
    // The error reaches the caller through message and marked alone; a pending error would carry
    // over into the next row.
    EXPECT_FALSE(UTL_ERROR_IS_SET());
  }
}

TEST_F(KpxReaderTest, ImportReportsSyntaxErrorOnStandardError) {
  testing::internal::CaptureStderr();
  CtTable *ct = DB_IMPORT_KPX("C[charge = x]");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ct, nullptr);
  // This entry point has no message parameters, so it prints a blank line, the text, the marked
  // text and the message. The blanks around the equal sign are gone from both echoed texts.
  EXPECT_EQ(err, "\nC[charge=x]\nC[charge=****Error****x]\nExpected an integer after the CHARGE= flag\n");
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST_F(KpxReaderTest, FragmentReadersReportAnUndefinedAtomOrBond) {
  // Two atoms and one bond, so atoms 0 and 3 and bond 2 used below are just outside the valid
  // 1-based numbers. One row passes a null structure and expects the same kind of report.
  CtTable *ct = parse("CC");
  ASSERT_NE(ct, nullptr);
  char *message = nullptr;
  struct Case {
    // Wraps one reader call and returns true when it refused. The wrapper is needed because
    // refusal looks different: the expression readers return a null node, the single-term readers
    // return 0.
    std::function<bool()> refused;
    const char *error;
  } cases[] = {
      {[&] { return DB_IMPORT_EXPR_ATOM_FROM_KPX(ct, 3, "[charge=1]", &message) == nullptr; },
       "ERROR: Atom 3 not defined in DB_IMPORT_EXPR_ATOM_FROM_KPX\n"},
      {[&] { return DB_IMPORT_EXPR_BOND_FROM_KPX(ct, 2, "[type=1]", &message) == nullptr; },
       "ERROR: Bond 2 not defined in DB_IMPORT_EXPR_BOND_FROM_KPX\n"},
      {[&] { return DB_IMPORT_PARSE_IS_NOT(ct, "[IS=C]", 0, &message) == 0; },
       "ERROR: Atom 0 not defined in DB_IMPORT_PARSE_IS_NOT\n"},
      {[&] { return DB_IMPORT_PARSE_ISOTOP(nullptr, "[iso=13]", 1, &message) == 0; },
       "ERROR: Atom 1 not defined in DB_IMPORT_PARSE_ISOTOP\n"},
      {[&] { return DB_IMPORT_PARSE_CHARGE(ct, "[charge=1]", 3, &message) == 0; },
       "ERROR: Atom 3 not defined in DB_IMPORT_PARSE_CHARGE\n"},
      {[&] { return DB_IMPORT_PARSE_BOND_TYPE(ct, "[type=1]", 2, &message) == 0; },
       "ERROR: Bond 2 not defined in DB_IMPORT_PARSE_BOND_TYPE\n"},
  };
  for (const Case &c : cases) {
    // The closures capture message by reference, so it is reset for each row. It must still be
    // null afterwards, because this error goes to standard error and not into the message.
    message = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(c.refused()) << c.error;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
    EXPECT_EQ(message, nullptr);
    EXPECT_FALSE(UTL_ERROR_IS_SET());
  }
  DB_CT_DELETE_CT(ct);
}

// From tightest to loosest the operators are "!", "&", "|" and ";", where the semicolon is a
// second, weaker AND. So "charge=1|charge=2&R" groups the last two terms, while
// "charge=1;charge=2|R" groups the last two under OR.
TEST_F(KpxReaderTest, ExpressionsFollowPrecedenceAndNegation) {
  // Leaves are "code:value" in hex code: 40 charge, 20 ring, 100 isotope.
  struct Case {
    const char *text;
    // A chain of "&" nests to the left. Negating the ring flag changes its value, so "!R" is 20:0
    // and "!!R" is 20:1 again, while "!charge=1" needs a NOT node. "s=A" adds no leaf. Comparison
    // operators are not rendered: "ntc>2" shows only the 2.
    const char *expression;
  } cases[] = {
      {"C[1;c=Y:charge=1|charge=-1;R]", "AND(OR(40:1,40:-1),20:1)"},
      {"C[charge=1|charge=2&R]", "OR(40:1,AND(40:2,20:1))"},
      {"C[charge=1;charge=2|R]", "AND(40:1,OR(40:2,20:1))"},
      {"C[(charge=1|charge=2)&R]", "AND(OR(40:1,40:2),20:1)"},
      {"C[charge=1&charge=2&charge=3]", "AND(AND(40:1,40:2),40:3)"},
      {"C[!charge=1]", "NOT(40:1)"},
      {"C[!R]", "AND(20:0)"},
      {"C[!!R]", "AND(20:1)"},
      {"C[s=A&charge=1]", "AND(40:1)"},
      {"C[s=A]", "-"},
      {"C[1]", "-"},
      {"C[I=13]", "AND(100:13)"},
      {"C[rbc=f]", "AND(10000:-9999)"},
      {"C[hc=F]", "AND(80000:-9999)"},
      {"C[tac=F]", "AND(40000:-9999)"},
      {"C[ntc>2]", "AND(2000000:2)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    CtTable *ct = parse(c.text);
    if (ct == nullptr) continue;
    EXPECT_EQ(atomExpr(ct, 1), c.expression);
    DB_CT_DELETE_CT(ct);
  }
}

TEST_F(KpxReaderTest, StaticItemsSetTagCoverAndMapNumber) {
  // The items before the colon, tag 1 and cover Y, are static and do not enter the query
  // expression. The tag must still serve the closure, which joins atom 3 to atom 1.
  CtTable *ct = parse("C[1;c=Y:charge=1|charge=-1;R]CC@1");
  ASSERT_NE(ct, nullptr);
  EXPECT_TRUE(bonded(ct, 3, 1));
  int cover = -1;
  EXPECT_TRUE(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomCovered, &cover));
  EXPECT_EQ(cover, CtCoverY);
  DB_CT_DELETE_CT(ct);

  // Here "#7" sets the map number and the plain N sets the non-covering flag.
  ct = parse("C[#7;N]");
  ASSERT_NE(ct, nullptr);
  int map = 0;
  int nonCovering = 0;
  EXPECT_TRUE(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomMapNumber, &map));
  EXPECT_TRUE(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomNonCovering, &nonCovering));
  EXPECT_EQ(map, 7);
  EXPECT_EQ(nonCovering, 1);
  DB_CT_DELETE_CT(ct);
}

// A type in the brackets replaces the bond character: "C=[type=1]C" is a single bond. Without one,
// the type of the bond character is added behind the bracket terms, so "C=[R]C" gives
// "AND(20:1,2000:2)".
TEST_F(KpxReaderTest, BondsGetTypeLeavesAndBracketTerms) {
  // 2000 type term, 20 ring, 8000 reaction centre, 1000 stereo.
  struct Case {
    const char *text;
    const char *expression;
    // The set of possible types as bits, when the bond carries nothing but type terms: "C-=C"
    // gives single and double together. Another term makes the result 0, even for "C~[R]C",
    // whereas a bare "C~C" has no expression and gives the any mask.
    unsigned int mask;
  } cases[] = {
      {"CC", "AND(2000:1)", CtBondMaskSingle},
      {"C-=C", "OR(2000:1,2000:2)", CtBondMaskSingle | CtBondMaskDouble},
      {"C=:C", "OR(2000:2,2000:4)", CtBondMaskDouble | CtBondMaskAromatic},
      {"C=[R]C", "AND(20:1,2000:2)", 0},
      {"C=[type=1]C", "AND(2000:1)", CtBondMaskSingle},
      {"C-[type=2]C", "AND(2000:2)", CtBondMaskDouble},
      {"C~C", "-", CtBondMaskAny},
      {"C~[R]C", "AND(20:1)", 0},
      {"C-[rc=X]C", "AND(8000:4,2000:1)", 0},
      {"C=[S=E]C", "AND(1000:3,2000:2)", 0},
      {"C-[R|S=Z]C", "AND(OR(20:1,1000:4),2000:1)", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    CtTable *ct = parse(c.text);
    if (ct == nullptr) continue;
    ASSERT_EQ(ct->bondCount, 1);
    EXPECT_EQ(bondExpr(ct, 1), c.expression);
    EXPECT_EQ(DB_CT_GET_BOND_SIMPLETYPE(ct, 1), c.mask);
    DB_CT_DELETE_CT(ct);
  }
}

// The star is modifier 1 and M is modifier 2, while E or no letter is 0. A group number is kept
// only with a modifier on a known value: "RE1" and "U*3" are accepted, but their group becomes 0
// and a warning is printed.
TEST_F(KpxReaderTest, ChiralityValuesModifiersAndGroups) {
  struct Case {
    const char *text;
    int value;
    int modifier;
    int group;
    // The exact text on standard error; an empty string demands that nothing is printed.
    const char *warning;
  } cases[] = {
      {"C[s=R]", CtChiralityR, 0, 0, ""},
      {"C[s=R*1]", CtChiralityR, 1, 1, ""},
      {"C[s=SM2]", CtChiralityS, 2, 2, ""},
      {"C[s=*]", CtChiralityU, 1, 0, ""},
      {"C[s=RE1]", CtChiralityR, 0, 0, "*** WARNING: Group number is specified for explicit chiral center."},
      {"C[s=U*3]", CtChiralityU, 1, 0, "*** WARNING: Group number is specified for Unknown chirality."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStderr();
    CtTable *ct = parse(c.text);
    // Ends the capture before the null check, because googletest allows one capture at a time and
    // a "continue" with it still open would break the next row.
    std::string err = testing::internal::GetCapturedStderr();
    if (ct == nullptr) continue;
    EXPECT_EQ(err, c.warning);
    int value = -1;
    int modifier = -1;
    int group = -1;
    EXPECT_TRUE(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomChiralityFull, &value, &modifier, &group));
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(modifier, c.modifier);
    EXPECT_EQ(group, c.group);
    DB_CT_DELETE_CT(ct);
  }
  CtTable *ct = parse("C[s=A]");
  ASSERT_NE(ct, nullptr);
  // The value A is accepted but leaves no attribute on the atom.
  EXPECT_EQ(ct->atoms[0].attrCount, 0);
  DB_CT_DELETE_CT(ct);
}

TEST_F(KpxReaderTest, MoreThanHundredRelativeGroupsFail) {
  std::string text = "C";
  // Writes the groups R*1 to R*101, all different and one more than the limit of 100 named in the
  // message.
  for (int g = 1; g <= 101; ++g) text += "C[s=R*" + std::to_string(g) + "]";
  char *message = nullptr;
  char *marked = nullptr;
  EXPECT_EQ(DB_IMPORT_KPX_WERR(text.c_str(), &message, &marked), nullptr);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message, "Number of different relative groups exceeded max possible number (100).");
}

TEST_F(KpxReaderTest, UserAttributesKeepCaseOnlyWhenQuoted) {
  // Unquoted text is stored in upper case, names included, so the lookups below use MYFLAG, X, Y
  // and Z. Single or double quotes keep the case and the blanks of a value.
  CtTable *ct = parse("C[myflag;x=abc;y='abc';z=\"a b\"]");
  ASSERT_NE(ct, nullptr);
  int flag = 0;
  char *value = nullptr;
  EXPECT_TRUE(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomUserFlag, &flag, "MYFLAG"));
  EXPECT_EQ(flag, 1);
  // Value attributes are returned as a string pointer, which the test reads while ct still exists
  // and does not free.
  EXPECT_TRUE(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomUserValue, &value, "X"));
  EXPECT_STREQ(value, "ABC");
  EXPECT_TRUE(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomUserValue, &value, "Y"));
  EXPECT_STREQ(value, "abc");
  EXPECT_TRUE(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomUserValue, &value, "Z"));
  EXPECT_STREQ(value, "a b");
  DB_CT_DELETE_CT(ct);
}

TEST_F(KpxReaderTest, IsQueriesBecomeChildCtsOfTheResult) {
  // The comma separates two queries for the same atom, and a star marks the anchor of a query.
  CtTable *ct = parse("C[IS=CN,OC*]");
  ASSERT_NE(ct, nullptr);
  int count = 0;
  CtTable **queries = nullptr;
  ASSERT_TRUE(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomIs, &count, &queries));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(queries[0]->atomCount, 2);
  EXPECT_EQ(queries[1]->atomCount, 2);
  EXPECT_EQ(queries[0]->parent, ct);
  // "CN" has no star, so the anchor is selected automatically, here atom 1. In "OC*" the star puts
  // it on atom 2.
  EXPECT_EQ(DB_CT_GET_ANCHOR(queries[0]), 1);
  EXPECT_EQ(DB_CT_GET_ANCHOR(queries[1]), 2);
  // Only the array belongs to the caller. The queries have ct as their parent and go away when it
  // is deleted.
  UTL_DMEM_FREE(queries, __FILE__, __LINE__);
  DB_CT_DELETE_CT(ct);
}

// A plus sign or the arrow starts a new child structure, while a dot stays inside one: "C.C+O->CO"
// has three children, and the first holds two unconnected atoms. Several structures without an
// arrow also become a container.
TEST_F(KpxReaderTest, ReactionsAndSeveralCtsBecomeContainers) {
  struct Case {
    const char *text;
    int children;
    // The number of children before the arrow. It is 0 for "->C", which is still a reaction, so -1
    // is needed to mean that there is none.
    int reactants;  // -1: no reaction
    std::vector<int> atoms;
  } cases[] = {
      {"CC+O->CCO", 3, 2, {2, 1, 3}},
      {"->C", 1, 0, {1}},
      {"C->", 1, 1, {1}},
      {"C.C+O->CO", 3, 2, {2, 1, 2}},
      {"<name=mix>C<name=a>O<name=b>", 2, -1, {1, 1}},
      {"<name=mix>C<name=a>O", 2, -1, {1, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    CtTable *ct = parse(c.text);
    if (ct == nullptr) continue;
    EXPECT_EQ(ct->kind, CtTypeCompound);
    ASSERT_EQ(ct->childCount, c.children);
    for (int i = 0; i < c.children; ++i) EXPECT_EQ(ct->children[i]->atomCount, c.atoms[(size_t)i]);
    // Starts at -2, a value no row expects, so a missing attribute cannot pass for "no reaction".
    int reactants = -2;
    EXPECT_TRUE(DB_CT_GET_CT_ATTR(ct, CtCtNumReactants, &reactants));
    EXPECT_EQ(reactants, c.reactants);
    DB_CT_DELETE_CT(ct);
  }
  // The leading block names the container, and a later block names the structure before it, so the
  // second child is called B. The names come back in upper case because they are not quoted.
  CtTable *ct = parse("<name=mix>C<name=a>O<name=b>");
  ASSERT_NE(ct, nullptr);
  char *name = nullptr;
  EXPECT_TRUE(DB_CT_GET_CT_ATTR(ct, CtCtName, &name));
  EXPECT_STREQ(name, "MIX");
  EXPECT_TRUE(DB_CT_IS_COMPOUND_ATTR(ct, 1));
  EXPECT_TRUE(DB_CT_GET_CT_ATTR(ct->children[1], CtCtName, &name));
  EXPECT_STREQ(name, "B");
  DB_CT_DELETE_CT(ct);
  // One leading block and no further one: a single CT.
  ct = parse("<name=\"ethanol\">CCO");
  ASSERT_NE(ct, nullptr);
  // A leading block alone does not make a container; it takes a second structure or a further
  // block.
  EXPECT_EQ(ct->kind, CtTypeStructure);
  EXPECT_EQ(ct->atomCount, 3);
  DB_CT_DELETE_CT(ct);
}

TEST_F(KpxReaderTest, EmbeddedItemReportsCharactersUsed) {
  char *message = nullptr;
  int used = -1;
  CtTable *ct = DB_IMPORT_KPX_IMBD("CCO;rest", &message, &used);
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(ct->atomCount, 3);
  // The item ends at the semicolon without an error, so 3 characters were used and a caller can go
  // on reading at text + used.
  EXPECT_EQ(used, 3);
  DB_CT_DELETE_CT(ct);
  ct = DB_IMPORT_KPX_IMBD("C[charge=x]", &message, &used);
  EXPECT_EQ(ct, nullptr);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message, "Expected an integer after the CHARGE= flag");
  // After a failure the count is the offset of the error: in "C[charge=x]" the x has offset 9.
  EXPECT_EQ(used, 9);
}

// An embedded item is read, and its structure sized, from its own text: a long
// query behind it (as behind every item of a large KPX3D text) changes neither
// the item nor the memory its structure holds.
TEST_F(KpxReaderTest, EmbeddedItemIsSizedFromItsOwnText) {
  // Several items hold closing characters inside quotes, brackets or a Markush block, such as
  // "a]b" or "x>y;z]". A search for the end of the item that ignores quoting would stop too early
  // there.
  const char *const items[] = {"CCO",
                               "C[1]:C:C:C:C:C:@1",
                               "CC(C)(Cl)C",
                               "N[+1](=O)O[-1]",
                               "C[charge>0;Q=\"a]b\"]C=[S=E]C",
                               "C{{G:N}}C",
                               "CCO<name=\"x>y;z]\">"};
  // Each tail starts with a character that ends an embedded item. A blank is one of them, although
  // the full reader skips blanks and reads "C C" as two bonded atoms.
  const char *const tails[] = {";rest", "]DONOR_ATOM[NAME=AA;KPX=CCCCCCCCCC]", ")C", ",CC", " CC", "}C", "|C"};
  for (const char *item : items) {
    char *message = nullptr;
    int used = -1;
    long heap = UTL_DMEM_LIVE_BYTES();
    CtTable *alone = DB_IMPORT_KPX_IMBD(item, &message, &used);
    ASSERT_NE(alone, nullptr) << item << ": " << (message ? message : "(no message)");
    // What the structure holds when nothing follows the item; this is the reference for the reads
    // below.
    const long aloneBytes = UTL_DMEM_LIVE_BYTES() - heap;
    EXPECT_EQ(used, (int)std::strlen(item)) << item;
    for (const char *tail : tails) {
      std::string text = item;
      // The tail is repeated 2000 times, so sizing the structure from the whole remaining text
      // would give a clearly larger byte count.
      for (int i = 0; i < 2000; ++i) text += tail;
      SCOPED_TRACE(std::string(item) + " followed by " + tail);
      // The start value is taken again before each read, because alone is still allocated; the
      // difference then covers this one structure.
      heap = UTL_DMEM_LIVE_BYTES();
      CtTable *ct = DB_IMPORT_KPX_IMBD(text.c_str(), &message, &used);
      ASSERT_NE(ct, nullptr) << (message ? message : "(no message)");
      EXPECT_EQ(UTL_DMEM_LIVE_BYTES() - heap, aloneBytes);
      EXPECT_EQ(used, (int)std::strlen(item));
      EXPECT_EQ(ct->atomCount, alone->atomCount);
      EXPECT_EQ(ct->bondCount, alone->bondCount);
      DB_CT_DELETE_CT(ct);
    }
    DB_CT_DELETE_CT(alone);
  }
}

TEST_F(KpxReaderTest, UndefinedMarkushReferencesRefusedOnlyWhenAsked) {
  // G9 has no definition. The default setting accepts that, while DB_IMPORT_KPX_VALID refuses the
  // same text and names the reference.
  CtTable *ct = parse("CG9");
  ASSERT_NE(ct, nullptr);
  DB_CT_DELETE_CT(ct);
  char *message = nullptr;
  char *marked = nullptr;
  EXPECT_EQ(DB_IMPORT_KPX_VALID("CG9", &message, &marked), nullptr);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message, "kpx has 1 undefined markushes.  ( markush:G9 )\n");
  // The setter returns the previous setting, so 1 shows that undefined references were allowed.
  // With 0, the ordinary entry point refuses the text as well.
  EXPECT_EQ(DB_IMPORT_KPX_ALLOW_UNDEFINED(0), 1);
  EXPECT_EQ(DB_IMPORT_KPX_WERR("CG9", &message, &marked), nullptr);
  // The setting outlives a single read, so it must be put back to 1 here, or later reads would
  // refuse undefined references.
  EXPECT_EQ(DB_IMPORT_KPX_ALLOW_UNDEFINED(1), 0);
}

TEST_F(KpxReaderTest, CallersCtIsExtendedOrCutBack) {
  CtTable *ct = parse("CCCCC");
  ASSERT_NE(ct, nullptr);
  char *message = nullptr;
  char *marked = nullptr;
  // The new atoms are appended behind the five old ones and become 6 to 8. Tags refer to the new
  // text, so "@1" joins atom 8 to atom 6, and no bond is made between the old chain and the new
  // ring.
  EXPECT_EQ(DB_IMPORT_KPX_CT(ct, "C[1]CC@1", &message, &marked), ct);
  EXPECT_EQ(ct->atomCount, 8);
  EXPECT_EQ(ct->bondCount, 4 + 3);
  EXPECT_TRUE(bonded(ct, 8, 6));
  // A failing text leaves the caller's CT as it was, still the caller's.
  EXPECT_EQ(DB_IMPORT_KPX_CT(ct, "C[1]CC[R]C@2", &message, &marked), nullptr);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(ct->atomCount, 8);
  EXPECT_EQ(ct->bondCount, 7);
  // Atom 8 is the last one from before the failed read; it must not keep the ring term that the
  // refused text carried.
  EXPECT_EQ(ct->atoms[7].attrCount, 0);
  EXPECT_EQ(DB_IMPORT_KPX_CT(ct, "CC+O->CO", &message, &marked), ct);
  EXPECT_EQ(ct->childCount, 3);
  // This text fails after its first parts were already read, so the children added for it must be
  // removed again. The three from the earlier reaction stay.
  EXPECT_EQ(DB_IMPORT_KPX_CT(ct, "C+O->C(", &message, &marked), nullptr);
  EXPECT_EQ(ct->childCount, 3);
  EXPECT_EQ(ct->atomCount, 8);
  DB_CT_DELETE_CT(ct);
}

TEST_F(KpxReaderTest, FastModesStoreMasksAndSkipExpressions) {
  // Mode 1 keeps bond type masks and atom attributes such as the charge but builds no expression
  // trees. Bond 3 is the one written with "=", and atom 4 carries the charge.
  CtTable *ct = DB_IMPORT_KPX_FAST("C[1]:C:C=C[+1]:C:C:@1", 1);
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(ct->bondCount, 6);
  EXPECT_EQ(DB_CT_GET_BOND_SIMPLETYPE(ct, 1), (unsigned)CtBondMaskAromatic);
  EXPECT_EQ(DB_CT_GET_BOND_SIMPLETYPE(ct, 3), (unsigned)CtBondMaskDouble);
  EXPECT_EQ(ct->bonds[0].expression, nullptr);
  EXPECT_EQ(ct->atoms[3].expression, nullptr);
  int charge = 0;
  int op = 0;
  EXPECT_TRUE(DB_CT_GET_ANY_ATOM_ATTR(ct, 4, CtAtomFormalCharge, &charge, &op));
  EXPECT_EQ(charge, 1);
  DB_CT_DELETE_CT(ct);

  // Mode 2 keeps less: neither the double bond nor the charge is stored, so the mask and the
  // attribute count are both 0.
  ct = DB_IMPORT_KPX_FAST("C[1;charge=1]=C", 2);
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(DB_CT_GET_BOND_SIMPLETYPE(ct, 1), 0u);
  EXPECT_EQ(ct->atoms[0].attrCount, 0);
  DB_CT_DELETE_CT(ct);

  testing::internal::CaptureStderr();
  // The fast modes read a single structure and no reactions, so the plus sign counts as extra
  // characters.
  EXPECT_EQ(DB_IMPORT_KPX_FAST("CC+O->CCO", 1), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Extra characters following a valid KPX"), std::string::npos);
  EXPECT_FALSE(UTL_ERROR_IS_SET());

  // The fast modes keep two atoms to one bond as the full reader does.
  for (int mode : {1, 2}) {
    // The first closure bonds atoms 3 and 1; the second names the same pair and must be refused.
    // The mode goes into the trace because both modes run the same checks.
    SCOPED_TRACE(mode);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DB_IMPORT_KPX_FAST("C[1]CC@1@1", mode), nullptr);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("C[1]CC@1@****Error****1\nRing Closure references a non-existent atom identifier"),
              std::string::npos)
        << err;
    EXPECT_FALSE(UTL_ERROR_IS_SET());
  }
}

TEST_F(KpxReaderTest, DefaultCoverReachesEveryAtom) {
  // The expected return is the value just set, unlike DB_IMPORT_KPX_ALLOW_UNDEFINED, which returns
  // the previous one.
  EXPECT_EQ(DB_IMPORT_KPX_SET_DEFAULT_COVER(CtCoverY), CtCoverY);
  CtTable *ct = parse("CH2R1");
  // The default cover outlives the read, so it is cleared before the assertion below can leave the
  // test; otherwise later texts would be read with it.
  DB_IMPORT_KPX_SET_DEFAULT_COVER(0);
  ASSERT_NE(ct, nullptr);
  for (int a = 1; a <= 3; ++a) {
    int cover = 0;
    int nonCovering = 0;
    EXPECT_TRUE(DB_CT_GET_ANY_ATOM_ATTR(ct, a, CtAtomCovered, &cover));
    EXPECT_TRUE(DB_CT_GET_ANY_ATOM_ATTR(ct, a, CtAtomNonCovering, &nonCovering));
    EXPECT_EQ(cover, CtCoverY);
    EXPECT_EQ(nonCovering, 1);
  }
  DB_CT_DELETE_CT(ct);
}

TEST_F(KpxReaderTest, BracketEntryPointsReadIntoExistingAtomsAndBonds) {
  CtTable *ct = parse("CC");
  ASSERT_NE(ct, nullptr);
  char *message = nullptr;
  // The texts are string literals: the reader must not write them.
  CtExprNode *node = DB_IMPORT_EXPR_ATOM_FROM_KPX(ct, 1, "charge=1|R", &message);
  ASSERT_NE(node, nullptr);
  // The text has neither an opening nor a closing bracket, and the terms go straight into atom 1
  // of the existing structure.
  EXPECT_EQ(atomExpr(ct, 1), "OR(40:1,20:1)");
  // A null node is not always an error. This text holds only static items, so there is no
  // expression to return, and message stays null; callers have to look at message to tell the two
  // cases apart.
  EXPECT_EQ(DB_IMPORT_EXPR_ATOM_FROM_KPX(ct, 2, "1;c=O]", &message), nullptr);
  EXPECT_EQ(message, nullptr);
  EXPECT_EQ(DB_IMPORT_EXPR_ATOM_FROM_KPX(ct, 2, "charge=q", &message), nullptr);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message, "Expected an integer after the CHARGE= flag");
  node = DB_IMPORT_EXPR_BOND_FROM_KPX(ct, 1, "type=2|R", &message);
  ASSERT_NE(node, nullptr);
  // The single-bond term that "CC" gave this bond is gone: the new expression replaces the old one
  // and is not joined to it.
  EXPECT_EQ(bondExpr(ct, 1), "OR(2000:2,20:1)");
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  DB_CT_DELETE_CT(ct);
}

TEST_F(KpxReaderTest, SingleTermEntryPointsAddTermsWithoutWritingTheText) {
  CtTable *ct = parse("CC");
  ASSERT_NE(ct, nullptr);
  char *message = nullptr;
  // Kept in named strings so that they can be compared after the calls, which shows that the
  // reader did not write into its input.
  std::string isText = "IS=CO,CN";
  std::string charge = "CHARGE>=-2";
  EXPECT_EQ(DB_IMPORT_PARSE_IS_NOT(ct, isText.c_str(), 1, &message), 1);
  EXPECT_EQ(DB_IMPORT_PARSE_CHARGE(ct, charge.c_str(), 1, &message), 1);
  EXPECT_EQ(DB_IMPORT_PARSE_ISOTOP(ct, "I=13", 1, &message), 1);
  EXPECT_EQ(isText, "IS=CO,CN");
  EXPECT_EQ(charge, "CHARGE>=-2");
  // The three calls add to one AND node in call order. The value of the first leaf is taken from
  // the attribute itself, because the test does not fix what number an IS term stores.
  EXPECT_EQ(atomExpr(ct, 1), "AND(4:" + std::to_string(ct->atoms[0].attrs[0].value.i) + ",40:-2,100:13)");
  // The comparison is not part of the rendered text, so the ">=" of the charge term is checked on
  // the attribute.
  EXPECT_EQ(ct->atoms[0].attrs[1].second.i, QueryCompareGe);
  EXPECT_EQ(DB_IMPORT_PARSE_BOND_TYPE(ct, "TYPE=12", 1, &message), 1);
  // The digits form a list of types, so "TYPE=12" means type 1 or type 2 and not the number
  // twelve. It takes the place of the single-bond term from "CC".
  EXPECT_EQ(bondExpr(ct, 1), "OR(2000:1,2000:2)");
  EXPECT_EQ(DB_IMPORT_PARSE_BOND_TYPE(ct, "TYPE=!4", 1, &message), 1);
  // A second type call joins the existing OR node. A negated type becomes a NOT child and takes a
  // single digit, which is why "TYPE=!12" is refused below.
  EXPECT_EQ(bondExpr(ct, 1), "OR(2000:1,2000:2,NOT(2000:4))");

  struct Bad {
    // The four single-term readers share this signature, so one table can drive them. The number
    // is a 1-based atom or, for the bond type reader, a 1-based bond; 1 is valid for both in "CC".
    int (*call)(CtTable *, const char *, int, char **);
    const char *text;
    const char *message;
  } bad[] = {
      {DB_IMPORT_PARSE_ISOTOP, "I=x", "Expected an integer after the I= (Isotope) flag"},
      {DB_IMPORT_PARSE_CHARGE, "CHARGE~1", "Expected an '=' after the CHARGE flag"},
      {DB_IMPORT_PARSE_CHARGE, "charge!1", "Expected an '=' after the '!' in the charge expression"},
      {DB_IMPORT_PARSE_CHARGE, "CHARGE=x", "Expected an integer after the CHARGE= flag"},
      {DB_IMPORT_PARSE_BOND_TYPE, "TYPE=5", "Wrong bond type. Expected: 1234"},
      {DB_IMPORT_PARSE_BOND_TYPE, "TYPE=!12", "Wrong bond type. Expected: 1234"},
      {DB_IMPORT_PARSE_IS_NOT, "IS=", "Expected an kpx following IS/NOT"},
      {DB_IMPORT_PARSE_IS_NOT, "AS=C", "Faild to add expression"},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.text);
    // Cleared for each row, so that a message left from the row before cannot satisfy the
    // assertion.
    message = nullptr;
    EXPECT_EQ(b.call(ct, b.text, 1, &message), 0);
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, b.message);
    EXPECT_FALSE(UTL_ERROR_IS_SET());
  }
  DB_CT_DELETE_CT(ct);
}

TEST_F(KpxReaderTest, DeepNestingFailsCleanlyAndLongChainsRead) {
  std::string deep;
  // 100000 open branches: the reader must stop at its nesting limit with a message and not exhaust
  // the stack.
  for (int i = 0; i < 100000; ++i) deep += "C(";
  char *message = nullptr;
  char *marked = nullptr;
  EXPECT_EQ(DB_IMPORT_KPX_WERR(deep.c_str(), &message, &marked), nullptr);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message, "Branches, sub-expressions or IS/NOT queries nested too deeply");
  // The same limit has to hold for parentheses inside an expression and, in the next text, for IS
  // queries nested in each other, since each of them could recurse on its own.
  std::string parens = "C[" + std::string(100000, '(') + "R]";
  EXPECT_EQ(DB_IMPORT_KPX_WERR(parens.c_str(), &message, &marked), nullptr);
  std::string queries = "C";
  for (int i = 0; i < 10000; ++i) queries += "[IS=C";
  EXPECT_EQ(DB_IMPORT_KPX_WERR(queries.c_str(), &message, &marked), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());

  // Length alone is no nesting: an unbranched chain of 200000 atoms must read, with one bond fewer
  // than atoms.
  std::string chain(200000, 'C');
  CtTable *ct = parse(chain);
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(ct->atomCount, 200000);
  EXPECT_EQ(ct->bondCount, 199999);
  DB_CT_DELETE_CT(ct);
}

// Markush definition blocks are read (their cases: test_im_kpx_block.cpp).
TEST_F(KpxReaderTest, MarkushDefinitionBlocksAreRead) {
  for (const char *text : {"CG1{G1:C,N}", "{G1:C,N}CG1", "C{{C,N}}O"}) {
    SCOPED_TRACE(text);
    DB_CT_DELETE_CT(parse(text));
  }
  // Namespace switches are read.
  CtTable *ct = parse("{@ns}C{@}C");
  ASSERT_NE(ct, nullptr);
  // Behind "{@ns}" the name C is a reference into that namespace and not carbon. The empty "{@}"
  // switches back, so the second C is the element again.
  EXPECT_EQ(DB_CT_GET_ATOM_CLASS(ct, 1), CtAtomMarkushRef);
  EXPECT_EQ(DB_CT_GET_ATOM_CLASS(ct, 2), CtAtomElement);
  DB_CT_DELETE_CT(ct);
  // The switch stands between the bond character and the atom, and the double bond must still
  // reach G1.
  ct = parse("C={@ns}G1");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(DB_CT_GET_ATOM_CLASS(ct, 2), CtAtomMarkushRef);
  EXPECT_EQ(bondExpr(ct, 1), "AND(2000:2)");
  DB_CT_DELETE_CT(ct);
}

TEST_F(KpxReaderTest, EveryLineOfTheMoleculeSetsParses) {
  int sets = 0;
  for (const char *name : {"wehi10k.kpx", "nci5k.kpx", "chembl1017.kpx", "stereo.kpx", "wehi10k-kekule.kpx"}) {
    std::vector<std::string> lines = kpxtest::sharedDataLines(name);
    // A set without lines is passed over; the test is skipped only when none of the sets could be
    // read.
    if (lines.empty()) continue;
    ++sets;
    int failures = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      // Mode 0 is the full reader, 1 and 2 are the fast modes. Only the full reader fills message
      // and marked, so both stay null for the others.
      for (int mode = 0; mode <= 2; ++mode) {
        char *message = nullptr;
        char *marked = nullptr;
        CtTable *ct = mode == 0 ? DB_IMPORT_KPX_WERR(lines[i].c_str(), &message, &marked)
                                : DB_IMPORT_KPX_FAST(lines[i].c_str(), mode);
        // Counts each failed read but reports only the first five of a set. The null check must
        // come first, because the counter is raised inside the condition.
        if (ct == nullptr && failures++ < 5)
          ADD_FAILURE() << name << ":" << i + 1 << " mode " << mode << ": " << (marked ? marked : "") << " "
                        << (message ? message : "");
        DB_CT_DELETE_CT(ct);
      }
    }
    EXPECT_EQ(failures, 0) << name;
  }
  if (sets == 0) GTEST_SKIP() << kpxtest::sharedDataMissing("molecule sets");
}

// The fuzzer's corpus, and mutations of it, read without a crash or a leak.
TEST_F(KpxReaderTest, CorpusAndItsMutationsNeverCrash) {
  std::vector<std::string> corpus = kpxtest::readLines(std::string(KPX_TEST_DATA_DIR) + "/kpx_fuzz_corpus.kpx");
  // Without this, an empty corpus would pass with nothing tested.
  ASSERT_FALSE(corpus.empty());
  // A fixed seed gives the same mutations in each run, so a failure can be repeated.
  unsigned int seed = 12345;
  auto next = [&seed]() {
    // A linear congruential step that relies on unsigned wrap-around. The result is taken from the
    // higher bits, because the low bits of such a generator repeat quickly, and lies between 0 and
    // 32767.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  static const char alphabet[] = "CNOHclR1234567890[]()=#:~.-+@*!&|;,<>{}\"'= _xIS";
  testing::internal::CaptureStderr();
  for (const std::string &line : corpus) {
    for (int round = 0; round < 60; ++round) {
      std::string text = line;
      // Round 0 reads the line as it is; the other rounds make one to four edits.
      int edits = round == 0 ? 0 : 1 + (int)(next() % 4);
      for (int e = 0; e < edits; ++e) {
        // The position may equal the length: insertion then appends, while erasing and replacing
        // check for it and do nothing.
        size_t at = text.empty() ? 0 : next() % (text.size() + 1);
        // The terminating zero of the array is left out of the choice, since a zero byte in the
        // text would cut it short for the reader.
        char c = alphabet[next() % (sizeof alphabet - 1)];
        switch (next() % 3) {
          case 0: text.insert(at, 1, c); break;
          case 1:
            if (at < text.size()) text.erase(at, 1);
            break;
          default:
            if (at < text.size()) text[at] = c;
            break;
        }
      }
      char *message = nullptr;
      char *marked = nullptr;
      int used = 0;
      // Whether the text is accepted does not matter here. What comes back is deleted, and the
      // pending error is cleared after each reader, so the next one starts without it.
      DB_CT_DELETE_CT(DB_IMPORT_KPX_WERR(text.c_str(), &message, &marked));
      UTL_ERROR_CLEAR();
      // Even rounds use mode 1 and odd rounds mode 2, so the unchanged line of round 0 is read in
      // mode 1.
      DB_CT_DELETE_CT(DB_IMPORT_KPX_FAST(text.c_str(), 1 + round % 2));
      UTL_ERROR_CLEAR();
      DB_CT_DELETE_CT(DB_IMPORT_KPX_IMBD(text.c_str(), &message, &used));
      UTL_ERROR_CLEAR();
    }
  }
  // Ends the capture and drops the syntax errors that the mutated texts printed.
  testing::internal::GetCapturedStderr();
}

}  // namespace
