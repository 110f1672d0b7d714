// Fingerprints of a set held row after row, and the plain reference that the
// similarity calls are measured against.
#ifndef KPX_BENCH_PRINTS_H
#define KPX_BENCH_PRINTS_H

#include <stdint.h>
#include <string.h>

#include <vector>

// Fingerprints of one kind, row after row.
struct Prints {
  int bytes = 0;
  std::vector<unsigned char> block;
  std::vector<int> bitCounts;
  const unsigned char *row(size_t r) const { return block.data() + r * (size_t)bytes; }
  size_t rows() const { return bitCounts.size(); }
};

// The reference: a plain loop over 64-bit words with the processor's
// population count. The sum of the Tanimoto similarities of each query row
// against every row.
__attribute__((target("popcnt"))) inline double plainTanimotoSum(const Prints &p, const std::vector<size_t> &queries) {
  double sum = 0.0;
  const size_t words = (size_t)p.bytes / 8;
  for (size_t q : queries) {
    const unsigned char *a = p.row(q);
    for (size_t r = 0; r < p.rows(); ++r) {
      const unsigned char *b = p.row(r);
      int c = 0;
      for (size_t w = 0; w < words; ++w) {
        uint64_t x, y;
        memcpy(&x, a + w * 8, 8);
        memcpy(&y, b + w * 8, 8);
        c += __builtin_popcountll(x & y);
      }
      for (size_t i = words * 8; i < (size_t)p.bytes; ++i) c += __builtin_popcount(a[i] & b[i]);
      int denominator = p.bitCounts[q] + p.bitCounts[r] - c;
      sum += denominator == 0 ? 0.0 : (double)c / denominator;
    }
  }
  return sum;
}

#endif
