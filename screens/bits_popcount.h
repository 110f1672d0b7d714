// Bit counting for the screens folder: the one place that counts set bits of
// byte strings (bits_utl.cpp). Every count here gives the same number as a
// byte-by-byte count would; the work is done eight bytes at a time with the
// processor's population count where it has one (chosen once, at load time),
// the tail of a string of eight bytes or more by one more overlapping word,
// of a shorter one byte by byte. The byte strings need no alignment and the bit order
// inside a byte does not matter to a count.
#ifndef KPX_SCREENS_BITS_POPCOUNT_H
#define KPX_SCREENS_BITS_POPCOUNT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// The counting loop, eight bytes at a time (four words a turn while they
// last); combine(x, y) gives the word whose bits are counted (AND, OR, XOR,
// or x alone for a single string).
template <class Combine>
inline int dbBitsCountCombined(const unsigned char *a, const unsigned char *b, size_t n, Combine combine) {
  unsigned long long total = 0;
  size_t i = 0;
  auto countAt = [a, b, &combine](size_t at) {
    uint64_t x, y;
    memcpy(&x, a + at, 8);
    memcpy(&y, b + at, 8);
    return (unsigned long long)__builtin_popcountll(combine(x, y));
  };
  for (; i + 32 <= n; i += 32) total += countAt(i) + countAt(i + 8) + countAt(i + 16) + countAt(i + 24);
  for (; i + 8 <= n; i += 8) total += countAt(i);
  const size_t tail = n - i;
  if (tail != 0 && n >= 8) {
    // The last eight bytes again, keeping the tail's: one count in place of up to seven.
    uint64_t x, y;
    memcpy(&x, a + n - 8, 8);
    memcpy(&y, b + n - 8, 8);
    uint64_t word = combine(x, y);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word &= (1ull << (8 * tail)) - 1;
#else
    word >>= 8 * (8 - tail);
#endif
    return (int)(total + (unsigned long long)__builtin_popcountll(word));
  }
  for (; i < n; ++i) total += (unsigned long long)__builtin_popcount(combine(a[i], b[i]) & 0xFFu);
  return (int)total;
}

// The helpers (and measures that count inline) are built twice, with and without the processor's population
// count instruction; the loader picks the one the processor can run.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KPX_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#define KPX_POPCOUNT_CLONED 1
#else
#define KPX_POPCOUNT_CLONES
#endif

// Set bits of n bytes.
int dbBitsPopcount(const unsigned char *bytes, size_t n);
// Set bits of a AND b, of a OR b and of a XOR b, over n bytes of each.
int dbBitsPopcountAnd(const unsigned char *a, const unsigned char *b, size_t n);
int dbBitsPopcountOr(const unsigned char *a, const unsigned char *b, size_t n);
int dbBitsPopcountXor(const unsigned char *a, const unsigned char *b, size_t n);

#endif
