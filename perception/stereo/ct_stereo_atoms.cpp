// The neighbour atoms that define the stereo of a double bond.
#include "kpxchem/perception/ct_stereo.h"

#include "rarozoduz.h"
#include "kpxchem/core/ct_attr.h"
#include "kpxchem/core/ct_utl.h"

namespace {

// Removes the stereo entry of the bond between a and b, keeping its expression in step; a failure
// leaves no error behind.
void removeBondStereo(CtTable *ct, int a, int b) {
  for (int n = 0; n < ct->atoms[a].neighbourCount; ++n) {
    const CtNeighbour &nb = ct->atoms[a].neighbours[n];
    if (nb.neighbour != b || nb.bond == nullptr) continue;
    CtBond *bond = nb.bond;
    if (!DB_CT_BONDP_ATTR_EXISTS(bond, CtBondStereo)) return;
    UTL_ERROR_PUSH();
    // Every stereo entry goes; each pass removes one.
    for (int guard = bond->attrCount; guard > 0 && DB_CT_BONDP_ATTR_EXISTS(bond, CtBondStereo); --guard) {
      int before = bond->attrCount;
      if (bond->expression != nullptr) {
        DB_CT_UTL_SUB_BOND_ATTR(ct, (int)(bond - ct->bonds) + 1, CtBondStereo);
      } else {
        for (int i = 0; i < bond->attrCount; ++i)
          if (bond->attrs[i].code == CtBondStereo) {
            DB_CT_BONDP_DELETE_ATTR(bond, i + 1);
            break;
          }
      }
      if (bond->attrCount == before) break;
    }
    UTL_ERROR_POP();
    dbCtNoteChange(ct);
    return;
  }
}

}  // namespace

extern "C" {

KPX_API int DB_CT_UTL_GET_STEREO_ATOMS(CtTable *ct, int a, int b, int *pairA, int *pairB) {
  if (ct == nullptr || pairA == nullptr || pairB == nullptr || a < 0 || b < 0 || a >= ct->atomCount ||
      b >= ct->atomCount) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_GET_STEREO_ATOMS");
    return 0;
  }
  // Attachment points of a Markush part count as neighbours.
  int mapCount = 0;
  int *mapAtoms = nullptr;
  if (DB_CT_CT_ATTR_EXISTS(ct, CtCtValenceMap)) {
    int *valences = nullptr;
    if (DB_CT_GET_CT_ATTR(ct, CtCtValenceMap, &mapCount, &mapAtoms, &valences) == 0) {
      UTL_ERROR_ADD_TRACE("DB_CT_UTL_GET_STEREO_ATOMS");
      return 0;
    }
  }
  const int ends[2] = {a, b};
  int *pairs[2] = {pairA, pairB};
  int counts[2];
  for (int e = 0; e < 2; ++e) {
    counts[e] = ct->atoms[ends[e]].neighbourCount;
    for (int k = 0; k < mapCount; ++k)
      if (mapAtoms[k] == ends[e] + 1) ++counts[e];
  }
  if (counts[0] < 2 || counts[0] > 3 || counts[1] < 2 || counts[1] > 3) {
    removeBondStereo(ct, a, b);
    return 0;
  }
  for (int e = 0; e < 2; ++e) {
    const CtAtom &atom = ct->atoms[ends[e]];
    const int other = ends[1 - e];
    int pair[2] = {-1, -1}, used = 0;
    for (int n = 0; n < atom.neighbourCount && used < 2; ++n)
      if (atom.neighbours[n].neighbour != other) pair[used++] = atom.neighbours[n].neighbour;
    for (int k = 0; k < mapCount && used < 2; ++k)
      if (mapAtoms[k] == ends[e] + 1) pair[used++] = ct->atomCount + k;
    if (used == 2 && pair[1] < pair[0]) {
      int t = pair[0];
      pair[0] = pair[1];
      pair[1] = t;
    }
    pairs[e][0] = pair[0];
    pairs[e][1] = pair[1];
  }
  return 1;
}

}  // extern "C"
