// The KPX reader's blocks: Markush definitions, namespaces and in-line
// macros, file and table sources, and every item of the CT attribute block.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"

#define KPX_DEFINE_FAILING_NEW  // this program's one definition
#include "support/failing_new.h"

namespace {

// Tests the KPX text reader by parsing short texts and checking the resulting CtTable, or the
// error it gives instead of one. Tables made through parse() are kept in owned_ and deleted after
// the test, while failure() and the error loops delete their own results. The def() and text()
// helpers look up a Markush definition or a text attribute in a parsed table. Errors reach the
// tests by two routes, a message returned through a pointer and the process-wide UTL_ERROR state,
// so tests that set the latter clear it before they end.
class KpxBlockTest : public HeapCheckedTest {
 protected:
  static void SetUpTestSuite() {
    // The global definitions and the reader's state live for the process.
    DB_CT_UTL_INIT_MARKUSH_DEFS();
    // This text holds an atom list, a definition and a user attribute, so what the reader
    // allocates once for them exists before the first test's heap count.
    DB_CT_DELETE_CT(DB_IMPORT_KPX_CT(nullptr, "CHet{G1:C}<x=1>", nullptr, nullptr));
    UTL_ERROR_CLEAR();
  }
  void TearDown() override {
    // The tables must go before the base TearDown runs, or they would still be on the heap when it
    // is checked.
    for (CtTable *ct : owned_) DB_CT_DELETE_CT(ct);
    HeapCheckedTest::TearDown();
  }
  // Parsed without loading file sources; deleted after the test.
  CtTable *parse(const std::string &text) {
    char *message = nullptr;
    CtTable *ct = DB_IMPORT_KPX_CT(nullptr, text.c_str(), &message, nullptr);
    // A failed parse is recorded but does not end the test, because this helper returns a value.
    // Callers therefore assert on the result before using it.
    EXPECT_NE(ct, nullptr) << text << ": " << (message ? message : "(no message)");
    if (ct != nullptr) owned_.push_back(ct);
    return ct;
  }
  // The message of a text that must not parse.
  static std::string failure(const std::string &text) {
    char *message = nullptr;
    CtTable *ct = DB_IMPORT_KPX_CT(nullptr, text.c_str(), &message, nullptr);
    // On the expected path ct is null here, so deletion has to accept null. Afterwards the pointer
    // is only compared with null and never followed.
    DB_CT_DELETE_CT(ct);
    return ct != nullptr ? "(parsed)" : message != nullptr ? message : "(no message)";
  }
  // Walks the linked list of one namespace; a null ns selects the unnamed default one. In-line
  // macros have a null name, so they are skipped and have to be reached through the atom that
  // refers to them. Returns null when the namespace or the name is missing.
  static MarkushDef *def(CtTable *ct, const char *ns, const char *name) {
    MarkushNamespace *space = DB_CT_GET_NAMESPACE(ct, ns);
    for (MarkushDef *d = space != nullptr ? space->first : nullptr; d != nullptr; d = d->next)
      if (d->name != nullptr && std::string(d->name) == name) return d;
    return nullptr;
  }
  static std::string text(CtTable *ct, int type) {
    char *value = nullptr;
    // Zero from the getter means the attribute is absent, which becomes "(none)" so that a
    // comparison fails readably instead of reading a null string.
    return DB_CT_GET_CT_ATTR(ct, type, &value) ? value : "(none)";
  }
  std::vector<CtTable *> owned_;
};

TEST_F(KpxBlockTest, DefinitionsArePredefinedWhereverTheyStand) {
  // The second text defines G1 before its use and the first after it. Both must give the same
  // table: atom 0 is the carbon, atom 1 the reference to G1.
  for (const char *source : {"CG1{G1:C,N}", "{G1:C,N}CG1"}) {
    CtTable *ct = parse(source);
    ASSERT_NE(ct, nullptr);
    // The atoms inside the definition belong to its parts, so only C and G1 count here.
    EXPECT_EQ(DB_CT_CT_GET_ATOM_COUNT(ct), 2) << source;
    MarkushDef *g1 = def(ct, nullptr, "G1");
    ASSERT_NE(g1, nullptr) << source;
    EXPECT_EQ(g1->partCount, 2);
    EXPECT_EQ(DB_CT_GET_MARKUSH_DEF(ct, 2), nullptr) << "one definition";
    EXPECT_EQ(ct->atoms[1].markushDef, g1) << source;
    EXPECT_EQ(g1->parts[0]->kind, CtTypeMarkushPart);
    EXPECT_EQ(g1->parts[0]->parent, ct);
    // The second part is N, stored as atomic number 7.
    EXPECT_EQ(g1->parts[1]->atoms[0].classValue.number, 7);
  }
}

TEST_F(KpxBlockTest, InlineMacrosNamespacesAndEmptyParts) {
  // Both ',' and '|' separate parts, so "C,N|O" gives three. The macro itself is a single atom
  // bonded to the carbon before it, hence two atoms and one bond.
  CtTable *ct = parse("C{{C,N|O}}");
  ASSERT_NE(ct, nullptr);
  ASSERT_EQ(ct->atomCount, 2);
  MarkushDef *macro = ct->atoms[1].markushDef;
  ASSERT_NE(macro, nullptr);
  EXPECT_EQ(macro->name, nullptr);
  EXPECT_EQ(macro->partCount, 3);
  EXPECT_EQ(ct->bondCount, 1);

  // Nested in-line macros each get a definition; «{G1:}» has no parts, an
  // empty first part before a separator is an empty part CT.
  ct = parse("C{{C{{N,O}},S}}{G1:}{G2:,C}");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(def(ct, nullptr, "G1")->partCount, 0);
  MarkushDef *g2 = def(ct, nullptr, "G2");
  ASSERT_EQ(g2->partCount, 2);
  EXPECT_EQ(g2->parts[0]->atomCount, 0);

  // The "@ns:" prefix covers one definition only, so G2 lands in the default namespace. C may be a
  // definition name inside ns, and the C outside stays the element carbon.
  ct = parse("{@ns:C:N,O}{G2:O}CG2");
  ASSERT_NE(ct, nullptr);
  EXPECT_NE(def(ct, "ns", "C"), nullptr);
  EXPECT_NE(def(ct, nullptr, "G2"), nullptr);
  EXPECT_EQ(def(ct, nullptr, "C"), nullptr);
  EXPECT_EQ(ct->atoms[0].atomClass, CtAtomElement);

  // A switch makes every following name a reference in its namespace.
  ct = parse("{@ns:C:N,O}{@ns:G1:S}{@ns}CG1");
  ASSERT_NE(ct, nullptr);
  ASSERT_EQ(ct->atomCount, 2);
  EXPECT_EQ(ct->atoms[0].atomClass, CtAtomMarkushRef);
  // A reference atom keeps its name in classValue, where an element atom keeps its number.
  EXPECT_STREQ(ct->atoms[0].classValue.name, "C");
  EXPECT_EQ(ct->atoms[0].markushDef, def(ct, "ns", "C"));
  EXPECT_EQ(ct->atoms[1].markushDef, def(ct, "ns", "G1"));
  // The switch works even when ns has no definitions: both atoms become references although there
  // is nothing to resolve them to.
  ct = parse("{@ns}CG1");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(ct->atoms[0].atomClass, CtAtomMarkushRef);
  EXPECT_EQ(ct->atoms[1].atomClass, CtAtomMarkushRef);
}

TEST_F(KpxBlockTest, MarkushBlockErrorsMarkTheirPosition) {
  // The marked text is the input with "****Error****" inserted where reading stopped. In
  // "{R1:C,N}" it falls after the R, while an unterminated block is marked at its opening brace. A
  // null marked field means the position is not checked.
  struct Case {
    const char *text;
    const char *message;
    const char *marked;
  } cases[] = {
      {"{G1:C,}", "Unexpected ',' character.", "{G1:C,****Error****}"},
      {"{G1:C|}", "Unexpected '|' character.", "{G1:C|****Error****}"},
      {"{G1:C,,N}", "Unexpected ',' character.", "{G1:C,****Error****,N}"},
      {"{C:N,O}", "Markush/Macro name conflicts with an element, Any, Lone Pair, or an R- or X-group",
       "{****Error****C:N,O}"},
      {"{R1:C,N}", "Markush/Macro name conflicts with an element, Any, Lone Pair, or an R- or X-group",
       "{R****Error****1:C,N}"},
      {"{G1C,N}", "Expected a ':' after the Markush/Macro atom name", "{G1****Error****C,N}"},
      {"{G1:C)}", "Expected one of ,|}", "{G1:C****Error****)}"},
      {"CG1{G1:C", "Markush definitions must be terminated with '}'", "CG1****Error****{G1:C"},
      {"C{{@ns:C}}", "In-line Markushes do not accept nameSpace name.", "C****Error****{{@ns:C}}"},
      {"C{{C,N}", "Expected a '}' after the Markush/Macro definition", "C{{C,N****Error****}"},
      {"{@ns", "Name space name must be followed by one of ':}' . ", nullptr},
      {"{G1:@}", "Expected an identifier after the Markush @ directive", nullptr},
      {"{G1:@FILE}", "Expected a '=' after the Markush @FILE directive", nullptr},
      {"{G1:@FILE=}", "Expected a filename after @FILE= directive", nullptr},
      {"{G1:@TABLE}", "Expected a '=' after the Markush @TABLE directive", nullptr},
      {"{G1:@TABLE=}", "Expected a SELECT Statement after @TABLE= directive", nullptr},
      {"CG1{G1:@FILE=/nonexistent/missing.defs}", "File /nonexistent/missing.defs is not readable.", nullptr},
      {"CG1{G1:@FILE=/dev/null}", "File /dev/null is not readable.", nullptr},
      {"CG1{G1:@FILE=$HOME/x.defs}", "File $HOME/x.defs is not readable.", nullptr},
      {"{G1:C<name=\"a}", "Non-terminated quoted string detected", nullptr},
  };
  for (const Case &c : cases) {
    char *message = nullptr;
    char *marked = nullptr;
    CtTable *ct = DB_IMPORT_KPX_CT(nullptr, c.text, &message, &marked);
    EXPECT_EQ(ct, nullptr) << c.text;
    // Frees a table that parsed against expectation, so one wrong case does not also show up as a
    // leak.
    DB_CT_DELETE_CT(ct);
    EXPECT_STREQ(message, c.message) << c.text;
    if (c.marked != nullptr) {
      EXPECT_STREQ(marked, c.marked) << c.text;
    }
    // Syntax errors are reported only through the message; the global error state must stay unset.
    EXPECT_FALSE(UTL_ERROR_IS_SET()) << c.text;
  }
  // Two definitions of one name in one text are refused with an error.
  EXPECT_EQ(DB_IMPORT_KPX_CT(nullptr, "{G1:C}{G1:N}C", nullptr, nullptr), nullptr);
  EXPECT_TRUE(UTL_ERROR_IS("DUPLICATE_MARKUSH_NAME"));
  UTL_ERROR_CLEAR();
}

TEST_F(KpxBlockTest, SourcesAreStoredAsDefinitionAttributes) {
  // mkstemp writes the final name into this buffer, so it must be a writable array and not a
  // string literal.
  char path[] = "/tmp/kpx_block_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the path is needed: the reader checks that the file is readable, and an empty one passes.
  close(fd);
  CtTable *ct = parse(std::string("CG1{G1:@FILE=") + path + "}");
  ASSERT_NE(ct, nullptr);
  MarkushDef *g1 = def(ct, nullptr, "G1");
  EXPECT_EQ(g1->sourceKind, MarkushSourceFile);
  EXPECT_STREQ(g1->sourceText, path);
  // The source is recorded but not loaded, so the definition has no parts yet.
  EXPECT_EQ(g1->partCount, 0);
  // The directive is also accepted in lower case, and quotes around the file name are not part of
  // the stored text.
  ct = parse(std::string("CG1{G1:@file=\"") + path + "\"}");
  ASSERT_NE(ct, nullptr);
  EXPECT_STREQ(def(ct, nullptr, "G1")->sourceText, path);
  // The file has to exist until both texts are parsed, since an unreadable source is an error.
  unlink(path);

  // A leading "~/" is the home directory; the stored name is the expanded one.
  char home[] = "/tmp/kpx_home_XXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  std::string inHome = std::string(home) + "/g1.defs";
  FILE *file = fopen(inHome.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fclose(file);
  // Copied into a string because the pointer from getenv may not survive the setenv below.
  std::string savedHome = getenv("HOME") != nullptr ? getenv("HOME") : "";
  setenv("HOME", home, 1);
  ct = parse("CG1{G1:@FILE=~/g1.defs}");
  // HOME is put back before the assertion, which would otherwise leave the test with the temporary
  // directory still set.
  setenv("HOME", savedHome.c_str(), 1);
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(def(ct, nullptr, "G1")->sourceText, inHome);
  // The file goes first, since rmdir removes only an empty directory.
  unlink(inHome.c_str());
  rmdir(home);

  // A table source is kept and never tested.
  ct = parse("CG1{G1:@TABLE=T1}");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(def(ct, nullptr, "G1")->sourceKind, MarkushSourceTable);
  EXPECT_STREQ(def(ct, nullptr, "G1")->sourceText, "T1");
}

TEST_F(KpxBlockTest, AttributeBlockItemsAreStored) {
  CtTable *ct = parse("CCO<name=ethanol;regid=X1>");
  ASSERT_NE(ct, nullptr);
  // Unquoted values are stored in upper case, so ethanol reads back as ETHANOL; quoted ones, as in
  // the next text, keep their case.
  EXPECT_EQ(text(ct, CtCtName), "ETHANOL");
  EXPECT_EQ(text(ct, CtCtRegId), "X1");
  EXPECT_TRUE(DB_CT_IS_COMPOUND_ATTR(ct, DB_CT_CT_ATTR_EXISTS(ct, CtCtRegId)));

  // One item of each form: a bare word is a flag with value 1, ":=" a list of ids, "^=" private
  // data and "=" a plain value. Quotes let a value contain ';' without ending the item.
  ct = parse("CCO<name=\"Ethyl alcohol\";flag;x:=A1,2;p^=secret;FILE=/etc/passwd;q=\"a;b\">");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(text(ct, CtCtName), "Ethyl alcohol");
  int flag = 0;
  // Item names are stored in upper case too, so lookups use "FLAG", "P" and "Q".
  EXPECT_NE(DB_CT_GET_CT_ATTR(ct, CtCtUserFlag, &flag, "FLAG"), 0);
  EXPECT_EQ(flag, 1);
  int kind = -1, count = 0;
  char *name = nullptr, *key = nullptr;
  int *items = nullptr;
  ASSERT_NE(DB_CT_GET_CT_ATTR(ct, CtCtUserList, &kind, &name, &key, &count, &items), 0);
  EXPECT_STREQ(name, "X");
  // The leading A in "A1,2" makes this a list of atoms and applies to the whole list. The ids
  // count from 1.
  EXPECT_EQ(kind, CtAttrListAtoms);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(items[0], 1);
  EXPECT_EQ(items[1], 2);
  char *priv = nullptr;
  // Private data has its own getter, which returns 1 when the name is found.
  EXPECT_EQ(DB_CT_GET_CT_ATTR_PRIV_DATA(ct, "P", &priv), 1);
  EXPECT_STREQ(priv, "SECRET");
  // A user value named FILE is a value like any other: nothing is opened.
  char *value = nullptr;
  EXPECT_NE(DB_CT_GET_CT_ATTR(ct, CtCtUserValue, &value, "FILE"), 0);
  EXPECT_STREQ(value, "/etc/passwd");
  EXPECT_NE(DB_CT_GET_CT_ATTR(ct, CtCtUserValue, &value, "Q"), 0);
  EXPECT_STREQ(value, "a;b");

  ct = parse("CC<coord2d=(0,0),(1.5,-2e-1)>");
  ASSERT_NE(ct, nullptr);
  double *points = nullptr;
  int n = 0;
  ASSERT_NE(DB_CT_GET_CT_ATTR(ct, CtCtCoord2d, &points, &n), 0);
  ASSERT_EQ(n, 2);
  // Points take three doubles per atom even in 2D, so the second atom's x and y are at indexes 3
  // and 4, not 2 and 3.
  EXPECT_DOUBLE_EQ(points[3], 1.5);
  EXPECT_DOUBLE_EQ(points[4], -0.2);
  // Parentheses are optional, and numbers may lack digits before or after the decimal point.
  ct = parse("CC<coord3d=0,0,1,.5,5.,2>");
  ASSERT_NE(ct, nullptr);
  ASSERT_NE(DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &points, &n), 0);
  EXPECT_DOUBLE_EQ(points[3], 0.5);
  EXPECT_DOUBLE_EQ(points[4], 5.0);

  // The text becomes a linked list of three nodes in order: the single value 1, the bounds 3 to 5,
  // and the bounds from 7 with an open upper end.
  ct = parse("C<occurs=1,3-5,7-*>");
  ASSERT_NE(ct, nullptr);
  CtOccursNode *node = nullptr;
  ASSERT_NE(DB_CT_GET_CT_ATTR(ct, CtCtRangeOccurrence, &node), 0);
  ASSERT_NE(node, nullptr);
  // The payload's type depends on kind, so this must hold before the cast below.
  ASSERT_EQ(node->kind, CtOccursValueList);
  EXPECT_EQ(((CtOccursValues *)node->payload)->count, 1);
  EXPECT_EQ(((CtOccursValues *)node->payload)->values[0], 1);
  ASSERT_NE(node->next, nullptr);
  EXPECT_EQ(((CtOccursBoundsRec *)node->next->payload)->low, 3);
  EXPECT_EQ(((CtOccursBoundsRec *)node->next->payload)->high, 5);
  ASSERT_NE(node->next->next, nullptr);
  EXPECT_EQ(((CtOccursBoundsRec *)node->next->next->payload)->high, CT_OCCURS_OPEN_HIGH);
  EXPECT_EQ(node->next->next->next, nullptr);

  ct = parse("{G1:CG2<v=1,2.1>}{G2:O,S}CG1");
  ASSERT_NE(ct, nullptr);
  int *atoms = nullptr, *valences = nullptr;
  // The block stands inside the definition, so the map belongs to G1's first part and not to the
  // outer table. The entry "2.1" means atom 2 with valence 1.
  ASSERT_NE(DB_CT_GET_CT_ATTR(def(ct, nullptr, "G1")->parts[0], CtCtValenceMap, &n, &atoms, &valences), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(atoms[1], 2);
  EXPECT_EQ(valences[1], 1);

  ct = parse("CC(C)C<wedge_up=1,2;wedge_down:=2,3:2,4;slash_bond=2:(1,3),4;dative_bond=1:2>");
  ASSERT_NE(ct, nullptr);
  EXPECT_NE(DB_CT_CT_ATTR_EXISTS(ct, CtCtWedgeUp), 0);
  EXPECT_NE(DB_CT_CT_ATTR_EXISTS(ct, CtCtWedgeDown), 0);
  int slash = DB_CT_CT_ATTR_EXISTS(ct, CtCtSlashBond);
  ASSERT_NE(slash, 0);
  ASSERT_NE(DB_CT_GET_CT_ATTR_BY_ID(ct, slash, CtCtSlashBond, &kind, &name, &key, &count, &items), 0);
  // In "2:(1,3),4" the atom before the colon is the key. The three items are atoms 1, 3 and 4.
  EXPECT_STREQ(key, "2");
  EXPECT_EQ(count, 3);
  int *set = nullptr;
  // Parentheses group atoms into one node, so node 1 is the set (1,3) with two members.
  ASSERT_NE(DB_CT_GET_CT_ATTR(ct, CtCtSlashBondNode, slash, 1, &count, &set), 0);
  EXPECT_EQ(count, 2);
  // A wedge between atoms that are not bonded stores nothing, silently.
  ct = parse("CC.C<wedge_up=1,3>");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(ct, CtCtWedgeUp), 0);
}

TEST_F(KpxBlockTest, ReactionsAndSeveralCtsCarryTheirOwnBlocks) {
  // A block applies to the table it follows, here the product, which is the third child after the
  // two reactants.
  CtTable *ct = parse("CC+O->CCO<rxnid=R1>");
  ASSERT_NE(ct, nullptr);
  ASSERT_EQ(ct->childCount, 3);
  EXPECT_EQ(text(ct->children[2], CtCtRxnId), "R1");

  // A block before the first atom belongs to the whole compound, while each later one belongs to
  // the child just before it.
  ct = parse("<name=mix>C<name=a>O<name=b>");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(text(ct, CtCtName), "MIX");
  ASSERT_EQ(ct->childCount, 2);
  EXPECT_EQ(text(ct->children[0], CtCtName), "A");
  EXPECT_EQ(text(ct->children[1], CtCtName), "B");
}

TEST_F(KpxBlockTest, AttributeBlockErrors) {
  // Several cases depend on the size of the structure: "CC" has two atoms and one bond, so A3 and
  // B2 are both out of range, and one coordinate set is too few for it but two are too many for
  // "C".
  struct Case {
    const char *text;
    const char *message;
  } cases[] = {
      {"CC<regid=A;regid=B>", "Registration Id (Regid=) specified twice"},
      {"CC<coord2d=(0,0)>", "Fewer Coordinate sets found than atoms"},
      {"C<coord2d=(0,0),(1,0)>", "Too many coordinate sets found - exceeds atom count"},
      {"C<coord2d=(0;0)>", "Expected a comma (,)"},
      {"C<coord2d=(0,x)>", "Expected a coordinate"},
      {"C<coord2d=(0,0>", "Expected a closing parenthesis ')' "},
      {"<coord2d=(0,0)>C", "Coordinates not allowed as compound attr."},
      {"CC<offset2d=1>", "Unsupported ct attribute type."},
      {"CC<repeat_total=1>", "Unsupported ct attribute type."},
      {"CC<rxnid=R1>", "Reaction Id (rxnid=) allowed only for reactions"},
      {"CC->C<rxnid=R1;rxnid=R2>", "Reaction Id (rxnid=) specified twice"},
      {"CC<name>", "Expected an '=' "},
      {"CC<name=>", "Expected a name for the compound"},
      {"CC<regid=>", "Expected a registration identifier"},
      {"CC<wedge_up^1,2>", "Expected ':='"},
      {"CC<p^=>", "Expected a value for the Private data attribute"},
      {"CC<name=a,b>", "Expected one of: ;> after a connection table attribute"},
      {"CC<1x>", "Expected a Connection Table attribute"},
      {"CC<name=a", "Expected a close-angle bracket (>)"},
      {"C<occurs=>", "No Occurrences found"},
      {"C<occurs=1-x>", "Expected  digit or one of: ;>,"},
      {"C<occurs=1x>", "Expected  digit or one of: ;>,"},
      {"C<v=1x>", "Expected one of: ;>,"},
      {"C<v=2>", "A Markush <v=> references invalid atom id:2"},
      {"CC<x:=Q1>", "Invalid re-attribute type expected A,B,S, or F."},
      {"CC<x:=k:Q1>", "Invalid re-attribute type expected A,B,S, or F."},
      {"CC<wedge_up=B1>", "Internal re-orderable attribute must be ATOM re-orderable."},
      {"CC<x:=A3>", "Re-orderable attribute references invalid id."},
      {"CC<x:=B2>", "Re-orderable attribute references invalid id."},
      {"CC<x:='k'(1>", "Expected re-orderable attribute syntax."},
      {"CC<slash_bond=5:1>", "Re-orderable variable data must be a valid atom id."},
      {"CC<dative_bond=1:1>", "Slash and Dative bonds cannot reference bond to themselves."},
      {"CCC<slash_bond=1:((2,3))>", "Nested sets not allowed."},
  };
  for (const Case &c : cases) {
    // A text that parses yields "(parsed)", which matches none of the messages and so fails here.
    EXPECT_EQ(failure(c.text), c.message) << c.text;
    EXPECT_FALSE(UTL_ERROR_IS_SET()) << c.text;
    // Keeps an unexpected error from one case from failing those after it.
    UTL_ERROR_CLEAR();
  }
}

TEST_F(KpxBlockTest, FastModeKeepsOnlyQmv) {
  // Uses the fast entry point, so parse() cannot serve and the table is handed to owned_ by hand.
  CtTable *ct = DB_IMPORT_KPX_FAST("CC<name=x;QMV=POLY>", 1);
  ASSERT_NE(ct, nullptr);
  owned_.push_back(ct);
  char *value = nullptr;
  EXPECT_NE(DB_CT_GET_CT_ATTR(ct, CtCtUserValue, &value, "QMV"), 0);
  EXPECT_STREQ(value, "POLY");
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(ct, CtCtName), 0);
}

TEST_F(KpxBlockTest, CoordinatesLeakNothingWhenMemoryRunsOut) {
  // Each allocation of the read fails in turn: no text leaves a block behind
  // (the fixture counts the heap) and every failure is reported. Numbers
  // longer than a short string make the reader allocate.
  bool finished = false;
  // Run k makes allocation k fail, and the loop ends with the first run that needs no more than k
  // allocations. The limit only stops a reader that never gets that far.
  for (long k = 0; k < 5000 && !finished; ++k) {
    SCOPED_TRACE(k);
    char *message = nullptr;
    // Armed just before the call, so the test's own allocations are not the ones that fail.
    kpxFailNewAt.store(k);
    CtTable *ct =
        DB_IMPORT_KPX_CT(nullptr, "CCO<coord2d=(0,0),(1.50000000000000000001,-2e-1),(3.25,1)>", &message, nullptr);
    // Disarms the failure before any further check can allocate. A value still at zero or above
    // means it was not triggered, so every allocation of the read has had its turn.
    finished = kpxFailNewAt.exchange(-1) >= 0;
    // Only a null result needs a reported error; a run with a failed allocation may still return a
    // table.
    if (ct == nullptr) {
      EXPECT_TRUE(UTL_ERROR_IS_SET() || message != nullptr);
    }
    DB_CT_DELETE_CT(ct);
    UTL_ERROR_CLEAR();
  }
  // Fails if the limit was reached first, since some allocations would then be untested.
  EXPECT_TRUE(finished);
}

}  // namespace
