// The conformational-search bond finder.
#include "kpxchem/perception/ct_rot_bonds.h"
#include "rarozoduz.h"

extern "C" {

// First version: the finder itself is not built yet, so a call fails rather
// than report a bond list it did not compute.
KPX_API int DB_CT_ROT_BONDS_CSEARCH(CtTable *ct, int n, const int *selection, int *nBonds, int **bonds, int *nAtoms,
                                    int **atoms, int *start) {
  (void)ct;
  (void)n;
  (void)selection;
  if (nBonds != nullptr) *nBonds = 0;
  if (bonds != nullptr) *bonds = nullptr;
  if (nAtoms != nullptr) *nAtoms = 0;
  if (atoms != nullptr) *atoms = nullptr;
  if (start != nullptr) *start = 0;
  UTL_ERROR_ADD_TRACE("DB_CT_ROT_BONDS_CSEARCH");
  return 0;
}

}  // extern "C"
