// Stereo entries of atom and bond records, for the notation writers that read
// or turn stored values in place.
#ifndef KPX_NOTATION_CT_STEREO_ENTRIES_H
#define KPX_NOTATION_CT_STEREO_ENTRIES_H

#include "kpxchem/core.h"

// The atom's first chirality entry, or nullptr.
inline CtAtomAttr *firstChirality(CtAtom &atom) {
  int entry = DB_CT_ATOMP_ATTR_EXISTS(&atom, CtAtomChirality);
  return entry > 0 ? &atom.attrs[entry - 1] : nullptr;
}

#endif
