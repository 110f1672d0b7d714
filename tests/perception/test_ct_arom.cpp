// Aromaticity normalisation: rule maps, their loader and the application
// that only ever makes bonds aromatic; real-data agreement with the aromatic
// writing of the same molecules.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"
#include "support/shared_data.h"

namespace {

const char kSixRingRule[] = "C[1]=C-C=C-C=C-@1 C[1]:C:C:C:C:C:@1\n";

std::string writeRules(const std::string &name, const std::string &text) {
  std::string path = ::testing::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

DbSrch2SrchCtrl ruleCtrl() {
  DbSrch2SrchCtrl ctrl = {};
  ctrl.hitMode = DbSrch2HitsUniqueAtoms;
  ctrl.compareCharges = 1;
  ctrl.genericMatching = 1;
  ctrl.markushExpansion = 2;
  return ctrl;
}

int aromaticBonds(const CtTable *ct) {
  int n = 0;
  for (int b = 0; b < ct->bondCount; ++b) n += ct->bonds[b].simpleType == CtBondMaskAromatic;
  return n;
}

// Benzene, pyridine, pyrrole, furan and thiophene rings as the aromatic
// writing gives them, compiled once; a pyridine nitrogen has two neighbours.
class RingKinds {
 public:
  RingKinds() {
    DbSrch2SrchCtrl ctrl = {};
    ctrl.compareCharges = 1;
    for (const char *text :
         {"C[1]:C:C:C:C:C:@1", "N[1:f]:C:C:C:C:C:@1", "N[1]:C:C:C:C:@1", "O[1]:C:C:C:C:@1", "S[1]:C:C:C:C:@1"}) {
      CtTable *ring = DB_IMPORT_KPX(text);
      DbSrch2Pattern *pattern = nullptr;
      if (ring != nullptr && DB_SRCH2_OPEN_PATTERN(ring, &ctrl, &pattern)) patterns_.push_back({ring, pattern});
      else DB_CT_DELETE_CT(ring);
    }
  }
  ~RingKinds() {
    for (auto &p : patterns_) {
      DB_SRCH2_CLOSE_PATTERN(p.second);
      DB_CT_DELETE_CT(p.first);
    }
  }
  size_t size() const { return patterns_.size(); }
  // Ring bonds of those rings in `written` (0-based) that `normalised`, the
  // same atoms, leaves non-aromatic. A ring one of whose atoms keeps a double
  // bond out of the ring is conjugated through it, which the rules leave.
  std::vector<int> bondsLeft(CtTable *written, const CtTable *normalised) const {
    std::vector<int> left;
    for (const auto &p : patterns_) {
      DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(p.second, written, 0);
      if (hits == nullptr) {
        left.push_back(-1);
        UTL_ERROR_CLEAR();
        continue;
      }
      for (int h = 0; h < hits->hitCount; ++h) {
        std::vector<int> atoms, bonds;
        for (int pb = 0; pb < p.first->bondCount; ++pb) {
          const CtBond &bond = written->bonds[hits->bondMaps[h][pb]];
          bonds.push_back(hits->bondMaps[h][pb]);
          atoms.push_back(bond.atom1);
          atoms.push_back(bond.atom2);
        }
        auto inRing = [&](int atom) { return std::find(atoms.begin(), atoms.end(), atom) != atoms.end(); };
        bool conjugatedOut = false;
        for (int atom : atoms)
          for (int n = 0; n < normalised->atoms[atom].neighbourCount; ++n) {
            const CtNeighbour &entry = normalised->atoms[atom].neighbours[n];
            conjugatedOut = conjugatedOut || (!inRing(entry.neighbour) && entry.bond->simpleType == CtBondMaskDouble);
          }
        if (conjugatedOut) continue;
        for (int b : bonds) {
          const CtBond &bond = written->bonds[b];
          int twin = DB_CT_UTL_GET_BONDID(const_cast<CtTable *>(normalised), bond.atom1 + 1, bond.atom2 + 1);
          if (twin < 1 || normalised->bonds[twin - 1].simpleType != CtBondMaskAromatic) left.push_back(b);
        }
      }
      DB_SRCH2_FREE_HITS(hits);
    }
    std::sort(left.begin(), left.end());  // each mapping of a ring reports its bonds again
    left.erase(std::unique(left.begin(), left.end()), left.end());
    return left;
  }

 private:
  std::vector<std::pair<CtTable *, DbSrch2Pattern *>> patterns_;
};

class NormArom : public HeapCheckedTest {
 protected:
  void SetUp() override {
    // The default map lives for the process: make and load it before counting.
    CtTable *warm = DB_IMPORT_KPX("C");
    DB_CT_NORM_AROM(warm);
    DB_CT_DELETE_CT(warm);
    HeapCheckedTest::SetUp();
  }
  void TearDown() override {
    DB_CT_NORM_DELMAP(map);
    DB_CT_DELETE_CT(ct);
    HeapCheckedTest::TearDown();
  }
  // A map loaded from the given rule text; false when the load fails.
  bool load(const std::string &rules) {
    map = DB_CT_NORM_NEWMAP();
    DbSrch2SrchCtrl ctrl = ruleCtrl();
    // One file per test: ctest runs the tests of this program side by side.
    const std::string file = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".defs";
    return DB_CT_NORM_AROM_INIT_MAP(map, writeRules(file, rules).c_str(), &ctrl) == 1;
  }
  NormAromMap *map = nullptr;
  CtTable *ct = nullptr;
};

TEST_F(NormArom, KekuleBenzeneBecomesAromaticWithSixChanges) {
  ASSERT_TRUE(load(kSixRingRule));
  ct = DB_IMPORT_KPX("C[1]H=CHCH=CHCH=CH@1");
  int changes = -1;
  ASSERT_EQ(DB_CT_NORM_AROM_CNT_MAP(map, ct, &changes), 1);
  EXPECT_EQ(changes, 6);
  EXPECT_EQ(aromaticBonds(ct), 6);
  // The default map does the same, and finds nothing left to do afterwards.
  CtTable *again = DB_IMPORT_KPX("C[1]H=CHCH=CHCH=CH@1");
  ASSERT_EQ(DB_CT_NORM_AROM_CNT(again, &changes), 1);
  EXPECT_EQ(changes, 6);
  ASSERT_EQ(DB_CT_NORM_AROM_CNT(again, &changes), 1);
  EXPECT_EQ(changes, 0);
  DB_CT_DELETE_CT(again);
}

TEST_F(NormArom, OnlyRingBondsOfAcceptableHitsChange) {
  ASSERT_TRUE(load(std::string(kSixRingRule) + "S[1]-C=C-C=C-@1 S[1]:C:C:C:C:@1\n"));
  struct Case {
    const char *text;
    int aromatic;
  } cases[] = {
      {"CCC(C)CC", 0},                     // no single or double ring bond at all
      {"C[1]CCCCC@1", 0},                  // ring bonds, but no rule fits
      {"S[1]C=CC=C@1", 5},                 // the thiophene rule needs its five-ring filter: present
      {"C[1]H=CHCH=CHC@1=O", 0},           // exocyclic double: not the alternating six-ring
      {"C[1]H=CHCH=CHC(CH3)(CH3)=C@1", 0}  // over-valent ring carbon: hit skipped
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ct = DB_IMPORT_KPX(c.text);
    ASSERT_NE(ct, nullptr);
    int changes = -1;
    ASSERT_EQ(DB_CT_NORM_AROM_CNT_MAP(map, ct, &changes), 1);
    EXPECT_EQ(changes, c.aromatic);
    EXPECT_EQ(aromaticBonds(ct), c.aromatic);
    DB_CT_DELETE_CT(ct);
    ct = nullptr;
  }
}

TEST_F(NormArom, UStereoOfABondMadeAromaticGoesWithItsEitherWedges) {
  ASSERT_TRUE(load(kSixRingRule));
  ct = DB_IMPORT_KPX("C[1]H=CHCH=CHCH=CH@1");
  ASSERT_NE(ct, nullptr);
  int d = 0;
  while (ct->bonds[d].simpleType != CtBondMaskDouble) ++d;
  ASSERT_GT(DB_CT_SET_BOND_ATTR(ct, d + 1, CtBondStereo, CtBondStereoU), 0);
  int *ends = (int *)UTL_DMEM_CALLOC(2, sizeof(int), __FILE__, __LINE__);
  ends[0] = ct->bonds[d].atom1 + 1;
  ends[1] = 4;
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtWedgeEither, CtAttrListAtoms, nullptr, nullptr, 2, ends), 0);
  ASSERT_EQ(DB_CT_NORM_AROM_MAP(map, ct), 1);
  EXPECT_EQ(aromaticBonds(ct), 6);
  EXPECT_FALSE(DB_CT_BONDP_ATTR_EXISTS(&ct->bonds[d], CtBondStereo));
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(ct, CtCtWedgeEither), 0);
}

TEST_F(NormArom, BadRuleFilesFailTheLoadAndLeaveTheMapUnloaded) {
  const std::string halfRead = std::string(kSixRingRule) + "C[1]=C-C(=C C:C:C:C\n";
  struct Case {
    const char *rules;
    const char *code;
    const char *message;
  } cases[] = {
      {"C[1]=C-C=C-C=C-@1\n", "SECOND_KPX_NOT_FOUND", "Second KPX not found in file:\n Line: C[1]=C-C=C-C=C-@1\n"},
      {"C=CC C:C\n", "INCONSISTENT_ATOM_COUNT", "The number of atoms are different in the two KPXs:\nC=CC\nC:C\n"},
      {"C[1]=CC@1 C[1]:C:C\n", "INCONSISTENT_BOND_COUNT", "The number of bonds are different"},
      {"C=C(C)C C:C:C:C\n", nullptr, "The bonding pattern is not consistent between the  KPXs on row 0\n"},
      // Mended: a text that does not parse used to keep the rows before it.
      {halfRead.c_str(), nullptr, "Failed to read a rule of"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rules);
    capture();
    EXPECT_FALSE(load(c.rules));
    std::string err = captured();
    if (c.code) {
      EXPECT_TRUE(UTL_ERROR_IS(c.code)) << (UTL_ERROR_GET_CODE() ? UTL_ERROR_GET_CODE() : "none");
    }
    if (c.message) {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    EXPECT_TRUE(UTL_ERROR_IS_SET());
    // Unloaded: the next use loads the default file and works.
    UTL_ERROR_CLEAR();
    ct = DB_IMPORT_KPX("C[1]H=CHCH=CHCH=CH@1");
    EXPECT_EQ(DB_CT_NORM_AROM_MAP(map, ct), 1);
    EXPECT_EQ(aromaticBonds(ct), 6);
    DB_CT_DELETE_CT(ct);
    ct = nullptr;
    DB_CT_NORM_DELMAP(map);
    map = nullptr;
  }
}

TEST_F(NormArom, MissingRuleFileLeavesOpenFailedPending) {
  map = DB_CT_NORM_NEWMAP();
  DbSrch2SrchCtrl ctrl = ruleCtrl();
  capture();
  EXPECT_EQ(DB_CT_NORM_AROM_INIT_MAP(map, "/nonexistent/arom.defs", &ctrl), 0);
  EXPECT_NE(captured().find("Failed to open file /nonexistent/arom.defs dbCtNormReadTable\n"), std::string::npos);
  EXPECT_TRUE(UTL_ERROR_IS("OPEN_FAILED"));
}

// The benzene rule needs a bond the furan rule, listed after it, makes
// aromatic: the next pass must search the benzene rule again, while the
// furan rule, which found nothing since, may be passed over.
TEST_F(NormArom, AnEarlierRuleRunsAgainAfterALaterOneChangedBonds) {
  ASSERT_TRUE(load("C[1]:C-C=C-C=C-@1 C[1]:C:C:C:C:C:@1\nO[1]C=CC=C@1 O[1]:C:C:C:C:@1\n"));
  ct = DB_IMPORT_KPX("O[1]CH=CHC[2]=C@1CH=CHCH=CH@2");
  ASSERT_NE(ct, nullptr);
  int changes = -1;
  ASSERT_EQ(DB_CT_NORM_AROM_CNT_MAP(map, ct, &changes), 1);
  EXPECT_EQ(changes, 10);
  EXPECT_EQ(aromaticBonds(ct), 10);
}

// Per line of the Kekule file: the default rules must never make aromatic a
// bond the aromatic file writes single or double; the share reproduced bond
// for bond is reported.
// Once its benzene rings are aromatic, the middle ring of a fused system is
// left with bonds of both writings; the shipped rules finish it whatever the
// mix (before, the central five-ring of carbazole and dibenzofuran stayed).
TEST_F(NormArom, ShippedRulesFinishHalfConvertedFusedRings) {
  for (const char *text : {"N[1]HC[2]=C(C[3]=C@1C=CC=C@3)C=CC=C@2", "O[1]C[2]=C(C[3]=C@1C=CC=C@3)C=CC=C@2",
                           "N[1]=NC=CC[2]=C@1C=CC[3]=NON=C@2@3"}) {
    SCOPED_TRACE(text);
    ct = DB_IMPORT_KPX(text);
    int changes = 0;
    EXPECT_EQ(DB_CT_NORM_AROM_CNT(ct, &changes), 1);
    EXPECT_EQ(changes, 15);
    EXPECT_EQ(aromaticBonds(ct), 15);
    DB_CT_DELETE_CT(ct);
    ct = nullptr;
  }
}

TEST_F(NormArom, SharedDataKekuleLinesMatchTheirAromaticTwins) {
  KPX_SKIP_WITHOUT_SHARED_DATA("wehi10k-kekule.kpx");
  std::vector<std::string> kekule = kpxtest::sharedDataLines("wehi10k-kekule.kpx");
  std::vector<std::string> aromatic = kpxtest::sharedDataLines("wehi10k.kpx");
  ASSERT_EQ(kekule.size(), aromatic.size());
  RingKinds rings;
  ASSERT_EQ(rings.size(), 5u);
  int lines = 0, same = 0, over = 0, missed = 0, ringBondsLeft = 0;
  for (size_t i = 0; i < kekule.size(); ++i) {
    CtTable *k = DB_IMPORT_KPX(kekule[i].c_str());
    CtTable *a = DB_IMPORT_KPX(aromatic[i].c_str());
    if (k == nullptr || a == nullptr || k->atomCount != a->atomCount) {
      UTL_ERROR_CLEAR();
      DB_CT_DELETE_CT(k);
      DB_CT_DELETE_CT(a);
      continue;
    }
    ++lines;
    EXPECT_EQ(DB_CT_NORM_AROM(k), 1) << kekule[i];
    bool identical = true;
    for (int b = 0; b < k->bondCount; ++b) {
      int twin = DB_CT_UTL_GET_BONDID(a, k->bonds[b].atom1 + 1, k->bonds[b].atom2 + 1);
      if (twin < 1) continue;
      bool madeAromatic = k->bonds[b].simpleType == CtBondMaskAromatic;
      bool writtenAromatic = a->bonds[twin - 1].simpleType == CtBondMaskAromatic;
      if (madeAromatic && !writtenAromatic) {
        ++over;
        ADD_FAILURE() << "line " << i + 1 << " bond " << b + 1 << ": " << aromatic[i];
      }
      if (!madeAromatic && writtenAromatic) ++missed;
      identical = identical && madeAromatic == writtenAromatic;
    }
    same += identical;
    // Every ':' bond of the listed ring kinds, alone or fused, is made aromatic.
    const std::vector<int> left = rings.bondsLeft(a, k);
    if (!left.empty() && ++ringBondsLeft <= 10)
      ADD_FAILURE() << "line " << i + 1 << ": " << left.size() << " ring bonds left, first " << left[0] + 1 << ": "
                    << aromatic[i];
    DB_CT_DELETE_CT(k);
    DB_CT_DELETE_CT(a);
    if (over > 20) break;
  }
  printf("aromaticity: %d of %d lines reproduced bond for bond (%.1f%%), %d aromatic bonds left Kekule\n", same, lines,
         100.0 * same / (lines ? lines : 1), missed);
  EXPECT_EQ(over, 0);
  EXPECT_EQ(ringBondsLeft, 0);
}

// The default map is loaded once per process, and what was loaded before
// decides whether the global Markush definitions are read inside its load:
// the case runs in a process of its own in which nothing was parsed yet.
class NormAromFirstUseDeathTest : public HeapCheckedTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    HeapCheckedTest::SetUp();
  }
};

TEST_F(NormAromFirstUseDeathTest, FirstCallOnABuiltTableLoadsTheWholeTable) {
  EXPECT_EXIT(
      {
        // Kekule benzene made atom by atom: no text is parsed before the call.
        CtTable *ct = DB_CT_CREATE_CT(6, 6);
        for (int a = 0; a < 6; ++a) DB_CT_CREATE_ELEM_ATOM_BY_NUM(ct, 6);
        for (int b = 0; b < 6; ++b) DB_CT_CREATE_XBOND(ct, b + 1, (b + 1) % 6 + 1, b % 2 == 0 ? 2 : 1);
        bool good = DB_CT_NORM_AROM(ct) == 1 && !UTL_ERROR_IS_SET();
        for (int b = 0; b < 6; ++b) good = good && ct->bonds[b].simpleType == CtBondMaskAromatic;
        exit(good ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
