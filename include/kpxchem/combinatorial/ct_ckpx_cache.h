/* The search cache of combinatorial (CKPX) structures: the caller's status
 * record of a combinatorial search and the per-search cache the 2D search
 * makes, asks and releases through it.
 *
 * A CKPX structure's Markush-reference atoms are its sites; each site's
 * choices are the parts of its definition. Every assignment of a current
 * choice (0 = none, 1..count) to each site has one combination index: with
 * the sites sorted by name, the sum of current x weight, where a site's
 * weight is the product of (count + 2) over the sites before it. The cache
 * keeps one bit per combination index (excluded or finished) and, per site,
 * the choices named by exclusions.
 *
 * Bit sets are arrays of 32-bit words, most significant bit first: bit n is
 * 0x80000000 >> (n % 32) of word n / 32. Site masks are bit sets of
 * siteCount bits (site i = bit i), so any number of sites is represented;
 * the combination bit set holds only the words that recording touched.
 *
 * Frozen layout: the combinatorial search resumes running 2D searches through
 * these records, and callers address the status record by word, so the
 * layout must not change. */
#ifndef KPXCHEM_COMBINATORIAL_CT_CKPX_CACHE_H
#define KPXCHEM_COMBINATORIAL_CT_CKPX_CACHE_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/search2d/srch2_pattern.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CkpxSearchCache CkpxSearchCache;
typedef struct CkpxSiteEntry CkpxSiteEntry;
typedef struct CkpxExclusionEntry CkpxExclusionEntry;
typedef struct CkpxExclusionGroup CkpxExclusionGroup;
typedef struct CkpxExclusionPattern CkpxExclusionPattern;
typedef struct DbSrch2CkpxStatus DbSrch2CkpxStatus;

/* One site of the cache. */
struct CkpxSiteEntry {
  CtAtom *atom;                /* the Markush-reference atom, borrowed */
  const char *name;            /* the atom's Markush name, borrowed */
  int current;                 /* current choice: 0 none, 1..count */
  int count;                   /* choices = parts of the site's definition */
  int excludedAloneCount;      /* choices excluded by one-site exclusions */
  int words;                   /* words of a choice bit set: ceil(count / 32), at least 1 */
  long long weight;            /* mixed-radix weight of the combination index */
  int mentionedCount;          /* choices DB_CT_CKPX_ADD_EXCL has set in mentioned */
  unsigned int *mentioned;     /* owned: choices named by some exclusion (choice c = bit c - 1) */
  unsigned int *excludedAlone; /* owned: choices excluded whatever the other sites hold */
  int reagentMapSize;          /* entries of choiceByReagent */
  int *choiceByReagent;        /* owned: per reagent index its choice, 0 none */
  int *reagentByChoice;        /* owned, count + 1 entries: per choice its reagent index */
};

/* One item of an exclusion: a site and the choices it excludes. */
struct CkpxExclusionEntry {
  int site;           /* index into the sorted sites */
  unsigned int *bits; /* owned, the site's words words (choice c = bit c - 1) */
};

/* One EXCLUSION value: the products whose choice at each entry's site is
 * among that entry's choices. */
struct CkpxExclusionGroup {
  int entryCount;
  CkpxExclusionEntry *entries; /* owned */
  unsigned int *siteMask;      /* owned site mask of the entries' sites */
};

/* A distinct site set of the partial combinations recorded so far. */
struct CkpxExclusionPattern {
  unsigned int *siteMask; /* owned */
  int siteCount;          /* sites in the mask */
  CkpxExclusionPattern *next;
};

/* The per-search cache of one combinatorial structure. */
struct CkpxSearchCache {
  CtTable *ckpx; /* borrowed */
  int siteCount;
  CkpxSiteEntry *sites;  /* owned, sorted by name */
  int sitesExpanded;     /* sites the 2D search has expanded at present */
  unsigned int *setMask; /* owned: sites with a current choice at the last snapshot */
  int maskWords;         /* words of a site mask: ceil(siteCount / 32), at least 1 */
  int productCount;      /* product of the sites' choice counts */
  int excludedCount;     /* products counted as excluded; 0: no exclusion was defined */
  long long comboTotal;  /* product of (count + 2): the number of combination indexes */
  /* One bit per combination index, kept only for the words touched: an
   * open-addressed table of comboWords slots, slot k holding word
   * comboKeys[k] - 1 of the bit set in comboBits[k] (key 0: empty). A word
   * not held reads 0. */
  unsigned int *comboBits; /* owned */
  long long *comboKeys;    /* owned */
  long long comboWords;    /* slots: 0 or a power of 2 */
  long long comboUsed;     /* slots holding a word */
  int *snapshot;           /* owned: each site's current choice at the last snapshot */
  int groupCount;
  CkpxExclusionGroup *groups;     /* owned */
  CkpxExclusionPattern *patterns; /* owned list */
  CkpxExclusionPattern *patternsTail;
  DbSrch2CkpxStatus *status; /* borrowed */
  int partialsEvaluated;
  int pass1Hits;
  int searched;
  int hits;
  int reagentIndexed; /* 1: every choice of every site carries a reagent index */
};

/* The caller's status record of a combinatorial search. */
struct DbSrch2CkpxStatus {
  int word0;
  int verbose; /* word 1: start line and progress every 30 s; 0: first progress after an hour */
  int words2to9[8];
  CtTable *productParent;         /* word 10: made the parent of every expanded product */
  CkpxSearchCache *cache;         /* word 11: the running search's cache */
  DbSrch2Pattern *productPattern; /* word 12: checks complete products, or NULL */
};

/* The cache of one search of structure, or NULL when it has no classified
 * Markush reference or full search support is refused (the reasons are
 * printed); NULL with an error pending when memory runs out. The third
 * argument is not read. Free with DB_CT_CKPX_CLEAR_CACHE and then the record
 * (UTL_DMEM_FREE). */
KPX_API CkpxSearchCache *DB_CT_CKPX_INIT_CACHE(CtTable *structure, DbSrch2CkpxStatus *status, CtTable *patternCt);
/* Frees what the cache holds (not the record); NULL accepted. */
KPX_API void DB_CT_CKPX_CLEAR_CACHE(CkpxSearchCache *cache);
/* The site of that name (byte-wise): 1 with *site and its 0-based *index,
 * else 0 with NULL and -1. */
KPX_API int DB_CT_CKPX_CACHE_INFO(CkpxSearchCache *cache, const char *name, CkpxSiteEntry **site, int *index);
/* Sets the site's current choice when 0 <= choice <= count; else prints
 * "Cannot set current choice = %d for Mark:%s\n". NULL accepted. */
KPX_API void DB_CT_CKPX_RECORD(CkpxSiteEntry *site, int choice);
/* The first choice named by an exclusion, -1 none; *alone its excluded-alone
 * bit. */
KPX_API int DB_CT_CKPX_FIRST_EXCL(CkpxSiteEntry *site, int *alone);
/* The next such choice after previous, -1 none. */
KPX_API int DB_CT_CKPX_NEXT_EXCL(CkpxSiteEntry *site, int previous, int *alone);
/* The bit of the current combination: 1 recorded before, else 0. Records
 * nothing. */
KPX_API int DB_CT_CKPX_IS_DUP(CkpxSearchCache *cache);
/* Records the current, possibly partial, combination. 1, or 0 with an error
 * pending when memory runs out; NULL accepted (1). */
KPX_API int DB_CT_CKPX_ADD_EXCL(CkpxSearchCache *cache);
/* 1 when exclusions were defined and the current, possibly partial,
 * combination falls under a recorded one, else 0. */
KPX_API int DB_CT_CKPX_SKIP_CHOICE(CkpxSearchCache *cache);

#ifdef __cplusplus
}
#endif

#endif
