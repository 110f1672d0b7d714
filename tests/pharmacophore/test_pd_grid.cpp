// Grids of TORUS and SPATIAL_CAP constraints: point counts, the first and
// last points, and the radian factor of the rounded pi.
#include <gtest/gtest.h>

#include <math.h>

#include "kpxchem.h"
#include "rarozoduz_geom.h"
#include "support/alloc_sweep.h"
#include "support/heap_checked_test.h"

namespace {

class PdGridTest : public HeapCheckedTest {
 protected:
  void TearDown() override {
    UTL_DMEM_FREE(grid, __FILE__, __LINE__);
    expectNoPendingError();
    HeapCheckedTest::TearDown();
  }
  void expectPoint(int index, double x, double y, double z) {
    EXPECT_NEAR(grid[3 * index], x, 1e-9) << index;
    EXPECT_NEAR(grid[3 * index + 1], y, 1e-9) << index;
    EXPECT_NEAR(grid[3 * index + 2], z, 1e-9) << index;
  }
  void cap(double bend, double twist) {
    UTL_DMEM_FREE(grid, __FILE__, __LINE__);
    grid = DB_PD_COMPUTE_GRID_FROM_CAP(&object, bend, twist, &count);
    ASSERT_NE(grid, nullptr);
  }

  double *grid = nullptr;
  int count = 0;
  // Two-dimensional cap: connection point at the origin, axis z, the point
  // (1, 0, 0) twisted about the z axis through (0, 0, 0).
  Kq3dCap object = {0, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}, 0.0, {1, 0, 0}, 0.0, 0.0};
};

TEST_F(PdGridTest, TorusCircleStartsWhereTheReferenceVectorSays) {
  const double centre[3] = {0, 0, 0}, axis[3] = {0, 0, 1};
  grid = DB_PD_COMPUTE_GRID_FROM_TORUS(centre, axis, 2.0, &count);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(count, 360);
  expectPoint(0, -2, 0, 0);
  expectPoint(90, 0, -2, 0);
  EXPECT_NE(grid[3 * 90], 0.0);  // cos 90 degrees with the rounded pi
  UTL_DMEM_FREE(grid, __FILE__, __LINE__);
  const double xAxis[3] = {1, 0, 0}, edge[3] = {0.9, sqrt(1 - 0.81), 0};
  grid = DB_PD_COMPUTE_GRID_FROM_TORUS(centre, xAxis, 3.0, &count);
  ASSERT_NE(grid, nullptr);
  expectPoint(0, 0, -3, 0);  // reference (0, 1, 0)
  expectPoint(90, 0, 0, -3);
  UTL_DMEM_FREE(grid, __FILE__, __LINE__);
  grid = DB_PD_COMPUTE_GRID_FROM_TORUS(centre, edge, 1.0, &count);
  ASSERT_NE(grid, nullptr);
  EXPECT_NEAR(grid[3 * 90 + 2], 1.0, 1e-9);  // x of exactly 0.9 keeps (1, 0, 0); (0, 1, 0) gives -1
}

// Without a plane across the axis there is no circle to sample.
TEST_F(PdGridTest, TorusAxisThatFixesNoPlaneIsRefused) {
  const double centre[3] = {0, 0, 0}, zero[3] = {0, 0, 0}, shortX[3] = {0.5, 0, 0};
  for (const double *axis : {zero, shortX}) {
    count = -1;
    EXPECT_EQ(DB_PD_COMPUTE_GRID_FROM_TORUS(centre, axis, 2.0, &count), nullptr) << axis[0];
    EXPECT_EQ(count, -1);
    EXPECT_TRUE(UTL_ERROR_IS("Torus axis gives no circle"));
    UTL_ERROR_CLEAR();
  }
}

TEST_F(PdGridTest, CapRowsEndAtTheBendAndTheWholeTwist) {
  struct Case {
    double bend, twist;
    int count;
  } cases[] = {{30.5, 0, 32}, {30, 0, 31}, {30, 10, 21 * 31}};
  for (const Case &c : cases) {
    cap(c.bend, c.twist);
    EXPECT_EQ(count, c.count) << c.bend << " " << c.twist;
  }
  // Bend turns (1, 0, 0) about the origin towards the axis; the last row is
  // turned by the whole twist of 20 degrees about z, towards (1, 0, 0) x z.
  double last = 30 * 0.017453292522222223, turn = 20 * 0.017453292522222223;
  expectPoint(30, cos(last), 0, sin(last));
  expectPoint(20 * 31, cos(turn), -sin(turn), 0);
  cap(30.5, 0);
  double half = 30.5 * 0.017453292522222223;
  expectPoint(31, cos(half), 0, sin(half));
}

TEST_F(PdGridTest, SingleArcCapTakesItsBendFromTheArcCosine) {
  object.flag = 1;
  object.arcCos = 1.0;
  cap(99, 99);  // both arguments replaced
  EXPECT_EQ(count, 1);
  expectPoint(0, 1, 0, 0);
  object.arcCos = 0.0;
  cap(0, 0);
  EXPECT_EQ(count, 181);
  double bend = 179.99999997649687 * 0.017453292522222223;
  expectPoint(180, cos(bend), 0, sin(bend));
}

TEST_F(PdGridTest, GridsFailCleanlyWithoutMemory) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  const double centre[3] = {0, 0, 0}, axis[3] = {0, 0, 1};
  kpxtest::sweepAllocationFailures({"DB_PD_COMPUTE_GRID_FROM_TORUS", [&] {
                                      int n = -1;
                                      double *points = DB_PD_COMPUTE_GRID_FROM_TORUS(centre, axis, 2.0, &n);
                                      UTL_DMEM_FREE(points, __FILE__, __LINE__);
                                      return points != nullptr && n == 360;
                                    }});
  kpxtest::sweepAllocationFailures({"DB_PD_COMPUTE_GRID_FROM_CAP", [&] {
                                      int n = -1;
                                      double *points = DB_PD_COMPUTE_GRID_FROM_CAP(&object, 30, 10, &n);
                                      UTL_DMEM_FREE(points, __FILE__, __LINE__);
                                      return points != nullptr && n == 651;
                                    }});
}

}  // namespace
