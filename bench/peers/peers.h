// The side-by-side benchmark's shared parts: the sets as each toolkit holds
// them, the one timing loop, the forked kpxchem steps, the rows of the table
// and the alternating rounds (peers_harness.cpp), and the step of each
// comparison, one file each (peers_<step>.cpp), which main calls in order.
//
// A step times each side through bestSeconds (gRuns runs of secondsOf, the
// best kept); kpxchem's part runs in a forked copy of the process
// (forkedStep), which hands back its numbers, seconds first, so that a crash
// in the library shows as a failing step. alternating runs a step once per
// round (KPX_PEER_ROUNDS, three by default) and keeps each side's best
// figure; a table a step prints besides its rows comes from the first round
// (gRound 0).
#ifndef KPX_BENCH_PEERS_PEERS_H
#define KPX_BENCH_PEERS_PEERS_H

#include <sys/resource.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <GraphMol/GraphMol.h>

#include <openbabel/mol.h>
#include <openbabel/obconversion.h>

#include "bench_prints.h"
#include "kpxchem.h"

namespace peers {

// ---- reading ----------------------------------------------------------------

std::vector<std::string> readLines(const std::string &path);
// The SMILES column only; the id after the tab is not part of the molecule.
std::vector<std::string> readSmiles(const std::string &path);

// ---- the timing loop --------------------------------------------------------

// Timed runs per call of bestSeconds: 1 while the steps alternate round by
// round (each round calls them once), three for the size ladders.
extern int gRuns;
// The alternating round under way, 0-based: tables a step prints besides
// its row come from the first round only.
extern int gRound;

// Wall time of one run of work.
double secondsOf(const std::function<void()> &work);
// Best (shortest) wall time of gRuns runs of work, each after setUp (not
// timed), which gives work a fresh copy where work changes its molecules.
double bestSeconds(const std::function<void()> &setUp, const std::function<void()> &work);
double bestSeconds(const std::function<void()> &work);

// ---- the molecules of one set, as each toolkit holds them -------------------

struct Toolkits {
  std::vector<std::string> kpx, smiles;
  std::vector<std::unique_ptr<RDKit::ROMol>> rdkit;      // sanitised, hydrogens added
  std::vector<std::unique_ptr<OpenBabel::OBMol>> babel;  // hydrogens added
  std::vector<size_t> lines;                             // each molecule's 0-based line in the set files
  int rdkitFailed = 0, babelFailed = 0;
};

CtTable *readKpx(const std::string &text);
RDKit::RWMol *readRdkit(const std::string &smiles, bool sanitise);
bool readBabel(OpenBabel::OBConversion &conversion, OpenBabel::OBMol &mol, const std::string &smiles);

// What the forked copy of a kpxchem step handed back: its numbers, seconds
// first, or why there are none.
struct KpxStep {
  bool done = false;
  std::vector<double> numbers;
  std::string why;
  double operator[](size_t i) const { return numbers[i]; }
  void fail(const char *reason) {
    done = false;
    why = reason;
  }
};

// Runs step in a forked copy of this process (CPU limit cpuSeconds), so that
// a crash in the library shows as a failing step; done when the child
// finished and handed back at least `least` numbers.
KpxStep forkedStep(const std::function<std::vector<double>()> &step, size_t least, rlim_t cpuSeconds = 240);

// Parallel lists: a molecule that a toolkit refuses is left out of the search
// and ring steps for all of them, so that they see the same molecules.
void prepare(Toolkits &set);

// Reads the set with kpxchem (and prepares it for search) outside any timer.
std::vector<CtTable *> readKpxSet(const std::vector<std::string> &texts, bool forSearch, int &refused);
// Reads texts afresh into cts (deleting what it held): the untimed set-up of
// a step that changes its molecules.
void rereadKpx(const std::vector<std::string> &texts, std::vector<CtTable *> &cts, int &refused);
void deleteAll(std::vector<CtTable *> &cts);
// Runs works on each CT read (by index) and counts those it fails on,
// clearing their errors.
int failuresOver(const std::vector<CtTable *> &cts, const std::function<bool(size_t)> &works);

// The sanitised RDKit molecules and the Open Babel molecules of the set as
// read from SMILES, without added hydrogens (the steps below work on the
// molecules as written; kpxchem's texts hold theirs as atoms).
std::vector<std::unique_ptr<RDKit::RWMol>> rdkitAsRead(const Toolkits &set);
std::vector<std::unique_ptr<OpenBabel::OBMol>> babelAsRead(const Toolkits &set);

// The untimed set-up that gives each round fresh copies of mols.
template <typename Mol>
std::function<void()> copying(const std::vector<std::unique_ptr<Mol>> &mols,
                              std::vector<std::unique_ptr<Mol>> &copies) {
  return [&mols, &copies] {
    copies.clear();
    for (const auto &mol : mols) copies.emplace_back(new Mol(*mol));
  };
}

// ---- the table --------------------------------------------------------------

struct Row {
  std::string step, unit;
  double kpx, rdkit, babel;  // < 0: not run or failed
  bool higherIsBetter;
  double target;        // 0: none
  std::string against;  // what the ratio is taken against
  double best;          // the figure of that
  std::string note;
};

// A row over the alternating rounds: each side's best figure, and kpxchem /
// best other in each round.
struct Measured {
  Row row;
  std::vector<double> ratios;
};

constexpr double kNotRun = -2;  // a toolkit the step does not compare with

// The row of a step whose input does not read: no figures, the reason noted.
Row unreadRow(const char *step, const char *unit, double target, const std::string &what);
void printRows(const std::string &set, const std::vector<Measured> &measured);

double rate(size_t count, double seconds);
// kpxchem's figure of a forked step: count items over its seconds (the
// number at `at`), or -1 with the reason noted.
void takeRate(Row &row, const KpxStep &step, size_t count, size_t at = 0);
// Adds kpxchem's failed and refused molecules to the note when there are any.
void noteFailures(Row &row, double failed, double refused);
void pickBest(Row &row);

// ---- the rounds -------------------------------------------------------------

int roundsWanted();
// Runs a step once per round, each run timing every side once in turn, and
// keeps each side's best figure and each round's ratio. Notes are the first
// round's, with a later round's failure added.
// againstFixed: the ratio is taken against the row's named side, whichever
// side is faster.
std::vector<Measured> alternating(const std::function<std::vector<Row>()> &step, bool againstFixed = false);
Measured alternating(const std::function<Row()> &step, bool againstFixed = false);
// Rows measured once (no alternation).
std::vector<Measured> once(const std::vector<Row> &rows);
void append(std::vector<Measured> &rows, const std::vector<Measured> &more);
std::string loadText();

// ---- the comparisons, by step, each in its file -----------------------------

// 1 (peers_parse.cpp), 2 (peers_canonical.cpp)
std::vector<Row> parseRows(const Toolkits &set);
Row canonicalRow(const Toolkits &set);
// 3 (peers_substructure.cpp), 4 (peers_rings.cpp)
Row substructureRow(const Toolkits &set, const std::vector<std::string> &kpxPatterns,
                    const std::vector<std::string> &smarts);
Row ringRow(const Toolkits &set);
// 5 (peers_memory.cpp); memoryChild is the program run with --memory.
std::vector<Row> memoryRows(const std::string &kpxPath, const std::string &smiPath);
int memoryChild(const std::string &kind, const std::string &path);
// 6 (peers_smiles.cpp), 7 (peers_kekule.cpp), 8 (peers_hydrogens.cpp)
std::vector<Row> smilesRows(const Toolkits &set);
Row kekuleRow(const Toolkits &set);
Row aromaticityRow(const Toolkits &set, const std::string &kekulePath);
std::vector<Row> hydrogenRows(const Toolkits &set);
// 9 (peers_stereo.cpp), 10 (peers_formula.cpp)
Row stereoRow(const std::string &path);
Row stereoGraphRow(const std::string &kpxPath, const std::string &smiPath);
Row formulaRow(const Toolkits &set);
Row weightRow(const Toolkits &set);
// 11 (peers_layout.cpp), 12 (peers_mcs.cpp)
Row layoutRow(const Toolkits &set, bool hydrogenFree);
Row mcsRow(const std::string &kpxPath, const std::string &smiPath);
// 13 (peers_atom_pairs.cpp, and the size ladders: peers_scale.cpp), 14 (peers_hologram.cpp)
Row atomPairRow(const Toolkits &set);
std::vector<std::string> scaleRows();
Row hologramRow(const Toolkits &set);
// 15 (peers_screens.cpp), 16 (peers_similarity.cpp), 17 (peers_screened_search.cpp),
// 18 (peers_search3d.cpp)
std::vector<Row> screenRows(const Toolkits &set, const std::vector<std::string> &patterns);
std::vector<Row> similarityRows(const Prints &prints);
std::vector<Row> screenedSearchRows(const Toolkits &set, const Prints &prints,
                                    const std::vector<std::string> &kpxPatterns);
Row search3dRow(const std::string &path);

// Shared by the substructure steps (peers_substructure.cpp): the first np
// patterns opened for has-match searches, and one search.
std::vector<DbSrch2Pattern *> openPatterns(const std::vector<std::string> &kpxPatterns, size_t np,
                                           std::vector<CtTable *> &patternCts);
int hasHit(DbSrch2Pattern *pattern, CtTable *ct);
// Shared by the screen steps (peers_screens.cpp): the 2D screen of the
// patterns, and the screens of a set.
Bit2Screen *screenOf(const std::vector<std::string> &patterns);
Prints screenPrints(const Toolkits &set, const std::vector<std::string> &patterns);

}  // namespace peers

#endif
