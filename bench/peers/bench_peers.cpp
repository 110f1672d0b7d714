// kpxchem side by side with RDKit and Open Babel on the same molecules, in
// one process on one thread: parse, parse + canonical text, has-match
// substructure search, ring perception, and the memory of holding a set
// parsed (that figure from a fresh process per toolkit: the program runs
// itself again with --memory). Rates are best of three over the whole set.
// Each kpxchem step runs in a forked copy of the process, one step at a
// time, so that a crash in the library shows as a failing step in the table.
// The toolkits are driven through SMILES/SMARTS only, plus their canonical
// SMILES output, substructure match and ring finding.
//
//   bench_peers [data-dir]
//   bench_peers --memory kpxchem|rdkit|rdkit-sanitised|openbabel|rdkit-h|openbabel-h file
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <GraphMol/GraphMol.h>
#include <GraphMol/MolOps.h>
#include <GraphMol/SmilesParse/SmilesParse.h>
#include <GraphMol/SmilesParse/SmilesWrite.h>
#include <GraphMol/Substruct/SubstructMatch.h>
#include <RDGeneral/RDLog.h>
#include <RDGeneral/versions.h>

#include <openbabel/atom.h>
#include <openbabel/babelconfig.h>
#include <openbabel/mol.h>
#include <openbabel/obconversion.h>
#include <openbabel/oberror.h>
#include <openbabel/parsmart.h>

#include "kpxchem.h"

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

// Best (shortest) wall time of three runs of work.
double bestSeconds(const std::function<void()> &work) {
  double best = 1e300;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// ---- the molecules of one set, as each toolkit holds them --------------------

struct Toolkits {
  std::vector<std::string> kpx, smiles;
  std::vector<std::unique_ptr<RDKit::ROMol>> rdkit;      // sanitised, hydrogens added
  std::vector<std::unique_ptr<OpenBabel::OBMol>> babel;  // hydrogens added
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

// Runs step in a forked copy of this process (CPU limit 240 s) and hands back
// the numbers it returns; false with why set when the child did not finish.
bool guarded(const std::function<std::vector<double>()> &step, std::vector<double> &out, std::string &why) {
  fflush(stdout);
  fflush(stderr);
  int fds[2];
  if (pipe(fds) != 0) {
    why = "no pipe";
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    why = "no fork";
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    struct rlimit limit = {240, 240};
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
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "failed";
    return false;
  }
  out.assign(bytes.size() / sizeof(double), 0.0);
  memcpy(out.data(), bytes.data(), out.size() * sizeof(double));
  return true;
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

std::string figure(double value, bool rate) {
  if (value < 0) return "failed";
  char buffer[64];
  if (rate) snprintf(buffer, sizeof buffer, "%.0f", value);
  else snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

void printRows(const std::string &set, const std::vector<Row> &rows) {
  printf("\n### %s\n\n", set.c_str());
  printf("| step | unit | kpxchem | RDKit | Open Babel | kpxchem / %s | target | |\n", "best other");
  printf("|---|---|---:|---:|---:|---:|---|---|\n");
  for (const Row &row : rows) {
    double ratio = -1;
    if (row.kpx > 0 && row.best > 0) ratio = row.kpx / row.best;
    char ratioText[64] = "n/a";
    if (ratio > 0) snprintf(ratioText, sizeof ratioText, "%.2f (vs %s)", ratio, row.against.c_str());
    char targetText[32] = "";
    const char *verdict = "";
    if (row.target > 0) {
      snprintf(targetText, sizeof targetText, "≥ %.0f×", row.target);
      verdict = row.kpx < 0 ? "**failed**" : ratio >= row.target ? "met" : "**missed**";
    }
    bool rate = row.higherIsBetter;
    printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", row.step.c_str(), row.unit.c_str(),
           figure(row.kpx, rate).c_str(), figure(row.rdkit, rate).c_str(), figure(row.babel, rate).c_str(), ratioText,
           targetText, verdict);
  }
  for (const Row &row : rows)
    if (!row.note.empty()) printf("\n- %s: %s", row.step.c_str(), row.note.c_str());
  printf("\n");
}

// ---- steps ------------------------------------------------------------------

double rate(size_t count, double seconds) { return seconds > 0 ? count / seconds : -1; }

// kpxchem's figure of a guarded step: the rate, or -1 with the reason noted.
double kpxRate(bool ok, size_t count, double seconds, const std::string &why, std::string &note) {
  if (ok) return rate(count, seconds);
  note += (note.empty() ? "" : "; ") + std::string("kpxchem ") + why;
  return -1;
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
  std::vector<double> kpx, fast;
  std::string why, fastWhy;
  bool kpxOk = guarded(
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
      kpx, why);
  bool fastOk = guarded(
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
      fast, fastWhy);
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
  raw.kpx = kpxRate(kpxOk && kpx.size() == 2, n, kpxOk ? kpx[0] : 0, why, raw.note);
  if (kpxOk && kpx.size() == 2 && kpx[1] > 0) raw.note += "; kpxchem refused " + std::to_string((long)kpx[1]);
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
  quick.kpx = kpxRate(fastOk && fast.size() == 1, n, fastOk ? fast[0] : 0, fastWhy, quick.note);
  return {raw, san, quick};
}

Row canonicalRow(const Toolkits &set) {
  size_t n = set.kpx.size();
  std::vector<double> kpx;
  std::string why;
  bool kpxOk = guarded(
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
      kpx, why);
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
  bool done = kpxOk && kpx.size() == 2;
  row.kpx = kpxRate(done, n, done ? kpx[0] : 0, why, row.note);
  if (done && kpx[1] >= (double)n) row.kpx = -1;
  pickBest(row);
  int kpxFailed = done ? (int)kpx[1] : 0;
  if (kpxFailed || rdFailed || obFailed)
    row.note += "; failed: kpxchem " + std::to_string(kpxFailed) + ", RDKit " + std::to_string(rdFailed) +
                ", Open Babel " + std::to_string(obFailed);
  return row;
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
  std::vector<double> kpx;
  std::string why;
  bool kpxOk = guarded(
      [&] {
        std::vector<double> out(3 + np + np * n, 0.0);
        std::vector<CtTable *> patternCts(np, nullptr);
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
        int refused = 0;
        std::vector<CtTable *> cts = readKpxSet(set.kpx, true, refused);
        std::vector<double> perPattern(np, 1e300);
        bool failed = false;
        out[0] = bestSeconds([&] {
          for (size_t p = 0; p < np && !failed; ++p) {
            auto start = Clock::now();
            for (size_t m = 0; m < n; ++m) {
              if (cts[m] == nullptr) continue;
              DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(patterns[p], cts[m], 1);
              if (hits == nullptr) {
                UTL_ERROR_DUMP(stderr);
                failed = true;
                break;
              }
              out[3 + np + p * n + m] = DB_SRCH2_GET_HIT_COUNT(hits) > 0;
              DB_SRCH2_FREE_HITS(hits);
            }
            perPattern[p] = std::min(perPattern[p], std::chrono::duration<double>(Clock::now() - start).count());
          }
        });
        out[1] = refused;
        out[2] = failed;
        for (size_t p = 0; p < np; ++p) out[3 + p] = perPattern[p];
        return out;
      },
      kpx, why);
  bool kpxDone = kpxOk && kpx.size() == 3 + np + np * n && kpx[2] == 0;
  if (kpxOk && !kpxDone) why = "search failed";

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
  row.kpx = kpxRate(kpxDone, (size_t)searches, kpxDone ? kpx[0] : 0, why, row.note);
  if (kpxDone && kpx[1] > 0) row.note += "; kpxchem refused " + std::to_string((long)kpx[1]) + " molecules";
  pickBest(row);

  printf("\nsubstructure per pattern (molecules with a hit; thousand molecules/s):\n\n");
  printf("| line | pattern | kpxchem | RDKit | Open Babel | agree | kpxchem k/s | RDKit k/s | Open Babel k/s |\n");
  printf("|---:|---|---:|---:|---:|---|---:|---:|---:|\n");
  std::vector<std::string> disagreements;
  for (size_t p = 0; p < np; ++p) {
    auto kpxHit = [&](size_t m) { return kpxDone ? (int)kpx[3 + np + p * n + m] : 0; };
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
      bool same = hitRd[p][m] == hitOb[p][m] && (!kpxDone || kpxHit(m) == hitRd[p][m]);
      if (same) continue;
      if (differ < 5) {
        snprintf(buffer, sizeof buffer, "%s line %zu (kpxchem %s, RDKit %d, Open Babel %d)", differ ? "," : "", m + 1,
                 kpxDone ? std::to_string(kpxHit(m)).c_str() : "-", hitRd[p][m], hitOb[p][m]);
        first += buffer;
      }
      ++differ;
    }
    bool agree = kpxDone && differ == 0;
    if (differ > 0)
      disagreements.push_back("DISAGREEMENT pattern " + std::to_string(p + 1) + " (" + kpxPatterns[p] + " / " +
                              smarts[p] + "): " + std::to_string(differ) + " molecules differ, first:" + first);
    printf("| %zu | `%s` | %s | %ld | %ld | %s | %s | %.0f | %.0f |\n", p + 1, kpxPatterns[p].c_str(),
           kpxDone ? std::to_string(k).c_str() : "failed", r, o, agree ? "yes" : "**NO**",
           kpxDone ? std::to_string((long)(n / kpx[3 + p] / 1000)).c_str() : "-", n / rdPattern[p] / 1000,
           n / obPattern[p] / 1000);
  }
  for (const std::string &line : disagreements) printf("\n%s\n", line.c_str());
  if (!disagreements.empty()) row.note += "; hit counts disagree, see above";
  return row;
}

Row ringRow(const Toolkits &set) {
  size_t n = set.kpx.size();
  std::vector<double> kpx;
  std::string why;
  bool kpxOk = guarded(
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
      kpx, why);
  bool done = kpxOk && kpx.size() == 4 && kpx[2] == 0;
  if (kpxOk && !done) why = "ring perception failed";
  long kpxRings = done ? (long)kpx[1] : -1, rdRings = 0, obRings = 0;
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
  row.kpx = kpxRate(done, n, done ? kpx[0] : 0, why, row.note);
  char buffer[256];
  snprintf(buffer, sizeof buffer,
           "DB_CT_UTL_FIND_RINGS against MolOps::findSSSR and OBMol::GetSSSR, hydrogens as atoms; rings found: "
           "kpxchem %ld, RDKit %ld, Open Babel %ld%s; target against RDKit, Open Babel ratio %.2f",
           kpxRings, rdRings, obRings, kpxRings == rdRings && rdRings == obRings ? "" : " (**DISAGREE**)",
           row.kpx > 0 && row.babel > 0 ? row.kpx / row.babel : 0.0);
  row.note += (row.note.empty() ? "" : "; ") + std::string(buffer);
  if (done && kpx[3] > 0) row.note += "; kpxchem refused " + std::to_string((long)kpx[3]) + " molecules";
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

}  // namespace

int main(int argc, char **argv) {
  RDLog::InitLogs();
  boost::logging::disable_logs("rdApp.*");
  OpenBabel::obErrorLog.StopLogging();
  if (argc == 4 && std::string(argv[1]) == "--memory") return memoryChild(argv[2], argv[3]);

  std::string dir = argc > 1 ? argv[1] : KPX_SHARED_DATA_DIR;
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
  printf("%s, %ld cores (one thread used), best of 3\n", when, sysconf(_SC_NPROCESSORS_ONLN));

  for (const char *name : {"wehi10k", "nci5k"}) {
    std::string kpxPath = dir + "/" + name + ".kpx", smiPath = dir + "/" + name + ".smi";
    Toolkits set;
    set.kpx = readLines(kpxPath);
    set.smiles = readSmiles(smiPath);
    if (set.kpx.empty() || set.kpx.size() != set.smiles.size()) {
      printf("\n%s: cannot read %s and %s as twins, skipped\n", name, kpxPath.c_str(), smiPath.c_str());
      continue;
    }
    std::vector<Row> rows = parseRows(set);
    rows.push_back(canonicalRow(set));
    size_t total = set.kpx.size();
    prepare(set);
    printf("\n%s: %zu molecules; %zu read by both toolkits (refused: RDKit %d, Open Babel %d)\n", name, total,
           set.kpx.size(), set.rdkitFailed, set.babelFailed);
    rows.push_back(substructureRow(set, kpxPatterns, smarts));
    rows.push_back(ringRow(set));
    for (const Row &row : memoryRows(kpxPath, smiPath)) rows.push_back(row);
    printRows(name, rows);
  }
  return 0;
}
