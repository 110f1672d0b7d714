// Similarity contexts, measures and candidate windows.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/alloc_sweep.h"
#include "support/heap_checked_test.h"

namespace {

// Supplies prints of 64 bits with a known number of bits set, so that the expected windows and
// similarities can be worked out by hand.
class Bit2SimTest : public HeapCheckedTest {
 protected:
  // A print of bytes.size() bytes with its set bits counted.
  static Bit2Fingerprint print(std::vector<unsigned char> &bytes) {
    // The print points into the vector and copies nothing: the vector must outlive it and must not
    // be resized meanwhile.
    return Bit2Fingerprint{bytes.data(), (int)bytes.size(), DB_BITS_UTL_COUNT(bytes.data(), (int)bytes.size())};
  }
  // 64 bits, the first `set` of them set.
  static std::vector<unsigned char> firstBits(int set) {
    std::vector<unsigned char> bytes(8, 0);
    // Bit 0 is the high bit of byte 0, so ten bits give the bytes 0xFF 0xC0. Sets made this way
    // are nested: the first six bits lie within the first ten.
    for (int b = 0; b < set; ++b) bytes[(size_t)b / 8] |= (unsigned char)(0x80u >> (b % 8));
    return bytes;
  }
};

TEST_F(Bit2SimTest, WindowsBoundTheCandidateBitCounts) {
  std::vector<unsigned char> bytes = firstBits(10);
  Bit2Fingerprint query = print(bytes);
  double weight = 0.5;
  // The window holds the bit counts with which a candidate can still reach the cut-off t, here for
  // 10 query bits of 64. Tanimoto at 0.5 gives 10t = 5 to 10/t = 20; cosine squares t, so 2.5 is
  // rounded up to 3 and the maximum is 40. Hamming allows (1 - t) x 64 = 32 differing bits: 10 -
  // 32 is raised to 0, and 10 + 32 = 42. Asymmetric with weight 0.5 needs b / (5 + 0.5b) >= 0.5,
  // so at least 4, and 10 / (5 + 0.5b) >= 0.5, so at most 30.
  struct Case {
    int method;
    double cutoff;
    int minimum, maximum;
  } cases[] = {
      {TANIMOTO, 0.5, 5, 20}, {COSINE, 0.5, 3, 40},  {ASYMMETRIC, 0.5, 4, 30}, {HAMMING, 0.5, 0, 42},
      {TANIMOTO, 1.0, 10, 10}, {HAMMING, 1.0, 10, 10}, {TANIMOTO, 0.0, 0, 64},  {HAMMING, 0.0, 0, 64},
      {COSINE, 0.0, 0, 64},   {ASYMMETRIC, 1e-5, 1, 64},  // a cut-off of exactly 1e-5 leaves the maximum open
  };
  for (const Case &c : cases) {
    Bit2SimContext *context =
        BIT2_SIM_NEWCONTEXT(c.method, &query, c.cutoff, nullptr, c.method == ASYMMETRIC ? &weight : nullptr);
    ASSERT_NE(context, nullptr) << c.method;
    EXPECT_EQ(BIT2_SIM_GETMIN(context), c.minimum) << BIT2_SIM_GET_METHOD_NAME(context) << " at " << c.cutoff;
    EXPECT_EQ(BIT2_SIM_GETMAX(context), c.maximum) << BIT2_SIM_GET_METHOD_NAME(context) << " at " << c.cutoff;
    EXPECT_EQ(BIT2_SIM_GETCUTOFF(context), c.cutoff);
    EXPECT_EQ(BIT2_GET_METHOD(context), c.method);
    // -2 is neither a count nor the failure value -1, so a method without a branch in the switch
    // would be noticed.
    int minimum = -2, maximum = -2;
    switch (c.method) {
      case TANIMOTO: minimum = tanimoto_min(&query, c.cutoff), maximum = tanimoto_max(&query, c.cutoff); break;
      case COSINE: minimum = cosine_min(&query, c.cutoff), maximum = cosine_max(&query, c.cutoff); break;
      case HAMMING: minimum = hamming_min(&query, c.cutoff), maximum = hamming_max(&query, c.cutoff); break;
      case ASYMMETRIC:
        minimum = asymmetric_min(&query, c.cutoff, weight), maximum = asymmetric_max(&query, c.cutoff, weight);
        break;
    }
    EXPECT_EQ(minimum, c.minimum) << "window function, method " << c.method << " at " << c.cutoff;
    EXPECT_EQ(maximum, c.maximum) << "window function, method " << c.method << " at " << c.cutoff;
    BIT2_SIM_DELETECONTEXT(context);
  }
  // A divisor N given to a HAMMING context widens its window by (1 - t) N.
  Bit2SimContext *context = BIT2_SIM_NEWCONTEXT(HAMMING, &query, 0.75, nullptr, (void *)(intptr_t)32);
  EXPECT_EQ(BIT2_SIM_GETMIN(context), 2);
  EXPECT_EQ(BIT2_SIM_GETMAX(context), 18);
  BIT2_SIM_DELETECONTEXT(context);
}

TEST_F(Bit2SimTest, MeasuresCountCommonAndDifferingBits) {
  std::vector<unsigned char> ten = firstBits(10), six = firstBits(6), none(8, 0), all(8, 0xFF);
  std::vector<unsigned char> complement = ten;
  for (unsigned char &b : complement) b = (unsigned char)~b;
  Bit2Fingerprint q = print(ten), p6 = print(six), empty = print(none), full = print(all), inverse = print(complement);
  double weight = 0.25;

  Bit2SimContext *tanimoto = BIT2_SIM_NEWCONTEXT(TANIMOTO, &q, 0.5, nullptr, nullptr);
  // The six bits all lie within the ten: 6 in common, 10 in the union.
  EXPECT_DOUBLE_EQ(BIT2_SIM_CALCSIM(tanimoto, &p6), 0.6);
  EXPECT_DOUBLE_EQ(BIT2_SIM_CALCSIM(tanimoto, &q), 1.0);
  // Outside the window the answer is 0.0 without a look at the bits.
  Bit2Fingerprint lying = q;
  // 21 is one above the window's maximum of 20. The bytes are still those of the query, so a
  // measure that compared them would not return 0.0.
  lying.bitCount = 21;
  EXPECT_EQ(tanimoto_sim(tanimoto, &lying), 0.0);
  BIT2_SIM_DELETECONTEXT(tanimoto);

  Bit2SimContext *cosine = BIT2_SIM_NEWCONTEXT(COSINE, &q, 0.0, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(BIT2_SIM_CALCSIM(cosine, &p6), 6 / sqrt(60.0));
  BIT2_SIM_DELETECONTEXT(cosine);

  Bit2SimContext *asymmetric = BIT2_SIM_NEWCONTEXT(ASYMMETRIC, &q, 0.0, nullptr, &weight);
  // The weight goes to the query's bits and the rest to the candidate's: 10 x 0.25 + 6 x 0.75 = 7.
  // The context holds the pointer, so the variable must live as long as the context is used.
  EXPECT_DOUBLE_EQ(BIT2_SIM_CALCSIM(asymmetric, &p6), 6 / (10 * 0.25 + 0.75 * 6));
  weight = 1.0;  // the weight is read at every comparison
  EXPECT_DOUBLE_EQ(BIT2_SIM_CALCSIM(asymmetric, &p6), 0.6);
  BIT2_SIM_DELETECONTEXT(asymmetric);

  Bit2SimContext *hamming = BIT2_SIM_NEWCONTEXT(HAMMING, &q, 0.0, nullptr, nullptr);
  EXPECT_EQ(BIT2_SIM_CALCSIM(hamming, &q), 1.0);
  EXPECT_EQ(BIT2_SIM_CALCSIM(hamming, &inverse), 0.0);
  // Ten and six bits differ in 4 places, and the divisor is the 64 bits of the print. With a
  // divisor of 16, as below, the same 4 give 0.75.
  EXPECT_DOUBLE_EQ(BIT2_SIM_CALCSIM(hamming, &p6), 1.0 - 4 / 64.0);
  EXPECT_DOUBLE_EQ(BIT2_SIM_CALCSIM(hamming, &full), 1.0 - 54 / 64.0);
  BIT2_SIM_DELETECONTEXT(hamming);
  hamming = BIT2_SIM_NEWCONTEXT(HAMMING, &q, 0.0, nullptr, (void *)(intptr_t)16);
  EXPECT_DOUBLE_EQ(BIT2_SIM_CALCSIM(hamming, &p6), 0.75);
  BIT2_SIM_DELETECONTEXT(hamming);

  // Empty prints and zero denominators give 0.0.
  weight = 0.5;
  for (int method : {TANIMOTO, COSINE, ASYMMETRIC}) {
    Bit2SimContext *context = BIT2_SIM_NEWCONTEXT(method, &empty, 0.0, nullptr, &weight);
    // A plain division would be 0/0 here and give NaN, which compares false with any cut-off.
    EXPECT_EQ(BIT2_SIM_CALCSIM(context, &empty), 0.0) << BIT2_SIM_GET_METHOD_NAME(context);
    BIT2_SIM_DELETECONTEXT(context);
  }
  Bit2Fingerprint nothing{nullptr, 0, 0};
  hamming = BIT2_SIM_NEWCONTEXT(HAMMING, &nothing, 0.0, nullptr, nullptr);
  EXPECT_EQ(BIT2_SIM_CALCSIM(hamming, &nothing), 0.0);
  BIT2_SIM_DELETECONTEXT(hamming);
}

TEST_F(Bit2SimTest, TheContextOwnsItsQueryCopy) {
  std::vector<unsigned char> bytes = firstBits(10), six = firstBits(6);
  Bit2Fingerprint q = print(bytes), p6 = print(six);
  Bit2SimContext *context = BIT2_SIM_NEWCONTEXT(TANIMOTO, &q, 0.0, nullptr, nullptr);
  // The size stays 8, so the zeros overwrite the very bytes q points to. A context that had kept
  // that pointer would now find no common bits instead of 6.
  bytes.assign(8, 0);
  EXPECT_NE(context->query.bytes, q.bytes);
  EXPECT_DOUBLE_EQ(BIT2_SIM_CALCSIM(context, &p6), 0.6);
  BIT2_SIM_DELETECONTEXT(context);
}

double gCallbackSeen = 0.0;
// Stores what it reads through context->data, which shows that the caller's pointer arrives. Its
// result of 5.0 for ten bits lies outside 0 to 1, so the test also sees that it comes back
// unscaled.
double halfOfBitCount(const Bit2SimContext *context, const Bit2Fingerprint *candidate) {
  gCallbackSeen = *static_cast<const double *>(context->data);
  return candidate->bitCount / 2.0;
}

TEST_F(Bit2SimTest, SettersKeepToTheirMethods) {
  std::vector<unsigned char> bytes = firstBits(10);
  Bit2Fingerprint q = print(bytes);
  Bit2SimContext *tanimoto = BIT2_SIM_NEWCONTEXT(TANIMOTO, &q, 0.5, nullptr, nullptr);
  // A refused value does not leave the old cut-off of 0.5 in place: it reads as -1.0 until a valid
  // one is set. NaN fails every ordered comparison, so a check for "below 0 or above 1" alone
  // would let it in.
  for (double refused : {1.5, -0.1, (double)NAN}) {
    BIT2_SIM_SETCUTOFF(tanimoto, refused);
    EXPECT_EQ(BIT2_SIM_GETCUTOFF(tanimoto), -1.0) << refused;
  }
  BIT2_SIM_SETCUTOFF(tanimoto, 1.0);
  EXPECT_EQ(BIT2_SIM_GETCUTOFF(tanimoto), 1.0);
  BIT2_SIM_SETMIN(tanimoto, 1);
  BIT2_SIM_SETMAX(tanimoto, 2);
  // The window is still that of the cut-off 0.5 given at creation. Neither the setters nor the
  // later cut-off of 1.0, which would make it 10 to 10, has moved it.
  EXPECT_EQ(BIT2_SIM_GETMIN(tanimoto), 5) << "the window stays";
  EXPECT_EQ(BIT2_SIM_GETMAX(tanimoto), 20);
  BIT2_SIM_DELETECONTEXT(tanimoto);

  double userData = 7.0;
  // A callback context ignores the cut-off it is given and starts without a window, both shown as
  // -1; the setters work for this method.
  Bit2SimContext *callback = BIT2_SIM_NEWCONTEXT(CALLBACK, &q, 0.8, halfOfBitCount, &userData);
  ASSERT_NE(callback, nullptr);
  EXPECT_STREQ(BIT2_SIM_GET_METHOD_NAME(callback), "CALLBACK");
  EXPECT_EQ(BIT2_SIM_GETCUTOFF(callback), -1.0);
  EXPECT_EQ(BIT2_SIM_GETMIN(callback), -1);
  EXPECT_EQ(BIT2_SIM_GETMAX(callback), -1);
  BIT2_SIM_SETMIN(callback, 3);
  BIT2_SIM_SETMAX(callback, 9);
  EXPECT_EQ(BIT2_SIM_GETMIN(callback), 3);
  EXPECT_EQ(BIT2_SIM_GETMAX(callback), 9);
  // The query's 10 bits lie outside the window 3 to 9, yet the function is called: for a callback
  // the window is kept but not applied.
  EXPECT_EQ(BIT2_SIM_CALCSIM(callback, &q), 5.0);
  EXPECT_EQ(gCallbackSeen, 7.0);
  BIT2_SIM_DELETECONTEXT(callback);
}

TEST_F(Bit2SimTest, BadArgumentsGiveTheFailureValue) {
  std::vector<unsigned char> bytes = firstBits(10);
  Bit2Fingerprint q = print(bytes);
  // Refused methods allocate nothing (the fixture counts the heap).
  for (int method : {5, -1}) {
    EXPECT_EQ(BIT2_SIM_NEWCONTEXT(method, &q, 0.5, nullptr, nullptr), nullptr) << method;
    EXPECT_TRUE(kpxtest::errorNames("BIT2_SIM_NEWCONTEXT"));
    UTL_ERROR_CLEAR();
  }
  EXPECT_EQ(BIT2_SIM_NEWCONTEXT(TANIMOTO, nullptr, 0.5, nullptr, nullptr), nullptr);
  EXPECT_EQ(BIT2_SIM_NEWCONTEXT(CALLBACK, &q, 0.5, nullptr, nullptr), nullptr) << "a callback needs its function";
  EXPECT_EQ(BIT2_SIM_NEWCONTEXT(ASYMMETRIC, &q, 0.5, nullptr, nullptr), nullptr) << "an asymmetric one its weight";
  UTL_ERROR_CLEAR();
  // Deleting NULL is allowed and is no error. The clear before it matters, or the errors of the
  // refused contexts would still be set.
  BIT2_SIM_DELETECONTEXT(nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());

  // The calls are made while the table is built, so the loop just reports them. The failure value
  // depends on the result: 0.0 for a similarity, -1 for a method, bound or cut-off, NULL for a
  // name and 0 for a cardinality.
  struct Case {
    const char *call;
    bool failed;
  } cases[] = {
      {"BIT2_SIM_CALCSIM", BIT2_SIM_CALCSIM(nullptr, &q) == 0.0},
      {"tanimoto_sim", tanimoto_sim(nullptr, &q) == 0.0},
      {"BIT2_GET_METHOD", BIT2_GET_METHOD(nullptr) == -1},
      {"BIT2_SIM_GET_METHOD_NAME", BIT2_SIM_GET_METHOD_NAME(nullptr) == nullptr},
      {"BIT2_SIM_GETMIN", BIT2_SIM_GETMIN(nullptr) == -1},
      {"BIT2_SIM_GETMAX", BIT2_SIM_GETMAX(nullptr) == -1},
      {"BIT2_SIM_GETCUTOFF", BIT2_SIM_GETCUTOFF(nullptr) == -1.0},
      {"tanimoto_min", tanimoto_min(nullptr, 0.5) == -1},
      {"asymmetric_max", asymmetric_max(nullptr, 0.5, 0.5) == -1},
      {"IntersectCardinality", IntersectCardinality(nullptr, bytes.data(), 1) == 0},
  };
  for (const Case &c : cases) EXPECT_TRUE(c.failed) << c.call;
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_ARGUMENT"));
  UTL_ERROR_CLEAR();
  Bit2SimContext *context = BIT2_SIM_NEWCONTEXT(TANIMOTO, &q, 0.5, nullptr, nullptr);
  EXPECT_EQ(BIT2_SIM_CALCSIM(context, nullptr), 0.0);
  // The error names the measure, because BIT2_SIM_CALCSIM passes the NULL candidate on to the
  // function of the context's method.
  EXPECT_TRUE(kpxtest::errorNames("tanimoto_sim"));
  UTL_ERROR_CLEAR();
  BIT2_SIM_DELETECONTEXT(context);
}

TEST_F(Bit2SimTest, CardinalitiesMatchAByteByByteCount) {
  UTL_MATH_SRAND(140);
  // Lengths from 0 to 40 take in the empty print and the lengths that are not whole machine words,
  // where a count done by words needs a separate step for the remaining bytes.
  for (int n = 0; n <= 40; ++n) {
    std::vector<unsigned char> a((size_t)n), b((size_t)n);
    for (size_t i = 0; i < a.size(); ++i) {
      a[i] = (unsigned char)(UTL_MATH_IRAND() & 0xFF);
      b[i] = (unsigned char)(UTL_MATH_IRAND() & 0xFF);
    }
    int both = 0, either = 0;
    for (size_t i = 0; i < a.size(); ++i)
      for (int bit = 0; bit < 8; ++bit) {
        // The reference looks at one bit at a time and shares no code with the functions tested.
        both += (a[i] >> bit) & (b[i] >> bit) & 1;
        either += ((a[i] | b[i]) >> bit) & 1;
      }
    EXPECT_EQ(IntersectCardinality(a.data(), b.data(), n), both) << n;
    EXPECT_EQ(UnionCardinality(a.data(), b.data(), n), either) << n;
  }
  EXPECT_EQ(bitCount(0), 0);
  EXPECT_EQ(bitCount(255), 8);
  EXPECT_EQ(bitCount(0x51), 3);
}

TEST_F(Bit2SimTest, NewContextSurvivesShortMemory) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // The query is made once, outside the swept call, so a run allocates for the context alone. A
  // failed run passes NULL to the delete, which accepts it.
  std::vector<unsigned char> bytes = firstBits(10);
  Bit2Fingerprint q = print(bytes);
  kpxtest::sweepAllocationFailures({"BIT2_SIM_NEWCONTEXT", [&] {
                                      Bit2SimContext *context = BIT2_SIM_NEWCONTEXT(TANIMOTO, &q, 0.5, nullptr, nullptr);
                                      BIT2_SIM_DELETECONTEXT(context);
                                      return context != nullptr;
                                    }});
}

}  // namespace
