/* Molecular holograms: every connected fragment of a structure within a size
 * range is built as a small CT, numbered canonically, written as text and
 * counted in bin CRC modulo length (see ct_holo_crc.h for the CRC). */
#ifndef KPXCHEM_SCREENS_CT_HOLO_H
#define KPXCHEM_SCREENS_CT_HOLO_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Parameter words of a hologram, read at the start of each call. */
typedef struct HoloParams {
  int length;            /* number of bins, above 0 */
  int minSize;           /* fragment sizes in atoms */
  int maxSize;
  int connectionPoints;  /* 1: an X atom for every bond leaving the fragment */
  int atomTypes;         /* 0: every fragment atom written as carbon */
  int bondTypes;         /* 0: every bond single */
  int clear;             /* 1: bins zeroed first */
  int prune;             /* 1: symmetric terminal atoms grown once */
  int hydrogens;         /* 0 none, 1 all, 2 essential (with atom types only) */
  int stereo;            /* with atom types only */
  int donorAcceptor;     /* donor/acceptor encoding and Markush explosion */
} HoloParams;

/* Observer of every counted fragment form: its atoms (0-based indices into
 * the canonically numbered working copy) and the bin incremented. */
typedef void (*DbCtHoloContribFn)(int atomCount, const int *atoms, int bin);

/* 1 on success, 0 on failure (trace "DB_CT_HOLO_GENERATE"). */
KPX_API int DB_CT_HOLO_GENERATE(CtTable *ct, unsigned int *hologram, HoloParams *parameters);
/* Installs the level table of the rule cache (NULL or 0 removes it); the
 * table stays the caller's and must outlive its use. */
KPX_API void DB_CT_HOLO_RULE_CACHE(int *levelTable, int tableSize);
/* Empties the rule cache and its shortcut counters, removes the level
 * table; returns 0. */
KPX_API int DB_CT_HOLO_CACHE_REC_CLEAR(void);
/* Installs the contribution callback (NULL removes it). */
KPX_API void DB_CT_HOLO_CONTRIB_FUNC(DbCtHoloContribFn fn);

/* Prepares a CT for stereo holograms: with 3D coordinates perceives its
 * chirality and ring stereo (1); otherwise converts its chirality to N/I and
 * returns 2 with the first potential stereocentre that has no chirality
 * (1-based, in *atom), or 1 when there is none; -1 on failure. */
KPX_API int DB_CT_HOLO_PERCEIVE_CHIRALITY(CtTable *ct, int *atom);
/* Marks donor and acceptor atoms for holograms; returns the CT to use (a
 * new one the caller deletes when it differs from ct), NULL on failure. */
KPX_API CtTable *DB_CT_ENCODE_DA(CtTable *ct);

/* ---- Contributions and specific fragments ------------------------------------
 * Spreads binWeights (binCount doubles) over the atoms: every counted
 * fragment form in bin b below binCount adds binWeights[b] / n to each of its
 * n atoms (atoms of the canonically numbered working copy). unused1 and
 * unused2 are not read. *contributions: a new array of *atomCount doubles
 * (UTL_DMEM_FREE). 1, or 0 with the trace "DB_CT_HOLO_CONTRIB" and empty
 * outputs. */
KPX_API int DB_CT_HOLO_CONTRIB(CtTable *ct, HoloParams *parameters, int binCount, const double *binWeights,
                               void *unused1, void *unused2, int *atomCount, double **contributions);
/* Counts the structure's fragments against a process-wide dictionary of
 * distinct fragment texts: *occurrences (a new array, UTL_DMEM_FREE; NULL
 * when no fragment was recorded) holds the occurrences of the first
 * *entryCount entries. The caller's parameters are not changed. 1, or 0 with
 * the trace "DB_CT_HOLO_SPECIFIC". */
KPX_API int DB_CT_HOLO_SPECIFIC(CtTable *ct, int **occurrences, int *entryCount, HoloParams *parameters);
/* The dictionary's texts or CRCs and its entry count; the arrays stay the
 * dictionary's and change with the next recording. */
KPX_API int DB_CT_HOLO_SPEC_LIST(char ***texts, int *count);
KPX_API int DB_CT_HOLO_SPEC_CRCS(unsigned int **crcs, int *count);
/* Empties the dictionary. */
KPX_API int DB_CT_HOLO_SPEC_RESET(void);

#ifdef __cplusplus
}
#endif

#endif
