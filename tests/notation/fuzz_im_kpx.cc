// libFuzzer target of the KPX reader: any text is read or refused without a
// crash or a leak, in every mode. Seeds: one text per line of
// tests/data/kpx_fuzz_corpus.kpx (the suite reads that file once as a
// regression test). The reader reports refused texts on stderr: run with
// -close_fd_mask=2 and reproduce a crash artifact without it.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "kpxchem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Module state of the core that lives for the process is made before counting.
  static bool warm = (DB_CT_DELETE_CT(DB_IMPORT_KPX("CHet")), UTL_ERROR_CLEAR(), true);
  (void)warm;
  std::string text(reinterpret_cast<const char *>(data), size);
  long blocks = UTL_DMEM_LIVE_BLOCKS();
  char *message = nullptr;
  char *marked = nullptr;
  int used = 0;
  DB_CT_DELETE_CT(DB_IMPORT_KPX(text.c_str()));
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(DB_IMPORT_KPX_FAST(text.c_str(), 1));
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(DB_IMPORT_KPX_FAST(text.c_str(), 2));
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(DB_IMPORT_KPX_IMBD(text.c_str(), &message, &used));
  UTL_ERROR_CLEAR();
  CtTable *ct = DB_IMPORT_KPX_WERR("CC", &message, &marked);
  DB_IMPORT_KPX_CT(ct, text.c_str(), &message, &marked);  // extended, or cut back: still ours
  DB_CT_DELETE_CT(ct);
  UTL_ERROR_CLEAR();
  if (UTL_DMEM_LIVE_BLOCKS() != blocks) __builtin_trap();
  return 0;
}
