// The 3D ligand set: every molecule binds with and without flexible rings,
// and random conformations keep every bond length and bond angle.
#include <gtest/gtest.h>

#include <algorithm>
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
  // The order of the values depends on the graph alone, so two results for the same table can be
  // compared entry by entry.
  std::vector<double> values;
  for (int b = 0; b < ct->bondCount; ++b) {
    double d[3];
    KQ_3DVEC_DIFF(xyz + 3 * ct->bonds[b].atom1, xyz + 3 * ct->bonds[b].atom2, d);
    values.push_back(KQ_3DVEC_LEN(d));
  }
  for (int a = 0; a < ct->atomCount; ++a) {
    const CtAtom &atom = ct->atoms[a];
    // Each pair of neighbours is taken once: four neighbours give six angles, and an atom with
    // fewer than two gives none.
    for (int i = 0; i < atom.neighbourCount; ++i)
      for (int j = i + 1; j < atom.neighbourCount; ++j)
        values.push_back(KQ_3DGEOM_ANGLE_3PT(xyz + 3 * a, xyz + 3 * atom.neighbours[i].neighbour,
                                             xyz + 3 * atom.neighbours[j].neighbour));
  }
  return values;
}

// Binds each molecule twice in the same slot, first with flexible rings and then with rigid ones,
// and draws 20 conformations from the second binding. Turning about bonds may move atoms but must
// leave lengths and angles alone, and a reset must bring the input back.
TEST_F(DtTest, LigandsBindAndRandomConformationsKeepTheirGeometry) {
  KPX_SKIP_WITHOUT_SHARED_DATA(kSet);
  std::vector<std::string> lines = kpxtest::sharedDataLines(kSet);
  ASSERT_EQ(lines.size(), 210u);
  // A fixed seed makes the same conformations come up in each run, so a failure can be repeated.
  UTL_MATH_SRAND(7);
  int withTorsions = 0;
  for (size_t m = 0; m < lines.size(); ++m) {
    Mol mol = Mol::withOwnCoords(lines[m]);
    ASSERT_NE(mol.ct, nullptr) << m;
    ASSERT_EQ(mol.xyz.size(), 3 * (size_t)mol.atoms()) << m;
    DtSupport *dt = DB_DT_CREATE_SUPPORT(2);
    ASSERT_EQ(DB_DT_SET_CT(dt, mol.ct, 1, 1, mol.xyz.data()), 1) << m << " " << UTL_ERROR_GET_CODE();
    // There are no constraints to make torsions variables, so this mode is what lets RAND_CONF
    // turn them. It is set before the second binding and has to outlast it.
    DB_DT_SET_NUMERICAL_DERIVATIVES(dt, 1);
    // Rings are rigid from here on: free random turns inside a flexible ring would pull its
    // closure apart and change the bond lengths compared below.
    ASSERT_EQ(DB_DT_SET_CT(dt, mol.ct, 1, 0, mol.xyz.data()), 1) << m << " " << UTL_ERROR_GET_CODE();
    std::vector<double> input = internalGeometry(mol.ct, mol.xyz.data());
    bool moved = false;
    for (int r = 0; r < 20; ++r) {
      ASSERT_EQ(DB_DT_RAND_CONF(dt), 1) << m;
      double *xyz = nullptr;
      ASSERT_EQ(DB_DT_GET_ATOM_COORDS(dt, 0, nullptr, &xyz, 1), 1) << m;
      std::vector<double> now = internalGeometry(mol.ct, xyz);
      for (size_t i = 0; i < now.size(); ++i) ASSERT_NEAR(now[i], input[i], 1e-6) << m << " value " << i;
      // One coordinate off by more than 1e-3 in one of the 20 conformations is enough; the search
      // stops once that is found.
      for (size_t i = 0; i < mol.xyz.size() && !moved; ++i) moved = std::abs(xyz[i] - mol.xyz[i]) > 1e-3;
    }
    // A molecule with torsion 0 alone is rigid and must stay put, while one with more torsions
    // must have moved.
    EXPECT_EQ(moved, dt->torsionCount > 1) << m;
    withTorsions += dt->torsionCount > 1;
    ASSERT_EQ(DB_DT_RESET_CONF(dt), 1);
    double *xyz = nullptr;
    ASSERT_EQ(DB_DT_GET_ATOM_COORDS(dt, 0, nullptr, &xyz, 1), 1);
    for (size_t i = 0; i < mol.xyz.size(); ++i) ASSERT_NEAR(xyz[i], mol.xyz[i], 1e-9) << m << " entry " << i;
  }
  // Keeps the test from passing on molecules that have nothing to turn.
  EXPECT_GT(withTorsions, 200);
}

// Takes a 0-based index. Only an element atom with number 1 is refused, so atoms of other classes
// count as heavy.
bool heavy(const CtTable *ct, int a) { return !(ct->atoms[a].atomClass == CtAtomElement && ct->atoms[a].classValue.number == 1); }

// Evaluates each term at the current angles. Without terms the mean is 0, which avoids a division
// by zero.
double meanValue(DtSupport *dt) {
  double total = 0.0, value;
  int satisfied;
  for (int t = 0; t < dt->termCount; ++t) {
    EXPECT_EQ(DB_DT_GET_FUNCTION_VALUE(dt, t, 0, &value, nullptr, &satisfied), 1);
    total += value;
  }
  return dt->termCount > 0 ? total / dt->termCount : 0.0;
}

// A term whose band, fold or van der Waals switch is crossed between the two
// probes has no derivative there.
bool atEdge(DtSupport *dt, int term, const std::vector<int> &insidePlus, const std::vector<int> &insideMinus,
            int inside) {
  // The flag must be the same at both probes and at the centre; otherwise the quotient mixes two
  // branches of the function.
  if (insidePlus[(size_t)term] != inside || insideMinus[(size_t)term] != inside) return true;
  const DtTerm &t = dt->terms[term];
  if (t.kind != DtTermAmide) return false;
  double angle = dt->amides[t.index].currentAngle;
  // Folds the angle by half turns into the range from -90 up to 90 degrees: 100 becomes -80. The
  // fold has its kink at either end, and the margin of 1e-3 radians is 100 times the probe step.
  double folded = angle - dttest::kPi * std::floor((angle + dttest::kPi / 2) / dttest::kPi);
  return std::fabs(std::fabs(folded) - dttest::kPi / 2) < 1e-3;
}

// Analytic derivatives against central differences of the term values, and
// minimisations that never end above their start.
TEST_F(DtTest, LigandDerivativesAgreeWithCentralDifferences) {
  KPX_SKIP_WITHOUT_SHARED_DATA(kSet);
  std::vector<std::string> lines = kpxtest::sharedDataLines(kSet);
  UTL_MATH_SRAND(11);
  const double h = 1e-5;
  long compared = 0;
  for (size_t m = 0; m < lines.size(); ++m) {
    Mol mol = Mol::withOwnCoords(lines[m]);
    ASSERT_NE(mol.ct, nullptr) << m;
    DtSupport *dt = DB_DT_CREATE_SUPPORT(2);
    // This setting is made before the binding, so the amide terms checked by atEdge can take part.
    DB_DT_SET_AMIDE(dt, 1);
    ASSERT_EQ(DB_DT_SET_CT(dt, mol.ct, 1, 0, mol.xyz.data()), 1) << m;
    // These are 0-based indices for the coordinates; the atom numbers given to the features are
    // one higher.
    int first = 0, last = mol.atoms() - 1;
    while (!heavy(mol.ct, first)) ++first;
    while (!heavy(mol.ct, last)) --last;
    int atoms[2] = {first + 1, last + 1};
    DB_DT_ADD_FEATURE(dt);
    DB_DT_ADD_FEATURE(dt);
    DB_DT_SET_POINT_FEATURE(dt, 1, &mol.xyz[3 * (size_t)first], 1, &atoms[0]);
    DB_DT_SET_POINT_FEATURE(dt, 2, &mol.xyz[3 * (size_t)last], 1, &atoms[1]);
    ASSERT_EQ(DB_DT_ADD_DISTANCE_CONSTRAINT(dt, DtDistanceRange, 1, 2, 4.0, 0.5), 1);
    DB_DT_SET_MODE(dt, 1, 0);
    int variables = 0, terms = 0;
    ASSERT_EQ(DB_DT_GET_COUNTS(dt, &variables, &terms, nullptr, nullptr), 1);
    // Indexed by variable first and by term second, as are the inside flags.
    std::vector<std::vector<double>> plus((size_t)variables), minus((size_t)variables);
    std::vector<std::vector<int>> insidePlus((size_t)variables), insideMinus((size_t)variables);
    for (int c = 0; c < 5; ++c) {
      ASSERT_EQ(DB_DT_RAND_CONF(dt), 1);
      double value, derivative;
      int flag, inside;
      for (int v = 0; v < variables; ++v) {
        // The variable goes from 0 to +h, then by -2h to -h, and the +h after the loop returns it
        // to the centre. Skipping that last step would shift the point at which later variables
        // are probed.
        for (int side = 0; side < 2; ++side) {
          std::vector<double> &values = side == 0 ? plus[(size_t)v] : minus[(size_t)v];
          std::vector<int> &insides = side == 0 ? insidePlus[(size_t)v] : insideMinus[(size_t)v];
          values.assign((size_t)terms, 0.0);
          insides.assign((size_t)terms, 0);
          ASSERT_EQ(DB_DT_MODIFY_ONE_ROT_BOND(dt, v, side == 0 ? h : -2 * h), 1);
          for (int t = 0; t < terms; ++t) {
            ASSERT_EQ(DB_DT_GET_FUNCTION_VALUE(dt, t, 0, &values[(size_t)t], nullptr, &flag), 1);
            // Only the inside flag is kept from this call; the derivative is computed again at the
            // centre.
            ASSERT_EQ(DB_DT_GET_DERIVATIVES(dt, t, v, &derivative, &insides[(size_t)t]), 1);
          }
        }
        ASSERT_EQ(DB_DT_MODIFY_ONE_ROT_BOND(dt, v, h), 1);
      }
      for (int t = 0; t < terms; ++t)
        for (int v = 0; v < variables; ++v) {
          ASSERT_EQ(DB_DT_GET_DERIVATIVES(dt, t, v, &derivative, &inside), 1);
          if (atEdge(dt, t, insidePlus[(size_t)v], insideMinus[(size_t)v], inside)) continue;
          double numeric = (plus[(size_t)v][(size_t)t] - minus[(size_t)v][(size_t)t]) / (2 * h);
          double scale = std::max(std::fabs(numeric), std::fabs(derivative));
          // The difference quotient also carries the rounding of the values (64 ulp).
          double rounding = 64 * 2.2e-16 * std::max(std::fabs(plus[(size_t)v][(size_t)t]), 1.0) / h;
          // The largest of three tolerances applies. A derivative of 2 may be off by 2e-4, while
          // the rounding part is about 1.4e-9 for values up to 1 and grows with the value, to
          // about 1.4e-6 at 1000.
          ASSERT_TRUE(std::fabs(numeric - derivative) <= std::max({1e-8, 1e-4 * scale, rounding}))
              << "molecule " << m << " conformation " << c << " term " << t << " kind " << dt->terms[t].kind
              << " variable " << v << ": " << derivative << " against " << numeric << " at "
              << plus[(size_t)v][(size_t)t];
          ++compared;
        }
      (void)value;
    }
    // The probes have been undone, so the minimisation starts from the last random conformation.
    double before = meanValue(dt);
    int status = -1, iterations = 0;
    ASSERT_EQ(DB_DT_MINIMIZE_STEEPEST(dt, &status, nullptr, 0.001, 150, 0, nullptr, nullptr, &iterations), 1) << m;
    EXPECT_LE(meanValue(dt), before + 1e-12) << m;
  }
  // Guards against atEdge skipping so much that hardly anything is compared.
  EXPECT_GT(compared, 10000);
}

}  // namespace
