// The fixture of the KPX3D parser's tests: parses into a query of its own
// and compares refusals as "message | marked text".
#ifndef KPXCHEM_TESTS_PHARMACOPHORE_KPX3D_TEST_SUPPORT_H
#define KPXCHEM_TESTS_PHARMACOPHORE_KPX3D_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"

namespace kpxtest {

inline std::string text(const char *s) { return s != nullptr ? s : "(null)"; }

class Kpx3dTest : public HeapCheckedTest {
 protected:
  void SetUp() override {
    static bool warm = [] {  // global Markush definitions, the macro files, the parser's buffers
      PdPharmacophore *q = nullptr;
      bool ok = DB_CT_DELETE_CT(DB_IMPORT_KPX("CC")) == 1 &&
                DB_PD_KPX3D_PARSE("DEFAULTS[KPX=C[1]:CH:CH:CH:CH:CH:@1]", &q, nullptr, nullptr) == 1;
      return DB_PD_DESTROY_PHARMACOPHORE(q) == 1 && ok;
    }();
    ASSERT_TRUE(warm);
    UTL_ERROR_CLEAR();
    HeapCheckedTest::SetUp();
  }
  void TearDown() override {
    EXPECT_EQ(DB_PD_DESTROY_PHARMACOPHORE(q), 1);
    expectNoPendingError();
    HeapCheckedTest::TearDown();
  }

  // Parses into q (the previous query destroyed); the result.
  int parse(const char *kpx3d) {
    EXPECT_EQ(DB_PD_DESTROY_PHARMACOPHORE(q), 1);
    q = nullptr;
    message = marked = nullptr;
    return DB_PD_KPX3D_PARSE(kpx3d, &q, &message, &marked);
  }
  // Parses a text that must be refused; message and marked text.
  std::string refusal(const char *kpx3d) {
    int result = parse(kpx3d);
    EXPECT_EQ(result, 1) << kpx3d;
    EXPECT_EQ(q, nullptr) << kpx3d;
    return text(message) + " | " + text(marked);
  }
  // Parses a text that must be accepted.
  void accept(const char *kpx3d) {
    ASSERT_EQ(parse(kpx3d), 1) << kpx3d;
    ASSERT_NE(q, nullptr) << kpx3d << ": " << text(message) << " | " << text(marked);
    EXPECT_EQ(message, nullptr);
  }
  // Texts that must be refused, each with "message | marked text".
  struct Refusal {
    const char *text;
    const char *expected;
  };
  template <size_t n>
  void expectRefusals(const Refusal (&cases)[n]) {
    for (const Refusal &c : cases) EXPECT_EQ(refusal(c.text), c.expected) << text(c.text);
  }
  const PdVolumeConstraint &volume(int index = 0) { return q->volumeConstraints.records[index]; }
  const PdFeature &feature(int index) { return q->features.records[index]; }
  // The items of a feature as (kind, id) pairs.
  std::vector<std::pair<int, int>> items(int index) {
    std::vector<std::pair<int, int>> list;
    for (int i = 0; i < feature(index).itemCount; ++i)
      list.emplace_back(feature(index).items[i].kind, feature(index).items[i].id);
    return list;
  }

  PdPharmacophore *q = nullptr;
  const char *message = nullptr;
  const char *marked = nullptr;
};

}  // namespace kpxtest

#endif
