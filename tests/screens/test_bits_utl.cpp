// Text forms of bit strings: hexadecimal, "0"/"1" strings and Base64.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/alloc_sweep.h"
#include "support/heap_checked_test.h"

namespace {

// Checks the conversions between raw bytes, 32-bit words and their Base64, hexadecimal and 0/1
// texts, first against fixed results, then on refused input, by round trips over random data, and
// with failing allocations. The conversions hand over memory that the caller must free, so small
// helpers copy a result into a standard container and free it, which lets a call stand directly
// inside an expectation. Sizes come back through an out parameter, so a size may be read only
// after the call that stores it.
class BitsUtlTest : public HeapCheckedTest {
 protected:
  // Takes a text the library handed over.
  static std::string taken(char *text) {
    // A std::string must not be built from a null pointer, so a failed conversion turns into a
    // visible mismatch instead of a crash.
    std::string s = text ? text : "(null)";
    UTL_DMEM_FREE(text, __FILE__, __LINE__);
    return s;
  }
  // The order in which arguments are evaluated is unspecified, so a count passed by value could be
  // copied before the conversion in the other argument stores it. The reference delays the read
  // until the body runs.
  static std::vector<unsigned char> takenBytes(unsigned char *bytes, const int &count) {  // count read after the call
    std::vector<unsigned char> v;
    if (bytes != nullptr) v.assign(bytes, bytes + count);
    UTL_DMEM_FREE(bytes, __FILE__, __LINE__);
    return v;
  }
  static const unsigned char *bytesOf(const char *text) { return reinterpret_cast<const unsigned char *>(text); }
};

TEST_F(BitsUtlTest, Base64FollowsTheBigEndianWordRule) {
  // One byte stays as it is.
  EXPECT_EQ(taken(DB_BITS_UTL_BIN2BASE64(bytesOf("a"), 1)), "YQ==");
  // No conversion yields a size of -1, so the later check for 1 proves that the call stored it.
  int count = -1;
  EXPECT_EQ(takenBytes(DB_BITS_UTL_BASE642BIN("YQ==", &count), count), std::vector<unsigned char>{'a'});
  EXPECT_EQ(count, 1);

  // A word is written most significant byte first on any host.
  uint32_t word = 0x01020304u;
  // A little-endian host keeps this word as 04 03 02 01, which encoded byte by byte would read
  // "BAMCAQ==". The expected text is that of 01 02 03 04.
  EXPECT_EQ(taken(DB_BITS_UTL_BIN2BASE64(reinterpret_cast<unsigned char *>(&word), 4)), "AQIDBA==");
  EXPECT_EQ(word, 0x01020304u) << "the caller's word changed";
  unsigned char *back = DB_BITS_UTL_BASE642BIN("AQIDBA==", &count);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(count, 4);
  uint32_t decoded;
  memcpy(&decoded, back, 4);
  EXPECT_EQ(decoded, 0x01020304u);
  UTL_DMEM_FREE(back, __FILE__, __LINE__);

  // Three bytes: a 16-bit unit in big-endian order, then the last byte; six
  // bytes: one word, then a 16-bit unit.
  uint16_t unit = 0x6162;  // "ab" read as a big-endian unit
  unsigned char three[3];
  // The copy keeps the host's byte order, so a little-endian host holds "bac" here, and the text
  // must still be that of "abc".
  memcpy(three, &unit, 2);
  three[2] = 'c';
  EXPECT_EQ(taken(DB_BITS_UTL_BIN2BASE64(three, 3)), "YWJj");
  unsigned char six[6];
  uint32_t high = 0x61626364u;  // "abcd"
  uint16_t low = 0x6566;        // "ef"
  memcpy(six, &high, 4);
  memcpy(six + 4, &low, 2);
  EXPECT_EQ(taken(DB_BITS_UTL_BIN2BASE64(six, 6)), "YWJjZGVm");

  // Characters outside the alphabet are skipped; a lone leftover gives nothing.
  EXPECT_EQ(takenBytes(DB_BITS_UTL_BASE642BIN(" Y Q=\n=", &count), count), std::vector<unsigned char>{'a'});
  // Five characters carry 30 bits: three whole bytes and 6 bits over, too few for a fourth byte.
  EXPECT_EQ(takenBytes(DB_BITS_UTL_BASE642BIN("YWJjZ", &count), count).size(), 3u);
  EXPECT_TRUE(takenBytes(DB_BITS_UTL_BASE642BIN("", &count), count).empty());
  EXPECT_EQ(count, 0);
  EXPECT_EQ(taken(DB_BITS_UTL_BIN2BASE64(bytesOf(""), 0)), "");
}

TEST_F(BitsUtlTest, HexAndBinaryTextsFollowTheirLayouts) {
  unsigned int *words = nullptr;
  int count = 0;
  // With a null pointer passed in, the library allocates the array. Nine digits fill one word and
  // start a second, left-aligned: "1" becomes 0x10000000. The count is in bytes of whole words, so
  // it is 8.
  ASSERT_EQ(DB_BITS_UTL_HEXSTRING_TO_BITS("0000000f1", &words, &count), 1);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(words[0], 15u);
  EXPECT_EQ(words[1], 0x10000000u);
  EXPECT_EQ(taken(DB_BITS_UTL_BITS_TO_HEXSTRING(words, 4)), "0000000f");
  // A size that ends inside a word is rounded up: 5 bytes print two words, 16 digits.
  EXPECT_EQ(taken(DB_BITS_UTL_BITS_TO_HEXSTRING(words, 5)), "0000000f10000000");
  UTL_DMEM_FREE(words, __FILE__, __LINE__);
  // The caller's array is filled in place.
  unsigned int mine[1] = {0xFFFFFFFFu};
  unsigned int *into = mine;
  // The single digit lands in the top four bits. Starting from all ones shows that the other 28
  // bits are cleared.
  ASSERT_EQ(DB_BITS_UTL_HEXSTRING_TO_BITS("8", &into, &count), 1);
  EXPECT_EQ(into, mine);
  EXPECT_EQ(mine[0], 0x80000000u);
  EXPECT_EQ(count, 4);

  unsigned int pair[2] = {0x80000001u, 0xFFFFFFFFu};
  // Here a partial word is dropped, unlike in the hexadecimal form: 6 bytes print only the first
  // word, 32 digits.
  EXPECT_EQ(taken(DB_BITS_UTL_BITS_TO_BINSTRING(pair, 6)), "10000000000000000000000000000001");
  // This form goes byte by byte in memory order, so host byte order plays no part: 0x81 gives
  // 10000001, then 0x02 gives 00000010.
  EXPECT_EQ(taken(DB_BITS_UTL_BITS2BINSTR(bytesOf("\x81\x02"), 2)), "1000000100000010");

  unsigned char *bits = DB_BITS_UTL_BINSTR2BITS("101", &count);
  // Digits fill a byte from its top bit and zeros pad the rest: 101 becomes 10100000, which is
  // 0xA0.
  EXPECT_EQ(takenBytes(bits, count), std::vector<unsigned char>{0xA0});
  EXPECT_EQ(takenBytes(DB_BITS_UTL_BINSTR2BITS("100000011", &count), count),
            (std::vector<unsigned char>{0x81, 0x80}));
  EXPECT_TRUE(takenBytes(DB_BITS_UTL_BINSTR2BITS("", &count), count).empty());
  EXPECT_EQ(count, 0);
}

TEST_F(BitsUtlTest, BadInputFailsWithTheCallInTheTrace) {
  int count = 7;
  EXPECT_EQ(DB_BITS_UTL_BINSTR2BITS("1012", &count), nullptr);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID CHARACTER"));
  EXPECT_STREQ(UTL_ERROR_GET_FUNCTION(), "DB_BITS_UTL_BINSTR2BITS");
  // The starting value of 7 survives, so a failed call leaves the caller's count alone.
  EXPECT_EQ(count, 7);
  UTL_ERROR_CLEAR();

  unsigned int *words = nullptr;
  // Braced initializers are evaluated from left to right, so the calls run in table order while
  // the array is being built. The checks after the loop rely on the BITS2BINSTR row staying last.
  struct Case {
    const char *call;
    bool failed;
  } cases[] = {
      {"DB_BITS_UTL_BINSTR2BITS", DB_BITS_UTL_BINSTR2BITS(nullptr, &count) == nullptr},
      {"DB_BITS_UTL_BINSTR2BITS", DB_BITS_UTL_BINSTR2BITS("1", nullptr) == nullptr},
      {"DB_BITS_UTL_BASE642BIN", DB_BITS_UTL_BASE642BIN(nullptr, &count) == nullptr},
      {"DB_BITS_UTL_BIN2BASE64", DB_BITS_UTL_BIN2BASE64(nullptr, 3) == nullptr},
      {"DB_BITS_UTL_BIN2BASE64", DB_BITS_UTL_BIN2BASE64(bytesOf("a"), -1) == nullptr},
      {"DB_BITS_UTL_HEXSTRING_TO_BITS", DB_BITS_UTL_HEXSTRING_TO_BITS(nullptr, &words, &count) == 0},
      {"DB_BITS_UTL_HEXSTRING_TO_BITS", DB_BITS_UTL_HEXSTRING_TO_BITS("f", nullptr, &count) == 0},
      {"DB_BITS_UTL_BITS_TO_HEXSTRING", DB_BITS_UTL_BITS_TO_HEXSTRING(nullptr, 4) == nullptr},
      {"DB_BITS_UTL_BITS_TO_BINSTRING", DB_BITS_UTL_BITS_TO_BINSTRING(nullptr, 4) == nullptr},
      {"DB_BITS_UTL_BITS2BINSTR", DB_BITS_UTL_BITS2BINSTR(nullptr, 1) == nullptr},
  };
  // Each case ran above in order; only the last error is still pending.
  for (const Case &c : cases) EXPECT_TRUE(c.failed) << c.call;
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_ARGUMENT"));
  EXPECT_TRUE(kpxtest::errorNames("DB_BITS_UTL_BITS2BINSTR"));
  EXPECT_EQ(words, nullptr);
}

TEST_F(BitsUtlTest, RandomStringsSurviveEveryRoundTrip) {
  // The fixed seed makes the same bytes come up in each run, so a failing length can be
  // reproduced.
  UTL_MATH_SRAND(68);
  // Lengths 0 to 40 cover the empty input and every remainder by 3 (Base64 groups) and by 4
  // (words).
  for (int n = 0; n <= 40; ++n) {
    std::vector<unsigned char> bytes((size_t)n);
    for (unsigned char &b : bytes) b = (unsigned char)(UTL_MATH_IRAND() & 0xFF);
    int count = -1;
    char *text = DB_BITS_UTL_BIN2BASE64(bytes.data(), n);
    ASSERT_NE(text, nullptr);
    // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    EXPECT_EQ(strlen(text), (size_t)(n + 2) / 3 * 4);
    EXPECT_EQ(takenBytes(DB_BITS_UTL_BASE642BIN(text, &count), count), bytes) << n << " bytes by Base64";
    UTL_DMEM_FREE(text, __FILE__, __LINE__);

    text = DB_BITS_UTL_BITS2BINSTR(bytes.data(), n);
    EXPECT_EQ(takenBytes(DB_BITS_UTL_BINSTR2BITS(text, &count), count), bytes) << n << " bytes as 0/1 text";
    UTL_DMEM_FREE(text, __FILE__, __LINE__);

    // The word forms carry whole words.
    int whole = n / 4 * 4;
    std::vector<unsigned int> words((size_t)n / 4);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (whole > 0) memcpy(words.data(), bytes.data(), (size_t)whole);
    std::string hex = taken(DB_BITS_UTL_BITS_TO_HEXSTRING(words.data(), whole));
    unsigned int *read = nullptr;
    // Below 4 bytes there is no whole word, so the text is empty and reading it must still succeed
    // with a count of 0.
    ASSERT_EQ(DB_BITS_UTL_HEXSTRING_TO_BITS(hex.c_str(), &read, &count), 1);
    ASSERT_EQ(count, whole);
    EXPECT_EQ(std::vector<unsigned int>(read, read + words.size()), words) << n << " bytes as hexadecimal";
    UTL_DMEM_FREE(read, __FILE__, __LINE__);

    std::string binary = taken(DB_BITS_UTL_BITS_TO_BINSTRING(words.data(), whole));
    unsigned char *fromBinary = DB_BITS_UTL_BINSTR2BITS(binary.c_str(), &count);
    ASSERT_EQ(count, whole);
    for (size_t w = 0; w < words.size(); ++w) {
      // The text lists each word from its top bit, so the bytes come back most significant first
      // and are joined by shifts, not copied in host order. The casts matter: a byte of 0x80 or
      // more promoted to int would overflow when shifted by 24.
      unsigned int value = (unsigned int)fromBinary[w * 4] << 24 | (unsigned int)fromBinary[w * 4 + 1] << 16 |
                           (unsigned int)fromBinary[w * 4 + 2] << 8 | fromBinary[w * 4 + 3];
      EXPECT_EQ(value, words[w]) << n << " bytes as 0/1 text by word";
    }
    UTL_DMEM_FREE(fromBinary, __FILE__, __LINE__);
  }
}

TEST_F(BitsUtlTest, ConversionsSurviveShortMemory) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  const unsigned char bytes[6] = {1, 2, 3, 4, 5, 6};
  const unsigned int words[2] = {0x01020304u, 0xA0B0C0D0u};
  auto text = [](char *t) {
    UTL_DMEM_FREE(t, __FILE__, __LINE__);
    return t != nullptr;
  };
  auto buffer = [](unsigned char *b) {
    UTL_DMEM_FREE(b, __FILE__, __LINE__);
    return b != nullptr;
  };
  int count = 0;
  kpxtest::sweepAllocationFailures({"DB_BITS_UTL_BIN2BASE64", [&] { return text(DB_BITS_UTL_BIN2BASE64(bytes, 6)); }});
  kpxtest::sweepAllocationFailures(
      {"DB_BITS_UTL_BASE642BIN", [&] { return buffer(DB_BITS_UTL_BASE642BIN("AQIDBAUG", &count)); }});
  kpxtest::sweepAllocationFailures(
      {"DB_BITS_UTL_BINSTR2BITS", [&] { return buffer(DB_BITS_UTL_BINSTR2BITS("10110", &count)); }});
  kpxtest::sweepAllocationFailures(
      {"DB_BITS_UTL_BITS2BINSTR", [&] { return text(DB_BITS_UTL_BITS2BINSTR(bytes, 6)); }});
  kpxtest::sweepAllocationFailures(
      {"DB_BITS_UTL_BITS_TO_BINSTRING", [&] { return text(DB_BITS_UTL_BITS_TO_BINSTRING(words, 8)); }});
  kpxtest::sweepAllocationFailures(
      {"DB_BITS_UTL_BITS_TO_HEXSTRING", [&] { return text(DB_BITS_UTL_BITS_TO_HEXSTRING(words, 8)); }});
  kpxtest::sweepAllocationFailures({"DB_BITS_UTL_HEXSTRING_TO_BITS", [&] {
                                      // The pointer starts at null inside the callable, so the
                                      // call has to allocate. One left over from an earlier run
                                      // would be taken as an array to fill in place.
                                      unsigned int *read = nullptr;
                                      int ok = DB_BITS_UTL_HEXSTRING_TO_BITS("0102030405", &read, &count);
                                      UTL_DMEM_FREE(read, __FILE__, __LINE__);
                                      return ok == 1;
                                    }});
}

}  // namespace
