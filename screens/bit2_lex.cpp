// Scanner of the screen-definition language: one line at a time, keywords
// without regard to case, numbers that never start with 0, and a pattern
// state in which the next blank-delimited text is a KPX pattern.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "bit2_internal.h"
#include "rarozoduz.h"

extern "C" {
// Splits one line of the definition language into tokens for the parser. DB_BIT2_INIT_LEX copies
// the line and resets the state; each BIT2_PARSElex call then skips blanks, takes one token
// through takeToken and returns its code. The token's text, length, value and column stay in
// module variables until the next token overwrites them, so the parser must read them first.
// DB_BIT2_SET_LEX_STATE must select the pattern state before the pattern token is read, because
// the state alone decides how text is split.
KPX_API char BIT2_PARSEtext[8192];
KPX_API int BIT2_PARSEleng = 0;
KPX_API int BIT2_PARSElval = 0;
KPX_API int BIT2_PARSEnerrs = 0;
KPX_API int BIT2_PARSE_LexColumn = 0;
KPX_API const char *BIT2_PARSE_LexTokenName = BIT2_PARSEtext;
KPX_API char *yytext_ptr = BIT2_PARSEtext;
}

namespace {

constexpr size_t kTokenMax = sizeof BIT2_PARSEtext;  // a token of this length or more is refused

// The line buffer is owned here and reused from line to line; capacity counts the terminator, so
// it is at least length + 1 once a line is loaded. position is where the next scan starts.
struct LexState {
  char *line = nullptr;  // the module's copy of the current line
  size_t capacity = 0;
  size_t length = 0;
  size_t position = 0;
  int previousLength = 0;
  int patternState = 0;
};
LexState gLex;

// A word is scanned to its end before it is looked up, so NO_ATOM_TYPES is never split and the
// order of entries does not matter. A macro named like a keyword would be read as that keyword.
const struct {
  const char *word;
  int code;
} kKeywords[] = {
    {"ALL", Bit2TokAll},
    {"ATOM_TYPES", Bit2TokAtomTypes},
    {"BOND_TYPES", Bit2TokBondTypes},
    {"BY_LENGTH", Bit2TokByLength},
    {"CONNECTION_POINTS", Bit2TokConnectionPoints},
    {"HYDROGENS", Bit2TokHydrogens},
    {"INDEXED_BITS", Bit2TokIndexedBits},
    {"MUTUALLY_EXCLUSIVE", Bit2TokMutuallyExclusive},
    {"NO_ATOM_TYPES", Bit2TokNoAtomTypes},
    {"NO_BOND_TYPES", Bit2TokNoBondTypes},
    {"NO_CONNECTION_POINTS", Bit2TokNoConnectionPoints},
    {"NO_HYDROGENS", Bit2TokNoHydrogens},
    {"NO_DUPLICATES", Bit2TokNoDuplicates},
    {"NO_TRIVIAL_REDUNDANCY", Bit2TokNoTrivialRedundancy},
    {"BY_KPX", Bit2TokByKpx},
    {"BY_MACRO", Bit2TokByMacro},
    {"KPX", Bit2TokKpx},
    {"ESSENTIAL_HYDROGENS", Bit2TokEssentialHydrogens},
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Prints message in the error layout with the caret at the current token.
void printError(const char *message, int caretWidth) {
  // The caret line skips caretWidth columns for the message and two for the colon and space, then
  // right-aligns the caret. For "syntax error" (12) at column 5 it lands after 12 + 2 + 5 = 19
  // blanks, under the token's first character.
  fprintf(stderr, "\n");
  fprintf(stderr, "%s: %s\n", message, gLex.line != nullptr ? gLex.line : "");
  fprintf(stderr, "%*s  %*s\n", caretWidth, "", BIT2_PARSE_LexColumn + 1, "^");
}

// Takes the token of length bytes at from as the current token; false for
// one that is too long (printed, the line's parse fails).
bool takeToken(size_t from, size_t length) {
  BIT2_PARSE_LexColumn = (int)from;
  // The terminator needs a byte as well: 8191 characters fit and 8192 are refused. The column is
  // already set by then, but the read position does not move.
  if (length >= kTokenMax) {
    fprintf(stderr, "token too large, exceeds YYLMAX\n");
    return false;
  }
  memcpy(BIT2_PARSEtext, gLex.line + from, length);
  BIT2_PARSEtext[length] = '\0';
  BIT2_PARSEleng = (int)length;
  gLex.previousLength = (int)length;
  gLex.position = from + length;
  return true;
}

}  // namespace

extern "C" {

KPX_API int DB_BIT2_INIT_LEX(const char *line) {
  if (line == nullptr) line = "";
  const size_t length = strlen(line);
  // A new buffer is obtained before the old one is freed, so a shortage leaves the previous line
  // intact. The spare 80 bytes let slightly longer lines reuse it.
  if (gLex.capacity < length + 1) {
    char *grown = (char *)UTL_DMEM_ALLOC(length + 81, __FILE__, __LINE__);
    if (grown == nullptr) {
      UTL_ERROR_ADD_TRACE("DB_BIT2_INIT_LEX");
      return 0;
    }
    UTL_DMEM_FREE(gLex.line, __FILE__, __LINE__);
    gLex.line = grown;
    gLex.capacity = length + 81;
  }
  memcpy(gLex.line, line, length + 1);
  gLex.length = length;
  gLex.position = 0;
  gLex.previousLength = 0;
  gLex.patternState = 0;
  BIT2_PARSE_LexColumn = 0;
  BIT2_PARSEtext[0] = '\0';
  BIT2_PARSEleng = 0;
  return 1;
}

// Any value other than 1 selects normal scanning.
KPX_API int DB_BIT2_SET_LEX_STATE(int state) {
  gLex.patternState = state == 1;
  return 1;
}

// Counts the error after printing it; the count adds up over lines until a reader resets it.
KPX_API int DB_BIT2_SYNTAX_ERROR(const char *message) {
  if (message == nullptr) message = "";
  printError(message, (int)strlen(message));
  ++BIT2_PARSEnerrs;
  return 0;
}

// Returns 0 at the end of the line, kBit2LexFailure for a token that is too long, a token code, or
// the character itself. Token codes start at 258, above any character value, so the two cannot
// clash.
KPX_API int BIT2_PARSElex(void) {
  if (gLex.line == nullptr) return 0;
  const char *line = gLex.line;
  size_t at = gLex.position;
  while (at < gLex.length && isBlank(line[at])) ++at;
  if (at >= gLex.length) {
    gLex.position = gLex.length;
    BIT2_PARSE_LexColumn = (int)gLex.length;
    BIT2_PARSEtext[0] = '\0';
    BIT2_PARSEleng = 0;
    return 0;
  }
  if (gLex.patternState) {
    size_t end = at;
    while (end < gLex.length && !isBlank(line[end])) ++end;
    if (!takeToken(at, end - at)) return kBit2LexFailure;
    // A pattern at the end of the line, or one followed by a tab, is reported and counted, yet the
    // pattern token is still returned with empty text. byKpx then skips the import but goes on to
    // read the control word.
    if (end >= gLex.length || line[end] != ' ') {
      printError("KPX in BY_KPX rule must be followed by a space and optional control\n", 68);
      ++BIT2_PARSEnerrs;
      BIT2_PARSEtext[0] = '\0';
      BIT2_PARSEleng = 0;
    }
    return Bit2TokPattern;
  }
  const char c = line[at];
  // The cast matters because isalpha is undefined for a negative char.
  if (isalpha((unsigned char)c)) {
    size_t end = at + 1;
    while (end < gLex.length && (isalnum((unsigned char)line[end]) || line[end] == '_')) ++end;
    if (!takeToken(at, end - at)) return kBit2LexFailure;
    for (const auto &keyword : kKeywords)
      if (strcasecmp(keyword.word, BIT2_PARSEtext) == 0) return keyword.code;
    BIT2_PARSE_LexTokenName = BIT2_PARSEtext;
    return Bit2TokName;
  }
  // A leading 0 falls through to the single-character case, so "012" yields the character '0' and
  // then the number 12.
  if (c >= '1' && c <= '9') {
    size_t end = at + 1;
    while (end < gLex.length && isdigit((unsigned char)line[end])) ++end;
    if (!takeToken(at, end - at)) return kBit2LexFailure;
    long value = 0;
    for (const char *p = BIT2_PARSEtext; *p && value < 1000000000L; ++p) value = value * 10 + (*p - '0');
    BIT2_PARSElval = (int)(value > 0x7FFFFFFF ? 0x7FFFFFFF : value);  // longer numbers saturate
    return Bit2TokNumber;
  }
  // Signs such as '-', '=' and '*' are their own codes. One character always fits, so the result
  // needs no test.
  takeToken(at, 1);
  return (unsigned char)c;
}

}  // extern "C"
