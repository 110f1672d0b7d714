// Helpers of the standardisation, counter-ion and normal-form tests.
#ifndef STANDARD_TEST_SUPPORT_H
#define STANDARD_TEST_SUPPORT_H

#include <string>

#include "kpxchem.h"

namespace standardtest {

// The written text of a CT, "" when the writer gives none.
inline std::string text(CtTable *ct) {
  char *written = DB_CT_KPX_GENERATE(ct);
  std::string copy = written != nullptr ? written : "";
  UTL_DMEM_FREE(written, __FILE__, __LINE__);
  return copy;
}

// The default context, the validation tables, the counter ions and the
// modelling semantics' rules live for the process: one normal form of a salt
// loads them before a test counts the heap.
inline void warmUp() {
  static bool warm = [] {
    CtTable *ct = DB_IMPORT_KPX("CN(=O)=O.Cl");
    CtNormalFormOptions options = {};
    options.validate = 1;
    DB_CT_TO_NORMAL_FORM(ct, &options);
    DB_CT_UTL_USE_KORVANE_SEMANTICS(ct);
    DB_CT_DELETE_CT(ct);
    UTL_ERROR_CLEAR();
    return true;
  }();
  (void)warm;
}

}  // namespace standardtest

#endif
