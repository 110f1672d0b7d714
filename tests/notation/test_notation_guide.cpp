// docs/notation.md read as a test: every KPX text of its tables and of its
// file example is read, the counts and messages it states are the reader's,
// its ten structures give the SMILES and formula it shows, and what its
// "what it is" column says of a structure is checked below, text by text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/guide_reader.h"

namespace {

using kpxtest::Guide;
using kpxtest::GuideTable;

Guide readGuide() { return kpxtest::readGuide("notation.md"); }

std::string unquote(const std::string &cell) { return kpxtest::guideUnquote(cell); }

// The guide's counts: "n" for one table, "a, b" for a mixture's children,
// "a + b -> c" for a reaction's parts.
std::string partCounts(CtTable *ct, bool atoms) {
  // Atoms or bonds are chosen once here, so both guide columns go through the same layout code:
  // CC+O->CCO gives "2 + 1 -> 3" for atoms and "1 + 0 -> 2" for bonds.
  auto count = [atoms](CtTable *t) {
    return std::to_string(atoms ? DB_CT_CT_GET_ATOM_COUNT(t) : DB_CT_CT_GET_BOND_COUNT(t));
  };
  if (ct->childCount == 0) return count(ct);
  char *err = nullptr;
  int reactants = DB_CT_RXN_GET_REACTANTS_COUNT(ct, &err);
  // The reactant count is asked of mixtures too, so a table is taken for a reaction only when the
  // count is not negative, the attribute exists and no message came back. Whatever error the
  // question left is then cleared, so that it does not reach later calls.
  bool reaction = reactants >= 0 && DB_CT_CT_ATTR_EXISTS(ct, CtCtNumReactants) && err == nullptr;
  UTL_ERROR_CLEAR();
  std::string out;
  for (int c = 0; c < ct->childCount; ++c) {
    // The arrow replaces the plus before the first product. With no reactants it comes before the
    // first child without a leading space, so ->C gives "-> 1".
    if (reaction && c == reactants) out += c == 0 ? "-> " : " -> ";
    else if (c > 0) out += reaction ? " + " : ", ";
    out += count(ct->children[c]);
  }
  // Without products the loop ends before the index reaches the reactant count, so the arrow has
  // to be added here.
  if (reaction && reactants == ct->childCount) out += " ->";
  return out;
}

// Atom numbers passed to the calls start at 1, while ct->atoms starts at 0. A missing charge
// records a test failure and yields 0; the comparison operator is handed back only when op is
// given.
int charge(CtTable *ct, int atom, int *op = nullptr) {
  int value = 0, compare = -1;
  EXPECT_TRUE(DB_CT_GET_ANY_ATOM_ATTR(ct, atom, CtAtomFormalCharge, &value, &compare));
  if (op) *op = compare;
  return value;
}

// The fallback to an empty string matters because a std::string must not be built from a null
// pointer; the failed call is already recorded by then.
std::string formula(CtTable *ct) {
  char *text = nullptr;
  EXPECT_TRUE(DB_CT_CHEM_FORMULA(ct, &text));
  return text ? text : "";
}

// Gives the atomic number, for example 17 for the chlorine of CH3Cl.
int element(CtTable *ct, int atom) {
  int z = 0;
  EXPECT_TRUE(DB_CT_GET_ANY_ATOM_ATTR(ct, atom, CtAtomValue, &z));
  return z;
}

// The mask must match exactly: a bond that may be single or double, as in C-=C, carries both bits
// and counts as neither.
int bondMaskCount(CtTable *ct, unsigned mask) {
  int n = 0;
  for (int b = 1; b <= ct->bondCount; ++b) n += DB_CT_GET_BOND_SIMPLETYPE(ct, b) == mask;
  return n;
}

std::string ctText(CtTable *ct, int type) {
  char *text = nullptr;
  EXPECT_TRUE(DB_CT_GET_CT_ATTR(ct, type, &text));
  return text ? text : "";
}

// What the "what it is" column says, for the texts where it says more than
// the counts.
using Fact = std::function<void(CtTable *)>;
// The keys must equal the guide's texts character for character once unquoted. A key that the
// guide does not contain makes the first test fail at its end, so entries change together with the
// guide.
const std::map<std::string, Fact> &facts() {
  static const std::map<std::string, Fact> table = {
      {"CH3CH2OH", [](CtTable *ct) { EXPECT_EQ(formula(ct), "C2H6O"); }},
      {"CCO", [](CtTable *ct) { EXPECT_EQ(formula(ct), "C2O"); }},
      {"OH2", [](CtTable *ct) { EXPECT_EQ(formula(ct), "H2O"); }},
      {"CH3Cl", [](CtTable *ct) { EXPECT_EQ(element(ct, 5), 17); }},
      {"CHe", [](CtTable *ct) { EXPECT_EQ(element(ct, 2), 2); }},
      {"CH3C(=O)OH", [](CtTable *ct) { EXPECT_NE(DB_CT_UTL_GET_BONDID(ct, 5, 6), 0); }},  // C2 (atom 5) = O (6)
      {"CH2=CH2", [](CtTable *ct) { EXPECT_EQ(bondMaskCount(ct, CtBondMaskDouble), 1); }},
      {"CH#CH", [](CtTable *ct) { EXPECT_EQ(bondMaskCount(ct, CtBondMaskTriple), 1); }},
      {"C-=C", [](CtTable *ct) { EXPECT_EQ(DB_CT_GET_BOND_SIMPLETYPE(ct, 1), (unsigned)(CtBondMaskSingle | CtBondMaskDouble)); }},
      {"C~C", [](CtTable *ct) { EXPECT_EQ(DB_CT_GET_BOND_SIMPLETYPE(ct, 1), 0xFFu); }},
      {"CC.CC", [](CtTable *ct) { EXPECT_EQ(DB_CT_UTL_GET_BONDID(ct, 2, 3), 0); }},
      {"C[1]H2CH2CH2@1", [](CtTable *ct) { EXPECT_NE(DB_CT_UTL_GET_BONDID(ct, 7, 1), 0); }},
      {"C[1]CC[1]CC@1", [](CtTable *ct) {
         // Label 1 is given to atom 1 and again to atom 3. The closure on atom 5 must bind to the
         // latest holder, atom 3, and not to atom 1.
         EXPECT_NE(DB_CT_UTL_GET_BONDID(ct, 5, 3), 0);
         EXPECT_EQ(DB_CT_UTL_GET_BONDID(ct, 5, 1), 0);
       }},
      {"C[1]H:CH:CH:CH:CH:CH:@1", [](CtTable *ct) { EXPECT_EQ(bondMaskCount(ct, CtBondMaskAromatic), 6); }},
      {"C[1]:C:C:C:C:C:@1", [](CtTable *ct) { EXPECT_EQ(bondMaskCount(ct, CtBondMaskAromatic), 6); }},
      {"C[+2]", [](CtTable *ct) { EXPECT_EQ(charge(ct, 1), 2); }},
      {"C[-]", [](CtTable *ct) { EXPECT_EQ(charge(ct, 1), -1); }},
      {"C[charge=-1]", [](CtTable *ct) { EXPECT_EQ(charge(ct, 1), -1); }},
      {"N[+]H4", [](CtTable *ct) {
         // The formula shows no charge, so the charge needs its own check.
         EXPECT_EQ(charge(ct, 1), 1);
         EXPECT_EQ(formula(ct), "H4N");
       }},
      {"C[I=13]H4", [](CtTable *ct) {
         int mass = 0;
         EXPECT_TRUE(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomIsotope, &mass));
         EXPECT_EQ(mass, 13);
       }},
      {"C[charge>=1]", [](CtTable *ct) {
         // Starting at -1 shows that the operator was really filled in: the value 1 and the "at
         // least" comparison come back separately.
         int op = -1;
         EXPECT_EQ(charge(ct, 1, &op), 1);
         EXPECT_EQ(op, QueryCompareGe);
       }},
      {"C[R]C", [](CtTable *ct) {
         // The ring term belongs only to the atom it is written after, so the second carbon must
         // not have it.
         EXPECT_TRUE(DB_CT_ANY_ATOM_ATTR_EXISTS(ct, 1, CtAtomMustBeInRing));
         EXPECT_FALSE(DB_CT_ANY_ATOM_ATTR_EXISTS(ct, 2, CtAtomMustBeInRing));
       }},
      {"NH2C[s=S]H(CH3)C(=O)OH", [](CtTable *ct) {
         // Hydrogens written in the text are numbered as atoms: N is 1, its hydrogens 2 and 3, so
         // the centre is atom 4.
         int value = 0;
         EXPECT_TRUE(DB_CT_GET_ANY_ATOM_ATTR(ct, 4, CtAtomChirality, &value));
         EXPECT_EQ(value, CtChiralityS);
       }},
      {"CH3CH=[S=T]CHCH3", [](CtTable *ct) {
         // The first CH3 takes atoms 1 to 4 and the next CH atoms 5 and 6, so the double bond
         // joins 5 and 7.
         int value = 0;
         EXPECT_TRUE(DB_CT_GET_BOND_ATTR(ct, DB_CT_UTL_GET_BONDID(ct, 5, 7), CtBondStereo, &value));
         EXPECT_EQ(value, CtBondStereoT);
       }},
      {"Na[+].Cl[-]", [](CtTable *ct) {
         EXPECT_EQ(charge(ct, 1), 1);
         EXPECT_EQ(charge(ct, 2), -1);
       }},
      {"CCO<name=ethanol;regid=X1>", [](CtTable *ct) {
         // Names come back in capitals, whatever the case in the text.
         EXPECT_EQ(ctText(ct, CtCtName), "ETHANOL");
         EXPECT_EQ(ctText(ct, CtCtRegId), "X1");
       }},
      {"<name=mix>CCO<name=ethanol>O<name=water>", [](CtTable *ct) {
         // A block before the first component names the container; a block after a component names
         // that child.
         EXPECT_EQ(ctText(ct, CtCtName), "MIX");
         EXPECT_EQ(ctText(ct->children[0], CtCtName), "ETHANOL");
         EXPECT_EQ(ctText(ct->children[1], CtCtName), "WATER");
       }},
      {"C C", [](CtTable *ct) { EXPECT_NE(DB_CT_UTL_GET_BONDID(ct, 1, 2), 0); }},
      {"CC<coord2d=(0,0),(1.5,0)>", [](CtTable *ct) {
         double *points = nullptr;
         int n = 0;
         // A fatal assertion leaves only this lambda, so the points are not read when absent and
         // the caller still deletes the table.
         ASSERT_NE(DB_CT_GET_CT_ATTR(ct, CtCtCoord2d, &points, &n), 0);
         ASSERT_EQ(n, 2);
         EXPECT_EQ(points[3], 1.5);  // three numbers a point, z 0 in 2D
       }},
      {"CC<coord3d=(0,0,0),(1.5,0,0)>", [](CtTable *ct) {
         double *points = nullptr;
         int n = 0;
         ASSERT_NE(DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &points, &n), 0);
         ASSERT_EQ(n, 2);
         EXPECT_EQ(points[3], 1.5);
       }},
      {"CG1{G1:C,N}", [](CtTable *ct) {
         EXPECT_EQ(DB_CT_GET_ATOM_CLASS(ct, 2), CtAtomMarkushRef);
         // The reference is tied to its definition, whether that stands after the atom or, as in
         // the next entry, before it; CG9 below, with no definition, keeps a null pointer.
         EXPECT_NE(ct->atoms[1].markushDef, nullptr);
       }},
      {"{G1:C,N}CG1", [](CtTable *ct) { EXPECT_NE(ct->atoms[1].markushDef, nullptr); }},
      {"CHet", [](CtTable *ct) { EXPECT_NE(ct->atoms[1].markushDef, nullptr); }},
      {"C{{C,N}}O", [](CtTable *ct) { EXPECT_EQ(DB_CT_GET_ATOM_CLASS(ct, 2), CtAtomMarkushRef); }},
      {"CR1", [](CtTable *ct) {
         EXPECT_EQ(DB_CT_GET_ATOM_CLASS(ct, 2), CtAtomRGroup);
         EXPECT_EQ(ct->atoms[1].classValue.number, 1);
       }},
      {"CG9", [](CtTable *ct) { EXPECT_EQ(ct->atoms[1].markushDef, nullptr); }},
      {"C[c=Y]CO", [](CtTable *ct) { EXPECT_EQ(ct->atoms[0].cover, CtCoverY); }},
      {"C[N]CO", [](CtTable *ct) { EXPECT_EQ(ct->atoms[0].nonCovering, 1); }},
      {"C[1;c=Y:charge=1]", [](CtTable *ct) {
         EXPECT_EQ(ct->atoms[0].cover, CtCoverY);
         EXPECT_EQ(charge(ct, 1), 1);
       }},
      {"CC+O->CCO", [](CtTable *ct) { EXPECT_EQ(ct->childCount, 3); }},
      {"->C", [](CtTable *ct) { EXPECT_EQ(ct->childCount, 1); }},
  };
  return table;
}

// The caller owns the table and must delete it. On null the failure is already recorded, so
// callers just go on to the next text.
CtTable *read(const std::string &text) {
  char *message = nullptr;
  char *marked = nullptr;
  CtTable *ct = DB_IMPORT_KPX_WERR(text.c_str(), &message, &marked);
  if (ct == nullptr) ADD_FAILURE() << text << ": " << (message ? message : "(no message)");
  return ct;
}

TEST(NotationGuide, EveryExampleReadsAsTheGuideSays) {
  Guide guide = readGuide();
  std::vector<std::string> checked;
  int examples = 0, refusals = 0, structures = 0;
  for (const GuideTable &table : guide.tables) {
    // Tables are recognised by their header words alone, and others are skipped silently; the
    // minimum counts at the end catch a renamed header.
    if (table.header.size() < 2 || (table.header[0] != "KPX" && table.header[1] != "KPX"))
      continue;
    for (const std::vector<std::string> &row : table.rows) {
      ASSERT_EQ(row.size(), table.header.size()) << row[0];
      if (table.header[0] == "KPX" && table.header[1] == "atoms") {
        std::string text = unquote(row[0]);
        SCOPED_TRACE(text);
        ++examples;
        CtTable *ct = read(text);
        if (ct == nullptr) continue;
        EXPECT_EQ(partCounts(ct, true), row[1]);
        EXPECT_EQ(partCounts(ct, false), row[2]);
        auto fact = facts().find(text);
        // Texts without a fact are checked for their counts only.
        if (fact != facts().end()) {
          fact->second(ct);
          checked.push_back(text);
        }
        DB_CT_DELETE_CT(ct);
      } else if (table.header[0] == "KPX" && table.header[1] == "reader") {
        std::string text = unquote(row[0]);
        SCOPED_TRACE(text);
        ++refusals;
        char *message = nullptr;
        char *marked = nullptr;
        // The cell is compared with its backquotes still on; a row naming anything else is read
        // with DB_IMPORT_KPX_WERR.
        CtTable *ct = row[1] == "`DB_IMPORT_KPX_VALID`" ? DB_IMPORT_KPX_VALID(text.c_str(), &message, &marked)
                                                        : DB_IMPORT_KPX_WERR(text.c_str(), &message, &marked);
        EXPECT_EQ(ct, nullptr);
        // Normally null here; this frees the table when a text that should be refused was
        // accepted.
        DB_CT_DELETE_CT(ct);
        std::string said = message ? message : "";
        while (!said.empty() && said.back() == '\n') said.pop_back();
        EXPECT_EQ(said, row[2]);
      } else if (table.header[0] == "Structure") {
        std::string text = unquote(row[1]);
        SCOPED_TRACE(text);
        ++structures;
        CtTable *ct = read(text);
        if (ct == nullptr) continue;
        EXPECT_EQ(formula(ct), row[3]);
        char *smiles = DB_CT_SMILES_GENERATE(ct, 1);
        // The text is copied into a string for the comparison, so it can be freed right after.
        EXPECT_EQ(smiles ? std::string(smiles) : std::string(), row[2]);
        UTL_DMEM_FREE(smiles, __FILE__, __LINE__);
        DB_CT_DELETE_CT(ct);
      }
    }
  }
  // The guide has every kind of table, ten structures, and each text the
  // facts above speak of.
  EXPECT_GT(examples, 30);
  EXPECT_GT(refusals, 5);
  EXPECT_EQ(structures, 10);
  for (const auto &fact : facts())
    EXPECT_NE(std::find(checked.begin(), checked.end(), fact.first), checked.end()) << fact.first << " not in the guide";
  // Errors left pending by the refused texts must not reach the next test.
  UTL_ERROR_CLEAR();
}

// The file example: continued lines make one text each.
TEST(NotationGuide, ContinuedLinesOfTheFileExampleMakeOneTextEach) {
  Guide guide = readGuide();
  std::vector<kpxtest::GuideBlock> kpxBlocks = guide.blocksOf("kpx");
  ASSERT_EQ(kpxBlocks.size(), 1u);
  FILE *file = tmpfile();
  ASSERT_NE(file, nullptr);
  fputs(kpxBlocks[0].body.c_str(), file);
  // The stream must be repositioned between writing and reading.
  rewind(file);
  std::vector<std::string> texts;
  char *line = nullptr;
  while (UTL_SCAN_GETS(file, "\\", nullptr, &line) >= 0) texts.push_back(line);
  fclose(file);
  // Fatal, because texts[0] is used below.
  ASSERT_EQ(texts, (std::vector<std::string>{"CH3CH2CH2CH2CH2CH2OH", "C[1]H:CH:CH:CH:CH:CH:@1"}));
  CtTable *hexanol = read(texts[0]);
  ASSERT_NE(hexanol, nullptr);
  // Six carbons, fourteen hydrogens and one oxygen make 21.
  EXPECT_EQ(hexanol->atomCount, 21);
  EXPECT_EQ(formula(hexanol), "C6H14O");
  DB_CT_DELETE_CT(hexanol);
}

}  // namespace
