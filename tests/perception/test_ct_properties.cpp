// Molecular weight, MLOGP and hydrogen-bond donor and acceptor counts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/read_cts_test.h"
#include "support/shared_data.h"

namespace {

class PropertiesTest : public ReadCtsTest {
 protected:
  void SetUp() override {
    // Made once and kept for the process: the global Markush definitions
    // (first read), every MLOGP pattern (hexane reaches them all) with the
    // queries of their NOT= atoms (compiled when first met: the ammonium's
    // by a quaternary nitrogen), the ring patterns of aromatic rings and the
    // formula's weight table.
    for (const char *text : {"CCCCCC", "C[1]:C:C:C:C:C:@1N", "N[+1](C)(C)(C)C"}) {
      CtTable *warm = DB_IMPORT_KPX(text);
      DB_CT_GET_MLOGP(warm);
      double weight = 0.0;
      DB_CT_CHEM_WEIGHT(warm, &weight);
      DB_CT_DELETE_CT(warm);
    }
    ReadCtsTest::SetUp();
  }
  void TearDown() override {
    DB_CT_UTL_FREE_CIP();  // kept between calls by the stereo conversion of the search preparation
    ReadCtsTest::TearDown();
  }
  double atomWeight(const char *symbol) {
    double weight = 0.0;
    EXPECT_EQ(DB_CT_GET_ATOMP_ATOMIC_WEIGHT(&read(symbol)->atoms[0], &weight), 1);
    return weight;
  }
};

// Moriguchi's equation; parameters a case leaves out are 0.
double mlogp(double cx, double no = 0, double prx = 0, double ub = 0, double hb = 0, double pol = 0, double amp = 0,
             double alk = 0, double rng = 0, double qn = 0, double no2 = 0, double ncs = 0, double blm = 0) {
  return -1.041 + 1.244 * std::pow(cx, 0.6) - 1.017 * std::pow(no, 0.9) + 0.406 * prx - 0.145 * std::pow(ub, 0.8) +
         0.511 * hb + 0.268 * pol - 2.215 * amp + 0.912 * alk - 0.392 * rng - 3.684 * qn + 0.474 * no2 + 1.582 * ncs +
         0.773 * blm;
}

TEST_F(PropertiesTest, MlogpEvaluatesTheEquationWithTheCensusAndPatternCounts) {
  struct Case {
    const char *kpx;
    double expected;
  } cases[] = {
      // cx   no  prx ub  hb pol amp alk rng qn no2
      {"C[1]:C:C:C:C:C:@1", mlogp(6, 0, 0, 3)},                                   // six aromatic bonds: UB 3
      {"C[1]:C:C:C[2]:C:C:C:C:C:@2:C:@1", mlogp(10, 0, 0, 5)},                    // 5.5 truncated
      {"C[1]:C:C:C:C:C:@1N(=O)=O", mlogp(6, 3, 4, 3, 0, 1, 0, 0, 0, 0, 1)},       // 3 + 2 - 2
      {"C[1]:C:C:C:C:C:@1N[+](=O)O[-]", mlogp(6, 3, 4, 3, 0, 1, 0, 0, 0, 0, 1)},  // 3 + 1 - 1
      {"CCCCCC", mlogp(6, 0, 0, 0, 0, 0, 0, 1)},                                  // no heteroatom: ALK
      {"CCCCCCO", mlogp(6, 1)},                                                   // the oxygen ends ALK
      {"CI", mlogp(3)},                                                           // iodine counts twice in CX
      {"CXe", mlogp(1)},                                                          // xenon counts nowhere
      {"CC(=O)NC", mlogp(3, 2, 1, 1)},                                            // N-C=O 2, the amide -1
      {"C[1]CCCC@1", mlogp(5, 0, 0, 0, 0, 0, 0, 1, 1)},                           // a five-membered ring
  };
  for (const Case &c : cases) {
    double value = DB_CT_GET_MLOGP(read(c.kpx));
    EXPECT_NEAR(value, c.expected, 1e-9) << c.kpx;
    EXPECT_FALSE(UTL_ERROR_IS_SET()) << c.kpx;
  }
}

TEST_F(PropertiesTest, MlogpOfAnRGroupFailsWithAnErrorPending) {
  EXPECT_EQ(DB_CT_GET_MLOGP(read("CCR1")), -1.0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_ATYPE"));
  ASSERT_EQ(UTL_ERROR_GET_TRACE_COUNT(), 1);
  EXPECT_STREQ(UTL_ERROR_GET_TRACE(0), "DB_CT_GET_MLOGP (1)");
}

// A nitrogen with two singly bonded oxygens takes 1 from an unsaturation of
// 0: it counts as 0, so the value stays a number.
TEST_F(PropertiesTest, MlogpTakesANegativeUnsaturationAsZero) {
  double value = DB_CT_GET_MLOGP(read("CN(O)O"));
  EXPECT_TRUE(std::isfinite(value));
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST_F(PropertiesTest, WeightCountsPresentAtomsAndEveryMarkushPart) {
  double c = atomWeight("C"), h = atomWeight("H"), cl = atomWeight("Cl"), br = atomWeight("Br");
  struct Case {
    const char *kpx;
    double weight;
  } cases[] = {
      {"C[1]:C:C:C:C:C:@1C", 7 * c},
      {"C[1]H:CH:CH:CH:CH:C:@1CH3", 7 * c + 8 * h},
      {"CC{G1:Cl|Br}G1", 2 * c + cl + br},  // both alternatives add
  };
  for (const Case &k : cases) EXPECT_NEAR(DB_CT_GET_MOL_WEIGHT(read(k.kpx)), k.weight, 1e-9) << k.kpx;
  CtTable *empty = DB_CT_CREATE_CT(0, 0);
  EXPECT_EQ(DB_CT_GET_MOL_WEIGHT(empty), 0.0);
  DB_CT_DELETE_CT(empty);
}

TEST_F(PropertiesTest, WeightWithAnErrorPendingSaysSoOnceAndStillWeighs) {
  CtTable *ct = read("C[1]H:CH:CH:CH:CH:C:@1CH3");
  double expected = DB_CT_GET_MOL_WEIGHT(ct);
  UTL_ERROR_SET("DB_CT", "SCHEMA", "ERROR", "NON_SIMPLE", "caller");
  testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_GET_MOL_WEIGHT(ct), expected);
  std::string text = testing::internal::GetCapturedStderr();
  size_t notices = 0;
  for (size_t at = text.find("called with error already set"); at != std::string::npos;
       at = text.find("called with error already set", at + 1))
    ++notices;
  EXPECT_EQ(notices, 1u) << text;
  EXPECT_TRUE(UTL_ERROR_IS("NON_SIMPLE"));  // the caller's error is left as it was
  UTL_ERROR_CLEAR();
}

TEST_F(PropertiesTest, DonorsNeedADrawnHydrogen) {
  struct Case {
    const char *kpx;
    int donors, acceptors;
  } cases[] = {
      {"CH3OH", 1, 1},
      {"CO", 0, 1},
      {"CC(=O)NH2", 1, 2},
      {"C{G1:OH|N}G1", 1, 2},  // the parts of a Markush definition count too
  };
  for (const Case &c : cases) {
    int donors = -1, acceptors = -1;
    EXPECT_EQ(DB_CT_GET_DONOR_ACCEPTOR_COUNTS(read(c.kpx), &donors, &acceptors), 1);
    EXPECT_EQ(donors, c.donors) << c.kpx;
    EXPECT_EQ(acceptors, c.acceptors) << c.kpx;
  }
}

TEST_F(PropertiesTest, RealMoleculesWeighAsTheirFormulaAndHaveAFiniteMlogp) {
  const char kSet[] = "wehi10k.kpx";
  KPX_SKIP_WITHOUT_SHARED_DATA(kSet);
  int checked = 0;
  for (const std::string &line : kpxtest::sharedDataLines(kSet)) {
    CtTable *ct = DB_IMPORT_KPX(line.c_str());
    if (ct == nullptr) continue;
    double formulaWeight = -1.0;
    EXPECT_EQ(DB_CT_CHEM_WEIGHT(ct, &formulaWeight), 1) << line;
    EXPECT_NEAR(DB_CT_GET_MOL_WEIGHT(ct), formulaWeight, 1e-6) << line;
    double mlogp = DB_CT_GET_MLOGP(ct);
    EXPECT_TRUE(std::isfinite(mlogp)) << line;
    EXPECT_FALSE(UTL_ERROR_IS_SET()) << line;
    UTL_ERROR_CLEAR();
    DB_CT_DELETE_CT(ct);
    ++checked;
  }
  EXPECT_GT(checked, 9000);
}

}  // namespace
