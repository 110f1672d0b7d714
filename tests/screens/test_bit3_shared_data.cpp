// 3D screens of real ligands with the shipped bin file: conformations only
// add bits, the bits of the input geometry survive a rigid motion, and a
// flexible screen starts from the rigid one of the input geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/shared_data.h"

namespace {

const std::string kShippedBins = std::string(KPX_SOURCE_TABLES_DIR) + "/BinBounds.def";
// Enough ligands to meet every type, few enough to keep the test short.
const size_t kLigands = 60;

struct Screen {
  std::vector<uint32_t> words;
  std::vector<int> hits;
  int result = 0;
  int count = 0;
};

// A screen (bump scale 0.8) of count conformations, rigid unless asked.
Screen screen(CtTable *ct, int count, int flexible = 0) {
  Screen s;
  uint32_t *bitmap = DB_BIT3_ALLOC_BITMAP(1);
  int *hits = nullptr;
  s.count = count;
  s.result = DB_BIT3_EVALUATE(ct, bitmap, nullptr, flexible, 1, 0, 0.8, &s.count, &hits);
  s.words.assign(bitmap, bitmap + DB_BIT3_GET_NUM_BYTES() / 4);
  const char *const *texts = nullptr;
  if (hits != nullptr) s.hits.assign(hits, hits + DB_BIT3_GET_KPXS(&texts));
  UTL_DMEM_FREE(bitmap, __FILE__, __LINE__);
  UTL_ERROR_CLEAR();
  return s;
}

int bitCount(const std::vector<uint32_t> &words) {
  int set = 0;
  for (uint32_t w : words) set += __builtin_popcount(w);
  return set;
}

std::vector<double> coordinatesOf(CtTable *ct) {
  double *xyz = nullptr;
  int count = 0;
  DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &xyz, &count);
  return xyz ? std::vector<double>(xyz, xyz + 3 * ct->atomCount) : std::vector<double>();
}

TEST(Bit3SharedData, ConformationsAddBitsAndRigidMotionsKeepThem) {
  KPX_SKIP_WITHOUT_SHARED_DATA("ligands3d.kpx");
  ASSERT_GT(DB_BIT3_INIT(1, kShippedBins.c_str(), nullptr, 12345), 0);
  // A turn of 0.7 rad about (1, 2, 2) / 3 and a shift.
  const double c = std::cos(0.7), s = std::sin(0.7), x = 1.0 / 3, y = 2.0 / 3, z = 2.0 / 3;
  const double R[9] = {c + x * x * (1 - c),     x * y * (1 - c) - z * s, x * z * (1 - c) + y * s,
                       y * x * (1 - c) + z * s, c + y * y * (1 - c),     y * z * (1 - c) - x * s,
                       z * x * (1 - c) - y * s, z * y * (1 - c) + x * s, c + z * z * (1 - c)};
  const double shift[3] = {12.5, -3.0, 40.0};
  int withBits = 0;
  for (const std::string &text : kpxtest::sharedDataLines("ligands3d.kpx", kLigands)) {
    CtTable *ct = DB_IMPORT_KPX(text.c_str());
    ASSERT_NE(ct, nullptr);
    const std::vector<double> input = coordinatesOf(ct);
    const Screen one = screen(ct, 1), twenty = screen(ct, 20);
    ASSERT_EQ(one.result, 1) << text;
    ASSERT_EQ(twenty.result, 1) << text;
    EXPECT_EQ(coordinatesOf(ct), input) << text;
    for (size_t w = 0; w < one.words.size(); ++w) EXPECT_EQ(one.words[w] & ~twenty.words[w], 0u) << text;
    EXPECT_GE(bitCount(twenty.words), bitCount(one.words));
    if (bitCount(one.words) > 0) ++withBits;

    std::vector<double> turned(input.size());
    for (size_t a = 0; a < input.size(); a += 3)
      for (int k = 0; k < 3; ++k)
        turned[a + k] = R[3 * k] * input[a] + R[3 * k + 1] * input[a + 1] + R[3 * k + 2] * input[a + 2] + shift[k];
    ASSERT_TRUE(DB_CT_MOD_ATOM_3DCOORD(ct, 0, turned.data()));
    const Screen moved = screen(ct, 1);
    ASSERT_EQ(moved.result, 1) << text;
    EXPECT_EQ(moved.words, one.words) << text;
    DB_CT_DELETE_CT(ct);
  }
  EXPECT_GT(withBits, static_cast<int>(kLigands) / 2);
}

TEST(Bit3SharedData, FlexibleScreenHoldsTheRigidOneOfTheInputGeometry) {
  KPX_SKIP_WITHOUT_SHARED_DATA("ligands3d.kpx");
  ASSERT_GT(DB_BIT3_INIT(1, kShippedBins.c_str(), nullptr, 12345), 0);
  const std::vector<std::string> texts = kpxtest::sharedDataLines("ligands3d.kpx");
  int withBits = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    CtTable *ct = DB_IMPORT_KPX(texts[i].c_str());
    ASSERT_NE(ct, nullptr);
    const Screen rigid = screen(ct, 1), flexible = screen(ct, 1, 1);
    ASSERT_EQ(rigid.result, 1) << texts[i];
    ASSERT_EQ(flexible.result, 1) << texts[i];
    EXPECT_EQ(flexible.hits, rigid.hits) << texts[i];
    EXPECT_EQ(flexible.words, rigid.words) << texts[i];
    if (bitCount(rigid.words) > 0) ++withBits;
    // Conformations only add to the input geometry's bits; a sample keeps it short.
    if (i % 10 == 0) {
      const Screen more = screen(ct, 5, 1);
      ASSERT_EQ(more.result, 1) << texts[i];
      for (size_t w = 0; w < more.words.size(); ++w) EXPECT_EQ(flexible.words[w] & ~more.words[w], 0u) << texts[i];
    }
    DB_CT_DELETE_CT(ct);
  }
  EXPECT_GT(withBits, static_cast<int>(texts.size()) / 2);
}

}  // namespace
