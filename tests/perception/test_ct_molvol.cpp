// Molecular volume: the sampled volume, its failures and the radius overrides.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/read_cts_test.h"

namespace {

class MolVolTest : public ReadCtsTest {
 protected:
  void SetUp() override {
    DB_CT_DELETE_CT(DB_IMPORT_KPX("C"));  // the first read loads the global Markush definitions
    ReadCtsTest::SetUp();
  }
  void TearDown() override {
    DB_CT_MOLVOL_CLEANUP();
    ReadCtsTest::TearDown();
  }
  // A CT read from text with the given 3D points (none: no coordinates).
  CtTable *placed(const char *text, const std::vector<double> &points) {
    CtTable *ct = read(text);
    if (ct != nullptr && !points.empty()) {
      double *copy = (double *)UTL_DMEM_ALLOC(sizeof(double) * points.size(), __FILE__, __LINE__);
      for (size_t i = 0; i < points.size(); ++i) copy[i] = points[i];
      EXPECT_EQ(DB_CT_SET_CT_3DCOORDS(ct, (int)points.size() / 3, copy), 1);
    }
    return ct;
  }
  static std::string overrides(const char *name, const char *text) {
    std::string path = ::testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
  }
  double carbonVolume() {
    double volume = -1.0;
    EXPECT_EQ(DB_CT_MOLVOL(placed("C", {0, 0, 0}), &volume), 1);
    return volume;
  }
};

const double kPi = 3.14159265358979323846;

TEST_F(MolVolTest, OneCarbonFillsItsSphereAndRepeatsExactly) {
  double volume = carbonVolume();
  // 10,000 points in a cube of edge 3.40 A: the estimate lies within a few
  // standard deviations (0.2 A^3) of the sphere's volume.
  EXPECT_NEAR(volume, 4.0 / 3.0 * kPi * std::pow(1.70, 3), 0.8);
  EXPECT_EQ(carbonVolume(), volume);
  EXPECT_EQ(DB_CT_MOLVOL_CLEANUP(), 1);
  EXPECT_EQ(DB_CT_MOLVOL_CLEANUP(), 0);
  EXPECT_EQ(carbonVolume(), volume);  // the cache made again draws the same points

  // Two carbons far apart take a larger box and more points; the small
  // carbon's first points are unchanged afterwards.
  double pair = -1.0;
  ASSERT_EQ(DB_CT_MOLVOL(placed("C.C", {0, 0, 0, 20, 0, 0}), &pair), 1);
  EXPECT_NEAR(pair, 2 * volume, 2.0);
  EXPECT_EQ(carbonVolume(), volume);
}

TEST_F(MolVolTest, RefusesTablesItCannotMeasure) {
  double volume = -1.0;
  EXPECT_EQ(DB_CT_MOLVOL(placed("CC", {}), &volume), 0);  // no 3D coordinates
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(DB_CT_MOLVOL(placed("U", {0, 0, 0}), &volume), 0);  // uranium
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(volume, -1.0);

  EXPECT_EQ(DB_CT_MOLVOL(placed("CR1", {0, 0, 0, 1.5, 0, 0}), &volume), 0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_ATYPE"));
  EXPECT_STREQ(UTL_ERROR_GET_MESSAGE(), "R1");
  ASSERT_EQ(UTL_ERROR_GET_TRACE_COUNT(), 1);
  EXPECT_STREQ(UTL_ERROR_GET_TRACE(0), "DB_CT_MOLVOL [err 40]");
}

TEST_F(MolVolTest, OverridesChangeRadiiByCaseFreeSymbol) {
  double builtIn = carbonVolume();
  // An unknown symbol is passed over; the carbon row takes 1.9.
  EXPECT_EQ(DB_CT_MOLVOL_INIT(overrides("vdw_c19", "Qq 3.0\nc 1.9\n").c_str()), 0);
  double larger = carbonVolume();
  EXPECT_NEAR(larger, 4.0 / 3.0 * kPi * std::pow(1.9, 3), 1.2);
  // A symbol too long for its field ends the reading there.
  EXPECT_EQ(DB_CT_MOLVOL_INIT(overrides("vdw_long", "Abcdefghijklmnopqrstuvwxyz0123 2.0\nC 2.5\n").c_str()), 0);
  EXPECT_EQ(carbonVolume(), larger);
  EXPECT_EQ(DB_CT_MOLVOL_INIT((::testing::TempDir() + "vdw_absent").c_str()), 0);
  // Back to the built-in radius for the rest of the process.
  EXPECT_EQ(DB_CT_MOLVOL_INIT(overrides("vdw_c17", "C 1.70").c_str()), 0);
  EXPECT_EQ(carbonVolume(), builtIn);
}

}  // namespace
