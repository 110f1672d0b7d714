// KPX writer on real molecules: read, write, read back and write again.
#include <stdio.h>
#include <string.h>

#include "support/shared_data.h"
#include "test_ct_kpx_util.h"

using kpxgen::KpxGenTest;
using kpxgen::take;

namespace {

class KpxRoundTrip : public KpxGenTest {};

// The CT read back from the text equals the first one atom by atom: order[p] is the first CT's
// atom (1-based) written at position p, which is atom p + 1 of the second.
void expectSameCt(CtTable *a, CtTable *b, const std::vector<int> &order, const std::string &line) {
  ASSERT_EQ(a->atomCount, b->atomCount) << line;
  ASSERT_EQ(a->bondCount, b->bondCount) << line;
  std::vector<int> toB((size_t)a->atomCount, -1);
  for (int p = 0; p < a->atomCount; ++p) toB[(size_t)order[(size_t)p] - 1] = p;
  for (int i = 0; i < a->atomCount; ++i) {
    const CtAtom &x = a->atoms[i];
    const CtAtom &y = b->atoms[toB[(size_t)i]];
    ASSERT_EQ(x.atomClass, y.atomClass) << line << " atom " << i + 1;
    ASSERT_EQ(x.classValue.number, y.classValue.number) << line << " atom " << i + 1;
    ASSERT_EQ(x.neighbourCount, y.neighbourCount) << line << " atom " << i + 1;
    ASSERT_EQ(x.attrCount, y.attrCount) << line << " atom " << i + 1;
    for (int k = 0; k < x.attrCount; ++k) {
      ASSERT_EQ(x.attrs[k].code, y.attrs[k].code) << line << " atom " << i + 1;
      ASSERT_EQ(x.attrs[k].value.i, y.attrs[k].value.i) << line << " atom " << i + 1;
    }
    // Same neighbours over bonds of the same simple type.
    for (int n = 0; n < x.neighbourCount; ++n) {
      const CtNeighbour &nx = x.neighbours[n];
      bool found = false;
      for (int m = 0; m < y.neighbourCount && !found; ++m) {
        const CtNeighbour &ny = y.neighbours[m];
        found = ny.neighbour == toB[(size_t)nx.neighbour] && ny.bond->simpleType == nx.bond->simpleType;
      }
      ASSERT_TRUE(found) << line << " atom " << i + 1;
    }
  }
}

void roundTrip(const char *name) {
  KPX_SKIP_WITHOUT_SHARED_DATA(name);
  int count = 0;
  for (const std::string &line : kpxtest::sharedDataLines(name)) {
    ++count;
    CtTable *first = DB_IMPORT_KPX(line.c_str());
    ASSERT_NE(first, nullptr) << line;
    int *orderOut = nullptr;
    char *text1 = DB_CT_KPX_GENERATE_W_ORDER(first, &orderOut);
    ASSERT_NE(text1, nullptr) << line;
    std::vector<int> order(orderOut, orderOut + first->atomCount);
    CtTable *second = DB_IMPORT_KPX(text1);
    ASSERT_NE(second, nullptr) << text1;
    std::string t1 = take(text1);
    EXPECT_EQ(take(DB_CT_KPX_GENERATE(second)), t1) << line;
    expectSameCt(first, second, order, line);
    DB_CT_DELETE_CT(first);
    DB_CT_DELETE_CT(second);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(count, 0);
}

// Styles (3, 3) write the CIP labels of these sets as they were read.
TEST_F(KpxRoundTrip, Wehi10k) {
  DB_CT_KPX_SET_CHIRALITY_TYPE(3, 3);
  roundTrip("wehi10k.kpx");
}

TEST_F(KpxRoundTrip, Nci5k) {
  DB_CT_KPX_SET_CHIRALITY_TYPE(3, 3);
  roundTrip("nci5k.kpx");
}

TEST_F(KpxRoundTrip, Chembl1017) {
  DB_CT_KPX_SET_CHIRALITY_TYPE(3, 3);
  roundTrip("chembl1017.kpx");
}

TEST_F(KpxRoundTrip, StereoSet) {
  DB_CT_KPX_SET_CHIRALITY_TYPE(3, 3);
  roundTrip("stereo.kpx");
}

// A long chain and a long text: the walk needs no deep recursion and the buffer keeps doubling.
TEST_F(KpxRoundTrip, LongChain) {
  std::string text = "C";
  for (int i = 0; i < 60000; ++i) text += i % 3 == 0 ? "C(O)" : "C";
  CtTable *ct = DB_IMPORT_KPX(text.c_str());
  ASSERT_NE(ct, nullptr);
  std::string written = take(DB_CT_KPX_GENERATE(ct));
  EXPECT_EQ(written, text);
  DB_CT_DELETE_CT(ct);
}

}  // namespace
