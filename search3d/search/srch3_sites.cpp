// The feature-site mapping: every macro reference of a query is mapped onto
// the structure's sites of its kind by the 2D searches of its members; sites
// found twice are merged, and a structure with fewer sites of a kind than
// required references of that kind is rejected.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "rarozoduz_cxx.h"
#include "srch3_geometry_internal.h"
#include "srch3_sites_internal.h"

namespace {

// Finds where a structure offers the kinds of place a query's macro references ask for, and
// rejects it when a kind has too few. dbSrch3SetupFeatureMaps counts the references of each type
// and calls dbSrch3MacroSites for each; that runs one 2D search per member pattern, or reuses the
// hits an earlier reference of the type left. dbSrch3SitesFromHits turns hits into sites and
// dbSrch3MergeSites adds the new ones to the type's list. The query's scratch owns lists, groups
// and hit sets, while pattern slots only borrow the hits. A shortage of memory stays pending
// throughout and ends the mapping as a failure, not as a rejection.
constexpr UtlAllocSource kSitesAlloc = {"SRCH3", "SEARCH", "ERROR"};
const char *const kBuiltinTypes[] = {"POSITIVE_N",    "NEGATIVE_CENTER", "HYDROPHOBIC",  "DONOR_ATOM",
                                     "ACCEPTOR_ATOM", "DONOR_SITE",      "ACCEPTOR_SITE"};
constexpr int kBuiltinCount = 7;
constexpr int kHydrophobic = 2;

// State shared by all queries of the process, so the counters are meaningful only within the
// mapping that is running.
struct SiteModule {
  std::vector<std::string> extraNames;  // types 7 on, for the process
  int siteCounter = 0;                  // sites made since the mapping started
  // Place of the current member pattern within its type. It indexes the type's pair cache and
  // restarts at 0 when a type without a list is begun.
  int pairNumber = 0;
  long searches = 0;  // 2D searches made since the process started
  // One control serves every site pattern compiled here, so whatever is added for one pattern must
  // be taken out again.
  DbSrch2SrchCtrl ctrl;
  bool ctrlMade = false;
};
UtlLifelong<SiteModule> gSites;
char gTraceName[48];

// The mapping passes over what fails on one hit or site, but a shortage of
// memory stays pending: the site it cost would be a hit lost without a
// sign, so the search fails instead.
bool shortOfMemory() { return UTL_ERROR_IS("OUT_OF_MEMORY") != 0; }
// Clears a tolerated error but leaves a shortage of memory pending for the callers that test it.
void forgetFailure() {
  if (!shortOfMemory()) UTL_ERROR_CLEAR();
}

// Hands the list back unchanged, so the sites of earlier members survive a failed search. The step
// number tells which stage failed.
Srch3Site *traceFail(Srch3Site *list, int step) {
  std::snprintf(gTraceName, sizeof gTraceName, "spatialDo2dSearch (%d)", step);
  UTL_ERROR_ADD_TRACE(gTraceName);
  return list;
}

DbSrch2SrchCtrl &siteControl() {
  SiteModule &m = gSites.object;
  if (!m.ctrlMade) {
    m.ctrl = srch3PatternSearchControl();
    m.ctrl.markCovered = 1;
    m.ctrl.namedGroups = 1;
    m.ctrlMade = true;
  }
  return m.ctrl;
}

// pairTableSize must be the size the table was made with, the square of allowedCount.
// extensionValues is not freed, because it points into the query's feature geometry.
void freeSite(Srch3Site *site, int pairTableSize) {
  SRCH3_FREE(site->atomMask);
  SRCH3_FREE(site->centre);
  if (site->pairTable != nullptr) {
    for (int i = 0; i < pairTableSize; ++i)
      if (site->pairTable[i] != nullptr) {
        SRCH3_FREE(site->pairTable[i]->sites);
        SRCH3_FREE(site->pairTable[i]);
      }
    SRCH3_FREE(site->pairTable);
  }
  SRCH3_FREE(site);
}

// Frees the array of site pointers but not the sites, which belong to the type's list, and leaves
// the pattern open. The push and pop keep an error already pending from being disturbed by the
// release.
void freeGroups(Srch3SiteGroup *group) {
  while (group != nullptr) {
    Srch3SiteGroup *next = group->next;
    UTL_ERROR_PUSH();
    DB_SRCH2_FREE_HITS(group->hits);
    UTL_ERROR_POP();
    SRCH3_FREE(group->sites);
    SRCH3_FREE(group);
    group = next;
  }
}

double centreDistance(const double *a, const double *b) {
  double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Counts atoms present in both masks, whichever pattern atom each mask records for them.
int sharedAtoms(const unsigned char *a, const unsigned char *b, int n) {
  int shared = 0;
  for (int i = 0; i < n; ++i)
    if (a[i] != 0 && b[i] != 0) ++shared;
  return shared;
}

// 1 when site n repeats site e (the same place found twice).
bool isDuplicate(const Srch3Site *e, const Srch3Site *n, int atomCount) {
  // Needs no coordinates. A single-atom site has no mask, so equal counts and equal lowest atoms
  // settle it.
  if (e->atomCount == n->atomCount && e->lowestAtom == n->lowestAtom && e->extensionValues == nullptr &&
      n->extensionValues == nullptr) {
    if (e->atomMask == nullptr && n->atomMask == nullptr) return true;
    // The masks hold pattern atom numbers, not just flags, so equal bytes mean the same atoms
    // matched in the same roles. The same atoms matched in another order fail here and are caught
    // by their common centre below.
    if (e->atomMask != nullptr && n->atomMask != nullptr &&
        std::memcmp(e->atomMask, n->atomMask, static_cast<size_t>(atomCount)) == 0)
      return true;
  }
  if (e->centre != nullptr && n->centre != nullptr) {
    // Without extension values, centres 0.3 apart are one site and centres 0.6 apart are two.
    if (centreDistance(e->centre, n->centre) > 0.5) return false;
    const double *x = e->extensionValues, *y = n->extensionValues;
    if (x == nullptr && y == nullptr) return true;
    // Extension sites must also agree in the three values that start at the distance, within 0.1,
    // 1.0 and 1.0, and share at least two atoms. Close points built from different atoms stay
    // separate.
    return x != nullptr && y != nullptr && std::fabs(x[0] - y[0]) < 0.1 && std::fabs(x[1] - y[1]) < 1.0 &&
           std::fabs(x[2] - y[2]) < 1.0 && e->atomMask != nullptr && n->atomMask != nullptr &&
           sharedAtoms(e->atomMask, n->atomMask, atomCount) >= 2;
  }
  // An extension site whose point could not be placed adds nothing.
  if (n->extensionValues != nullptr && n->centre == nullptr) {
    forgetFailure();
    return true;
  }
  return false;
}

const Srch3Site *findDuplicate(const Srch3Site *list, const Srch3Site *site, int atomCount) {
  for (const Srch3Site *e = list; e != nullptr; e = e->next)
    if (isDuplicate(e, site, atomCount)) return e;
  return nullptr;
}

int listLength(const Srch3Site *list) {
  int n = 0;
  for (; list != nullptr; list = list->next) ++n;
  return n;
}

// The OR feature that stands for reference ref; -1 none.
int orFeatureOf(const PdPharmacophore *query, int ref) {
  for (int f = 0; f < query->features.count; ++f)
    if (query->features.records[f].type == PdFeatureOr && query->features.records[f].macroRef == ref) return f;
  return -1;
}

// Computes the feature's value at every hit of its slot, as the recursion
// will ask for them, and leaves no hit current.
void valuesForHits(Srch3Handle *handle, int slot, int feature, int hitCount) {
  Srch3PatternSlot &s = handle->patternSlots[slot];
  Srch3FeatureStatus &status = handle->featureStatus[feature];
  for (int h = 0; h < hitCount; ++h) {
    s.currentHit = h;
    status.currentCandidate = h;
    if (!dbSrch3UpdateFeatValue(handle, feature)) forgetFailure();
  }
  // Without this the last hit would look current and already refreshed to the code that runs next.
  s.currentHit = -1;
  status.currentCandidate = -1;
  status.refreshedHit = -1;
}

// A mismatch is only reported on stderr; the mapping goes on.
void reportHitCount(const PdFeature &feat, int hits, int sites) {
  if (hits != sites)
    std::fprintf(stderr, "ERROR different hitcnt for %s = %d  max = %d \n", feat.name ? feat.name : "", hits, sites);
}

// Lets the slot use a hit set of the scratch, dropping one it owned.
void borrowHits(Srch3PatternSlot &slot, DbSrch2Hits *hits) {
  // The address test keeps the slot from freeing the very set it is about to borrow.
  if (!slot.hitsBorrowed && slot.hits != nullptr && slot.hits != hits) {
    UTL_ERROR_PUSH();
    DB_SRCH2_FREE_HITS(slot.hits);
    UTL_ERROR_POP();
  }
  slot.hits = hits;
  slot.hitsBorrowed = 1;
  slot.currentHit = -1;
  // The memo and the site records describe the previous hits, so they go with them; the caller
  // sets new records if it has any.
  SRCH3_FREE(slot.siteMemo);
  slot.siteMemo = nullptr;
  slot.siteRecords = nullptr;
  slot.siteRecordCount = 0;
}

bool growCache(Srch3PairCache &cache, int pair) {
  if (pair < cache.capacity) return true;
  // Doubles from 100 until the index fits: pair 250 takes 100 to 200 to 400. Both new arrays are
  // allocated before the old ones are touched, so a failure leaves the cache usable.
  int capacity = cache.capacity == 0 ? 100 : cache.capacity;
  while (pair >= capacity) capacity *= 2;
  int **filters = SRCH3_ALLOC(capacity, int *);
  int **covers = SRCH3_ALLOC(capacity, int *);
  if (filters == nullptr || covers == nullptr) {
    SRCH3_FREE(filters);
    SRCH3_FREE(covers);
    return false;
  }
  for (int i = 0; i < cache.capacity; ++i) {
    filters[i] = cache.filters[i];
    covers[i] = cache.covers[i];
  }
  SRCH3_FREE(cache.filters);
  SRCH3_FREE(cache.covers);
  cache.filters = filters;
  cache.covers = covers;
  cache.capacity = capacity;
  return true;
}

// A pattern atom without the attribute reads as 0, that is as uncovered.
int patternAtomCovered(CtTable *ct, int atom) {
  int value = 0;
  if (!DB_CT_GET_ANY_ATOM_ATTR(ct, atom, CtAtomCovered, &value)) {
    UTL_ERROR_CLEAR();
    return 0;
  }
  return value;
}

// Compiles the pattern of slot s and makes its site-atom filter and cover
// array; 0 or the number of the failing step.
int compileSitePattern(Srch3Handle *handle, int s, int f, CtTable *patternCt, int **filterOut, int **coverOut) {
  PdPharmacophore *query = handle->pharmacophore;
  Srch3PatternSlot &slot = handle->patternSlots[s];
  DbSrch2SrchCtrl &ctrl = siteControl();
  int step = srch3AddDuplicateGroups(handle, s, ctrl);
  // Steps 3 to 6 belong to this method and the other numbers to spatialDo2dSearch, so a traced
  // number points to one stage.
  if (step != 0) step = 3;
  if (step == 0) {
    ctrl.maxHits = 0;
    if (!DB_SRCH2_OPEN_PATTERN(patternCt, &ctrl, &slot.pattern)) {
      slot.pattern = nullptr;
      step = 4;
    }
  }
  // The duplicate groups leave the shared control even after a failure, or they would enter the
  // next pattern. The push and pop save the error of a failed open.
  UTL_ERROR_PUSH();
  int dropped = DB_SRCH2_FREE_SPECIFIC_DUPS(&ctrl);
  UTL_ERROR_POP();
  if (step == 0 && !dropped) step = 5;
  if (step != 0) return step;
  slot.atomCount = patternCt->atomCount;
  // Offering the pattern to the query lets later handles reuse it, and heldByQuery then keeps a
  // handle from closing it.
  if (query->compiledPatterns != nullptr && query->compiledPatterns[s] == nullptr)
    query->compiledPatterns[s] = slot.pattern;
  int n = patternCt->atomCount;
  int *filter = SRCH3_ALLOC(n + 1, int);
  int *cover = SRCH3_ALLOC(n + 1, int);
  if (filter == nullptr || cover == nullptr) {
    SRCH3_FREE(filter);
    SRCH3_FREE(cover);
    return 6;
  }
  const PdFeature &feat = query->features.records[f];
  bool atomItems = false;
  for (int i = 0; i < feat.itemCount; ++i)
    if (feat.items[i].kind == PdRefAtom && feat.items[i].id >= 1 && feat.items[i].id <= n) {
      // Non-zero marks a pattern atom that defines the site: if the second item refers to atom 4,
      // filter[3] becomes 2. Entries left at 0 are skipped when hits become sites.
      filter[feat.items[i].id - 1] = i + 1;
      atomItems = true;
    }
  int uncovered = 0;
  for (int a = 1; a <= n; ++a)
    if (patternAtomCovered(patternCt, a) == 0) {
      cover[a - 1] = -1;
      ++uncovered;
    }
  // With no atom items the uncovered atoms define the site. In a five-atom pattern with atoms 4
  // and 5 covered, cover and filter are both -1, -1, -1, 0, 0; if all five are covered, each
  // filter entry is 1.
  if (!atomItems)
    for (int a = 0; a < n; ++a) filter[a] = uncovered == 0 ? 1 : cover[a];
  if (uncovered == 0) {
    // A null cover tells the later steps that this pattern marks no structure atoms.
    SRCH3_FREE(cover);
    cover = nullptr;
  }
  *filterOut = filter;
  *coverOut = cover;
  return 0;
}

void outOfRange(int pair, int type) {
  std::fprintf(stderr, "macrotype %d out of range: %d  max: %d \n", pair, type, static_cast<int>(SRCH3_SITE_TYPES));
}

}  // namespace

long srch3SiteSearches() { return gSites.object.searches; }

int srch3SiteTypeCount() { return kBuiltinCount + static_cast<int>(gSites.object.extraNames.size()); }

// Returns the number of a site type, 0 to 6 for the built-in names and 7 on for others, which are
// registered when first asked for. Numbers stay valid for the life of the process. Null names, a
// full table and a shortage of memory give -1. The comparison is case-sensitive.
int dbSrch3SiteType(const char *name) {
  if (name == nullptr) return -1;
  for (int t = 0; t < kBuiltinCount; ++t)
    if (std::strcmp(kBuiltinTypes[t], name) == 0) return t;
  std::vector<std::string> &extra = gSites.object.extraNames;
  for (size_t i = 0; i < extra.size(); ++i)
    if (extra[i] == name) return kBuiltinCount + static_cast<int>(i);
  if (srch3SiteTypeCount() >= SRCH3_SITE_TYPES) return -1;
  bool added = utlGuardAlloc(
      "dbSrch3SiteType", false,
      [&] {
        // The first added name makes the size 1, so the return below yields 7 + 1 - 1 = 7.
        if (extra.capacity() == 0) extra.reserve(20);
        extra.emplace_back(name);
        return true;
      },
      kSitesAlloc);
  if (!added) return -1;
  return kBuiltinCount + static_cast<int>(extra.size()) - 1;
}

// Makes the scratch on first use. It hangs on the work area, and releaseWork frees it with that.
Srch3SiteScratch *srch3SiteScratchMake(PdPharmacophore *query) {
  // The compilation made the work area.
  Srch3Work *work = static_cast<Srch3Work *>(query->search3dWork);
  if (work == nullptr) return nullptr;
  if (work->siteScratch == nullptr) work->siteScratch = SRCH3_ALLOC(1, Srch3SiteScratch);
  return work->siteScratch;
}

// Pass 0 for a list whose sites never received pair tables, such as one fresh from
// dbSrch3SitesFromHits.
void srch3FreeSites(Srch3Site *list, int pairTableSize) {
  while (list != nullptr) {
    Srch3Site *next = list->next;
    freeSite(list, pairTableSize);
    list = next;
  }
}

// Empties the scratch but does not free the struct itself. A non-zero keepCaches spares the
// filters and covers, which depend on the query's patterns and so serve the next structure too.
void srch3ReleaseSiteScratch(Srch3SiteScratch *scratch, int keepCaches) {
  if (scratch == nullptr) return;
  // Taken before anything else because allowedCount is set to 0 further down, and the sites' pair
  // tables could then not be walked.
  int pairTableSize = scratch->allowedCount > 0 ? scratch->allowedCount * scratch->allowedCount : 0;
  srch3ReleaseBondPaths(scratch, keepCaches);
  SRCH3_FREE(scratch->sitePairs);
  scratch->sitePairs = nullptr;
  for (int t = 0; t < SRCH3_SITE_TYPES; ++t) {
    srch3FreeSites(scratch->siteLists[t], pairTableSize);
    scratch->siteLists[t] = nullptr;
    SRCH3_FREE(scratch->atomFlags[t]);
    scratch->atomFlags[t] = nullptr;
    freeGroups(scratch->groupHead[t]);
    scratch->groupHead[t] = scratch->groupTail[t] = nullptr;
    scratch->siteCounts[t] = scratch->requiredRefs[t] = scratch->refCounts[t] = 0;
    if (!keepCaches) {
      Srch3PairCache &cache = scratch->pairCache[t];
      for (int k = 0; k < cache.capacity; ++k) {
        SRCH3_FREE(cache.filters[k]);
        SRCH3_FREE(cache.covers[k]);
      }
      SRCH3_FREE(cache.filters);
      SRCH3_FREE(cache.covers);
      cache = Srch3PairCache{};
    }
  }
  SRCH3_FREE(scratch->refTypes);
  SRCH3_FREE(scratch->refPartial);
  SRCH3_FREE(scratch->refPaired);
  SRCH3_FREE(scratch->refAssignments);
  scratch->refTypes = scratch->refPartial = scratch->refPaired = scratch->refAssignments = nullptr;
  if (scratch->allowedSites != nullptr)
    for (int r = 0; r < scratch->allowedCount; ++r) SRCH3_FREE(scratch->allowedSites[r].sites);
  SRCH3_FREE(scratch->allowedSites);
  scratch->allowedSites = nullptr;
  SRCH3_FREE(scratch->currentSites);
  scratch->currentSites = nullptr;
  scratch->allowedCount = 0;
  scratch->siteCounter = 0;
  scratch->atomCount = 0;
  scratch->mappingResult = 0;
  scratch->lastCtId = 0;
}

// Appends copies of those new sites that the list does not hold yet and returns the list head.
// With a non-null added only the first new site is considered, and its copy, or null for a
// duplicate, comes back through it. Passing no new sites simply counts the list. On a shortage the
// list so far is returned with the error pending.
Srch3Site *dbSrch3MergeSites(Srch3Site *list, Srch3Site *newSites, int atomCount, int *count, Srch3Site **added) {
  if (added != nullptr) *added = nullptr;
  if (newSites == nullptr) {
    if (count != nullptr) *count = listLength(list);
    return list;
  }
  for (Srch3Site *n = newSites; n != nullptr; n = added != nullptr ? nullptr : n->next) {
    // The test runs against the growing list, so repeats within the new chain are dropped as well.
    if (findDuplicate(list, n, atomCount) != nullptr) continue;
    Srch3Site *copy = SRCH3_ALLOC(1, Srch3Site);
    unsigned char *mask = nullptr;
    if (copy != nullptr && n->atomMask != nullptr) {
      // The mask is duplicated, whereas the centre moves to the copy. The caller can therefore
      // free the original chain without harming the list.
      mask = SRCH3_ALLOC(atomCount, unsigned char);
      if (mask != nullptr) std::memcpy(mask, n->atomMask, static_cast<size_t>(atomCount));
    }
    if (copy == nullptr || (n->atomMask != nullptr && mask == nullptr)) {
      SRCH3_FREE(copy);
      utlAllocFailed("dbSrch3MergeSites", kSitesAlloc);
      break;
    }
    *copy = *n;
    copy->atomMask = mask;
    copy->centre = n->centre;  // taken over
    n->centre = nullptr;
    // A copy starts without a pair table and unused; its number becomes its row and column in the
    // scratch's sitePairs table.
    copy->pairTable = nullptr;
    copy->inUse = 0;
    copy->number = gSites.object.siteCounter++;
    copy->next = nullptr;
    if (list == nullptr) {
      list = copy;
    } else {
      // Appending at the tail keeps earlier sites in their order.
      Srch3Site *tail = list;
      while (tail->next != nullptr) tail = tail->next;
      tail->next = copy;
    }
    if (added != nullptr) *added = copy;
  }
  if (count != nullptr) *count = listLength(list);
  return list;
}

// Builds one site per usable hit, in hit order, and returns a chain the caller must free. On the
// way it flags the atoms used and may mark structure atoms as covered. A hit without any filtered
// atom, or with an excluded one, gives no site, so site and hit numbers can differ; site->hit
// keeps the link.
Srch3Site *dbSrch3SitesFromHits(CtTable *ct, const int *cover, DbSrch2Hits *hits, const int *filter, int *atomFlags,
                                const int *exclusion, int atomCount, int patternAtomCount,
                                const double *extensionValues, Srch3Handle *handle, int slot, int feature) {
  int hitCount = DB_SRCH2_GET_HIT_COUNT(hits);
  Srch3Site *head = nullptr, *tail = nullptr;
  unsigned char *mask = nullptr;
  int *mapped = nullptr, capacity = 0;
  bool shortage = false;  // the sites end here, the shortage pending
  for (int h = 0; h < hitCount && !shortage; ++h) {
    // The mask is reused from hit to hit until a site with several atoms keeps it; only then is a
    // new one needed.
    if (mask == nullptr) mask = SRCH3_ALLOC(atomCount > 0 ? atomCount : 1, unsigned char);
    if (mask == nullptr) break;
    int lowest = atomCount, count = 0;
    bool excluded = false;
    for (int p = 1; p <= patternAtomCount && !shortage; ++p) {
      if (filter != nullptr && filter[p - 1] == 0) continue;
      int n = 0;
      if (!DB_SRCH3_GET_ATOM_MAPPING(hits, p, h, &mapped, &capacity, &n)) {
        // A failed mapping of one pattern atom is passed over, but a shortage stops the whole run
        // so that no partial site is mistaken for a full one.
        forgetFailure();
        shortage = shortOfMemory();
        continue;
      }
      if (n < 1 || n > atomCount - 1) continue;
      for (int k = 0; k < n; ++k) {
        // Structure atoms count from 0 from here on: mapped atom 5 becomes index 4, in the mask,
        // the flags and lowestAtom alike.
        int a = mapped[k] - 1;
        if (a < 0 || a >= atomCount) {
          std::fprintf(stderr, "Failed with qryIdx = %d hitIdx = %d hitAtomidx = %d numAtoms: %d\n", p, h, k,
                       atomCount);
          continue;
        }
        // One atom already flagged rejects the whole hit. For hydrophobic sites the exclusion
        // array is atomFlags itself, so sites accepted earlier in this same loop exclude later
        // hits that overlap them.
        if (filter != nullptr && exclusion != nullptr && exclusion[a] != 0) excluded = true;
        if (a < lowest) lowest = a;
        if (mask[a] == 0) {
          // Stores the pattern atom number. The first pattern atom to reach a structure atom keeps
          // it, so count is the number of distinct atoms.
          mask[a] = static_cast<unsigned char>(p);
          ++count;
        }
      }
    }
    if (shortage) break;
    if (excluded || count == 0) {
      // The mask must be blank for the next hit, or atoms of this dropped one would leak into its
      // site.
      std::memset(mask, 0, static_cast<size_t>(atomCount));
      continue;
    }
    for (int a = 0; a < atomCount; ++a) {
      if (mask[a] == 0) continue;
      atomFlags[a] = 1;
      // A structure atom is marked covered only if it was matched by a pattern atom that the
      // pattern leaves uncovered.
      if (cover != nullptr && cover[mask[a] - 1] != 0 && !DB_CT_SET_ANY_ATOM_ATTR(ct, a + 1, CtAtomCovered, 1))
        forgetFailure();
    }
    Srch3Site *site = SRCH3_ALLOC(1, Srch3Site);
    if (site == nullptr) break;
    site->atomCount = count;
    site->lowestAtom = lowest;
    site->hit = h;
    site->extensionValues = extensionValues;
    if (extensionValues != nullptr) {
      Srch3PatternSlot &s = handle->patternSlots[slot];
      Srch3FeatureStatus &status = handle->featureStatus[feature];
      int slotHits = DB_SRCH2_GET_HIT_COUNT(s.hits);
      reportHitCount(handle->pharmacophore->features.records[feature], slotHits, hitCount);
      // An extension site takes its centre from the computed feature point, not from its atoms.
      // valueState 2 is the state in which the point is used; otherwise the centre stays null and
      // isDuplicate can drop the site.
      if (h < slotHits) {
        s.currentHit = h;
        status.currentCandidate = h;
        if (!dbSrch3UpdateFeatValue(handle, feature)) forgetFailure();
        if (status.valueState == 2) {
          site->centre = SRCH3_ALLOC(3, double);
          if (site->centre != nullptr) std::memcpy(site->centre, status.point, sizeof status.point);
        }
        // Leaves no hit current, so later code does not take this temporary evaluation for its
        // own.
        s.currentHit = -1;
        status.currentCandidate = -1;
        status.refreshedHit = -1;
      }
    }
    if (count > 1) {
      // The centre of an ordinary site is the centroid of its atoms. Coordinates are stored in
      // threes, so the atom with index 2 is read from elements 6 to 8. Without coordinates, or if
      // the centroid fails, the site stands without a centre and is compared by its mask alone.
      if (handle->coordinates != nullptr && extensionValues == nullptr) {
        std::vector<double> points;
        utlGuardAllocElse(
            "dbSrch3SitesFromHits",
            [&] {
              points.reserve(static_cast<size_t>(count) * 3);
              for (int a = 0; a < atomCount; ++a)
                if (mask[a] != 0)
                  for (int c = 0; c < 3; ++c) points.push_back(handle->coordinates[3 * a + c]);
            },
            [&] { points.clear(); }, kSitesAlloc);
        site->centre = points.empty() ? nullptr : SRCH3_ALLOC(3, double);
        if (site->centre != nullptr && !KQ_3DGEOM_CENTROID(count, points.data(), site->centre)) {
          SRCH3_FREE(site->centre);
          site->centre = nullptr;
          forgetFailure();
        }
      }
      // Ownership passes to the site; clearing the local pointer makes the next hit allocate its
      // own mask and keeps the final free away from this one.
      site->atomMask = mask;
      mask = nullptr;
    } else {
      // A single-atom site keeps neither mask nor centre, as lowestAtom alone identifies it.
      std::memset(mask, 0, static_cast<size_t>(atomCount));
    }
    if (tail == nullptr) head = site;
    else tail->next = site;
    tail = site;
  }
  SRCH3_FREE(mask);
  SRCH3_FREE(mapped);
  return head;
}

// Searches the structure with the pattern of slot s, merges the new sites into the list of type t
// and leaves the slot bound to the hits that gave them. The returned list replaces the caller's;
// after a failure it is the list passed in and the error is traced.
static Srch3Site *spatialDo2dSearch(Srch3Handle *handle, int s, int f, int *atomFlags, int t, Srch3Site *list,
                                    const char *key, int ref, int pair) {
  (void)ref;
  PdPharmacophore *query = handle->pharmacophore;
  CtTable *structure = handle->structure;
  Srch3SiteScratch *scratch = srch3SiteScratch(query);
  bool merged = s == query->structures.count;
  CtTable *patternCt = merged ? query->prefilterCt : query->structures.records[s];
  if (scratch == nullptr || patternCt == nullptr) return traceFail(list, 1);
  // Covered marks are cleared only before a type's first member, so marks made by one member still
  // stand when the following members search.
  if (pair == 0 && !DB_CT_UTL_UNCOVER_ATOMS(structure)) forgetFailure();
  int atomCount = structure->atomCount;
  scratch->atomCount = atomCount;
  Srch3PatternSlot &slot = handle->patternSlots[s];
  bool typeOk = t >= 0 && t < SRCH3_SITE_TYPES;
  if (!typeOk) outOfRange(pair, t);
  if (slot.pattern == nullptr && query->compiledPatterns != nullptr && query->compiledPatterns[s] != nullptr)
    slot.pattern = query->compiledPatterns[s];
  const int *filter = nullptr, *cover = nullptr;
  if (slot.pattern != nullptr) {
    if (query->compiledPatterns != nullptr && query->compiledPatterns[s] == nullptr)
      query->compiledPatterns[s] = slot.pattern;
    // A pattern compiled elsewhere may carry another hit limit; this gives it the same setting of
    // 0 that compileSitePattern uses.
    DB_SRCH2_SET_PATTERN_MAXHITS(slot.pattern, 0);
    // If no entry was cached, the filter stays null and all pattern atoms count towards the site.
    if (typeOk && pair < scratch->pairCache[t].capacity) {
      filter = scratch->pairCache[t].filters[pair];
      cover = scratch->pairCache[t].covers[pair];
    }
  } else {
    int *newFilter = nullptr, *newCover = nullptr;
    int step = compileSitePattern(handle, s, f, patternCt, &newFilter, &newCover);
    if (step != 0) return traceFail(list, step);
    // The cache takes over both arrays. If it cannot, they are freed at once, as nothing else
    // would hold them.
    if (typeOk && growCache(scratch->pairCache[t], pair)) {
      Srch3PairCache &cache = scratch->pairCache[t];
      SRCH3_FREE(cache.filters[pair]);
      SRCH3_FREE(cache.covers[pair]);
      cache.filters[pair] = newFilter;
      cache.covers[pair] = newCover;
      filter = newFilter;
      cover = newCover;
    } else {
      SRCH3_FREE(newFilter);
      SRCH3_FREE(newCover);
      if (typeOk) return traceFail(list, 7);
    }
  }

  ++gSites.object.searches;
  DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(slot.pattern, structure, 1);
  if (hits == nullptr) return traceFail(list, 8);
  int hitCount = DB_SRCH2_GET_HIT_COUNT(hits);
  Srch3SiteGroup *group = SRCH3_ALLOC(1, Srch3SiteGroup);
  // Nothing has been linked to the slot yet, so freeing the hits here leaves no stale pointer
  // behind.
  if (hitCount < 0 || group == nullptr) {
    SRCH3_FREE(group);
    UTL_ERROR_PUSH();
    DB_SRCH2_FREE_HITS(hits);
    UTL_ERROR_POP();
    return traceFail(list, hitCount < 0 ? 9 : 10);
  }
  srch3ForgetSlotHits(handle, s);
  borrowHits(slot, hits);
  group->hits = hits;
  group->pattern = slot.pattern;
  // The key is not copied: it points into the feature's name, which must outlive the group.
  group->key = key;
  const PdFeature &feat = query->features.records[f];
  Srch3Site *newSites = nullptr;
  if (hitCount > 0) {
    // The address of the distance also gives access to the two values after it, which isDuplicate
    // reads as elements 1 and 2.
    const double *extension =
        feat.type == PdFeatureExtension && feat.geometry != nullptr ? &feat.geometry->extension.distance : nullptr;
    const int *exclusion = t == kHydrophobic && cover != nullptr ? atomFlags : nullptr;
    newSites = dbSrch3SitesFromHits(structure, cover, hits, filter, atomFlags, exclusion, atomCount,
                                    patternCt->atomCount, extension, handle, s, f);
    // Marks which hits gave a kept site. If this allocation fails no site is merged and the
    // shortage stays pending, which ends the mapping.
    std::vector<char> kept;
    utlGuardAllocElse(
        "spatialDo2dSearch", [&] { kept.assign(static_cast<size_t>(hitCount), 0); }, [&] { kept.clear(); },
        kSitesAlloc);
    int sites = 0;
    for (Srch3Site *n = newSites; n != nullptr && !kept.empty(); n = n->next) ++sites;
    group->sites = sites > 0 ? SRCH3_ALLOC(sites, Srch3Site *) : nullptr;
    for (Srch3Site *n = newSites; n != nullptr && group->sites != nullptr; n = n->next) {
      // Tested before the merge, so a repeated tetrahedral site is not evaluated for nothing.
      if (findDuplicate(list, n, atomCount) != nullptr) continue;
      if (feat.type == PdFeatureTetrahedral) {
        Srch3FeatureStatus &status = handle->featureStatus[f];
        slot.currentHit = n->hit;
        status.currentCandidate = n->hit;
        if (!dbSrch3UpdateFeatValue(handle, f)) forgetFailure();
        int state = status.valueState;
        slot.currentHit = status.currentCandidate = -1;
        status.refreshedHit = -1;
        // A tetrahedral site whose value does not reach state 2 is dropped, and its hit is deleted
        // below.
        if (state != 2) continue;
      }
      Srch3Site *next = n->next;
      // Detached for the merge and relinked afterwards, because the loop and the final release
      // still walk this chain.
      n->next = nullptr;
      Srch3Site *added = nullptr;
      list = dbSrch3MergeSites(list, n, atomCount, nullptr, &added);
      n->next = next;
      if (added == nullptr) continue;
      // Points to the copy in the list, not to the temporary site, which is freed at the end.
      group->sites[group->siteCount++] = added;
      kept[static_cast<size_t>(n->hit)] = 1;
    }
    // One hit per kept site, in site order.
    for (int h = hitCount - 1; h >= 0; --h)
      if (kept.empty() || kept[static_cast<size_t>(h)] == 0) DB_SRCH2_DELETE_HIT(hits, h);
    forgetFailure();
    // Deleting from the highest hit down kept the lower numbers valid. If hits 0 and 2 of four are
    // kept, 3 and 1 are deleted, hit 2 moves to 1, and the two sites are renumbered 0 and 1 to
    // match.
    for (int k = 0; k < group->siteCount; ++k) group->sites[k]->hit = k;
    srch3ForgetSlotHits(handle, s);
    int remaining = DB_SRCH2_GET_HIT_COUNT(hits);
    // Record k now belongs to hit k, which is why the two counts are compared here.
    slot.siteRecords = reinterpret_cast<void **>(group->sites);
    slot.siteRecordCount = group->siteCount;
    handle->featureStatus[f].candidateCount = remaining;
    reportHitCount(feat, remaining, group->siteCount);
    valuesForHits(handle, s, f, remaining);
    if (remaining != group->siteCount)
      std::fprintf(stderr, "ERROR: Hit count does not match atom ref count  hits: %d  refcnt: %d \n", remaining,
                   group->siteCount);
  }
  // The group in the type's list keeps the hit set alive for the slots that borrow it. With an
  // unusable type there is no list to hold it, so the slot is unlinked before the group is freed.
  if (typeOk) {
    if (scratch->groupTail[t] == nullptr) scratch->groupHead[t] = group;
    else scratch->groupTail[t]->next = group;
    scratch->groupTail[t] = group;
  } else {
    slot.hits = nullptr;
    slot.siteRecords = nullptr;
    slot.siteRecordCount = 0;
    freeGroups(group);
  }
  // Safe for the list, which holds copies whose centres were moved out of these sites.
  srch3FreeSites(newSites, 0);
  return list;
}

// Finds the sites for one reference and returns a small record of them. The caller frees only the
// record, as its site list and flags belong to the scratch. A null return is a failure, while a
// record of type -1 means the name has no site type. With search 0 it reports only what is already
// stored.
Srch3MacroSites *dbSrch3MacroSites(Srch3Handle *handle, const char *name, int ref, int search) {
  PdPharmacophore *query = handle->pharmacophore;
  Srch3SiteScratch *scratch = srch3SiteScratchMake(query);
  Srch3MacroSites *record = SRCH3_ALLOC(1, Srch3MacroSites);
  if (scratch == nullptr || record == nullptr) {
    SRCH3_FREE(record);
    UTL_ERROR_ADD_TRACE("dbSrch3MacroSites");
    return nullptr;
  }
  int t = dbSrch3SiteType(name);
  int atomCount = handle->structure->atomCount;
  record->type = t;
  record->refIndex = ref;
  record->atomCount = atomCount;
  int orFeature = orFeatureOf(query, ref);
  const char *macroText = orFeature >= 0 && query->features.records[orFeature].name != nullptr
                              ? query->features.records[orFeature].name
                              : "unk_";
  if (scratch->refTypes != nullptr && ref >= 0 && ref <= query->macroRefs.count) scratch->refTypes[ref] = t;
  if (t < 0) return record;
  // An existing list means an earlier reference of this type, or an earlier mapping of the
  // structure, has already found sites, so group reuse is tried first.
  bool hadList = scratch->siteLists[t] != nullptr;
  if (hadList) {
    record->sites = scratch->siteLists[t];
    record->siteCount = scratch->siteCounts[t];
    record->atomFlags = scratch->atomFlags[t];
  } else {
    if (scratch->atomFlags[t] == nullptr) scratch->atomFlags[t] = SRCH3_ALLOC(atomCount > 0 ? atomCount : 1, int);
    if (scratch->atomFlags[t] == nullptr) {
      UTL_ERROR_ADD_TRACE("dbSrch3MacroSites");
      return record;
    }
    record->atomFlags = scratch->atomFlags[t];
    gSites.object.pairNumber = 0;
  }
  if (!search) return record;

  Srch3Site *list = scratch->siteLists[t];
  bool searched = false;
  size_t textLength = std::strlen(macroText);
  for (int n = 1; n < handle->nodeCount; ++n) {
    const Srch3TreeNode &node = handle->tree[n];
    const Srch3TreeNode &before = handle->tree[n - 1];
    // A member is a feature node directly preceded by its pattern node, whose index is the pattern
    // slot.
    if (node.kind != 1 || before.kind != 0) continue;
    int f = node.index;
    const PdFeature &feat = query->features.records[f];
    // Features without a structure pattern stand for the reference itself and have nothing to
    // search.
    if (feat.macroRef != ref || feat.ctIndex < 0) continue;
    int s = before.index;
    Srch3PatternSlot &slot = handle->patternSlots[s];
    const char *featName = feat.name != nullptr ? feat.name : "";
    // The key is the part of the member's name after the OR feature's name and one separator: with
    // DONOR_ATOM and DONOR_ATOM_1 it is "1". It lets the same member of another reference be
    // recognised. A name that is not longer gives an empty key.
    const char *key = std::strlen(featName) > textLength ? featName + textLength + 1 : featName + std::strlen(featName);
    Srch3SiteGroup *group = nullptr;
    if (hadList)
      for (Srch3SiteGroup *g = scratch->groupHead[t]; g != nullptr && group == nullptr; g = g->next)
        if (g->key != nullptr && std::strcmp(g->key, key) == 0) group = g;
    // The same member was searched for an earlier reference, so this slot borrows its hits,
    // pattern and site records without a new 2D search. Feature values are still computed, because
    // they are kept per feature.
    if (group != nullptr) {
      srch3ForgetSlotHits(handle, s);
      borrowHits(slot, group->hits);
      slot.pattern = group->pattern;
      slot.siteRecords = reinterpret_cast<void **>(group->sites);
      slot.siteRecordCount = group->siteCount;
      if (query->compiledPatterns != nullptr && query->compiledPatterns[s] == nullptr)
        query->compiledPatterns[s] = group->pattern;
      int hits = DB_SRCH2_GET_HIT_COUNT(group->hits);
      handle->featureStatus[f].candidateCount = hits;
      reportHitCount(feat, hits, group->siteCount);
      valuesForHits(handle, s, f, hits);
    } else if (slot.hits == nullptr) {
      list = spatialDo2dSearch(handle, s, f, scratch->atomFlags[t], t, list, key, ref, gSites.object.pairNumber);
      searched = true;
    }
    // Advances for reused members too, so the number follows the member's place and not the count
    // of searches.
    ++gSites.object.pairNumber;
    if (shortOfMemory()) break;  // the search fails: the later members need not be searched
  }
  // Removes the covered marks, which would otherwise affect searches made after this type.
  if (!DB_CT_UTL_UNCOVER_ATOMS(handle->structure)) forgetFailure();
  if (hadList && !searched) return record;
  int count = 0;
  // Merging nothing changes no site; it only counts the final list.
  list = dbSrch3MergeSites(list, nullptr, atomCount, &count, nullptr);
  scratch->siteLists[t] = list;
  scratch->siteCounts[t] = count;
  record->sites = list;
  record->siteCount = count;
  record->atomFlags = scratch->atomFlags[t];
  return record;
}

// Returns 1 when each type has enough sites, 0 when the structure is rejected and -1 on failure.
// With rebuild set the old sites go first; without it the stored lists are kept and only bound to
// this handle.
int dbSrch3SetupFeatureMaps(Srch3Handle *handle, int rebuild) {
  PdPharmacophore *query = handle->pharmacophore;
  Srch3SiteScratch *scratch = srch3SiteScratchMake(query);
  if (scratch == nullptr) {
    UTL_ERROR_ADD_TRACE("dbSrch3SetupFeatureMaps");
    return -1;
  }
  gSites.object.siteCounter = 0;
  static_cast<Srch3Work *>(query->search3dWork)->lastHandle = handle;
  // The filters and covers survive, since the same patterns are used on the new structure.
  if (rebuild) srch3ReleaseSiteScratch(scratch, 1);
  int refs = query->macroRefs.count;
  if (refs <= 0) {
    SRCH3_FREE(scratch->refTypes);
    SRCH3_FREE(scratch->refPartial);
    scratch->refTypes = scratch->refPartial = nullptr;
  } else {
    // The reference tables describe the query, but the release above frees them, so they are made
    // again with each rebuild. A plain repeat keeps them, and with them the counts, which would
    // otherwise be added twice.
    if (rebuild || scratch->refTypes == nullptr) {
      SRCH3_FREE(scratch->refTypes);
      SRCH3_FREE(scratch->refPartial);
      SRCH3_FREE(scratch->refPaired);
      SRCH3_FREE(scratch->refAssignments);
      scratch->refTypes = SRCH3_ALLOC(refs + 1, int);
      scratch->refAssignments = SRCH3_ALLOC(refs + 1, int);
      scratch->refPartial = SRCH3_ALLOC(refs + 1, int);
      scratch->refPaired = SRCH3_ALLOC(refs + 1, int);
      if (scratch->refTypes == nullptr || scratch->refAssignments == nullptr || scratch->refPartial == nullptr ||
          scratch->refPaired == nullptr) {
        UTL_ERROR_ADD_TRACE("dbSrch3SetupFeatureMaps");
        return -1;
      }
      for (int i = 0; i <= refs; ++i) scratch->refPaired[i] = -1;
      for (int i = 0; i < refs; ++i) {
        // Looks for the first tree node whose feature stands for the reference itself, recognised
        // by having no structure pattern.
        int node = -1;
        for (int n = 0; n < handle->nodeCount && node < 0; ++n) {
          const Srch3TreeNode &tn = handle->tree[n];
          if (tn.kind == 1 && query->features.records[tn.index].macroRef == i &&
              query->features.records[tn.index].ctIndex < 0)
            node = n;
        }
        int partial = 0;
        if (node >= 0) {
          const PdFeature &feat = query->features.records[handle->tree[node].index];
          int c = feat.connection;
          if (c != 0 && c > 0 && c < query->features.count) {
            const PdFeature &other = query->features.records[c];
            int otherRef = other.macroRef;
            if (otherRef >= 0 && otherRef < refs) {
              // The pair is noted under the connected reference if its feature name contains SITE,
              // otherwise under this one; -1 means no partner.
              if (other.name != nullptr && std::strstr(other.name, "SITE") != nullptr) scratch->refPaired[otherRef] = i;
              else scratch->refPaired[i] = otherRef;
              partial = scratch->refPartial[otherRef];
            }
          } else if (c == 0) {
            partial = handle->tree[node].partialCount > 0 ? 1 : 0;
          }
        }
        scratch->refPartial[i] = partial;
        const char *name = query->macroRefs.records[i].macroName;
        int t = name != nullptr ? dbSrch3SiteType(name) : -1;
        scratch->refTypes[i] = t;
        if (t < 0) continue;
        // refCounts takes all references and requiredRefs only those that may not be missing. With
        // three of one type, one of them optional, the counts are 3 and 2: a structure with one
        // such site is rejected, one with two passes.
        ++scratch->refCounts[t];
        if (partial == 0) ++scratch->requiredRefs[t];
      }
      // The extra last element is an end mark.
      scratch->refTypes[refs] = -1;
    }
    // Read after the loop above, which may have registered new names.
    int types = srch3SiteTypeCount();
    // References are handled type by type because the pair numbers and covered marks belong to one
    // type at a time. It also lets a type that falls short reject the structure before later types
    // are searched.
    for (int t = 0; t < types && t < SRCH3_SITE_TYPES; ++t) {
      for (int i = 0; i < refs; ++i) {
        if (scratch->refTypes[i] != t) continue;
        SRCH3_FREE(dbSrch3MacroSites(handle, query->macroRefs.records[i].macroName, i, 1));
        // Sites lost to a shortage would reject the structure or drop its hits.
        if (shortOfMemory()) return -1;
      }
      // Tested once all references of the type have added their sites.
      if (scratch->requiredRefs[t] > scratch->siteCounts[t]) return 0;
    }
  }
  int made = gSites.object.siteCounter;
  // No new site was made, as when a repeated structure reuses its lists. The existing pair table
  // then still fits and is kept.
  if (made == 0) return 1;
  scratch->siteCounter = made;
  SRCH3_FREE(scratch->sitePairs);
  // One entry for each ordered pair of site numbers, 25 for 5 sites, all starting at -1 because 0
  // could be a real entry.
  scratch->sitePairs = SRCH3_ALLOC(static_cast<size_t>(made) * made, int);
  if (scratch->sitePairs == nullptr) {
    UTL_ERROR_ADD_TRACE("dbSrch3SetupFeatureMaps");
    return -1;
  }
  for (int k = 0; k < made * made; ++k) scratch->sitePairs[k] = -1;
  return 1;
}

// Reports the sites last mapped for a type and returns their number, also without a callback. A
// null query or name gives -1; a name without stored sites gives 0.
extern "C" int DB_SRCH3_RETURN_MACRO_HITS(PdPharmacophore *query, const char *name, Srch3MacroHitFn callback) {
  if (query == nullptr || name == nullptr) return -1;
  // Type names are compared exactly, so the caller's spelling is raised to upper case first.
  char *upper = UTL_STR_UPCASE(name);
  if (upper == nullptr) return 0;
  int t = dbSrch3SiteType(upper);
  int count = 0;
  Srch3SiteScratch *scratch = srch3SiteScratch(query);
  if (t >= 0 && scratch != nullptr)
    for (const Srch3SiteGroup *g = scratch->groupHead[t]; g != nullptr; g = g->next)
      for (int k = 0; k < g->siteCount; ++k) {
        // The atom passed on counts from 0, and the mask is null for a single-atom site. Both
        // belong to the scratch and last only until it is next released.
        if (callback != nullptr) callback(g->key, g->sites[k]->lowestAtom, g->sites[k]->atomMask);
        ++count;
      }
  UTL_DMEM_FREE(upper, __FILE__, __LINE__);
  return count;
}
