// KPX writer: CT attribute blocks, Markush blocks, order maps, expression texts, line splitting
// and the hologram fragment text.
#include <string.h>

#include <string>
#include <vector>

#include "test_ct_kpx_util.h"

using kpxgen::Bond;
using kpxgen::build;
using kpxgen::gen;
using kpxgen::KpxGenTest;
using kpxgen::regen;
using kpxgen::take;

namespace {

class KpxBlocks : public KpxGenTest {};

// Copies the values, three per atom, into a block of the tracked heap. Callers pass the block
// straight to a coordinate attribute and do not free it themselves.
double *points(std::vector<double> xyz) {
  double *p = (double *)UTL_DMEM_CALLOC(xyz.size(), sizeof(double), __FILE__, __LINE__);
  for (size_t i = 0; i < xyz.size(); ++i) p[i] = xyz[i];
  return p;
}

// H bonded to C, stored H first: the carbon is written first and the hydrogen folded after it.
CtTable *hydrogenFirst() { return build({"H", "C"}, {{1, 2, 1}}); }

// Texts whose blocks read back: written once, the text reads back to itself.
TEST_F(KpxBlocks, BlocksRoundTrip) {
  const struct {
    const char *text, *written;
  } cases[] = {
      {"CCO<name=ethanol;regid=X1>", "CCO<name=\"ETHANOL\";regId=\"X1\">"},
      {"CC+O->CCO<rxnid=R1;regid=X>", "CC+O->CCO<rxnId=\"R1\";regId=\"X\">"},
      {"<name=mix>C<name=a>O<name=b>", "<name=\"MIX\">C<name=\"A\">O<name=\"B\">"},
      {"C<coord2d=(0,1.5)>", "C<coord2d=(0.000,1.500)>"},
      {"C<coord3d=(1,2,3)>", "C<coord3d=(1.000,2.000,3.000)>"},
      {"C<occurs=1,3-5,7-*>", "C<OCCURS=\"1,3-5,7-*\">"},
      {"C<flag;val=abc;Q=\"a b\">", "C<FLAG;VAL=ABC;Q=\"a b\">"},
      {"C<P^=abc>", "C<P^=\"ABC\">"},
      {"C<name='a\"b'>", "C<name='a\"b'>"},  // a double quote inside: single quotes
      {"CC<FILE=a.defs>", "CC<FILE=\"a.defs\">"},
      {"CCCC<WEDGE_UP:=1,2;name=x;WEDGE_DOWN:=2,3;WEDGE_UP:=3,4>",
       "CCCC<WEDGE_UP:=1,2;WEDGE_DOWN:=2,3;WEDGE_UP:=3,4;name=\"X\">"},
      {"CCC<L:=A1,3;DCHARGE:=1:2,3;DATIVE_BOND:=1:2;SLASH_BOND:=1:(2,3)>",
       "CCC<L:=A1,3;DCHARGE:=1:2,3;DATIVE_BOND:=1:2;SLASH_BOND:=1:(2,3)>"},
      {"CO<L:=B1;M:=S1;K:=x:F1>", "CO<L:=B1;M:=S1;K:=\"x\":F1>"},
      {"C{G1:C,N}CG1", "CCG1{G1:C|N}"},
      {"{G1:C,N}{G2:O,S}CG1G2", "CG1G2{G1:C|N}{G2:O|S}"},
      {"{@lib:Het:O|N|P|S}C", "C{@lib:Het:O|N|P|S}"},
      {"C{{CC,CCC}}O", "C{{CC|CCC}}O"},
      {"{G1:C<coord2d=(0.12345,1.5)>}CG1", "CG1{G1:C<coord2d=(0.12,1.50)>}"},
      {"C[IS=CC<name=q>]", "C[IS=C*C<name=\"Q\">]"},
  };
  for (const auto &c : cases) {
    // For example "C{G1:C,N}CG1" becomes "CCG1{G1:C|N}": the definition moves behind the atoms and
    // its comma becomes a bar. Writing that result again must change nothing, which is what the
    // second check asks.
    EXPECT_EQ(regen(c.text), c.written) << c.text;
    EXPECT_EQ(regen(c.written), c.written) << c.text;
  }
}

TEST_F(KpxBlocks, UserValuesFlagsAndQuoting) {
  CtTable *ct = build({"C"}, {});
  // Two values under one name are both kept and written in the order they were set. ABC_1 needs no
  // quotes; abc gets them, because an unquoted lower-case value is read back in upper case, as the
  // val=abc row of the round-trip test shows.
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtUserValue, "ABC_1", "NAME"), 0);
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtUserValue, "abc", "NAME"), 0);
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtUserValue, "", "EMPTY"), 0);
  // A flag set to 0 is not dropped but written with "!" in front of its name.
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtUserFlag, 0, "BRACKET_ONLY"), 0);
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtUserValue, "say\"hi\"", "Q"), 0);
  EXPECT_EQ(gen(ct), "C<NAME=ABC_1;NAME=\"abc\";!BRACKET_ONLY;Q='say\"hi\"'>");
  EXPECT_EQ(take(DB_CT_KPX_GENERATE_STRIPPED(ct)), "C");
  DB_CT_DELETE_CT(ct);
}

// The writer has a keyword for POLY_TOTAL lists and the reader has none: the list reads back as
// a user list of that name.
TEST_F(KpxBlocks, PolyTotalReadsBackAsAUserListOfThatName) {
  CtTable *ct = build({"C", "C"}, {{1, 2, 1}});
  int *fragment = (int *)UTL_DMEM_CALLOC(1, sizeof(int), __FILE__, __LINE__);
  fragment[0] = 1;
  // The list holds fragment 1 and its kind is a fragment list, which gives the "F1" in the text.
  // The two null pointers leave out a name and a key, and the array is not freed here.
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtPolyTotal, CtAttrListFrags, nullptr, nullptr, 1, fragment), 0);
  EXPECT_EQ(gen(ct), "CC<POLY_TOTAL:=F1>");
  DB_CT_DELETE_CT(ct);

  ct = DB_IMPORT_KPX_CT(nullptr, "CC<POLY_TOTAL:=F1>", nullptr, nullptr);
  ASSERT_NE(ct, nullptr);
  // The value must not come back under the POLY_TOTAL attribute code; the user list checked next
  // carries it instead.
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(ct, CtCtPolyTotal), 0);
  int kind = -1, count = 0, *items = nullptr;
  char *name = nullptr, *key = nullptr;
  // The name and the items are not freed here and are read before the table is deleted.
  ASSERT_NE(DB_CT_GET_CT_ATTR(ct, CtCtUserList, &kind, &name, &key, &count, &items), 0);
  EXPECT_STREQ(name, "POLY_TOTAL");
  EXPECT_EQ(kind, CtAttrListFrags);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(items[0], 1);
  DB_CT_DELETE_CT(ct);
}

// Names and ids that begin with or hold quotes come back as the same single value, never as
// further attributes of the block.
TEST_F(KpxBlocks, QuotedNamesReadBackAsOneValue) {
  const struct {
    const char *name, *written;
  } cases[] = {
      {"\"x", "C<name='\"x'>"},
      {"\"a\";regid=\"EVIL\"", "C<name='\"a\";regid=\"EVIL\"'>"},
      {"\"quoted\"", "C<name='\"quoted\"'>"},
      {"a 'b\" c", "C<name=\"a 'b\\\" c\">"},  // both quote characters: backslashes, kept on reading
  };
  for (const auto &c : cases) {
    CtTable *ct = build({"C"}, {});
    ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtName, c.name), 0);
    const std::string text = gen(ct);
    EXPECT_EQ(text, c.written) << c.name;
    DB_CT_DELETE_CT(ct);
    CtTable *back = DB_IMPORT_KPX(text.c_str());
    ASSERT_NE(back, nullptr) << text;
    // The second name contains the text regid="EVIL". If its quotes ended the value early, that
    // part would become a registration id of the table.
    EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(back, CtCtRegId), 0) << text;
    char *name = nullptr;
    ASSERT_GT(DB_CT_GET_CT_ATTR(back, CtCtName, &name), 0) << text;
    // The last name is the one with a single quote. It is written with a backslash before its
    // double quote, and the backslash stays on reading, so the name that comes back differs from
    // the original and is not compared.
    if (strchr(c.name, '\'') == nullptr) {
      EXPECT_STREQ(name, c.name) << text;
    }
    DB_CT_DELETE_CT(back);
  }
}

TEST_F(KpxBlocks, NumbersInOutputOrder) {
  CtTable *ct = hydrogenFirst();
  // The hydrogen is stored first with (0, 1.5) and the carbon second with (1.2, -0.00004). The
  // carbon is written first, so its pair leads. Rounded to three places its y would print as
  // "-0.000", which is why the writer turns it into a plain zero.
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtCoord2d, points({0, 1.5, 0, 1.2, -0.00004, 0}), 2), 0);
  EXPECT_EQ(gen(ct), "CH<coord2d=(1.200,0.000),(0.000,1.500)>");
  EXPECT_EQ(ct->ctAttrs[0].secondValue.points[4], 0.0);  // the stored y became 0
  DB_CT_DELETE_CT(ct);

  ct = hydrogenFirst();
  // Each atom is paired with the valence at the same index. Atom 2, the carbon, is first in the
  // output and becomes "1.2"; atom 1, the hydrogen, is second and becomes "2", its valence 0 being
  // left out.
  int atoms[2] = {2, 1}, valences[2] = {2, 0};
  char *message = nullptr;
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtValenceMap, 2, atoms, valences, &message), 0);
  ct->ctAttrs[0].secondValue.valenceMap[0].valence = 2;  // the setter keeps valences of references only
  EXPECT_EQ(gen(ct), "CH<v=1.2,2>");
  DB_CT_DELETE_CT(ct);

  ct = build({"C"}, {});
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtCoord3d, points({1, 2, 3}), 1), 0);
  DB_CT_KPX_COORD3D_PREC(2);
  EXPECT_EQ(gen(ct), "C<coord3d=(1.00,2.00,3.00)>");
  // The precision is a setting outside the table and outlasts this call, so it is put back to 3
  // for the texts written later.
  DB_CT_KPX_COORD3D_PREC(3);
  DB_CT_DELETE_CT(ct);
}

CtTable *part(const char *text) { return DB_IMPORT_KPX(text); }

TEST_F(KpxBlocks, MarkushBlocksBuiltByCalls) {
  CtTable *ct = build({"C"}, {});
  MarkushDef *het = DB_CT_CREATE_MARKUSH_DEF(DB_CT_CREATE_NAMESPACE(ct, nullptr), ct, "Het");
  ASSERT_NE(het, nullptr);
  // Each part is a table of its own that is handed to the definition; the test deletes none of
  // them itself.
  for (const char *p : {"O", "N", "P", "S"}) ASSERT_GT(DB_CT_CREATE_MARKUSH_PART(het, part(p)), 0);
  MarkushDef *q = DB_CT_CREATE_MARKUSH_DEF(DB_CT_CREATE_NAMESPACE(ct, nullptr), ct, "Q");
  ASSERT_NE(q, nullptr);
  // This value belongs to the definition and is written as @FILE=, while the user value FILE set
  // below belongs to a part and is written in angle brackets. The two forms must stay distinct, or
  // a part would read back as a file reference.
  ASSERT_GT(DB_CT_SET_MARKUSH_DEF_ATTR(q, -8, "a.defs"), 0);
  // An empty part whose only attribute is a user value named FILE keeps it as a value.
  MarkushDef *f = DB_CT_CREATE_MARKUSH_DEF(DB_CT_CREATE_NAMESPACE(ct, nullptr), ct, "G1");
  ASSERT_NE(f, nullptr);
  CtTable *filePart = DB_CT_CREATE_CT(0, 0);
  ASSERT_GT(DB_CT_SET_CT_ATTR(filePart, CtCtUserValue, "x.defs", "FILE"), 0);
  ASSERT_GT(DB_CT_CREATE_MARKUSH_PART(f, filePart), 0);
  ASSERT_GT(DB_CT_CREATE_MARKUSH_PART(f, part("N")), 0);
  const std::string text = gen(ct);
  // The definitions were created as Het, Q, G1 but are written as G1, Het, Q, so the text does not
  // follow the order of creation.
  EXPECT_EQ(text, "C{G1:<FILE=\"x.defs\">|N}{Het:O|N|P|S}{Q:@FILE=\"a.defs\"}");
  EXPECT_EQ(regen("C{G1:<FILE=\"x.defs\">|N}"), "C{G1:<FILE=\"x.defs\">|N}");
  EXPECT_EQ(take(DB_CT_KPX_GENERATE_MARKUSH_KPX(ct, nullptr, "Het")), "{Het:O|N|P|S}");
  DB_CT_DELETE_CT(ct);
}

// Cached in-line and query texts follow changes of what they were made from.
TEST_F(KpxBlocks, CachedTextsFollowTheirSource) {
  CtTable *ct = DB_IMPORT_KPX("C{{O|N}}");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(gen(ct), "C{{O|N}}");
  MarkushDef *def = DB_CT_GET_MARKUSH_DEF(ct, 1);
  ASSERT_NE(def, nullptr);
  // The new atom has no bond, so it forms a second fragment and the first alternative grows from
  // "O" to "O.S". A text kept from the first generation would still show "O".
  ASSERT_GT(DB_CT_CREATE_ELEM_ATOM(def->parts[0], "S"), 0);
  EXPECT_EQ(gen(ct), "C{{O.S|N}}");
  DB_CT_DELETE_CT(ct);

  ct = DB_IMPORT_KPX("C[IS=CC]");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(gen(ct), "C[IS=C*C]");
  // Reaches into the attribute to get the query table behind "IS=", so that the query can be
  // changed without the attribute being set again.
  CtIsNotNode *node = ct->atoms[0].attrs[0].value.isNot;
  ASSERT_NE(node, nullptr);
  ASSERT_GT(DB_CT_CREATE_ELEM_ATOM(node->query, "N"), 0);
  EXPECT_EQ(gen(ct), "C[IS=C*C.N]");
  char *texts = nullptr;
  // The returned list ends with an apostrophe after the last query. The caller owns the string,
  // and take() frees it.
  EXPECT_EQ(DB_CT_KPX_ATOM_IS_NOT_GEN(ct, 1, CtAtomIs, &texts), 1);
  EXPECT_EQ(take(texts), "C*C.N'");
  // The atom has no query of this kind: the call still succeeds, and the list is the closing
  // apostrophe alone.
  EXPECT_EQ(DB_CT_KPX_ATOM_IS_NOT_GEN(ct, 1, CtAtomNot, &texts), 1);
  EXPECT_EQ(take(texts), "'");
  DB_CT_DELETE_CT(ct);
}

TEST_F(KpxBlocks, OrderMapsOfTheLastGeneration) {
  // Methanol stored O, C, then the hydrogens; atom 5 is the oxygen's.
  CtTable *ct = build({"O", "C", "H", "H", "H", "H"}, {{1, 2, 1}, {2, 3, 1}, {2, 4, 1}, {1, 5, 1}, {2, 6, 1}});
  int *order = nullptr;
  EXPECT_EQ(take(DB_CT_KPX_GENERATE_W_ORDER(ct, &order)), "OHCH3");
  ASSERT_NE(order, nullptr);
  // Entry k is the 1-based atom written at position k: oxygen 1, its hydrogen 5, carbon 2, then
  // hydrogens 3, 4 and 6.
  EXPECT_EQ(std::vector<int>(order, order + 6), (std::vector<int>{1, 5, 2, 3, 4, 6}));
  int *inverted = nullptr, *serials = nullptr;
  ASSERT_EQ(DB_CT_KPX_INVERTED(ct, &inverted), 1);
  // The inverse map is indexed by atom and holds 0-based positions. Atom 5 was written second, so
  // entry 4 is 1; atom 2 was written third, so entry 1 is 2.
  EXPECT_EQ(std::vector<int>(inverted, inverted + 6), (std::vector<int>{0, 2, 3, 4, 1, 5}));
  ASSERT_EQ(DB_CT_KPX_REFINDEXES(ct, &serials), 1);
  // The serials come in written order, so position k must match the atom that the order map names
  // there.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(serials[k], ct->atoms[order[k] - 1].serial);

  CtTable *other = DB_IMPORT_KPX("CC+O->CCO");
  EXPECT_EQ(gen(other), "CC+O->CCO");
  inverted = nullptr;
  // The maps describe the latest generation. Writing the reaction replaced them, so the methanol
  // table, though unchanged, is now refused and the pointer stays null.
  EXPECT_EQ(DB_CT_KPX_INVERTED(ct, &inverted), 0);
  EXPECT_EQ(inverted, nullptr);
  EXPECT_EQ(DB_CT_KPX_INVERTED(other, &inverted), 0);
  // The components are written one after another, and the maps left over belong to the last. The
  // product, child 2, is therefore accepted, while the first reactant and the reaction table
  // itself are refused.
  EXPECT_EQ(DB_CT_KPX_INVERTED(other->children[0], &inverted), 0);
  EXPECT_EQ(DB_CT_KPX_INVERTED(other->children[2], &inverted), 1);
  EXPECT_EQ(DB_CT_KPX_INVERTED(nullptr, &inverted), 0);
  DB_CT_DELETE_CT(other);
  DB_CT_DELETE_CT(ct);
}

TEST_F(KpxBlocks, TextWithCoordinatesInOutputOrder) {
  CtTable *ct = DB_IMPORT_KPX("{G1:CO<coord2d=(5,6),(7,8)>}NG1<coord2d=(1,2),(3,4)>");
  ASSERT_NE(ct, nullptr);
  char *text = nullptr;
  double *coords = nullptr;
  int count = 0;
  ASSERT_EQ(DB_CT_GET_KPX_COORD_CNT(ct, &text, &coords, &count), 1);
  // The text carries no coordinate blocks, since the points are returned in the array. The main
  // table's atoms come first and the part's atoms follow, although the input named the definition
  // first.
  EXPECT_EQ(take(text), "NG1{G1:CO}");
  // The count is in points, not doubles: two for N and G1 and two for C and O. The array holds 4 *
  // 3 = 12 values, with z filled in as 0 for 2D input.
  ASSERT_EQ(count, 4);
  const double want[] = {1, 2, 0, 3, 4, 0, 5, 6, 0, 7, 8, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(coords[i], want[i]) << i;
  UTL_DMEM_FREE(coords, __FILE__, __LINE__);
  DB_CT_DELETE_CT(ct);

  // Parts' points only when every part has them; a BRACKET_ONLY CT gives none of its own.
  const struct {
    const char *text;
    std::vector<double> points;
  } cases[] = {
      {"{G1:CO<coord2d=(5,6),(7,8)>}NG1<BRACKET_ONLY>", {5, 6, 0, 7, 8, 0}},
      {"{G1:CO|N}NG1<coord2d=(1,2),(3,4)>", {1, 2, 0, 3, 4, 0}},
  };
  for (const auto &c : cases) {
    ct = DB_IMPORT_KPX(c.text);
    ASSERT_NE(ct, nullptr) << c.text;
    ASSERT_EQ(DB_CT_GET_KPX_COORD_CNT(ct, &text, &coords, &count), 1) << c.text;
    UTL_DMEM_FREE(text, __FILE__, __LINE__);
    // The first row gives the part's two points and nothing for the main table; the second gives
    // the main table's two points and nothing for the parts. The count is 2 both times, so 6
    // doubles are compared.
    EXPECT_EQ(std::vector<double>(coords, coords + 3 * count), c.points) << c.text;
    UTL_DMEM_FREE(coords, __FILE__, __LINE__);
    DB_CT_DELETE_CT(ct);
  }

  // Fewer points than atoms.
  ct = build({"C", "O"}, {{1, 2, 1}});
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtCoord2d, points({0, 0, 0, 1, 0, 0}), 2), 0);
  ct->ctAttrs[0].value.i = 1;  // one point for two atoms
  // Both pointers still hold addresses freed in the loop above, so they are set again before the
  // call.
  text = nullptr;
  // A non-null placeholder that is never dereferenced. It lets the check below show that the
  // failing call sets the pointer to null itself.
  coords = (double *)&count;
  EXPECT_EQ(DB_CT_GET_KPX_COORD(ct, &text, &coords), 0);
  EXPECT_EQ(coords, nullptr);
  EXPECT_EQ(text, nullptr);
  EXPECT_TRUE(UTL_ERROR_IS("Insufficient coordinates"));
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(ct);
}

TEST_F(KpxBlocks, ExpressionTextsAndBondTypes) {
  CtTable *ct = DB_IMPORT_KPX("C[R]-=C=C");
  ASSERT_NE(ct, nullptr);
  // The bond choice "-=" is stored as two type terms joined by "or", and the expression text
  // spells them both out.
  EXPECT_EQ(take(DB_CT_KPX_GET_BOND_EXPR(ct, 1)), "type=-|type==");
  char *digits = nullptr;
  // A choice between types has no one type to return, so the result is 0 and the text lists the
  // types as digits: "12" for single or double. That string is not freed here, unlike those passed
  // to take().
  EXPECT_EQ(DB_CT_KPX_BOND_TYPE_GEN(ct, 1, &digits), 0);
  EXPECT_STREQ(digits, "12");
  // Bond numbers start at 1. Bond 0 gives -1 and clears the text pointer, so the digits of the
  // call before cannot be mistaken for an answer.
  EXPECT_EQ(DB_CT_KPX_BOND_TYPE_GEN(ct, 0, &digits), -1);
  EXPECT_EQ(digits, nullptr);
  EXPECT_EQ(take(DB_CT_KPX_GET_ATOM_EXPR(ct, 1)), "R");
  // Atom 0 is likewise out of range, but here the answer is null with no error left pending.
  EXPECT_EQ(DB_CT_KPX_GET_ATOM_EXPR(ct, 0), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  DB_CT_DELETE_CT(ct);

  ct = DB_IMPORT_KPX("C-[type==]C.C-[!(R|S=C);type==]C");
  ASSERT_NE(ct, nullptr);
  // One plain type term is answered by the return value itself, 2 for a double bond. The second
  // bond also has a negated group, so it returns 0 and its answer is in the text.
  EXPECT_EQ(DB_CT_KPX_BOND_TYPE_GEN(ct, 1, &digits), 2);
  EXPECT_EQ(DB_CT_KPX_BOND_TYPE_GEN(ct, 2, &digits), 0);
  EXPECT_STREQ(digits, "!2'");
  DB_CT_DELETE_CT(ct);
}

// The expression call copies query texts; they exist only once a pass or a generation made them.
TEST_F(KpxBlocks, QueryTextsAreMadeBeforeTheyAreCopied) {
  CtTable *ct = DB_IMPORT_KPX("C[IS=C*C,C*N;R]C");
  ASSERT_NE(ct, nullptr);
  // The query texts have not been made yet, so there is nothing to copy and the call gives null.
  // Clearing the error keeps this expected failure out of the calls that follow.
  EXPECT_EQ(DB_CT_KPX_GET_ATOM_EXPR(ct, 1), nullptr);
  UTL_ERROR_CLEAR();
  // Called with atom 0 and nowhere to put a list, the call serves to make the texts. The request
  // that failed above then succeeds for atom 1.
  EXPECT_EQ(DB_CT_KPX_ATOM_IS_NOT_GEN(ct, 0, CtAtomIs, nullptr), 1);
  EXPECT_EQ(take(DB_CT_KPX_GET_ATOM_EXPR(ct, 1)), "IS=C*C,C*N;R");
  char *texts = nullptr;
  ASSERT_EQ(DB_CT_KPX_ATOM_IS_NOT_GEN(ct, 1, CtAtomIs, &texts), 1);
  EXPECT_EQ(take(texts), "C*C,C*N'");
  EXPECT_EQ(take(DB_CT_KPX_GENERATE_STRIPPED(ct)), "C[IS=C*C,C*N;R]C");
  DB_CT_DELETE_CT(ct);
}

// Collects the pieces through the callback. The lambda captures nothing, so it converts to a plain
// function pointer, and the vector travels through the void pointer instead.
std::vector<std::string> split(const std::string &text) {
  std::vector<std::string> lines;
  DB_CT_KPX_SPLIT(
      text.c_str(),
      [](char *line, void *arg) {
        ((std::vector<std::string> *)arg)->push_back(line);
        // Zero asks for the next line; the -1 returned in a later case ends the splitting.
        return 0;
      },
      &lines);
  return lines;
}

TEST_F(KpxBlocks, LineSplitting) {
  EXPECT_EQ(split(std::string(78, 'C')).size(), 1u);
  // 78 characters fit on one line. With 79 the first line takes 78 and a backslash, and one
  // character is left for the second.
  std::vector<std::string> two = split(std::string(79, 'C'));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], std::string(78, 'C') + "\\");
  EXPECT_EQ(two[1], "C");

  // A ";" from offset 49 on is taken; before it the cut is hard.
  EXPECT_EQ(split(std::string(30, 'C') + ";" + std::string(69, 'C'))[0].size(), 79u);
  // The semicolon sits at offset 60, late enough to be used, so the line ends just after it, short
  // of the full 78. The arrow in the next case starts at offset 70 and is likewise kept whole at
  // the line's end.
  EXPECT_EQ(split(std::string(60, 'C') + ";" + std::string(39, 'C'))[0], std::string(60, 'C') + ";\\");
  EXPECT_EQ(split(std::string(70, 'C') + "->" + std::string(20, 'C'))[0], std::string(70, 'C') + "->\\");

  // No continuation line starts with "#".
  std::vector<std::string> hashes = split(std::string(60, 'C') + ")#" + std::string(16, 'C') + "###" + "CCCC");
  // 60 + 2 + 16 = 78 characters come before "###", so a hard cut at 78 would put "#" at the start
  // of the next line. The loop begins at 1 because the rule concerns continuation lines.
  for (size_t i = 1; i < hashes.size(); ++i) EXPECT_NE(hashes[i][0], '#') << hashes[i];
  std::string joined;
  // Undoes the split by dropping the backslash that ends a continued line. The result must equal
  // the input, so moving a cut may neither lose nor repeat characters.
  for (const std::string &l : hashes) joined += l.back() == '\\' ? l.substr(0, l.size() - 1) : l;
  EXPECT_EQ(joined, std::string(60, 'C') + ")#" + std::string(16, 'C') + "###" + "CCCC");

  // A "{Y" block starts a line and each alternative gets its own.
  std::vector<std::string> block = split("CCCC{Y:CC|NN|OO}CC");
  // Each bar stays at the end of the line it closes, and the text after the block continues on the
  // line of the last alternative.
  EXPECT_EQ(block, (std::vector<std::string>{"CCCC\\", "{Y:CC|\\", "NN|\\", "OO}CC"}));

  int calls = 0;
  EXPECT_EQ(DB_CT_KPX_SPLIT(
                std::string(200, 'C').c_str(),
                [](char *, void *arg) {
                  ++*(int *)arg;
                  return -1;
                },
                &calls),
            -1);
  // 200 characters need more than two lines of 78, yet the callback ran once: its -1 stopped the
  // loop and became the result of the whole call.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(DB_CT_KPX_SPLIT("", nullptr, stdout), 0);
  EXPECT_EQ(DB_CT_WRITE(stdout, nullptr), -1);

  // Written to a stream: lines end with a line end and read back joined.
  CtTable *ct = DB_IMPORT_KPX((std::string(55, 'C') + "(C)" + std::string(40, 'C')).c_str());
  ASSERT_NE(ct, nullptr);
  FILE *fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  EXPECT_GT(DB_CT_WRITE(fp, ct), 0);
  // C requires repositioning between writing to a stream and reading from it, and reading must
  // start at the beginning.
  rewind(fp);
  char buffer[256];
  std::string all;
  while (fgets(buffer, sizeof buffer, fp) != nullptr) all += buffer;
  fclose(fp);
  // The cut falls after "(C)" at 55 + 3 = 58 characters. The backslash before the line end marks
  // the text as continued, and the last line has none.
  EXPECT_EQ(all, std::string(55, 'C') + "(C)\\\n" + std::string(40, 'C') + "\n");
  DB_CT_DELETE_CT(ct);
  EXPECT_EQ(DB_CT_KPX_WRITE(stdout, ""), -1);
}

TEST_F(KpxBlocks, HologramText) {
  CtTable *ring =
      build({"C", "C", "C", "C", "C", "C"}, {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {4, 5, 1}, {5, 6, 1}, {6, 1, 1}});
  // The bond from atom 6 back to atom 1 has no place in the chain, so it is written as tag 1 on
  // the first atom and "@1" at the end.
  EXPECT_EQ(take(DB_CT_KPX_GENERATE_HOLO(ring)), "C[1]CCCCC@1");
  DB_CT_DELETE_CT(ring);
  ring = build({"C", "C", "C", "C", "C", "C"}, {{1, 2, 4}, {2, 3, 4}, {3, 4, 4}, {4, 5, 4}, {5, 6, 4}, {6, 1, 4}});
  // With bond type 4 a colon is written for each bond, including one before "@1" for the closing
  // bond.
  EXPECT_EQ(take(DB_CT_KPX_GENERATE_HOLO(ring)), "C[1]:C:C:C:C:C:@1");
  DB_CT_DELETE_CT(ring);

  // The number of the X group, the charge and the isotope are left out, while bond orders,
  // branches, fragments, ring tags and folded hydrogens are kept.
  const struct {
    const char *text, *holo;
  } cases[] = {
      {"CCX3", "CCX"},
      {"C[+1]C(=O)O.C[I=13]Cl", "CC(=O)O.CCl"},
      {"CH2(C)C#N", "CH2(C)C#N"},
      {"C[1]H2CH2CH2@1", "C[1]H2CH2CH2@1"},
  };
  for (const auto &c : cases) {
    CtTable *ct = DB_IMPORT_KPX(c.text);
    ASSERT_NE(ct, nullptr) << c.text;
    EXPECT_EQ(take(DB_CT_KPX_GENERATE_HOLO(ct)), c.holo) << c.text;
    DB_CT_DELETE_CT(ct);
  }
  CtTable *empty = DB_CT_CREATE_CT(0, 0);
  EXPECT_EQ(DB_CT_KPX_GENERATE_HOLO(empty), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  DB_CT_DELETE_CT(empty);

  // A fixed reference value: a change in how the checksum is computed shows here even if all
  // fragment texts stay the same.
  EXPECT_EQ(DB_CT_HOLO_GEN_CRC("abc"), 0xCA6598D0u);
  EXPECT_EQ(DB_CT_HOLO_GEN_CRC(""), 0u);
}

// The walk turns double-bond stereo values while it orders the text; they are put back also
// when the text cannot be written.
TEST_F(KpxBlocks, HologramTextLeavesStereoValues) {
  for (bool failing : {false, true}) {
    // Carbon 1 lists fluorine, atom 4, before chlorine, atom 3, so the written order runs against
    // the atom numbers at that end. This makes the walk turn the value of bond 3, and putting it
    // back becomes something the test can see.
    CtTable *ct = build({"C", "C", "Cl", "F", "Br", "I"}, {{1, 4, 1}, {1, 3, 1}, {1, 2, 2}, {2, 5, 1}, {2, 6, 1}});
    ASSERT_GT(DB_CT_SET_BOND_ATTR(ct, 3, CtBondStereo, CtBondStereoN), 0);
    // Changes the class of the iodine without giving it the data of an R-group. It is a neighbour
    // of the second carbon, so the walk has already passed the double bond when writing fails.
    if (failing) ct->atoms[5].atomClass = CtAtomRGroup;
    char *text = DB_CT_KPX_GENERATE_HOLO(ct);
    // The text must be null exactly in the failing pass, so one comparison covers both passes.
    EXPECT_EQ(text == nullptr, failing);
    UTL_DMEM_FREE(text, __FILE__, __LINE__);
    UTL_ERROR_CLEAR();
    const CtBond &b = ct->bonds[2];
    int stereo = 0;
    for (int i = 0; i < b.attrCount; ++i)
      if (b.attrs[i].code == CtBondStereo) stereo = b.attrs[i].value.i;
    // The stored value must be N again after either pass, for the next generation starts from it.
    EXPECT_EQ(stereo, CtBondStereoN) << failing;
    DB_CT_DELETE_CT(ct);
  }
}

}  // namespace
