// 12. Common substructure of consecutive pairs.
#include <stdio.h>

#include <GraphMol/FMCS/FMCS.h>

#include "peers.h"

namespace peers {

// Common substructure of each pair of consecutive molecules: DB_CT_MCS as
// bench_mcs calls it (one result, heavy atoms, elements and bond types as
// written, no ring or charge conditions, a 10 s limit) against FindMCS with
// the settings of the same definition: elements, exact bond orders (an
// aromatic bond matches only an aromatic one), no ring, valence, charge or
// chirality conditions, and a 10 s timeout a pair. One round each: a pair
// that runs into its limit would make three rounds too long. The one
// difference left: kpxchem's query holds every bond between its atoms, so a
// ring's atoms come with the ring's closing bond, while FindMCS may keep a
// ring open; no FindMCS setting asks for that (ring-matches-ring keeps the
// open ring, complete rings only drops partial rings as well).
Row mcsRow(const std::string &kpxPath, const std::string &smiPath) {
  std::vector<std::string> texts = readLines(kpxPath), smiles = readSmiles(smiPath);
  if (texts.size() < 2 || texts.size() != smiles.size())
    return unreadRow("12. common substructure", "pairs/s", 1, kpxPath + " and " + smiPath + " as twins");
  size_t pairs = texts.size() - 1;
  const int limitSeconds = 10;
  // The child's numbers: seconds, failed, refused, timeouts, then the atoms
  // of each pair's result (-1 when there is none).
  KpxStep kpx = forkedStep(
      [&] {
        int refused = 0;
        std::vector<CtTable *> cts = readKpxSet(texts, false, refused);
        std::vector<double> out(4 + pairs, -1.0);
        int failed = 0, before = 0, after = 0, runs = 0;
        before = MCS_GET_NUM_TIMEOUTS(&runs);
        out[0] = secondsOf([&] {
          for (size_t i = 0; i < pairs; ++i) {
            if (cts[i] == nullptr || cts[i + 1] == nullptr) continue;
            CtTable *pair[2] = {cts[i], cts[i + 1]};
            int count = 0, hits = 0, examined = 0;
            CtTable **results = nullptr;
            if (!DB_CT_MCS(2, pair, 1, 0, 0, 0, 0, 0, 0, 0, limitSeconds, 0, &count, &results, nullptr, &hits,
                           &examined, 0)) {
              UTL_ERROR_CLEAR();
              ++failed;
            } else if (count > 0) {
              out[4 + i] = results[0]->atomCount;
            }
            for (int k = 0; k < count; ++k) DB_CT_DELETE_CT(results[k]);
            UTL_DMEM_FREE(results, __FILE__, __LINE__);
          }
        });
        after = MCS_GET_NUM_TIMEOUTS(&runs);
        out[1] = failed;
        out[2] = refused;
        out[3] = after - before;
        return out;
      },
      4 + pairs, 3600);

  std::vector<RDKit::ROMOL_SPTR> rdMols;
  for (const std::string &text : smiles) rdMols.emplace_back(readRdkit(text, true));
  RDKit::MCSParameters params;
  params.AtomTyper = RDKit::MCSAtomCompareElements;
  params.BondTyper = RDKit::MCSBondCompareOrderExact;
  params.Timeout = limitSeconds;
  std::vector<long> rdAtoms(pairs, -1);
  long rdTimeouts = 0;
  double rd = secondsOf([&] {
    for (size_t i = 0; i < pairs; ++i) {
      if (rdMols[i] == nullptr || rdMols[i + 1] == nullptr) continue;
      RDKit::MCSResult result = RDKit::findMCS({rdMols[i], rdMols[i + 1]}, &params);
      rdAtoms[i] = result.NumAtoms;
      rdTimeouts += result.Canceled;
    }
  });

  Row row{"12. common substructure", "pairs/s", -1, rate(pairs, rd), kNotRun, true, 1, "RDKit", rate(pairs, rd), ""};
  takeRate(row, kpx, pairs);
  long both = 0, same = 0, oursLarger = 0, kpxSum = 0, rdSum = 0;
  if (kpx.done)
    for (size_t i = 0; i < pairs; ++i) {
      const long ours = (long)kpx[4 + i];
      if (ours < 0 || rdAtoms[i] < 0) continue;
      ++both;
      kpxSum += ours;
      rdSum += rdAtoms[i];
      same += ours == rdAtoms[i];
      oursLarger += ours > rdAtoms[i];
    }
  char buffer[800];
  snprintf(buffer, sizeof buffer,
           "DB_CT_MCS (maxResults 1, heavy atoms, atom, bond and ring modes 0, time limit %d s) against FindMCS "
           "(AtomCompareElements, BondCompareOrderExact, no ring, valence, charge or chirality matching, bonds "
           "maximised, timeout %d s; a kpxchem query keeps every bond between its atoms, a FindMCS part may leave a "
           "ring open), one round, %zu consecutive pairs; of the %ld pairs with a result on both "
           "sides: mean atoms kpxchem %.2f, RDKit %.2f, the same atom count in %ld, kpxchem larger in %ld, "
           "smaller in %ld; timeouts: kpxchem %ld, RDKit %ld; at least as many atoms per pair on average: %s",
           limitSeconds, limitSeconds, pairs, both, both ? (double)kpxSum / both : 0.0,
           both ? (double)rdSum / both : 0.0, same, oursLarger, both - same - oursLarger, kpx.done ? (long)kpx[3] : -1L,
           rdTimeouts, kpx.done && kpxSum >= rdSum ? "yes" : "**no**");
  row.note += (row.note.empty() ? "" : "; ") + std::string(buffer);
  if (kpx.done) noteFailures(row, kpx[1], kpx[2]);
  return row;
}

}  // namespace peers
