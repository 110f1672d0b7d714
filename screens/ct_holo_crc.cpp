// The library's text hash: a table-driven reflected CRC-32 started from 0
// and not inverted, with an optional observer of every CRC computed.
#include "kpxchem/screens.h"

namespace {

struct CrcTable {
  unsigned int entry[256];
  constexpr CrcTable() : entry() {
    for (unsigned int i = 0; i < 256; ++i) {
      unsigned int r = i;
      for (int k = 0; k < 8; ++k) r = (r & 1u) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
      entry[i] = r;
    }
  }
};
constexpr CrcTable kCrc;

DbCtHoloRecordFn gRecordFn = nullptr;
int gRecordEveryFragment = 0;

}  // namespace

extern "C" {

KPX_API unsigned int DB_CT_HOLO_GEN_CRC(const char *text) {
  if (text == nullptr) return 0;
  unsigned int crc = 0;
  for (const unsigned char *p = (const unsigned char *)text; *p != 0; ++p)
    crc = (crc >> 8) ^ kCrc.entry[(crc & 0xFFu) ^ *p];
  if (gRecordFn != nullptr) gRecordFn(crc, text);
  return crc;
}

KPX_API void DB_CT_HOLO_RECORD_FUNC(DbCtHoloRecordFn fn, int everyFragment) {
  gRecordFn = fn;
  gRecordEveryFragment = everyFragment;
}

}  // extern "C"
