// Shared helpers of the 2D layout tests: a fixture whose templates and work
// arrays exist before the heap is counted, and geometry of a layout.
#ifndef KPX_TESTS_STRUCTURE_TOOLS_LAYOUT2D_FIXTURE_H
#define KPX_TESTS_STRUCTURE_TOOLS_LAYOUT2D_FIXTURE_H

#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"

namespace layout2d {

struct Layout {
  CtTable *ct = nullptr;
  std::vector<double> xyz;
  int result = 0;
  double dist(int a, int b) const { return hypot(xyz[3 * a] - xyz[3 * b], xyz[3 * a + 1] - xyz[3 * b + 1]); }
  double x(int a) const { return xyz[3 * a]; }
  double y(int a) const { return xyz[3 * a + 1]; }
  bool hydrogen(int a) const { return ct->atoms[a].atomClass == CtAtomElement && ct->atoms[a].classValue.number == 1; }
  // Angle at b between a and c, in degrees.
  double angle(int a, int b, int c) const {
    double ux = x(a) - x(b), uy = y(a) - y(b), vx = x(c) - x(b), vy = y(c) - y(b);
    return acos((ux * vx + uy * vy) / (hypot(ux, uy) * hypot(vx, vy))) * 180 / M_PI;
  }
  // Of neighbours c and d of a double bond a=b: 1 on one side, 2 on opposite sides.
  int sides(int a, int b, int c, int d) const {
    double ux = x(b) - x(a), uy = y(b) - y(a);
    double sc = ux * (y(c) - y(a)) - uy * (x(c) - x(a));
    double sd = ux * (y(d) - y(a)) - uy * (x(d) - x(a));
    return sc * sd > 0 ? 1 : 2;
  }
};

// Lays out ct (taken over: the layout owns it).
inline Layout layOut(CtTable *ct) {
  Layout l;
  l.ct = ct;
  if (ct == nullptr) return l;
  l.xyz.assign(3 * (size_t)ct->atomCount + 3, -99.0);
  l.result = DB_CT_2D_COORD_GEN(ct, l.xyz.data());
  return l;
}
inline Layout layOut(const char *kpx) { return layOut(DB_IMPORT_KPX(kpx)); }

// The first layout loads the templates and sizes the work arrays, which live
// for the process; a stereo bond makes the stereo preparation keep its state.
inline void warmUp() {
  DB_CT_DELETE_CT(layOut("C[1]:C:C:C:C:C:@1CH=[S=Z]CHCH3").ct);
  UTL_ERROR_CLEAR();
}

class LayoutTest : public HeapCheckedTest {
 protected:
  void SetUp() override {
    warmUp();
    HeapCheckedTest::SetUp();
  }
};

}  // namespace layout2d

#endif
