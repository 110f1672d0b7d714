/* 3D hit identifiers, feature names, serial numbers and fragment attributes.
 *
 * A CT hit by a 3D search carries the user value "HIT_3D" (or "HIT_3D_<n>"):
 * per query feature the 1-based atoms that matched it, as in
 * "f1=4,(5,6,7);f2=0;f3=f1". "3dFeatureNames" lists the feature names, each
 * followed by a comma; "RegSerial" and "KpxSerials" hold the serial of the
 * record and of each fragment. */
#ifndef KPXCHEM_CORE_CT_HIT3D_H
#define KPXCHEM_CORE_CT_HIT3D_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One item of a hit-identifier text. groupSizes ends with a 0 entry. */
typedef struct Hit3dItem {
  char *name;    /* NULL: unnamed */
  int reference; /* 0-based earlier item this one stands for, -1: own body */
  int *ids;      /* 1-based atoms in text order */
  int idCount;
  int idCapacity;
  int *groupSizes; /* ids per group, in order */
  int groupCount;
  int groupCapacity;
} Hit3dItem;

/* *items receives the module array of the last parse (valid until the
 * next). 1, or 0 when memory runs out. */
KPX_API int DB_CT_PARSE_HIT_3D(const char *text, int *count, Hit3dItem **items);
/* The text in a module buffer valid until the next call; NULL when it
 * cannot grow. A negative count gives "", 0 gives "0". */
KPX_API const char *DB_CT_HIT_3D_STRING(int count, const Hit3dItem *items);
/* The attribute name used by the next GET, SET or CONVERT call only (copied). */
KPX_API void DB_CT_UTL_SET_3DHIT_NAME(const char *name);
KPX_API int DB_CT_UTL_GET_3DHITIDS(CtTable *ct, int *count, Hit3dItem **items);
KPX_API int DB_CT_UTL_SET_3DHITIDS(CtTable *ct, int count, const Hit3dItem *items);
/* map[a - 1] is the new 0-based position of old atom a. */
KPX_API int DB_CT_UTL_CONVERT_3DHITIDS(CtTable *ct, const int *map, int *count, Hit3dItem **items);
KPX_API int DB_CT_UTL_SET_CONVERT_3DHIT_FLAG(int flag);
KPX_API int DB_CT_UTL_SET_FEATNAMES(CtTable *ct, const char *names);
/* A new copy (UTL_DMEM_FREE) of the 1-based n-th name, or NULL. */
KPX_API char *DB_CT_UTL_GET_A_FEATNAME(CtTable *ct, int n);

KPX_API int DB_CT_UTL_SET_REGSERIAL(CtTable *ct, int serial);
KPX_API void DB_CT_UTL_CLEAR_REGSERIAL(CtTable *ct);
KPX_API int DB_CT_UTL_GET_REGSERIAL(CtTable *ct, int *serial);
KPX_API int DB_CT_UTL_SET_KPXSERIALS(CtTable *ct, const int *serials, int count);
KPX_API void DB_CT_UTL_CLEAR_KPXSERIALS(CtTable *ct);
/* *serials: a new array (UTL_DMEM_FREE). */
KPX_API int DB_CT_UTL_GET_KPXSERIALS(CtTable *ct, int **serials, int *count);
KPX_API int DB_CT_UTL_KPXSERIAL_TO_FRAG_INDEX(CtTable *ct, int serial);
/* Copies the 3D points and hit identifiers of frag, a processed copy of the
 * 1-based fragment k of ct, back into ct. A k above the fragment count or a
 * copy running past the end of ct is refused (0, nothing changed). */
KPX_API int DB_CT_UTL_REPLACE_FRAG_ATTRS(CtTable *ct, CtTable *frag, int k);

#ifdef __cplusplus
}
#endif

#endif
