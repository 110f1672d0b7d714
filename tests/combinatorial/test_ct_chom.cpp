// Markush choice access: counts, names, product numbers, the choice behind a
// product's record and its attributes, and the removal of definitions that
// nothing references.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "ckpx_test_support.h"

namespace {

// Product counts depend on each definition's class, so the tests get their structures through a
// helper that classifies them after reading.
class Chom : public CkpxTest {
 protected:
  // A failed classification is recorded as a test failure but the table is still returned. A null
  // table passes through unclassified, and the count of 0 it gives then fails the caller's
  // comparison.
  CtTable *classified(const std::string &text) {
    CtTable *ct = kpx(text);
    if (ct != nullptr) {
      EXPECT_EQ(DB_CT_UTL_CLASSIFY_MARKUSHES(ct), 1) << text;
    }
    return ct;
  }
};

// Sites side by side multiply and the choices of one site add up: 3 x 4 = 12 in the first case,
// and (2 x 5) + 1 + 1 = 12 in the nested one, where Qb and Qc count inside Qa's first choice and
// not again on their own.
TEST_F(Chom, ProductsMultiplySitesAndAddNestedChoices) {
  const struct {
    const char *text;
    int products;
  } cases[] = {
      {"CQaQb{Qa:C,N,O}{Qb:F,Cl,Br,I}", 12},
      {"CQa{Qa:CQbQc,N,O}{Qb:F,Cl}{Qc:C,N,O,S,P}", 12},  // 2 x 5 for the first choice, 1 each for the others
      {"CQa(Qm){Qa:C,N,O}{Qm:OC}", 3},                   // a Macro site counts nothing
      {"CCO", 1},
  };
  for (const auto &c : cases) EXPECT_EQ(DB_CT_CHOM_GET_COMB_PERMUTATIONS(classified(c.text)), c.products) << c.text;
  CtTable *raw = kpx("CQaQb{Qa:C,N,O}{Qb:F,Cl,Br,I}");
  // The class is reset by hand so that the result does not depend on what reading the text has
  // set. Index 0 is the carbon, so the two sites are atoms 1 and 2.
  raw->atoms[1].markushDef->markushClass = MarkushClassUndetermined;
  raw->atoms[2].markushDef->markushClass = MarkushClassUndetermined;
  EXPECT_EQ(DB_CT_CHOM_GET_COMB_PERMUTATIONS(raw), 1);  // not classified here
  EXPECT_EQ(DB_CT_CHOM_GET_COMB_PERMUTATIONS(nullptr), 0);
}

// A chain of sites, each a choice of ten chains of carbons.
std::string sitesOfTenChoices(int sites) {
  std::string core, defs;
  for (int i = 0; i < sites; ++i) {
    // One letter per site limits this to 26 sites and makes every name two characters long, a
    // length the nested overflow case relies on when it cuts the text.
    std::string name = std::string("Q") + (char)('a' + i);
    core += name;
    defs += "{" + name + ":";
    for (int c = 1; c <= 10; ++c) defs += (c > 1 ? "," : "") + std::string((size_t)c, 'C');
    defs += "}";
  }
  return core + defs;
}

// The count saturates instead of wrapping. In the nested case the core of 12 sites takes 12 x 2 =
// 24 characters, so the cut at 24 puts the whole core into Qz's first choice and leaves the
// definitions behind it; that choice alone has 10^12 products before N and O are added.
TEST_F(Chom, ProductCountsBeyondTheIntRangeStopAtItsLargestValue) {
  const struct {
    std::string text;
    int products;
  } cases[] = {
      {sitesOfTenChoices(9), 1000000000},
      {sitesOfTenChoices(10), INT_MAX},  // 10^10
      {sitesOfTenChoices(20), INT_MAX},  // 10^20: past long long's range in the product too
      // a nested choice whose count is past the range, summed with more choices
      {"CQz{Qz:" + sitesOfTenChoices(12).substr(0, 24) + ",N,O}" + sitesOfTenChoices(12).substr(24), INT_MAX},
  };
  for (const auto &c : cases) {
    CtTable *ct = classified(c.text);
    capture();
    EXPECT_EQ(DB_CT_CHOM_GET_COMB_PERMUTATIONS(ct), c.products) << c.text;
    // Saturation is announced by a printed warning and not through the error state; counts within
    // the range must print nothing.
    const std::string warning = c.products == INT_MAX ? "WARNING:DB_CT_CHOM_GET_COMB_PERMUTATIONS more than "
                                                        "2147483647 products, returning 2147483647.\n"
                                                      : "";
    EXPECT_EQ(captured(), warning) << c.text;
    EXPECT_FALSE(UTL_ERROR_IS_SET()) << c.text;
  }
}

TEST_F(Chom, SitesAreCountedNamedAndListed) {
  CtTable *ct = classified("R1CQa(Qm)C(X2)Qo{Qa:C,N,O}{Qm:OC}{Qo:}");
  // No count can be -1, so an output left unwritten shows up.
  int macros = -1, others = -1, r = -1, x = -1;
  EXPECT_EQ(DB_CT_CHOM_GET_ATOM_COUNTS(ct, &macros, &others, &r, &x), 1);
  EXPECT_EQ(macros, 1);
  EXPECT_EQ(others, 2);  // the choice and the opaque site
  EXPECT_EQ(r, 1);
  EXPECT_EQ(x, 1);
  // The list ends with a null entry and leaves out the opaque site Qo. One free releases it; the
  // names in it are not freed one by one.
  char **names = DB_CT_CHOM_GET_MARK_NAMES(ct);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "Qa");
  EXPECT_STREQ(names[1], "Qm");
  EXPECT_EQ(names[2], nullptr);
  UTL_DMEM_FREE(names, __FILE__, __LINE__);
  EXPECT_EQ(DB_CT_CHOM_GET_MARK_NAMES(classified("CCO")), nullptr);
  CtTable **parts = nullptr;
  EXPECT_EQ(DB_CT_CHOM_GET_RAW_CTS(ct, "Qa", &parts), 3);
  ASSERT_NE(parts, nullptr);
  EXPECT_EQ(parts[2]->atoms[0].classValue.number, 8);
  // The pointer still holds Qa's parts here, so this also checks that an unknown name resets it to
  // null.
  EXPECT_EQ(DB_CT_CHOM_GET_RAW_CTS(ct, "Qz", &parts), 0);
  EXPECT_EQ(parts, nullptr);
}

// A record is a path of 1-based choice numbers: "2.3" takes Qa's second choice, CQb, and in it
// Qb's third, Br, element 35. A number past the last choice, a 0, or a further step into a choice
// without a site ("1.1") selects nothing.
TEST_F(Chom, ProductRecordSelectsTheChoiceAlongItsPath) {
  CtTable *ckpx = classified("CQa{Qa:N,CQb,O}{Qb:F,Cl,Br}");
  // The product stays CC for every record, so the selection can come only from the attribute and
  // not from the product's atoms.
  CtTable *product = kpx("CC");
  const struct {
    const char *record;
    int element;  // 0: no choice
  } cases[] = {{"1", 7}, {"3", 8}, {"2.3", 35}, {"2.1", 9}, {"0", 0}, {"4", 0}, {"2.4", 0}, {"1.1", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.record);
    int id = DB_CT_SET_CT_ATTR(product, CtCtUserValue, c.record, "Qa");
    ASSERT_GT(id, 0);
    CtTable *choice = DB_CT_CHOM_GET_EXP_CT(ckpx, product, "Qa");
    if (c.element == 0) EXPECT_EQ(choice, nullptr);
    else {
      ASSERT_NE(choice, nullptr);
      EXPECT_EQ(choice->atoms[choice->atomCount - 1].classValue.number, c.element);
    }
    // Each record is removed before the next is set, which also leaves the product without one for
    // the last check.
    DB_CT_DELETE_CT_ATTR(product, id);
  }
  EXPECT_EQ(DB_CT_CHOM_GET_EXP_CT(ckpx, product, "Qa"), nullptr);  // no record
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST_F(Chom, ChoiceAttributesAreReadByName) {
  CtTable *ckpx = classified("CQa{Qa:N,O}");
  // Parts are indexed from 0, so this is the choice that the product's record "2" names further
  // down.
  CtTable *o = ckpx->atoms[1].markushDef->parts[1];
  ASSERT_GT(DB_CT_SET_CT_ATTR(o, CtCtRegId, "R-7"), 0);
  ASSERT_GT(DB_CT_SET_CT_ATTR(o, CtCtName, "oxo"), 0);
  ASSERT_GT(DB_CT_SET_CT_ATTR(o, CtCtUserFlag, 0, "pure"), 0);
  ASSERT_GT(DB_CT_SET_CT_ATTR(o, CtCtUserValue, "12", "lot"), 0);
  CtTable *product = kpx("CO");
  ASSERT_GT(DB_CT_SET_CT_ATTR(product, CtCtUserValue, "2", "Qa"), 0);
  const struct {
    const char *attribute;
    int fallback;
    const char *value;  // nullptr: not found
  } cases[] = {{"regid", 0, "R-7"}, {"Name", 0, "oxo"},   {"PURE", 0, "0"},
               {"lot", 0, "12"},    {"none", 0, nullptr}, {"none", 1, "oxo"}};
  // Names match whatever their case, and a flag reads as "0". With the fallback set, a missing
  // attribute gives the choice's name instead, so "none" yields "oxo"; without it the id is 0 and
  // the value stays null.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.attribute);
    char *value = nullptr;
    int id = DB_CT_CHOM_GET_EXP_ATTR(ckpx, product, "Qa", c.attribute, c.fallback, &value);
    if (c.value == nullptr) {
      EXPECT_EQ(id, 0);
      EXPECT_EQ(value, nullptr);
    } else {
      EXPECT_GT(id, 0);
      EXPECT_STREQ(value, c.value);
    }
  }
  char **names = DB_CT_CHOM_GET_EXPATTRS(ckpx, product, "Qa");
  ASSERT_NE(names, nullptr);
  std::string joined;
  for (int i = 0; names[i] != nullptr; ++i) joined += std::string(names[i]) + " ";
  EXPECT_EQ(joined, "regId name pure lot ");
  // This list is asked for the site without a product, and it spells the built-in names with a
  // capital, unlike the list for a product's choice.
  names = DB_CT_CHOM_GET_ATTRS(ckpx, "Qa");
  ASSERT_NE(names, nullptr);
  joined.clear();
  for (int i = 0; names[i] != nullptr; ++i) joined += std::string(names[i]) + " ";
  EXPECT_EQ(joined, "RegId Name pure lot ");
  EXPECT_EQ(DB_CT_CHOM_GET_ATTRS(ckpx, "Qz"), nullptr);
}

// References inside choices count: Qb appears only in Qa's first choice and must survive, while
// nothing names Qz, so three definitions become two.
TEST_F(Chom, OnlyUnreferencedDefinitionsAreRemoved) {
  CtTable *ct = classified("CQa{Qa:CQb,N}{Qb:O,S}{Qz:F}");
  int before = 0, after = 0;
  ASSERT_TRUE(DB_CT_GET_CT_ATTR(ct, CtCtNumMarkushDefs, &before));
  EXPECT_EQ(before, 3);
  EXPECT_EQ(DB_CT_CHOM_REMOVE_MARKUSHES(ct), 1);
  ASSERT_TRUE(DB_CT_GET_CT_ATTR(ct, CtCtNumMarkushDefs, &after));
  EXPECT_EQ(after, 2);
  EXPECT_EQ(DB_CT_GET_MARKUSH_BY_NAME(ct, nullptr, "Qz"), nullptr);
  EXPECT_NE(DB_CT_GET_MARKUSH_BY_NAME(ct, nullptr, "Qb"), nullptr);
  // Drops any error state the lookups have left before the next structure is built.
  UTL_ERROR_CLEAR();
  CtTable *lone = classified("CC{Qz:F}");
  EXPECT_EQ(DB_CT_CHOM_REMOVE_MARKUSHES(lone), 1);
  ASSERT_TRUE(DB_CT_GET_CT_ATTR(lone, CtCtNumMarkushDefs, &after));
  EXPECT_EQ(after, 0);
  // Just a non-null address to start from, so that the reset to null can be seen; it is not
  // dereferenced here.
  MarkushDef *def = (MarkushDef *)&after;
  EXPECT_EQ(DB_CT_CHOM_FIND_REFERNCED_MARKUSH(kpx("CC"), &def), 1);
  EXPECT_EQ(def, nullptr);
  EXPECT_EQ(DB_CT_CHOM_FIND_REFERNCED_MARKUSH(ct, &def), 0);
}

}  // namespace
