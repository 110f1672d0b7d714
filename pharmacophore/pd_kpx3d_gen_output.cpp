// The KPX3D generator's output text, its appenders and the precision.
#include <ctype.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>

#include "pd_kpx3d_gen_internal.h"

namespace {

// Builds the text of one generation in a single process-wide buffer. A run begins with
// kpx3dGenStart, passes through the appenders, and ends in kpx3dGenTake or kpx3dGenDiscard, so
// only one run can be in progress at a time. Plain strings are copied and numbers printed at the
// end of the text, both after reserve has made room, and the larger appenders are composed of
// these two. Failures come back as 0 or false, which lets callers chain calls with && and stop at
// the first one.
constexpr int kGrowth = 500;

// Room for n more characters and the NUL; false after tracing the appender.
bool reserve(size_t n) {
  Kpx3dGenBuffer &g = kpx3dGenState();
  // With 490 characters held, adding 8 needs 499 and fits in 500; adding 9 needs 500, which is not
  // below the capacity, so the block grows to 1000.
  size_t needed = static_cast<size_t>(g.length) + n + 1;
  if (needed < static_cast<size_t>(g.capacity)) return true;
  if (needed > static_cast<size_t>(INT_MAX - kGrowth)) {  // lengths are ints
    utlAllocFailed("dbPdKpx3dGenerateCat");
    return false;
  }
  size_t capacity = needed + kGrowth;
  // The result goes into g.text only once it is known to be non-null, so after a failed growth the
  // old address is still there for kpx3dGenDiscard.
  void *grown = g.text == nullptr ? PD_CALLOC(1, capacity) : PD_REALLOC(g.text, capacity);
  if (grown == nullptr) {
    UTL_ERROR_ADD_TRACE("dbPdKpx3dGenerateCat");
    return false;
  }
  g.text = static_cast<char *>(grown);
  g.capacity = static_cast<int>(capacity);
  return true;
}

// Formats straight into the text; false after tracing function.
bool appendFormatted(const char *function, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool appendFormatted(const char *function, const char *format, ...) {
  va_list args;
  va_start(args, format);
  // The first pass only measures. It uses up the argument list, which is why va_start runs again
  // before the printing pass.
  int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n < 0 || !reserve(static_cast<size_t>(n))) {
    UTL_ERROR_ADD_TRACE(function);
    return false;
  }
  // Read g.text only after reserve, which may have moved the block. The room left now exceeds n,
  // so the second pass cannot cut the number short.
  Kpx3dGenBuffer &g = kpx3dGenState();
  va_start(args, format);
  vsnprintf(g.text + g.length, static_cast<size_t>(g.capacity - g.length), format, args);
  va_end(args);
  g.length += n;
  return true;
}

// The parser reads an unquoted string up to ";" or "]", upper-cased and
// without blanks; an empty one is no value.
bool readsBackUnchanged(const char *text) {
  if (*text == '\0') return false;
  // "CA" can stay bare, while "Ca" and "C A" cannot. The casts are needed because the ctype
  // functions do not accept negative char values.
  for (const char *c = text; *c != '\0'; ++c)
    if (*c == ';' || *c == ']' || isspace(static_cast<unsigned char>(*c)) || islower(static_cast<unsigned char>(*c)))
      return false;
  return true;
}

// A quoted value ends at the first double quote not preceded by a backslash.
bool quotable(const char *text) {
  // The length test keeps text[n - 1] from being read on an empty text, which may be quoted.
  size_t n = strlen(text);
  return strchr(text, '"') == nullptr && (n == 0 || text[n - 1] != '\\');
}

constexpr const char *kUnwritableText = "Text cannot be written in KPX3D";

}  // namespace

Kpx3dGenBuffer &kpx3dGenState() {
  static Kpx3dGenBuffer state;
  return state;
}

// Overwrites the held address without freeing it, so the preceding run must have been taken or
// discarded. Precision and the all-records switch carry over.
bool kpx3dGenStart(PdPharmacophore *query) {
  Kpx3dGenBuffer &g = kpx3dGenState();
  kpx3dState().query = query;
  g.length = 0;
  g.text = static_cast<char *>(PD_CALLOC(1, kGrowth));
  g.capacity = g.text != nullptr ? kGrowth : 0;
  if (g.text == nullptr) UTL_ERROR_ADD_TRACE("dbPdKpx3dGenerateCat");
  return g.text != nullptr;
}

char *kpx3dGenTake() {
  Kpx3dGenBuffer &g = kpx3dGenState();
  char *text = g.text;
  g.text = nullptr;
  g.capacity = g.length = 0;
  return text;
}

// The free is bracketed by push and pop so that the error which ended the run stays pending for
// the caller.
void kpx3dGenDiscard() {
  UTL_ERROR_PUSH();
  PD_FREE(kpx3dGenTake());
  UTL_ERROR_POP();
}

void kpx3dGenRaise(const char *message, const char *function) {
  UTL_ERROR_SET("PD", "KPX3D", "ERROR", message, function);
  UTL_ERROR_ADD_TRACE(function);
}

void kpx3dGenRefusePending(const char *function) {
  UTL_ERROR_PRINT(stderr);
  fprintf(stderr, "ERROR: %s called with error already set.\n", function);
}

// Returns the former value so that a caller can restore it. The setting applies to later runs too,
// until it is changed again.
extern "C" KPX_API int DB_PD_SET_KPX_PRECISION(int decimals) {
  int previous = kpx3dGenState().precision;
  kpx3dGenState().precision = decimals;
  return previous;
}

extern "C" KPX_API int DB_PD_GET_KPX_PRECISION(void) { return kpx3dGenState().precision; }

int dbPdKpx3dGenerateCat(const char *text) {
  size_t n = strlen(text);
  if (!reserve(n)) return 0;
  Kpx3dGenBuffer &g = kpx3dGenState();
  memcpy(g.text + g.length, text, n + 1);
  g.length += static_cast<int>(n);
  return 1;
}

int dbPdKpx3dGenerateInt(int value) { return appendFormatted("dbPdKpx3dGenerateInt", "%d", value); }

// At precision 3, 2 is written as 2.000 and 1.23456 as 1.235.
int dbPdKpx3dGenerateDbl(double value) {
  return appendFormatted("dbPdKpx3dGenerateDbl", "%.*f", kpx3dGenState().precision, value);
}

int dbPdKpx3dGenerateVector(const double xyz[3]) {
  static const char kFunction[] = "dbPdKpx3dGenerateVector";
  for (int i = 0; i < 3; ++i)
    if (!dbPdKpx3dGenerateCat(i == 0 ? "(" : ",") || !dbPdKpx3dGenerateDbl(xyz[i])) {
      UTL_ERROR_ADD_TRACE(kFunction);
      return 0;
    }
  if (!dbPdKpx3dGenerateCat(")")) {
    UTL_ERROR_ADD_TRACE(kFunction);
    return 0;
  }
  return 1;
}

bool dbPdKpx3dGenerateCatAll(std::initializer_list<const char *> texts) {
  for (const char *t : texts)
    if (!dbPdKpx3dGenerateCat(t)) return false;
  return true;
}

int dbPdKpx3dGenerateRefuseText(const char *text, const char *function) {
  fprintf(stderr, "text cannot be written in KPX3D: %s\n", text);
  kpx3dGenRaise(kUnwritableText, function);
  return 0;
}

int dbPdKpx3dGenerateQuoted(const char *text) {
  static const char kFunction[] = "dbPdKpx3dGenerateQuoted";
  if (!quotable(text)) return dbPdKpx3dGenerateRefuseText(text, kFunction);
  if (!dbPdKpx3dGenerateCat("\"") || !dbPdKpx3dGenerateCat(text) || !dbPdKpx3dGenerateCat("\"")) {
    UTL_ERROR_ADD_TRACE(kFunction);
    return 0;
  }
  return 1;
}

// The quote test comes first because readsBackUnchanged does not look for double quotes. An empty
// text comes out as a pair of quotes.
int dbPdKpx3dGenerateString(const char *text) {
  static const char kFunction[] = "dbPdKpx3dGenerateString";
  if (strchr(text, '"') != nullptr) return dbPdKpx3dGenerateRefuseText(text, kFunction);
  int ok = readsBackUnchanged(text) ? dbPdKpx3dGenerateCat(text) : dbPdKpx3dGenerateQuoted(text);
  if (!ok) UTL_ERROR_ADD_TRACE(kFunction);
  return ok;
}

int dbPdKpx3dGenerateFeatureRef(const PdItemRef &item, int structure, const int *order) {
  static const char kFunction[] = "dbPdKpx3dGenerateFeatureRef";
  PdPharmacophore *query = kpx3dState().query;
  if (item.kind == PdRefFeature) {
    const PdFeature *feature = pdRecordAt(query, &PdPharmacophore::features, item.id);
    int count = query != nullptr ? query->features.count : 0;
    if (feature == nullptr || feature->name == nullptr) {
      fprintf(stderr, "feature id out of range: %d  max: %d \n", item.id, count);
      kpx3dGenRaise("Feature id out of range", kFunction);
      return 0;
    }
    if (!dbPdKpx3dGenerateCat(feature->name)) {
      UTL_ERROR_ADD_TRACE(kFunction);
      return 0;
    }
    return 1;
  }
  // An atom is written as its position in the text this generation wrote; an
  // atom that text does not hold would name another atom or none.
  CtTable *const *ct = pdRecordAt(query, &PdPharmacophore::structures, structure);
  // A structure whose text has not been written has no order yet; the count is then 0 and the item
  // fails below. With order {3, 1, 2}, atom 1 is found at k = 1 and written as 2.
  int atoms = ct != nullptr && order != nullptr ? DB_CT_CT_GET_ATOM_COUNT(*ct) : 0;
  for (int k = 0; k < atoms; ++k)
    if (order[k] == item.id) {
      if (!dbPdKpx3dGenerateInt(k + 1)) {
        UTL_ERROR_ADD_TRACE(kFunction);
        return 0;
      }
      return 1;
    }
  kpx3dGenRaise("Atom item not in the written structure", kFunction);
  return 0;
}
