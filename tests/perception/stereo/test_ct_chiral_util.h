// Shared fixture of the CIP and stereo conversion tests.
#ifndef KPX_TESTS_PERCEPTION_TEST_CT_CHIRAL_UTIL_H
#define KPX_TESTS_PERCEPTION_TEST_CT_CHIRAL_UTIL_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "rarozoduz.h"
#include "support/heap_checked_test.h"

namespace chiraltest {

// Tracked heap back at its start and no error left when a test ends. The
// process-wide tables made on first use (global Markush definitions, the D/L
// template, the nitrogen pattern) are made before the start count; the stereo utilities' cached
// CIP context is released before the end count.
class ChiralTest : public HeapCheckedTest {
 protected:
  void SetUp() override {
    static bool warm = false;
    if (!warm) {
      CtTable *ct = DB_IMPORT_KPX("CC(O)C=O");
      int order[4];
      if (ct != nullptr) DB_CT_CHIRAL_GET_DL_PRIORITY(ct, 2, order);
      DB_CT_DELETE_CT(ct);
      // The stereocentre test's nitrogen pattern.
      ct = DB_IMPORT_KPX("CN(C)C");
      if (ct != nullptr) DB_CT_CHIRAL_CHECK_NITROGEN(ct, 2);
      DB_CT_DELETE_CT(ct);
      warm = true;
    }
    HeapCheckedTest::SetUp();
  }
  void TearDown() override {
    for (CtTable *ct : owned_) DB_CT_DELETE_CT(ct);
    DB_CT_UTL_FREE_CIP();
    expectNoPendingError();
    HeapCheckedTest::TearDown();
  }
  CtTable *kpx(const char *text) {
    CtTable *ct = DB_IMPORT_KPX(text);
    EXPECT_NE(ct, nullptr) << text;
    if (ct != nullptr) owned_.push_back(ct);
    return ct;
  }
  CtTable *own(CtTable *ct) {
    owned_.push_back(ct);
    return ct;
  }
  std::vector<CtTable *> owned_;
};

// What wedges, their checks and the correctness check load at first use and keep for the
// process: the aromaticity rules, the layout templates and the meso test's state.
inline bool warmWedgeState() {
  static const bool warm = [] {
    CtTable *ct = DB_IMPORT_KPX("C[1]=CC=CC=C@1C[s=N](O)C[s=I](O)C");
    double points[3 * 11];
    if (ct != nullptr) {
      DB_CT_NORM_AROM(ct);
      DB_CT_2D_COORD_GEN(ct, points);
      DB_CT_MESO_IS_MESO(ct);
    }
    DB_CT_DELETE_CT(ct);
    DB_CT_UTL_FREE_CIP();
    return true;
  }();
  return warm;
}

// The fixture of the wedge tests: ChiralTest with the wedges' process state made first.
class WedgeStateTest : public ChiralTest {
 protected:
  void SetUp() override {
    warmWedgeState();
    ChiralTest::SetUp();
  }
};

// The bond's "WEDGE_BOND" text, "" when it has none.
inline std::string bondWedgeText(const CtTable *ct, int bond) {
  const CtBond *b = &ct->bonds[bond - 1];
  for (int i = 0; i < b->attrCount; ++i)
    if (b->attrs[i].code == CtBondUserValue && b->attrs[i].second.text != nullptr &&
        std::string(b->attrs[i].second.text) == "WEDGE_BOND")
      return b->attrs[i].value.text;
  return "";
}

inline int chiralityOf(const CtTable *ct, int atom) {
  const CtAtom &a = ct->atoms[atom - 1];
  for (int i = 0; i < a.attrCount; ++i)
    if (a.attrs[i].code == CtAtomChirality) return a.attrs[i].value.i;
  return -1;
}

inline const CtAtomAttr *chiralityEntry(const CtTable *ct, int atom) {
  const CtAtom &a = ct->atoms[atom - 1];
  for (int i = 0; i < a.attrCount; ++i)
    if (a.attrs[i].code == CtAtomChirality) return &a.attrs[i];
  return nullptr;
}

inline int stereoOf(const CtTable *ct, int bond) {
  const CtBond &b = ct->bonds[bond - 1];
  for (int i = 0; i < b.attrCount; ++i)
    if (b.attrs[i].code == CtBondStereo) return b.attrs[i].value.i;
  return -1;
}

// The bond joining two 1-based atoms.
inline int bondOf(CtTable *ct, int a1, int a2) { return DB_CT_UTL_GET_BONDID(ct, a1, a2); }

}  // namespace chiraltest

#endif
