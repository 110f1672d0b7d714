// Definition and profile files: lookup, parsing of the types, histograms and
// their sampling tables, the profile writer and the debug tables.
#include "tprof_fixture.h"

namespace tproftest {
namespace {

using TprofFilesTest = TprofTest;

// The writer does not give this text back as typed: the saved file has CC-[!R]CC and an upper-case
// name, so the expected texts below say CHAIN.
const char kChainType[] = "C-C-[!R]C-C<name=chain;Id=1;Priority=10>";

// Butane's skeleton with the torsion 1-2-3-4 of deg degrees and its energy.
CtTable *butane(double deg, const char *torsions = "1:1 2 3 4 0.5") {
  // The caller owns the structure and must delete it. In the default text, 1 2 3 4 are the atom
  // numbers of the torsion and 0.5 is its energy, which comes back as 0.5000 in the saved profile.
  CtTable *ct = withCoords("CCCC", chainCoords(deg));
  setCtAttr(ct, "Torsions", torsions);
  return ct;
}

// Trains the chain type on butane at the given angles and saves the profile.
void trainAndSave(const std::string &definitions, const std::string &saved, std::vector<double> angles) {
  // The definitions file must be written before the load. The ASSERT leaves only this helper when
  // the load fails; the calling test goes on and then fails on the saved file.
  writeFile(definitions, std::string(kChainType) + "\n");
  ASSERT_EQ(TPROF_INIT_TRAIN(definitions.c_str()), 1);
  for (double deg : angles) {
    CtTable *ct = butane(deg);
    EXPECT_EQ(TPROF_CT_Initialize(ct, 0), 1);
    TPROF_CT_Clean();
    DB_CT_DELETE_CT(ct);
  }
  TPROF_SAVE(saved.c_str());
}

TEST_F(TprofFilesTest, LoadNeedsKqQvxAndAFile) {
  // Loaded definitions last as long as the process, so a test that loads its own has to run in a
  // fresh one.
  inFreshProcess([] {
    unsetenv("KQ_QVX");
    capture();
    EXPECT_EQ(TPROF_INIT_TRAIN(dataPath("tprof_types.def").c_str()), 0);
    EXPECT_EQ(captured(), "KQ_QVX is not defined.\n");
    // With the variable set, the load gets as far as looking for the file and fails there instead.
    setenv("KQ_QVX", "", 1);
    capture();
    EXPECT_EQ(TPROF_INIT(dataPath("no_such_types.def").c_str(), 0), 0);
    std::string text = captured();
    // The second name is the one the tables directory gives.
    std::string first = "Couldn't open definition neither file: " + dataPath("no_such_types.def") + " or ";
    // rfind with position 0 can match only at the start, so this is a prefix check. The next
    // search starts behind that prefix, so it cannot find the first name again; the directory in
    // front of the second name is left open.
    EXPECT_EQ(text.rfind(first, 0), 0u) << text;
    EXPECT_NE(text.find("no_such_types.def\n", first.size()), std::string::npos) << text;
    // A failed load is tried again by the next call.
    SetReportLevel(-1);
    EXPECT_EQ(TPROF_INIT_TRAIN(dataPath("tprof_types.def").c_str()), 1);
    // Once definitions are loaded, a further call returns 1 without needing the file it names,
    // which does not exist here.
    EXPECT_EQ(TPROF_INIT_TRAIN("anything else"), 1);
    EXPECT_FALSE(UTL_ERROR_IS_SET());
  });
}

TEST_F(TprofFilesTest, DefinitionsAreCheckedSkippedAndSortedByPriority) {
  inFreshProcess([] {
    WorkingDir dir;
    SetReportLevel(1);
    capture();
    ASSERT_EQ(TPROF_INIT_TRAIN(dataPath("tprof_types.def").c_str()), 1);
    std::string log = captured();
    // The pattern has six atoms, so of the list 3,x,7 only 3 is usable: x is reported as 0 and 7
    // lies past the last atom. That makes the two messages counted below.
    const std::string six = "C-C-[!R]CCCC<name=six;Id=2;Priority=20;Tetra=\"3,x,7\">";
    for (const std::string &message :
         {std::string("Fragment misses priority, 999 is assigned:\nCCCC<name=late;Id=5>\n"),
          std::string("\nCould not parse type: C(((\n"), std::string("It will be ignored\n\n"),
          std::string("Could not use type with no name: CCCC<Id=3;Priority=1>\n"),
          "Wrong Tetra Atom Id:\t0\n" + six + "\n", "Wrong Tetra Atom Id:\t7\n" + six + "\n",
          std::string("Wrong Id:\t0\nCC-[!R]CC<name=wrongid;Id=0;Priority=30>\n")})
      EXPECT_NE(log.find(message), std::string::npos) << message << "\nin:\n" << log;
    EXPECT_EQ(countOf(log, "Wrong Tetra Atom Id"), 2);
    TPROF_SAVE(dir.file("saved.def").c_str());
    std::vector<std::string> profiles;
    // Cutting each header at the first '<' leaves the id, the number of torsions and the pattern.
    // The six-atom pattern has three torsions, the four-atom ones have one. The order follows the
    // priorities: six with 20, wrongid with 30, then late with the assigned 999.
    for (const std::string &line : linesOf(readFile(dir.file("saved.def"))))
      if (line.rfind("#@Profile", 0) == 0) profiles.push_back(line.substr(0, line.find('<')));
    // The type without an id of its own takes its position in the table plus one.
    EXPECT_EQ(profiles, (std::vector<std::string>{"#@Profile 1 1 CC-[!R]CC", "#@Profile 2 3 CC-[!R]CCCC",
                                                  "#@Profile 4 1 CC-[!R]CC", "#@Profile 5 1 CCCC"}));
    // The rest of the line is the time of saving, so only its beginning can be compared.
    EXPECT_EQ(readFile(dir.file("saved.def")).rfind("#@Version test types 7\tSaved: ", 0), 0u);
    EXPECT_FALSE(UTL_ERROR_IS_SET());
  });
}

TEST_F(TprofFilesTest, SavedProfileHasTheWriterLayout) {
  inFreshProcess([] {
    WorkingDir dir;
    SetReportLevel(-1);
    // One observation at 90.5 degrees falls into the one-degree bin with index 90, which the file
    // numbers 91 and labels with its upper edge, 91.0.
    trainAndSave(dir.file("types.def"), dir.file("profile.def"), {90.5});
    std::vector<std::string> lines = linesOf(readFile(dir.file("profile.def")));
    // Four heading lines, one line for the type, then five for its single torsion: the atoms, the
    // bin numbers, the counts, the mean angles and the mean energies.
    ASSERT_EQ(lines.size(), 4u + 1u + 5u);
    EXPECT_EQ(lines[0].rfind("Unknown\tSaved: ", 0), 0u);
    EXPECT_EQ(lines[1], "## Bins, Counts, Average Angle, and Average Energy. Excel can handle only 256 columns, so row "
                        "headers are out");
    std::string bins, angles, counts, means, energies;
    // Rows are built field by field, six characters wide, with a tab before each field but the
    // first. A bin without observations has a count of 0 but a dash for its mean angle and energy,
    // since there is nothing to average.
    for (int b = 0; b < 360; ++b) {
      char text[32];
      const char *tab = b > 0 ? "\t" : "";
      snprintf(text, sizeof(text), "%s%6d", tab, b + 1);
      bins += text;
      snprintf(text, sizeof(text), "%s%6.1f", tab, (b + 1) * 1.0);
      angles += text;
      snprintf(text, sizeof(text), "%s%6d", tab, b == 90 ? 1 : 0);
      counts += text;
      means += std::string(tab) + (b == 90 ? "  90.5" : "     -");
      energies += std::string(tab) + (b == 90 ? "0.5000" : "     -");
    }
    EXPECT_EQ(lines[2], bins);
    EXPECT_EQ(lines[3], angles);
    EXPECT_EQ(lines[4], "#@Profile 1 1 CC-[!R]CC<name=\"CHAIN\";ID=1;PRIORITY=10>");
    EXPECT_EQ(lines[5], "#@Torsion 1:\t 1 2 3 4");
    EXPECT_EQ(lines[6], bins);
    EXPECT_EQ(lines[7], counts);
    EXPECT_EQ(lines[8], means);
    EXPECT_EQ(lines[9], energies);
  });
}

TEST_F(TprofFilesTest, OneObservationSurvivesSmoothingAndReloadsUnchanged) {
  WorkingDir dir;
  inFreshProcess([&] {
    SetReportLevel(-1);
    trainAndSave(dir.file("types.def"), dir.file("trained.def"), {100.2});
  });
  auto reloadAndSave = [&](const std::string &from, const std::string &to) {
    inFreshProcess([&] {
      SetReportLevel(1);
      capture();
      ASSERT_EQ(TPROF_INIT_PROFILE(from.c_str(), 3, 1.0), 1);
      EXPECT_EQ(captured(), "CHAIN\twith 0 local minima\thas only 1 random values.\n");
      CtTable *ct = butane(10.0);
      double *values = nullptr;
      ASSERT_EQ(TPROF_CT_GetAllTorsions(ct, 1, 2, 3, 4, &values), 1);
      // The value is the lower edge of the bin in radians: 100.2 was stored in bin 100, so 100
      // degrees comes back, and the structure's own 10 degrees play no part. The constant must
      // keep this rounding, because a full-precision 2 pi would differ by about 2e-10, far outside
      // the tolerance.
      EXPECT_NEAR(values[0], 100 * 6.283185308 / 360, 1e-12);
      DB_CT_DELETE_CT(ct);
      SetReportLevel(-1);
      TPROF_SAVE(to.c_str());
    });
  };
  reloadAndSave(dir.file("trained.def"), dir.file("once.def"));
  reloadAndSave(dir.file("once.def"), dir.file("twice.def"));
  std::vector<std::string> once = linesOf(readFile(dir.file("once.def"))), twice = linesOf(readFile(dir.file("twice.def")));
  ASSERT_EQ(once.size(), 10u);
  EXPECT_NE(once[7].find("\t     1\t"), std::string::npos);
  // Only the time stamp differs.
  once.erase(once.begin());
  twice.erase(twice.begin());
  EXPECT_EQ(once, twice);
}

TEST_F(TprofFilesTest, BadProfileBlocksAndBinCountsAreRefused) {
  // The header announces two torsions for a type the writer saves with one, and two blocks follow
  // whose bin row has one field and whose counts row has three. The load still returns 1 and
  // leaves the type without values.
  const std::string header = std::string("x\n## h\n1\n1\n#@Profile 1 2 ") + kChainType + "\n";
  const std::string block = "#@Torsion 1:\t 1 2 3 4\n1\n5\t5\t5\n-\n-\n";
  WorkingDir dir;
  writeFile(dir.file("two.def"), header + block + block);
  writeFile(dir.file("wide.def"), "#@NBINS 400\n#@Profile 1 0 " + std::string(kChainType) + "\n");
  writeFile(dir.file("none.def"), "#@NBINS 0\n");
  inFreshProcess([&] {
    SetReportLevel(1);
    capture();
    EXPECT_EQ(TPROF_INIT_PROFILE(dir.file("two.def").c_str(), 1, 1.0), 1);
    std::string log = captured();
    EXPECT_NE(log.find("block skipped"), std::string::npos) << log;
    EXPECT_NE(log.find("CHAIN has no values.\n"), std::string::npos) << log;
  });
  // 400 is above the upper limit of 360 and 0 is below the lower limit of 1. Unlike a bad block, a
  // bad bin count makes the whole load fail.
  for (const char *name : {"wide.def", "none.def"})
    inFreshProcess([&] {
      capture();
      EXPECT_EQ(TPROF_INIT_PROFILE(dir.file(name).c_str(), 1, 1.0), 0);
      EXPECT_NE(captured().find("Wrong number of bins (1 to 360)"), std::string::npos);
      // Nothing was kept: the default profile still loads.
      SetReportLevel(-1);
      EXPECT_EQ(TPROF_INIT_CONF(nullptr, 0, 1, 0.85), 1);
    });
}

TEST_F(TprofFilesTest, DebugTablesAtReportLevelThreeDoNotFollowLinks) {
  WorkingDir dir;
  inFreshProcess([&] {
    SetReportLevel(-1);
    trainAndSave(dir.file("types.def"), dir.file("trained.def"), {45.5, 45.5, 200.0});
  });
  writeFile(dir.file("kept.txt"), "kept\n");
  // The link stands where the loader wants to write one of its tables. Following it would
  // overwrite kept.txt, so the loader must report the file and leave the target alone.
  ASSERT_EQ(symlink(dir.file("kept.txt").c_str(), dir.file("random_torsions.tsv").c_str()), 0);
  inFreshProcess([&] {
    SetReportLevel(3);
    capture();
    EXPECT_EQ(TPROF_INIT_PROFILE(dir.file("trained.def").c_str(), 1, 1.0), 1);
    EXPECT_NE(captured().find("Could not open random_torsions.tsv file for writing"), std::string::npos);
  });
  EXPECT_EQ(readFile(dir.file("kept.txt")), "kept\n");
  std::vector<std::string> counts = linesOf(readFile(dir.file("torsion_counts.tsv")));
  // A heading and 360 bins, so bin b is in row b + 1 and carries its upper edge as label.
  ASSERT_EQ(counts.size(), 361u);
  EXPECT_EQ(counts[0], "Bins\tCHAIN(1)\t");
  EXPECT_EQ(counts[1], "   1.0\t0\t");
  // Bin 45's two observations are shared with its mirror bin 314; bin 200's
  // single one stays.
  EXPECT_EQ(counts[46], "  46.0\t1\t");
  EXPECT_EQ(counts[315], " 315.0\t1\t");
  // The mirror of bin b is bin 359 - b. For bin 200 that is 159, shown in row 160, which gets
  // nothing because a single observation cannot be split.
  EXPECT_EQ(counts[201], " 201.0\t1\t");
  EXPECT_EQ(counts[160], " 160.0\t0\t");
}

TEST_F(TprofFilesTest, ShippedProfileLoadsEveryTypeWithFullTables) {
  inFreshProcess([] {
    SetReportLevel(1);
    capture();
    EXPECT_EQ(TPROF_INIT_CONF("", 0, 5, 0.85), 1);
    // At level 1 the loader names types with no values or too few random ones, as the tests above
    // show, so silence means that no type was complained about.
    EXPECT_EQ(captured(), "");
    WorkingDir dir;
    SetReportLevel(-1);
    TPROF_SAVE(dir.file("saved.def").c_str());
    std::string saved = readFile(dir.file("saved.def"));
    EXPECT_EQ(saved.rfind("#@Version kpxchem default torsion profile 1", 0), 0u);
    // The number of types in the shipped profile; it has to change along with that profile.
    EXPECT_EQ(countOf(saved, "#@Profile "), 9);
  });
}

}  // namespace
}  // namespace tproftest
