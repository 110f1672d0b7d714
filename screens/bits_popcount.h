// Bit counting for the screens folder: the one place that counts set bits of
// byte strings (bits_utl.cpp). Every count here gives the same number as a
// byte-by-byte count would; the work is done eight bytes at a time with the
// processor's population count where it has one (chosen once, at load time),
// the tail byte by byte. The byte strings need no alignment and the bit order
// inside a byte does not matter to a count.
#ifndef KPX_SCREENS_BITS_POPCOUNT_H
#define KPX_SCREENS_BITS_POPCOUNT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// The counting loop, eight bytes at a time; combine(x, y) gives the word
// whose bits are counted (AND, OR, XOR, or x alone for a single string).
template <class Combine>
inline int dbBitsCountCombined(const unsigned char *a, const unsigned char *b, size_t n, Combine combine) {
  unsigned long long total = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    total += (unsigned long long)__builtin_popcountll(combine(x, y));
  }
  for (; i < n; ++i) total += (unsigned long long)__builtin_popcount(combine(a[i], b[i]) & 0xFFu);
  return (int)total;
}

// The helpers (and measures that count inline) are built twice, with and without the processor's population
// count instruction; the loader picks the one the processor can run.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KPX_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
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
