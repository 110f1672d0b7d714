// Reagent texts: the import rewrite, the attribute-block normalisation and
// the replacement of R atoms by the open-valence attribute.
#include <gtest/gtest.h>

#include <string>

#include "cct_gen_test_support.h"

namespace {

using CctRtov = CctGenTest;

// Takes over ct and frees the generated text itself, so an import result can be passed straight in
// but must not be used afterwards. A null table, or one that yields no text, comes out as
// "(null)", which turns a failed import into a readable mismatch.
std::string written(CtTable *ct) {
  char *text = ct != nullptr ? DB_CT_KPX_GENERATE(ct) : nullptr;
  std::string out = text != nullptr ? text : "(null)";
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  DB_CT_DELETE_CT(ct);
  return out;
}

TEST_F(CctRtov, ImportReadsAttachmentsOneToEightAsRAtomsAndTheFirstWeightKeyAsMolw) {
  struct Case {
    const char *text;
    const char *expected;  // as written after the full rewrite
  } cases[] = {
      {"CCA1", "CCR1"},
      {"CCA9", "CCA9"},
      {"CA12", "CR12"},
      {"CA8", "CR8"},
      {"CC<MW=30;MW=31>", "CC<MOLW=30;MW=31>"},
      // Quoted values and names are not atoms; an atom term is no attribute key.
      {"CCA1<NOTE=\"A1 MW=2\";KEY=A2>", "CCR1<NOTE=\"A1 MW=2\";KEY=A2>"},
  };
  for (const Case &c : cases) EXPECT_EQ(written(DB_CT_CCT_IMPORT_KPX(c.text)), c.expected) << c.text;
  char *message = nullptr, *marked = nullptr;
  // Unlike the plain import, this variant rewrites A1 to R1 but leaves the first MW key as it is.
  EXPECT_EQ(written(DB_CT_CCT_IMPORT_KPX_WERR("CCA1<MW=30;MW=31>", &message, &marked)), "CCR1<MW=30;MW=31>");
  // Unreadable text gives null and a message through the out-parameter, while the global error
  // state stays clear.
  EXPECT_EQ(DB_CT_CCT_IMPORT_KPX_WERR("CC(", &message, &marked), nullptr);
  EXPECT_NE(message, nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST_F(CctRtov, FixKpxQuotesValuesAndDropsOrKeepsTheBlock) {
  struct Case {
    const char *text;
    int keepAttrs;
    const char *expected;
  } cases[] = {
      {"CC<name=abc;flag=;n=\"x\">", 1, "CC<name=\"abc\";flag;n=\"x\">"},
      {"CC<name=abc;flag=;n=\"x\">", 0, "CC"},
      {"CCO", 0, "CCO"},
      {"CCO", 1, "CCO"},
      {"C[n=\"a<b\"]C", 0, "C[n=\"a<b\"]C"},
      {"C[n=\"a<b\"]C<k=v=w>", 1, "C[n=\"a<b\"]C<k=\"v=w\">"},
  };
  // A "<" inside a quoted bracket value does not open the attribute block, and the first "=" of an
  // entry splits it, so k=v=w becomes k="v=w".
  for (const Case &c : cases) EXPECT_EQ(take(DB_CT_CCT_FIX_KPX(c.text, c.keepAttrs)), c.expected) << c.text;
}

// V lists the R atoms' neighbours in order of R number, counted after the R atoms are gone. In
// R2CCCR1 the neighbour of R1 moves from atom 4 to 3 and that of R2 from 2 to 1, hence V=3,1. A
// reagent index of 0 writes no CS_IDX.
TEST_F(CctRtov, ConvertReplacesRAtomsByTheOpenValenceAttribute) {
  struct Case {
    const char *text;
    int keepAttrs, reagentIndex;
    const char *expected;
  } cases[] = {
      {"NCC(=O)R1", 0, 0, "NCC=O<V=3>"},
      {"NCC(=O)R1", 0, 5, "NCC=O<V=3;CS_IDX=5>"},
      {"NCC(=O)R1<NAME=abc>", 1, 0, "NCC=O<name=\"abc\";V=3>"},
      {"NCC(=O)R1<NAME=abc>", 0, 0, "NCC=O<V=3>"},
      {"R2CCCR1", 0, 0, "CCC<V=3,1>"},
      {"CCA1", 0, 0, "CC<V=2>"},
      {"CCO", 0, 3, "CCO<CS_IDX=3>"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(take(DB_CT_CCT_CONVERT_RTOV(c.text, c.keepAttrs, 0, c.reagentIndex)), c.expected) << c.text;
}

TEST_F(CctRtov, RtovReportsStatusAndFaultyOpenValences) {
  // Null comes back both when there is nothing to replace and on failure, so callers need the
  // status: 0 for the first, -1 for the second. Starting from 7 exposes a call that leaves it
  // unwritten.
  int status = 7;
  EXPECT_EQ(DB_CT_CCT_RTOV(kpx("CCO"), 0, &status), nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(DB_CT_CCT_RTOV(kpx("R1"), 0, &status), nullptr);
  EXPECT_EQ(status, -1);
  struct Case {
    const char *text;
    const char *report;
  } cases[] = {
      {"R1CCR1", "DB_CT_CCT_RTOV: Duplicate open valence # found.  Ex. V2 and V2\n"},
      {"CC.R1", "DB_CT_CCT_RTOV: Open valence not connected.\n"},
  };
  for (const Case &c : cases) {
    CtTable *ct = kpx(c.text);
    capture();
    status = 7;
    EXPECT_EQ(DB_CT_CCT_RTOV(ct, 0, &status), nullptr) << c.text;
    EXPECT_EQ(captured(), c.report) << c.text;
    EXPECT_EQ(status, -1);
    EXPECT_FALSE(UTL_ERROR_IS_SET());
    // The conversion of the same text must fail as well, even with a reagent index to write; its
    // output is captured and dropped.
    capture();
    EXPECT_EQ(DB_CT_CCT_CONVERT_RTOV(c.text, 0, 0, 4), nullptr) << c.text;
    captured();
  }
}

TEST_F(CctRtov, ConvertNormalisesAromaticityOnRequest) {
  const std::string kekule = take(DB_CT_CCT_CONVERT_RTOV("C[1]H=CH-CH=CH-CH=C@1R1", 0, 0, 0));
  const std::string aromatic = take(DB_CT_CCT_CONVERT_RTOV("C[1]H=CH-CH=CH-CH=C@1R1", 0, 1, 0));
  // The V attribute brings its own "=", so the position counts: before "<" it is a double bond of
  // the structure, after it the attribute's sign.
  EXPECT_LT(kekule.find('='), kekule.find('<')) << kekule;
  EXPECT_GT(aromatic.find('='), aromatic.find('<')) << aromatic;
  EXPECT_NE(aromatic.find(":"), std::string::npos) << aromatic;
}

}  // namespace
