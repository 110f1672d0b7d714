// 6. SMILES writing, non-canonical and canonical.
#include <GraphMol/SmilesParse/SmilesWrite.h>

#include "peers.h"

namespace peers {

namespace {

// RDKit's canonical SMILES of a SMILES text, "" when it does not read.
std::string rdkitCanonical(const std::string &smiles) {
  // Both sides of the read-back check go through this same parse and canonical writer, so two
  // SMILES that order the atoms differently can be compared as plain strings.
  std::unique_ptr<RDKit::RWMol> mol(readRdkit(smiles, true));
  return mol == nullptr ? "" : RDKit::MolToSmiles(*mol);
}

// The child hands everything back as doubles, so each line number is cast to a whole number before
// printing: {3, 17} becomes "3, 17", and an empty list gives "".
std::string lineList(const std::vector<double> &lines) {
  std::string text;
  for (double line : lines) text += (text.empty() ? "" : ", ") + std::to_string((long)line);
  return text;
}

}  // namespace

// Non-canonical SMILES (each toolkit's atom order as held) and canonical
// SMILES (kpxchem: the canonical numbering, then the same writer, on fresh
// copies each round since the numbering reorders the CT).
std::vector<Row> smilesRows(const Toolkits &set) {
  size_t n = set.kpx.size();
  // Returns how many molecules could not be written. Null entries are molecules that were refused
  // on reading; they are skipped here because the refused count already covers them.
  auto writeAll = [](const std::vector<CtTable *> &cts, bool canonical) {
    int failed = 0;
    for (CtTable *ct : cts) {
      if (ct == nullptr) continue;
      // In canonical mode the writer runs only after DB_CT_UNIQ succeeds, so a failed numbering
      // counts as a failed molecule instead of yielding text in the old atom order.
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
        // The count is assigned, not added, so repeated timing rounds do not inflate it.
        double seconds = bestSeconds([&] { failed = writeAll(cts, false); });
        std::vector<double> out{seconds, (double)failed, (double)refused, 0};
        // The texts are generated again here, outside the timer, so that RDKit's parsing does not
        // count towards the writing time. Index m must mean the same molecule in cts, set.smiles
        // and set.lines.
        for (size_t m = 0; m < n; ++m) {
          char *text = cts[m] != nullptr ? DB_CT_SMILES_GENERATE(cts[m], 1) : nullptr;
          if (text == nullptr) UTL_ERROR_CLEAR();
          std::string ours = text != nullptr ? rdkitCanonical(text) : "";
          UTL_DMEM_FREE(text, __FILE__, __LINE__);
          // The empty check matters: two texts that RDKit cannot read would both give "" and
          // otherwise pass as a match.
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
        // The set is reread before writing because the numbering changes the CTs in place; without
        // it a later round would start from CTs that are already renumbered.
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
    // The share is taken of the whole set, so refused molecules and failed writes lower it too.
    row.note += "; RDKit reads " + std::to_string((long)kpx[3]) + " of " + std::to_string(n) +
                " kpxchem texts back to the twin's canonical SMILES";
    // Anything past the fourth number is a mismatch line.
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

}  // namespace peers
