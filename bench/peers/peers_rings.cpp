// 4. Ring perception.
#include <GraphMol/MolOps.h>

#include "peers.h"

namespace peers {

// Counts and times smallest-ring perception on structures read beforehand, so parsing stays out of
// the timings. kpxchem reads its own tables inside the forked step; the toolkits work on the
// molecules already held in the set. Each timed pass first discards the rings found earlier, and
// the three totals are compared in the row's note.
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
              // Not reset between passes: one structure failing in any pass makes the whole step
              // count as failed below.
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
      // GetSSSR returns the stored rings while these flags are set, so without clearing them later
      // passes would time a lookup.
      mol->UnsetFlag(OB_SSSR_MOL | OB_RINGFLAGS_MOL);
      obRings += mol->GetSSSR().size();
    }
  });
  Row row{"4. ring perception", "mol/s", -1, rate(n, rd), rate(n, ob), true, 2, "RDKit", rate(n, rd), ""};
  takeRate(row, kpx, n);
  char buffer[256];
  // The totals must all be equal: 120, 120 and 118 would add the disagreement mark. The ratio
  // prints as 0.00 when either rate is not positive, which also avoids dividing by zero.
  snprintf(buffer, sizeof buffer,
           "DB_CT_UTL_FIND_RINGS against MolOps::findSSSR and OBMol::GetSSSR, hydrogens as atoms; rings found: "
           "kpxchem %ld, RDKit %ld, Open Babel %ld%s; target against RDKit, Open Babel ratio %.2f",
           kpxRings, rdRings, obRings, kpxRings == rdRings && rdRings == obRings ? "" : " (**DISAGREE**)",
           row.kpx > 0 && row.babel > 0 ? row.kpx / row.babel : 0.0);
  row.note += (row.note.empty() ? "" : "; ") + std::string(buffer);
  if (kpx.done && kpx[3] > 0) row.note += "; kpxchem refused " + std::to_string((long)kpx[3]) + " molecules";
  return row;
}

}  // namespace peers
