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
// time over size ladders of generated structures.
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
//
//   bench_peers [data-dir]
//   bench_peers --scale                (the size ladders only)
//   bench_peers --round3               (2D screens, similarity, screened search, 3D search only)
//   bench_peers --memory kpxchem|rdkit|rdkit-sanitised|openbabel|rdkit-h|openbabel-h file
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <DataStructs/BitOps.h>
#include <DataStructs/ExplicitBitVect.h>
#include <GraphMol/Depictor/RDDepictor.h>
#include <GraphMol/Descriptors/MolDescriptors.h>
#include <GraphMol/FMCS/FMCS.h>
#include <GraphMol/FileParsers/FileParsers.h>
#include <GraphMol/Fingerprints/AtomPairs.h>
#include <GraphMol/Fingerprints/Fingerprints.h>
#include <GraphMol/GraphMol.h>
#include <GraphMol/MolOps.h>
#include <GraphMol/SmilesParse/SmilesParse.h>
#include <GraphMol/SmilesParse/SmilesWrite.h>
#include <GraphMol/Substruct/SubstructMatch.h>
#include <RDGeneral/RDLog.h>
#include <RDGeneral/versions.h>

#include <openbabel/atom.h>
#include <openbabel/babelconfig.h>
#include <openbabel/bond.h>
#include <openbabel/kekulize.h>
#include <openbabel/mol.h>
#include <openbabel/obconversion.h>
#include <openbabel/oberror.h>
#include <openbabel/parsmart.h>

#include "bench_prints.h"
#include "kpxchem.h"
#include "size_ladders.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> readLines(const std::string &path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The SMILES column only; the id after the tab is not part of the molecule.
std::vector<std::string> readSmiles(const std::string &path) {
  std::vector<std::string> lines = readLines(path);
  for (std::string &line : lines) line = line.substr(0, line.find_first_of("\t "));
  return lines;
}

// Timed runs per call of bestSeconds: 1 while the steps alternate round by
// round (each round calls them once), three for the size ladders.
int gRuns = 3;
// The alternating round under way, 0-based: tables a step prints besides
// its row come from the first round only.
int gRound = 0;

// Best (shortest) wall time of gRuns runs of work, each after setUp (not
// timed), which gives work a fresh copy where work changes its molecules.
double bestSeconds(const std::function<void()> &setUp, const std::function<void()> &work) {
  double best = 1e300;
  for (int round = 0; round < gRuns; ++round) {
    setUp();
    auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

double bestSeconds(const std::function<void()> &work) {
  return bestSeconds([] {}, work);
}

// ---- the molecules of one set, as each toolkit holds them --------------------

struct Toolkits {
  std::vector<std::string> kpx, smiles;
  std::vector<std::unique_ptr<RDKit::ROMol>> rdkit;      // sanitised, hydrogens added
  std::vector<std::unique_ptr<OpenBabel::OBMol>> babel;  // hydrogens added
  std::vector<size_t> lines;                             // each molecule's 0-based line in the set files
  int rdkitFailed = 0, babelFailed = 0;
};

CtTable *readKpx(const std::string &text) {
  CtTable *ct = DB_IMPORT_KPX(text.c_str());
  if (ct == nullptr) UTL_ERROR_CLEAR();
  return ct;
}

RDKit::RWMol *readRdkit(const std::string &smiles, bool sanitise) {
  try {
    return RDKit::SmilesToMol(smiles, 0, sanitise);
  } catch (const std::exception &) {
    return nullptr;
  }
}

bool readBabel(OpenBabel::OBConversion &conversion, OpenBabel::OBMol &mol, const std::string &smiles) {
  return conversion.ReadString(&mol, smiles) && mol.NumAtoms() > 0;
}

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
KpxStep forkedStep(const std::function<std::vector<double>()> &step, size_t least, rlim_t cpuSeconds = 240) {
  KpxStep result;
  std::string &why = result.why;
  fflush(stdout);
  fflush(stderr);
  int fds[2];
  if (pipe(fds) != 0) {
    why = "no pipe";
    return result;
  }
  pid_t pid = fork();
  if (pid < 0) {
    why = "no fork";
    return result;
  }
  if (pid == 0) {
    close(fds[0]);
    struct rlimit limit = {cpuSeconds, cpuSeconds};
    setrlimit(RLIMIT_CPU, &limit);
    if (!DB_CT_UTL_INIT_MARKUSH_DEFS()) UTL_ERROR_CLEAR();
    std::vector<double> result = step();
    size_t bytes = result.size() * sizeof(double);
    const char *data = (const char *)result.data();
    while (bytes > 0) {
      ssize_t put = write(fds[1], data, bytes);
      if (put <= 0) _exit(3);
      data += put;
      bytes -= (size_t)put;
    }
    _exit(0);  // no destructors, no second flush of the parent's buffers
  }
  close(fds[1]);
  std::string bytes;
  char buffer[65536];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, (size_t)got);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) {
    why = std::string("crashed: ") + strsignal(WTERMSIG(status));
    return result;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "failed";
    return result;
  }
  result.numbers.assign(bytes.size() / sizeof(double), 0.0);
  memcpy(result.numbers.data(), bytes.data(), result.numbers.size() * sizeof(double));
  result.done = result.numbers.size() >= std::max<size_t>(least, 1);
  if (!result.done) why = "handed back too few numbers";
  return result;
}

// Parallel lists: a molecule that a toolkit refuses is left out of the search
// and ring steps for all of them, so that they see the same molecules.
void prepare(Toolkits &set) {
  OpenBabel::OBConversion conversion;
  conversion.SetInFormat("smi");
  std::vector<std::string> kpx, smiles;
  for (size_t i = 0; i < set.kpx.size() && i < set.smiles.size(); ++i) {
    std::unique_ptr<RDKit::RWMol> rd(readRdkit(set.smiles[i], true));
    auto ob = std::make_unique<OpenBabel::OBMol>();
    bool obOk = readBabel(conversion, *ob, set.smiles[i]);
    set.rdkitFailed += rd == nullptr;
    set.babelFailed += !obOk;
    if (rd == nullptr || !obOk) continue;
    RDKit::MolOps::addHs(*rd);
    ob->AddHydrogens();
    // Open Babel perceives aromaticity and rings on first use; do it here,
    // as RDKit's sanitisation is; kpxchem's search preparation is outside its timer too.
    ob->GetSSSR();
    for (OpenBabel::OBAtomIterator it = ob->BeginAtoms(); it != ob->EndAtoms(); ++it) (*it)->IsAromatic();
    set.rdkit.emplace_back(rd.release());
    set.babel.push_back(std::move(ob));
    kpx.push_back(set.kpx[i]);
    smiles.push_back(set.smiles[i]);
    set.lines.push_back(i);
  }
  set.kpx.swap(kpx);
  set.smiles.swap(smiles);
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
Row unreadRow(const char *step, const char *unit, double target, const std::string &what) {
  return Row{step, unit, -1, -1, kNotRun, true, target, "", 0, "cannot read " + what};
}

std::string figure(double value, bool rate) {
  if (value == kNotRun) return "-";
  if (value < 0) return "failed";
  char buffer[64];
  // Rates keep at least three significant digits: a few pairs a second
  // must not round to whole numbers.
  if (rate) snprintf(buffer, sizeof buffer, value >= 100 ? "%.0f" : "%.3g", value);
  else snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

void printRows(const std::string &set, const std::vector<Measured> &measured) {
  printf("\n### %s\n\n", set.c_str());
  printf("| step | unit | kpxchem | RDKit | Open Babel | kpxchem / %s (range over the rounds) | target | |\n",
         "best other");
  printf("|---|---|---:|---:|---:|---:|---|---|\n");
  for (const Measured &each : measured) {
    const Row &row = each.row;
    double ratio = -1;
    if (row.kpx > 0 && row.best > 0) ratio = row.kpx / row.best;
    char ratioText[64] = "n/a";
    if (ratio > 0 && each.ratios.size() > 1) {
      auto range = std::minmax_element(each.ratios.begin(), each.ratios.end());
      snprintf(ratioText, sizeof ratioText, "%.2f (vs %s; %.2f–%.2f)", ratio, row.against.c_str(), *range.first,
               *range.second);
    } else if (ratio > 0) {
      snprintf(ratioText, sizeof ratioText, "%.2f (vs %s)", ratio, row.against.c_str());
    }
    char targetText[32] = "";
    const char *verdict = "";
    if (row.target > 0) {
      snprintf(targetText, sizeof targetText, "≥ %g×", row.target);
      verdict = row.kpx < 0 ? "**failed**" : ratio >= row.target ? "met" : "**missed**";
    }
    bool rate = row.higherIsBetter;
    printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", row.step.c_str(), row.unit.c_str(),
           figure(row.kpx, rate).c_str(), figure(row.rdkit, rate).c_str(), figure(row.babel, rate).c_str(), ratioText,
           targetText, verdict);
  }
  for (const Measured &each : measured)
    if (!each.row.note.empty()) printf("\n- %s: %s", each.row.step.c_str(), each.row.note.c_str());
  printf("\n");
}

// ---- steps ------------------------------------------------------------------

double rate(size_t count, double seconds) { return seconds > 0 ? count / seconds : -1; }

// kpxchem's figure of a forked step: count items over its seconds (the
// number at `at`), or -1 with the reason noted.
void takeRate(Row &row, const KpxStep &step, size_t count, size_t at = 0) {
  if (step.done && at < step.numbers.size()) {
    row.kpx = rate(count, step[at]);
    return;
  }
  row.kpx = -1;
  row.note += (row.note.empty() ? "" : "; ") + std::string("kpxchem ") + step.why;
}

// Adds kpxchem's failed and refused molecules to the note when there are any.
void noteFailures(Row &row, double failed, double refused) {
  if (failed > 0 || refused > 0)
    row.note += "; kpxchem failed " + std::to_string((long)failed) + ", refused " + std::to_string((long)refused);
}

void pickBest(Row &row) {
  row.against = row.rdkit >= row.babel ? "RDKit" : "Open Babel";
  row.best = std::max(row.rdkit, row.babel);
}

// Reads the set with kpxchem (and prepares it for search) outside any timer.
std::vector<CtTable *> readKpxSet(const std::vector<std::string> &texts, bool forSearch, int &refused) {
  std::vector<CtTable *> cts;
  refused = 0;
  for (const std::string &text : texts) {
    CtTable *ct = readKpx(text);
    if (ct != nullptr && forSearch && !DB_SRCH2_INIT_STRUCTURE(ct, 0)) {
      UTL_ERROR_CLEAR();
      DB_CT_DELETE_CT(ct);
      ct = nullptr;
    }
    refused += ct == nullptr;
    cts.push_back(ct);
  }
  return cts;
}

std::vector<Row> parseRows(const Toolkits &set) {
  size_t n = set.kpx.size();
  KpxStep kpx = forkedStep(
      [&] {
        int failed = 0;
        double seconds = bestSeconds([&] {
          failed = 0;
          for (const std::string &text : set.kpx) {
            CtTable *ct = readKpx(text);
            failed += ct == nullptr;
            DB_CT_DELETE_CT(ct);
          }
        });
        return std::vector<double>{seconds, (double)failed};
      },
      2);
  KpxStep fast = forkedStep(
      [&] {
        double seconds = bestSeconds([&] {
          for (const std::string &text : set.kpx) {
            CtTable *ct = DB_IMPORT_KPX_FAST(text.c_str(), 1);
            if (ct == nullptr) UTL_ERROR_CLEAR();
            DB_CT_DELETE_CT(ct);
          }
        });
        return std::vector<double>{seconds};
      },
      1);
  double rdRaw = bestSeconds([&] {
    for (const std::string &smiles : set.smiles) delete readRdkit(smiles, false);
  });
  double rdSan = bestSeconds([&] {
    for (const std::string &smiles : set.smiles) delete readRdkit(smiles, true);
  });
  OpenBabel::OBConversion conversion;
  conversion.SetInFormat("smi");
  double ob = bestSeconds([&] {
    for (const std::string &smiles : set.smiles) {
      OpenBabel::OBMol mol;
      readBabel(conversion, mol, smiles);
    }
  });
  Row raw{"1. parse",  "mol/s",
          -1,          rate(n, rdRaw),
          rate(n, ob), true,
          3,           "",
          0,           "KPX (hydrogens as atoms) against SMILES; RDKit without sanitisation"};
  takeRate(raw, kpx, n);
  if (kpx.done && kpx[1] > 0) raw.note += "; kpxchem refused " + std::to_string((long)kpx[1]);
  pickBest(raw);
  Row san{"1. parse, RDKit sanitised", "mol/s", raw.kpx, rate(n, rdSan), raw.babel, true, 0, "", 0, ""};
  pickBest(san);
  Row quick{"1. parse, DB_IMPORT_KPX_FAST(1)",
            "mol/s",
            -1,
            raw.rdkit,
            raw.babel,
            true,
            0,
            raw.against,
            raw.best,
            "for reference only; the target is for DB_IMPORT_KPX"};
  takeRate(quick, fast, n);
  return {raw, san, quick};
}

Row canonicalRow(const Toolkits &set) {
  size_t n = set.kpx.size();
  KpxStep kpx = forkedStep(
      [&] {
        int failed = 0;
        double seconds = bestSeconds([&] {
          failed = 0;
          for (const std::string &text : set.kpx) {
            CtTable *ct = readKpx(text);
            char *out = ct != nullptr && DB_CT_UNIQ(ct) ? DB_CT_KPX_GENERATE(ct) : nullptr;
            if (out == nullptr) {
              UTL_ERROR_CLEAR();
              ++failed;
            } else {
              UTL_DMEM_FREE(out, __FILE__, __LINE__);
            }
            DB_CT_DELETE_CT(ct);
          }
        });
        return std::vector<double>{seconds, (double)failed};
      },
      2);
  int rdFailed = 0, obFailed = 0;
  double rd = bestSeconds([&] {
    rdFailed = 0;
    for (const std::string &smiles : set.smiles) {
      std::unique_ptr<RDKit::RWMol> mol(readRdkit(smiles, true));
      if (mol == nullptr || RDKit::MolToSmiles(*mol).empty()) ++rdFailed;
    }
  });
  OpenBabel::OBConversion conversion;
  conversion.SetInAndOutFormats("smi", "can");
  double ob = bestSeconds([&] {
    obFailed = 0;
    for (const std::string &smiles : set.smiles) {
      OpenBabel::OBMol mol;
      if (!readBabel(conversion, mol, smiles) || conversion.WriteString(&mol).empty()) ++obFailed;
    }
  });
  Row row{"2. parse + canonical text",
          "mol/s",
          -1,
          rate(n, rd),
          rate(n, ob),
          true,
          2,
          "",
          0,
          "DB_IMPORT_KPX + DB_CT_UNIQ + DB_CT_KPX_GENERATE against sanitised SMILES parse + canonical SMILES"};
  takeRate(row, kpx, n);
  if (kpx.done && kpx[1] >= (double)n) row.kpx = -1;
  pickBest(row);
  int kpxFailed = kpx.done ? (int)kpx[1] : 0;
  if (kpxFailed || rdFailed || obFailed)
    row.note += "; failed: kpxchem " + std::to_string(kpxFailed) + ", RDKit " + std::to_string(rdFailed) +
                ", Open Babel " + std::to_string(obFailed);
  return row;
}

// Reads and opens the first np patterns for has-match searches (one hit,
// charges compared); a pattern that does not open ends the forked step.
std::vector<DbSrch2Pattern *> openPatterns(const std::vector<std::string> &kpxPatterns, size_t np,
                                           std::vector<CtTable *> &patternCts) {
  patternCts.assign(np, nullptr);
  std::vector<DbSrch2Pattern *> patterns(np, nullptr);
  for (size_t p = 0; p < np; ++p) {
    patternCts[p] = readKpx(kpxPatterns[p]);
    DbSrch2SrchCtrl ctrl;
    memset(&ctrl, 0, sizeof ctrl);
    ctrl.maxHits = 1;
    ctrl.compareCharges = 1;
    if (patternCts[p] == nullptr || !DB_SRCH2_OPEN_PATTERN(patternCts[p], &ctrl, &patterns[p])) {
      fprintf(stderr, "kpxchem refused pattern %s\n", kpxPatterns[p].c_str());
      UTL_ERROR_DUMP(stderr);
      _exit(4);
    }
  }
  return patterns;
}

// 1 when the pattern hits the structure, 0 when not, -1 (the error dumped)
// when the search fails.
int hasHit(DbSrch2Pattern *pattern, CtTable *ct) {
  DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(pattern, ct, 1);
  if (hits == nullptr) {
    UTL_ERROR_DUMP(stderr);
    return -1;
  }
  int hit = DB_SRCH2_GET_HIT_COUNT(hits) > 0;
  DB_SRCH2_FREE_HITS(hits);
  return hit;
}

Row substructureRow(const Toolkits &set, const std::vector<std::string> &kpxPatterns,
                    const std::vector<std::string> &smarts) {
  size_t n = set.kpx.size(), np = std::min(kpxPatterns.size(), smarts.size());
  std::vector<std::unique_ptr<RDKit::RWMol>> rd(np);
  std::vector<OpenBabel::OBSmartsPattern> ob(np);
  for (size_t p = 0; p < np; ++p) {
    rd[p].reset(RDKit::SmartsToMol(smarts[p]));
    if (rd[p] == nullptr || !ob[p].Init(smarts[p])) {
      fprintf(stderr, "a toolkit refused SMARTS %s\n", smarts[p].c_str());
      return Row{"3. substructure", "searches/s", -1, -1, -1, true, 2, "", 0, "a SMARTS pattern was refused"};
    }
  }

  // The child's numbers: total seconds, refused molecules, a failure flag,
  // seconds per pattern, then hit flags pattern by pattern.
  KpxStep kpx = forkedStep(
      [&] {
        std::vector<double> out(3 + np + np * n, 0.0);
        std::vector<CtTable *> patternCts;
        std::vector<DbSrch2Pattern *> patterns = openPatterns(kpxPatterns, np, patternCts);
        int refused = 0;
        std::vector<CtTable *> cts = readKpxSet(set.kpx, true, refused);
        std::vector<double> perPattern(np, 1e300);
        bool failed = false;
        out[0] = bestSeconds([&] {
          for (size_t p = 0; p < np && !failed; ++p) {
            auto start = Clock::now();
            for (size_t m = 0; m < n; ++m) {
              if (cts[m] == nullptr) continue;
              int hit = hasHit(patterns[p], cts[m]);
              if (hit < 0) {
                failed = true;
                break;
              }
              out[3 + np + p * n + m] = hit;
            }
            perPattern[p] = std::min(perPattern[p], std::chrono::duration<double>(Clock::now() - start).count());
          }
        });
        out[1] = refused;
        out[2] = failed;
        for (size_t p = 0; p < np; ++p) out[3 + p] = perPattern[p];
        return out;
      },
      3 + np + np * n);
  if (kpx.done && kpx[2] != 0) kpx.fail("search failed");

  std::vector<std::vector<char>> hitRd(np, std::vector<char>(n)), hitOb = hitRd;
  std::vector<double> rdPattern(np, 1e300), obPattern(np, 1e300);
  RDKit::SubstructMatchParameters params;
  params.maxMatches = 1;
  double rdTotal = bestSeconds([&] {
    for (size_t p = 0; p < np; ++p) {
      auto start = Clock::now();
      for (size_t m = 0; m < n; ++m) hitRd[p][m] = !RDKit::SubstructMatch(*set.rdkit[m], *rd[p], params).empty();
      rdPattern[p] = std::min(rdPattern[p], std::chrono::duration<double>(Clock::now() - start).count());
    }
  });
  double obTotal = bestSeconds([&] {
    for (size_t p = 0; p < np; ++p) {
      auto start = Clock::now();
      for (size_t m = 0; m < n; ++m) hitOb[p][m] = ob[p].Match(*set.babel[m], true);
      obPattern[p] = std::min(obPattern[p], std::chrono::duration<double>(Clock::now() - start).count());
    }
  });

  double searches = (double)n * np;
  char buffer[160];
  snprintf(buffer, sizeof buffer, "%zu patterns × %zu molecules, hydrogens as atoms on every side", np, n);
  Row row{
      "3. substructure, has-match", "searches/s", -1, searches / rdTotal, searches / obTotal, true, 2, "", 0, buffer};
  takeRate(row, kpx, (size_t)searches);
  if (kpx.done && kpx[1] > 0) row.note += "; kpxchem refused " + std::to_string((long)kpx[1]) + " molecules";
  pickBest(row);

  // Every round agrees on the hits: the table comes from the first.
  const bool show = gRound == 0;
  if (show) {
    printf("\nsubstructure per pattern (molecules with a hit; thousand molecules/s, first round):\n\n");
    printf("| line | pattern | kpxchem | RDKit | Open Babel | agree | kpxchem k/s | RDKit k/s | Open Babel k/s |\n");
    printf("|---:|---|---:|---:|---:|---|---:|---:|---:|\n");
  }
  std::vector<std::string> disagreements;
  for (size_t p = 0; p < np; ++p) {
    auto kpxHit = [&](size_t m) { return kpx.done ? (int)kpx[3 + np + p * n + m] : 0; };
    long k = 0, r = 0, o = 0;
    for (size_t m = 0; m < n; ++m) {
      k += kpxHit(m);
      r += hitRd[p][m];
      o += hitOb[p][m];
    }
    // Equal counts could still hide different molecules: compare them one by one.
    long differ = 0;
    std::string first;
    for (size_t m = 0; m < n; ++m) {
      bool same = hitRd[p][m] == hitOb[p][m] && (!kpx.done || kpxHit(m) == hitRd[p][m]);
      if (same) continue;
      if (differ < 5) {
        snprintf(buffer, sizeof buffer, "%s line %zu (kpxchem %s, RDKit %d, Open Babel %d)", differ ? "," : "", m + 1,
                 kpx.done ? std::to_string(kpxHit(m)).c_str() : "-", hitRd[p][m], hitOb[p][m]);
        first += buffer;
      }
      ++differ;
    }
    bool agree = kpx.done && differ == 0;
    if (differ > 0)
      disagreements.push_back("DISAGREEMENT pattern " + std::to_string(p + 1) + " (" + kpxPatterns[p] + " / " +
                              smarts[p] + "): " + std::to_string(differ) + " molecules differ, first:" + first);
    if (show)
      printf("| %zu | `%s` | %s | %ld | %ld | %s | %s | %.0f | %.0f |\n", p + 1, kpxPatterns[p].c_str(),
           kpx.done ? std::to_string(k).c_str() : "failed", r, o, agree ? "yes" : "**NO**",
           kpx.done ? std::to_string((long)(n / kpx[3 + p] / 1000)).c_str() : "-", n / rdPattern[p] / 1000,
           n / obPattern[p] / 1000);
  }
  if (show)
    for (const std::string &line : disagreements) printf("\n%s\n", line.c_str());
  if (!disagreements.empty()) row.note += "; hit counts disagree, see above";
  return row;
}

Row ringRow(const Toolkits &set) {
  size_t n = set.kpx.size();
  KpxStep kpx = forkedStep(
      [&] {
        int refused = 0;
        std::vector<CtTable *> cts = readKpxSet(set.kpx, false, refused);
        long rings = 0;
        bool failed = false;
        double seconds = bestSeconds([&] {
          rings = 0;
          for (CtTable *ct : cts) {
            if (ct == nullptr) continue;
            ct->ringLevel = 0;  // as after a change: perceived again from scratch
            if (!DB_CT_UTL_FIND_RINGS(ct)) {
              UTL_ERROR_CLEAR();
              failed = true;
            }
            rings += ct->ringCount;
          }
        });
        return std::vector<double>{seconds, (double)rings, (double)failed, (double)refused};
      },
      4);
  if (kpx.done && kpx[2] != 0) kpx.fail("ring perception failed");
  long kpxRings = kpx.done ? (long)kpx[1] : -1, rdRings = 0, obRings = 0;
  double rd = bestSeconds([&] {
    rdRings = 0;
    for (const auto &mol : set.rdkit) {
      mol->getRingInfo()->reset();
      rdRings += RDKit::MolOps::findSSSR(*mol);
    }
  });
  double ob = bestSeconds([&] {
    obRings = 0;
    for (const auto &mol : set.babel) {
      mol->UnsetFlag(OB_SSSR_MOL | OB_RINGFLAGS_MOL);
      obRings += mol->GetSSSR().size();
    }
  });
  Row row{"4. ring perception", "mol/s", -1, rate(n, rd), rate(n, ob), true, 2, "RDKit", rate(n, rd), ""};
  takeRate(row, kpx, n);
  char buffer[256];
  snprintf(buffer, sizeof buffer,
           "DB_CT_UTL_FIND_RINGS against MolOps::findSSSR and OBMol::GetSSSR, hydrogens as atoms; rings found: "
           "kpxchem %ld, RDKit %ld, Open Babel %ld%s; target against RDKit, Open Babel ratio %.2f",
           kpxRings, rdRings, obRings, kpxRings == rdRings && rdRings == obRings ? "" : " (**DISAGREE**)",
           row.kpx > 0 && row.babel > 0 ? row.kpx / row.babel : 0.0);
  row.note += (row.note.empty() ? "" : "; ") + std::string(buffer);
  if (kpx.done && kpx[3] > 0) row.note += "; kpxchem refused " + std::to_string((long)kpx[3]) + " molecules";
  return row;
}

// ---- writing, perception and layout -----------------------------------------

// The sanitised RDKit molecules and the Open Babel molecules of the set as
// read from SMILES, without added hydrogens (the steps below work on the
// molecules as written; kpxchem's texts hold theirs as atoms).
std::vector<std::unique_ptr<RDKit::RWMol>> rdkitAsRead(const Toolkits &set) {
  std::vector<std::unique_ptr<RDKit::RWMol>> mols;
  for (const std::string &smiles : set.smiles) mols.emplace_back(readRdkit(smiles, true));
  return mols;
}

std::vector<std::unique_ptr<OpenBabel::OBMol>> babelAsRead(const Toolkits &set) {
  OpenBabel::OBConversion conversion;
  conversion.SetInFormat("smi");
  std::vector<std::unique_ptr<OpenBabel::OBMol>> mols;
  for (const std::string &smiles : set.smiles) {
    mols.push_back(std::make_unique<OpenBabel::OBMol>());
    readBabel(conversion, *mols.back(), smiles);
  }
  return mols;
}

void deleteAll(std::vector<CtTable *> &cts) {
  for (CtTable *ct : cts) DB_CT_DELETE_CT(ct);
  cts.clear();
}

// RDKit's canonical SMILES of a SMILES text, "" when it does not read.
std::string rdkitCanonical(const std::string &smiles) {
  std::unique_ptr<RDKit::RWMol> mol(readRdkit(smiles, true));
  return mol == nullptr ? "" : RDKit::MolToSmiles(*mol);
}

std::string lineList(const std::vector<double> &lines) {
  std::string text;
  for (double line : lines) text += (text.empty() ? "" : ", ") + std::to_string((long)line);
  return text;
}

void rereadKpx(const std::vector<std::string> &texts, std::vector<CtTable *> &cts, int &refused);

// Non-canonical SMILES (each toolkit's atom order as held) and canonical
// SMILES (kpxchem: the canonical numbering, then the same writer, on fresh
// copies each round since the numbering reorders the CT).
std::vector<Row> smilesRows(const Toolkits &set) {
  size_t n = set.kpx.size();
  auto writeAll = [](const std::vector<CtTable *> &cts, bool canonical) {
    int failed = 0;
    for (CtTable *ct : cts) {
      if (ct == nullptr) continue;
      char *text = !canonical || DB_CT_UNIQ(ct) ? DB_CT_SMILES_GENERATE(ct, 1) : nullptr;
      if (text == nullptr) {
        UTL_ERROR_CLEAR();
        ++failed;
      }
      UTL_DMEM_FREE(text, __FILE__, __LINE__);
    }
    return failed;
  };
  // The child's numbers: seconds, failed, refused, read back, then the set
  // lines (1-based) of the first texts RDKit does not read back to the twin.
  KpxStep kpx = forkedStep(
      [&] {
        int refused = 0, failed = 0;
        std::vector<CtTable *> cts = readKpxSet(set.kpx, false, refused);
        double seconds = bestSeconds([&] { failed = writeAll(cts, false); });
        std::vector<double> out{seconds, (double)failed, (double)refused, 0};
        for (size_t m = 0; m < n; ++m) {
          char *text = cts[m] != nullptr ? DB_CT_SMILES_GENERATE(cts[m], 1) : nullptr;
          if (text == nullptr) UTL_ERROR_CLEAR();
          std::string ours = text != nullptr ? rdkitCanonical(text) : "";
          UTL_DMEM_FREE(text, __FILE__, __LINE__);
          if (!ours.empty() && ours == rdkitCanonical(set.smiles[m])) ++out[3];
          else if (out.size() < 4 + 10) out.push_back((double)set.lines[m] + 1);
        }
        return out;
      },
      4);
  KpxStep canonical = forkedStep(
      [&] {
        int refused = 0, failed = 0;
        std::vector<CtTable *> cts;
        double seconds = bestSeconds([&] { rereadKpx(set.kpx, cts, refused); },
                                     [&] { failed = writeAll(cts, true); });
        return std::vector<double>{seconds, (double)failed, (double)refused};
      },
      3);

  std::vector<std::unique_ptr<RDKit::RWMol>> rdMols = rdkitAsRead(set);
  double rd = bestSeconds([&] {
    for (const auto &mol : rdMols) RDKit::MolToSmiles(*mol, true, false, -1, false);
  });
  double rdCanonical = bestSeconds([&] {
    for (const auto &mol : rdMols) RDKit::MolToSmiles(*mol);
  });
  std::vector<std::unique_ptr<OpenBabel::OBMol>> obMols = babelAsRead(set);
  OpenBabel::OBConversion conversion;
  conversion.SetOutFormat("smi");
  double ob = bestSeconds([&] {
    for (const auto &mol : obMols) conversion.WriteString(mol.get());
  });
  conversion.SetOutFormat("can");
  double obCanonical = bestSeconds([&] {
    for (const auto &mol : obMols) conversion.WriteString(mol.get());
  });

  Row row{"6. SMILES writing, non-canonical",
          "mol/s",
          -1,
          rate(n, rd),
          rate(n, ob),
          true,
          2,
          "",
          0,
          "DB_CT_SMILES_GENERATE (stereo mode 1) against MolToSmiles (canonical false) of sanitised molecules and "
          "Open Babel's \"smi\" output"};
  takeRate(row, kpx, n);
  pickBest(row);
  if (kpx.done) {
    row.note += "; RDKit reads " + std::to_string((long)kpx[3]) + " of " + std::to_string(n) +
                " kpxchem texts back to the twin's canonical SMILES";
    if (kpx.numbers.size() > 4)
      row.note += " (first others, lines: " + lineList({kpx.numbers.begin() + 4, kpx.numbers.end()}) + ")";
    noteFailures(row, kpx[1], kpx[2]);
  }
  Row canonicalRow{"6. SMILES writing, canonical",
                   "mol/s",
                   -1,
                   rate(n, rdCanonical),
                   rate(n, obCanonical),
                   true,
                   0,
                   "",
                   0,
                   "DB_CT_UNIQ + DB_CT_SMILES_GENERATE (stereo mode 1) against MolToSmiles (canonical) and Open "
                   "Babel's \"can\" output"};
  takeRate(canonicalRow, canonical, n);
  pickBest(canonicalRow);
  if (canonical.done) noteFailures(canonicalRow, canonical[1], canonical[2]);
  return {row, canonicalRow};
}

// The untimed set-up that gives each round fresh copies of mols.
template <typename Mol>
std::function<void()> copying(const std::vector<std::unique_ptr<Mol>> &mols,
                              std::vector<std::unique_ptr<Mol>> &copies) {
  return [&mols, &copies] {
    copies.clear();
    for (const auto &mol : mols) copies.emplace_back(new Mol(*mol));
  };
}

// Runs works on each CT read (by index) and counts those it fails on,
// clearing their errors.
int failuresOver(const std::vector<CtTable *> &cts, const std::function<bool(size_t)> &works) {
  int failed = 0;
  for (size_t m = 0; m < cts.size(); ++m)
    if (cts[m] != nullptr && !works(m)) {
      UTL_ERROR_CLEAR();
      ++failed;
    }
  return failed;
}

// Reads texts afresh into cts (deleting what it held): the untimed set-up of
// a step that changes its molecules.
void rereadKpx(const std::vector<std::string> &texts, std::vector<CtTable *> &cts, int &refused) {
  deleteAll(cts);
  cts = readKpxSet(texts, false, refused);
}

Row kekuleRow(const Toolkits &set) {
  size_t n = set.kpx.size();
  KpxStep kpx = forkedStep(
      [&] {
        int refused = 0, failed = 0;
        std::vector<CtTable *> cts;
        double seconds =
            bestSeconds([&] { rereadKpx(set.kpx, cts, refused); },
                        [&] { failed = failuresOver(cts, [&](size_t m) { return DB_CT_KEKULE(cts[m]); }); });
        return std::vector<double>{seconds, (double)failed, (double)refused};
      },
      3);

  std::vector<std::unique_ptr<RDKit::RWMol>> rdMols = rdkitAsRead(set), rdCopies;
  int rdFailed = 0;
  double rd = bestSeconds(copying(rdMols, rdCopies), [&] {
    rdFailed = 0;
    for (const auto &mol : rdCopies) {
      try {
        RDKit::MolOps::Kekulize(*mol);
      } catch (const std::exception &) {
        ++rdFailed;
      }
    }
  });
  // Open Babel reads SMILES to a Kekulé form, and its kekulisation leaves
  // atoms that have a double bond alone: perceive aromaticity on the
  // originals and make their aromatic bonds single, so that every copy has
  // the aromatic form with the flags to work from. A copy fails when it does
  // not get back the double bonds the molecule was read with.
  std::vector<std::unique_ptr<OpenBabel::OBMol>> obMols = babelAsRead(set), obCopies;
  std::vector<int> obDoubles;
  auto doubleBonds = [](OpenBabel::OBMol &mol) {
    int count = 0;
    for (OpenBabel::OBBondIterator it = mol.BeginBonds(); it != mol.EndBonds(); ++it)
      count += (*it)->GetBondOrder() == 2;
    return count;
  };
  for (const auto &mol : obMols) {
    obDoubles.push_back(doubleBonds(*mol));
    for (OpenBabel::OBBondIterator it = mol->BeginBonds(); it != mol->EndBonds(); ++it)
      if ((*it)->IsAromatic()) (*it)->SetBondOrder(1);
  }
  int obFailed = 0;
  double ob = bestSeconds(copying(obMols, obCopies), [&] {
    obFailed = 0;
    for (const auto &mol : obCopies) obFailed += !OpenBabel::OBKekulize(mol.get());
  });
  obFailed = 0;
  for (size_t m = 0; m < n; ++m) obFailed += doubleBonds(*obCopies[m]) != obDoubles[m];

  Row row{"7. Kekulé forms",
          "mol/s",
          -1,
          rate(n, rd),
          rate(n, ob),
          true,
          2,
          "",
          0,
          "DB_CT_KEKULE against MolOps::Kekulize and OBKekulize, each on a copy made outside the timer"};
  takeRate(row, kpx, n);
  pickBest(row);
  row.note += "; failed: kpxchem " + (kpx.done ? std::to_string((long)kpx[1]) : std::string("-")) + ", RDKit " +
              std::to_string(rdFailed) + ", Open Babel " + std::to_string(obFailed);
  if (kpx.done) noteFailures(row, 0, kpx[2]);
  return row;
}

// Aromaticity normalisation of the Kekulé twins of the set (the lines of
// kekulePath that match the set's molecules).
Row aromaticityRow(const Toolkits &set, const std::string &kekulePath) {
  std::vector<std::string> all = readLines(kekulePath), kekule;
  for (size_t line : set.lines)
    if (line < all.size()) kekule.push_back(all[line]);
  size_t n = set.kpx.size();
  if (kekule.size() != n) return unreadRow("7. aromaticity normalisation", "mol/s", 2, kekulePath);
  KpxStep kpx = forkedStep(
      [&] {
        int refused = 0, failed = 0;
        long changes = 0;
        std::vector<CtTable *> cts;
        CtTable *warm = readKpx("C[1]H=CHCH=CHCH=@1");  // loads the rules before the timer
        if (!DB_CT_NORM_AROM(warm)) UTL_ERROR_CLEAR();
        DB_CT_DELETE_CT(warm);
        double seconds = bestSeconds([&] { rereadKpx(kekule, cts, refused); },
                                     [&] {
                                       changes = 0;
                                       failed = failuresOver(cts, [&](size_t m) {
                                         int count = 0;
                                         bool done = DB_CT_NORM_AROM_CNT(cts[m], &count);
                                         changes += count;
                                         return done;
                                       });
                                     });
        return std::vector<double>{seconds, (double)failed, (double)refused, (double)changes};
      },
      4);

  std::vector<std::unique_ptr<RDKit::RWMol>> rdMols = rdkitAsRead(set), rdCopies;
  for (const auto &mol : rdMols) RDKit::MolOps::Kekulize(*mol, true);
  long rdAromatic = 0;
  double rd = bestSeconds(copying(rdMols, rdCopies), [&] {
    for (const auto &mol : rdCopies) RDKit::MolOps::setAromaticity(*mol);
  });
  for (const auto &mol : rdCopies)
    for (const RDKit::Bond *bond : mol->bonds()) rdAromatic += bond->getIsAromatic();

  Row row{"7. aromaticity normalisation", "mol/s", -1, rate(n, rd), kNotRun, true, 2, "RDKit", rate(n, rd), ""};
  takeRate(row, kpx, n);
  char buffer[256];
  snprintf(buffer, sizeof buffer,
           "DB_CT_NORM_AROM of the Kekulé KPX twins against MolOps::setAromaticity of RDKit's Kekulé forms; "
           "bonds made aromatic: kpxchem %ld, RDKit %ld",
           kpx.done ? (long)kpx[3] : -1L, rdAromatic);
  row.note += (row.note.empty() ? "" : "; ") + std::string(buffer);
  if (kpx.done) noteFailures(row, kpx[1], kpx[2]);
  return row;
}

// Stripping hydrogens from the molecules as held (hydrogens as atoms), and
// filling them into the stripped forms.
std::vector<Row> hydrogenRows(const Toolkits &set) {
  size_t n = set.kpx.size();
  // The child's numbers: strip seconds, fill seconds, failed, refused, then
  // each molecule's atom count stripped and filled.
  KpxStep kpx = forkedStep(
      [&] {
        int refused = 0, failed = 0;
        std::vector<CtTable *> cts, stripped(n, nullptr);
        std::vector<double> out(4 + 2 * n, 0.0);
        // Stripping may renumber its source: every round starts from the set as read.
        auto fresh = [&] { rereadKpx(set.kpx, cts, refused); };
        auto strip = [&] {
          for (size_t m = 0; m < n; ++m) {
            DB_CT_DELETE_CT(stripped[m]);
            int *map = nullptr;
            stripped[m] = cts[m] != nullptr ? DB_CT_UTL_GET_STRIPPED_HYDROGEN(cts[m], 0, &map, 0) : nullptr;
            if (cts[m] != nullptr && stripped[m] == nullptr) UTL_ERROR_CLEAR();
          }
        };
        out[0] = bestSeconds(fresh, strip);
        for (size_t m = 0; m < n; ++m) {
          out[4 + m] = stripped[m] != nullptr ? stripped[m]->atomCount : -1;
          failed += cts[m] != nullptr && stripped[m] == nullptr;
        }
        int fillFailed = 0;
        out[1] = bestSeconds(
            [&] {
              fresh();
              strip();
            },
            [&] {
              fillFailed = failuresOver(stripped, [&](size_t m) { return DB_CT_UTL_FILL_VALENCES(stripped[m]); });
            });
        failed += fillFailed;
        for (size_t m = 0; m < n; ++m) out[4 + n + m] = stripped[m] != nullptr ? stripped[m]->atomCount : -1;
        out[2] = failed;
        out[3] = refused;
        return out;
      },
      4 + 2 * n);

  // RDKit's removeHs and addHs of a const molecule give a new one: no copies.
  std::vector<std::unique_ptr<RDKit::RWMol>> rdBare = rdkitAsRead(set);
  std::vector<unsigned> rdStripped(n), rdFilled(n);
  double rdStrip = bestSeconds([&] {
    for (size_t m = 0; m < n; ++m) {
      std::unique_ptr<RDKit::ROMol> mol(RDKit::MolOps::removeHs(*set.rdkit[m]));
      rdStripped[m] = mol->getNumAtoms();
    }
  });
  double rdFill = bestSeconds([&] {
    for (size_t m = 0; m < n; ++m) {
      std::unique_ptr<RDKit::ROMol> mol(RDKit::MolOps::addHs(static_cast<const RDKit::ROMol &>(*rdBare[m])));
      rdFilled[m] = mol->getNumAtoms();
    }
  });
  std::vector<std::unique_ptr<OpenBabel::OBMol>> obBare = babelAsRead(set), obCopies;
  double obStrip = bestSeconds(copying(set.babel, obCopies), [&] {
    for (const auto &mol : obCopies) mol->DeleteHydrogens();
  });
  double obFill = bestSeconds(copying(obBare, obCopies), [&] {
    for (const auto &mol : obCopies) mol->AddHydrogens();
  });

  Row strip{"8. hydrogens, strip",
            "mol/s",
            -1,
            rate(n, rdStrip),
            rate(n, obStrip),
            true,
            2,
            "",
            0,
            "DB_CT_UTL_GET_STRIPPED_HYDROGEN (flags 0, mode 0) against MolOps::removeHs and "
            "OBMol::DeleteHydrogens, from the molecules with hydrogens as atoms"};
  Row fill{"8. hydrogens, fill",
           "mol/s",
           -1,
           rate(n, rdFill),
           rate(n, obFill),
           true,
           2,
           "",
           0,
           "DB_CT_UTL_FILL_VALENCES of the stripped forms against MolOps::addHs and OBMol::AddHydrogens of the "
           "molecules as read"};
  takeRate(strip, kpx, n);
  takeRate(fill, kpx, n, 1);
  pickBest(strip);
  pickBest(fill);
  if (kpx.done) {
    long sameStripped = 0, sameFilled = 0;
    for (size_t m = 0; m < n; ++m) {
      // sameFilled == m until the first difference: say which molecule it is.
      sameStripped += kpx[4 + m] == rdStripped[m];
      sameFilled += kpx[4 + n + m] == rdFilled[m];
      if (kpx[4 + n + m] != rdFilled[m] && sameFilled == (long)m)
        fprintf(stderr, "hydrogens: first fill difference with RDKit, line %zu: kpxchem %ld atoms, RDKit %u\n",
                set.lines[m] + 1, (long)kpx[4 + n + m], rdFilled[m]);
    }
    strip.note += "; atom count as RDKit's in " + std::to_string(sameStripped) + " of " + std::to_string(n);
    fill.note += "; atom count as RDKit's in " + std::to_string(sameFilled) + " of " + std::to_string(n);
    noteFailures(strip, kpx[2], kpx[3]);
  }
  return {strip, fill};
}

// The points of a KPX text's coord3d block, three numbers an atom.
std::vector<double> coord3dPoints(const std::string &text) {
  std::vector<double> points;
  size_t at = text.find("<coord3d=");
  if (at == std::string::npos) return points;
  const char *p = text.c_str() + at + 9;
  double x, y, z;
  int used = 0;
  while (sscanf(p, "(%lf,%lf,%lf)%n", &x, &y, &z, &used) == 3) {
    points.insert(points.end(), {x, y, z});
    p += used;
    if (*p == ',') ++p;
  }
  return points;
}

// An RDKit molecule of a CT whose hydrogens are all atoms, with the given 3D
// points as its conformer; nullptr when the CT has other than elements or
// RDKit does not sanitise it. RDKit reads no KPX, so the graph is handed over
// atom by atom, in the CT's order.
RDKit::RWMol *rdkitFromCt(CtTable *ct, const std::vector<double> &points) {
  if (points.size() != 3 * (size_t)ct->atomCount) return nullptr;
  auto mol = std::make_unique<RDKit::RWMol>();
  auto *conformer = new RDKit::Conformer(ct->atomCount);
  conformer->set3D(true);
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom *atom = &ct->atoms[a];
    int sum = 0, charge = 0, freeValence = 0;
    if (atom->atomClass != CtAtomElement || !DB_CT_GET_ATOMP_VALINFO(ct, atom, &sum, &charge, &freeValence)) {
      delete conformer;
      return nullptr;
    }
    RDKit::Atom rdAtom(atom->classValue.number);
    rdAtom.setFormalCharge(charge);
    rdAtom.setNoImplicit(true);
    mol->addAtom(&rdAtom, true, false);
    conformer->setAtomPos(a, RDGeom::Point3D(points[3 * a], points[3 * a + 1], points[3 * a + 2]));
  }
  for (int b = 0; b < ct->bondCount; ++b) {
    const CtBond &bond = ct->bonds[b];
    // The type asked for, not the simple mask: a bond with a stereo value has none.
    int terms = 0;
    unsigned int mask = 0;
    const int written = DB_CT_GET_BOND_TYPE(ct, b + 1, &terms, &mask);
    RDKit::Bond::BondType type = RDKit::Bond::SINGLE;
    if (written == CtBondAromatic) type = RDKit::Bond::AROMATIC;
    else if (written == CtBondDouble) type = RDKit::Bond::DOUBLE;
    else if (written == CtBondTriple) type = RDKit::Bond::TRIPLE;
    mol->addBond(bond.atom1, bond.atom2, type);
    if (type == RDKit::Bond::AROMATIC) {
      mol->getBondBetweenAtoms(bond.atom1, bond.atom2)->setIsAromatic(true);
      mol->getAtomWithIdx(bond.atom1)->setIsAromatic(true);
      mol->getAtomWithIdx(bond.atom2)->setIsAromatic(true);
    }
  }
  mol->addConformer(conformer, true);
  try {
    RDKit::MolOps::sanitizeMol(*mol);
  } catch (const std::exception &) {
    return nullptr;
  }
  return mol.release();
}

// Chirality and double-bond stereo from 3D coordinates, over a set with
// hydrogens as atoms and a coord3d block on every line.
Row stereoRow(const std::string &path) {
  std::vector<std::string> texts = readLines(path);
  size_t n = texts.size();
  // The child's numbers: seconds, failed, refused, then from the SMILES
  // written afterwards the chiral atoms and the molecules with double-bond marks.
  KpxStep kpx = forkedStep(
      [&] {
        int refused = 0, failed = 0;
        std::vector<CtTable *> cts;
        double seconds =
            bestSeconds([&] { rereadKpx(texts, cts, refused); },
                        [&] {
                          failed = failuresOver(cts, [&](size_t m) {
                            return DB_CT_UTL_CHIRAL_PERCEIVE(cts[m], 1, 1) && DB_CT_UTL_STEREO_PERCEIVE(cts[m]);
                          });
                        });
        long chiral = 0, withBondStereo = 0;
        for (CtTable *ct : cts) {
          char *text = ct != nullptr ? DB_CT_SMILES_GENERATE(ct, 1) : nullptr;
          if (text == nullptr) UTL_ERROR_CLEAR();
          for (const char *p = text; p != nullptr && *p != 0; ++p) chiral += *p == '@' && (p == text || p[-1] != '@');
          withBondStereo += text != nullptr && strpbrk(text, "/\\") != nullptr;
          UTL_DMEM_FREE(text, __FILE__, __LINE__);
        }
        return std::vector<double>{seconds, (double)failed, (double)refused, (double)chiral, (double)withBondStereo};
      },
      5);

  std::vector<std::unique_ptr<RDKit::RWMol>> rdMols, rdCopies;
  for (const std::string &text : texts) {
    CtTable *ct = readKpx(text);
    RDKit::RWMol *mol = ct != nullptr ? rdkitFromCt(ct, coord3dPoints(text)) : nullptr;
    DB_CT_DELETE_CT(ct);
    if (mol != nullptr) rdMols.emplace_back(mol);
  }
  double rd = bestSeconds(copying(rdMols, rdCopies), [&] {
    for (const auto &mol : rdCopies) RDKit::MolOps::assignStereochemistryFrom3D(*mol);
  });
  long rdChiral = 0, rdWithBondStereo = 0;
  for (const auto &mol : rdCopies) {
    bool bondStereo = false;
    for (const RDKit::Atom *atom : mol->atoms()) rdChiral += atom->getChiralTag() != RDKit::Atom::CHI_UNSPECIFIED;
    for (const RDKit::Bond *bond : mol->bonds()) bondStereo = bondStereo || bond->getStereo() > RDKit::Bond::STEREOANY;
    rdWithBondStereo += bondStereo;
  }

  Row row{"9. stereo perception from 3D", "mol/s", -1, rate(rdMols.size(), rd), kNotRun, true, 2, "RDKit",
          rate(rdMols.size(), rd),        ""};
  takeRate(row, kpx, n);
  char buffer[500];
  snprintf(buffer, sizeof buffer,
           "DB_CT_UTL_CHIRAL_PERCEIVE (carbon and hetero) + DB_CT_UTL_STEREO_PERCEIVE over %zu molecules against "
           "MolOps::assignStereochemistryFrom3D over the %zu RDKit builds from the same CTs and points; "
           "stereocentres: kpxchem %ld (written with @), RDKit %ld; molecules with a stereo double bond: kpxchem "
           "%ld (written with / or \\), RDKit %ld",
           n, rdMols.size(), kpx.done ? (long)kpx[3] : -1L, rdChiral, kpx.done ? (long)kpx[4] : -1L, rdWithBondStereo);
  row.note += (row.note.empty() ? "" : "; ") + std::string(buffer);
  if (kpx.done) noteFailures(row, kpx[1], kpx[2]);
  return row;
}

// Stereocentres and stereo double bonds found from the graph alone (the set
// has no coordinates): DB_CT_CHIRAL_IS_CHIRAL with the type test and the
// ranking on every heavy atom, isDoubleBondStereo on every double bond.
Row stereoGraphRow(const std::string &kpxPath, const std::string &smiPath) {
  std::vector<std::string> texts = readLines(kpxPath), smiles = readSmiles(smiPath);
  size_t n = texts.size();
  if (n == 0 || n != smiles.size())
    return unreadRow("9. stereo perception", "mol/s", 2, kpxPath + " and " + smiPath + " as twins");
  // The child's numbers: seconds, failed, refused, centres (ranked apart),
  // centres tied but in a ring or at a double bond, stereo double bonds.
  KpxStep kpx = forkedStep(
      [&] {
        int refused = 0, failed = 0;
        long centres = 0, tied = 0, bonds = 0;
        std::vector<CtTable *> cts;
        CipContext *ctx = DB_CT_CHIRAL_CIP_SETUP();
        // Rings are perceived outside the timer, as RDKit's sanitisation does.
        auto fresh = [&] {
          rereadKpx(texts, cts, refused);
          for (CtTable *ct : cts)
            if (ct != nullptr && !DB_CT_UTL_FIND_RINGS(ct)) UTL_ERROR_CLEAR();
        };
        double seconds = bestSeconds(fresh, [&] {
          centres = tied = bonds = 0;
          failed = failuresOver(cts, [&](size_t m) {
            CtTable *ct = cts[m];
            for (int a = 0; a < ct->atomCount; ++a) {
              const CtAtom &atom = ct->atoms[a];
              if (atom.atomClass == CtAtomElement && atom.classValue.number == 1) continue;
              const int found = DB_CT_CHIRAL_IS_CHIRAL(ct, a + 1, 3, ctx);
              if (found < 0) return false;
              centres += found >= 2;
              tied += found == 1;
            }
            for (int b = 0; b < ct->bondCount; ++b) {
              // A double bond with a stereo value has no simple type mask: ask for its type.
              int terms = 0, pairA[2], pairB[2];
              unsigned int mask = 0;
              if (DB_CT_GET_BOND_TYPE(ct, b + 1, &terms, &mask) != CtBondDouble) continue;
              const int found = isDoubleBondStereo(ct, b + 1, pairA, pairB, 8, 0, 0);
              if (found < 0) return false;
              bonds += found > 0;
            }
            return true;
          });
        });
        DB_CT_CHIRAL_CIP_FREE(ctx);
        return std::vector<double>{seconds,         (double)failed, (double)refused,
                                   (double)centres, (double)tied,   (double)bonds};
      },
      6);

  std::vector<std::unique_ptr<RDKit::RWMol>> rdMols, rdCopies;
  for (const std::string &text : smiles)
    if (RDKit::RWMol *mol = readRdkit(text, true)) rdMols.emplace_back(mol);
  double rd = bestSeconds(copying(rdMols, rdCopies), [&] {
    for (const auto &mol : rdCopies) {
      RDKit::MolOps::assignStereochemistry(*mol, true, true, true);
      RDKit::MolOps::findPotentialStereoBonds(*mol, false);
    }
  });
  long rdCentres = 0, rdBonds = 0;
  for (const auto &mol : rdCopies) {
    for (const RDKit::Atom *atom : mol->atoms())
      rdCentres += atom->hasProp(RDKit::common_properties::_ChiralityPossible);
    for (const RDKit::Bond *bond : mol->bonds())
      rdBonds += bond->getBondType() == RDKit::Bond::DOUBLE && bond->getStereo() != RDKit::Bond::STEREONONE;
  }

  Row row{"9. stereo perception",  "mol/s", -1, rate(rdMols.size(), rd), kNotRun, true, 2, "RDKit",
          rate(rdMols.size(), rd), ""};
  takeRate(row, kpx, n);
  char buffer[600];
  snprintf(buffer, sizeof buffer,
           "DB_CT_CHIRAL_IS_CHIRAL (type test and ranking) on every heavy atom and isDoubleBondStereo (rings of 8 "
           "and more) on every double bond over the %zu molecules of the KPX set, against "
           "MolOps::assignStereochemistry (clean, force, flag possible centres) + findPotentialStereoBonds over the "
           "%zu sanitised SMILES twins; stereocentres: kpxchem %ld ranked apart (and %ld tied ring or double-bond "
           "centres), RDKit %ld flagged possible; stereo double bonds: kpxchem %ld, RDKit %ld",
           n, rdMols.size(), kpx.done ? (long)kpx[3] : -1L, kpx.done ? (long)kpx[4] : -1L, rdCentres,
           kpx.done ? (long)kpx[5] : -1L, rdBonds);
  row.note += (row.note.empty() ? "" : "; ") + std::string(buffer);
  if (kpx.done) noteFailures(row, kpx[1], kpx[2]);
  return row;
}

// Common substructure of each pair of consecutive molecules: DB_CT_MCS as
// bench_mcs calls it (one result, heavy atoms, elements and bond types as
// written, no ring or charge conditions, a 10 s limit) against FindMCS with
// the settings of the same definition: elements, exact bond orders (an
// aromatic bond matches only an aromatic one), no ring, valence, charge or
// chirality conditions, and a 10 s timeout a pair. One round each: a pair
// that runs into its limit would make three rounds too long. The one
// difference left: kpxchem's query holds every bond between its atoms, so a
// ring's atoms come with the ring's closing bond, while FindMCS may keep a
// ring open; no FindMCS setting asks for that (ring-matches-ring keeps the
// open ring, complete rings only drops partial rings as well).
Row mcsRow(const std::string &kpxPath, const std::string &smiPath) {
  std::vector<std::string> texts = readLines(kpxPath), smiles = readSmiles(smiPath);
  if (texts.size() < 2 || texts.size() != smiles.size())
    return unreadRow("12. common substructure", "pairs/s", 1, kpxPath + " and " + smiPath + " as twins");
  size_t pairs = texts.size() - 1;
  const int limitSeconds = 10;
  // The child's numbers: seconds, failed, refused, timeouts, then the atoms
  // of each pair's result (-1 when there is none).
  KpxStep kpx = forkedStep(
      [&] {
        int refused = 0;
        std::vector<CtTable *> cts = readKpxSet(texts, false, refused);
        std::vector<double> out(4 + pairs, -1.0);
        int failed = 0, before = 0, after = 0, runs = 0;
        before = MCS_GET_NUM_TIMEOUTS(&runs);
        auto start = Clock::now();
        for (size_t i = 0; i < pairs; ++i) {
          if (cts[i] == nullptr || cts[i + 1] == nullptr) continue;
          CtTable *pair[2] = {cts[i], cts[i + 1]};
          int count = 0, hits = 0, examined = 0;
          CtTable **results = nullptr;
          if (!DB_CT_MCS(2, pair, 1, 0, 0, 0, 0, 0, 0, 0, limitSeconds, 0, &count, &results, nullptr, &hits, &examined,
                         0)) {
            UTL_ERROR_CLEAR();
            ++failed;
          } else if (count > 0) {
            out[4 + i] = results[0]->atomCount;
          }
          for (int k = 0; k < count; ++k) DB_CT_DELETE_CT(results[k]);
          UTL_DMEM_FREE(results, __FILE__, __LINE__);
        }
        out[0] = std::chrono::duration<double>(Clock::now() - start).count();
        after = MCS_GET_NUM_TIMEOUTS(&runs);
        out[1] = failed;
        out[2] = refused;
        out[3] = after - before;
        return out;
      },
      4 + pairs, 3600);

  std::vector<RDKit::ROMOL_SPTR> rdMols;
  for (const std::string &text : smiles) rdMols.emplace_back(readRdkit(text, true));
  RDKit::MCSParameters params;
  params.AtomTyper = RDKit::MCSAtomCompareElements;
  params.BondTyper = RDKit::MCSBondCompareOrderExact;
  params.Timeout = limitSeconds;
  std::vector<long> rdAtoms(pairs, -1);
  long rdTimeouts = 0;
  auto start = Clock::now();
  for (size_t i = 0; i < pairs; ++i) {
    if (rdMols[i] == nullptr || rdMols[i + 1] == nullptr) continue;
    RDKit::MCSResult result = RDKit::findMCS({rdMols[i], rdMols[i + 1]}, &params);
    rdAtoms[i] = result.NumAtoms;
    rdTimeouts += result.Canceled;
  }
  double rd = std::chrono::duration<double>(Clock::now() - start).count();

  Row row{"12. common substructure", "pairs/s", -1, rate(pairs, rd), kNotRun, true, 1, "RDKit", rate(pairs, rd), ""};
  takeRate(row, kpx, pairs);
  long both = 0, same = 0, oursLarger = 0, kpxSum = 0, rdSum = 0;
  if (kpx.done)
    for (size_t i = 0; i < pairs; ++i) {
      const long ours = (long)kpx[4 + i];
      if (ours < 0 || rdAtoms[i] < 0) continue;
      ++both;
      kpxSum += ours;
      rdSum += rdAtoms[i];
      same += ours == rdAtoms[i];
      oursLarger += ours > rdAtoms[i];
    }
  char buffer[800];
  snprintf(buffer, sizeof buffer,
           "DB_CT_MCS (maxResults 1, heavy atoms, atom, bond and ring modes 0, time limit %d s) against FindMCS "
           "(AtomCompareElements, BondCompareOrderExact, no ring, valence, charge or chirality matching, bonds "
           "maximised, timeout %d s; a kpxchem query keeps every bond between its atoms, a FindMCS part may leave a "
           "ring open), one round, %zu consecutive pairs; of the %ld pairs with a result on both "
           "sides: mean atoms kpxchem %.2f, RDKit %.2f, the same atom count in %ld, kpxchem larger in %ld, "
           "smaller in %ld; timeouts: kpxchem %ld, RDKit %ld; at least as many atoms per pair on average: %s",
           limitSeconds, limitSeconds, pairs, both, both ? (double)kpxSum / both : 0.0,
           both ? (double)rdSum / both : 0.0, same, oursLarger, both - same - oursLarger, kpx.done ? (long)kpx[3] : -1L,
           rdTimeouts, kpx.done && kpxSum >= rdSum ? "yes" : "**no**");
  row.note += (row.note.empty() ? "" : "; ") + std::string(buffer);
  if (kpx.done) noteFailures(row, kpx[1], kpx[2]);
  return row;
}

bool sameWeight(double a, double b) { return std::fabs(a - b) <= 0.01; }

Row formulaRow(const Toolkits &set) {
  size_t n = set.kpx.size();
  std::vector<std::unique_ptr<RDKit::RWMol>> rdMols = rdkitAsRead(set);
  std::vector<std::string> rdFormula(n), obFormula(n);
  std::vector<double> rdWeight(n), obWeight(n);
  double rd = bestSeconds([&] {
    for (size_t m = 0; m < n; ++m) {
      rdFormula[m] = RDKit::Descriptors::calcMolFormula(*rdMols[m]);
      rdWeight[m] = RDKit::Descriptors::calcAMW(*rdMols[m]);
    }
  });
  std::vector<std::unique_ptr<OpenBabel::OBMol>> obMols = babelAsRead(set);
  // GetFormula keeps its text on the molecule; drop it so each round computes it.
  auto dropFormulas = [&] {
    for (const auto &mol : obMols)
      if (OpenBabel::OBGenericData *data = mol->GetData("Formula")) mol->DeleteData(data);
  };
  double ob = bestSeconds(dropFormulas, [&] {
    for (size_t m = 0; m < n; ++m) {
      obFormula[m] = obMols[m]->GetFormula();
      obWeight[m] = obMols[m]->GetMolWt();
    }
  });

  // The child's numbers: seconds, failed, refused, then formulas and weights
  // that agree with RDKit and with Open Babel.
  KpxStep kpx = forkedStep(
      [&] {
        int refused = 0, failed = 0;
        std::vector<CtTable *> cts = readKpxSet(set.kpx, false, refused);
        std::vector<std::string> formula(n);
        std::vector<double> weight(n, -1);
        double seconds = bestSeconds([&] {
          failed = failuresOver(cts, [&](size_t m) {
            char *text = nullptr;
            if (!DB_CT_CHEM_FORMULA(cts[m], &text) || !DB_CT_CHEM_WEIGHT(cts[m], &weight[m])) return false;
            formula[m] = text;
            return true;
          });
        });
        std::vector<double> out{seconds, (double)failed, (double)refused, 0, 0, 0, 0};
        bool shown = false;
        for (size_t m = 0; m < n; ++m) {
          if (cts[m] == nullptr) continue;
          out[3] += formula[m] == rdFormula[m];
          out[4] += sameWeight(weight[m], rdWeight[m]);
          out[5] += formula[m] == obFormula[m];
          out[6] += sameWeight(weight[m], obWeight[m]);
          if (!shown && (formula[m] != rdFormula[m] || !sameWeight(weight[m], rdWeight[m]))) {
            fprintf(stderr, "formula/weight: first difference with RDKit, line %zu: kpxchem %s %.3f, RDKit %s %.3f\n",
                    set.lines[m] + 1, formula[m].c_str(), weight[m], rdFormula[m].c_str(), rdWeight[m]);
            shown = true;
          }
        }
        return out;
      },
      7);

  long rdObFormula = 0, rdObWeight = 0;
  for (size_t m = 0; m < n; ++m) {
    rdObFormula += rdFormula[m] == obFormula[m];
    rdObWeight += sameWeight(rdWeight[m], obWeight[m]);
  }
  Row row{"10. formula and weight",
          "mol/s",
          -1,
          rate(n, rd),
          rate(n, ob),
          true,
          2,
          "",
          0,
          "DB_CT_CHEM_FORMULA + DB_CT_CHEM_WEIGHT against Descriptors::calcMolFormula + calcAMW and "
          "OBMol::GetFormula + GetMolWt"};
  takeRate(row, kpx, n);
  pickBest(row);
  char buffer[256];
  snprintf(buffer, sizeof buffer,
           "; agree (formula text, weight within 0.01) of %zu: kpxchem-RDKit %ld, %ld; kpxchem-Open Babel %ld, %ld; "
           "RDKit-Open Babel %ld, %ld",
           n, kpx.done ? (long)kpx[3] : -1L, kpx.done ? (long)kpx[4] : -1L, kpx.done ? (long)kpx[5] : -1L,
           kpx.done ? (long)kpx[6] : -1L, rdObFormula, rdObWeight);
  row.note += buffer;
  if (kpx.done) noteFailures(row, kpx[1], kpx[2]);
  return row;
}

// The molecular weight alone (hydrogens as atoms on every side).
Row weightRow(const Toolkits &set) {
  size_t n = set.kpx.size();
  std::vector<std::unique_ptr<RDKit::RWMol>> rdMols = rdkitAsRead(set);
  std::vector<double> rdWeight(n), obWeight(n);
  double rd = bestSeconds([&] {
    for (size_t m = 0; m < n; ++m) rdWeight[m] = RDKit::Descriptors::calcAMW(*rdMols[m]);
  });
  std::vector<std::unique_ptr<OpenBabel::OBMol>> obMols = babelAsRead(set);
  double ob = bestSeconds([&] {
    for (size_t m = 0; m < n; ++m) obWeight[m] = obMols[m]->GetMolWt();
  });

  // The child's numbers: seconds, failed (never: the weight cannot fail),
  // refused, then weights that agree with RDKit and with Open Babel.
  KpxStep kpx = forkedStep(
      [&] {
        int refused = 0;
        std::vector<CtTable *> cts = readKpxSet(set.kpx, false, refused);
        std::vector<double> weight(n, -1);
        double seconds = bestSeconds([&] {
          for (size_t m = 0; m < n; ++m)
            if (cts[m] != nullptr) weight[m] = DB_CT_GET_MOL_WEIGHT(cts[m]);
        });
        std::vector<double> out{seconds, 0, (double)refused, 0, 0};
        for (size_t m = 0; m < n; ++m) {
          if (cts[m] == nullptr) continue;
          out[3] += sameWeight(weight[m], rdWeight[m]);
          out[4] += sameWeight(weight[m], obWeight[m]);
        }
        return out;
      },
      5);

  Row row{"10. molecular weight",
          "mol/s",
          -1,
          rate(n, rd),
          rate(n, ob),
          true,
          1.5,
          "",
          0,
          "DB_CT_GET_MOL_WEIGHT against Descriptors::calcAMW and OBMol::GetMolWt"};
  takeRate(row, kpx, n);
  pickBest(row);
  char buffer[160];
  snprintf(buffer, sizeof buffer, "; agree (within 0.01) of %zu: kpxchem-RDKit %ld, kpxchem-Open Babel %ld", n,
           kpx.done ? (long)kpx[3] : -1L, kpx.done ? (long)kpx[4] : -1L);
  row.note += buffer;
  if (kpx.done) noteFailures(row, kpx[1], kpx[2]);
  return row;
}

// Atom-pair fingerprints of the set: kpxchem with bench/atom_pairs.def
// (element and aromatic types, 11 bond-distance bins) against RDKit's
// hashed atom-pair fingerprint (2,048 bits), both on the molecules with
// their hydrogens as atoms.
Row atomPairRow(const Toolkits &set) {
  size_t n = set.kpx.size();
  double rd = bestSeconds([&] {
    for (const std::unique_ptr<RDKit::ROMol> &mol : set.rdkit)
      delete RDKit::AtomPairs::getHashedAtomPairFingerprintAsBitVect(*mol);
  });
  // The child's numbers: seconds, failed, refused.
  KpxStep kpx = forkedStep(
      [&] {
        setenv("KQ_QVX", "1", 0);
        BitsApDef *def = BITS_AP_CREATE_DEF((std::string(KPX_BENCH_SOURCE_DIR) + "/atom_pairs.def").c_str());
        if (def == nullptr) return std::vector<double>{};
        int refused = 0, failed = 0;
        std::vector<CtTable *> cts = readKpxSet(set.kpx, false, refused);
        std::vector<unsigned int> fp((size_t)(BITS_AP_GET_NBITS(def) + 31) / 32);
        double seconds = bestSeconds([&] {
          failed = 0;
          for (CtTable *ct : cts)
            if (ct != nullptr && !BITS_AP_CT_COMPUTE_FP_DEF(def, ct, fp.data())) {
              ++failed;
              UTL_ERROR_CLEAR();
            }
        });
        return std::vector<double>{seconds, (double)failed, (double)refused};
      },
      3);
  Row row{"13. atom-pair fingerprint", "mol/s", -1, rate(set.rdkit.size(), rd), kNotRun, true, 0.5, "RDKit",
          rate(set.rdkit.size(), rd),
          "BITS_AP_CT_COMPUTE_FP_DEF against AtomPairs::getHashedAtomPairFingerprintAsBitVect"};
  takeRate(row, kpx, n);
  if (kpx.done) noteFailures(row, kpx[1], kpx[2]);
  return row;
}

// Drawing quality of 2D coordinates, from the coordinates and the bonds
// alone; the same measure for every toolkit.
struct LayoutQuality {
  long molecules = 0, bonds = 0, bondsNearMedian = 0, crowded = 0, crossing = 0;
};

double cross(const double *o, const double *a, const double *b) {
  return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// xy: two numbers an atom; bonds: atom index pairs.
void addLayout(LayoutQuality &quality, const std::vector<double> &xy, const std::vector<std::pair<int, int>> &bonds) {
  size_t atoms = xy.size() / 2;
  ++quality.molecules;
  if (bonds.empty()) return;
  std::vector<double> lengths;
  for (auto [a, b] : bonds) lengths.push_back(std::hypot(xy[2 * a] - xy[2 * b], xy[2 * a + 1] - xy[2 * b + 1]));
  std::vector<double> sorted = lengths;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  double median = sorted[sorted.size() / 2];
  quality.bonds += (long)bonds.size();
  for (double length : lengths) quality.bondsNearMedian += std::fabs(length - median) <= 0.1 * median;

  std::vector<char> bonded(atoms * atoms, 0);
  for (auto [a, b] : bonds) bonded[a * atoms + b] = bonded[b * atoms + a] = 1;
  bool crowded = false;
  for (size_t a = 0; a < atoms && !crowded; ++a)
    for (size_t b = a + 1; b < atoms && !crowded; ++b)
      crowded =
          !bonded[a * atoms + b] && std::hypot(xy[2 * a] - xy[2 * b], xy[2 * a + 1] - xy[2 * b + 1]) < 0.4 * median;
  quality.crowded += crowded;

  bool crossing = false;
  for (size_t i = 0; i < bonds.size() && !crossing; ++i)
    for (size_t j = i + 1; j < bonds.size() && !crossing; ++j) {
      auto [a, b] = bonds[i];
      auto [c, d] = bonds[j];
      if (a == c || a == d || b == c || b == d) continue;
      const double *p = &xy[2 * a], *q = &xy[2 * b], *r = &xy[2 * c], *s = &xy[2 * d];
      crossing = cross(p, q, r) * cross(p, q, s) < 0 && cross(r, s, p) * cross(r, s, q) < 0;
    }
  quality.crossing += crossing;
}

// One molecule's drawing: two numbers an atom, and the bonds.
struct Drawing {
  std::vector<double> xy;
  std::vector<std::pair<int, int>> bonds;
  std::vector<char> hydrogen;  // per atom
};

// Both measures of a drawing: over all atoms, and with the hydrogens and
// their bonds left out (the drawing as usually shown).
void addDrawing(LayoutQuality &all, LayoutQuality &heavy, const Drawing &drawing) {
  addLayout(all, drawing.xy, drawing.bonds);
  std::vector<int> index(drawing.hydrogen.size(), -1);
  std::vector<double> xy;
  for (size_t a = 0; a < drawing.hydrogen.size(); ++a)
    if (!drawing.hydrogen[a]) {
      index[a] = (int)xy.size() / 2;
      xy.insert(xy.end(), {drawing.xy[2 * a], drawing.xy[2 * a + 1]});
    }
  std::vector<std::pair<int, int>> bonds;
  for (auto [a, b] : drawing.bonds)
    if (index[a] >= 0 && index[b] >= 0) bonds.emplace_back(index[a], index[b]);
  addLayout(heavy, xy, bonds);
}

std::vector<double> qualityNumbers(const LayoutQuality &quality) {
  return {(double)quality.molecules, (double)quality.bonds, (double)quality.bondsNearMedian, (double)quality.crowded,
          (double)quality.crossing};
}

LayoutQuality qualityFrom(const double *numbers) {
  LayoutQuality quality;
  quality.molecules = (long)numbers[0];
  quality.bonds = (long)numbers[1];
  quality.bondsNearMedian = (long)numbers[2];
  quality.crowded = (long)numbers[3];
  quality.crossing = (long)numbers[4];
  return quality;
}

double nearMedianShare(const LayoutQuality &quality) {
  return quality.bonds > 0 ? (double)quality.bondsNearMedian / quality.bonds : 0;
}

bool noWorse(const LayoutQuality &ours, const LayoutQuality &theirs) {
  return nearMedianShare(ours) >= nearMedianShare(theirs) && ours.crowded <= theirs.crowded &&
         ours.crossing <= theirs.crossing;
}

std::string qualityText(const char *side, const LayoutQuality &quality) {
  char buffer[200];
  snprintf(buffer, sizeof buffer, "%s %.1f %% of bonds within 10 %% of the median, %ld crowded, %ld crossing", side,
           100.0 * nearMedianShare(quality), quality.crowded, quality.crossing);
  return buffer;
}

// The layout of the molecules with hydrogens as atoms, or without them (the
// usual drawing: kpxchem's stripped forms, outside the timer, against
// RDKit's molecules as read from SMILES).
Row layoutRow(const Toolkits &set, bool hydrogenFree) {
  size_t n = set.kpx.size();
  // The child's numbers: seconds, failed, refused, then the quality counts.
  KpxStep kpx = forkedStep(
      [&] {
        int refused = 0, failed = 0;
        std::vector<CtTable *> cts = readKpxSet(set.kpx, false, refused);
        for (CtTable *&ct : cts) {
          if (!hydrogenFree || ct == nullptr) continue;
          int *map = nullptr;
          CtTable *bare = DB_CT_UTL_GET_STRIPPED_HYDROGEN(ct, 0, &map, 0);
          if (bare == nullptr) UTL_ERROR_CLEAR();
          refused += bare == nullptr;
          DB_CT_DELETE_CT(ct);
          ct = bare;
        }
        std::vector<std::vector<double>> points(n);
        for (size_t m = 0; m < n; ++m)
          if (cts[m] != nullptr) points[m].assign(3 * (size_t)cts[m]->atomCount + 3, 0.0);
        std::vector<char> laidOut(n, 0);
        double seconds = bestSeconds([&] {
          failed = failuresOver(cts, [&](size_t m) {
            laidOut[m] = DB_CT_2D_COORD_GEN(cts[m], points[m].data()) != 0;
            return laidOut[m] != 0;
          });
        });
        LayoutQuality all, heavy;
        for (size_t m = 0; m < n; ++m) {
          if (!laidOut[m]) continue;
          const CtTable *ct = cts[m];
          Drawing drawing;
          for (int a = 0; a < ct->atomCount; ++a) {
            drawing.xy.insert(drawing.xy.end(), {points[m][3 * a], points[m][3 * a + 1]});
            drawing.hydrogen.push_back(ct->atoms[a].atomClass == CtAtomElement && ct->atoms[a].classValue.number == 1);
          }
          for (int b = 0; b < ct->bondCount; ++b) drawing.bonds.emplace_back(ct->bonds[b].atom1, ct->bonds[b].atom2);
          addDrawing(all, heavy, drawing);
        }
        std::vector<double> out{seconds, (double)failed, (double)refused};
        for (const LayoutQuality *quality : {&all, &heavy})
          for (double number : qualityNumbers(*quality)) out.push_back(number);
        return out;
      },
      13);

  std::vector<std::unique_ptr<RDKit::RWMol>> bare;
  if (hydrogenFree) bare = rdkitAsRead(set);
  std::vector<RDKit::ROMol *> rdMols;
  if (hydrogenFree)
    for (const auto &mol : bare) rdMols.push_back(mol.get());
  else
    for (const auto &mol : set.rdkit) rdMols.push_back(mol.get());
  double rd = bestSeconds([&] {
    for (RDKit::ROMol *mol : rdMols) RDDepict::compute2DCoords(*mol);
  });
  LayoutQuality rdAll, rdHeavy;
  for (const RDKit::ROMol *mol : rdMols) {
    const RDKit::Conformer &conformer = mol->getConformer();
    Drawing drawing;
    for (unsigned a = 0; a < mol->getNumAtoms(); ++a) {
      const RDGeom::Point3D &point = conformer.getAtomPos(a);
      drawing.xy.insert(drawing.xy.end(), {point.x, point.y});
      drawing.hydrogen.push_back(mol->getAtomWithIdx(a)->getAtomicNum() == 1);
    }
    for (const RDKit::Bond *bond : mol->bonds())
      drawing.bonds.emplace_back((int)bond->getBeginAtomIdx(), (int)bond->getEndAtomIdx());
    addDrawing(rdAll, rdHeavy, drawing);
  }

  Row row{hydrogenFree ? "11. 2D layout, without hydrogens" : "11. 2D layout, hydrogens as atoms",
          "mol/s",
          -1,
          rate(n, rd),
          kNotRun,
          true,
          1,
          "RDKit",
          rate(n, rd),
          ""};
  takeRate(row, kpx, n);
  row.note += (row.note.empty() ? "" : "; ") +
              std::string(hydrogenFree ? "DB_CT_2D_COORD_GEN of the DB_CT_UTL_GET_STRIPPED_HYDROGEN forms (flags 0, "
                                         "mode 0) against RDDepict::compute2DCoords of the molecules as read"
                                       : "DB_CT_2D_COORD_GEN against RDDepict::compute2DCoords, hydrogens as atoms on "
                                         "both sides");
  if (kpx.done) {
    LayoutQuality all = qualityFrom(&kpx.numbers[3]), heavy = qualityFrom(&kpx.numbers[8]);
    row.note += "; of " + std::to_string(n) + " molecules, all atoms: " + qualityText("kpxchem", all) + "; " +
                qualityText("RDKit", rdAll) + "; without hydrogens: " + qualityText("kpxchem", heavy) + "; " +
                qualityText("RDKit", rdHeavy) + "; quality no worse than RDKit's: all atoms " +
                (noWorse(all, rdAll) ? "yes" : "**no**") + ", without hydrogens " +
                (noWorse(heavy, rdHeavy) ? "yes" : "**no**");
    noteFailures(row, kpx[1], kpx[2]);
  }
  return row;
}

// ---- scale: size ladders of generated structures ----------------------------

// A V3000 molfile of a CT of elements and plain bonds, for the toolkits that
// read no KPX. Not SMILES: the SMILES writer numbers every ring closure anew,
// and past 99 closures its "%100" reads back as closure 10 and an atom count.
std::string molfileOf(CtTable *ct) {
  std::string text = "\n  kpxchem\n\n  0  0  0     0  0            999 V3000\nM  V30 BEGIN CTAB\n";
  text += "M  V30 COUNTS " + std::to_string(ct->atomCount) + " " + std::to_string(ct->bondCount) + " 0 0 0\n";
  text += "M  V30 BEGIN ATOM\n";
  for (int a = 0; a < ct->atomCount; ++a)
    text += "M  V30 " + std::to_string(a + 1) + " " + DB_CT_UTL_ATOMIC_SYMBOL(ct->atoms[a].classValue.number) +
            " 0 0 0 0\n";
  text += "M  V30 END ATOM\nM  V30 BEGIN BOND\n";
  for (int b = 0; b < ct->bondCount; ++b) {
    int terms = 0;
    unsigned int mask = 0;
    int type = DB_CT_GET_BOND_TYPE(ct, b + 1, &terms, &mask);
    text += "M  V30 " + std::to_string(b + 1) + " " + std::to_string(type) + " " +
            std::to_string(ct->bonds[b].atom1 + 1) + " " + std::to_string(ct->bonds[b].atom2 + 1) + "\n";
  }
  text += "M  V30 END BOND\nM  V30 END CTAB\nM  END\n";
  return text;
}

// Heap bytes in use (glibc's count, mapped blocks included): what holding a
// structure adds to it is the memory it takes, whatever the allocator reuses.
double heapInUse() {
  struct mallinfo2 info = mallinfo2();
  return (double)info.uordblks + (double)info.hblkhd;
}

enum ScaleSide { ScaleKpx, ScaleRdkit, ScaleBabel, kScaleSides };
enum ScaleStep { ScaleParse, ScaleCanonical, ScaleRings, ScaleMatch, kScaleSteps };
const char *const kScaleStepNames[kScaleSteps] = {"parse", "canonical text", "rings", "has-match"};
const char *const kScaleSideNames[kScaleSides] = {"kpxchem", "RDKit", "Open Babel"};

// One size of a ladder, each side's input made outside the timers from the
// same structure: kpxchem's search reads its own aromatic perception of the
// Kekule form, which the toolkits read (and perceive themselves).
struct ScaleInput {
  int atoms = 0;
  std::string kpx, matchKpx, molfile;
  const char *kpxPattern, *smarts;
  bool kekule = false;  // the molfile has a Kekule form to perceive
};

RDKit::RWMol *readRdkitMolfile(const std::string &text, bool sanitise) {
  try {
    return RDKit::MolBlockToMol(text, sanitise, false);
  } catch (const std::exception &) {
    return nullptr;
  }
}

// The child's numbers for one side and size: seconds of each step asked for
// (-1 when not asked or failed), hit flag, held heap bytes per atom, atoms held.
std::vector<double> scaleKpx(const ScaleInput &in, const std::array<bool, kScaleSteps> &asked) {
  std::vector<double> out(kScaleSteps + 3, -1.0);
  double before = heapInUse();
  CtTable *ct = readKpx(in.kpx);
  if (ct == nullptr) return out;
  out[kScaleSteps + 1] = (heapInUse() - before) / in.atoms;
  out[kScaleSteps + 2] = ct->atomCount;
  if (asked[ScaleParse]) out[ScaleParse] = bestSeconds([&] { DB_CT_DELETE_CT(readKpx(in.kpx)); });
  if (asked[ScaleCanonical]) {
    bool failed = false;
    double seconds = bestSeconds([&] {
      CtTable *fresh = readKpx(in.kpx);
      char *text = fresh != nullptr && DB_CT_UNIQ(fresh) ? DB_CT_KPX_GENERATE(fresh) : nullptr;
      if (text == nullptr) UTL_ERROR_CLEAR();
      failed = failed || text == nullptr;
      UTL_DMEM_FREE(text, __FILE__, __LINE__);
      DB_CT_DELETE_CT(fresh);
    });
    if (!failed) out[ScaleCanonical] = seconds;
  }
  if (asked[ScaleRings]) {
    bool failed = false;
    double seconds = bestSeconds([&] {
      ct->ringLevel = 0;  // as after a change: perceived again from scratch
      failed = failed || !DB_CT_UTL_FIND_RINGS(ct);
    });
    if (!failed) out[ScaleRings] = seconds;
    UTL_ERROR_CLEAR();
  }
  if (asked[ScaleMatch]) {
    DB_CT_DELETE_CT(ct);
    ct = readKpx(in.matchKpx);
    CtTable *patternCt = readKpx(in.kpxPattern);
    DbSrch2SrchCtrl ctrl;
    memset(&ctrl, 0, sizeof ctrl);
    ctrl.maxHits = 1;
    ctrl.compareCharges = 1;
    DbSrch2Pattern *pattern = nullptr;
    if (ct != nullptr && patternCt != nullptr && DB_SRCH2_OPEN_PATTERN(patternCt, &ctrl, &pattern) &&
        DB_SRCH2_INIT_STRUCTURE(ct, 0)) {
      bool failed = false;
      long hits = 0;
      double seconds = bestSeconds([&] {
        DbSrch2Hits *found = DB_SRCH2_SEARCH_PATTERN(pattern, ct, 1);
        failed = failed || found == nullptr;
        hits = found != nullptr ? DB_SRCH2_GET_HIT_COUNT(found) : 0;
        DB_SRCH2_FREE_HITS(found);
      });
      if (!failed) out[ScaleMatch] = seconds, out[kScaleSteps] = hits > 0;
    }
    UTL_ERROR_CLEAR();
  }
  return out;
}

std::vector<double> scaleRdkit(const ScaleInput &in, const std::array<bool, kScaleSteps> &asked) {
  std::vector<double> out(kScaleSteps + 3, -1.0);
  double before = heapInUse();
  // Held as parsed, as in the memory rows: sanitising a large molecule can
  // take longer than the CPU limit, and rings and search need none of it.
  std::unique_ptr<RDKit::RWMol> mol(readRdkitMolfile(in.molfile, false));
  if (mol == nullptr) return out;
  out[kScaleSteps + 1] = (heapInUse() - before) / in.atoms;
  out[kScaleSteps + 2] = mol->getNumAtoms();
  if (asked[ScaleParse]) out[ScaleParse] = bestSeconds([&] { delete readRdkitMolfile(in.molfile, false); });
  if (asked[ScaleCanonical])
    out[ScaleCanonical] = bestSeconds([&] {
      std::unique_ptr<RDKit::RWMol> fresh(readRdkitMolfile(in.molfile, true));
      if (fresh != nullptr) RDKit::MolToSmiles(*fresh);
    });
  if (asked[ScaleRings])
    out[ScaleRings] = bestSeconds([&] {
      mol->getRingInfo()->reset();
      RDKit::MolOps::findSSSR(*mol);
    });
  if (asked[ScaleMatch]) {
    // Its own aromaticity of the Kekule form, outside the timer, as
    // sanitising would give it.
    if (in.kekule) {
      mol->updatePropertyCache(false);
      RDKit::MolOps::findSSSR(*mol);
      RDKit::MolOps::setAromaticity(*mol);
    }
    std::unique_ptr<RDKit::RWMol> pattern(RDKit::SmartsToMol(in.smarts));
    RDKit::SubstructMatchParameters params;
    params.maxMatches = 1;
    bool hit = false;
    if (pattern != nullptr) {
      out[ScaleMatch] = bestSeconds([&] { hit = !RDKit::SubstructMatch(*mol, *pattern, params).empty(); });
      out[kScaleSteps] = hit;
    }
  }
  return out;
}

std::vector<double> scaleBabel(const ScaleInput &in, const std::array<bool, kScaleSteps> &asked) {
  std::vector<double> out(kScaleSteps + 3, -1.0);
  OpenBabel::OBConversion conversion;
  conversion.SetInAndOutFormats("mol", "can");
  auto read = [&](OpenBabel::OBMol &mol) { return conversion.ReadString(&mol, in.molfile) && mol.NumAtoms() > 0; };
  double before = heapInUse();
  auto mol = std::make_unique<OpenBabel::OBMol>();
  if (!read(*mol)) return out;
  out[kScaleSteps + 1] = (heapInUse() - before) / in.atoms;
  out[kScaleSteps + 2] = mol->NumAtoms();
  if (asked[ScaleParse])
    out[ScaleParse] = bestSeconds([&] {
      OpenBabel::OBMol fresh;
      read(fresh);
    });
  if (asked[ScaleCanonical])
    out[ScaleCanonical] = bestSeconds([&] {
      OpenBabel::OBMol fresh;
      if (read(fresh)) conversion.WriteString(&fresh);
    });
  if (asked[ScaleRings])
    out[ScaleRings] = bestSeconds([&] {
      mol->UnsetFlag(OB_SSSR_MOL | OB_RINGFLAGS_MOL);
      mol->GetSSSR();
    });
  if (asked[ScaleMatch]) {
    OpenBabel::OBSmartsPattern pattern;
    // Rings and aromaticity are perceived outside the timer, as for the sets.
    mol->GetSSSR();
    for (OpenBabel::OBAtomIterator it = mol->BeginAtoms(); it != mol->EndAtoms(); ++it) (*it)->IsAromatic();
    bool hit = false;
    if (pattern.Init(in.smarts)) {
      out[ScaleMatch] = bestSeconds([&] { hit = pattern.Match(*mol, true); });
      out[kScaleSteps] = hit;
    }
  }
  return out;
}

// A side stops growing a step once a size took longer than this (best of 3);
// every side's copy also has a CPU limit, which a size that hangs runs into.
constexpr double kScaleSkipAfter = 1.5;
constexpr rlim_t kScaleCpuSeconds = 10;

struct ScaleLadder {
  const char *name;
  kpxgen::Graph (*make)(int);
  std::vector<int> sizes;
  const char *kpxPattern, *smarts;
  kpxgen::Graph (*makeKekule)(int);  // nullptr: no aromatic bonds
};

// The KPX text of the structure as generated; the molfile of its Kekule form
// (the same atoms and bonds in the same order); and kpxchem's aromaticity
// perception of that form for the search. False when one cannot be made.
bool scaleInput(const ScaleLadder &ladder, int size, ScaleInput &in) {
  kpxgen::Graph g = ladder.make(size);
  in.atoms = g.size();
  auto kpxOf = [](CtTable *ct, std::string &out) {
    char *text = ct != nullptr ? DB_CT_KPX_GENERATE(ct) : nullptr;
    if (text == nullptr) UTL_ERROR_CLEAR();
    else out = text;
    UTL_DMEM_FREE(text, __FILE__, __LINE__);
    return text != nullptr;
  };
  CtTable *ct = kpxgen::toTable(g);
  bool made = kpxOf(ct, in.kpx);
  if (ladder.makeKekule == nullptr) {
    in.matchKpx = in.kpx;
    in.molfile = made ? molfileOf(ct) : "";
  } else {
    DB_CT_DELETE_CT(ct);
    in.kekule = true;
    ct = kpxgen::toTable(ladder.makeKekule(size));
    in.molfile = ct != nullptr ? molfileOf(ct) : "";
    made = made && ct != nullptr && DB_CT_NORM_AROM(ct) && kpxOf(ct, in.matchKpx);
    if (!made) UTL_ERROR_CLEAR();
  }
  DB_CT_DELETE_CT(ct);
  return made;
}

std::string secondsText(double value) {
  if (value < 0) return "-";
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%.3g", value);
  return buffer;
}

// Growth exponents and memory per held atom of each side over each ladder,
// with the time of every size; returns the summary rows as table lines.
std::vector<std::string> scaleRows() {
  // The aromaticity rules that perceive the Kekule forms name Markush groups.
  if (!DB_CT_UTL_INIT_MARKUSH_DEFS()) UTL_ERROR_CLEAR();
  const ScaleLadder ladders[] = {
      {"alkane", kpxgen::alkane, {33, 100, 333, 1000, 4000}, "CC", "[#6]-[#6]", nullptr},
      {"peptide", kpxgen::peptide, {11, 33, 108, 323, 1290}, "CC", "[#6]-[#6]", nullptr},
      {"dendrimer", kpxgen::pamamDendrimer, {0, 1, 2, 3, 4, 5, 6}, "CC", "[#6]-[#6]", nullptr},
      {"graphene", kpxgen::grapheneFlake, {4, 7, 13, 22, 44}, "C:C", "[#6]:[#6]", kpxgen::grapheneFlakeKekule},
      {"fullerene", kpxgen::fullerene, {2, 3, 4, 6, 9, 14}, "C:C", "[#6]:[#6]", kpxgen::fullereneKekule},
      {"diamond", [](int r) { return kpxgen::diamondChunk(r); }, {5, 7, 9, 13, 19, 27}, "CC", "[#6]-[#6]", nullptr},
      {"cubane", kpxgen::cubaneChain, {7, 21, 70, 200, 857}, "CC", "[#6]-[#6]", nullptr},
      {"adamantane", kpxgen::adamantaneChain, {4, 12, 40, 120, 460}, "CC", "[#6]-[#6]", nullptr},
  };
  std::vector<std::string> summary;
  printf(
      "\n### 13. scale\n\nseconds per structure, best of 3; \"-\": skipped once a smaller size took over %.1f s, "
      "or failed\n\n",
      kScaleSkipAfter);
  printf("| ladder | atoms | side | parse | canonical text | rings | has-match | hit | heap bytes/atom |\n");
  printf("|---|---:|---|---:|---:|---:|---:|---|---:|\n");
  for (const ScaleLadder &ladder : ladders) {
    std::array<std::array<bool, kScaleSteps>, kScaleSides> asked;
    for (auto &side : asked) side.fill(true);
    std::array<std::array<std::vector<std::pair<int, double>>, kScaleSteps>, kScaleSides> points;
    std::array<double, kScaleSides> memory{-1, -1, -1};
    std::array<int, kScaleSides> memoryAtoms{0, 0, 0};
    std::array<std::string, kScaleSides> noHit;  // the sizes a side's search found nothing in
    int largest = 0;
    for (int size : ladder.sizes) {
      ScaleInput in;
      if (!scaleInput(ladder, size, in)) {
        printf("| %s | %d | all | cannot write the generated structure |||||\n", ladder.name, in.atoms);
        continue;
      }
      in.kpxPattern = ladder.kpxPattern;
      in.smarts = ladder.smarts;
      largest = std::max(largest, in.atoms);
      for (int side = 0; side < kScaleSides; ++side) {
        // One copy a step, so that the CPU limit and a crash cost that step alone.
        std::string cells, held = "-", hit = "-";
        for (int step = 0; step < kScaleSteps; ++step) {
          if (!asked[(size_t)side][(size_t)step]) {
            cells += " - |";
            continue;
          }
          std::array<bool, kScaleSteps> only{};
          only[(size_t)step] = true;
          KpxStep run = forkedStep(
              [&] {
                return side == ScaleKpx     ? scaleKpx(in, only)
                       : side == ScaleRdkit ? scaleRdkit(in, only)
                                            : scaleBabel(in, only);
              },
              kScaleSteps + 3, kScaleCpuSeconds);
          double t = run.done ? run[(size_t)step] : -1;
          if (t >= 0) points[(size_t)side][(size_t)step].push_back({in.atoms, t});
          if (t < 0 || t > kScaleSkipAfter) asked[(size_t)side][(size_t)step] = false;
          if (!run.done) {
            bool overLimit = run.why == "crashed: Killed" || run.why == "crashed: CPU time limit exceeded";
            // Every step's copy reads the structure first: once reading it
            // passes the limit, the side's other steps would run into it too.
            if (overLimit && step == ScaleParse) asked[(size_t)side].fill(false);
            cells += overLimit ? " > " + std::to_string((long)kScaleCpuSeconds) + " s CPU |" : " " + run.why + " |";
            continue;
          }
          cells += " " + secondsText(t) + " |";
          if (run[kScaleSteps + 2] != in.atoms)
            printf("\n%s %s: %d atoms generated, %ld held\n\n", ladder.name, kScaleSideNames[side], in.atoms,
                   (long)run[kScaleSteps + 2]);
          held = std::to_string((long)run[kScaleSteps + 1]);
          memory[(size_t)side] = run[kScaleSteps + 1];
          memoryAtoms[(size_t)side] = in.atoms;
          if (step == ScaleMatch && t >= 0) {
            hit = run[kScaleSteps] > 0 ? "yes" : "no";
            if (hit == "no")
              noHit[(size_t)side] += (noHit[(size_t)side].empty() ? "" : ", ") + std::to_string(in.atoms);
          }
        }
        printf("| %s | %d | %s |%s %s | %s |\n", ladder.name, in.atoms, kScaleSideNames[side], cells.c_str(),
               hit.c_str(), held.c_str());
        fflush(stdout);
      }
    }
    auto exponent = [&](int side, int step) {
      const auto &p = points[(size_t)side][(size_t)step];
      if (p.size() < 2) return std::string("-");
      char buffer[48];
      snprintf(buffer, sizeof buffer, "%.2f (%d)", kpxgen::growthExponent(p), p.back().first);
      return std::string(buffer);
    };
    for (int step = 0; step < kScaleSteps; ++step) {
      std::string line = std::string("| ") + ladder.name + " | 13. scale, " + kScaleStepNames[step] +
                         " | growth exponent (up to atoms) | " + exponent(ScaleKpx, step) + " | " +
                         exponent(ScaleRdkit, step) + " | " + exponent(ScaleBabel, step) + " | | ";
      if (step == ScaleCanonical) {
        const auto &p = points[ScaleKpx][ScaleCanonical];
        // Met only up to the ladder's largest size, the one that tells.
        bool met = p.size() >= 2 && p.back().first == largest && kpxgen::growthExponent(p) <= 1.3;
        line += std::string("≤ 1.3 | ") + (met ? "met" : "**missed**") + " |";
      } else if (step == ScaleMatch) {
        std::string misses;
        for (int side = 0; side < kScaleSides; ++side)
          if (!noHit[(size_t)side].empty())
            misses += (misses.empty() ? "no hit: " : "; ") + std::string(kScaleSideNames[side]) + " at " +
                      noHit[(size_t)side] + " atoms";
        line += "| " + misses + " |";
      } else {
        line += "| |";
      }
      summary.push_back(line);
    }
    char buffer[200];
    std::string cells;
    for (int side = 0; side < kScaleSides; ++side) {
      if (memory[(size_t)side] < 0) snprintf(buffer, sizeof buffer, " - |");
      else snprintf(buffer, sizeof buffer, " %.0f (%d) |", memory[(size_t)side], memoryAtoms[(size_t)side]);
      cells += buffer;
    }
    summary.push_back(std::string("| ") + ladder.name + " | 13. scale, memory held | heap bytes/atom (at atoms) |" +
                      cells + " | | |");
  }
  printf("\n| ladder | step | unit | kpxchem | RDKit | Open Babel | kpxchem / best other | target | |\n");
  printf("|---|---|---|---:|---:|---:|---:|---|---|\n");
  for (const std::string &line : summary) printf("%s\n", line.c_str());
  printf(
      "\n- growth exponent: least-squares slope of log seconds against log atoms over the sizes the side ran "
      "(the largest in brackets); inputs: the KPX text of the generated CT for kpxchem, a V3000 molfile written "
      "from the same CT for RDKit (MolBlockToMol, hydrogens kept; parse unsanitised, canonical text sanitised + "
      "MolToSmiles) and Open Babel (\"mol\" in, \"can\" out), in its Kekulé form on the flakes and fullerenes "
      "(Open Babel reads the aromatic bond type of a V3000 molfile as an order it neither kekulises nor "
      "perceives); rings: DB_CT_UTL_FIND_RINGS, findSSSR, GetSSSR on the structure held; has-match: one search "
      "of the ladder's pattern (\"CC\" or \"C:C\", SMARTS [#6]-[#6] or [#6]:[#6]), with every side's own "
      "aromaticity of the Kekulé form perceived outside the timer (DB_CT_NORM_AROM, setAromaticity, Open Babel's "
      "on first use); memory: glibc heap in use after reading the structure minus before, over its atoms, at the "
      "largest size read (RDKit unsanitised, as in the memory rows)\n");
  return summary;
}

// ---- hologram against the branched-subgraph fingerprint ---------------------

// DB_CT_HOLO_GENERATE with the screens' hologram (fragments of 1 to 7 atoms,
// atom and bond types, pruning, no hydrogens, 1,024 bins) against RDKit's
// RDKFingerprintMol over branched subgraphs of 1 to 6 bonds, 1,024 bits; both
// sides get the structures read outside the timer (RDKit sanitised, without
// added hydrogens).
Row hologramRow(const Toolkits &set) {
  size_t n = set.kpx.size();
  KpxStep kpx = forkedStep(
      [&] {
        int refused = 0, failed = 0;
        std::vector<CtTable *> cts = readKpxSet(set.kpx, false, refused);
        std::vector<unsigned int> bins(1024);
        HoloParams p{};
        p.length = (int)bins.size();
        p.minSize = 1;
        p.maxSize = 7;
        p.atomTypes = 1;
        p.bondTypes = 1;
        p.clear = 1;
        p.prune = 1;
        double seconds = bestSeconds([&] {
          failed = failuresOver(cts, [&](size_t m) { return DB_CT_HOLO_GENERATE(cts[m], bins.data(), &p) != 0; });
        });
        for (CtTable *ct : cts) DB_CT_DELETE_CT(ct);
        return std::vector<double>{seconds, (double)failed, (double)refused};
      },
      3);
  std::vector<std::unique_ptr<RDKit::ROMol>> heavy;
  for (const std::string &smiles : set.smiles) heavy.emplace_back(readRdkit(smiles, true));
  double rd = bestSeconds([&] {
    for (const auto &mol : heavy)
      if (mol != nullptr) delete RDKit::RDKFingerprintMol(*mol, 1, 6, 1024, 2, false);
  });
  Row row{"14. hologram, fragments 1-7 atoms", "mol/s", -1, rate(n, rd), kNotRun, true, 0.25, "RDKit", rate(n, rd),
          ""};
  takeRate(row, kpx, n);
  row.note += (row.note.empty() ? "" : "; ") +
              std::string("DB_CT_HOLO_GENERATE (1-7 atoms, 1,024 bins, pruning, hydrogens left out) against "
                          "RDKFingerprintMol (branched subgraphs of 1-6 bonds, 1,024 bits, 2 bits per hash, "
                          "hydrogens left out)");
  if (kpx.done) noteFailures(row, kpx[1], kpx[2]);
  return row;
}

// ---- 2D screens, similarity, screened search and 3D search -------------------

// The 2D screen of bench_screens: hologram bins of the fragments of 1 to 6
// atoms in bits 1-512 and, when asked, eight count-coded bits for each
// pattern after them.
Bit2Screen *screenOf(const std::vector<std::string> &patterns) {
  std::string text = "BY_LENGTH 1-512 1-6\n";
  int first = 513;
  for (const std::string &pattern : patterns) {
    text += "BY_KPX " + std::to_string(first) + "-" + std::to_string(first + 7) + " KPX = " + pattern + " ALL\n";
    first += 8;
  }
  Bit2Screen *screen = DB_BIT2_PARSE_2DSCREEN_CHAR(&text[0]);
  if (screen == nullptr) UTL_ERROR_CLEAR();
  return screen;
}

// The screens of the set with the patterns' screen (one row a molecule, zero
// for one that does not read), made in a forked copy outside any timer (as a
// database holds them); empty when they cannot be made. The child hands back
// the byte count, then the rows packed eight bytes to a number.
Prints screenPrints(const Toolkits &set, const std::vector<std::string> &patterns) {
  Prints prints;
  KpxStep made = forkedStep(
      [&] {
        Bit2Screen *screen = screenOf(patterns);
        if (screen == nullptr) return std::vector<double>{};
        const size_t bytes = (size_t)DB_BIT2_GET_SIZE(screen);
        std::vector<unsigned char> block(bytes * set.kpx.size());
        for (size_t m = 0; m < set.kpx.size(); ++m) {
          CtTable *ct = readKpx(set.kpx[m]);
          if (ct != nullptr && !DB_BIT2_EVALUATE(ct, screen, block.data() + m * bytes, nullptr)) {
            UTL_ERROR_CLEAR();
            memset(block.data() + m * bytes, 0, bytes);
          }
          if (ct != nullptr) DB_CT_DELETE_CT(ct);
        }
        DB_BIT2_DELETE_2DSCREEN(screen);
        std::vector<double> out(1 + (block.size() + 7) / 8, 0.0);
        out[0] = (double)bytes;
        memcpy(out.data() + 1, block.data(), block.size());
        return out;
      },
      1);
  if (!made.done || made[0] <= 0) {
    fprintf(stderr, "the 2D screens of the set could not be made: %s\n", made.why.c_str());
    return prints;
  }
  prints.bytes = (int)made[0];
  prints.block.resize((size_t)prints.bytes * set.kpx.size());
  if ((made.numbers.size() - 1) * 8 < prints.block.size()) return Prints{};
  memcpy(prints.block.data(), made.numbers.data() + 1, prints.block.size());
  for (size_t m = 0; m < set.kpx.size(); ++m)
    prints.bitCounts.push_back(DB_BITS_UTL_COUNT(prints.row(m), prints.bytes));
  return prints;
}

// DB_BIT2_EVALUATE with the whole screen (fragments of 1-6 atoms and the ten
// patterns) and with its fragment range alone, against RDKit's
// RDKFingerprintMol over branched subgraphs of 1-5 bonds (fragments of up to
// 6 atoms), 512 bits, hydrogens left out on both sides.
std::vector<Row> screenRows(const Toolkits &set, const std::vector<std::string> &patterns) {
  size_t n = set.kpx.size();
  // The child's numbers: seconds of the whole screen and of the fragment
  // range alone, failures of each, refused molecules.
  KpxStep kpx = forkedStep(
      [&] {
        Bit2Screen *whole = screenOf(patterns), *fragments = screenOf({});
        if (whole == nullptr || fragments == nullptr) return std::vector<double>{};
        int refused = 0, failedWhole = 0, failedFragments = 0;
        std::vector<CtTable *> cts = readKpxSet(set.kpx, false, refused);
        std::vector<unsigned char> bits((size_t)DB_BIT2_GET_SIZE(whole));
        auto evaluate = [&](Bit2Screen *screen) {
          return failuresOver(cts, [&](size_t m) { return DB_BIT2_EVALUATE(cts[m], screen, bits.data(), nullptr); });
        };
        double wholeSeconds = bestSeconds([&] { failedWhole = evaluate(whole); });
        double fragmentSeconds = bestSeconds([&] { failedFragments = evaluate(fragments); });
        deleteAll(cts);
        DB_BIT2_DELETE_2DSCREEN(whole);
        DB_BIT2_DELETE_2DSCREEN(fragments);
        return std::vector<double>{wholeSeconds,          fragmentSeconds, (double)failedWhole,
                                   (double)failedFragments, (double)refused};
      },
      5);
  std::vector<std::unique_ptr<RDKit::ROMol>> heavy;
  for (const std::string &smiles : set.smiles) heavy.emplace_back(readRdkit(smiles, true));
  double rd = bestSeconds([&] {
    for (const auto &mol : heavy)
      if (mol != nullptr) delete RDKit::RDKFingerprintMol(*mol, 1, 5, 512, 2, false);
  });
  const char *against =
      "against RDKFingerprintMol (branched subgraphs of 1-5 bonds, 512 bits, 2 bits per hash, hydrogens left out)";
  Row whole{"15. 2D screen, fragments 1-6 atoms + ten patterns", "mol/s", -1, rate(n, rd), kNotRun, true, 0.25,
            "RDKit", rate(n, rd), ""};
  Row fragments{"15. 2D screen, fragments 1-6 atoms alone", "mol/s", -1, rate(n, rd), kNotRun, true, 0.25, "RDKit",
                rate(n, rd), ""};
  takeRate(whole, kpx, n, 0);
  takeRate(fragments, kpx, n, 1);
  whole.note += (whole.note.empty() ? "" : "; ") +
                std::string("DB_BIT2_EVALUATE, screen BY_LENGTH 1-512 1-6 and BY_KPX of the ten patterns "
                            "(8 count-coded bits each, 608 bits), ") +
                against;
  fragments.note += (fragments.note.empty() ? "" : "; ") +
                    std::string("DB_BIT2_EVALUATE, screen BY_LENGTH 1-512 1-6 alone (hologram bins of the "
                                "fragments, hydrogens left out), ") +
                    against;
  if (kpx.done) {
    noteFailures(whole, kpx[2], kpx[4]);
    noteFailures(fragments, kpx[3], kpx[4]);
  }
  return {whole, fragments};
}

// Every molecule of the set against the set, Tanimoto over the 2D screens
// (608 bits): BIT2_SIM_CALCSIM with a cut-off of 0 (every pair computed)
// against RDKit's bulk similarity on the same bits as ExplicitBitVects, and
// the plain popcount loop over the same prints.
std::vector<Row> similarityRows(const Prints &prints) {
  const size_t n = prints.rows();
  const double pairs = (double)n * n;
  // The child's numbers: seconds of the library and of the plain loop, and
  // the two sums of similarities.
  KpxStep kpx = forkedStep(
      [&] {
        std::vector<Bit2Fingerprint> fps(n);
        for (size_t r = 0; r < n; ++r)
          fps[r] = Bit2Fingerprint{const_cast<unsigned char *>(prints.row(r)), prints.bytes, prints.bitCounts[r]};
        double librarySum = 0.0, loopSum = 0.0;
        double library = bestSeconds([&] {
          librarySum = 0.0;
          for (const Bit2Fingerprint &query : fps) {
            Bit2SimContext *context = BIT2_SIM_NEWCONTEXT(TANIMOTO, &query, 0.0, nullptr, nullptr);
            if (context == nullptr) _exit(4);
            for (const Bit2Fingerprint &candidate : fps) librarySum += BIT2_SIM_CALCSIM(context, &candidate);
            BIT2_SIM_DELETECONTEXT(context);
          }
        });
        std::vector<size_t> queries(n);
        for (size_t q = 0; q < n; ++q) queries[q] = q;
        double loop = bestSeconds([&] { loopSum = plainTanimotoSum(prints, queries); });
        return std::vector<double>{library, loop, librarySum, loopSum};
      },
      4);
  // RDKit gets the same bits, outside the timer. Its bulk similarity is a
  // call of its Python layer; in C++ it is TanimotoSimilarity over the list,
  // which is what that call runs.
  std::vector<std::unique_ptr<ExplicitBitVect>> vects;
  for (size_t r = 0; r < n; ++r) {
    auto vect = std::make_unique<ExplicitBitVect>((unsigned int)prints.bytes * 8);
    for (int b = 0; b < prints.bytes * 8; ++b)
      if (prints.row(r)[b / 8] & (0x80u >> (b % 8))) vect->setBit((unsigned int)b);
    vects.push_back(std::move(vect));
  }
  double rdSum = 0.0;
  double rd = bestSeconds([&] {
    rdSum = 0.0;
    for (const auto &query : vects)
      for (const auto &candidate : vects) rdSum += TanimotoSimilarity(*query, *candidate);
  });
  Row library{"16. similarity, every molecule against the set", "pairs/s", -1, rate((size_t)pairs, rd), kNotRun,
              true, 0.8, "plain popcount loop", -1, ""};
  Row loop{"16. similarity, plain popcount loop", "pairs/s", -1, rate((size_t)pairs, rd), kNotRun, true, 0, "RDKit",
           rate((size_t)pairs, rd), ""};
  takeRate(library, kpx, (size_t)pairs, 0);
  takeRate(loop, kpx, (size_t)pairs, 1);
  library.best = loop.kpx;
  char buffer[400];
  snprintf(buffer, sizeof buffer,
           "%zu × %zu pairs of %d-bit 2D screens: BIT2_SIM_CALCSIM (TANIMOTO, cut-off 0) against the plain popcount "
           "loop (the ratio) and TanimotoSimilarity over the list, what RDKit's BulkTanimotoSimilarity runs (RDKit "
           "column), on the same bits; sums of the similarities: kpxchem %.6g, loop %.6g, RDKit %.6g",
           n, n, prints.bytes * 8, kpx.done ? kpx[2] : -1.0, kpx.done ? kpx[3] : -1.0, rdSum);
  library.note += (library.note.empty() ? "" : "; ") + std::string(buffer);
  if (kpx.done && (std::fabs(kpx[2] - rdSum) > 1e-6 * pairs || std::fabs(kpx[3] - rdSum) > 1e-6 * pairs))
    library.note += "; **the sums differ**";
  loop.note = "the reference loop (not a library call) beside RDKit";
  return {library, loop};
}

// The ten patterns searched over the set after their 2D screens (a molecule
// whose screen lacks a bit of the pattern's query screen is not searched)
// against the search alone; once with the whole query screen and once with
// its fragment bits alone (1-512), since the whole screen holds the patterns
// themselves. The molecules' screens are made beforehand, as a database holds
// them; the query screens are made outside the timer. Hits must be the same;
// the screen must remove at least 80 % of the molecules the search rejects
// and none that it hits.
std::vector<Row> screenedSearchRows(const Toolkits &set, const Prints &prints,
                                    const std::vector<std::string> &kpxPatterns) {
  const size_t n = set.kpx.size(), np = kpxPatterns.size();
  constexpr size_t kScreenings = 2;      // the whole query screen, its fragment bits alone
  constexpr int kFragmentBytes = 512 / 8;  // bits 1-512: the fragment range of screenOf
  // The child's numbers: seconds alone, seconds of each screening, a failure
  // flag, then per pattern: hits alone, molecules the search rejects, and
  // per screening hits found, hits lost and molecules removed.
  constexpr size_t kHead = 2 + kScreenings, kPerPattern = 2 + 3 * kScreenings;
  KpxStep kpx = forkedStep(
      [&] {
        std::vector<double> out(kHead + kPerPattern * np, 0.0);
        Bit2Screen *screen = screenOf(kpxPatterns);
        if (screen == nullptr || DB_BIT2_GET_SIZE(screen) != prints.bytes || prints.bytes < kFragmentBytes)
          return std::vector<double>{};
        std::vector<CtTable *> patternCts;
        std::vector<DbSrch2Pattern *> patterns = openPatterns(kpxPatterns, np, patternCts);
        // queries[s][p]: pattern p's query screen for screening s.
        std::vector<std::vector<std::vector<unsigned char>>> queries(
            kScreenings, std::vector<std::vector<unsigned char>>(np, std::vector<unsigned char>((size_t)prints.bytes)));
        for (size_t p = 0; p < np; ++p) {
          if (!DB_BIT2_EVALUATE_QUERY(patternCts[p], screen, queries[0][p].data(), nullptr, nullptr)) _exit(5);
          queries[1][p] = queries[0][p];
          std::fill(queries[1][p].begin() + kFragmentBytes, queries[1][p].end(), 0);
        }
        int refused = 0;
        std::vector<CtTable *> cts = readKpxSet(set.kpx, true, refused);
        auto passes = [&](const std::vector<unsigned char> &query, size_t m) {
          const unsigned char *row = prints.row(m);
          for (int i = 0; i < prints.bytes; ++i)
            if ((row[i] & query[(size_t)i]) != query[(size_t)i]) return false;
          return true;
        };
        using Flags = std::vector<std::vector<char>>;
        Flags alone(np, std::vector<char>(n));
        std::vector<Flags> hits(kScreenings, alone), searched(kScreenings, alone);
        bool failed = false;
        // screening < 0: the search alone.
        auto searchAll = [&](int screening, Flags &found) {
          for (size_t p = 0; p < np && !failed; ++p)
            for (size_t m = 0; m < n && !failed; ++m) {
              if (cts[m] == nullptr) continue;
              bool search = screening < 0 || passes(queries[(size_t)screening][p], m);
              if (screening >= 0) searched[(size_t)screening][p][m] = search;
              int hit = search ? hasHit(patterns[p], cts[m]) : 0;
              failed = hit < 0;
              found[p][m] = hit > 0;
            }
        };
        out[0] = bestSeconds([&] { searchAll(-1, alone); });
        for (size_t s = 0; s < kScreenings; ++s)
          out[1 + s] = bestSeconds([&] { searchAll((int)s, hits[s]); });
        out[kHead - 1] = failed;
        for (size_t p = 0; p < np; ++p)
          for (size_t m = 0; m < n; ++m) {
            if (cts[m] == nullptr) continue;
            double *each = &out[kHead + kPerPattern * p];
            each[0] += alone[p][m];
            each[1] += !alone[p][m];
            for (size_t s = 0; s < kScreenings; ++s) {
              each[2 + 3 * s] += hits[s][p][m];
              each[3 + 3 * s] += alone[p][m] && !hits[s][p][m];
              each[4 + 3 * s] += !searched[s][p][m];
            }
          }
        return out;
      },
      kHead + kPerPattern * np);
  if (kpx.done && kpx[kHead - 1] != 0) kpx.fail("search failed");
  const double searches = (double)n * np;
  const char *const steps[kScreenings] = {"17. substructure after the 2D screens",
                                          "17. substructure after the fragment bits alone"};
  std::vector<Row> rows;
  for (const char *step : steps)
    rows.push_back(Row{step, "searches/s", -1, kNotRun, kNotRun, true, 1, "the search alone", -1, ""});
  for (size_t s = 0; s < kScreenings; ++s) {
    takeRate(rows[s], kpx, (size_t)searches, 1 + s);
    if (kpx.done) rows[s].best = rate((size_t)searches, kpx[0]);
  }
  if (!kpx.done) return rows;
  const bool show = gRound == 0;
  if (show) {
    printf("\nscreening before the search (molecules; first round; whole screen / fragment bits alone):\n\n");
    printf("| line | pattern | hits, search alone | rejected by the search | hits, screened | hits removed by the "
           "screen | removed by the screen | share of the rejected removed |\n");
    printf("|---:|---|---:|---:|---:|---:|---:|---:|\n");
  }
  std::array<double, kScreenings> found{}, lost{}, removed{};
  double hitsAlone = 0, rejected = 0;
  for (size_t p = 0; p < np; ++p) {
    const double *each = &kpx.numbers[kHead + kPerPattern * p];
    hitsAlone += each[0];
    rejected += each[1];
    for (size_t s = 0; s < kScreenings; ++s) {
      found[s] += each[2 + 3 * s];
      lost[s] += each[3 + 3 * s];
      removed[s] += each[4 + 3 * s];
    }
    auto share = [&](size_t s) { return each[1] > 0 ? 100.0 * each[4 + 3 * s] / each[1] : 100.0; };
    if (show)
      printf("| %zu | `%s` | %.0f | %.0f | %.0f / %.0f | %.0f / %.0f | %.0f / %.0f | %.1f %% / %.1f %% |\n", p + 1,
             kpxPatterns[p].c_str(), each[0], each[1], each[2], each[5], each[3], each[6], each[4], each[7], share(0),
             share(1));
  }
  for (size_t s = 0; s < kScreenings; ++s) {
    const double removedShare = rejected > 0 ? 100.0 * removed[s] / rejected : 100.0;
    const double lostShare = hitsAlone > 0 ? 100.0 * lost[s] / hitsAlone : 0.0;
    // The targets are the whole screen's; the fragment bits alone show what
    // the patterns' own bits add.
    std::string removedVerdict = s > 0 ? "" : removedShare >= 80 ? " (target ≥ 80 %: met)" : " (target ≥ 80 %: **missed**)";
    std::string lostVerdict = s > 0 ? "" : lost[s] == 0 ? " (target 0: met)" : " (target 0: **missed**)";
    char buffer[500];
    snprintf(buffer, sizeof buffer,
             "%zu patterns × %zu molecules, %s; hits %s (%.0f alone, %.0f screened); the screen removed %.1f %% of "
             "the %.0f molecules the search rejects%s and %.1f %% of the %.0f hits%s; molecule screens made "
             "beforehand, query screens (DB_BIT2_EVALUATE_QUERY) outside the timer",
             np, n, s == 0 ? "the whole query screen (its pattern bits included)" : "the query screen's bits 1-512 only",
             found[s] == hitsAlone && lost[s] == 0 ? "the same" : "**differ**", hitsAlone, found[s], removedShare,
             rejected, removedVerdict.c_str(), lostShare, hitsAlone, lostVerdict.c_str());
    rows[s].note = buffer;
  }
  return rows;
}

// The three-feature query of the 3D search row: the centroid of an aromatic
// six-ring of carbons, a donor atom and an acceptor atom, with the three
// distances between them.
const char *const kSearch3dQuery =
    "CENTROID[NAME=RING;KPX=C[1]:C:C:C:C:C:@1;FEATURES=1,2,3,4,5,6]"
    "DONOR_ATOM[NAME=DON]ACCEPTOR_ATOM[NAME=ACC]"
    "DISTANCE[NAME=RD;FEATURES=RING,DON;DISTANCE=5.0;TOLERANCE=1.5]"
    "DISTANCE[NAME=RA;FEATURES=RING,ACC;DISTANCE=5.0;TOLERANCE=1.5]"
    "DISTANCE[NAME=DA;FEATURES=DON,ACC;DISTANCE=4.0;TOLERANCE=1.5]";

// Rigid 3D search of every structure of the set with its stored
// conformation: structures per second, one hit enough. The peers have no
// such search. A search that fails leaves the row unrun with its message.
Row search3dRow(const std::string &path) {
  std::vector<std::string> texts = readLines(path);
  // The child's numbers: seconds, structures searched, structures with a
  // hit, the index of the first failing structure + 1 (0: none), refused.
  KpxStep kpx = forkedStep(
      [&] {
        PdPharmacophore *query = nullptr;
        const char *message = nullptr;
        if (!DB_PD_KPX3D_PARSE(kSearch3dQuery, &query, &message, nullptr) || query == nullptr) {
          fprintf(stderr, "the 3D query does not parse: %s\n", message != nullptr ? message : "");
          UTL_ERROR_DUMP(stderr);
          _exit(4);
        }
        Srch3Options options{};
        options.maxHits = 1;
        Srch3Handle *handle = DB_SRCH3_SETUP_QUERY(query, &options);
        if (handle == nullptr) {
          UTL_ERROR_DUMP(stderr);
          _exit(5);
        }
        int refused = 0;
        std::vector<CtTable *> cts = readKpxSet(texts, false, refused);
        double searched = 0, withHit = 0, firstFailure = 0;
        double seconds = bestSeconds([&] {
          searched = withHit = 0;
          for (size_t m = 0; m < cts.size() && firstFailure == 0; ++m) {
            if (cts[m] == nullptr) continue;
            if (!DB_SRCH3_SETUP_STRUCTURE(cts[m], handle) || !DB_SRCH3_DO_SEARCH(handle)) {
              firstFailure = (double)m + 1;
              break;
            }
            ++searched;
            withHit += DB_SRCH3_GET_COUNT(handle) > 0;
            DB_SRCH3_FREE_HITS(handle, 1);
          }
        });
        return std::vector<double>{seconds, searched, withHit, firstFailure, (double)refused};
      },
      5);
  Row row{"18. 3D search, three features, rigid", "structures/s", -1, kNotRun, kNotRun, true, 0, "", 0, ""};
  if (kpx.done && kpx[3] != 0) {
    row.kpx = -1;
    row.note = "kpxchem failed (DB_SRCH3_DO_SEARCH fails on line " + std::to_string((long)kpx[3]) +
               ", its message above)";
    return row;
  }
  takeRate(row, kpx, kpx.done ? (size_t)kpx[1] : 0);
  char buffer[600];
  snprintf(buffer, sizeof buffer,
           "%s structures of %zu searched with their stored conformation (maxHits 1, not flexible, none generated), "
           "%s with a hit; query `%s`; no peer has such a search",
           kpx.done ? std::to_string((long)kpx[1]).c_str() : "-", texts.size(),
           kpx.done ? std::to_string((long)kpx[2]).c_str() : "-", kSearch3dQuery);
  row.note += (row.note.empty() ? "" : "; ") + std::string(buffer);
  if (kpx.done && kpx[4] > 0) row.note += "; kpxchem refused " + std::to_string((long)kpx[4]);
  return row;
}

// ---- memory (child process) -------------------------------------------------

// The high-water mark of this process image (VmHWM): getrusage's maximum
// would carry over the parent's peak through fork and exec.
long peakKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, 6, "VmHWM:") == 0) return atol(line.c_str() + 6);
  return -1;
}

// Prints "<peak before parsing> <peak holding the set>" in kB.
int memoryChild(const std::string &kind, const std::string &path) {
  bool kpx = kind == "kpxchem";
  std::vector<std::string> lines = kpx ? readLines(path) : readSmiles(path);
  if (lines.empty()) return 1;
  if (kpx && !DB_CT_UTL_INIT_MARKUSH_DEFS()) UTL_ERROR_CLEAR();
  OpenBabel::OBConversion conversion;
  conversion.SetInFormat("smi");
  {
    OpenBabel::OBMol warm;  // loads the format plug-in before the baseline
    readBabel(conversion, warm, "C");
    delete readRdkit("C", true);
  }
  long before = peakKb();
  if (before < 0) return 1;
  std::vector<CtTable *> cts;
  std::vector<std::unique_ptr<RDKit::ROMol>> rd;
  std::vector<std::unique_ptr<OpenBabel::OBMol>> ob;
  for (const std::string &line : lines) {
    if (kpx) {
      cts.push_back(readKpx(line));
    } else if (kind == "rdkit" || kind == "rdkit-sanitised" || kind == "rdkit-h") {
      std::unique_ptr<RDKit::RWMol> mol(readRdkit(line, kind != "rdkit"));
      if (mol != nullptr && kind == "rdkit-h") RDKit::MolOps::addHs(*mol);
      rd.emplace_back(mol.release());
    } else if (kind == "openbabel" || kind == "openbabel-h") {
      auto mol = std::make_unique<OpenBabel::OBMol>();
      readBabel(conversion, *mol, line);
      if (kind == "openbabel-h") mol->AddHydrogens();
      ob.push_back(std::move(mol));
    } else {
      return 2;
    }
  }
  printf("%ld %ld\n", before, peakKb());
  fflush(stdout);
  for (CtTable *ct : cts) DB_CT_DELETE_CT(ct);
  return 0;
}

// Runs this program again with --memory; the MB that holding the set added
// to the peak resident size, -1 on failure.
double memoryOf(const std::string &kind, const std::string &path) {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return -1;
  self[length] = 0;
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl(self, self, "--memory", kind.c_str(), path.c_str(), (char *)nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, got);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  long before = 0, peak = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || sscanf(out.c_str(), "%ld %ld", &before, &peak) != 2) return -1;
  return (peak - before) / 1024.0;
}

std::vector<Row> memoryRows(const std::string &kpxPath, const std::string &smiPath) {
  double kpx = memoryOf("kpxchem", kpxPath);
  Row parsed{"5. memory, set held as parsed",
             "MB",
             kpx,
             memoryOf("rdkit", smiPath),
             memoryOf("openbabel", smiPath),
             false,
             0,
             "",
             0,
             ""};
  double rdSan = memoryOf("rdkit-sanitised", smiPath);
  Row withH{"5. memory, toolkits with hydrogens added",
            "MB",
            kpx,
            memoryOf("rdkit-h", smiPath),
            memoryOf("openbabel-h", smiPath),
            false,
            0,
            "",
            0,
            ""};
  for (Row *row : {&parsed, &withH}) {
    bool rdBest = row->rdkit > 0 && (row->babel <= 0 || row->rdkit <= row->babel);
    row->against = rdBest ? "RDKit" : "Open Babel";
    row->best = rdBest ? row->rdkit : row->babel;
  }
  char buffer[200];
  snprintf(buffer, sizeof buffer,
           "growth of peak resident size, one fresh process each (lower is better; RDKit unsanitised, %.1f MB "
           "sanitised)",
           rdSan);
  parsed.note = buffer;
  withH.note = "RDKit sanitised + addHs, Open Babel + AddHydrogens: the graphs kpxchem holds";
  return {parsed, withH};
}

int roundsWanted() {
  const char *text = getenv("KPX_PEER_ROUNDS");
  int rounds = text != nullptr ? atoi(text) : 3;
  return rounds >= 1 ? rounds : 3;
}

// A side's figure over two rounds: its better one; a failure in either
// round stays in sight.
double betterOf(double a, double b, bool higherIsBetter) {
  if (a < 0 || b < 0) return a < 0 ? a : b;
  return higherIsBetter ? std::max(a, b) : std::min(a, b);
}

// Runs a step once per round, each run timing every side once in turn, and
// keeps each side's best figure and each round's ratio. Notes are the first
// round's, with a later round's failure added.
// againstFixed: the ratio is taken against the row's named side, whichever
// side is faster.
std::vector<Measured> alternating(const std::function<std::vector<Row>()> &step, bool againstFixed = false) {
  std::vector<Measured> merged;
  const int rounds = roundsWanted();
  gRuns = 1;
  for (gRound = 0; gRound < rounds; ++gRound) {
    std::vector<Row> rows = step();
    if (gRound == 0)
      for (const Row &row : rows) merged.push_back({row, {}});
    for (size_t i = 0; i < rows.size() && i < merged.size(); ++i) {
      Row &into = merged[i].row;
      const Row &row = rows[i];
      if (gRound > 0) {
        if (row.kpx < 0 && into.kpx >= 0) into.note += "; round " + std::to_string(gRound + 1) + ": " + row.note;
        into.kpx = betterOf(into.kpx, row.kpx, row.higherIsBetter);
        into.rdkit = betterOf(into.rdkit, row.rdkit, row.higherIsBetter);
        into.babel = betterOf(into.babel, row.babel, row.higherIsBetter);
        // A reference other than a toolkit (a plain loop, the search alone)
        // is a side of its own: its best round too.
        into.best = betterOf(into.best, row.best, row.higherIsBetter);
      }
      if (row.kpx > 0 && row.best > 0) merged[i].ratios.push_back(row.kpx / row.best);
    }
  }
  gRound = 0;
  gRuns = 3;
  for (Measured &each : merged) {
    Row &row = each.row;
    if (!againstFixed && row.rdkit != kNotRun && row.babel != kNotRun) pickBest(row);
    else if (row.against == "RDKit") row.best = row.rdkit;
    else if (row.against == "Open Babel") row.best = row.babel;
  }
  return merged;
}

Measured alternating(const std::function<Row()> &step, bool againstFixed = false) {
  return alternating([&] { return std::vector<Row>{step()}; }, againstFixed)[0];
}

// Rows measured once (no alternation).
std::vector<Measured> once(const std::vector<Row> &rows) {
  std::vector<Measured> measured;
  for (const Row &row : rows) measured.push_back({row, {}});
  return measured;
}

void append(std::vector<Measured> &rows, const std::vector<Measured> &more) {
  rows.insert(rows.end(), more.begin(), more.end());
}

std::string loadText() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) return "unknown";
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%.1f %.1f %.1f", load[0], load[1], load[2]);
  return buffer;
}

// The rows of the third round over one set: 2D screens, similarity and the
// screened search (the last two over the set's screens, made once).
std::vector<Measured> roundThreeRows(const Toolkits &set, const std::vector<std::string> &patterns) {
  std::vector<Measured> rows = alternating([&] { return screenRows(set, patterns); });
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
  append(rows, alternating([&] { return similarityRows(prints); }));
  append(rows, alternating([&] { return screenedSearchRows(set, prints, patterns); }));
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
  std::string dir = argc > 1 && !scaleOnly && !roundThreeOnly ? argv[1] : KPX_SHARED_DATA_DIR;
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
  for (const char *name : {"wehi10k", "nci5k"}) {
    std::string kpxPath = dir + "/" + name + ".kpx", smiPath = dir + "/" + name + ".smi";
    Toolkits set;
    set.kpx = readLines(kpxPath);
    set.smiles = readSmiles(smiPath);
    if (set.kpx.empty() || set.kpx.size() != set.smiles.size()) {
      printf("\n%s: cannot read %s and %s as twins, skipped\n", name, kpxPath.c_str(), smiPath.c_str());
      continue;
    }
    if (roundThreeOnly) {
      if (std::string(name) != "wehi10k") continue;
      prepare(set);
      printRows(name, roundThreeRows(set, kpxPatterns));
      continue;
    }
    std::vector<Measured> rows = alternating([&] { return parseRows(set); });
    rows.push_back(alternating([&] { return canonicalRow(set); }));
    size_t total = set.kpx.size();
    prepare(set);
    printf("\n%s: %zu molecules; %zu read by both toolkits (refused: RDKit %d, Open Babel %d)\n", name, total,
           set.kpx.size(), set.rdkitFailed, set.babelFailed);
    rows.push_back(alternating([&] { return substructureRow(set, kpxPatterns, smarts); }));
    rows.push_back(alternating([&] { return ringRow(set); }, true));
    append(rows, once(memoryRows(kpxPath, smiPath)));
    append(rows, alternating([&] { return smilesRows(set); }));
    rows.push_back(alternating([&] { return kekuleRow(set); }));
    std::string kekulePath = dir + "/" + name + "-kekule.kpx";
    if (access(kekulePath.c_str(), R_OK) == 0)
      rows.push_back(alternating([&] { return aromaticityRow(set, kekulePath); }));
    append(rows, alternating([&] { return hydrogenRows(set); }));
    rows.push_back(alternating([&] { return weightRow(set); }));
    rows.push_back(alternating([&] { return formulaRow(set); }));
    if (std::string(name) == "wehi10k") {
      rows.push_back(alternating([&] { return layoutRow(set, true); }));
      rows.push_back(alternating([&] { return layoutRow(set, false); }));
      rows.push_back(alternating([&] { return atomPairRow(set); }));
      rows.push_back(alternating([&] { return hologramRow(set); }));
    }
    if (std::string(name) == "wehi10k") append(rows, roundThreeRows(set, kpxPatterns));
    printRows(name, rows);
  }
  std::string ligands = dir + "/ligands3d.kpx";
  if (roundThreeOnly) {
    if (access(ligands.c_str(), R_OK) == 0)
      printRows("ligands3d", {alternating([&] { return search3dRow(ligands); })});
    printf("\nload average %s (1, 5, 15 min) at the end\n", loadText().c_str());
    return 0;
  }
  std::string stereo = dir + "/stereo.kpx";
  if (access(stereo.c_str(), R_OK) == 0)
    printRows("stereo", {alternating([&] { return stereoGraphRow(stereo, dir + "/stereo.smi"); })});
  if (access(ligands.c_str(), R_OK) == 0)
    printRows("ligands3d", {alternating([&] { return stereoRow(ligands); }),
                            alternating([&] { return search3dRow(ligands); })});
  std::string chembl = dir + "/chembl1017.kpx";
  if (access(chembl.c_str(), R_OK) == 0) printRows("chembl1017", once({mcsRow(chembl, dir + "/chembl1017.smi")}));
  scaleRows();
  printf("\nload average %s (1, 5, 15 min) at the end\n", loadText().c_str());
  return 0;
}
