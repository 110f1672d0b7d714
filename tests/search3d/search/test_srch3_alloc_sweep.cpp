// Query compilation, structure set-up and searches with the 1st, 2nd, 3rd ...
// allocation failing (support/alloc_sweep.h): each fails with its trace and
// releases the partial handle, or succeeds with the hits of a run with memory
// to spare.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#define KPX_DEFINE_FAILING_NEW  // this program's one definition
#include "support/failing_new.h"

#include "kpxchem.h"
#include "srch3_bound_fixture.h"
#include "srch3_internal.h"
#include "support/alloc_sweep.h"

namespace {

using srch3test::atom;
using srch3test::feat;
using srch3test::Query;

// The structure atoms of every hit, hit by hit.
std::string hitAtoms(Srch3Handle *h) {
  std::string text = std::to_string(DB_SRCH3_GET_COUNT(h)) + " hits:";
  for (int hit = 0; hit < DB_SRCH3_GET_COUNT(h); ++hit) {
    int count = 0;
    int *atoms = nullptr;
    text += " (";
    if (DB_SRCH3_GET_FEAT_ATOMS(h, hit, &count, &atoms))
      for (int i = 0; i < count; ++i) text += std::to_string(atoms[i]) + " ";
    text += ")";
  }
  return text;
}

// Sweeps DB_SRCH3_DO_SEARCH on the handle that sweep.before makes: every
// success gives the hits of the run with memory to spare.
long sweepSearch(kpxtest::AllocSweep sweep, Srch3Handle *const &h) {
  sweep.call = "DB_SRCH3_DO_SEARCH";
  sweep.run = [&h] { return DB_SRCH3_DO_SEARCH(h) == 1; };
  sweep.result = [&h] { return hitAtoms(h); };
  ::testing::internal::CaptureStderr();  // the driver prints its failures
  long runs = kpxtest::sweepAllocationFailures(sweep);
  ::testing::internal::GetCapturedStderr();
  return runs;
}

// A query with every part of the tree at work: a dependency, a connection,
// an OR group, a partial match and constraints of both passes.
std::unique_ptr<Query> richQuery() {
  auto q = std::make_unique<Query>();
  int ct1 = q->ct("CCCO<coord3d=(0,0,0),(1.5,0,0),(2,1.4,0),(3.4,1.6,0.3)>"), ct2 = q->ct("CCN");
  int a = q->feature(PdFeatureCentroid, ct1, {atom(1), atom(2)});
  int b = q->feature(PdFeatureCenterOfMass, ct1, {atom(2), atom(3), atom(4)});
  int m1 = q->feature(PdFeatureCentroid, ct1, {atom(4)});
  int m2 = q->feature(PdFeatureCentroid, ct2, {atom(3)});
  int orFeature = q->feature(PdFeatureOr, -1, {feat(m1), feat(m2)});
  int c = q->feature(PdFeatureLine, ct1, {atom(1), atom(4)});
  q->pd->features.records[c].connection = orFeature;
  q->directive(PdDirectiveDependency, 0, 0, {a, b});
  q->directive(PdDirectivePartialMatch, 1, 0, {a, c});
  q->constraint(PdConstraintDistPointPoint, -1, {feat(a), feat(orFeature)});
  q->constraint(PdConstraintAngle3Points, ct1, {atom(1), atom(2), atom(3)});
  return q;
}

// Compiles a fresh query from make() under each allocation failure in turn;
// returns the number of failures the sweep made.
long sweepCompilation(std::unique_ptr<Query> (*make)(), Srch3Options options) {
  std::unique_ptr<Query> q;
  kpxtest::AllocSweep sweep;
  sweep.call = "DB_SRCH3_SETUP_QUERY";
  sweep.before = [&] { q = make(); };
  sweep.after = [&] { q.reset(); };
  sweep.run = [&] {
    Srch3Handle *h = DB_SRCH3_SETUP_QUERY(q->pd, &options);
    if (h == nullptr) return false;
    DB_SRCH3_FREE_SUPPORT(h);
    return true;
  };
  return kpxtest::sweepAllocationFailures(sweep);
}

TEST(Srch3AllocSweep, CompilationReleasesThePartialHandle) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  EXPECT_GT(sweepCompilation(richQuery, Srch3Options{}), 10);
}

// Volumes that merge, one with an element list and a CONTAINING one, with
// lookup grids: a shortage fails the compilation or (in a grid's cell store)
// leaves that volume without grids; either way everything made is released.
std::unique_ptr<Query> volumeQuery() {
  auto q = std::make_unique<Query>();
  auto add = [&](int type, std::vector<double> points, double radius) {
    int index = -1;
    DB_PD_CREATE_VOLUME_CONSTRAINT(q->pd, type, &index);
    PdVolumeConstraint &v = q->pd->volumeConstraints.records[index];
    v.coordinates = static_cast<double *>(UTL_DMEM_CALLOC(points.size(), sizeof(double), __FILE__, __LINE__));
    for (size_t k = 0; k < points.size(); ++k) v.coordinates[k] = points[k];
    v.coordinateCount = v.coordinateCapacity = static_cast<int>(points.size() / 3);
    v.radii = static_cast<double *>(UTL_DMEM_CALLOC(1, sizeof(double), __FILE__, __LINE__));
    v.radii[0] = radius;
    v.radiusCount = v.radiusCapacity = 1;
    return index;
  };
  add(PdVolumeExclusion, {0, 0, 0, 1, 0, 0, 0, 1, 0}, 1.0);
  add(PdVolumeExclusion, {0, 0, 2, 1, 0, 2, 0, 1, 2}, 0.8);
  int listed = add(PdVolumeExclusion, {3, 3, 3, 4, 3, 3, 3, 4, 3}, 1.2);
  PdVolumeConstraint &v = q->pd->volumeConstraints.records[listed];
  v.elements = static_cast<int *>(UTL_DMEM_CALLOC(1, sizeof(int), __FILE__, __LINE__));
  v.elements[0] = 8;
  v.elementCount = v.elementCapacity = 1;
  v.includeFlag = 1;
  add(PdVolumeContaining, {0, 0, 0, 2, 0, 0, 0, 2, 0}, 3.0);
  return q;
}

TEST(Srch3AllocSweep, CompilationWithVolumesReleasesItsGrids) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  Srch3Options options{};
  options.grids = 1;
  ::testing::internal::CaptureStderr();  // the lines of grids that could not be made
  EXPECT_GT(sweepCompilation(volumeQuery, options), 10);
  ::testing::internal::GetCapturedStderr();
}

TEST(Srch3AllocSweep, StructureSetUp) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  std::unique_ptr<Query> q;
  Srch3Options options{};
  Srch3Handle *h = nullptr;
  CtTable *ct = nullptr;
  kpxtest::AllocSweep sweep;
  sweep.call = "DB_SRCH3_SETUP_STRUCTURE";
  sweep.before = [&] {
    q = richQuery();
    h = DB_SRCH3_SETUP_QUERY(q->pd, &options);
    ct = DB_IMPORT_KPX("OCCCN");
  };
  sweep.after = [&] {
    DB_SRCH3_FREE_SUPPORT(h);
    DB_CT_DELETE_CT(ct);
    q.reset();
  };
  sweep.run = [&] { return DB_SRCH3_SETUP_STRUCTURE(ct, h) == 1; };
  EXPECT_GT(kpxtest::sweepAllocationFailures(sweep), 0);
}

// A whole search over the stored and two generated conformations for two of
// three features that no conformation places far enough apart: a shortage fails it with the
// driver's trace, and the structure keeps its coordinates.
TEST(Srch3AllocSweep, WholeSearchKeepsTheStoredCoordinates) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  const char *text = "OCCCN<coord3d=(0,0,0),(1.4,0,0),(2.1,1.2,0),(3.5,1.2,0.2),(4.2,2.4,0.2)>";
  std::unique_ptr<Query> q;
  Srch3Options options{};
  options.generate = 1;
  options.maxConformations = 3;
  Srch3Handle *h = nullptr;
  CtTable *ct = nullptr;
  kpxtest::AllocSweep sweep;
  sweep.before = [&] {
    q = std::make_unique<Query>();
    int pattern = q->ct(text);
    int a = q->feature(PdFeatureCentroid, pattern, {atom(1)});
    int b = q->feature(PdFeatureCentroid, pattern, {atom(5)});
    int c = q->feature(PdFeatureCentroid, pattern, {atom(3)});
    q->directive(PdDirectivePartialMatch, 2, 0, {a, b, c});
    for (int pair : {0, 1, 2}) {
      int ends[3][2] = {{a, b}, {a, c}, {b, c}};
      int d = q->constraint(PdConstraintDistPointPoint, -1, {feat(ends[pair][0]), feat(ends[pair][1])});
      q->pd->constraints.records[d].value = 20.0;
    }
    h = DB_SRCH3_SETUP_QUERY(q->pd, &options);
    ct = DB_IMPORT_KPX(text);
    DB_SRCH3_SETUP_STRUCTURE(ct, h);
  };
  sweep.after = [&] {
    DB_SRCH3_FREE_SUPPORT(h);
    DB_CT_DELETE_CT(ct);
    q.reset();
    for (int slot = 0; slot <= 4; ++slot) DB_DT_CREATE_SUPPORT(slot);
  };
  sweep.inputs = [&] {
    double *points = nullptr;
    int count = 0;
    DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &points, &count);
    std::string coordinates;
    for (int i = 0; i < 3 * count; ++i) coordinates += std::to_string(points[i]) + " ";
    return coordinates;
  };
  EXPECT_GT(sweepSearch(sweep, h), 10);
}

// An OR over the members of a macro, each searched in 2D and its hits turned
// into sites: a shortage while mapping one member fails the search rather
// than dropping that member's sites and the hits on them.
TEST(Srch3AllocSweep, ShortageWhileMappingSitesFailsTheSearch) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // Four donor atoms of three members: two hydroxyls, an amine and a thiol.
  const std::string text = srch3test::placed("HOCH2CH(SH)CH2NHCH2CH2OH");
  PdPharmacophore *pd = nullptr;
  Srch3Options options{};
  Srch3Handle *h = nullptr;
  CtTable *ct = nullptr;
  kpxtest::AllocSweep sweep;
  sweep.before = [&] {
    DB_PD_KPX3D_PARSE("DONOR_ATOM[name=D]", &pd, nullptr, nullptr);
    h = DB_SRCH3_SETUP_QUERY(pd, &options);
    ct = DB_IMPORT_KPX(text.c_str());
    DB_SRCH3_SETUP_STRUCTURE(ct, h);
  };
  sweep.after = [&] {
    DB_SRCH3_FREE_SUPPORT(h);
    DB_CT_DELETE_CT(ct);
    DB_PD_DESTROY_PHARMACOPHORE(pd);
    for (int slot = 0; slot <= 4; ++slot) DB_DT_CREATE_SUPPORT(slot);
  };
  EXPECT_GT(sweepSearch(sweep, h), 10);
}

// A fitting slot whose binding ran short is unbound: no link of the handle
// names it afterwards, so the next step binds it afresh.
TEST(Srch3AllocSweep, SlotLeftUnboundIsForgotten) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
#ifdef KPX_ALLOC_COUNTDOWN
  const char *text = "OCCCN<coord3d=(0,0,0),(1.4,0,0),(2.1,1.2,0),(3.5,1.2,0.2),(4.2,2.4,0.2)>";
  Query q;
  q.feature(PdFeatureCentroid, q.ct(text), {atom(1)});
  Srch3Options options{};
  Srch3Handle *h = DB_SRCH3_SETUP_QUERY(q.pd, &options);
  CtTable *ct = DB_IMPORT_KPX(text);
  ASSERT_EQ(DB_SRCH3_SETUP_STRUCTURE(ct, h), 1);
  double *points = nullptr;
  int count = 0;
  DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &points, &count);
  DtSupport *bound = srch3BindFittingSlot(h, 3, points, 1);
  ASSERT_NE(bound, nullptr);
  h->finalSlot = h->fittedSlot = bound;
  UTL_DMEM_COUNTDOWN_SET(1, 1);
  DtSupport *again = srch3BindFittingSlot(h, 3, points, 1);
  UTL_DMEM_COUNTDOWN_SET(0, 0);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(h->finalSlot, nullptr);
  EXPECT_EQ(h->fittedSlot, nullptr);
  UTL_ERROR_CLEAR();
  DB_SRCH3_FREE_SUPPORT(h);
  DB_CT_DELETE_CT(ct);
  DB_DT_CREATE_SUPPORT(3);
#endif
}

// The tree's bookkeeping (OR-group owners, partial-match group counts, slot
// use counts, current candidates) as a search leaves it.
std::string treeState(const Srch3Handle *h) {
  std::string state;
  for (int n = 0; n < h->nodeCount; ++n)
    for (int i = 0; i < h->tree[n].orCount; ++i)
      state += "or" + std::to_string(h->orOwners[h->tree[n].orGroups[i]]) + " ";
  for (int g = 0; g < h->partialCount; ++g)
    state += "pm" + std::to_string(h->partialGroups[g].matchedNow) + "/" +
             std::to_string(h->partialGroups[g].missesAllowed) + " ";
  for (int p = 0; p < h->pharmacophore->structures.count; ++p)
    state +=
        "use" + std::to_string(h->patternSlots[p].useCount) + "@" + std::to_string(h->patternSlots[p].currentHit) + " ";
  for (int f = 0; f < h->pharmacophore->features.count; ++f)
    state += "f" + std::to_string(h->featureStatus[f].currentCandidate) + " ";
  return state;
}

// A search that runs short inside the assignment tree leaves the tree's
// bookkeeping as it found it, so that the next search on the handle sees
// free OR groups and uncounted partial-match groups.
TEST(Srch3AllocSweep, FailedSearchLeavesTheTreeUnassigned) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  std::unique_ptr<Query> q;
  Srch3Options options{};
  options.maxConformations = 1;
  Srch3Handle *h = nullptr;
  CtTable *ct = nullptr;
  kpxtest::AllocSweep sweep;
  sweep.before = [&] {
    q = richQuery();
    // Wide tolerances: the search reaches the hit recorder.
    for (int c = 0; c < q->pd->constraints.count; ++c) {
      q->pd->constraints.records[c].value = c == 0 ? 3.0 : 100.0;
      q->pd->constraints.records[c].tolerance = c == 0 ? 10.0 : 180.0;
    }
    h = DB_SRCH3_SETUP_QUERY(q->pd, &options);
    ct = DB_IMPORT_KPX("OCCCN<coord3d=(0,0,0),(1.4,0,0),(2.1,1.2,0),(3.5,1.2,0.2),(4.2,2.4,0.2)>");
    DB_SRCH3_SETUP_STRUCTURE(ct, h);
  };
  sweep.after = [&] {
    // The handle searches on as if the failed search had not been.
    DB_SRCH3_FREE_HITS(h, 0);
    EXPECT_EQ(DB_SRCH3_DO_SEARCH(h), 1);
    EXPECT_EQ(DB_SRCH3_GET_COUNT(h), 1);
    DB_SRCH3_FREE_SUPPORT(h);
    DB_CT_DELETE_CT(ct);
    q.reset();
    for (int slot = 0; slot <= 4; ++slot) DB_DT_CREATE_SUPPORT(slot);
  };
  sweep.inputs = [&] { return treeState(h); };
  EXPECT_GT(sweepSearch(sweep, h), 10);
}

}  // namespace
