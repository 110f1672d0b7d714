// Bit-string utilities shared by the screens and their indexes.
#include "kpxchem/screens.h"

namespace {

struct BitCountTable {
  unsigned char count[256];
  constexpr BitCountTable() : count() {
    for (int i = 0; i < 256; ++i) count[i] = (unsigned char)((i & 1) + count[i >> 1]);
  }
};
constexpr BitCountTable kBitCount;

}  // namespace

extern "C" {

KPX_API int DB_BITS_UTL_COUNT(const unsigned char *bytes, int n) {
  if (bytes == nullptr || n <= 0) return 0;
  int set = 0;
  for (int i = 0; i < n; ++i) set += kBitCount.count[bytes[i]];
  return set;
}

}  // extern "C"
