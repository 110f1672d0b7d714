// Van der Waals radii and fragment separation. The radii are read once per
// process, so each case that needs its own table file runs in a child process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/test_ct_utl_util.h"
#include "kpxchem.h"

namespace {

using ctutl::HeapTest;

// A tables directory holding VdwRadii.defs with the given lines.
std::string tablesWith(const std::string &lines) {
  // mkdtemp overwrites the X characters in place, so the template must be a writable array and not
  // a pointer to a literal. The return statement copies the array into a string before it goes out
  // of scope.
  char dir[] = "/tmp/kpx_vdw_XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a child process opens it.
  std::ofstream(std::string(dir) + "/VdwRadii.defs") << lines;
  return dir;
}

// Two carbons (no bond) at the origin with 3D points.
CtTable *twoCarbons() {
  CtTable *ct = ctutl::build({"C", "C"}, {});
  // Three doubles per atom, zeroed, so both carbons start at (0, 0, 0). The array is handed to the
  // table and not freed here.
  double *points = (double *)UTL_DMEM_CALLOC(6, sizeof(double), __FILE__, __LINE__);
  EXPECT_GT(DB_CT_SET_CT_ATTR(ct, CtCtCoord3d, points, 2), 0);
  return ct;
}

// Falls back to -999.0, a value no case expects, so a missing point fails the comparison instead
// of dereferencing null.
double x(CtTable *ct, int atom) {
  double *xyz = nullptr;
  EXPECT_GT(DB_CT_GET_ATOM_3DCOORD(ct, atom, &xyz), 0);
  return xyz != nullptr ? xyz[0] : -999.0;
}

// Ends the child with status 1 on failure, since the parent judges it by exit status and stderr
// alone. The do/while wrapper makes the macro one statement.
#define CHILD_EXPECT(cond)                                        \
  do {                                                            \
    if (!(cond)) {                                                \
      fprintf(stderr, "failed: %s (line %d)\n", #cond, __LINE__); \
      _exit(1);                                                   \
    }                                                             \
  } while (0)

void radiusLineGivesBothValues(const std::string &dir) {
  UTL_TABLES_SET_DIR(dir.c_str());
  double second = -1.0;
  CHILD_EXPECT(DB_CT_UTL_GET_VDW_RADIUS(6, &second) == 1.7);
  CHILD_EXPECT(second == 0.1);
  second = -1.0;
  // No row exists for 105: the radius is 0.0 and the second value keeps the -1.0 set just before.
  CHILD_EXPECT(DB_CT_UTL_GET_VDW_RADIUS(105, &second) == 0.0);
  CHILD_EXPECT(second == -1.0);
  _exit(0);
}

void invalidNumberStopsTheLoad(const std::string &dir) {
  UTL_TABLES_SET_DIR(dir.c_str());
  CHILD_EXPECT(DB_CT_UTL_GET_VDW_RADIUS(7, nullptr) == 0.0);
  UTL_ERROR_CLEAR();
  CHILD_EXPECT(DB_CT_UTL_GET_VDW_RADIUS(6, nullptr) == 1.7);  // kept, and the file is not read again
  _exit(0);
}

// Each radius is 1.7, so the carbons end 1.7 + 1.7 = 3.4 apart along x. With k = 1 the first stays
// at 0.0 and the second moves to 3.4; with k = 2 the second stays and the first moves to -3.4.
void fragmentsArePulledApart(const std::string &dir) {
  UTL_TABLES_SET_DIR(dir.c_str());
  struct Case {
    int k;
    double x1, x2;
  } cases[] = {{1, 0.0, 3.4}, {2, -3.4, 0.0}};
  for (const Case &c : cases) {
    CtTable *ct = twoCarbons();
    CHILD_EXPECT(DB_CT_UTL_SEPARATE_3DCOORDS(ct, c.k) == 1);
    CHILD_EXPECT(x(ct, 1) == c.x1);
    CHILD_EXPECT(x(ct, 2) == c.x2);
    DB_CT_DELETE_CT(ct);
  }
  // One fragment, or no points: unchanged.
  CtTable *ct = twoCarbons();
  DB_CT_CREATE_BOND(ct, 1, 2);
  CHILD_EXPECT(DB_CT_UTL_SEPARATE_3DCOORDS(ct, 1) == 1);
  CHILD_EXPECT(x(ct, 2) == 0.0);
  DB_CT_DELETE_CT(ct);
  _exit(0);
}

void shippedTableGivesBondiRadii() {
  UTL_TABLES_SET_DIR(KPX_SOURCE_TABLES_DIR);
  CHILD_EXPECT(DB_CT_UTL_GET_VDW_RADIUS(6, nullptr) == 1.70);
  CHILD_EXPECT(DB_CT_UTL_GET_VDW_RADIUS(1, nullptr) == 1.20);
  CHILD_EXPECT(DB_CT_UTL_GET_VDW_RADIUS(17, nullptr) == 1.75);
  _exit(0);
}

TEST_F(HeapTest, RadiusFileLineGivesBothValues) {
  std::string dir = tablesWith("# radii\n6 1.7 0.1\n");
  EXPECT_EXIT(radiusLineGivesBothValues(dir), ::testing::ExitedWithCode(0), "");
}

TEST_F(HeapTest, InvalidNumberStopsTheLoadKeepingEarlierRows) {
  std::string dir = tablesWith("6 1.7 0.1\n105 2.0 0.0\n7 1.55 0.0\n");
  // The expected message is a regular expression matched against the child's stderr, so the dot in
  // the file name matches any character.
  EXPECT_EXIT(invalidNumberStopsTheLoad(dir), ::testing::ExitedWithCode(0),
              "Invalid Atomid Number 105 from file " + dir + "/VdwRadii.defs in DB_CT_UTL_GET_VDW_RADIUS");
}

TEST_F(HeapTest, FragmentsArePulledApartAroundTheKeptOne) {
  std::string dir = tablesWith("6 1.7 0.0\n");
  EXPECT_EXIT(fragmentsArePulledApart(dir), ::testing::ExitedWithCode(0), "");
}

TEST_F(HeapTest, ShippedTableGivesCarbonItsBondiRadius) {
  EXPECT_EXIT(shippedTableGivesBondiRadii(), ::testing::ExitedWithCode(0), "");
}

TEST_F(HeapTest, HydrogenBondLengthRefusesNegativeLengths) {
  EXPECT_DOUBLE_EQ(DB_CT_UTL_SET_LENGTH_2DHBOND(-1.0), 0.6);
  EXPECT_DOUBLE_EQ(DB_CT_UTL_SET_LENGTH_2DHBOND(0.6), 0.6);
}

}  // namespace
