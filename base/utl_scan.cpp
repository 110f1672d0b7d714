// Logical-line scanner: one growable buffer per nesting level, so a nested
// read (after UTL_SCAN_PUSH) never overwrites the line of the level above.
#include "rarozoduz.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Level {
  char *data;
  size_t capacity;
};

// Level buffers stay allocated after a POP and are reused by the next PUSH.
// They are the scanner's own memory, not caller-owned, hence plain malloc;
// the table is never destroyed, so a read during exit stays safe.
std::vector<Level> &gLevels = *new std::vector<Level>;
size_t gDepth = 0;

bool ensureLevels() {
  try {
    while (gLevels.size() <= gDepth) gLevels.push_back(Level{nullptr, 0});
  } catch (...) {
    return false;
  }
  return true;
}

bool reserve(Level &level, size_t needed) {
  if (needed <= level.capacity) return true;
  size_t capacity = level.capacity ? level.capacity : 256;
  while (capacity < needed) {
    if (capacity > SIZE_MAX / 2) return false;
    capacity *= 2;
  }
  char *grown = static_cast<char *>(std::realloc(level.data, capacity));
  if (!grown) return false;
  level.data = grown;
  level.capacity = capacity;
  return true;
}

enum ReadResult { kReadLine, kReadEnd, kReadNoMemory };

// Appends one physical line (without its "\n" or "\r\n") at offset start.
ReadResult readPhysical(FILE *stream, Level &level, size_t start, size_t *end) {
  size_t at = start;
  int c = getc_unlocked(stream);
  if (c == EOF) return kReadEnd;
  while (c != EOF && c != '\n') {
    if (at + 2 > level.capacity && !reserve(level, at + 2)) return kReadNoMemory;
    level.data[at++] = static_cast<char>(c);
    c = getc_unlocked(stream);
  }
  if (at > start && level.data[at - 1] == '\r') --at;
  if (!reserve(level, at + 1)) return kReadNoMemory;
  level.data[at] = '\0';
  *end = at;
  return kReadLine;
}

int scan(FILE *stream, const char *continuation, const char *comment, char **line, const char *function) {
  if (line) *line = nullptr;
  if (!stream) return -1;
  if (!ensureLevels()) {
    UTL_ERROR_SET("UTL", "SCAN", "ERROR", "OUT_OF_MEMORY", function);
    return -1;
  }
  Level &level = gLevels[gDepth];
  size_t contLength = continuation ? std::strlen(continuation) : 0;
  size_t commentLength = comment ? std::strlen(comment) : 0;
  for (;;) {
    size_t length = 0;
    ReadResult r = readPhysical(stream, level, 0, &length);
    if (r == kReadEnd) return -1;
    while (r == kReadLine && contLength && length >= contLength &&
           std::memcmp(level.data + length - contLength, continuation, contLength) == 0) {
      length -= contLength;
      level.data[length] = '\0';
      size_t end = length;
      r = readPhysical(stream, level, length, &end);
      if (r == kReadEnd) {
        r = kReadLine;  // the file ends after the mark: keep what was read
        break;
      }
      if (r == kReadLine) length = end;
    }
    if (r == kReadNoMemory) {
      UTL_ERROR_SET("UTL", "SCAN", "ERROR", "OUT_OF_MEMORY", function);
      return -1;
    }
    if (length > INT_MAX) {
      UTL_ERROR_SET("UTL", "SCAN", "ERROR", "LINE_TOO_LONG", function);
      return -1;
    }
    // The comment marker is tested on the logical line: a continued comment stays a comment.
    if (commentLength && length >= commentLength && std::memcmp(level.data, comment, commentLength) == 0) continue;
    if (line) *line = level.data;
    return static_cast<int>(length);
  }
}

}  // namespace

extern "C" {

int UTL_SCAN_GETS(FILE *stream, const char *continuation, const char *comment, char **line) {
  return scan(stream, continuation, comment, line, "UTL_SCAN_GETS");
}

int UTL_SCAN_LINE(FILE *stream, const char *continuation, const char *comment, char **line) {
  return scan(stream, continuation, comment, line, "UTL_SCAN_LINE");
}

void UTL_SCAN_PUSH(void) { ++gDepth; }

void UTL_SCAN_POP(void) {
  if (gDepth > 0) --gDepth;  // the outermost level is never popped
}

int UTL_SCAN_TOKENIZE(char *text, const char *separators, int maxPieces, char **pieces) {
  if (!text || !*text) return 0;
  if (!separators) separators = "";
  int count = 0;
  char *start = text;
  for (;;) {
    if (pieces && count < maxPieces) pieces[count] = start;
    ++count;
    char *stop = start + std::strcspn(start, separators);
    if (*stop == '\0') break;
    *stop = '\0';
    start = stop + 1;
  }
  return count;
}

}  // extern "C"
