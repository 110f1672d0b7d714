// The SMILES writer: atom and bond texts, ring closures, the stereo marks in the written order,
// and direction marks read back into N/I values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "test_ct_kpx_util.h"

namespace {

using kpxgen::build;
using kpxgen::take;

class SmilesTest : public kpxgen::KpxGenTest {};

std::string smilesOf(const char *kpx, int mode = 1) {
  CtTable *ct = DB_IMPORT_KPX(kpx);
  if (ct == nullptr) return "<PARSE>";
  std::string text = take(DB_CT_SMILES_GENERATE(ct, mode));
  DB_CT_DELETE_CT(ct);
  return text;
}

TEST_F(SmilesTest, WritesAtomsBondsAndSuffixes) {
  struct Case {
    const char *kpx;
    int mode;
    const char *smiles;
  } cases[] = {
      {"C[1]H2CH2CH2CH2CH2CH2@1", 1, "C1CCCCC1"},
      {"N[+1]H4", 1, "[NH4+]"},
      {"O[-2]", 1, "[O-2]"},
      {"C[I=13]H4", 1, "[13CH4]"},
      {"H[I=2]", 1, "[2H]"},
      {"CH3OH<regid=X1;name=methanol>", 1, "CO X1"},
      {"CH3OH<name=\"methanol\">", 1, "CO methanol"},
      {"C[s=R]H(F)(Cl)CH3", 2, "{R}C(F)(Cl)C"},
      {"CH3CH=[S=T]CHCH3", 2, "CC{E}=CC"},  // converted to CIP form first,
      {"C[1]H:CH:CH:CH:CH:CH:@1", 1, "c1ccccc1"},
      // hypervalent atoms are bracketed, or a reader would add hydrogens
      {"ClICl", 1, "Cl[I]Cl"},
      {"CH3S(=O)(=O)CH3", 1, "CS(=O)(=O)C"},
  };
  for (const Case &c : cases) EXPECT_EQ(smilesOf(c.kpx, c.mode), c.smiles) << c.kpx;
}

TEST_F(SmilesTest, BondWithoutTypeTermIsTilde) { EXPECT_EQ(smilesOf("C~C"), "C~C"); }

TEST_F(SmilesTest, TenthRingClosureIsPercentTenAtBothAtoms) {
  // atom 1 closes a ring with each of atoms 3 to 12 of the chain 1..12
  std::vector<kpxgen::Bond> bonds;
  for (int a = 1; a < 12; ++a) bonds.push_back({a, a + 1, 1});
  for (int a = 3; a <= 12; ++a) bonds.push_back({1, a, 1});
  CtTable *ct = build(std::vector<const char *>(12, "C"), bonds);
  const std::string text = take(DB_CT_SMILES_GENERATE(ct, 0));
  EXPECT_EQ(text.find("%10"), text.find("[C]%10") + 3) << text;
  EXPECT_NE(text.rfind("%10"), text.find("%10")) << text;
  EXPECT_EQ(text.find("%11"), std::string::npos) << text;
  DB_CT_DELETE_CT(ct);
}

// Each ring-closure number of a SMILES text outside brackets, in text order.
std::vector<int> closureNumbers(const std::string &text) {
  std::vector<int> numbers;
  bool bracket = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[' || c == ']') bracket = c == '[';
    if (bracket) continue;
    if (c == '%' && i + 2 < text.size()) {
      numbers.push_back(std::stoi(text.substr(i + 1, 2)));
      i += 2;
    } else if (c >= '0' && c <= '9') {
      numbers.push_back(c - '0');
    }
  }
  return numbers;
}

TEST_F(SmilesTest, ClosuresPastTheNinetyNinthTakeNumbersAlreadyClosed) {
  // 120 cyclopropanes in a chain: every ring closes before the next opens.
  std::string kpx;
  for (int r = 1; r <= 120; ++r) kpx += "C[" + std::to_string(r) + "]CC@" + std::to_string(r);
  const std::string text = smilesOf(kpx.c_str(), 0);
  std::vector<int> numbers = closureNumbers(text);
  ASSERT_EQ(numbers.size(), 240u) << text;
  std::vector<bool> open(100, false);
  for (int n : numbers) {
    ASSERT_TRUE(n >= 1 && n <= 99) << text;  // "%100" would read as 10 and 0
    open[static_cast<size_t>(n)] = !open[static_cast<size_t>(n)];
  }
  for (bool o : open) EXPECT_FALSE(o) << text;
  EXPECT_EQ(numbers[196], 99) << "the first 99 keep their own numbers";
  EXPECT_EQ(numbers[198], 1) << "the 100th takes the first number closed";

  // Atom 1 opens 100 rings at once: more than the numbers there are.
  std::vector<kpxgen::Bond> bonds;
  for (int a = 1; a < 102; ++a) bonds.push_back({a, a + 1, 1});
  for (int a = 3; a <= 102; ++a) bonds.push_back({1, a, 1});
  CtTable *ct = build(std::vector<const char *>(102, "C"), bonds);
  EXPECT_EQ(DB_CT_SMILES_GENERATE(ct, 0), nullptr);
  EXPECT_TRUE(UTL_ERROR_IS("TOO_MANY_RING_CLOSURES"));
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(ct);
}

TEST_F(SmilesTest, StereoDoubleBondAtFourNeighbourEndFails) {
  CtTable *ct = DB_IMPORT_KPX("C(F)(Cl)(Br)=[S=N]CHCl");
  ASSERT_NE(ct, nullptr);
  testing::internal::CaptureStderr();
  char *text = DB_CT_SMILES_GENERATE(ct, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text, nullptr);
  EXPECT_NE(err.find("Incorrect stereo definition on bond 4 in dbCtSmilesStereoIsomeric\n"), std::string::npos) << err;
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(ct);
}

TEST_F(SmilesTest, ChiralityMarkFollowsTheWrittenOrder) {
  CtTable *ct = DB_IMPORT_KPX("C[s=S]H(NH2)(CH3)C(=O)OH");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(take(DB_CT_SMILES_GENERATE(ct, 1)), "[C@H](N)(C)C(=O)O");
  // Hydrogens moved last swap the stored N/I value; the mark must not change.
  ASSERT_EQ(DB_CT_REORDER_HATOMS(ct), 1);
  EXPECT_EQ(take(DB_CT_SMILES_GENERATE(ct, 1)), "[C@H](N)(C)C(=O)O");
  DB_CT_DELETE_CT(ct);
  // the centre reached from its neighbour, and through a ring closure
  EXPECT_EQ(smilesOf("NH2C[s=S]H(CH3)C(=O)OH"), "N[C@@H](C)C(=O)O");
  EXPECT_EQ(smilesOf("C[1]H2CH2C[s=R]H(F)CH2C(=O)CH2@1"), "C1C[C@@H](F)CC(=O)C1");
}

// Direction marks read from a written text, as if each marked bond were written from its
// lower-numbered atom (the writer uses the other character from the higher end).
std::vector<int> marksOfText(CtTable *ct, const std::string &text, const std::vector<std::pair<int, int>> &written) {
  std::vector<int> marks((size_t)DB_CT_CT_GET_BOND_COUNT(ct) + 1, 0);
  size_t at = 0;
  for (const auto &fromTo : written) {
    at = text.find_first_of("/\\", at);
    EXPECT_NE(at, std::string::npos) << text;
    if (at == std::string::npos) break;
    int mark = text[at++] == '/' ? 2 : 1;
    if (fromTo.first > fromTo.second) mark = 3 - mark;
    marks[(size_t)DB_CT_UTL_GET_BONDID(ct, fromTo.first, fromTo.second)] = mark;
  }
  return marks;
}

int firstStereo(CtTable *ct, int bond) {
  int value = 0;
  if (!DB_CT_GET_BOND_ATTR(ct, bond, CtBondStereo, &value)) UTL_ERROR_CLEAR();
  return value;
}

TEST_F(SmilesTest, DirectionMarksReadBackIntoTheStoredValues) {
  struct Case {
    const char *kpx;
    const char *smiles;
    std::vector<std::pair<int, int>> markedBonds;  // (from, to) atoms as written, 1-based
  } cases[] = {
      {"FCH=[S=E]CHF", "F/C=C/F", {{1, 2}, {4, 6}}},
      {"FCH=[S=Z]CHF", "F/C=C\\F", {{1, 2}, {4, 6}}},
      // two marked bonds are written from their higher-numbered atom; read elsewhere as Z
      {"C[1](CH2C(=[S=Z]CHCl)CH2CH=@1)CH3", "C1(=CC\\C(=C\\Cl)\\C1)C", {{9, 5}, {6, 8}, {5, 2}}},
      // a ring atom whose other bonds are aromatic carries its mark on them (one as a ring closure)
      {"S[1]:CH:CH:N(:C:@1=[S=E]NCH3)CH3", "s/1ccn(\\c1=N/C)C", {{1, 7}, {6, 7}, {8, 9}}},
      {"S[1]:CH:CH:N(:C:@1=[S=Z]NCH3)CH3", "s/1ccn(\\c1=N\\C)C", {{1, 7}, {6, 7}, {8, 9}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kpx);
    CtTable *ct = DB_IMPORT_KPX(c.kpx);
    ASSERT_NE(ct, nullptr);
    const std::string text = take(DB_CT_SMILES_GENERATE(ct, 1));
    EXPECT_EQ(text, c.smiles);
    std::vector<int> stored;
    for (int b = 1; b <= DB_CT_CT_GET_BOND_COUNT(ct); ++b) stored.push_back(firstStereo(ct, b));
    std::vector<int> marks = marksOfText(ct, text, c.markedBonds);
    for (int b = 1; b <= DB_CT_CT_GET_BOND_COUNT(ct); ++b)
      if (stored[(size_t)b - 1] != 0) DB_CT_UTL_SUB_BOND_ATTR(ct, b, CtBondStereo);
    EXPECT_EQ(DB_CT_SMILES_ADD_STEREO_TO_CT(ct, marks.data()), 1);
    for (int b = 1; b <= DB_CT_CT_GET_BOND_COUNT(ct); ++b) EXPECT_EQ(firstStereo(ct, b), stored[(size_t)b - 1]) << b;
    DB_CT_DELETE_CT(ct);
  }
}

TEST_F(SmilesTest, LeftOverMarkFails) {
  CtTable *ct = DB_IMPORT_KPX("CCC");
  ASSERT_NE(ct, nullptr);
  int marks[] = {0, 2, 0};
  testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_SMILES_ADD_STEREO_TO_CT(ct, marks), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Stereo values for bonds  1, unused in DB_CT_SMILES_ADD_STEREO_TO_CT\n");
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(ct);
}

TEST_F(SmilesTest, DefaultValences) {
  EXPECT_EQ(DB_CT_SMILES_GET_ATOM_VALENS(6), 4);
  EXPECT_EQ(DB_CT_SMILES_GET_ATOM_VALENS(8), 2);
  EXPECT_EQ(DB_CT_SMILES_GET_ATOM_VALENS(0), -100);
  EXPECT_EQ(DB_CT_SMILES_GET_ATOM_VALENS(110), -100);
}

}  // namespace
