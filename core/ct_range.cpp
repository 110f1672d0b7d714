// Numeric ranges: a single number, a closed interval or an interval with
// open ends, compared with an absolute tolerance.
#include "ct_internal.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The slack is absolute, not relative: 5.000005 counts as 5, and large values get no more room
// than small ones.
const double kTolerance = 1e-5;
// Longest text of one number, a leading minus included; the buffers are one longer and
// zero-filled, so strtod finds a terminator.
const int kNumberBuffer = 32;

bool isDigitOrDot(char c) { return (c >= '0' && c <= '9') || c == '.'; }
bool isRangeChar(char c) { return isDigitOrDot(c) || c == '-' || c == '*'; }
// A dot cannot start a term, so "0.5" parses while ".5" is refused.
bool startsTerm(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '-'; }

bool readNumber(const char *buffer, double *value) {
  char *end = nullptr;
  *value = strtod(buffer, &end);
  // False when strtod consumed nothing, as for the lone "-" that "--5" leaves as its low number.
  return end != buffer;
}

// Common exit for rejected text: releases the partly filled range and clears the output, so the
// caller never receives a half-parsed one.
int parseFail(CtRange **range, CtRange *made, const char *code) {
  UTL_ERROR_SET("DB_CT", "RANGE", "ERROR", code, "DB_CT_RANGE_PARSE");
  UTL_ERROR_PUSH();
  DB_CT_RANGE_DELETE_RANGE(made);
  UTL_ERROR_POP();
  UTL_ERROR_ADD_TRACE("DB_CT_RANGE_PARSE");
  *range = nullptr;
  return 0;
}

bool lowOpenOnly(const CtRange *r) { return (r->open & (CtRangeLowOpen | CtRangeHighOpen)) == CtRangeLowOpen; }
bool highOpen(const CtRange *r) { return (r->open & CtRangeHighOpen) != 0; }
bool lone(const CtRange *r) {
  return (r->open & (CtRangeLowOpen | CtRangeHighOpen)) == (CtRangeLowOpen | CtRangeHighOpen);
}

// The smallest number a range admits (as stored; -inf is never asked for).
double lowerBound(const CtRange *r) { return r->low; }

}  // namespace

// The copy belongs to the caller. A nullptr result means either a nullptr argument or a failed
// allocation.
CtRange *dbCtRangeCopy(const CtRange *range) {
  if (range == nullptr) return nullptr;
  CtRange *copy = DB_CT_CREATE_RANGE();
  if (copy == nullptr) return nullptr;
  *copy = *range;
  return copy;
}

extern "C" {

// Zero-filled memory matters: the parser relies on open and single starting at 0.
KPX_API CtRange *DB_CT_CREATE_RANGE(void) {
  CtRange *range = (CtRange *)DB_CT_CALLOC(1, sizeof(CtRange));
  if (range == nullptr) UTL_ERROR_ADD_TRACE("DB_CT_CREATE_RANGE");
  return range;
}

KPX_API void DB_CT_RANGE_DELETE_RANGE(CtRange *range) { DB_CT_FREE(range); }

KPX_API int DB_CT_RANGE_PARSE(const char *text, CtRange **range) {
  // Handled apart from parseFail, which writes through range.
  if (range == nullptr) {
    UTL_ERROR_SET("DB_CT", "RANGE", "ERROR", "INVALID-PARAMETER", "DB_CT_RANGE_PARSE");
    UTL_ERROR_ADD_TRACE("DB_CT_RANGE_PARSE");
    return 0;
  }
  if (text == nullptr) return parseFail(range, nullptr, "INVALID-PARAMETER");
  if (!startsTerm(text[0])) return parseFail(range, nullptr, "INVALID-RANGE");
  CtRange *made = DB_CT_CREATE_RANGE();
  if (made == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_RANGE_PARSE");
    *range = nullptr;
    return 0;
  }
  char low[kNumberBuffer + 1] = {0};
  char high[kNumberBuffer + 1] = {0};
  int lowLength = 0, highLength = 0;
  int separator = -1;  // position of the separating "-"
  bool star = false;
  // Scanning stops at the first character no range can contain; what follows it is not examined.
  for (int i = 0; text[i] != '\0' && isRangeChar(text[i]); ++i) {
    char c = text[i];
    if (isDigitOrDot(c)) {
      char *buffer = separator < 0 ? low : high;
      int &length = separator < 0 ? lowLength : highLength;
      if (length >= kNumberBuffer) return parseFail(range, made, "NUMBER-TOO-BIG-FOR-BUFFER");
      buffer[length++] = c;
    } else if (c == '-') {
      // Refuses a trailing minus such as "5-". Reading one character ahead stays within the text,
      // since text[i] is not its terminator.
      if (!startsTerm(text[i + 1])) return parseFail(range, made, "INVALID-RANGE");
      // A minus is a sign at the very start, then the separator, then a sign directly behind the
      // separator: "-5--2" gives low -5 and high -2.
      if (i == 0) {
        low[lowLength++] = c;
      } else if (separator < 0) {
        separator = i;
      } else if (i == separator + 1 && highLength == 0) {
        high[highLength++] = c;
      } else {
        return parseFail(range, made, "INVALID-RANGE");
      }
    } else {  // '*'
      if (star) return parseFail(range, made, "INVALID-RANGE");
      star = true;
      if (separator < 0) {
        made->open |= CtRangeLowOpen;
        made->low = 0.0;
      } else {
        made->open |= CtRangeHighOpen;
        made->high = 0.0;
        break;
      }
    }
  }
  // A star without a separator opens both ends.
  if (separator < 0 && (made->open & CtRangeLowOpen)) made->open |= CtRangeHighOpen;
  if (lowLength > 0 && !(made->open & CtRangeLowOpen)) {
    if (!readNumber(low, &made->low)) return parseFail(range, made, "INVALID-RANGE");
    // A single keeps its value in low and leaves high at 0, so comparisons must test single before
    // they use high.
    if (separator < 0 && highLength == 0 && !(made->open & CtRangeHighOpen)) made->single = 1;
  }
  if (highLength > 0 && !(made->open & CtRangeHighOpen)) {
    if (!readNumber(high, &made->high)) return parseFail(range, made, "INVALID-RANGE");
  }
  // "5-1" is refused, whereas "3-3" passes as a closed interval and is not marked single.
  if (made->open == 0 && !made->single && made->low > made->high) return parseFail(range, made, "INVALID-RANGE");
  *range = made;
  return 1;
}

// Answers 0 and leaves *value untouched for anything but a single number.
KPX_API int DB_CT_RANGE_RANGE_IS_VALUE(const CtRange *range, double *value) {
  if (range == nullptr || !range->single) return 0;
  if (value != nullptr) *value = range->low;
  return 1;
}

KPX_API int DB_CT_RANGE_COMPARE_NUMBER(const CtRange *range, double x) {
  if (range == nullptr) return 0;
  if (range->single) return x - range->low <= kTolerance && range->low - x <= kTolerance;
  // Both ends are inclusive with slack: "1-3" admits 3.000005 but not 3.0001.
  if (range->open == 0) return !(range->low - x > kTolerance || x - range->high > kTolerance);
  if (highOpen(range)) return !(range->low - x > kTolerance);
  // Open only at the low end: everything up to the high end.
  return !(x - range->high > kTolerance);
}

KPX_API int DB_CT_RANGE_COMPARE_RANGE(const CtRange *a, const CtRange *b) {
  const double t = kTolerance;
  if (a == nullptr || b == nullptr) return 0;
  // Open only at the low end: meets whatever starts at or below its high end.
  if (lowOpenOnly(a) && lowOpenOnly(b)) return 1;
  // b may be a single here too, because its value is its low.
  if (lowOpenOnly(a)) return lowerBound(b) - a->high <= t;
  if (lowOpenOnly(b)) return lowerBound(a) - b->high <= t;
  if (a->single && b->single) return a->low - b->low <= t && b->low - a->low <= t;
  if (a->single) {
    if (highOpen(b)) return b->low - a->low <= t;
    return b->low - a->low <= t && a->low - b->high <= t;
  }
  if (b->single) {
    if (highOpen(a)) return a->low - b->low <= t;
    return a->low - b->low <= t && b->low - a->high <= t;
  }
  // Each closed interval contributes its own tolerance: "1-2" meets "2.000015-3", though it would
  // not meet the single 2.000015.
  if (!highOpen(a) && !highOpen(b)) return a->low - b->high <= 2 * t && b->low - a->high <= 2 * t;
  if (!highOpen(a)) return b->low - a->high <= t;
  if (!highOpen(b)) return a->low - b->high <= t;
  if (lone(a) || lone(b)) return 1;
  return b->low - a->low <= t;
}

}  // extern "C"
