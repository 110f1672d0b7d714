/* Similarity of bit strings: contexts that hold a query fingerprint, a
 * measure and a cut-off, the measures themselves and the window of candidate
 * bit counts outside which no candidate can reach the cut-off.
 *
 * A fingerprint descriptor names its bytes, its byte count and its number of
 * set bits; the measures trust the bit count and count only the bits set in
 * both strings (HAMMING: in either one alone). Counts run over the shorter of
 * the two strings; prints are meant to be of one width. A context owns a
 * copy of the query bytes. A NULL context or fingerprint gives the call's
 * failure value (NULL, 0.0, -1 or -1.0) with ("DB_BITS", "SIM", "ERROR",
 * "INVALID_ARGUMENT") pending. */
#ifndef KPXCHEM_SCREENS_BIT2_SIM_H
#define KPXCHEM_SCREENS_BIT2_SIM_H

#include "kpxchem/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Method codes, which are also the method names. */
enum Bit2SimMethod { CALLBACK = 0, TANIMOTO = 1, ASYMMETRIC = 2, HAMMING = 3, COSINE = 4 };

typedef struct Bit2Fingerprint {
  unsigned char *bytes;
  int byteCount; /* the width in bits is eight times this */
  int bitCount;  /* set bits, filled in by whoever fills the descriptor */
} Bit2Fingerprint;

typedef struct Bit2SimContext Bit2SimContext;
typedef double (*Bit2SimFn)(const Bit2SimContext *context, const Bit2Fingerprint *candidate);

struct Bit2SimContext {
  int method;
  Bit2Fingerprint query; /* bytes: the context's own copy */
  int maximum;           /* largest candidate bit count that can reach the cut-off */
  int minimum;           /* smallest such bit count */
  double cutoff;
  Bit2SimFn function;
  /* CALLBACK: the caller's user data; ASYMMETRIC: pointer to the caller's
   * weight (a double read at every comparison); HAMMING: the divisor N as
   * (void *)(intptr_t)N, the query's width when 0 or less; otherwise NULL. */
  void *data;
};

/* A new context, NULL when memory runs out or the method is not one of the
 * five (an ASYMMETRIC context also needs its weight). For CALLBACK the
 * cut-off is -1.0 and the window [-1, -1] until set; fn is used by CALLBACK
 * only. The other methods store the cut-off as given. */
KPX_API Bit2SimContext *BIT2_SIM_NEWCONTEXT(int method, const Bit2Fingerprint *query, double cutoff, Bit2SimFn fn,
                                            void *data);
/* NULL is accepted. */
KPX_API void BIT2_SIM_DELETECONTEXT(Bit2SimContext *context);
KPX_API double BIT2_SIM_CALCSIM(const Bit2SimContext *context, const Bit2Fingerprint *candidate);
KPX_API int BIT2_GET_METHOD(const Bit2SimContext *context);
/* "CALLBACK", "TANIMOTO", "ASYMMETRIC", "HAMMING" or "COSINE" (static text). */
KPX_API const char *BIT2_SIM_GET_METHOD_NAME(const Bit2SimContext *context);
KPX_API int BIT2_SIM_GETMIN(const Bit2SimContext *context);
KPX_API int BIT2_SIM_GETMAX(const Bit2SimContext *context);
KPX_API double BIT2_SIM_GETCUTOFF(const Bit2SimContext *context);
/* Store the bound in a CALLBACK context only. */
KPX_API void BIT2_SIM_SETMIN(Bit2SimContext *context, int minimum);
KPX_API void BIT2_SIM_SETMAX(Bit2SimContext *context, int maximum);
/* Stores a cut-off in [0, 1], anything else as -1.0; the window stays. */
KPX_API void BIT2_SIM_SETCUTOFF(Bit2SimContext *context, double cutoff);

/* The measures, with a = the query's bit count, b = the candidate's, c = bits
 * set in both:
 *   tanimoto_sim    c / (a + b - c); 0.0 outside the context's window and
 *                   for two empty prints
 *   cosine_sim      c / sqrt(a b); 0.0 when a b is 0
 *   asymmetric_sim  c / (a w + (1 - w) b); 0.0 when that is 0
 *   hamming_sim     1 - (bits set in one alone) / N; 0.0 when N is 0 */
KPX_API double tanimoto_sim(const Bit2SimContext *context, const Bit2Fingerprint *candidate);
KPX_API double cosine_sim(const Bit2SimContext *context, const Bit2Fingerprint *candidate);
KPX_API double asymmetric_sim(const Bit2SimContext *context, const Bit2Fingerprint *candidate);
KPX_API double hamming_sim(const Bit2SimContext *context, const Bit2Fingerprint *candidate);

/* Window bounds for a query and a cut-off t (n = the query's width in bits):
 *   tanimoto  [a t rounded up, a / t]               (n when t <= 1e-5)
 *   cosine    [a t^2 rounded up, a / t^2]           (n when t <= 1e-5)
 *   asymmetric [a t w / (1 - (1 - w) t) rounded up (0 when w < 1e-6),
 *               a (1 - t w) / ((1 - w) t)]          (n when t <= 1e-5 or w >= 0.999999)
 *   hamming   [max(0, ceil(a - (1 - t) n)), min(n, floor(a + (1 - t) n))]
 * "Rounded up" is the integer part plus one when the value is not whole. */
KPX_API int tanimoto_min(const Bit2Fingerprint *query, double cutoff);
KPX_API int tanimoto_max(const Bit2Fingerprint *query, double cutoff);
KPX_API int cosine_min(const Bit2Fingerprint *query, double cutoff);
KPX_API int cosine_max(const Bit2Fingerprint *query, double cutoff);
KPX_API int hamming_min(const Bit2Fingerprint *query, double cutoff);
KPX_API int hamming_max(const Bit2Fingerprint *query, double cutoff);
KPX_API int asymmetric_min(const Bit2Fingerprint *query, double cutoff, double weight);
KPX_API int asymmetric_max(const Bit2Fingerprint *query, double cutoff, double weight);

/* Set bits of one byte; of a AND b and of a OR b over n bytes (0 when n is 0
 * or less). */
KPX_API int bitCount(unsigned char byte);
KPX_API int IntersectCardinality(const unsigned char *a, const unsigned char *b, int n);
KPX_API int UnionCardinality(const unsigned char *a, const unsigned char *b, int n);

#ifdef __cplusplus
}
#endif

#endif
