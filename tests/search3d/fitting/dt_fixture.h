// Shared helpers of the flexible-fitting tests.
//
// The six slots live as long as the process and keep their buffers, so the
// fixture makes every array of every slot (and the module's patterns) once
// before the heap is counted, by binding a molecule that has an amide, a
// flexible ring, van der Waals pairs, a constant and a variable term and a
// saved reference; a test's later growth of those arrays reallocates them.
// Before the heap is compared every slot is reset (which frees the per-node
// lists and the terms) and loses its important-atom filter.
#ifndef KPX_TESTS_SEARCH3D_FITTING_DT_FIXTURE_H
#define KPX_TESTS_SEARCH3D_FITTING_DT_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"

namespace dttest {

constexpr double kPi = 3.14159265358979323846;
inline double degrees(double radians) { return radians * 180.0 / kPi; }
inline double radians(double degrees) { return degrees / 180.0 * kPi; }

// Points on a helix: bonded atoms never coincide and no three are colinear.
inline std::vector<double> helix(int atoms) {
  std::vector<double> xyz;
  for (int i = 0; i < atoms; ++i) {
    xyz.push_back(1.4 * std::cos(1.1 * i));
    xyz.push_back(1.4 * std::sin(1.1 * i));
    xyz.push_back(0.8 * i);
  }
  return xyz;
}

// A parsed structure with coordinates, owned by the test.
struct Mol {
  CtTable *ct = nullptr;
  std::vector<double> xyz;
  explicit Mol(const char *kpx, std::vector<double> coords = {}) : ct(DB_IMPORT_KPX(kpx)), xyz(std::move(coords)) {
    if (ct != nullptr && xyz.empty()) xyz = helix(ct->atomCount);
  }
  // A text whose <coord3d=...> block gives the coordinates.
  static Mol withOwnCoords(const std::string &kpx) {
    Mol mol(kpx.c_str(), {0.0});
    mol.xyz.clear();
    double *points = nullptr;
    int count = 0;
    if (mol.ct != nullptr && DB_CT_GET_CT_ATTR(mol.ct, 16, &points, &count) && points != nullptr)
      mol.xyz.assign(points, points + 3 * count);
    return mol;
  }
  Mol(Mol &&other) noexcept : ct(other.ct), xyz(std::move(other.xyz)) { other.ct = nullptr; }
  Mol(const Mol &) = delete;
  ~Mol() { DB_CT_DELETE_CT(ct); }
  int atoms() const { return ct->atomCount; }
  // The 1-based bond between two 1-based atoms, 0 when none.
  int bond(int a, int b) const {
    for (int i = 0; i < ct->bondCount; ++i) {
      const CtBond &bd = ct->bonds[i];
      if ((bd.atom1 == a - 1 && bd.atom2 == b - 1) || (bd.atom1 == b - 1 && bd.atom2 == a - 1)) return i + 1;
    }
    return 0;
  }
};

// The rotation type of the (real) node of the bond's second atom, -1 when it is no tree edge.
inline int rotationTypeOf(const DtSupport *dt, int bond) {
  for (int n = 0; n < dt->treeNodeCount; ++n)
    if (dt->nodes[n].bond == bond - 1 && dt->nodes[n].ringPartner < 0) return dt->nodes[n].rotationType;
  return -1;
}

inline std::vector<std::string> traces() {
  std::vector<std::string> out;
  for (int i = 0; i < UTL_ERROR_GET_TRACE_COUNT(); ++i) out.push_back(UTL_ERROR_GET_TRACE(i));
  return out;
}

inline bool traced(const std::string &name) {
  for (const std::string &t : traces())
    if (t == name || t.rfind(name + " (", 0) == 0) return true;
  return false;
}

class DtTest : public HeapCheckedTest {
 protected:
  void SetUp() override {
    prime();
    HeapCheckedTest::SetUp();
  }
  void TearDown() override {
    for (int s = 0; s < 6; ++s) {
      DtSupport *dt = DB_DT_CREATE_SUPPORT(s);
      DB_DT_SET_IMPORTANT_ATOMS(dt, nullptr);
      DB_DT_SET_NUMERICAL_DERIVATIVES(dt, 0);
    }
    HeapCheckedTest::TearDown();
  }

  static void prime() {
    static bool primed = false;
    if (primed) return;
    primed = true;
    // N-cyclohexylacetamide and a chloride, far apart: every array of a slot gets made.
    Mol mol("CH3C(=O)NHC[1]H2CH2CH2CH2CH2CH2@1.Cl");
    for (int s = 0; s < 6; ++s) {
      DtSupport *dt = DB_DT_CREATE_SUPPORT(s);
      DB_DT_SET_AMIDE(dt, 1);
      if (!DB_DT_SET_CT(dt, mol.ct, 1, 1, mol.xyz.data())) ADD_FAILURE() << "priming binding failed";
      int ring[2] = {10, 11}, one = 1;
      DB_DT_ADD_FEATURE(dt);
      DB_DT_ADD_FEATURE(dt);
      DB_DT_ADD_FEATURE(dt);
      DB_DT_SET_POINT_FEATURE(dt, 1, mol.xyz.data(), 1, &one);
      DB_DT_SET_POINT_FEATURE(dt, 2, mol.xyz.data() + 27, 2, ring);
      DB_DT_SET_POINT_FEATURE(dt, 3, mol.xyz.data() + 30, 1, ring + 1);
      DB_DT_ADD_DISTANCE_CONSTRAINT(dt, 0, 1, 2, 4.0, 1.0);
      DB_DT_ADD_DISTANCE_CONSTRAINT(dt, 0, 2, 3, 4.0, 1.0);
      int counts[4];
      DB_DT_GET_COUNTS(dt, counts, counts + 1, counts + 2, counts + 3);
      DB_DT_SET_REFERENCE(dt);
      int flags[64] = {1};
      DB_DT_SET_IMPORTANT_ATOMS(dt, flags);
      DB_DT_SET_IMPORTANT_ATOMS(dt, nullptr);
      double *xyz = nullptr;
      DB_DT_GET_ATOM_COORDS(dt, 0, nullptr, &xyz, 1);
      DB_DT_CREATE_SUPPORT(s);
    }
    if (UTL_ERROR_IS_SET()) ADD_FAILURE() << "priming left " << UTL_ERROR_GET_CODE();
    UTL_ERROR_CLEAR();
  }

  // Slot 2 bound to the molecule.
  DtSupport *bind(const Mol &mol, int vdw = 0, int flexibleRings = 0) {
    DtSupport *dt = DB_DT_CREATE_SUPPORT(2);
    EXPECT_NE(mol.ct, nullptr);
    EXPECT_EQ(DB_DT_SET_CT(dt, mol.ct, vdw, flexibleRings, mol.xyz.data()), 1)
        << (UTL_ERROR_GET_CODE() ? UTL_ERROR_GET_CODE() : "");
    return dt;
  }
};

}  // namespace dttest

#endif
