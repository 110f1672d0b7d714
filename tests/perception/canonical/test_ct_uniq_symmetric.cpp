// Canonical numbering of highly symmetric generated structures: numbered
// within their limit, one text in every atom order, and a run that needs
// longer than its limit stops.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "perception/canonical/test_ct_uniq_support.h"
#include "size_ladders.h"

namespace {

// Cycles of five atoms, each counted once.
int fiveCycles(const kpxgen::Graph &g) {
  std::vector<std::vector<int>> next((size_t)g.size());
  for (const auto &b : g.bonds) next[(size_t)b[0]].push_back(b[1]), next[(size_t)b[1]].push_back(b[0]);
  int count = 0;
  std::vector<int> path;
  // Paths from the cycle's smallest atom, all others greater; each cycle is
  // met in both directions.
  auto walk = [&](auto &self, int first, int at, int length) -> void {
    for (int to : next[(size_t)at]) {
      if (length == 5) {
        count += to == first;
        continue;
      }
      if (to <= first || std::find(path.begin(), path.end(), to) != path.end()) continue;
      path.push_back(to);
      self(self, first, to, length + 1);
      path.pop_back();
    }
  };
  for (int a = 0; a < g.size(); ++a) {
    path.assign(1, a);
    walk(walk, a, a, 1);
  }
  return count / 2;
}

TEST(UniqStructures, FullerenesAreCubicWithTwelvePentagons) {
  for (int k = 1; k <= 4; ++k) {
    kpxgen::Graph g = kpxgen::fullerene(k);
    EXPECT_EQ(g.size(), 60 * k * k);
    std::vector<int> degree = g.degrees();
    EXPECT_EQ(std::count(degree.begin(), degree.end(), 3), g.size()) << k;
    EXPECT_EQ(fiveCycles(g), 12) << k;
  }
}

// The text of the structure in its built order, read back from its own
// text (atoms along the writer's path, an order that has misled the search)
// and in three random orders; the first of them.
std::string expectOneTextWithinTheLimit(const char *name, const kpxgen::Graph &g) {
  std::mt19937 rng(7);
  std::string first;
  for (int copy = 0; copy < 5; ++copy) {
    CtTable *ct = nullptr;
    if (copy == 1) {
      CtTable *built = kpxgen::toTable(g);
      char *text = built != nullptr ? DB_CT_KPX_GENERATE(built) : nullptr;
      if (text != nullptr) {
        ct = DB_IMPORT_KPX(text);
        UTL_DMEM_FREE(text, __FILE__, __LINE__);
      }
      DB_CT_DELETE_CT(built);
    } else {
      std::vector<int> order = copy == 0 ? std::vector<int>() : uniqtest::randomPermutation(g.size(), rng);
      ct = kpxgen::toTable(g, order);
    }
    EXPECT_NE(ct, nullptr) << name << " copy " << copy;
    if (ct == nullptr) return first;
    EXPECT_EQ(DB_CT_UNIQ(ct), 1) << name;
    EXPECT_EQ(DB_CT_UNIQ_TIMEDOUT(), 0) << name << " copy " << copy;
    std::string text = uniqtest::canonicalText(ct);
    DB_CT_DELETE_CT(ct);
    if (copy == 0) first = text;
    else EXPECT_EQ(text, first) << name << " copy " << copy;
  }
  return first;
}

// The greatest code of C60 as the search has always found it.
const char *const kC60Text =
    "C[1]:C[2]:C[3]:C[4]:C[5]:C[6]:C[7]:C[8]:C[9]:C[10]:C[11]:C[12]:C[13]:C[14]:C[15]:C[16]:C[17]:C[18]:C[19]:C[20]:"
    "C[21]:C(:C[23]:C[24]:C(:C[26]:C[27]:C(:C[29]:C(:C[31]:C(:C[33]:C(:C[35]:C(:C[37]:C(:C(:C(:C:@37:C:@13:C:@15:@35):"
    "C:@9:@12):C:@5:@8):C:@1:@4):C:@1:@33):C:@16:C:@18:@31):C:@2:@29):C:@19:C:@27:C:@20:@24):C:@3:C:@6:@26):C:@7:C:@10:"
    "@23):C:@11:C:@14:C:@17:@21";

#if defined(__SANITIZE_ADDRESS__)
#define UNIQ_TEST_INSTRUMENTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNIQ_TEST_INSTRUMENTED 1
#endif
#endif

TEST(UniqSymmetric, SymmetricStructuresGiveOneTextWithinTheirLimit) {
  struct Case {
    const char *name;
    kpxgen::Graph graph;
    const char *expected;  // nullptr: any
  } cases[] = {
#ifndef UNIQ_TEST_INSTRUMENTED  // the sanitizers' code takes C60 past its 5 s
      {"C60", kpxgen::fullerene(1), kC60Text},
#endif
      {"cubane chain of 50", kpxgen::cubaneChain(50), nullptr},
      {"diamond chunk of 657", kpxgen::diamondChunk(9.5), nullptr},
      {"diamond chunk of 4,513", kpxgen::diamondChunk(19), nullptr},
      {"adamantane chain of 40", kpxgen::adamantaneChain(40), nullptr},
      {"graphene flake of 13 rings", kpxgen::grapheneFlake(13), nullptr},
  };
  for (const Case &c : cases) {
    std::string text = expectOneTextWithinTheLimit(c.name, c.graph);
    if (c.expected != nullptr) {
      EXPECT_EQ(text, c.expected) << c.name;
    }
  }
}

// A random cubic graph of carbons with single bonds: stubs paired at random
// until no loop or double bond remains. The shuffle is written out, so that
// every standard library builds the same graphs.
kpxgen::Graph randomCubicGraph(int atoms, unsigned seed) {
  std::mt19937 rng(seed);
  for (;;) {
    std::vector<int> stubs;
    for (int a = 0; a < atoms; ++a) stubs.insert(stubs.end(), 3, a);
    for (size_t i = stubs.size() - 1; i > 0; --i) std::swap(stubs[i], stubs[rng() % (i + 1)]);
    std::set<std::pair<int, int>> bonds;
    bool simple = true;
    for (size_t i = 0; i < stubs.size() && simple; i += 2) {
      int a = std::min(stubs[i], stubs[i + 1]), b = std::max(stubs[i], stubs[i + 1]);
      simple = a != b && bonds.insert({a, b}).second;
    }
    if (!simple) continue;
    kpxgen::Graph g;
    for (int a = 0; a < atoms; ++a) g.add("C");
    for (const auto &b : bonds) g.bond(b.first, b.second);
    return g;
  }
}

// Every atom and bond of these ranks alike, so the greatest code starts with
// a long run of atoms each bonded to the one before, and the search passes
// over many paths level with it because the atoms they can still reach
// cannot hold the rest of that run. The texts are those the full search
// finds.
TEST(UniqSymmetric, RandomCubicGraphsKeepTheirGreatestCode) {
  struct Case {
    int atoms;
    unsigned seed;
    const char *expected;
  } cases[] = {
      {40, 8,
       "C[1]C[2]C[3]C[4]C[5]C[6]C[7]C[8]C[9]C[10]C[11]C(C[13]C[14]C(C[16]C(C(C[19]C[20]C[21]C(C(C(C[25]C[26]"
       "C[27]C(C@25@27)C@20C@7@26)C@19@21)C@11@16)C@6@9)C@1@3)C@10C@8C@2@14)C@5@13)C@1@4"},
      {40, 16,
       "C[1]C[2]C[3]C[4]C[5]C[6]C[7]C[8]C(C[10]C[11]C[12]C[13]C[14]C[15]C(C[17]C[18]C(C[20]C[21]C(C(C[24]C(C"
       "(C(C[28]C(C@28C@11@18)C@7@10)C@17@24)C@1@4)C@12@13)C@3@6)C@20@21)C@5@8)C@14@15)C@1@2"},
      {42, 17,
       "C[1]C[2]C[3]C[4]C[5]C[6]C[7]C[8]C[9]C[10]C[11]C[12]C[13]C[14]C[15]C(C[17]C(C[19]C[20]C(C(C(C(C[25]C("
       "C(C(C[29]C[30]C(C@25@30)C@15@29)C@1@20)C@5@9)C@4@17)C@7@8)C@6@19)C@3@13)C@10@11)C@12@14)C@1@2"},
  };
  for (const Case &c : cases) {
    std::string name = "cubic graph " + std::to_string(c.seed);
    EXPECT_EQ(expectOneTextWithinTheLimit(name.c_str(), randomCubicGraph(c.atoms, c.seed)), c.expected) << name;
  }
}

// Still beyond their limit: the greatest code of a cage starts with the
// longest run of atoms each bonded to the one before, and the search must
// rule out every other path that keeps level with it that far, nearly none
// of which an automorphism relates to another.
TEST(UniqSymmetric, DISABLED_CagesGiveOneTextWithinTheirLimit) {
  struct Case {
    const char *name;
    kpxgen::Graph graph;
  } cases[] = {
      {"C240", kpxgen::fullerene(2)},
      {"C540", kpxgen::fullerene(3)},
  };
  for (const Case &c : cases) expectOneTextWithinTheLimit(c.name, c.graph);
}

// Many identical components, among them Markush references whose declared
// neighbour orders the numbering keeps: one text in every atom order, and
// the text of a few of them as it has always been.
TEST(UniqSymmetric, IdenticalComponentsGiveOneTextInEveryOrder) {
  std::string references = "J.J", mixed = "J.J";
  for (int k = 0; k < 60; ++k) references += ".JJJ";
  for (int k = 0; k < 20; ++k) mixed += ".JJJ.JCJ.CC(C)C.C[1]CC@1";
  struct Case {
    std::string text, expected;  // expected empty: any, the same in every order
  } cases[] = {
      {"J.J.JJJ.JJJ.JJJ", "J(J)J.J(J)J.J(J)J.J.J"},
      {"JJJ.J.JCJ.JJJ.J", ""},
      {references, ""},
      {mixed, ""},
  };
  std::mt19937 rng(3);
  for (const Case &c : cases) {
    CtTable *ct = uniqtest::parse(c.text.c_str());
    ASSERT_NE(ct, nullptr) << c.text;
    std::string first;
    for (int copy = 0; copy < 4; ++copy) {
      CtTable *numbered = copy == 0 ? DB_CT_UTL_DUP_CT(ct, 2) : uniqtest::permutedCopy(ct, rng);
      ASSERT_NE(numbered, nullptr);
      ASSERT_EQ(DB_CT_UNIQ(numbered), 1) << c.text;
      EXPECT_EQ(DB_CT_UNIQ_TIMEDOUT(), 0) << c.text;
      std::string text = uniqtest::canonicalText(numbered);
      DB_CT_DELETE_CT(numbered);
      if (copy == 0) {
        first = text;
      } else {
        EXPECT_EQ(text, first) << c.text << " copy " << copy;
      }
    }
    if (!c.expected.empty()) {
      EXPECT_EQ(first, c.expected);
    }
    DB_CT_DELETE_CT(ct);
  }
}

TEST(UniqSymmetricDeathTest, RunBeyondAOneSecondLimitStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        DB_CT_UNIQ_TIMEOUT(1);
        CtTable *ct = kpxgen::toTable(kpxgen::fullerene(3));
        int r = DB_CT_UNIQ(ct);
        std::exit(r == 1 && DB_CT_UNIQ_TIMEDOUT() == 1 && ct->normState != CtNormCanonical ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
