// Query compilation: argument faults, partial-match analysis, targets, the search tree.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kpxchem.h"
#include "srch3_fixture.h"

namespace {

using srch3test::atom;
using srch3test::feat;
using srch3test::nodeOf;
using srch3test::Query;

using Srch3Compile = srch3test::Srch3Test;

// A null query and an empty one take different paths: the null one is refused with a recorded
// error, while a query with no features still compiles to a handle with zero nodes and no
// prefilter structure, and that handle must be freed like any other.
TEST_F(Srch3Compile, NullQueryAndEmptyQuery) {
  Srch3Options options{};
  EXPECT_EQ(DB_SRCH3_SETUP_QUERY(nullptr, &options), nullptr);
  ASSERT_TRUE(UTL_ERROR_IS_SET());
  EXPECT_STREQ(UTL_ERROR_GET_CODE(), "INVALID_PD");
  EXPECT_STREQ(UTL_ERROR_GET_FUNCTION(), "DB_SRCH3_SETUP_QUERY");
  // The recorded error stays set until it is cleared, so it is removed before the empty query is
  // compiled.
  UTL_ERROR_CLEAR();

  Query q;
  Srch3Handle *h = DB_SRCH3_SETUP_QUERY(q.pd, &options);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->nodeCount, 0);
  EXPECT_EQ(q.pd->prefilterCt, nullptr);
  EXPECT_EQ(DB_SRCH3_FREE_SUPPORT(h), 1);
}

// Three faulty queries share one check: set-up returns null, prints its message, and gives back
// its own memory. The `withError` field separates the two reporting styles: the partial-match and
// bad-ct faults only print, while the dependency cycle also leaves an error set.
TEST_F(Srch3Compile, FaultsPrintTheirLineAndReleaseTheHandle) {
  struct Case {
    const char *name;
    const char *message;
    bool withError;
  };
  for (const Case &c : {Case{"partial", "Error: Impossible combination of partial match directives\n", false},
                        Case{"badct", "bad ct id in DB_SRCH3_SETUP_QUERY\n", false},
                        Case{"cycle", "cyclic feature dependencies", true}}) {
    Query q;
    int ct = q.ct("CCCC");
    std::string name = c.name;
    if (name == "partial") {
      int a = q.feature(PdFeatureCentroid, ct, {atom(1)});
      int b = q.feature(PdFeatureCentroid, ct, {atom(2)});
      int d = q.feature(PdFeatureCentroid, ct, {atom(3)});
      // The two directives contradict each other over the same three features. The first asks for
      // at least two matches, its maximum of 0 setting no smaller limit, and the second for
      // exactly one, so no number of matches satisfies both.
      q.directive(PdDirectivePartialMatch, 2, 0, {a, b, d});
      q.directive(PdDirectivePartialMatch, 1, 1, {a, b, d});
    } else if (name == "badct") {
      q.feature(PdFeatureCentroid, ct, {atom(1)});
      // Atom items need a structure to index into. With -1 as the structure id, atoms 1 and 2
      // cannot be resolved, which is the fault wanted here.
      q.constraint(PdConstraintDistPointPoint, -1, {atom(1), atom(2)});
    } else {
      int a = q.feature(PdFeatureCentroid, -1, {});
      int b = q.feature(PdFeatureCentroid, -1, {feat(a)});
      // Feature b does not exist yet when a is created, so a's item list is filled in afterwards.
      // That closes the loop: a needs b and b needs a.
      Query::setItems(q.pd->features.records[a], {feat(b)});
    }
    // The count is taken after the query is built, so the difference measured below belongs to
    // set-up alone.
    long blocks = UTL_DMEM_LIVE_BLOCKS();
    capture();
    Srch3Options options{};
    EXPECT_EQ(DB_SRCH3_SETUP_QUERY(q.pd, &options), nullptr) << c.name;
    std::string err = captured();
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(UTL_ERROR_IS_SET() != 0, c.withError) << c.name;
    // The work area and the compiled-pattern array stay with the query.
    EXPECT_LE(UTL_DMEM_LIVE_BLOCKS(), blocks + 2) << c.name;
    UTL_ERROR_CLEAR();
  }
}

// Set-up derives target geometry from the coordinates stored in the query structure. Atom-based
// centroids, centres of mass and lines receive a target; a centroid defined through another
// feature does not.
TEST_F(Srch3Compile, TargetsFromTheQueryCoordinates) {
  Query q;
  int ct = q.ct("CCC<coord3d=(0.0,0.0,0.0),(1.5,0.0,0.0),(2.0,1.4,0.0)>");
  ASSERT_GE(ct, 0);
  int one = q.feature(PdFeatureCentroid, ct, {atom(2)});
  int mass = q.feature(PdFeatureCenterOfMass, ct, {atom(1), atom(2), atom(3)});
  int line = q.feature(PdFeatureLine, ct, {atom(1), atom(2)});
  int byRef = q.feature(PdFeatureCentroid, ct, {feat(one)});
  // Isotope 13 on the first carbon; the others weigh their mass number 12.
  CtTable *structure = q.pd->structures.records[ct];
  // The isotope has to be in place before set-up runs, because the mass-weighted target is
  // computed there.
  ASSERT_EQ(DB_CT_SET_ELEM_ATOM_ATTR(structure, 1, CtAtomIsotope, 13), 1);
  Srch3Options options{};
  Srch3Handle *h = DB_SRCH3_SETUP_QUERY(q.pd, &options);
  ASSERT_NE(h, nullptr);
  double p[3];
  ASSERT_EQ(DB_PD_GET_FEATURE_TARGET_POINT(q.pd, one, p), 1);
  EXPECT_EQ(q.pd->features.records[one].hasTarget, 1);
  EXPECT_DOUBLE_EQ(p[0], 1.5);
  EXPECT_DOUBLE_EQ(p[1], 0.0);
  const PdFeature &m = q.pd->features.records[mass];
  EXPECT_EQ(m.hasTarget, 1);
  // The masses are 13, 12 and 12, which add up to 37. Atom 1 lies at the origin and adds nothing
  // to the sums, so x is 42 / 37, about 1.135, and y is 16.8 / 37, about 0.454. Equal masses would
  // give x = 1.167, so the check notices an ignored isotope.
  EXPECT_NEAR(m.targetPoint[0], (1.5 * 12 + 2.0 * 12) / 37.0, 1e-12);
  EXPECT_NEAR(m.targetPoint[1], 1.4 * 12 / 37.0, 1e-12);
  const PdFeature &l = q.pd->features.records[line];
  EXPECT_EQ(l.hasTarget, 1);
  ASSERT_NE(l.targetVector, nullptr);
  // The vector is normalised: atoms 1 and 2 lie 1.5 apart along x, yet the component is 1.0.
  EXPECT_DOUBLE_EQ(l.targetVector[0], 1.0);
  EXPECT_EQ(q.pd->features.records[byRef].hasTarget, 0);
  // One feature without a target, `byRef`, is not enough to raise this flag.
  EXPECT_EQ(q.pd->noTargetGeometry, 0);
  EXPECT_EQ(DB_SRCH3_FREE_SUPPORT(h), 1);
}

// A dependency directive and the connection field both create parent links. Here b hangs under a
// through the directive, and c and d hang under b through their connections, so the node order
// must be a, then b, then c and d.
TEST_F(Srch3Compile, DependencyAndConnectionOrderTheTree) {
  Query q;
  int ct = q.ct("CCCC");
  int a = q.feature(PdFeatureCentroid, ct, {atom(1)});
  int b = q.feature(PdFeatureCentroid, ct, {atom(2)});
  int c = q.feature(PdFeatureCentroid, ct, {atom(3)});
  int d = q.feature(PdFeatureCentroid, ct, {atom(4)});
  q.pd->features.records[c].connection = b;
  q.pd->features.records[d].connection = b;
  q.directive(PdDirectiveDependency, 0, 0, {a, b});
  Srch3Options options{};
  Srch3Handle *h = DB_SRCH3_SETUP_QUERY(q.pd, &options);
  ASSERT_NE(h, nullptr);
  // Feature indices and node indices are different numberings, and `nodeOf` translates the first
  // into the second. In the checks below, `parent` holds a feature index while `sibling` holds a
  // node index.
  int na = nodeOf(h, a), nb = nodeOf(h, b), nc = nodeOf(h, c), nd = nodeOf(h, d);
  ASSERT_GE(na, 0);
  EXPECT_LT(na, nb);
  EXPECT_EQ(h->tree[nb].parent, a);
  EXPECT_EQ(h->featureStatus[b].conditional, 1);
  EXPECT_EQ(h->featureStatus[a].conditional, 0);
  EXPECT_LT(nb, nc);
  EXPECT_EQ(h->tree[nc].parent, b);
  // Siblings form a ring: with two children of b, each one points at the other, and the last does
  // not end in a null marker.
  EXPECT_EQ(h->tree[nc].sibling, nd);
  EXPECT_EQ(h->tree[nd].sibling, nc);
  EXPECT_EQ(h->tree[0].kind, 0);  // the structure's pattern node comes before its first feature
  EXPECT_EQ(h->tree[nd].lastFeature, 1);
  // A prefilter structure is built although b is conditional on a. The partial-match test further
  // down expects none.
  EXPECT_NE(q.pd->prefilterCt, nullptr);
  EXPECT_EQ(DB_SRCH3_FREE_SUPPORT(h), 1);
}

// Members of an OR feature are linked on two levels: their tree nodes point at the OR node, and
// the pattern slots of their structures are chained, with the first structure as the head.
TEST_F(Srch3Compile, OrGroupsLinkTheirMembers) {
  Query q;
  int ct1 = q.ct("CCO"), ct2 = q.ct("CCN");
  int m1 = q.feature(PdFeatureCentroid, ct1, {atom(3)});
  int m2 = q.feature(PdFeatureCentroid, ct2, {atom(3)});
  int orFeature = q.feature(PdFeatureOr, -1, {feat(m1), feat(m2)});
  // The direction is set on the OR feature alone. Set-up passes it down to the members, which the
  // check on m2 below confirms.
  q.pd->features.records[orFeature].direction = 1;
  Srch3Options options{};
  Srch3Handle *h = DB_SRCH3_SETUP_QUERY(q.pd, &options);
  ASSERT_NE(h, nullptr);
  int n1 = nodeOf(h, m1), n2 = nodeOf(h, m2), no = nodeOf(h, orFeature);
  ASSERT_GE(no, 0);
  EXPECT_EQ(h->tree[n1].orNode, no);
  EXPECT_EQ(h->tree[n2].orNode, no);
  // The first member is the one with the lower node number, whichever feature that is, so the test
  // does not depend on the order in which the members were placed.
  EXPECT_EQ(h->tree[std::min(n1, n2)].firstMember, 1);
  EXPECT_EQ(h->tree[std::max(n1, n2)].firstMember, 0);
  EXPECT_EQ(h->featureStatus[m1].conditional, 1);
  EXPECT_EQ(h->featureStatus[m2].conditional, 1);
  EXPECT_EQ(h->patternSlots[ct2].parentPattern, ct1);
  // The head of the chain carries -2 instead of the index of another structure.
  EXPECT_EQ(h->patternSlots[ct1].parentPattern, -2);
  EXPECT_EQ(q.pd->features.records[m2].direction, 1);
  ASSERT_NE(h->orOwners, nullptr);
  EXPECT_EQ(h->orOwners[0], -1);
  EXPECT_EQ(DB_SRCH3_FREE_SUPPORT(h), 1);
}

// Members on a structure an earlier member already uses add no link: the
// chain holds each slot once and never links a slot to itself.
TEST_F(Srch3Compile, OrChainHoldsEachStructureOnce) {
  Query q;
  int ct1 = q.ct("CCO"), ct2 = q.ct("CCN");
  int m1 = q.feature(PdFeatureCentroid, ct1, {atom(3)});
  int m2 = q.feature(PdFeatureCentroid, ct1, {atom(1)});
  int m3 = q.feature(PdFeatureCentroid, ct2, {atom(3)});
  // This member returns to the first structure after the second has been linked. A plain link to
  // the previous member's structure would make ct1 point at ct2 and close a loop, so ct1 must
  // still hold -2 afterwards.
  int m4 = q.feature(PdFeatureCentroid, ct1, {atom(2)});
  q.feature(PdFeatureOr, -1, {feat(m1), feat(m2), feat(m3), feat(m4)});
  Srch3Options options{};
  Srch3Handle *h = DB_SRCH3_SETUP_QUERY(q.pd, &options);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->patternSlots[ct1].parentPattern, -2);
  EXPECT_EQ(h->patternSlots[ct2].parentPattern, ct1);
  EXPECT_EQ(DB_SRCH3_FREE_SUPPORT(h), 1);
}

TEST_F(Srch3Compile, PartialMatchWithoutListJoinsTopLevelFeatures) {
  Query q;
  int ct = q.ct("CCCC");
  int a = q.feature(PdFeatureCentroid, ct, {atom(1)});
  int b = q.feature(PdFeatureCentroid, ct, {atom(2)});
  int c = q.feature(PdFeatureCentroid, ct, {atom(3)});
  // The dependency gives c a parent, which takes it out of the top level and so out of the partial
  // match.
  q.directive(PdDirectiveDependency, 0, 0, {a, c});
  int pm = -1;
  // The directive is created directly and its item list left empty, which is the case under test:
  // with no list, the features without a parent are joined.
  DB_PD_CREATE_DIRECTIVE(q.pd, PdDirectivePartialMatch, &pm);
  q.pd->directives.records[pm].minimum = 1;
  Srch3Options options{};
  Srch3Handle *h = DB_SRCH3_SETUP_QUERY(q.pd, &options);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->partialCount, 1);
  EXPECT_EQ(h->tree[nodeOf(h, a)].partialCount, 1);
  EXPECT_EQ(h->tree[nodeOf(h, b)].partialCount, 1);
  EXPECT_EQ(h->tree[nodeOf(h, c)].partialCount, 0);  // has a parent
  // Two features joined, a and b, and the minimum is 1, so 2 - 1 = 1 of them may be missed, while
  // both may still match.
  EXPECT_EQ(h->partialGroups[0].missesAllowed, 1);
  EXPECT_EQ(h->partialGroups[0].maxMatched, 2);
  // No prefilter structure is built for this query, in which a joined feature may go unmatched.
  EXPECT_EQ(q.pd->prefilterCt, nullptr);
  EXPECT_EQ(DB_SRCH3_FREE_SUPPORT(h), 1);
}

// A maximum of 0 stands for no upper limit and becomes the list length, here 2. With a minimum of
// 1, one of the two listed features is optional, and the listed features count as conditional.
TEST_F(Srch3Compile, PartialMatchWithMaxZeroAllowsEveryListedFeature) {
  Query q;
  int ct = q.ct("CCCC");
  int a = q.feature(PdFeatureCentroid, ct, {atom(1)});
  int b = q.feature(PdFeatureCentroid, ct, {atom(2)});
  q.directive(PdDirectivePartialMatch, 1, 0, {a, b});
  Srch3Options options{};
  Srch3Handle *h = DB_SRCH3_SETUP_QUERY(q.pd, &options);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->partialTotal, 2);
  EXPECT_EQ(h->optionalFeatures, 1);
  EXPECT_EQ(h->partialGroups[0].maxMatched, 2);
  EXPECT_EQ(h->featureStatus[a].conditional, 1);
  EXPECT_EQ(DB_SRCH3_FREE_SUPPORT(h), 1);
}

TEST_F(Srch3Compile, ConstraintsSitAtTheirLastNeededNode) {
  Query q;
  int ct = q.ct("CCCC");
  int a = q.feature(PdFeatureCentroid, ct, {atom(1)});
  int b = q.feature(PdFeatureCentroid, ct, {atom(4)});
  int c0 = q.constraint(PdConstraintDistPointPoint, -1, {feat(a), feat(b)});
  int c1 = q.constraint(PdConstraintDistPointPoint, ct, {atom(1), atom(2)});
  Srch3Options options{};
  Srch3Handle *h = DB_SRCH3_SETUP_QUERY(q.pd, &options);
  ASSERT_NE(h, nullptr);
  // A distance between two features can be measured only once both are assigned, so its check
  // belongs to whichever of the two nodes comes later.
  int top = std::max(nodeOf(h, a), nodeOf(h, b));
  EXPECT_EQ(h->constraintSlots[c0].checkNode, top);
  // This constraint refers to atoms of the structure and to no feature, so it can be checked as
  // soon as the pattern is matched, at node 0.
  EXPECT_EQ(h->constraintSlots[c1].checkNode, 0);
  EXPECT_EQ(h->tree[top].lastCheck, 1);
  EXPECT_EQ(h->atomFeatureCount, 2);  // atoms 1 and 2 of structure 0
  EXPECT_EQ(h->patternSlots[ct].optional, 0);
  EXPECT_EQ(DB_SRCH3_FREE_SUPPORT(h), 1);
}

// The pattern array belongs to the query and outlives the handle. The first set-up sees one
// structure and the second sees three, so the array has to grow between them, and its added
// entries must be null.
TEST_F(Srch3Compile, PatternArrayFollowsStructuresAddedLater) {
  Query q;
  q.feature(PdFeatureCentroid, q.ct("CCO"), {atom(3)});
  Srch3Options options{};
  Srch3Handle *h = DB_SRCH3_SETUP_QUERY(q.pd, &options);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(DB_SRCH3_FREE_SUPPORT(h), 1);
  q.feature(PdFeatureCentroid, q.ct("CCN"), {atom(3)});
  q.feature(PdFeatureCentroid, q.ct("CCS"), {atom(3)});
  h = DB_SRCH3_SETUP_QUERY(q.pd, &options);
  ASSERT_NE(h, nullptr);
  // The destroyer walks structure count + 1 entries (ASan checks the bound).
  for (int i = 0; i <= q.pd->structures.count; ++i) EXPECT_EQ(q.pd->compiledPatterns[i], nullptr);
  EXPECT_EQ(DB_SRCH3_FREE_SUPPORT(h), 1);
}

// The aromatic-ring perception keeps pattern buffers that grow with the
// largest structure met, so a first pass over the set grows them before the
// heap is counted.
std::vector<std::string> readLigands(size_t limit) {
  std::vector<std::string> lines;
  std::string path = std::string(KPX_SHARED_DATA_DIR) + "/ligands3d.kpx";
  FILE *file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return lines;
  // Starting from a null pointer and size 0 lets `getline` allocate the buffer and enlarge it as
  // needed. One buffer serves all the lines, so it is freed once, after the loop.
  char *line = nullptr;
  size_t size = 0;
  while (lines.size() < limit && getline(&line, &size, file) > 0) lines.emplace_back(line);
  std::free(line);
  std::fclose(file);
  return lines;
}

// Real ligands check that compiled centroid targets equal the plain mean of their atoms'
// coordinates, and that compiling and freeing many queries leaves the number of live blocks
// unchanged.
TEST(Srch3CompileRealData, LigandsGiveCentroidTargets) {
  std::vector<std::string> ligands = readLigands(60);
  if (ligands.empty()) GTEST_SKIP() << "ligands3d.kpx";
  for (const std::string &text : ligands) {
    CtTable *ct = DB_IMPORT_KPX(text.c_str());
    DB_CT_RINGS_FindAromaticRings(ct);
    DB_CT_DELETE_CT(ct);
  }
  UTL_ERROR_CLEAR();
  long blocks = UTL_DMEM_LIVE_BLOCKS();
  int molecules = 0, withRing = 0;
  for (const std::string &text : ligands) {
    const char *line = text.c_str();
    // The query lives inside the loop body, so it is destroyed at the end of each pass and also on
    // every `continue`. The block count at the end relies on that.
    Query q;
    int ct = q.ct(line);
    if (ct < 0) continue;
    CtTable *s = q.pd->structures.records[ct];
    double *xyz = nullptr;
    int count = 0;
    if (!DB_CT_GET_CT_ATTR(s, CtCtCoord3d, &xyz, &count) || xyz == nullptr) continue;
    std::vector<int> heavy, ring;
    for (int i = 1; i <= count; ++i) {
      int element = 0;
      if (DB_CT_GET_ELEM_ATOM_ATTR(s, i, CtAtomValue, &element) && element > 1) heavy.push_back(i);
    }
    if (heavy.size() < 3) continue;
    // At least three heavy atoms are present here, so first, middle and last are distinct atoms;
    // with exactly three they are entries 0, 1 and 2.
    std::vector<std::vector<int>> sets = {{heavy.front()}, {heavy[heavy.size() / 2]}, {heavy.back()}};
    DB_CT_RINGS_FindAromaticRings(s);
    int rings = DB_CT_CT_GET_RING_COUNT(s);
    // The loop stops at the first aromatic ring, which adds one centroid over several atoms to the
    // three over single atoms.
    for (int r = 1; r <= rings && ring.empty(); ++r) {
      int ringSize = 0, aromatic = 0, *ringAtoms = nullptr;
      if (DB_CT_RINGS_GET_ATOMS(s, r, &ringSize, &ringAtoms, &aromatic) && aromatic)
        for (int i = 0; i < ringSize; ++i) ring.push_back(ringAtoms[i] + 1);
    }
    if (!ring.empty()) sets.push_back(ring);
    if (!ring.empty()) ++withRing;
    std::vector<int> features;
    for (const std::vector<int> &set : sets) {
      int f = q.feature(PdFeatureCentroid, ct, {});
      std::vector<PdItemRef> items;
      for (int a : set) items.push_back(atom(a));
      Query::setItems(q.pd->features.records[f], items);
      features.push_back(f);
    }
    Srch3Options options{};
    Srch3Handle *h = DB_SRCH3_SETUP_QUERY(q.pd, &options);
    ASSERT_NE(h, nullptr) << line;
    for (size_t k = 0; k < sets.size(); ++k) {
      double mean[3] = {0, 0, 0};
      // Atom numbers start at 1 while the coordinates are packed from 0, three per atom: atom 4
      // occupies entries 9 to 11.
      for (int a : sets[k])
        for (int j = 0; j < 3; ++j) mean[j] += xyz[3 * (a - 1) + j] / sets[k].size();
      double p[3];
      ASSERT_EQ(DB_PD_GET_FEATURE_TARGET_POINT(q.pd, features[k], p), 1);
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(p[j], mean[j], 1e-9);
    }
    EXPECT_EQ(DB_SRCH3_FREE_SUPPORT(h), 1);
    ++molecules;
  }
  EXPECT_EQ(UTL_DMEM_LIVE_BLOCKS(), blocks);
  // Ligands can be skipped in several places above, so these lower bounds keep the test from
  // passing with little or nothing checked.
  EXPECT_GT(molecules, 10);
  EXPECT_GT(withRing, 5);
}

}  // namespace
