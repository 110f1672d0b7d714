// Random conformers: the tree, generations and picks on the shipped profile,
// bump totals, and the single-torsion samplers.
#include <sys/stat.h>

#include <algorithm>

#include "support/shared_data.h"
#include "tprof_fixture.h"

namespace tproftest {
namespace {

using TprofConfTest = TprofTest;

// An all-anti chain of n carbons (no hydrogens) in the xy plane.
CtTable *zigzag(int n) {
  std::string kpx(n, 'C');
  std::vector<double> xyz;
  for (int i = 0; i < n; ++i) xyz.insert(xyz.end(), {i * 1.257, (i % 2) * 0.889, 0.0});
  return withCoords(kpx.c_str(), xyz);
}

void expectSameLengths(const std::vector<double> &before, CtTable *ct, const std::string &what) {
  std::vector<double> after = bondLengths(ct);
  ASSERT_EQ(before.size(), after.size());
  for (size_t b = 0; b < before.size(); ++b) EXPECT_NEAR(after[b], before[b], 1e-6) << what << " bond " << b + 1;
}

TEST_F(TprofConfTest, StructureWithoutRotatableBondsDoesNotMove) {
  inFreshProcess([] {
    SetReportLevel(-1);
    CtTable *ct = withCoords("CC(C)C", {0, 0, 0, 1.5, 0, 0, 2, 1.4, 0, 2, -0.7, 1.2});
    std::vector<double> before(coords(ct), coords(ct) + 12);
    EXPECT_EQ(TPROF_CT_PickRandomConformer(ct, 3), 1);
    EXPECT_EQ(std::vector<double>(coords(ct), coords(ct) + 12), before);
    EXPECT_EQ(TPROF_CT_EvaluateBumps(ct), 0.0);
    int *ends = nullptr;
    EXPECT_EQ(TPROF_CT_GetBounds(&ends), 1);
    DB_CT_DELETE_CT(ct);
  });
}

TEST_F(TprofConfTest, SamplersNeedThePreparedStructure) {
  inFreshProcess([] {
    SetReportLevel(-1);
    CtTable *ct = zigzag(10);
    EXPECT_EQ(TPROF_CT_GetRandomTorsion(ct, 1, 2, 3, 4), -1.0);
    int *ends = nullptr;
    EXPECT_EQ(TPROF_CT_GetBounds(&ends), 0);  // nothing was prepared
    EXPECT_EQ(ends, nullptr);
    ASSERT_EQ(TPROF_INIT_CONF(nullptr, 0, 5, 0.85), 1);
    SetReportLevel(1);
    capture();
    double *values = nullptr;
    // Prepared in mode 1 on the way; the shipped profile is full.
    EXPECT_EQ(TPROF_CT_GetAllTorsions(ct, 1, 2, 3, 4, &values), 360);
    ASSERT_NE(values, nullptr);
    EXPECT_GE(values[0], 0.0);
    EXPECT_LT(values[359], 6.283185308);
    double random = TPROF_CT_GetRandomTorsion(ct, 4, 3, 2, 1);
    EXPECT_GE(random, 0.0);
    EXPECT_LT(random, 6.283185308);
    // The central bond has a torsion with other outer atoms.
    EXPECT_EQ(TPROF_CT_GetAllTorsions(ct, 10, 2, 3, 4, &values), 0);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(captured().rfind("Returning adjusted torsion:\t", 0), 0u);
    // No torsion about an end bond: the measured one (atoms 3 and 5 lie on
    // the same side in the plane).
    ASSERT_EQ(TPROF_CT_GetAllTorsions(ct, 3, 2, 1, 5, &values), 1);
    EXPECT_TRUE(values[0] < 1e-9 || values[0] > 6.283185308 - 1e-9) << values[0];
    DB_CT_DELETE_CT(ct);
  });
}

TEST_F(TprofConfTest, TreeOfAChainAndItsBranches) {
  inFreshProcess([] {
    SetReportLevel(-1);
    CtTable *ct = zigzag(10);
    // Seven inner bonds; eight fragments, the root holding atom 6 (the last
    // of the two best-scored atoms) with one branch on each side.
    EXPECT_EQ(TPROF_CT_Initialize(ct, 2), 7);
    int *ends = nullptr;
    ASSERT_EQ(TPROF_CT_GetBounds(&ends), 3);
    EXPECT_EQ(ends[0], 5);
    std::vector<int> tips = {ends[1], ends[2]};
    std::sort(tips.begin(), tips.end());
    EXPECT_EQ(tips, (std::vector<int>{0, 8}));
    TprofBranch light = {}, heavy = {};
    light.weight = 5;
    heavy.weight = 30;
    EXPECT_GT(branch_compare(&light, &heavy), 0);
    EXPECT_EQ(computeMultiNodeBumps(ct, nullptr, 0, nullptr, 0), 0.0);
    DB_CT_DELETE_CT(ct);
  });
}

TEST_F(TprofConfTest, GenerationKeepsBondsAndSumsOnlyChangedPairs) {
  inFreshProcess([] {
    WorkingDir dir;
    CtTable *ct = zigzag(12);
    std::vector<double> lengths = bondLengths(ct);
    SetReportLevel(-1);
    ASSERT_EQ(TPROF_CT_Initialize(ct, 2), 9);
    for (int generation = 0; generation < 5; ++generation) {
      SetReportLevel(3);
      capture();
      ASSERT_EQ(TPROF_CT_GenerateRandomConformer(ct), 1);
      std::string log = captured();
      SetReportLevel(-1);
      expectSameLengths(lengths, ct, "generation");
      // The generation's running totals, kept pair by pair, end where a full
      // sum does.
      size_t at = log.rfind("After twist Bump=");
      ASSERT_NE(at, std::string::npos);
      char full[32];
      snprintf(full, sizeof(full), "%6.3f", TPROF_CT_EvaluateBumps(ct));
      EXPECT_EQ(log.substr(at + 17, 6), full) << log.substr(at);
      // The start was free of bumps, so the twist phase ran and recorded
      // its candidates.
      std::vector<std::string> records = linesOf(readFile(dir.file("debug_info.hits")));
      ASSERT_GE(records.size(), 6u + 2u);
      EXPECT_EQ(records[0], "#KORVANE/QVX HITLIST");
      EXPECT_EQ(records[5], "#@FIELD angle DOUBLE");
      EXPECT_LE(records.size(), 7u + 361u);
      EXPECT_NE(records[7].find(";best=0;"), std::string::npos) << records[7];
    }
    DB_CT_DELETE_CT(ct);
  });
}

// A profile of the chain type with observations at 10 and 100 degrees only;
// smoothing spreads them over the next bins and mirroring over 349 and 259.
std::string twoBinProfile() {
  std::string counts;
  for (int b = 0; b < 360; ++b) counts += std::string(b > 0 ? "\t" : "") + (b == 10 || b == 100 ? "500" : "0");
  return "x\n## h\n1\n1\n#@Profile 1 1 C-C-[!R]C-C<name=chain;Id=1;Priority=1>\n#@Torsion 1:\t 1 2 3 4\n1\n" + counts +
         "\n-\n-\n";
}

TEST_F(TprofConfTest, PickedConformerTurnsOnFromItsOwnAngles) {
  WorkingDir dir;
  writeFile(dir.file("two.def"), twoBinProfile());
  inFreshProcess([&] {
    SetReportLevel(-1);
    ASSERT_EQ(TPROF_INIT_PROFILE(dir.file("two.def").c_str(), 9, 0.85), 1);
    CtTable *ct = zigzag(10);
    for (int pick = 0; pick < 6; ++pick) {
      ASSERT_EQ(TPROF_CT_PickRandomConformer(ct, 3), 1);
      // Every torsion is one the profile holds.
      for (int a = 1; a + 3 <= 10; ++a) {
        double deg = dihedralDeg(ct, a, a + 1, a + 2, a + 3);
        if (deg < 0) deg += 360.0;
        bool held = false;
        for (double peak : {10.0, 100.0, 259.0, 349.0}) held = held || fabs(deg - peak) < 4.0;
        EXPECT_TRUE(held) << "pick " << pick << " torsion " << a << ": " << deg;
      }
    }
    DB_CT_DELETE_CT(ct);
  });
}

// Once released, the table is read again by the next load, which starts as
// a first load does (version "Unknown", 360 bins), and by the on-demand load
// of the default profile.
TEST_F(TprofConfTest, ReleasedTableIsReadAgainByTheNextLoad) {
  WorkingDir dir;
  writeFile(dir.file("two.def"), twoBinProfile());
  std::string coarse = twoBinProfile();
  coarse.insert(coarse.find("#@Profile"), "#@Version coarse\n#@NBINS 36\n");
  writeFile(dir.file("coarse.def"), coarse);
  inFreshProcess([&] {
    SetReportLevel(-1);
    CtTable *ct = zigzag(10);
    const std::vector<double> start(coords(ct), coords(ct) + 30);
    // Prepared afresh from the start geometry, the chain's seven inner bonds
    // turn.
    auto turns = [&] {
      std::copy(start.begin(), start.end(), coords(ct));
      return TPROF_CT_Initialize(ct, 2) == 7 && TPROF_CT_PickRandomConformer(ct, 1) == 1 &&
             std::vector<double>(coords(ct), coords(ct) + 30) != start;
    };
    ASSERT_EQ(TPROF_INIT_PROFILE(dir.file("coarse.def").c_str(), 9, 0.85), 1);
    EXPECT_TRUE(turns());
    TPROF_COMPLETE();
    ASSERT_EQ(TPROF_INIT_PROFILE(dir.file("two.def").c_str(), 9, 0.85), 1);
    EXPECT_TRUE(turns());
    TPROF_SAVE(dir.file("saved.def").c_str());
    std::vector<std::string> saved = linesOf(readFile(dir.file("saved.def")));
    ASSERT_GE(saved.size(), 3u);
    EXPECT_EQ(saved[0].rfind("Unknown\tSaved: ", 0), 0u) << saved[0];
    EXPECT_EQ(saved[2].substr(saved[2].size() - 6), "   360");
    TPROF_COMPLETE();
    EXPECT_TRUE(turns());
    DB_CT_DELETE_CT(ct);
  });
}

TEST_F(TprofConfTest, DrawsFollowTheLoadersSeedAndLeaveTheOtherGenerators) {
  inFreshProcess([] {
    SetReportLevel(-1);
    srand(99);
    int expected = rand();
    UTL_MATH_SRAND(5);
    int expectedBase = UTL_MATH_IRAND();
    std::vector<std::vector<double>> runs;
    ASSERT_EQ(TPROF_INIT_CONF(nullptr, 0, 1, 0.85), 1);
    for (int run = 0; run < 2; ++run) {
      // Seeding takes effect on a loaded module too.
      ASSERT_EQ(TPROF_INIT_CONF(nullptr, 0, 77, 0.85), 1);
      CtTable *ct = zigzag(10);
      srand(99);
      UTL_MATH_SRAND(5);
      ASSERT_EQ(TPROF_CT_PickRandomConformer(ct, 3), 1);
      EXPECT_EQ(rand(), expected);
      EXPECT_EQ(UTL_MATH_IRAND(), expectedBase);
      runs.emplace_back(coords(ct), coords(ct) + 30);
      TPROF_CT_Clean();
      DB_CT_DELETE_CT(ct);
    }
    EXPECT_EQ(runs[0], runs[1]);
  });
}

TEST_F(TprofConfTest, UnwritableDebugListIsReportedNotFatal) {
  WorkingDir dir;
  ASSERT_EQ(mkdir(dir.file("debug_info.hits").c_str(), 0755), 0);
  inFreshProcess([] {
    SetReportLevel(-1);
    CtTable *ct = zigzag(8);
    ASSERT_GT(TPROF_CT_Initialize(ct, 2), 0);
    SetReportLevel(3);
    capture();
    EXPECT_EQ(TPROF_CT_GenerateRandomConformer(ct), 1);
    EXPECT_NE(captured().find("Could not open debug_info.hits file for writing"), std::string::npos);
    SetReportLevel(0);
    DB_CT_DELETE_CT(ct);
  });
}

TEST_F(TprofConfTest, RotatableRingBondsTurnNothing) {
  WorkingDir dir;
  std::string counts;
  for (int b = 0; b < 360; ++b) counts += std::string(b > 0 ? "\t" : "") + "10";
  writeFile(dir.file("ring.def"), "x\n## h\n1\n1\n#@Profile 1 1 C-C-C-C<name=any;Id=1;Priority=1>\n#@Torsion 1:\t 1 2 3 4\n1\n" +
                                       counts + "\n-\n-\n");
  inFreshProcess([&] {
    SetReportLevel(-1);
    ASSERT_EQ(TPROF_INIT_PROFILE(dir.file("ring.def").c_str(), 11, 0.85), 1);
    // Cyclohexane's skeleton in a chair with a methyl: every bond matches.
    CtTable *ct = withCoords("C[1]CCCCC@1C", {1.27, 0.73, 0.25, 0, 1.47, -0.25, -1.27, 0.73, 0.25, -1.27, -0.73, -0.25,
                                              0, -1.47, 0.25, 1.27, -0.73, -0.25, 2.5, -1.45, 0.25});
    std::vector<double> lengths = bondLengths(ct);
    EXPECT_EQ(TPROF_CT_PickRandomConformer(ct, 3), 1);
    expectSameLengths(lengths, ct, "ring");
    DB_CT_DELETE_CT(ct);
  });
}

TEST_F(TprofConfTest, ConformersOfLigandsKeepEveryBondLength) {
  KPX_SKIP_WITHOUT_SHARED_DATA("ligands3d.kpx");
  std::vector<std::string> lines = kpxtest::sharedDataLines("ligands3d.kpx");
  inFreshProcess([&] {
    SetReportLevel(-1);
    ASSERT_EQ(TPROF_INIT_CONF(tablePath("TPDefaultProfile.def").c_str(), 0, 20261228, 0.85), 1);
    int flexible = 0, moved = 0;
    for (const std::string &line : lines) {
      CtTable *ct = DB_IMPORT_KPX(line.c_str());
      ASSERT_NE(ct, nullptr) << line;
      std::vector<double> lengths = bondLengths(ct);
      std::vector<double> start(coords(ct), coords(ct) + 3 * ct->atomCount);
      flexible += TPROF_CT_Initialize(ct, 2) > 0;
      for (int c = 0; c < 5; ++c) {
        ASSERT_EQ(TPROF_CT_PickRandomConformer(ct, 1), 1);
        expectSameLengths(lengths, ct, line);
      }
      moved += std::vector<double>(coords(ct), coords(ct) + 3 * ct->atomCount) != start;
      TPROF_CT_Clean();
      DB_CT_DELETE_CT(ct);
    }
    EXPECT_GT(flexible, (int)lines.size() / 2);
    EXPECT_GT(moved, flexible / 2);
  });
}

}  // namespace
}  // namespace tproftest
