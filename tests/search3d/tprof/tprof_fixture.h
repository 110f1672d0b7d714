// Shared helpers of the torsion-profile tests. The module's table stays
// loaded until TPROF_COMPLETE, with the generator's state; a test that loads
// profiles or prepares structures therefore runs its body in a fresh child
// process (inFreshProcess), which checks its own tracked heap. The fixture
// makes the other process-wide tables before the heap is counted.
#ifndef KPX_TESTS_SEARCH3D_TPROF_FIXTURE_H
#define KPX_TESTS_SEARCH3D_TPROF_FIXTURE_H

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"

namespace tproftest {

inline std::string dataPath(const std::string &name) { return std::string(KPX_TEST_DATA_DIR) + "/" + name; }
inline std::string tablePath(const std::string &name) { return std::string(KPX_SOURCE_TABLES_DIR) + "/" + name; }

inline std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

inline std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline int countOf(const std::string &text, const std::string &word) {
  int n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// A structure from KPX with the given coordinates (three per atom).
inline CtTable *withCoords(const char *kpx, const std::vector<double> &xyz) {
  CtTable *ct = DB_IMPORT_KPX(kpx);
  if (ct == nullptr) return nullptr;
  double *points = static_cast<double *>(UTL_DMEM_CALLOC(xyz.size() + 1, sizeof(double), __FILE__, __LINE__));
  for (size_t i = 0; i < xyz.size(); ++i) points[i] = xyz[i];
  DB_CT_SET_CT_ATTR(ct, CtCtCoord3d, points, (int)(xyz.size() / 3));
  return ct;
}

inline double *coords(CtTable *ct) {
  double *points = nullptr;
  int count = 0;
  if (DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &points, &count) == 0) return nullptr;
  return points;
}

inline double dihedralDeg(CtTable *ct, int a, int b, int c, int d) {
  const double *p = coords(ct);
  return TPROF_GetDihedral(p + 3 * (a - 1), p + 3 * (b - 1), p + 3 * (c - 1), p + 3 * (d - 1)) * 180.0 / M_PI;
}

// Four chain atoms 1-2-3-4 with the torsion 1-2-3-4 of deg degrees.
inline std::vector<double> chainCoords(double deg) {
  double t = deg * M_PI / 180.0;
  return {1.0, 0.0, -0.5, 0.0, 0.0, 0.0, 0.0, 0.0, 1.5, cos(t), sin(t), 2.0};
}

inline std::vector<double> bondLengths(CtTable *ct) {
  const double *p = coords(ct);
  std::vector<double> lengths;
  for (int b = 0; b < ct->bondCount; ++b) {
    const double *x = p + 3 * ct->bonds[b].atom1, *y = p + 3 * ct->bonds[b].atom2;
    lengths.push_back(sqrt((x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]) + (x[2] - y[2]) * (x[2] - y[2])));
  }
  return lengths;
}

// A temporary working directory for the files the module writes there.
struct WorkingDir {
  std::string path, old;
  WorkingDir() {
    char buffer[4096];
    old = getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : ".";
    char name[] = "/tmp/tprof_testXXXXXX";
    path = mkdtemp(name) != nullptr ? name : "/tmp";
    if (chdir(path.c_str()) != 0) path = old;
  }
  ~WorkingDir() {
    if (chdir(old.c_str()) != 0) return;
    std::string command = "rm -rf '" + path + "'";
    if (system(command.c_str()) != 0) return;
  }
  std::string file(const std::string &name) const { return path + "/" + name; }
};

// Runs body in a child process with the module unloaded and nothing
// prepared; the child's failures fail the test, and the child's tracked heap
// must be back at its count once the module is released.
template <class Body>
void inFreshProcess(Body body) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    long start = UTL_DMEM_LIVE_BLOCKS();
    body();
    TPROF_CT_Clean();
    TPROF_COMPLETE();
    UTL_ERROR_CLEAR();
    EXPECT_EQ(UTL_DMEM_LIVE_BLOCKS(), start) << "tracked blocks leaked in the child";
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child process failed (see its output)";
}

class TprofTest : public HeapCheckedTest {
 protected:
  void SetUp() override {
    setenv("KQ_QVX", "1", 1);
    SetReportLevel(0);
    // Process-wide tables: Markush definitions, radii, search, copy and
    // writer buffers.
    CtTable *warm = withCoords("CC(C)CS", {0, 0, 0, 1.5, 0, 0, 2, 1.4, 0, 2, -1, 1, 3.5, 0, 0});
    DB_CT_UTL_GET_VDW_RADIUS(6, nullptr);
    DbSrch2SrchCtrl ctrl = {};
    DB_SRCH2_FREE_HITS(DB_SRCH2_SEARCH(warm, warm, &ctrl));
    UTL_DMEM_FREE(DB_CT_KPX_GENERATE(warm), __FILE__, __LINE__);
    int scores[5] = {0, 0, 0, 0, 0};
    int *p = scores;
    DB_CT_TOPO_SCORE_ATOMS(warm, &p);
    DB_CT_TOPO_REORDER_CT(warm, 1);
    DB_CT_TOPO_REORDER_CT(warm, 3);
    DB_CT_TOPO_ESTIMATE_CT_SHAPE(warm);
    int count = 0, *fragments = nullptr;
    DB_CT_UTL_FIND_FRAGS(warm, 0, nullptr, 0, nullptr, &count, &fragments);
    UTL_DMEM_FREE(fragments, __FILE__, __LINE__);
    DB_CT_DELETE_CT(warm);
    UTL_ERROR_CLEAR();
    HeapCheckedTest::SetUp();
  }
  void TearDown() override {
    DB_CT_TOPO_SET_ADD_ATOM_ATTR(0);
    SetReportLevel(0);
    setenv("KQ_QVX", "1", 1);
    HeapCheckedTest::TearDown();
  }
};

}  // namespace tproftest

#endif
