// Surface files: written and read back, read from the other byte order,
// refused when they announce more than they hold, and SURFACE constraints
// converted into spheres.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pd_test_support.h"

namespace {

// Builds surface files in the temporary directory and checks what the load, save and convert calls
// make of them. The fixture hands out file names and deletes those files after the test;
// twoPointFile writes the bytes by hand, so the loader is also checked against a layout the saver
// did not produce. Loaded holds the results of one load and frees them, and expectTwoPoints
// compares them with the values that twoPointFile and the save test share. The conversion tests
// hang such files on volume constraints of the query q, convert them and read the constraint
// records.
class PdSurfaceTest : public PdTest {
 protected:
  void TearDown() override {
    for (const std::string &path : paths) remove(path.c_str());
    PdTest::TearDown();
  }
  std::string path(const char *name) {
    std::string p = testing::TempDir() + "pd_surface_" + name;
    paths.push_back(p);
    return p;
  }
  // A file of the given bytes.
  std::string file(const char *name, const std::vector<unsigned char> &bytes) {
    std::string p = path(name);
    FILE *f = fopen(p.c_str(), "wb");
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return p;
  }
  int surface(const char *file) {
    int index = -1;
    EXPECT_EQ(DB_PD_CREATE_VOLUME_CONSTRAINT(q, PdVolumeSurface, &index), 1);
    EXPECT_EQ(DB_PD_SET_VOLUME_ATTR(q, index, PdVolAttrSurfaceFile, file), 1);
    return index;
  }
  std::vector<std::string> paths;
};

// Appends the bytes of value, reversed when swap.
template <class T>
void put(std::vector<unsigned char> &bytes, T value, bool swap) {
  // Goes through a byte array with memcpy, so one template serves integers, floats and doubles.
  // With swap the last byte goes first: the int32 value 1, stored as 01 00 00 00 on a
  // little-endian machine, is appended as 00 00 00 01.
  unsigned char raw[sizeof(T)];
  memcpy(raw, &value, sizeof(T));
  for (size_t i = 0; i < sizeof(T); ++i) bytes.push_back(raw[swap ? sizeof(T) - 1 - i : i]);
}

// Header, two points with one selected and one extra point, in either byte
// order (an extra count of 1 reads as 16777216 in the other order).
std::vector<unsigned char> twoPointFile(bool swap, int32_t n = 2, int32_t s = 1, int32_t selected = 1) {
  std::vector<unsigned char> bytes;
  // n and s change just the announced counts, while the payload below stays at two points and one
  // selected index. That is how the refusal cases get a file that promises more than it holds.
  for (int32_t field : {int32_t{1}, n, s, int32_t{1}}) put(bytes, field, swap);
  put(bytes, 0.5, swap);
  put(bytes, -2.25, swap);
  // Six floats for the two points, then six for their vectors. With the defaults the file is 16
  // bytes of header, 16 of parameters, 48 of floats, 4 for the selected index and 16 for the extra
  // point, 100 in total.
  for (float value : {0.f, 1.f, 2.f, 3.f, 4.f, 5.f, 0.f, 0.f, 1.f, 0.f, 2.f, 0.f}) put(bytes, value, swap);
  put(bytes, selected, swap);
  // One extra point takes four 32-bit values: three for the point and one for its value.
  for (int32_t extra : {7, 8, 9, 10}) put(bytes, extra, swap);
  return bytes;
}

// Results of one load, with ownership of the arrays. The counts start at -1, which no expected
// result uses, so a count the loader failed to write shows up in the comparison.
struct Loaded {
  int n = -1, m = -1, s = -1;
  float *points = nullptr, *vectors = nullptr;
  int *selected = nullptr;
  void *extraPoints = nullptr;
  void *extraValues = reinterpret_cast<void *>(0x1);  // must stay untouched
  double first = 0, second = 0;
  int load(const std::string &path) {
    // Passes null for the extra points but a real address for the extra values. The marker 0x1 in
    // extraValues then shows whether the loader wrote there although the points were not asked
    // for.
    return DB_PD_LOAD_SURF_FILE(path.c_str(), &n, &points, &vectors, &m, nullptr, &extraValues, &s, &selected, &first,
                                &second);
  }
  ~Loaded() {
    // Runs after refused loads too, because a load that returns 0 may already have handed out
    // arrays. extraValues is left out: it holds the marker, not a block.
    UTL_DMEM_FREE(points, __FILE__, __LINE__);
    UTL_DMEM_FREE(vectors, __FILE__, __LINE__);
    UTL_DMEM_FREE(selected, __FILE__, __LINE__);
  }
};

// m is the announced extra count, which is reported even when the extras are not requested: 0 for
// the saved file, 1 for the handmade one. The parameters 0.5 and -2.25 are exact in binary, so
// plain equality is enough.
void expectTwoPoints(const Loaded &l, int m) {
  EXPECT_EQ(l.n, 2);
  EXPECT_EQ(l.s, 1);
  EXPECT_EQ(l.m, m);
  EXPECT_EQ(l.first, 0.5);
  EXPECT_EQ(l.second, -2.25);
  ASSERT_NE(l.points, nullptr);
  ASSERT_NE(l.vectors, nullptr);
  ASSERT_NE(l.selected, nullptr);
  EXPECT_EQ(std::vector<float>(l.points, l.points + 6), (std::vector<float>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(std::vector<float>(l.vectors, l.vectors + 6), (std::vector<float>{0, 0, 1, 0, 2, 0}));
  EXPECT_EQ(l.selected[0], 1);
  EXPECT_EQ(l.extraPoints, nullptr);
  EXPECT_EQ(l.extraValues, reinterpret_cast<void *>(0x1));
}

TEST_F(PdSurfaceTest, SavedFileLoadsBackWithCountsValuesAndParameters) {
  const float points[] = {0, 1, 2, 3, 4, 5};
  const float vectors[] = {0, 0, 1, 0, 2, 0};
  const int selected[] = {1};
  std::string p = path("saved");
  ASSERT_EQ(DB_PD_SAVE_SURF_FILE(p.c_str(), 2, points, vectors, 0, nullptr, nullptr, 1, selected, 0.5, -2.25), 1);
  Loaded l;
  ASSERT_EQ(l.load(p), 1);
  expectTwoPoints(l, 0);
}

TEST_F(PdSurfaceTest, FileOfTheOtherByteOrderLoadsCorrected) {
  Loaded l;
  ASSERT_EQ(l.load(file("swapped", twoPointFile(true))), 1);
  expectTwoPoints(l, 1);
}

TEST_F(PdSurfaceTest, ExtrasAreReadWhenAsked) {
  const float points[] = {0, 0, 0};
  const int32_t extraPoints[] = {1, 2, 3, 4, 5, 6};
  const int32_t extraValues[] = {7, 8};
  std::string p = path("extras");
  // The extras are handed over as untyped blocks, here 2 x 3 and 2 x 1 32-bit integers, so the
  // checks below compare raw bytes. The selection is empty, with a null array and a count of 0.
  ASSERT_EQ(DB_PD_SAVE_SURF_FILE(p.c_str(), 1, points, points, 2, extraPoints, extraValues, 0, nullptr, 0, 0), 1);
  int n = 0, m = 0, s = 0;
  float *pts = nullptr, *vecs = nullptr;
  int *sel = nullptr;
  void *xp = nullptr, *xv = nullptr;
  ASSERT_EQ(DB_PD_LOAD_SURF_FILE(p.c_str(), &n, &pts, &vecs, &m, &xp, &xv, &s, &sel, nullptr, nullptr), 1);
  EXPECT_EQ(m, 2);
  ASSERT_NE(xp, nullptr);
  ASSERT_NE(xv, nullptr);
  EXPECT_EQ(memcmp(xp, extraPoints, sizeof extraPoints), 0);
  EXPECT_EQ(memcmp(xv, extraValues, sizeof extraValues), 0);
  for (void *block : {static_cast<void *>(pts), static_cast<void *>(vecs), static_cast<void *>(sel), xp, xv})
    UTL_DMEM_FREE(block, __FILE__, __LINE__);
}

// Outside input: what the file announces must be there, and every selected
// index must name a point.
TEST_F(PdSurfaceTest, FilesThatDoNotHoldWhatTheyAnnounceAreRefused) {
  std::vector<unsigned char> truncated = twoPointFile(false);
  // Cuts 100 bytes to 98, so half of the last 32-bit value is missing although the header is
  // intact.
  truncated.resize(truncated.size() - 2);  // the last extra value cut short
  struct Case {
    const char *name;
    std::vector<unsigned char> bytes;
    // True where the counts fit the file and just a selected index is bad: the load still returns
    // 0, but the caller has received the arrays and must free them.
    bool arraysHandedOut;
  } cases[] = {
      {"huge", twoPointFile(false, 100000000, 1), false},
      {"huge_swapped", twoPointFile(true, 2, 400000000), false},
      {"truncated", truncated, false},
      {"selected_past_end", twoPointFile(false, 2, 1, 2), true},
      {"selected_negative", twoPointFile(false, 2, 1, -1), true},
      {"empty", {}, false},
  };
  for (const Case &c : cases) {
    Loaded l;
    EXPECT_EQ(l.load(file(c.name, c.bytes)), 0) << c.name;
    EXPECT_EQ(l.points != nullptr, c.arraysHandedOut) << c.name;
  }
  Loaded directory;
  // A path that exists but is a directory must fail like a missing file.
  EXPECT_EQ(directory.load(testing::TempDir()), 0);
  Loaded missing;
  EXPECT_EQ(missing.load(testing::TempDir() + "pd_surface_no_such_file"), 0);
  EXPECT_EQ(missing.points, nullptr);
}

TEST_F(PdSurfaceTest, SurfaceBecomesExclusionSpheresAtPointPlusVector) {
  const float points[] = {0, 0, 0, 1, 0, 0};
  const float vectors[] = {0, 0, 2, 0, 0, 0};
  const int selected[] = {0, 1};
  std::string p = path("convert");
  ASSERT_EQ(DB_PD_SAVE_SURF_FILE(p.c_str(), 2, points, vectors, 0, nullptr, nullptr, 2, selected, 0, 0), 1);
  int v = surface(p.c_str());
  ASSERT_EQ(DB_PD_CONVERT_SURF(q), 1);
  const PdVolumeConstraint &c = q->volumeConstraints.records[v];
  EXPECT_EQ(c.type, PdVolumeExclusion);
  EXPECT_EQ(c.surfaceFile, nullptr);
  ASSERT_EQ(c.coordinateCount, 2);
  ASSERT_EQ(c.radiusCount, 2);
  // The centre is point plus vector and the radius is the vector's length. The first point (0,0,0)
  // with vector (0,0,2) gives centre (0,0,2) and radius 2; the second has a zero vector, so it
  // stays at (1,0,0) with radius 0 and is still kept.
  EXPECT_EQ(std::vector<double>(c.coordinates, c.coordinates + 6), (std::vector<double>{0, 0, 2, 1, 0, 0}));
  EXPECT_EQ(c.radii[0], 2.0);
  EXPECT_EQ(c.radii[1], 0.0);
}

TEST_F(PdSurfaceTest, MissingFileStopsTheConversionAfterTheEarlierSurfaces) {
  std::string good = file("good", twoPointFile(false));
  int first = surface(good.c_str());
  int second = surface((testing::TempDir() + "pd_surface_absent").c_str());
  int withoutFile = -1;
  ASSERT_EQ(DB_PD_CREATE_VOLUME_CONSTRAINT(q, PdVolumeSurface, &withoutFile), 1);
  // Constraints are converted in order and the first failure ends the run. The one before it stays
  // converted, so a failed call leaves the query partly changed.
  EXPECT_EQ(DB_PD_CONVERT_SURF(q), 0);
  EXPECT_EQ(q->volumeConstraints.records[first].type, PdVolumeExclusion);
  EXPECT_EQ(q->volumeConstraints.records[second].type, PdVolumeSurface);
  EXPECT_EQ(q->volumeConstraints.records[withoutFile].type, PdVolumeSurface);
  // With a readable file the second constraint converts on the next call. The first is an
  // exclusion by now, and the run goes on past it to the constraint that has no file.
  DB_PD_SET_VOLUME_ATTR(q, second, PdVolAttrSurfaceFile, good.c_str());
  EXPECT_EQ(DB_PD_CONVERT_SURF(q), 0);  // the constraint without a file fails
  EXPECT_EQ(q->volumeConstraints.records[second].type, PdVolumeExclusion);
}

}  // namespace
