// Attributes of constraints, spatial and volume constraints, macros, macro
// references, directives and the query; spatial-bond paths; NULL queries.
#include <cstring>
#include <functional>

#include "pd_test_support.h"

namespace {

// The tests drive the DB_PD_ calls on the fixture's query q, then read the outcome through the
// matching getter or straight from q's record arrays where stored state is the point. Constructors
// hand back indices, and later calls use those to address records, so the order of creation
// matters wherever a test relies on a fixed index. Attribute calls answer 1 on success and 0 on
// refusal, and each attribute code decides what kind of value goes with it. The bond path calls
// differ: 0 is their success, and other values tell the failures apart. Refusals are matched by
// message and reporting function, and several tests also confirm that a refused call left the
// record as it was.
TEST_F(PdTest, ConstraintNamesAreUniquePerRecordKind) {
  int k = constraint(PdConstraintDistance), k2 = constraint(PdConstraintAngle);
  ASSERT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, k, PdConAttrName, "D1"), 1);
  ASSERT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, k2, PdConAttrName, "A1"), 1);
  // Names are compared without regard to case, so "d1" meets the "D1" already held by k.
  EXPECT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, k2, PdConAttrName, "d1"), 0);
  expectError("Constraint name used twice", "DB_PD_SET_CONSTRAINT_ATTR");
  char *name = nullptr;
  ASSERT_EQ(DB_PD_GET_CONSTRAINT_ATTR(q, k2, PdConAttrName, &name), 1);
  EXPECT_STREQ(name, "A1") << "a refused name leaves the old one";
  // A spatial constraint may share a constraint's name, not another's.
  int s = spatial(PdSpatialPoint, "d1"), s2 = spatial(PdSpatialLine, "S2");
  // The clash is with s, which holds "d1". Constraint k's "D1" plays no part, because each kind of
  // record is searched on its own.
  EXPECT_EQ(DB_PD_SET_SPATIAL_ATTR(q, s2, PdSpAttrName, "D1"), 0);
  // The error carries a longer function name than the one called here; the volume setter below
  // does the same.
  expectError("Constraint name used twice", "DB_PD_SET_SPATIAL_CONSTRAINT_ATTR");
  EXPECT_STREQ(q->spatialConstraints.records[s2].name, "S2");
  (void)s;
  int v = -1, v2 = -1;
  ASSERT_EQ(DB_PD_CREATE_VOLUME_CONSTRAINT(q, PdVolumeExclusion, &v), 1);
  ASSERT_EQ(DB_PD_CREATE_VOLUME_CONSTRAINT(q, PdVolumeExclusion, &v2), 1);
  // "D1" is by now taken by a constraint and, in lower case, by a spatial constraint, yet a volume
  // constraint may still have it.
  ASSERT_EQ(DB_PD_SET_VOLUME_ATTR(q, v, PdVolAttrName, "D1"), 1);
  EXPECT_EQ(DB_PD_SET_VOLUME_ATTR(q, v2, PdVolAttrName, "d1"), 0);
  expectError("Constraint name used twice", "DB_PD_SET_VOLUME_CONSTRAINT_ATTR");
  // v2 never had a name, so after the refusal it must still be null, not an empty or partly stored
  // string.
  EXPECT_EQ(q->volumeConstraints.records[v2].name, nullptr);
}

TEST_F(PdTest, ConstraintAttributesRoundTrip) {
  int k = constraint(PdConstraintDistance);
  ASSERT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, k, PdConAttrValue, 4.5), 1);
  ASSERT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, k, PdConAttrTolerance, 0.5), 1);
  ASSERT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, k, PdConAttrCtIndex, 2), 1);
  ASSERT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, k, PdConAttrDerived, 1), 1);
  double value = 0, tolerance = 0;
  int ct = 0;
  ASSERT_EQ(DB_PD_GET_CONSTRAINT_ATTR(q, k, PdConAttrValue, &value), 1);
  ASSERT_EQ(DB_PD_GET_CONSTRAINT_ATTR(q, k, PdConAttrTolerance, &tolerance), 1);
  ASSERT_EQ(DB_PD_GET_CONSTRAINT_ATTR(q, k, PdConAttrCtIndex, &ct), 1);
  // Exact comparison is sound here: 4.5 and 0.5 have exact binary forms and are stored and
  // returned without arithmetic.
  EXPECT_EQ(value, 4.5);
  EXPECT_EQ(tolerance, 0.5);
  EXPECT_EQ(ct, 2);
  // The derived flag is read from the record because the getter refuses that attribute, as checked
  // below.
  EXPECT_EQ(q->constraints.records[k].derived, 1);
  // The type is given to the constructor and stays fixed afterwards.
  EXPECT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, k, PdConAttrType, 2), 0);
  expectError("Constraint type not settable", "DB_PD_SET_CONSTRAINT_ATTR");
  EXPECT_EQ(DB_PD_GET_CONSTRAINT_ATTR(q, k, PdConAttrDerived, &ct), 0);
  expectError("Invalid attribute type", "DB_PD_GET_CONSTRAINT_ATTR");
  // Only one constraint exists, so k + 1 is the first index past the end.
  EXPECT_EQ(DB_PD_GET_CONSTRAINT_ATTR(q, k + 1, PdConAttrValue, &value), 0);
  expectError("Invalid invariant id", "DB_PD_GET_CONSTRAINT_ATTR");
}

TEST_F(PdTest, SpatialAttributesKeepToTheirTypes) {
  int line = spatial(PdSpatialLine), cap = spatial(PdSpatialCap), point = spatial(PdSpatialPoint);
  // A line has an angle but no bend, so the same kind of value is refused under one code and
  // accepted under the other.
  EXPECT_EQ(DB_PD_SET_SPATIAL_ATTR(q, line, PdSpAttrBend, 30.0), 0);
  expectError("Spatial Attribute Type not settable", "DB_PD_SET_SPATIAL_CONSTRAINT_ATTR");
  ASSERT_EQ(DB_PD_SET_SPATIAL_ATTR(q, line, PdSpAttrAngle, 25.0), 1);
  double angle = 0;
  ASSERT_EQ(DB_PD_GET_SPATIAL_ATTR(q, line, PdSpAttrAngle, &angle), 1);
  EXPECT_EQ(angle, 25.0);
  // On a cap, 7 and 8 are the one bend.
  ASSERT_EQ(DB_PD_SET_SPATIAL_ATTR(q, cap, PdSpAttrBend, 40.0), 1);
  ASSERT_EQ(DB_PD_GET_SPATIAL_ATTR(q, cap, PdSpAttrAngle, &angle), 1);
  EXPECT_EQ(angle, 40.0);
  double xyz[] = {1, 2, 3};
  ASSERT_EQ(DB_PD_SET_SPATIAL_ATTR(q, cap, PdSpAttrConnectionPoint, xyz), 1);
  double *held = nullptr;
  ASSERT_EQ(DB_PD_GET_SPATIAL_ATTR(q, cap, PdSpAttrConnectionPoint, &held), 1);
  // The getter lends the record's own storage instead of a copy, so the pointer is not the
  // caller's to free.
  EXPECT_EQ(held, q->spatialConstraints.records[cap].connectionPoint);
  EXPECT_EQ(held[2], 3.0);
  // Which attributes can be set depends on the record's type: the type itself never can, and a
  // point takes neither a vector nor a twist. The same xyz goes with every code, since the refusal
  // does not depend on the value.
  for (int attribute : std::initializer_list<int>{PdSpAttrType, PdSpAttrVector, PdSpAttrTwist, 13})
    EXPECT_EQ(DB_PD_SET_SPATIAL_ATTR(q, point, attribute, xyz), 0) << attribute;
  // The loop checks return values only, so the error it leaves is cleared before the getters' own
  // errors are examined.
  UTL_ERROR_CLEAR();
  // Getters: the point's vector is incompatible, its bend not even asked.
  EXPECT_EQ(DB_PD_GET_SPATIAL_ATTR(q, point, PdSpAttrVector, &held), 0);
  expectError("Incompatible attribute", "DB_PD_GET_SPATIAL_ATTR");
  EXPECT_EQ(DB_PD_GET_SPATIAL_ATTR(q, point, PdSpAttrBend, &angle), 0);
  expectError("Invalid attribute type", "DB_PD_GET_SPATIAL_ATTR");
  // Three spatial constraints exist, with indices 0 to 2, so 9 is out of range. The index is
  // refused even though the attribute is a plain tolerance.
  EXPECT_EQ(DB_PD_SET_SPATIAL_ATTR(q, 9, PdSpAttrTolerance, 1.0), 0);
  expectError("Invalid Invariant Id", "DB_PD_SET_SPATIAL_CONSTRAINT_ATTR");
  // The cap object is owned: a replaced one is freed.
  void *first = UTL_DMEM_ALLOC(8, __FILE__, __LINE__), *second = UTL_DMEM_ALLOC(8, __FILE__, __LINE__);
  // The query takes over each block it is given, so the test frees neither, and first must not be
  // used once second has replaced it.
  ASSERT_EQ(DB_PD_SET_SPATIAL_ATTR(q, cap, PdSpAttrCapObject, first), 1);
  ASSERT_EQ(DB_PD_SET_SPATIAL_ATTR(q, cap, PdSpAttrCapObject, second), 1);
  void *capObject = nullptr;
  ASSERT_EQ(DB_PD_GET_SPATIAL_ATTR(q, cap, PdSpAttrCapObject, &capObject), 1);
  EXPECT_EQ(capObject, second);
}

TEST_F(PdTest, VolumeListsAndCounts) {
  int v = -1, c = -1;
  ASSERT_EQ(DB_PD_CREATE_VOLUME_CONSTRAINT(q, PdVolumeExclusion, &v), 1);
  ASSERT_EQ(DB_PD_CREATE_VOLUME_CONSTRAINT(q, PdVolumeContaining, &c), 1);
  int elements[] = {8, 7, 16};
  // The count goes in with the pointer, as the array carries no length of its own.
  ASSERT_EQ(DB_PD_SET_VOLUME_ATTR(q, v, PdVolAttrIgnoreList, elements, 3), 1);
  int count = -1;
  int *list = nullptr;
  // Both count codes speak for an INCLUDE list only. The three stored elements are still there, as
  // the next loop shows, so a count of 0 does not mean that the array is empty.
  for (int attribute : std::initializer_list<int>{PdVolAttrElementCount, PdVolAttrListCount}) {
    ASSERT_EQ(DB_PD_GET_VOLUME_ATTR(q, v, attribute, &count), 1);
    EXPECT_EQ(count, 0) << "an IGNORE list answers 0 at " << attribute;
  }
  // One array serves both kinds of list: either code returns it, whichever kind was stored. The
  // element at index 2 is 16 both times.
  for (int attribute : std::initializer_list<int>{PdVolAttrIncludeList, PdVolAttrIgnoreList}) {
    ASSERT_EQ(DB_PD_GET_VOLUME_ATTR(q, v, attribute, &list), 1);
    EXPECT_EQ(list[2], 16);
  }
  // Setting the other kind replaces the list in the same array. Two elements now count as 2, while
  // the room for three from the first call remains.
  ASSERT_EQ(DB_PD_SET_VOLUME_ATTR(q, v, PdVolAttrIncludeList, elements, 2), 1);
  ASSERT_EQ(DB_PD_GET_VOLUME_ATTR(q, v, PdVolAttrListCount, &count), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(q->volumeConstraints.records[v].elementCapacity, 3) << "a shorter list keeps the array";
  double points[] = {0, 0, 0, 1, 1, 1}, radii[] = {1.5, 2.0};
  // The count is in points, not doubles: 2 points take six values, so held[5] below is the last
  // coordinate of the second point.
  ASSERT_EQ(DB_PD_SET_VOLUME_ATTR(q, v, PdVolAttrCoordinates, points, 2), 1);
  ASSERT_EQ(DB_PD_SET_VOLUME_ATTR(q, v, PdVolAttrRadii, radii, 2), 1);
  double *held = nullptr;
  ASSERT_EQ(DB_PD_GET_VOLUME_ATTR(q, v, PdVolAttrCoordinates, &held), 1);
  EXPECT_EQ(held[5], 1.0);
  ASSERT_EQ(DB_PD_GET_VOLUME_ATTR(q, v, PdVolAttrCoordinateCount, &count), 1);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(DB_PD_GET_VOLUME_ATTR(q, v, PdVolAttrRadiusCount, &count), 1);
  EXPECT_EQ(count, 2);
  // The sample count reads on a CONTAINING constraint only.
  ASSERT_EQ(DB_PD_SET_VOLUME_ATTR(q, c, PdVolAttrSampleCount, 12), 1);
  ASSERT_EQ(DB_PD_GET_VOLUME_ATTR(q, c, PdVolAttrSampleCount, &count), 1);
  EXPECT_EQ(count, 12);
  EXPECT_EQ(DB_PD_GET_VOLUME_ATTR(q, v, PdVolAttrSampleCount, &count), 0);
  expectError("Incompatible attribute", "DB_PD_GET_VOLUME_ATTR");
  // The counts in this list cannot be written directly; they follow from the calls that store the
  // coordinates and elements. The error is checked on every pass, so each code has to raise it
  // anew.
  for (int attribute :
       std::initializer_list<int>{PdVolAttrType, PdVolAttrCoordinateCount, PdVolAttrElementCount, 12, 14}) {
    EXPECT_EQ(DB_PD_SET_VOLUME_ATTR(q, v, attribute, 1), 0) << attribute;
    expectError("Volume Attribute Type not settable", "DB_PD_SET_VOLUME_CONSTRAINT_ATTR");
  }
  // The getter refuses code 12 as well, but as an invalid attribute and not as one that cannot be
  // set.
  EXPECT_EQ(DB_PD_GET_VOLUME_ATTR(q, v, 12, &count), 0);
  expectError("Invalid attribute type", "DB_PD_GET_VOLUME_ATTR");
}

TEST_F(PdTest, MacroParametersAreUniqueAndReferenceParametersReplaced) {
  int m = -1, r = -1;
  ASSERT_EQ(DB_PD_CREATE_MACRO(q, "DONOR", &m), 1);
  // A macro parameter is a name with a default value, and the default may be null, as for the five
  // added below.
  ASSERT_EQ(DB_PD_SET_MACRO_ATTR(q, m, PdMacroAttrParams, "Radius", "1.5"), 1);
  // Parameter names ignore case too. A macro refuses the repeat, and "1.5" is still the default
  // when it is read back.
  EXPECT_EQ(DB_PD_SET_MACRO_ATTR(q, m, PdMacroAttrParams, "RADIUS", "2.0"), 0);
  expectError("Macro Param Already Exists", "DB_PD_SET_MACRO_ATTR");
  // Past five parameters both arrays grow by five.
  const char *names[] = {"a", "b", "c", "d", "e"};
  // With "Radius" these make six. Five fit the first allocation, so "e" is the one that forces the
  // growth from 5 to 10.
  for (const char *name : names) ASSERT_EQ(DB_PD_SET_MACRO_ATTR(q, m, PdMacroAttrParams, name, nullptr), 1);
  int count = 0;
  char **params = nullptr, **defaults = nullptr;
  ASSERT_EQ(DB_PD_GET_MACRO_ATTR(q, m, PdMacroAttrParamCount, &count), 1);
  // Both arrays are fetched after the last parameter is added, because growing them may move them
  // and leave an earlier pointer stale.
  ASSERT_EQ(DB_PD_GET_MACRO_ATTR(q, m, PdMacroAttrParams, &params), 1);
  ASSERT_EQ(DB_PD_GET_MACRO_ATTR(q, m, PdMacroAttrDefaults, &defaults), 1);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(q->macros.records[m].paramCapacity, 10);
  EXPECT_STREQ(params[0], "Radius");
  EXPECT_STREQ(defaults[0], "1.5");
  // Index 5 is the first slot beyond the old capacity. Its name and its null default show that the
  // two arrays grew together and still line up.
  EXPECT_STREQ(params[5], "e");
  EXPECT_EQ(defaults[5], nullptr);
  ASSERT_EQ(DB_PD_SET_MACRO_ATTR(q, m, PdMacroAttrBody, "CENTROID(...)"), 1);
  char *body = nullptr;
  ASSERT_EQ(DB_PD_GET_MACRO_ATTR(q, m, PdMacroAttrBody, &body), 1);
  EXPECT_STREQ(body, "CENTROID(...)");
  EXPECT_EQ(DB_PD_SET_MACRO_ATTR(q, m, PdMacroAttrName, "X"), 0);
  expectError("Macro attribute Type not settable", "DB_PD_SET_MACRO_ATTR");

  // The reference keeps its own spelling "donor", although the macro was created as "DONOR"; the
  // name read back below proves it.
  ASSERT_EQ(DB_PD_CREATE_MACRO_REF(q, "donor", &r), 1);
  ASSERT_EQ(DB_PD_SET_MACRO_REF_ATTR(q, r, PdMacroRefAttrParams, "Radius", "1.5"), 1);
  // A reference treats a repeated name as a new value, unlike a macro: the count stays 1 and "1.5"
  // becomes "2.0".
  ASSERT_EQ(DB_PD_SET_MACRO_REF_ATTR(q, r, PdMacroRefAttrParams, "RADIUS", "2.0"), 1);
  char **values = nullptr;
  ASSERT_EQ(DB_PD_GET_MACRO_REF_ATTR(q, r, PdMacroRefAttrParamCount, &count), 1);
  ASSERT_EQ(DB_PD_GET_MACRO_REF_ATTR(q, r, PdMacroRefAttrValues, &values), 1);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(values[0], "2.0");
  ASSERT_EQ(DB_PD_SET_MACRO_REF_ATTR(q, r, PdMacroRefAttrParams, "radius", nullptr), 1);
  // The values pointer was fetched before this call and still shows the change, so a replacement
  // is written into the existing slot. A null value is stored as such.
  EXPECT_EQ(values[0], nullptr);
  EXPECT_EQ(DB_PD_SET_MACRO_REF_ATTR(q, r, PdMacroRefAttrName, "X"), 0);
  expectError("MacroRef Attribute Type not settable", "DB_PD_SET_MACRO_REF_ATTR");
  char *name = nullptr;
  ASSERT_EQ(DB_PD_GET_MACRO_REF_ATTR(q, r, PdMacroRefAttrName, &name), 1);
  EXPECT_STREQ(name, "donor");
  ASSERT_EQ(DB_PD_CREATE_MACRO_REF(q, "DONOR", nullptr), 1);
  // No macro called "ACCEPTOR" has been created, so a reference can be made without its
  // definition.
  ASSERT_EQ(DB_PD_CREATE_MACRO_REF(q, "ACCEPTOR", nullptr), 1);
  // The count ignores case: "donor" and "DONOR" both match, "ACCEPTOR" does not, which gives 2. A
  // name without references gives 0 and is no error.
  EXPECT_EQ(DB_PD_GET_MACRO_REF_NAME_COUNT(q, "Donor"), 2);
  EXPECT_EQ(DB_PD_GET_MACRO_REF_NAME_COUNT(q, "RING"), 0);
}

TEST_F(PdTest, DirectiveAttributesFollowTheDirectiveType) {
  int dependency = directive(PdDirectiveDependency), partial = directive(PdDirectivePartialMatch);
  // The dependent feature is the second item, so setting it first already brings the item count to
  // 2. The independent one then reads as 0, the value an unset slot shows.
  ASSERT_EQ(DB_PD_SET_DIRECTIVE_ATTR(q, dependency, PdDirAttrDependent, 6), 1);
  int value = -1;
  EXPECT_EQ(q->directives.records[dependency].itemCount, 2);
  ASSERT_EQ(DB_PD_GET_DIRECTIVE_ATTR(q, dependency, PdDirAttrDependent, &value), 1);
  EXPECT_EQ(value, 6);
  ASSERT_EQ(DB_PD_GET_DIRECTIVE_ATTR(q, dependency, PdDirAttrIndependent, &value), 1);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(DB_PD_SET_DIRECTIVE_ATTR(q, dependency, PdDirAttrIndependent, 4), 1);
  // The independent feature is always at items[0] and the dependent one at items[1], whichever was
  // set first.
  EXPECT_EQ(q->directives.records[dependency].items[0], 4);
  EXPECT_EQ(q->directives.records[dependency].items[1], 6);
  // A dependency's items are reached only through its two named attributes; the general item and
  // range codes are refused, though the record does hold an item count.
  for (int attribute :
       std::initializer_list<int>{PdDirAttrItemCount, PdDirAttrItems, PdDirAttrMinimum, PdDirAttrMaximum}) {
    EXPECT_EQ(DB_PD_GET_DIRECTIVE_ATTR(q, dependency, attribute, &value), 0) << attribute;
    expectError("Invalid attribute type", "DB_PD_GET_DIRECTIVE_ATTR");
  }
  // A partial match has no dependent feature, and its item count cannot be written directly. The
  // minimum and maximum belong to it, as the lines after the loop show.
  for (int attribute : std::initializer_list<int>{PdDirAttrItemCount, PdDirAttrDependent, 6}) {
    EXPECT_EQ(DB_PD_SET_DIRECTIVE_ATTR(q, partial, attribute, 1), 0) << attribute;
    expectError("Directive attribute Type not settable", "DB_PD_SET_DIRECTIVE_ATTR");
  }
  ASSERT_EQ(DB_PD_SET_DIRECTIVE_ATTR(q, partial, PdDirAttrMinimum, 2), 1);
  ASSERT_EQ(DB_PD_SET_DIRECTIVE_ATTR(q, partial, PdDirAttrMaximum, 3), 1);
  ASSERT_EQ(DB_PD_GET_DIRECTIVE_ATTR(q, partial, PdDirAttrMaximum, &value), 1);
  EXPECT_EQ(value, 3);
}

TEST_F(PdTest, QueryAttributes) {
  ASSERT_EQ(DB_PD_SET_PHARMACOPHORE_ATTR(q, PdQueryAttrName, "query"), 1);
  // Both outputs start at values the getter would not produce, so a null and a 0 prove that it
  // wrote them. The pointer is a marker and must not be dereferenced.
  double *bounds = reinterpret_cast<double *>(1);
  int count = -1;
  ASSERT_EQ(DB_PD_GET_PHARMACOPHORE_ATTR(q, PdQueryAttrBinBounds, &bounds, &count), 1);
  EXPECT_EQ(bounds, nullptr);
  EXPECT_EQ(count, 0);
  double values[] = {2.0, 4.0, 6.0};
  ASSERT_EQ(DB_PD_SET_PHARMACOPHORE_ATTR(q, PdQueryAttrBinBounds, values, 3), 1);
  // The second call replaces the bounds instead of adding to them. Starting at values + 1 it
  // passes 4.0 and 6.0, so bounds[1] is 6.0 and the count is 2.
  ASSERT_EQ(DB_PD_SET_PHARMACOPHORE_ATTR(q, PdQueryAttrBinBounds, values + 1, 2), 1);
  ASSERT_EQ(DB_PD_GET_PHARMACOPHORE_ATTR(q, PdQueryAttrBinBounds, &bounds, &count), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(bounds[1], 6.0);
  feature(PdFeatureCentroid);
  feature(PdFeatureCentroid);
  ASSERT_EQ(DB_PD_CREATE_CT(q, DB_IMPORT_KPX("CC"), nullptr), 1);
  int counts[9] = {};
  // The attribute codes serve as array indexes, so the count codes must be consecutive and stay
  // below 9, and each must write an int. A new code placed between them would have to keep to
  // this.
  for (int attribute = PdQueryAttrFeatureCount; attribute <= PdQueryAttrStructureCount; ++attribute)
    ASSERT_EQ(DB_PD_GET_PHARMACOPHORE_ATTR(q, attribute, &counts[attribute]), 1);
  EXPECT_EQ(counts[PdQueryAttrFeatureCount], 2);
  EXPECT_EQ(counts[PdQueryAttrConstraintCount], 0);
  EXPECT_EQ(counts[PdQueryAttrStructureCount], 1);
  CtTable **structures = nullptr;
  ASSERT_EQ(DB_PD_GET_PHARMACOPHORE_ATTR(q, PdQueryAttrStructures, &structures), 1);
  // The getter returns the query's own array of structures, not a copy.
  EXPECT_EQ(structures, q->structures.records);
  char *name = nullptr;
  ASSERT_EQ(DB_PD_GET_PHARMACOPHORE_ATTR(q, PdQueryAttrName, &name), 1);
  EXPECT_STREQ(name, "query");
  EXPECT_EQ(DB_PD_GET_PHARMACOPHORE_ATTR(q, 12, &name), 0);
  expectError("Invalid attribute type", "DB_PD_GET_PHARMACOPHORE_ATTR");
  EXPECT_EQ(DB_PD_SET_PHARMACOPHORE_ATTR(q, PdQueryAttrFeatureCount, 3), 0);
  expectError("Bad Attr Type", "DB_PD_SET_PHARMACOPHORE_ATTR");
}

TEST_F(PdTest, BondPathsLinkTheSpatialConstraintsOfTheirFeatures) {
  int f0 = feature(PdFeatureCentroid, "F0"), f1 = feature(PdFeatureCentroid, "F1"), loose = feature(PdFeatureLine);
  // The macro reference is set before the path is made, and the bond is later expected to carry
  // the 3 along.
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, f1, PdFeatAttrMacroRef, 3), 1);
  spatial(PdSpatialPoint);  // holds an atom, not a feature
  int s0 = spatial(PdSpatialPoint), s1 = spatial(PdSpatialPoint);
  // The atom item has the same id as feature f1 but another kind. A lookup that compared ids alone
  // would find spatial constraint 0 for f1 instead of s1.
  PdItemRef atom = {PdRefAtom, f1}, held0 = {PdRefFeature, f0}, held1 = {PdRefFeature, f1};
  // Index 0 is the spatial constraint made just above, whose returned index was not kept.
  ASSERT_EQ(DB_PD_SET_SPATIAL_ATTR(q, 0, PdSpAttrItem, &atom), 1);
  ASSERT_EQ(DB_PD_SET_SPATIAL_ATTR(q, s0, PdSpAttrItem, &held0), 1);
  ASSERT_EQ(DB_PD_SET_SPATIAL_ATTR(q, s1, PdSpAttrItem, &held1), 1);
  int spatialOut[2] = {9, 9}, minOut = 9, maxOut = 9;
  char *names[2] = {nullptr, nullptr};
  EXPECT_EQ(DB_PD_GET_BOND_PATH(q, 0, spatialOut, names, &minOut, &maxOut), 1) << "no bond yet";
  int path[] = {f1, f0};
  ASSERT_EQ(DB_PD_SET_BOND_PATH(q, path, 2, 1, 4), 0);
  int single[] = {f0};
  // A path may have a single member, and -1 is accepted for both limits.
  ASSERT_EQ(DB_PD_SET_BOND_PATH(q, single, 1, -1, -1), 0);
  int missing[] = {f0, loose};
  capture();
  // The line feature is held by no spatial constraint, so the path is refused with 2 and a printed
  // message, without raising an error. No bond is added, as the count of two below confirms.
  EXPECT_EQ(DB_PD_SET_BOND_PATH(q, missing, 2, 0, 0), 2);
  EXPECT_EQ(captured(), "macro ref: 2 not found. \n");
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // Newest first: the one-member bond, then the path.
  ASSERT_EQ(DB_PD_GET_BOND_PATH(q, 0, spatialOut, names, &minOut, &maxOut), 0);
  EXPECT_EQ(spatialOut[0], s0);
  // A bond with one member fills only the first output; the second is set to -1 and its name to
  // null.
  EXPECT_EQ(spatialOut[1], -1);
  EXPECT_STREQ(names[0], "F0");
  EXPECT_EQ(names[1], nullptr);
  EXPECT_EQ(minOut, -1);
  ASSERT_EQ(DB_PD_GET_BOND_PATH(q, 1, spatialOut, names, &minOut, &maxOut), 0);
  // The order given in the path is kept: f1, f0 became s1, s0.
  EXPECT_EQ(spatialOut[0], s1);
  EXPECT_EQ(spatialOut[1], s0);
  EXPECT_STREQ(names[0], "F1");
  EXPECT_EQ(minOut, 1);
  EXPECT_EQ(maxOut, 4);
  // New bonds go to the front of the linked list, so the path made first is the one behind the
  // head.
  EXPECT_EQ(q->spatialBonds->next->macroRefs[0], 3);
  EXPECT_EQ(DB_PD_GET_BOND_PATH(q, 2, spatialOut, names, &minOut, &maxOut), 1) << "k = the number of bonds";
  // Bad arguments give -1, which keeps them apart from the 1 for an index past the last bond. A
  // null output or a null query counts as a bad argument too.
  EXPECT_EQ(DB_PD_GET_BOND_PATH(q, -1, spatialOut, names, &minOut, &maxOut), -1);
  EXPECT_EQ(DB_PD_GET_BOND_PATH(q, 0, spatialOut, names, nullptr, &maxOut), -1);
  EXPECT_EQ(DB_PD_GET_BOND_PATH(nullptr, 0, spatialOut, names, &minOut, &maxOut), -1);
}

TEST_F(PdTest, NullQueriesAnswerTheirFailureValues) {
  char *text = nullptr;
  double out[3];
  int value = 0;
  struct Case {
    const char *function;  // "" for the calls that raise no error
    // Returns true when the call gave its own failure value, which differs by function: 0, null,
    // "ERROR" or -1. This lets one loop handle all of them.
    std::function<bool()> failed;
  } cases[] = {
      {"DB_PD_CREATE_CT", [] { return DB_PD_CREATE_CT(nullptr, nullptr, nullptr) == 0; }},
      {"DB_PD_CREATE_FEATURE", [] { return DB_PD_CREATE_FEATURE(nullptr, 1, nullptr) == 0; }},
      {"DB_PD_CREATE_CONSTRAINT", [] { return DB_PD_CREATE_CONSTRAINT(nullptr, 1, nullptr) == 0; }},
      {"DB_PD_CREATE_SPATIAL_CONSTRAINT", [] { return DB_PD_CREATE_SPATIAL_CONSTRAINT(nullptr, 1, nullptr) == 0; }},
      {"DB_PD_CREATE_VOLUME_CONSTRAINT", [] { return DB_PD_CREATE_VOLUME_CONSTRAINT(nullptr, 1, nullptr) == 0; }},
      {"DB_PD_CREATE_MACRO", [] { return DB_PD_CREATE_MACRO(nullptr, "M", nullptr) == 0; }},
      {"DB_PD_CREATE_MACRO_REF", [] { return DB_PD_CREATE_MACRO_REF(nullptr, "M", nullptr) == 0; }},
      {"DB_PD_CREATE_DIRECTIVE", [] { return DB_PD_CREATE_DIRECTIVE(nullptr, 1, nullptr) == 0; }},
      {"DB_PD_SET_FEATURE_ATTR", [] { return DB_PD_SET_FEATURE_ATTR(nullptr, 0, PdFeatAttrRank, 1) == 0; }},
      {"DB_PD_GET_FEATURE_ATTR", [&] { return DB_PD_GET_FEATURE_ATTR(nullptr, 0, PdFeatAttrRank, &value) == 0; }},
      {"DB_PD_GET_FEATURE_NAME", [] { return DB_PD_GET_FEATURE_NAME(nullptr, 0) == nullptr; }},
      {"DB_PD_GET_FEATURE_TARGET_POINT", [&] { return DB_PD_GET_FEATURE_TARGET_POINT(nullptr, 0, out) == 0; }},
      {"DB_PD_GET_FEATURE_TYPE", [] { return std::strcmp(DB_PD_GET_FEAT_CLASS_NAME(nullptr, 0), "ERROR") == 0; }},
      {"DB_PD_SET_CONSTRAINT_ATTR", [] { return DB_PD_SET_CONSTRAINT_ATTR(nullptr, 0, PdConAttrValue, 1.0) == 0; }},
      {"DB_PD_GET_CONSTRAINT_ATTR", [&] { return DB_PD_GET_CONSTRAINT_ATTR(nullptr, 0, 0, &value) == 0; }},
      {"DB_PD_SET_SPATIAL_CONSTRAINT_ATTR", [] { return DB_PD_SET_SPATIAL_ATTR(nullptr, 0, 10, 1.0) == 0; }},
      {"DB_PD_GET_SPATIAL_ATTR", [&] { return DB_PD_GET_SPATIAL_ATTR(nullptr, 0, 0, &value) == 0; }},
      {"DB_PD_SET_VOLUME_CONSTRAINT_ATTR", [] { return DB_PD_SET_VOLUME_ATTR(nullptr, 0, 10, 1.0) == 0; }},
      {"DB_PD_GET_VOLUME_ATTR", [&] { return DB_PD_GET_VOLUME_ATTR(nullptr, 0, 0, &value) == 0; }},
      {"DB_PD_SET_MACRO_ATTR", [] { return DB_PD_SET_MACRO_ATTR(nullptr, 0, 4, "b") == 0; }},
      {"DB_PD_GET_MACRO_ATTR", [&] { return DB_PD_GET_MACRO_ATTR(nullptr, 0, 0, &text) == 0; }},
      {"DB_PD_SET_MACRO_REF_ATTR", [] { return DB_PD_SET_MACRO_REF_ATTR(nullptr, 0, 2, "a", "b") == 0; }},
      {"DB_PD_GET_MACRO_REF_ATTR", [&] { return DB_PD_GET_MACRO_REF_ATTR(nullptr, 0, 0, &text) == 0; }},
      {"DB_PD_SET_DIRECTIVE_ATTR", [] { return DB_PD_SET_DIRECTIVE_ATTR(nullptr, 0, 2, 1) == 0; }},
      {"DB_PD_GET_DIRECTIVE_ATTR", [&] { return DB_PD_GET_DIRECTIVE_ATTR(nullptr, 0, 2, &value) == 0; }},
      {"DB_PD_SET_PHARMACOPHORE_ATTR", [] { return DB_PD_SET_PHARMACOPHORE_ATTR(nullptr, 0, "n") == 0; }},
      {"DB_PD_GET_PHARMACOPHORE_ATTR", [&] { return DB_PD_GET_PHARMACOPHORE_ATTR(nullptr, 1, &value) == 0; }},
      {"", [] { return DB_PD_FIND_FEATURE(nullptr, "a") == -1; }},
      {"", [] { return DB_PD_FEATURE_IN_PARTIAL(nullptr, 0) == -1; }},
      {"", [] { return DB_PD_GET_MACRO_REF_NAME_COUNT(nullptr, "a") == 0; }},
      {"", [] { return DB_PD_CLEAR_DIRECTIVE(nullptr, 0) == 0; }},
      {"", [] { return DB_PD_SET_BOND_PATH(nullptr, nullptr, 0, 0, 0) == -1; }},
  };
  // The function string is both the trace label and the reporter expected in the error, so it must
  // match what the library reports, even where that differs from the name called.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_TRUE(c.failed());
    // Two spellings of the message exist. The capitalised one belongs to the spatial and volume
    // constraint setters, so the test looks for "_CONSTRAINT_ATTR" together with "SET_" and leaves
    // out the plain constraint setter. DB_PD_GET_CONSTRAINT_ATTR drops out because it contains
    // "GET_" only.
    bool setter = std::strstr(c.function, "_CONSTRAINT_ATTR") != nullptr && std::strstr(c.function, "SET_") &&
                  std::strcmp(c.function, "DB_PD_SET_CONSTRAINT_ATTR") != 0;
    if (*c.function != '\0') expectError(setter ? "Invalid Invariant Id" : "Invalid invariant id", c.function);
    else EXPECT_FALSE(UTL_ERROR_IS_SET());
  }
  // Constructors refuse a key that would mark the record free.
  EXPECT_EQ(DB_PD_CREATE_FEATURE(q, 0, nullptr), 0);
  expectError("Invalid invariant id", "DB_PD_CREATE_FEATURE");
  EXPECT_EQ(DB_PD_CREATE_MACRO(q, nullptr, nullptr), 0);
  expectError("Invalid invariant id", "DB_PD_CREATE_MACRO");
  // A refused constructor must not leave a slot behind, so both counts are still 0.
  EXPECT_EQ(q->features.count + q->macros.count, 0);
}

}  // namespace
