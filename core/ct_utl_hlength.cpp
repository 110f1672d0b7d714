// The process-wide 2D length of bonds to added hydrogens.
#include "kpxchem/core/ct_utl.h"

namespace {
double hydrogenBondLength2d = 0.6;
}

extern "C" {

KPX_API double DB_CT_UTL_SET_LENGTH_2DHBOND(double length) {
  double previous = hydrogenBondLength2d;
  if (length >= 0.0) hydrogenBondLength2d = length;
  return previous;
}

}  // extern "C"
