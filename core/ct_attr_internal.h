/* CT-attribute internals shared by the modules of core/. */
#ifndef KPXCHEM_CORE_CT_ATTR_INTERNAL_H
#define KPXCHEM_CORE_CT_ATTR_INTERNAL_H

#include <stdarg.h>

#include "kpxchem/core/ct_attr.h"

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
