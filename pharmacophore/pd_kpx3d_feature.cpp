// KPX3D feature items: the embedded KPX structure of a feature or of
// DEFAULTS.
#include <stdio.h>

#include "kpxchem/notation.h"
#include "kpxchem/perception.h"
#include "pd_kpx3d_internal.h"

int dbPdParseFeatureKpx(int feature, int *structure) {
  static const char kFunction[] = "dbPdParseFeatureKpx";
  Kpx3dParserState &s = kpx3dState();
  *structure = -1;
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the KPX keyword");
  char *kpxMessage = nullptr;
  int used = 0;
  // The KPX reader decides where the item ends.
  CtTable *ct = DB_IMPORT_KPX_IMBD(s.cursor, &kpxMessage, &used);
  if (ct == nullptr) {
    if (kpxMessage == nullptr) {
      s.cursor += used;
      return kpx3dFail(kFunction);
    }
    // The cursor stays on the KPX text, which is what the marking shows.
    fprintf(stderr, "kpx3d macros syntax error: %*.*s  \n%80.80s\n%s\n", used, used, s.cursor,
            s.keywordEnd != nullptr ? s.keywordEnd : "", kpxMessage);
    return kpx3dSyntaxf("%s", kpxMessage);
  }
  s.cursor += used;
  if (!DB_CT_NORM_AROM(ct)) UTL_ERROR_CLEAR();  // the structure is kept as written
  int index = -1;
  if (!DB_PD_CREATE_CT(s.query, ct, &index)) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(ct);
    UTL_ERROR_POP();
    return kpx3dFail(kFunction);
  }
  if (feature != -1 && !DB_PD_SET_FEATURE_ATTR(s.query, feature, PdFeatAttrCtIndex, index)) return kpx3dFail(kFunction);
  *structure = index;
  return 1;
}
