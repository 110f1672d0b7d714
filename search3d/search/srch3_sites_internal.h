/* 3D pharmacophore search, site mapping: the 2D stage, definition
 * references, the feature-site mapping, bond paths and connectivity
 * (srch3_stage2d.cpp, srch3_feat_value.cpp, srch3_sites.cpp,
 * srch3_bond_paths.cpp, srch3_connectivity.cpp).
 *
 * A feature's definition items follow its pattern slot's current hit: they
 * are remapped only when that hit changes, and every fresh 2D search of a
 * slot forgets the mapped hits, definition-atom lists and per-site values of
 * the features, constraints and spatial constraints on it (hit numbers then
 * name other hits).
 *
 * Sites, site groups and per-reference arrays live in the query's site
 * scratch for one structure; the per-type pattern caches stay for the query.
 * A site group owns its hit set; the pattern slots of every handle borrow it
 * (hitsBorrowed) together with the group's site array.
 *
 * Site pair tables hold allowedCount squared lists, the entry of (own
 * reference, other reference) at own x allowedCount + other. */
#ifndef KPX_SEARCH3D_SEARCH_SRCH3_SITES_INTERNAL_H
#define KPX_SEARCH3D_SEARCH_SRCH3_SITES_INTERNAL_H

#include "srch3_internal.h"

/* The stages after the compilation (the 2D stage in srch3_stage2d.cpp, the
 * mapping, bond paths and connectivity in their files). The mapping and the
 * bond paths answer 1 (may match), 0 (cannot match) or -1 (failure). */
int dbSrch3Do2dSearch(Srch3Handle *handle, int slot, int maxHits);
int dbSrch3SetupFeatureMaps(Srch3Handle *handle, int rebuild);
int dbSrch3SetupBondPaths(Srch3Handle *handle);
int dbSrch3SpatialConnectivity(Srch3Handle *handle, int attributes);
/* Releases a query's site scratch, as for a query never searched. */
extern "C" void dbSrch3ResetSpatialSupport(PdPharmacophore *query);

/* ---- Sites and the site scratch ---- */
/* One site of the feature-site mapping (owned by its type's site list). */
struct Srch3SiteList;
struct Srch3Site {
  int atomCount;                 /* distinct structure atoms of the hit */
  int lowestAtom;                /* smallest 0-based atom index among them */
  int hit;                       /* 0-based 2D hit that made the site */
  unsigned char *atomMask;       /* per structure atom: 1-based pattern atom, 0 none; atomCount > 1 only */
  const double *extensionValues; /* EXTENSION distance, dihedral, angle; not owned */
  double *centre;                /* owned, or NULL */
  Srch3SiteList **pairTable;     /* owned; see the bond paths below; NULL entries allowed */
  int inUse;
  int number;                    /* creation order over all types of one mapping */
  Srch3Site *next;
};
/* A list of sites: an allowed-site list of a macro reference, or one entry of
 * a site's pair table (status unused there). */
struct Srch3SiteList {
  int status;
  int count;
  int capacity;
  Srch3Site **sites;
};
/* One 2D search made for a site type. */
struct Srch3SiteGroup {
  DbSrch2Hits *hits;       /* owned */
  DbSrch2Pattern *pattern; /* shared */
  Srch3Site **sites;       /* owned array, one per remaining hit */
  int siteCount;
  const char *key;         /* points into the member feature's name */
  Srch3SiteGroup *next;
};
/* Per-pair pattern data of a site type, kept from structure to structure. */
struct Srch3PairCache {
  int capacity;   /* 100 at first, doubled */
  int **filters;  /* site-atom filters */
  int **covers;   /* cover arrays */
};
enum { SRCH3_SITE_TYPES = 20 };
/* The query's per-structure site scratch, shared by every handle. */
struct Srch3SiteScratch {
  int *refTypes;       /* per macro reference (+1): site type, -1 none */
  int *refPartial;     /* 1: may stay unmatched */
  int *refPaired;      /* -1 none */
  int *refAssignments;
  Srch3Site *siteLists[SRCH3_SITE_TYPES];
  int siteCounts[SRCH3_SITE_TYPES];
  int requiredRefs[SRCH3_SITE_TYPES];
  int refCounts[SRCH3_SITE_TYPES];
  int *atomFlags[SRCH3_SITE_TYPES]; /* per structure atom, 1 in a site of the type */
  Srch3SiteGroup *groupHead[SRCH3_SITE_TYPES];
  Srch3SiteGroup *groupTail[SRCH3_SITE_TYPES];
  Srch3PairCache pairCache[SRCH3_SITE_TYPES];
  int siteCounter;
  int *sitePairs; /* siteCounter squared, -1 filled */
  int atomCount;
  int mappingResult;
  int lastCtId;
  /* The allowed-site list and the current site of each macro reference. */
  int allowedCount;
  Srch3SiteList *allowedSites;
  Srch3Site **currentSites;
  struct Srch3BondPathState *bondPaths; /* of the bond-path test; NULL until used */
};

/* The query's site scratch, NULL when none was made yet. */
Srch3SiteScratch *srch3SiteScratch(PdPharmacophore *query);

/* ---- Definition references and the 2D stage ---- */
int dbSrch3UpdateFeatDefRefs(Srch3Handle *handle, int feature);
int dbSrch3UpdateConstrDefRefs(Srch3Handle *handle, int constraint);
int dbSrch3GetConstrDefAtoms(Srch3Handle *handle, int constraint, int key, int *count, int **atoms);
/* Forgets the mapped hits and per-site values that name hits of slot p. */
void srch3ForgetSlotHits(Srch3Handle *handle, int p);

int dbSrch3HitSiteRejected(Srch3SiteList *allowed, Srch3PatternSlot *slot, int hit, int hitCount, int macroRef);
int dbSrch3SiteConflict(PdPharmacophore *query, int macroRef);

/* ---- Feature-site mapping (srch3_sites.cpp) ---- */
/* The answer of dbSrch3MacroSites for one reference, owned by the caller. */
struct Srch3MacroSites {
  int type;
  int refIndex;
  int siteCount;
  int *atomFlags;  /* the type's */
  int atomCount;
  Srch3Site *sites; /* the type's list */
  void *spatialGroup;
  Srch3MacroSites *next;
};

/* The type of a macro name, registering a new name; -1 once 20 types exist
 * or when memory runs out. */
int dbSrch3SiteType(const char *name);
int srch3SiteTypeCount();
/* The 2D searches the mapping made since the process started. */
long srch3SiteSearches();
/* The site scratch of a compiled query, made on first use; NULL when memory
 * runs out. */
Srch3SiteScratch *srch3SiteScratchMake(PdPharmacophore *query);
/* Releases the per-structure parts of a scratch (keepCaches 1) or all of it. */
void srch3ReleaseSiteScratch(Srch3SiteScratch *scratch, int keepCaches);
/* Adds the duplicate groups of what uses structure p (srch3_stage2d.cpp);
 * 0, or the number of the failing step. */
int srch3AddDuplicateGroups(Srch3Handle *handle, int p, DbSrch2SrchCtrl &ctrl);
// The 2D search settings both 2D passes of the 3D search start from: unique
// hit groups, charges, isotopes and stereo compared, Markush atoms expanded.
inline DbSrch2SrchCtrl srch3PatternSearchControl() {
  DbSrch2SrchCtrl ctrl{};
  ctrl.hitMode = DbSrch2HitsUniqueGroups;
  ctrl.compareCharges = 1;
  ctrl.compareIsotopes = 1;
  ctrl.stereoMode = 1;
  ctrl.markushExpansion = 2;
  return ctrl;
}


Srch3MacroSites *dbSrch3MacroSites(Srch3Handle *handle, const char *name, int ref, int search);
Srch3Site *dbSrch3SitesFromHits(CtTable *ct, const int *cover, DbSrch2Hits *hits, const int *filter, int *atomFlags,
                                const int *exclusion, int atomCount, int patternAtomCount,
                                const double *extensionValues, Srch3Handle *handle, int slot, int feature);
Srch3Site *dbSrch3MergeSites(Srch3Site *list, Srch3Site *newSites, int atomCount, int *count, Srch3Site **added);
/* Frees a list of sites with their masks, centres and pair tables. */
void srch3FreeSites(Srch3Site *list, int pairTableSize);

/* ---- Bond paths (srch3_bond_paths.cpp) ---- */
/* The bond-path summary: the search order of the references and the
 * smallest and largest bond count of each ordered pair (-1 none). */
struct Srch3BondPathSummary {
  int size;       /* references + 1 */
  int orderCount;
  int *order;     /* references, in search order */
  int *minBonds;  /* size x size */
  int *maxBonds;
};
/* Kept in the site scratch: the summary for the query, the rest per structure. */
struct Srch3BondPathState {
  Srch3BondPathSummary *summary; /* made once per query */
  int minimumPlaced;
  int depth;
  int placed;
  int **layers; /* per structure atom: bond layers from it, made on demand */
  int layerCount;
  CtTable *structure; /* the structure being tested */
};
/* Releases the per-structure parts (keepSummary 1) or all of the state. */
void srch3ReleaseBondPaths(Srch3SiteScratch *scratch, int keepSummary);
void dbSrch3PinSingleSites(Srch3SiteScratch *scratch);
/* Adds a site to a reference's allowed list once. */
void srch3AllowSite(Srch3SiteScratch *scratch, int ref, Srch3Site *site);

#endif
