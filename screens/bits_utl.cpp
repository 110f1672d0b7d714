// Bit-string utilities shared by the screens and their indexes.
#include "kpxchem/screens.h"

extern "C" {

KPX_API int DB_BITS_UTL_COUNT(const unsigned char *bytes, int n) {
  if (bytes == nullptr || n <= 0) return 0;
  int set = 0;
  for (int i = 0; i < n; ++i) set += __builtin_popcount(bytes[i]);
  return set;
}

}  // extern "C"
