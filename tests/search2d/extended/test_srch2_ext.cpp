// Extended search: opening and its changes to the control record, the
// message protocol, fragment and component matching, and the reaction
// atom-map test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "search2d/srch2_test_support.h"

namespace {

// The message callback takes nothing but the text, so the lines it gets have to go to a variable
// at namespace scope. SetUp and TearDown both empty it, which keeps one test's lines out of the
// next test's checks.
std::vector<std::string> received;
void collect(const char *text) { received.emplace_back(text); }

// The braces zero the whole record first, so hitMode and maxHits start at 0 and a test can tell
// from them whether an open has written to the record.
DbSrch2SrchCtrl plainCtrl() {
  DbSrch2SrchCtrl ctrl{};
  ctrl.compareCharges = 1;
  ctrl.compareIsotopes = 1;
  ctrl.compareChirality = 1;
  ctrl.compareBondStereo = 1;
  ctrl.reactionMap = 1;
  return ctrl;
}

class Srch2ExtTest : public Srch2Test {
 protected:
  void SetUp() override {
    Srch2Test::SetUp();
    received.clear();
  }
  // Handles are closed before the base fixture's own teardown. clear() keeps the vector's buffer,
  // so shrink_to_fit() asks for that memory to be given back as well.
  void TearDown() override {
    for (DbSrch2ExtPattern *handle : handles_) DB_SRCH2_EXT_CLOSE_PATTERN(handle);
    received.clear();
    received.shrink_to_fit();
    Srch2Test::TearDown();
  }
  // Opens a pattern and records it for TearDown, so tests must not close the returned handle
  // themselves. A refused open returns null, and the check below also requires that the out
  // parameter stayed or became null. The control record goes in by pointer because the open may
  // rewrite it.
  DbSrch2ExtPattern *openExt(std::vector<CtTable *> queries, DbSrch2SrchCtrl *ctrl, int type, int klass,
                             DbSrch2ExtOptions *options = nullptr) {
    DbSrch2ExtPattern *handle = nullptr;
    int ok = DB_SRCH2_EXT_OPEN_PATTERN(queries.data(), (int)queries.size(), ctrl, type, klass, options, &handle);
    if (ok) handles_.push_back(handle);
    else EXPECT_EQ(handle, nullptr);
    return handle;
  }
  // One query text against one structure text.
  int match(const char *query, const char *structure, int type, int klass) {
    // A fresh record for each call, since an exact open changes the one it is given and would
    // affect the next case.
    DbSrch2SrchCtrl ctrl = plainCtrl();
    DbSrch2ExtPattern *handle = openExt({kpx(query)}, &ctrl, type, klass);
    // -2 keeps a refused open apart from the search's own results: 1 for a match, 0 for none and
    // -1 for a failure.
    if (handle == nullptr) return -2;
    return DB_SRCH2_EXT_SEARCH_PATTERN(handle, kpx(structure));
  }
  std::vector<DbSrch2ExtPattern *> handles_;
};

TEST_F(Srch2ExtTest, OpenChangesTheControlRecordAsTheTypeAsks) {
  DbSrch2SrchCtrl ctrl = plainCtrl();
  // Starts above 1 so that the cut to a single hit shows.
  ctrl.maxHits = 20;
  ASSERT_NE(openExt({kpx("CCO")}, &ctrl, 1, 0), nullptr);
  EXPECT_EQ(ctrl.hitMode, 1);
  EXPECT_EQ(ctrl.maxHits, 1);
  EXPECT_EQ(ctrl.compareChirality, 2);
  EXPECT_EQ(ctrl.compareBondStereo, 2);
  EXPECT_EQ(ctrl.reactionMap, 0);  // a single non-reaction query

  // Stereo words that are off stay off: the type 1 open turns 1 into 2 but leaves 0 at 0.
  DbSrch2SrchCtrl zeroStereo = plainCtrl();
  zeroStereo.compareChirality = 0;
  zeroStereo.compareBondStereo = 0;
  ASSERT_NE(openExt({kpx("CCO")}, &zeroStereo, 1, 0), nullptr);
  EXPECT_EQ(zeroStereo.compareChirality, 0);
  EXPECT_EQ(zeroStereo.compareBondStereo, 0);

  DbSrch2SrchCtrl reaction = plainCtrl();
  reaction.maxHits = 20;
  ASSERT_NE(openExt({kpx("CC+O->CCO")}, &reaction, 0, 0), nullptr);
  EXPECT_EQ(reaction.reactionMap, 1);
  EXPECT_EQ(reaction.maxHits, 20);  // type 0 leaves the rest alone
  EXPECT_EQ(DB_SRCH2_EXT_CLOSE_PATTERN(nullptr), 1);
}

TEST_F(Srch2ExtTest, FailuresArriveThroughTheOptionsWithNoErrorPending) {
  // A table made with no atoms and no bonds gives the open a query it must refuse.
  CtTable *empty = own(DB_CT_CREATE_CT(0, 0));
  DbSrch2SrchCtrl ctrl = plainCtrl();
  char *text = nullptr;
  DbSrch2ExtOptions pointerOnly{nullptr, nullptr, nullptr, &text};
  EXPECT_EQ(openExt({empty}, &ctrl, 0, 0, &pointerOnly), nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "QUERY DOES NOT CONTAIN ANY ATOMS");
  EXPECT_FALSE(UTL_ERROR_IS_SET());

  DbSrch2ExtOptions both{nullptr, nullptr, collect, &text};
  EXPECT_EQ(openExt({empty}, &ctrl, 0, 0, &both), nullptr);
  // The callback can also get lines that are not about this error, so the message is picked out by
  // its text. It is expected twice: first as a marked line with a line end, then bare.
  std::vector<std::string> errors;
  for (const std::string &line : received)
    if (line.find("QUERY DOES NOT") != std::string::npos) errors.push_back(line);
  EXPECT_EQ(errors, (std::vector<std::string>{"*** ERROR: QUERY DOES NOT CONTAIN ANY ATOMS\n",
                                              "QUERY DOES NOT CONTAIN ANY ATOMS"}));
  // The pointer keeps the text after the flush that sent it again.
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "QUERY DOES NOT CONTAIN ANY ATOMS");
  EXPECT_FALSE(UTL_ERROR_IS_SET());

  // NULL options: only the result.
  EXPECT_EQ(openExt({empty}, &ctrl, 0, 0, nullptr), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

// The reaction sits between two plain molecules, so a query comes before it and another after it.
// The notation generated before and after the refused open shows whether a table was altered on
// the way.
TEST_F(Srch2ExtTest, RefusedQueriesAreNamedAndLeftUnchanged) {
  const char *texts[] = {"CCO", "CC+O->CCO", "CN"};
  std::vector<CtTable *> queries;
  std::vector<std::string> before;
  for (const char *t : texts) {
    queries.push_back(kpx(t));
    char *k = DB_CT_KPX_GENERATE(queries.back());
    before.emplace_back(k);
    UTL_DMEM_FREE(k, __FILE__, __LINE__);
  }
  DbSrch2SrchCtrl ctrl = plainCtrl();
  char *text = nullptr;
  DbSrch2ExtOptions options{nullptr, nullptr, nullptr, &text};
  EXPECT_EQ(openExt(queries, &ctrl, 1, 0, &options), nullptr);
  EXPECT_STREQ(text, "NOT ALLOW REACTIONS FOR MULTIPLE QUERIES");
  // plainCtrl leaves maxHits at 0 and a type 1 open that succeeds sets it to 1, so 0 shows that
  // the record was not reached.
  EXPECT_EQ(ctrl.maxHits, 0);  // refused before the control record changes
  for (size_t i = 0; i < queries.size(); ++i) {
    char *k = DB_CT_KPX_GENERATE(queries[i]);
    EXPECT_EQ(before[i], k);
    UTL_DMEM_FREE(k, __FILE__, __LINE__);
  }
  EXPECT_EQ(openExt({kpx("CCO<QMV=POLY>")}, &ctrl, 0, 0, &options), nullptr);
  EXPECT_STREQ(text, "QUERY CANNOT BE A POLYMER");
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST_F(Srch2ExtTest, NullStructureAndRecoveryAfterAnError) {
  DbSrch2SrchCtrl ctrl = plainCtrl();
  char *text = nullptr;
  DbSrch2ExtOptions options{nullptr, nullptr, nullptr, &text};
  DbSrch2ExtPattern *handle = openExt({kpx("CCO")}, &ctrl, 1, 0, &options);
  ASSERT_NE(handle, nullptr);
  // A null structure costs only this call: the same handle finds its match two lines further down.
  EXPECT_EQ(DB_SRCH2_EXT_SEARCH_PATTERN(handle, nullptr), -1);
  EXPECT_STREQ(text, "structureCt is NULL in DB_SRCH2_EXT_SEARCH_PATTERN function");
  EXPECT_EQ(DB_SRCH2_EXT_SEARCH_PATTERN(handle, kpx("OCC")), 1);
  EXPECT_EQ(text, nullptr);  // cleared by the structure preparation
  EXPECT_EQ(DB_SRCH2_EXT_SEARCH_PATTERN(nullptr, kpx("CCO")), -1);

  // The one-call form is used here without options, so the result is the only report: -1 for the
  // null structure, then 1 for CCO as a substructure of CCCO, with no error left pending.
  DbSrch2SrchCtrl once = plainCtrl();
  received.clear();
  EXPECT_EQ(DB_SRCH2_EXT_SEARCH(kpx("CCO"), nullptr, &once, 1, 0), -1);
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(DB_SRCH2_EXT_SEARCH(kpx("CCO"), kpx("CCCO"), &once, 0, 0), 1);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST_F(Srch2ExtTest, MatchTypesAndClasses) {
  struct Case {
    const char *query, *structure;
    int type, klass, expected;
  } cases[] = {
      {"CCO", "CCCO", 0, 0, 1},             // substructure
      {"CCO", "CCCO", 1, 0, 0},             // exact fragments: one atom more is no match
      {"CCO", "OCC", 2, 0, 1},              // exact structure
      {"CCN.ClH", "CCN.ClH.BrH", 1, 0, 1},  // an extra fragment is allowed ...
      {"CCN.ClH", "CCN.ClH.BrH", 2, 0, 0},  // ... but not in the exact structure
      {"CC+O->CCO", "CCO", 0, 0, 0},        // a reaction query against a molecule
      {"CCC", "CCC", 1, 2, 1},              // tautomer class without tautomeric atoms
  };
  for (const Case &c : cases) {
    EXPECT_EQ(match(c.query, c.structure, c.type, c.klass), c.expected)
        << c.query << " / " << c.structure << " type " << c.type << " class " << c.klass;
  }
  // Class 3: the hydrochloride query loses its counter ion and matches the free base.
  EXPECT_EQ(match("CCN.ClH", "CCN", 1, 3), 1);
  // The same pair under class 0 keeps the chloride as a query fragment, and CCN has nothing to
  // match it.
  EXPECT_EQ(match("CCN.ClH", "CCN", 1, 0), 0);
  EXPECT_TRUE(received.empty());
}

TEST_F(Srch2ExtTest, FragmentsAreSortedByDecreasingSize) {
  DbSrch2SrchCtrl ctrl = plainCtrl();
  DbSrch2ExtPattern *handle = openExt({kpx("C.CCC.CC")}, &ctrl, 1, 0);
  ASSERT_NE(handle, nullptr);
  DbSrch2ExtQueryComp *comp = &handle->queryComps[0];
  ASSERT_EQ(comp->splitCount, 3);
  EXPECT_EQ(comp->fragments[0].atomCount, 3);
  EXPECT_EQ(comp->fragments[1].atomCount, 2);
  EXPECT_EQ(comp->fragments[2].atomCount, 1);
  // splitNumber keeps the fragment's place in the input, counted from 1. CCC is written second in
  // C.CCC.CC, so it holds 2 although sorting put it first.
  EXPECT_EQ(comp->fragments[0].splitNumber, 2);
  // atomFragment is read from entry 1, one entry for each of the six atoms, and gives the sorted
  // position of the atom's fragment. The lone C went to position 3, the three atoms of CCC to 1
  // and the two of CC to 2.
  std::vector<int> positions(comp->atomFragment + 1, comp->atomFragment + 7);
  EXPECT_EQ(positions, (std::vector<int>{3, 1, 1, 1, 2, 2}));
  EXPECT_EQ(DB_SRCH2_EXT_SEARCH_PATTERN(handle, kpx("CC.C.CCC")), 1);
  // One carbon more in the largest fragment is enough to fail: CCCC is no exact counterpart of
  // CCC.
  EXPECT_EQ(DB_SRCH2_EXT_SEARCH_PATTERN(handle, kpx("CC.C.CCCC")), 0);
}

TEST_F(Srch2ExtTest, TautomerClassWithoutTautomericAtomsFallsBackToPlainSearch) {
  DbSrch2SrchCtrl ctrl = plainCtrl();
  DbSrch2ExtPattern *handle = openExt({kpx("CCC")}, &ctrl, 1, 2);
  ASSERT_NE(handle, nullptr);
  // The handle was opened with class 2 but reads 0 afterwards, so code that looks at klass sees
  // the class in use and not the one asked for.
  EXPECT_EQ(handle->klass, 0);
  EXPECT_EQ(handle->queryComps[0].ct->atomCount, 3);  // filled hydrogens stripped again
  EXPECT_EQ(handle->queryComps[0].fragments[0].taut, nullptr);
}

TEST_F(Srch2ExtTest, AlternativeQueriesAndReactantOrder) {
  // Against CCO only the second query, CCO, fits. Type 0 accepts that one, while types 1 and 2
  // report no match because CCCl is left over. Swapped reactants are likewise found by type 0
  // alone, and reactants in the same order by all three types.
  for (int type = 0; type <= 2; ++type) {
    DbSrch2SrchCtrl ctrl = plainCtrl();
    DbSrch2ExtPattern *handle = openExt({kpx("CCCl"), kpx("CCO")}, &ctrl, type, 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(DB_SRCH2_EXT_SEARCH_PATTERN(handle, kpx("CCO")), type == 0 ? 1 : 0) << "type " << type;
    EXPECT_EQ(match("CCO+CN->CCOC", "CN+CCO->CCOC", type, 0), type == 0 ? 1 : 0) << "type " << type;
    EXPECT_EQ(match("CCO+CN->CCOC", "CCO+CN->CCOC", type, 0), 1) << "type " << type;
  }
}

TEST_F(Srch2ExtTest, ReactionAtomMapsMustAgreeWhenAsked) {
  // The query ties the marked reactant carbon to the marked product carbon through the shared
  // number 1. The structure has the same molecules but numbers the product carbon 2, so the maps
  // are all that can tell the two apart.
  const char *query = "C[#1]O+CN->C[#1]OC";
  const char *structure = "C[#1]O+CN->C[#2]OC";
  DbSrch2SrchCtrl mapped = plainCtrl();
  DbSrch2ExtPattern *handle = openExt({kpx(query)}, &mapped, 1, 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(DB_SRCH2_EXT_SEARCH_PATTERN(handle, kpx(structure)), 0);
  EXPECT_EQ(DB_SRCH2_EXT_SEARCH_PATTERN(handle, kpx(query)), 1);
  // With the map test off the same pair matches, which shows that the 0 above came from the atom
  // maps.
  DbSrch2SrchCtrl unmapped = plainCtrl();
  unmapped.reactionMap = 0;
  handle = openExt({kpx(query)}, &unmapped, 1, 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(DB_SRCH2_EXT_SEARCH_PATTERN(handle, kpx(structure)), 1);
}

TEST_F(Srch2ExtTest, FastModeFreesOnlyWhatItMade) {
  DbSrch2SrchCtrl ctrl = plainCtrl();
  DbSrch2ExtPattern *handle = openExt({kpx("CCO")}, &ctrl, 1, 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(DB_SRCH2_EXT_SET_FAST(handle), handle);
  // The explicit hydrogen is stripped into a table of the handle's own; the
  // caller's structure stays the caller's (the fixture frees it).
  CtTable *withHydrogen = kpx("CCO");
  ASSERT_EQ(DB_CT_UTL_FILL_VALENCES(withHydrogen), 1);
  // Makes sure that there are hydrogens to strip; without them the search would not need a table
  // of its own.
  ASSERT_GT(withHydrogen->atomCount, 3);
  EXPECT_EQ(DB_SRCH2_EXT_SEARCH_PATTERN(handle, withHydrogen), 1);
  EXPECT_EQ(DB_SRCH2_EXT_SEARCH_PATTERN(handle, kpx("CCO.CC")), 1);
  EXPECT_EQ(DB_SRCH2_EXT_SEARCH_PATTERN(handle, kpx("CCCO")), 0);
}

TEST_F(Srch2ExtTest, TraceLinesAreCutToTheBuffer) {
  // Two chains of 3000 and the dot make 6001 characters of notation, more than the 4095 a line may
  // hold, so a line that quotes the query whole has to be cut.
  std::string chain(3000, 'C');
  std::string two = chain + "." + chain;
  DbSrch2SrchCtrl ctrl = plainCtrl();
  DbSrch2ExtOptions options{nullptr, nullptr, collect, nullptr};
  ASSERT_NE(openExt({kpx(two.c_str())}, &ctrl, 1, 0, &options), nullptr);
  ASSERT_FALSE(received.empty());
  for (const std::string &line : received) EXPECT_LE(line.size(), 4095u);
  // Searching backwards from position 0 can find the text only at the very start, so this is a
  // prefix test.
  EXPECT_EQ(received[0].rfind("DB_SRCH2_EXT_OPEN_PATTERN: type=1, class=0, Patt=", 0), 0u);
}

}  // namespace
