// Report level and Log, structure names and texts, inner distances, reading
// structures, the dihedral and the planarity test.
#include "tprof_fixture.h"

namespace tproftest {
namespace {

using TprofUtlTest = TprofTest;

TEST_F(TprofUtlTest, LogWritesUpToTheReportLevelOnly) {
  // A message is written when its level is not above the report level: at 0 the level 1 text is
  // dropped, and at -1 even level 0 is silent.
  SetReportLevel(0);
  capture();
  Log(1, "quiet %d\n", 1);
  Log(0, "loud %d\n", 0);
  EXPECT_EQ(captured(), "loud 0\n");
  // The call returns the level just set, not the 0 that was in force before.
  EXPECT_EQ(SetReportLevel(-1), -1);
  capture();
  Log(0, "none\n");
  EXPECT_EQ(captured(), "");
  EXPECT_EQ(GetReportLevel(), -1);
}

TEST_F(TprofUtlTest, DihedralIsSignedAndZeroWhenUndefined) {
  struct Case {
    std::vector<double> p;
    double expected;
  } cases[] = {
      {{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1}, M_PI / 2},
      {{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, -1, 1}, -M_PI / 2},
      {{0, 0, -1, 0, 0, 0, 0, 0, 1, 1, 0, 2}, 0.0},  // three colinear points
      {{1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1}, 0.0},   // planar cis zig-zag
  };
  for (const Case &c : cases)
    EXPECT_NEAR(TPROF_GetDihedral(&c.p[0], &c.p[3], &c.p[6], &c.p[9]), c.expected, 1e-12);
  std::vector<double> trans = {1, 0, 0, 0, 0, 0, 0, 0, 1, -1, 0, 1};
  // Plus and minus pi are the same torsion, and rounding may decide the sign, so only the size is
  // compared.
  EXPECT_NEAR(fabs(TPROF_GetDihedral(&trans[0], &trans[3], &trans[6], &trans[9])), M_PI, 1e-12);
}

TEST_F(TprofUtlTest, FormPlaneTellsTrigonalFromTetrahedralCentres) {
  // The first point is the centre. In sp2 it lies in the plane of its three neighbours, in sp3
  // they all sit 0.36 below it.
  double sp2[12] = {0, 0, 0, 1.3, 0, 0, -0.65, 1.126, 0, -0.65, -1.126, 0};
  double sp3[12] = {0, 0, 0, 1.02, 0, -0.36, -0.51, 0.88, -0.36, -0.51, -0.88, -0.36};
  EXPECT_EQ(TPROF_FormPlane(sp2, sp2 + 3, sp2 + 6, sp2 + 9), 1);
  EXPECT_EQ(TPROF_FormPlane(sp3, sp3 + 3, sp3 + 6, sp3 + 9), 0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST_F(TprofUtlTest, NamesAndTextAttributes) {
  CtTable *ct = DB_IMPORT_KPX("CCO");
  EXPECT_STREQ(getCtName(ct), "NoName");
  EXPECT_STREQ(getCtName(nullptr), "NoName");
  DB_CT_SET_CT_ATTR(ct, CtCtName, "ethanol");
  EXPECT_STREQ(getCtName(ct), "ethanol");
  // The registry id takes precedence over the name when both are set.
  DB_CT_SET_CT_ATTR(ct, CtCtRegId, "R1");
  EXPECT_STREQ(getCtName(ct), "R1");
  // Both texts have to change: if only the name were written, R1 would still be returned.
  EXPECT_NE(setCtName(ct, "both"), 0);
  char *text = nullptr;
  DB_CT_GET_CT_ATTR(ct, CtCtName, &text);
  EXPECT_STREQ(text, "both");
  EXPECT_STREQ(getCtName(ct), "both");

  EXPECT_EQ(getCtTorsions(ct), nullptr);
  EXPECT_NE(setCtAttr(ct, "Torsions", "1:1 2 3 4 0.5"), 0);
  // Keys are compared without regard to case, so this replaces the first value. The count below
  // shows that no second entry was added.
  EXPECT_NE(setCtAttr(ct, "torsions", "2"), 0);
  EXPECT_STREQ(getCtTorsions(ct), "2");
  int userValues = 0;
  for (int i = 0; i < ct->ctAttrCount; ++i) userValues += ct->ctAttrs[i].type == CtCtUserValue;
  EXPECT_EQ(userValues, 1);
  DB_CT_DELETE_CT(ct);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST_F(TprofUtlTest, InnerDistancesOfListedAtoms) {
  CtTable *ct = withCoords("CCC", {0, 0, 0, 3, 0, 0, 3, 4, 0});
  const int atoms[3] = {0, 1, 2};
  UtlVector *v = CreateInnerSpaceVector(ct, atoms, 3);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->count, 3);
  const double *d = static_cast<const double *>(v->elements);
  // Pairs come in the order 0-1, 0-2, 1-2, here the sides of a 3-4-5 triangle. n atoms give n(n -
  // 1)/2 values, so a single atom gives an empty vector, not a null one.
  EXPECT_DOUBLE_EQ(d[0], 3.0);
  EXPECT_DOUBLE_EQ(d[1], 5.0);
  EXPECT_DOUBLE_EQ(d[2], 4.0);
  UTL_VECTOR_FREE(v);
  v = CreateInnerSpaceVector(ct, atoms, 1);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->count, 0);
  UTL_VECTOR_FREE(v);

  // An index outside the structure is reported and nothing is read or written.
  for (int bad : {3, -1}) {
    // With three atoms, 3 is the first index past the end. The -1 in out shows whether anything
    // was written.
    const int listed[2] = {0, bad};
    double out[1] = {-1};
    capture();
    ComputeInnerSpaceVector(ct, listed, out, 2);
    EXPECT_EQ(captured(), "Atom index " + std::to_string(bad) + " out of range for NoName\n");
    EXPECT_EQ(out[0], -1);
  }
  // More pairs than a vector can count: no vector.
  const std::vector<int> many(70000, 0);
  capture();
  // 70000 atoms make 2,449,965,000 pairs, more than the 2,147,483,647 a 32-bit int can hold.
  EXPECT_EQ(CreateInnerSpaceVector(ct, many.data(), (int)many.size()), nullptr);
  EXPECT_EQ(captured(), "No memory for the inner distances of NoName\n");
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  DB_CT_DELETE_CT(ct);

  CtTable *flat = DB_IMPORT_KPX("CCC<name=flat>");
  double out[3] = {-1, -1, -1};
  capture();
  ComputeInnerSpaceVector(flat, atoms, out, 3);
  EXPECT_EQ(captured(), "No 3D coordinates for FLAT\n");
  EXPECT_EQ(out[0], -1);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  DB_CT_DELETE_CT(flat);
}

TEST_F(TprofUtlTest, ReadStructureGoesLineByLine) {
  WorkingDir dir;
  writeFile(dir.file("in.kpx"), "# comment\nCCO\nC(((\nCC\\\nN\n");
  FILE *in = fopen(dir.file("in.kpx").c_str(), "r");
  // The comment line is passed over and CCO is returned.
  CtTable *first = ReadStructure(in);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(DB_CT_CT_GET_HEAVY_ATOM_COUNT(first), 3);
  capture();
  // Null stands for a bad line as well as for the end of the file; only the message tells them
  // apart. The bad line is used up, so the next call goes on behind it.
  EXPECT_EQ(ReadStructure(in), nullptr);
  EXPECT_NE(captured().find("Could not parse KPX:\nC(((\n"), std::string::npos);
  // The backslash joins its line with the next, so CC and N are read as one structure of three
  // heavy atoms.
  CtTable *joined = ReadStructure(in);
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(DB_CT_CT_GET_HEAVY_ATOM_COUNT(joined), 3);
  EXPECT_EQ(ReadStructure(in), nullptr);
  fclose(in);
  DB_CT_DELETE_CT(first);
  DB_CT_DELETE_CT(joined);
  UTL_ERROR_CLEAR();
}

TEST_F(TprofUtlTest, DumpHitsOfNoHitSet) {
  capture();
  // A missing hit set is reported instead of being dumped.
  dumpHits(nullptr);
  EXPECT_EQ(captured(), "Invalid Hit Structure:\n");
}

}  // namespace
}  // namespace tproftest
