// The meso test: mirror images found in the structure itself, the cached flag, modifiers.
#include <gtest/gtest.h>

#include <string>

#include "kpxchem.h"
#include "notation/test_ct_kpx_util.h"

namespace {

class MesoTest : public kpxgen::KpxGenTest {};

CtTable *read(const char *kpx) {
  CtTable *ct = DB_IMPORT_KPX(kpx);
  EXPECT_NE(ct, nullptr) << kpx;
  return ct;
}

const char *const kMesoTartaric = "OHC(=O)C[s=R]H(OH)C[s=S]H(OH)C(=O)OH";

TEST_F(MesoTest, MesoTartaricAcidIsMesoAndCached) {
  CtTable *ct = read(kMesoTartaric);
  EXPECT_EQ(DB_CT_MESO_IS_MESO_FLAG_SET(ct), 0);
  EXPECT_EQ(DB_CT_MESO_IS_MESO(ct), 1);
  EXPECT_EQ(DB_CT_MESO_IS_MESO_FLAG_SET(ct), 1);
  EXPECT_EQ(DB_CT_MESO_IS_MESO(ct), 1);
  DB_CT_DELETE_CT(ct);
}

TEST_F(MesoTest, NonMesoFormsAnswerNo) {
  for (const char *kpx :
       {"OHC(=O)C[s=R]H(OH)C[s=R]H(OH)C(=O)OH", "OHC(=O)C[s=U]H(OH)C[s=U]H(OH)C(=O)OH", "CC(C)O", "CC+O->CCO"}) {
    CtTable *ct = read(kpx);
    EXPECT_EQ(DB_CT_MESO_IS_MESO(ct), 0) << kpx;
    EXPECT_EQ(DB_CT_MESO_IS_MESO_FLAG_SET(ct), 0) << kpx;
    DB_CT_DELETE_CT(ct);
  }
}

// The meso form itself, marked as a polymer: no answer but 0, and no flag.
TEST_F(MesoTest, PolymerIsNeverMeso) {
  const std::string polymer = std::string(kMesoTartaric) + "<QMV=POLY>";
  CtTable *ct = read(polymer.c_str());
  ASSERT_NE(DB_CT_UTL_IS_POLYMER(ct), 0);
  EXPECT_EQ(DB_CT_MESO_IS_MESO(ct), 0);
  EXPECT_EQ(DB_CT_MESO_IS_MESO_FLAG_SET(ct), 0);
  DB_CT_DELETE_CT(ct);
}

TEST_F(MesoTest, FlagOfAChangedStructureIsDropped) {
  CtTable *ct = read(kMesoTartaric);
  ASSERT_EQ(DB_CT_MESO_IS_MESO(ct), 1);
  // one centre turned: the (R,R) form, which must not keep the stale yes
  ASSERT_EQ(DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR(ct, 9, CtAtomChirality, CtChiralityR), 1);
  EXPECT_EQ(DB_CT_MESO_IS_MESO_FLAG_SET(ct), 0);
  EXPECT_EQ(DB_CT_MESO_IS_MESO(ct), 0);
  DB_CT_DELETE_CT(ct);
}

TEST_F(MesoTest, ModifierRewrites) {
  CtTable *ct = read("C[s=U]H(F)(Cl)C[s=R]H(F)Cl");
  auto entry = [&](int atom) -> CtAtomAttr & {
    CtAtom &record = ct->atoms[atom];
    int i = 0;
    while (record.attrs[i].code != CtAtomChirality) ++i;
    return record.attrs[i];
  };
  auto modifier = [&](int atom) { return (int)entry(atom).third.chiral.modifier; };
  entry(0).third.chiral.modifier = entry(4).third.chiral.modifier = 2;
  DB_CT_MESO_REPLACE_MIXTURES(ct);
  EXPECT_EQ(modifier(0), 2);  // U keeps its mixture modifier
  EXPECT_EQ(modifier(4), 1);
  DB_CT_MESO_REPLACE_RELATIVE(ct);
  EXPECT_EQ(modifier(4), 0);
  DB_CT_MESO_REPLACE_ABSOLUTE(ct);
  EXPECT_EQ(modifier(4), 1);
  DB_CT_DELETE_CT(ct);
}

}  // namespace
