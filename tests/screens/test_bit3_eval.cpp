// 3D screen evaluation: bad input, the search-only path, structures without
// triangles, the triangles of a query's target points, and evaluations that
// run short of memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kpxchem.h"
#include "support/alloc_sweep.h"
#include "support/heap_checked_test.h"

namespace {

// Test programs run side by side: each writes files of its own.
std::string writeFile(const std::string &name, const std::string &content) {
  std::string path = testing::TempDir() + "bit3_eval_" + std::to_string(getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// Three one-atom types: oxygen, nitrogen, sulphur.
std::string atomTypesFile() {
  return writeFile("atoms.def",
                   "DEFAULTS[BINBOUNDS=2,4,6]\n.\nCENTROID[name=T0;kpx=O]\n.\nCENTROID[name=T1;kpx=N]\n.\n"
                   "CENTROID[name=T2;kpx=S]\n.\n");
}

const std::string kShippedBins = std::string(KPX_SOURCE_TABLES_DIR) + "/BinBounds.def";

// A KPX text with 3D coordinates, one point per atom.
std::string withCoordinates(const std::string &kpx, const std::vector<std::vector<double>> &points) {
  std::string text = kpx + "<coord3d=";
  for (size_t i = 0; i < points.size(); ++i) {
    char point[96];
    std::snprintf(point, sizeof point, "%s(%.4f,%.4f,%.4f)", i ? "," : "", points[i][0], points[i][1],
                  points[i][2]);
    text += point;
  }
  return text + ">";
}

struct Structure {
  CtTable *ct;
  explicit Structure(const std::string &kpx) : ct(DB_IMPORT_KPX(kpx.c_str())) {}
  ~Structure() { DB_CT_DELETE_CT(ct); }
  std::vector<double> coordinates() const {
    double *xyz = nullptr;
    int count = 0;
    if (!DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &xyz, &count) || xyz == nullptr) return {};
    return std::vector<double>(xyz, xyz + 3 * ct->atomCount);
  }
};

// Points on a zigzag, 1.52 apart at 110 degrees.
std::vector<std::vector<double>> zigzag(int atoms) {
  std::vector<std::vector<double>> points;
  for (int i = 0; i < atoms; ++i) points.push_back({1.25 * i, i % 2 ? 0.87 : 0.0, 0.0});
  return points;
}

bool traced(const std::string &prefix) {
  for (int i = 0; i < UTL_ERROR_GET_TRACE_COUNT(); ++i)
    if (std::string(UTL_ERROR_GET_TRACE(i)).compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

class Bit3EvalTest : public HeapCheckedTest {
 protected:
  // The searches and the fitting slots keep buffers sized by the structures
  // they bound last: every test starts and ends with the same definition and
  // one evaluation of the same larger structure before the heap is counted.
  void SetUp() override {
    static bool warm = false;
    if (!warm) {
      // The macro file is read once per process, on the first macro reference.
      PdPharmacophore *query = nullptr;
      DB_PD_KPX3D_PARSE("DONOR_ATOM[name=D1]", &query, nullptr, nullptr);
      DB_PD_DESTROY_PHARMACOPHORE(query);
      warm = true;
    }
    atoms_ = atomTypesFile();
    settle();
    UTL_ERROR_CLEAR();
    HeapCheckedTest::SetUp();
  }
  void TearDown() override {
    UTL_ERROR_CLEAR();
    settle();
    HeapCheckedTest::TearDown();
    std::remove(atoms_.c_str());
  }
  void restore() { ASSERT_GT(DB_BIT3_INIT(1, atoms_.c_str(), &conformations_, 1), 0); }
  void settle() {
    restore();
    Structure big(withCoordinates("OCCOCCNCCSCCOCCNCCSCCOCCNCCS", zigzag(28)));
    uint32_t *bitmap = DB_BIT3_ALLOC_BITMAP(1);
    int count = 3;
    EXPECT_EQ(DB_BIT3_EVALUATE(big.ct, bitmap, nullptr, 1, 1, 0, 0.8, &count, nullptr), 1);
    UTL_DMEM_FREE(bitmap, __FILE__, __LINE__);
    UTL_ERROR_CLEAR();
  }

  struct Bitmap {
    uint32_t *words = DB_BIT3_ALLOC_BITMAP(1);
    ~Bitmap() { UTL_DMEM_FREE(words, __FILE__, __LINE__); }
    int setBits() const {
      int set = 0;
      for (int w = 0; w < DB_BIT3_GET_NUM_BYTES() / 4; ++w) set += __builtin_popcount(words[w]);
      return set;
    }
  };

  std::string atoms_;
  int conformations_ = 0;
};

TEST_F(Bit3EvalTest, BadInputChangesNothing) {
  Structure s(withCoordinates("OCCO", {{0, 0, 0}, {1.4, 0, 0}, {2, 1.3, 0}, {3.4, 1.3, 0}}));
  const std::vector<double> before = s.coordinates();
  Bitmap bitmap;
  int setCount = -7, count = 1;
  int *hits = nullptr;
  struct Case {
    const char *what;
    CtTable *ct;
    uint32_t *words;
    int *count;
    const char *code;
  } cases[] = {{"structure", nullptr, bitmap.words, &count, "INVALID_CT"},
               {"bitmap", s.ct, nullptr, &count, "INVALID_BITMAP"},
               {"conformation count", s.ct, bitmap.words, nullptr, "INVALID_ARGUMENT"}};
  for (const Case &c : cases) {
    UTL_ERROR_CLEAR();
    EXPECT_EQ(DB_BIT3_EVALUATE(c.ct, c.words, &setCount, 0, 1, 0, 0.0, c.count, &hits), 0) << c.what;
    EXPECT_TRUE(UTL_ERROR_IS(c.code)) << c.what;
    EXPECT_TRUE(traced("DB_BIT3_EVALUATE")) << c.what;
  }
  UTL_ERROR_CLEAR();
  PdPharmacophore *query = nullptr;
  ASSERT_TRUE(DB_PD_KPX3D_PARSE("DONOR_ATOM[name=D1]", &query, nullptr, nullptr));
  EXPECT_EQ(DB_BIT3_EVALUATE_FROM_QUERY(nullptr, bitmap.words, nullptr), 0);
  EXPECT_TRUE(traced("DB_BIT3_EVALUATE_FROM_QUERY"));
  EXPECT_EQ(DB_BIT3_EVALUATE_FROM_QUERY(query, nullptr, nullptr), 0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_BITMAP"));

  // A pair screen has no triplet index; no definition at all after a failed
  // initialisation.
  UTL_ERROR_CLEAR();
  EXPECT_GT(DB_BIT3_INIT(0, atoms_.c_str(), nullptr, 1), 0);
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_BIT3_EVALUATE(s.ct, bitmap.words, &setCount, 0, 1, 0, 0.0, &count, &hits), 0);
  EXPECT_TRUE(UTL_ERROR_IS("NO_TRIPLET_INDEX"));
  EXPECT_EQ(DB_BIT3_INIT(1, "no such bin file.def", nullptr, 1), 0);
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_BIT3_EVALUATE(s.ct, bitmap.words, &setCount, 0, 1, 0, 0.0, &count, &hits), 0);
  EXPECT_TRUE(UTL_ERROR_IS("NOT_INITIALIZED"));
  EXPECT_TRUE(traced("DB_BIT3_EVALUATE"));
  EXPECT_EQ(DB_BIT3_EVALUATE_FROM_QUERY(query, bitmap.words, nullptr), 0);
  EXPECT_TRUE(traced("DB_BIT3_EVALUATE_FROM_QUERY"));

  EXPECT_EQ(setCount, -7);
  EXPECT_EQ(hits, nullptr);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(s.coordinates(), before);
  UTL_ERROR_CLEAR();
  restore();
  EXPECT_EQ(bitmap.setBits(), 0);
  DB_PD_DESTROY_PHARMACOPHORE(query);
}

TEST_F(Bit3EvalTest, SearchingOnlyReportsTheHitsAndChangesNothing) {
  struct Case {
    const char *kpx;
    int atoms;
    int screen;
    int hits[3];
  } cases[] = {{"CCCC", 4, 0, {0, 0, 0}},        {"CCCC", 4, 1, {0, 0, 0}},  // no type: nothing to screen
               {"OCCOCCOCCN", 10, 0, {3, 1, 0}}, {"NCCSCCO", 7, 0, {1, 1, 1}}};
  for (const Case &c : cases) {
    Structure s(withCoordinates(c.kpx, zigzag(c.atoms)));
    const std::vector<double> before = s.coordinates();
    Bitmap bitmap;
    int setCount = -1, count = 5;
    int *hits = nullptr;
    ASSERT_EQ(DB_BIT3_EVALUATE(s.ct, bitmap.words, &setCount, 0, c.screen, 0, 0.0, &count, &hits), 1) << c.kpx;
    ASSERT_NE(hits, nullptr);
    for (int t = 0; t < 3; ++t) EXPECT_EQ(hits[t], c.hits[t]) << c.kpx << " type " << t;
    EXPECT_EQ(setCount, 0) << c.kpx;
    EXPECT_EQ(count, 5) << c.kpx;
    EXPECT_EQ(bitmap.setBits(), 0) << c.kpx;
    EXPECT_EQ(s.coordinates(), before) << c.kpx;
  }
}

TEST_F(Bit3EvalTest, StructureWithoutCoordinatesFailsToScreen) {
  Structure s("OCCN");
  Bitmap bitmap;
  int count = 1;
  EXPECT_EQ(DB_BIT3_EVALUATE(s.ct, bitmap.words, nullptr, 0, 1, 0, 0.0, &count, nullptr), 0);
  EXPECT_TRUE(traced("DB_BIT3_EVALUATE ("));
  EXPECT_EQ(bitmap.setBits(), 0);
  // Searching only is no failure: the searches report no hits.
  UTL_ERROR_CLEAR();
  int *hits = nullptr;
  EXPECT_EQ(DB_BIT3_EVALUATE(s.ct, bitmap.words, nullptr, 0, 0, 0, 0.0, &count, &hits), 1);
  EXPECT_EQ(hits[0] + hits[1], 0);
}

// A query of OR features with target points, one per macro reference.
struct OrQuery {
  PdPharmacophore *pd = nullptr;
  OrQuery(const std::string &text, const std::vector<std::vector<double>> &targets) {
    DB_PD_KPX3D_PARSE(text.c_str(), &pd, nullptr, nullptr);
    int features = 0;
    DB_PD_GET_PHARMACOPHORE_ATTR(pd, PdQueryAttrFeatureCount, &features);
    size_t k = 0;
    for (int f = 0; f < features && k < targets.size(); ++f) {
      if (DB_PD_GET_FEATURE_TYPE(pd, f) != PdFeatureOr) continue;
      PdFeature &feature = pd->features.records[f];
      feature.hasTarget = 1;
      for (int i = 0; i < 3; ++i) feature.targetPoint[i] = targets[k][i];
      ++k;
    }
  }
  ~OrQuery() { DB_PD_DESTROY_PHARMACOPHORE(pd); }
};

double distance(const std::vector<double> &a, const std::vector<double> &b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

TEST_F(Bit3EvalTest, QueryTrianglesTakeTheirTypesFromTheMacroReferences) {
  // The shipped types: DONOR_ATOM 0, ACCEPTOR_ATOM 1, HYDROPHOBIC 2.
  ASSERT_GT(DB_BIT3_INIT(1, kShippedBins.c_str(), nullptr, 1), 0);
  const std::vector<double> h = {0, 0, 0}, d = {3.0, 0, 0}, a = {0, 8.0, 0};
  OrQuery query("HYDROPHOBIC[name=H1]DONOR_ATOM[name=D1]ACCEPTOR_ATOM[name=A1]", {h, d, a});
  Bitmap bitmap;
  int triangles = -1;
  ASSERT_EQ(DB_BIT3_EVALUATE_FROM_QUERY(query.pd, bitmap.words, &triangles), 1);
  EXPECT_EQ(triangles, 1);
  EXPECT_EQ(bitmap.setBits(), 1);
  // Types (0, 1, 2) are the points (d, a, h): sides d-a, d-h, a-h.
  EXPECT_EQ(DB_BIT3_IS_BIT_SET(bitmap.words, 0, 1, 2, distance(d, a), distance(d, h), distance(a, h)), 1);
  EXPECT_EQ(DB_BIT3_IS_BIT_SET(bitmap.words, 0, 1, 2, distance(d, h), distance(d, a), distance(a, h)), 0);

  // Two OR features make no triangle; four make four.
  OrQuery two("HYDROPHOBIC[name=H1]DONOR_ATOM[name=D1]", {h, d});
  Bitmap none;
  ASSERT_EQ(DB_BIT3_EVALUATE_FROM_QUERY(two.pd, none.words, &triangles), 1);
  EXPECT_EQ(triangles, 0);
  EXPECT_EQ(none.setBits(), 0);
  OrQuery four("HYDROPHOBIC[name=H1]DONOR_ATOM[name=D1]ACCEPTOR_ATOM[name=A1]DONOR_ATOM[name=D2]",
               {h, d, a, {5, 5, 5}});
  Bitmap more;
  ASSERT_EQ(DB_BIT3_EVALUATE_FROM_QUERY(four.pd, more.words, &triangles), 1);
  EXPECT_EQ(triangles, 4);
  EXPECT_GE(more.setBits(), 2);
}

TEST_F(Bit3EvalTest, QueryOnAStructuresPointsSetsTheBitOfItsTriangle) {
  ASSERT_GT(DB_BIT3_INIT(1, kShippedBins.c_str(), nullptr, 1), 0);
  // One donor (the NH), one acceptor (the carbonyl oxygen), one hydrophobe
  // (the chlorine), on a helix.
  const std::string kpx = "CH3NHCH2CH2C(=O)CH2CH2Cl";
  Structure plain(kpx);
  std::vector<std::vector<double>> points;
  for (int i = 0; i < plain.ct->atomCount; ++i) points.push_back({1.5 * std::cos(i), 1.5 * std::sin(i), 0.9 * i});
  std::vector<double> at[3];  // donor, acceptor, hydrophobe
  for (int i = 0; i < plain.ct->atomCount; ++i) {
    const int element = plain.ct->atoms[i].classValue.number;
    if (element == 7) at[0] = points[i];
    if (element == 8) at[1] = points[i];
    if (element == 17) at[2] = points[i];
  }
  Structure s(withCoordinates(kpx, points));
  Bitmap structure;
  int count = 1, width = 0, set = 0;
  int *hits = nullptr;
  ASSERT_EQ(DB_BIT3_EVALUATE(s.ct, structure.words, nullptr, 0, 1, 0, 0.0, &count, &hits), 1);
  ASSERT_EQ(hits[0] * 100 + hits[1] * 10 + hits[2], 111);
  ASSERT_GE(DB_BIT3_GET_SLICE(structure.words, 0, 1, 2, &width, &set), 0);
  EXPECT_EQ(set, 1);

  OrQuery query("HYDROPHOBIC[name=H1]DONOR_ATOM[name=D1]ACCEPTOR_ATOM[name=A1]", {at[2], at[0], at[1]});
  Bitmap fromQuery;
  ASSERT_EQ(DB_BIT3_EVALUATE_FROM_QUERY(query.pd, fromQuery.words, nullptr), 1);
  ASSERT_EQ(fromQuery.setBits(), 1);
  for (int w = 0; w < DB_BIT3_GET_NUM_BYTES() / 4; ++w) EXPECT_EQ(fromQuery.words[w] & ~structure.words[w], 0u);
}

TEST_F(Bit3EvalTest, QueryNamingNoTypeLeavesTheBitmap) {
  // The test types are no macro names.
  const std::vector<double> h = {0, 0, 0}, d = {3.0, 0, 0}, a = {0, 8.0, 0};
  OrQuery query("HYDROPHOBIC[name=H1]DONOR_ATOM[name=D1]ACCEPTOR_ATOM[name=A1]", {h, d, a});
  Bitmap bitmap;
  int triangles = -1;
  EXPECT_EQ(DB_BIT3_EVALUATE_FROM_QUERY(query.pd, bitmap.words, &triangles), -4);
  EXPECT_TRUE(traced("DB_BIT3_GET_SLICE"));
  EXPECT_TRUE(traced("DB_BIT3_EVALUATE_FROM_QUERY"));
  EXPECT_EQ(triangles, -1);
  EXPECT_EQ(bitmap.setBits(), 0);
  // Macro references fewer than OR features: a failed read.
  UTL_ERROR_CLEAR();
  OrQuery extra("HYDROPHOBIC[name=H1]DONOR_ATOM[name=D1]OR[name=X;features=D1,H1]", {h, d, a});
  ASSERT_GT(DB_BIT3_INIT(1, kShippedBins.c_str(), nullptr, 1), 0);
  Bitmap shipped;
  EXPECT_EQ(DB_BIT3_EVALUATE_FROM_QUERY(extra.pd, shipped.words, &triangles), 0);
  EXPECT_EQ(shipped.setBits(), 0);
}


double distanceOf(const std::vector<std::vector<double>> &points, int a, int b) {
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) sum += (points[a][k] - points[b][k]) * (points[a][k] - points[b][k]);
  return std::sqrt(sum);
}

TEST_F(Bit3EvalTest, TrianglesOfTheInputGeometry) {
  // Oxygens (type 0) at atoms 0, 3, 6 (and 9) of a zigzag; in the last case
  // atom 3 sits where atom 0 does, so no triangle goes through that pair and
  // the two that remain share one bit.
  std::vector<std::vector<double>> pair = zigzag(10);
  pair[3] = pair[0];
  struct Case {
    const char *kpx;
    std::vector<std::vector<double>> points;
    int bits;
    int corners[3];  // of the bit expected, when there is one
  } cases[] = {{"OCCO", zigzag(4), 0, {}},
               {"OCCN", zigzag(4), 0, {}},
               {"OCCOCCO", zigzag(7), 1, {0, 3, 6}},
               {"OCCOCCOCCO", pair, 1, {0, 6, 9}}};
  for (const Case &c : cases) {
    Structure s(withCoordinates(c.kpx, c.points));
    const std::vector<double> before = s.coordinates();
    Bitmap bitmap;
    int setCount = -1, count = 1, width = 0, set = -1;
    ASSERT_EQ(DB_BIT3_EVALUATE(s.ct, bitmap.words, &setCount, 0, 1, 0, 0.0, &count, nullptr), 1) << c.kpx;
    EXPECT_EQ(setCount, c.bits) << c.kpx;
    EXPECT_EQ(bitmap.setBits(), c.bits) << c.kpx;
    EXPECT_EQ(count, 1) << c.kpx;
    EXPECT_EQ(s.coordinates(), before) << c.kpx;
    if (!c.bits) continue;
    ASSERT_GE(DB_BIT3_GET_SLICE(bitmap.words, 0, 0, 0, &width, &set), 0);
    EXPECT_EQ(set, 1) << c.kpx;
    const int *k = c.corners;
    EXPECT_EQ(DB_BIT3_IS_BIT_SET(bitmap.words, 0, 0, 0, distanceOf(c.points, k[0], k[1]),
                                 distanceOf(c.points, k[0], k[2]), distanceOf(c.points, k[1], k[2])),
              1)
        << c.kpx;
  }
}

// A flexible chain with an oxygen, a nitrogen and a sulphur far apart.
const char kChain[] = "OCCCCCNCCCCCS";

TEST_F(Bit3EvalTest, ConformationsAddBitsAndGiveTheCoordinatesBack) {
  // Definitions: the atom types, and the same with a centroid over atoms of
  // several torsions, whose points the search gives at every conformation.
  const std::string spread =
      writeFile("spread.def",
                "DEFAULTS[BINBOUNDS=2,4,6]\n.\nCENTROID[name=T0;kpx=O]\n.\nCENTROID[name=T1;kpx=N]\n.\n"
                "CENTROID[name=T2;kpx=S]\n.\nCENTROID[name=T3;kpx=NCCCCCS]\n.\n");
  for (const std::string &definition : {atoms_, spread}) {
    ASSERT_GT(DB_BIT3_INIT(1, definition.c_str(), nullptr, 1), 0);
    Structure s(withCoordinates(kChain, zigzag(13)));
    const std::vector<double> before = s.coordinates();
    Bitmap input;
    int inputSet = 0, count = 1;
    int *hits = nullptr;
    ASSERT_EQ(DB_BIT3_EVALUATE(s.ct, input.words, &inputSet, 1, 1, 0, 0.0, &count, &hits), 1) << definition;
    EXPECT_EQ(hits[0] + hits[1] + hits[2], 3);
    if (definition == spread) {
      EXPECT_EQ(hits[3], 1);
    }
    EXPECT_GE(inputSet, 1);
    // Again into the same bitmap: nothing new, the same count.
    int again = -1;
    ASSERT_EQ(DB_BIT3_EVALUATE(s.ct, input.words, &again, 1, 1, 0, 0.0, &count, nullptr), 1);
    EXPECT_EQ(again, inputSet);
    EXPECT_EQ(input.setBits(), inputSet);
    EXPECT_EQ(count, 1);

    Bitmap moved;
    int movedSet = 0;
    count = 20;
    ASSERT_EQ(DB_BIT3_EVALUATE(s.ct, moved.words, &movedSet, 1, 1, 0, 0.0, &count, nullptr), 1) << definition;
    EXPECT_GT(count, 1);
    EXPECT_GT(movedSet, inputSet) << definition;
    for (int w = 0; w < DB_BIT3_GET_NUM_BYTES() / 4; ++w) EXPECT_EQ(input.words[w] & ~moved.words[w], 0u) << w;
    EXPECT_EQ(s.coordinates(), before) << definition;

    // At this bump scale every conformation clashes: the input alone.
    Bitmap refused;
    int refusedSet = 0;
    count = 5;
    ASSERT_EQ(DB_BIT3_EVALUATE(s.ct, refused.words, &refusedSet, 1, 1, 0, 100.0, &count, nullptr), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(refusedSet, inputSet);
    EXPECT_EQ(s.coordinates(), before) << definition;
  }
  std::remove(spread.c_str());
}

// Points on a helix, 1.5 from its axis and 0.9 further along it per atom.
std::vector<std::vector<double>> helix(int atoms) {
  std::vector<std::vector<double>> points;
  for (int i = 0; i < atoms; ++i) points.push_back({1.5 * std::cos(i), 1.5 * std::sin(i), 0.9 * i});
  return points;
}

// The bits and hit counts of a screen of count conformations, each in a
// bitmap allocated for it.
struct Screened {
  std::vector<uint32_t> words;
  std::vector<int> hits;
  int set = 0, count = 0;
};

Screened screened(CtTable *ct, int flexible, int count) {
  Screened s;
  uint32_t *bitmap = DB_BIT3_ALLOC_BITMAP(1);
  int *hits = nullptr;
  s.count = count;
  EXPECT_EQ(DB_BIT3_EVALUATE(ct, bitmap, &s.set, flexible, 1, 0, 0.0, &s.count, &hits), 1);
  s.words.assign(bitmap, bitmap + DB_BIT3_GET_NUM_BYTES() / 4);
  if (hits != nullptr) s.hits.assign(hits, hits + 3);
  UTL_DMEM_FREE(bitmap, __FILE__, __LINE__);
  return s;
}

TEST_F(Bit3EvalTest, FlexibleScreenStartsFromTheRigidOneOfTheInputGeometry) {
  // Several hits of one type, which a flexible search would fit toward its
  // first one.
  const char *const chains[] = {"OCCOCCOCCNCCS", "OCCCOCCCNCCCNCCCS", "SCCOCCSCCOCCSCCN"};
  for (const char *kpx : chains) {
    Structure s(withCoordinates(kpx, helix(static_cast<int>(std::strlen(kpx)))));
    const Screened rigid = screened(s.ct, 0, 1), flexible = screened(s.ct, 1, 1), more = screened(s.ct, 1, 8);
    EXPECT_GE(rigid.set, 1) << kpx;
    EXPECT_EQ(flexible.hits, rigid.hits) << kpx;
    EXPECT_EQ(flexible.words, rigid.words) << kpx;
    EXPECT_EQ(flexible.set, rigid.set) << kpx;
    EXPECT_EQ(more.hits, rigid.hits) << kpx;
    EXPECT_GT(more.count, 1) << kpx;
    for (size_t w = 0; w < more.words.size(); ++w) EXPECT_EQ(flexible.words[w] & ~more.words[w], 0u) << kpx;
  }
}

// Every type of the shipped definition is an OR over a macro's members: a
// shortage while mapping a member's sites fails the evaluation rather than
// dropping the points on them and the bits of their triangles.
TEST_F(Bit3EvalTest, ShortageFailsTheEvaluationRatherThanDroppingBits) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // Donors of three members (two hydroxyls, an amine, a thiol), hydroxyl
  // acceptors and a chlorine hydrophobe.
  const std::string kpx = "HOCH2CH(SH)CH2NHCH2CH(OH)CH2Cl";
  const int atoms = Structure(kpx).ct->atomCount;
  const std::string text = withCoordinates(kpx, zigzag(atoms));
  ASSERT_GT(DB_BIT3_INIT(1, kShippedBins.c_str(), nullptr, 1), 0);
  const int types = DB_BIT3_GET_KPXS(nullptr);
  CtTable *ct = nullptr;
  uint32_t *bitmap = nullptr;
  int setCount = 0, count = 1;
  int *hits = nullptr;
  kpxtest::AllocSweep sweep;
  sweep.call = "DB_BIT3_EVALUATE";
  sweep.before = [&] {
    ct = DB_IMPORT_KPX(text.c_str());
    bitmap = DB_BIT3_ALLOC_BITMAP(1);
    setCount = -1;
    count = 1;
    hits = nullptr;
  };
  // A fresh definition and empty fitting slots: the type queries compiled
  // and mapped by the run go, and so do the slots' buffers.
  sweep.after = [&] {
    DB_CT_DELETE_CT(ct);
    UTL_DMEM_FREE(bitmap, __FILE__, __LINE__);
    ASSERT_GT(DB_BIT3_INIT(1, kShippedBins.c_str(), nullptr, 1), 0);
    for (int slot = 0; slot <= 4; ++slot) DB_DT_CREATE_SUPPORT(slot);
  };
  sweep.run = [&] { return DB_BIT3_EVALUATE(ct, bitmap, &setCount, 0, 1, 0, 0.0, &count, &hits) == 1; };
  sweep.result = [&] {
    std::string made = "set " + std::to_string(setCount) + ", hits";
    for (int t = 0; t < types && hits != nullptr; ++t) made += " " + std::to_string(hits[t]);
    made += ", bits";
    for (int w = 0; w < DB_BIT3_GET_NUM_BYTES() / 4; ++w)
      if (bitmap[w] != 0) made += " " + std::to_string(w) + ":" + std::to_string(bitmap[w]);
    return made;
  };
  ::testing::internal::CaptureStderr();  // the search driver prints its failures
  EXPECT_GT(kpxtest::sweepAllocationFailures(sweep), 10);
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
