// KPX3D feature and constraint statements: derived item lists, defaults, OR
// members and their ranks and segments, constraint types from their items,
// and the refusals of faulty items.
#include <gtest/gtest.h>

#include <string>

#include "kpxchem.h"
#include "kpx3d_test_support.h"

namespace {

using kpxtest::text;
using Kpx3dStatementTest = kpxtest::Kpx3dTest;

using Items = std::vector<std::pair<int, int>>;

// X_A, X_B and Y become features 0, 1 and 2 with structures of their own, and an OR added after
// them is feature 3. For an OR named X, the rules A and B mean X_A and X_B.
const char kMembers[] = "CENTROID[NAME=X_A;KPX=C]CENTROID[NAME=X_B;KPX=N]CENTROID[NAME=Y;KPX=O]";

TEST_F(Kpx3dStatementTest, FeaturesWithoutAListTakeEveryAtomOfTheirStructure) {
  // c brings its own CCO. m has no KPX and falls back on the DEFAULTS structure, which was read
  // second and so has index 1.
  accept("CENTROID[NAME=c;KPX=CCO;COLOR=red]DEFAULTS[KPX=CN]CENTER_OF_MASS[NAME=m;COLOR=\"blue\"]");
  // Atom items have kind 1 and ids that count from 1, unlike feature ids, which count from 0.
  EXPECT_EQ(items(0), (Items{{1, 1}, {1, 2}, {1, 3}}));
  EXPECT_EQ(feature(0).ctIndex, 0);
  // A feature that no OR has ranked starts with rank 1.
  EXPECT_EQ(feature(0).rank, 1);
  EXPECT_EQ(items(1), (Items{{1, 1}, {1, 2}}));  // the default structure
  EXPECT_EQ(feature(1).ctIndex, 1);
  EXPECT_STREQ(feature(0).colour, "RED");
  EXPECT_STREQ(q->auxText, "RED");  // the first colour only
}

TEST_F(Kpx3dStatementTest, ExtensionAndNormalTakeTheirDefaults) {
  // E is feature 0, N feature 1 and L feature 2. E gives a distance and leaves out both angles. N
  // shows that a NORMAL may have distance 0, and L sets what N leaves to the default.
  accept(
      "EXTENSION[NAME=E;KPX=CCO;ATOMS=1,2,3;DISTANCE=1.5]NORMAL[NAME=N;KPX=CCO;DISTANCE=0]"
      "NORMAL[NAME=L;KPX=CCO;DISTANCE=2;HANDEDNESS=left;PASS_THROUGH=E]");
  const PdExtensionGeometry &e = feature(0).geometry->extension;
  EXPECT_EQ(e.distance, 1.5);
  EXPECT_EQ(e.angle, 180.0);
  EXPECT_EQ(e.dihedral, 0.0);
  // Handedness is held as a signed angle: 90 when it is not given, -90 for left.
  EXPECT_EQ(feature(1).geometry->normal.handedness, 90.0);
  EXPECT_EQ(feature(2).geometry->normal.handedness, -90.0);
  // The name in PASS_THROUGH is resolved while reading, so the geometry holds the kind and the
  // index of E and not its name.
  EXPECT_EQ(feature(2).geometry->normal.passThrough.kind, PdRefFeature);
  EXPECT_EQ(feature(2).geometry->normal.passThrough.id, 0);
}

TEST_F(Kpx3dStatementTest, OrRulesRankTheNamedMembersInListOrder) {
  std::string kpx3d = std::string(kMembers) + "OR[NAME=X;FEATURES=X_A,X_B+Y;RULES=B,A]";
  accept(kpx3d.c_str());
  EXPECT_EQ(feature(1).rank, 1);
  EXPECT_EQ(feature(0).rank, 2);
  // The rules do not name Y, so its rank drops to 0, but it stays in the query. An OR that ends a
  // macro expansion removes such members instead.
  EXPECT_EQ(feature(2).rank, 0);
  // Ranking touches the members. The OR itself keeps the initial rank 1.
  EXPECT_EQ(feature(3).rank, 1);
  // The OR takes its class from its members: centroids are points, so it is a point too.
  EXPECT_EQ(feature(3).featureClass, PdClassPoint);
  EXPECT_EQ(feature(2).grouped, 1);  // named after a "+"
  EXPECT_EQ(feature(1).grouped, 0);
}

TEST_F(Kpx3dStatementTest, SegmentExcludeStructureIsSharedWithTheSegmentMembers) {
  // The segment consists of the members named in SEGMENT_RULES, X_A and X_B. Y is in the OR but
  // outside the segment, which makes it the counterexample for each property checked below.
  std::string kpx3d =
      std::string(kMembers) + "OR[NAME=X;FEATURES=X_A,X_B,Y;SEGMENT_SIZE=2;SEGMENT_RULES=A,B;SEGMENT_EXCLUDE_KPX=CC]";
  accept(kpx3d.c_str());
  PdSharedCt *shared = feature(3).sharedCt;
  ASSERT_NE(shared, nullptr);
  // The three holders are the OR, X_A and X_B. They share one record by pointer, so the count has
  // to match the number of holders for it to be released once, with the last of them.
  EXPECT_EQ(shared->refCount, 3);
  EXPECT_EQ(feature(0).sharedCt, shared);
  EXPECT_EQ(feature(1).sharedCt, shared);
  EXPECT_EQ(feature(2).sharedCt, nullptr);
  EXPECT_EQ(feature(0).segmentSize, 2);
  // The segment size is copied to the members of the segment, and 0 marks a feature outside it.
  EXPECT_EQ(feature(2).segmentSize, 0);
  EXPECT_EQ(q->structures.count, 3);  // the excluded structure is not one of the query's
}

TEST_F(Kpx3dStatementTest, OrOfLineFeaturesTakesATargetWithAVector) {
  // O names its members before the target and P after it. While P's target is read the class of
  // the OR is not yet known, so a target with both a point and a vector has to be accepted in
  // either order. For a centroid, whose class is known, the same six numbers are refused.
  accept(
      "LINE[NAME=L1;KPX=CC;ATOMS=1,2]LINE[NAME=L2;KPX=CC;ATOMS=1,2]"
      "OR[NAME=O;FEATURES=L1,L2;TARGET=(0,0,0),(0,0,1)]OR[NAME=P;TARGET=(0,0,0),(0,0,1);FEATURES=L1,L2]");
  EXPECT_EQ(feature(2).featureClass, PdClassLine);
  EXPECT_EQ(feature(3).hasTarget, 1);
}

TEST_F(Kpx3dStatementTest, FaultyFeaturesAreRefusedWhereTheFaultIs) {
  // A fault is marked as soon as it can be known. A wrong keyword is marked in front of it, a
  // repeated one right after it, and a list of the wrong length after the list, as with three
  // atoms for a TETRAHEDRAL. What is missing altogether, such as a name or a distance, shows up at
  // the closing "]". The lists 3,1 and 1,3 over a structure of two atoms prove that the check
  // covers each id and not just the first or the last.
  struct Case {
    const char *text, *expected;
  } cases[] = {
      {"PLANE[NAME=P;KPX=CC]",
       "The KPX referenced by a Plane Feature must contain at least 3 atoms | PLANE[NAME=P;KPX=CC****Error****]"},
      {"CENTROID[NAME=c;KPX=CC;FEATURES=3,1]",
       "Atom Id used as a feature exceeds atom count in KPX | CENTROID[NAME=c;KPX=CC;FEATURES=3,1****Error****]"},
      {"CENTROID[NAME=c;KPX=CC;FEATURES=1,3]",
       "Atom Id used as a feature exceeds atom count in KPX | CENTROID[NAME=c;KPX=CC;FEATURES=1,3****Error****]"},
      {"CENTROID[NAMES=A]", "Expected an \"=\" after the NAME keyword | CENTROID[NAME****Error****S=A]"},
      {"CENTROID[NAME=A;KPX=C;NAME=B]",
       "Name is specified twice in a feature definition | CENTROID[NAME=A;KPX=C;NAME****Error****=B]"},
      {"CENTROID[NAME=A;KPX=C]CENTROID[NAME=a;KPX=C]",
       "Duplicate feature name encountered | CENTROID[NAME=A;KPX=C]CENTROID[NAME=a****Error****;KPX=C]"},
      {"CENTROID[NAME=A;KPXREF=B]", "Invalid feature name in KPXREF | CENTROID[NAME=A;KPXREF=B****Error****]"},
      {"CENTROID[NAME=A;KPX=C;KPXREF=A]",
       "KpxRef and Kpx cannot both be specified in a feature definition | "
       "CENTROID[NAME=A;KPX=C;KPXREF****Error****=A]"},
      {"TETRAHEDRAL[NAME=T;KPX=CCCCC;SCREEN=S]",
       "Expected a Tetrahedral Feature keyword | TETRAHEDRAL[NAME=T;KPX=CCCCC;****Error****SCREEN=S]"},
      {"TETRAHEDRAL[NAME=T;KPX=CCCCC;ATOMS=1,2,3;DISTANCE=1]",
       "Tetrahedral features require exactly 4 features/atoms | "
       "TETRAHEDRAL[NAME=T;KPX=CCCCC;ATOMS=1,2,3****Error****;DISTANCE=1]"},
      {"EXTENSION[NAME=E;KPX=CCC;ATOMS=1,2,3]",
       "Distance not specified for an Extension feature | EXTENSION[NAME=E;KPX=CCC;ATOMS=1,2,3****Error****]"},
      {"CENTROID[NAME=A;ATOMS=1]",
       "KPX required if atoms are used to define the feature | CENTROID[NAME=A;ATOMS=1****Error****]"},
      {"CENTROID[NAME=A]", "Either features or KPX required for a Centroid feature | CENTROID[NAME=A****Error****]"},
      {"CENTROID[KPX=C]", "Name not specified for a feature | CENTROID[KPX=C****Error****]"},
      {"CENTROID[NAME=A;KPX=C",
       "KPX/3D ended in the middle of a feature definition | CENTROID[NAME=A;KPX=C****Error****"},
      {"CENTROID[NAME=A;KPX=C;TARGET=1,2,3,0,0,1]",
       "Expected a point target value, but found a line or plane target | "
       "CENTROID[NAME=A;KPX=C;TARGET=1,2,3,0,0,1****Error****]"},
      {"CENTROID[NAME=A;KPX=C]LINE[NAME=L;FEATURES=A,A,A]",
       "Line features require exactly 2 features/atoms | "
       "CENTROID[NAME=A;KPX=C]LINE[NAME=L;FEATURES=A,A,A****Error****]"},
      {"CENTROID[NAME=A;KPX=C]OR[NAME=O;FEATURES=A;RULES=Z]",
       "Referenced feature Z is not defined\n | CENTROID[NAME=A;KPX=C]OR[NAME=O;FEATURES=A;RULES=Z****Error****]"},
      {"CENTROID[NAME=A;KPX=C]OR[NAME=O;FEATURES=1]",
       "OR Features cannot be based on atom Id references | CENTROID[NAME=A;KPX=C]OR[NAME=O;FEATURES=1****Error****]"},
      {"CENTROID[NAME=A;KPX=CC]LINE[NAME=L;KPX=CC;ATOMS=1,2]OR[NAME=O;FEATURES=A,L]",
       "Mixed class features used in OR Feature definition | "
       "CENTROID[NAME=A;KPX=CC]LINE[NAME=L;KPX=CC;ATOMS=1,2]OR[NAME=O;FEATURES=A,L****Error****]"},
      {"CENTROID[NAME=A;KPX=C]OR[NAME=O;FEATURES=A;SEGMENT_SIZE=2]",
       "SEGMENT_SIZE specified without SEGMENT_RULES in an OR feature | "
       "CENTROID[NAME=A;KPX=C]OR[NAME=O;FEATURES=A;SEGMENT_SIZE=2****Error****]"},
      {"CENTROID[NAME=A;KPX=C;COMMENT=]",
       "Expected a quoted string for a comment | CENTROID[NAME=A;KPX=C;COMMENT=****Error****]"},
      {"CENTROID[NAME=A;KPX=C;X=1]", "Expected a Centroid Feature keyword | CENTROID[NAME=A;KPX=C;****Error****X=1]"},
      {"CENTROID[NAME=A;KPX=C,X]",
       "Expected a \";\" or a \"]\" in a feature definition | CENTROID[NAME=A;KPX=C****Error****,X]"},
  };
  // The input is added to a failure, because the expected texts alone do not tell which case went
  // wrong.
  for (const Case &c : cases) EXPECT_EQ(refusal(c.text), c.expected) << c.text;
}

TEST_F(Kpx3dStatementTest, DirectivesNameFeatures) {
  const char kThree[] = "CENTROID[NAME=A;KPX=C]CENTROID[NAME=B;KPX=N]CENTROID[NAME=C;KPX=O]";
  // Capturing starts before the text is read, as the warning is written while the directive is
  // being parsed.
  capture();
  accept((std::string(kThree) + "PARTIAL_MATCH[FEATURES=A,B,C;MAX=5]").c_str());
  EXPECT_EQ(captured(),
            "MAX (5) greater than number of features (3) in a Partial_Match Directive.\nSetting MAX to 3\n");
  ASSERT_EQ(q->directives.count, 1);
  // MAX=5 over three features is lowered to 3 with a warning and not refused. MIN was not given
  // and becomes 1.
  EXPECT_EQ(q->directives.records[0].maximum, 3);
  EXPECT_EQ(q->directives.records[0].minimum, 1);
  accept((std::string(kThree) + "PARTIAL_MATCH[FEATURES=A,B,C;MIN=3]").c_str());
  EXPECT_EQ(q->directives.records[0].type, 0);  // asks for every feature: removed
  // A DEPENDENCY names its two sides by separate keywords and needs no MIN or MAX.
  accept((std::string(kThree) + "DEPENDENCY[INDEPENDENT=A;DEPENDENT=C]").c_str());
  EXPECT_EQ(q->directives.records[0].type, PdDirectiveDependency);
}

// Three points with indexes 0, 1 and 2: two of them suffice for a distance and three for an angle.
const char kPoints[] = "CENTROID[NAME=A;KPX=C]CENTROID[NAME=B;KPX=N]CENTROID[NAME=C;KPX=O]";

TEST_F(Kpx3dStatementTest, ConstraintsTakeTheirTypeFromTheirItems) {
  // The statements name no subtype. Two points make a point-to-point distance, and three points an
  // angle. DISTANCE=0 is valid, whereas a tolerance of 0 is refused.
  accept((std::string(kPoints) +
          "DISTANCE[NAME=D;FEATURES=A,B;DISTANCE=0;TOLERANCE=0.5]ANGLE[NAME=G;FEATURES=A,B,C;ANGLE=90;DEVIATION=5]")
             .c_str());
  const PdConstraint &d = q->constraints.records[0];
  EXPECT_EQ(d.type, PdConstraintDistPointPoint);
  EXPECT_EQ(d.value, 0.0);
  EXPECT_EQ(d.tolerance, 0.5);
  EXPECT_EQ(d.items[1].kind, PdRefFeature);
  EXPECT_EQ(d.items[1].id, 1);
  const PdConstraint &g = q->constraints.records[1];
  EXPECT_EQ(g.type, PdConstraintAngle3Points);
  EXPECT_EQ(g.value, 90.0);
  // DEVIATION is another word for TOLERANCE and fills the same field, which is why giving both
  // counts as giving the tolerance twice.
  EXPECT_EQ(g.tolerance, 5.0);
  // This puts another query in q. The references d and g belong to the previous one and must not
  // be read from here on.
  accept("DEFAULTS[KPX=CCO]DISTANCE[NAME=D;FEATURES=1,3;DISTANCE=2.5;TOLERANCE=1]");
  // Constraints on atoms need a structure to count in, here the default one at index 0. The id 3
  // is the atom number as written, counted from 1.
  EXPECT_EQ(q->constraints.records[0].ctIndex, 0);
  EXPECT_EQ(q->constraints.records[0].items[1].id, 3);
}

TEST_F(Kpx3dStatementTest, FaultyConstraintsAreRefused) {
  const std::string p = kPoints;
  // The texts are joined at run time from the shared prefix, so the struct owns a string and not a
  // pointer to a temporary.
  struct Case {
    std::string text;
    const char *expected;
  } cases[] = {
      {p + "DISTANCE[NAME=D;FEATURES=A,B;DISTANCE=1;DEVIATION=1;TOLERANCE=1]",
       "Tolerance is specified twice in a Distance Constraint definition"},
      {p + "DISTANCE[NAME=D;FEATURES=A,B;DISTANCE=1;TOLERANCE=0]",
       "Expected a positive number for a TOLERANCE= specification"},
      {p + "DISTANCE[NAME=D;FEATURES=A,B,C;DISTANCE=1;TOLERANCE=1]", "Invalid features for defining this constraint"},
      {p + "DISTANCE[NAME=D;FEATURES=A,B;DISTANCE=-1;TOLERANCE=1]",
       "Expected a positive number for a DISTANCE/ANGLE specification"},
      {p + "DISTANCE[NAME=D;FEATURES=A,B;TOLERANCE=1]", "Distance not defined for a Distance Constraint"},
      {p + "ANGLE[NAME=G;FEATURES=A,B,C;ANGLE=1]", "Tolerance not defined for an Angle Constraint"},
      {p + "ANGLE[NAME=G;ANGLE=1;TOLERANCE=1]", "Features not specified for an Angle Constraint"},
      {p + "ANGLE[NAME=G;DISTANCE=1]", "Expected an Angle Constraint keyword"},
      {p + "DISTANCE[NAME=D;FEATURES=A,Z]", "Referenced Feature is not defined"},
      {"DISTANCE[NAME=D;FEATURES=1,2]", "Atom Id used as a feature, but KPX not defined"},
      {"DEFAULTS[KPX=CC]DISTANCE[NAME=D;FEATURES=1,3]", "Atom Id used as a feature exceeds atom count in KPX"},
      {"DEFAULTS[BINBOUNDS=1,2]DISTANCE[NAME=D]", "3D Query options and screen-definition options both found"},
      {p + "DISTANCE[NAME=D;FEATURES=A,B;DISTANCE=1", "KPX/3D ended in the middle of a Distance Constraint definition"},
  };
  for (const Case &c : cases) {
    // The result is dropped on purpose: the call leaves the message behind, and this table
    // compares just that. The check after the loop covers the position of the mark for one case.
    refusal(c.text.c_str());
    EXPECT_EQ(text(message), c.expected) << c.text;
  }
  // A number outside its range is marked in front of the number, although it has to be read before
  // it can be judged.
  EXPECT_EQ(refusal((p + "DISTANCE[NAME=D;FEATURES=A,B;DISTANCE=1;TOLERANCE=0]").c_str()),
            "Expected a positive number for a TOLERANCE= specification | " + p +
                "DISTANCE[NAME=D;FEATURES=A,B;DISTANCE=1;TOLERANCE=****Error****0]");
}

TEST_F(Kpx3dStatementTest, SpatialConstraintsStoreTheirItemsAndDefaults) {
  // A is feature 0 with structure 0, so the DEFAULTS structure gets index 1. The cap and the torus
  // lie on the feature and the point on an atom, which covers both kinds of item.
  accept(
      "CENTROID[NAME=A;KPX=C]SPATIAL_CAP[NAME=S;POINT=1,2,3;VECTOR=0,0,1;CONNECTION_POINT=0,0,0;BEND=-30;"
      "TOLERANCE=0.5;FEATURE=A]TORUS[NAME=T;POINT=0,0,0;VECTOR=0,0,1;RADIUS=2;TOLERANCE=1;FEATURE=A]"
      "DEFAULTS[KPX=CCO]SPATIAL_POINT[NAME=P;POINT=(3,4,0);TOLERANCE=0.25;FEATURE=3]");
  const PdSpatialConstraint &c = q->spatialConstraints.records[0];
  EXPECT_EQ(c.type, PdSpatialCap);
  // A negative bend is stored as its equivalent in a full turn: -30 + 360 = 330. Code that reads
  // the angle will not meet the sign that was typed.
  EXPECT_EQ(c.angle, 330.0);
  // The twist was not given and defaults to 0.
  EXPECT_EQ(c.twist, 0.0);
  EXPECT_EQ(c.tolerance, 0.5);
  EXPECT_EQ(c.item.kind, PdRefFeature);
  EXPECT_EQ(q->spatialConstraints.records[1].radius, 2.0);
  const PdSpatialConstraint &p = q->spatialConstraints.records[2];
  EXPECT_EQ(p.item.kind, PdRefAtom);
  EXPECT_EQ(p.item.id, 3);
  // The index of the structure matters for an atom item, because atom 3 has a meaning only within
  // one structure.
  EXPECT_EQ(p.ctIndex, 1);
  // The point was written in parentheses, while the others in this text are bare. Both forms are
  // read alike.
  EXPECT_EQ(p.point[1], 4.0);
}

TEST_F(Kpx3dStatementTest, FaultySpatialConstraintsAreRefused) {
  // A is a centroid and so a point feature, which is what makes the SPATIAL_LINE case fail.
  const std::string a = "CENTROID[NAME=A;KPX=C]";
  struct Case {
    std::string text;
    const char *expected;
  } cases[] = {
      {a + "SPATIAL_POINT[NAME=P;POINT=0,0,0;TOLERANCE=0;FEATURE=A]",
       "Expected a positive tolerance | "
       "CENTROID[NAME=A;KPX=C]SPATIAL_POINT[NAME=P;POINT=0,0,0;TOLERANCE=****Error****0;"
       "FEATURE=A]"},
      {a + "TORUS[NAME=T;POINT=0,0,0;VECTOR=0,0,1;TOLERANCE=1;FEATURE=A]",
       "RADIUS not defined for a Torus Constraint | CENTROID[NAME=A;KPX=C]TORUS[NAME=T;POINT=0,0,0;VECTOR=0,0,1;"
       "TOLERANCE=1;FEATURE=A****Error****]"},
      {a + "SPATIAL_LINE[NAME=L;POINT=0,0,0;VECTOR=0,0,1;TOLERANCE=1;FEATURE=A]",
       "Only line class features can be used with a SPATIAL_LINE Constraint | "
       "CENTROID[NAME=A;KPX=C]SPATIAL_LINE[NAME=L;"
       "POINT=0,0,0;VECTOR=0,0,1;TOLERANCE=1;FEATURE=A****Error****]"},
      {a + "SPATIAL_CAP[NAME=S;POINT=0,0,0;VECTOR=0,0,1;TOLERANCE=1;FEATURE=A]",
       "CONNECTION_POINT not defined for a Spatial_cap Constraint | CENTROID[NAME=A;KPX=C]SPATIAL_CAP[NAME=S;"
       "POINT=0,0,0;VECTOR=0,0,1;TOLERANCE=1;FEATURE=A****Error****]"},
      {a + "SPATIAL_POINT[NAME=P;POINT=0,0,0;POINT=1,1,1]",
       "POINT is specified twice in a Spatial_Point Constraint definition | CENTROID[NAME=A;KPX=C]SPATIAL_POINT[NAME=P;"
       "POINT=0,0,0;POINT****Error****=1,1,1]"},
      {a + "SPATIAL_POINT[NAME=P;VECTOR=0,0,1]",
       "Expected a Spatial_Point Constraint keyword | CENTROID[NAME=A;KPX=C]SPATIAL_POINT[NAME=P;****Error****"
       "VECTOR=0,0,1]"},
  };
  // The whole result is compared, message and mark. Needs that differ by type, such as RADIUS for
  // a torus or CONNECTION_POINT for a cap, are checked at the closing "]", when it is certain that
  // the keyword will not follow. A keyword foreign to the type, such as VECTOR in a SPATIAL_POINT,
  // stops the reading at once.
  for (const Case &c : cases) EXPECT_EQ(refusal(c.text.c_str()), c.expected) << c.text;
}

}  // namespace
