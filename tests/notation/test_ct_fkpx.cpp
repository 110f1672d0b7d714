// FKPX decomposition around a core: connection lists, assignments, the query variant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "test_ct_kpx_util.h"

namespace {

class FkpxTest : public kpxgen::KpxGenTest {
 protected:
  struct Run {
    int result = -1;
    std::vector<std::string> texts;
    std::string message;
    std::string err;
  };
  static std::vector<std::string> take(char **texts, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
      out.push_back(texts[i]);
      UTL_DMEM_FREE(texts[i], __FILE__, __LINE__);
    }
    UTL_DMEM_FREE(texts, __FILE__, __LINE__);
    return out;
  }
  static Run decompose(const char *structure, const char *core, const char *list) {
    CtTable *s = DB_IMPORT_KPX(structure);
    CtTable *c = DB_IMPORT_KPX(core);
    EXPECT_NE(s, nullptr);
    EXPECT_NE(c, nullptr);
    Run run;
    char **texts = nullptr;
    int count = -1;
    const char *message = nullptr;
    testing::internal::CaptureStderr();
    run.result = DB_CT_GENERATE_FKPX(s, c, list, &texts, &count, &message);
    run.err = testing::internal::GetCapturedStderr();
    if (run.result == 0) {
      EXPECT_EQ(texts, nullptr);
      EXPECT_EQ(count, 0);
      EXPECT_FALSE(UTL_ERROR_IS_SET());
      run.message = message != nullptr ? message : "";
    } else {
      run.texts = take(texts, count);
    }
    DB_CT_DELETE_CT(s);
    DB_CT_DELETE_CT(c);
    return run;
  }
};

TEST_F(FkpxTest, TwoLabelsOnOneCoreAtomGiveEachDistinctAssignment) {
  Run unlike = decompose("CCC(Cl)(C)CC", "CCCCC", "R1=3;R2=3");
  ASSERT_EQ(unlike.result, 1);
  ASSERT_EQ(unlike.texts.size(), 2u);
  EXPECT_NE(unlike.texts[0], unlike.texts[1]);
  Run alike = decompose("CCC(C)(C)CC", "CCCCC", "R1=3;R2=3");
  ASSERT_EQ(alike.result, 1);
  ASSERT_EQ(alike.texts.size(), 1u);
  for (const std::string &text : unlike.texts) EXPECT_EQ(text[0], 'A') << text;
  EXPECT_EQ(alike.texts[0][0], 'A') << alike.texts[0];
  EXPECT_NE(unlike.texts[0].find("Cl"), std::string::npos);
}

TEST_F(FkpxTest, BondCodeMustFitTheCutBond) {
  Run single = decompose("CCC(O)CC", "CCCCC", "R1=3,2");
  ASSERT_EQ(single.result, 1);
  EXPECT_TRUE(single.texts.empty());
  Run dbl = decompose("CCC(=O)CC", "CCCCC", "R1=3,2");
  ASSERT_EQ(dbl.result, 1);
  EXPECT_EQ(dbl.texts.size(), 1u);
}

TEST_F(FkpxTest, BadListsAndMissingCoresFail) {
  struct Case {
    const char *structure, *list, *message, *printed;
  } cases[] = {
      {"CCC(C)(C)CC", "R1=3;", "Error parsing list of connections\n", "start > len"},
      {"CCC(C)(C)CC", "R0=3", "Error parsing list of connections\n", "zero label rcount=0"},
      {"CCC(C)(C)CC", "R1=3=4", "Error parsing list of connections\n", "label count not equal to idCount"},
      {"CCC(C)(C)CC", "R1=99", "Error in specifying R group connections\n", ""},
      {"CCC(C)(C)CC", "R1=3,6", "Error in specifying R group connections\n", ""},
      {"CCO", "R1=3", "FKPX not found in KPX\n", ""},
  };
  for (const Case &c : cases) {
    Run run = decompose(c.structure, "CCCCC", c.list);
    EXPECT_EQ(run.result, 0) << c.list;
    EXPECT_EQ(run.message, c.message) << c.list;
    EXPECT_NE(run.err.find(c.printed), std::string::npos) << c.list << ": " << run.err;
  }
}

TEST_F(FkpxTest, QueryVariantDerivesTheListAndDropsDetachedComponents) {
  CtTable *s = DB_IMPORT_KPX("CCC(Cl)(C)CC.O");
  CtTable *q = DB_IMPORT_KPX("CCC(Rx1)(Rx2)CC");
  ASSERT_NE(s, nullptr);
  ASSERT_NE(q, nullptr);
  char **texts = nullptr;
  int count = 0, hits = 0, mappingCount = 0;
  int *mapping = nullptr;
  const char *message = nullptr;
  ASSERT_EQ(DB_CT_GENERATE_FKPX_QRY(s, q, &texts, &count, &hits, &mapping, &mappingCount, &message), 1);
  std::vector<std::string> out = take(texts, count);
  ASSERT_EQ(out.size(), 2u);
  for (const std::string &text : out) EXPECT_EQ(text.find('O'), std::string::npos) << text;
  EXPECT_GE(hits, 1);
  ASSERT_EQ(mappingCount, 5);
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(mapping[2], 3);
  UTL_DMEM_FREE(mapping, __FILE__, __LINE__);
  DB_CT_DELETE_CT(q);

  q = DB_IMPORT_KPX("CCCCC");
  hits = 5;
  EXPECT_EQ(DB_CT_GENERATE_FKPX_QRY(s, q, &texts, &count, &hits, nullptr, nullptr, &message), 0);
  EXPECT_STREQ(message, "NO numbered Rgroups in query. ");
  EXPECT_TRUE(UTL_ERROR_IS("NO-RGROUPS"));
  EXPECT_EQ(hits, -1);
  EXPECT_EQ(texts, nullptr);
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(q);
  DB_CT_DELETE_CT(s);
}

}  // namespace
