// Case-insensitive comparison (ASCII, independent of the locale), substring
// search and growable text buffers on the tracked heap.
#include "rarozoduz.h"

#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>

namespace {

// Compares and searches text with only A to Z folded, and builds strings in a buffer that grows by
// doubling. Searches return a position counted from 1, with 0 for no match or a null argument.
// Between calls a buffer's text ends in a zero at offset length, and length stays below capacity;
// both append functions depend on this. A buffer ends either in UTL_STR_BUFF_DESTROY, which frees
// its text too, or in UTL_STR_BUFF_RELEASE, which hands the text over.
inline int lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// A nullptr text sorts before every text.
int compareNoCase(const char *a, const char *b, size_t n) {
  // Two null texts compare equal, giving 0; a null against a text gives -1, and the reverse 1.
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  for (size_t i = 0; i < n; ++i) {
    int ca = lower(static_cast<unsigned char>(a[i]));
    int cb = lower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
    if (ca == 0) break;
  }
  return 0;
}

int findNoCase(const char *text, const char *pattern) {
  if (!text || !pattern) return 0;
  size_t m = std::strlen(pattern);
  for (const char *p = text;; ++p) {
    // The comparison stops at the first difference, so a pattern longer than the remaining text
    // fails at the terminating zero and nothing beyond it is read. An empty pattern matches at
    // once and gives 1.
    if (compareNoCase(p, pattern, m) == 0) return static_cast<int>(p - text) + 1;
    if (*p == '\0') return 0;
  }
}

}  // namespace

struct UtlStrBuff {
  char *text;
  size_t length;
  size_t capacity;  // bytes of text, the terminating zero included
};

namespace {

// Ensures room for needed bytes, terminating zero included. On failure the buffer's fields are
// unchanged. Doubling needs a capacity above zero, which the minimum of 16 set at creation
// provides.
bool grow(UtlStrBuff *buffer, size_t needed, const char *function) {
  if (needed <= buffer->capacity) return true;
  size_t capacity = buffer->capacity;
  while (capacity < needed) {
    if (capacity > SIZE_MAX / 2) {
      UTL_ERROR_SET("UTL", "DMEM", "ERROR", "OUT_OF_MEMORY", function);
      return false;
    }
    capacity *= 2;
  }
  char *text = static_cast<char *>(UTL_DMEM_REALLOC(buffer->text, capacity, __FILE__, __LINE__));
  if (!text) {
    UTL_ERROR_ADD_TRACE(function);
    return false;
  }
  buffer->text = text;
  buffer->capacity = capacity;
  return true;
}

}  // namespace

extern "C" {

int UTL_STR_CMP_NOCASE(const char *a, const char *b) { return compareNoCase(a, b, SIZE_MAX); }

int UTL_STR_NCMP_NOCASE(const char *a, const char *b, size_t n) { return compareNoCase(a, b, n); }

int UTL_STR_SUBSTRING(const char *text, const char *pattern) {
  if (!text || !pattern) return 0;
  const char *found = std::strstr(text, pattern);
  return found ? static_cast<int>(found - text) + 1 : 0;
}

int UTL_STR_SUBSTRING_NOCASE(const char *text, const char *pattern) { return findNoCase(text, pattern); }

char *UTL_STR_UPCASE(const char *text) {
  if (!text) return nullptr;
  char *copy = UTL_DSTR_SAVE(text, __FILE__, __LINE__);
  if (!copy) {
    UTL_ERROR_ADD_TRACE("UTL_STR_UPCASE");
    return nullptr;
  }
  for (char *p = copy; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - ('a' - 'A'));
  return copy;
}

UtlStrBuff *UTL_STR_BUFF_CREATE(size_t initialSize) {
  UtlStrBuff *buffer = static_cast<UtlStrBuff *>(UTL_DMEM_CALLOC(1, sizeof(UtlStrBuff), __FILE__, __LINE__));
  if (!buffer) {
    UTL_ERROR_ADD_TRACE("UTL_STR_BUFF_CREATE");
    return nullptr;
  }
  size_t capacity = initialSize < 16 ? 16 : initialSize;
  buffer->text = static_cast<char *>(UTL_DMEM_ALLOC(capacity, __FILE__, __LINE__));
  if (!buffer->text) {
    UTL_DMEM_FREE(buffer, __FILE__, __LINE__);
    UTL_ERROR_ADD_TRACE("UTL_STR_BUFF_CREATE");
    return nullptr;
  }
  buffer->text[0] = '\0';
  buffer->capacity = capacity;
  return buffer;
}

int UTL_STR_BUFF_ADD(UtlStrBuff *buffer, const char *text) {
  if (!buffer) return 0;
  if (!text) return 1;
  size_t n = std::strlen(text);
  // Tested before adding, because a wrapped sum would look small enough to fit and the copy would
  // overrun the buffer.
  if (n > SIZE_MAX - buffer->length - 1) {
    UTL_ERROR_SET("UTL", "DMEM", "ERROR", "OUT_OF_MEMORY", "UTL_STR_BUFF_ADD");
    return 0;
  }
  if (!grow(buffer, buffer->length + n + 1, "UTL_STR_BUFF_ADD")) return 0;
  // The extra byte copies the terminating zero along with the text.
  std::memcpy(buffer->text + buffer->length, text, n + 1);
  buffer->length += n;
  return 1;
}

int UTL_STR_BUFF_ADDF(UtlStrBuff *buffer, const char *format, ...) {
  if (!buffer || !format) return 0;
  va_list args;
  va_start(args, format);
  va_list again;
  // The first formatting pass uses up args, so a second pass needs its own copy.
  va_copy(again, args);
  size_t room = buffer->capacity - buffer->length;
  // Tries the free space first; n is the full length wanted, even when the output was cut. With
  // capacity 16 and length 10 the room is 6: five characters fit with their zero, while six need
  // 17 bytes, so the buffer grows to 32 and the text is formatted again.
  int n = std::vsnprintf(buffer->text + buffer->length, room, format, args);
  va_end(args);
  int ok = 1;
  if (n < 0) {
    // Restores the end of the text, since a failed pass may have written over the old terminating
    // zero.
    buffer->text[buffer->length] = '\0';
    ok = 0;
  } else if (static_cast<size_t>(n) >= room) {
    if (grow(buffer, buffer->length + static_cast<size_t>(n) + 1, "UTL_STR_BUFF_ADDF")) {
      std::vsnprintf(buffer->text + buffer->length, static_cast<size_t>(n) + 1, format, again);
      buffer->length += static_cast<size_t>(n);
    } else {
      buffer->text[buffer->length] = '\0';  // drop the cut-off piece
      ok = 0;
    }
  } else {
    buffer->length += static_cast<size_t>(n);
  }
  va_end(again);
  return ok;
}

const char *UTL_STR_BUFF_GET(const UtlStrBuff *buffer) { return buffer ? buffer->text : nullptr; }

size_t UTL_STR_BUFF_LENGTH(const UtlStrBuff *buffer) { return buffer ? buffer->length : 0; }

void UTL_STR_BUFF_CLEAR(UtlStrBuff *buffer) {
  if (!buffer) return;
  buffer->length = 0;
  buffer->text[0] = '\0';
}

// Frees only the buffer structure. The caller now owns the text and must not use the buffer again.
char *UTL_STR_BUFF_RELEASE(UtlStrBuff *buffer) {
  if (!buffer) return nullptr;
  char *text = buffer->text;
  UTL_DMEM_FREE(buffer, __FILE__, __LINE__);
  return text;
}

void UTL_STR_BUFF_DESTROY(UtlStrBuff *buffer) {
  if (!buffer) return;
  UTL_DMEM_FREE(buffer->text, __FILE__, __LINE__);
  UTL_DMEM_FREE(buffer, __FILE__, __LINE__);
}

}  // extern "C"
