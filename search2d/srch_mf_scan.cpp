// The scanner of the formula language, written by hand behind the interface
// of a generated scanner. Every buffer that is not a fixed text reads the
// module's text window (mfquery_input), whatever its stream. A scan that
// cannot go on prints its message and answers -1, which fails the parse; it
// never ends the process.
#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "kpxchem/search2d.h"
#include "rarozoduz.h"

// Splits formula text into tokens for the parser, one per MFQUERYlex call. Text comes from the
// window, pulled through mfquery_input into a fillable buffer, or from a fixed buffer made by the
// MFQUERY_scan functions. The buffer on top of the stack is the one scanned; it keeps its own read
// position, so switching away and back resumes in place. Token text goes to MFQUERYtext, and word
// or number values to MFQUERYlval. This state is shared by the whole module, so two scans cannot
// run at once, and the window pointers must be set before a fillable buffer is scanned.
struct MFQUERY_buffer_state {
  char *text;  // owned unless it is the caller's buffer
  size_t length;
  size_t position;
  int fillable;  // reads the text window when it runs dry
  int ownsText;
  FILE *file;
};

extern "C" {

// The streams read as the standard ones until set (assigned at first use:
// the library has no static initialisers).
FILE *MFQUERYin = nullptr;
FILE *MFQUERYout = nullptr;
char *MFQUERYtext = nullptr;
int MFQUERYleng = 0;
int MFQUERYlineno = 1;
int MFQUERY_flex_debug = 0;

char *mfqueryinput = nullptr;
// Next unread byte of the window. mfquery_input moves it towards mfqueryinputlim, which is one
// past the last byte, and reads nothing while either is null.
char *mfqueryinputptr = nullptr;
char *mfqueryinputlim = nullptr;
// Set for numbers, elements, words and the counter keyword. Tokens that are plain characters leave
// the previous value in place.
MFQUERYSTYPE MFQUERYlval;

}  // extern "C"

namespace {

// A slot can be null: MFQUERY_delete_buffer clears it without lowering the stack depth.
MFQUERY_BUFFER_STATE *gStack = nullptr;
int gStackTop = 0;  // buffers on the stack
int gStackCapacity = 0;
char *gToken = nullptr;  // the current token's text
size_t gTokenCapacity = 0;
// MFQUERYtext points here after MFQUERYlex_destroy, so a late reader gets an empty string and not
// the freed token.
char gEmptyToken[1] = {'\0'};

// A scan that cannot go on: the message, and the pending error for memory.
int scanFailed(const char *message, bool memory) {
  fprintf(stderr, "%s\n", message);
  if (memory) UTL_ERROR_SET("SRCH2", "SEARCH", "ERROR", "OUT_OF_MEMORY", "MFQUERYlex");
  return -1;
}

// Null for an empty stack and also for a cleared top slot; in both cases MFQUERYlex pushes a new
// window buffer.
MFQUERY_BUFFER_STATE current() { return gStackTop > 0 ? gStack[gStackTop - 1] : nullptr; }

// Makes room for one more entry, with capacities 1, 2, 4, 8 and so on. The globals change only
// after the allocation succeeds.
bool ensureStack() {
  if (gStackTop < gStackCapacity) return true;
  int capacity = gStackCapacity == 0 ? 1 : gStackCapacity * 2;
  void *grown = MFQUERYrealloc(gStack, sizeof(MFQUERY_BUFFER_STATE) * (size_t)capacity);
  if (grown == nullptr) return false;
  gStack = (MFQUERY_BUFFER_STATE *)grown;
  gStackCapacity = capacity;
  return true;
}

// Reads the rest of the text window into a fillable buffer.
bool fill(MFQUERY_BUFFER_STATE buffer) {
  // A window of 2500 bytes arrives as 1024, 1024 and 452; the next read returns 0 and ends the
  // loop. The extra byte in the allocation holds the terminator.
  char chunk[1024];
  for (int got; (got = mfquery_input(chunk, (int)sizeof(chunk))) > 0;) {
    char *grown = (char *)MFQUERYrealloc(buffer->text, buffer->length + (size_t)got + 1);
    if (grown == nullptr) return false;
    memcpy(grown + buffer->length, chunk, (size_t)got);
    buffer->text = grown;
    buffer->length += (size_t)got;
    buffer->text[buffer->length] = '\0';
  }
  // An empty window is also a success and may leave the text null, which MFQUERYlex reads as end
  // of input.
  return true;
}

// Copies the token so that it can be terminated without writing into the buffer, which may be the
// caller's. MFQUERYtext holds only until the next token overwrites or moves this block.
bool setToken(const char *start, size_t length) {
  if (length + 1 > gTokenCapacity) {
    char *grown = (char *)MFQUERYrealloc(gToken, length + 1);
    if (grown == nullptr) return false;
    gToken = grown;
    gTokenCapacity = length + 1;
  }
  memcpy(gToken, start, length);
  gToken[length] = '\0';
  MFQUERYtext = gToken;
  MFQUERYleng = (int)length;
  return true;
}

// On failure the text still belongs to the caller, even with owns set; MFQUERY_scan_bytes relies
// on this to free its copy.
MFQUERY_BUFFER_STATE fixedBuffer(char *text, size_t length, bool owns) {
  MFQUERY_BUFFER_STATE buffer = (MFQUERY_BUFFER_STATE)MFQUERYalloc(sizeof(*buffer));
  if (buffer == nullptr) return nullptr;
  memset(buffer, 0, sizeof(*buffer));
  buffer->text = text;
  buffer->length = length;
  buffer->ownsText = owns;
  return buffer;
}

bool isLower(int c) { return c >= 'a' && c <= 'z'; }
bool isUpper(int c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

extern "C" {

// With 7 bytes left and a size of 4, successive calls return 4, 3 and 0.
KPX_API int mfquery_input(char *buffer, int size) {
  if (mfqueryinputptr == nullptr || mfqueryinputlim == nullptr || size <= 0) return 0;
  long left = (long)(mfqueryinputlim - mfqueryinputptr);
  int n = left < (long)size ? (int)left : size;
  if (n <= 0) return 0;
  memcpy(buffer, mfqueryinputptr, (size_t)n);
  mfqueryinputptr += n;
  return n;
}

// MFQUERYwrap (no further input) is the core's DB_CT_UTL_CORE_ATOMS answer.

KPX_API void *MFQUERYalloc(size_t size) { return UTL_DMEM_ALLOC(size, __FILE__, __LINE__); }
KPX_API void *MFQUERYrealloc(void *block, size_t size) {
  return block == nullptr ? UTL_DMEM_ALLOC(size, __FILE__, __LINE__)
                          : UTL_DMEM_REALLOC(block, size, __FILE__, __LINE__);
}
KPX_API void MFQUERYfree(void *block) { UTL_DMEM_FREE(block, __FILE__, __LINE__); }

KPX_API MFQUERY_BUFFER_STATE MFQUERY_create_buffer(FILE *file, int size) {
  (void)size;  // the buffer grows with the text it reads
  MFQUERY_BUFFER_STATE buffer = fixedBuffer(nullptr, 0, true);
  if (buffer == nullptr) {
    scanFailed("out of dynamic memory in MFQUERY_create_buffer()", true);
    return nullptr;
  }
  buffer->fillable = 1;
  buffer->file = file;
  return buffer;
}

// The slot is set to null before the memory goes, so current() cannot hand out a freed buffer.
KPX_API void MFQUERY_delete_buffer(MFQUERY_BUFFER_STATE buffer) {
  if (buffer == nullptr) return;
  for (int i = 0; i < gStackTop; ++i)
    if (gStack[i] == buffer) gStack[i] = nullptr;
  if (buffer->ownsText) MFQUERYfree(buffer->text);
  MFQUERYfree(buffer);
}

// A fixed buffer is only rewound and will be scanned again from its start; a fillable one drops
// its text, so the next scan reads on from the window.
KPX_API void MFQUERY_flush_buffer(MFQUERY_BUFFER_STATE buffer) {
  if (buffer == nullptr) return;
  buffer->position = 0;
  if (buffer->fillable) {
    MFQUERYfree(buffer->text);
    buffer->text = nullptr;
    buffer->length = 0;
  }
}

KPX_API void MFQUERYpush_buffer_state(MFQUERY_BUFFER_STATE buffer) {
  if (buffer == nullptr) return;
  if (!ensureStack()) {
    scanFailed("out of dynamic memory in MFQUERYensure_buffer_stack()", true);
    return;
  }
  gStack[gStackTop++] = buffer;
}

KPX_API void MFQUERYpop_buffer_state(void) {
  if (gStackTop == 0) return;
  // Deletes before lowering the depth, because the delete clears only slots below gStackTop.
  MFQUERY_delete_buffer(gStack[gStackTop - 1]);
  --gStackTop;
}

KPX_API void MFQUERY_switch_to_buffer(MFQUERY_BUFFER_STATE buffer) {
  if (buffer == nullptr || current() == buffer) return;
  if (gStackTop == 0) MFQUERYpush_buffer_state(buffer);
  else gStack[gStackTop - 1] = buffer;  // the one switched away from stays the caller's
}

KPX_API void MFQUERYrestart(FILE *input) {
  MFQUERYin = input;
  MFQUERY_BUFFER_STATE buffer = current();
  if (buffer == nullptr) {
    buffer = MFQUERY_create_buffer(input, 0);
    MFQUERYpush_buffer_state(buffer);
    // The push returns nothing, so the stack top shows whether it worked; a buffer that did not
    // get there has no other owner.
    if (current() != buffer) MFQUERY_delete_buffer(buffer);
    return;
  }
  MFQUERY_flush_buffer(buffer);
  buffer->file = input;
}

KPX_API MFQUERY_BUFFER_STATE MFQUERY_scan_buffer(char *base, size_t size) {
  // The conventional form: the last two bytes are the end markers.
  if (base == nullptr || size < 2) return nullptr;
  // Stops at the first NUL, or after size - 2 bytes: a size of 10 gives at most 8 characters. The
  // text is scanned in place, so it must outlive the buffer.
  MFQUERY_BUFFER_STATE buffer = fixedBuffer(base, strnlen(base, size - 2), false);
  if (buffer == nullptr) {
    scanFailed("out of dynamic memory in MFQUERY_scan_buffer()", true);
    return nullptr;
  }
  MFQUERY_switch_to_buffer(buffer);
  return buffer;
}

KPX_API MFQUERY_BUFFER_STATE MFQUERY_scan_bytes(const char *bytes, int length) {
  if (bytes == nullptr || length < 0) {
    scanFailed("bad buffer in MFQUERY_scan_bytes()", false);
    return nullptr;
  }
  // Works on a copy, so the caller may release its bytes after the call. The two extra bytes hold
  // the end markers.
  char *copy = (char *)MFQUERYalloc((size_t)length + 2);
  MFQUERY_BUFFER_STATE buffer = copy != nullptr ? fixedBuffer(copy, (size_t)length, true) : nullptr;
  if (buffer == nullptr) {
    MFQUERYfree(copy);
    scanFailed("out of dynamic memory in MFQUERY_scan_bytes()", true);
    return nullptr;
  }
  memcpy(copy, bytes, (size_t)length);
  copy[length] = copy[length + 1] = '\0';
  MFQUERY_switch_to_buffer(buffer);
  return buffer;
}

KPX_API MFQUERY_BUFFER_STATE MFQUERY_scan_string(const char *text) {
  return MFQUERY_scan_bytes(text, text != nullptr ? (int)strlen(text) : -1);
}

// Also deletes buffers that the MFQUERY_scan functions returned if they are still on the stack, so
// those handles must not be used afterwards.
KPX_API int MFQUERYlex_destroy(void) {
  while (gStackTop > 0) MFQUERYpop_buffer_state();
  MFQUERYfree(gStack);
  gStack = nullptr;
  gStackCapacity = 0;
  MFQUERYfree(gToken);
  gToken = nullptr;
  gTokenCapacity = 0;
  MFQUERYtext = gEmptyToken;
  MFQUERYleng = 0;
  MFQUERYlineno = 1;
  return 0;
}

KPX_API int MFQUERYget_lineno(void) { return MFQUERYlineno; }
KPX_API FILE *MFQUERYget_in(void) { return MFQUERYin != nullptr ? MFQUERYin : stdin; }
KPX_API FILE *MFQUERYget_out(void) { return MFQUERYout != nullptr ? MFQUERYout : stdout; }
KPX_API int MFQUERYget_leng(void) { return MFQUERYleng; }
KPX_API char *MFQUERYget_text(void) { return MFQUERYtext; }
KPX_API int MFQUERYget_debug(void) { return MFQUERY_flex_debug; }
KPX_API void MFQUERYset_lineno(int lineno) { MFQUERYlineno = lineno; }
KPX_API void MFQUERYset_in(FILE *input) { MFQUERYin = input; }
KPX_API void MFQUERYset_out(FILE *output) { MFQUERYout = output; }
KPX_API void MFQUERYset_debug(int debug) { MFQUERY_flex_debug = debug; }

KPX_API int MFQUERYlex(void) {
  MFQUERY_BUFFER_STATE buffer = current();
  if (buffer == nullptr) {
    if (MFQUERYin == nullptr) MFQUERYin = stdin;
    if (MFQUERYout == nullptr) MFQUERYout = stdout;
    buffer = MFQUERY_create_buffer(MFQUERYin, 0);
    if (buffer == nullptr) return -1;
    if (!ensureStack()) {
      MFQUERY_delete_buffer(buffer);
      return scanFailed("out of dynamic memory in MFQUERYensure_buffer_stack()", true);
    }
    gStack[gStackTop++] = buffer;
  }
  // The refill takes the whole remaining window before scanning starts, so a token is not cut
  // where two chunks meet.
  if (buffer->fillable && buffer->position >= buffer->length && !fill(buffer))
    return scanFailed("out of dynamic memory in yy_get_next_buffer()", true);
  const char *text = buffer->text != nullptr ? buffer->text : "";
  size_t end = buffer->length;
  // A reference, so the progress made here is stored in the buffer for the next call.
  size_t &at = buffer->position;
  for (;;) {
    if (at >= end) return 0;  // MFQUERYwrap: never more input after the window
    // Read as unsigned, because isdigit needs a non-negative value and a byte above 127 must not
    // come back as a negative token.
    int c = (unsigned char)text[at];
    if (c == '#') {
      while (at < end && text[at] != '\n') ++at;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
      continue;
    }
    size_t start = at;
    int token;
    if (isUpper(c) || isLower(c)) {
      // The number of lower-case letters after the first decides the token. "Cl" has one and is an
      // element, "Carbon" has five and is a word, and "cl" gives the characters c and l in two
      // calls.
      size_t lower = 0;
      while (start + 1 + lower < end && isLower((unsigned char)text[start + 1 + lower])) ++lower;
      size_t length = 1 + lower;
      if (lower >= 2) {
        // "Bead" is a formula symbol the formula writer puts out.
        if (length == 4 && strncmp(text + start, "Bead", 4) == 0) token = MFQUERY_ELEMENT;
        else if (length == 7 && strncmp(text + start, "counter", 7) == 0) token = MFQUERY_COUNTER;
        else token = MFQUERY_WORD;
      } else if (isUpper(c)) {
        token = MFQUERY_ELEMENT;
      } else {
        length = 1;
        token = c;
      }
      at += length;
      if (!setToken(text + start, length)) return scanFailed("out of dynamic memory in yy_get_next_buffer()", true);
      if (token == c) return token;
      // The parser gets its own copy, since the next token overwrites MFQUERYtext.
      MFQUERYlval.text = UTL_DSTR_SAVE(MFQUERYtext, __FILE__, __LINE__);
      if (MFQUERYlval.text == nullptr) return scanFailed("out of dynamic memory in yy_get_next_buffer()", true);
      return token;
    }
    if (isdigit(c)) {
      long value = 0;
      while (at < end && isdigit((unsigned char)text[at])) {
        value = value * 10 + (text[at] - '0');
        // Clamping inside the loop still consumes the remaining digits, so a long run stays one
        // token: 99999999999 yields INT_MAX.
        if (value > INT_MAX) value = INT_MAX;  // a count beyond any formula
        ++at;
      }
      if (!setToken(text + start, at - start)) return scanFailed("out of dynamic memory in yy_get_next_buffer()", true);
      MFQUERYlval.number = (int)value;
      return MFQUERY_NUMBER;
    }
    ++at;
    if (!setToken(text + start, 1)) return scanFailed("out of dynamic memory in yy_get_next_buffer()", true);
    // Returning 0 would tell the parser that the input has ended, so a NUL byte is reported as
    // 256.
    return c != 0 ? c : 256;  // a NUL byte is a character like any other here
  }
}

}  // extern "C"
