// The fragment memo of the holograms: the CRCs a fragment and its ring-opened
// forms were counted under, kept by the fragment's key (ct_holo_internal.h).
// A fixed table of two-way sets in static storage: it never allocates, so a
// memory shortage cannot reach it, and it holds no tracked block.
#include <stdint.h>
#include <string.h>

#include "ct_holo_internal.h"

namespace {

constexpr int kSetBits = 16;  // 2 x 65,536 slots of 64 bytes: 8 MB
constexpr int kSlotWords = 14;  // the key's bytes, then from the next whole word the CRCs: 64 bytes a slot

struct MemoSlot {
  uint32_t hash;
  uint8_t keyLength;  // 0: empty
  uint8_t crcCount;
  uint16_t unused;
  unsigned int words[kSlotWords];
};
static_assert(kHoloMemoKeyBytes + 4 <= 4 * kSlotWords, "a slot holds the longest key and one CRC");

int keyWords(int length) { return (length + 3) / 4; }

MemoSlot gMemo[(size_t)2 << kSetBits];

uint64_t keyHash(const unsigned char *key, int length) {
  uint64_t h = (uint64_t)length * 0x9E3779B97F4A7C15ull;
  int i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    memcpy(&word, key + i, 8);
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  uint64_t tail = 0;
  memcpy(&tail, key + i, (size_t)(length - i));
  h = (h ^ tail) * 0x94D049BB133111EBull;
  return h ^ (h >> 29);
}

MemoSlot *setOf(uint64_t h) { return &gMemo[(size_t)(h >> (64 - kSetBits)) * 2]; }

bool holds(const MemoSlot &slot, uint32_t tag, const unsigned char *key, int length) {
  return slot.keyLength == length && slot.hash == tag && memcmp(slot.words, key, (size_t)length) == 0;
}

}  // namespace

const unsigned int *dbCtHoloMemoFind(const unsigned char *key, int length, int *crcCount) {
  const uint64_t h = keyHash(key, length);
  MemoSlot *set = setOf(h);
  for (int way = 0; way < 2; ++way) {
    if (!holds(set[way], (uint32_t)h, key, length)) continue;
    *crcCount = set[way].crcCount;
    return set[way].words + keyWords(length);
  }
  return nullptr;
}

void dbCtHoloMemoKeep(const unsigned char *key, int length, const unsigned int *crcs, int crcCount) {
  if (length < 1 || length > kHoloMemoKeyBytes || crcCount < 0 || crcCount > kSlotWords ||
      keyWords(length) + crcCount > kSlotWords)
    return;
  const uint64_t h = keyHash(key, length);
  MemoSlot *set = setOf(h);
  set[1] = set[0];  // the older entry of the set gives way
  MemoSlot &slot = set[0];
  slot.hash = (uint32_t)h;
  slot.keyLength = (uint8_t)length;
  slot.crcCount = (uint8_t)crcCount;
  memcpy(slot.words, key, (size_t)length);
  memcpy(slot.words + keyWords(length), crcs, sizeof(unsigned int) * (size_t)crcCount);
}
