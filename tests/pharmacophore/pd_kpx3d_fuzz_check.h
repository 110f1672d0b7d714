// The property the KPX3D fuzz target checks, shared with the suite, which
// runs the target's seeds (tests/data/kpx3d_fuzz_corpus.kpx3d) through it:
// any text gives a query or a message, or fails with an error pending and
// nothing handed out, and leaks nothing on the tracked heap.
#ifndef KPX_TESTS_PHARMACOPHORE_PD_KPX3D_FUZZ_CHECK_H
#define KPX_TESTS_PHARMACOPHORE_PD_KPX3D_FUZZ_CHECK_H

#include <string>

#include "kpxchem.h"

namespace kpxfuzz {

// The macro files and the readers' buffers live for the process: made
// before any count.
inline bool warmKpx3d() {
  PdPharmacophore *q = nullptr;
  DB_CT_DELETE_CT(DB_IMPORT_KPX("CHet"));
  DB_PD_KPX3D_PARSE("DEFAULTS[KPX=C[1]:CH:CH:CH:CH:CH:@1]DONOR_ATOM[name=AA]", &q, nullptr, nullptr);
  DB_PD_DESTROY_PHARMACOPHORE(q);
  UTL_ERROR_CLEAR();
  return true;
}

// Empty when the property holds, else what went wrong.
inline std::string checkKpx3dText(const std::string &text) {
  long blocks = UTL_DMEM_LIVE_BLOCKS();
  PdPharmacophore *q = nullptr;
  const char *message = nullptr, *marked = nullptr;
  int result = DB_PD_KPX3D_PARSE(text.c_str(), &q, &message, &marked);
  std::string fault;
  if (result == 1 && (q == nullptr) == (message == nullptr)) fault = "neither or both of query and message";
  if (result == 1 && message != nullptr && marked == nullptr) fault = "message without marked text";
  if (result == 0 && (q != nullptr || !UTL_ERROR_IS_SET())) fault = "failure with a query or no error";
  if (result != 0 && result != 1) fault = "result " + std::to_string(result);
  UTL_ERROR_CLEAR();
  if (q != nullptr && DB_PD_DESTROY_PHARMACOPHORE(q) != 1) fault = "query not destroyed";
  UTL_ERROR_CLEAR();
  if (DB_IMPORT_KPX_GET_DEFAULT_COVER() != 0) fault = "default cover left changed";
  if (fault.empty() && UTL_DMEM_LIVE_BLOCKS() != blocks) fault = "tracked blocks leaked";
  return fault;
}

}  // namespace kpxfuzz

#endif
