// The perception calls the KPX writer makes: style conversion and stereo atoms.
#include "test_ct_kpx_util.h"

using kpxgen::Bond;
using kpxgen::build;
using kpxgen::KpxGenTest;

namespace {

class KpxSeams : public KpxGenTest {};

int stereoOf(CtTable *ct, int bond) {
  const CtBond &b = ct->bonds[bond - 1];
  for (int i = 0; i < b.attrCount; ++i)
    if (b.attrs[i].code == CtBondStereo) return b.attrs[i].value.i;
  return 0;
}

TEST_F(KpxSeams, ConversionKeepsValuesAlreadyInStyle) {
  const struct {
    const char *text;
    int chirality, stereo;
    int ok;
    const char *converted;  // nullptr: the text stays as it was
  } cases[] = {
      {"CCO", 0, 2, 1, nullptr},
      {"C[s=N](F)(Cl)Br", 0, 2, 1, nullptr},
      {"C[s=U](F)(Cl)Br", 1, 0, 1, nullptr},  // U stays in every style
      {"C[s=R](F)(Cl)Br", 1, 2, 1, nullptr},
      {"C[s=R](F)(Cl)Br", 0, 2, 1, "C[s=I](F)(Cl)Br"},  // R/S to N/I by CIP ranking
      {"C[s=D](F)(Cl)Br", 2, 3, 1, nullptr},
      {"FC=[S=E]CF", 3, 1, 1, nullptr},
      {"FC=[S=E]CF", 3, 2, 1, "FC=[S=N]CF"},  // E/Z to N/I
      {"FC=[S=U*]CF", 3, 0, 1, nullptr},
      {"FC=[S=T]C[s=R]F", 3, 3, 1, nullptr},
  };
  for (const auto &c : cases) {
    CtTable *ct = DB_IMPORT_KPX(c.text);
    ASSERT_NE(ct, nullptr) << c.text;
    EXPECT_EQ(DB_CT_UTL_CHIRAL_CONVERT_ALL(ct, c.chirality, c.stereo), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_TRUE(UTL_ERROR_IS_SET()) << c.text;
      UTL_ERROR_CLEAR();
    }
    DB_CT_KPX_SET_CHIRALITY_TYPE(3, 3);
    EXPECT_EQ(kpxgen::gen(ct), c.converted != nullptr ? c.converted : c.text);
    DB_CT_KPX_SET_CHIRALITY_TYPE(0, 2);
    DB_CT_DELETE_CT(ct);
  }
  EXPECT_EQ(DB_CT_UTL_CHIRAL_CONVERT_ALL(nullptr, 0, 2), 0);
}

TEST_F(KpxSeams, StereoAtomsFromNeighbourLists) {
  // Isobutene stored CH2=, the centre, then the methyl carbons (hydrogens left out).
  CtTable *ct = build({"C", "C", "C", "C"}, {{2, 4, 1}, {1, 2, 2}, {2, 3, 1}});
  EXPECT_GT(DB_CT_SET_BOND_ATTR_BOND_STEREO(ct, 2, CtBondStereoN), 0);
  int a[2], b[2];
  // The centre has two substituents (ascending), the CH2 end none: no stereo, value removed.
  EXPECT_EQ(DB_CT_UTL_GET_STEREO_ATOMS(ct, 1, 0, a, b), 0);
  EXPECT_EQ(stereoOf(ct, 2), 0);
  DB_CT_DELETE_CT(ct);

  ct = build({"C", "C", "C", "C", "F", "Cl"}, {{2, 4, 1}, {1, 2, 2}, {2, 3, 1}, {1, 6, 1}, {1, 5, 1}});
  EXPECT_EQ(DB_CT_UTL_GET_STEREO_ATOMS(ct, 1, 0, a, b), 1);
  EXPECT_EQ(a[0], 2);
  EXPECT_EQ(a[1], 3);
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[1], 5);
  DB_CT_DELETE_CT(ct);
  // One substituent: the second of the pair is -1.
  ct = build({"C", "C", "F", "Cl", "H"}, {{1, 2, 2}, {1, 3, 1}, {2, 4, 1}, {2, 5, 1}});
  EXPECT_EQ(DB_CT_UTL_GET_STEREO_ATOMS(ct, 1, 0, a, b), 1);
  EXPECT_EQ(a[0], 3);
  EXPECT_EQ(a[1], 4);
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b[1], -1);
  DB_CT_DELETE_CT(ct);
}

}  // namespace
