// Volume scoring of the 3D search: the grid table, the settings, the sphere
// lists and energies, the volume preparation of a compilation and the
// volume update.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "srch3_fixture.h"
#include "srch3_geometry_internal.h"
#include "support/shared_data.h"

namespace {

// Runs a check in a death test's child: exit status 0 when it holds.
template <class Check>
void inChild(Check check) {
  // The exit status carries the result back to EXPECT_EXIT, which expects code 0. The check's own
  // objects are destroyed when it returns, before the exit; those of the surrounding test body are
  // not, because std::exit does not unwind the stack.
  std::exit(check() ? 0 : 1);
}

using srch3test::Query;
using srch3test::Srch3Test;
using srch3test::traced;

// A volume of the query: points with one radius for all, one per point, or none.
int addVolume(Query &q, int type, const std::vector<double> &points, const std::vector<double> &radii,
              double ratio = 1.0, const char *name = nullptr) {
  // The volume is created empty and then filled in place. The returned index is its position in
  // the query's records before any compilation; a compilation that merges volumes can shift later
  // ones.
  int index = -1;
  DB_PD_CREATE_VOLUME_CONSTRAINT(q.pd, type, &index);
  PdVolumeConstraint &v = q.pd->volumeConstraints.records[index];
  int n = static_cast<int>(points.size() / 3);
  // One extra double keeps the requested size above zero for a volume without points, such as the
  // surface volumes, whose spheres are made only by the compilation.
  v.coordinates = static_cast<double *>(UTL_DMEM_CALLOC(points.size() + 1, sizeof(double), __FILE__, __LINE__));
  for (size_t k = 0; k < points.size(); ++k) v.coordinates[k] = points[k];
  // The count is in points, not doubles: nine values make three points.
  v.coordinateCount = v.coordinateCapacity = n;
  // With no radii given, the radius fields stay as the creation left them. A single radius is
  // stored as a count of 1 and stands for every point until the compilation expands it.
  if (!radii.empty()) {
    v.radii = static_cast<double *>(UTL_DMEM_CALLOC(radii.size(), sizeof(double), __FILE__, __LINE__));
    for (size_t k = 0; k < radii.size(); ++k) v.radii[k] = radii[k];
    v.radiusCount = v.radiusCapacity = static_cast<int>(radii.size());
  }
  v.ratio = ratio;
  if (name != nullptr) {
    v.name = static_cast<char *>(UTL_DMEM_CALLOC(std::string(name).size() + 1, 1, __FILE__, __LINE__));
    std::snprintf(v.name, std::string(name).size() + 1, "%s", name);
  }
  return index;
}

void setInclude(Query &q, int volume, int element) {
  // Gives the volume an include list of one element. In the merging test this is what keeps an
  // exclusion volume from being folded into the first one.
  PdVolumeConstraint &v = q.pd->volumeConstraints.records[volume];
  v.elements = static_cast<int *>(UTL_DMEM_CALLOC(1, sizeof(int), __FILE__, __LINE__));
  v.elements[0] = element;
  v.elementCount = v.elementCapacity = 1;
  v.includeFlag = 1;
}

// Returns a copy, so a test can compare the whole array at once and does not hold on to memory
// that a later compilation may change.
std::vector<double> radiiOf(const PdVolumeConstraint &v) { return std::vector<double>(v.radii, v.radii + v.radiusCount); }

// Three points, passed as the range kThree to kThree + 9. With the grid option set, three points
// are enough for a grid, while a volume of two gets none.
const double kThree[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};

// ---- Grid table -------------------------------------------------------------

TEST(Srch3GridTest, CellsOfTheUnitBoxAndTheTableIndexes) {
  // In this style the child runs the test binary afresh instead of going on from a fork, so the
  // grid table starts unused whatever earlier tests created in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first grid of a process is 0, the next 1 even after 0 was freed.
  EXPECT_EXIT(
      inChild([&] {
        const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
        // The spacing is 0.5 and the margin 0. The origin lies one cell below the low corner, at
        // -0.5, and three cells an axis then reach up to 1.0.
        int first = DB_SRCH3_IP_TABLE_CREATE(lo, hi, 4, 0.5, 0.0);
        const Srch3Grid &g = dbSrch3GridBuffer[first];
        bool ok = first == 0 && g.nx == 3 && g.ny == 3 && g.nz == 3 && g.originX == -0.5 && g.originY == -0.5 &&
                  g.originZ == -0.5 && g.cellsPerAngstrom == 2.0 && dbSrch3Grid == dbSrch3GridBuffer;
        // A cell index is (x + 0.5) * 2 cut towards zero. 0.9 gives 2.8, so cell 2; 1.0 gives 3,
        // past the last cell. -0.7 gives -0.4 and still falls into cell 0, although it lies below
        // the origin, while -1.1 gives -1.2 and is outside.
        struct {
          double p[3];
          int cell[3];  // -1: outside
        } cases[] = {{{0, 0, 0}, {1, 1, 1}},     {{0.9, 0.9, 0.9}, {2, 2, 2}}, {{-0.7, 0, 0}, {0, 1, 1}},
                     {{1, 1, 1}, {-1, -1, -1}}, {{-1.1, 0, 0}, {-1, -1, -1}}};
        for (const auto &c : cases) {
          // The lookup also reports through globals. The grid pointer is expected to be set even
          // for a point outside, but the three cell indexes are compared only when a cell was
          // found.
          int *cell = srch3GridCell(first, c.p);
          bool inside = c.cell[0] >= 0;
          ok = ok && (cell != nullptr) == inside && dbSrch3GridPtr == &g;
          if (inside)
            ok = ok && dbSrch3GridX == c.cell[0] && dbSrch3GridY == c.cell[1] && dbSrch3GridZ == c.cell[2] &&
                 cell == reinterpret_cast<int *>(g.cells[c.cell[0]][c.cell[1]]) + c.cell[2] && *cell == 0;
        }
        // Record 0 is free again here, yet the next creation must return 1: new records are used
        // up before freed ones are taken.
        ok = ok && DB_SRCH3_FREE_GRID(first) == 1 && DB_SRCH3_IP_TABLE_CREATE(lo, hi, 4, 0.5, 0.0) == 1;
        return ok;
      }),
      ::testing::ExitedWithCode(0), "");
  // Once all 200 records were used, a freed record is given out again.
  EXPECT_EXIT(
      inChild([&] {
        const double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
        bool ok = true;
        for (int k = 0; k < 200; ++k) ok = ok && DB_SRCH3_IP_TABLE_CREATE(lo, hi, 4, 1.0, 0.0) == k;
        // The table holds grids 0 to 199, so creation number 201 has to be refused with -1 and
        // must not overwrite a grid in use.
        ok = ok && DB_SRCH3_IP_TABLE_CREATE(lo, hi, 4, 1.0, 0.0) == -1;
        UTL_ERROR_CLEAR();
        // 57 is the only free record at this point, so the creation can succeed only by finding
        // it.
        ok = ok && DB_SRCH3_FREE_GRID(57) == 1 && DB_SRCH3_IP_TABLE_CREATE(lo, hi, 4, 1.0, 0.0) == 57;
        // A box of no extent has one cell along each axis.
        ok = ok && dbSrch3GridBuffer[57].nx == 1 && dbSrch3GridBuffer[57].nz == 1;
        return ok;
      }),
      ::testing::ExitedWithCode(0), "");
}

class Srch3VolumeTest : public Srch3Test {};

TEST_F(Srch3VolumeTest, BadGridArgumentsFailWithATrace) {
  const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  // A spacing of zero has no cell count, since the box extent would be divided by it. The call
  // must refuse it and leave a trace.
  EXPECT_EQ(DB_SRCH3_IP_TABLE_CREATE(lo, hi, 4, 0.0, 0.0), -1);
  EXPECT_TRUE(traced("DB_SRCH3_IP_TABLE_CREATE"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_SRCH3_IP_TABLE_CREATE(nullptr, hi, 4, 0.5, 0.0), -1);
  UTL_ERROR_CLEAR();
  int grid = DB_SRCH3_IP_TABLE_CREATE(lo, hi, 4, 0.5, 0.0);
  ASSERT_GE(grid, 0);
  EXPECT_EQ(DB_SRCH3_FREE_GRID(grid), 1);
  // The four ways a number can be bad: a grid already freed, one below the table, a valid index
  // that holds no grid, and one just past the last record.
  for (int bad : {grid, -1, 199, 200}) {
    EXPECT_EQ(DB_SRCH3_FREE_GRID(bad), 0) << bad;
    EXPECT_TRUE(traced("DB_SRCH3_FREE_GRID"));
    UTL_ERROR_CLEAR();
    // The lookup takes the same bad numbers and answers with null, so a caller cannot tell a bad
    // grid from a point outside a good one by the result alone.
    EXPECT_EQ(srch3GridCell(bad, lo), nullptr);
  }
}

// ---- Settings (read once per process: each reading in its own process) --------

TEST(Srch3VolumeSettingsDeathTest, ReadingsAndTheirMessages) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One row for each child process. The check is a plain function pointer, so the lambdas capture
  // nothing and read everything from the process-wide settings. The message is a regular
  // expression searched for in the child's error stream; an empty one matches any output.
  struct Case {
    std::vector<std::pair<const char *, const char *>> env;
    bool (*check)();
    const char *message;  // on the standard error stream
  } cases[] = {
      {{{"GRID_VDW_BIG", "1.0"}, {"GRID_VDW_SMALL", "1.5"}},
       [] {
         // The two sizes are put in order first, so 1.5 becomes the big one and 1.0 the small one.
         // The 1.0 then comes back as -1.0, the form in which a small radius asks for no second
         // sphere list.
         double big = 0, small = 0;
         getOlvanaVolumeGridSizes(&big, &small);
         return big == 1.5 && small == -1.0;
       },
       ""},
      {{{"GRID_VDW_BIG", "1.7"}, {"GRID_VDW_SMALL", "2.0"}},
       [] { return srch3VolumeSettings().gridBig == 2.0 && srch3VolumeSettings().gridSmall == 1.7; }, ""},
      {{{"VOLUME_MISS", "1.5"}},
       [] { return srch3VolumeSettings().miss == 0.98; },
       "Value from VOLUME_MISS is too small below 0.1 or too large above 1.0  1.500 \n"},
      {{{"VOLUME_EDGE", "0.3"}}, [] { return srch3VolumeSettings().edge == 0.3; }, "VOLUME_EDGE =  0.300 \n"},
      {{{"VOLUME_CORE_RADIUS", "0.05"}},
       [] { return srch3VolumeSettings().coreRadius == 10.0; },
       "Value from VOLUME_CORE_RADIUS is too small below 0.1, set negative to allow anything to hit"},
      {{{"DYNAMIC_GRID_SIZE", "0.0001"}}, [] { return srch3VolumeSettings().dynamicGridSize == 0.001; }, ""},
      {{{"OLVANA_OLD_VOL", "0"}}, [] { return srch3VolumeSettings().energyFn == srch3EdgeEnergy; }, ""},
      {{{"DYNAMIC_GRID_SIZE", "-1"}},
       [] {
         // No record is filled: the energies give the count of the record they get.
         PdVolumeConstraint v{};
         // One sphere of radius 1.0 at the origin and an atom of radius 1.5 at distance 0.5 give a
         // ratio of 2.5 / 0.5 = 5, far above the softness, so an energy must result even though
         // nothing is recorded.
         double point[3] = {0, 0, 0}, radius = 1.0;
         v.type = PdVolumeExclusion;
         v.coordinates = point;
         v.coordinateCount = 1;
         v.radii = &radius;
         v.radiusCount = 1;
         // A list holds sphere numbers counted from 1, and the negative entry is the last one.
         // Here sphere 1 is both first and last.
         int list[1] = {-1};
         Srch3VolumeAtomCache record{};
         Srch3VolumeSlot slot{};
         double atom[3] = {0.5, 0, 0};
         // Rebuilding is asked for, yet the negative setting keeps the record invalid, and the
         // return value is the zero count it came with.
         bool ok = srch3SoftnessEnergy(&v, list, atom, 1.5, &record, 1, &slot) == 0 && record.valid == 0;
         // A count that no scoring of one sphere could give shows that the returned number is read
         // from the record and not counted afresh.
         record.count = 4;
         ok = ok && srch3EdgeEnergy(&v, list, atom, 1.5, &record, 1, &slot) == 4 && record.valid == 0;
         return ok && slot.energy > 0.0;
       },
       ""},
  };
  for (const Case &c : cases) {
    EXPECT_EXIT(
        inChild([&] {
          // The variables must be in place before the check runs, because its first access to the
          // settings fixes them for the rest of the process.
          for (const auto &e : c.env) setenv(e.first, e.second, 1);
          return c.check();
        }),
        ::testing::ExitedWithCode(0), c.message)
        << c.env.front().first << "=" << c.env.front().second;
  }
}

// An inconsistent softness pair does not end the process: the defaults stay
// and every compilation with volumes fails with an error pending.
TEST(Srch3VolumeSettingsDeathTest, InconsistentSoftnessFailsCompilations) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      inChild([&] {
        // Only one of the pair is set. The other keeps its default of 1.0, so the difference is
        // 0.05, below the 0.1 that is required.
        setenv("VOLUME_SOFTNESS", "0.95", 1);
        Srch3Options options{};
        options.grids = 1;
        bool ok = true;
        {
          Query q;
          addVolume(q, PdVolumeExclusion, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {1.0});
          // The compilation must return null and name the cause. The error is then cleared so that
          // the second attempt has to raise one of its own.
          ok = DB_SRCH3_SETUP_QUERY(q.pd, &options) == nullptr && UTL_ERROR_IS("BAD_VOLUME_SOFTNESS");
          UTL_ERROR_CLEAR();
          // The settings were already read by the first attempt, so this shows that the failure is
          // remembered and not reported just once.
          ok = ok && DB_SRCH3_SETUP_QUERY(q.pd, &options) == nullptr && UTL_ERROR_IS_SET();
        }
        ok = ok && srch3VolumeSettings().softness == 0.9 && srch3VolumeSettings().hitSoftness == 1.0;
        // A query without volumes still compiles.
        Query plain;
        // The bad pair matters only to volumes, so a query that has none must get a handle even in
        // this process.
        Srch3Handle *h = DB_SRCH3_SETUP_QUERY(plain.pd, &options);
        ok = ok && h != nullptr;
        DB_SRCH3_FREE_SUPPORT(h);
        return ok;
      }),
      ::testing::ExitedWithCode(0), "VOLUME_HIT_SOFTNESS must larger than VOLUME_SOFTNESS by 0.1 or more. diff:  0.050");
}

// ---- Sphere lists and energies ----------------------------------------------

TEST_F(Srch3VolumeTest, SphereListsRefuseWhatHasNoSpheres) {
  Query q;
  // The spheres lie at x = 0, 5 and 20, all of radius 1.0, so the test point at x = 2 can reach
  // the first two but not the last.
  int excl = addVolume(q, PdVolumeExclusion, {0, 0, 0, 5, 0, 0, 20, 0, 0}, {1.0, 1.0, 1.0});
  int cont = addVolume(q, PdVolumeContaining, {0, 0, 0}, {3.0});
  int bare = addVolume(q, PdVolumeExclusion, {0, 0, 0}, {});
  // Taken after the last volume is created, so the pointer does not depend on the array staying
  // where it was while volumes are added.
  const PdVolumeConstraint *v = q.pd->volumeConstraints.records;
  // Each list needs room for every sphere of the volume, three here, since all of them may be
  // within reach. The counts start at a value no call returns, so a count left unwritten would
  // show.
  int l1[3], l2[3], c1 = -5, c2 = -5;
  double value = 7.0, origin[3] = {0, 0, 0};
  struct {
    const PdVolumeConstraint *volume;
    int *list;
  } refused[] = {{&v[cont], l1}, {&v[bare], l1}, {&v[excl], nullptr}};
  // These volumes have no spheres to list, which is a normal answer and not an error: the call
  // returns -1, writes 0.0 to the value and leaves no error pending. The value is set to 7.0 each
  // time to prove that it is written.
  for (const auto &r : refused) {
    value = 7.0;
    EXPECT_EQ(DB_SRCH3_COMPUTE_VOLS(r.volume, origin, 2.2, 0.0, &value, r.list, &c1, 1.6, l2, &c2), -1);
    EXPECT_EQ(value, 0.0);
    EXPECT_FALSE(UTL_ERROR_IS_SET());
  }
  // A missing point, unlike the cases above, is a caller's mistake: the same -1, but with a trace.
  EXPECT_EQ(DB_SRCH3_COMPUTE_VOLS(&v[excl], nullptr, 2.2, 0.0, &value, l1, &c1, 1.6, l2, &c2), -1);
  EXPECT_TRUE(traced("DB_SRCH3_COMPUTE_VOLS"));
  UTL_ERROR_CLEAR();
  // Softness: (r + radius) / e above 0.9. From (2, 0, 0) sphere 1 is 2 away
  // and sphere 2 is 3 away; sphere 3 is beyond reach.
  double point[3] = {2, 0, 0};
  ASSERT_EQ(DB_SRCH3_COMPUTE_VOLS(&v[excl], point, 2.2, 0.0, &value, l1, &c1, 1.6, l2, &c2), 1);
  EXPECT_EQ(std::vector<int>(l1, l1 + c1), (std::vector<int>{1, 2}));  // 1.6, 1.07
  EXPECT_EQ(std::vector<int>(l2, l2 + c2), (std::vector<int>{1}));     // 1.3, 0.87
  // The margin brings sphere 2 within the smaller radius's reach.
  ASSERT_EQ(DB_SRCH3_COMPUTE_VOLS(&v[excl], point, 2.2, 0.5, &value, l1, &c1, 1.6, l2, &c2), 1);
  // The margin is taken off the distance: (1.0 + 1.6) / (3 - 0.5) = 1.04 passes 0.9, where 2.6 / 3
  // = 0.87 did not.
  EXPECT_EQ(std::vector<int>(l2, l2 + c2), (std::vector<int>{1, 2}));
  // No second list for a smaller radius of 1.0 or less.
  ASSERT_EQ(DB_SRCH3_COMPUTE_VOLS(&v[excl], point, 2.2, 0.0, &value, l1, &c1, -1.0, l2, &c2), 1);
  EXPECT_EQ(c2, 0);
}

TEST_F(Srch3VolumeTest, SoftnessEnergyAndItsRecord) {
  double points[] = {0, 0, 0, 3, 0, 0, 10, 0, 0}, radii[] = {1.0, 1.0, 1.0};
  PdVolumeConstraint v{};
  v.type = PdVolumeExclusion;
  v.coordinates = points;
  v.coordinateCount = 3;
  v.radii = radii;
  v.radiusCount = 3;
  // Sphere numbers count from 1 and the sign of the last entry ends the list, so no length is
  // passed along with it.
  int list[] = {1, 2, -3};
  Srch3VolumeAtomCache record{};
  Srch3VolumeSlot slot{};
  // The slot starts in state 2, the state an update leaves when nothing speaks against a volume; a
  // sphere above the softness has to turn it into 3.
  slot.state = 2;
  // At a sphere's centre the ratio is 1e100.
  double centre[3] = {0, 0, 0};
  // Only sphere 1 counts: sphere 2 is 3 away and gives 2.5 / 3 = 0.83, below 0.9. The result is
  // the number of spheres recorded.
  EXPECT_EQ(srch3SoftnessEnergy(&v, list, centre, 1.5, &record, 1, &slot), 1);
  EXPECT_EQ(slot.state, 3);
  EXPECT_GT(slot.energy, 1e199);
  // The recorded spheres follow the rule of the cell lists, with the last entry negated, so a
  // record can be passed back to an energy function as its list.
  EXPECT_EQ(record.spheres[0], -1);
  // Between spheres 1 and 2: ratios 2.5 / 1.5 each, both recorded.
  slot = Srch3VolumeSlot{};
  slot.state = 2;
  double between[3] = {1.5, 0, 0};
  EXPECT_EQ(srch3SoftnessEnergy(&v, list, between, 1.5, &record, 1, &slot), 2);
  // The term of a sphere is the square of its ratio's excess over the softness: 1.667 - 0.9 =
  // 0.767, squared 0.588, and twice that for the two spheres. Sphere 3 is 8.5 away and adds
  // nothing.
  double over = 2.5 / 1.5 - 0.9;
  EXPECT_NEAR(slot.energy, 2 * over * over, 1e-12);
  EXPECT_EQ(record.valid, 1);
  EXPECT_EQ(record.spheres[0], 1);
  EXPECT_EQ(record.spheres[1], -2);
  EXPECT_EQ(record.position[0], 1.5);
  // Without rebuilding the record stays as it was.
  EXPECT_EQ(srch3SoftnessEnergy(&v, list, centre, 1.5, &record, 0, &slot), 2);
  EXPECT_EQ(record.position[0], 1.5);
}

TEST_F(Srch3VolumeTest, SeventyNearSpheresEmptyTheRecord) {
  std::vector<double> points, radii;
  std::vector<int> list;
  for (int k = 0; k < 70; ++k) {
    // The centres run from x = 0 to 0.69 and the atom sits at 2, so the ratios go from 2.5 / 2 =
    // 1.25 up to 2.5 / 1.31 = 1.91. All 70 spheres pass the softness and ask for a place in the
    // record.
    points.insert(points.end(), {0.01 * k, 0, 0});
    radii.push_back(1.0);
    list.push_back(k + 1);
  }
  list.back() = -list.back();
  PdVolumeConstraint v{};
  v.type = PdVolumeExclusion;
  v.coordinates = points.data();
  v.coordinateCount = 70;
  v.radii = radii.data();
  v.radiusCount = 70;
  Srch3VolumeAtomCache record{};
  Srch3VolumeSlot slot{};
  double atom[3] = {2, 0, 0};
  // When the spheres do not fit, the record is emptied rather than cut short. A shortened one
  // would look usable and drop spheres from later energies.
  EXPECT_EQ(srch3SoftnessEnergy(&v, list.data(), atom, 1.5, &record, 1, &slot), 0);
  EXPECT_EQ(record.valid, 0);
  EXPECT_EQ(record.count, 0);
  // Negating entry 69 ends the list one sphere earlier; entry 70 is still in the array but is not
  // reached.
  list[68] = -69;  // 69 spheres fit
  // The other energy function is used here, so both are held to the same limit of 69, and the
  // record is valid again in content after having been emptied.
  EXPECT_EQ(srch3EdgeEnergy(&v, list.data(), atom, 1.5, &record, 1, &slot), 69);
  EXPECT_EQ(record.spheres[68], -69);
}

// ---- Volume preparation -----------------------------------------------------

class Srch3PrepTest : public Srch3Test {
 protected:
  Srch3Options options{};
  void SetUp() override {
    options.grids = 1;
    // These variables are cleared before and after each test because, unlike the volume settings,
    // they take effect again in compilations later in the same process.
    unsetenv("OLVANA_MERGE_VOL");
    unsetenv("OLVANA_VOL_RATIO");
    Srch3Test::SetUp();
  }
  void TearDown() override {
    unsetenv("OLVANA_MERGE_VOL");
    unsetenv("OLVANA_VOL_RATIO");
    Srch3Test::TearDown();
  }
  // Compiles and releases; false when the compilation failed.
  bool compile(Query &q) {
    // The handle is only needed to learn whether the compilation worked. What the tests look at
    // afterwards are the changes it made to the volumes of the query, which outlive the handle.
    Srch3Handle *h = DB_SRCH3_SETUP_QUERY(q.pd, &options);
    DB_SRCH3_FREE_SUPPORT(h);
    return h != nullptr;
  }
};

TEST_F(Srch3PrepTest, PlainExclusionsMergeIntoTheFirst) {
  Query q;
  addVolume(q, PdVolumeExclusion, {0, 0, 0, 1, 0, 0}, {1.0}, 1.0, "first");
  int listed = addVolume(q, PdVolumeExclusion, {5, 5, 5}, {2.0}, 1.0, "listed");
  // Without this list the second volume would be a plain exclusion like the others and would merge
  // as well.
  setInclude(q, listed, 8);
  addVolume(q, PdVolumeExclusion, {0, 0, 3, 0, 0, 4, 0, 0, 5}, {0.5, 0.6, 0.7}, 1.0, "third");
  ASSERT_TRUE(compile(q));
  // The third volume has gone into the first, and the listed one stays a record of its own.
  ASSERT_EQ(q.pd->volumeConstraints.count, 2);
  const PdVolumeConstraint &merged = q.pd->volumeConstraints.records[0];
  EXPECT_EQ(merged.coordinateCount, 5);
  EXPECT_EQ(std::vector<double>(merged.coordinates, merged.coordinates + 15),
            (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 0, 3, 0, 0, 4, 0, 0, 5}));
  // The first volume came with one radius for two points, so it is expanded to 1.0, 1.0 before the
  // three radii of the other are appended. Otherwise the radii would no longer line up with the
  // points.
  EXPECT_EQ(radiiOf(merged), (std::vector<double>{1.0, 1.0, 0.5, 0.6, 0.7}));
  EXPECT_STREQ(q.pd->volumeConstraints.records[1].name, "listed");
  EXPECT_EQ(q.pd->volumeConstraints.records[1].elementCount, 1);
  // Compiling again changes nothing.
  ASSERT_TRUE(compile(q));
  EXPECT_EQ(q.pd->volumeConstraints.count, 2);
  EXPECT_EQ(q.pd->volumeConstraints.records[0].coordinateCount, 5);
}

TEST_F(Srch3PrepTest, RatiosFoldIntoTheRadiiOnce) {
  {
    // Merging off: nothing merges, radii are still expanded and scaled.
    setenv("OLVANA_MERGE_VOL", "0", 1);
    Query q;
    // 1.5 times the ratio 2.0 gives 3.0, written once for each of the three points.
    addVolume(q, PdVolumeExclusion, std::vector<double>(kThree, kThree + 9), {1.5}, 2.0);
    addVolume(q, PdVolumeExclusion, {9, 9, 9}, {1.0});
    capture();
    ASSERT_TRUE(compile(q));
    EXPECT_NE(captured().find("# merging volumes is: Off \n"), std::string::npos);
    ASSERT_EQ(q.pd->volumeConstraints.count, 2);
    EXPECT_EQ(radiiOf(q.pd->volumeConstraints.records[0]), (std::vector<double>{3.0, 3.0, 3.0}));
    // The ratio is reset to 1.0 once it is contained in the radii; a second compilation would
    // otherwise multiply it in again.
    EXPECT_EQ(q.pd->volumeConstraints.records[0].ratio, 1.0);
    unsetenv("OLVANA_MERGE_VOL");
  }
  {
    setenv("OLVANA_VOL_RATIO", "0.5", 1);
    Query q;
    addVolume(q, PdVolumeExclusion, std::vector<double>(kThree, kThree + 9), {1.5});
    ASSERT_TRUE(compile(q));
    EXPECT_EQ(radiiOf(q.pd->volumeConstraints.records[0]), (std::vector<double>{0.75, 0.75, 0.75}));
    // The variable is still 0.5. A second scaling would give 0.375, so the unchanged 0.75 shows
    // that the factor is applied to a volume only once.
    ASSERT_TRUE(compile(q));
    EXPECT_EQ(radiiOf(q.pd->volumeConstraints.records[0]), (std::vector<double>{0.75, 0.75, 0.75}));
    setenv("OLVANA_VOL_RATIO", "0.01", 1);
    // A fresh query is needed, because the radii of the first one were already scaled and would
    // not show the new factor.
    Query low;
    addVolume(low, PdVolumeExclusion, {0, 0, 0}, {2.0});
    capture();
    ASSERT_TRUE(compile(low));
    EXPECT_NE(captured().find("environment variable OLVANA_VOL_RATIO cannot be set to less than 0.1\n"),
              std::string::npos);
    // 0.01 is raised to the lower bound 0.1, so 2.0 becomes 0.2. The tolerant comparison is used
    // because 0.1 has no exact binary form.
    EXPECT_DOUBLE_EQ(low.pd->volumeConstraints.records[0].radii[0], 0.2);
  }
}

TEST_F(Srch3PrepTest, GridsAndTheirCellLists) {
  Query q;
  addVolume(q, PdVolumeExclusion, {0, 0, 0, 4, 0, 0}, {1.0});
  int contained = addVolume(q, PdVolumeContaining, std::vector<double>(kThree, kThree + 9), {3.0});
  Srch3Handle *h = DB_SRCH3_SETUP_QUERY(q.pd, &options);
  ASSERT_NE(h, nullptr);
  // Two points: no grid. The CONTAINING volume gets grids with empty cells.
  EXPECT_EQ(h->volumeSlots[0].primaryGrid, -1);
  EXPECT_EQ(h->volumeSlots[0].secondaryGrid, -1);
  // The grid numbers are copied out because they are checked again after the handle has been
  // released.
  int primary = h->volumeSlots[contained].primaryGrid, secondary = h->volumeSlots[contained].secondaryGrid;
  EXPECT_GE(primary, 0);
  EXPECT_GE(secondary, 0);
  double origin[3] = {0, 0, 0};
  EXPECT_NE(srch3GridCell(primary, origin), nullptr);
  // The cell itself exists, as the line above shows, but it holds no list: null here means an
  // empty cell and not a point outside the grid.
  EXPECT_EQ(srch3GridCellList(primary, origin), nullptr);
  // Two exclusion points and three containing ones; the total runs over all volumes, gridded or
  // not.
  EXPECT_EQ(h->volumePointCount, 5);
  DB_SRCH3_FREE_SUPPORT(h);
  // Releasing the handle must also free the grids it made. Otherwise every compilation would use
  // up records of the table of 200.
  EXPECT_EQ(dbSrch3GridBuffer[primary].cells, nullptr);
  EXPECT_EQ(dbSrch3GridBuffer[secondary].cells, nullptr);
  // Without option word 6 no volume gets a grid.
  options.grids = 0;
  Query other;
  addVolume(other, PdVolumeExclusion, std::vector<double>(kThree, kThree + 9), {1.0});
  h = DB_SRCH3_SETUP_QUERY(other.pd, &options);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->volumeSlots[0].primaryGrid, -1);
  DB_SRCH3_FREE_SUPPORT(h);
  // A query with volumes needs options.
  EXPECT_EQ(DB_SRCH3_SETUP_QUERY(other.pd, nullptr), nullptr);
  EXPECT_TRUE(traced("DB_SRCH3_SETUP_QUERY"));
}

TEST_F(Srch3PrepTest, CellListsHoldTheReachableSpheres) {
  Query q;
  // Each sphere has its own radius, so a list built with one common radius would not match.
  addVolume(q, PdVolumeExclusion, {0, 0, 0, 3, 0, 0, 6, 0, 0, 0, 3, 0}, {1.0, 0.5, 1.2, 0.8});
  Srch3Handle *h = DB_SRCH3_SETUP_QUERY(q.pd, &options);
  ASSERT_NE(h, nullptr);
  const PdVolumeConstraint &v = q.pd->volumeConstraints.records[0];
  int primary = h->volumeSlots[0].primaryGrid, secondary = h->volumeSlots[0].secondaryGrid;
  ASSERT_GE(primary, 0);
  ASSERT_GE(secondary, 0);
  const Srch3Grid &g = dbSrch3GridBuffer[primary];
  // No point of a cubic cell is farther from its centre than half the diagonal; for a spacing of
  // 0.5 that is 0.433.
  double spacing = 1.0 / g.cellsPerAngstrom, half = spacing * std::sqrt(3.0) / 2.0;
  double big = 0, small = 0;
  getOlvanaVolumeGridSizes(&big, &small);
  int checked = 0;
  // Every sphere that an atom somewhere in the cell can reach is listed.
  for (double x = -3; x <= 9; x += 0.37)
    for (double y = -3; y <= 5; y += 0.41) {
      // The odd steps put the points at varying places within the cells, since every point of a
      // cell must find the same list.
      double p[3] = {x, y, 0.2};
      for (int which = 0; which < 2; ++which) {
        const int *list = srch3GridCellList(which == 0 ? primary : secondary, p);
        // The expected reach is one percent wider than the configured radius.
        double radius = (which == 0 ? big : small) * 1.01;
        std::vector<int> want;
        for (int j = 0; j < 4; ++j) {
          // The cell centre lies within half a diagonal of p.
          double cx = g.originX + (std::floor((p[0] - g.originX) / spacing) + 0.5) * spacing;
          double cy = g.originY + (std::floor((p[1] - g.originY) / spacing) + 0.5) * spacing;
          double cz = g.originZ + (std::floor((p[2] - g.originZ) / spacing) + 0.5) * spacing;
          double d = std::sqrt(std::pow(cx - v.coordinates[3 * j], 2) + std::pow(cy - v.coordinates[3 * j + 1], 2) +
                               std::pow(cz - v.coordinates[3 * j + 2], 2));
          // An atom in the cell may be closer to the sphere than the cell centre is, by up to half
          // a diagonal, so that much is taken off. The floor keeps the divisor positive when the
          // sphere lies in or next to the cell.
          double e = std::max(d - half, 1e-10);
          if ((v.radii[j] + radius) / e > 0.9) want.push_back(j + 1);
        }
        std::vector<int> got;
        // A null list skips the loop and leaves the result empty. The negative entry is kept by
        // its absolute value before the loop stops, as it is a sphere like the others.
        for (const int *e = list; e != nullptr; ++e) {
          got.push_back(std::abs(*e));
          if (*e < 0) break;
        }
        // The whole lists are compared, so a sphere too many fails as well as one too few, and the
        // numbers have to come in ascending order.
        EXPECT_EQ(got, want) << x << " " << y << " grid " << which;
        ++checked;
      }
    }
  // Guards against a loop that compares nothing; 33 by 20 positions and two grids make 1320
  // comparisons.
  EXPECT_GT(checked, 100);
  DB_SRCH3_FREE_SUPPORT(h);
}

// A surface fixture: 12 vertices, 10 of them selected.
std::string writeSurface(const std::string &name, int badIndex = -1) {
  std::vector<float> points, vectors;
  for (int k = 0; k < 12; ++k) {
    points.insert(points.end(), {static_cast<float>(k), 1.0f, 0.0f});
    // The vector lengths are multiples of 0.125, which float and double hold exactly, so the tests
    // can compare coordinates and radii without a tolerance.
    vectors.insert(vectors.end(), {0.0f, 0.0f, 0.5f + 0.125f * static_cast<float>(k)});
  }
  // Vertex 11 comes first, so samples that followed the order of the vertices instead of the
  // selection would be noticed.
  std::vector<int> selected = {11, 0, 2, 3, 4, 5, 6, 7, 8, 9};
  // Vertices are numbered 0 to 11, so an index of 12 is just past the end. Saving accepts it, and
  // the reading during the compilation has to reject it.
  if (badIndex >= 0) selected[3] = badIndex;
  std::string path = ::testing::TempDir() + name;
  EXPECT_EQ(DB_PD_SAVE_SURF_FILE(path.c_str(), 12, points.data(), vectors.data(), 0, nullptr, nullptr, 10,
                                 selected.data(), 0.0, 0.0),
            1);
  return path;
}

void setSurface(Query &q, int volume, const std::string &path) {
  PdVolumeConstraint &v = q.pd->volumeConstraints.records[volume];
  v.surfaceFile = static_cast<char *>(UTL_DMEM_CALLOC(path.size() + 1, 1, __FILE__, __LINE__));
  std::snprintf(v.surfaceFile, path.size() + 1, "%s", path.c_str());
}

TEST_F(Srch3PrepTest, SurfacesGiveOneSpherePerSample) {
  std::string path = writeSurface("srch3_ten.surf");
  Query q;
  // The volume starts without points or radii; both arrays are filled from the file while
  // compiling.
  int s = addVolume(q, PdVolumeSurface, {}, {});
  setSurface(q, s, path);
  ASSERT_TRUE(compile(q));
  const PdVolumeConstraint &v = q.pd->volumeConstraints.records[0];
  ASSERT_EQ(v.coordinateCount, 10);
  ASSERT_EQ(v.radiusCount, 10);
  // Sample 0 is vertex 11: (11, 1, 0) + (0, 0, 1.875).
  EXPECT_EQ(std::vector<double>(v.coordinates, v.coordinates + 3), (std::vector<double>{11, 1, 1.875}));
  EXPECT_EQ(v.radii[0], 1.875);
  // Sample 1 is vertex 0, whose vector has length 0.5. The length becomes the radius, and the
  // centre is moved off the vertex by the vector, so the sphere touches the surface point.
  EXPECT_EQ(v.radii[1], 0.5);
  EXPECT_EQ(v.coordinates[3 * 9], 9.0);
  std::remove(path.c_str());

  // A missing file and one with a bad index are reported with the same message, followed by the
  // path, and both fail the compilation.
  struct {
    std::string file;
    const char *message;
  } failing[] = {{::testing::TempDir() + "srch3_absent.surf", "couldn't open .surf file "},
                 {writeSurface("srch3_bad.surf", 12), "couldn't open .surf file "}};
  for (const auto &f : failing) {
    Query bad;
    int b = addVolume(bad, PdVolumeSurface, {}, {});
    setSurface(bad, b, f.file);
    capture();
    EXPECT_FALSE(compile(bad));
    EXPECT_NE(captured().find(f.message + f.file + "\n"), std::string::npos) << f.file;
    EXPECT_TRUE(traced("DB_SRCH3_SETUP_QUERY"));
    UTL_ERROR_CLEAR();
    std::remove(f.file.c_str());
  }
}

TEST(Srch3PrepDeathTest, GridSizeSettingsOfTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Compiles one exclusion and one containing volume and returns the primary grid of the first: -1
  // when it has none, -2 when the compilation failed, -3 when the grid does not start where the
  // margin says.
  auto gridded = [](double margin) {
    Srch3Options options{};
    options.grids = 1;
    Query q;
    addVolume(q, PdVolumeExclusion, std::vector<double>(kThree, kThree + 9), {1.0});
    addVolume(q, PdVolumeContaining, std::vector<double>(kThree, kThree + 9), {2.0});
    Srch3Handle *h = DB_SRCH3_SETUP_QUERY(q.pd, &options);
    if (h == nullptr) return -2;
    int grid = h->volumeSlots[0].primaryGrid;
    // The lowest x of the points is 0, from which 1.0, the margin and one cell are taken. With a
    // spacing of 3.0 the margin 9.0 gives -13 and the margin 4.0 gives -8.
    bool placed = grid < 0 || std::fabs(dbSrch3GridBuffer[grid].originX - (-1.0 - margin - 1.0 / dbSrch3GridBuffer[grid].cellsPerAngstrom)) < 1e-12;
    DB_SRCH3_FREE_SUPPORT(h);
    return placed ? grid : -3;
  };
  EXPECT_EXIT(
      inChild([&] {
        setenv("OLVANA_GRID_SIZE", "0.05", 1);
        // No grid is made, so the margin argument plays no part. The second call shows that the
        // size stays disabled for later compilations.
        bool ok = gridded(0.0) == -1 && gridded(0.0) == -1;
        return ok;
      }),
      ::testing::ExitedWithCode(0), "grid size less than 0.1 disables primary grid.\n");
  // 3.0: a warning and one statistics line per gridded volume of the first
  // compilation; the next one has the margin 4.0 and no statistics.
  EXPECT_EXIT(
      inChild([&] {
        setenv("OLVANA_GRID_SIZE", "3.0", 1);
        bool ok = gridded(9.0) >= 0;
        // The marker divides the error stream. The expected text ends right after it, so any
        // statistics line from the second compilation would fail the match.
        std::fputs("second\n", stderr);
        ok = ok && gridded(4.0) >= 0;
        return ok;
      }),
      ::testing::ExitedWithCode(0),
      "grid size greater than 2.0 not recommended \n# grid size:  3.000 number of grid points: [0-9]+ +non empty: [0-9]+ "
      "[0-9]+ +same list: [0-9]+ +totals: [0-9]+ [0-9]+ \n# grid size:  3.000 [^\n]*\nsecond\n$");
}

// ---- Volume update ----------------------------------------------------------

// A handle bound to a structure with a final slot at its coordinates. The
// final slot keeps what its binding made, so it is bound to one priming
// molecule before the heap is counted and again after the test.
class Srch3UpdateTest : public Srch3Test {
 protected:
  // A compiled handle is expected to see changes made here later, as the core atom test does, so
  // this object has to live as long as the handle.
  Srch3Options options{};
  std::unique_ptr<Query> owned;  // made once the heap is counted
  Query &q() { return *owned; }
  Srch3Handle *handle = nullptr;
  CtTable *ct = nullptr;
  std::vector<double> xyz;
  DtSupport *dt = nullptr;

  static void bindPrimer() {
    // The primer molecule and its coordinates are static because the slot stays bound to them
    // after the test has ended.
    static CtTable *primer = DB_IMPORT_KPX("CCCCCCCCCCCC");
    static std::vector<double> coords = [] {
      std::vector<double> c(36);
      // Gives the 12 atoms distinct places: atom 1 at (0, 0.1, 0.2), atom 2 at (1.5, 1.6, 1.7),
      // and so on.
      for (size_t k = 0; k < c.size(); ++k) c[k] = 1.5 * static_cast<double>(k / 3) + 0.1 * static_cast<double>(k % 3);
      return c;
    }();
    // The probe points of sampled CONTAINING volumes are kept for the process.
    static bool sampled = [] {
      double points[6] = {0, 0, 0, 1, 0, 0}, radius = 3.0, atom[3] = {0, 0, 0};
      PdVolumeConstraint v{};
      v.type = PdVolumeContaining;
      v.coordinates = points;
      v.coordinateCount = 2;
      v.radii = &radius;
      v.radiusCount = 1;
      v.ratio = 1.0;
      v.sampleCount = 30;
      Srch3VolumeSlot slot{};
      return dbSrch3VolumeDirectEnergy(&v, -1, atom, 1.0, 1, &slot) == 1;
    }();
    EXPECT_TRUE(sampled);
    // The same slot 3 that bind() asks for, so a test finds it already set up.
    DtSupport *slot = DB_DT_CREATE_SUPPORT(3);
    DB_DT_SET_CT(slot, primer, 0, 0, coords.data());
    double zero[3] = {0, 0, 0};
    DB_DT_SET_TRANSLATION(slot, zero);
    double *out = nullptr;
    // Reading the coordinates once makes the slot create its output buffer now rather than during
    // a test.
    DB_DT_GET_ATOM_COORDS(slot, 0, nullptr, &out, 1);
    UTL_ERROR_CLEAR();
  }
  void SetUp() override {
    options.grids = 1;
    // Must come before the base class set-up, since what the slot and the probe points keep would
    // otherwise be counted as allocated by the test.
    bindPrimer();
    Srch3Test::SetUp();
    owned = std::make_unique<Query>();
  }
  void TearDown() override {
    // The handle goes first, because it refers to both the structure and the query. The slot is
    // bound to the primer again before the base class checks, so that it no longer points at the
    // deleted structure.
    DB_SRCH3_FREE_SUPPORT(handle);
    DB_CT_DELETE_CT(ct);
    owned.reset();
    bindPrimer();
    Srch3Test::TearDown();
  }
  // Three carbons on the x axis at 0, 1.5 and 3.
  void bind(const char *kpx = "CCC", std::vector<double> coords = {0, 0, 0, 1.5, 0, 0, 3, 0, 0}) {
    ct = DB_IMPORT_KPX(kpx);
    ASSERT_NE(ct, nullptr);
    ASSERT_EQ(ct->atomCount * 3, static_cast<int>(coords.size()));
    // The slot is given a pointer into this vector, so the coordinates are kept in the fixture and
    // not in the parameter, which ends with the call.
    xyz = coords;
    // The volumes have to be added to the query before this point, and the grid option has to be
    // chosen, as both are used by the compilation.
    handle = DB_SRCH3_SETUP_QUERY(q().pd, &options);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(DB_SRCH3_SETUP_STRUCTURE(ct, handle), 1);
    dt = DB_DT_CREATE_SUPPORT(3);
    ASSERT_EQ(DB_DT_SET_CT(dt, ct, 0, 0, xyz.data()), 1);
    handle->finalSlot = dt;
  }
  void move(double dx) {
    // The translation replaces the previous one and is not added to it: after move(0.05),
    // move(0.15) puts the atom 0.15 from its start.
    double t[3] = {dx, 0, 0};
    DB_DT_SET_TRANSLATION(dt, t);
  }
  Srch3VolumeAtomCache &record(int volume, int atom) {
    // Atoms are numbered from 1 and the records from 0.
    return static_cast<Srch3VolumeAtomCache *>(q().pd->volumeConstraints.records[volume].atomCache)[atom - 1];
  }
};

TEST_F(Srch3UpdateTest, NoVolumesAndAtomsOutsideTheGrid) {
  {
    Query empty;
    Srch3Handle *plain = DB_SRCH3_SETUP_QUERY(empty.pd, &options);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(dbSrch3UpdateVols(plain), 1);  // no structure or final slot needed
    DB_SRCH3_FREE_SUPPORT(plain);
  }
  std::vector<double> far = {50, 50, 50, 51, 50, 50, 50, 51, 50};
  addVolume(q(), PdVolumeExclusion, far, {1.0});
  addVolume(q(), PdVolumeContaining, far, {2.0});
  bind();
  ASSERT_GE(handle->volumeSlots[0].primaryGrid, 0);
  ASSERT_GE(handle->volumeSlots[1].primaryGrid, 0);
  ASSERT_EQ(dbSrch3UpdateVols(handle), 1);
  // No atom lies in a grid. For an exclusion that means nothing is near, so no energy; for a
  // containing volume it means the atoms are not contained, which gives the very large energy and
  // state 3.
  EXPECT_EQ(handle->volumeSlots[0].energy, 0.0);
  EXPECT_EQ(handle->volumeSlots[0].state, 2);
  EXPECT_EQ(handle->volumeSlots[1].energy, 1e+100);
  EXPECT_EQ(handle->volumeSlots[1].state, 3);
  // Without coordinates to read the update fails.
  handle->finalSlot = nullptr;
  EXPECT_EQ(dbSrch3UpdateVols(handle), 0);
  EXPECT_TRUE(traced("dbSrch3UpdateVols"));
  UTL_ERROR_CLEAR();
}

TEST_F(Srch3UpdateTest, RecordsAreReusedWithinTheCacheRadius) {
  // One sphere lies above each atom at a distance of 2.5, so every atom has something to record.
  // The one at x = 20 is out of reach.
  addVolume(q(), PdVolumeExclusion, {0, 2.5, 0, 1.5, 2.5, 0, 3, 2.5, 0, 20, 0, 0}, {1.0});
  bind();
  ASSERT_EQ(dbSrch3UpdateVols(handle), 1);
  double first = handle->volumeSlots[0].energy;
  EXPECT_GT(first, 0.0);
  // Atom 2 starts at x = 1.5. The record is held by reference, so each check below sees what the
  // latest update left in it.
  Srch3VolumeAtomCache &r = record(0, 2);
  ASSERT_EQ(r.valid, 1);
  EXPECT_EQ(r.position[0], 1.5);
  EXPECT_GT(r.count, 0);
  move(0.05);
  ASSERT_EQ(dbSrch3UpdateVols(handle), 1);
  EXPECT_EQ(r.position[0], 1.5);  // scored against its stored spheres
  // Reusing the record saves the search for spheres but not the scoring, so the energy must still
  // follow the moved atom.
  EXPECT_NE(handle->volumeSlots[0].energy, first);
  move(0.15);
  ASSERT_EQ(dbSrch3UpdateVols(handle), 1);
  EXPECT_DOUBLE_EQ(r.position[0], 1.65);  // rebuilt from its cell list
}

TEST_F(Srch3UpdateTest, TightContainingVolumeIsAHardViolation) {
  // Atom 1 sits right at the centre of the only sphere and still breaks the volume. State 1 ends
  // the scoring at once, in contrast to state 3, where the remaining atoms are still added.
  addVolume(q(), PdVolumeContaining, {0, 0, 0}, {1.0}, 1.0);
  bind();
  ASSERT_EQ(dbSrch3UpdateVols(handle), 1);
  EXPECT_EQ(handle->volumeSlots[0].state, 1);
  // The atoms after the first were not scored: their radii were never looked up.
  EXPECT_GT(handle->atomRadii[1], 0.0);
  EXPECT_EQ(handle->atomRadii[2], 0.0);
  EXPECT_EQ(handle->atomRadii[3], 0.0);
}

TEST_F(Srch3UpdateTest, CoreAtomsOnly) {
  // All three spheres lie above the middle atom, so the two ends are the farther ones and give the
  // smaller share of the energy.
  addVolume(q(), PdVolumeExclusion, {1.5, 1.0, 0, 1.5, 1.2, 0, 1.5, 1.4, 0}, {1.0});
  bind();
  // The option is switched on after the compilation, so it takes effect through the update itself.
  options.coreAtoms = 1;
  handle->coreAtomFlags = static_cast<int *>(UTL_DMEM_CALLOC(3, sizeof(int), __FILE__, __LINE__));
  // The flags are indexed from 0, so these are atoms 1 and 3. The term count then equals the
  // number of flagged atoms: 2 here, and 3 once the middle one is added.
  handle->coreAtomFlags[0] = handle->coreAtomFlags[2] = 1;
  ASSERT_EQ(dbSrch3UpdateVols(handle), 1);
  double ends = handle->volumeSlots[0].energy;
  EXPECT_EQ(handle->volumeTermCount, 2);
  handle->coreAtomFlags[1] = 1;
  ASSERT_EQ(dbSrch3UpdateVols(handle), 1);
  EXPECT_EQ(handle->volumeTermCount, 3);
  EXPECT_GT(handle->volumeSlots[0].energy, ends);
}

TEST_F(Srch3UpdateTest, VolumesWithoutRecords) {
  // Two points without radii: no edge term, only the core test.
  addVolume(q(), PdVolumeExclusion, {0.5, 0, 0, 20, 0, 0}, {});
  // Sampled CONTAINING volumes: a wide one holds the atoms, a far one not.
  int wide = addVolume(q(), PdVolumeContaining, {0, 0, 0, 1.5, 0, 0, 3, 0, 0}, {6.0});
  int far = addVolume(q(), PdVolumeContaining, {40, 0, 0, 41, 0, 0}, {2.0});
  q().pd->volumeConstraints.records[wide].sampleCount = 20;
  q().pd->volumeConstraints.records[far].sampleCount = 20;
  // Set before bind(), because the grids are made while compiling.
  options.grids = 0;
  bind();
  ASSERT_EQ(dbSrch3UpdateVols(handle), 1);
  EXPECT_EQ(handle->volumeSlots[0].state, 3);
  EXPECT_EQ(handle->volumeSlots[0].energy, 0.0);
  // A containing volume that holds the atoms still has a small positive energy, so the state, not
  // a zero energy, tells whether it is satisfied. Three atoms stay below 3.0 when held and go
  // above it when not.
  EXPECT_EQ(handle->volumeSlots[wide].state, 2);
  EXPECT_GT(handle->volumeSlots[wide].energy, 0.0);
  EXPECT_LT(handle->volumeSlots[wide].energy, 3.0);
  EXPECT_EQ(handle->volumeSlots[far].state, 3);
  EXPECT_GT(handle->volumeSlots[far].energy, 3.0);
}

// The energy of every atom against every sphere, with no grid or record.
double directEnergy(const PdVolumeConstraint &v, const double *coords, const double *radii, int atoms, int *state) {
  std::vector<int> all(v.coordinateCount);
  for (int j = 0; j < v.coordinateCount; ++j) all[j] = j + 1;
  // Ends the list by negating its last entry, so the volume must have at least one sphere.
  all.back() = -all.back();
  Srch3VolumeSlot slot{};
  slot.state = 2;
  // Coordinates are indexed from 0 and radii from 1. The configured energy function is used, so
  // the result is comparable with that of an update under the same settings.
  for (int a = 0; a < atoms; ++a)
    srch3VolumeSettings().energyFn(&v, all.data(), coords + 3 * a, radii[a + 1], nullptr, 0, &slot);
  *state = slot.state;
  return slot.energy;
}

TEST_F(Srch3UpdateTest, CachedUpdatesGiveTheEnergiesOfDirectOnes) {
  std::vector<double> cloud;
  // A fixed seed makes the generator repeat its sequence, so a failing step can be run again.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> around(-2.5, 5.5), small(-0.045, 0.045);
  // The values in the braces are drawn from left to right, so x, y and z come from the generator
  // in a fixed order.
  for (int k = 0; k < 60; ++k) cloud.insert(cloud.end(), {around(random), around(random) - 1.5, around(random) - 2.0});
  addVolume(q(), PdVolumeExclusion, cloud, {0.6});
  bind();
  const PdVolumeConstraint &v = q().pd->volumeConstraints.records[0];
  double t[3] = {0, 0, 0};
  int rebuilt = 0;
  for (int step = 0; step < 200; ++step) {
    // The translation is a random walk. One step moves at most 0.045 on each axis, less than 0.078
    // in all, so some steps stay near the stored position and others leave it.
    for (double &c : t) c += small(random);
    DB_DT_SET_TRANSLATION(dt, t);
    ASSERT_EQ(dbSrch3UpdateVols(handle), 1);
    // The slot's own moved coordinates are used, so both energies start from exactly the same
    // numbers.
    double *moved = nullptr;
    ASSERT_EQ(DB_DT_GET_ATOM_COORDS(dt, 0, nullptr, &moved, 1), 1);
    int state = 0;
    double want = directEnergy(v, moved, handle->atomRadii, 3, &state);
    EXPECT_NEAR(handle->volumeSlots[0].energy, want, 1e-9 * (1.0 + want)) << step;
    EXPECT_EQ(handle->volumeSlots[0].state, state) << step;
    // Adds 1 when the record of atom 1 holds the current x, which means that it was rebuilt in
    // this very step.
    rebuilt += static_cast<Srch3VolumeAtomCache *>(v.atomCache)[0].position[0] == moved[0];
  }
  // Both paths must have been taken: too few rebuilds would leave the cell lists untested, and 200
  // would mean that no record was ever reused.
  EXPECT_GT(rebuilt, 5);
  EXPECT_LT(rebuilt, 200);
}

// ---- Real data --------------------------------------------------------------

struct Ligand {
  CtTable *ct;
  std::vector<double> xyz;
};

std::vector<Ligand> readLigands(size_t count) {
  std::vector<Ligand> out;
  for (const std::string &line : kpxtest::sharedDataLines("ligands3d.kpx", count)) {
    CtTable *ct = DB_IMPORT_KPX(line.c_str());
    double *points = nullptr;
    int n = 0;
    // Lines that do not parse or have no 3D coordinates are skipped, so fewer ligands than asked
    // for may come back.
    if (ct == nullptr || !DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &points, &n) || points == nullptr) {
      DB_CT_DELETE_CT(ct);
      continue;
    }
    // The coordinates are copied, while the structure itself is handed over: the caller has to
    // delete it.
    out.push_back({ct, std::vector<double>(points, points + 3 * n)});
  }
  // Drops the errors left by skipped lines, so they are not taken for errors of the test.
  UTL_ERROR_CLEAR();
  return out;
}

TEST(Srch3VolumeRealData, SpheresOnALigandScoreTheOthers) {
  KPX_SKIP_WITHOUT_SHARED_DATA("ligands3d.kpx");
  std::vector<Ligand> ligands = readLigands(25);
  ASSERT_GT(ligands.size(), 5u);
  // Spheres of van der Waals radius on the heavy atoms of the first ligand.
  std::vector<double> centres, radii;
  // Atoms count from 1 and the coordinate triples from 0, hence the a - 1.
  for (int a = 1; a <= ligands[0].ct->atomCount; ++a) {
    int element = 0;
    DB_CT_GET_ELEM_ATOM_ATTR(ligands[0].ct, a, CtAtomValue, &element);
    // Hydrogens are left out, so the number of spheres can be smaller than the number of atoms.
    if (element <= 1) continue;
    centres.insert(centres.end(), ligands[0].xyz.begin() + 3 * (a - 1), ligands[0].xyz.begin() + 3 * a);
    radii.push_back(DB_CT_UTL_ATOM_VDW_RADIUS(ligands[0].ct, a, nullptr));
  }
  // Two queries with equal volumes, because a compilation works on the volumes of its own query
  // and the two handles need different options.
  Query gridded, plain;
  addVolume(gridded, PdVolumeExclusion, centres, radii);
  addVolume(plain, PdVolumeExclusion, centres, radii);
  Srch3Options on{}, off{};
  on.grids = 1;
  Srch3Handle *withGrids = DB_SRCH3_SETUP_QUERY(gridded.pd, &on);
  Srch3Handle *without = DB_SRCH3_SETUP_QUERY(plain.pd, &off);
  ASSERT_NE(withGrids, nullptr);
  ASSERT_NE(without, nullptr);
  ASSERT_GE(withGrids->volumeSlots[0].primaryGrid, 0);
  const PdVolumeConstraint &v = gridded.pd->volumeConstraints.records[0];
  int spheres = v.coordinateCount;
  // Every sphere may be within reach of one atom, so each list has room for all of them.
  std::vector<int> l1(spheres), l2(spheres);
  int lists = 0, scored = 0;
  for (size_t m = 1; m < ligands.size(); ++m) {
    const Ligand &lig = ligands[m];
    for (int a = 0; a < lig.ct->atomCount; ++a) {
      const double *p = lig.xyz.data() + 3 * a;
      int c1 = 0, c2 = 0;
      double value = 1.0;
      ASSERT_EQ(DB_SRCH3_COMPUTE_VOLS(&v, p, 2.2, 0.3, &value, l1.data(), &c1, 1.6, l2.data(), &c2), 1);
      std::vector<int> want1, want2;
      for (int j = 0; j < spheres; ++j) {
        double d = std::sqrt(std::pow(p[0] - centres[3 * j], 2) + std::pow(p[1] - centres[3 * j + 1], 2) +
                             std::pow(p[2] - centres[3 * j + 2], 2));
        double e = std::max(d - 0.3, 1e-10);
        // Take a sphere of radius 1.7 at distance 4.0: less the margin that is 3.7, so the radius
        // 2.2 gives 3.9 / 3.7 = 1.05 and is listed, while 1.6 gives 3.3 / 3.7 = 0.89 and is not.
        if ((radii[j] + 2.2) / e > 0.9) want1.push_back(j + 1);
        if ((radii[j] + 1.6) / e > 0.9) want2.push_back(j + 1);
      }
      EXPECT_EQ(std::vector<int>(l1.begin(), l1.begin() + c1), want1);
      EXPECT_EQ(std::vector<int>(l2.begin(), l2.begin() + c2), want2);
      lists += c1 > 0;
    }
    // The ligand, in its own frame, scored with and without grids.
    double energies[2];
    int states[2];
    // The same two handles serve all ligands, each being bound to the next structure, so this also
    // checks that nothing of the previous ligand remains in the records.
    Srch3Handle *handles[2] = {withGrids, without};
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(DB_SRCH3_SETUP_STRUCTURE(lig.ct, handles[k]), 1);
      DtSupport *dt = DB_DT_CREATE_SUPPORT(3);
      ASSERT_EQ(DB_DT_SET_CT(dt, lig.ct, 0, 0, lig.xyz.data()), 1);
      handles[k]->finalSlot = dt;
      ASSERT_EQ(dbSrch3UpdateVols(handles[k]), 1);
      energies[k] = handles[k]->volumeSlots[0].energy;
      states[k] = handles[k]->volumeSlots[0].state;
    }
    // The grids only narrow down which spheres are looked at; they must not change the energy
    // beyond rounding, nor the state.
    EXPECT_NEAR(energies[0], energies[1], 1e-9 * (1.0 + energies[1])) << m;
    EXPECT_EQ(states[0], states[1]) << m;
    scored += energies[1] > 0.0;
  }
  // Without these two checks the test would also pass if no atom ever came near a sphere and only
  // empty lists and zero energies were compared.
  EXPECT_GT(lists, 0);
  EXPECT_GT(scored, 0);
  // The handles are released before the ligands, since each is still bound to the last structure
  // it scored.
  DB_SRCH3_FREE_SUPPORT(withGrids);
  DB_SRCH3_FREE_SUPPORT(without);
  for (Ligand &lig : ligands) DB_CT_DELETE_CT(lig.ct);
}

}  // namespace
