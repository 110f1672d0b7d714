// The 2D stage of the 3D search and the site tests.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "srch3_bound_fixture.h"
#include "srch3_geometry_internal.h"
#include "srch3_sites_internal.h"
#include "support/shared_data.h"

namespace {

using Stage2d = srch3test::Srch3Test;

std::vector<int> mappedAtoms(DbSrch2Hits *hits, int hit, int patternAtoms) {
  std::vector<int> atoms;
  for (int a = 1; a <= patternAtoms; ++a)
    for (int m = 0; m < DB_SRCH2_GET_ATOM_MAPPING_COUNT(a, hits, hit); ++m)
      atoms.push_back(DB_SRCH2_GET_ATOM_MAPPING(a, hits, hit, m));
  return atoms;
}

TEST_F(Stage2d, NoHitGivesSuccessAndAnEmptyHitSet) {
  Structure s("CCCC" + coords({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}));
  Query q;
  int ct = q.ct("CN");
  q.feature(PdFeatureExtension, ct, {atom(1), atom(2)});
  Bound b;
  ASSERT_TRUE(b.open(q, s.ct));
  ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 0), 1);
  ASSERT_NE(b.h->patternSlots[ct].hits, nullptr);
  EXPECT_EQ(b.hitCount(ct), 0);
  // Bad input: a slot out of range, a NULL handle.
  EXPECT_EQ(dbSrch3Do2dSearch(b.h, 7, 0), 0);
  EXPECT_TRUE(traced("dbSrch3Do2dSearch"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(dbSrch3Do2dSearch(nullptr, 0, 0), 0);
  UTL_ERROR_CLEAR();
}

// The ring atoms form one duplicate group: one hit per ring, not per mapping.
TEST_F(Stage2d, SixRingCentroidGivesOneHitPerRing) {
  Structure s("C[1]:C:C:C:C:C:@1CCC[2]:C:C:C:C:C:@2");
  Query q;
  int ct = q.ct("C[1]:C:C:C:C:C:@1");
  q.feature(PdFeatureCentroid, ct, {atom(1), atom(2), atom(3), atom(4), atom(5), atom(6)});
  Bound b;
  b.h = DB_SRCH3_SETUP_QUERY(q.pd, &b.options);
  ASSERT_NE(b.h, nullptr);
  ASSERT_EQ(DB_SRCH3_SETUP_STRUCTURE(s.ct, b.h), 1);
  ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 0), 1);
  ASSERT_EQ(b.hitCount(ct), 2);
  std::set<std::set<int>> rings;
  for (int h = 0; h < 2; ++h) {
    std::vector<int> atoms = mappedAtoms(b.h->patternSlots[ct].hits, h, 6);
    rings.insert(std::set<int>(atoms.begin(), atoms.end()));
  }
  EXPECT_EQ(rings, (std::set<std::set<int>>{{1, 2, 3, 4, 5, 6}, {9, 10, 11, 12, 13, 14}}));
  // A later search of the slot reuses the compiled pattern with a new limit.
  DbSrch2Pattern *pattern = b.h->patternSlots[ct].pattern;
  ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 1), 1);
  EXPECT_EQ(b.h->patternSlots[ct].pattern, pattern);
  EXPECT_EQ(b.hitCount(ct), 1);
}

// Two tetrahedral centres: one with its neighbours in a plane (no position),
// one pyramidal.
TEST_F(Stage2d, UndefinedTetrahedralHitsLeaveTheCandidates) {
  Structure s("CC(C)CC(C)C" + coords({{1, 0, 0},
                                       {0, 0, 0},
                                       {-0.5, 0.866, 0},
                                       {-0.5, -0.866, 0},
                                       {-1.4, -1.766, -0.9},
                                       {-0.5, -2.666, -1.8},
                                       {-2.3, -0.866, -1.8}}));
  Query q;
  int ct = q.ct("C(C)(C)C");
  int f = q.feature(PdFeatureTetrahedral, ct, {atom(1), atom(2), atom(3), atom(4)});
  q.pd->features.records[f].geometry->tetrahedral.distance = 1.0;
  Bound b;
  ASSERT_TRUE(b.open(q, s.ct));
  ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 0), 1);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  ASSERT_EQ(b.hitCount(ct), 1);
  EXPECT_EQ(b.status(f).candidateCount, 1);
  EXPECT_EQ(DB_SRCH2_GET_ATOM_MAPPING(1, b.h->patternSlots[ct].hits, 0, 0), 5);
  // The stage leaves no current site or hit behind.
  EXPECT_EQ(b.status(f).currentCandidate, -1);
  EXPECT_EQ(b.h->patternSlots[ct].currentHit, -1);
  // The kept candidate's value is there, and defined.
  b.place(f, 0);
  ASSERT_EQ(dbSrch3UpdateFeatValue(b.h, f), 1);
  EXPECT_EQ(b.status(f).valueState, 2);
}

// O-C(-Ca)(-Cb): two EXTENSION hits from the oxygen, each placed on its third
// atom (distance 0), so the points lie as far apart as Ca and Cb.
TEST_F(Stage2d, NearExtensionPointsFromOneAnchorAreMerged) {
  struct Case {
    double apart;
    int kept;
  };
  for (Case c : {Case{0.2, 1}, Case{0.4, 2}}) {
    Structure s("OC(C)C" + coords({{0, 0, 0}, {1.4, 0, 0}, {2.0, 1.2, 0}, {2.0, 1.2, c.apart}}));
    Query q;
    int ct = q.ct("OCC");
    int f = q.feature(PdFeatureExtension, ct, {atom(1), atom(2), atom(3)});
    q.pd->features.records[f].geometry->extension = {0.0, 0.0, 120.0};
    Bound b;
    ASSERT_TRUE(b.open(q, s.ct));
    ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 0), 1);
    EXPECT_EQ(b.hitCount(ct), c.kept) << c.apart;
    EXPECT_EQ(b.status(f).candidateCount, c.kept) << c.apart;
  }
}

// Two OR members: the first claims the atoms of its hits; the second may
// map its first atom onto a claimed atom (it carries the either-cover mark)
// but not onto the same point of a first-member hit.
TEST_F(Stage2d, OrMembersDoNotShareClaimedAtomsOrPoints) {
  struct Case {
    int secondItem;  // the second member's defining pattern atom
    int kept;
  };
  for (Case c : {Case{1, 0}, Case{2, 1}}) {
    Structure s("CCO" + coords({{0, 0, 0}, {1.5, 0, 0}, {2.0, 1.4, 0}}));
    Query q;
    int first = q.ct("CO"), second = q.ct("CC");
    int m1 = q.feature(PdFeatureCentroid, first, {atom(1)});
    int m2 = q.feature(PdFeatureCentroid, second, {atom(c.secondItem)});
    q.feature(PdFeatureOr, -1, {feat(m1), feat(m2)});
    ASSERT_EQ(DB_CT_SET_ANY_ATOM_ATTR(q.pd->structures.records[second], 1, CtAtomCovered, CtCoverO), 1);
    Bound b;
    ASSERT_TRUE(b.open(q, s.ct));
    ASSERT_EQ(b.h->patternSlots[second].parentPattern, first);
    ASSERT_EQ(dbSrch3Do2dSearch(b.h, first, 0), 1);
    ASSERT_EQ(b.hitCount(first), 1);
    ASSERT_EQ(dbSrch3Do2dSearch(b.h, second, 0), 1);
    EXPECT_EQ(b.hitCount(second), c.kept) << c.secondItem;
    EXPECT_FALSE(UTL_ERROR_IS_SET());
    // No current site is left on the earlier member either.
    EXPECT_EQ(b.status(m1).currentCandidate, -1);
    EXPECT_EQ(b.h->patternSlots[first].currentHit, -1);
    // The bound structure carries no cover marks afterwards.
    for (int a = 1; a <= s.ct->atomCount; ++a) {
      int cover = -1;
      DB_CT_GET_ANY_ATOM_ATTR(s.ct, a, CtAtomCovered, &cover);
      EXPECT_EQ(cover, 0) << a;
    }
  }
}

// The root member's own later hits may not reuse the atoms it claimed.
TEST_F(Stage2d, OrRootHitsOnClaimedAtomsAreDeleted) {
  Structure s("CC" + coords({{0, 0, 0}, {1.5, 0, 0}}));
  Query q;
  int ct0 = q.ct("CC"), ct1 = q.ct("CO");
  int m1 = q.feature(PdFeatureCentroid, ct0, {atom(1)});
  int m2 = q.feature(PdFeatureCentroid, ct1, {atom(1)});
  q.feature(PdFeatureOr, -1, {feat(m1), feat(m2)});
  Bound b;
  ASSERT_TRUE(b.open(q, s.ct));
  ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct0, 0), 1);
  EXPECT_EQ(b.hitCount(ct0), 1);
  ASSERT_NE(b.h->patternSlots[ct0].claimMask, nullptr);
  EXPECT_EQ(b.h->patternSlots[ct0].claimMask[1], 1u);
  EXPECT_EQ(b.h->patternSlots[ct0].claimMask[2], 1u);
  // Binding the next structure releases the claims.
  ASSERT_EQ(DB_SRCH3_SETUP_STRUCTURE(s.ct, b.h), 1);
  EXPECT_EQ(b.h->patternSlots[ct0].claimMask, nullptr);
}

// A later OR member with a segment size searches a cut copy of the
// structure, made once for the chain; the bound structure keeps its bonds.
TEST_F(Stage2d, SegmentedMemberSearchesACutCopy) {
  struct Case {
    int segmentSize;
    bool cut;
  };
  for (Case c : {Case{0, false}, Case{4, true}}) {
    std::vector<std::vector<double>> chain;
    for (int i = 0; i < 11; ++i) chain.push_back({1.4 * std::cos(1.1 * i), 1.4 * std::sin(1.1 * i), 0.8 * i});
    Structure s("OCCCCCCCCCC" + coords(chain));
    int bonds = s.ct->bondCount;
    Query q;
    int ct0 = q.ct("O"), ct1 = q.ct("CCCCCC");
    int m1 = q.feature(PdFeatureCentroid, ct0, {atom(1)});
    int m2 = q.feature(PdFeatureFragment, ct1, {atom(1), atom(2), atom(3), atom(4), atom(5), atom(6)});
    q.pd->features.records[m2].segmentSize = c.segmentSize;
    q.feature(PdFeatureOr, -1, {feat(m1), feat(m2)});
    Bound b;
    ASSERT_TRUE(b.open(q, s.ct));
    ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct0, 0), 1);
    ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct1, 0), 1);
    CtTable *copy = b.h->patternSlots[ct0].segmented;
    EXPECT_EQ(copy != nullptr, c.cut);
    if (c.cut) {
      EXPECT_LT(copy->bondCount, bonds);
      EXPECT_EQ(b.hitCount(ct1), 0);
      // The copy is made once per bound structure.
      ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct1, 0), 1);
      EXPECT_EQ(b.h->patternSlots[ct0].segmented, copy);
    } else {
      EXPECT_GT(b.hitCount(ct1), 0);
    }
    EXPECT_EQ(s.ct->bondCount, bonds);
  }
}

TEST_F(Stage2d, FailingStepLeavesItsNumberedTraceAndTheError) {
#ifndef KPX_ALLOC_COUNTDOWN
  GTEST_SKIP() << "needs the allocation countdown";
#else
  Structure s("C[1]:C:C:C:C:C:@1");
  Query q;
  int ct = q.ct("C[1]:C:C:C:C:C:@1");
  q.feature(PdFeatureCentroid, ct, {atom(1), atom(2), atom(3), atom(4), atom(5), atom(6)});
  Bound b;
  b.h = DB_SRCH3_SETUP_QUERY(q.pd, &b.options);
  ASSERT_NE(b.h, nullptr);
  ASSERT_EQ(DB_SRCH3_SETUP_STRUCTURE(s.ct, b.h), 1);
  // Each allocation in turn fails: every failure names its step and leaves
  // the callee's error pending; in the end the search succeeds.
  std::set<std::string> steps;
  int result = 0;
  for (long n = 1; n < 200 && result == 0; ++n) {
    UTL_DMEM_COUNTDOWN_SET(n, 0);
    result = dbSrch3Do2dSearch(b.h, ct, 0);
    UTL_DMEM_COUNTDOWN_SET(0, 0);
    if (result == 1) break;
    ASSERT_TRUE(UTL_ERROR_IS_SET()) << n;
    std::string numbered;
    for (int i = 0; i < UTL_ERROR_GET_TRACE_COUNT(); ++i)
      if (std::string(UTL_ERROR_GET_TRACE(i)).rfind("dbSrch3Do2dSearch (", 0) == 0) numbered = UTL_ERROR_GET_TRACE(i);
    ASSERT_FALSE(numbered.empty()) << n;
    steps.insert(numbered);
    UTL_ERROR_CLEAR();
  }
  ASSERT_EQ(result, 1);
  EXPECT_EQ(b.hitCount(ct), 1);
  EXPECT_EQ(steps.count("dbSrch3Do2dSearch (1706)"), 1u);
  EXPECT_EQ(steps.count("dbSrch3Do2dSearch (1767)"), 1u);
#endif
}

TEST_F(Stage2d, SiteTestsFollowTheAllowedListsAndPartnerTables) {
  Srch3PatternSlot slot{};
  Srch3Site a{}, b{}, other{};
  void *records[3] = {&a, nullptr, &b};
  slot.siteRecords = records;
  slot.siteRecordCount = 3;
  Srch3Site *allowedForRef0[1] = {&a};
  Srch3SiteList allowed[2] = {{0, 1, 1, allowedForRef0}, {0, 0, 0, nullptr}};
  EXPECT_EQ(dbSrch3HitSiteRejected(allowed, &slot, 0, 3, 0), 0);  // listed
  EXPECT_EQ(dbSrch3HitSiteRejected(allowed, &slot, 2, 3, 0), 1);  // not listed
  EXPECT_EQ(dbSrch3HitSiteRejected(allowed, &slot, 1, 3, 0), 0);  // no site record
  EXPECT_EQ(slot.siteMemo[0], 1);
  EXPECT_EQ(slot.siteMemo[1], 1);
  EXPECT_EQ(slot.siteMemo[2], 0);
  // The memo answers later calls, whatever the lists say by then.
  allowedForRef0[0] = &b;
  EXPECT_EQ(dbSrch3HitSiteRejected(allowed, &slot, 2, 3, 0), 1);
  UTL_DMEM_FREE(slot.siteMemo, __FILE__, __LINE__);
  slot.siteMemo = nullptr;
  // A reference without an allowed array rejects nothing and memoises nothing.
  EXPECT_EQ(dbSrch3HitSiteRejected(allowed, &slot, 2, 3, 1), 0);
  EXPECT_EQ(slot.siteMemo[2], -1);
  UTL_DMEM_FREE(slot.siteMemo, __FILE__, __LINE__);
#ifdef KPX_ALLOC_COUNTDOWN
  // Without memory for the memo: not rejected, nothing kept.
  slot.siteMemo = nullptr;
  UTL_DMEM_COUNTDOWN_SET(1, 0);
  EXPECT_EQ(dbSrch3HitSiteRejected(allowed, &slot, 2, 3, 0), 0);
  UTL_DMEM_COUNTDOWN_SET(0, 0);
  EXPECT_EQ(slot.siteMemo, nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
#endif

  // Partner tables: reference 0's current site a may go with b for reference 1.
  Query q;
  Srch3Work work{};
  q.pd->search3dWork = &work;
  Srch3SiteScratch scratch{};
  Srch3Site *current[2] = {&a, &b};
  scratch.allowedCount = 2;
  scratch.currentSites = current;
  work.siteScratch = &scratch;
  Srch3Site *partnersOfA[1] = {&b};
  Srch3SiteList withB{0, 1, 1, partnersOfA};
  Srch3SiteList *table[2] = {nullptr, &withB};
  a.pairTable = table;
  EXPECT_EQ(dbSrch3SiteConflict(q.pd, 0), 0);
  current[1] = &other;
  EXPECT_EQ(dbSrch3SiteConflict(q.pd, 0), 1);
  Srch3SiteList empty{0, 0, 0, nullptr};
  table[1] = &empty;
  current[1] = &b;
  EXPECT_EQ(dbSrch3SiteConflict(q.pd, 0), 1);
  current[1] = nullptr;  // no current site: nothing to combine with
  EXPECT_EQ(dbSrch3SiteConflict(q.pd, 0), 0);
  EXPECT_EQ(dbSrch3SiteConflict(q.pd, 1), 0);  // no partner table
  q.pd->search3dWork = nullptr;
}

// The real molecules meet process-wide tables of the notation and the 2D
// search on first use: one is read and searched before the heap is counted.
class Stage2dRealData : public Stage2d {
 protected:
  void SetUp() override {
    static bool warm = false;
    if (!warm) {
      // Stereo comparison grows the stereo perception's buffers on first use.
      CtTable *ringCt = DB_IMPORT_KPX("C[1]:C:C:C:C:C:@1");
      DbSrch2SrchCtrl ctrl{};
      ctrl.stereoMode = 1;
      ctrl.markushExpansion = 2;
      DbSrch2Pattern *pattern = nullptr;
      DB_SRCH2_OPEN_PATTERN(ringCt, &ctrl, &pattern);
      for (const std::string &text : kpxtest::sharedDataLines("ligands3d.kpx")) {
        CtTable *ct = DB_IMPORT_KPX(text.c_str());
        DB_SRCH2_INIT_STRUCTURE(ct, 1);
        if (pattern != nullptr) DB_SRCH2_FREE_HITS(DB_SRCH2_SEARCH_PATTERN(pattern, ct, 1));
        DB_CT_DELETE_CT(ct);
      }
      DB_SRCH2_CLOSE_PATTERN(pattern);
      DB_CT_DELETE_CT(ringCt);
      UTL_ERROR_CLEAR();
      warm = true;
    }
    Stage2d::SetUp();
  }
};

// Every ligand, on its own coordinates: the ring CENTROID has as many
// candidates as the plain search has hits of the ring in hit mode 4, each at
// the mean of its six atoms.
TEST_F(Stage2dRealData, RingCentroidsOfTheLigandsSitAtTheirRingMeans) {
  KPX_SKIP_WITHOUT_SHARED_DATA("ligands3d.kpx");
  const char *ring = "C[1]:C:C:C:C:C:@1";
  CtTable *plainCt = DB_IMPORT_KPX(ring);
  DbSrch2SrchCtrl ctrl{};
  ctrl.hitMode = DbSrch2HitsUniqueAtoms;
  ctrl.compareCharges = ctrl.compareIsotopes = 1;
  ctrl.stereoMode = 1;
  ctrl.markushExpansion = 2;
  DbSrch2Pattern *plain = nullptr;
  ASSERT_EQ(DB_SRCH2_OPEN_PATTERN(plainCt, &ctrl, &plain), 1);
  int molecules = 0, rings = 0;
  for (const std::string &text : kpxtest::sharedDataLines("ligands3d.kpx")) {
    Structure s(text);
    ASSERT_NE(s.ct, nullptr);
    Query q;
    int ct = q.ct(ring);
    int f = q.feature(PdFeatureCentroid, ct, {atom(1), atom(2), atom(3), atom(4), atom(5), atom(6)});
    Bound b;
    ASSERT_TRUE(b.open(q, s.ct)) << molecules;
    ASSERT_EQ(dbSrch3Do2dSearch(b.h, ct, 0), 1) << molecules;
    DbSrch2Hits *want = DB_SRCH2_SEARCH_PATTERN(plain, s.ct, 1);
    int n = DB_SRCH2_GET_HIT_COUNT(want);
    ASSERT_EQ(b.hitCount(ct), n) << molecules;
    std::set<std::set<int>> wanted;
    for (int h = 0; h < n; ++h) {
      std::vector<int> atoms = mappedAtoms(want, h, 6);
      wanted.insert(std::set<int>(atoms.begin(), atoms.end()));
    }
    DB_SRCH2_FREE_HITS(want);
    for (int h = 0; h < n; ++h) {
      std::vector<int> atoms = mappedAtoms(b.h->patternSlots[ct].hits, h, 6);
      EXPECT_EQ(wanted.count(std::set<int>(atoms.begin(), atoms.end())), 1u) << molecules;
      b.place(f, h);
      ASSERT_EQ(dbSrch3UpdateFeatValue(b.h, f), 1);
      ASSERT_EQ(b.status(f).valueState, 2);
      std::vector<double> mean = srch3test::meanOf(b.h, atoms);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(b.status(f).point[k], mean[k], 1e-9) << molecules;
    }
    rings += n;
    ++molecules;
  }
  DB_SRCH2_CLOSE_PATTERN(plain);
  DB_CT_DELETE_CT(plainCt);
  EXPECT_EQ(molecules, 210);
  EXPECT_GT(rings, molecules);
}

}  // namespace
