// 14. Molecular holograms against the branched-subgraph fingerprint.
#include <DataStructs/ExplicitBitVect.h>
#include <GraphMol/Fingerprints/Fingerprints.h>

#include "peers.h"

namespace peers {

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

}  // namespace peers
