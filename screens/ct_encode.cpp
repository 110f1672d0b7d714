// Donor and acceptor encoding of a structure for holograms.
#include "kpxchem/screens.h"

extern "C" {

// First version: without its macro file no donor or acceptor is marked, so
// the structure comes back as given.
KPX_API CtTable *DB_CT_ENCODE_DA(CtTable *ct) { return ct; }

}  // extern "C"
