// Integer sets as bit vectors on the tracked heap: members are small indexes
// (records, compounds), so a dense form is the simplest fast one.
#include "rarozoduz.h"

#include <cstdint>
#include <cstring>

// Holds a set of non-negative integers as one bit per possible member in an array of 64-bit words,
// beside a running count of the bits set. Insertion alone enlarges the array; lookup, removal and
// iteration treat a member beyond its end as absent. To walk the members in ascending order, pass
// a negative number to UTL_SET_NEXT first, then each result in turn until it returns -1.
struct UtlSet {
  uint64_t *words;
  int wordCount;
  int cardinality;
};

namespace {

constexpr int kBits = 64;

// Doubles from 4 words until the need is met: member 700 lies in word 10, so 11 words are needed
// and 4 grows to 8, then 16. Insertion relies on the added words being zero, since a stray bit
// would read as a member.
bool growWords(UtlSet *set, int needed) {
  int count = set->wordCount ? set->wordCount : 4;
  while (count < needed) count = count > INT32_MAX / 2 ? needed : count * 2;
  void *words = UTL_DMEM_RECALLOC(set->words, static_cast<size_t>(set->wordCount) * sizeof(uint64_t),
                                  static_cast<size_t>(count - set->wordCount) * sizeof(uint64_t), __FILE__, __LINE__);
  if (!words) {
    UTL_ERROR_ADD_TRACE("UTL_SET_INSERT");
    return false;
  }
  set->words = static_cast<uint64_t *>(words);
  set->wordCount = count;
  return true;
}

}  // namespace

extern "C" {

UtlSet *UTL_SET_CREATE(void) {
  UtlSet *set = static_cast<UtlSet *>(UTL_DMEM_CALLOC(1, sizeof(UtlSet), __FILE__, __LINE__));
  if (!set) UTL_ERROR_ADD_TRACE("UTL_SET_CREATE");
  return set;
}

void UTL_SET_DESTROY(UtlSet *set) {
  if (!set) return;
  UTL_DMEM_FREE(set->words, __FILE__, __LINE__);
  UTL_DMEM_FREE(set, __FILE__, __LINE__);
}

int UTL_SET_INSERT(UtlSet *set, int member) {
  if (!set || member < 0) {
    UTL_ERROR_SET("UTL", "SET", "ERROR", "INVALID_MEMBER", "UTL_SET_INSERT");
    return 0;
  }
  int word = member / kBits;
  if (word >= set->wordCount && !growWords(set, word + 1)) return 0;
  uint64_t bit = uint64_t{1} << (member % kBits);
  // A duplicate still returns 1 but must not be counted twice.
  if (!(set->words[word] & bit)) {
    set->words[word] |= bit;
    ++set->cardinality;
  }
  return 1;
}

int UTL_SET_REMOVE(UtlSet *set, int member) {
  if (!UTL_SET_MEMBER(set, member)) return 0;
  set->words[member / kBits] &= ~(uint64_t{1} << (member % kBits));
  --set->cardinality;
  return 1;
}

int UTL_SET_MEMBER(const UtlSet *set, int member) {
  if (!set || member < 0 || member / kBits >= set->wordCount) return 0;
  return (set->words[member / kBits] >> (member % kBits)) & 1 ? 1 : 0;
}

int UTL_SET_NEXT(const UtlSet *set, int previous) {
  if (!set || previous >= INT32_MAX) return -1;
  int from = previous < 0 ? 0 : previous + 1;
  int word = from / kBits;
  if (word >= set->wordCount) return -1;
  // Masks out members below the starting point, in the first word only: after 69 the search starts
  // at bit 6 of word 1.
  uint64_t bits = set->words[word] & (~uint64_t{0} << (from % kBits));
  for (;;) {
    if (bits) return word * kBits + __builtin_ctzll(bits);
    if (++word >= set->wordCount) return -1;
    bits = set->words[word];
  }
}

int UTL_SET_CARDINALITY(const UtlSet *set) { return set ? set->cardinality : 0; }

void UTL_SET_CLEAR(UtlSet *set) {
  if (!set) return;
  if (set->words) std::memset(set->words, 0, static_cast<size_t>(set->wordCount) * sizeof(uint64_t));
  set->cardinality = 0;
}

}  // extern "C"
