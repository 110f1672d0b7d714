// The canonical KPX text (no attributes) of a copy of a CT, for tests that
// compare structures; the CT itself is left as it was. "" when any step fails.
#ifndef KPX_TESTS_SUPPORT_CANONICAL_TEXT_H
#define KPX_TESTS_SUPPORT_CANONICAL_TEXT_H

#include <string>

#include "kpxchem.h"

namespace kpxtest {

inline std::string canonicalText(CtTable *ct) {
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, 0);
  DB_CT_UNIQ(copy);
  char *text = DB_CT_KPX_GENERATE_NOATTR(copy, nullptr);
  std::string out = text != nullptr ? text : "";
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  DB_CT_DELETE_CT(copy);
  return out;
}

}  // namespace kpxtest

#endif
