// Feature attributes: the setter and getter with their type columns, the
// one-field getters, the type keyword, lookup by name and partial matches.
#include <cstring>
#include <functional>

#include "pd_test_support.h"

namespace {

// Writes feature attributes through DB_PD_SET_FEATURE_ATTR and reads them back through both
// DB_PD_GET_FEATURE_ATTR and the one-field getters, which have to agree. The tests work on the
// fixture's query q, where feature() and directive() add records and return the index that later
// calls take. The argument after the attribute changes kind with it: a double, an int, text, or a
// pointer with a count. Refused calls are checked twice, by their failure value and by the pending
// error with the function that raised it. A slot is freed by setting its type to 0, after which
// getters and name lookup pass it over.
TEST_F(PdTest, FeatureAttributesAreWrittenAndReadBack) {
  int e = feature(PdFeatureExtension, "ext"), n = feature(PdFeatureNormal, "norm");
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, e, PdFeatAttrDistance, 1.5), 1);
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, e, PdFeatAttrAngle, 109.5), 1);
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, e, PdFeatAttrDihedral, -60.0), 1);
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, n, PdFeatAttrDihedral, 90.0), 1);
  // The feature the normal passes through is given as an item reference, handed over by pointer
  // and read back by pointer.
  PdItemRef through = {PdRefFeature, e};
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, n, PdFeatAttrPassThrough, &through), 1);
  EXPECT_EQ(DB_PD_GET_FEATURE_DISTANCE(q, e), 1.5);
  EXPECT_EQ(DB_PD_GET_FEATURE_ANGLE(q, e), 109.5);
  EXPECT_EQ(DB_PD_GET_FEATURE_DIHEDRAL(q, e), -60.0);
  EXPECT_EQ(DB_PD_GET_FEATURE_DIHEDRAL(q, n), 90.0) << "the handedness of a NORMAL";
  EXPECT_EQ(DB_PD_GET_FEATURE_THROUGH_POINT(q, n)->id, e);
  double angle = 0;
  ASSERT_EQ(DB_PD_GET_FEATURE_ATTR(q, e, PdFeatAttrAngle, &angle), 1);
  EXPECT_EQ(angle, 109.5);

  struct IntCase {
    // PdFeatAttrSegmentSize has no getter of its own, so its null entry leaves it to the general
    // getter alone.
    int attribute;
    int (*oneField)(PdPharmacophore *, int);
  } ints[] = {{PdFeatAttrMacroRef, DB_PD_GET_FEATURE_MACRO_ID},     {PdFeatAttrCtIndex, DB_PD_GET_FEATURE_CT_ID},
              {PdFeatAttrConnection, DB_PD_GET_FEATURE_CONNECTION}, {PdFeatAttrRank, DB_PD_GET_FEATURE_RANK},
              {PdFeatAttrGrouped, DB_PD_GET_FEATURE_GROUPED},       {PdFeatAttrSegmentSize, nullptr}};
  for (const IntCase &c : ints) {
    // Adding the attribute number gives each field its own value, so a getter that reads the field
    // of an attribute set earlier in the loop returns a different number and fails.
    ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, e, c.attribute, 40 + c.attribute), 1) << c.attribute;
    int value = 0;
    ASSERT_EQ(DB_PD_GET_FEATURE_ATTR(q, e, c.attribute, &value), 1);
    EXPECT_EQ(value, 40 + c.attribute);
    if (c.oneField != nullptr) {
      EXPECT_EQ(c.oneField(q, e), 40 + c.attribute) << c.attribute;
    }
  }
  struct TextCase {
    int attribute;
    char *(*oneField)(PdPharmacophore *, int);
  } texts[] = {{PdFeatAttrName, DB_PD_GET_FEATURE_NAME},
               {PdFeatAttrScreenDef, DB_PD_GET_FEATURE_SCREEN_DEF},
               {PdFeatAttrComment, DB_PD_GET_FEATURE_COMMENT},
               {PdFeatAttrColour, DB_PD_GET_FEATURE_COLOR}};
  for (const TextCase &c : texts) {
    char text[] = "first";
    ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, e, c.attribute, text), 1);
    text[0] = 'F';  // the record keeps a copy
    ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, e, c.attribute, "second"), 1) << "the old text is freed";
    char *value = nullptr;
    ASSERT_EQ(DB_PD_GET_FEATURE_ATTR(q, e, c.attribute, &value), 1);
    EXPECT_STREQ(value, "second");
    // EXPECT_EQ on two char pointers compares addresses, not text, so both getters must hand out
    // the very same string. A caller must not free it.
    EXPECT_EQ(c.oneField(q, e), value) << "borrowed, not copied";
  }
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, e, PdFeatAttrTervaWeight, 0.25), 1);
  EXPECT_EQ(DB_PD_GET_FEATURE_TERVA_WEIGHT(q, e), 0.25);

  // Items: the array grows to fit and is handed out borrowed.
  PdItemRef items[] = {{PdRefAtom, 1}, {PdRefAtom, 2}, {PdRefAtom, 3}};
  // The count travels as an extra argument after the array. Two items are stored first so that the
  // second call has to enlarge an array already in use, and the capacity then equals the three
  // items exactly.
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, n, PdFeatAttrItems, items, 2), 1);
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, n, PdFeatAttrItems, items, 3), 1);
  EXPECT_EQ(q->features.records[n].itemCapacity, 3);
  int count = 0;
  PdItemRef *held = nullptr;
  ASSERT_EQ(DB_PD_GET_FEATURE_ATTR(q, n, PdFeatAttrItemCount, &count), 1);
  ASSERT_EQ(DB_PD_GET_FEATURE_ATTR(q, n, PdFeatAttrItems, &held), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(DB_PD_GET_FEATURE_FEAT_COUNT(q, n), 3);
  EXPECT_EQ(held, DB_PD_GET_FEATURE_FEATS(q, n));
  EXPECT_EQ(held[2].id, 3);
}

TEST_F(PdTest, TargetsSetTheHasTargetFlag) {
  int f = feature(PdFeatureLine);
  // The sevens mark an untouched buffer. The vector getter returns 1 even when no vector is
  // stored, so its result does not tell a caller whether out was filled.
  double out[3] = {7, 7, 7};
  EXPECT_EQ(DB_PD_GET_FEATURE_HAS_TARGET(q, f), 0);
  EXPECT_EQ(DB_PD_GET_FEATURE_TARGET_VECTOR(q, f, out), 1);
  EXPECT_EQ(out[0], 7.0) << "no vector: the buffer is left as it was";
  double point[] = {1, 2, 3}, vector[] = {0, 0, 1};
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, f, PdFeatAttrTargetPoint, point), 1);
  // The flag rises as a side effect of storing the target point, without a vector. It cannot be
  // written directly: the setter refuses PdFeatAttrHasTarget in the next test.
  EXPECT_EQ(DB_PD_GET_FEATURE_HAS_TARGET(q, f), 1);
  ASSERT_EQ(DB_PD_GET_FEATURE_TARGET_POINT(q, f, out), 1);
  EXPECT_EQ(out[2], 3.0);
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, f, PdFeatAttrTargetVector, vector), 1);
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, f, PdFeatAttrTargetVector, point), 1) << "the buffer is kept";
  ASSERT_EQ(DB_PD_GET_FEATURE_ATTR(q, f, PdFeatAttrTargetVector, out), 1);
  EXPECT_EQ(out[1], 2.0);
}

TEST_F(PdTest, FeatureAttributesKeepToTheirTypes) {
  int centroid = feature(PdFeatureCentroid), orFeature = feature(PdFeatureOr), line = feature(PdFeatureLine),
      normal = feature(PdFeatureNormal), extension = feature(PdFeatureExtension);
  double value = 0;
  // A centroid has no distance. Setter and getter both refuse it but word the error differently,
  // so code that matches the message has to know which of the two it called.
  EXPECT_EQ(DB_PD_SET_FEATURE_ATTR(q, centroid, PdFeatAttrDistance, 1.0), 0);
  expectError("Incompatible attribute", "DB_PD_SET_FEATURE_ATTR");
  EXPECT_EQ(DB_PD_GET_FEATURE_ATTR(q, centroid, PdFeatAttrDistance, &value), 0);
  expectError("Incompatible Feature attribute", "DB_PD_GET_FEATURE_ATTR");
  // The type, the item count and the target flag can't be set on their own; the count, for
  // example, follows from storing the items. The setter reports these and the unassigned numbers
  // alike as "Unknown Feature type", although the feature itself is valid.
  for (int attribute :
       std::initializer_list<int>{PdFeatAttrType, PdFeatAttrItemCount, 10, PdFeatAttrHasTarget, 23, -1}) {
    EXPECT_EQ(DB_PD_SET_FEATURE_ATTR(q, centroid, attribute, 0), 0) << attribute;
    expectError("Unknown Feature type", "DB_PD_SET_FEATURE_ATTR");
  }
  // Only the unassigned numbers are left here, since an attribute such as the item count can be
  // read though not written.
  for (int attribute : std::initializer_list<int>{10, 23, -1}) {
    EXPECT_EQ(DB_PD_GET_FEATURE_ATTR(q, centroid, attribute, &value), 0) << attribute;
    expectError("Invalid attribute type", "DB_PD_GET_FEATURE_ATTR");
  }
  // Only an OR feature's class may change.
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, orFeature, PdFeatAttrClass, PdClassLine), 1);
  EXPECT_EQ(DB_PD_GET_FEATURE_CLASS(q, orFeature), PdClassLine);
  for (int other : {centroid, line, normal}) {
    EXPECT_EQ(DB_PD_SET_FEATURE_ATTR(q, other, PdFeatAttrClass, PdClassPlane), 0);
    expectError("Incompatible attribute", "DB_PD_SET_FEATURE_ATTR");
  }
  // Each pair joins a type with an attribute that another type accepts. A normal, for example,
  // takes a dihedral and a pass-through item but no angle, while an extension takes the dihedral
  // and the angle but no pass-through item.
  struct Refused {
    int feature, attribute;
  } refused[] = {{normal, PdFeatAttrAngle},
                 {centroid, PdFeatAttrDihedral},
                 {extension, PdFeatAttrPassThrough},
                 {line, PdFeatAttrScreenDef}};
  PdItemRef item = {PdRefAtom, 1};
  for (const Refused &r : refused) {
    SCOPED_TRACE(r.attribute);
    // The argument keeps the kind its attribute calls for even in a refused call: text for the
    // screen definition, an item pointer for the pass-through, a double for the angle and the
    // dihedral.
    if (r.attribute == PdFeatAttrScreenDef) EXPECT_EQ(DB_PD_SET_FEATURE_ATTR(q, r.feature, r.attribute, "S"), 0);
    else if (r.attribute == PdFeatAttrPassThrough)
      EXPECT_EQ(DB_PD_SET_FEATURE_ATTR(q, r.feature, r.attribute, &item), 0);
    else EXPECT_EQ(DB_PD_SET_FEATURE_ATTR(q, r.feature, r.attribute, 1.0), 0);
    expectError("Incompatible attribute", "DB_PD_SET_FEATURE_ATTR");
  }
  // A fresh OR feature accepts a screen definition, but orFeature was given the class PdClassLine
  // above and no longer does. The check therefore depends on the present class, not just on the
  // type the feature was created with.
  EXPECT_EQ(DB_PD_SET_FEATURE_ATTR(q, feature(PdFeatureOr), PdFeatAttrScreenDef, "S"), 1);
  EXPECT_EQ(DB_PD_SET_FEATURE_ATTR(q, orFeature, PdFeatAttrScreenDef, "S"), 0) << "an OR that became a line";
  expectError("Incompatible attribute", "DB_PD_SET_FEATURE_ATTR");
  // The geometry getters refuse other types too.
  EXPECT_EQ(DB_PD_GET_FEATURE_DISTANCE(q, line), -1.0);
  expectError("Incompatible Feature attribute", "DB_PD_GET_FEATURE_DISTANCE");
  EXPECT_EQ(DB_PD_GET_FEATURE_ANGLE(q, normal), -999.0);
  expectError("Incompatible Feature attribute", "DB_PD_GET_FEATURE_ANGLE");
  EXPECT_EQ(DB_PD_GET_FEATURE_THROUGH_POINT(q, extension), nullptr);
  expectError("Incompatible Feature attribute", "DB_PD_GET_FEATURE_THROUGH_POINT");
}

// Feature 0 is an extension and feature 1 a normal, because no single type serves every getter:
// distance and angle need the extension, the pass-through item needs the normal. That is why one
// case sets inUse to 1.
TEST_F(PdTest, OneFieldGettersRefuseIndexesPastTheEnd) {
  feature(PdFeatureExtension);
  feature(PdFeatureNormal);
  // The count is the first index past the end, so a bounds check that is off by one fails here.
  int past = q->features.count;
  double out[3] = {0, 0, 0};
  // For the target flag and the grouped flag the failure value is 0, which can also be a real
  // answer. Only the pending error tells the two apart, so every case checks the error and the
  // function it names.
  struct Case {
    const char *function;
    std::function<bool(int)> failed;  // called with the index; true for the failure value
    int inUse = 0;                    // a feature the call reads without an error
  } cases[] = {
      {"DB_PD_GET_FEATURE_NAME", [&](int i) { return DB_PD_GET_FEATURE_NAME(q, i) == nullptr; }},
      {"DB_PD_GET_FEATURE_MACRO_ID", [&](int i) { return DB_PD_GET_FEATURE_MACRO_ID(q, i) == -999; }},
      {"DB_PD_GET_FEATURE_CONNECTION", [&](int i) { return DB_PD_GET_FEATURE_CONNECTION(q, i) == -1; }},
      {"DB_PD_GET_FEATURE_CLASS", [&](int i) { return DB_PD_GET_FEATURE_CLASS(q, i) == -1; }},
      {"DB_PD_GET_FEATURE_TYPE", [&](int i) { return DB_PD_GET_FEATURE_TYPE(q, i) == -1; }},
      {"DB_PD_GET_FEATURE_SCREEN_DEF", [&](int i) { return DB_PD_GET_FEATURE_SCREEN_DEF(q, i) == nullptr; }},
      {"DB_PD_GET_FEATURE_CT_ID", [&](int i) { return DB_PD_GET_FEATURE_CT_ID(q, i) == -999; }},
      {"DB_PD_GET_FEATURE_FEAT_COUNT", [&](int i) { return DB_PD_GET_FEATURE_FEAT_COUNT(q, i) == -1; }},
      {"DB_PD_GET_FEATURE_FEATS", [&](int i) { return DB_PD_GET_FEATURE_FEATS(q, i) == nullptr; }},
      {"DB_PD_GET_FEATURE_HAS_TARGET", [&](int i) { return DB_PD_GET_FEATURE_HAS_TARGET(q, i) == 0; }},
      {"DB_PD_GET_FEATURE_DISTANCE", [&](int i) { return DB_PD_GET_FEATURE_DISTANCE(q, i) == -1.0; }},
      {"DB_PD_GET_FEATURE_ANGLE", [&](int i) { return DB_PD_GET_FEATURE_ANGLE(q, i) == -999.0; }},
      {"DB_PD_GET_FEATURE_DIHEDRAL", [&](int i) { return DB_PD_GET_FEATURE_DIHEDRAL(q, i) == -999.0; }},
      {"DB_PD_GET_FEATURE_RANK", [&](int i) { return DB_PD_GET_FEATURE_RANK(q, i) == -1; }},
      {"DB_PD_GET_FEATURE_COMMENT", [&](int i) { return DB_PD_GET_FEATURE_COMMENT(q, i) == nullptr; }},
      {"DB_PD_GET_FEATURE_GROUPED", [&](int i) { return DB_PD_GET_FEATURE_GROUPED(q, i) == 0; }},
      {"DB_PD_GET_FEATURE_TERVA_WEIGHT", [&](int i) { return DB_PD_GET_FEATURE_TERVA_WEIGHT(q, i) == -999.0; }},
      {"DB_PD_GET_FEATURE_COLOR", [&](int i) { return DB_PD_GET_FEATURE_COLOR(q, i) == nullptr; }},
      {"DB_PD_GET_FEATURE_TARGET_POINT", [&](int i) { return DB_PD_GET_FEATURE_TARGET_POINT(q, i, out) == 0; }},
      {"DB_PD_GET_FEATURE_TARGET_VECTOR", [&](int i) { return DB_PD_GET_FEATURE_TARGET_VECTOR(q, i, out) == 0; }},
      {"DB_PD_GET_FEATURE_THROUGH_POINT", [&](int i) { return DB_PD_GET_FEATURE_THROUGH_POINT(q, i) == nullptr; }, 1},
      {"DB_PD_GET_FEATURE_ATTR", [&](int i) { return DB_PD_GET_FEATURE_ATTR(q, i, PdFeatAttrDistance, out) == 0; }},
      {"DB_PD_SET_FEATURE_ATTR", [&](int i) { return DB_PD_SET_FEATURE_ATTR(q, i, PdFeatAttrRank, 1) == 0; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_TRUE(c.failed(past));
    expectError("Invalid invariant id", c.function);
    // The result is dropped because a field in use may hold the same value as a failure; what
    // counts is that no error is set. It also relies on expectError leaving none pending from the
    // refused call.
    c.failed(c.inUse);
    EXPECT_FALSE(UTL_ERROR_IS_SET()) << "a feature in use";
  }
  // A freed slot is no feature either.
  q->features.records[0].type = 0;
  EXPECT_EQ(DB_PD_GET_FEATURE_RANK(q, 0), -1);
  expectError("Invalid invariant id", "DB_PD_GET_FEATURE_RANK");
  q->features.records[0].type = PdFeatureExtension;
}

// The keyword depends on the type, despite the function's name. Center of mass and OR are types a
// feature can have, yet they have no keyword: the call returns "UNKNOWN" and prints the type
// number, 7 or 8.
TEST_F(PdTest, ClassNameIsTheTypeKeyword) {
  struct Case {
    int type;
    const char *name;
    const char *message;
  } cases[] = {{PdFeatureCentroid, "CENTROID", ""},
               {PdFeatureExtension, "EXTENSION", ""},
               {PdFeatureTetrahedral, "TETRAHEDRAL", ""},
               {PdFeatureNormal, "NORMAL", ""},
               {PdFeatureLine, "LINE", ""},
               {PdFeaturePlane, "PLANE", ""},
               {PdFeatureCenterOfMass, "UNKNOWN", "ERROR: Unknown feature type 7\n"},
               {PdFeatureOr, "UNKNOWN", "ERROR: Unknown feature type 8\n"},
               {PdFeatureFragment, "FRAGMENT", ""}};
  for (const Case &c : cases) {
    int f = feature(c.type);
    // Capturing starts before the call and is renewed for each type, so a keyword that is found
    // must print nothing at all.
    capture();
    EXPECT_STREQ(DB_PD_GET_FEAT_CLASS_NAME(q, f), c.name);
    EXPECT_EQ(captured(), c.message);
  }
  // A bad index gives "ERROR", not "UNKNOWN". The pending error names DB_PD_GET_FEATURE_TYPE, the
  // getter that refused the index, while the outer function shows up in the trace.
  EXPECT_STREQ(DB_PD_GET_FEAT_CLASS_NAME(q, q->features.count), "ERROR");
  EXPECT_TRUE(traced("DB_PD_GET_FEAT_CLASS_NAME"));
  expectError("Invalid invariant id", "DB_PD_GET_FEATURE_TYPE");
}

TEST_F(PdTest, FeatureNamesAreUniqueWithoutRegardToCase) {
  // The names take the indexes 0 to 3 in this order, so "rING" is found at 2 and "ACCEPTOR"
  // collides with feature 1.
  for (const char *name : {"Donor", "Acceptor", "Ring", "Other"}) feature(PdFeatureCentroid, name);
  EXPECT_EQ(DB_PD_FIND_FEATURE(q, "rING"), 2);
  EXPECT_EQ(DB_PD_FIND_FEATURE(q, "none"), -1);
  EXPECT_EQ(DB_PD_SET_FEATURE_ATTR(q, 3, PdFeatAttrName, "ACCEPTOR"), 0);
  expectError("Feature name used twice", "DB_PD_SET_FEATURE_ATTR");
  EXPECT_STREQ(DB_PD_GET_FEATURE_NAME(q, 3), "Other") << "a refused name leaves the old one";
  // The search for a duplicate has to leave out the feature being renamed, or a feature could
  // never change the case of its own name.
  EXPECT_EQ(DB_PD_SET_FEATURE_ATTR(q, 3, PdFeatAttrName, "OTHER"), 1) << "its own name in other case";
  // A freed slot's name is no longer taken.
  q->features.records[1].type = 0;
  EXPECT_EQ(DB_PD_FIND_FEATURE(q, "acceptor"), -1);
  EXPECT_EQ(DB_PD_SET_FEATURE_ATTR(q, 3, PdFeatAttrName, "acceptor"), 1);
  q->features.records[1].type = PdFeatureCentroid;
}

TEST_F(PdTest, PartialMatchCoversListedOrAllFeatures) {
  for (int i = 0; i < 5; ++i) feature(PdFeatureCentroid);
  EXPECT_EQ(DB_PD_FEATURE_IN_PARTIAL(q, 0), -1) << "no directive";
  // The dependency takes index 0 and the partial match index 1, so the search has to go past a
  // directive of another kind before it finds the list.
  int dependency = directive(PdDirectiveDependency), listed = directive(PdDirectivePartialMatch);
  ASSERT_EQ(DB_PD_SET_DIRECTIVE_ATTR(q, dependency, PdDirAttrDependent, 3), 1);
  int items[] = {2, 4};
  ASSERT_EQ(DB_PD_SET_DIRECTIVE_ATTR(q, listed, PdDirAttrItems, items, 2), 1);
  // The result is the index of the covering directive, here 1 because feature 4 is in the list {2,
  // 4}, and not a yes or no.
  EXPECT_EQ(DB_PD_FEATURE_IN_PARTIAL(q, 4), listed);
  EXPECT_EQ(DB_PD_FEATURE_IN_PARTIAL(q, 3), -1) << "a dependency is no partial match";
  // Directive 0 a PARTIAL_MATCH with an empty list covers every feature.
  PdPharmacophore *other = DB_PD_CREATE_PHARMACOPHORE();
  int index = -1;
  ASSERT_EQ(DB_PD_CREATE_DIRECTIVE(other, PdDirectivePartialMatch, &index), 1);
  // Here 0 means covered by directive 0, so callers must compare with -1 and not test for zero.
  // The query has no features at all, and even 99 is covered: with an empty list the index is not
  // checked.
  for (int f : {0, 3, 99}) EXPECT_EQ(DB_PD_FEATURE_IN_PARTIAL(other, f), 0) << f;
  // This second query is not the fixture's q, so the test destroys it itself.
  EXPECT_EQ(DB_PD_DESTROY_PHARMACOPHORE(other), 1);
}

}  // namespace
