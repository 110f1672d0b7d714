// Similarity contexts and measures over fingerprints, with the windows of
// candidate bit counts that can reach a cut-off.
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "bits_popcount.h"
#include "kpxchem/screens.h"
#include "rarozoduz.h"

namespace {

// Window test thresholds: below them the cut-off or weight leaves the bound open.
constexpr double kCutoffFloor = 1e-5;
constexpr double kWeightFloor = 1e-6;
constexpr double kWeightCeiling = 0.999999;

const char *const kMethodNames[] = {"CALLBACK", "TANIMOTO", "ASYMMETRIC", "HAMMING", "COSINE"};

void refuse(const char *function) { UTL_ERROR_SET("DB_BITS", "SIM", "ERROR", "INVALID_ARGUMENT", function); }

// The pointer, then one branch for a count below 0 or bytes missing for a
// count above 0: a search checks every candidate.
inline bool validPrint(const Bit2Fingerprint *print) {
  return print != nullptr && ((print->byteCount < 0) | ((print->bytes == nullptr) & (print->byteCount != 0))) == 0;
}

// A bound as an int: not-a-number opens the window (0), the rest is held to
// the int range.
int boundOf(double value) {
  if (isnan(value)) return 0;
  if (value >= (double)INT_MAX) return INT_MAX;
  if (value <= (double)INT_MIN) return INT_MIN;
  return (int)value;
}

int truncated(double value) { return boundOf(trunc(value)); }

// The integer part toward zero, plus one when the value is not whole.
int roundedUp(double value) {
  if (isnan(value)) return 0;
  double whole = trunc(value);
  return boundOf(whole) + (value != whole && whole < (double)INT_MAX ? 1 : 0);
}

int widthOf(const Bit2Fingerprint *print) { return print->byteCount * 8; }

int tanimotoMax(int a, int n, double t) { return t > kCutoffFloor ? truncated(a / t) : n; }
int tanimotoMin(int a, double t) { return roundedUp(a * t); }
int cosineMax(int a, int n, double t) { return t > kCutoffFloor ? truncated(a / (t * t)) : n; }
int cosineMin(int a, double t) { return roundedUp(a * t * t); }
int asymmetricMax(int a, int n, double t, double w) {
  return t > kCutoffFloor && w < kWeightCeiling ? truncated(a * (1.0 - t * w) / ((1.0 - w) * t)) : n;
}
int asymmetricMin(int a, double t, double w) {
  return w < kWeightFloor ? 0 : roundedUp(a * t * w / (1.0 - (1.0 - w) * t));
}
// Candidates whose bit count b differs from a by more than (1 - t) N cannot
// reach t, since |a - b| never exceeds the bits set in one print alone.
int hammingMin(int a, int n, int divisor, double t) {
  double low = ceil(a - (1.0 - t) * divisor);
  return isnan(low) || low < 0 ? 0 : (low > n ? n : (int)low);
}
int hammingMax(int a, int n, int divisor, double t) {
  double high = floor(a + (1.0 - t) * divisor);
  return isnan(high) || high > n ? n : (high < 0 ? 0 : (int)high);
}

int hammingDivisor(const Bit2SimContext *context) {
  int divisor = (int)(intptr_t)context->data;
  return divisor > 0 ? divisor : widthOf(&context->query);
}

// Bits compared: the candidate's bytes, no further than the query's.
size_t comparedBytes(const Bit2SimContext *context, const Bit2Fingerprint *candidate) {
  int n = candidate->byteCount < context->query.byteCount ? candidate->byteCount : context->query.byteCount;
  return (size_t)n;
}

// The window functions give -1 for a missing query.
bool queryGiven(const Bit2Fingerprint *query, const char *function) {
  if (validPrint(query)) return true;
  refuse(function);
  return false;
}

bool measureArguments(const Bit2SimContext *context, const Bit2Fingerprint *candidate, const char *function) {
  if (context != nullptr && validPrint(candidate)) return true;
  refuse(function);
  return false;
}

int common(const Bit2SimContext *context, const Bit2Fingerprint *candidate) {
  return dbBitsPopcountAnd(context->query.bytes, candidate->bytes, comparedBytes(context, candidate));
}

// The same count inline, for a measure built with the population-count clones
// itself: a search calls it once per pair, and a call into the counting helper
// there costs as much as the count.
inline int commonInline(const Bit2SimContext *context, const Bit2Fingerprint *candidate) {
  return dbBitsCountCombined(context->query.bytes, candidate->bytes, comparedBytes(context, candidate),
                             [](auto x, auto y) { return x & y; });
}

// Tanimoto of a candidate already checked, for a context already checked.
inline double tanimotoOf(const Bit2SimContext *context, const Bit2Fingerprint *candidate) {
  int b = candidate->bitCount;
  if (b < context->minimum || b > context->maximum) return 0.0;
  int c = commonInline(context, candidate);
  long long denominator = (long long)context->query.bitCount + b - c;
  return denominator == 0 ? 0.0 : c / (double)denominator;
}

// BIT2_SIM_CALCSIM: the built-in Tanimoto measure is computed here rather
// than called, since a search calls this once per pair and a second call
// costs about as much as the count over a short print.
inline double calcSim(const Bit2SimContext *context, const Bit2Fingerprint *candidate) {
  if (context == nullptr || context->function == nullptr) {
    refuse("BIT2_SIM_CALCSIM");
    return 0.0;
  }
  if (context->function != tanimoto_sim) return context->function(context, candidate);
  if (!validPrint(candidate)) {
    refuse("tanimoto_sim");  // as the measure itself reports it
    return 0.0;
  }
  return tanimotoOf(context, candidate);
}

}  // namespace

#if defined(KPX_POPCOUNT_CLONED)
// Built twice as the measures are, the processor's choice made by hand: a
// resolver that target_clones names after the entry point would be exported.
namespace {
__attribute__((target("popcnt"))) double calcSimPopcount(const Bit2SimContext *context,
                                                         const Bit2Fingerprint *candidate) {
  return calcSim(context, candidate);
}
double calcSimPlain(const Bit2SimContext *context, const Bit2Fingerprint *candidate) {
  return calcSim(context, candidate);
}
}  // namespace

extern "C" {
static Bit2SimFn resolveCalcSim(void) {
  __builtin_cpu_init();
  return __builtin_cpu_supports("popcnt") ? calcSimPopcount : calcSimPlain;
}
}
extern "C" KPX_API double BIT2_SIM_CALCSIM(const Bit2SimContext *context, const Bit2Fingerprint *candidate)
    __attribute__((ifunc("resolveCalcSim")));
#else
extern "C" KPX_API double BIT2_SIM_CALCSIM(const Bit2SimContext *context, const Bit2Fingerprint *candidate) {
  return calcSim(context, candidate);
}
#endif

extern "C" {

KPX_API KPX_POPCOUNT_CLONES double tanimoto_sim(const Bit2SimContext *context, const Bit2Fingerprint *candidate) {
  if (!measureArguments(context, candidate, "tanimoto_sim")) return 0.0;
  return tanimotoOf(context, candidate);
}

KPX_API double cosine_sim(const Bit2SimContext *context, const Bit2Fingerprint *candidate) {
  if (!measureArguments(context, candidate, "cosine_sim")) return 0.0;
  long long product = (long long)context->query.bitCount * candidate->bitCount;
  if (product <= 0) return 0.0;
  return common(context, candidate) / sqrt((double)product);
}

KPX_API double asymmetric_sim(const Bit2SimContext *context, const Bit2Fingerprint *candidate) {
  if (!measureArguments(context, candidate, "asymmetric_sim")) return 0.0;
  if (context->data == nullptr) {
    refuse("asymmetric_sim");
    return 0.0;
  }
  double w = *static_cast<const double *>(context->data);
  double denominator = context->query.bitCount * w + (1.0 - w) * candidate->bitCount;
  if (denominator == 0.0) return 0.0;
  return common(context, candidate) / denominator;
}

KPX_API double hamming_sim(const Bit2SimContext *context, const Bit2Fingerprint *candidate) {
  if (!measureArguments(context, candidate, "hamming_sim")) return 0.0;
  int divisor = hammingDivisor(context);
  if (divisor <= 0) return 0.0;
  int differing = dbBitsPopcountXor(context->query.bytes, candidate->bytes, comparedBytes(context, candidate));
  return 1.0 - differing / (double)divisor;
}

KPX_API Bit2SimContext *BIT2_SIM_NEWCONTEXT(int method, const Bit2Fingerprint *query, double cutoff, Bit2SimFn fn,
                                            void *data) {
  static const char kFn[] = "BIT2_SIM_NEWCONTEXT";
  // The method is checked before anything is allocated.
  if ((unsigned int)method > (unsigned int)COSINE || !validPrint(query) || (method == CALLBACK && fn == nullptr) ||
      (method == ASYMMETRIC && data == nullptr)) {
    refuse(kFn);
    return nullptr;
  }
  Bit2SimContext *context =
      static_cast<Bit2SimContext *>(UTL_DMEM_CALLOC(1, sizeof(Bit2SimContext), __FILE__, __LINE__));
  if (context == nullptr) {
    UTL_ERROR_ADD_TRACE(kFn);
    return nullptr;
  }
  context->method = method;
  context->query = *query;
  context->query.bytes = static_cast<unsigned char *>(UTL_DMEM_ALLOC((size_t)query->byteCount, __FILE__, __LINE__));
  if (context->query.bytes == nullptr) {
    UTL_DMEM_FREE(context, __FILE__, __LINE__);
    UTL_ERROR_ADD_TRACE(kFn);
    return nullptr;
  }
  if (query->byteCount > 0) memcpy(context->query.bytes, query->bytes, (size_t)query->byteCount);
  int a = query->bitCount;
  int n = widthOf(query);
  context->cutoff = cutoff;
  switch (method) {
    case CALLBACK:
      context->function = fn;
      context->data = data;
      context->cutoff = -1.0;
      context->minimum = -1;
      context->maximum = -1;
      break;
    case TANIMOTO:
      context->function = tanimoto_sim;
      context->minimum = tanimotoMin(a, cutoff);
      context->maximum = tanimotoMax(a, n, cutoff);
      break;
    case ASYMMETRIC: {
      context->function = asymmetric_sim;
      context->data = data;
      double w = *static_cast<const double *>(data);
      context->minimum = asymmetricMin(a, cutoff, w);
      context->maximum = asymmetricMax(a, n, cutoff, w);
      break;
    }
    case HAMMING:
      context->function = hamming_sim;
      context->data = data;
      context->minimum = hammingMin(a, n, hammingDivisor(context), cutoff);
      context->maximum = hammingMax(a, n, hammingDivisor(context), cutoff);
      break;
    case COSINE:
      context->function = cosine_sim;
      context->minimum = cosineMin(a, cutoff);
      context->maximum = cosineMax(a, n, cutoff);
      break;
  }
  return context;
}

KPX_API void BIT2_SIM_DELETECONTEXT(Bit2SimContext *context) {
  if (context == nullptr) return;
  UTL_DMEM_FREE(context->query.bytes, __FILE__, __LINE__);
  UTL_DMEM_FREE(context, __FILE__, __LINE__);
}

KPX_API int BIT2_GET_METHOD(const Bit2SimContext *context) {
  if (context == nullptr) {
    refuse("BIT2_GET_METHOD");
    return -1;
  }
  return context->method;
}

KPX_API const char *BIT2_SIM_GET_METHOD_NAME(const Bit2SimContext *context) {
  if (context == nullptr || (unsigned int)context->method > (unsigned int)COSINE) {
    refuse("BIT2_SIM_GET_METHOD_NAME");
    return nullptr;
  }
  return kMethodNames[context->method];
}

KPX_API int BIT2_SIM_GETMIN(const Bit2SimContext *context) {
  if (context == nullptr) {
    refuse("BIT2_SIM_GETMIN");
    return -1;
  }
  return context->minimum;
}

KPX_API int BIT2_SIM_GETMAX(const Bit2SimContext *context) {
  if (context == nullptr) {
    refuse("BIT2_SIM_GETMAX");
    return -1;
  }
  return context->maximum;
}

KPX_API double BIT2_SIM_GETCUTOFF(const Bit2SimContext *context) {
  if (context == nullptr) {
    refuse("BIT2_SIM_GETCUTOFF");
    return -1.0;
  }
  return context->cutoff;
}

KPX_API void BIT2_SIM_SETMIN(Bit2SimContext *context, int minimum) {
  if (context == nullptr) {
    refuse("BIT2_SIM_SETMIN");
    return;
  }
  if (context->method == CALLBACK) context->minimum = minimum;
}

KPX_API void BIT2_SIM_SETMAX(Bit2SimContext *context, int maximum) {
  if (context == nullptr) {
    refuse("BIT2_SIM_SETMAX");
    return;
  }
  if (context->method == CALLBACK) context->maximum = maximum;
}

KPX_API void BIT2_SIM_SETCUTOFF(Bit2SimContext *context, double cutoff) {
  if (context == nullptr) {
    refuse("BIT2_SIM_SETCUTOFF");
    return;
  }
  context->cutoff = cutoff >= 0.0 && cutoff <= 1.0 ? cutoff : -1.0;
}

KPX_API int tanimoto_min(const Bit2Fingerprint *query, double cutoff) {
  if (!queryGiven(query, "tanimoto_min")) return -1;
  return tanimotoMin(query->bitCount, cutoff);
}

KPX_API int tanimoto_max(const Bit2Fingerprint *query, double cutoff) {
  if (!queryGiven(query, "tanimoto_max")) return -1;
  return tanimotoMax(query->bitCount, widthOf(query), cutoff);
}

KPX_API int cosine_min(const Bit2Fingerprint *query, double cutoff) {
  if (!queryGiven(query, "cosine_min")) return -1;
  return cosineMin(query->bitCount, cutoff);
}

KPX_API int cosine_max(const Bit2Fingerprint *query, double cutoff) {
  if (!queryGiven(query, "cosine_max")) return -1;
  return cosineMax(query->bitCount, widthOf(query), cutoff);
}

KPX_API int hamming_min(const Bit2Fingerprint *query, double cutoff) {
  if (!queryGiven(query, "hamming_min")) return -1;
  return hammingMin(query->bitCount, widthOf(query), widthOf(query), cutoff);
}

KPX_API int hamming_max(const Bit2Fingerprint *query, double cutoff) {
  if (!queryGiven(query, "hamming_max")) return -1;
  return hammingMax(query->bitCount, widthOf(query), widthOf(query), cutoff);
}

KPX_API int asymmetric_min(const Bit2Fingerprint *query, double cutoff, double weight) {
  if (!queryGiven(query, "asymmetric_min")) return -1;
  return asymmetricMin(query->bitCount, cutoff, weight);
}

KPX_API int asymmetric_max(const Bit2Fingerprint *query, double cutoff, double weight) {
  if (!queryGiven(query, "asymmetric_max")) return -1;
  return asymmetricMax(query->bitCount, widthOf(query), cutoff, weight);
}

KPX_API int bitCount(unsigned char byte) { return dbBitsPopcount(&byte, 1); }

KPX_API int IntersectCardinality(const unsigned char *a, const unsigned char *b, int n) {
  if (n <= 0) return 0;
  if (a == nullptr || b == nullptr) {
    refuse("IntersectCardinality");
    return 0;
  }
  return dbBitsPopcountAnd(a, b, (size_t)n);
}

KPX_API int UnionCardinality(const unsigned char *a, const unsigned char *b, int n) {
  if (n <= 0) return 0;
  if (a == nullptr || b == nullptr) {
    refuse("UnionCardinality");
    return 0;
  }
  return dbBitsPopcountOr(a, b, (size_t)n);
}

}  // extern "C"
