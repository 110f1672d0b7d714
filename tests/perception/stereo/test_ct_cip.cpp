// CIP ranking of a centre's neighbours: constitution, isotopes, averaged
// aromatic duplicates, the stereo second pass, the reusable context and the
// growth limit.
#include <array>

#include "test_ct_chiral_util.h"

using chiraltest::ChiralTest;

namespace {

class CipRanking : public ChiralTest {};

// Atoms are 1-based in text order; shorthand hydrogens follow their atom.
TEST_F(CipRanking, OrdersNeighboursHighestFirst) {
  struct Case {
    const char *text;
    int atom;
    int status;
    std::array<int, 4> order;
  } cases[] = {
      {"BrC(Cl)(F)H", 2, 1, {1, 3, 4, 5}},
      {"CC(C)(O)N", 2, 0, {}},                  // two methyls
      {"OC(N)(C)C[I=13]", 2, 1, {1, 3, 5, 4}},  // 13C above a plain methyl
      {"OC(N)(H)H[I=1]", 2, 0, {}},             // mass 1 is plain hydrogen
      {"BrC(Cl)F", 2, 1, {1, 3, 4, 6}},         // missing fourth: atom count + 2
      {"CNO", 2, 1, {3, 1, 4, 5}},              // two-neighbour N: + 1 and + 2
      {"CCO", 2, 0, {}},                        // two-neighbour carbon is no centre
      {"FC(Cl)(CC)CO", 2, 1, {3, 1, 6, 4}},     // decided one sphere out
      // Branches equal in constitution, told apart by stored values.
      {"FC(Cl)(C[s=S](Br)(I)H)C[s=R](Br)(I)H", 2, 1, {3, 1, 8, 4}},
      {"FC(Cl)(C[s=R](Br)(I)H)C[s=S](Br)(I)H", 2, 1, {3, 1, 4, 8}},
      {"FC(Cl)(C[s=D](Br)(I)H)C[s=L](Br)(I)H", 2, 2, {3, 1, 8, 4}},  // L above D
      {"FC(Cl)(C[s=L](Br)(I)H)C[s=D](Br)(I)H", 2, 2, {3, 1, 4, 8}},
      {"FC(Cl)(C[s=N](Br)(I)H)C[s=N](Br)(I)H", 2, 2, {3, 1, 8, 4}},  // equal: later first
      {"FC(Cl)(C[s=N](Br)(I)H)C[s=I](Br)(I)H", 2, 2, {3, 1, 4, 8}},  // different: earlier first
      {"FC(Cl)(C[s=U](Br)(I)H)C[s=U](Br)(I)H", 2, 0, {}},            // U is no value
      {"FC(Cl)(R1)R2", 2, 2, {3, 1, 5, 4}},                          // group numbers
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    CtTable *ct = kpx(c.text);
    ASSERT_NE(ct, nullptr);
    std::array<int, 4> order = {-7, -7, -7, -7};
    EXPECT_EQ(DB_CT_CHIRAL_GET_RS_PRIORITY(ct, c.atom, order.data(), nullptr), c.status);
    if (c.status > 0) EXPECT_EQ(order, c.order);
    else EXPECT_EQ(order, (std::array<int, 4>{-7, -7, -7, -7}));  // not written
  }
}

const CipNode *childFor(const CipNode *node, int atom) {
  for (int i = 0; i < node->childCount; ++i)
    if (node->children[i].atom == atom) return &node->children[i];
  return nullptr;
}

std::vector<std::pair<int, int>> duplicatesOf(const CipNode *node) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < node->childCount; ++i)
    if (node->children[i].atom < 0)
      out.push_back({node->children[i].atomicNumerator, node->children[i].atomicDenominator});
  return out;
}

// The tree of the last ranking stays in the context until the next ranking.
TEST_F(CipRanking, AromaticBondsAverageWhatKekuleLeavesOpen) {
  CipContext *ctx = DB_CT_CHIRAL_CIP_SETUP();
  ASSERT_NE(ctx, nullptr);
  int order[4];
  // 2-pyridyl (C4: N5, C9) against phenyl (C10).
  CtTable *ct = kpx("FC(Cl)(C[1]:N:C:C:C:C:@1)C[2]:C:C:C:C:C:@2");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(DB_CT_CHIRAL_GET_RS_PRIORITY(ct, 2, order, ctx), 1);
  EXPECT_EQ(order[2], 4);
  const CipNode *pyridyl = childFor(ctx->root, 3);
  ASSERT_NE(pyridyl, nullptr);
  EXPECT_EQ(duplicatesOf(pyridyl), (std::vector<std::pair<int, int>>{{13, 2}}));  // 6.5
  const CipNode *phenyl = childFor(ctx->root, 9);
  ASSERT_NE(phenyl, nullptr);
  EXPECT_EQ(duplicatesOf(phenyl), (std::vector<std::pair<int, int>>{{12, 2}}));

  // 2-furyl (C4: O5, C8): the oxygen's bonds count as single, C4=C8 as double.
  ct = kpx("FC(Cl)(C[1]:O:C:C:C:@1)C[2]:C:C:C:C:C:@2");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(DB_CT_CHIRAL_GET_RS_PRIORITY(ct, 2, order, ctx), 1);
  EXPECT_EQ(order[2], 4);
  const CipNode *furyl = childFor(ctx->root, 3);
  ASSERT_NE(furyl, nullptr);
  EXPECT_EQ(duplicatesOf(furyl), (std::vector<std::pair<int, int>>{{6, 1}}));
  EXPECT_EQ(DB_CT_CHIRAL_CIP_FREE(ctx), 1);
}

TEST_F(CipRanking, ContextIsReusedAcrossStructures) {
  CipContext *ctx = DB_CT_CHIRAL_CIP_SETUP();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->bondOrders, nullptr);
  EXPECT_EQ(ctx->root->childCount, 0);
  const char *texts[] = {"FC(Cl)(CC)CO", "BrC(Cl)(F)H", "FC(Cl)(C[s=S](Br)(I)H)C[s=R](Br)(I)H"};
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    CtTable *ct = kpx(text);
    ASSERT_NE(ct, nullptr);
    int withCtx[4], without[4];
    const int s1 = DB_CT_CHIRAL_GET_RS_PRIORITY(ct, 2, withCtx, ctx);
    const int s2 = DB_CT_CHIRAL_GET_RS_PRIORITY(ct, 2, without, nullptr);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(std::vector<int>(withCtx, withCtx + 4), std::vector<int>(without, without + 4));
    EXPECT_EQ(ctx->root->atom, 1);
    EXPECT_EQ(ctx->root->childCount, 4);
  }
  EXPECT_EQ(DB_CT_CHIRAL_CIP_FREE(ctx), 1);
}

// Two identical square grids of carbons on one centre: the digraph of their
// paths grows without end, so the ranking gives up with a plain status 0.
CtTable *twinGrids(int side) {
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  const int centre = DB_CT_CREATE_ELEM_ATOM(ct, "C");
  DB_CT_CREATE_XBOND(ct, centre, DB_CT_CREATE_ELEM_ATOM(ct, "F"), 1);
  DB_CT_CREATE_XBOND(ct, centre, DB_CT_CREATE_ELEM_ATOM(ct, "Cl"), 1);
  for (int g = 0; g < 2; ++g) {
    const int first = ct->atomCount + 1;
    for (int i = 0; i < side * side; ++i) DB_CT_CREATE_ELEM_ATOM(ct, "C");
    for (int r = 0; r < side; ++r)
      for (int c = 0; c < side; ++c) {
        const int a = first + r * side + c;
        if (c + 1 < side) DB_CT_CREATE_XBOND(ct, a, a + 1, 1);
        if (r + 1 < side) DB_CT_CREATE_XBOND(ct, a, a + side, 1);
      }
    DB_CT_CREATE_XBOND(ct, centre, first, 1);
  }
  return ct;
}

long nodesBelow(const CipNode *node) {
  long n = node->childCount;
  for (int i = 0; i < node->childCount; ++i) n += nodesBelow(&node->children[i]);
  return n;
}

TEST_F(CipRanking, GrowthLimitEndsInStatusZeroWithoutError) {
  CtTable *ct = own(twinGrids(7));
  int order[4] = {-7, -7, -7, -7};
  EXPECT_EQ(DB_CT_CHIRAL_GET_RS_PRIORITY(ct, 1, order, nullptr), 0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(order[0], -7);
  // With a context the bounded tree stays until the context is freed.
  CipContext *ctx = DB_CT_CHIRAL_CIP_SETUP();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(DB_CT_CHIRAL_GET_RS_PRIORITY(ct, 1, order, ctx), 0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // Each of the 20,000 growths allowed adds at most two slots.
  const long nodes = nodesBelow(ctx->root);
  EXPECT_GT(nodes, 20000);
  EXPECT_LE(nodes, 2 * 20000 + 4);
  EXPECT_EQ(DB_CT_CHIRAL_CIP_FREE(ctx), 1);
  // A smaller pair of grids is still resolved as tied, not cut off.
  CtTable *small = own(twinGrids(2));
  EXPECT_EQ(DB_CT_CHIRAL_GET_RS_PRIORITY(small, 1, order, nullptr), 0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST_F(CipRanking, BondWithoutTypeFailsTheRanking) {
  // Two carbons tied at the first sphere, one joined by a bond without type.
  CtTable *ct = own(DB_CT_CREATE_CT(0, 0));
  for (const char *s : {"C", "F", "Cl", "C", "C", "O", "N"}) DB_CT_CREATE_ELEM_ATOM(ct, s);
  DB_CT_CREATE_XBOND(ct, 1, 2, 1);
  DB_CT_CREATE_XBOND(ct, 1, 3, 1);
  DB_CT_CREATE_XBOND(ct, 1, 4, 1);
  DB_CT_CREATE_XBOND(ct, 1, 5, 1);
  DB_CT_CREATE_XBOND(ct, 4, 6, 0);
  DB_CT_CREATE_XBOND(ct, 5, 7, 1);
  int order[4];
  EXPECT_EQ(DB_CT_CHIRAL_GET_RS_PRIORITY(ct, 1, order, nullptr), -1);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_BOND_TYPE"));
  UTL_ERROR_CLEAR();
}

TEST_F(CipRanking, ContextSetupAndFree) {
  CipContext *ctx = DB_CT_CHIRAL_CIP_SETUP();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->root->childCapacity, 0);
  EXPECT_EQ(ctx->root->children, nullptr);
  EXPECT_EQ(DB_CT_CHIRAL_CIP_FREE(ctx), 1);
}

}  // namespace
