// 16. Similarity: every molecule of the set against the set.
#include <stdio.h>
#include <unistd.h>

#include <cmath>

#include <DataStructs/BitOps.h>
#include <DataStructs/ExplicitBitVect.h>

#include "peers.h"

namespace peers {

// Every molecule of the set against the set, Tanimoto over the 2D screens
// (608 bits): BIT2_SIM_CALCSIM with a cut-off of 0 (every pair computed)
// against RDKit's bulk similarity on the same bits as ExplicitBitVects, and
// the plain popcount loop over the same prints.
std::vector<Row> similarityRows(const Prints &prints) {
  const size_t n = prints.rows();
  const double pairs = (double)n * n;
  // The child's numbers: seconds of the library and of the plain loop, and
  // the two sums of similarities.
  KpxStep kpx = forkedStep(
      [&] {
        std::vector<Bit2Fingerprint> fps(n);
        for (size_t r = 0; r < n; ++r)
          fps[r] = Bit2Fingerprint{const_cast<unsigned char *>(prints.row(r)), prints.bytes, prints.bitCounts[r]};
        double librarySum = 0.0, loopSum = 0.0;
        double library = bestSeconds([&] {
          librarySum = 0.0;
          for (const Bit2Fingerprint &query : fps) {
            Bit2SimContext *context = BIT2_SIM_NEWCONTEXT(TANIMOTO, &query, 0.0, nullptr, nullptr);
            if (context == nullptr) _exit(4);
            for (const Bit2Fingerprint &candidate : fps) librarySum += BIT2_SIM_CALCSIM(context, &candidate);
            BIT2_SIM_DELETECONTEXT(context);
          }
        });
        std::vector<size_t> queries(n);
        for (size_t q = 0; q < n; ++q) queries[q] = q;
        double loop = bestSeconds([&] { loopSum = plainTanimotoSum(prints, queries); });
        return std::vector<double>{library, loop, librarySum, loopSum};
      },
      4);
  // RDKit gets the same bits, outside the timer. Its bulk similarity is a
  // call of its Python layer; in C++ it is TanimotoSimilarity over the list,
  // which is what that call runs.
  std::vector<std::unique_ptr<ExplicitBitVect>> vects;
  for (size_t r = 0; r < n; ++r) {
    auto vect = std::make_unique<ExplicitBitVect>((unsigned int)prints.bytes * 8);
    for (int b = 0; b < prints.bytes * 8; ++b)
      if (prints.row(r)[b / 8] & (0x80u >> (b % 8))) vect->setBit((unsigned int)b);
    vects.push_back(std::move(vect));
  }
  double rdSum = 0.0;
  double rd = bestSeconds([&] {
    rdSum = 0.0;
    for (const auto &query : vects)
      for (const auto &candidate : vects) rdSum += TanimotoSimilarity(*query, *candidate);
  });
  Row library{"16. similarity, every molecule against the set", "pairs/s", -1, rate((size_t)pairs, rd), kNotRun,
              true, 0.8, "plain popcount loop", -1, ""};
  Row loop{"16. similarity, plain popcount loop", "pairs/s", -1, rate((size_t)pairs, rd), kNotRun, true, 0, "RDKit",
           rate((size_t)pairs, rd), ""};
  takeRate(library, kpx, (size_t)pairs, 0);
  takeRate(loop, kpx, (size_t)pairs, 1);
  library.best = loop.kpx;
  char buffer[400];
  snprintf(buffer, sizeof buffer,
           "%zu × %zu pairs of %d-bit 2D screens: BIT2_SIM_CALCSIM (TANIMOTO, cut-off 0) against the plain popcount "
           "loop (the ratio) and TanimotoSimilarity over the list, what RDKit's BulkTanimotoSimilarity runs (RDKit "
           "column), on the same bits; sums of the similarities: kpxchem %.6g, loop %.6g, RDKit %.6g",
           n, n, prints.bytes * 8, kpx.done ? kpx[2] : -1.0, kpx.done ? kpx[3] : -1.0, rdSum);
  library.note += (library.note.empty() ? "" : "; ") + std::string(buffer);
  if (kpx.done && (std::fabs(kpx[2] - rdSum) > 1e-6 * pairs || std::fabs(kpx[3] - rdSum) > 1e-6 * pairs))
    library.note += "; **the sums differ**";
  loop.note = "the reference loop (not a library call) beside RDKit";
  return {library, loop};
}

}  // namespace peers
