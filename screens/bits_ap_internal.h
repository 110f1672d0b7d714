// Atom-pair fingerprints: the definition reader (bits_ap_def.cpp) and the
// computations (bits_ap.cpp).
//
// Data model. A BitsApDef (public header) holds the classes, the pairs of
// classes, the distance bins and the types (KPX patterns, each compiled for
// 2D search) of one definition file. Class 0 is "Others (implicit)" when the
// include-others switch is on. Pair p and bin b make bit p x bins + b. The
// types are stored last type line first; classification applies them from
// the end of the array, which is file order.
//
// Ownership. The definition owns everything it points to; it comes from the
// tracked heap and BITS_AP_DEF_FREE releases it. Its counts, description
// buffer and detailed flag are rewritten by every computation with it.
//
// Module state (process-wide, as the interface has calls without a
// definition argument): the process default definition, the debug and
// visual switches, the once-per-process notice flag of the fragment driver
// and the per-atom state kept from BITS_AP_ATOM_COMPUTE_START_DEF to
// BITS_AP_ATOM_COMPUTE_END.
//
// Failure convention: the module's messages on the standard error stream and
// 0 (NULL); the geometric measuring alone adds a trace name. Nothing else
// leaves an error pending: errors of the 2D searches and the KPX reader are
// printed and cleared where they happen.
#ifndef KPX_SCREENS_BITS_AP_INTERNAL_H
#define KPX_SCREENS_BITS_AP_INTERNAL_H

#include "kpxchem/screens/bits_ap.h"

// The process default of the calls without _DEF.
BitsApDef *&bitsApDefault();
// Debug and visual output switches.
int &bitsApDebug();

#endif
