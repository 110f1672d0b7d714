// 10. Formula and molecular weight.
#include <stdio.h>

#include <cmath>

#include <GraphMol/Descriptors/MolDescriptors.h>

#include "peers.h"

namespace peers {

namespace {

// The tolerance is absolute, not relative: 180.160 and 180.165 agree, 180.160 and 180.180 do not.
// The -1 that marks a weight never computed agrees with no real weight.
bool sameWeight(double a, double b) { return std::fabs(a - b) <= 0.01; }

}  // namespace

// The order matters: RDKit and Open Babel fill their vectors before the fork, so the child
// inherits them and compares its own results there. Only numbers can come back from the child,
// hence counts of agreement instead of the texts. Forking earlier would compare against empty
// strings and zero weights.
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
  // Dropping the cached formulas is passed as the set-up, so it happens before each run but stays
  // outside the measured time.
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
        // A molecule that was read but whose calculation fails keeps -1 here and, if it never
        // succeeded, an empty formula, so it counts as a disagreement below.
        std::vector<double> weight(n, -1);
        double seconds = bestSeconds([&] {
          // The callback can use cts[m] unchecked because failuresOver visits only the CTs that
          // were read. Returning false counts the molecule once, whichever of the two calls
          // failed.
          failed = failuresOver(cts, [&](size_t m) {
            char *text = nullptr;
            if (!DB_CT_CHEM_FORMULA(cts[m], &text) || !DB_CT_CHEM_WEIGHT(cts[m], &weight[m])) return false;
            formula[m] = text;
            return true;
          });
        });
        // Slots 3 to 6 are tallies, formula then weight for RDKit, then the same for Open Babel;
        // each comparison below adds 1 or 0.
        std::vector<double> out{seconds, (double)failed, (double)refused, 0, 0, 0, 0};
        bool shown = false;
        for (size_t m = 0; m < n; ++m) {
          // Refused molecules add to no tally, yet the note still gives agreement out of n: with n
          // = 100 and 2 refused, at most 98 can agree.
          if (cts[m] == nullptr) continue;
          out[3] += formula[m] == rdFormula[m];
          out[4] += sameWeight(weight[m], rdWeight[m]);
          out[5] += formula[m] == obFormula[m];
          out[6] += sameWeight(weight[m], obWeight[m]);
          // Only the first mismatch is printed, to keep stderr short. It is located through
          // set.lines, because the index m no longer matches the file's line once molecules have
          // been left out of the set.
          if (!shown && (formula[m] != rdFormula[m] || !sameWeight(weight[m], rdWeight[m]))) {
            fprintf(stderr, "formula/weight: first difference with RDKit, line %zu: kpxchem %s %.3f, RDKit %s %.3f\n",
                    set.lines[m] + 1, formula[m].c_str(), weight[m], rdFormula[m].c_str(), rdWeight[m]);
            shown = true;
          }
        }
        return out;
      },
      7);

  // Agreement between the two toolkits needs nothing from the child, so it is counted here and is
  // reported even when the kpxchem step fails.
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
  // A count of -1 means the child handed back no results, which keeps that case apart from a true
  // 0, where nothing agreed.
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
  // Works like formulaRow, with the toolkits' weights computed before the fork for the child to
  // compare against, but times the weight calls alone.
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
        // Unread molecules keep -1, and the tally loop passes over them.
        std::vector<double> weight(n, -1);
        double seconds = bestSeconds([&] {
          for (size_t m = 0; m < n; ++m)
            if (cts[m] != nullptr) weight[m] = DB_CT_GET_MOL_WEIGHT(cts[m]);
        });
        // The constant 0 holds the failures slot, so that refused stays at index 2, where the
        // noteFailures call at the end expects it.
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

}  // namespace peers
