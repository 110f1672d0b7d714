// Molecular formula, weight and percent composition, and the formula table's
// user weights.
#include <gtest/gtest.h>

#include <string>

#include "kpxchem.h"
#include "support/heap_checked_test.h"

namespace {

class CtChemTest : public HeapCheckedTest {
 protected:
  void SetUp() override {
    // The composition text is a module buffer that each call replaces: one
    // lives from the first call on, made before the heap is counted.
    // The first read loads the global Markush definitions for the process.
    CtTable *empty = DB_IMPORT_KPX("C");
    DB_CT_CHEM_COMPOSITION(empty, &composition_);
    DB_CT_DELETE_CT(empty);
    HeapCheckedTest::SetUp();
  }
  void TearDown() override {
    for (CtTable *ct : cts_) DB_CT_DELETE_CT(ct);
    HeapCheckedTest::TearDown();
  }
  CtTable *read(const char *text) {
    CtTable *ct = DB_IMPORT_KPX(text);
    EXPECT_NE(ct, nullptr) << text;
    cts_.push_back(ct);
    return ct;
  }
  std::string formula(const char *text) {
    char *out = nullptr;
    EXPECT_EQ(DB_CT_CHEM_FORMULA(read(text), &out), 1) << text;
    return out != nullptr ? out : "<none>";
  }
  std::string compositionOf(const char *text) {
    char *out = nullptr;
    EXPECT_EQ(DB_CT_CHEM_COMPOSITION(read(text), &out), 1) << text;
    return out != nullptr ? out : "<none>";
  }
  char *composition_ = nullptr;
  std::vector<CtTable *> cts_;
};

TEST_F(CtChemTest, FormulaPutsCarbonAndHydrogenFirstAndPseudoRowsLast) {
  struct Case {
    const char *kpx;
    const char *formula;
  } cases[] = {
      {"CH3CH2OH", "C2H6O"},    // explicit hydrogens count
      {"CCO", "C2O"},           // hydrogens that are not drawn do not
      {"CCCCCCCCCCO", "C10O"},  // a count of several digits, one of them 0
      {"Na[+].Cl[-]", "ClNa"},  // symbol order, charges left out
      {"HCl", "HCl"},           // hydrogen right after carbon, also without carbon
      {"CH3H[I=2]", "CH3D"},    // a deuterium has a row of its own
      {"CH3H[I=3]", "CH3T"},
      {"C[I=13]H4", "CH4"},          // other isotopes do not show
      {"C(R1)(X1)X2", "CRX2"},       // R and X groups end the formula
      {"CC{G1:Cl|Br}G1", "C2BrCl"},  // every part of a Markush definition counts
      {"Any", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(formula(c.kpx), c.formula) << c.kpx;
  CtTable *empty = DB_CT_CREATE_CT(0, 0);
  char *out = nullptr;
  EXPECT_EQ(DB_CT_CHEM_FORMULA(empty, &out), 1);
  EXPECT_STREQ(out, "");
  DB_CT_DELETE_CT(empty);
}

TEST_F(CtChemTest, CompositionGivesPercentByWeight) {
  EXPECT_EQ(compositionOf("OH2"), "H 11.19% O 88.81%");
  EXPECT_EQ(compositionOf("CH3CH2OH"), "C 52.14% H 13.13% O 34.73%");
  EXPECT_EQ(compositionOf("CR1"), "C 100.00% R 0.00%");
  EXPECT_EQ(compositionOf("Any"), "");
}

TEST_F(CtChemTest, WeightSumsTheElementAtomsAndUserWeightsReplaceCarbon) {
  double weight = 0;
  ASSERT_EQ(DB_CT_CHEM_WEIGHT(read("CCO"), &weight), 1);
  EXPECT_NEAR(weight, 2 * 12.0107 + 15.9994, 1e-6);
  ASSERT_EQ(DB_CT_CHEM_WEIGHT(read("CC{G1:Cl|Br}G1"), &weight), 1);
  EXPECT_NEAR(weight, 2 * 12.0107 + 35.453 + 79.904, 1e-3);

  EXPECT_EQ(DB_CT_CHEM_SET_ATOMIC_WEIGHT(0, 1.0), 0);
  EXPECT_EQ(DB_CT_CHEM_SET_ATOMIC_WEIGHT(115, 1.0), 0);
  ASSERT_EQ(DB_CT_CHEM_SET_ATOMIC_WEIGHT(6, 12.0), 1);
  ASSERT_EQ(DB_CT_CHEM_WEIGHT(read("CCO"), &weight), 1);
  EXPECT_NEAR(weight, 24.0 + 15.9994, 1e-6);
  EXPECT_EQ(compositionOf("C"), "C 100.00%");
  ASSERT_EQ(DB_CT_CHEM_SET_ATOMIC_WEIGHT(6, 12.0107), 1);  // the setting is process-wide
}

TEST_F(CtChemTest, ReorderTellsWhetherTheRowsOutsideCarbonAndHydrogenAreInSymbolOrder) {
  EXPECT_EQ(DB_CT_CHEM_MF_REORDER(read("NO")), 0);
  EXPECT_EQ(DB_CT_CHEM_MF_REORDER(read("Na[+].Cl[-]")), 1);
  EXPECT_EQ(DB_CT_CHEM_MF_REORDER(read("CH3CH2OH")), 0);
}

TEST_F(CtChemTest, SymbolOrderListsEveryRowOnceInByteOrder) {
  EXPECT_EQ(alphabetize_element_mapping[0], 89);  // Ac
  EXPECT_EQ(alphabetize_element_mapping[1], 47);  // Ag
  EXPECT_EQ(alphabetize_element_mapping[11], CT_CHEM_ROW_BEAD);
  bool seen[CT_CHEM_ROW_COUNT] = {};
  for (short row : alphabetize_element_mapping) {
    ASSERT_TRUE(row >= 1 && row < CT_CHEM_ROW_COUNT);
    EXPECT_FALSE(seen[row]);
    seen[row] = true;
  }
}

}  // namespace
