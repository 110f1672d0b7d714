// Atom-map lookups, the collection of user maps and centres, and the log
// switches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rxn_test_support.h"

namespace {

using RxnUtlTest = RxnMapTest;

// The 99s, 5 and 7s are sentinels: each expectation on them tells a value that was written from
// one that was left alone.
TEST_F(RxnUtlTest, CtWithoutMapNumbersLeavesEverythingUntouched) {
  CtTable *ct = parse("CCO");
  int map = 99;
  // A scan that runs off the end still writes the output, so 99 becomes 0; a start atom past the
  // end returns before that write.
  EXPECT_EQ(RxnUtl_FindNextMappedAtom(ct, 1, &map), 0);
  EXPECT_EQ(map, 0);
  map = 99;
  EXPECT_EQ(RxnUtl_FindNextMappedAtom(ct, 4, &map), 0);  // beyond the last atom
  EXPECT_EQ(map, 99);
  int highest = 5;
  // The pointer value 1 is not a real array, so reading, growing or freeing the list would most
  // likely crash. The lists must not be freed here either.
  RxnUtlUserAtomMapList atoms = {7, (RxnUtlUserAtomMap *)1};
  RxnUtlUserBondCentreList bonds = {7, (RxnUtlUserBondCentre *)1};
  EXPECT_EQ(RxnUtl_CheckAtomMap(&ct, 1, &highest, &bonds, &atoms), 1);
  EXPECT_EQ(highest, 5);
  EXPECT_EQ(atoms.count, 7);
  EXPECT_EQ(bonds.count, 7);
}

TEST_F(RxnUtlTest, LookupsFindMapNumbersInAtomOrder) {
  CtTable *cts[] = {parse("CC[#4]O"), parse("N[#9]C[#4]")};
  int map = 0;
  EXPECT_EQ(RxnUtl_FindNextMappedAtom(cts[0], 0, &map), 2);
  EXPECT_EQ(map, 4);
  EXPECT_EQ(RxnUtl_FindNextMappedAtom(cts[0], 3, &map), 0);
  EXPECT_EQ(map, 0);
  // The start atom applies only to the first CT searched. For {4, 0, 3, 2, 1}, atom 2 of CT 0
  // carries map 4 but lies before atom 3, so the search goes on to CT 1 and restarts at atom 1,
  // finding atom 2.
  struct Case {
    int mapNumber, startCt, startAtom, atom, ct;
  } cases[] = {
      {4, 0, 1, 2, 0},  {4, 0, 3, 2, 1},                                      // a later start moves on to the next CT
      {9, 0, 1, 1, 1},  {4, 1, 1, 2, 1}, {5, 0, 1, 0, -1}, {0, 0, 1, 0, -1},  // map number 0 is never looked for
      {4, 2, 1, 0, -1},                                                       // start CT equal to nCts
  };
  for (const Case &c : cases) {
    int ct = c.startCt;
    EXPECT_EQ(RxnUtl_FindWhereAtomMapped(cts, 2, c.mapNumber, &ct, c.startAtom), c.atom) << c.mapNumber;
    // The CT index is both input and output: a hit overwrites it, a miss leaves the caller's start
    // value.
    EXPECT_EQ(ct, c.atom != 0 ? c.ct : c.startCt) << c.mapNumber;
  }
}

TEST_F(RxnUtlTest, CollectsMappedAtomsAndUserMarkedCentres) {
  struct Case {
    const char *kpx;
    int mask;  // 0: not collected
  } cases[] = {{"C-[rc=n]C", 0}, {"C-[!rc=n]C", 0}, {"C-[rc=x]C", 4}, {"C-[rc=c]C", 8}, {"C-[!rc=c]C", 2}};
  for (const Case &c : cases) {
    CtTable *cts[] = {parse("CC[#3]"), parse(c.kpx)};
    int highest = 1;
    RxnUtlUserAtomMapList atoms = {};
    RxnUtlUserBondCentreList bonds = {};
    ASSERT_EQ(RxnUtl_CheckAtomMap(cts, 2, &highest, &bonds, &atoms), 1) << c.kpx;
    ASSERT_EQ(atoms.count, 1);
    // Recorded CT and atom indices count from 0, so the second atom of the first CT is 0 and 1.
    // The bond index below counts from 1: the only bond is 1.
    EXPECT_EQ(atoms.maps[0].ctIndex, 0);
    EXPECT_EQ(atoms.maps[0].atomIndex, 1);
    EXPECT_EQ(atoms.maps[0].mapNumber, 3);
    EXPECT_EQ(highest, 3);
    EXPECT_EQ(bonds.count, c.mask != 0 ? 1 : 0) << c.kpx;
    if (bonds.count == 1) {
      EXPECT_EQ(bonds.centres[0].ctIndex, 1);
      EXPECT_EQ(bonds.centres[0].bondIndex, 1);
      EXPECT_EQ(bonds.centres[0].placement, 0);
      EXPECT_EQ(bonds.centres[0].centreMask, c.mask);
    }
    // The caller owns the collected arrays, and each pass starts with empty lists, so they are
    // freed before the next case.
    UTL_DMEM_FREE(atoms.maps, __FILE__, __LINE__);
    UTL_DMEM_FREE(bonds.centres, __FILE__, __LINE__);
  }
  // The extended search asks for the atoms alone.
  CtTable *marked = parse("C-[rc=x]C");
  // The structure has a marked bond but no atom map, so the count stays at its sentinel 7.
  RxnUtlUserAtomMapList atoms = {7, nullptr};
  int highest = 0;
  EXPECT_EQ(RxnUtl_CheckAtomMap(&marked, 1, &highest, nullptr, &atoms), 1);
  EXPECT_EQ(atoms.count, 7);
}

TEST_F(RxnUtlTest, LogSwitchesKeepTheContext) {
  std::vector<std::string> second;
  CtTable *ct = parse("C~C");
  std::vector<RxnUtlAtomSig> records(2);
  RXN_UTL_ENABLE_LOG(collect, &lines_, 2);
  GenAtomSignature(ct, records.data(), 0);
  EXPECT_EQ(lines_.size(), 1u);
  EXPECT_EQ(RXN_UTL_DISABLE_LOG(), 0);
  GenAtomSignature(ct, records.data(), 0);
  EXPECT_EQ(lines_.size(), 1u);
  // A one-call log leaves the context stored; a new callback gets it.
  RXN_UTL_MAP_LOG(nullptr, 0, collect, &second, 1, nullptr);
  // Static storage lets the lambda write it without a capture; a capturing lambda would not
  // convert to the plain function pointer.
  static void *seen;
  RxnUtlLogFn other = [](void *context, const char *) { seen = context; };
  RXN_UTL_ENABLE_LOG(other, &second, 1);
  GenAtomSignature(ct, records.data(), 5);
  EXPECT_EQ(seen, &second);
  // The first vector still holds its single line, so no later call wrote to the old context.
  EXPECT_EQ(lines_.size(), 1u);
}

}  // namespace
