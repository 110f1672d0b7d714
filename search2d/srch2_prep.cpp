// The non-isomeric stereo form that stereo searches put patterns and
// structures into: chirality N/I and double-bond stereo N/I.
#include "srch2_internal.h"

int dbSrch2MakeNiFormat(CtTable *ct) {
  if (ct == nullptr) return 1;
  if (!DB_CT_UTL_CHIRAL_CONVERT_ALL(ct, CtChiralityStyleNI, CtStereoStyleNI)) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_MAKE_NI_FORMAT");
    return 0;
  }
  return 1;
}
