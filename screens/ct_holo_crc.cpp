// The library's text hash: a table-driven reflected CRC-32 started from 0
// and not inverted, with an optional observer of every CRC computed.
#include "ct_holo_internal.h"
#include "kpxchem/screens.h"
#include "rarozoduz_cxx.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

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

unsigned int crcAppend(unsigned int crc, const unsigned char *bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kCrc.entry[(crc & 0xFFu) ^ bytes[i]];
  return crc;
}

// Position of the first wanted character at or after from that lies
// outside a double-quoted string, quotes paired from `from`; npos when none.
// A quote that is never closed hides nothing.
size_t findUnquoted(const std::string_view text, size_t from, char wanted) {
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == wanted) return i;
    if (text[i] == '"') {
      size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) continue;  // unpaired: does not hide what follows
      i = close;
    }
  }
  return std::string_view::npos;
}

// Calls piece(from, length) for each stretch of the text that lies outside
// its CT-attribute blocks "<...>"; a block that is not closed ends the text
// at its "<".
template <typename Piece>
void forEachOutsideBlocks(const std::string_view text, Piece piece) {
  size_t from = 0;
  for (;;) {
    size_t open = findUnquoted(text, from, '<');
    if (open == std::string_view::npos) {
      piece(from, text.size() - from);
      return;
    }
    piece(from, open - from);
    size_t close = findUnquoted(text, open + 1, '>');
    if (close == std::string_view::npos) return;
    from = close + 1;
  }
}

}  // namespace

int dbCtHoloRecordEveryFragment() { return gRecordEveryFragment; }

bool dbCtHoloRecording() { return gRecordFn != nullptr; }

extern "C" {

KPX_API unsigned int DB_CT_HOLO_GEN_CRC(const char *text) {
  if (text == nullptr) return 0;
  unsigned int crc = crcAppend(0, (const unsigned char *)text, std::strlen(text));
  if (gRecordFn != nullptr) gRecordFn(crc, text);
  return crc;
}

KPX_API unsigned int DB_CT_HOLO_GEN_BUFFER(const unsigned char *bytes, int length) {
  if (bytes == nullptr || length < 1) return 0;
  return crcAppend(0, bytes, (size_t)length);
}

KPX_API unsigned int DB_CT_HOLO_GEN_BUFFER_APPEND(const unsigned char *bytes, int length, unsigned int crc) {
  if (bytes == nullptr || length < 1) return 0;
  return crcAppend(crc, bytes, (size_t)length);
}

KPX_API unsigned int DB_CT_HOLO_GEN_CRC_NO_CTATTR(char *text) {
  if (text == nullptr) return 0;
  const std::string_view whole(text);
  unsigned int crc = 0;
  forEachOutsideBlocks(whole, [&](size_t from, size_t length) {
    crc = crcAppend(crc, (const unsigned char *)text + from, length);
  });
  if (gRecordFn == nullptr) return crc;
  // The observer sees the stripped text; the hash itself needs no copy, so a
  // shortage only costs the observer this one call.
  utlTryAlloc([&] {
    std::string stripped;
    forEachOutsideBlocks(whole, [&](size_t from, size_t length) { stripped.append(whole.substr(from, length)); });
    gRecordFn(crc, stripped.c_str());
  });
  return crc;
}

KPX_API void DB_CT_HOLO_RECORD_FUNC(DbCtHoloRecordFn fn, int everyFragment) {
  gRecordFn = fn;
  gRecordEveryFragment = everyFragment;
}

}  // extern "C"
