// A database of screens for the bit-screen index tests: molecule m (from 1)
// has bit r (from 0) when has(m, r), and fill() hands its rows to an index.
#ifndef KPX_TESTS_SCREENS_BITS_DATABASE_H
#define KPX_TESTS_SCREENS_BITS_DATABASE_H

#include <stdint.h>

#include <vector>

namespace kpxtest {

struct BitsDatabase {
  int molecules = 0;
  int rows = 0;
  std::vector<std::vector<bool>> bits;  // [m - 1][r]; empty: synthetic bits
  int fills = 0;
  int failAfter = -1;  // fills that succeed before the next fails; -1 never
  bool has(int m, int r) const {
    if (!bits.empty()) return bits[(size_t)m - 1][(size_t)r];
    uint64_t x = (uint64_t)m * 0x9E3779B97F4A7C15ull ^ (uint64_t)(r + 1) * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    return (x >> 40) % 3 != 0;
  }
};

inline int fillFromDatabase(void *data, int row, int first, int last, unsigned int *bits) {
  BitsDatabase &db = *static_cast<BitsDatabase *>(data);
  if (db.failAfter == 0) return 0;
  if (db.failAfter > 0) --db.failAfter;
  ++db.fills;
  for (int m = first; m <= last && m <= db.molecules; ++m) {
    if (!db.has(m, row - 1)) continue;
    int p = m - first;
    bits[p / 32] |= 1u << (31 - p % 32);
  }
  return 1;
}

// A query (or a 3D query's bit string) of rows bits with the listed bits set.
inline std::vector<unsigned int> bitsQueryOf(int rows, const std::vector<int> &set) {
  std::vector<unsigned int> words((size_t)(rows + 31) / 32, 0);
  for (int r : set) words[(size_t)r / 32] |= 1u << (31 - r % 32);
  return words;
}

inline std::vector<int> hitsOf(int count, const int *hits) {
  return count > 0 ? std::vector<int>(hits, hits + count) : std::vector<int>{};
}

}  // namespace kpxtest

#endif
