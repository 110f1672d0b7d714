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

// The canonical text of a KPX text with every "A1" written as `group`: the
// structure a text stands for once its attachment is the atom it replaced.
std::string canonicalWith(std::string text, const std::string &group) {
  for (size_t at; (at = text.find("A1")) != std::string::npos;) text.replace(at, 2, group);
  CtTable *ct = DB_IMPORT_KPX(text.c_str());
  EXPECT_NE(ct, nullptr) << text;
  if (ct == nullptr) return "";
  EXPECT_EQ(DB_CT_UNIQ(ct), 1);
  char *written = DB_CT_KPX_GENERATE(ct);
  std::string out = written != nullptr ? written : "";
  UTL_DMEM_FREE(written, __FILE__, __LINE__);
  DB_CT_DELETE_CT(ct);
  return out;
}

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

// A centre of the fragment next to the cut bond lists its neighbours in
// another order than in the structure (the attachment comes last, then is
// renumbered first): its N/I value is turned where that order is odd, so the
// text, with the attachment read as the core again, is the structure.
TEST_F(FkpxTest, ChiralityNextToTheCutKeepsItsConfiguration) {
  struct Case {
    const char *structure, *core, *list, *group;
  } cases[] = {
      {"OHC[s=N]H(F)Cl", "OH", "R1=1", "OH"},
      {"FC[s=N]H(OH)Cl", "OH", "R1=1", "OH"},
      {"FC[s=I]H(OH)Cl", "OH", "R1=1", "OH"},
      {"ClC[s=I]H(CH2CH2OH)F", "OH", "R1=1", "OH"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.structure);
    Run run = decompose(c.structure, c.core, c.list);
    ASSERT_EQ(run.result, 1);
    ASSERT_EQ(run.texts.size(), 1u);
    EXPECT_NE(run.texts[0].find("s="), std::string::npos) << run.texts[0];
    EXPECT_EQ(canonicalWith(run.texts[0], c.group), canonicalWith(c.structure, "")) << run.texts[0];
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

// The converse: the structure's matched core per hit, an attachment atom
// where an R-group of the query sits and an X-group where an X-group sits.
class CtToFkpxTest : public FkpxTest {
 protected:
  static Run toFkpx(const char *structure, const char *query) {
    CtTable *s = DB_IMPORT_KPX(structure);
    CtTable *q = DB_IMPORT_KPX(query);
    EXPECT_NE(s, nullptr);
    EXPECT_NE(q, nullptr);
    Run run;
    char **texts = nullptr;
    int count = -1;
    const char *message = nullptr;
    run.result = DB_CT_CT_TO_FKPX(s, q, &texts, &count, &message);
    EXPECT_FALSE(UTL_ERROR_IS_SET());
    if (run.result == 0) {
      EXPECT_EQ(texts, nullptr);
      EXPECT_EQ(count, 0);
      run.message = message != nullptr ? message : "";
    } else {
      run.texts = take(texts, count);
    }
    DB_CT_DELETE_CT(s);
    DB_CT_DELETE_CT(q);
    return run;
  }
};

TEST_F(CtToFkpxTest, GroupsOfTheQueryBecomeAttachmentsAndXGroupsOfTheCore) {
  struct Case {
    const char *structure, *query;
    std::vector<std::string> texts;
  } cases[] = {
      {"CCC(Cl)(C)CC", "CCC(R1)(R2)CC", {"CCC(CC)(A1)A2"}},
      {"CCC(Cl)(C)CC", "CCC(R1)(X2)CC", {"CCC(CC)(A1)X2"}},
      // One text per hit: R1 on the chlorine and on the methyl.
      {"CCC(Cl)(C)CC", "CCC(X1)CC", {"CCC(CC)X1", "CCC(CC)X1"}},
      // Mended: hydrogens the query does not name stay with their atoms
      // (the core atoms had lost them and wanted a group for each).
      {"CH3CH2C(Cl)(CH3)CH2CH3", "CCC(R1)(R2)CC", {"CH3CH2C(CH2CH3)(A1)A2"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.structure) + " / " + c.query);
    Run run = toFkpx(c.structure, c.query);
    ASSERT_EQ(run.result, 1) << run.message;
    EXPECT_EQ(run.texts, c.texts);
  }
}

TEST_F(CtToFkpxTest, ChiralityFollowsTheGroupOrIsDropped) {
  // Cl becomes A1, last among the centre's neighbours: an odd change of order.
  Run one = toFkpx("ClC[s=N]H(F)CH2OH", "FC(R1)CO");
  ASSERT_EQ(one.result, 1);
  ASSERT_FALSE(one.texts.empty());
  EXPECT_NE(one.texts[0].find("s=I"), std::string::npos) << one.texts[0];
  EXPECT_EQ(canonicalWith(one.texts[0], "Cl"), canonicalWith("ClC[s=N]H(F)CH2OH", ""));
  // Two neighbours lost: no configuration is left to keep.
  Run two = toFkpx("ClC[s=N](Br)(F)CH2OH", "FC(R1)(R2)CO");
  ASSERT_EQ(two.result, 1);
  ASSERT_EQ(two.texts.size(), 1u);
  EXPECT_EQ(two.texts[0].find("s="), std::string::npos) << two.texts[0];
}

TEST_F(CtToFkpxTest, MissingCoreOrGroupFails) {
  struct Case {
    const char *structure, *query, *message;
  } cases[] = {
      {"CCC(Cl)(C)CC", "NC(R1)C", "FKPX not found in KPX\n"},
      {"CCC(Cl)(C)CC", "CCCCC", "Incorrect number of R or X groups on input FKPX\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    Run run = toFkpx(c.structure, c.query);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.message, c.message);
  }
}

}  // namespace
