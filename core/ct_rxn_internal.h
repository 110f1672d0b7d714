// Private helpers of the reaction module of core/ (ct_rxn.cpp).
//
// Data model. A reaction is a CtTable of kind CtTypeCompound whose reactantCount r is 0 or
// more; its children[0..r-1] are the reactants and children[r..childCount-1] the products, and
// r <= childCount always holds for a reaction the calls accept. A compound CT built by
// DB_CT_ADD_CHILD alone keeps r = -1 and is a multi-component structure, not a reaction. Parts
// are owned by the reaction; the calls hand them out borrowed.
//
// Module state. One error text of 256 characters, shared by the DB_CT_RXN_* calls of core/ and
// the two letter converters: a failure formats "<code> in <function>" into it and hands its
// address to the caller's text pointer. It is static because the interface lends that text until
// the next failure; the library serves one thread at a time. The reaction layout calls, with
// their settings (gap, double space), sit with the 2D layout
// (structure_tools/layout2d/ct_rxn_layout.cpp) and keep an error text of their own.
//
// Failures. The calls raise no library error of their own; a callee (an allocation, a copy, an
// attribute setter) may leave its error pending, and then the failing call adds its name to the
// trace so a caller sees which entry point ran short.
#ifndef KPXCHEM_CORE_CT_RXN_INTERNAL_H
#define KPXCHEM_CORE_CT_RXN_INTERNAL_H

#include "ct_internal.h"

#endif
