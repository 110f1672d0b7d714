// Value readers of the KPX3D parser: item keys, identifiers, counts, numbers,
// coordinate triples and the name item, all reading at the cursor of
// the parser's state.
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>

#include "pd_kpx3d_internal.h"

namespace {

// Reads the single values of a KPX3D text at one shared cursor, which lives in the state that
// kpx3dState returns. A reader that succeeds moves the cursor past what it read, and the next one
// goes on from there. The bool readers give false when nothing fits, while int parsers such as
// dbPdParseName return 0 for a failure recorded in the error trace and 1 otherwise. A syntax error
// also returns 1 and is told apart only by the message left in the state, so callers test that
// message before they parse on.
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// The state is built on the first call and shared by every later one, so two parses cannot be
// interleaved.
Kpx3dParserState &kpx3dState() {
  static UtlLifelong<Kpx3dParserState> state;
  return state.object;
}

int kpx3dSyntax(const char *message) {
  // Only the pointer is kept, so the text must outlive the call: a literal or a buffer inside the
  // state.
  kpx3dState().message = message;
  return 1;
}

int kpx3dSyntaxf(const char *format, ...) {
  Kpx3dParserState &s = kpx3dState();
  va_list args;
  va_start(args, format);
  utlFormatMessage(s.message, s.messageBuffer, format, args);
  va_end(args);
  return 1;
}

int kpx3dFail(const char *function) {
  UTL_ERROR_ADD_TRACE(function);
  return 0;
}

// Matches a prefix without regard to case and without a check for a word end: on "NAMES=" the key
// NAME matches, and the kpx3dEquals that follows then fails at the "S". A match consumes the key.
bool kpx3dKey(const char *key) {
  Kpx3dParserState &s = kpx3dState();
  size_t length = strlen(key);
  if (UTL_STR_NCMP_NOCASE(s.cursor, key, length) != 0) return false;
  s.keywordLength = static_cast<int>(length);
  s.cursor += length;
  return true;
}

bool kpx3dEquals() {
  Kpx3dParserState &s = kpx3dState();
  if (*s.cursor != '=') return false;
  ++s.cursor;
  return true;
}

bool kpx3dAtItemEnd() {
  char c = *kpx3dState().cursor;
  return c == '\0' || c == ';' || c == ']';
}

int dbPdGetIdentifier() {
  Kpx3dParserState &s = kpx3dState();
  if (!isLetter(*s.cursor)) return 0;
  const char *end = s.cursor + 1;
  while (isLetter(*end) || isDigit(*end) || *end == '\'' || *end == '$' || *end == '_') ++end;
  // Growing the token can fail for lack of memory; the fallback false becomes -1, distinct from
  // the 0 for no identifier.
  const bool read = utlGuardAlloc("dbPdGetIdentifier", false, [&] {
    if (s.token.capacity() < 100) s.token.reserve(100);
    s.token.assign(s.cursor, end);
    return true;
  });
  if (!read) return -1;
  for (char &c : s.token) c = upper(c);
  s.cursor = end;
  return 1;
}

// Reads all digits even after the value passes INT_MAX. Holding total at INT_MAX keeps the next
// multiplication by ten within long long, so "99999999999" gives INT_MAX and kKpx3dCountTooLarge,
// with the cursor behind the last digit.
Kpx3dCount kpx3dCount(int *value) {
  Kpx3dParserState &s = kpx3dState();
  long long total = 0;
  bool tooLarge = false;
  const char *at = s.cursor;
  for (; isDigit(*at); ++at) {
    total = total * 10 + (*at - '0');
    if (total > INT_MAX) {
      tooLarge = true;
      total = INT_MAX;
    }
  }
  if (at == s.cursor) return kKpx3dNoDigits;
  s.cursor = at;
  *value = static_cast<int>(total);
  return tooLarge ? kKpx3dCountTooLarge : kKpx3dCountRead;
}

// Accepts an optional minus, digits and a fraction, but no plus sign or exponent. "-1.25" builds
// 1, adds 2 * 0.1 and 5 * 0.01, then negates; ".5" counts as a number, "-" and "." do not. On
// false neither the cursor nor the value changes.
bool kpx3dNumber(double *value) {
  Kpx3dParserState &s = kpx3dState();
  const char *at = s.cursor;
  bool negative = *at == '-';
  if (negative) ++at;
  double whole = 0.0;
  int digits = 0;
  for (; isDigit(*at); ++at, ++digits) whole = whole * 10.0 + (*at - '0');
  if (*at == '.' && isDigit(at[1])) {
    double scale = 0.1;
    for (++at; isDigit(*at); ++at, ++digits, scale /= 10.0) whole += (*at - '0') * scale;
  } else if (*at == '.' && digits > 0) {
    ++at;  // "5." is a number
  }
  if (digits == 0) return false;
  s.cursor = at;
  *value = negative ? -whole : whole;
  return true;
}

bool dbPdParseCoordinate(double point[3]) {
  Kpx3dParserState &s = kpx3dState();
  bool parenthesised = *s.cursor == '(';
  if (parenthesised) ++s.cursor;
  static const char *const kMissing[3] = {"Expected an X-coordinate", "Expected a Y-coordinate",
                                          "Expected a Z-coordinate"};
  for (int axis = 0; axis < 3; ++axis) {
    if (axis > 0) {
      // kpx3dSyntax returns 1, so the negation yields false while the message is set.
      if (*s.cursor != ',') return !kpx3dSyntax("Expected a comma");
      ++s.cursor;
    }
    if (!kpx3dNumber(&point[axis])) return !kpx3dSyntax(kMissing[axis]);
  }
  if (parenthesised) {
    if (*s.cursor != ')') return !kpx3dSyntax("Expected a \")\"");
    ++s.cursor;
  }
  return true;
}

int dbPdParseName(int kind, int index) {
  struct NameKind {
    const char *label;
    int (*set)(PdPharmacophore *, int, int, ...);
    int attribute;
    const char *duplicate;  // the setter's refusal of a name in use; NULL none
  };
  // Rows are indexed by kind and must stay in the order of the kKpx3dName constants.
  static const NameKind kKinds[] = {
      {"SCREEN", DB_PD_SET_FEATURE_ATTR, PdFeatAttrScreenDef, nullptr},
      {"feature", DB_PD_SET_FEATURE_ATTR, PdFeatAttrName, "Feature name used twice"},
      {"constraint", DB_PD_SET_CONSTRAINT_ATTR, PdConAttrName, "Constraint name used twice"},
      {"volume constraint", DB_PD_SET_VOLUME_ATTR, PdVolAttrName, "Constraint name used twice"},
      {"spatial constraint", DB_PD_SET_SPATIAL_ATTR, PdSpAttrName, "Constraint name used twice"},
  };
  Kpx3dParserState &s = kpx3dState();
  const NameKind &k = kKinds[kind];
  if (!kpx3dEquals())
    return kpx3dSyntax(kind == kKpx3dNameScreen ? "Expected an \"=\" after the SCREEN keyword"
                                                : "Expected an \"=\" after the NAME keyword");
  int got = dbPdGetIdentifier();
  if (got < 0) return kpx3dFail("dbPdParseName");
  if (got == 0) {
    snprintf(s.nameMessageBuffer, sizeof s.nameMessageBuffer, "Expected an identifier as a %s name", k.label);
    return kpx3dSyntax(s.nameMessageBuffer);
  }
  if (k.set(s.query, index, k.attribute, s.token.c_str())) return 1;
  // Only a name already in use becomes a syntax message, and the error is then cleared so that the
  // message alone reports it. Any other refusal, and every refusal of a SCREEN value, stays a
  // failure.
  if (k.duplicate == nullptr || !UTL_ERROR_IS(k.duplicate)) return kpx3dFail("dbPdParseName");
  UTL_ERROR_CLEAR();
  snprintf(s.nameMessageBuffer, sizeof s.nameMessageBuffer, "Duplicate %s name encountered", k.label);
  return kpx3dSyntax(s.nameMessageBuffer);
}

// After an item: ";" (stepped over), "]" or the end of the text.
bool kpx3dItemEnded(const char *definition) {
  Kpx3dParserState &s = kpx3dState();
  if (*s.cursor == ';') {
    ++s.cursor;
    return true;
  }
  // The "]" stays unread because the statement loops end on it.
  if (*s.cursor == ']' || *s.cursor == '\0') return true;
  return !kpx3dSyntaxf("Expected a \";\" or a \"]\" in a %s", definition);
}

bool kpx3dListGoesOn() {
  Kpx3dParserState &s = kpx3dState();
  if (*s.cursor == ',') {
    ++s.cursor;
    return true;
  }
  return false;
}

// An identifier naming a feature in use: its index, -1 after a message.
int kpx3dReadFeatureName(int *feature, const char *function) {
  Kpx3dParserState &s = kpx3dState();
  *feature = -1;
  int got = dbPdGetIdentifier();
  if (got < 0) return kpx3dFail(function);
  if (got == 0) return kpx3dSyntax("Expected a feature name");
  *feature = DB_PD_FIND_FEATURE(s.query, s.token.c_str());
  if (*feature < 0) return kpx3dSyntax("Referenced Feature is not defined");
  return 1;
}

// Quoted text keeps its case and its backslashes, and an empty pair of quotes still counts as
// read. Unquoted text is raised to upper case up to the item end and gives 0 when empty.
int dbPdGetString() {
  Kpx3dParserState &s = kpx3dState();
  return utlGuardAlloc("dbPdGetString", -1, [&] {
    s.string.clear();
    if (*s.cursor == '"') {
      const char *at = s.cursor + 1;
      for (; *at != '\0' && !(*at == '"' && at[-1] != '\\'); ++at) s.string += *at;
      if (*at == '"') ++at;
      s.cursor = at;
      return 1;
    }
    for (; !kpx3dAtItemEnd(); ++s.cursor) s.string += upper(*s.cursor);
    return s.string.empty() ? 0 : 1;
  });
}

bool kpx3dTakeQueryKind(int kind) {
  Kpx3dParserState &s = kpx3dState();
  // A query kind of 0 means none chosen yet; the first caller fixes it, and a later one of another
  // kind is refused.
  if (s.queryKind != 0 && s.queryKind != kind)
    return !kpx3dSyntax("3D Query options and screen-definition options both found");
  s.queryKind = kind;
  return true;
}
