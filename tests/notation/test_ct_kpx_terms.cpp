// KPX writer: atom and bond terms, expressions, stereo letters, chirality and weight texts.
#include <string.h>

#include "test_ct_kpx_util.h"

using kpxgen::gen;
using kpxgen::KpxGenTest;
using kpxgen::regen;

namespace {

// Pins the exact text the KPX writer gives for atom and bond terms. Many tests read a text, write
// it again and compare strings; the others set attributes through calls or overwrite them in a CT
// already read, then write that CT. Expressions refer to attributes by number, so entries go onto
// an atom before the expression that names them. The chirality and stereo styles are a writer
// setting made by a separate call, so tests that expect particular stereo letters make that call
// before they write.
class KpxTerms : public KpxGenTest {};

struct Case {
  const char *text;
  const char *expected;
};

TEST_F(KpxTerms, AtomAndBondTermsFromText) {
  // Where the two texts differ, the case shows a normal form: weights and fractional charges get
  // three decimals (-.25 becomes -0.250), a bare sign gets its number ([-] becomes [-1]), and an
  // unquoted user value comes out in upper case while a quoted one keeps its case.
  const Case cases[] = {
      {"C[+0]", "C[+0]"},
      {"C[-]", "C[-1]"},
      {"C[charge>=-3]", "C[charge>=-3]"},
      {"C[charge!=-1]", "C[charge!=-1]"},
      {"C[fcharge=0.5]", "C[fcharge=0.500]"},
      {"C[fcharge<-.25]", "C[fcharge<-0.250]"},
      {"C[I=13]", "C[I=13]"},
      {"C[rbc=F]", "C[rbc=f]"},
      {"C[tbo>2;tac=f;hc<=F;hac!=3]", "C[hac!=3;hc<=f;tbo>2;tac=f]"},  // merged runs reorder
      {"C[src=5;ntc>=2]", "C[src=5;ntc>=2]"},
      {"C[*]", "C[*]"},
      {"C[spin=s|spin=t|spin=d]", "C[*|spin=s|spin=t]"},
      {"C[!FOO]", "C[!FOO]"},
      {"C[FOO]", "C[FOO]"},
      {"C[F;!M;R]", "C[R;F;!M]"},
      {"C[cc=x|cc=I]", "C[cc=x|cc=i]"},
      {"C[RING=5]", "C[RING=5]"},
      {"C[RING=\"yes\"]", "C[RING=\"yes\"]"},
      {"C[RING=yes]", "C[RING=YES]"},
      {"R1[MW=100-250]", "R1[MW=100.000-250.000]"},
      {"R1[MW=*-250]", "R1[MW=*-250.000]"},
      {"R1[MW=100-*]", "R1[MW=100.000-*]"},
      {"R1[MW=*]", "R1[MW=*]"},
      {"R1[MW=78.11]", "R1[MW=78.110]"},
      {"X2[htc=1]", "X2[htc=1]"},
      {"C=[S=U*]C", "C=[S=U*]C"},
      {"C=[S=c]C", "C=[S=C]C"},
      {"C~[type==|R]C", "C~[type==|R]C"},
      {"C-[rc=x]C", "C-[rc=x]C"},
      {"C-[rc=N;!R]C", "C-[rc=n;!R]C"},
      {"C=[R;S=T]C", "C=[R;S=T]C"},
      {"C~[type=wedge]C", "C~[type=WEDGE]C"},
      {"C~[type=\"wedge\"]C", "C~[type=\"wedge\"]C"},
      {"C-[FLAG;KEY=v]C", "C-[FLAG;KEY=V]C"},
  };
  // Must precede the first write, because the bond cases expect C, T and U* to survive as stereo
  // letters.
  DB_CT_KPX_SET_CHIRALITY_TYPE(3, 3);
  for (const Case &c : cases) EXPECT_EQ(regen(c.text), c.expected) << c.text;
}

TEST_F(KpxTerms, OperatorsAndParenthesesFollowTheReadersPrecedence) {
  // From loosest to tightest the operators are ";", "|", "&" and "!". Hence an OR under a
  // top-level ";" needs no parentheses, while an OR under "&" does. The fourth case loses its
  // redundant outer pair and also has (F|M) moved ahead of I=13.
  const Case cases[] = {
      {"C[R;+1|-1]", "C[R;+1|-1]"},                                      // AND(R, OR(+1, -1))
      {"C[R&+1|I=13]", "C[R&+1|I=13]"},                                  // OR(AND(R, +1), I=13)
      {"C[R;+1|I=13&(spin=s|spin=t)]", "C[R;+1|I=13&(spin=s|spin=t)]"},  // OR at depth 2
      {"C[R;(+1|(I=13&(spin=s|spin=t)&(F|M)))]", "C[R;+1|(F|M)&I=13&(spin=s|spin=t)]"},
      {"C[!(R)]", "C[(!R)]"},  // NOT(R)
      {"C[!charge>+1;R]", "C[(!charge>+1);R]"},
      {"C[R]", "C[R]"},
  };
  for (const Case &c : cases) EXPECT_EQ(regen(c.text), c.expected) << c.text;
}

// An AND nested three deep is enclosed: AND(R, OR(F, AND(M, OR(+1, AND(I=13, spin=s))))).
TEST_F(KpxTerms, AndEnclosedFromDepthThree) {
  // The inner AND would bind tighter than "|" even when bare, as R&+1 does one level down in the
  // table above; the parentheses come from its depth, not from precedence.
  EXPECT_EQ(regen("C[R;F|M&(+1|(I=13&spin=s))]"), "C[R;F|M&(+1|(I=13&spin=s))]");
}

// Builds an atom carrying the given entries under one expression node (leaves 1..n).
CtTable *atomWithTerms(int op, int n, void (*add)(CtAtom *)) {
  // The caller owns the returned CT and deletes it after writing.
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  DB_CT_CREATE_ELEM_ATOM(ct, "C");
  add(&ct->atoms[0]);
  std::vector<CtExprChild> leaves((size_t)n);
  for (int i = 0; i < n; ++i) {
    leaves[(size_t)i].kind = CtExprLeaf;
    // Leaves count attributes from 1, so the order in which add sets them decides the order of the
    // operands, and n has to match how many it sets.
    leaves[(size_t)i].value.leaf = i + 1;
  }
  CtExprNode *node = DB_CT_EXPR_ARRAY_ADD(op, leaves.data(), n);
  EXPECT_GT(DB_CT_SET_ATOMP_ATTR(&ct->atoms[0], CtAtomExpression, node), 0);
  return ct;
}

// Forms the reader cannot give: written as the table says.
TEST_F(KpxTerms, TermsSetThroughCalls) {
  // The lambdas capture nothing, which lets them convert to the plain function pointer. Operator 7
  // has no text, so name and value touch in rbc2. For chirality, the group number shows only when
  // the middle argument is 1: (1, 1, 2) gives R*2, but (2, 0, 2) gives plain S.
  struct {
    void (*add)(CtAtom *);
    int n;
    const char *expected;
  } cases[] = {
      {[](CtAtom *a) { DB_CT_SET_ATOMP_ATTR(a, CtAtomSrc, -9999, QueryCompareEq); }, 1, "C[src=-9999]"},
      {[](CtAtom *a) { DB_CT_SET_ATOMP_ATTR(a, CtAtomRbc, 2, 7); }, 1, "C[rbc2]"},
      {[](CtAtom *a) { DB_CT_SET_ATOMP_ATTR(a, CtAtomChiralityFull, 7, 2, 3); }, 1, "C[s=UM]"},
      {[](CtAtom *a) { DB_CT_SET_ATOMP_ATTR(a, CtAtomChiralityFull, 1, 1, 2); }, 1, "C[s=R*2]"},
      {[](CtAtom *a) { DB_CT_SET_ATOMP_ATTR(a, CtAtomChiralityFull, 2, 0, 2); }, 1, "C[s=S]"},
      {[](CtAtom *a) { DB_CT_SET_ATOMP_ATTR(a, CtAtomChiralityFull, 0, 0, 0); }, 1, "C[s=A]"},
  };
  DB_CT_KPX_SET_CHIRALITY_TYPE(3, 3);
  for (const auto &c : cases) {
    // An AND over a single leaf adds no operator, so the expected text is the bare term.
    CtTable *ct = atomWithTerms(CtExprAnd, c.n, c.add);
    EXPECT_EQ(gen(ct), c.expected);
    DB_CT_DELETE_CT(ct);
  }
}

// Mended: a term that writes nothing takes the operator before it along, so the text reads back.
TEST_F(KpxTerms, EmptyTermDropsItsOperator) {
  struct {
    void (*add)(CtAtom *);
    int op;
    const char *expected;
  } cases[] = {
      {[](CtAtom *a) {
         DB_CT_SET_ATOMP_ATTR(a, CtAtomFormalCharge, 1, QueryCompareEq);
         // Spin 0 is the term without text. Here it comes second, so a kept operator would trail
         // after +1.
         DB_CT_SET_ATOMP_ATTR(a, CtAtomSpin, 0);
       },
       CtExprAnd, "C[+1]"},
      {[](CtAtom *a) {
         // The same empty term placed first: now the operator after it has to go, or the bracket
         // would open with "|".
         DB_CT_SET_ATOMP_ATTR(a, CtAtomSpin, 0);
         DB_CT_SET_ATOMP_ATTR(a, CtAtomFormalCharge, 1, QueryCompareEq);
       },
       CtExprOr, "C[+1]"},
      {[](CtAtom *a) { DB_CT_SET_ATOMP_ATTR(a, CtAtomSpin, 0); }, CtExprNot, "C"},
  };
  for (const auto &c : cases) {
    // NOT takes one operand, the other two operators take both entries that add has set.
    CtTable *ct = atomWithTerms(c.op, c.op == CtExprNot ? 1 : 2, c.add);
    std::string text = gen(ct);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(regen(text), text);
    DB_CT_DELETE_CT(ct);
  }
  // A reaction-centre term of 0 inside a bond bracket.
  CtTable *ct = DB_IMPORT_KPX("C-[rc=x;R]C");
  ASSERT_NE(ct, nullptr);
  // Zeroing the value in place leaves the attribute and its leaf in the expression, so the writer
  // still visits the term and has to leave out its ";" as well.
  for (int i = 0; i < ct->bonds[0].attrCount; ++i)
    if (ct->bonds[0].attrs[i].code == CtBondReactionCenter) ct->bonds[0].attrs[i].value.i = 0;
  EXPECT_EQ(gen(ct), "C-[R]C");
  DB_CT_DELETE_CT(ct);
}

// Mended: a value holding a double quote is written in single quotes; one holding both quotes (or
// a blank, which single quotes do not keep) has each double quote preceded by a backslash.
TEST_F(KpxTerms, QuotedValuesReadBack) {
  // Quotes are chosen by content: ABC_1 stays bare, a blank or a single quote calls for double
  // quotes, and a lone double quote calls for single ones.
  const struct {
    const char *value;
    const char *expected;
    bool exact;  // the reader gives the value back unchanged (it keeps backslashes)
  } cases[] = {
      {"ABC_1", "C[NOTE=ABC_1]", true},
      {"a b", "C[NOTE=\"a b\"]", true},
      {"6\"", "C[NOTE='6\"']", true},
      {"it's", "C[NOTE=\"it's\"]", true},
      {"say \"hi\"", "C[NOTE=\"say \\\"hi\\\"\"]", false},
      {"a'b\"c", "C[NOTE=\"a'b\\\"c\"]", false},
  };
  for (const auto &c : cases) {
    CtTable *ct = DB_CT_CREATE_CT(0, 0);
    DB_CT_CREATE_ELEM_ATOM(ct, "C");
    ASSERT_GT(DB_CT_SET_ELEM_ATOM_ATTR_USER_VALUE(ct, 1, c.value, "NOTE"), 0);
    CtExprChild leaf;
    leaf.kind = CtExprLeaf;
    leaf.value.leaf = 1;
    DB_CT_SET_ATOMP_ATTR(&ct->atoms[0], CtAtomExpression, DB_CT_EXPR_ARRAY_ADD(CtExprAnd, &leaf, 1));
    std::string text = gen(ct);
    EXPECT_EQ(text, c.expected) << c.value;
    DB_CT_DELETE_CT(ct);
    CtTable *back = DB_IMPORT_KPX(text.c_str());
    ASSERT_NE(back, nullptr) << text;
    // Guards the attrs[0] access below and shows that the quoted text was read as one value, not
    // split at a blank or quote.
    ASSERT_EQ(back->atoms[0].attrCount, 1);
    if (c.exact) {
      EXPECT_STREQ(back->atoms[0].attrs[0].value.text, c.value);
      EXPECT_EQ(gen(back), text);
    }
    DB_CT_DELETE_CT(back);
  }
}

TEST_F(KpxTerms, StereoLetters) {
  const char *const letters[] = {"<Unknown StereoChemistry>", "C", "T", "E", "Z", "N", "I", "U", "U*",
                                 "<Unknown StereoChemistry>"};
  // Values 1 to 8 have letters; 0 and 9 lie just outside on either side and give the fixed text
  // instead of a null.
  for (int v = 0; v <= 9; ++v) EXPECT_STREQ(DB_CT_KPX_GENERATE_STEREO(v), letters[v]) << v;
}

TEST_F(KpxTerms, WeightTexts) {
  // Three atoms for three situations: an open weight, a single weight and no weight at all.
  CtTable *ct = DB_IMPORT_KPX("R1[MW=*].R2[MW=12].C");
  ASSERT_NE(ct, nullptr);
  int index = 0;
  const CtAtomAttr *open = DB_CT_GET_ATOM_ATTR_P(&ct->atoms[0], CtAtomMolWeight, 1, &index);
  ASSERT_NE(open, nullptr);
  EXPECT_STREQ(DB_CT_KPX_CREATE_MW(ct, 1, open), "*");
  // Without an attribute passed in, the function finds the atom's weight itself and marks the text
  // with a trailing apostrophe; the call above, given the attribute, adds none.
  EXPECT_STREQ(DB_CT_KPX_CREATE_MW(ct, 1, nullptr), "*'");
  EXPECT_STREQ(DB_CT_KPX_CREATE_MW(ct, 2, nullptr), "12.000'");
  // Atom 3 exists but has no weight, while 0 and 4 fall outside the 1-based range. All give null,
  // and the check below shows that none of them records an error.
  EXPECT_EQ(DB_CT_KPX_CREATE_MW(ct, 3, nullptr), nullptr);
  EXPECT_EQ(DB_CT_KPX_CREATE_MW(ct, 0, nullptr), nullptr);
  EXPECT_EQ(DB_CT_KPX_CREATE_MW(ct, 4, nullptr), nullptr);
  EXPECT_EQ(DB_CT_KPX_CREATE_MW(nullptr, 1, nullptr), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  DB_CT_DELETE_CT(ct);
}

TEST_F(KpxTerms, UnknownValuesGiveTheirFixedTexts) {
  DB_CT_KPX_SET_CHIRALITY_TYPE(3, 3);
  CtTable *ct = DB_IMPORT_KPX("C[s=R]=[S=E]C");
  ASSERT_NE(ct, nullptr);
  // 9 is outside the known values, and it is written into the CT directly after reading. The
  // writer still succeeds and puts a fixed text where the letter would be.
  ct->atoms[0].attrs[0].value.i = 9;
  for (int i = 0; i < ct->bonds[0].attrCount; ++i)
    if (ct->bonds[0].attrs[i].code == CtBondStereo) ct->bonds[0].attrs[i].value.i = 9;
  EXPECT_EQ(gen(ct), "C[s=Unknown chirality value]=[S=<Unknown StereoChemistry>]C");
  DB_CT_DELETE_CT(ct);
}

TEST_F(KpxTerms, UnknownAttributeCodeFailsWithMessage) {
  CtTable *ct = DB_IMPORT_KPX("C[R]");
  ASSERT_NE(ct, nullptr);
  ct->atoms[0].attrs[0].code = 0x4000;  // no atom attribute has this code
  testing::internal::CaptureStderr();
  // Unlike an unknown value, an unknown code makes the whole write fail with null. The comparison
  // covers all of stderr, so further output, even a newline, would break it.
  EXPECT_EQ(DB_CT_KPX_GENERATE(ct), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown attribute type in dbCtKpxExprFAtomArg");
  // Puts the original code back before the delete, so the CT is released with the attribute it was
  // read with.
  ct->atoms[0].attrs[0].code = CtAtomMustBeInRing;
  DB_CT_DELETE_CT(ct);
}

}  // namespace
