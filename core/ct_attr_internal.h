/* CT-attribute internals shared by the modules of core/. */
#ifndef KPXCHEM_CORE_CT_ATTR_INTERNAL_H
#define KPXCHEM_CORE_CT_ATTR_INTERNAL_H

#include <stdarg.h>

#include "kpxchem/core/ct_attr.h"

/* The table of CT-attribute types (ct_attr_types.cpp): one row per stored
 * code. A row holds the public columns (CtAttrTypeInfo: value form, KPX
 * keyword and operator, key rule, atom binding) and the ones only this
 * subsystem asks. Code that treats attribute types differently reads the
 * rows instead of listing types, so a type's rules stand in one place. */
enum DbCtFragReorder {
  DbCtFragReorderNever = 0,
  DbCtFragReorderFragItems = 1,  /* when its items are fragments */
  DbCtFragReorderAlways = 2
};

struct DbCtAttrType : CtAttrTypeInfo {
  bool generic;              /* set and read through DB_CT_SET_CT_ATTR and the getters */
  int fragReorder;           /* DbCtFragReorder: what DB_CT_HAS_FRAG_REORDER counts */
  bool followsAtomRemoval;   /* a list that drops a removed atom (the others keep theirs) */
};

/* The row of a type code; a code that is not stored gets a row of type 0,
 * form CtAttrFormNone and every column 0. */
const DbCtAttrType &dbCtAttrType(int type);

/* True for the types whose value is a CtAttrList. */
inline bool dbCtAttrIsList(int type) {
  int form = dbCtAttrType(type).form;
  return form == CtAttrFormList || form == CtAttrFormPairList || form == CtAttrFormSetList;
}

/* Releases what one CT attribute owns and zeroes its value words. */
void dbCtFreeCtAttrValues(CtAttribute *attr);
/* Releases a CtAttrList with its buffers and the set nodes behind it. */
void dbCtFreeAttrList(CtAttrList *list);
/* Releases an occurrence chain. */
void dbCtFreeOccursChain(CtOccursNode *node);
/* Makes room for one more CT attribute (growth by 4, zero-filled); 1, or 0
 * with the trace "dbCtCheckCtAttrAlloc". */
int dbCtCheckCtAttrAlloc(CtTable *ct);
/* Presence mask as the OR of the types present. */
void dbCtRebuildCtAttrMask(CtTable *ct);
/* Removes attribute index (0-based) with its values; later ones move down. */
void dbCtRemoveCtAttr(CtTable *ct, int index);

/* The reader behind the CT-attribute getters: a negative idOrCode reads type
 * as a pseudo code, else attribute idOrCode, which must have that type. */
int getCtAttribute(CtTable *ct, int idOrCode, int type, va_list *args);

/* The computed pseudo codes (ring count, fragment count, smallest ring,
 * structure hash, aromatic ring count): 1 with *value, or 0 with the trace
 * "getCtAttribute" (ct_attr_computed). */
int dbCtReadComputedCtAttr(CtTable *ct, int code, int *value);

#endif
