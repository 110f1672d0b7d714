// The KPX3D generator: numbers, feature statements, whole queries, the texts
// it quotes or refuses, and texts that read back to the query they came from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kpx3d_test_support.h"

namespace {

// Compares generated text with exact expected strings, then reads generated text back and compares
// the records. Most tests call fresh() to swap the fixture's q for an empty query and fill it
// through the add helpers, which hand back the indexes that later calls use; the others let
// accept() parse a text into q. Results pass through own() or refused(), so the text is copied and
// freed at once. A pending error blocks the generator, so a test that provokes one has to clear it
// before generating again.
class Kpx3dGenerateTest : public kpxtest::Kpx3dTest {
 protected:
  void TearDown() override {
    // The precision is not part of the query, so it outlives q. The first test leaves it at 400,
    // while the expected texts of the other tests have three decimals.
    EXPECT_EQ(DB_PD_SET_KPX_PRECISION(3), DB_PD_GET_KPX_PRECISION());
    kpxtest::Kpx3dTest::TearDown();
  }

  // The generator's text (owned result freed); "(null)" for NULL.
  static std::string own(char *text) {
    std::string s = kpxtest::text(text);
    UTL_DMEM_FREE(text, __FILE__, __LINE__);
    return s;
  }
  std::string generate() { return own(DB_PD_KPX3D_GENERATE(q)); }
  std::string feature(int index, int quote = 1) { return own(DB_PD_KPX3D_GENERATE_FEATURE(q, index, quote)); }

  // A query of our own, built through the record calls.
  void fresh() {
    // The new query takes the place of the old one in q, so the helpers work on it unchanged.
    // Indexes taken from the earlier query mean nothing afterwards, and numbering starts again
    // from 0.
    ASSERT_EQ(DB_PD_DESTROY_PHARMACOPHORE(q), 1);
    q = DB_PD_CREATE_PHARMACOPHORE();
    ASSERT_NE(q, nullptr);
  }
  // Gives the index under which q holds the structure, or -1 when the call does not set one.
  // Features, constraints and spatial points refer to the structure by this index.
  int structure(const char *kpx) {
    int index = -1;
    EXPECT_EQ(DB_PD_CREATE_CT(q, DB_IMPORT_KPX(kpx), &index), 1) << kpx;
    return index;
  }
  // A ct of -1 and an empty item list leave those attributes unset. That is how an OR feature
  // without a structure is made, and how a feature can be created first and given its items later,
  // once the feature it names exists.
  int addFeature(int type, const char *name, int ct, std::vector<PdItemRef> items) {
    int f = -1;
    EXPECT_EQ(DB_PD_CREATE_FEATURE(q, type, &f), 1);
    EXPECT_EQ(DB_PD_SET_FEATURE_ATTR(q, f, PdFeatAttrName, name), 1);
    if (ct != -1) {
      EXPECT_EQ(DB_PD_SET_FEATURE_ATTR(q, f, PdFeatAttrCtIndex, ct), 1);
    }
    if (!items.empty()) {
      EXPECT_EQ(DB_PD_SET_FEATURE_ATTR(q, f, PdFeatAttrItems, items.data(), static_cast<int>(items.size())), 1);
    }
    return f;
  }
  // Value and tolerance are fixed, so each distance made here is written with
  // "distance=4.000;tolerance=0.500". A null name leaves the constraint unnamed, and then its
  // statement has no name field.
  int addDistance(const char *name, int ct, std::vector<PdItemRef> items) {
    int c = -1;
    EXPECT_EQ(DB_PD_CREATE_CONSTRAINT(q, PdConstraintDistance, &c), 1);
    if (name != nullptr) {
      EXPECT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, c, PdConAttrName, name), 1);
    }
    EXPECT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, c, PdConAttrCtIndex, ct), 1);
    EXPECT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, c, PdConAttrItems, items.data(), static_cast<int>(items.size())), 1);
    EXPECT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, c, PdConAttrValue, 4.0), 1);
    EXPECT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, c, PdConAttrTolerance, 0.5), 1);
    return c;
  }
  // The coordinates are not set, and the expected texts show them as (0.000,0.000,0.000). A ct of
  // -1 suits a feature item, which is written by name and needs no structure; an atom item needs
  // one for its number to have a meaning.
  int addSpatialPoint(const char *name, PdItemRef item, int ct) {
    int s = -1;
    EXPECT_EQ(DB_PD_CREATE_SPATIAL_CONSTRAINT(q, PdSpatialPoint, &s), 1);
    if (name != nullptr) {
      EXPECT_EQ(DB_PD_SET_SPATIAL_ATTR(q, s, PdSpAttrName, name), 1);
    }
    EXPECT_EQ(DB_PD_SET_SPATIAL_ATTR(q, s, PdSpAttrItem, &item), 1);
    if (ct != -1) {
      EXPECT_EQ(DB_PD_SET_SPATIAL_ATTR(q, s, PdSpAttrCtIndex, ct), 1);
    }
    EXPECT_EQ(DB_PD_SET_SPATIAL_ATTR(q, s, PdSpAttrTolerance, 1.0), 1);
    return s;
  }
  // The pending error's code and the text of a failed generation.
  std::string refused(char *text) {
    // The generator has already run when this body starts, because its result is the argument, so
    // the error it left is pending here. It is cleared before returning, or the next generator
    // call would refuse because of it. A call that succeeds gives its text in place of "(null)"
    // and so fails the comparison.
    std::string got = own(text) + " " + kpxtest::text(UTL_ERROR_GET_CODE());
    UTL_ERROR_CLEAR();
    return got;
  }
};

// Atom ids count from 1 in the order in which the structure was read, not the order in which it is
// written. Feature ids are indexes into the query's features and count from 0.
constexpr PdItemRef atom(int id) { return {PdRefAtom, id}; }
constexpr PdItemRef feat(int id) { return {PdRefFeature, id}; }
// The address a setter takes for one item.
const PdItemRef *one(PdItemRef item) {
  // The static keeps the pointer valid after the return. Each call overwrites the same item, so a
  // result has to be used before the next call; two results held together would both show the
  // later item.
  static PdItemRef held;
  held = item;
  return &held;
}

TEST_F(Kpx3dGenerateTest, NumbersFollowThePrecisionAndAtomsTheWrittenOrder) {
  fresh();
  // "H[1].C.C-@1" is written "C.CH": the atoms in the order 2, 3, 1.
  int ct = structure("H[1].C.C-@1");
  // Atom 3 stands second in the written order 2, 3, 1, so it must come out as "features=2".
  int c = addFeature(PdFeatureCentroid, "C", ct, {atom(3)});
  double target[3] = {1, 2.26, -3};
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, c, PdFeatAttrTargetPoint, target), 1);
  // The setter returns the precision it replaces, here 3, and the getter then shows the new one.
  // With one decimal, 2.26 is rounded to 2.3 and not cut to 2.2.
  EXPECT_EQ(DB_PD_SET_KPX_PRECISION(1), 3);
  EXPECT_EQ(DB_PD_GET_KPX_PRECISION(), 1);
  EXPECT_EQ(feature(c), "centroid[name=C;kpx=C.CH;features=2;target=(1.0,2.3,-3.0)]\n");
  // Each item is renumbered by itself, so the atom given twice stays twice: 1,2,3,1 becomes
  // 3,1,2,3. The distance 2.7 is written as 3 without decimals, and without a decimal point.
  int t = addFeature(PdFeatureTetrahedral, "T", ct, {atom(1), atom(2), atom(3), atom(1)});
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, t, PdFeatAttrDistance, 2.7), 1);
  DB_PD_SET_KPX_PRECISION(0);
  EXPECT_EQ(feature(t), "tetrahedral[name=T;kpx=C.CH;features=3,1,2,3;distance=3]\n");
  DB_PD_SET_KPX_PRECISION(-1);  // the conversion's own six decimals
  EXPECT_EQ(feature(t), "tetrahedral[name=T;kpx=C.CH;features=3,1,2,3;distance=2.700000]\n");
  DB_PD_SET_KPX_PRECISION(400);  // written whole, however long
  std::string whole = feature(t);
  // Only the length is compared. The template holds "2." with no decimals, so the full text must
  // be exactly 400 characters longer, which a number cut to a fixed buffer would not give.
  EXPECT_EQ(whole.size(), std::string("tetrahedral[name=T;kpx=C.CH;features=3,1,2,3;distance=2.]\n").size() + 400);
}

TEST_F(Kpx3dGenerateTest, FeatureStatementsWriteTheirItems) {
  fresh();
  int ct = structure("CCO");
  int n = addFeature(PdFeatureNormal, "N", ct, {atom(1), atom(2), atom(3)});
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, n, PdFeatAttrDistance, 1.5), 1);
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, n, PdFeatAttrPassThrough, one(atom(3))), 1);
  struct Case {
    double handedness;
    const char *written;
  };
  // The handedness of a normal is set through the dihedral attribute as an angle but written as a
  // word. Zero falls on the LEFT side together with -90, and 90 gives RIGHT.
  for (Case c : {Case{-90, "LEFT"}, Case{0, "LEFT"}, Case{90, "RIGHT"}}) {
    ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, n, PdFeatAttrDihedral, c.handedness), 1);
    EXPECT_EQ(feature(n), std::string("normal[name=N;kpx=CCO;features=1,2,3;distance=1.500;handedness=") + c.written +
                              ";pass_through=3]\n");
  }
  int e = addFeature(PdFeatureExtension, "E", ct, {atom(1), atom(2), atom(3)});
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, e, PdFeatAttrDistance, 1.0), 1);
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, e, PdFeatAttrAngle, 120.0), 1);
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, e, PdFeatAttrDihedral, 5.0), 1);
  EXPECT_EQ(feature(e), "extension[name=E;kpx=CCO;features=1,2,3;distance=1.000;angle=120.000;dihedral=5.000]\n");
  int l = addFeature(PdFeatureLine, "L", ct, {atom(1), atom(3)});
  double point[3] = {0, 0, 1}, vector[3] = {1, 0, 0};
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, l, PdFeatAttrTargetPoint, point), 1);
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, l, PdFeatAttrTargetVector, vector), 1);
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, l, PdFeatAttrComment, "a;b"), 1);
  // The last argument decides whether the comment is quoted. With 0 the text a;b stands bare,
  // where its semicolon looks like the one between fields; with 1 the quotes keep it in one piece.
  EXPECT_EQ(feature(l, 0),
            "line[name=L;kpx=CCO;features=1,3;target=(0.000,0.000,1.000),(1.000,0.000,0.000);comment=a;b]\n");
  EXPECT_EQ(feature(l, 1),
            "line[name=L;kpx=CCO;features=1,3;target=(0.000,0.000,1.000),(1.000,0.000,0.000);comment=\"a;b\"]\n");
  // Terva weight and colour, which the reader keeps, are written too.
  int o = addFeature(PdFeatureOr, "O", -1, {feat(n)});
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, o, PdFeatAttrTervaWeight, 0.25), 1);
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, o, PdFeatAttrColour, "red"), 1);
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, o, PdFeatAttrScreenDef, "HYD"), 1);
  // Without a structure there is no kpx field, and the feature item is written by its name N, not
  // by its index. The lower-case colour comes out in quotes, while the upper-case screen name is
  // bare.
  EXPECT_EQ(feature(o), "or[name=O;features=N;screen=HYD;terva_weight=0.250;color=\"red\"]\n");
}

TEST_F(Kpx3dGenerateTest, FeatureCallRefusesPendingErrorsAndBadIndexes) {
  fresh();
  int c = addFeature(PdFeatureCentroid, "C", structure("C"), {atom(1)});
  UTL_ERROR_SET("T", "T", "ERROR", "EARLIER", "test");
  capture();
  // An error that is already pending makes the call return NULL before it writes anything. It
  // reports both the old error and its own refusal, and it leaves EARLIER in place, so the first
  // failure is the one the caller still sees.
  EXPECT_EQ(DB_PD_KPX3D_GENERATE_FEATURE(q, c, 1), nullptr);
  EXPECT_EQ(captured(),
            "T-T-ERROR-EARLIER in test\nERROR: DB_PD_KPX3D_GENERATE_FEATURE called with error already set.\n");
  EXPECT_TRUE(UTL_ERROR_IS("EARLIER"));
  UTL_ERROR_CLEAR();
  // The query has a single feature, at index 0, so 1 is the first index past the end. The null
  // query below gives the same code.
  for (int index : {-1, 1, 7}) {
    EXPECT_EQ(refused(DB_PD_KPX3D_GENERATE_FEATURE(q, index, 1)), "(null) Invalid invariant id") << index;
  }
  EXPECT_EQ(refused(DB_PD_KPX3D_GENERATE_FEATURE(nullptr, 0, 1)), "(null) Invalid invariant id");
}

TEST_F(Kpx3dGenerateTest, FeaturesOnTheDefaultAndOnSharedStructures) {
  fresh();
  int ct = structure("H-C");  // written "CH": atom 2 first
  int c1 = addFeature(PdFeatureCentroid, "c1", ct, {atom(1), atom(2)});
  // A distance statement has no kpx field, so its atom numbers can only refer to the default
  // structure. This atom item is what puts CH into the defaults statement, and c1, which stands on
  // the same structure, then needs no kpx field of its own.
  addDistance("D", ct, {atom(1), feat(c1)});
  int other = structure("CCN");
  int p1 = addFeature(PdFeatureCentroid, "p1", other, {atom(1)});
  // Two features on one structure that is not the default: the first writes it as kpx=CCN and the
  // second points back with kpxref=p1. Writing CCN twice would give two structures when the text
  // is read.
  addFeature(PdFeatureCentroid, "p2", other, {atom(3)});
  EXPECT_EQ(generate(),
            "defaults[kpx=CH]\n"
            "centroid[name=c1;features=2,1]\n"
            "centroid[name=p1;kpx=CCN;features=1]\n"
            "centroid[name=p2;kpxref=p1;features=3]\n"
            "distance[name=D;features=2,c1;distance=4.000;tolerance=0.500]\n");
  (void)p1;
}

TEST_F(Kpx3dGenerateTest, FeaturesFollowTheFeaturesTheyName) {
  fresh();
  int ct = structure("CCO");
  // O gets index 0 and A index 1, so writing in index order would put O before the feature it
  // names. The items are added once A exists.
  int o = addFeature(PdFeatureOr, "O", -1, {});
  int a = addFeature(PdFeatureCentroid, "A", ct, {atom(1)});
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, o, PdFeatAttrItems, one(feat(a)), 1), 1);
  EXPECT_EQ(generate(), "centroid[name=A;kpx=CCO;features=1]\nor[name=O;features=A]\n");
  // Connection and pass-through name features the reader needs first too.
  int b = addFeature(PdFeatureCentroid, "B", ct, {atom(2)});
  // O now depends on A through its items and on O2 through its connection, and O2 depends on B.
  // The written order is therefore A, B, O2, O, although the indexes run O, A, B, O2.
  int o2 = addFeature(PdFeatureOr, "O2", -1, {feat(b)});
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, o, PdFeatAttrConnection, o2), 1);
  EXPECT_EQ(generate(),
            "centroid[name=A;kpx=CCO;features=1]\ncentroid[name=B;kpxref=A;features=2]\nor[name=O2;features=B]\n"
            "or[name=O;features=A;connection=O2]\n");
  // Features naming each other.
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, o2, PdFeatAttrItems, one(feat(o)), 1), 1);
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, o, PdFeatAttrConnection, 0), 1);
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, o, PdFeatAttrItems, one(feat(o2)), 1), 1);
  // O2 names O and O names O2, so neither can be written first. The call has to give up with an
  // error instead of going round for ever, and the last trace entry names the public call.
  EXPECT_EQ(DB_PD_KPX3D_GENERATE(q), nullptr);
  EXPECT_STREQ(UTL_ERROR_GET_CODE(), "Cyclic Feature dependencies");
  EXPECT_STREQ(UTL_ERROR_GET_TRACE(UTL_ERROR_GET_TRACE_COUNT() - 1), "DB_PD_KPX3D_GENERATE (3)");
  UTL_ERROR_CLEAR();
}

TEST_F(Kpx3dGenerateTest, WholeQueriesRefuseWhatTheyCannotWrite) {
  fresh();
  int ct0 = structure("CC"), ct1 = structure("CO");
  int a = addFeature(PdFeatureCentroid, "A", ct0, {atom(1)});
  addDistance(nullptr, ct0, {atom(1), atom(2)});
  int s = addSpatialPoint("S", atom(1), ct1);
  // The distance has atom items on CC and the spatial point has one on CO. Both would need their
  // structure as the default, and the text can carry just one.
  EXPECT_EQ(refused(DB_PD_KPX3D_GENERATE(q)), "(null) Too many default KPXs");
  ASSERT_EQ(DB_PD_SET_SPATIAL_ATTR(q, s, PdSpAttrCtIndex, ct0), 1);
  // An atom item the written structure lacks would name another atom.
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, a, PdFeatAttrItems, one(atom(3)), 1), 1);
  // CC has two atoms, so item 3 has no place in the written order.
  EXPECT_EQ(refused(DB_PD_KPX3D_GENERATE(q)), "(null) Atom item not in the written structure");
  // Each refused state is put right before the next one is made, so that every refusal below has
  // one cause.
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, a, PdFeatAttrItems, one(atom(2)), 1), 1);
  // A text holding a double quote ends the quoted text inside it.
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, a, PdFeatAttrComment, "say \"hi\""), 1);
  capture();
  EXPECT_EQ(refused(DB_PD_KPX3D_GENERATE(q)), "(null) Text cannot be written in KPX3D");
  EXPECT_EQ(captured(), "text cannot be written in KPX3D: say \"hi\"\n");
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, a, PdFeatAttrComment, "say hi"), 1);
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, a, PdFeatAttrColour, "BL\"UE"), 1);  // bare, it would open a quote
  capture();
  EXPECT_EQ(refused(DB_PD_KPX3D_GENERATE(q)), "(null) Text cannot be written in KPX3D");
  captured();
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, a, PdFeatAttrColour, "BLUE"), 1);
  // After the refusals the same query can be generated again: the failed calls have not spoilt it,
  // and the cleared errors no longer block the call.
  EXPECT_NE(generate(), "(null)");
  // Records no statement can hold fail with their error, not NULL alone.
  q->spatialConstraints.records[s].type = 9;
  capture();
  // The type was put straight into the record. The message gives the number found, and the error
  // stays pending for a caller who looks at nothing else.
  EXPECT_EQ(refused(DB_PD_KPX3D_GENERATE(q)), "(null) Unknown spatial constraint type");
  EXPECT_EQ(captured(), "unknown spatial constraint type 9\n");
  q->spatialConstraints.records[s].type = PdSpatialPoint;
  // The setter accepts index 7 although A, at index 0, is the one feature there is. The range is
  // checked when the text is written, so the failure shows up in the generator.
  ASSERT_EQ(DB_PD_SET_SPATIAL_ATTR(q, s, PdSpAttrItem, one(feat(7))), 1);
  capture();
  EXPECT_EQ(refused(DB_PD_KPX3D_GENERATE(q)), "(null) Feature id out of range");
  captured();
  ASSERT_EQ(DB_PD_SET_SPATIAL_ATTR(q, s, PdSpAttrItem, one(atom(1))), 1);
  EXPECT_NE(generate(), "(null)");

  UTL_ERROR_SET("T", "T", "ERROR", "EARLIER", "test");
  capture();
  // The query itself could be written at this point, as the check above shows, so only the pending
  // error can be the reason for the NULL.
  EXPECT_EQ(DB_PD_KPX3D_GENERATE(q), nullptr);
  EXPECT_EQ(captured(), "T-T-ERROR-EARLIER in test\nERROR: DB_PD_KPX3D_GENERATE called with error already set.\n");
  EXPECT_TRUE(UTL_ERROR_IS("EARLIER"));
  UTL_ERROR_CLEAR();
}

TEST_F(Kpx3dGenerateTest, NamedLeavesOutUnnamedConstraints) {
  // The text pairs a named spatial point with an unnamed one and adds an unnamed exclusion, so the
  // two calls below must give different results.
  accept(
      "DEFAULTS[KPX=CCCO]CENTROID[NAME=A;ATOMS=1]CENTROID[NAME=B;ATOMS=4]"
      "DISTANCE[NAME=D;FEATURES=A,B;DISTANCE=3;TOLERANCE=1]SPATIAL_POINT[FEATURE=A;POINT=0,0,0;TOLERANCE=1]"
      "SPATIAL_POINT[NAME=S;FEATURE=B;POINT=1,0,0;TOLERANCE=1]EXCLUSION[COORDS=0,0,0]");
  // What the expansion adds: derived distances without names.
  int derived = -1;
  ASSERT_EQ(DB_PD_CREATE_CONSTRAINT(q, PdConstraintDistance, &derived), 1);
  PdItemRef ab[2] = {feat(0), feat(1)};
  ASSERT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, derived, PdConAttrItems, ab, 2), 1);
  ASSERT_EQ(DB_PD_SET_CONSTRAINT_ATTR(q, derived, PdConAttrDerived, 1), 1);
  q->expanded = 1;
  // The structure arrives as the default but is written on A and shared by B through kpxref. No
  // constraint here has an atom item, so no defaults statement is needed.
  const std::string head =
      "centroid[name=A;kpx=CCCO;features=1]\ncentroid[name=B;kpxref=A;features=4]\n"
      "distance[name=D;features=A,B;distance=3.000;tolerance=1.000]\n";
  const std::string named = "spatial_point[name=S;feature=B;point=(1.000,0.000,0.000);tolerance=1.000]\n";
  // The derived distance, the unnamed spatial point and the unnamed exclusion are dropped.
  // Features are written in both forms, since the named constraints refer to them.
  EXPECT_EQ(own(DB_PD_KPX3D_GENERATE_NAMED(q)), head + named);
  // The full text keeps everything, in the order features, distances, spatial points, volumes. The
  // derived distance was created last and so follows D, with zeros for the value and tolerance it
  // was not given.
  EXPECT_EQ(generate(), head + "distance[features=A,B;distance=0.000;tolerance=0.000]\n" +
                            "spatial_point[feature=A;point=(0.000,0.000,0.000);tolerance=1.000]\n" + named +
                            "exclusion[coords=(0.000,0.000,0.000)]\n");
}

TEST_F(Kpx3dGenerateTest, VolumeAndDirectiveItemsWrittenWhenTheyCarryMeaning) {
  accept(
      "CENTROID[NAME=A;KPX=C]CENTROID[NAME=B;KPX=N]CENTROID[NAME=C;KPX=O]"
      "CONTAINING[COORDS=0,0,0;RADIUS=1]CONTAINING[COORDS=0,0,0;RADIUS=1;SAMPLECOUNT=20]"
      "EXCLUSION[NAME=E;COORDS=(1,2,3),(4,5,6);RADIUS=1,2;RATIO=1.5;IGNORE=C,Cl]SURFACE[SURFFILE=\"a b.srf\"]"
      "PARTIAL_MATCH[FEATURES=A,B,C]PARTIAL_MATCH[FEATURES=A,B,C;MIN=2;MAX=2]DEPENDENCY[INDEPENDENT=A;DEPENDENT=C]");
  int open = -1;  // no items, minimum 1, maximum 0
  ASSERT_EQ(DB_PD_CREATE_DIRECTIVE(q, PdDirectivePartialMatch, &open), 1);
  ASSERT_EQ(DB_PD_SET_DIRECTIVE_ATTR(q, open, PdDirAttrMinimum, 1), 1);
  // A ratio this close to 1 counts as 1 and is not written, so an exact comparison in the
  // generator would add a field here. The exclusion's 1.5 is written.
  ASSERT_EQ(DB_PD_SET_VOLUME_ATTR(q, 0, PdVolAttrRatio, 1.00000005), 1);
  ASSERT_EQ(DB_PD_SET_VOLUME_ATTR(q, 2, PdVolAttrSampleCount, 20), 1);  // never written for an exclusion
  // Optional fields appear just where they say something: the first partial match has no bounds,
  // the second has both, and the one without items shows its minimum but neither an empty feature
  // list nor its maximum of 0.
  EXPECT_EQ(generate(),
            "centroid[name=A;kpx=C;features=1]\ncentroid[name=B;kpx=N;features=1]\ncentroid[name=C;kpx=O;features=1]\n"
            "containing[coords=(0.000,0.000,0.000);radius=1.000]\n"
            "containing[coords=(0.000,0.000,0.000);radius=1.000;sampleCount=20]\n"
            "exclusion[name=E;coords=(1.000,2.000,3.000),(4.000,5.000,6.000);radius=1.000,2.000;ratio=1.500;"
            "ignore=C,Cl]\n"
            "surface[surffile=\"a b.srf\"]\n"
            "partial_match[features=A,B,C]\npartial_match[min=2;max=2;features=A,B,C]\n"
            "dependency[independent=A;dependent=C]\npartial_match[min=1]\n");
  // A path the reader would cut at ";" is refused.
  ASSERT_EQ(DB_PD_SET_VOLUME_ATTR(q, 3, PdVolAttrSurfaceFile, "a;b.srf"), 1);
  capture();
  EXPECT_EQ(refused(DB_PD_KPX3D_GENERATE(q)), "(null) Text cannot be written in KPX3D");
  captured();
}

TEST_F(Kpx3dGenerateTest, BinBoundsAreWrittenBesideConstraints) {
  accept("CENTROID[NAME=A;KPX=C]CENTROID[NAME=B;KPX=N]DISTANCE[FEATURES=A,B;DISTANCE=2;TOLERANCE=1]");
  double bounds[2] = {1.5, 4};
  // Bin bounds alone are enough for a defaults statement, even when no default structure is
  // needed, and the distance is still written after them.
  ASSERT_EQ(DB_PD_SET_PHARMACOPHORE_ATTR(q, PdQueryAttrBinBounds, bounds, 2), 1);
  EXPECT_EQ(generate(),
            "defaults[binbounds=1.500,4.000]\ncentroid[name=A;kpx=C;features=1]\ncentroid[name=B;kpx=N;features=1]\n"
            "distance[features=A,B;distance=2.000;tolerance=1.000]\n");
}

// Records the parser does not read yet, built directly.
TEST_F(Kpx3dGenerateTest, SpatialBondsGroupsConnectivityAndMacros) {
  fresh();
  int a = addFeature(PdFeatureCentroid, "A", structure("CC"), {atom(1)});
  // Structure 0 is the CC made for A, the first structure of the fresh query. Sharing it gives B
  // the kpxref in the expected text.
  int b = addFeature(PdFeatureCentroid, "B", 0, {atom(2)});
  addSpatialPoint("s1", feat(a), -1);
  addSpatialPoint("s2", feat(b), -1);
  int ab[2] = {a, b};
  // This call returns 0 on success, unlike the record calls, which return 1. A bound of -1 is not
  // set: 1 and -1 give min_bonds=1 alone.
  ASSERT_EQ(DB_PD_SET_BOND_PATH(q, ab, 2, 1, -1), 0);
  ASSERT_EQ(DB_PD_SET_BOND_PATH(q, ab, 2, -1, -1), 0);  // no bounds: not written
  ASSERT_EQ(DB_PD_SET_BOND_PATH(q, ab + 1, 1, -1, 3), 0);
  // The group is built by hand and linked into q, and the test does not free it. All its parts
  // therefore come from the same UTL_DMEM and UTL_DSTR calls, not from new.
  auto *group = static_cast<PdSpatialGroup *>(UTL_DMEM_CALLOC(1, sizeof(PdSpatialGroup), __FILE__, __LINE__));
  group->name = UTL_DSTR_SAVE("G", __FILE__, __LINE__);
  group->memberCount = 2;
  group->spatialIndexes = static_cast<int *>(UTL_DMEM_CALLOC(2, sizeof(int), __FILE__, __LINE__));
  // The second index keeps the zero from the cleared memory, so the members are 1 and 0 and must
  // be written in that order, as s2,s1.
  group->spatialIndexes[0] = 1;
  group->maxNthev = 2;
  // -1 marks a limit as not set, so min_nthev and max_depth are absent from the text. Zero would
  // not do, and it is what the cleared memory holds.
  group->minNthev = group->maxDepth = -1;
  group->minDepth = 1;
  q->spatialGroups = group;
  q->connectivityPattern = DB_IMPORT_KPX("CCl");
  ASSERT_NE(q->connectivityPattern, nullptr);
  int m = -1, r = -1;
  ASSERT_EQ(DB_PD_CREATE_MACRO(q, "HB", &m), 1);
  // Three ways to write a default: "a b" is quoted because of its space, a null default leaves the
  // bare name Y, and N needs no quotes.
  ASSERT_EQ(DB_PD_SET_MACRO_ATTR(q, m, PdMacroAttrParams, "X", "a b"), 1);
  ASSERT_EQ(DB_PD_SET_MACRO_ATTR(q, m, PdMacroAttrParams, "Y", nullptr), 1);
  ASSERT_EQ(DB_PD_SET_MACRO_ATTR(q, m, PdMacroAttrParams, "Z", "N"), 1);
  ASSERT_EQ(DB_PD_SET_MACRO_ATTR(q, m, PdMacroAttrBody, "CENTROID[NAME=::X::;KPX=C]"), 1);
  ASSERT_EQ(DB_PD_CREATE_MACRO_REF(q, "HB", &r), 1);
  ASSERT_EQ(DB_PD_SET_MACRO_REF_ATTR(q, r, PdMacroRefAttrParams, "X", "Q1"), 1);
  ASSERT_EQ(DB_PD_SET_MACRO_REF_ATTR(q, r, PdMacroRefAttrParams, "Z", "x;y"), 1);
  // A null value in a reference is written as Y="", unlike a null default. The parameters keep the
  // order in which they were set here: X, Z, Y.
  ASSERT_EQ(DB_PD_SET_MACRO_REF_ATTR(q, r, PdMacroRefAttrParams, "Y", nullptr), 1);
  int made = addFeature(PdFeatureCentroid, "Q1", -1, {});
  ASSERT_EQ(DB_PD_SET_FEATURE_ATTR(q, made, PdFeatAttrMacroRef, r), 1);  // stands under its reference
  const std::string points =
      "spatial_point[name=s1;feature=A;point=(0.000,0.000,0.000);tolerance=1.000]\n"
      "spatial_point[name=s2;feature=B;point=(0.000,0.000,0.000);tolerance=1.000]\n";
  // Macros come first and their references next, before the features. The body is copied as it
  // stands between the define and end_define lines, with its ::X:: left unreplaced.
  const std::string head =
      "define::HB[X:\"a b\";Y;Z:N]\nCENTROID[NAME=::X::;KPX=C]\nend_define\n"
      "HB[X=Q1;Z=\"x;y\";Y=\"\"]\n"
      "centroid[name=A;kpx=CC;features=1]\ncentroid[name=B;kpxref=A;features=2]\n" +
      points;
  EXPECT_EQ(generate(), head +
                            "spatial_bond[features=s2;max_bonds=3]spatial_bond[features=s1,s2;min_bonds=1]"
                            "spatial_group[name=G;group=s2,s1;max_nthev=2;min_depth=1]\n"
                            "spatial_connectivity[pattern=\"CCl\"]\n");
  // A member out of range is reported and its statement left out.
  q->spatialBonds->spatialIndexes[0] = 5;
  // The head of the bond list is the newest bond, the one with max_bonds=3, so that one is spoilt
  // and the older bond is still written. Two spatial points exist, which makes 1 the highest valid
  // index.
  group->spatialIndexes[1] = -1;
  capture();
  EXPECT_EQ(generate(), head + "spatial_bond[features=s1,s2;min_bonds=1]spatial_connectivity[pattern=\"CCl\"]\n");
  EXPECT_EQ(captured(),
            "Internal PD error: spatial bond points to spatial feature out of range 5 max: 1\n"
            "Internal PD error: spatial group points to spatial feature out of range -1 max: 1\n");
}

// ---- Round trip ---------------------------------------------------------------------
// A query as text of its own, independent of the generator: records in index
// order, structures by their KPX text, numbers to the written precision.
std::string describe(PdPharmacophore *q, bool reverseBonds) {
  std::string d;
  char buffer[128];
  // Three decimals match the precision of the written text. More would report the rounding done in
  // writing as a difference between the two queries.
  auto num = [&](double v) {
    snprintf(buffer, sizeof buffer, "%.3f ", v);
    d += buffer;
  };
  // Ids are printed unchanged, so the comparison works only for texts whose structures are written
  // in the order they are read and whose features follow the ones they name. Otherwise a correct
  // round trip would renumber them.
  auto items = [&](const PdItemRef *refs, int n) {
    for (int k = 0; k < n; ++k) d += (refs[k].kind == PdRefAtom ? "a" : "f") + std::to_string(refs[k].id) + " ";
  };
  auto kpx = [&](CtTable *ct) {
    char *t = ct != nullptr ? DB_CT_KPX_GENERATE(ct) : nullptr;
    d += std::string("[") + kpxtest::text(t) + "] ";
    UTL_DMEM_FREE(t, __FILE__, __LINE__);
  };
  auto str = [&](const char *s) { d += std::string("<") + kpxtest::text(s) + "> "; };
  // Structures are compared by their text because their indexes may change when the defaults
  // statement goes or structures are shared differently. An index of -1 or out of range is shown
  // as a null structure.
  auto structureOf = [&](int ct) { kpx(ct >= 0 && ct < q->structures.count ? q->structures.records[ct] : nullptr); };
  for (int i = 0; i < q->features.count; ++i) {
    const PdFeature &f = q->features.records[i];
    d += "F" + std::to_string(f.type) + " " + std::to_string(f.featureClass) + " ";
    str(f.name);
    structureOf(f.ctIndex);
    items(f.items, f.itemCount);
    d += std::to_string(f.macroRef) + " " + std::to_string(f.hasTarget) + " ";
    if (f.hasTarget)
      for (double v : f.targetPoint) num(v);
    if (f.targetVector != nullptr)
      for (int k = 0; k < 3; ++k) num(f.targetVector[k]);
    str(f.screenDef);
    d += std::to_string(f.connection) + " " + std::to_string(f.rank) + " " + std::to_string(f.grouped) + " ";
    str(f.comment);
    d += std::to_string(f.segmentSize) + " ";
    num(f.tervaWeight);
    str(f.colour);
    if (f.sharedCt != nullptr) kpx(f.sharedCt->ct);
    // The distance is read through the normal member for every feature type that has geometry. The
    // remaining fields are read only for the type they belong to.
    if (f.geometry != nullptr) {
      num(f.geometry->normal.distance);
      if (f.type == PdFeatureExtension) num(f.geometry->extension.angle), num(f.geometry->extension.dihedral);
      if (f.type == PdFeatureNormal) num(f.geometry->normal.handedness), items(&f.geometry->normal.passThrough, 1);
    }
    d += "\n";
  }
  for (int i = 0; i < q->constraints.count; ++i) {
    const PdConstraint &c = q->constraints.records[i];
    d += "C" + std::to_string(c.type) + " ";
    str(c.name);
    structureOf(c.ctIndex);
    // The number of items follows from the constraint type: a distance in these texts names two
    // and an angle three.
    items(c.items, DB_PD_GET_SUPPORT_FEATURE_COUNT(c.type));
    num(c.value), num(c.tolerance);
    d += "\n";
  }
  for (int i = 0; i < q->spatialConstraints.count; ++i) {
    const PdSpatialConstraint &s = q->spatialConstraints.records[i];
    d += "S" + std::to_string(s.type) + " ";
    str(s.name);
    structureOf(s.ctIndex);
    items(&s.item, 1);
    for (const double *v : {s.point, s.vector, s.connectionPoint})
      for (int k = 0; k < 3; ++k) num(v[k]);
    num(s.angle), num(s.twist), num(s.tolerance), num(s.radius);
    d += "\n";
  }
  for (int i = 0; i < q->volumeConstraints.count; ++i) {
    const PdVolumeConstraint &v = q->volumeConstraints.records[i];
    d += "V" + std::to_string(v.type) + " ";
    str(v.name);
    // Coordinates lie in one flat array, three numbers to a point.
    for (int k = 0; k < 3 * v.coordinateCount; ++k) num(v.coordinates[k]);
    for (int k = 0; k < v.radiusCount; ++k) num(v.radii[k]);
    str(v.surfaceFile);
    num(v.ratio);
    d += std::to_string(v.includeFlag) + " ";
    for (int k = 0; k < v.elementCount; ++k) d += std::to_string(v.elements[k]) + " ";
    d += std::to_string(v.sampleCount) + "\n";
  }
  for (int i = 0; i < q->directives.count; ++i) {
    const PdDirective &r = q->directives.records[i];
    d += "D" + std::to_string(r.type) + " " + std::to_string(r.minimum) + " " + std::to_string(r.maximum) + " ";
    for (int k = 0; k < r.itemCount; ++k) d += std::to_string(r.items[k]) + " ";
    d += "\n";
  }
  for (int i = 0; i < q->macros.count; ++i) {
    const PdMacro &m = q->macros.records[i];
    d += "M";
    str(m.name);
    // A null default prints differently from an empty one, so a parameter that gains or loses its
    // default is noticed.
    for (int k = 0; k < m.paramCount; ++k) str(m.paramNames[k]), str(m.paramDefaults[k]);
    str(m.body);
    d += "\n";
  }
  for (int i = 0; i < q->macroRefs.count; ++i) {
    const PdMacroRef &r = q->macroRefs.records[i];
    d += "R";
    str(r.macroName);
    for (int k = 0; k < r.paramCount; ++k) str(r.paramNames[k]), str(r.paramValues[k]);
    d += "\n";
  }
  // Bonds are gathered before they are added, so that their order can be turned round as a whole.
  // Reading one generated text reverses the list, and reversing it here makes it match the first
  // query again; groups keep their order and need no such step.
  std::vector<std::string> bonds;
  for (const PdSpatialBond *b = q->spatialBonds; b != nullptr; b = b->next) {
    std::string s = "B" + std::to_string(b->minBonds) + " " + std::to_string(b->maxBonds) + " ";
    for (int k = 0; k < b->memberCount; ++k)
      s += std::to_string(b->spatialIndexes[k]) + "/" + std::to_string(b->featureIndexes[k]) + " ";
    bonds.push_back(s + "\n");
  }
  if (reverseBonds) std::reverse(bonds.begin(), bonds.end());
  for (const std::string &b : bonds) d += b;
  for (const PdSpatialGroup *g = q->spatialGroups; g != nullptr; g = g->next) {
    d += "G";
    str(g->name);
    for (int v : {g->maxNthev, g->minNthev, g->maxDepth, g->minDepth}) d += std::to_string(v) + " ";
    for (int k = 0; k < g->memberCount; ++k) d += std::to_string(g->spatialIndexes[k]) + " ";
    d += "\n";
  }
  if (q->connectivityPattern != nullptr) kpx(q->connectivityPattern);
  // Only the number of bin bounds is compared here; their values are covered by the comparison of
  // the two generated texts.
  d += std::to_string(q->binBoundCount);
  return d;
}

// The text with its spatial bond statements sorted: they are written from the
// newest-first list, so each reading and writing reverses their order.
std::string withBondsSorted(const std::string &text) {
  static const std::string kBond = "spatial_bond[";
  std::vector<std::string> bonds;
  std::string rest;
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, kBond.size(), kBond) == 0) {
      const size_t end = text.find(']', at);
      bonds.push_back(text.substr(at, end + 1 - at));
      // The marker holds the statement's place, so the rest of the text stays in its order and a
      // difference there still shows.
      rest += '\x01';
      at = end + 1;
    } else {
      rest += text[at++];
    }
  }
  std::sort(bonds.begin(), bonds.end());
  std::string out;
  size_t next = 0;
  // The first marker gets the first bond in sorted order, and so on. There is one marker for each
  // bond taken out, so next stays within the list as long as the text has no such byte of its own.
  for (char c : rest) out += c == '\x01' ? bonds[next++] : std::string(1, c);
  return out;
}

TEST_F(Kpx3dGenerateTest, GeneratedTextsReadBackToTheSameQuery) {
  // Every statement kind the parser reads.
  static const char *const kTexts[] = {
      "DEFAULTS[KPX=C[1]:CH:CH:CH:CH:CH:@1CC(=O)N]"
      "CENTROID[NAME=R;ATOMS=1,2,3,4,5,6;SCREEN=ARO;TARGET=(1,2,3);COMMENT=\"Ring; Centre ]\"]"
      "EXTENSION[NAME=E;ATOMS=7,8,9;DISTANCE=1.5;ANGLE=120]TETRAHEDRAL[NAME=T;ATOMS=1,2,3,4;DISTANCE=1]"
      "NORMAL[NAME=N;ATOMS=1,3,5;DISTANCE=2;HANDEDNESS=LEFT;PASS_THROUGH=R]"
      "LINE[NAME=L;FEATURES=R,E;TARGET=(0,0,0),(1,0,0)]PLANE[NAME=P;ATOMS=1,2,3]"
      "CENTER_OF_MASS[NAME=M;ATOMS=7,8;TERVA_WEIGHT=-2.5]FRAGMENT[NAME=F;KPX=CCO]"
      "DISTANCE[NAME=D1;FEATURES=R,E;DISTANCE=3.5;TOLERANCE=0.5]ANGLE[FEATURES=R,E,M;ANGLE=90;DEVIATION=10]"
      "DISTANCE[FEATURES=1,9;DISTANCE=4;TOLERANCE=1]"
      "SPATIAL_POINT[NAME=SP;FEATURE=R;POINT=1,2,3;TOLERANCE=0.5]"
      "SPATIAL_LINE[NAME=SL;FEATURE=L;POINT=0,0,0;VECTOR=0,0,1;ANGLE=-30;TOLERANCE=1]"
      "SPATIAL_PLANE[NAME=SPL;FEATURE=P;POINT=0,0,0;VECTOR=0,1,0;TOLERANCE=1]"
      "TORUS[NAME=TO;FEATURE=9;POINT=0,0,0;VECTOR=1,0,0;RADIUS=2;TOLERANCE=0.5]"
      "SPATIAL_CAP[NAME=SC;FEATURE=M;POINT=1,2,3;VECTOR=0,0,1;CONNECTION_POINT=0,0,0;BEND=-30;TWIST=10;TOLERANCE=1]"
      "EXCLUSION[NAME=X;COORDS=(1,2,3),(4,5,6);RADIUS=1.5;RATIO=1.5;IGNORE=C,N]"
      "CONTAINING[COORDS=(0,0,0);RADIUS=2;SAMPLECOUNT=20;INCLUDE=O]SURFACE[NAME=SF;SURFFILE=\"dir/a b.srf\"]"
      "DEPENDENCY[INDEPENDENT=R;DEPENDENT=E]PARTIAL_MATCH[FEATURES=R,E,M;MIN=2]",
      // OR features with members, connection, rules and segments; mixed-case comments and colours.
      "CENTROID[NAME=O_A;KPX=CCO;COMMENT=\"Donor, weak\";COLOR=\"Dark blue\"]CENTROID[NAME=O_B;KPX=CCN]"
      "CENTROID[NAME=Q_A;KPX=C;COLOR=green]OR[NAME=Q;FEATURES=Q_A;TARGET=(1,1,1)]"
      "OR[NAME=O;FEATURES=O_A+O_B;CONNECTION=Q;RULES=B,A;SEGMENT_SIZE=3;SEGMENT_RULES=A;SEGMENT_EXCLUDE_KPX=CCl]"
      "OR[NAME=S;FEATURES=O_A,O_B;SCREEN=ORS]",
      // Spatial bonds (read back newest first), spatial groups and the connectivity pattern.
      "DEFAULTS[KPX=CCO]CENTROID[NAME=A;KPX=C]CENTROID[NAME=B;KPX=N]"
      "SPATIAL_POINT[NAME=S1;POINT=0,0,0;TOLERANCE=1;FEATURE=A]SPATIAL_POINT[NAME=S2;POINT=1,0,0;TOLERANCE=1;FEATURE=B]"
      "SPATIAL_BOND[FEATURES=S2,S1;MIN_BONDS=2]SPATIAL_BOND[FEATURES=S1;MAX_BONDS=4]"
      "SPATIAL_GROUP[NAME=g;GROUP=\"S1,S2\";MAX_NTHEV=3;MIN_DEPTH=1]SPATIAL_GROUP[NAME=h;GROUP=S2]"
      "SPATIAL_CONNECTIVITY[PATTERN=CCN]",
      // A macro with a default, and references to it with and without a value.
      "DEFINE::D[N;K:C]CENTROID[NAME=::N::_A;KPX=::K::CO]CENTROID[NAME=::N::_B;KPX=::K::N]"
      "OR[NAME=::N::;FEATURES=::N::_A,::N::_B]end_define D[N=X]D[N=Y;K=S]",
      // A screen definition: bin bounds instead of 3D-query options.
      "DEFAULTS[KPX=C[1]:CH:N:CH:CH:CH:@1;BINBOUNDS=1.5,2,3]CENTROID[NAME=A;COMMENT=lower]",
  };
  for (const char *text : kTexts) {
    SCOPED_TRACE(text);
    accept(text);
    // The description has to be taken before the second accept(), which puts the reread query into
    // q.
    std::string first = describe(q, false);
    std::string written = generate();
    // A failed generation would give "(null)", which must not be handed to the parser as if it
    // were a query.
    ASSERT_NE(written, "(null)");
    ASSERT_GT(written.size(), 0u);
    accept(written.c_str());
    EXPECT_EQ(describe(q, true), first) << written;
    // Generating from the reread query must give the same text again, so writing settles after one
    // pass. The bonds are sorted on both sides because their order flips with each pass.
    EXPECT_EQ(withBondsSorted(generate()), withBondsSorted(written));
  }
}

}  // namespace
