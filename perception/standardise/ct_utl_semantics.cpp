// Modelling semantics: a structure brought into the conventions of the
// modelling atom types (Kekule bonds, the aromaticity rules of
// "mol2_arom.defs", the standardisation rules of "mol2_standard.defs").
// The rule context and map are made at the first call that succeeds in
// making them and kept for the process; a failed making leaves neither,
// so that the next call tries again.
#include "kpxchem/core.h"
#include "kpxchem/perception.h"
#include "kpxchem/search2d.h"
#include "rarozoduz.h"

namespace {

const char kCall[] = "DB_CT_UTL_USE_KORVANE_SEMANTICS";

StandardContext *semanticsContext = nullptr;
NormAromMap *semanticsMap = nullptr;

// The aromaticity rules' record: unique atom sets, charges compared, generic
// matching, no Markush expansion.
DbSrch2SrchCtrl aromCtrl = [] {
  DbSrch2SrchCtrl ctrl = {};
  ctrl.hitMode = DbSrch2HitsUniqueAtoms;
  ctrl.compareCharges = 1;
  ctrl.genericMatching = 1;
  ctrl.markushExpansion = 2;
  return ctrl;
}();

int initFails() {
  if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("DB_CT", "UTL", "ERROR", "RULES_NOT_LOADED", "dbUtlInitKorvaneSemantics");
  UTL_ERROR_PUSH();
  DB_CT_NORM_DELMAP(semanticsMap);
  DB_CT_STANDARD_FREE_CONTEXT(semanticsContext);
  semanticsMap = nullptr;
  semanticsContext = nullptr;
  UTL_ERROR_POP();
  UTL_ERROR_ADD_TRACE("dbUtlInitKorvaneSemantics");
  UTL_ERROR_ADD_TRACE(kCall);
  return 0;
}

int dbUtlInitKorvaneSemantics() {
  if (semanticsContext != nullptr && semanticsMap != nullptr) return 1;
  semanticsContext = DB_CT_STANDARD_INIT("mol2_standard.defs", nullptr);
  if (semanticsContext == nullptr) return initFails();
  semanticsMap = DB_CT_NORM_NEWMAP();
  if (semanticsMap == nullptr || !DB_CT_NORM_AROM_INIT_MAP(semanticsMap, "mol2_arom.defs", &aromCtrl))
    return initFails();
  return 1;
}

}  // namespace

extern "C" {

KPX_API int DB_CT_UTL_USE_KORVANE_SEMANTICS(CtTable *ct) {
  if (!dbUtlInitKorvaneSemantics()) return 0;
  if (!DB_CT_KEKULE(ct) || !DB_CT_NORM_AROM_MAP(semanticsMap, ct) ||
      !DB_CT_STANDARD_MAP(ct, nullptr, nullptr, semanticsContext)) {
    if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("DB_CT", "UTL", "ERROR", "STEP_FAILED", kCall);
    UTL_ERROR_ADD_TRACE(kCall);
    return 0;
  }
  return 1;
}

}  // extern "C"
