// The hydrogen family of the structure utilities: filling open valences
// (ct_utl_hydrogen.cpp), placing added atoms in 2D (ct_utl_hcoords2d.cpp)
// and stripping and counting hydrogens (ct_utl_hstrip.cpp).
//
// Data model. Added atoms are appended after the existing ones, so the
// atoms from the 0-based index firstNew on are exactly the new ones, each
// with one bond to its carrier. Coordinate sets are the CT's CtCtCoord3d and
// CtCtCoord2d attributes (three doubles per atom, on the tracked heap); each
// is grown to one point per atom and its new points computed on their own.
//
// Module state, file-scope because the library serves one thread at a time:
// the flag that the modelling-type table was loaded for 3D placement, and
// the buffers that the stripping, open-valence and lone-pair calls hand back
// (valid until the next call of the same function, in standard containers
// so that they are no tracked blocks).
//
// Fillers (also the extended-valence atoms' replacements): "Any" an Any
// atom, "X" X groups numbered nextX, nextX + 1, ..., "X<n>" X groups numbered
// n (0 when no digit follows), any other text an element symbol.
//
// Failures. Every failing core call ends the call with 0 (NULL for the CT
// results) and the call's trace; atoms added before a failure stay.
// std::bad_alloc of the containers becomes OUT_OF_MEMORY with the call's
// name.
#ifndef KPXCHEM_PERCEPTION_CT_HYDROGEN_INTERNAL_H
#define KPXCHEM_PERCEPTION_CT_HYDROGEN_INTERNAL_H

#include <math.h>

#include "kpxchem/core/ct_schema.h"

// The new filler atom (1-based), 0 on failure.
int dbCtAddFiller(CtTable *ct, const char *filler, int &nextX);

struct HVec {
  double x, y, z;
};

inline HVec hAdd(HVec a, HVec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline HVec hSub(HVec a, HVec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline HVec hScale(HVec a, double k) { return {a.x * k, a.y * k, a.z * k}; }
inline double hDot(HVec a, HVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline HVec hCross(HVec a, HVec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double hLength(HVec a) { return sqrt(hDot(a, a)); }
// The unit vector, or fallback for a vector of length 0.
inline HVec hUnitOr(HVec a, HVec fallback) {
  double length = hLength(a);
  return length > 0 ? hScale(a, 1.0 / length) : fallback;
}
// The unit vector; the zero vector stays zero, so degenerate drawings put new
// atoms on their carrier instead of dividing by zero.
inline HVec hUnit(HVec a) { return hUnitOr(a, HVec{0, 0, 0}); }

#endif
