// Fragments, splitting, the largest fragment, merging, parts and bond redirection.
#include <vector>

#include "test_ct_utl_util.h"

namespace {

using ctutl::bondEnds;
using ctutl::build;

// Small tables are searched for connected fragments, split, merged, cut into parts and rewired,
// and the results are compared atom by atom. Per-atom result arrays are indexed by atom number
// from 1, so slot 0 belongs to no atom. Ignored atoms and stored neighbours, however, are 0-based
// indexes. Result arrays are released with UTL_DMEM_FREE, while every resulting table is a
// separate object that needs its own DB_CT_DELETE_CT.
class UtlFrag : public ctutl::HeapTest {};

std::vector<int> asVector(const int *values, int n) { return std::vector<int>(values, values + n); }

TEST_F(UtlFrag, FragmentArrayNumbersComponentsByLowestAtom) {
  CtTable *ct = build({"C", "C", "C", "C"}, {{1, 2}, {3, 4}});
  int count = 0, *frags = nullptr;
  ASSERT_EQ(DB_CT_UTL_FIND_FRAGS(ct, 0, nullptr, 0, nullptr, &count, &frags), 1);
  EXPECT_EQ(count, 2);
  // Five values are compared for four atoms because slot 0 comes first and holds -1.
  EXPECT_EQ(asVector(frags, 5), (std::vector<int>{-1, 1, 1, 2, 2}));
  UTL_DMEM_FREE(frags, __FILE__, __LINE__);
  int *first = nullptr;
  ASSERT_EQ(DB_CT_UTL_GET_FRAG_ATOMS(ct, &count, &first), 1);
  // This call gives one entry per fragment, its lowest atom: 1 for the pair 1-2 and 3 for the pair
  // 3-4.
  EXPECT_EQ(asVector(first, count), (std::vector<int>{1, 3}));
  UTL_DMEM_FREE(first, __FILE__, __LINE__);
  // Atoms 2 and 1 lie in fragment 1 and atom 4 in fragment 2, so three picked atoms touch two
  // fragments. The list need not be sorted.
  const int picked[] = {2, 1, 4};
  ASSERT_EQ(DB_CT_UTL_ATOMS_COUNT_FRAGS(ct, 3, picked, &count), 1);
  EXPECT_EQ(count, 2);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlFrag, IgnoredAtomsAndBondsCutFragments) {
  CtTable *chain = build({"C", "C", "C"}, {{1, 2}, {2, 3}});
  int count = 0, *frags = nullptr;
  const int middle[] = {1};  // 0-based index of atom 2
  ASSERT_EQ(DB_CT_UTL_FIND_FRAGS(chain, 1, middle, 0, nullptr, &count, &frags), 1);
  EXPECT_EQ(count, 2);
  // The ignored atom is marked -2, which keeps it apart from the -1 in slot 0. Atoms 1 and 3 lose
  // their only link and become fragments 1 and 2.
  EXPECT_EQ(asVector(frags, 4), (std::vector<int>{-1, 1, -2, 2}));
  UTL_DMEM_FREE(frags, __FILE__, __LINE__);
  // Bonds are given by their 1-based id, unlike the atom indexes above. Without bond 2 the chain
  // falls into atoms 1-2 and atom 3.
  const int bond[] = {2};
  ASSERT_EQ(DB_CT_UTL_COUNT_FRAGS(chain, 0, nullptr, 1, bond, &count), 1);
  EXPECT_EQ(count, 2);
  CtTable *single = build({"O"}, {});
  const int atoms[] = {1, 1};
  // The start value -1 makes sure that the 0 checked below was written by the call.
  count = -1;
  ASSERT_EQ(DB_CT_UTL_ATOMS_COUNT_FRAGS(single, 2, atoms, &count), 1);
  EXPECT_EQ(count, 0);  // fewer than two atoms
  CtTable *empty = DB_CT_CREATE_CT(0, 0);
  // A pointer that is not null shows that the call itself stores null for a table without atoms.
  frags = (int *)1;
  ASSERT_EQ(DB_CT_UTL_FIND_FRAGS(empty, 0, nullptr, 0, nullptr, &count, &frags), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(frags, nullptr);
  DB_CT_DELETE_CT(empty);
  DB_CT_DELETE_CT(single);
  DB_CT_DELETE_CT(chain);
}

TEST_F(UtlFrag, SplitGivesOnePiecePerFragmentWithNewNumbers) {
  CtTable *ct = build({"C", "C", "O"}, {{1, 2}});
  int count = 0, *frags = nullptr, *numbers = nullptr;
  CtTable **pieces = nullptr;
  ASSERT_EQ(DB_CT_UTL_SPLIT_CT(ct, &count, &pieces, &frags, &numbers), 1);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(pieces[0]->atomCount, 2);
  EXPECT_EQ(pieces[0]->bondCount, 1);
  EXPECT_EQ(pieces[1]->atomCount, 1);
  EXPECT_EQ(pieces[1]->atoms[0].classValue.number, 8);
  // numbers gives each old atom its number inside its own piece. The oxygen, atom 3, starts again
  // at 1 in the second piece, while atom 2 stays 2 in the first.
  EXPECT_EQ(numbers[3], 1);
  EXPECT_EQ(numbers[2], 2);
  EXPECT_EQ(frags[3], 2);
  // The pieces are deleted one by one before the array that holds their pointers, which would
  // otherwise be lost.
  for (int i = 0; i < count; ++i) DB_CT_DELETE_CT(pieces[i]);
  UTL_DMEM_FREE(pieces, __FILE__, __LINE__);
  UTL_DMEM_FREE(frags, __FILE__, __LINE__);
  UTL_DMEM_FREE(numbers, __FILE__, __LINE__);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlFrag, LargestFragmentPrefersTheFirstOnATie) {
  // The fragments are C-O, N-S and a lone Cl. The first two tie at two atoms, and the atomic
  // numbers 6 and 8 below show that C-O was taken.
  CtTable *ct = build({"C", "O", "N", "S", "Cl"}, {{1, 2}, {3, 4}});
  CtTable *largest = nullptr;
  ASSERT_EQ(DB_CT_UTL_SPLIT_LARGEST(ct, &largest), 1);
  ASSERT_NE(largest, nullptr);
  ASSERT_EQ(largest->atomCount, 2);
  EXPECT_EQ(largest->atoms[0].classValue.number, 6);
  EXPECT_EQ(largest->atoms[1].classValue.number, 8);
  DB_CT_DELETE_CT(largest);
  CtTable *empty = DB_CT_CREATE_CT(0, 0);
  EXPECT_EQ(DB_CT_UTL_SPLIT_LARGEST(empty, &largest), 0);
  // largest still held an old address before this call, so null proves that the output is reset
  // even when the result is 0.
  EXPECT_EQ(largest, nullptr);
  DB_CT_DELETE_CT(empty);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlFrag, MergePlacesInputsSideBySide) {
  CtTable *a = build({"C", "O"}, {{1, 2}});
  CtTable *b = build({"N"}, {});
  CtTable *c = build({"S", "S"}, {{1, 2}});
  for (CtTable *ct : {a, b, c}) {
    double *xyz = (double *)UTL_DMEM_CALLOC((size_t)ct->atomCount * 3, sizeof(double), __FILE__, __LINE__);
    // The first x of each table is the atomic number of its first atom, which lets a merged point
    // be traced back to its input.
    xyz[0] = ct->atoms[0].classValue.number;
    ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtCoord3d, xyz, ct->atomCount), 0);
  }
  double *flat = (double *)UTL_DMEM_CALLOC(6, sizeof(double), __FILE__, __LINE__);
  ASSERT_GT(DB_CT_SET_CT_ATTR(a, CtCtCoord2d, flat, 2), 0);  // only a has 2D coordinates
  int *items = (int *)UTL_DMEM_ALLOC(2 * sizeof(int), __FILE__, __LINE__);
  items[0] = 1;
  items[1] = 2;
  ASSERT_GT(DB_CT_SET_CT_ATTR(c, CtCtWedgeUp, CtAttrListAtoms, nullptr, nullptr, 2, items), 0);
  CtTable *inputs[] = {a, b, c};
  CtTable *merged = DB_CT_UTL_MERGE_CTS(3, inputs);
  ASSERT_NE(merged, nullptr);
  ASSERT_EQ(merged->atomCount, 5);
  ASSERT_EQ(merged->bondCount, 2);
  // Two atoms of a and one of b come before c, so c's bond 1-2 becomes 4-5 in the merged table.
  EXPECT_EQ(bondEnds(merged, 2), std::make_pair(4, 5));
  // Only two of the five merged atoms have 2D points, so the merged table gets no 2D coordinates
  // at all.
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(merged, CtCtCoord2d), 0);
  int id = DB_CT_CT_ATTR_EXISTS(merged, CtCtCoord3d);
  ASSERT_GT(id, 0);
  // Each atom takes three doubles, so the atom at offset 3 starts at index 9; 16 is the atomic
  // number of sulfur.
  EXPECT_EQ(merged->ctAttrs[id - 1].secondValue.points[3 * 3], 16.0);  // c's first atom at offset 3
  id = DB_CT_CT_ATTR_EXISTS(merged, CtCtWedgeUp);
  ASSERT_GT(id, 0);
  // Atom ids inside attribute lists need the same shift as bond ends: 1 becomes 1 + 3 = 4.
  EXPECT_EQ(merged->ctAttrs[id - 1].value.list->items[0], 4);
  // Serials stay unique although every input started at 1.
  for (int i = 0; i < merged->atomCount; ++i)
    for (int k = i + 1; k < merged->atomCount; ++k) EXPECT_NE(merged->atoms[i].serial, merged->atoms[k].serial);
  DB_CT_DELETE_CT(merged);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_UTL_MERGE_CTS(0, inputs), nullptr);
  CtTable *withNull[] = {a, nullptr};
  EXPECT_EQ(DB_CT_UTL_MERGE_CTS(2, withNull), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Empty input to DB_CT_UTL_MERGE_CTS.\nInvalid input input to DB_CT_UTL_MERGE_CTS.\n");
  // The inputs are deleted after the merged table and on their own, as merging leaves them with
  // the caller.
  for (CtTable *ct : {a, b, c}) DB_CT_DELETE_CT(ct);
}

TEST_F(UtlFrag, StereoListParityFollowsRotations) {
  // The list is compared with ascending order. {2,1,3,4} needs one exchange and {2,3,4,1} needs
  // three, both odd, so 5 turns into 6. {3,1,2} needs two, so 5 stays.
  struct Case {
    std::vector<int> list;
    int given;
    int expected;
  } cases[] = {
      {{2, 1, 3, 4}, 5, 6}, {{2, 3, 4, 1}, 5, 6}, {{1, 2, 3, 4}, 5, 5}, {{3, 1, 2}, 5, 5}, {{2, 1, 3}, 6, 5},
  };
  for (const Case &c : cases) {
    CtTable *ct = build({"C", "C", "C", "C", "C"}, {{1, 2}, {1, 3}, {1, 4}, {1, 5}});
    ASSERT_GT(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomChirality, c.given), 0);
    EXPECT_EQ(DB_CT_UTL_CHECK_CONNECTED_ATOMS_LIST(ct, 1, (int)c.list.size(), c.list.data(), c.given), c.expected);
    // The result is also stored on the atom, so the return value and the attribute must agree.
    EXPECT_EQ(ctutl::chirality(ct, 1), c.expected);
    DB_CT_DELETE_CT(ct);
  }
  CtTable *ct = build({"C", "C"}, {{1, 2}});
  // Lists of three and four atoms pass above; two are too few to give a sense of rotation and are
  // refused.
  const int two[] = {1, 2};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_UTL_CHECK_CONNECTED_ATOMS_LIST(ct, 1, 2, two, 5), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\nDB_CT_UTL_CHECK_CONNECTED_ATOMS_LIST: ERROR: atom 1: Wrong number of atoms: 2\n");
  // One place is already filled. Atom 1's only neighbour is 2, so nothing is appended and the
  // count stays 1.
  int list[4] = {2};
  EXPECT_EQ(DB_CT_UTL_BUILD_CONNECTED_ATOMS_LIST(ct, 1, 1, list), 1);  // 2 is there already
  DB_CT_DELETE_CT(ct);
}

// Atoms 2 and 3 get different values under the same name, which marks the bond between them as the
// place to cut. With ring set, a bond from 4 to 1 closes the chain.
CtTable *labelled(bool ring) {
  CtTable *ct = build({"C", "C", "C", "C"}, {{1, 2}, {2, 3}, {3, 4}});
  if (ring) DB_CT_CREATE_BOND(ct, 4, 1);
  DB_CT_SET_ANY_ATOM_ATTR(ct, 2, CtAtomUserValue, "1", "A");
  DB_CT_SET_ANY_ATOM_ATTR(ct, 3, CtAtomUserValue, "2", "A");
  return ct;
}

TEST_F(UtlFrag, PartsAreCutAtLabelledBonds) {
  CtTable *chain = labelled(false);
  int *parts = nullptr;
  ASSERT_EQ(DB_CT_UTL_IDENTIFY_PARTS(chain, &parts), 1);
  // The cut falls between atoms 2 and 3. Starting at parts + 1 skips slot 0.
  EXPECT_EQ(asVector(parts + 1, 4), (std::vector<int>{1, 1, 2, 2}));
  UTL_DMEM_FREE(parts, __FILE__, __LINE__);
  CtTable *ring = labelled(true);
  // Without bond 2-3 the ring still holds together through 3-4-1-2, so there is nothing to
  // separate and the result is 0.
  EXPECT_EQ(DB_CT_UTL_IDENTIFY_PARTS(ring, &parts), 0);  // one fragment only
  UTL_DMEM_FREE(parts, __FILE__, __LINE__);
  DB_CT_DELETE_CT(ring);
  DB_CT_DELETE_CT(chain);
}

TEST_F(UtlFrag, RedirectMovesOneBondEnd) {
  CtTable *ct = build({"C", "O", "N"}, {{1, 2}});
  // The arguments are the bond, the end to give up and the new end. Bond 1 keeps its id and its
  // other end.
  ASSERT_EQ(DB_CT_UTL_REDIRECT_BOND(ct, 1, 2, 3), 1);
  EXPECT_EQ(bondEnds(ct, 1), std::make_pair(1, 3));
  EXPECT_EQ(ct->atoms[1].neighbourCount, 0);
  ASSERT_EQ(ct->atoms[2].neighbourCount, 1);
  // Neighbour entries are 0-based: 0 is atom 1 and, in the next check, 2 is atom 3. Both ends must
  // be updated, or a walk from one atom would disagree with a walk from the other.
  EXPECT_EQ(ct->atoms[2].neighbours[0].neighbour, 0);
  EXPECT_EQ(ct->atoms[0].neighbours[0].neighbour, 2);
  // Atom 2 is no end of the bond any more.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_UTL_REDIRECT_BOND(ct, 1, 2, 3), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: Atom 2 not defined in DB_CT_UTL_REDIRECT_BOND\n");
  DB_CT_DELETE_CT(ct);
}

}  // namespace
