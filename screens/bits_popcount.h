// Bit counting for the screens folder: the one place that counts set bits of
// byte strings (bits_utl.cpp). Every count here gives the same number as a
// byte-by-byte count would; the work is done eight bytes at a time with the
// processor's population count where it has one (chosen once, at load time),
// the tail byte by byte. The byte strings need no alignment and the bit order
// inside a byte does not matter to a count.
#ifndef KPX_SCREENS_BITS_POPCOUNT_H
#define KPX_SCREENS_BITS_POPCOUNT_H

#include <stddef.h>

// Set bits of n bytes.
int dbBitsPopcount(const unsigned char *bytes, size_t n);
// Set bits of a AND b, of a OR b and of a XOR b, over n bytes of each.
int dbBitsPopcountAnd(const unsigned char *a, const unsigned char *b, size_t n);
int dbBitsPopcountOr(const unsigned char *a, const unsigned char *b, size_t n);
int dbBitsPopcountXor(const unsigned char *a, const unsigned char *b, size_t n);

#endif
