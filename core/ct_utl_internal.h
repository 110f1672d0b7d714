// Structure-utility internals shared by the ct_utl modules of core/ (copies, editing, fragments,
// parities, renumbering).
//
// Data model. The utilities work on whole CTs through the records of ct_internal.h. The exported
// calls number atoms and bonds from 1; the helpers below take 0-based selections and maps where
// they say so, and 1-based attribute entries. A subset copy keeps its atoms in ascending source
// order, so the copy's atom map lists 0-based source atoms by new atom. Renumbering moves whole
// atom records into a new array and rewrites bond ends, neighbour lists, parity values (N/I),
// coordinates, atom lists, valence maps, the anchor and the ring table.
//
// Ownership. A copy is a new CT on the tracked heap, owned by the caller, that owns all it holds:
// texts, ranges, expressions and IS=/NOT= nodes are copied (their query CTs duplicated), and so
// are the Markush definitions the source holds (unless DB_CT_UTL_COPY_NO_MARKUSH; a name the copy
// already holds is skipped) and in-line ones. Named references to definitions of a map (the
// standard ones, say) stay linked to them; the others are bound again in the copy. Working lists
// inside a call are standard containers.
//
// Module state, kept at file scope because the library serves one thread at a time and a few
// things outlive a call: the nesting depth of DB_CT_UTL_COPY_CT (at most 8; deeper is refused as
// recursive CTs) with one selection array per depth, lent to the caller as the atom map until the
// next copy at that depth; the cover given to the atoms of IS=/NOT= query copies; and the CIP
// context that the chirality conversion borrows, made on demand and kept until DB_CT_UTL_FREE_CIP.
//
// Failures. Errors are raised as ("DB_CT", "UTL", "ERROR", code, function) and every failing
// helper adds its trace. Removers and modifiers refuse while an error is pending (dbCtUtlRefuse).
// A failed copy deletes the partial copy, with the clean-up bracketed by
// UTL_ERROR_PUSH/UTL_ERROR_POP; renumbering checks the order and prepares every new block before
// it changes anything, so a failure leaves the CT as it was. std::bad_alloc is caught where the
// containers are used and raised as ("DB_CT", "UTL", "ERROR", "OUT_OF_MEMORY", function).
#ifndef KPXCHEM_CORE_CT_UTL_INTERNAL_H
#define KPXCHEM_CORE_CT_UTL_INTERNAL_H

#include <vector>

#include "ct_internal.h"
#include "kpxchem/core/ct_attr.h"
#include "kpxchem/core/ct_utl.h"
#include "kpxchem/perception.h"

// The atoms a copy takes and where they go: the identity for a whole copy.
struct DbCtUtlSelection {
  bool identity;
  std::vector<int> atomOf;  // 0-based source atom -> 0-based new atom, -1
  const int *bondMap;       // 0-based source bond -> 0-based new bond, -1
  int bondCount;
};

// New 1-based number of a 1-based member, 0 when not selected.
// Inline: the list and neighbour-order copies call it once per member.
static inline int dbCtUtlMapMember(const DbCtUtlSelection &sel, int kind, int member) {
  if (sel.identity) return member;
  if (kind == CtAttrListAtoms) {
    if (member < 1 || member > (int)sel.atomOf.size()) return 0;
    return sel.atomOf[(size_t)member - 1] + 1;
  }
  if (kind == CtAttrListBonds) {
    if (sel.bondMap == nullptr) return member;
    if (member < 1 || member > sel.bondCount) return 0;
    return sel.bondMap[member - 1] + 1;
  }
  return member;  // parts and fragments are not renumbered by an atom selection
}

// A copy of text on the tracked heap, nullptr for nullptr; *ok turns false when
// memory runs out.
char *dbCtUtlCopyText(const char *text, bool *ok);

// def copied with its parts into the namespace of the same name of dstCt.
// nullptr on failure; *refused then tells that dstCt refused the name without
// raising an error.
MarkushDef *dbCtUtlCopyMarkushDef(CtTable *srcCt, MarkushDef *def, CtTable *dstCt, bool *refused);

// Copies srcAtom into the zero-filled record dstAtom of dst (class, serial,
// map number, class value, Markush link or in-line definition, and the
// attributes unless flags has 1 or 8). 1, or 0 with traces; on failure the
// record holds what was copied so far (release with dbCtFreeAtomContents).
int dbCtUtlCopyAtomRecord(CtTable *src, CtAtom *srcAtom, CtTable *dst, CtAtom *dstAtom, int flags);

// The same for bonds (simple type mask and ring bit included).
int dbCtUtlCopyBondAttrList(const CtBond *src, CtBond *dst);

// Builds every atom's neighbour list of ct from its bonds, in bond order
// (lists must be empty). 1, or 0 with the error pending.
int dbCtUtlBuildNeighbours(CtTable *ct);

// CT attributes of src onto dst for a selection of n 0-based source atoms
// (their new order). bondMap, when given, maps 0-based source bonds to new
// 0-based bonds (-1 dropped) for lists of bonds. 1, or 0 with traces.
int dbCtUtlCopyCtAttrs(CtTable *src, CtTable *dst, int n, const int *selection, const int *bondMap, int flags);

// Every Markush definition held by src (and its children) copied into dst;
// a definition whose name dst already holds is skipped. 1 or 0.
int dbCtUtlCopyMarkushDefs(CtTable *src, CtTable *dst);

// Binds the Markush reference atoms of dst (copied from the source atoms
// given by srcOf, 0-based, or the same index when srcOf is nullptr) and
// classifies dst's definitions. 1, or 0 with the error pending and the trace
// "DB_CT_UTL_CLASSIFY_MARKUSHES".
int dbCtUtlConnectAndClassify(CtTable *src, CtTable *dst, const int *srcOf);

// Declared neighbour orders of src onto dst, whose neighbours are src's
// shifted by offset (same CT layout otherwise).
int dbCtUtlCopyDeclaredOrders(const CtAtom *src, CtAtom *dst, int offset);

// Keeps dst's next atom serial above every serial it holds.
void dbCtUtlRaiseAtomSerial(CtTable *dst);

// Cover value given to the atoms of IS=/NOT= query copies (0: none).
int dbCtUtlIsNotDefaultCover(void);
void dbCtUtlSetIsNotDefaultCover(int cover);

// Removes entry p (1-based) of an atom or a bond, drops its expression leaf
// and moves the later leaves down; the last entry takes the expression and the
// entry array with it. A bond's type mask follows the terms left. Cannot fail.
void dbCtUtlRemoveAtomEntry(CtAtom *atom, int p);
void dbCtUtlRemoveBondEntry(CtBond *bond, int p);

// CT user values by name (compared without case): the text, nullptr when the
// CT has none; and replace-or-add, 1 or 0 with the trace of the failing call.
const char *dbCtUtlUserValue(CtTable *ct, const char *name);
int dbCtUtlPutUserValue(CtTable *ct, const char *name, const char *text);

#endif
