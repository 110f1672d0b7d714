/* Wedge bonds of a connection table: the CT attributes WEDGE_UP, WEDGE_DOWN
 * and WEDGE_EITHER (CtCtWedgeUp, CtCtWedgeDown, CtCtWedgeEither), each a list
 * of two 1-based atoms with the stereocentre (narrow end) first, and the
 * bond's user value "WEDGE_BOND" that repeats them as "wedge", "wedgeI",
 * "dash", "dashI" or "either". */
#ifndef KPXCHEM_PERCEPTION_CT_WEDGE_H
#define KPXCHEM_PERCEPTION_CT_WEDGE_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Wedge codes; "I" means the narrow end is the bond's second atom. Two codes
 * agree when they are equal or add up to 5. */
typedef enum CtWedgeCode {
  CtWedgeCodeWedge = 1,
  CtWedgeCodeDash = 2,
  CtWedgeCodeDashI = 3,
  CtWedgeCodeWedgeI = 4,
  CtWedgeCodeEither = 6
} CtWedgeCode;

/* One wedge as read from the CT attributes. */
typedef struct CtWedgeRecord {
  int first;  /* 1-based narrow end */
  int second; /* 1-based */
  int bond;   /* 1-based bond id */
  int type;   /* CtCtWedgeUp, CtCtWedgeDown or CtCtWedgeEither */
} CtWedgeRecord;

/* Fills up to capacity records from the wedge attributes (in attribute
 * order) whose atoms are in range and bonded; with hydrogenOnly only those
 * whose first atom is a hydrogen. Returns the count (0 for a CT with fewer
 * than three bonds). */
KPX_API int DB_CT_UTL_GET_WEDGE_BONDS(CtTable *ct, CtWedgeRecord *records, int capacity, int hydrogenOnly);

/* Bond ids (1-based) and codes of the wedge attributes whose atoms are
 * bonded. When bondIds or codes is given, arrays of one slot per bond are
 * returned through them (caller frees with UTL_DMEM_FREE); count (optional)
 * receives the number of entries. With set, each such bond's "WEDGE_BOND"
 * user value is made to match. 1, or 0 when memory runs out. */
KPX_API int DB_CT_UTL_CT_WEDGE_SET_BOND_WEDGE(CtTable *ct, int **bondIds, int **codes, int *count, int set);

/* Wedges for the chirality values (N, I or U) of the CT: existing wedges
 * are brought in line with the values, centres without agreeing wedges get
 * new ones (appended, with their "WEDGE_BOND" texts), disagreeing wedges on
 * a chosen bond are flipped. A CT without 2D coordinates is laid out first
 * and keeps the coordinates. 1 (also for fewer than three bonds), or 0. */
KPX_API int DB_CT_UTL_SET_WEDGE_BONDS(CtTable *ct);

/* Up and down wedges exchanged (the mirror image); either-wedges and the
 * bonds' user values are left alone. */
KPX_API void DB_CT_UTL_FLIP_WEDGE_BONDS(CtTable *ct);
/* The same for the up and down wedges whose narrow end is atom (1-based). */
KPX_API void DB_CT_UTL_FLIP_WEDGE_BONDS_FOR_CHIRAL_CENTER(CtTable *ct, int atom);

/* 1 when length is 2 and ids are two bonded atoms of the CT, else 0. */
KPX_API int DB_CT_UTL_CHECK_WEDGE_BOND_IDS(CtTable *ct, const int *ids, int length);
/* Stores each bonded pair of ids (1-based atoms, length entries) as a wedge
 * attribute of the given type. A length other than 2 needs listFlag, and an
 * odd length is refused. The pairs are copied: the caller keeps ids. 1 when
 * every pair was stored (also for length 0 or less), 0 when a pair was not
 * bonded or in range (the others are stored all the same), the length was
 * refused or storing failed. */
KPX_API int DB_CT_UTL_CHECK_WEDGE_BOND_IDS_AND_SET(CtTable *ct, int type, const int *ids, int length, int listFlag);

#ifdef __cplusplus
}
#endif

#endif
