// Training: the matching pass in priority order, the geometry checks with
// their flipped retry, binning and energies, and the prepared state.
#include "tprof_fixture.h"

namespace tproftest {
namespace {

using TprofTrainTest = TprofTest;

// deg may lie outside 0 to 360 or be negative; tests below rely on that to check the folding. The
// structure belongs to the caller, or to train once it is handed over.
CtTable *butane(double deg, const char *torsions = "1:1 2 3 4 0.5") {
  CtTable *ct = withCoords("CCCC", chainCoords(deg));
  setCtAttr(ct, "Torsions", torsions);
  return ct;
}

// Loads the definitions, trains every structure once and returns the saved
// profile's lines.
std::vector<std::string> train(const WorkingDir &dir, const std::string &definitions, std::vector<CtTable *> cts) {
  // Takes over the structures: each is deleted right after its training, so callers must not touch
  // them again. The observations outlive them and are read back from the saved file.
  writeFile(dir.file("types.def"), definitions);
  EXPECT_EQ(TPROF_INIT_TRAIN(dir.file("types.def").c_str()), 1);
  for (CtTable *ct : cts) {
    EXPECT_EQ(TPROF_CT_Initialize(ct, 0), 1);
    DB_CT_DELETE_CT(ct);
  }
  TPROF_CT_Clean();
  int level = SetReportLevel(-1);
  TPROF_SAVE(dir.file("saved.def").c_str());
  SetReportLevel(level);
  return linesOf(readFile(dir.file("saved.def")));
}

// Field b of a bin row belongs to bin b. The padding stays in the text, which is why counts are
// compared with strings such as five spaces and a 1.
std::vector<std::string> fields(const std::string &line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) out.push_back(field);
  return out;
}

TEST_F(TprofTrainTest, FirstTypeInPriorityOrderTakesTheTorsion) {
  inFreshProcess([] {
    WorkingDir dir;
    SetReportLevel(3);
    capture();
    // The later priority comes first in the file, so only sorting by priority can let EARLY win.
    // Level 3 is set beforehand because the log must tell which type was passed over and why.
    std::vector<std::string> lines = train(dir,
                                           "C-C-[!R]C-C<name=late;Id=2;Priority=20>\n"
                                           "C-C-[!R]C-C<name=early;Id=1;Priority=10>\n",
                                           {butane(90.5)});
    std::string log = captured();
    ASSERT_EQ(lines.size(), 4u + 2u * 6u);
    EXPECT_EQ(lines[4].rfind("#@Profile 1 1 ", 0), 0u);
    EXPECT_EQ(fields(lines[7])[90], "     1");
    EXPECT_EQ(lines[13].find_first_not_of("0 \t"), std::string::npos);  // the later type saw nothing
    EXPECT_NE(log.find("   Ignoring (previously assigned as EARLY)  "), std::string::npos) << log;
    EXPECT_NE(log.find("  LATE  bond=1\n"), std::string::npos) << log;
  });
}

TEST_F(TprofTrainTest, AnglesFoldIntoTheirBinAndEnergiesMatchByAscendingAtoms) {
  inFreshProcess([] {
    WorkingDir dir;
    std::vector<std::string> lines = train(dir, "C-C-[!R]C-C<name=chain;Id=1;Priority=10>\n",
                                           {butane(359.9, "1:1 2 3 4 2.0"), butane(-0.1, "1:4 3 2 1 5.0")});
    ASSERT_EQ(lines.size(), 10u);
    // -0.1 folds to 359.9, so both structures land in bin 359. Their mean energy is (2.0 + 0) / 2
    // = 1.0.
    std::vector<std::string> counts = fields(lines[7]), energies = fields(lines[9]);
    ASSERT_EQ(counts.size(), 360u);
    EXPECT_EQ(counts[359], "     2");
    // The entry written 4 3 2 1 matched nothing: its torsion counts energy 0.
    EXPECT_EQ(energies[359], "1.0000");
  });
  // Training a prepared structure again adds nothing.
  inFreshProcess([] {
    WorkingDir dir;
    writeFile(dir.file("types.def"), "C-C-[!R]C-C<name=chain;Id=1;Priority=10>\n");
    ASSERT_EQ(TPROF_INIT_TRAIN(dir.file("types.def").c_str()), 1);
    CtTable *ct = butane(30.5);
    EXPECT_EQ(TPROF_CT_Initialize(ct, 0), 1);
    // The structure is still prepared from the call before, so this one succeeds without adding a
    // second count to bin 30.
    EXPECT_EQ(TPROF_CT_Initialize(ct, 0), 1);
    SetReportLevel(-1);
    TPROF_SAVE(dir.file("saved.def").c_str());
    EXPECT_EQ(fields(linesOf(readFile(dir.file("saved.def")))[7])[30], "     1");
    DB_CT_DELETE_CT(ct);
  });
}

TEST_F(TprofTrainTest, PlanarCheckFailsOnTwoNeighboursAndRetriesFlippedOnce) {
  // Pattern atom 2 is an inner chain atom with two neighbours, no planar
  // centre either way round.
  struct Case {
    const char *flip;
    int retries;
    bool stored;
  } cases[] = {{"0", 0, false}, {"1", 1, false}, {"5", 1, false}, {"-1", 0, true}};
  // Flipped, pattern atom 2 falls on the chain's other inner atom, which has two neighbours as
  // well, so the retry fails too. A TryFlip of 5 gives no more retries than 1, and with -1 the
  // torsion is stored without a planarity complaint.
  for (const Case &c : cases)
    inFreshProcess([&] {
      WorkingDir dir;
      SetReportLevel(3);
      capture();
      std::string type = std::string("C-C-[!R]C-C<name=flat;Id=1;Priority=1;Planar=\"2\";TryFlip=") + c.flip + ">\n";
      std::vector<std::string> lines = train(dir, type, {butane(60.5)});
      std::string log = captured();
      EXPECT_EQ(countOf(log, " Re-examining as flipped hit: "), c.retries) << c.flip;
      // Each attempt reports its own failure, so one retry makes two messages.
      EXPECT_EQ(countOf(log, "    but should be planar.\n"), c.stored ? 0 : c.retries + 1) << c.flip;
      ASSERT_EQ(lines.size(), 10u);
      EXPECT_EQ(fields(lines[7])[60], c.stored ? "     1" : "     0") << c.flip;
    });
}

TEST_F(TprofTrainTest, TetraListKeepsOnlyThePatternsAtoms) {
  // "3,x,7" keeps atom 3, which a chain's inner atom (two neighbours) fails;
  // "x,7" keeps nothing and the torsions are taken unchecked.
  for (const char *list : {"3,x,7", "x,7"})
    inFreshProcess([&] {
      WorkingDir dir;
      std::vector<double> xyz;
      // The flat zig-zag puts all three torsions at 180 degrees, up to rounding.
      for (int i = 0; i < 6; ++i) xyz.insert(xyz.end(), {i * 1.257, (i % 2) * 0.889, 0.0});
      CtTable *hexane = withCoords("CCCCCC", xyz);
      setCtAttr(hexane, "Torsions", "1:1 2 3 4 0.0");
      std::string type = std::string("C-C-[!R]CCCC<name=six;Id=1;Priority=1;Tetra=\"") + list + "\">\n";
      std::vector<std::string> lines = train(dir, type, {hexane});
      ASSERT_EQ(lines.size(), 4u + 1u + 3u * 5u);
      bool kept = std::string(list) == "3,x,7";
      int observed = 0;
      // Adding up all bins keeps the result independent of the side of 180 degrees on which
      // rounding puts an angle. One failed centre rejects the whole match, so the sum is 0 or 3,
      // not something between.
      for (size_t torsion = 0; torsion < 3; ++torsion)
        for (const std::string &count : fields(lines[7 + 5 * torsion])) observed += atoi(count.c_str());
      EXPECT_EQ(observed, kept ? 0 : 3) << list;
    });
}

TEST_F(TprofTrainTest, BadInputFailsWithItsMessageAndPreparesNothing) {
  inFreshProcess([] {
    capture();
    EXPECT_EQ(TPROF_CT_Initialize(nullptr, 0), 0);
    CtTable *flat = DB_IMPORT_KPX("CCCC<name=flat>");
    // The structures fail for different reasons: this one has no coordinates, while the next has
    // them but no definitions are loaded yet.
    EXPECT_EQ(TPROF_CT_Initialize(flat, 1), 0);
    CtTable *ct = withCoords("CCCC", chainCoords(60));
    EXPECT_EQ(TPROF_CT_Initialize(ct, 0), 0);
    EXPECT_EQ(captured(), "Error: No Connection Table provided.\nNo 3D coordinates for FLAT\n"
                          "Torsional Profile was not initialized.\n");
    WorkingDir dir;
    writeFile(dir.file("types.def"), "C-C-[!R]C-C<name=chain;Id=1;Priority=10>\n");
    ASSERT_EQ(TPROF_INIT_TRAIN(dir.file("types.def").c_str()), 1);
    capture();
    // Unlike the structures made by butane, this one has no Torsions attribute, and with 0 as
    // second argument that is a failure. With 1, further down, the same structure is accepted.
    EXPECT_EQ(TPROF_CT_Initialize(ct, 0), 0);
    // The failure left nothing prepared: the next call fails the same way.
    EXPECT_EQ(TPROF_CT_Initialize(ct, 0), 0);
    EXPECT_EQ(captured(), "No torsional profile for NoName\nNo torsional profile for NoName\n");
    EXPECT_EQ(TPROF_CT_Initialize(ct, 1), 1);
    // Refused input is reported as text only and must not leave the library's error state set.
    EXPECT_FALSE(UTL_ERROR_IS_SET());
    DB_CT_DELETE_CT(flat);
    DB_CT_DELETE_CT(ct);
  });
}

}  // namespace
}  // namespace tproftest
