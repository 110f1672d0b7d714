/* Structure-utility internals shared by the ct_utl modules of core/. */
#ifndef KPXCHEM_CORE_CT_UTL_INTERNAL_H
#define KPXCHEM_CORE_CT_UTL_INTERNAL_H

#include "ct_internal.h"
#include "kpxchem/core/ct_attr.h"
#include "kpxchem/core/ct_utl.h"
#include "kpxchem/perception.h"

/* Copies srcAtom into the zero-filled record dstAtom of dst (class, serial,
 * map number, class value, Markush link or in-line definition, and the
 * attributes unless flags has 1 or 8). 1, or 0 with traces; on failure the
 * record holds what was copied so far (release with dbCtFreeAtomContents). */
int dbCtUtlCopyAtomRecord(CtTable *src, CtAtom *srcAtom, CtTable *dst, CtAtom *dstAtom, int flags);

/* Replaces dst's attribute list and expression by copies of src's; a source
 * without attributes leaves dst alone. 1, or 0 with dst unchanged. */
int dbCtUtlCopyAtomAttrList(const CtAtom *src, CtAtom *dst);
/* The same for bonds (simple type mask and ring bit included). */
int dbCtUtlCopyBondAttrList(const CtBond *src, CtBond *dst);

/* Builds every atom's neighbour list of ct from its bonds, in bond order
 * (lists must be empty). 1, or 0 with the error pending. */
int dbCtUtlBuildNeighbours(CtTable *ct);

/* CT attributes of src onto dst for a selection of n 0-based source atoms
 * (their new order). bondMap, when given, maps 0-based source bonds to new
 * 0-based bonds (-1 dropped) for lists of bonds. 1, or 0 with traces. */
int dbCtUtlCopyCtAttrs(CtTable *src, CtTable *dst, int n, const int *selection, const int *bondMap, int flags);

/* Every Markush definition held by src (and its children) copied into dst;
 * a definition whose name dst already holds is skipped. 1 or 0. */
int dbCtUtlCopyMarkushDefs(CtTable *src, CtTable *dst);

/* Binds the Markush reference atoms of dst (copied from the source atoms
 * given by srcOf, 0-based, or the same index when srcOf is NULL) and
 * classifies dst's definitions. 1, or 0 with the error pending and the trace
 * "DB_CT_UTL_CLASSIFY_MARKUSHES". */
int dbCtUtlConnectAndClassify(CtTable *src, CtTable *dst, const int *srcOf);

/* Declared neighbour orders of src onto dst, whose neighbours are src's
 * shifted by offset (same CT layout otherwise). */
int dbCtUtlCopyDeclaredOrders(const CtAtom *src, CtAtom *dst, int offset);

/* Keeps dst's next atom serial above every serial it holds. */
void dbCtUtlRaiseAtomSerial(CtTable *dst);

/* Cover value given to the atoms of IS=/NOT= query copies (0: none). */
int dbCtUtlIsNotDefaultCover(void);
void dbCtUtlSetIsNotDefaultCover(int cover);

/* Removes entry p (1-based) of an atom, drops its expression leaf and moves
 * the later leaves down; the last entry takes the expression and the entry
 * array with it. */
void dbCtUtlRemoveAtomEntry(CtAtom *atom, int p);

/* Removers and modifiers refuse while an error is pending: print it and the
 * line "ERROR: %s called with error set.\n". 1 when refused. */
int dbCtUtlRefuse(const char *function);

#endif
