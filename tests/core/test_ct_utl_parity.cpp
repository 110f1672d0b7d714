// Parity tests, 3D handedness, rarity, isotopes, residue orders and the CIP context.
#include <vector>

#include "kpxchem/perception.h"
#include "test_ct_utl_util.h"

namespace {

using ctutl::build;

// These tests check orderings that decide stereo results, first on plain number lists and
// coordinates, then on small tables. The list functions reduce an arrangement to 0 or 1, and the
// coordinate functions to one of two senses. The table tests cover derived values such as rarity
// and isotopic mass, and the neighbour orders declared for residue chains and Markush atoms.
class UtlParity : public ctutl::HeapTest {};

TEST_F(UtlParity, ChiralParityCountsExchanges) {
  // The result is 1 when an odd number of exchanges sorts the values. {4,3,2,1} needs two and
  // gives 0. A -1 marks an unused place, and equal values need no exchange, so {5,5,1,2} is even.
  struct Case {
    int values[4];
    int expected;
  } cases[] = {
      {{1, 2, 3, 4}, 0}, {{2, 1, 3, 4}, 1},   {{2, 1, 3, -1}, 1},  {{4, 3, 2, 1}, 0},
      {{3, 1, 2, 4}, 0}, {{1, 2, -1, -1}, 0}, {{2, 1, -1, -1}, 1}, {{5, 5, 1, 2}, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(DB_CT_UTL_IS_CHIRAL_INVERTED(c.values), c.expected)
        << c.values[0] << "," << c.values[1] << "," << c.values[2] << "," << c.values[3];
}

TEST_F(UtlParity, StereoParityComparesTwoPairs) {
  // The result is 1 when the pairs run in opposite directions: 3,5 rises and 7,2 falls. A single
  // value before -1 counts like a rising pair, and the tie 7,7 counts as the opposite.
  struct Case {
    int a[2], b[2];
    int expected;
  } cases[] = {
      {{3, 5}, {7, 2}, 1}, {{3, -1}, {7, 9}, 0}, {{5, 3}, {7, 2}, 0}, {{3, -1}, {7, 7}, 1}, {{4, -1}, {2, -1}, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(DB_CT_UTL_IS_STEREO_INVERTED(c.a, c.b), c.expected);
}

TEST_F(UtlParity, HandednessFromCoordinates) {
  double coords[] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  const int atoms[] = {0, 1, 2, 3};
  int sense = -1;
  EXPECT_EQ(DB_CT_UTL_COMPUTE_CW_CHIRALITY(coords, atoms, &sense), 1);
  int first = sense;
  // Index 11 is the z of the fourth point, 3 * 3 + 2.
  coords[11] = -1;  // mirrored through the plane of the other three
  EXPECT_EQ(DB_CT_UTL_COMPUTE_CHIRALITY(coords, atoms, -1.0, &sense), 1);
  // The two senses are 1 and 2 in some order, so a sum of 3 proves that mirroring swapped them
  // without fixing which came first.
  EXPECT_EQ(first + sense, 3);
  // The fourth point moves to (1, 1, 0), into the plane of the others. Without a volume there is
  // no handedness, so the result and the sense are both 0.
  coords[11] = 0.0;
  coords[9] = 1;
  coords[10] = 1;  // coplanar
  EXPECT_EQ(DB_CT_UTL_COMPUTE_CHIRALITY(coords, atoms, 0.2, &sense), 0);
  EXPECT_EQ(sense, 0);
}

TEST_F(UtlParity, RarityIsotopeAndIsotopicMass) {
  CtTable *ct = build({"C", "C"}, {{1, 2}});
  // The array starts with hydrogen at index 0, so carbon, number 6, is at index 5.
  const int carbonRank = DB_CT_UTL_GET_ELEMENT_ARRAY()[5].rarity;
  EXPECT_EQ(DB_CT_UTL_GET_RARITY(&ct->atoms[0], 0), carbonRank);
  ASSERT_GT(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomFormalCharge, 1, 0), 0);
  // The charge adds 400 to the rank of the bare element.
  EXPECT_EQ(DB_CT_UTL_GET_RARITY(&ct->atoms[0], 0), carbonRank + 400);
  ASSERT_GT(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomIsotope, 13), 0);
  int isotope = 0;
  ASSERT_EQ(DB_CT_UTL_GET_ISOTOPE(ct, 1, &isotope), 1);
  EXPECT_EQ(isotope, 13);
  ASSERT_EQ(DB_CT_UTL_GET_ISOTOPE(ct, 2, &isotope), 1);
  EXPECT_EQ(isotope, 12);
  // Atom 1 counts with its set isotope 13 and atom 2 with the default 12, which makes 25.
  EXPECT_EQ(DB_CT_UTL_ISOTOPIC_MASS(ct), 25);
  EXPECT_EQ(DB_CT_UTL_ISOTOPIC_MASS(nullptr), -1);
  int a = DB_CT_CREATE_ATTACHMENT(ct, 1);
  EXPECT_EQ(DB_CT_UTL_GET_RARITY(&ct->atoms[a - 1], 0), 112);
  int r = DB_CT_CREATE_R_GROUP(ct, 1);
  EXPECT_EQ(DB_CT_UTL_GET_RARITY(&ct->atoms[r - 1], 0), -6);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlParity, IsotopicMassCountsMarkushParts) {
  CtTable *ct = build({"O"}, {});
  MarkushDef *def = DB_CT_CREATE_MARKUSH_DEF(DB_CT_CREATE_NAMESPACE(ct, nullptr), ct, "G");
  ASSERT_NE(def, nullptr);
  // The part is handed to the definition, so only the outer table is deleted at the end.
  ASSERT_GT(DB_CT_CREATE_MARKUSH_PART(def, build({"N", "N"}, {{1, 2}})), 0);
  ASSERT_GT(DB_CT_CREATE_MARKUSH(ct, "G", nullptr), 0);
  // Oxygen gives 16 and the two nitrogens of the part 2 * 14 = 28, so the sum reaches into the
  // definition behind the Markush atom.
  EXPECT_EQ(DB_CT_UTL_ISOTOPIC_MASS(ct), 16 + 28);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlParity, ResidueChainGetsDeclaredOrders) {
  CtTable *ct = build({"C", "C", "C"}, {{1, 2}, {2, 3}});
  ct->ringLevel = 1;  // rings known (none): the ring bits are valid
  const int atoms[] = {1, 2, 3};
  ASSERT_EQ(DB_CT_UTL_VALIDATE_AMINO_BONDS(ct, atoms, 3), 1);
  // The neighbour before an atom in the chain gets order 1 and the one after it order 2. The first
  // atom has only a following neighbour, which still gets 2.
  EXPECT_EQ(ct->atoms[0].neighbours[0].order, 2);
  EXPECT_EQ(ct->atoms[1].neighbours[0].order, 1);  // toward atom 1
  EXPECT_EQ(ct->atoms[1].neighbours[1].order, 2);  // toward atom 3
  EXPECT_EQ(ct->atoms[2].neighbours[0].order, 1);
  EXPECT_EQ(ct->atoms[1].declaredOrderCount, 2);
  // Rings not perceived yet: the call perceives them to know the ring members.
  CtTable *fresh = build({"C", "C"}, {{1, 2}});
  const int two[] = {1, 2};
  EXPECT_EQ(DB_CT_UTL_VALIDATE_AMINO_BONDS(fresh, two, 2), 1);
  EXPECT_EQ(fresh->ringLevel, 1);
  EXPECT_EQ(fresh->atoms[0].neighbours[0].order, 2);
  EXPECT_EQ(fresh->atoms[1].neighbours[0].order, 1);
  // A chain of one atom has no bonds to order and still counts as success.
  EXPECT_EQ(DB_CT_UTL_VALIDATE_AMINO_BONDS(fresh, two, 1), 1);
  DB_CT_DELETE_CT(fresh);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlParity, MarkushAtomGetsFixedNeighbourOrder) {
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  int m = DB_CT_CREATE_MARKUSH(ct, "G", nullptr);
  int c1 = DB_CT_CREATE_ELEM_ATOM(ct, "C");
  int c2 = DB_CT_CREATE_ELEM_ATOM(ct, "C");
  ASSERT_GT(DB_CT_CREATE_BOND(ct, m, c1), 0);
  ASSERT_GT(DB_CT_CREATE_BOND(ct, m, c2), 0);
  EXPECT_EQ(DB_CT_UTL_MARKUSH_FORCE_BND_ORDR(&ct->atoms[m - 1]), 1);
  EXPECT_EQ(ct->atoms[m - 1].declaredOrderCount, 2);
  // The orders follow the sequence in which the bonds were made: c1 gets 1 and c2 gets 2.
  EXPECT_EQ(ct->atoms[m - 1].neighbours[0].order, 1);
  EXPECT_EQ(ct->atoms[m - 1].neighbours[1].order, 2);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlParity, CipContextIsCreatedAndFreed) {
  DB_CT_UTL_FREE_CIP();  // nothing cached: nothing happens
  CipContext *ctx = DB_CT_CHIRAL_CIP_SETUP();
  ASSERT_NE(ctx, nullptr);
  ASSERT_NE(ctx->root, nullptr);
  // A new context has a root without children and no bond orders yet; both are filled only when it
  // is put to use.
  EXPECT_EQ(ctx->bondOrders, nullptr);
  EXPECT_EQ(ctx->root->childCount, 0);
  EXPECT_EQ(DB_CT_CHIRAL_CIP_FREE(ctx), 1);
}

}  // namespace
