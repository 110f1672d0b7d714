// Hit-set accessors, their range messages, the dump, hit deletion and the
// mapping work record.
#include "srch2_test_support.h"

namespace {

// The failure values differ: a null hit set counts -1, which sets it apart from an empty set with
// 0 hits, while freeing or closing null succeeds with 1.
TEST_F(Srch2Test, NullHitSetsAnswerTheirFailureValues) {
  EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(nullptr), -1);
  EXPECT_EQ(DB_SRCH2_FREE_HITS(nullptr), 1);
  EXPECT_EQ(DB_SRCH2_GET_PATTERN_ATOM_COUNT(nullptr), 0);
  EXPECT_EQ(DB_SRCH2_GET_PATTERN_BOND_COUNT(nullptr), 0);
  EXPECT_EQ(DB_SRCH2_GET_ATOM_MAPPING(1, nullptr, 0, 0), 0);
  EXPECT_EQ(DB_SRCH2_GET_BOND_MAPPING(1, nullptr, 0), 0);
  EXPECT_EQ(DB_SRCH2_DELETE_HIT(nullptr, 0), 0);
  EXPECT_EQ(DB_SRCH2_WAS_INTERRUPTED(nullptr), 0);
  EXPECT_EQ(DB_SRCH2_SEARCH_PATTERN(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(DB_SRCH2_CLOSE_PATTERN(nullptr), 1);
}

// Pattern atoms and bonds are numbered from 1, hits and mapping entries from 0. The messages print
// the atom or bond index after subtracting 1, so in the two-atom pattern atom 0 is reported as -1
// and atom 3 as 2.
TEST_F(Srch2Test, AccessorRangeChecksWriteTheirMessages) {
  DbSrch2Hits *hits = search("CO", "OC", ctrlOf(0));
  ASSERT_NE(hits, nullptr);
  ASSERT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 1);
  struct Case {
    int (*call)(DbSrch2Hits *);
    const char *message;
  } cases[] = {
      {[](DbSrch2Hits *h) { return DB_SRCH2_GET_ATOM_MAPPING(0, h, 0, 0); },
       "ERROR: Atom index -1 out of bounds in DB_SRCH2_GET_ATOM_MAPPING\n"},
      {[](DbSrch2Hits *h) { return DB_SRCH2_GET_ATOM_MAPPING(3, h, 0, 0); },
       "ERROR: Atom index 2 out of bounds in DB_SRCH2_GET_ATOM_MAPPING\n"},
      {[](DbSrch2Hits *h) { return DB_SRCH2_GET_ATOM_MAPPING(1, h, 1, 0); }, "ERROR: Hit index 1 out of bounds\n"},
      {[](DbSrch2Hits *h) { return DB_SRCH2_GET_ATOM_MAPPING(1, h, 0, 1); }, "ERROR: Mapping index 1 out of bounds\n"},
      {[](DbSrch2Hits *h) { return DB_SRCH2_GET_ATOM_MAPPING_COUNT(0, h, 0); },
       "ERROR: Atom index -1 out of bounds in DB_SRCH2_GET_ATOM_MAPPING_COUNT\n"},
      {[](DbSrch2Hits *h) { return DB_SRCH2_GET_ATOM_MAPPING_COUNT(1, h, -1); }, "ERROR: Hit index -1 out of bounds\n"},
      {[](DbSrch2Hits *h) { return DB_SRCH2_GET_BOND_MAPPING(2, h, 0); }, "ERROR: Bond index 1 out of bounds\n"},
      {[](DbSrch2Hits *h) { return DB_SRCH2_GET_BOND_MAPPING(1, h, 5); }, "ERROR: Hit index 5 out of bounds\n"},
      {[](DbSrch2Hits *h) { return DB_SRCH2_DELETE_HIT(h, 1); }, "ERROR: Hit index 1 out of bounds\n"},
  };
  for (const Case &c : cases) {
    // Capturing anew for each case ties the compared text to that one call.
    capture();
    EXPECT_EQ(c.call(hits), 0);
    EXPECT_EQ(captured(), c.message);
    EXPECT_FALSE(UTL_ERROR_IS_SET()) << "range checks set no code";
  }
  // The refused deletion in the last case must leave the single hit in place.
  EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 1);
}

// The structure lists its atoms in the opposite order to the pattern, so C, pattern atom 1, lands
// on structure atom 2. A dump that mixed up the two sides or printed indexes from 0 would show
// other numbers.
TEST_F(Srch2Test, DumpWritesEveryMapping) {
  DbSrch2Hits *hits = search("CO", "OC", ctrlOf(0));
  ASSERT_NE(hits, nullptr);
  capture();
  EXPECT_EQ(DB_SRCH2_DUMP_HITS(hits), 1);
  EXPECT_EQ(captured(),
            "Dump of Hits:\n"
            "  Hit count: 1\n"
            "    Hit 0\n"
            "      Patom1->Satom2\n"
            "      Patom2->Satom1\n"
            "      Pbond1->Sbond1\n");
  capture();
  EXPECT_EQ(DB_SRCH2_DUMP_HITS(nullptr), 1);
  EXPECT_EQ(captured(), "Invalid Hit Structure:\n");
}

TEST_F(Srch2Test, DeleteHitMovesLaterHitsDown) {
  DbSrch2Hits *hits = search("CC", "CCC", ctrlOf(0));
  ASSERT_NE(hits, nullptr);
  // Hit mode 0 keeps both directions of a match: two structure bonds times two directions give
  // four hits.
  ASSERT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 4);
  // The pairs are copied out first because deletion changes the hit set in place. Afterwards hit h
  // must read as the former hit h + 1, which also proves that the order is kept.
  std::vector<std::pair<int, int>> before;
  for (int h = 0; h < 4; ++h)
    before.push_back({DB_SRCH2_GET_ATOM_MAPPING(1, hits, h, 0), DB_SRCH2_GET_ATOM_MAPPING(2, hits, h, 0)});
  EXPECT_EQ(DB_SRCH2_DELETE_HIT(hits, 0), 1);
  ASSERT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 3);
  for (int h = 0; h < 3; ++h) {
    EXPECT_EQ(DB_SRCH2_GET_ATOM_MAPPING(1, hits, h, 0), before[(size_t)h + 1].first);
    EXPECT_EQ(DB_SRCH2_GET_ATOM_MAPPING(2, hits, h, 0), before[(size_t)h + 1].second);
  }
}

TEST_F(Srch2Test, RecordedHitKeepsUncoveredBondsUnmapped) {
  // A pattern bond that no tree node places (as the further bonds of an X
  // atom) reads as no structure bond, not as structure bond 1.
  CtTable *pattern = kpx("CC(C)");
  CtTable *structure = kpx("CCC");
  DbSrch2SearchState state;
  // The record is cleared before SRCH2_AllocMapping fills in the mapping, so the fields the test
  // leaves alone are zero or null.
  memset(&state, 0, sizeof(state));
  ASSERT_EQ(SRCH2_AllocMapping(&state.mapping, structure->atomCount, pattern), 1);
  EXPECT_EQ(state.mapping.entryCount, 4);
  EXPECT_EQ(state.mapping.bondCount, 2);
  int atoms[3] = {1, 0, 2};
  for (int p = 0; p < 3; ++p) {
    state.mapping.atomMaps[p].count = 1;
    state.mapping.atomMaps[p].atoms = &atoms[p];
  }
  // Only the first pattern bond is placed. Index 0 is a real structure bond, so the entry for the
  // second bond needs a different value to read as unmapped.
  state.mapping.bondMap[0] = 0;
  DbSrch2Hits *hits = keep(DB_SRCH2_ALLOC_HITS(3, 2));
  DbSrch2SrchCtrl ctrl = ctrlOf(0);
  int unwind = 0;
  ASSERT_EQ(SRCH2_RecordHit(structure, pattern, &state, hits, &ctrl, &unwind), 1);
  // These pointers lead into the local atoms array, which is not heap memory, so they are cleared
  // before SRCH2_FreeMapping sees the record.
  for (int p = 0; p < 3; ++p) state.mapping.atomMaps[p].atoms = nullptr;
  SRCH2_FreeMapping(&state.mapping);
  EXPECT_EQ(state.mapping.used, nullptr);
  // Stored indexes count from 0 and the accessors from 1: bond index 0 reads as 1, atom index 1
  // reads as 2, and a result of 0 is left to mean no bond.
  EXPECT_EQ(DB_SRCH2_GET_BOND_MAPPING(1, hits, 0), 1);
  EXPECT_EQ(DB_SRCH2_GET_BOND_MAPPING(2, hits, 0), 0);
  EXPECT_EQ(DB_SRCH2_GET_ATOM_MAPPING(1, hits, 0, 0), 2);
  capture();
  DB_SRCH2_DUMP_HITS(hits);
  EXPECT_NE(captured().find("      Pbond2->NULL_BOND\n"), std::string::npos);
}

// Both mappings cover structure atoms 1 and 3, only with the pattern atoms swapped. Modes 0 and 2
// accept the swapped one as a new hit, modes 4 and 5 call it a duplicate of the first.
TEST_F(Srch2Test, DuplicateTestFollowsTheHitMode) {
  DbSrch2AtomMap maps[2];
  int a[2] = {3, 1}, b[2] = {1, 3};
  DbSrch2Hits *hits = keep(DB_SRCH2_ALLOC_HITS(2, 1));
  int bond = 0;
  struct Case {
    int mode;
    int second;  // answer for the reversed mapping
  } cases[] = {{0, 0}, {2, 0}, {4, 1}, {5, 1}};
  for (const Case &c : cases) {
    DbSrch2SrchCtrl ctrl = ctrlOf(c.mode);
    // Neither answer is -1, so the first check also fails if the call leaves dup unwritten.
    int dup = -1;
    maps[0] = {1, &a[0]};
    maps[1] = {1, &a[1]};
    ASSERT_EQ(SRCH2_SRCH_IS_DUPLICATE(&ctrl, hits, maps, 2, &bond, 1, 0, 0, &dup), 1);
    // The first mapping has to count as new in each mode, although the same hit set already served
    // the earlier cases.
    EXPECT_EQ(dup, 0) << c.mode;
    maps[0] = {1, &b[0]};
    maps[1] = {1, &b[1]};
    ASSERT_EQ(SRCH2_SRCH_IS_DUPLICATE(&ctrl, hits, maps, 2, &bond, 1, 0, 0, &dup), 1);
    EXPECT_EQ(dup, c.second) << c.mode;
  }
}

}  // namespace
