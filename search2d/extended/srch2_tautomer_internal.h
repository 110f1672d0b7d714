// Shared by the tautomer handle (srch2_tautomer.cpp) and the tautomer search
// (srch2_tautomer_search.cpp).
//
// Numbering: the handle's query copy and skeleton are CTs with 0-based atom
// arrays; skeletonToQuery maps a 0-based skeleton atom to its 0-based query
// atom (ascending: stripping keeps the atom order). The tautomeric atom lists
// are 1-based, in the order the walks found them.
//
// Hydrogen counts are the neighbours that are element atoms of atomic number
// 1; implicit hydrogens do not count. Element sets: donors N, O, S, Se, Te;
// end elements C and the donors; path elements C, N, P, S, Cl, As, Br, Sb.
//
// Failures raise ("DB_SRCH2", "TAUTOMER", "FATAL", code, function) or keep
// the callee's error; the walks themselves cannot fail (std::bad_alloc is
// caught at the entry points).
#ifndef KPX_SEARCH2D_EXTENDED_SRCH2_TAUTOMER_INTERNAL_H
#define KPX_SEARCH2D_EXTENDED_SRCH2_TAUTOMER_INTERNAL_H

#include <vector>

#include "srch2_ext_internal.h"

bool dbSrch2TautIsEndElement(int z);
bool dbSrch2TautIsPathElement(int z);
int dbSrch2TautHydrogenCount(CtTable *ct, const CtAtom *atom);
// One neighbour, or only hydrogen neighbours but one.
bool dbSrch2TautIsTerminal(CtTable *ct, const CtAtom *atom);
bool dbSrch2TautIsDonorCapable(CtTable *ct, const CtAtom *atom);

#endif
