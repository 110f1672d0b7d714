// Query records: constructors and slot reuse, constraint-type resolution,
// the support-item count and the destroyer.
#include <cstring>
#include <vector>

#include "pd_test_support.h"

namespace {

// A zeroed block from the library's own heap. Tests hang such blocks into query records by hand,
// and the destroyer can free them only if they come from that heap.
void *heapBlock(size_t size) { return UTL_DMEM_CALLOC(1, size, __FILE__, __LINE__); }

// Walks a table of item lists, each set on a new constraint of its family. A list that fits turns
// the family into a specific type; a list that does not must leave the record as it was.
TEST_F(PdTest, ConstraintTypeResolvesFromItsDefiningItems) {
  // Features 0-3 points, 4-5 lines, 6-7 planes, 8 an OR, 9 a freed slot.
  for (int i = 0; i < 4; ++i) feature(PdFeatureCentroid);
  feature(PdFeatureLine);
  feature(PdFeatureLine);
  feature(PdFeaturePlane);
  feature(PdFeaturePlane);
  feature(PdFeatureOr);
  int freed = feature(PdFeatureFragment);
  // Type 0 marks a slot as free while its index stays below the count. A reference to it must be
  // refused like pastEnd, whose index 10 equals the count.
  q->features.records[freed].type = 0;
  // The atom items all name atom 1, so the cases that repeat it also show that resolution looks at
  // the kinds and number of items and not at whether they differ.
  const PdItemRef atom = {PdRefAtom, 1}, point = {PdRefFeature, 0}, point2 = {PdRefFeature, 1},
                  point3 = {PdRefFeature, 2}, point4 = {PdRefFeature, 3}, line = {PdRefFeature, 4},
                  line2 = {PdRefFeature, 5}, plane = {PdRefFeature, 6}, plane2 = {PdRefFeature, 7},
                  orFeature = {PdRefFeature, 8}, freeSlot = {PdRefFeature, freed}, pastEnd = {PdRefFeature, 10};
  struct Case {
    int family;
    std::vector<PdItemRef> items;
    int type;  // 0: "Bad Defining Features"
  } cases[] = {
      {PdConstraintDistance, {point, point2}, PdConstraintDistPointPoint},
      {PdConstraintDistance, {atom, plane}, PdConstraintDistPointPlane},
      {PdConstraintDistance, {point, line}, PdConstraintDistPointLine},
      {PdConstraintDistance, {line, line2}, PdConstraintDistLineLine},
      {PdConstraintAngle, {line, line2}, PdConstraintAngleLineLine},
      {PdConstraintAngle, {plane, plane2}, PdConstraintAnglePlanePlane},
      {PdConstraintAngle, {line, plane}, PdConstraintAngleLinePlane},
      {PdConstraintAngle, {atom, atom, atom}, PdConstraintAngle3Points},
      {PdConstraintAngle, {point, point2, point3, point4}, PdConstraintDihedral},
      {PdConstraintDistance, {point, point2, point3}, 0},
      {PdConstraintAngle, {point, line}, 0},
      {PdConstraintAngle, {atom, atom, atom, atom, atom}, 0},
      {PdConstraintDistance, {point, freeSlot}, 0},
      {PdConstraintDistance, {point, pastEnd}, 0},
      {PdConstraintDistance, {point, orFeature}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "family " << c.family << ", " << c.items.size() << " items");
    // A new constraint for each case, since a resolved type or stored items would otherwise carry
    // over into the next one.
    int k = constraint(c.family);
    int done = DB_PD_SET_CONSTRAINT_ATTR(q, k, PdConAttrItems, c.items.data(), (int)c.items.size());
    int type = -1;
    PdItemRef *items = nullptr;
    if (c.type == 0) {
      EXPECT_EQ(done, 0);
      expectError("Bad Defining Features", "DB_PD_SET_CONSTRAINT_ATTR");
      ASSERT_EQ(DB_PD_GET_CONSTRAINT_ATTR(q, k, PdConAttrType, &type), 1);
      // The record still has its family, so items can be set on it again after a refusal.
      EXPECT_EQ(type, c.family);
      ASSERT_EQ(DB_PD_GET_CONSTRAINT_ATTR(q, k, PdConAttrItems, &items), 1);
      EXPECT_EQ(items[0].kind, 0) << "refused items are not stored";
      continue;
    }
    EXPECT_EQ(done, 1);
    ASSERT_EQ(DB_PD_GET_CONSTRAINT_ATTR(q, k, PdConAttrType, &type), 1);
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(DB_PD_GET_CONSTRAINT_ATTR(q, k, PdConAttrItems, &items), 1);
    // The items are stored in the given order, also where the type would be the same with the two
    // exchanged.
    EXPECT_EQ(std::memcmp(items, c.items.data(), sizeof(PdItemRef) * c.items.size()), 0);
  }
}

TEST_F(PdTest, ConstraintItemsSetAgainResolveInTheCurrentFamily) {
  int p0 = feature(PdFeatureCentroid), p1 = feature(PdFeatureCentroid), line = feature(PdFeatureLine);
  int k = constraint(PdConstraintDistance);
  PdItemRef points[] = {{PdRefFeature, p0}, {PdRefFeature, p1}};
  PdItemRef pointLine[] = {{PdRefFeature, p0}, {PdRefFeature, line}};
  ASSERT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, k, PdConAttrItems, points, 2), 1);
  // The first call has already changed the type to point-to-point. Resolution must go back to the
  // distance family from there, or the line would be refused.
  ASSERT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, k, PdConAttrItems, pointLine, 2), 1);
  EXPECT_EQ(q->constraints.records[k].type, PdConstraintDistPointLine);
  // A failed resetting keeps both the type and the items.
  EXPECT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, k, PdConAttrItems, points, 1), 0);
  expectError("Bad Defining Features", "DB_PD_SET_CONSTRAINT_ATTR");
  EXPECT_EQ(q->constraints.records[k].type, PdConstraintDistPointLine);
  EXPECT_EQ(q->constraints.records[k].items[1].id, line);
  // Outside both families the items cannot be set.
  int odd = constraint(12);
  EXPECT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, odd, PdConAttrItems, points, 2), 0);
  expectError("Constraint type not settable", "DB_PD_SET_CONSTRAINT_ATTR");
}

TEST_F(PdTest, SupportFeatureCountFollowsTheType) {
  // The position in the list is the type number: type 10 takes three items and type 11 four, while
  // 0, 1, 6 and 12 give 0. A new type needs its entry here and the loop's limit raised.
  const int expected[] = {0, 0, 2, 2, 2, 2, 0, 2, 2, 2, 3, 4, 0};
  for (int type = 0; type <= 12; ++type) EXPECT_EQ(DB_PD_GET_SUPPORT_FEATURE_COUNT(type), expected[type]) << type;
  EXPECT_EQ(DB_PD_GET_SUPPORT_FEATURE_COUNT(-1), 0);
}

TEST_F(PdTest, ArraysGrowByFiveAndIndexesStayValid) {
  const char *names[] = {"f0", "f1", "f2", "f3", "f4", "f5"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(feature(PdFeatureCentroid, names[i]), i);
  // The first five fit the first block; the sixth, an EXTENSION, makes the capacity 10. Growth may
  // move the records, so callers hold on to indexes and not to pointers.
  EXPECT_EQ(q->features.capacity, 5);
  EXPECT_EQ(feature(PdFeatureExtension, names[5]), 5);
  EXPECT_EQ(q->features.capacity, 10);
  EXPECT_EQ(q->features.count, 6);
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(DB_PD_GET_FEATURE_NAME(q, i), names[i]);
  // Created fields: only the type's geometry, the -1 defaults.
  const PdFeature &extension = q->features.records[5];
  // The reference is read only before the loop below. That loop adds seven features to the six
  // here, which exceeds the capacity of 10 and can move the array.
  ASSERT_NE(extension.geometry, nullptr);
  EXPECT_EQ(extension.geometry->extension.distance, 0.0);
  EXPECT_EQ(extension.geometry->extension.dihedral, 0.0);
  EXPECT_EQ(extension.geometry->extension.angle, 0.0);
  EXPECT_EQ(q->features.records[0].geometry, nullptr) << "a CENTROID has no geometry block";
  EXPECT_EQ(DB_PD_GET_FEATURE_CT_ID(q, 5), -1);
  EXPECT_EQ(DB_PD_GET_FEATURE_MACRO_ID(q, 5), -1);
  EXPECT_EQ(DB_PD_GET_FEATURE_TERVA_WEIGHT(q, 5), -1.0);
  // Type 12 stands for a number without a class of its own: it falls back to the point class and
  // gets no geometry block.
  struct {
    int type, featureClass;
    bool geometry;
  } classes[] = {{PdFeatureTetrahedral, PdClassPoint, true},
                 {PdFeatureNormal, PdClassPoint, true},
                 {PdFeatureLine, PdClassLine, false},
                 {PdFeaturePlane, PdClassPlane, false},
                 {PdFeatureOr, PdClassOr, false},
                 {PdFeatureCenterOfMass, PdClassPoint, false},
                 {12, PdClassPoint, false}};
  for (auto c : classes) {
    int f = feature(c.type);
    EXPECT_EQ(DB_PD_GET_FEATURE_CLASS(q, f), c.featureClass) << c.type;
    // The geometry block must match the type in both directions: present for the types that store
    // values in it and null for the others.
    EXPECT_EQ(q->features.records[f].geometry != nullptr, c.geometry) << c.type;
  }
  int k = constraint(PdConstraintAngle), s = spatial(PdSpatialTorus), v = -1;
  ASSERT_EQ(DB_PD_CREATE_VOLUME_CONSTRAINT(q, PdVolumeExclusion, &v), 1);
  EXPECT_EQ(q->constraints.records[k].ctIndex, -1);
  EXPECT_EQ(q->spatialConstraints.records[s].ctIndex, -1);
  EXPECT_EQ(q->volumeConstraints.records[v].ratio, 1.0);
  EXPECT_EQ(DB_PD_CREATE_MACRO(q, "M", nullptr), 1) << "the index may be NULL";
  EXPECT_STREQ(q->macros.records[0].name, "M");
}

TEST_F(PdTest, ClearedDirectiveSlotsAreReusedFirst) {
  // The index is checked at each creation because an occupied slot must never be handed out.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(directive(PdDirectivePartialMatch), i);
  int items[] = {0, 1, 2};
  // Slot 2 gets items so that its reuse can show that nothing of the old content is left.
  ASSERT_EQ(DB_PD_SET_DIRECTIVE_ATTR(q, 2, PdDirAttrItems, items, 3), 1);
  EXPECT_EQ(DB_PD_CLEAR_DIRECTIVE(q, 2), 1);
  EXPECT_EQ(DB_PD_CLEAR_DIRECTIVE(q, 0), 1);
  // Out of range or already free: 0 and no error.
  for (int index : {-1, 4, 0}) EXPECT_EQ(DB_PD_CLEAR_DIRECTIVE(q, index), 0) << index;
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // Slot 2 was cleared first but slot 0 is filled first: the search goes from the start of the
  // array and does not remember the order of clearing.
  EXPECT_EQ(directive(PdDirectiveDependency), 0);
  EXPECT_EQ(directive(PdDirectivePartialMatch), 2);
  EXPECT_EQ(directive(PdDirectivePartialMatch), 4) << "no free slot left: appended";
  // The reused slot starts empty: a partial match over every feature.
  int count = -1;
  ASSERT_EQ(DB_PD_GET_DIRECTIVE_ATTR(q, 2, PdDirAttrItemCount, &count), 1);
  EXPECT_EQ(count, 0);
  // The query has no features at all, and still index 7 counts as included: an empty item list
  // means no restriction, and the index is not checked.
  EXPECT_EQ(DB_PD_FEATURE_IN_PARTIAL(q, 7), 1);
}

// A 2D pattern over a structure the query owns.
DbSrch2Pattern *patternOver(PdPharmacophore *query, const char *kpx) {
  CtTable *ct = DB_IMPORT_KPX(kpx);
  // From here on the query owns the structure, so it is not deleted here and must outlive the
  // pattern. The pattern belongs to the caller until it is stored in the query.
  EXPECT_EQ(DB_PD_CREATE_CT(query, ct, nullptr), 1);
  DbSrch2SrchCtrl ctrl;
  // Cleared as a whole, so that no option is read from an indeterminate field.
  std::memset(&ctrl, 0, sizeof ctrl);
  DbSrch2Pattern *pattern = nullptr;
  EXPECT_EQ(DB_SRCH2_OPEN_PATTERN(ct, &ctrl, &pattern), 1);
  return pattern;
}

// Adds a warm-up before the base fixture starts. Blocks that the reader and the search allocate
// once and keep are then already live, and are not mistaken for something that a query left
// behind.
class PdDestroyTest : public PdTest {
 protected:
  void SetUp() override {
    // A static initialiser runs once per process, so later tests reuse its outcome and the
    // assertion below reports a failed warm-up in each of them.
    static bool warm = [] {  // module state of the reader and the search is made once
      PdPharmacophore *query = DB_PD_CREATE_PHARMACOPHORE();
      // This pattern was never stored in the query, so it is closed by hand, and before the query
      // because it refers to a structure of that query.
      DB_SRCH2_CLOSE_PATTERN(patternOver(query, "CO"));
      return DB_PD_DESTROY_PHARMACOPHORE(query) == 1;
    }();
    ASSERT_TRUE(warm);
    PdTest::SetUp();
  }
};

TEST_F(PdDestroyTest, SharedPatternsAreClosedOnceAndEveryPartFreed) {
  DbSrch2Pattern *pattern = patternOver(q, "CO");
  DbSrch2Pattern *second = patternOver(q, "CN");
  // Structure count + 1 slots: the first pattern twice, the second once.
  q->compiledPatterns = static_cast<DbSrch2Pattern **>(heapBlock(3 * sizeof(DbSrch2Pattern *)));
  // The shared pattern sits in slots 0 and 2 with another one between them. Comparing neighbours
  // would miss the repetition and close it twice.
  q->compiledPatterns[0] = pattern;
  q->compiledPatterns[1] = second;
  q->compiledPatterns[2] = pattern;
  // Every other owned part.
  q->prefilterCt = DB_IMPORT_KPX("CCO");
  q->connectivityPattern = DB_IMPORT_KPX("CC");
  PdSpatialGroup *group = static_cast<PdSpatialGroup *>(heapBlock(sizeof(PdSpatialGroup)));
  group->name = UTL_DSTR_SAVE("G", __FILE__, __LINE__);
  group->spatialIndexes = static_cast<int *>(heapBlock(sizeof(int)));
  q->spatialGroups = group;
  int f = feature(PdFeatureNormal, "N1");
  PdItemRef items[] = {{PdRefAtom, 1}, {PdRefAtom, 2}};
  double xyz[] = {1, 2, 3};
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, f, PdFeatAttrItems, items, 2), 1);
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, f, PdFeatAttrTargetVector, xyz), 1);
  for (int text : {PdFeatAttrComment, PdFeatAttrColour, PdFeatAttrScreenDef})
    ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, f, text, "text"), 1);
  int s = spatial(PdSpatialPoint, "S1");
  PdItemRef held = {PdRefFeature, f};
  ASSERT_EQ(DB_PD_SET_SPATIAL_ATTR(q, s, PdSpAttrItem, &held), 1);
  // Follows the spatial point on purpose: a bond path refers to spatial points by index, and S1 is
  // the one that holds feature f.
  ASSERT_EQ(DB_PD_SET_BOND_PATH(q, &f, 1, 1, 3), 0);
  q->spatialBonds->spareArrays[0] = heapBlock(8);
  int v = -1;
  ASSERT_EQ(DB_PD_CREATE_VOLUME_CONSTRAINT(q, PdVolumeContaining, &v), 1);
  int elements[] = {6, 7};
  ASSERT_EQ(DB_PD_SET_VOLUME_ATTR(q, v, PdVolAttrCoordinates, xyz, 1), 1);
  ASSERT_EQ(DB_PD_SET_VOLUME_ATTR(q, v, PdVolAttrRadii, xyz, 1), 1);
  ASSERT_EQ(DB_PD_SET_VOLUME_ATTR(q, v, PdVolAttrIncludeList, elements, 2), 1);
  ASSERT_EQ(DB_PD_SET_VOLUME_ATTR(q, v, PdVolAttrSurfaceFile, "a.surf"), 1);
  q->volumeConstraints.records[v].atomCache = heapBlock(16);
  q->volumeConstraints.records[v].defaultPoints = heapBlock(16);
  int m = -1, r = -1;
  ASSERT_EQ(DB_PD_CREATE_MACRO(q, "DONOR", &m), 1);
  ASSERT_EQ(DB_PD_SET_MACRO_ATTR(q, m, PdMacroAttrParams, "A", "1"), 1);
  ASSERT_EQ(DB_PD_SET_MACRO_ATTR(q, m, PdMacroAttrBody, "body"), 1);
  ASSERT_EQ(DB_PD_CREATE_MACRO_REF(q, "DONOR", &r), 1);
  // A parameter without a value, so the destroyer also meets a null among the values.
  ASSERT_EQ(DB_PD_SET_MACRO_REF_ATTR(q, r, PdMacroRefAttrParams, "A", nullptr), 1);
  ASSERT_EQ(DB_PD_SET_PHARMACOPHORE_ATTR(q, PdQueryAttrBinBounds, xyz, 3), 1);
  ASSERT_EQ(DB_PD_SET_PHARMACOPHORE_ATTR(q, PdQueryAttrAuxText, "aux"), 1);
  int d = directive(PdDirectivePartialMatch);
  ASSERT_EQ(DB_PD_SET_DIRECTIVE_ATTR(q, d, PdDirAttrItems, elements, 2), 1);
  ASSERT_EQ(DB_PD_CLEAR_DIRECTIVE(q, d), 1) << "a cleared directive's items are freed too";
  // A result of 1 says that no block was refused; the last test below shows 0 for one that was.
  EXPECT_EQ(DB_PD_DESTROY_PHARMACOPHORE(q), 1);
  q = nullptr;
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST_F(PdDestroyTest, SharedStructureOutlivesItsFirstHolder) {
  PdPharmacophore *copy = DB_PD_CREATE_PHARMACOPHORE();
  ASSERT_NE(copy, nullptr);
  PdSharedCt *shared = static_cast<PdSharedCt *>(heapBlock(sizeof(PdSharedCt)));
  shared->ct = DB_IMPORT_KPX("CCN");
  // Set by hand to the number of holders created below, one feature in each query. Too low a count
  // would free the structure while the copy still points to it, and too high a count would never
  // free it.
  shared->refCount = 2;
  int holder = feature(PdFeatureFragment);
  q->features.records[holder].sharedCt = shared;
  int f = -1;
  ASSERT_EQ(DB_PD_CREATE_FEATURE(copy, PdFeatureFragment, &f), 1);
  copy->features.records[f].sharedCt = shared;
  // Taken after the set-up, so the drop measured below comes from destroying the first query
  // alone.
  long blocks = UTL_DMEM_LIVE_BLOCKS();
  EXPECT_EQ(DB_PD_DESTROY_PHARMACOPHORE(q), 1);
  q = nullptr;
  EXPECT_EQ(shared->refCount, 1);
  EXPECT_EQ(DB_CT_CT_GET_HEAVY_ATOM_COUNT(shared->ct), 3) << "the structure is still alive";
  EXPECT_LT(UTL_DMEM_LIVE_BLOCKS(), blocks);
  // The last holder releases the structure as well, so shared must not be read after this.
  EXPECT_EQ(DB_PD_DESTROY_PHARMACOPHORE(copy), 1);
}

int releasedWork = 0;
// Frees the work area itself: the destroyer hands the block over and leaves the release to this
// function. The counter shows that it was called.
void releaseWork(void *work) {
  ++releasedWork;
  UTL_DMEM_FREE(work, __FILE__, __LINE__);
}

TEST_F(PdTest, DestroyerReleasesTheSearchWorkAreaAndReportsAFailingFree) {
  q->search3dWork = heapBlock(32);
  q->search3dWorkRelease = releaseWork;
  // A text inside a zeroed buffer: the heap reads its header and refuses it.
  alignas(16) static char notOnTheHeap[256] = {};
  // The pointer is placed 128 bytes into the array so that the header in front of it is read from
  // zeroed memory that belongs to the array.
  q->name = notOnTheHeap + 128;
  releasedWork = 0;
  EXPECT_EQ(DB_PD_DESTROY_PHARMACOPHORE(q), 0);
  // The work area has been released even though the call as a whole failed.
  EXPECT_EQ(releasedWork, 1);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_BLOCK"));
  EXPECT_TRUE(traced("DB_PD_DESTROY_PHARMACOPHORE"));
  // The error was expected, so it is cleared before the fixture's own destruction of q runs.
  UTL_ERROR_CLEAR();
  q->name = nullptr;  // the query is whole still: the fixture destroys it
  EXPECT_EQ(DB_PD_DESTROY_PHARMACOPHORE(nullptr), 1);
}

}  // namespace
