// 8. Hydrogens: stripping them and filling them in.
#include <stdio.h>

#include <GraphMol/MolOps.h>

#include "peers.h"

namespace peers {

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
  // DeleteHydrogens strips in place; the others make a stripped copy, so its
  // copy is timed with it.
  double obStrip = bestSeconds([&] {
    for (const auto &mol : set.babel) {
      OpenBabel::OBMol copy(*mol);
      copy.DeleteHydrogens();
    }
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
            "OBMol::DeleteHydrogens of a copy (the copy timed, as the others make one), from the molecules with "
            "hydrogens as atoms"};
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

}  // namespace peers
