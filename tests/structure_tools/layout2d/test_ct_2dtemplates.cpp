// Layout templates: loading the file, client templates and their order, and
// the settings of the layout.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "kpxchem.h"
#include "layout2d_fixture.h"

namespace {

using layout2d::Layout;
using layout2d::layOut;
using layout2d::LayoutTest;

// Side lengths of the laid-out 4-ring: the shorter and the longer one.
std::pair<double, double> sides(const char *kpx) {
  Layout l = layOut(kpx);
  EXPECT_EQ(l.result, 1);
  // Bonds 0-1 and 1-2 meet at a corner, so in a rectangular ring they are its two different sides.
  // Sorting them makes the answer independent of which way round the ring was matched to the
  // template.
  double a = l.dist(0, 1), b = l.dist(1, 2);
  DB_CT_DELETE_CT(l.ct);
  return {std::min(a, b), std::max(a, b)};
}

// The corners run (0,0), (w,0), (w,h), (0,h), so with w = 1 and h = 1.2 the bond 0-1 has length 1
// and the bond 1-2 has length 1.2. The caller must delete the table if it is not accepted as a
// template.
CtTable *rectangle(double w, double h) {
  char text[200];
  snprintf(text, sizeof(text), "Hev[1]~Hev~Hev~Hev~@1<coord2d=(0,0),(%g,0),(%g,%g),(0,%g)>", w, w, h, h);
  return DB_IMPORT_KPX(text);
}

TEST_F(LayoutTest, ClientTemplatesAreTriedNewestFirstAndOutliveAReload) {
  const char *ring = "C[1]CCC@1";
  auto plain = sides(ring);
  EXPECT_NEAR(plain.first, 1.0, 1e-6);  // the file's square
  void *first = DB_CT_2D_ADD_USER_CT(rectangle(1.0, 1.1));
  // The longer side tells the templates apart in the checks below: 1.0 is the file's square, 1.1
  // the first rectangle, 1.2 the second.
  void *second = DB_CT_2D_ADD_USER_CT(rectangle(1.0, 1.2));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NEAR(sides(ring).second, 1.2, 1e-6);
  // A reload of the file keeps the client templates in front.
  ASSERT_EQ(DB_CT_2D_COORD_INIT(nullptr), 1);
  EXPECT_NEAR(sides(ring).second, 1.2, 1e-6);
  DB_CT_2D_REMOVE_USER_CT(second);
  EXPECT_NEAR(sides(ring).second, 1.1, 1e-6);
  DB_CT_2D_REMOVE_USER_CT(second);  // no longer a client template: ignored
  int notATemplate = 0;
  // The address of a local variable was never returned by the add call, so the removal must leave
  // the list as it is.
  DB_CT_2D_REMOVE_USER_CT(&notATemplate);
  DB_CT_2D_REMOVE_USER_CT(first);
  EXPECT_NEAR(sides(ring).second, 1.0, 1e-6);
  DB_CT_2D_REMOVE_USER_CT(first);  // no client template left: ignored
}

TEST_F(LayoutTest, ClientTemplateWithoutCoordinatesIsRefused) {
  CtTable *ct = DB_IMPORT_KPX("CCO");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(DB_CT_2D_ADD_USER_CT(ct), nullptr);
  EXPECT_TRUE(UTL_ERROR_IS("NO-2D-COORDINATES-IN-CT"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_CT_2D_ADD_USER_CT(nullptr), nullptr);
  UTL_ERROR_CLEAR();
  // A refused table stays with the caller, which still has to delete it.
  DB_CT_DELETE_CT(ct);
}

TEST_F(LayoutTest, BadRecordsAreSkippedAndTheRestLoad) {
  std::string path = ::testing::TempDir() + "layout2d_templates.defs";
  {
    // The inner scope closes the stream, so the whole text is on disk before the loader opens the
    // path.
    std::ofstream out(path);
    out << "# two drawings of the 4-ring around a record without coordinates\n"
        << "CCC\n"
        << "Hev[1]~Hev~Hev~Hev~@1<coord2d=(0,0),(1,0),(1,1.15),\\\n(0,1.15)>\n";
  }
  capture();
  ASSERT_EQ(DB_CT_2D_COORD_INIT(path.c_str()), 1);
  EXPECT_EQ(captured(), "Coordinates not found in line: CCC\n");
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // The length 1.15 occurs only in the record after the bad one. It shows that loading went on
  // past CCC and that the line ending in a backslash was joined to the next.
  EXPECT_NEAR(sides("C[1]CCC@1").second, 1.15, 1e-6);
  // Templates are shared by the whole process, so the default file has to be loaded again for the
  // tests that follow.
  ASSERT_EQ(DB_CT_2D_COORD_INIT(nullptr), 1);
  std::remove(path.c_str());
}

TEST_F(LayoutTest, MissingTemplateFileFailsEveryLayoutUntilItLoads) {
  std::string empty = ::testing::TempDir() + "layout2d_no_tables";
  mkdir(empty.c_str(), 0700);
  UTL_TABLES_SET_DIR(empty.c_str());
  capture();
  EXPECT_EQ(DB_CT_2D_COORD_INIT(nullptr), 0);
  EXPECT_TRUE(UTL_ERROR_IS("OPEN_FAILED"));
  UTL_ERROR_CLEAR();
  // The second attempt shows that a failed load is not remembered as done: the layout tries the
  // file again and reports the error again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Layout l = layOut("CCO");
    EXPECT_EQ(l.result, 0);
    EXPECT_TRUE(UTL_ERROR_IS("OPEN_FAILED"));
    UTL_ERROR_CLEAR();
    DB_CT_DELETE_CT(l.ct);
  }
  CtTable *drawn = rectangle(1, 1);
  EXPECT_EQ(DB_CT_2D_ADD_USER_CT(drawn), nullptr);
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(drawn);
  std::string message = "Failed to open file " + empty + "/coord2D.defs dbCtCoordReadTable\n";
  // One message comes from the explicit load, two from the layouts and one from adding the client
  // template, which needs the file as well.
  EXPECT_EQ(captured(), message + message + message + message);
  UTL_TABLES_SET_DIR(nullptr);
  EXPECT_EQ(DB_CT_2D_COORD_INIT(nullptr), 1);
  rmdir(empty.c_str());
}

// The threadsafe style runs the test program anew for the child, so no earlier test has touched
// the settings there. DB_CT_2D_SET_PP_COUNT answers with the previous value, first -1 and then
// 500, while DB_CT_2D_COORD_DONT_SHORTEN answers with the value just passed.
TEST(LayoutSettings, CutoffIsUndecidedInAFreshProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int first = DB_CT_2D_SET_PP_COUNT(500);
        int second = DB_CT_2D_SET_PP_COUNT(300);
        exit(first == -1 && second == 500 && DB_CT_2D_COORD_DONT_SHORTEN(8) == 8 && DB_CT_2D_COORD_DONT_SHORTEN(0) == 0
                 ? 0
                 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
