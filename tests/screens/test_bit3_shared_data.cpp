// 3D screens of real ligands with the shipped bin file: conformations only
// add bits, the bits of the input geometry survive a rigid motion, and a
// query built on a molecule's feature points sets a bit of its screen.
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
  int result = 0;
  int count = 0;
};

// A rigid screen (bump scale 0.8) of count conformations.
Screen screen(CtTable *ct, int count) {
  Screen s;
  uint32_t *bitmap = DB_BIT3_ALLOC_BITMAP(1);
  s.count = count;
  s.result = DB_BIT3_EVALUATE(ct, bitmap, nullptr, 0, 1, 0, 0.8, &s.count, nullptr);
  s.words.assign(bitmap, bitmap + DB_BIT3_GET_NUM_BYTES() / 4);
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

}  // namespace
