// 13. Scale: parse, canonical text, rings and search time over the size
// ladders of generated structures, and the heap each side holds per atom;
// Kekulé forms over the aromatic ladders (graphene flakes, poly-phenylenes).
#include <malloc.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <utility>

#include <GraphMol/FileParsers/FileParsers.h>
#include <GraphMol/MolOps.h>
#include <GraphMol/SmilesParse/SmilesParse.h>
#include <GraphMol/SmilesParse/SmilesWrite.h>
#include <GraphMol/Substruct/SubstructMatch.h>

#include <openbabel/atom.h>
#include <openbabel/bond.h>
#include <openbabel/kekulize.h>
#include <openbabel/parsmart.h>

#include "peers.h"
#include "size_ladders.h"

namespace peers {

namespace {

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
  double matchExponentTarget = 0;    // 0: none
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

// ---- Kekule forms over the aromatic ladders ----------------------------------

// Each side's Kekule form of one size, on a copy made outside the timer:
// kpxchem from the aromatic KPX text (DB_CT_KEKULE), RDKit from its own
// aromaticity of the Kekule molfile (Kekulize), Open Babel from the Kekule
// molfile with its aromatic bonds made single (OBKekulize, as in the set's
// row). The child's numbers: seconds (-1 failed), atoms held.
std::vector<double> kekuleKpx(const std::string &kpx) {
  CtTable *ct = nullptr;
  bool failed = false;
  double seconds = bestSeconds(
      [&] {
        DB_CT_DELETE_CT(ct);
        ct = readKpx(kpx);
      },
      [&] { failed = failed || ct == nullptr || !DB_CT_KEKULE(ct); });
  std::vector<double> out{failed ? -1.0 : seconds, ct != nullptr ? (double)ct->atomCount : 0.0};
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(ct);
  return out;
}

std::vector<double> kekuleRdkit(const std::string &molfile) {
  std::unique_ptr<RDKit::RWMol> mol(readRdkitMolfile(molfile, true)), copy;
  if (mol == nullptr) return {-1.0, 0.0};
  bool failed = false;
  double seconds = bestSeconds([&] { copy.reset(new RDKit::RWMol(*mol)); },
                               [&] {
                                 try {
                                   RDKit::MolOps::Kekulize(*copy);
                                 } catch (const std::exception &) {
                                   failed = true;
                                 }
                               });
  return {failed ? -1.0 : seconds, (double)mol->getNumAtoms()};
}

std::vector<double> kekuleBabel(const std::string &molfile) {
  OpenBabel::OBConversion conversion;
  conversion.SetInFormat("mol");
  OpenBabel::OBMol mol;
  if (!conversion.ReadString(&mol, molfile) || mol.NumAtoms() == 0) return {-1.0, 0.0};
  int doubles = 0;
  for (OpenBabel::OBBondIterator it = mol.BeginBonds(); it != mol.EndBonds(); ++it) doubles += (*it)->GetBondOrder() == 2;
  for (OpenBabel::OBBondIterator it = mol.BeginBonds(); it != mol.EndBonds(); ++it)
    if ((*it)->IsAromatic()) (*it)->SetBondOrder(1);
  std::unique_ptr<OpenBabel::OBMol> copy;
  bool failed = false;
  double seconds = bestSeconds([&] { copy.reset(new OpenBabel::OBMol(mol)); },
                               [&] { failed = failed || !OpenBabel::OBKekulize(copy.get()); });
  int after = 0;
  for (OpenBabel::OBBondIterator it = copy->BeginBonds(); it != copy->EndBonds(); ++it)
    after += (*it)->GetBondOrder() == 2;
  return {failed || after != doubles ? -1.0 : seconds, (double)mol.NumAtoms()};
}

struct KekuleLadder {
  const char *name;
  kpxgen::Graph (*aromatic)(int);
  kpxgen::Graph (*kekule)(int);
  std::vector<int> sizes;
};

// The Kekule ladders' timings as table rows and their growth exponents as
// summary lines.
void kekuleLadders(std::vector<std::string> &summary) {
  const KekuleLadder ladders[] = {
      {"graphene", kpxgen::grapheneFlake, kpxgen::grapheneFlakeKekule, {2, 4, 7, 13, 22}},
      {"poly-phenylene", kpxgen::polyPhenylene, kpxgen::polyPhenyleneKekule, {1, 4, 16, 64, 256, 1024}},
  };
  printf("\n| ladder | atoms | side | Kekulé form |\n|---|---:|---|---:|\n");
  for (const KekuleLadder &ladder : ladders) {
    std::array<std::vector<std::pair<int, double>>, kScaleSides> points;
    std::array<bool, kScaleSides> asked{true, true, true};
    int largest = 0;
    for (int size : ladder.sizes) {
      kpxgen::Graph g = ladder.aromatic(size);
      CtTable *aromatic = kpxgen::toTable(g), *kekule = kpxgen::toTable(ladder.kekule(size));
      char *text = aromatic != nullptr ? DB_CT_KPX_GENERATE(aromatic) : nullptr;
      std::string kpx = text != nullptr ? text : "", molfile = kekule != nullptr ? molfileOf(kekule) : "";
      UTL_DMEM_FREE(text, __FILE__, __LINE__);
      DB_CT_DELETE_CT(aromatic);
      DB_CT_DELETE_CT(kekule);
      UTL_ERROR_CLEAR();
      if (kpx.empty() || molfile.empty()) {
        printf("| %s | %d | all | cannot write the generated structure |\n", ladder.name, g.size());
        continue;
      }
      largest = std::max(largest, g.size());
      for (int side = 0; side < kScaleSides; ++side) {
        std::string cell = "-";
        if (asked[(size_t)side]) {
          KpxStep run = forkedStep(
              [&] {
                return side == ScaleKpx     ? kekuleKpx(kpx)
                       : side == ScaleRdkit ? kekuleRdkit(molfile)
                                            : kekuleBabel(molfile);
              },
              2, kScaleCpuSeconds);
          double t = run.done ? run[0] : -1;
          if (t >= 0) points[(size_t)side].push_back({g.size(), t});
          if (t < 0 || t > kScaleSkipAfter) asked[(size_t)side] = false;
          bool overLimit = run.why == "crashed: Killed" || run.why == "crashed: CPU time limit exceeded";
          cell = run.done    ? (t < 0 ? "failed" : secondsText(t))
                 : overLimit ? "> " + std::to_string((long)kScaleCpuSeconds) + " s CPU"
                             : run.why;
        }
        printf("| %s | %d | %s | %s |\n", ladder.name, g.size(), kScaleSideNames[side], cell.c_str());
        fflush(stdout);
      }
    }
    auto exponent = [&](int side) {
      const auto &p = points[(size_t)side];
      if (p.size() < 2) return std::string("-");
      char buffer[48];
      snprintf(buffer, sizeof buffer, "%.2f (%d)", kpxgen::growthExponent(p), p.back().first);
      return std::string(buffer);
    };
    const auto &own = points[ScaleKpx];
    bool met = own.size() >= 2 && own.back().first == largest && kpxgen::growthExponent(own) <= 1.3;
    summary.push_back(std::string("| ") + ladder.name + " | 13. scale, Kekulé forms | growth exponent (up to atoms) | " +
                      exponent(ScaleKpx) + " | " + exponent(ScaleRdkit) + " | " + exponent(ScaleBabel) +
                      " | | ≤ 1.3 | " + (met ? "met" : "**missed**") + " |");
  }
}

}  // namespace

// Growth exponents and memory per held atom of each side over each ladder,
// with the time of every size; returns the summary rows as table lines.
std::vector<std::string> scaleRows() {
  // The aromaticity rules that perceive the Kekule forms name Markush groups.
  if (!DB_CT_UTL_INIT_MARKUSH_DEFS()) UTL_ERROR_CLEAR();
  const ScaleLadder ladders[] = {
      // 4,000 carbons: 12,002 atoms with the hydrogens.
      {"alkane", kpxgen::alkane, {33, 100, 333, 1000, 4000}, "CC", "[#6]-[#6]", nullptr, 0.5},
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
      } else if (step == ScaleMatch && ladder.matchExponentTarget > 0) {
        // The hit comes at once: the time should hardly grow with the size.
        const auto &p = points[ScaleKpx][ScaleMatch];
        bool met = p.size() >= 2 && p.back().first == largest &&
                   kpxgen::growthExponent(p) <= ladder.matchExponentTarget;
        char target[32];
        snprintf(target, sizeof target, "≤ %.1f | ", ladder.matchExponentTarget);
        line += std::string(target) + (met ? "met" : "**missed**") + " |";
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
  kekuleLadders(summary);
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

}  // namespace peers
