/* Releasing connection tables and their parts, removing atoms and bonds from
 * a living CT (later serials renumbered) and cutting a CT back to saved
 * counts. */
#ifndef KPXCHEM_CORE_CT_DELETE_H
#define KPXCHEM_CORE_CT_DELETE_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Releases the CT and all it owns (children, atoms, bonds, rings, Markush
 * namespaces, CT attributes). NULL is accepted; always 1. A child still
 * listed in its container must not be deleted on its own. */
KPX_API int DB_CT_DELETE_CT(CtTable *ct);
/* Release the first n records of an array with what each owns, then the
 * array itself (also a scratch atom or bond). NULL accepted; always 1. */
KPX_API int DB_CT_DELETE_ATOMS(int n, CtAtom *atoms);
KPX_API int DB_CT_DELETE_BONDS(int n, CtBond *bonds);
KPX_API int DB_CT_DELETE_RINGS(int n, CtRing *rings);
/* Release what one entry owns; the entry stays in its list. Always 1. */
KPX_API int DB_CT_DELETE_ATOM_ATTR(CtAtomAttr *entry);
KPX_API int DB_CT_DELETE_BOND_ATTR(CtBondAttr *entry);
/* Removes CT attribute id (1-based); later attributes move down. */
KPX_API int DB_CT_DELETE_CT_ATTR(CtTable *ct, int id);
/* Releases one definition; previous, when given, is the one before it in
 * its namespace (nothing happens when previous->next is not def). */
KPX_API void DB_CT_DELETE_MARKUSH(MarkushDef *def, MarkushDef *previous);
KPX_API void DB_CT_DELETE_NAMESPACES(MarkushNamespace *first);
/* -1 (nothing deleted) while an atom of the CT refers to a definition held
 * in a CT's namespace; else releases all the CT's namespaces and returns 1. */
KPX_API int DB_CT_DELETE_MARKUSH_DEFS(CtTable *ct);
/* Removes atom a (1-based) with its bonds. */
KPX_API int DB_CT_DELETE_ATOM_FROM_CT(CtTable *ct, int a);
/* Removes the listed bonds, then the listed atoms with their bonds; both
 * lists 1-based in strictly falling order. */
KPX_API int DB_CT_DELETE_LISTS(CtTable *ct, int nAtoms, const int *atoms, int nBonds, const int *bonds);
/* Cuts the CT back to the given counts; serial counters are kept, so later
 * atoms and bonds get new serials. */
KPX_API int DB_CT_UTL_RESTORE_CT(CtTable *ct, int atomCount, int bondCount, int markushCounter, int attrCount);

#ifdef __cplusplus
}
#endif

#endif
