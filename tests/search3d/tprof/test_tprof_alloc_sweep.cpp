// Memory shortage: preparing, generating, picking, scoring and reordering
// with the 1st, 2nd, 3rd ... allocation failing, the module's containers
// included. The torsion-profile calls report through Log and their results,
// not through the pending error, so each run must give the call's success or
// failure value, release every tracked block, and on failure leave the
// caller's structure as it was.
#define KPX_DEFINE_FAILING_NEW  // this program's one definition
#include "support/failing_new.h"

#include "support/alloc_sweep.h"
#include "tprof_fixture.h"

namespace tproftest {
namespace {

using TprofAllocSweepTest = TprofTest;

[[maybe_unused]] std::string kpxOf(CtTable *ct) {  // used by the sweeps only
  UTL_ERROR_PUSH();
  char *text = DB_CT_KPX_GENERATE(ct);
  std::string out = text != nullptr ? text : "";
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  UTL_ERROR_POP();
  return out;
}

CtTable *chain() {
  std::vector<double> xyz;
  for (int i = 0; i < 8; ++i) xyz.insert(xyz.end(), {i * 1.257, (i % 2) * 0.889, 0.0});
  return withCoords("CCCCCC(C)C", xyz);
}

// Runs call on a fresh structure with the n-th allocation failing, in both
// modes, until a run completes; ok says whether a result is allowed.
template <class Call, class Ok>
void sweep(const char *what, Call call, Ok ok) {
#ifdef KPX_ALLOC_COUNTDOWN
  for (int staysShort = 0; staysShort <= 1; ++staysShort)
    for (long n = 1; n < 100000; ++n) {
      CtTable *ct = chain();
      std::string before = kpxOf(ct);
      long blocks = UTL_DMEM_LIVE_BLOCKS();
      UTL_DMEM_COUNTDOWN_SET(n, staysShort);
      int result = call(ct);
      long failures = UTL_DMEM_COUNTDOWN_FAILURES();
      UTL_DMEM_COUNTDOWN_SET(0, 0);
      std::string where = std::string(what) + ", allocation " + std::to_string(n) + (staysShort ? " and after" : "");
      EXPECT_TRUE(ok(result)) << where << ": result " << result;
      if (result == 0) {
        EXPECT_EQ(kpxOf(ct), before) << where;
      }
      TPROF_CT_Clean();
      UTL_ERROR_CLEAR();
      EXPECT_EQ(UTL_DMEM_LIVE_BLOCKS(), blocks) << where << ": tracked blocks leaked";
      DB_CT_DELETE_CT(ct);
      if (failures == 0 || ::testing::Test::HasFailure()) break;
    }
#else
  (void)what;
  (void)call;
  (void)ok;
#endif
}

TEST_F(TprofAllocSweepTest, ShortMemoryFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  inFreshProcess([] {
    SetReportLevel(-1);
    ASSERT_EQ(TPROF_INIT_CONF(nullptr, 0, 3, 0.85), 1);
    {
      CtTable *warm = chain();  // module containers made once
      TPROF_CT_PickRandomConformer(warm, 2);
      TPROF_CT_Clean();
      DB_CT_DELETE_CT(warm);
    }
    sweep("TPROF_CT_Initialize", [](CtTable *ct) { return TPROF_CT_Initialize(ct, 2); },
          [](int r) { return r == 0 || r == 4; });
    sweep("TPROF_CT_PickRandomConformer", [](CtTable *ct) { return TPROF_CT_PickRandomConformer(ct, 3); },
          [](int r) { return r == 0 || r == 1; });
    sweep("DB_CT_TOPO_SCORE_ATOMS",
          [](CtTable *ct) {
            int scores[8] = {0};
            int *p = scores;
            return DB_CT_TOPO_SCORE_ATOMS(ct, &p);
          },
          [](int r) { return r == 0 || r == 1; });
    sweep("DB_CT_TOPO_REORDER_CT", [](CtTable *ct) { return DB_CT_TOPO_REORDER_CT(ct, 2); },
          [](int r) { return r == 0 || r == 1; });
    sweep("TPROF_CT_ReorderCt", [](CtTable *ct) { return TPROF_CT_ReorderCt(ct, 1); },
          [](int r) { return r == 0 || r == 1; });
  });
}

// Loading a profile with the n-th allocation failing, each run in a fresh
// process (the generator and the search tables as a first load finds them):
// 1 with every type, or 0; either way every tracked block is released with
// the table.
TEST_F(TprofAllocSweepTest, ShortMemoryFailsTheLoadCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
#ifdef KPX_ALLOC_COUNTDOWN
  WorkingDir dir;
  const char *types[2] = {"C-C-[!R]C-C<name=chain;Id=1;Priority=10>", "O=C-[!R]N-Hev<name=amide;Id=2;Priority=5>"};
  std::string counts;
  for (int b = 0; b < 360; ++b) counts += std::string(b > 0 ? "\t" : "") + (b % 60 == 0 ? "40" : "1");
  std::string text = "#@Version sweep\n## h\n1\n1\n";
  for (int t = 0; t < 2; ++t)
    text += "#@Profile " + std::to_string(t + 1) + " 1 " + types[t] + "\n#@Torsion 1:\t 1 2 3 4\n1\n" + counts + "\n-\n-\n";
  writeFile(dir.file("sweep.def"), text);
  const std::string path = dir.file("sweep.def");  // made before the countdown runs
  for (int staysShort = 0; staysShort <= 1; ++staysShort)
    for (long n = 1; n < 100000; ++n) {
      fflush(stdout);
      fflush(stderr);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        SetReportLevel(-1);
        for (const char *kpx : types) {  // the tables a first parse and compile make
          CtTable *warm = DB_IMPORT_KPX(kpx);
          DB_CT_UTL_CLASSIFY_MARKUSHES(warm);
          CtTable *expanded = DB_CT_CKPX_EXPLODE_MACROS(warm);
          if (expanded != warm) DB_CT_DELETE_CT(expanded);
          DB_SRCH2_INIT_STRUCTURE(warm, 0);
          DbSrch2SrchCtrl ctrl = {};
          ctrl.hitMode = 4;
          DbSrch2Pattern *pattern = nullptr;
          if (DB_SRCH2_OPEN_PATTERN(warm, &ctrl, &pattern)) DB_SRCH2_CLOSE_PATTERN(pattern);
          DB_CT_DELETE_CT(warm);
        }
        UTL_ERROR_CLEAR();
        long start = UTL_DMEM_LIVE_BLOCKS();
        UTL_DMEM_COUNTDOWN_SET(n, staysShort);
        int result = TPROF_INIT_PROFILE(path.c_str(), 1, 1.0);
        long failures = UTL_DMEM_COUNTDOWN_FAILURES();
        UTL_DMEM_COUNTDOWN_SET(0, 0);
        bool good = result == 0 || result == 1;
        if (result == 1) {
          TPROF_SAVE(dir.file("saved.def").c_str());
          good = countOf(readFile(dir.file("saved.def")), "#@Profile ") == 2;
        }
        TPROF_COMPLETE();
        UTL_ERROR_CLEAR();
        good = good && UTL_DMEM_LIVE_BLOCKS() == start;
        if (!good) fprintf(stderr, "load, allocation %ld%s: result %d, %ld blocks left\n", n, staysShort ? " and after" : "",
                           result, UTL_DMEM_LIVE_BLOCKS() - start);
        _exit(!good ? 1 : failures == 0 ? 2 : 0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status)) << "allocation " << n;
      if (WEXITSTATUS(status) == 2) break;
      EXPECT_EQ(WEXITSTATUS(status), 0) << "allocation " << n << (staysShort ? " and after" : "");
      if (WEXITSTATUS(status) != 0) break;
    }
#endif
}

}  // namespace
}  // namespace tproftest
