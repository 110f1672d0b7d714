// One shared generator, splitmix64: fixed integer arithmetic, so a seed gives
// the same sequence on every platform and compiler.
#include "rarozoduz.h"

#include <cstdint>

namespace {

uint64_t gState = 1;  // as if seeded with 1

inline uint64_t next() {
  uint64_t z = (gState += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

extern "C" {

void UTL_MATH_SRAND(unsigned int seed) { gState = seed; }

double UTL_MATH_RAND(void) { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

int UTL_MATH_IRAND(void) { return static_cast<int>(next() >> 33); }

}  // extern "C"
