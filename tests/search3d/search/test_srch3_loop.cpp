// The conformation loop and the assignment recursion: whole searches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <memory>
#include <random>
#include <chrono>
#include <thread>

#include <csignal>
#include <unistd.h>
#include <string>
#include <vector>

#include "srch3_bound_fixture.h"
#include "srch3_fit_internal.h"
#include "support/shared_data.h"

namespace {

using srch3test::placed;

// The 1-based heavy atoms of a structure.
std::vector<int> heavyAtoms(const CtTable *ct) {
  std::vector<int> heavy;
  for (int a = 0; a < ct->atomCount; ++a)
    if (ct->atoms[a].atomClass != CtAtomElement || ct->atoms[a].classValue.number != 1) heavy.push_back(a + 1);
  return heavy;
}

double distanceOf(const double *points, int a, int b) {
  return srch3test::distance(points + 3 * (a - 1), points + 3 * (b - 1));
}

// A query made from a structure: the structure itself (with its
// coordinates, which give the targets) and centroids on its first, middle
// and last heavy atoms; optionally a distance between the first two set
// `beyond` angstroms past the measured one.
struct SelfQuery {
  Query q;
  int ct = -1;
  int features[3] = {-1, -1, -1};
  int atoms[3] = {0, 0, 0};
  SelfQuery(const std::string &text, bool withConstraint, double beyond) {
    ct = q.ct(text.c_str());
    CtTable *pattern = q.pd->structures.records[ct];
    std::vector<int> heavy = heavyAtoms(pattern);
    atoms[0] = heavy.front();
    atoms[1] = heavy[heavy.size() / 2];
    atoms[2] = heavy.back();
    for (int i = 0; i < 3; ++i) features[i] = q.feature(PdFeatureCentroid, ct, {atom(atoms[i])});
    if (!withConstraint) return;
    double *points = nullptr;
    int count = 0;
    DB_CT_GET_CT_ATTR(pattern, CtCtCoord3d, &points, &count);
    int c = q.constraint(PdConstraintDistPointPoint, -1, {feat(features[0]), feat(features[1])});
    q.pd->constraints.records[c].value = distanceOf(points, atoms[0], atoms[1]) + beyond;
    q.pd->constraints.records[c].tolerance = 0.5;
  }
};

// Whether hit `hit` maps feature i onto structure atom expected[i].
bool mapsOnto(Srch3Handle *h, int hit, const SelfQuery &self, const int expected[3]) {
  for (int i = 0; i < 3; ++i) {
    int count = 0, *atoms = nullptr;
    if (!DB_SRCH3_GET_MAPPED_ATOMS(h, hit, self.features[i], self.atoms[i], &count, &atoms) || count != 1 ||
        atoms[0] != expected[i])
      return false;
  }
  return true;
}

// Hits of one search of a structure for the query (-1 when the search
// failed); *found tells whether one of them maps the features onto the
// expected atoms.
int hitsOf(SelfQuery &self, CtTable *ct, Srch3Options options, const int expected[3] = nullptr,
           bool *found = nullptr) {
  Srch3Handle *h = DB_SRCH3_SEARCH(self.q.pd, ct, &options);
  if (h == nullptr) return -1;
  int hits = DB_SRCH3_GET_COUNT(h);
  if (found != nullptr) {
    *found = false;
    for (int k = 0; k < hits && !*found; ++k) *found = mapsOnto(h, k, self, expected);
  }
  DB_SRCH3_FREE_SUPPORT(h);
  return hits;
}

// Turns the coordinates by `degrees` about an oblique axis and moves them.
void rotateAndMove(CtTable *ct, double degrees) {
  double *points = nullptr;
  int count = 0;
  DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &points, &count);
  double axis[3] = {1.0 / std::sqrt(3.0), 1.0 / std::sqrt(3.0), 1.0 / std::sqrt(3.0)};
  double t = degrees * 3.141592653589793 / 180.0, c = std::cos(t), s = std::sin(t);
  for (int i = 0; i < count; ++i) {
    double *p = points + 3 * i, q[3];
    double dot = axis[0] * p[0] + axis[1] * p[1] + axis[2] * p[2];
    double cross[3] = {axis[1] * p[2] - axis[2] * p[1], axis[2] * p[0] - axis[0] * p[2],
                       axis[0] * p[1] - axis[1] * p[0]};
    for (int k = 0; k < 3; ++k) q[k] = p[k] * c + cross[k] * s + axis[k] * dot * (1 - c);
    p[0] = q[0] + 4.0;
    p[1] = q[1] - 2.5;
    p[2] = q[2] + 7.0;
  }
}

// Gives the atoms a random order; the coordinates go with their atoms.
std::vector<double> coordinatesOf(CtTable *ct);

// Gives the atoms a random order (newIndex[i]: the new 0-based index of old
// atom i); false unless the coordinates went with their atoms.
bool renumber(CtTable *ct, unsigned seed, std::vector<int> *newIndex) {
  std::vector<int> &order = *newIndex;
  order.resize(static_cast<size_t>(ct->atomCount));
  for (int i = 0; i < ct->atomCount; ++i) order[i] = i;
  std::mt19937 generator(seed);
  std::shuffle(order.begin(), order.end(), generator);
  std::vector<double> before = coordinatesOf(ct);
  if (DB_CT_UTL_RENUMBER_CT(ct, order.data()) != 1) return false;
  std::vector<double> after = coordinatesOf(ct);
  if (after.size() != before.size()) return false;
  for (size_t i = 0; i < order.size(); ++i)
    for (int k = 0; k < 3; ++k)
      if (after[3 * static_cast<size_t>(order[i]) + k] != before[3 * i + k]) return false;
  return true;
}

std::vector<double> coordinatesOf(CtTable *ct) {
  double *points = nullptr;
  int count = 0;
  DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &points, &count);
  return points == nullptr ? std::vector<double>() : std::vector<double>(points, points + 3 * count);
}

const std::string kChain = placed("OCCCCCN");

// Two features and the distance between them, named through the global macros.
const char kDonorAcceptor[] =
    "DONOR_ATOM[NAME=DON] ACCEPTOR_ATOM[NAME=ACC] DISTANCE[FEATURES=DON,ACC;DISTANCE=6.0;TOLERANCE=8.0]";
const std::string kDonorAcceptorTarget = placed("OHCH2NHCH2OH");

// The scores of the hits of the last structure searched on one handle.
std::vector<double> scoresAfter(PdPharmacophore *query, Srch3Options options,
                                const std::vector<std::string> &texts) {
  std::vector<double> scores;
  Srch3Handle *h = DB_SRCH3_SETUP_QUERY(query, &options);
  for (const std::string &text : texts) {
    Structure s(text);
    if (h == nullptr || !DB_SRCH3_SETUP_STRUCTURE(s.ct, h) || !DB_SRCH3_DO_SEARCH(h)) {
      DB_SRCH3_FREE_SUPPORT(h);
      return {-100.0};
    }
    if (&text != &texts.back()) continue;
    for (int hit = 0; hit < DB_SRCH3_GET_COUNT(h); ++hit) scores.push_back(DB_SRCH3_GET_DOF(h, hit, nullptr));
  }
  DB_SRCH3_FREE_SUPPORT(h);
  return scores;
}

class Srch3Loop : public srch3test::Srch3Test {
 protected:
  void SetUp() override {
    // The fitting slots and the 2D stage keep their buffers for the process:
    // searches of the molecules of these tests grow them first.
    static bool warm = false;
    setenv("KQ_QVX", "1", 1);  // torsion profiles from the default profile
    SetReportLevel(0);
    if (!warm) {
      std::vector<std::string> texts = {kChain};
      std::vector<std::string> ligands = kpxtest::sharedDataLines("ligands3d.kpx");
      texts.insert(texts.end(), ligands.begin(), ligands.end());
      for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < texts.size(); ++i) {
          SelfQuery self(texts[i], true, 0.0);
          Structure s(texts[i]);
          Srch3Options options{};
          bool found = false;
          hitsOf(self, s.ct, options, self.atoms, &found);
          if (i > 20) continue;
          options.flexible = 1;
          options.generate = 1;
          options.maxConformations = 2;
          hitsOf(self, s.ct, options);
          options.torsionProfiles = 1;
          hitsOf(self, s.ct, options);
        }
      // The global macro files are read once, by the first query that names a macro.
      PdPharmacophore *macros = nullptr;
      DB_PD_KPX3D_PARSE(kDonorAcceptor, &macros, nullptr, nullptr);
      for (int flexible : {0, 1}) {
        Srch3Options options{};
        options.flexible = options.alwaysFit = flexible;
        if (macros != nullptr) scoresAfter(macros, options, {kDonorAcceptorTarget});
      }
      DB_PD_DESTROY_PHARMACOPHORE(macros);
      UTL_ERROR_CLEAR();
      warm = true;
    }
    resetSlots();
    srch3test::Srch3Test::SetUp();
  }
  // Taking a fitting slot again resets it and frees its per-structure lists.
  static void resetSlots() {
    for (int slot = 0; slot <= 4; ++slot) DB_DT_CREATE_SUPPORT(slot);
  }
  void TearDown() override {
    resetSlots();
    srch3test::Srch3Test::TearDown();
  }
};

TEST_F(Srch3Loop, RigidSelfQueryFindsItsStructureAndNotAnUnreachableDistance) {
  struct Case {
    bool constraint;
    double beyond;
    int hits;
  };
  for (const Case &c : {Case{false, 0.0, 1}, Case{true, 0.0, 1}, Case{true, 3.0, 0}}) {
    SelfQuery self(kChain, c.constraint, c.beyond);
    Structure s(kChain);
    Srch3Options options{};
    Srch3Handle *h = DB_SRCH3_SEARCH(self.q.pd, s.ct, &options);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DB_SRCH3_GET_COUNT(h), c.hits) << c.beyond;
    EXPECT_FALSE(UTL_ERROR_IS_SET());
    if (c.hits > 0) {
      EXPECT_TRUE(mapsOnto(h, 0, self, self.atoms));
    }
    int candidates = 0, iterations = 0;
    DB_SRCH3_GET_SEARCH_CNTS(&candidates, &iterations);
    EXPECT_GE(candidates, 1);
    DB_SRCH3_FREE_SUPPORT(h);
  }
}

// An exclusion sphere of radius 1 around the middle feature's atom: the
// stored pose puts that atom at its centre.
void excludeMiddleAtom(SelfQuery &self) {
  double *points = nullptr;
  int count = 0;
  DB_CT_GET_CT_ATTR(self.q.pd->structures.records[self.ct], CtCtCoord3d, &points, &count);
  int index = -1;
  DB_PD_CREATE_VOLUME_CONSTRAINT(self.q.pd, PdVolumeExclusion, &index);
  PdVolumeConstraint &v = self.q.pd->volumeConstraints.records[index];
  v.coordinates = static_cast<double *>(UTL_DMEM_CALLOC(3, sizeof(double), __FILE__, __LINE__));
  for (int k = 0; k < 3; ++k) v.coordinates[k] = points[3 * (self.atoms[1] - 1) + k];
  v.coordinateCount = v.coordinateCapacity = 1;
  v.radii = static_cast<double *>(UTL_DMEM_CALLOC(1, sizeof(double), __FILE__, __LINE__));
  v.radii[0] = 1.0;
  v.radiusCount = v.radiusCapacity = 1;
}

// The volume pass of the final check does not wait for spatial constraints:
// without any, a rigid search rejects the pose as a flexible one does.
TEST_F(Srch3Loop, AnExclusionOnAMatchedAtomRejectsThePoseWithoutSpatialConstraints) {
  for (int flexible : {0, 1})
    for (bool excluded : {false, true}) {
      SelfQuery self(kChain, false, 0.0);
      if (excluded) excludeMiddleAtom(self);
      Structure s(kChain);
      Srch3Options options{};
      options.flexible = flexible;
      int hits = hitsOf(self, s.ct, options);
      EXPECT_EQ(hits, excluded ? 0 : 1) << "flexible " << flexible << ", excluded " << excluded;
      EXPECT_FALSE(UTL_ERROR_IS_SET());
    }
}

// A hit's score counts the terms of its own final check only, so it does
// not depend on what the handle searched before; a check that counts no
// term (no spatial or volume constraint, alwaysFit clear) scores 0.0.
TEST_F(Srch3Loop, AHitScoresTheSameAloneAndAfterOtherStructures) {
  struct Parsed {
    PdPharmacophore *pd = nullptr;
    ~Parsed() { DB_PD_DESTROY_PHARMACOPHORE(pd); }
  } query;
  ASSERT_EQ(DB_PD_KPX3D_PARSE(kDonorAcceptor, &query.pd, nullptr, nullptr), 1);
  ASSERT_NE(query.pd, nullptr);
  const std::string &target = kDonorAcceptorTarget;
  const std::vector<std::string> afterOthers = {placed("OHCH2CH2OH"), placed("NH2CH2OCH2NH2"),
                                                placed("OHCH(OH)CH2NH2"), target};
  struct Case {
    int flexible, alwaysFit;
    bool scored;
  };
  for (const Case &c : {Case{0, 0, false}, Case{1, 0, false}, Case{0, 1, false}, Case{1, 1, true}}) {
    Srch3Options options{};
    options.score = 1;
    options.flexible = c.flexible;
    options.alwaysFit = c.alwaysFit;
    std::vector<double> alone = scoresAfter(query.pd, options, {target});
    std::string label = "flexible " + std::to_string(c.flexible) + ", alwaysFit " + std::to_string(c.alwaysFit);
    ASSERT_FALSE(alone.empty()) << label;
    EXPECT_EQ(scoresAfter(query.pd, options, afterOthers), alone) << label;
    for (double score : alone) {
      if (c.scored) {
        EXPECT_GT(score, 0.0) << label;
        EXPECT_LE(score, 100.0) << label;
      } else {
        EXPECT_EQ(score, 0.0) << label;
      }
    }
  }
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST_F(Srch3Loop, UnbindableStoredSetFailsWithTheCoordinatesUnchanged) {
  SelfQuery self(kChain, false, 0.0);
  Structure s(kChain);
  // A second stored set without points.
  ASSERT_NE(DB_CT_SET_CT_ATTR(s.ct, CtCtCoord3d, static_cast<double *>(nullptr), 0), 0);
  std::vector<double> before = coordinatesOf(s.ct);
  for (int generate : {0, 1}) {
    Srch3Options options{};
    options.maxConformations = 2;
    options.generate = generate;
    capture();
    Srch3Handle *h = DB_SRCH3_SETUP_QUERY(self.q.pd, &options);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(DB_SRCH3_SETUP_STRUCTURE(s.ct, h), 1);
    int result = DB_SRCH3_DO_SEARCH(h);
    captured();
    if (generate) {
      // Generated conformations are written over the first set and bound.
      EXPECT_EQ(result, 1);
      EXPECT_FALSE(UTL_ERROR_IS_SET());
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(traced("DB_SRCH3_DO_SEARCH (10935)"));
      EXPECT_TRUE(traced("dbSrch3DoSearch (8101)"));
      EXPECT_TRUE(traced("dbSrch3ChangeCoordSets"));
    }
    EXPECT_EQ(coordinatesOf(s.ct), before) << generate;
    UTL_ERROR_CLEAR();
    DB_SRCH3_FREE_SUPPORT(h);
  }
}

TEST_F(Srch3Loop, RealLigandsAreFoundByThemselves) {
  KPX_SKIP_WITHOUT_SHARED_DATA("ligands3d.kpx");
  std::vector<std::string> ligands = kpxtest::sharedDataLines("ligands3d.kpx");
  ASSERT_FALSE(ligands.empty());
  Srch3Options rigid{};
  int index = 0;
  for (const std::string &text : ligands) {
    SCOPED_TRACE("ligand " + std::to_string(index++));
    SelfQuery self(text, false, 0.0);
    SelfQuery unreachable(text, true, 3.0);
    Structure own(text), moved(text), renumbered(text);
    rotateAndMove(moved.ct, 30.0);
    std::vector<int> order;
    ASSERT_TRUE(renumber(renumbered.ct, 7u + index, &order));
    int shuffled[3];
    for (int i = 0; i < 3; ++i) shuffled[i] = order[self.atoms[i] - 1] + 1;
    // A symmetric molecule may be found more than once; one hit is itself.
    bool found = false;
    EXPECT_GE(hitsOf(self, own.ct, rigid, self.atoms, &found), 1);
    EXPECT_TRUE(found);
    EXPECT_GE(hitsOf(self, moved.ct, rigid, self.atoms, &found), 1);
    EXPECT_TRUE(found);
    EXPECT_GE(hitsOf(self, renumbered.ct, rigid, shuffled, &found), 1);
    EXPECT_TRUE(found);
    EXPECT_EQ(hitsOf(unreachable, own.ct, rigid), 0);
    ASSERT_FALSE(UTL_ERROR_IS_SET());
  }
}


// An alkane of n carbons: a one-carbon pattern has n 2D hits there.
std::string alkane(int n) {
  std::string kpx;
  for (int i = 0; i < n; ++i) kpx += "C";
  return placed(kpx);
}

TEST_F(Srch3Loop, PatternHitsBeyondTheFirstHundredComeFromTheFullSearch) {
  Query q;
  int ct = q.ct(placed("CC").c_str());
  q.feature(PdFeatureCentroid, ct, {atom(1)});
  Structure s(alkane(130));
  Srch3Options options{};
  Srch3Handle *h = DB_SRCH3_SEARCH(q.pd, s.ct, &options);
  ASSERT_NE(h, nullptr);
  // Every carbon is a candidate, in the order the 2D searches found them.
  ASSERT_EQ(DB_SRCH3_GET_COUNT(h), 130);
  for (int k = 0; k < 130; ++k) EXPECT_EQ(h->hits[k].hits2d[ct], k);
  EXPECT_GT(DB_SRCH2_GET_HIT_COUNT(h->patternSlots[ct].hits), 100);
  int candidates = 0;
  DB_SRCH3_GET_SEARCH_CNTS(&candidates, nullptr);
  EXPECT_EQ(candidates, 130);
  DB_SRCH3_FREE_SUPPORT(h);
}

TEST_F(Srch3Loop, GeneratedConformationsAreSearchedAndTheStoredOnesPutBack) {
  struct Case {
    int maxConformations, generate, profiles;
    int hits;
    bool generated;
  };
  // Max conformations 0 with generation searches one generated conformation;
  // without generation the stored set is followed by generated ones.
  for (const Case &c : {Case{0, 1, 0, 1, true}, Case{3, 1, 0, 3, true}, Case{0, 0, 0, 1, false},
                        Case{3, 0, 0, 3, false}, Case{2, 1, 1, 2, true}}) {
    Query q;
    int ct = q.ct(kChain.c_str());
    q.feature(PdFeatureCentroid, ct, {atom(1)});
    Structure s(kChain);
    std::vector<double> before = coordinatesOf(s.ct);
    Srch3Options options{};
    options.maxConformations = c.maxConformations;
    options.generate = c.generate;
    options.torsionProfiles = c.profiles;
    Srch3Handle *h = DB_SRCH3_SEARCH(q.pd, s.ct, &options);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DB_SRCH3_GET_COUNT(h), c.hits) << c.maxConformations << " " << c.generate;
    for (int k = 0; k < DB_SRCH3_GET_COUNT(h); ++k)
      EXPECT_EQ(h->hits[k].generatedCoordinates != nullptr, c.generated || k > 0) << k;
    EXPECT_EQ(coordinatesOf(s.ct), before);
    DB_SRCH3_FREE_SUPPORT(h);
  }
}

TEST_F(Srch3Loop, AllFeaturesPartialWithMinimumZeroLeaveTheMissingOneUnassigned) {
  Query q;
  int chain = q.ct(kChain.c_str());
  int absent = q.ct(placed("ClC").c_str());
  int a = q.feature(PdFeatureCentroid, chain, {atom(1)});
  int b = q.feature(PdFeatureCentroid, chain, {atom(7)});
  int c = q.feature(PdFeatureCentroid, absent, {atom(1)});
  q.directive(PdDirectivePartialMatch, 0, 0, {a, b, c});
  Structure s(kChain);
  Srch3Options options{};
  Srch3Handle *h = DB_SRCH3_SEARCH(q.pd, s.ct, &options);
  ASSERT_NE(h, nullptr);
  ASSERT_GE(DB_SRCH3_GET_COUNT(h), 1);
  EXPECT_EQ(h->hits[0].sites[a], 0);
  EXPECT_EQ(h->hits[0].sites[b], 0);
  EXPECT_EQ(h->hits[0].sites[c], -1);
  // Later hits never match fewer features than the best one.
  for (int k = 0; k < DB_SRCH3_GET_COUNT(h); ++k) EXPECT_TRUE(h->hits[k].sites[a] >= 0 && h->hits[k].sites[b] >= 0);
  DB_SRCH3_FREE_SUPPORT(h);
}

TEST_F(Srch3Loop, SearchingAgainAfterReleaseGivesTheSameHits) {
  SelfQuery self(kChain, true, 0.0);
  Structure s(kChain);
  std::vector<std::vector<int>> first;
  for (int round = 0; round < 2; ++round) {
    Srch3Options options{};
    options.flexible = 1;
    Srch3Handle *h = DB_SRCH3_SEARCH(self.q.pd, s.ct, &options);
    ASSERT_NE(h, nullptr);
    std::vector<std::vector<int>> hits;
    for (int k = 0; k < DB_SRCH3_GET_COUNT(h); ++k)
      hits.push_back(std::vector<int>(h->hits[k].sites, h->hits[k].sites + 3));
    ASSERT_FALSE(hits.empty());
    if (round == 0) first = hits; else EXPECT_EQ(hits, first);
    DB_SRCH3_FREE_SUPPORT(h);
  }
}

// Sends the interrupt to the process while a search runs.
struct Interrupter {
  std::thread thread;
  explicit Interrupter(int milliseconds)
      : thread([milliseconds] {
          std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
          kill(getpid(), SIGINT);
        }) {}
  ~Interrupter() { thread.join(); }
};

void ignoreInterrupt(int) {}

TEST_F(Srch3Loop, InterruptAndTimeoutStopTheFlexibleSearch) {
  struct Case {
    bool interrupt, partial;
    int timeoutAnswer;
  };
  UtlSignalHandler before = UTL_SIGNAL_SIGNAL(SIGINT, ignoreInterrupt);
  for (const Case &c : {Case{true, false, 1}, Case{true, true, 0}, Case{false, false, 1}}) {
    Query q;
    int ct = q.ct(kChain.c_str());
    int a = q.feature(PdFeatureCentroid, ct, {atom(1)});
    int b = q.feature(PdFeatureCentroid, ct, {atom(7)});
    if (c.partial) q.directive(PdDirectivePartialMatch, 1, 0, {a, b});
    Structure s(kChain);
    std::vector<double> before = coordinatesOf(s.ct);
    Srch3Options options{};
    options.flexible = 1;
    options.generate = 1;
    options.maxConformations = 1000000;
    options.interactive = c.interrupt ? 1 : 0;
    options.timeout = c.interrupt ? 0 : 1;
    Srch3Handle *h = DB_SRCH3_SETUP_QUERY(q.pd, &options);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(DB_SRCH3_SETUP_STRUCTURE(s.ct, h), 1);
    int result = 0;
    ::testing::internal::CaptureStdout();
    {
      std::unique_ptr<Interrupter> interrupter(c.interrupt ? new Interrupter(300) : nullptr);
      result = DB_SRCH3_DO_SEARCH(h);
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1) << c.interrupt << c.partial;
    EXPECT_GE(DB_SRCH3_GET_COUNT(h), 1);
    EXPECT_EQ(DB_SRCH3_SEARCH_IS_TIMEOUT(), c.timeoutAnswer) << c.interrupt << c.partial;
    EXPECT_EQ(coordinatesOf(s.ct), before);
    DB_SRCH3_FREE_SUPPORT(h);
  }
  UTL_SIGNAL_SIGNAL(SIGINT, before);
}

TEST_F(Srch3Loop, OneMemberOfAnOrGroupAtATime) {
  Query q;
  int a = q.feature(PdFeatureCentroid, q.ct(placed("OC").c_str()), {atom(1)});
  int b = q.feature(PdFeatureCentroid, q.ct(placed("NC").c_str()), {atom(1)});
  int either = q.feature(PdFeatureOr, -1, {feat(a), feat(b)});
  Structure s(kChain);
  Srch3Options options{};
  Srch3Handle *h = DB_SRCH3_SEARCH(q.pd, s.ct, &options);
  ASSERT_NE(h, nullptr);
  // The first member's hit, then (its unassigned branch) the second's.
  ASSERT_EQ(DB_SRCH3_GET_COUNT(h), 2);
  EXPECT_EQ(h->hits[0].sites[a], 0);
  EXPECT_EQ(h->hits[0].sites[b], -1);
  EXPECT_EQ(h->hits[1].sites[a], -1);
  EXPECT_EQ(h->hits[1].sites[b], 0);
  EXPECT_GE(h->hits[0].sites[either], 0);
  EXPECT_NE(h->hits[0].sites[either], h->hits[1].sites[either]);
  DB_SRCH3_FREE_SUPPORT(h);
  // A structure with one of the members is found through that member.
  Structure oxygenOnly(placed("OCCCC"));
  h = DB_SRCH3_SEARCH(q.pd, oxygenOnly.ct, &options);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(DB_SRCH3_GET_COUNT(h), 1);
  EXPECT_EQ(h->hits[0].sites[a], 0);
  EXPECT_EQ(h->hits[0].sites[b], -1);
  DB_SRCH3_FREE_SUPPORT(h);
}

// Two members of an OR group defined on one query structure share its 2D
// hits: each member is tried on them, and a distance to an anchor atom lets
// only one of them meet the query.
TEST_F(Srch3Loop, OrMembersOnOneStructureAreEachFound) {
  struct Case {
    const char *anchor;  // the atom the OR feature must lie on, or none
    bool byOxygen, byNitrogen;
  };
  for (const Case &c : {Case{nullptr, true, true}, Case{"O", true, false}, Case{"N", false, true}}) {
    Query q;
    int ct = q.ct(kChain.c_str());
    int oxygen = q.feature(PdFeatureCentroid, ct, {atom(1)});
    int nitrogen = q.feature(PdFeatureCentroid, ct, {atom(7)});
    int either = q.feature(PdFeatureOr, -1, {feat(oxygen), feat(nitrogen)});
    if (c.anchor != nullptr) {
      int anchor = q.feature(PdFeatureCentroid, q.ct(placed(c.anchor).c_str()), {atom(1)});
      int d = q.constraint(PdConstraintDistPointPoint, -1, {feat(either), feat(anchor)});
      q.pd->constraints.records[d].value = 0.0;
      q.pd->constraints.records[d].tolerance = 0.5;
    }
    Structure s(kChain);
    Srch3Options options{};
    Srch3Handle *h = DB_SRCH3_SEARCH(q.pd, s.ct, &options);
    ASSERT_NE(h, nullptr);
    const std::string label = c.anchor != nullptr ? c.anchor : "no anchor";
    std::vector<std::pair<int, int>> sites;
    for (int k = 0; k < DB_SRCH3_GET_COUNT(h); ++k) sites.emplace_back(h->hits[k].sites[oxygen], h->hits[k].sites[nitrogen]);
    std::vector<std::pair<int, int>> expected;
    if (c.byOxygen) expected.emplace_back(0, -1);
    if (c.byNitrogen) expected.emplace_back(-1, 0);
    EXPECT_EQ(sites, expected) << label;
    DB_SRCH3_FREE_SUPPORT(h);
  }
}

TEST_F(Srch3Loop, FlexibleFittingReachesADistanceTheStoredConformationMisses) {
  // The chain's ends are 7.4 A apart; a bent chain brings them closer.
  SelfQuery self(kChain, false, 0.0);
  double *points = nullptr;
  int count = 0;
  DB_CT_GET_CT_ATTR(self.q.pd->structures.records[self.ct], CtCtCoord3d, &points, &count);
  double measured = distanceOf(points, self.atoms[0], self.atoms[2]);
  int c = self.q.constraint(PdConstraintDistPointPoint, -1, {feat(self.features[0]), feat(self.features[2])});
  self.q.pd->constraints.records[c].value = measured - 1.5;
  self.q.pd->constraints.records[c].tolerance = 0.5;
  Structure s(kChain);
  std::vector<double> before = coordinatesOf(s.ct);
  Srch3Options rigid{};
  EXPECT_EQ(hitsOf(self, s.ct, rigid), 0);
  Srch3Options flexible{};
  flexible.flexible = 1;
  EXPECT_GE(hitsOf(self, s.ct, flexible), 1);
  int candidates = 0, iterations = 0;
  DB_SRCH3_GET_SEARCH_CNTS(&candidates, &iterations);
  EXPECT_GT(iterations, 0);
  EXPECT_EQ(coordinatesOf(s.ct), before);
}

TEST_F(Srch3Loop, WithSeveralStoredSetsAGeneratedConformationIsSearchedWhereItWasWritten) {
  Query q;
  int ct = q.ct(kChain.c_str());
  q.feature(PdFeatureCentroid, ct, {atom(1)});
  Structure s(kChain);
  std::vector<double> first = coordinatesOf(s.ct), second = first;
  for (double &v : second) v += 10.0;
  double *copy = static_cast<double *>(UTL_DMEM_ALLOC(sizeof(double) * second.size(), __FILE__, __LINE__));
  std::memcpy(copy, second.data(), sizeof(double) * second.size());
  int secondId = DB_CT_SET_CT_ATTR(s.ct, CtCtCoord3d, copy, s.ct->atomCount);
  ASSERT_GT(secondId, 0);
  int firstId = DB_CT_GET_CT_ATTR(s.ct, CtCtCoord3d, &copy, nullptr);
  Srch3Options options{};
  options.generate = 1;
  options.maxConformations = 2;
  Srch3Handle *h = DB_SRCH3_SEARCH(q.pd, s.ct, &options);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(DB_SRCH3_GET_COUNT(h), 2);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(h->hits[k].coordinateSet, firstId);
    ASSERT_NE(h->hits[k].generatedCoordinates, nullptr);
    // What was searched is the generated conformation, not a stored set.
    std::vector<double> searched(h->hits[k].generatedCoordinates, h->hits[k].generatedCoordinates + first.size());
    EXPECT_NE(searched, first);
    EXPECT_NE(searched, second);
  }
  EXPECT_EQ(coordinatesOf(s.ct), first);
  double *points = nullptr;
  int count = 0;
  ASSERT_EQ(DB_CT_GET_CT_ATTR_BY_ID(s.ct, secondId, CtCtCoord3d, &points, &count), secondId);
  EXPECT_EQ(std::vector<double>(points, points + 3 * count), second);
  DB_SRCH3_FREE_SUPPORT(h);
}

TEST_F(Srch3Loop, ADependentFeatureIsMatchedWithItsParentOnly) {
  struct Case {
    const char *structure;
    bool parent, dependent;
  };
  // N depends on O; O may be left out (one of O and C is enough).
  for (const Case &c : {Case{"OCCCN", true, true}, Case{"OCCCC", false, false}, Case{"NCCCC", false, false}}) {
    Query q;
    int o = q.feature(PdFeatureCentroid, q.ct(placed("OC").c_str()), {atom(1)});
    int n = q.feature(PdFeatureCentroid, q.ct(placed("NC").c_str()), {atom(1)});
    int carbon = q.feature(PdFeatureCentroid, q.ct(placed("CC").c_str()), {atom(1)});
    q.directive(PdDirectiveDependency, 0, 0, {o, n});
    q.directive(PdDirectivePartialMatch, 1, 0, {o, carbon});
    Structure s(placed(c.structure));
    Srch3Options options{};
    Srch3Handle *h = DB_SRCH3_SEARCH(q.pd, s.ct, &options);
    ASSERT_NE(h, nullptr);
    ASSERT_GE(DB_SRCH3_GET_COUNT(h), 1) << c.structure;
    EXPECT_EQ(h->hits[0].sites[o] >= 0, c.parent) << c.structure;
    EXPECT_EQ(h->hits[0].sites[n] >= 0, c.dependent) << c.structure;
    EXPECT_GE(h->hits[0].sites[carbon], 0);
    DB_SRCH3_FREE_SUPPORT(h);
  }
}

}  // namespace
