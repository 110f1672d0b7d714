// kpxchem side by side with RDKit and Open Babel on the same molecules, in
// one process on one thread: parse, parse + canonical text, has-match
// substructure search, ring perception, the memory of holding a set parsed
// (that figure from a fresh process per toolkit: the program runs itself
// again with --memory), SMILES writing, Kekulé forms and aromaticity,
// hydrogens, stereo perception from 3D, formula and weight, 2D layout,
// atom pairs and holograms beside the peer's fingerprints, 2D screens beside
// its branched-subgraph fingerprint, a similarity search of the set against
// itself beside its Tanimoto and a plain popcount loop, the substructure
// search after the 2D screens beside the search alone, a rigid 3D search
// (kpxchem alone), and the growth of parse, canonical text, rings and search
// time over size ladders of generated structures, and of Kekulé forms over
// graphene flakes and poly-phenylenes.
// The sides alternate: each round of a step times kpxchem, RDKit and Open
// Babel once in turn over the whole set, so that a change of load reaches
// every side; a figure is the side's best over the rounds (three, or
// KPX_PEER_ROUNDS), and each ratio's spread is its range over the rounds. A
// step that changes its molecules gets fresh copies before each round,
// outside the timer. Each
// kpxchem step runs in a forked copy of the process, one step at a time, so
// that a crash in the library shows as a failing step in the table. The
// toolkits read SMILES/SMARTS, except for 3D stereo, where RDKit gets each
// CT atom by atom with its points; the calls timed are those each row names.
// The harness is peers_harness.cpp (its parts in peers.h), each comparison
// a file of its own (peers_<step>.cpp).
//
//   bench_peers [data-dir]
//   bench_peers --scale                (the size ladders only)
//   bench_peers --round3               (2D screens, similarity, screened search, 3D search only)
//   bench_peers --only step,step... [data-dir]   (the steps named, in the usual order; names below)
//   bench_peers --memory kpxchem|rdkit|rdkit-sanitised|openbabel|rdkit-h|openbabel-h file
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <RDGeneral/RDLog.h>
#include <RDGeneral/versions.h>

#include <openbabel/babelconfig.h>
#include <openbabel/oberror.h>

#include "peers.h"

using namespace peers;

namespace {

// The names of the steps for --only, in the order they run.
const char *const kStepNames[] = {"parse",    "canonical", "substructure", "rings",      "memory",   "smiles",
                                  "kekule",   "aromaticity", "hydrogens",  "weight",     "formula",  "layout",
                                  "atompairs", "hologram",  "screens",     "similarity", "screened", "stereo",
                                  "search3d", "mcs",        "scale"};

// The steps --only asked for; empty: every step.
std::set<std::string> gOnly;

bool wanted(const char *step) { return gOnly.empty() || gOnly.count(step) > 0; }

// Reads the comma-separated names of --only; false, with the known names
// said, for a name that is none of them.
bool readOnly(const std::string &list) {
  std::stringstream in(list);
  for (std::string name; std::getline(in, name, ',');) {
    bool known = false;
    for (const char *step : kStepNames) known = known || name == step;
    if (!known) {
      fprintf(stderr, "bench_peers: no step \"%s\"; the steps:", name.c_str());
      for (const char *step : kStepNames) fprintf(stderr, " %s", step);
      fprintf(stderr, "\n");
      return false;
    }
    gOnly.insert(name);
  }
  return !gOnly.empty();
}

// The rows of the third round over one set: 2D screens, similarity and the
// screened search (the last two over the set's screens, made once).
std::vector<Measured> roundThreeRows(const Toolkits &set, const std::vector<std::string> &patterns) {
  std::vector<Measured> rows;
  if (wanted("screens")) rows = alternating([&] { return screenRows(set, patterns); });
  if (!wanted("similarity") && !wanted("screened")) return rows;
  Prints prints = screenPrints(set, patterns);
  if (prints.rows() != set.kpx.size() || prints.bytes <= 0) {
    const std::string why = "the set's 2D screens could not be made";
    rows.push_back({Row{"16. similarity, every molecule against the set", "pairs/s", -1, -1, kNotRun, true, 0.8, "",
                        0, why},
                    {}});
    rows.push_back({Row{"17. substructure after the 2D screens", "searches/s", -1, kNotRun, kNotRun, true, 1, "", 0,
                        why},
                    {}});
    return rows;
  }
  if (wanted("similarity")) append(rows, alternating([&] { return similarityRows(prints); }));
  if (wanted("screened")) append(rows, alternating([&] { return screenedSearchRows(set, prints, patterns); }));
  return rows;
}

}  // namespace

int main(int argc, char **argv) {
  RDLog::InitLogs();
  boost::logging::disable_logs("rdApp.*");
  OpenBabel::obErrorLog.StopLogging();
  if (argc == 4 && std::string(argv[1]) == "--memory") return memoryChild(argv[2], argv[3]);

  bool scaleOnly = argc == 2 && std::string(argv[1]) == "--scale";
  bool roundThreeOnly = argc == 2 && std::string(argv[1]) == "--round3";
  int dirArgument = 1;
  if (argc >= 3 && std::string(argv[1]) == "--only") {
    if (!readOnly(argv[2])) return 2;
    dirArgument = 3;
  }
  if (roundThreeOnly)
    for (const char *step : {"screens", "similarity", "screened", "search3d"}) gOnly.insert(step);
  std::string dir = argc > dirArgument && !scaleOnly && !roundThreeOnly ? argv[dirArgument] : KPX_SHARED_DATA_DIR;
  std::vector<std::string> kpxPatterns = readLines(dir + "/patterns.kpx");
  std::vector<std::string> smarts = readLines(dir + "/patterns.smarts");
  if (kpxPatterns.empty() || kpxPatterns.size() != smarts.size()) {
    fprintf(stderr, "cannot read the patterns in %s\n", dir.c_str());
    return 1;
  }
  char when[64];
  time_t now = time(nullptr);
  strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", gmtime(&now));
  printf("## kpxchem against RDKit %s and Open Babel %s\n\n", RDKit::rdkitVersion, BABEL_VERSION);
  printf("%s, %ld cores (one thread used), load average %s (1, 5, 15 min) at the start\n", when,
         sysconf(_SC_NPROCESSORS_ONLN), loadText().c_str());
  if (!scaleOnly)
    printf("\nThe sides alternate in %d rounds (each round times kpxchem, RDKit and Open Babel once in turn); a "
           "figure is the side's best round, the range is the ratio's over the rounds.\n",
           roundsWanted());

  if (scaleOnly) {
    scaleRows();
    return 0;
  }
  bool everySetStep = false, wehiStep = false;
  for (const char *step : {"parse", "canonical", "substructure", "rings", "memory", "smiles", "kekule", "aromaticity",
                           "hydrogens", "weight", "formula"})
    everySetStep = everySetStep || wanted(step);
  for (const char *step : {"layout", "atompairs", "hologram", "screens", "similarity", "screened"})
    wehiStep = wehiStep || wanted(step);
  for (const char *name : {"wehi10k", "nci5k"}) {
    if (!everySetStep && !(wehiStep && std::string(name) == "wehi10k")) continue;
    std::string kpxPath = dir + "/" + name + ".kpx", smiPath = dir + "/" + name + ".smi";
    Toolkits set;
    set.kpx = readLines(kpxPath);
    set.smiles = readSmiles(smiPath);
    if (set.kpx.empty() || set.kpx.size() != set.smiles.size()) {
      printf("\n%s: cannot read %s and %s as twins, skipped\n", name, kpxPath.c_str(), smiPath.c_str());
      continue;
    }
    bool wehi = std::string(name) == "wehi10k";
    std::vector<Measured> rows;
    if (wanted("parse")) append(rows, alternating([&] { return parseRows(set); }));
    if (wanted("canonical")) rows.push_back(alternating([&] { return canonicalRow(set); }));
    size_t total = set.kpx.size();
    prepare(set);
    printf("\n%s: %zu molecules; %zu read by both toolkits (refused: RDKit %d, Open Babel %d)\n", name, total,
           set.kpx.size(), set.rdkitFailed, set.babelFailed);
    if (wanted("substructure")) rows.push_back(alternating([&] { return substructureRow(set, kpxPatterns, smarts); }));
    if (wanted("rings")) rows.push_back(alternating([&] { return ringRow(set); }, true));
    if (wanted("memory")) append(rows, once(memoryRows(kpxPath, smiPath)));
    if (wanted("smiles")) append(rows, alternating([&] { return smilesRows(set); }));
    if (wanted("kekule")) rows.push_back(alternating([&] { return kekuleRow(set); }));
    std::string kekulePath = dir + "/" + name + "-kekule.kpx";
    if (wanted("aromaticity") && access(kekulePath.c_str(), R_OK) == 0)
      rows.push_back(alternating([&] { return aromaticityRow(set, kekulePath); }));
    if (wanted("hydrogens")) append(rows, alternating([&] { return hydrogenRows(set); }));
    if (wanted("weight")) rows.push_back(alternating([&] { return weightRow(set); }));
    if (wanted("formula")) rows.push_back(alternating([&] { return formulaRow(set); }));
    if (wehi && wanted("layout")) {
      rows.push_back(alternating([&] { return layoutRow(set, true); }));
      rows.push_back(alternating([&] { return layoutRow(set, false); }));
    }
    if (wehi && wanted("atompairs")) rows.push_back(alternating([&] { return atomPairRow(set); }));
    if (wehi && wanted("hologram")) rows.push_back(alternating([&] { return hologramRow(set); }));
    if (wehi) append(rows, roundThreeRows(set, kpxPatterns));
    if (!rows.empty()) printRows(name, rows);
  }
  std::string ligands = dir + "/ligands3d.kpx";
  std::string stereo = dir + "/stereo.kpx";
  if (wanted("stereo") && access(stereo.c_str(), R_OK) == 0)
    printRows("stereo", {alternating([&] { return stereoGraphRow(stereo, dir + "/stereo.smi"); })});
  if (access(ligands.c_str(), R_OK) == 0) {
    std::vector<Measured> rows;
    if (wanted("stereo")) rows.push_back(alternating([&] { return stereoRow(ligands); }));
    if (wanted("search3d")) rows.push_back(alternating([&] { return search3dRow(ligands); }));
    if (!rows.empty()) printRows("ligands3d", rows);
  }
  std::string chembl = dir + "/chembl1017.kpx";
  if (wanted("mcs") && access(chembl.c_str(), R_OK) == 0)
    printRows("chembl1017", once({mcsRow(chembl, dir + "/chembl1017.smi")}));
  if (wanted("scale")) scaleRows();
  printf("\nload average %s (1, 5, 15 min) at the end\n", loadText().c_str());
  return 0;
}
