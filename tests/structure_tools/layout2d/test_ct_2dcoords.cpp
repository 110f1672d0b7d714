// 2D coordinates: the extents of a stored set and the generated points.
#include <gtest/gtest.h>

#include "kpxchem.h"
#include "support/heap_checked_test.h"

namespace {

using Layout2dTest = HeapCheckedTest;

// A CT of n carbons, without bonds (made without the reader, whose first use
// loads process-wide definitions).
CtTable *carbons(int n) {
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  for (int i = 0; i < n; ++i) DB_CT_CREATE_ELEM_ATOM(ct, "C");
  return ct;
}

TEST_F(Layout2dTest, ExtentsSpanTheFirstStoredSet) {
  CtTable *ct = carbons(3);
  ASSERT_NE(ct, nullptr);
  double xmin = 99, ymin = 99, xmax = 99, ymax = 99;
  EXPECT_EQ(DB_CT_2D_COORD_EXTENTS(ct, &xmin, &ymin, &xmax, &ymax), 0);
  EXPECT_EQ(xmin, 99);
  double *points = (double *)UTL_DMEM_CALLOC(9, sizeof(double), __FILE__, __LINE__);
  const double xy[] = {0, 0, 2, 1, -1, 3};
  for (int i = 0; i < 3; ++i) {
    points[3 * i] = xy[2 * i];
    points[3 * i + 1] = xy[2 * i + 1];
  }
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtCoord2d, points, 3), 0);
  ASSERT_EQ(DB_CT_2D_COORD_EXTENTS(ct, &xmin, &ymin, &xmax, &ymax), 1);
  EXPECT_EQ(xmin, -1);
  EXPECT_EQ(ymin, 0);
  EXPECT_EQ(xmax, 2);
  EXPECT_EQ(ymax, 3);
  DB_CT_DELETE_CT(ct);
}

TEST_F(Layout2dTest, GeneratedPointsAreDistinctAndFlat) {
  CtTable *ct = carbons(4);
  ASSERT_NE(ct, nullptr);
  double points[12];
  ASSERT_NE(DB_CT_2D_COORD_GEN(ct, points), 0);
  for (int a = 0; a < 4; ++a) {
    EXPECT_EQ(points[3 * a + 2], 0);
    for (int b = 0; b < a; ++b) EXPECT_TRUE(points[3 * a] != points[3 * b] || points[3 * a + 1] != points[3 * b + 1]);
  }
  EXPECT_EQ(DB_CT_2D_COORD_GEN(nullptr, points), 0);
  DB_CT_DELETE_CT(ct);
}

}  // namespace
