// The non-isomeric stereo form: every chirality and double-bond stereo value
// as a parity of the stored neighbour order (N/I).
#include "kpxchem/perception/ct_stereo.h"

extern "C" {

KPX_API int DB_CT_UTL_MAKE_NI_FORMAT(CtTable *ct) {
  return DB_CT_UTL_CHIRAL_CONVERT_ALL(ct, CtChiralityStyleNI, CtStereoStyleNI);
}

}  // extern "C"
