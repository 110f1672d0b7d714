// The formula language, formula search and the count calls over term lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "srch2_test_support.h"

namespace {

// A query term copied into owned strings, so a list of them can be written as a literal and still
// compares after its query is freed. A maximum of -1 means no upper limit: "C6" gives 6..-1,
// "C(2-4)" gives 2..4.
struct Term {
  std::string symbol, second;
  int minimum, maximum;
  bool operator==(const Term &o) const {
    return symbol == o.symbol && second == o.second && minimum == o.minimum && maximum == o.maximum;
  }
};

// Found by argument-dependent lookup, so a failed comparison prints terms as "C/Alkyl 0..0"
// instead of raw bytes.
std::ostream &operator<<(std::ostream &out, const Term &t) {
  return out << t.symbol << "/" << t.second << " " << t.minimum << ".." << t.maximum;
}

class FormulaQueryTest : public Srch2Test {
 protected:
  // The queries go before the base teardown runs.
  void TearDown() override {
    for (DbSrchFormulaQuery *q : queries_) DB_SRCH_FORMULA_FREEQUERY(q);
    Srch2Test::TearDown();
  }
  // The fixture owns the result, so callers must not free it. A failed parse is reported here but
  // does not end the test, and leaves a null in queries_.
  DbSrchFormulaQuery *parse(const char *text, int mode = 1) {
    DbSrchFormulaQuery *q = nullptr;
    EXPECT_EQ(DB_SRCH_FORMULA_PARSEQUERY(mode, text, &q), 1) << text;
    queries_.push_back(q);
    return q;
  }
  // A null query gives an empty list, so a failed parse shows up as a mismatch and not as a crash.
  static std::vector<Term> terms(const DbSrchFormulaQuery *q) {
    std::vector<Term> out;
    for (int i = 0; q != nullptr && i < q->termCount; ++i)
      out.push_back({q->terms[i].symbol, q->terms[i].second, q->terms[i].minimum, q->terms[i].maximum});
    return out;
  }
  // Starting from -1 keeps a search that wrote no answer apart from both 0 and 1.
  int searchStr(int mode, const char *query, const char *formula) {
    int result = -1;
    EXPECT_EQ(DB_SRCH_FORMULA_SEARCH_STR(parse(query, mode), formula, &result), 1) << query << " in " << formula;
    return result;
  }
  std::vector<DbSrchFormulaQuery *> queries_;
};

TEST_F(FormulaQueryTest, ParseBuildsSortedTerms) {
  struct Case {
    const char *text;
    std::vector<Term> terms;
  } cases[] = {
      {"C6H12O6", {{"C", "C", 6, -1}, {"H", "H", 12, -1}, {"O", "O", 6, -1}}},
      {"H2O", {{"H", "H", 2, -1}, {"O", "O", 1, -1}}},
      {"C(2-4)Cl", {{"C", "C", 2, 4}, {"Cl", "Cl", 1, -1}}},
      {"counter Alkyl C", {{"C", "Alkyl", 0, 0}}},
      {"# a comment\nN", {{"N", "N", 1, -1}}},
      {"CL", {{"C", "C", 1, -1}, {"L", "L", 1, -1}}},  // two elements
      {"Co2", {{"Co", "Co", 2, -1}}},
      {"C2 H6\tO", {{"C", "C", 2, -1}, {"H", "H", 6, -1}, {"O", "O", 1, -1}}},
      {"CBead2", {{"Bead", "Bead", 2, -1}, {"C", "C", 1, -1}}},  // the formula writer's Bead reads back
  };
  for (const Case &c : cases) EXPECT_EQ(terms(parse(c.text)), c.terms) << c.text;
  // These pushes bypass the parser and build up the global queryStack directly. Equal symbols stay
  // separate terms, hence 25 of them.
  for (int i = 0; i < 25; ++i) MFQuery_AtomPush("C", i, -1);  // grows past the first 20 terms
  ASSERT_NE(queryStack, nullptr);
  EXPECT_EQ(queryStack->termCount, 25);
  EXPECT_EQ(queryStack->termCapacity, 40);
  DB_SRCH_FORMULA_FREEQUERY(queryStack);
  // Without this reset the global would still point at the freed query when a later test parses.
  queryStack = nullptr;
}

TEST_F(FormulaQueryTest, TextsThatDoNotReadToTheirEndFailTheParse) {
  for (const char *text : {"C2H6O+", "C(2-", "counter C Alkyl", "Cla", "cl", "", "C(2-4", "counter Alkyl"}) {
    // A non-null start value that is never dereferenced: only a parse that clears its output on
    // failure passes the null check below.
    DbSrchFormulaQuery *q = reinterpret_cast<DbSrchFormulaQuery *>(1);
    EXPECT_EQ(DB_SRCH_FORMULA_PARSEQUERY(1, text, &q), 0) << text;
    EXPECT_EQ(q, nullptr) << text;
    EXPECT_EQ(MFQUERYnerrs, 1) << text;
    EXPECT_EQ(queryStack, nullptr);
    UTL_ERROR_CLEAR();
    // The next parse reads its own text only.
    EXPECT_EQ(terms(parse("N2")), (std::vector<Term>{{"N", "N", 2, -1}})) << "after " << text;
  }
  // An unknown mode is refused even with a readable text, and so is a null text.
  DbSrchFormulaQuery *q = nullptr;
  EXPECT_EQ(DB_SRCH_FORMULA_PARSEQUERY(3, "C", &q), 0);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(DB_SRCH_FORMULA_PARSEQUERY(1, nullptr, &q), 0);
}

TEST_F(FormulaQueryTest, AScanThatCannotGoOnReportsAndReturns) {
  capture();
  EXPECT_EQ(MFQUERY_scan_bytes(nullptr, -1), nullptr);
  EXPECT_EQ(captured(), "bad buffer in MFQUERY_scan_bytes()\n");
  // A text buffer of the caller's is scanned like the window.
  MFQUERY_BUFFER_STATE buffer = MFQUERY_scan_string("Cl2 counter");
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(MFQUERYlex(), MFQUERY_ELEMENT);
  EXPECT_STREQ(MFQUERYtext, "Cl");
  // Element and counter tokens carry allocated text that the caller of the scanner must free; a
  // number token carries only its value.
  UTL_DMEM_FREE(MFQUERYlval.text, __FILE__, __LINE__);
  EXPECT_EQ(MFQUERYlex(), MFQUERY_NUMBER);
  EXPECT_EQ(MFQUERYlval.number, 2);
  EXPECT_EQ(MFQUERYlex(), MFQUERY_COUNTER);
  UTL_DMEM_FREE(MFQUERYlval.text, __FILE__, __LINE__);
  EXPECT_EQ(MFQUERYlex(), 0);
  MFQUERYlex_destroy();
}

// In mode 0 a range does not match even when the count lies inside it: C(5-7)H8 misses C6H8. In
// mode 1 a minimum of 0 still needs the element to be present, so C(0-2) misses H2O but matches
// CH4.
TEST_F(FormulaQueryTest, SearchMatchesSubFormulasAndExactFormulas) {
  struct Case {
    int mode;
    const char *query, *formula;
    int match;
  } cases[] = {
      {1, "C6", "C6H12O6", 1},
      {1, "C6", "C7H8", 0},
      {2, "C(5-7)", "C7H8", 1},
      {0, "C6H12O6", "C6H12O6", 1},
      {0, "C6H12", "C6H12O6", 0},
      {0, "C(5-7)H8", "C6H8", 0},
      {1, "Cl", "CH4", 0},
      {1, "C", "CCl4", 1},
      {1, "C(0-2)", "H2O", 0},
      {1, "C(0-2)", "CH4", 1},
      {1, "counter Alkyl C", "CH4", 0},
      {0, "counter Alkyl C", "CH4", 0},
      {1, "Bead", "C2H4Bead", 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(searchStr(c.mode, c.query, c.formula), c.match) << c.mode << " " << c.query << " in " << c.formula;

  // A sub-formula query without terms matches every formula, also the empty one.
  DbSrchFormulaQuery empty = {1, 0, 0, nullptr};
  int result = -1;
  EXPECT_EQ(DB_SRCH_FORMULA_SEARCH_STR(&empty, "CH4", &result), 1);
  EXPECT_EQ(result, 1);
  // An empty formula is a valid input: the call succeeds and overwrites the 1 left from the search
  // above with 0.
  EXPECT_EQ(DB_SRCH_FORMULA_SEARCH_STR(parse("C"), "", &result), 1);
  EXPECT_EQ(result, 0);
}

TEST_F(FormulaQueryTest, SearchReadsTheFormulaOfTheStructure) {
  // Imported without the fixture's helper, so the test deletes it itself. Its hydrogens add up to
  // 3+2+1=6, which the exact query C2H6O needs.
  CtTable *ethanol = DB_IMPORT_KPX("CH3CH2OH");
  int result = -1;
  EXPECT_EQ(DB_SRCH_FORMULA_SEARCH(parse("C2H6O", 0), ethanol, &result), 1);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(DB_SRCH_FORMULA_SEARCH(parse("N"), ethanol, &result), 1);
  EXPECT_EQ(result, 0);
  // A null query or structure fails the call itself, unlike the miss above, which returns 1 with a
  // result of 0.
  EXPECT_EQ(DB_SRCH_FORMULA_SEARCH(nullptr, ethanol, &result), 0);
  EXPECT_EQ(DB_SRCH_FORMULA_SEARCH(parse("C"), nullptr, &result), 0);
  DB_CT_DELETE_CT(ethanol);
}

TEST_F(FormulaQueryTest, FormulaTextsThatDoNotReadFailTheSearch) {
  int result = -1;
  // The query is good and the formula text is not: the call returns 0 and also sets the result to
  // 0.
  EXPECT_EQ(DB_SRCH_FORMULA_SEARCH_STR(parse("C"), "C2H6O+", &result), 0);
  EXPECT_EQ(result, 0);
  UTL_ERROR_CLEAR();
}

TEST_F(FormulaQueryTest, CountsAddTheQueryTermsEachListTermContains) {
  int total = -1, *counts = nullptr, *minima = nullptr, *maxima = nullptr;
  // The counts array has one entry per list term, in list order, and is the caller's to free. The
  // total is 3 here, not the 9 atoms that 2, 6 and 1 add up to.
  DB_SRCH_FORMULA_PATTERN_COUNT(parse("C2H6O"), parse("CHO"), &total, &counts);
  ASSERT_NE(counts, nullptr);
  EXPECT_EQ(std::vector<int>(counts, counts + 3), (std::vector<int>{2, 6, 1}));
  EXPECT_EQ(total, 3);
  UTL_DMEM_FREE(counts, __FILE__, __LINE__);

  // Bounds of query terms with the same element are added: C(1-2)C(2-3) gives 1+2=3 and 2+3=5.
  // Open maxima stay -1, as in C2C3 with 5 and -1, and a list term that the query lacks, like N,
  // gets -1 for both.
  struct Case {
    const char *query, *list;
    std::vector<int> minima, maxima;
  } cases[] = {
      {"C2H6O", "CN", {2, -1}, {-1, -1}},
      {"C2C3", "C", {5}, {-1}},
      {"C(1-2)C(2-3)", "C", {3}, {5}},
  };
  for (const Case &c : cases) {
    // Kept in a variable because its termCount is the length of both returned arrays.
    DbSrchFormulaQuery *list = parse(c.list);
    DB_SRCH_SUBFORMULA_PATTERN_COUNT(parse(c.query), list, &total, &minima, &maxima);
    ASSERT_NE(minima, nullptr);
    EXPECT_EQ(std::vector<int>(minima, minima + list->termCount), c.minima) << c.query;
    EXPECT_EQ(std::vector<int>(maxima, maxima + list->termCount), c.maxima) << c.query;
    UTL_DMEM_FREE(minima, __FILE__, __LINE__);
    UTL_DMEM_FREE(maxima, __FILE__, __LINE__);
  }
  // The maxima may be left out by passing null; the minima and the total are still filled in.
  DB_SRCH_SUBFORMULA_PATTERN_COUNT(parse("C5"), parse("C"), &total, &minima, nullptr);
  EXPECT_EQ(minima[0], 5);
  EXPECT_EQ(total, 5);
  UTL_DMEM_FREE(minima, __FILE__, __LINE__);
}

}  // namespace
