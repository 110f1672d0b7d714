// 13. Atom-pair fingerprints.
#include <stdlib.h>

#include <GraphMol/Fingerprints/AtomPairs.h>

#include "peers.h"

namespace peers {

// Atom-pair fingerprints of the set: kpxchem with bench/atom_pairs.def
// (element and aromatic types, 11 bond-distance bins) against RDKit's
// hashed atom-pair fingerprint (2,048 bits). kpxchem's pairs leave the
// hydrogens out, so RDKit gets the hydrogen-free molecules as read (made
// outside the timer): both count pairs of the same heavy atoms.
Row atomPairRow(const Toolkits &set) {
  size_t n = set.kpx.size();
  std::vector<std::unique_ptr<RDKit::RWMol>> heavy = rdkitAsRead(set);
  double rd = bestSeconds([&] {
    for (const std::unique_ptr<RDKit::RWMol> &mol : heavy)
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
          "BITS_AP_CT_COMPUTE_FP_DEF against AtomPairs::getHashedAtomPairFingerprintAsBitVect of the "
          "hydrogen-free molecules"};
  takeRate(row, kpx, n);
  if (kpx.done) noteFailures(row, kpx[1], kpx[2]);
  return row;
}

}  // namespace peers
