// docs/kpx3d.md read as a test: every kpx3d block is parsed and compiled and
// gives what the guide says of it (features, constraints, and the hits over
// the 3D sample of the examples where it names them), the macro table lists
// the features each shipped macro makes, and the refused texts give their
// messages.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/guide_reader.h"
#include "support/shared_data.h"

namespace {

using Point = std::array<double, 3>;

// Owns the query it parses and destroys it when it goes out of scope. The checks take it by
// reference, because a copy would hold the same pointer and destroy the query twice.
struct Parsed {
  PdPharmacophore *query = nullptr;
  // Copies of the parser's two texts, with a null pointer stored as an empty string, so they can
  // be compared without a null test.
  std::string message, marked;
  explicit Parsed(const std::string &text) {
    const char *m = nullptr, *k = nullptr;
    // A return of 1 does not mean that the text was accepted: the refused texts pass this check
    // too and leave query null. Callers must therefore test query before using it.
    EXPECT_EQ(DB_PD_KPX3D_PARSE(text.c_str(), &query, &m, &k), 1) << text;
    message = m ? m : "";
    marked = k ? k : "";
  }
  ~Parsed() { DB_PD_DESTROY_PHARMACOPHORE(query); }
  int count(int attribute) const {
    // Starts at -1 so that a read which sets nothing fails any comparison with a real count and
    // makes the loops below run zero times.
    int n = -1;
    DB_PD_GET_PHARMACOPHORE_ATTR(query, attribute, &n);
    return n;
  }
  std::vector<std::string> featureNames() const {
    std::vector<std::string> names;
    for (int f = 0; f < count(PdQueryAttrFeatureCount); ++f) names.push_back(DB_PD_GET_FEATURE_NAME(query, f));
    return names;
  }
  int type(const char *name) const { return DB_PD_GET_FEATURE_TYPE(query, DB_PD_FIND_FEATURE(query, name)); }
  std::vector<int> constraintTypes() const {
    std::vector<int> types;
    for (int c = 0; c < count(PdQueryAttrConstraintCount); ++c) {
      int t = 0;
      DB_PD_GET_CONSTRAINT_ATTR(query, c, PdConAttrType, &t);
      types.push_back(t);
    }
    return types;
  }
};

// One hit of a search over the sample: its line, score, and per named
// feature the member that matched and its point.
struct Hit {
  int line;
  double score;
  // For a feature of type PdFeatureOr this is the name of the alternative that matched; for other
  // types it is the feature's own name.
  std::map<std::string, std::string> member;
  std::map<std::string, Point> point;
};

const std::string kSample = KPX_TEST_DATA_DIR "/../../examples/data/ligands3d.kpx";

// Searches the query over every line of the 3D sample, reading the named
// features of each hit as the guide says: the member first, then its point.
std::vector<Hit> searchSample(PdPharmacophore *query, Srch3Options options, const std::vector<std::string> &names) {
  std::vector<Hit> hits;
  Srch3Handle *search = DB_SRCH3_SETUP_QUERY(query, &options);
  // ASSERT_NE cannot be used in a function that returns a value, so the test goes on after a
  // failure here and the loop condition has to guard against a null handle.
  EXPECT_NE(search, nullptr);
  std::vector<CtTable *> structures;  // the handle borrows the bound one
  std::vector<std::string> lines = kpxtest::readLines(kSample);
  EXPECT_EQ(lines.size(), 6u);
  for (size_t l = 0; search != nullptr && l < lines.size(); ++l) {
    CtTable *ct = DB_IMPORT_KPX(lines[l].c_str());
    EXPECT_NE(ct, nullptr);
    structures.push_back(ct);
    // The order matters: bind the structure, search, then read the hits, all before the next
    // structure is bound to the same handle.
    EXPECT_EQ(DB_SRCH3_SETUP_STRUCTURE(ct, search), 1);
    EXPECT_EQ(DB_SRCH3_DO_SEARCH(search), 1);
    for (int h = 0; h < DB_SRCH3_GET_COUNT(search); ++h) {
      Hit hit{static_cast<int>(l) + 1, DB_SRCH3_GET_DOF(search, h, nullptr), {}, {}};
      for (const std::string &name : names) {
        int feature = DB_PD_FIND_FEATURE(query, name.c_str());
        // A PdFeatureOr feature is resolved per hit to the alternative used in it, since two hits
        // of one query can match through different members. The point is then asked for that
        // member, not for the named feature.
        int member = DB_PD_GET_FEATURE_TYPE(query, feature) == PdFeatureOr
                         ? DB_SRCH3_GET_MACRO_FEAT_USED(search, h, feature)
                         : feature;
        double *at = nullptr;
        int found = 0;
        EXPECT_GE(member, 0) << name;
        EXPECT_EQ(DB_SRCH3_OUTPUT_FEATURE(search, h, member, 0, &at, nullptr, &found), 1);
        EXPECT_EQ(found, 1) << name;
        // Keeps a failed lookup from reading through a null pointer. The name is then missing from
        // both maps, so a later at() on it throws.
        if (member < 0 || !found) continue;
        hit.member[name] = DB_PD_GET_FEATURE_NAME(query, member);
        // The coordinates are copied, so the hits stay valid after the handle and the structures
        // are gone.
        hit.point[name] = {at[0], at[1], at[2]};
      }
      hits.push_back(hit);
    }
  }
  // The handle goes first because it still borrows the last structure bound to it.
  DB_SRCH3_FREE_SUPPORT(search);
  for (CtTable *ct : structures) DB_CT_DELETE_CT(ct);
  UTL_ERROR_CLEAR();
  return hits;
}

double distance(const Point &a, const Point &b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The angle a-vertex-b in degrees.
double angleAt(const Point &vertex, const Point &a, const Point &b) {
  Point u{a[0] - vertex[0], a[1] - vertex[1], a[2] - vertex[2]}, v{b[0] - vertex[0], b[1] - vertex[1], b[2] - vertex[2]};
  double dot = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
  // The dot product over both lengths is the cosine. With u = (1,0,0) and v = (1,1,0) it is 1 /
  // 1.414 = 0.707, which gives 45 degrees. If a or b coincides with the vertex the result is NaN,
  // and EXPECT_NEAR fails on it.
  return std::acos(dot / (distance(vertex, a) * distance(vertex, b))) * 180.0 / M_PI;
}

// The empty braces zero every other option, so flexible stays 0 unless a caller sets it.
Srch3Options rigidScored() {
  Srch3Options options{};
  options.score = 1;
  return options;
}

// Several hits on one line collapse into one entry, which is how 12 hits can come from five
// ligands.
std::set<int> linesOf(const std::vector<Hit> &hits) {
  std::set<int> lines;
  for (const Hit &h : hits) lines.insert(h.line);
  return lines;
}

// What the guide says of each kpx3d block, by the block's name.
const std::map<std::string, std::function<void(Parsed &)>> &blockChecks() {
  static const std::map<std::string, std::function<void(Parsed &)>> checks = {
      {"ring_donor_acceptor",
       [](Parsed &p) {
         EXPECT_EQ(p.type("RING"), PdFeatureCentroid);
         EXPECT_EQ(p.type("DON"), PdFeatureOr);
         EXPECT_EQ(p.type("ACC"), PdFeatureOr);
         // Parentheses make a vector of three equal entries; the braces used in the checks below
         // make a vector of one.
         EXPECT_EQ(p.constraintTypes(), std::vector<int>(3, PdConstraintDistPointPoint));
         std::vector<Hit> hits = searchSample(p.query, rigidScored(), {"RING", "DON", "ACC"});
         EXPECT_EQ(linesOf(hits), (std::set<int>{2, 3, 4, 5, 6}));  // five of the six ligands
         EXPECT_EQ(hits.size(), 12u);
         for (const Hit &h : hits) {
           // 5.0 with a tolerance of 1.5 accepts 3.5 to 6.5. The extra 1e-6 keeps a hit right on
           // the limit from failing through rounding.
           EXPECT_NEAR(distance(h.point.at("RING"), h.point.at("DON")), 5.0, 1.5 + 1e-6);
           EXPECT_NEAR(distance(h.point.at("RING"), h.point.at("ACC")), 5.0, 1.5 + 1e-6);
           EXPECT_NEAR(distance(h.point.at("DON"), h.point.at("ACC")), 4.0, 1.5 + 1e-6);
           // rfind with position 0 can match only at the start, so this is a prefix test.
           EXPECT_EQ(h.member.at("DON").rfind("DON_", 0), 0u) << h.member.at("DON");
           EXPECT_EQ(h.member.at("ACC").rfind("ACC_", 0), 0u) << h.member.at("ACC");
           EXPECT_GE(h.score, 0.0);
           EXPECT_LE(h.score, 100.0);
         }
         // Neither score nor keepBest: -2.0 for every hit.
         for (const Hit &h : searchSample(p.query, Srch3Options{}, {})) EXPECT_EQ(h.score, -2.0);
         // A flexible search finds more than the rigid one.
         Srch3Options flexible = rigidScored();
         flexible.flexible = 1;
         EXPECT_GT(searchSample(p.query, flexible, {}).size(), hits.size());
       }},
      {"defaults_atom_ids",
       [](Parsed &p) {
         EXPECT_EQ(p.featureNames(), (std::vector<std::string>{"RING", "AMIDE_N"}));
         int ring = DB_PD_FIND_FEATURE(p.query, "RING");
         // Stops this check if the count is wrong, so the loop does not index past the list.
         ASSERT_EQ(DB_PD_GET_FEATURE_FEAT_COUNT(p.query, ring), 6);
         for (int i = 0; i < 6; ++i) {
           EXPECT_EQ(DB_PD_GET_FEATURE_FEATS(p.query, ring)[i].kind, PdRefAtom);
           // The ids must be 4 to 9, in that order.
           EXPECT_EQ(DB_PD_GET_FEATURE_FEATS(p.query, ring)[i].id, 4 + i);
         }
         EXPECT_EQ(p.constraintTypes(), std::vector<int>{PdConstraintDistPointPoint});
       }},
      {"angle_at_ring",
       [](Parsed &p) {
         EXPECT_EQ(p.constraintTypes(), std::vector<int>{PdConstraintAngle3Points});
         std::vector<Hit> hits = searchSample(p.query, rigidScored(), {"RING", "DON", "ACC"});
         // Without this the loop below would pass on an empty result. Its limits are 60 plus or
         // minus 30, so 30 to 90 degrees.
         EXPECT_FALSE(hits.empty());
         for (const Hit &h : hits)  // the angle is the middle item's
           EXPECT_NEAR(angleAt(h.point.at("RING"), h.point.at("DON"), h.point.at("ACC")), 60.0, 30.0 + 1e-6);
       }},
      {"amide_in_ring_plane",
       [](Parsed &p) {
         EXPECT_EQ(p.type("RINGPLANE"), PdFeaturePlane);
         EXPECT_EQ(p.type("AMIDE"), PdFeatureLine);
         EXPECT_EQ(p.constraintTypes(), std::vector<int>{PdConstraintAngleLinePlane});
       }},
      {"ring_at_origin",
       [](Parsed &p) {
         EXPECT_EQ(p.count(PdQueryAttrSpatialCount), 1);
         EXPECT_EQ(p.count(PdQueryAttrVolumeCount), 1);
       }},
      {"two_of_three",
       [](Parsed &p) {
         for (const char *name : {"DON", "ACC", "POS"}) EXPECT_EQ(p.type(name), PdFeatureOr) << name;
         EXPECT_EQ(p.count(PdQueryAttrDirectiveCount), 1);
         EXPECT_GE(DB_PD_FEATURE_IN_PARTIAL(p.query, DB_PD_FIND_FEATURE(p.query, "POS")), 0);
       }},
  };
  return checks;
}

TEST(Kpx3dGuide, EveryQueryParsesCompilesAndGivesWhatTheGuideSays) {
  kpxtest::Guide guide = kpxtest::readGuide("kpx3d.md");
  std::set<std::string> seen;
  for (const kpxtest::GuideBlock &block : guide.blocksOf("kpx3d")) {
    SCOPED_TRACE(block.name);
    // Ends the test on an unknown block, since at() further down would throw for it.
    ASSERT_TRUE(blockChecks().count(block.name)) << "no check for the block " << block.name;
    seen.insert(block.name);
    Parsed p(block.body);
    ASSERT_NE(p.query, nullptr) << p.message << "\n" << p.marked;
    Srch3Options options{};
    Srch3Handle *compiled = DB_SRCH3_SETUP_QUERY(p.query, &options);
    EXPECT_NE(compiled, nullptr);
    DB_SRCH3_FREE_SUPPORT(compiled);
    Parsed fresh(block.body);  // compiling changes a query in place
    blockChecks().at(block.name)(fresh);
  }
  // The reverse direction: a check whose block has left the guide fails instead of being silently
  // skipped.
  for (const auto &check : blockChecks()) EXPECT_TRUE(seen.count(check.first)) << "no block " << check.first;
  UTL_ERROR_CLEAR();
}

TEST(Kpx3dGuide, EachShippedMacroMakesTheFeaturesTheTableLists) {
  std::vector<kpxtest::GuideTable> tables = kpxtest::readGuide("kpx3d.md").tablesHeaded("macro");
  ASSERT_EQ(tables.size(), 1u);
  std::set<std::string> listed;
  for (const std::vector<std::string> &row : tables[0].rows) {
    std::string macro = kpxtest::guideUnquote(row[0]);
    listed.insert(macro);
    Parsed p(macro + "[name=X]");
    ASSERT_NE(p.query, nullptr) << macro << ": " << p.message;
    std::string names;
    // Builds the list as the table writes it, so X and Y become `X`, `Y`. Only that many leading
    // characters of the cell are compared, which lets the cell go on with further text.
    for (const std::string &name : p.featureNames()) names += (names.empty() ? "`" : ", `") + name + "`";
    EXPECT_EQ(row[1].substr(0, names.size()), names) << macro;
  }
  int count = 0;
  char **names = nullptr;
  ASSERT_EQ(DB_PD_GET_GLOBAL_DEF_NAMES(&count, &names, nullptr, nullptr), 1);
  std::set<std::string> shipped;
  for (int i = 0; i < count; ++i) shipped.insert(names[i]);
  // Comparing whole sets catches both a shipped macro that the table omits and a table row with no
  // shipped macro.
  EXPECT_EQ(listed, shipped);
  UTL_ERROR_CLEAR();
}

TEST(Kpx3dGuide, RefusedTextsGiveTheirMessages) {
  std::vector<kpxtest::GuideTable> tables = kpxtest::readGuide("kpx3d.md").tablesHeaded("KPX3D");
  ASSERT_EQ(tables.size(), 1u);
  // An empty table would otherwise let the loop pass without checking anything.
  ASSERT_FALSE(tables[0].rows.empty());
  for (const std::vector<std::string> &row : tables[0].rows) {
    Parsed p(kpxtest::guideUnquote(row[0]));
    EXPECT_EQ(p.query, nullptr) << row[0];
    // The message must match the cell in full, and the cell is taken as it stands, without
    // unquoting.
    EXPECT_EQ(p.message, row[1]) << row[0];
  }
  // A plain KPX text is marked right after its first name.
  Parsed plain("C[1]:C:C:C:C:C:@1");
  // The marker is inserted between C and [1], and the rest of the text follows unchanged.
  EXPECT_EQ(plain.marked, "C****Error****[1]:C:C:C:C:C:@1");
  UTL_ERROR_CLEAR();
}

}  // namespace
