// Hologram parameters the hologram tests start from: atom and bond types on,
// bins cleared, everything else off.
#ifndef KPX_TESTS_SCREENS_HOLO_PARAMS_H
#define KPX_TESTS_SCREENS_HOLO_PARAMS_H

#include "kpxchem.h"

inline HoloParams holoParams(int length, int minSize, int maxSize) {
  HoloParams p{};
  p.length = length;
  p.minSize = minSize;
  p.maxSize = maxSize;
  p.atomTypes = 1;
  p.bondTypes = 1;
  p.clear = 1;
  return p;
}

#endif
