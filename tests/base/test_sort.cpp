/*
 * Compares the library's sort with std::stable_sort over a range of sizes, tagging elements with
 * their input position so that two swapped equal keys are noticed, and checks byte reversal on a
 * small buffer.
 */
#include "base_test_util.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

struct Item {
  int key;
  int serial;  // input position, to check stability
};

int byKey(const void *a, const void *b) {
  int x = static_cast<const Item *>(a)->key, y = static_cast<const Item *>(b)->key;
  // Compares instead of subtracting, which could overflow for keys far apart; 2 against 5 gives 0
  // - 1 = -1.
  return (x > y) - (x < y);
}

TEST(QvoSort, EqualKeysKeepInputOrder) {
  for (size_t count : {0u, 1u, 2u, 15u, 16u, 17u, 100u, 1000u, 4099u}) {
    std::vector<Item> items(count);
    uint32_t x = 12345;
    for (size_t i = 0; i < count; ++i) {
      x = x * 1103515245u + 12345u;
      // Keys are 0 to 6, so arrays of 15 or more must hold duplicates.
      items[i] = {static_cast<int>((x >> 16) % 7), static_cast<int>(i)};
    }
    std::vector<Item> expected = items;
    std::stable_sort(expected.begin(), expected.end(), [](const Item &a, const Item &b) { return a.key < b.key; });
    qvo_qsort(items.data(), items.size(), sizeof(Item), byKey);
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(items[i].key, expected[i].key) << count << " at " << i;
      ASSERT_EQ(items[i].serial, expected[i].serial) << count << " at " << i;
    }
  }
}

// Elements larger than any internal chunk, with all keys equal: nothing moves.
TEST(QvoSort, WideElementsAndAllEqual) {
  struct Wide {
    int key;
    char payload[200];
  };
  std::vector<Wide> items(50);
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].key = 0;
    // With equal keys, the payload is the only sign of an element's original place.
    std::fill(std::begin(items[i].payload), std::end(items[i].payload), static_cast<char>(i));
  }
  qvo_qsort(items.data(), items.size(), sizeof(Wide), [](const void *a, const void *b) {
    return static_cast<const Wide *>(a)->key - static_cast<const Wide *>(b)->key;
  });
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].payload[199], static_cast<char>(i));
}

TEST(SwapBytes, ReversesIntoDestinationOrInPlace) {
  unsigned char in[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[8] = {};
  UTL_SWAP_BYTES(in, out, 4);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{4, 3, 2, 1}));
  // The first call had its own destination and left the source untouched, so this one still starts
  // from 1 to 8.
  UTL_SWAP_BYTES(in, in, 8);
  EXPECT_EQ(std::vector<int>(in, in + 8), (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1}));
}

}  // namespace
