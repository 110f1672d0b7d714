// CT-attribute internals shared by the modules of core/.
//
// Data model. A CT's attributes are one array, ct->ctAttrs, in the order they were added; an
// attribute id is its 1-based position, so removing one moves the later ids down. The array grows
// by 4 zero-filled records. ct->ctAttrMask is the OR of the stored types present (types are single
// bits) and is rebuilt after a removal; lookups by type test it before they scan. Each record
// holds its type, the compound flag and two value words whose use depends on the type (the table
// in ct_attr.h): texts, three doubles per atom for coordinates, a CtAttrList for the list types
// (1-based atom, bond, part or fragment ids; the set nodes of a SLASH_BOND list hang behind the
// first), a valence map (1-based part atoms) or an occurrence chain. Negative pseudo codes read
// and write fields of the CtTable record itself, or values computed at the time of the read (ring
// and fragment counts, smallest ring, aromatic ring count, structure hash), which may run ring
// perception or work on a copy of the CT.
//
// Ownership. Values (and the offset record a copy of an image's attribute carries) are on the
// tracked heap and belong to their record; dbCtFreeCtAttrValues releases them. The setter copies texts but adopts the caller's coordinate arrays, list buffers
// (name, key, items) and occurrence chains; a set that fails adopts nothing. Replacing coordinates
// frees the array replaced. Getters lend: their outputs point into the record (or into the buffers
// below).
//
// Module state. The valence-map read hands out two int arrays and DB_CT_GET_CT_ATTRIBS a
// nullptr-terminated name list; they are file-scope vectors that only grow, lent until the next call
// of the same kind (the library serves one thread at a time).
//
// Failures. A missing attribute is no error: the getters answer 0 with nothing pending. A setter
// that refuses a type or a coordinate count prints its message and answers 0; a refused valence
// map answers 0 with the reason through the caller's message and no trace. A failed growth leaves
// the tracked heap's OUT_OF_MEMORY pending with the trace "dbCtCheckCtAttrAlloc", and the setter
// adds its own. std::bad_alloc of the lent buffers is caught where they grow: the valence-map read
// raises ("DB_CT", "ATTR", "ERROR", "OUT_OF_MEMORY", "getCtAttribute"), the name listing answers
// nullptr.
#ifndef KPXCHEM_CORE_CT_ATTR_INTERNAL_H
#define KPXCHEM_CORE_CT_ATTR_INTERNAL_H

#include <stdarg.h>

#include "kpxchem/core/ct_attr.h"

// The table of CT-attribute types (ct_attr_types.cpp): one row per stored
// code. A row holds the public columns (CtAttrTypeInfo: value form, KPX
// keyword and operator, key rule, atom binding) and the ones only this
// subsystem asks. Code that treats attribute types differently reads the
// rows instead of listing types, so a type's rules stand in one place.
enum DbCtFragReorder {
  DbCtFragReorderNever = 0,
  DbCtFragReorderFragItems = 1,  // when its items are fragments
  DbCtFragReorderAlways = 2
};

struct DbCtAttrType : CtAttrTypeInfo {
  bool generic;             // set and read through DB_CT_SET_CT_ATTR and the getters
  int fragReorder;          // DbCtFragReorder: what DB_CT_HAS_FRAG_REORDER counts
  bool followsAtomRemoval;  // a list that drops a removed atom (the others keep theirs)
};

// The row of a type code; a code that is not stored gets a row of type 0,
// form CtAttrFormNone and every column 0.
const DbCtAttrType &dbCtAttrType(int type);

// True for the types whose value is a CtAttrList.
inline bool dbCtAttrIsList(int type) {
  int form = dbCtAttrType(type).form;
  return form == CtAttrFormList || form == CtAttrFormPairList || form == CtAttrFormSetList;
}

// Releases what one CT attribute owns and zeroes its value words.
void dbCtFreeCtAttrValues(CtAttribute *attr);
// Releases a CtAttrList with its buffers and the set nodes behind it.
void dbCtFreeAttrList(CtAttrList *list);
// Releases an occurrence chain.
void dbCtFreeOccursChain(CtOccursNode *node);
// Makes room for one more CT attribute (growth by 4, zero-filled); 1, or 0
// with the trace "dbCtCheckCtAttrAlloc".
int dbCtCheckCtAttrAlloc(CtTable *ct);
// Presence mask as the OR of the types present.
void dbCtRebuildCtAttrMask(CtTable *ct);
// Removes attribute index (0-based) with its values; later ones move down.
void dbCtRemoveCtAttr(CtTable *ct, int index);

// The computed pseudo codes (ring count, fragment count, smallest ring,
// structure hash, aromatic ring count): 1 with *value, or 0 with the trace
// "getCtAttribute" (ct_attr_computed).
int dbCtReadComputedCtAttr(CtTable *ct, int code, int *value);

#endif
