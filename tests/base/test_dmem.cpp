/*
 * Checks the tracked heap through its public calls: what allocation, resizing and freeing do to
 * block contents, to the live block and byte counters, and to the pending error. Counters are
 * compared with values read at the start of a test, so blocks that were live before do not matter.
 * The tests move from ordinary use through block reuse and step-by-step growth to impossible
 * sizes, empty blocks and a pointer the heap did not hand out.
 */
#include "base_test_util.h"

#include <cstdint>
#include <cstring>

namespace {

using TrackedHeap = HeapCheckedTest;

TEST_F(TrackedHeap, CountsLiveBlocksAndListsThem) {
  long blocks = UTL_DMEM_LIVE_BLOCKS(), bytes = UTL_DMEM_LIVE_BYTES();
  void *a = UTL_DMEM_ALLOC(10, "alpha.cpp", 7);
  int *b = static_cast<int *>(UTL_DMEM_CALLOC(4, sizeof(int), "beta.cpp", 9));
  char *c = UTL_DSTR_SAVE("benzene", __FILE__, __LINE__);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(UTL_DMEM_LIVE_BLOCKS(), blocks + 3);
  // The counter tracks the bytes asked for: 10 for a, 4 ints of 4 bytes for b, and 7 letters plus
  // the terminating null for c.
  EXPECT_EQ(UTL_DMEM_LIVE_BYTES(), bytes + 10 + 16 + 8);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b[i], 0);
  EXPECT_STREQ(c, "benzene");
  std::string listing = captureStream(UTL_DMEM_LIST_LIVE);
  EXPECT_NE(listing.find("alpha.cpp:7 10\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("beta.cpp:9 16\n"), std::string::npos) << listing;

  a = UTL_DMEM_REALLOC(a, 1000, "alpha.cpp", 8);
  ASSERT_NE(a, nullptr);
  // A resize replaces the block's old size in the total, so the 10 drops out and 1000 takes its
  // place.
  EXPECT_EQ(UTL_DMEM_LIVE_BYTES(), bytes + 1000 + 16 + 8);
  EXPECT_EQ(UTL_DMEM_FREE(a, __FILE__, __LINE__), 1);
  EXPECT_EQ(UTL_DMEM_FREE(b, __FILE__, __LINE__), 1);
  // An error is left pending on purpose: the frees that follow must return 1 and must not clear
  // it, which the UTL_ERROR_IS check confirms.
  UTL_ERROR_SET("DB_CT", "SCHEMA", "ERROR", "NOT_AN_ELEMENT", "x");
  EXPECT_EQ(UTL_DMEM_FREE(c, __FILE__, __LINE__), 1) << "free succeeds while an error is pending";
  EXPECT_EQ(UTL_DMEM_FREE(nullptr, __FILE__, __LINE__), 1);
  EXPECT_TRUE(UTL_ERROR_IS("NOT_AN_ELEMENT"));
  EXPECT_EQ(UTL_DMEM_LIVE_BYTES(), bytes);
}

TEST_F(TrackedHeap, RecallocKeepsOldBytesAndZeroesTheAddedOnes) {
  unsigned char *p = static_cast<unsigned char *>(UTL_DMEM_ALLOC(8, __FILE__, __LINE__));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAB, 8);
  // RECALLOC takes the old size and the number of bytes to add, not the new total, so this block
  // ends up 8 + 4096 bytes long.
  p = static_cast<unsigned char *>(UTL_DMEM_RECALLOC(p, 8, 4096, __FILE__, __LINE__));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0xAB);
  for (int i = 8; i < 8 + 4096; ++i) ASSERT_EQ(p[i], 0) << i;
  UTL_DMEM_FREE(p, __FILE__, __LINE__);

  // A null block with old size 0 acts as a fresh zeroed allocation, which lets a list grow from
  // nothing.
  p = static_cast<unsigned char *>(UTL_DMEM_RECALLOC(nullptr, 0, 5, __FILE__, __LINE__));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p[i], 0);
  UTL_DMEM_FREE(p, __FILE__, __LINE__);
}

TEST_F(TrackedHeap, ReusedBlocksComeBackZeroedAndKeepTheirContents) {
  // Freed small blocks are handed out again: what CALLOC and RECALLOC promise
  // must hold for a block that held other bytes before.
  for (size_t size : {size_t{8}, size_t{24}, size_t{64}, size_t{4000}}) {
    SCOPED_TRACE(size);
    unsigned char *dirty = static_cast<unsigned char *>(UTL_DMEM_ALLOC(size, __FILE__, __LINE__));
    ASSERT_NE(dirty, nullptr);
    // Fills the block with nonzero bytes before freeing it, so leftovers would show if the next
    // allocation got the same memory without zeroing.
    std::memset(dirty, 0xAB, size);
    UTL_DMEM_FREE(dirty, __FILE__, __LINE__);
    unsigned char *zeroed = static_cast<unsigned char *>(UTL_DMEM_CALLOC(1, size, __FILE__, __LINE__));
    ASSERT_NE(zeroed, nullptr);
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(zeroed[i], 0) << i;
    // A second pattern, different from both 0 and 0xAB, tells kept contents from zeroed bytes and
    // from the first fill.
    std::memset(zeroed, 0x5A, size);
    unsigned char *grown = static_cast<unsigned char *>(UTL_DMEM_RECALLOC(zeroed, size, size, __FILE__, __LINE__));
    ASSERT_NE(grown, nullptr);
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(grown[i], 0x5A) << i;
    for (size_t i = size; i < 2 * size; ++i) ASSERT_EQ(grown[i], 0) << i;
    // Goes from twice the size to half of it: for 24 the block grows to 48 and shrinks to 12
    // bytes, and only those 12 are compared.
    unsigned char *shrunk = static_cast<unsigned char *>(UTL_DMEM_REALLOC(grown, size / 2, __FILE__, __LINE__));
    ASSERT_NE(shrunk, nullptr);
    for (size_t i = 0; i < size / 2; ++i) ASSERT_EQ(shrunk[i], 0x5A) << i;
    EXPECT_EQ(UTL_DMEM_FREE(shrunk, __FILE__, __LINE__), 1);
  }
}

TEST_F(TrackedHeap, ListGrownAndShrunkOneEntryAtATimeKeepsItsEntries) {
  // The way neighbour and attribute lists grow: from nothing, one 16-byte
  // entry per step, past the small-block sizes and back down. Every step keeps
  // the entries, zeroes the added one and counts the bytes asked for.
  long bytes = UTL_DMEM_LIVE_BYTES();
  const size_t entry = 16, most = 300;
  unsigned char *list = nullptr;
  for (size_t n = 1; n <= most; ++n) {
    list = static_cast<unsigned char *>(UTL_DMEM_RECALLOC(list, (n - 1) * entry, entry, __FILE__, __LINE__));
    ASSERT_NE(list, nullptr) << n;
    for (size_t i = 0; i < entry; ++i) ASSERT_EQ(list[(n - 1) * entry + i], 0) << n;
    // memset stores the low byte of n, so entry 256 holds 0 and entry 257 holds 1; the comparisons
    // cast k + 1 the same way.
    std::memset(list + (n - 1) * entry, static_cast<int>(n), entry);
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(list[k * entry], static_cast<unsigned char>(k + 1)) << n << " " << k;
    // The counter must show the requested size, not one rounded up to a block size: three entries
    // count as 48 bytes.
    ASSERT_EQ(UTL_DMEM_LIVE_BYTES(), bytes + static_cast<long>(n * entry));
  }
  // Stops at one entry: n is unsigned, and the n >= 1 test ends the loop at 0 before it could
  // wrap.
  for (size_t n = most - 1; n >= 1; --n) {
    list = static_cast<unsigned char *>(UTL_DMEM_REALLOC(list, n * entry, __FILE__, __LINE__));
    ASSERT_NE(list, nullptr) << n;
    // Reads the last byte of each entry, so the final byte of the shrunken block is checked too.
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(list[k * entry + entry - 1], static_cast<unsigned char>(k + 1)) << n;
    ASSERT_EQ(UTL_DMEM_LIVE_BYTES(), bytes + static_cast<long>(n * entry));
  }
  EXPECT_EQ(UTL_DMEM_FREE(list, __FILE__, __LINE__), 1);
  EXPECT_EQ(UTL_DMEM_LIVE_BYTES(), bytes);
}

TEST_F(TrackedHeap, ImpossibleSizeGivesNullWithErrorPending) {
  // Some sizes wrap if computed carelessly: 3 * (SIZE_MAX / 3 + 1) comes out as 2, and 16 +
  // (SIZE_MAX - 8) as 7, so an unchecked call would succeed with a tiny block.
  struct Case {
    const char *function;
    void *(*call)(void *block);
  } cases[] = {
      {"UTL_DMEM_ALLOC", [](void *) { return UTL_DMEM_ALLOC(SIZE_MAX / 2, __FILE__, __LINE__); }},
      {"UTL_DMEM_CALLOC", [](void *) { return UTL_DMEM_CALLOC(SIZE_MAX / 2, 2, __FILE__, __LINE__); }},
      {"UTL_DMEM_CALLOC", [](void *) { return UTL_DMEM_CALLOC(3, SIZE_MAX / 3 + 1, __FILE__, __LINE__); }},
      {"UTL_DMEM_REALLOC", [](void *b) { return UTL_DMEM_REALLOC(b, SIZE_MAX - 8, __FILE__, __LINE__); }},
      {"UTL_DMEM_RECALLOC", [](void *b) { return UTL_DMEM_RECALLOC(b, 16, SIZE_MAX - 8, __FILE__, __LINE__); }},
  };
  long blocks = UTL_DMEM_LIVE_BLOCKS();
  for (const Case &c : cases) {
    // Each case gets its own block; the resize calls use it and the plain allocations ignore it.
    void *block = UTL_DMEM_ALLOC(16, __FILE__, __LINE__);
    ASSERT_NE(block, nullptr);
    // Clears the error of the previous case, so the one checked below must come from this call.
    UTL_ERROR_CLEAR();
    EXPECT_EQ(c.call(block), nullptr) << c.function;
    EXPECT_TRUE(UTL_ERROR_IS("OUT_OF_MEMORY")) << c.function;
    // The error must name the function that was called, even if it does its work through another
    // one.
    EXPECT_STREQ(UTL_ERROR_GET_FUNCTION(), c.function);
    EXPECT_EQ(UTL_DMEM_FREE(block, __FILE__, __LINE__), 1) << "a failed resize keeps the old block";
  }
  EXPECT_EQ(UTL_DMEM_LIVE_BLOCKS(), blocks);
}

TEST_F(TrackedHeap, ZeroSizeAndVectorsAreRealBlocks) {
  void *empty = UTL_DMEM_CALLOC(0, sizeof(int), __FILE__, __LINE__);
  EXPECT_NE(empty, nullptr);
  UTL_DMEM_FREE(empty, __FILE__, __LINE__);

  UtlVector *v = UtlVectorAlloc(6, UTL_VECTOR_DOUBLES);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->count, 6);
  EXPECT_EQ(v->kind, UTL_VECTOR_DOUBLES);
  // Breaks if the array pointer stops being the first member of UtlVector.
  double *d = *reinterpret_cast<double **>(v);  // callers read the first word as the array
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d[i], 0.0);
  UTL_VECTOR_FREE(v);
  EXPECT_EQ(UtlVectorAlloc(3, 7), nullptr);
  EXPECT_TRUE(UTL_ERROR_IS_SET());
}

TEST_F(TrackedHeap, ForeignPointerIsRefused) {
  long storage[8] = {};
  // The pointer lies inside a zeroed array, so a look at the bytes just before it stays within
  // that array. The refusal shows as 0, where a successful free gives 1.
  EXPECT_EQ(UTL_DMEM_FREE(&storage[6], __FILE__, __LINE__), 0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_BLOCK"));
}

}  // namespace
