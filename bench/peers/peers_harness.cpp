// The harness of the side-by-side benchmark: reading the sets, the timing
// loop, the forked kpxchem steps, the alternating rounds and the table.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <GraphMol/MolOps.h>
#include <GraphMol/SmilesParse/SmilesParse.h>

#include <openbabel/atom.h>

#include "peers.h"

namespace peers {

namespace {

using Clock = std::chrono::steady_clock;

// The test for kNotRun comes before the one for negative values, so a side that was left out shows
// as a dash. A rate of 1234.5 prints without decimals, 3.14159 as 3.14 and 0.01234 as 0.0123.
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

// A side's figure over two rounds: its better one; a failure in either
// round stays in sight.
double betterOf(double a, double b, bool higherIsBetter) {
  // Failures are negative numbers, so a plain minimum or maximum could hide or favour them: -1 and
  // 5 give -1, whichever way is better.
  if (a < 0 || b < 0) return a < 0 ? a : b;
  return higherIsBetter ? std::max(a, b) : std::min(a, b);
}

}  // namespace

// How many times bestSeconds repeats its work. alternating() sets it to 1 while its own rounds do
// the repeating, then back to 3.
int gRuns = 3;
int gRound = 0;

// Empty lines are dropped, so an index into the result counts the lines kept. A file that cannot
// be opened gives an empty list, which callers have to notice by its size.
std::vector<std::string> readLines(const std::string &path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> readSmiles(const std::string &path) {
  std::vector<std::string> lines = readLines(path);
  // Without a tab or space find_first_of gives npos, and substr then keeps the whole line. No
  // entry is removed here, so indices still match those of readLines.
  for (std::string &line : lines) line = line.substr(0, line.find_first_of("\t "));
  return lines;
}

double secondsOf(const std::function<void()> &work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// setUp runs before every round and outside the timer, so work that alters its input can start
// afresh each time. Whatever work leaves behind is the last round's result, not the fastest
// round's; callers read their counts and copies from it.
double bestSeconds(const std::function<void()> &setUp, const std::function<void()> &work) {
  double best = 1e300;
  for (int round = 0; round < gRuns; ++round) {
    setUp();
    best = std::min(best, secondsOf(work));
  }
  return best;
}

double bestSeconds(const std::function<void()> &work) {
  return bestSeconds([] {}, work);
}

// A refused text gives null with the library's error cleared, so the failure is reported by the
// pointer alone. The caller owns the table.
CtTable *readKpx(const std::string &text) {
  CtTable *ct = DB_IMPORT_KPX(text.c_str());
  if (ct == nullptr) UTL_ERROR_CLEAR();
  return ct;
}

// Sanitising can throw, for instance on an impossible valence; turning that into null leaves
// callers one test for failure. The molecule returned is the caller's to delete.
RDKit::RWMol *readRdkit(const std::string &smiles, bool sanitise) {
  try {
    return RDKit::SmilesToMol(smiles, 0, sanitise);
  } catch (const std::exception &) {
    return nullptr;
  }
}

// The conversion needs its input format set beforehand. A read that succeeds but yields no atoms
// counts as a failure too.
bool readBabel(OpenBabel::OBConversion &conversion, OpenBabel::OBMol &mol, const std::string &smiles) {
  return conversion.ReadString(&mol, smiles) && mol.NumAtoms() > 0;
}

// Runs the step in a child process, so that a crash or an endless loop costs one row and not the
// whole benchmark. Only the doubles come back, through a pipe; tables and counters changed in the
// child stay there. The result is done when at least `least` numbers, and at least one, arrived.
KpxStep forkedStep(const std::function<std::vector<double>()> &step, size_t least, rlim_t cpuSeconds) {
  KpxStep result;
  std::string &why = result.why;
  // Text still buffered at the fork would be copied into the child and could be printed twice.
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
    // A step that uses up its processor seconds is ended by a signal, so it is reported below as
    // crashed. Time spent waiting does not count.
    struct rlimit limit = {cpuSeconds, cpuSeconds};
    setrlimit(RLIMIT_CPU, &limit);
    if (!DB_CT_UTL_INIT_MARKUSH_DEFS()) UTL_ERROR_CLEAR();
    std::vector<double> result = step();
    size_t bytes = result.size() * sizeof(double);
    const char *data = (const char *)result.data();
    // A pipe may take only part of a large result at once, so the rest is offered again until
    // nothing is left.
    while (bytes > 0) {
      ssize_t put = write(fds[1], data, bytes);
      if (put <= 0) _exit(3);
      data += put;
      bytes -= (size_t)put;
    }
    _exit(0);  // no destructors, no second flush of the parent's buffers
  }
  // The parent has to give up its own write end, or the read loop below would not see the end of
  // the data when the child exits.
  close(fds[1]);
  std::string bytes;
  char buffer[65536];
  // Read to the end before waiting: a child with more numbers than the pipe holds blocks in write,
  // and waiting first would leave both processes stuck.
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
  // The division drops an incomplete last number: 20 bytes give two doubles.
  result.numbers.assign(bytes.size() / sizeof(double), 0.0);
  memcpy(result.numbers.data(), bytes.data(), result.numbers.size() * sizeof(double));
  result.done = result.numbers.size() >= std::max<size_t>(least, 1);
  if (!result.done) why = "handed back too few numbers";
  return result;
}

// Keeps the molecules that both RDKit and Open Babel can read, so each side works on the same
// ones. Afterwards kpx, smiles, rdkit, babel and lines run in parallel, with lines holding the
// index before filtering: if the second of three is unreadable, lines is {0, 2}.
void prepare(Toolkits &set) {
  OpenBabel::OBConversion conversion;
  conversion.SetInFormat("smi");
  std::vector<std::string> kpx, smiles;
  for (size_t i = 0; i < set.kpx.size() && i < set.smiles.size(); ++i) {
    std::unique_ptr<RDKit::RWMol> rd(readRdkit(set.smiles[i], true));
    auto ob = std::make_unique<OpenBabel::OBMol>();
    bool obOk = readBabel(conversion, *ob, set.smiles[i]);
    // Both counts are taken before the molecule is skipped, so one that neither toolkit reads
    // appears in both.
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

// The 0 for the best other side keeps the ratio at n/a, and the -1 for kpxchem turns the verdict
// to failed when there is a target.
Row unreadRow(const char *step, const char *unit, double target, const std::string &what) {
  return Row{step, unit, -1, -1, kNotRun, true, target, "", 0, "cannot read " + what};
}

void printRows(const std::string &set, const std::vector<Measured> &measured) {
  printf("\n### %s\n\n", set.c_str());
  printf("| step | unit | kpxchem | RDKit | Open Babel | kpxchem / %s (range over the rounds) | target | |\n",
         "best other");
  printf("|---|---|---:|---:|---:|---:|---|---|\n");
  for (const Measured &each : measured) {
    const Row &row = each.row;
    double ratio = -1;
    // The main ratio divides the merged figures, while the range comes from the ratios of single
    // rounds. With kpxchem at 100 then 120 and the other side at 80 then 50, it prints 1.50 with a
    // range of 1.25 to 2.40.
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
      // The verdict uses the unrounded ratio: 1.996 prints as 2.00 and still misses a target of 2.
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

// A time of zero gives -1, the mark of a failure, instead of a division by zero.
double rate(size_t count, double seconds) { return seconds > 0 ? count / seconds : -1; }

// `at` is the place of the wanted seconds among the child's numbers: hydrogenRows has strip at 0
// and fill at 1.
void takeRate(Row &row, const KpxStep &step, size_t count, size_t at) {
  if (step.done && at < step.numbers.size()) {
    row.kpx = rate(count, step[at]);
    return;
  }
  row.kpx = -1;
  row.note += (row.note.empty() ? "" : "; ") + std::string("kpxchem ") + step.why;
}

// The text starts with a semicolon, so the row's own note has to be in place before this call.
void noteFailures(Row &row, double failed, double refused) {
  if (failed > 0 || refused > 0)
    row.note += "; kpxchem failed " + std::to_string((long)failed) + ", refused " + std::to_string((long)refused);
}

// A tie goes to RDKit. When both sides failed, best stays negative and no ratio is formed.
void pickBest(Row &row) {
  row.against = row.rdkit >= row.babel ? "RDKit" : "Open Babel";
  row.best = std::max(row.rdkit, row.babel);
}

// The result has one entry for each text, null where it was refused, so index m means the same
// molecule here as in the set.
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

// Reads the SMILES again instead of copying set.rdkit, whose molecules had hydrogens added in
// prepare().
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

// Clearing the list as well lets rereadKpx call this before every round without deleting a table
// twice.
void deleteAll(std::vector<CtTable *> &cts) {
  for (CtTable *ct : cts) DB_CT_DELETE_CT(ct);
  cts.clear();
}

// Null entries were already counted as refused, so they are passed over and not counted again as
// failed.
int failuresOver(const std::vector<CtTable *> &cts, const std::function<bool(size_t)> &works) {
  int failed = 0;
  for (size_t m = 0; m < cts.size(); ++m)
    if (cts[m] != nullptr && !works(m)) {
      UTL_ERROR_CLEAR();
      ++failed;
    }
  return failed;
}

void rereadKpx(const std::vector<std::string> &texts, std::vector<CtTable *> &cts, int &refused) {
  deleteAll(cts);
  cts = readKpxSet(texts, false, refused);
}

// Text that is no number, zero and negative values all fall back to 3.
int roundsWanted() {
  const char *text = getenv("KPX_PEER_ROUNDS");
  int rounds = text != nullptr ? atoi(text) : 3;
  return rounds >= 1 ? rounds : 3;
}

// Each round runs the whole step once, so the sides take turns and a slow spell of the machine
// does not fall on one of them alone. Rows are merged by position, so the step has to return them
// in the same order every round.
std::vector<Measured> alternating(const std::function<std::vector<Row>()> &step, bool againstFixed) {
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
        // Only the first failure after good rounds adds its note: from then on the merged figure
        // is negative. A failure in the first round brought its note along with the copied row.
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
    // The faster toolkit may change between rounds, so it is chosen again from the merged figures:
    // RDKit at 100 then 80 and Open Babel at 90 then 120 give Open Babel with 120. A fixed
    // reference keeps its name and only has its figure renewed.
    if (!againstFixed && row.rdkit != kNotRun && row.babel != kNotRun) pickBest(row);
    else if (row.against == "RDKit") row.best = row.rdkit;
    else if (row.against == "Open Babel") row.best = row.babel;
  }
  return merged;
}

Measured alternating(const std::function<Row()> &step, bool againstFixed) {
  // Taking the first element is sound because roundsWanted() gives at least 1 and the step returns
  // one row.
  return alternating([&] { return std::vector<Row>{step()}; }, againstFixed)[0];
}

// With no ratios of single rounds, printRows shows the ratio without a range.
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
  // getloadavg may deliver fewer than the three averages asked for, or -1.
  if (getloadavg(load, 3) != 3) return "unknown";
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%.1f %.1f %.1f", load[0], load[1], load[2]);
  return buffer;
}

}  // namespace peers
