// 7. Kekulé forms and aromaticity normalisation.
#include <stdio.h>

#include <GraphMol/MolOps.h>

#include <openbabel/bond.h>
#include <openbabel/kekulize.h>

#include "peers.h"

namespace peers {

// Each side works on structures renewed before every round and outside the timer, because
// kekulising changes them in place.
Row kekuleRow(const Toolkits &set) {
  size_t n = set.kpx.size();
  KpxStep kpx = forkedStep(
      [&] {
        int refused = 0, failed = 0;
        std::vector<CtTable *> cts;
        double seconds =
            bestSeconds([&] { rereadKpx(set.kpx, cts, refused); },
                        [&] { failed = failuresOver(cts, [&](size_t m) { return DB_CT_KEKULE(cts[m]); }); });
        // The order is a contract with the code below: takeRate reads the seconds at 0, and kpx[1]
        // and kpx[2] are the failed and refused counts.
        return std::vector<double>{seconds, (double)failed, (double)refused};
      },
      3);

  std::vector<std::unique_ptr<RDKit::RWMol>> rdMols = rdkitAsRead(set), rdCopies;
  int rdFailed = 0;
  double rd = bestSeconds(copying(rdMols, rdCopies), [&] {
    // Reset in every round, so the note gives the failures of one pass and not their sum over the
    // rounds.
    rdFailed = 0;
    for (const auto &mol : rdCopies) {
      try {
        // Kekulize throws when it finds no valid form. Catching it for each molecule lets the
        // timed loop go on to the rest.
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
  // One count for each molecule, in the order of obMols, taken before the loop below changes any
  // bond order; taken later, it would miss the double bonds of the aromatic rings.
  std::vector<int> obDoubles;
  auto doubleBonds = [](OpenBabel::OBMol &mol) {
    int count = 0;
    for (OpenBabel::OBBondIterator it = mol.BeginBonds(); it != mol.EndBonds(); ++it)
      count += (*it)->GetBondOrder() == 2;
    return count;
  };
  // Styrene, for example, is read with four double bonds. Its six ring bonds become single and the
  // vinyl bond stays double, so a copy succeeds when kekulising brings the count from one back to
  // four.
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
  // The count from the timed loop is discarded and the outcome judged by the double bonds, on the
  // copies left by the last round.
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
  // A dash stands for kpxchem's count when the child handed back nothing usable, since kpx[1]
  // would not exist then.
  row.note += "; failed: kpxchem " + (kpx.done ? std::to_string((long)kpx[1]) : std::string("-")) + ", RDKit " +
              std::to_string(rdFailed) + ", Open Babel " + std::to_string(obFailed);
  // The failures are already in the note, so 0 is passed and only refused structures can bring the
  // extra text.
  if (kpx.done) noteFailures(row, 0, kpx[2]);
  return row;
}

// Aromaticity normalisation of the Kekulé twins of the set (the lines of
// kekulePath that match the set's molecules).
Row aromaticityRow(const Toolkits &set, const std::string &kekulePath) {
  // set.lines holds indices from before prepare() filtered the set, so they fit the unfiltered
  // twin file: with lines {0, 2}, the first and third twins are taken.
  std::vector<std::string> all = readLines(kekulePath), kekule;
  for (size_t line : set.lines)
    if (line < all.size()) kekule.push_back(all[line]);
  size_t n = set.kpx.size();
  // A missing or short file leaves fewer twins than molecules. Going on would compare different
  // structures, so the row is given up.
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
                                         // Starting from zero keeps the sum defined even if a
                                         // failing call leaves the count untouched.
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
  // The second argument clears the aromatic flags as well, so setAromaticity has to find them
  // anew. It is done once on the originals, outside the timer, and the copies inherit it.
  for (const auto &mol : rdMols) RDKit::MolOps::Kekulize(*mol, true);
  long rdAromatic = 0;
  double rd = bestSeconds(copying(rdMols, rdCopies), [&] {
    for (const auto &mol : rdCopies) RDKit::MolOps::setAromaticity(*mol);
  });
  // Counted after the timing on the last round's copies, so the walk over the bonds costs RDKit
  // nothing.
  for (const auto &mol : rdCopies)
    for (const RDKit::Bond *bond : mol->bonds()) rdAromatic += bond->getIsAromatic();

  // Open Babel takes no part in this row, so RDKit is entered directly as the reference and
  // pickBest is not called.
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

}  // namespace peers
