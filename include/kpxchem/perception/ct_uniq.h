/* Canonical numbering: renumbers the atoms of a connection table in place so
 * that tables of the same structure, query or Markush structure end in the
 * same atom order whatever order they were built in. Canonical KPX text is
 * DB_CT_UNIQ followed by the KPX writer. The table's IS=/NOT= sub-queries and
 * Markush definition parts are numbered too; child tables of a compound
 * table are not. Every run is bounded by a CPU-time limit on the calling
 * thread. Module state: one numbering at a time per process. */
#ifndef KPXCHEM_PERCEPTION_CT_UNIQ_H
#define KPXCHEM_PERCEPTION_CT_UNIQ_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the table is canonically numbered (also when it already was), 0 on
 * failure with a trace; refuses while an error is pending. A run stopped by
 * the time limit still returns 1 with the best numbering found, but the
 * table is not marked canonical (DB_CT_UNIQ_TIMEDOUT reports the stop), so a
 * later call numbers it again. */
KPX_API int DB_CT_UNIQ(CtTable *ct);
/* Quick numbering of a small plain structure (one component, at most 10
 * element atoms without attributes, at most as many bonds as atoms); any
 * other table gets the full DB_CT_UNIQ. */
KPX_API int DB_CT_UNIQ_QUICK(CtTable *ct);
/* Full numbering, also of a table already canonical; *map receives the
 * old-to-new map (atom count + 1 ints, entry i the new 0-based index of old
 * atom i, the last entry the atom count), owned by the caller (UTL_DMEM_FREE). */
KPX_API int DB_CT_UNIQ_WITH_REORDERING(CtTable *ct, int **map);

/* Below 1: returns the current base (or fixed) limit in seconds. Otherwise
 * fixes the limit of every later run to seconds and returns it. The computed
 * limit is base + (atoms / 100) * increment, at most 60, plus (atoms / 5000)
 * * 30 from 5,000 atoms; base 5 and increment 2 unless KQ_UNIQ_MINTIMEOUT
 * (at least 5) and KQ_UNIQ_TIMEOUTINC (at least 1) say otherwise (read once,
 * at the first DB_CT_UNIQ). */
KPX_API int DB_CT_UNIQ_TIMEOUT(int seconds);
/* 1 when the most recent numbering run was stopped by the limit. */
KPX_API int DB_CT_UNIQ_TIMEDOUT(void);
/* With the switch on, each relative chirality group is written with its
 * first centre as R, D or N. Returns the previous value. */
KPX_API int DB_CT_UNIQ_SET_PREF_UNIQ_RELATIVE_CHIRAL_CENTERS(int flag);

#ifdef __cplusplus
}
#endif

#endif
