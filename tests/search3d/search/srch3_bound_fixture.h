// A compiled query with a bound structure and coordinate set, for the tests
// of feature values and of the 2D stage.
#ifndef KPX_TESTS_SEARCH3D_SEARCH_SRCH3_BOUND_FIXTURE_H
#define KPX_TESTS_SEARCH3D_SEARCH_SRCH3_BOUND_FIXTURE_H

#include <cmath>
#include <string>
#include <vector>

#include "srch3_fixture.h"
#include "srch3_internal.h"

namespace srch3test {

// "<coord3d=(x,y,z),...>" for a KPX text.
inline std::string coords(const std::vector<std::vector<double>> &points) {
  std::string text = "<coord3d=";
  char buffer[96];
  for (size_t i = 0; i < points.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, "%s(%.4f,%.4f,%.4f)", i ? "," : "", points[i][0], points[i][1],
                  points[i][2]);
    text += buffer;
  }
  return text + ">";
}

// The first 3D coordinate set of the structure, bound as the driver binds it.
inline bool bindCoordinates(Srch3Handle *h) {
  CtTable *ct = h->structure;
  int attributes = 0;
  if (!DB_CT_GET_CT_ATTR(ct, CtCtNumAttrs, &attributes)) return false;
  for (int id = 1; id <= attributes; ++id) {
    if (DB_CT_GET_CT_ATTR_TYPE(ct, id) != CtCtCoord3d) continue;
    double *points = nullptr;
    int count = 0;
    if (!DB_CT_GET_CT_ATTR_BY_ID(ct, id, CtCtCoord3d, &points, &count) || points == nullptr) return false;
    h->coordinates = points;
    h->coordinateSetId = id;
    return true;
  }
  return false;
}

// A handle over the query with the structure bound; freed before the query.
struct Bound {
  Srch3Options options{};
  Srch3Handle *h = nullptr;
  bool open(Query &q, CtTable *ct) {
    h = DB_SRCH3_SETUP_QUERY(q.pd, &options);
    return h != nullptr && DB_SRCH3_SETUP_STRUCTURE(ct, h) && bindCoordinates(h);
  }
  ~Bound() { DB_SRCH3_FREE_SUPPORT(h); }
  // Makes hit `hit` of the feature's structure its current site.
  void place(int feature, int hit) {
    const PdFeature &f = h->pharmacophore->features.records[feature];
    if (f.ctIndex >= 0) h->patternSlots[f.ctIndex].currentHit = hit;
    h->featureStatus[feature].currentCandidate = hit;
  }
  const Srch3FeatureStatus &status(int feature) const { return h->featureStatus[feature]; }
  int hitCount(int ct) const { return DB_SRCH2_GET_HIT_COUNT(h->patternSlots[ct].hits); }
};

// Mean of the coordinates of 1-based atoms.
inline std::vector<double> meanOf(const Srch3Handle *h, const std::vector<int> &atoms) {
  std::vector<double> mean(3, 0.0);
  for (int a : atoms)
    for (int k = 0; k < 3; ++k) mean[k] += h->coordinates[3 * (a - 1) + k] / atoms.size();
  return mean;
}

inline double distance(const double *a, const double *b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The KPX text with coordinates for every atom (hydrogens included) on a
// zigzag, for tests where only the topology and defined centres matter.
inline std::string placed(const std::string &kpx) {
  CtTable *ct = DB_IMPORT_KPX(kpx.c_str());
  int n = ct != nullptr ? ct->atomCount : 0;
  DB_CT_DELETE_CT(ct);
  std::vector<std::vector<double>> points;
  for (int i = 0; i < n; ++i) points.push_back({1.2 * i, (i % 2) * 0.9, (i % 3) * 0.4});
  return kpx + coords(points);
}

// A spatial point named P<feature> over a feature: bond paths and spatial
// groups name their macro references through spatial constraints.
inline std::string spatialPoint(const std::string &feature) {
  return "SPATIAL_POINT[NAME=P" + feature + ";POINT=0,0,0;TOLERANCE=100;FEATURE=" + feature + "]";
}

}  // namespace srch3test

// The names every test of a bound query uses unqualified.
using srch3test::atom;
using srch3test::Bound;
using srch3test::coords;
using srch3test::feat;
using srch3test::Query;
using srch3test::Structure;
using srch3test::traced;

#endif
