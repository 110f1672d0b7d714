// The 3D ligand set: every molecule binds with and without flexible rings,
// and random conformations keep every bond length and bond angle.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dt_fixture.h"
#include "kpxchem.h"
#include "support/shared_data.h"

namespace {

using dttest::DtTest;
using dttest::Mol;

const char kSet[] = "ligands3d.kpx";

// Bond lengths, then the angle at every atom between each two of its neighbours.
std::vector<double> internalGeometry(const CtTable *ct, const double *xyz) {
  std::vector<double> values;
  for (int b = 0; b < ct->bondCount; ++b) {
    double d[3];
    KQ_3DVEC_DIFF(xyz + 3 * ct->bonds[b].atom1, xyz + 3 * ct->bonds[b].atom2, d);
    values.push_back(KQ_3DVEC_LEN(d));
  }
  for (int a = 0; a < ct->atomCount; ++a) {
    const CtAtom &atom = ct->atoms[a];
    for (int i = 0; i < atom.neighbourCount; ++i)
      for (int j = i + 1; j < atom.neighbourCount; ++j)
        values.push_back(KQ_3DGEOM_ANGLE_3PT(xyz + 3 * a, xyz + 3 * atom.neighbours[i].neighbour,
                                             xyz + 3 * atom.neighbours[j].neighbour));
  }
  return values;
}

TEST_F(DtTest, LigandsBindAndRandomConformationsKeepTheirGeometry) {
  KPX_SKIP_WITHOUT_SHARED_DATA(kSet);
  std::vector<std::string> lines = kpxtest::sharedDataLines(kSet);
  ASSERT_EQ(lines.size(), 210u);
  UTL_MATH_SRAND(7);
  int withTorsions = 0;
  for (size_t m = 0; m < lines.size(); ++m) {
    Mol mol = Mol::withOwnCoords(lines[m]);
    ASSERT_NE(mol.ct, nullptr) << m;
    ASSERT_EQ(mol.xyz.size(), 3 * (size_t)mol.atoms()) << m;
    DtSupport *dt = DB_DT_CREATE_SUPPORT(2);
    ASSERT_EQ(DB_DT_SET_CT(dt, mol.ct, 1, 1, mol.xyz.data()), 1) << m << " " << UTL_ERROR_GET_CODE();
    DB_DT_SET_NUMERICAL_DERIVATIVES(dt, 1);
    ASSERT_EQ(DB_DT_SET_CT(dt, mol.ct, 1, 0, mol.xyz.data()), 1) << m << " " << UTL_ERROR_GET_CODE();
    std::vector<double> input = internalGeometry(mol.ct, mol.xyz.data());
    bool moved = false;
    for (int r = 0; r < 20; ++r) {
      ASSERT_EQ(DB_DT_RAND_CONF(dt), 1) << m;
      double *xyz = nullptr;
      ASSERT_EQ(DB_DT_GET_ATOM_COORDS(dt, 0, nullptr, &xyz, 1), 1) << m;
      std::vector<double> now = internalGeometry(mol.ct, xyz);
      for (size_t i = 0; i < now.size(); ++i) ASSERT_NEAR(now[i], input[i], 1e-6) << m << " value " << i;
      for (size_t i = 0; i < mol.xyz.size() && !moved; ++i) moved = std::abs(xyz[i] - mol.xyz[i]) > 1e-3;
    }
    EXPECT_EQ(moved, dt->torsionCount > 1) << m;
    withTorsions += dt->torsionCount > 1;
    ASSERT_EQ(DB_DT_RESET_CONF(dt), 1);
    double *xyz = nullptr;
    ASSERT_EQ(DB_DT_GET_ATOM_COORDS(dt, 0, nullptr, &xyz, 1), 1);
    for (size_t i = 0; i < mol.xyz.size(); ++i) ASSERT_NEAR(xyz[i], mol.xyz[i], 1e-9) << m << " entry " << i;
  }
  EXPECT_GT(withTorsions, 200);
}

}  // namespace
