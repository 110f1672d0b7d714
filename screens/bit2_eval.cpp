// 2D screen evaluation: holograms, pattern hit counts and macro ranges into
// count-coded bit ranges; merging, setting and writing screens.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <exception>
#include <vector>

#include "bit2_internal.h"
#include "kpxchem/combinatorial.h"
#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/pharmacophore.h"
#include "kpxchem/search2d.h"
#include "kpxchem/search3d.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

// Turns a structure or a query into a bit string laid out by a screen's definitions.
// DB_BIT2_EVALUATE and its query form first split a polymer into variants or expand macros, then
// evaluateCt clears the bits and runs the evaluator that fits each definition's class. Length
// ranges are hashed, one bit for each filled hologram bin. Pattern and macro ranges hold a count,
// coded as a run of bits for a structure and as a single bit in query mode. The mode, the rule
// table and the hologram buffer are shared by all calls, so a query evaluation puts back the mode
// it found.
const char kEvaluate[] = "DB_BIT2_EVALUATE";
constexpr int kRuleSizes = 10;

// Nonzero makes setByCount set a single bit and evaluateMacro count references instead of
// searching. It stays in force until DB_BIT_EVAL_QUERY_MODE changes it.
int gQueryMode = 0;
int gRules[kRuleSizes];

// Scratch shared by all length ranges. evaluateLength relies on evaluateCt having grown it to the
// screen's width, which no defined range exceeds.
std::vector<unsigned int> &hologramBuffer() {
  static std::vector<unsigned int> *buffer = new std::vector<unsigned int>(512);  // lives for the process
  return *buffer;
}

// Bit b (from 1) is bit 31 - (b - 1) % 32 of host-order word (b - 1) / 32.
void setBit(unsigned char *bits, int b) {
  // The word goes through memcpy because the byte string need not be aligned for an int. For b =
  // 40 the word index is 39 / 32 = 1 and the shift is 31 - 7 = 24.
  unsigned int word;
  memcpy(&word, bits + (size_t)(b - 1) / 32 * 4, 4);
  word |= 1u << (31 - (b - 1) % 32);
  memcpy(bits + (size_t)(b - 1) / 32 * 4, &word, 4);
}

int bitIsSet(const unsigned char *bits, int b) {
  unsigned int word;
  memcpy(&word, bits + (size_t)(b - 1) / 32 * 4, 4);
  return (word >> (31 - (b - 1) % 32)) & 1u;
}

int rangeWidth(const Bit2FprintDef *d) { return d->last - d->first + 1; }

// Codes the count n into the range. With range 11-14 and n = 3, a structure gets bits 11, 12 and
// 13 and a query gets bit 13 alone: a structure has that bit exactly when its own count is 3 or
// more. A count of 9 is capped at the width, 4, and a count of zero or less sets nothing.
void setByCount(unsigned char *bits, const Bit2FprintDef *d, int n) {
  if (n > rangeWidth(d)) n = rangeWidth(d);
  if (n <= 0) return;
  if (gQueryMode) {
    setBit(bits, d->first + n - 1);
    return;
  }
  for (int b = d->first; b < d->first + n; ++b) setBit(bits, b);
}

// For a range coded as a run from its first bit, this gives back the count, capped at the width;
// DB_BIT2_MERGE uses it that way.
int countInRange(const unsigned char *bits, const Bit2FprintDef *d) {
  int set = 0;
  for (int b = d->first; b <= d->last; ++b) set += bitIsSet(bits, b);
  return set;
}

// Sizes shared by two or more plain length ranges go through the hologram's
// rule cache.
void installRules(const Bit2Screen *screen) {
  // Tallies how many plain ranges use each size, then drops the sizes used once. Ranges with sizes
  // 1-4 and 3-6 leave entries 3 and 4 at 2 and the rest at 0. Sizes of 10 and more have no entry
  // and are not tallied.
  memset(gRules, 0, sizeof gRules);
  for (const Bit2FprintDef *d = screen->definitions; d != nullptr; d = d->next) {
    if (d->fprintClass != Bit2ByLength) continue;
    const int flags = (int)d->wordC;
    if ((flags & (Bit2AtomTypes | Bit2BondTypes)) != (Bit2AtomTypes | Bit2BondTypes) ||
        (flags & (Bit2Hydrogens | Bit2ConnectionPoints)) != 0)
      continue;
    for (int n = (int)d->wordA; n <= (int)d->wordB && n < kRuleSizes; ++n)
      if (n >= 0) ++gRules[n];
  }
  for (int n = 1; n < kRuleSizes; ++n)
    if (gRules[n] < 2) gRules[n] = 0;
  DB_CT_HOLO_RULE_CACHE(gRules, kRuleSizes);
}

// Makes a hologram with as many bins as the range has bits, so bin i stands for bit first + i: in
// a range starting at 65, a filled bin 3 sets bit 68. A bin's count is not kept, just that it is
// not zero. Returns 0 when generation fails.
int evaluateLength(CtTable *ct, const Bit2FprintDef *d, unsigned char *bits) {
  const int w = rangeWidth(d), flags = (int)d->wordC;
  std::vector<unsigned int> &buffer = hologramBuffer();
  // The buffer still holds the previous range's bins, so the part used here must be cleared first.
  memset(buffer.data(), 0, sizeof(unsigned int) * (size_t)w);
  HoloParams p{};
  p.length = w;
  p.minSize = (int)d->wordA;
  p.maxSize = (int)d->wordB;
  p.connectionPoints = (flags & Bit2ConnectionPoints) != 0;
  p.atomTypes = (flags & Bit2AtomTypes) != 0;
  p.bondTypes = (flags & Bit2BondTypes) != 0;
  p.prune = 1;
  p.hydrogens = (flags & Bit2Hydrogens) != 0;
  if (!DB_CT_HOLO_GENERATE(ct, buffer.data(), &p)) return 0;
  for (int i = 0; i < w; ++i)
    if (buffer[(size_t)i] != 0) setBit(bits, d->first + i);
  return 1;
}

// Screens compare charges and isotopes and the plain stereo mode.
DbSrch2SrchCtrl screenSearchCtrl(int hitMode, int maxHits, int markushExpansion) {
  // The braces zero the fields that are not assigned below.
  DbSrch2SrchCtrl ctrl{};
  ctrl.hitMode = hitMode;
  ctrl.compareCharges = 1;
  ctrl.compareIsotopes = 1;
  ctrl.stereoMode = 1;
  ctrl.maxHits = maxHits;
  ctrl.markushExpansion = markushExpansion;
  return ctrl;
}

// Codes the number of hits of the definition's pattern in ct. The pattern is compiled on first use
// and kept in word C, so later evaluations reuse it until releaseDefinition closes it. The hit
// limit is the range width, because further hits could not change the coded bits.
int evaluatePattern(CtTable *ct, Bit2FprintDef *d, unsigned char *bits, int *exact) {
  const int w = rangeWidth(d);
  CtTable *patternCt = (CtTable *)d->wordA;
  DbSrch2SrchCtrl ctrl = screenSearchCtrl((int)d->wordB, w, 1);
  DbSrch2Pattern *pattern = (DbSrch2Pattern *)d->wordC;
  if (pattern == nullptr) {
    if (!DB_SRCH2_OPEN_PATTERN(patternCt, &ctrl, &pattern)) return 0;
    d->wordC = (intptr_t)pattern;
  } else {
    // A kept pattern carries its own search control, so the hit mode and hit limit are set again
    // before each reuse.
    DB_SRCH2_GET_PATTERN_SRCH_CTRL(pattern)->hitMode = ctrl.hitMode;
    DB_SRCH2_SET_PATTERN_MAXHITS(pattern, w);
  }
  DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(pattern, ct, 0);
  if (hits == nullptr) return 0;
  const int n = DB_SRCH2_GET_HIT_COUNT(hits);
  DB_SRCH2_FREE_HITS(hits);
  // The whole-structure comparison runs just for a pattern that hit, and stops being tried once an
  // earlier definition has matched exactly. A negative answer is a failure and ends the
  // evaluation.
  if (exact != nullptr && n >= 1 && *exact == 0) {
    const int same = DB_CT_UTL_COMPARE_CT_PATTERNS(ct, patternCt, &ctrl);
    if (same < 0) return 0;
    if (same > 0) *exact = 1;
  }
  setByCount(bits, d, n);
  return 1;
}

// An OR feature made by a reference to the named macro and attached to a
// connection feature.
bool connectedMacroOr(const PdPharmacophore *query, int f, const char *name) {
  // A connection below 1 counts as no connection, and the reference index is checked against the
  // table before it is used.
  const PdFeature &feature = query->features.records[f];
  if (feature.type != PdFeatureOr || feature.connection < 1 || feature.macroRef < 0 ||
      feature.macroRef >= query->macroRefs.count)
    return false;
  const char *refName = query->macroRefs.records[feature.macroRef].macroName;
  return refName != nullptr && UTL_STR_CMP_NOCASE(refName, name) == 0;
}

// Query coding: the pharmacophore's references to the macro, less the OR
// features of those references beyond the first on one connection feature.
int macroReferences(PdPharmacophore *query, const char *name) {
  int n = DB_PD_GET_MACRO_REF_NAME_COUNT(query, name);
  const PdFeature *features = query->features.records;
  for (int f = 0; f < query->features.count; ++f) {
    if (!connectedMacroOr(query, f, name)) continue;
    // Each feature looks for an earlier one on the same connection and takes off at most one.
    // Three such features on connection 5 give 3 - 0 - 1 - 1 = 1 reference.
    for (int g = 0; g < f; ++g)
      if (features[g].connection == features[f].connection && connectedMacroOr(query, g, name)) {
        --n;
        break;
      }
  }
  return n;
}

// Structure coding: the hits of the macro's 3D search in a structure with 3D
// coordinates. A 3D stage that fails sets the whole range, so that the
// structure is never screened out of a macro query it might match; its error
// is cleared.
void evaluateMacro(CtTable *ct, const Bit2FprintDef *d, unsigned char *bits, PdPharmacophore *query) {
  const int w = rangeWidth(d);
  // The query side needs no structure, so this comes before the test on ct. Without a
  // pharmacophore the range stays clear.
  if (gQueryMode) {
    if (query != nullptr) setByCount(bits, d, macroReferences(query, (const char *)d->wordA));
    return;
  }
  if (ct == nullptr || !DB_CT_CT_ATTR_EXISTS(ct, CtCtCoord3d)) return;
  Srch3Handle *handle = (Srch3Handle *)d->wordC;
  int n = w;
  if (handle != nullptr && DB_SRCH3_SETUP_STRUCTURE(ct, handle) && DB_SRCH3_DO_SEARCH(handle)) {
    n = DB_SRCH3_GET_COUNT(handle);
    if (n < 0) n = 0;
  }
  UTL_ERROR_CLEAR();
  setByCount(bits, d, n);
}

// Fills bits for one structure, or for none: with a null ct the length and pattern ranges stay
// clear and the call still succeeds, while macro ranges can still be coded from query. The
// definition loop stops at the first failure, and then count and exact are left unwritten.
int evaluateCt(CtTable *ct, Bit2Screen *screen, unsigned char *bits, int *count, int *exact, PdPharmacophore *query) {
  int ok = 1;
  int found = 0;
  try {
    std::vector<unsigned int> &buffer = hologramBuffer();
    // The buffer grows and is not shrunk here, so a small screen after a large one needs no new
    // allocation.
    if (buffer.size() < (size_t)screen->width) buffer.resize((size_t)screen->width);
  } catch (const std::exception &) {  // std::bad_alloc, or a length beyond what a vector can hold
    DB_CT_HOLO_CACHE_REC_CLEAR();
    utlAllocFailed(kEvaluate);
    return 0;
  }
  memset(bits, 0, (size_t)screen->size);
  // The rules depend on this screen's definitions, so they are installed before any hologram is
  // generated.
  installRules(screen);
  for (Bit2FprintDef *d = screen->definitions; ok && d != nullptr; d = d->next) {
    switch (d->fprintClass) {
      case Bit2ByLength: ok = ct == nullptr || evaluateLength(ct, d, bits); break;
      case Bit2ByKpx: ok = ct == nullptr || evaluatePattern(ct, d, bits, exact != nullptr ? &found : nullptr); break;
      case Bit2ByMacro: evaluateMacro(ct, d, bits, query); break;
      default: break;
    }
  }
  // Comes before the test of ok, so that success and failure both leave the hologram cache
  // cleared.
  DB_CT_HOLO_CACHE_REC_CLEAR();
  if (!ok) {
    UTL_ERROR_ADD_TRACE(kEvaluate);
    return 0;
  }
  if (exact != nullptr) *exact = found;
  // A successful evaluation leaves no pending error from a step that was allowed to fail.
  UTL_ERROR_CLEAR();
  if (count != nullptr) *count = DB_BITS_UTL_COUNT(bits, screen->size);
  return 1;
}

// A screen whose width or size went negative (its fields are the caller's to
// write) has no bit string to fill.
bool usableArguments(const Bit2Screen *screen, const unsigned char *bits) {
  if (screen != nullptr && bits != nullptr && screen->width >= 0 && screen->size >= 0) return true;
  UTL_ERROR_SET("DB_BIT2", "EVAL", "ERROR", "INVALID_ARGUMENT", kEvaluate);
  return false;
}

// Evaluates each variant of the polymer into scratch and merges it into bits, so counts add up
// over the variants until a range is full. The count is taken after the last merge, which is why
// evaluateCt gets no count pointer.
int evaluatePolymer(CtTable *ct, Bit2Screen *screen, unsigned char *bits, int *count) {
  DbSrch2SrchCtrl ctrl = screenSearchCtrl(4, 0, 2);
  // The extra byte keeps the request above zero for a screen of size 0.
  unsigned char *scratch = (unsigned char *)UTL_DMEM_CALLOC((size_t)screen->size + 1, 1, __FILE__, __LINE__);
  DbSrch2PolySupport *support = scratch != nullptr ? DB_SRCH2_BUILD_POLY_SUPPORT(ct, &ctrl, 0) : nullptr;
  int variants = 0;
  CtTable **cts = nullptr;
  int ok = support != nullptr && DB_SRCH2_POLY_GET_POLY_CTS(support, &variants, &cts);
  if (ok) {
    memset(bits, 0, (size_t)screen->size);
    for (int i = 0; ok && i < variants; ++i) {
      ok = evaluateCt(cts[i], screen, scratch, nullptr, nullptr, nullptr);
      if (ok) DB_BIT2_MERGE(screen, bits, scratch);
    }
    if (ok && count != nullptr) *count = DB_BITS_UTL_COUNT(bits, screen->size);
  }
  // All paths meet here. With variants at 0 and cts null the loop does nothing after an early
  // failure, and the push and pop keep the first error through the clean-up.
  UTL_ERROR_PUSH();
  for (int i = 0; i < variants; ++i) DB_CT_DELETE_CT(cts[i]);
  UTL_DMEM_FREE(cts, __FILE__, __LINE__);
  if (support != nullptr) DB_SRCH2_POLY_SUPPORT_FREE(support);
  UTL_DMEM_FREE(scratch, __FILE__, __LINE__);
  UTL_ERROR_POP();
  if (!ok) UTL_ERROR_ADD_TRACE(kEvaluate);
  return ok;
}

// Polymers take their own path and report no exact match. For other structures, evaluation works
// on the form with macros expanded; if expansion fails, the screen comes out clear and the call
// succeeds.
int evaluateStructure(CtTable *ct, Bit2Screen *screen, unsigned char *bits, int *count, int *exact) {
  if (!usableArguments(screen, bits)) return 0;
  if (ct != nullptr && DB_CT_UTL_IS_POLYMER(ct)) {
    if (exact != nullptr) *exact = 0;
    return evaluatePolymer(ct, screen, bits, count);
  }
  CtTable *expanded = ct != nullptr ? DB_CT_CKPX_EXPLODE_MACROS(ct) : nullptr;
  if (ct != nullptr && expanded == nullptr) UTL_ERROR_CLEAR();  // counts as absent
  const int ok = evaluateCt(expanded, screen, bits, count, exact, nullptr);
  // The expansion may hand back ct itself, which belongs to the caller and must not be deleted.
  if (expanded != nullptr && expanded != ct) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(expanded);
    UTL_ERROR_POP();
  }
  return ok;
}

// Gives back the word that the parser's BY_KPX rule maps to this value, so a printed definition
// keeps its control. There is no word for 3.
const char *controlKeyword(int control) {
  switch (control) {
    case 0: return "ALL";
    case 1: return "NO_TRIVIAL_REDUNDANCY";
    case 2: return "MUTUALLY_EXCLUSIVE";
    case 4: return "NO_DUPLICATES";
    default: return "***UNKNOWN_CLASS***";
  }
}

}  // namespace

extern "C" {

KPX_API int DB_BIT2_EVALUATE(CtTable *structure, Bit2Screen *screen, unsigned char *bits, int *count) {
  return evaluateStructure(structure, screen, bits, count, nullptr);
}

// Sets query mode for this call and restores the former value whether or not evaluation succeeds.
// exact is zeroed first, so it reads 0 after a failure too.
KPX_API int DB_BIT2_EVALUATE_QUERY(CtTable *query, Bit2Screen *screen, unsigned char *bits, int *count, int *exact) {
  const int previous = DB_BIT_EVAL_QUERY_MODE(1);
  if (exact != nullptr) *exact = 0;
  const int ok = evaluateStructure(query, screen, bits, count, exact);
  DB_BIT_EVAL_QUERY_MODE(previous);
  return ok;
}

// Evaluates the structure as given, with no polymer split or macro expansion. The pharmacophore
// has an effect only while the caller has query mode switched on.
KPX_API int DB_BIT2_PD_EVALUATE(CtTable *structure, Bit2Screen *screen, unsigned char *bits, int *count,
                                PdPharmacophore *query) {
  if (!usableArguments(screen, bits)) return 0;
  return evaluateCt(structure, screen, bits, count, nullptr, query);
}

// Returns the former mode so that a caller can put it back afterwards.
KPX_API int DB_BIT_EVAL_QUERY_MODE(int mode) {
  const int previous = gQueryMode;
  gQueryMode = mode;
  return previous;
}

// Length ranges are joined bit by bit, since their bits are hash bins. In the other ranges the
// numbers of set bits are added: 3 and 4 in a range of 8 give a run of 7, and 6 and 4 stop at 8. A
// null argument merges nothing and still returns 1.
KPX_API int DB_BIT2_MERGE(Bit2Screen *screen, unsigned char *into, unsigned char *from) {
  if (screen == nullptr || into == nullptr || from == nullptr) return 1;
  for (const Bit2FprintDef *d = screen->definitions; d != nullptr; d = d->next) {
    if (d->fprintClass == Bit2ByLength) {
      for (int b = d->first; b <= d->last; ++b)
        if (bitIsSet(from, b)) setBit(into, b);
      continue;
    }
    const int w = rangeWidth(d), c = countInRange(into, d);
    if (c >= w) continue;
    const int s = countInRange(from, d);
    if (s < 1) continue;
    const int n = c + s < w ? c + s : w;
    for (int b = d->first; b < d->first + n; ++b) setBit(into, b);
  }
  return 1;
}

// Mode 1 fills the string and any other mode clears it. The count is the width itself, with no
// bits counted.
KPX_API int DB_BIT2_SET_BITS(Bit2Screen *screen, unsigned char *bits, int *count, int mode) {
  if (screen == nullptr || bits == nullptr) return 0;
  memset(bits, mode == 1 ? 0xFF : 0, (size_t)screen->size);
  const int set = mode == 1 ? screen->width : 0;
  if (count != nullptr) *count = set;
  return set;
}

KPX_API int DB_BIT2_PRINT_2DSCREEN(Bit2Screen *screen, FILE *stream) {
  if (screen == nullptr || stream == nullptr) return 1;
  const time_t now = time(nullptr);
  // The text from ctime ends in its own line feed, so the ### after it starts a new line.
  fprintf(stream, "###\n### 2D Screen Definition: %s###\n###\tScreen Width    : %d\n###\t# Finger Prints : %d\n###\n\n",
          ctime(&now), screen->width, screen->count);
  // The list runs newest first, so looking up ids from 1 upward prints the definitions in the
  // order they were made.
  for (int id = 1; id <= screen->count; ++id) {
    const Bit2FprintDef *d = screen->definitions;
    while (d != nullptr && d->id != id) d = d->next;
    if (d == nullptr) continue;
    fprintf(stream, "\n");
    if (d->fprintClass == Bit2ByLength) {
      const int flags = (int)d->wordC;
      auto no = [flags](int flag) { return (flags & flag) ? "" : "NO_"; };
      fprintf(stream,
              "###\n### %d: Fragment Length Based Fingerprint\n###\n###\tBit Range               : %d to %d\n"
              "###\tMin/Max Fragment Length : %d to %d\n###\n\n",
              id, d->first, d->last, (int)d->wordA, (int)d->wordB);
      fprintf(stream, "BY_LENGTH %d-%d %d-%d \\\n\t%sATOM_TYPES %sBOND_TYPES %sHYDROGENS %sCONNECTION_POINTS\n", d->first,
              d->last, (int)d->wordA, (int)d->wordB, no(Bit2AtomTypes), no(Bit2BondTypes), no(Bit2Hydrogens),
              no(Bit2ConnectionPoints));
    } else if (d->fprintClass == Bit2ByKpx) {
      fprintf(stream, "###\n### %d: KPX Pattern Based Fingerprint\n###\n###\tBit Range               : %d to %d\n###\n\n", id,
              d->first, d->last);
      // The pattern's own text, so that the report reads back.
      UTL_ERROR_PUSH();
      char *text = DB_CT_KPX_GENERATE((CtTable *)d->wordA);
      UTL_ERROR_POP();
      fprintf(stream, "BY_KPX %d-%d KPX = %s %s\n", d->first, d->last, text != nullptr ? text : "",
              controlKeyword((int)d->wordB));
      UTL_DMEM_FREE(text, __FILE__, __LINE__);
    } else if (d->fprintClass == Bit2ByMacro) {
      fprintf(stream, "BY_MACRO %d-%d %s\n", d->first, d->last, (const char *)d->wordA);
    }
  }
  return 1;
}

}  // extern "C"
