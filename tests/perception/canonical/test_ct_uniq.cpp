// Canonical numbering: the same structure, query or Markush structure in any
// atom order ends in one table; the entry's states, refusals and settings;
// relative chirality groups; the quick path and the map variant; the time
// limit and its watchdog; very large tables.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "ct_uniq_internal.h"
#include "perception/canonical/test_ct_uniq_support.h"

#define KPX_DEFINE_FAILING_NEW  // this program's one definition
#include "support/failing_new.h"

using uniqtest::Bond;
using uniqtest::build;
using uniqtest::canonicalText;
using uniqtest::permutedCopy;
using uniqtest::signature;

namespace {

class UniqTest : public HeapCheckedTest {
 protected:
  static void SetUpTestSuite() {
    // Process-wide state made at first use (global Markush store, watchdog
    // block) stays for the process: create it before the heap is counted.
    CtTable *ct = build({"C", "O"}, {{1, 2, 1}});
    DB_CT_UNIQ(ct);
    DB_CT_DELETE_CT(ct);
    ct = DB_IMPORT_KPX("CC");
    DB_CT_DELETE_CT(ct);
    UTL_ERROR_CLEAR();
  }
};

int element(CtTable *ct, int atom) { return ct->atoms[atom].classValue.number; }

const CtAtomAttr *chirality(CtTable *ct, int atom) {
  int index = 0;
  return DB_CT_GET_ATOM_ATTR_P(&ct->atoms[atom], CtAtomChirality, 1, &index);
}

void setChirality(CtTable *ct, int atom, int value, int modifier = 0, int group = 0) {
  ASSERT_NE(DB_CT_SET_ANY_ATOM_ATTR(ct, atom, CtAtomChiralityFull, value, modifier, group), 0);
}

// ---- The same structure in other atom orders ---------------------------------

// Bromochlorofluoromethane with a centre value; ethanol; benzene.
CtTable *ethanol() {
  return build({"C", "C", "O", "H", "H", "H", "H", "H", "H"},
               {{1, 2, 1}, {2, 3, 1}, {1, 4, 1}, {1, 5, 1}, {1, 6, 1}, {2, 7, 1}, {2, 8, 1}, {3, 9, 1}});
}

CtTable *benzene() {
  return build({"C", "C", "C", "C", "C", "C", "H", "H", "H", "H", "H", "H"}, {{1, 2, 4},
                                                                              {2, 3, 4},
                                                                              {3, 4, 4},
                                                                              {4, 5, 4},
                                                                              {5, 6, 4},
                                                                              {6, 1, 4},
                                                                              {1, 7, 1},
                                                                              {2, 8, 1},
                                                                              {3, 9, 1},
                                                                              {4, 10, 1},
                                                                              {5, 11, 1},
                                                                              {6, 12, 1}});
}

CtTable *halomethane(int value) {
  CtTable *ct = build({"C", "F", "Cl", "Br", "H"}, {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}});
  setChirality(ct, 1, value);
  return ct;
}

// 2-butene with a double-bond value and a centre next to it.
CtTable *stereoButene() {
  CtTable *ct = build({"C", "C", "C", "C", "O", "N"}, {{1, 2, 1}, {2, 3, 2}, {3, 4, 1}, {4, 5, 1}, {4, 6, 1}});
  EXPECT_NE(DB_CT_SET_BOND_ATTR(ct, 2, CtBondStereo, CtBondStereoN), 0);
  return ct;
}

// A carbon qualified by IS=[CO, NC] (the second written from the other end)
// on an ethane.
CtTable *isQuery() {
  CtTable *ct = build({"C", "C", "N"}, {{1, 2, 1}, {2, 3, 1}});
  CtTable *q1 = build({"C", "O"}, {{1, 2, 1}});
  DB_CT_SET_ANCHOR(q1, 1);
  CtTable *q2 = build({"N", "C"}, {{1, 2, 1}});
  DB_CT_SET_ANCHOR(q2, 2);
  CtTable *queries[2] = {q1, q2};
  char *message = nullptr;
  EXPECT_NE(DB_CT_SET_ANY_ATOM_ATTR(ct, 2, CtAtomIs, 2, queries, &message), 0) << (message ? message : "");
  return ct;
}

// C-G1-O with G1 a list of two parts, each with a valence map on its carbon.
CtTable *markushWithValenceMap() {
  CtTable *ct = build({"C"}, {});
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(ct, nullptr);
  MarkushDef *def = DB_CT_CREATE_MARKUSH_DEF(ns, ct, "G1");
  EXPECT_NE(def, nullptr);
  const std::vector<std::vector<const char *>> partAtoms = {{"O", "C", "Cl"}, {"N", "C", "C"}};
  for (const auto &atoms : partAtoms) {
    CtTable *part = build(atoms, {{1, 2, 1}, {2, 3, 1}});
    int mapAtoms[1] = {2}, valences[1] = {1};
    char *message = nullptr;
    EXPECT_NE(DB_CT_SET_CT_ATTR(part, CtCtValenceMap, 1, mapAtoms, valences, &message), 0);
    EXPECT_NE(DB_CT_CREATE_MARKUSH_PART(def, part), 0);
  }
  EXPECT_NE(DB_CT_UTL_CLASSIFY_A_MARKUSH(def), 0);
  int g = DB_CT_CREATE_MARKUSH(ct, "G1", nullptr);
  int o = DB_CT_CREATE_ELEM_ATOM(ct, "O");
  DB_CT_CREATE_XBOND(ct, 1, g, 1);
  DB_CT_CREATE_XBOND(ct, g, o, 1);
  return ct;
}

// A Markush reference between two methyl carbons, its neighbour order
// declared (the methyls are told apart only by their order values).
CtTable *markushWithDeclaredOrder() {
  CtTable *ct = build({"C", "C"}, {});
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(ct, nullptr);
  MarkushDef *def = DB_CT_CREATE_MARKUSH_DEF(ns, ct, "G1");
  EXPECT_NE(DB_CT_CREATE_MARKUSH_PART(def, build({"O", "N"}, {{1, 2, 1}})), 0);
  EXPECT_NE(DB_CT_CREATE_MARKUSH_PART(def, build({"S", "N"}, {{1, 2, 1}})), 0);
  EXPECT_NE(DB_CT_UTL_CLASSIFY_A_MARKUSH(def), 0);
  int g = DB_CT_CREATE_MARKUSH(ct, "G1", nullptr);
  DB_CT_CREATE_XBOND(ct, g, 1, 1);
  DB_CT_CREATE_XBOND(ct, g, 2, 1);
  DB_CT_UTL_MARKUSH_FORCE_BND_ORDR(&ct->atoms[g - 1]);
  EXPECT_EQ(ct->atoms[g - 1].declaredOrderCount, 2);
  return ct;
}

// The atom of the valence map of every part of every definition must be the
// part's carbon that the map named before the numbering.
void expectValenceMapsOnCarbon(CtTable *ct) {
  for (MarkushNamespace *ns = ct->markushNamespaces; ns != nullptr; ns = ns->next)
    for (MarkushDef *def = ns->first; def != nullptr; def = def->next)
      for (int p = 0; p < def->partCount; ++p) {
        CtTable *part = def->parts[p];
        int id = DB_CT_CT_ATTR_EXISTS(part, CtCtValenceMap);
        ASSERT_NE(id, 0);
        const CtAttribute *attr = &part->ctAttrs[id - 1];
        int atom = attr->secondValue.valenceMap[0].atom;
        ASSERT_GE(atom, 1);
        EXPECT_EQ(element(part, atom - 1), 6);
        EXPECT_EQ(part->atoms[atom - 1].neighbourCount, 2);
      }
}

void renumberMarkushParts(CtTable *ct, std::mt19937 &rng) {
  for (MarkushNamespace *ns = ct->markushNamespaces; ns != nullptr; ns = ns->next)
    for (MarkushDef *def = ns->first; def != nullptr; def = def->next)
      for (int p = 0; p < def->partCount; ++p) {
        std::vector<int> order = uniqtest::randomPermutation(def->parts[p]->atomCount, rng);
        ASSERT_NE(DB_CT_UTL_RENUMBER_CT(def->parts[p], order.data()), 0);
      }
}

TEST_F(UniqTest, SameStructureInOtherAtomOrdersGivesOneCanonicalTable) {
  struct Case {
    const char *name;
    CtTable *(*make)();
  } cases[] = {
      {"ethanol", ethanol},
      {"benzene aromatic", benzene},
      {"centre N", [] { return halomethane(CtChiralityN); }},
      {"centre I", [] { return halomethane(CtChiralityI); }},
      {"double bond N", stereoButene},
      {"IS= list", isQuery},
      {"Markush part with valence map", markushWithValenceMap},
      {"Markush reference with declared order", markushWithDeclaredOrder},
  };
  std::mt19937 rng(20261227);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CtTable *original = c.make();
    std::vector<CtTable *> copies;
    bool moved = false;
    for (int i = 0; i < 3; ++i) {
      CtTable *copy = permutedCopy(original, rng);
      ASSERT_NE(copy, nullptr);
      renumberMarkushParts(copy, rng);
      moved = moved || signature(copy) != signature(original);
      copies.push_back(copy);
    }
    EXPECT_TRUE(moved);  // the copies really start from other orders
    ASSERT_EQ(DB_CT_UNIQ(original), 1);
    EXPECT_EQ(original->normState, CtNormCanonical);
    std::string expected = canonicalText(original);
    for (CtTable *copy : copies) {
      ASSERT_EQ(DB_CT_UNIQ(copy), 1);
      EXPECT_EQ(canonicalText(copy), expected);
      EXPECT_EQ(signature(copy), signature(original));
    }
    if (c.make == markushWithValenceMap) expectValenceMapsOnCarbon(original);
    for (CtTable *copy : copies) DB_CT_DELETE_CT(copy);
    DB_CT_DELETE_CT(original);
  }
}

// Symmetric structures, where the search passes over candidates that an
// automorphism maps from one already tried, and one (a hexagon beside two
// triangles) whose atoms all rank alike without being symmetric. Every atom
// order gives one table, and the text is the one the full search gives.
TEST_F(UniqTest, SymmetricStructuresGiveOneTableInEveryAtomOrder) {
  const std::vector<const char *> c8(8, "C"), c10(10, "C"), c12(12, "C");
  struct Case {
    const char *name;
    std::vector<const char *> atoms;
    std::vector<Bond> bonds;
    const char *text;
  } cases[] = {
      {"cubane",
       c8,
       {{1, 2, 1},
        {2, 3, 1},
        {3, 4, 1},
        {4, 1, 1},
        {5, 6, 1},
        {6, 7, 1},
        {7, 8, 1},
        {8, 5, 1},
        {1, 5, 1},
        {2, 6, 1},
        {3, 7, 1},
        {4, 8, 1}},
       "C[1]C[2]C[3]C[4]C(C@1C@2@4)C@1@3"},
      {"Petersen graph",
       c10,
       {{1, 2, 1},
        {2, 3, 1},
        {3, 4, 1},
        {4, 5, 1},
        {5, 1, 1},
        {1, 6, 1},
        {2, 7, 1},
        {3, 8, 1},
        {4, 9, 1},
        {5, 10, 1},
        {6, 8, 1},
        {8, 10, 1},
        {10, 7, 1},
        {7, 9, 1},
        {9, 6, 1}},
       "C[1]C[2]C[3]C[4]C[5]C@2C(C@3C@1@5)C@1@4"},
      {"hexagon and two triangles",
       c12,
       {{1, 2, 1},
        {2, 3, 1},
        {3, 4, 1},
        {4, 5, 1},
        {5, 6, 1},
        {6, 1, 1},
        {7, 8, 1},
        {8, 9, 1},
        {9, 7, 1},
        {10, 11, 1},
        {11, 12, 1},
        {12, 10, 1}},
       "C[1]CCCCC@1.C[7]CC@7.C[10]CC@10"},
      {"three hydroxyethyl arms",
       {"C", "C", "C", "O", "C", "C", "O", "C", "C", "O", "N"},
       {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {1, 5, 1}, {5, 6, 1}, {6, 7, 1}, {1, 8, 1}, {8, 9, 1}, {9, 10, 1}, {1, 11, 1}},
       "NC(CCO)(CCO)CCO"},
      {"biphenyl",
       c12,
       {{1, 2, 4},
        {2, 3, 4},
        {3, 4, 4},
        {4, 5, 4},
        {5, 6, 4},
        {6, 1, 4},
        {7, 8, 4},
        {8, 9, 4},
        {9, 10, 4},
        {10, 11, 4},
        {11, 12, 4},
        {12, 7, 4},
        {1, 7, 1}},
       "C[1](:C:C:C:C:C:@1)C[7]:C:C:C:C:C:@7"},
      {"bicyclo[2.2.2]octane",
       c8,
       {{1, 3, 1}, {3, 4, 1}, {4, 2, 1}, {1, 5, 1}, {5, 6, 1}, {6, 2, 1}, {1, 7, 1}, {7, 8, 1}, {8, 2, 1}},
       "C[1]CCC(CC@1)CC@1"},
  };
  std::mt19937 rng(20261228);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CtTable *original = build(c.atoms, c.bonds);
    std::vector<CtTable *> copies;
    for (int i = 0; i < 4; ++i) copies.push_back(permutedCopy(original, rng));
    ASSERT_EQ(DB_CT_UNIQ(original), 1);
    EXPECT_EQ(canonicalText(original), c.text);
    for (CtTable *copy : copies) {
      ASSERT_NE(copy, nullptr);
      ASSERT_EQ(DB_CT_UNIQ(copy), 1);
      EXPECT_EQ(signature(copy), signature(original));
      DB_CT_DELETE_CT(copy);
    }
    DB_CT_DELETE_CT(original);
  }
}

TEST_F(UniqTest, TwoTextsOfEthanolGiveOneTable) {
  CtTable *a = uniqtest::parse("CH3CH2OH");
  CtTable *b = uniqtest::parse("OHCH2CH3");
  if (a == nullptr || b == nullptr) {
    DB_CT_DELETE_CT(a);
    DB_CT_DELETE_CT(b);
    FAIL() << "the KPX reader refuses a text of ethanol";
  }
  ASSERT_EQ(DB_CT_UNIQ(a), 1);
  ASSERT_EQ(DB_CT_UNIQ(b), 1);
  EXPECT_EQ(canonicalText(a), canonicalText(b));
  // The oxygen ranks highest and is numbered first; its carbon follows.
  EXPECT_EQ(element(a, 0), 8);
  EXPECT_EQ(element(a, 1), 6);
  DB_CT_DELETE_CT(a);
  DB_CT_DELETE_CT(b);
}

TEST_F(UniqTest, MirrorImagesStayApart) {
  CtTable *n = halomethane(CtChiralityN);
  CtTable *i = halomethane(CtChiralityI);
  ASSERT_EQ(DB_CT_UNIQ(n), 1);
  ASSERT_EQ(DB_CT_UNIQ(i), 1);
  EXPECT_NE(signature(n), signature(i));
  DB_CT_DELETE_CT(n);
  DB_CT_DELETE_CT(i);
}

TEST_F(UniqTest, RanksFollowTheStructure) {
  // Ethanol: O, its carbon and the methyl carbon have three ranks; the
  // hydrogens of each carbon share one. Benzene: one atom rank for the six
  // carbons, one for the aromatic bonds.
  CtTable *ct = ethanol();
  ASSERT_EQ(DB_CT_UNIQ(ct), 1);
  int o = ct->atoms[0].extendedConnectivity;
  EXPECT_EQ(element(ct, 0), 8);
  EXPECT_NE(ct->atoms[1].extendedConnectivity, o);
  int c1 = -1, c2 = -1;
  for (int a = 0; a < ct->atomCount; ++a)
    if (element(ct, a) == 6) (c1 < 0 ? c1 : c2) = ct->atoms[a].extendedConnectivity;
  EXPECT_NE(c1, c2);
  DB_CT_DELETE_CT(ct);

  ct = benzene();
  ASSERT_EQ(DB_CT_UNIQ(ct), 1);
  for (int a = 0; a < 6; ++a) {
    EXPECT_EQ(element(ct, a), 6);  // carbons first, the hydrogens after them
    EXPECT_EQ(ct->atoms[a].extendedConnectivity, ct->atoms[0].extendedConnectivity);
  }
  for (int b = 0; b < ct->bondCount; ++b) {
    if (ct->bonds[b].simpleType == CtBondMaskAromatic) {
      EXPECT_EQ(ct->bonds[b].extendedConnectivity, 2);
    }
  }
  DB_CT_DELETE_CT(ct);
}

TEST_F(UniqTest, RAndSDoNotEnterTheNumbering) {
  // A centre with R and the same centre with S get the same order.
  CtTable *r = halomethane(CtChiralityR);
  CtTable *s = halomethane(CtChiralityS);
  ASSERT_EQ(DB_CT_UNIQ(r), 1);
  ASSERT_EQ(DB_CT_UNIQ(s), 1);
  int centre = -1;
  for (int a = 0; a < r->atomCount; ++a) {
    EXPECT_EQ(element(r, a), element(s, a));
    if (element(r, a) == 6) centre = a;
  }
  ASSERT_GE(centre, 0);
  ASSERT_NE(chirality(r, centre), nullptr);
  ASSERT_NE(chirality(s, centre), nullptr);
  EXPECT_EQ(chirality(r, centre)->value.i, CtChiralityR);
  EXPECT_EQ(chirality(s, centre)->value.i, CtChiralityS);
  DB_CT_DELETE_CT(r);
  DB_CT_DELETE_CT(s);
}

TEST_F(UniqTest, UnusableParityValuesAreDropped) {
  // N on a two-neighbour atom and on a double bond whose end has four
  // neighbours defines nothing and is removed.
  CtTable *ct = build({"C", "C", "C"}, {{1, 2, 1}, {2, 3, 1}});
  setChirality(ct, 2, CtChiralityN);
  ASSERT_EQ(DB_CT_UNIQ(ct), 1);
  for (int a = 0; a < ct->atomCount; ++a) EXPECT_EQ(chirality(ct, a), nullptr);
  DB_CT_DELETE_CT(ct);

  ct = build({"C", "C", "F", "F", "F", "F"}, {{1, 2, 2}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}, {2, 6, 1}});
  ASSERT_NE(DB_CT_SET_BOND_ATTR(ct, 1, CtBondStereo, CtBondStereoN), 0);
  ASSERT_EQ(DB_CT_UNIQ(ct), 1);
  for (int b = 0; b < ct->bondCount; ++b) EXPECT_EQ(DB_CT_BONDP_ATTR_EXISTS(&ct->bonds[b], CtBondStereo), 0);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UniqTest, IsSubQueryDropsItsCachedTextAndIsNumbered) {
  CtTable *ct = isQuery();
  CtIsNotNode *node = nullptr;
  for (int k = 0; k < ct->atoms[1].attrCount; ++k)
    if (ct->atoms[1].attrs[k].code == CtAtomIs) node = ct->atoms[1].attrs[k].value.isNot;
  ASSERT_NE(node, nullptr);
  node->text = UTL_DSTR_SAVE("IS=CO,NC", __FILE__, __LINE__);
  ASSERT_EQ(DB_CT_UNIQ(ct), 1);
  EXPECT_EQ(node->text, nullptr);
  // The second query, entered as N-C anchored at C, now starts at its
  // highest-ranked atom with the anchor following the carbon.
  for (CtIsNotNode *q = node; q != nullptr; q = q->next) {
    EXPECT_EQ(q->query->normState, CtNormCanonical);
    EXPECT_EQ(element(q->query, q->query->anchor - 1), 6);
  }
  DB_CT_DELETE_CT(ct);
}

// ---- Normal order of queries -----------------------------------------------

std::string exprOf(const CtExprNode *node) {
  std::string out;
  uniqtest::dumpExpr(node, out);
  return out;
}

TEST_F(UniqTest, QueryTermsComeInOneOrder) {
  // Pure AND and pure OR lists are sorted (charge before isotope) and
  // rebuilt flat; a mixed tree keeps its shape, its leaves renumbered.
  struct Case {
    const char *text;
    const char *expr;  // of the carbon, after the numbering
  } cases[] = {
      {"C[+1&I=13]O", "(0 1 2)"},
      {"C[I=13&+1]O", "(0 1 2)"},
      {"C[I=13|+1]O", "(1 1 2)"},
      {"C[s=R&(I=13|+1)]NO", "(0 3 (1 2 1))"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    CtTable *ct = uniqtest::parse(c.text);
    ASSERT_NE(ct, nullptr);
    ASSERT_EQ(DB_CT_UNIQ(ct), 1);
    int carbon = -1;
    for (int a = 0; a < ct->atomCount; ++a)
      if (element(ct, a) == 6) carbon = a;
    ASSERT_GE(carbon, 0);
    const CtAtom *atom = &ct->atoms[carbon];
    ASSERT_GE(atom->attrCount, 2);
    EXPECT_EQ(atom->attrs[0].code, CtAtomFormalCharge);
    EXPECT_EQ(atom->attrs[1].code, CtAtomIsotope);
    EXPECT_EQ(exprOf(atom->expression), c.expr);
    EXPECT_EQ(atom->expression->simple, std::string(c.expr).find("(1") == std::string::npos ? 1 : 0);
    DB_CT_DELETE_CT(ct);
  }
}

TEST_F(UniqTest, NearlyEqualFractionalChargesBecomeOne) {
  // Two oxygens of C(O)O whose charges differ by less than 1e-6 share a
  // rank, and the table ends with one value for both.
  CtTable *ct = build({"O", "C", "O"}, {{1, 2, 1}, {2, 3, 1}});
  ASSERT_NE(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomFractionalCharge, -0.5, 0), 0);
  ASSERT_NE(DB_CT_SET_ANY_ATOM_ATTR(ct, 3, CtAtomFractionalCharge, -0.5000004, 0), 0);
  ASSERT_EQ(DB_CT_UNIQ(ct), 1);
  std::vector<double> charges;
  for (int a = 0; a < ct->atomCount; ++a)
    if (element(ct, a) == 8) {
      charges.push_back(ct->atoms[a].attrs[0].value.d);
      EXPECT_EQ(ct->atoms[a].extendedConnectivity, ct->atoms[0].extendedConnectivity);
    }
  ASSERT_EQ(charges.size(), 2u);
  EXPECT_EQ(charges[0], charges[1]);
  DB_CT_DELETE_CT(ct);
}

// ---- Entry states and refusals -------------------------------------------

TEST_F(UniqTest, SecondCallReturnsAtOnceAndPendingErrorIsRefused) {
  CtTable *ct = ethanol();
  ASSERT_EQ(DB_CT_UNIQ(ct), 1);
  std::string first = signature(ct);
  // A canonical table is left alone, even with other settings.
  int old = DB_CT_UNIQ_SET_PREF_UNIQ_RELATIVE_CHIRAL_CENTERS(1);
  EXPECT_EQ(ct->normState, CtNormCanonical);
  EXPECT_EQ(DB_CT_UNIQ(ct), 1);
  EXPECT_EQ(signature(ct), first);
  DB_CT_UNIQ_SET_PREF_UNIQ_RELATIVE_CHIRAL_CENTERS(old);

  CtTable *other = ethanol();
  UTL_ERROR_SET("DB_CT", "TEST", "ERROR", "PENDING", "test");
  std::string err;
  testing::internal::CaptureStderr();
  int result = DB_CT_UNIQ(other);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(UTL_ERROR_IS("PENDING"));
  EXPECT_NE(err.find("ERROR: DB_CT_UNIQ called with error already set.\n"), std::string::npos) << err;
  testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_UNIQ_QUICK(other), 0);
  EXPECT_EQ(DB_CT_UNIQ_WITH_REORDERING(other, nullptr), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ERROR: DB_CT_UNIQ_QUICK called with error already set.\n"), std::string::npos);
  EXPECT_NE(err.find("ERROR: DB_CT_UNIQ_WITH_REORDERING called with error set.\n"), std::string::npos);
  EXPECT_EQ(other->normState, CtNormNone);
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(other);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UniqTest, MapVariantHandsBackTheMapAndNumbersAgain) {
  CtTable *ct = build({"O", "C", "N"}, {{1, 2, 1}, {2, 3, 1}});
  int *map = nullptr;
  ASSERT_EQ(DB_CT_UNIQ_WITH_REORDERING(ct, &map), 1);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map[3], 3);
  // Old atom i is now at map[i]: N (the rarest) first, then its carbon.
  EXPECT_EQ(map[2], 0);
  EXPECT_EQ(map[1], 1);
  EXPECT_EQ(map[0], 2);
  EXPECT_EQ(element(ct, 0), 7);
  EXPECT_NE(ct->normState, CtNormCanonical);
  UTL_DMEM_FREE(map, __FILE__, __LINE__);
  DB_CT_DELETE_CT(ct);
}

// ---- Relative chirality groups -------------------------------------------

// Three centres on a chain, each told apart by its fourth neighbour: C1 (F,
// S*2), C2 (Cl, R*5), C3 (Br, R*5).
CtTable *relativeCentres() {
  CtTable *ct = build({"C", "C", "C", "F", "Cl", "Br", "O", "N"},
                      {{1, 2, 1}, {2, 3, 1}, {1, 4, 1}, {2, 5, 1}, {3, 6, 1}, {1, 7, 1}, {3, 8, 1}});
  setChirality(ct, 1, CtChiralityS, 1, 2);
  setChirality(ct, 2, CtChiralityR, 1, 5);
  setChirality(ct, 3, CtChiralityR, 1, 5);
  return ct;
}

int atomWithNeighbour(CtTable *ct, int z) {
  for (int a = 0; a < ct->atomCount; ++a)
    if (element(ct, a) == 6)
      for (int k = 0; k < ct->atoms[a].neighbourCount; ++k)
        if (element(ct, ct->atoms[a].neighbours[k].neighbour) == z) return a;
  return -1;
}

TEST_F(UniqTest, RelativeGroupsAreNumberedByTheirFirstAtom) {
  for (int prefer : {0, 1}) {
    SCOPED_TRACE(prefer);
    int old = DB_CT_UNIQ_SET_PREF_UNIQ_RELATIVE_CHIRAL_CENTERS(prefer);
    CtTable *ct = relativeCentres();
    int up[2] = {1, 4};
    ASSERT_EQ(DB_CT_UTL_CHECK_WEDGE_BOND_IDS_AND_SET(ct, CtCtWedgeUp, up, 2, 0), 1);
    ASSERT_EQ(DB_CT_UNIQ(ct), 1);
    int f = atomWithNeighbour(ct, 9), cl = atomWithNeighbour(ct, 17), br = atomWithNeighbour(ct, 35);
    const CtAtomAttr *sf = chirality(ct, f), *scl = chirality(ct, cl), *sbr = chirality(ct, br);
    // Group 2 and group 5 become 0 and 1 in the order of their first atoms.
    int groupF = f < std::min(cl, br) ? 0 : 1;
    EXPECT_EQ(sf->third.chiral.group, groupF);
    EXPECT_EQ(scl->third.chiral.group, 1 - groupF);
    EXPECT_EQ(sbr->third.chiral.group, 1 - groupF);
    EXPECT_EQ(scl->value.i, CtChiralityR);
    EXPECT_EQ(sbr->value.i, CtChiralityR);
    int wedge = DB_CT_CT_ATTR_EXISTS(ct, CtCtWedgeUp) ? CtCtWedgeUp : CtCtWedgeDown;
    if (prefer) {
      EXPECT_EQ(sf->value.i, CtChiralityR);  // the group is written from R, its wedge flipped
      EXPECT_EQ(wedge, CtCtWedgeDown);
    } else {
      EXPECT_EQ(sf->value.i, CtChiralityS);
      EXPECT_EQ(wedge, CtCtWedgeUp);
    }
    DB_CT_UNIQ_SET_PREF_UNIQ_RELATIVE_CHIRAL_CENTERS(old);
    DB_CT_DELETE_CT(ct);
  }
}

TEST_F(UniqTest, MoreThanAHundredGroupsStayDistinct) {
  // 120 centres, each in a group of its own: every group keeps a number of
  // its own (no cap that would let an old number meet a renumbered one).
  const int n = 120;
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  for (int i = 0; i < n; ++i) {
    DB_CT_CREATE_ELEM_ATOM(ct, "C");
    if (i > 0) DB_CT_CREATE_XBOND(ct, i, i + 1, 1);
  }
  for (int i = 1; i <= n; ++i) {
    int f = DB_CT_CREATE_ELEM_ATOM(ct, "F");
    DB_CT_CREATE_XBOND(ct, i, f, 1);
    setChirality(ct, i, CtChiralityR, 1, i);
  }
  ASSERT_EQ(DB_CT_UNIQ(ct), 1);
  std::vector<int> groups;
  for (int a = 0; a < ct->atomCount; ++a)
    if (const CtAtomAttr *s = chirality(ct, a)) groups.push_back(s->third.chiral.group);
  ASSERT_EQ((int)groups.size(), n);
  std::sort(groups.begin(), groups.end());
  for (int i = 0; i < n; ++i) EXPECT_EQ(groups[(size_t)i], i);
  DB_CT_DELETE_CT(ct);
}

// ---- Quick numbering ----------------------------------------------------------

TEST_F(UniqTest, QuickPathTakesSmallPlainStructuresOnly) {
  struct Case {
    const char *name;
    CtTable *(*make)();
  } cases[] = {
      {"propane",
       [] {
         return build({"C", "C", "C"}, {{1, 2, 1}, {2, 3, 1}});
       }},
      {"cyclohexane",
       [] {
         return build({"C", "C", "C", "C", "C", "C"},
                      {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {4, 5, 1}, {5, 6, 1}, {6, 1, 1}});
       }},
      {"naphthalene (full path)",
       [] {
         return build({"C", "C", "C", "C", "C", "C", "C", "C", "C", "C"}, {{1, 2, 4},
                                                                           {2, 3, 4},
                                                                           {3, 4, 4},
                                                                           {4, 5, 4},
                                                                           {5, 10, 4},
                                                                           {10, 1, 4},
                                                                           {5, 6, 4},
                                                                           {6, 7, 4},
                                                                           {7, 8, 4},
                                                                           {8, 9, 4},
                                                                           {9, 10, 4}});
       }},
      {"two components (full path)",
       [] {
         return build({"C", "O", "N"}, {{1, 2, 1}});
       }},
  };
  std::mt19937 rng(7);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CtTable *a = c.make();
    CtTable *b = permutedCopy(a, rng);
    ASSERT_EQ(DB_CT_UNIQ_QUICK(a), 1);
    ASSERT_EQ(DB_CT_UNIQ_QUICK(b), 1);
    EXPECT_EQ(a->normState, CtNormCanonical);
    EXPECT_EQ(signature(a), signature(b));
    DB_CT_DELETE_CT(a);
    DB_CT_DELETE_CT(b);
  }
}

TEST_F(UniqTest, QuickPathDoesNotMixUpCharges) {
  // The quick ranking knows no charges, so a charged atom takes the full
  // path: [NH3+]-C-N and N-C-[NH3+] numbered alike, the charge kept.
  CtTable *a = build({"N", "C", "N"}, {{1, 2, 1}, {2, 3, 1}});
  ASSERT_NE(DB_CT_SET_ANY_ATOM_ATTR(a, 1, CtAtomFormalCharge, 1, 0), 0);
  CtTable *b = build({"N", "C", "N"}, {{1, 2, 1}, {2, 3, 1}});
  ASSERT_NE(DB_CT_SET_ANY_ATOM_ATTR(b, 3, CtAtomFormalCharge, 1, 0), 0);
  ASSERT_EQ(DB_CT_UNIQ_QUICK(a), 1);
  ASSERT_EQ(DB_CT_UNIQ_QUICK(b), 1);
  EXPECT_EQ(signature(a), signature(b));
  DB_CT_DELETE_CT(a);
  DB_CT_DELETE_CT(b);
}

// ---- Time limit -----------------------------------------------------------

TEST(UniqLimit, LimitGrowsWithTheAtomCount) {
  struct Case {
    int atoms, seconds;
  } cases[] = {{40, 5}, {250, 9}, {2800, 60}, {5000, 90}, {12000, 120}};
  for (const Case &c : cases) EXPECT_EQ(ctUniqLimitFormula(c.atoms, 5, 2, false), c.seconds) << c.atoms;
  EXPECT_EQ(ctUniqLimitFormula(12000, 30, 2, true), 30);
}

// Settings live for the process: each of these runs in a fresh one.
class UniqSettingsDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

int numberEthane() {
  CtTable *ct = build({"C", "C"}, {{1, 2, 1}});
  int r = DB_CT_UNIQ(ct);
  DB_CT_DELETE_CT(ct);
  return r;
}

TEST_F(UniqSettingsDeathTest, DefaultsAndEnvironment) {
  EXPECT_EXIT(
      {
        unsetenv("KQ_UNIQ_MINTIMEOUT");
        unsetenv("KQ_UNIQ_TIMEOUTINC");
        numberEthane();
        std::exit(DB_CT_UNIQ_TIMEOUT(0) == 5 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        setenv("KQ_UNIQ_MINTIMEOUT", "3", 1);
        setenv("KQ_UNIQ_TIMEOUTINC", "x", 1);
        numberEthane();
        numberEthane();  // read once
        std::exit(DB_CT_UNIQ_TIMEOUT(0) == 5 ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "^KQ_UNIQ_MINTIMEOUT=3 ignored minimum is 5.\nKQ_UNIQ_TIMEOUTINC=0 ignored minimum is 1.\n$");
  EXPECT_EXIT(
      {
        setenv("KQ_UNIQ_MINTIMEOUT", "12", 1);
        numberEthane();
        int base = DB_CT_UNIQ_TIMEOUT(0);
        int fixed = DB_CT_UNIQ_TIMEOUT(30);
        std::exit(base == 12 && fixed == 30 && DB_CT_UNIQ_TIMEOUT(-1) == 30 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A cubic graph on random pairings: one rank for every atom and few
// symmetries, so the code search has no end in sight.
CtTable *hardCubicGraph(int n, unsigned seed) {
  std::mt19937 rng(seed);
  for (;;) {
    std::vector<int> stubs;
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) stubs.push_back(i);
    std::shuffle(stubs.begin(), stubs.end(), rng);
    std::vector<std::pair<int, int>> edges;
    bool ok = true;
    for (size_t i = 0; i < stubs.size() && ok; i += 2) {
      int a = std::min(stubs[i], stubs[i + 1]), b = std::max(stubs[i], stubs[i + 1]);
      if (a == b || std::find(edges.begin(), edges.end(), std::make_pair(a, b)) != edges.end()) ok = false;
      edges.push_back({a, b});
    }
    if (!ok) continue;
    CtTable *ct = DB_CT_CREATE_CT(0, 0);
    for (int i = 0; i < n; ++i) DB_CT_CREATE_ELEM_ATOM(ct, "C");
    for (auto &e : edges) DB_CT_CREATE_XBOND(ct, e.first + 1, e.second + 1, 1);
    return ct;
  }
}

TEST_F(UniqSettingsDeathTest, StoppedRunKeepsItsResultButIsNotCanonical) {
  EXPECT_EXIT(
      {
        DB_CT_UNIQ_TIMEOUT(1);
        CtTable *ct = hardCubicGraph(400, 11);
        int r = DB_CT_UNIQ(ct);
        int stopped = DB_CT_UNIQ_TIMEDOUT();
        int state = ct->normState;
        // A later quick run within its limit reports no stop.
        int after = numberEthane() && DB_CT_UNIQ_TIMEDOUT() == 0;
        std::exit(r == 1 && stopped == 1 && state != CtNormCanonical && after ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(UniqSettingsDeathTest, LimitCountsTheNumberingThreadOnly) {
  // Busy threads elsewhere in the process do not use up the limit: the run
  // is stopped only after its own thread has spent the 2 seconds.
  EXPECT_EXIT(
      {
        DB_CT_UNIQ_TIMEOUT(2);
        std::atomic<bool> quit{false};
        std::vector<std::thread> busy;
        for (int i = 0; i < 3; ++i)
          busy.emplace_back([&] {
            volatile unsigned long x = 0;
            while (!quit.load()) ++x;
          });
        CtTable *ct = hardCubicGraph(400, 11);
        double start = UTL_TIME_THREAD_CPU();
        int r = DB_CT_UNIQ(ct);
        double used = UTL_TIME_THREAD_CPU() - start;
        quit = true;
        for (auto &t : busy) t.join();
        std::exit(r == 1 && DB_CT_UNIQ_TIMEDOUT() == 1 && used >= 1.9 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// ---- Very large tables -----------------------------------------------------

CtTable *chain(int n) {
  CtTable *ct = DB_CT_CREATE_CT(n, n);
  for (int i = 0; i < n; ++i) {
    DB_CT_CREATE_ELEM_ATOM(ct, i % 7 == 3 ? "O" : "C");
    if (i > 0) DB_CT_CREATE_XBOND(ct, i, i + 1, 1);
  }
  return ct;
}

// -CH2-CH(phenyl)- repeated, without hydrogens: 8 atoms a unit.
CtTable *polystyrene(int units) {
  CtTable *ct = DB_CT_CREATE_CT(units * 8, units * 9);
  int previous = 0;
  for (int u = 0; u < units; ++u) {
    int c1 = DB_CT_CREATE_ELEM_ATOM(ct, "C");
    int c2 = DB_CT_CREATE_ELEM_ATOM(ct, "C");
    if (previous) DB_CT_CREATE_XBOND(ct, previous, c1, 1);
    DB_CT_CREATE_XBOND(ct, c1, c2, 1);
    int ring[6];
    for (int k = 0; k < 6; ++k) ring[k] = DB_CT_CREATE_ELEM_ATOM(ct, "C");
    for (int k = 0; k < 6; ++k) DB_CT_CREATE_XBOND(ct, ring[k], ring[(k + 1) % 6], 4);
    DB_CT_CREATE_XBOND(ct, c2, ring[0], 1);
    previous = c2;
  }
  return ct;
}

TEST_F(UniqTest, TwelveThousandAtomTablesAreNumberedWithinTheirLimit) {
  struct Case {
    const char *name;
    CtTable *(*make)();
  } cases[] = {
      {"chain", [] { return chain(12000); }},
      {"polystyrene", [] { return polystyrene(1500); }},
  };
  std::mt19937 rng(3);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CtTable *a = c.make();
    ASSERT_EQ(a->atomCount, 12000);
    CtTable *b = permutedCopy(a, rng);
    ASSERT_EQ(DB_CT_UNIQ(a), 1);
    EXPECT_EQ(DB_CT_UNIQ_TIMEDOUT(), 0);
    ASSERT_EQ(DB_CT_UNIQ(b), 1);
    EXPECT_EQ(DB_CT_UNIQ_TIMEDOUT(), 0);
    EXPECT_EQ(a->normState, CtNormCanonical);
    EXPECT_TRUE(signature(a) == signature(b));
    DB_CT_DELETE_CT(a);
    DB_CT_DELETE_CT(b);
  }
}

}  // namespace

// ---- Memory running out ------------------------------------------------------

namespace {

TEST_F(UniqTest, RunningOutOfMemoryFailsWithAnErrorAndNoLeak) {
  // Every allocation of a numbering with relative groups fails in turn: the
  // call returns 0 with an error pending (no exception leaves it) and the
  // table is still freed whole.
  bool finished = false;
  for (long k = 0; k < 5000 && !finished; ++k) {
    SCOPED_TRACE(k);
    CtTable *ct = relativeCentres();
    kpxFailNewAt.store(k);
    int ok = DB_CT_UNIQ(ct);
    finished = kpxFailNewAt.exchange(-1) >= 0;
    if (ok == 0) {
      EXPECT_TRUE(UTL_ERROR_IS_SET());
    } else {
      EXPECT_EQ(ok, 1);
    }
    UTL_ERROR_CLEAR();
    DB_CT_DELETE_CT(ct);
  }
  EXPECT_TRUE(finished);
}

}  // namespace

namespace {

TEST_F(UniqTest, RunningOutOfMemoryNamesTheDefinitionListThatGrew) {
  // Failing every allocation in turn reaches the growth of the chirality and
  // the declared-order definition lists, and that failure names its own
  // list. A numbering of more than 4096 atoms before each attempt lets go of
  // the buffers that an earlier run left, so that each list grows again.
  std::vector<const char *> carbons(4100, "C");
  std::vector<Bond> chain;
  for (int a = 1; a < 4100; ++a) chain.push_back({a, a + 1, 1});
  CtTable *large = build(carbons, chain);
  struct Case {
    CtTable *(*make)();
    const char *trace;
  } cases[] = {
      {[] { return halomethane(CtChiralityN); }, "CtUniqAddChiralDef"},
      {markushWithDeclaredOrder, "CtAddBondOrderingDef"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.trace);
    bool named = false, finished = false;
    for (long k = 0; k < 5000 && !finished; ++k) {
      dbCtNoteChange(large);  // numbered again, not answered from its state
      ASSERT_EQ(DB_CT_UNIQ(large), 1);
      CtTable *ct = c.make();
      kpxFailNewAt.store(k);
      int ok = DB_CT_UNIQ(ct);
      finished = kpxFailNewAt.exchange(-1) >= 0;
      for (int t = 0; ok == 0 && t < UTL_ERROR_GET_TRACE_COUNT(); ++t)
        named = named || strcmp(UTL_ERROR_GET_TRACE(t), c.trace) == 0;
      UTL_ERROR_CLEAR();
      DB_CT_DELETE_CT(ct);
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(named);
  }
  DB_CT_DELETE_CT(large);
}

}  // namespace
