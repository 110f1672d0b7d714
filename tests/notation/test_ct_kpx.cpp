// KPX writer: entry points, settings, the walk, atoms and bonds.
#include <string.h>

#include "test_ct_kpx_util.h"

using kpxgen::Bond;
using kpxgen::build;
using kpxgen::gen;
using kpxgen::KpxGenTest;
using kpxgen::regen;
using kpxgen::take;

namespace {

class KpxWriter : public KpxGenTest {};

// Texts whose parse stores the atoms in text order: writing gives the text back.
TEST_F(KpxWriter, WalkFollowsStoredOrder) {
  const char *const cases[] = {
      "C[1]H:CH:CH:CH:CH:CH:@1",  // benzene in ring order, H folded, aromatic bonds
      "CH(CH3)(CH3)CH3",          // 2-methylpropane, centre first
      "CH3CH3.OH2",               // two fragments
      "H-H",                      // hydrogens bonded to each other fold nothing
      "CH3CH2C[8]HCH2CH2@8",      // ring tag counts the folded hydrogens
      "OHCH3",                    // methanol stored O first
      "CH3CH2OH",
      "CH2(Cl)-H[#1]",  // a mapped hydrogen is an atom of its own
      "C~C",            // any bond
      "C*CO",           // anchor
      "CHetC",          // reference to a global Markush definition
      "CC+O->CCO",      // reaction
      "CC.CC->",        // reactants only
      "->C",            // products only
      "<>C<>O<>",       // several CTs without attributes
      "C=[S=N]C",
      "C-[R]C",  // a single bond with a term keeps its "-"
      "C-=C",    // bond choice
      "C[1]~[R]C~C~@1",
  };
  for (const char *text : cases) EXPECT_EQ(regen(text), text);
}

// Hydrogens folded in, shorthand H count, branches by neighbour order.
TEST_F(KpxWriter, CtBuiltByCallsIsWrittenInStoredOrder) {
  // 2-methylpropane: centre, three methyl carbons, then ten hydrogens.
  CtTable *ct = build({"C", "C", "C", "C", "H", "H", "H", "H", "H", "H", "H", "H", "H", "H"}, {{1, 2, 1},
                                                                                               {1, 3, 1},
                                                                                               {1, 4, 1},
                                                                                               {1, 5, 1},
                                                                                               {2, 6, 1},
                                                                                               {2, 7, 1},
                                                                                               {2, 8, 1},
                                                                                               {3, 9, 1},
                                                                                               {3, 10, 1},
                                                                                               {3, 11, 1},
                                                                                               {4, 12, 1},
                                                                                               {4, 13, 1},
                                                                                               {4, 14, 1}});
  EXPECT_EQ(gen(ct), "CH(CH3)(CH3)CH3");
  DB_CT_DELETE_CT(ct);

  // Methanol stored O, C, then its hydrogens (O's own hydrogen fourth of them): the order map
  // lists O, its H, C, then C's hydrogens in neighbour order.
  ct = build({"O", "C", "H", "H", "H", "H"}, {{1, 2, 1}, {2, 3, 1}, {2, 4, 1}, {1, 6, 1}, {2, 5, 1}});
  int *order = nullptr;
  EXPECT_EQ(take(DB_CT_KPX_GENERATE_W_ORDER(ct, &order)), "OHCH3");
  ASSERT_NE(order, nullptr);
  const int expected[] = {1, 6, 2, 3, 4, 5};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(order[i], expected[i]) << i;
  DB_CT_DELETE_CT(ct);
}

TEST_F(KpxWriter, MappingModeLeavesOutMapNumbersButNotTheHydrogen) {
  CtTable *ct = DB_IMPORT_KPX("CH2(Cl)-H[#1]");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(take(DB_CT_KPX_GENERATE_NOATTR_NOMAPPING(ct)), "CH2(Cl)-H");
  int *order = nullptr;
  EXPECT_EQ(take(DB_CT_KPX_GENERATE_NOATTR(ct, &order)), "CH2(Cl)-H[#1]");
  EXPECT_NE(order, nullptr);
  EXPECT_EQ(take(DB_CT_KPX_GENERATE_NOATTR(ct, nullptr)), "CH2(Cl)-H[#1]");
  DB_CT_DELETE_CT(ct);
}

TEST_F(KpxWriter, BracketItemsInOrder) {
  const struct {
    const char *text;
    const char *expected;
  } cases[] = {
      {"CCCCC[5;#2:+1]CC@5", "CCCCC[5;#2:+1]CC@5"},  // id, map, then the expression
      {"O[#3]H", "O[#3]H"},
      {"C[c=Y]H3", "C[C=Y]H3"},
      {"C[N]", "C[N]"},
      {"C[1;c=O;N:R]CC@1", "C[1;C=O;N:R]CC@1"},
      {"R1[2:MW=100-200]", "R1[MW=100.000-200.000]"},  // a tag nothing closes to is not written
      {"CG1[V=2,1]C", "CG1[V=2,1]C"},                  // declared orders that are not 1, 2, ... in written order
      {"CG1[V=1,2]C", "CG1C"},
      {"Lp[V=2,1](C)C", "Lp[V=2,1](C)C"},  // mended: kept on lone pairs and extended valences too
      {"Ev[V=2,1](C)C", "Ev[V=2,1](C)C"},
  };
  for (const auto &c : cases) EXPECT_EQ(regen(c.text), c.expected) << c.text;
}

TEST_F(KpxWriter, DefaultCoverDecidesWhichCoverIsWritten) {
  EXPECT_EQ(DB_CT_KPX_SET_DEFAULT_COVER(1, 0), 1);
  EXPECT_EQ(regen("CH4"), "C[C=N]H4");
  EXPECT_EQ(regen("C[c=Y]H3"), "CH3");
  DB_CT_KPX_SET_DEFAULT_COVER(0, 1);
  EXPECT_EQ(regen("C"), "C[!N]");
  EXPECT_EQ(regen("C[N]"), "C");
}

TEST_F(KpxWriter, EmptyCtGivesNullWithoutError) {
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  EXPECT_EQ(DB_CT_KPX_GENERATE(ct), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  int *order = (int *)&order;
  EXPECT_EQ(DB_CT_KPX_GENERATE_W_ORDER(ct, &order), nullptr);
  EXPECT_EQ(order, nullptr);
  EXPECT_EQ(DB_CT_KPX_GENERATE(nullptr), nullptr);
  DB_CT_DELETE_CT(ct);
}

TEST_F(KpxWriter, FullGeneratorClearsPendingErrorMarkushBlockRefuses) {
  CtTable *ct = DB_IMPORT_KPX("CCO");
  ASSERT_NE(ct, nullptr);
  UTL_ERROR_SET("DB_CT", "TEST", "ERROR", "EARLIER", "test");
  EXPECT_EQ(gen(ct), "CCO");
  EXPECT_FALSE(UTL_ERROR_IS_SET());

  UTL_ERROR_SET("DB_CT", "TEST", "ERROR", "EARLIER", "test");
  testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_KPX_GENERATE_MARKUSH_KPX(ct, nullptr, "G1"), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ERROR: DB_CT_KPX_GENERATE_MARKUSH_KPX called with error already set.\n"), std::string::npos)
      << err;
  EXPECT_TRUE(UTL_ERROR_IS("EARLIER"));
  UTL_ERROR_CLEAR();

  EXPECT_EQ(take(DB_CT_KPX_GENERATE_MARKUSH_KPX(ct, nullptr, "G1")), "");  // no such definition
  DB_CT_DELETE_CT(ct);
}

// An entry removed behind its expression's back leaves a leaf that names nothing: the writer
// fails with the error pending rather than returning no text as if all were well.
TEST_F(KpxWriter, LeafWithoutItsEntryFailsWithErrorPending) {
  const char *const cases[] = {"C=[rc=c;S=N]C", "C[I=13;+1]C"};
  for (const char *text : cases) {
    CtTable *ct = DB_IMPORT_KPX(text);
    ASSERT_NE(ct, nullptr) << text;
    const bool bond = strchr(text, '=') == text + 1;
    const int removed = bond ? DB_CT_BONDP_DELETE_ATTR(&ct->bonds[0], 1) : DB_CT_ATOMP_DELETE_ATTR(&ct->atoms[0], 1);
    ASSERT_EQ(removed, 1) << text;
    EXPECT_EQ(DB_CT_KPX_GENERATE(ct), nullptr) << text;
    EXPECT_TRUE(UTL_ERROR_IS("LEAF_WITHOUT_ATTRIBUTE")) << text;
    UTL_ERROR_CLEAR();
    DB_CT_DELETE_CT(ct);
  }
}

TEST_F(KpxWriter, PolymerTextWritesMarkushReferencesAsM) {
  CtTable *ct = DB_IMPORT_KPX("CHetC");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(take(DB_CT_KPX_GENERATE_POLYMER_FOR_CRC(ct)), "CMC");
  EXPECT_EQ(gen(ct), "CHetC");
  EXPECT_EQ(take(DB_CT_KPX_GENERATE_STRIPPED(ct)), "CHetC");
  DB_CT_DELETE_CT(ct);
}

TEST_F(KpxWriter, SettersReturnTheirDocumentedValues) {
  EXPECT_EQ(DB_CT_KPX_COORD3D_PREC(0), 3);
  EXPECT_EQ(DB_CT_KPX_COORD3D_PREC(9), 3);
  EXPECT_EQ(DB_CT_KPX_COORD3D_PREC(4), 6);
  EXPECT_EQ(DB_CT_KPX_COORD3D_PREC(-1), 4);
  EXPECT_EQ(DB_CT_KPX_COORD3D_PREC(3), 3);
  EXPECT_EQ(DB_CT_KPX_SET_CHIRALITY_TYPE(3, 1), 3);
  EXPECT_EQ(DB_CT_KPX_SET_DEFAULT_COVER(2, 1), 2);
  EXPECT_EQ(DB_CT_KPX_GEN_COMPOUND(5), 5);
}

// C(F)(Cl)=C(Br)I with the carbon's neighbours stored F before Cl while Cl has the lower atom
// number: the written order inverts that end, so a stored N is written I and put back.
CtTable *invertedDoubleBond(bool withFailingAtom) {
  std::vector<const char *> atoms = {"C", "C", "Cl", "F", "Br", "I"};
  if (withFailingAtom) atoms.push_back("C");
  CtTable *ct = build(atoms, {{1, 4, 1}, {1, 3, 1}, {1, 2, 2}, {2, 5, 1}, {2, 6, 1}});
  char *message = nullptr;
  EXPECT_NE(DB_IMPORT_EXPR_BOND_FROM_KPX(ct, 3, "type==;S=N", &message), nullptr) << (message ? message : "");
  if (withFailingAtom) {
    // An atom the writer cannot name, reached after the double bond.
    EXPECT_GT(DB_CT_CREATE_XBOND(ct, 6, 7, 1), 0);
    ct->atoms[6].atomClass = CtAtomMarkushRef;
    ct->atoms[6].classValue.name = nullptr;
  }
  return ct;
}

int storedStereo(CtTable *ct, int bond) {
  const CtBond &b = ct->bonds[bond - 1];
  for (int i = 0; i < b.attrCount; ++i)
    if (b.attrs[i].code == CtBondStereo) return b.attrs[i].value.i;
  return 0;
}

TEST_F(KpxWriter, DoubleBondStereoInWrittenOrientationAndPutBack) {
  CtTable *ct = invertedDoubleBond(false);
  EXPECT_EQ(gen(ct), "C(F)(Cl)=[S=I]C(Br)I");
  EXPECT_EQ(storedStereo(ct, 3), CtBondStereoN);
  DB_CT_DELETE_CT(ct);

  ct = invertedDoubleBond(true);
  EXPECT_EQ(DB_CT_KPX_GENERATE(ct), nullptr);
  EXPECT_EQ(storedStereo(ct, 3), CtBondStereoN);
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(ct);
}

TEST_F(KpxWriter, ChiralityNIFollowsWrittenNeighbourOrder) {
  // Four neighbours stored F, Cl, Br, I against atom numbers Br < Cl < F < I: odd, N written I.
  CtTable *ct = build({"C", "Br", "Cl", "F", "I"}, {{1, 4, 1}, {1, 3, 1}, {1, 2, 1}, {1, 5, 1}});
  char *message = nullptr;
  ASSERT_NE(DB_IMPORT_EXPR_ATOM_FROM_KPX(ct, 1, "s=N", &message), nullptr);
  EXPECT_EQ(gen(ct), "C[s=I](F)(Cl)(Br)I");
  EXPECT_EQ(ct->atoms[0].attrs[0].value.i, CtChiralityN);  // the stored value stays
  DB_CT_DELETE_CT(ct);

  // Three neighbours in an even permutation: written as stored.
  ct = build({"C", "F", "Cl", "Br"}, {{1, 3, 1}, {1, 4, 1}, {1, 2, 1}});
  ASSERT_NE(DB_IMPORT_EXPR_ATOM_FROM_KPX(ct, 1, "s=N", &message), nullptr);
  EXPECT_EQ(gen(ct), "C[s=N](Cl)(Br)F");
  DB_CT_DELETE_CT(ct);
}

TEST_F(KpxWriter, NormalisedExpressionReplacesTheStoredOne) {
  CtTable *ct = DB_IMPORT_KPX("C[!(R|+1)]");
  ASSERT_NE(ct, nullptr);
  ASSERT_EQ(ct->atoms[0].expression->op, CtExprNot);
  EXPECT_EQ(gen(ct), "C[(!R);(!+1)]");
  EXPECT_EQ(ct->atoms[0].expression->op, CtExprAnd);
  DB_CT_DELETE_CT(ct);
}

// Attribute blocks, query texts, R/S values and Markush definitions are written in full.
TEST_F(KpxWriter, FormerlyUnwrittenPartsAreWritten) {
  const struct {
    const char *text, *written;
  } cases[] = {
      {"CCO<name=ethanol>", "CCO<name=\"ETHANOL\">"},
      {"C[IS=CC]", "C[IS=C*C]"},
      {"C[s=R](F)(Cl)Br", "C[s=I](F)(Cl)Br"},  // R/S converted to the default N/I style
  };
  for (const auto &c : cases) EXPECT_EQ(regen(c.text), c.written) << c.text;
  // A CT holding a Markush definition without parts.
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  DB_CT_CREATE_ELEM_ATOM(ct, "C");
  ASSERT_NE(DB_CT_CREATE_MARKUSH_DEF(DB_CT_CREATE_NAMESPACE(ct, nullptr), ct, "G1"), nullptr);
  EXPECT_EQ(gen(ct), "C{G1:}");
  DB_CT_DELETE_CT(ct);
  // Values already in the configured style are written as they are.
  DB_CT_KPX_SET_CHIRALITY_TYPE(3, 3);
  EXPECT_EQ(regen("C[s=R](F)(Cl)Br"), "C[s=R](F)(Cl)Br");
  EXPECT_EQ(regen("CC=[S=E]CC"), "CC=[S=E]CC");
}

// Entry points choose the attributes of the top-level block; one that selects none writes none.
TEST_F(KpxWriter, EntryPointsSelectTheTopLevelAttributes) {
  CtTable *ct = DB_IMPORT_KPX("CCO<name=ethanol>");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(take(DB_CT_KPX_GENERATE_WITH_ATTR(ct, CtCtCoord2d)), "CCO");
  EXPECT_EQ(take(DB_CT_KPX_GENERATE_STRIPPED(ct)), "CCO");
  EXPECT_EQ(take(DB_CT_KPX_GENERATE_NOATTR(ct, nullptr)), "CCO");
  EXPECT_EQ(take(DB_CT_KPX_GENERATE_NOATTR_NOMAPPING(ct)), "CCO");
  EXPECT_EQ(take(DB_CT_KPX_GENERATE_POLYMER_FOR_CRC(ct)), "CCO");
  EXPECT_EQ(take(DB_CT_KPX_GENERATE_WITH_ATTR(ct, CtCtName)), "CCO<name=\"ETHANOL\">");
  DB_CT_DELETE_CT(ct);
}

TEST_F(KpxWriter, EmptyComponentOfAReactionWritesNothing) {
  CtTable *rxn = DB_CT_CREATE_CT(0, 0);
  CtTable *parts[3] = {DB_IMPORT_KPX("CC"), DB_CT_CREATE_CT(0, 0), DB_IMPORT_KPX("O")};
  for (CtTable *part : parts) ASSERT_GT(DB_CT_ADD_CHILD(rxn, part), 0);
  ASSERT_GT(DB_CT_SET_CT_ATTR(rxn, CtCtNumReactants, 2), 0);
  EXPECT_EQ(gen(rxn), "CC+->O");
  DB_CT_DELETE_CT(rxn);
}

TEST_F(KpxWriter, CompoundSwitchWithoutCompoundAttributesChangesNothing) {
  DB_CT_KPX_GEN_COMPOUND(1);
  EXPECT_EQ(regen("CCO"), "CCO");
  EXPECT_EQ(regen("CC+O->CCO"), "CC+O->CCO");
}

TEST_F(KpxWriter, OrderArraysOutliveTheCallUntilTheNextGeneration) {
  CtTable *ct = DB_IMPORT_KPX("CC(O)N");
  ASSERT_NE(ct, nullptr);
  int *order = nullptr;
  EXPECT_EQ(take(DB_CT_KPX_GEN_STRIP_W_ORDER(ct, &order)), "CC(O)N");
  ASSERT_NE(order, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(order[i], i + 1);
  DB_CT_DELETE_CT(ct);
}

}  // namespace
