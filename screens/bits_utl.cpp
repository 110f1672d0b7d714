// Bit-string utilities shared by the screens and their indexes: bit counting
// and the text forms of bit strings (hexadecimal, "0"/"1" strings, Base64).
#include <stdint.h>
#include <string.h>

#include "bits_popcount.h"
#include "kpxchem/screens.h"
#include "rarozoduz.h"

namespace {

// Counts set bits and converts bit strings to and from text, keeping no state between calls. The
// hexadecimal functions and DB_BITS_UTL_BITS_TO_BINSTRING read 32-bit words by value, most
// significant bit first, while DB_BITS_UTL_BITS2BINSTR and DB_BITS_UTL_BINSTR2BITS go byte by byte
// in memory order, so on a little-endian host the two kinds give different text for the same
// memory. Base64 is written from the words in big-endian order, with the swap undone on reading.
// Texts and byte arrays returned are new blocks that the caller must free.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kHexDigits[] = "0123456789abcdef";

bool hostIsLittleEndian() {
  const uint16_t probe = 1;
  unsigned char first;
  memcpy(&first, &probe, 1);
  return first == 1;
}

// Puts the bytes of every whole 32-bit word, then of a trailing 16-bit unit
// (two or three bytes left), between host order and big-endian order; a last
// odd byte stays. The same swap turns either way.
void swapToFromBigEndian(unsigned char *bytes, size_t n) {
  // A big-endian host already holds the bytes in the wanted order.
  if (!hostIsLittleEndian()) return;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    unsigned char t = bytes[i];
    bytes[i] = bytes[i + 3];
    bytes[i + 3] = t;
    t = bytes[i + 1];
    bytes[i + 1] = bytes[i + 2];
    bytes[i + 2] = t;
  }
  // Seven bytes 01 02 03 04 05 06 07 become 04 03 02 01 06 05 07; a second pass restores them,
  // provided the length is the same.
  if (n - i >= 2) {
    unsigned char t = bytes[i];
    bytes[i] = bytes[i + 1];
    bytes[i + 1] = t;
  }
}

// Gives -1 for anything outside the alphabet, including the padding character and line breaks,
// which the decoder then skips.
int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The text holds lower-case hexadecimal digits; other characters are taken as
// they come, kept to four bits.
unsigned int hexValue(char c) {
  if (c >= '0' && c <= '9') return (unsigned int)(c - '0');
  // The mask makes upper-case digits work too: 'A' gives -22, whose low four bits are 10. Other
  // characters give some digit and no error, for example 'g' gives 0.
  return (unsigned int)(c - 'a' + 10) & 0xFu;
}

void refuseArgument(const char *function) {
  UTL_ERROR_SET("DB_BITS", "UTL", "ERROR", "INVALID_ARGUMENT", function);
}

// Copies through memcpy so that the words need not be aligned.
unsigned int loadWord(const unsigned int *words, size_t i) {
  unsigned int w;
  memcpy(&w, reinterpret_cast<const unsigned char *>(words) + i * 4, 4);
  return w;
}

// Writes each bit of value from the most significant of width bits down as
// "1" or "0".
char *writeBinary(char *out, unsigned int value, int width) {
  for (int b = width - 1; b >= 0; --b) *out++ = ((value >> b) & 1u) ? '1' : '0';
  return out;
}

// A new text of length characters with its NUL, or NULL with the trace.
char *newText(size_t length, const char *function) {
  char *text = static_cast<char *>(UTL_DMEM_ALLOC(length + 1, __FILE__, __LINE__));
  if (text == nullptr) {
    UTL_ERROR_ADD_TRACE(function);
    return nullptr;
  }
  text[length] = '\0';
  return text;
}

}  // namespace

// The string is passed as both operands and the second is ignored. The combiners here take auto
// because dbBitsCountCombined calls them with 64-bit words and, for short strings, with single
// bytes.
KPX_POPCOUNT_CLONES int dbBitsPopcount(const unsigned char *bytes, size_t n) {
  return dbBitsCountCombined(bytes, bytes, n, [](auto x, auto) { return x; });
}

KPX_POPCOUNT_CLONES int dbBitsPopcountAnd(const unsigned char *a, const unsigned char *b, size_t n) {
  return dbBitsCountCombined(a, b, n, [](auto x, auto y) { return x & y; });
}

KPX_POPCOUNT_CLONES int dbBitsPopcountOr(const unsigned char *a, const unsigned char *b, size_t n) {
  return dbBitsCountCombined(a, b, n, [](auto x, auto y) { return x | y; });
}

KPX_POPCOUNT_CLONES int dbBitsPopcountXor(const unsigned char *a, const unsigned char *b, size_t n) {
  return dbBitsCountCombined(a, b, n, [](auto x, auto y) { return x ^ y; });
}

extern "C" {

KPX_API int DB_BITS_UTL_COUNT(const unsigned char *bytes, int n) {
  // A NULL string or a length of zero or less counts as 0 and sets no error.
  if (bytes == nullptr || n <= 0) return 0;
  return dbBitsPopcount(bytes, (size_t)n);
}

KPX_API int DB_BITS_UTL_HEXSTRING_TO_BITS(const char *text, unsigned int **words, int *byteCount) {
  static const char kFn[] = "DB_BITS_UTL_HEXSTRING_TO_BITS";
  if (text == nullptr || words == nullptr || byteCount == nullptr) {
    refuseArgument(kFn);
    return 0;
  }
  size_t length = strlen(text);
  size_t wordCount = (length + 7) / 8;
  // Keeps the byte count, four times the words, within an int.
  if (wordCount > (size_t)(INT32_MAX / 4)) {
    refuseArgument(kFn);
    return 0;
  }
  // A block passed in through *words is written to and must hold the text rounded up to whole
  // words; with NULL there, a new block is allocated and handed to the caller.
  unsigned int *out = *words;
  if (out == nullptr) {
    out = static_cast<unsigned int *>(UTL_DMEM_CALLOC(wordCount, sizeof(unsigned int), __FILE__, __LINE__));
    if (out == nullptr) {
      UTL_ERROR_ADD_TRACE(kFn);
      return 0;
    }
    *words = out;
  }
  for (size_t w = 0; w < wordCount; ++w) {
    unsigned int value = 0;
    for (size_t k = 0; k < 8; ++k) {
      size_t at = w * 8 + k;
      // A short last word is filled with zero digits on the right: "1f" gives the word 0x1f000000
      // and a byte count of 4.
      unsigned int digit = at < length ? hexValue(text[at]) : 0u;
      value |= digit << (28 - 4 * k);
    }
    memcpy(reinterpret_cast<unsigned char *>(out) + w * 4, &value, 4);
  }
  *byteCount = (int)(wordCount * 4);
  return 1;
}

KPX_API char *DB_BITS_UTL_BITS_TO_HEXSTRING(const unsigned int *words, int byteCount) {
  static const char kFn[] = "DB_BITS_UTL_BITS_TO_HEXSTRING";
  if (byteCount < 0 || (words == nullptr && byteCount > 0)) {
    refuseArgument(kFn);
    return nullptr;
  }
  // Rounded up to whole words, so a byte count of 5 gives 16 digits and needs 8 readable bytes.
  size_t wordCount = ((size_t)byteCount + 3) / 4;
  char *text = newText(wordCount * 8, kFn);
  if (text == nullptr) return nullptr;
  for (size_t w = 0; w < wordCount; ++w) {
    unsigned int value = loadWord(words, w);
    for (int k = 0; k < 8; ++k) text[w * 8 + k] = kHexDigits[(value >> (28 - 4 * k)) & 0xFu];
  }
  return text;
}

KPX_API char *DB_BITS_UTL_BITS_TO_BINSTRING(const unsigned int *words, int byteCount) {
  static const char kFn[] = "DB_BITS_UTL_BITS_TO_BINSTRING";
  if (byteCount < 0 || (words == nullptr && byteCount > 0)) {
    refuseArgument(kFn);
    return nullptr;
  }
  // Rounded down, unlike the hexadecimal form: a byte count of 5 gives 32 characters and the last
  // byte is left out.
  size_t wordCount = (size_t)byteCount / 4;
  char *text = newText(wordCount * 32, kFn);
  if (text == nullptr) return nullptr;
  char *out = text;
  for (size_t w = 0; w < wordCount; ++w) out = writeBinary(out, loadWord(words, w), 32);
  return text;
}

KPX_API char *DB_BITS_UTL_BITS2BINSTR(const unsigned char *bytes, int byteCount) {
  static const char kFn[] = "DB_BITS_UTL_BITS2BINSTR";
  if (byteCount < 0 || (bytes == nullptr && byteCount > 0)) {
    refuseArgument(kFn);
    return nullptr;
  }
  char *text = newText((size_t)byteCount * 8, kFn);
  if (text == nullptr) return nullptr;
  char *out = text;
  // Each byte is written in turn, so here no trailing byte is dropped.
  for (int i = 0; i < byteCount; ++i) out = writeBinary(out, bytes[i], 8);
  return text;
}

KPX_API unsigned char *DB_BITS_UTL_BINSTR2BITS(const char *text, int *byteCount) {
  static const char kFn[] = "DB_BITS_UTL_BINSTR2BITS";
  if (text == nullptr || byteCount == nullptr) {
    refuseArgument(kFn);
    return nullptr;
  }
  size_t length = strlen(text);
  size_t count = (length + 7) / 8;
  if (count > (size_t)INT32_MAX) {
    refuseArgument(kFn);
    return nullptr;
  }
  unsigned char *bytes = static_cast<unsigned char *>(UTL_DMEM_CALLOC(count, 1, __FILE__, __LINE__));
  if (bytes == nullptr) {
    UTL_ERROR_ADD_TRACE(kFn);
    return nullptr;
  }
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '1') {
      // The first character is the top bit of byte 0, and missing characters at the end count as
      // zero: "101" gives one byte, 0xA0.
      bytes[i / 8] |= (unsigned char)(0x80u >> (i % 8));
    } else if (text[i] != '0') {
      // Any other character rejects the whole text; the partial result is freed and *byteCount is
      // left alone.
      UTL_DMEM_FREE(bytes, __FILE__, __LINE__);
      UTL_ERROR_SET("DB_BITS", "UTL", "ERROR", "INVALID CHARACTER", kFn);
      UTL_ERROR_ADD_TRACE(kFn);
      return nullptr;
    }
  }
  *byteCount = (int)count;
  return bytes;
}

KPX_API char *DB_BITS_UTL_BIN2BASE64(const unsigned char *bytes, int byteCount) {
  static const char kFn[] = "DB_BITS_UTL_BIN2BASE64";
  // The upper limit keeps the text length, four characters per three bytes, within an int.
  if (byteCount < 0 || (bytes == nullptr && byteCount > 0) || byteCount > INT32_MAX / 4 * 3 - 3) {
    refuseArgument(kFn);
    return nullptr;
  }
  size_t n = (size_t)byteCount;
  size_t groups = (n + 2) / 3;
  unsigned char *ordered = static_cast<unsigned char *>(UTL_DMEM_ALLOC(n, __FILE__, __LINE__));
  if (ordered == nullptr) {
    UTL_ERROR_ADD_TRACE(kFn);
    return nullptr;
  }
  // The swap works in place, so it is done on a copy and the caller's bytes stay as they are.
  if (n > 0) memcpy(ordered, bytes, n);
  swapToFromBigEndian(ordered, n);
  char *text = newText(groups * 4, kFn);
  if (text != nullptr) {
    for (size_t g = 0; g < groups; ++g) {
      size_t at = g * 3;
      size_t left = n - at;
      // Bytes missing from the last group count as zero and their characters become padding: a
      // single byte 0xFF gives "/w==".
      unsigned int triple = (unsigned int)ordered[at] << 16;
      if (left > 1) triple |= (unsigned int)ordered[at + 1] << 8;
      if (left > 2) triple |= ordered[at + 2];
      char *out = text + g * 4;
      out[0] = kBase64Alphabet[(triple >> 18) & 63u];
      out[1] = kBase64Alphabet[(triple >> 12) & 63u];
      out[2] = left > 1 ? kBase64Alphabet[(triple >> 6) & 63u] : '=';
      out[3] = left > 2 ? kBase64Alphabet[triple & 63u] : '=';
    }
  }
  UTL_DMEM_FREE(ordered, __FILE__, __LINE__);
  return text;
}

KPX_API unsigned char *DB_BITS_UTL_BASE642BIN(const char *text, int *byteCount) {
  static const char kFn[] = "DB_BITS_UTL_BASE642BIN";
  if (text == nullptr || byteCount == nullptr) {
    refuseArgument(kFn);
    return nullptr;
  }
  size_t length = strlen(text);
  if (length > (size_t)INT32_MAX) {
    refuseArgument(kFn);
    return nullptr;
  }
  // Four characters decode to three bytes at most, so a block as long as the text is large enough.
  unsigned char *bytes = static_cast<unsigned char *>(UTL_DMEM_CALLOC(length, 1, __FILE__, __LINE__));
  if (bytes == nullptr) {
    UTL_ERROR_ADD_TRACE(kFn);
    return nullptr;
  }
  size_t n = 0;
  unsigned int group = 0;
  int held = 0;  // alphabet characters in group
  for (size_t i = 0; i < length; ++i) {
    int value = base64Value((unsigned char)text[i]);
    if (value < 0) continue;
    group = (group << 6) | (unsigned int)value;
    if (++held == 4) {
      bytes[n++] = (unsigned char)(group >> 16);
      bytes[n++] = (unsigned char)(group >> 8);
      bytes[n++] = (unsigned char)group;
      group = 0;
      held = 0;
    }
  }
  // Two leftover characters carry one byte and three carry two; a single one holds only six bits
  // and is dropped. For "/w==" the group is 0xFF0, shifted by 12 to 0xFF0000, which gives 0xFF.
  if (held >= 2) {
    group <<= 6 * (4 - held);
    bytes[n++] = (unsigned char)(group >> 16);
    if (held == 3) bytes[n++] = (unsigned char)(group >> 8);
  }
  // Done once the full length is known, because the handling of the last one to three bytes
  // depends on it.
  swapToFromBigEndian(bytes, n);
  *byteCount = (int)n;
  return bytes;
}

}  // extern "C"
