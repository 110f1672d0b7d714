// Bond paths: the SPATIAL_BOND statements of a query, and the implicit path
// that makes a "SITE" reference share an atom with the reference of its atom,
// restrict the sites each macro reference may take by the number of bonds
// between them. Every complete assignment of sites to the references of the
// paths is enumerated once per structure; the sites and site pairs met in one
// become the allowed lists and pair tables that the feature assignment uses.
#include <cstdio>
#include <cstring>

#include "srch3_sites_internal.h"

// The declaration comes first because recordAssignment calls this function from the unnamed
// namespace, ahead of its definition.
static void dbSrch3AddSitePair(Srch3SiteScratch *scratch, int ref, Srch3Site *site, int otherRef, Srch3Site *otherSite);

namespace {

// A pair on separate fragments must fail even a path without an upper limit, so this has to stay
// above kNoUpperLimit: 1 << 20 is 1048576 against 1000.
constexpr int kUnreachable = 1 << 20;  // beyond every bond limit
constexpr int kNoUpperLimit = 1000;

// Set by dbSrch3SetupBondPaths for one enumeration and null again afterwards. The recursion and
// recordAssignment both read it, so two enumerations must not overlap.
Srch3SiteScratch *gScratch = nullptr;  // of the assignment running now

bool inList(const Srch3SiteList &list, const Srch3Site *site) {
  for (int i = 0; i < list.count; ++i)
    if (list.sites[i] == site) return true;
  return false;
}

// Capacity goes 16, 32, 64 and so on. The old array is freed after the copy, so a failed
// allocation returns false with the list intact. Duplicates are not looked for here; callers test
// inList first or start from an empty list.
bool appendSite(Srch3SiteList &list, Srch3Site *site) {
  if (list.count >= list.capacity) {
    int capacity = list.capacity == 0 ? 16 : list.capacity * 2;
    Srch3Site **grown = SRCH3_ALLOC(capacity, Srch3Site *);
    if (grown == nullptr) return false;
    for (int i = 0; i < list.count; ++i) grown[i] = list.sites[i];
    SRCH3_FREE(list.sites);
    list.sites = grown;
    list.capacity = capacity;
  }
  list.sites[list.count++] = site;
  return true;
}

// Computes the layers from a start atom on first use and keeps them until srch3ReleaseBondPaths.
// The rows are valid for one structure. Null covers a bad atom and a failed computation alike, and
// bondsBetween then treats the pair as unreachable.
const int *layersFrom(Srch3BondPathState &state, int atom) {
  if (state.layers == nullptr || atom < 0 || atom >= state.layerCount) return nullptr;
  if (state.layers[atom] == nullptr) {
    state.layers[atom] = CT_BOND_DIST(state.structure, atom, -1, -1, nullptr);
    if (state.layers[atom] == nullptr) UTL_ERROR_CLEAR();
  }
  return state.layers[atom];
}

// Bonds from atom a to atom b: layer - 1, unreachable for another fragment.
int bondsBetween(Srch3BondPathState &state, int a, int b) {
  const int *layers = layersFrom(state, a);
  // An atom on layer 4 is 3 bonds away; a layer of 0 or less counts as not reached.
  if (layers == nullptr || b < 0 || b >= state.layerCount || layers[b] <= 0) return kUnreachable;
  return layers[b] - 1;
}

bool isPartial(const Srch3SiteScratch *scratch, int ref) {
  return scratch->refPartial != nullptr && ref >= 0 && scratch->refPartial[ref] != 0;
}

int refType(const Srch3SiteScratch *scratch, int ref) {
  return scratch->refTypes != nullptr && ref >= 0 && ref < scratch->allowedCount ? scratch->refTypes[ref] : -1;
}

// Converts a reference into its place in the order. Keep the two apart: currentSites is indexed by
// position, while allowedSites, refPaired and the limit matrices are indexed by reference.
int positionOf(const Srch3BondPathSummary *summary, int ref) {
  for (int p = 0; p < summary->orderCount; ++p)
    if (summary->order[p] == ref) return p;
  return -1;
}

void freeSummary(Srch3BondPathSummary *summary) {
  if (summary == nullptr) return;
  SRCH3_FREE(summary->order);
  SRCH3_FREE(summary->minBonds);
  SRCH3_FREE(summary->maxBonds);
  SRCH3_FREE(summary);
}

const char *macroNameOf(const PdPharmacophore *query, int ref) {
  if (ref < 0 || ref >= query->macroRefs.count || query->macroRefs.records[ref].macroName == nullptr) return "";
  return query->macroRefs.records[ref].macroName;
}

// Corrects explicit limits of paths joining paired references and adds the
// implicit path of every pair no path names; 0 when memory runs out.
int implicitPaths(PdPharmacophore *query, Srch3SiteScratch *scratch) {
  int refs = query->macroRefs.count;
  if (refs <= 0 || scratch->refPaired == nullptr) return 1;
  for (PdSpatialBond *path = query->spatialBonds; path != nullptr; path = path->next) {
    int named = -1;
    for (int i = 0; i < path->memberCount; ++i) {
      int r = path->macroRefs[i];
      if (r < 0 || r >= refs || scratch->refPaired[r] < 0) continue;
      for (int j = 0; j < path->memberCount; ++j)
        if (path->macroRefs[j] == scratch->refPaired[r]) named = r;
    }
    // Limits -1 and 0 mean a shared atom: the assignment raises the lower limit of -1 to 0, and
    // the upper limit of 0 then accepts a distance of 0 and nothing else.
    if (named >= 0 && (path->minBonds != -1 || path->maxBonds != 0)) {
      std::fprintf(stderr, "Connected features must have bond length min set at -1 and max set to zero\n");
      std::fprintf(stderr, "Correcting bond path constraint for: %s \n", macroNameOf(query, named));
      path->minBonds = -1;
      path->maxBonds = 0;
    }
  }
  for (int r = 0; r < refs; ++r) {
    int partner = scratch->refPaired[r];
    if (partner < 0) continue;
    bool named = false;
    // Paths added earlier in this loop count too. If references 0 and 1 are paired with each
    // other, the path made for 0 already names 1, so no second one is made.
    for (const PdSpatialBond *path = query->spatialBonds; path != nullptr && !named; path = path->next)
      for (int i = 0; i < path->memberCount && !named; ++i) named = path->macroRefs[i] == r;
    if (named) continue;
    PdSpatialBond *path = SRCH3_ALLOC(1, PdSpatialBond);
    int *members = SRCH3_ALLOC(2, int);
    if (path == nullptr || members == nullptr) {
      SRCH3_FREE(path);
      SRCH3_FREE(members);
      return 0;
    }
    members[0] = r;
    members[1] = partner;
    path->minBonds = -1;
    path->maxBonds = 0;
    path->memberCount = 2;
    path->macroRefs = members;
    // The path stays in the query for later structures. At the head of the list it is read before
    // the explicit paths, whose limits overwrite its own where both cover a pair.
    path->next = query->spatialBonds;
    query->spatialBonds = path;
  }
  return 1;
}

// Appends ref to the order once.
void addToOrder(Srch3BondPathSummary *summary, int ref) {
  if (ref < 0 || ref >= summary->size || positionOf(summary, ref) >= 0) return;
  summary->order[summary->orderCount++] = ref;
}

// The end of the order: records the pairs of the assignment.
int recordAssignment(Srch3BondPathSummary *summary) {
  Srch3SiteScratch *scratch = gScratch;
  Srch3BondPathState &state = *scratch->bondPaths;
  // Records when a site has been placed since the last recording, which skips mere subsets. With
  // required A and partial B, once {A, b1} is recorded the branch leaving B out returns 0; if no
  // site fits B, placed is still 1 and {A} is recorded alone.
  if (!state.placed || state.depth < state.minimumPlaced) return 0;
  state.placed = 0;
  int refs = scratch->allowedCount - 1;
  int pairs = 0;
  for (int a = 0; a < summary->orderCount; ++a) {
    Srch3Site *sa = scratch->currentSites[a];
    if (sa == nullptr) continue;
    // A site placed with every partner left out is allowed too.
    if (summary->order[a] >= 0 && summary->order[a] <= refs) srch3AllowSite(scratch, summary->order[a], sa);
    for (int b = a + 1; b < summary->orderCount; ++b) {
      Srch3Site *sb = scratch->currentSites[b];
      if (sb == nullptr) continue;
      int ra = summary->order[a], rb = summary->order[b];
      if (ra < 0 || ra > refs || rb < 0 || rb > refs) {
        std::fprintf(stderr, "invalid mapping ids: %d %d \n", ra, rb);
        continue;
      }
      // This counts pairs, not assignments: three placed sites form three pairs, and each of the
      // three references goes up by 2.
      if (scratch->refAssignments != nullptr) {
        ++scratch->refAssignments[ra];
        ++scratch->refAssignments[rb];
      }
      srch3AllowSite(scratch, ra, sa);
      srch3AllowSite(scratch, rb, sb);
      dbSrch3AddSitePair(scratch, ra, sa, rb, sb);
      dbSrch3AddSitePair(scratch, rb, sb, ra, sa);
      ++pairs;
    }
  }
  // An assignment whose partial references were all left out has no pair
  // but still lets the structure match.
  return pairs > 0 ? pairs : 1;
}

}  // namespace

// Adds a site to a reference's list once, however many assignments contain it. If the list cannot
// grow, it stays as it was and the error is cleared, so the enumeration goes on.
void srch3AllowSite(Srch3SiteScratch *scratch, int ref, Srch3Site *site) {
  if (scratch->allowedSites == nullptr) {
    std::fprintf(stderr, "macorMap not enabled\n");
    return;
  }
  if (ref < 0 || ref >= scratch->allowedCount) {
    std::fprintf(stderr, "ERROR macro id: %d out of range  max: %d\n", ref, scratch->allowedCount - 1);
    return;
  }
  Srch3SiteList &list = scratch->allowedSites[ref];
  if (!inList(list, site) && !appendSite(list, site)) UTL_ERROR_CLEAR();
}

static void dbSrch3AddSitePair(Srch3SiteScratch *scratch, int ref, Srch3Site *site, int otherRef,
                               Srch3Site *otherSite) {
  int size = scratch->allowedCount;
  if (ref < 0 || ref >= size || otherRef < 0 || otherRef >= size) {
    std::fprintf(stderr, "invalid macroId: %d  max: %d\n", ref < 0 || ref >= size ? ref : otherRef, size - 1);
    return;
  }
  if (site->pairTable == nullptr) {
    site->pairTable = SRCH3_ALLOC(static_cast<size_t>(size) * size, Srch3SiteList *);
    if (site->pairTable == nullptr) {
      UTL_ERROR_CLEAR();
      return;
    }
  }
  // With size 4, ref 2 and otherRef 1 use entry 2 * 4 + 1 = 9. A null entry means no pair yet, so
  // the table must come zeroed from SRCH3_ALLOC.
  Srch3SiteList *&entry = site->pairTable[ref * size + otherRef];
  if (entry == nullptr) entry = SRCH3_ALLOC(1, Srch3SiteList);
  if (entry == nullptr || (!inList(*entry, otherSite) && !appendSite(*entry, otherSite))) UTL_ERROR_CLEAR();
}

/* Bonds between two sites (t placed earlier); a large value when a site's
 * atoms cannot reach the other's. */
static int srch3SiteBondDistance(Srch3SiteScratch *scratch, CtTable *ct, const Srch3Site *t, const Srch3Site *s) {
  Srch3BondPathState &state = *scratch->bondPaths;
  state.structure = ct;
  int n = scratch->siteCounter;
  int key = -1;
  if (scratch->sitePairs != nullptr && t->number >= 0 && s->number >= 0 && t->number < n && s->number < n) {
    int larger = t->number > s->number ? t->number : s->number;
    int smaller = t->number > s->number ? s->number : t->number;
    // The key ignores the order of the sites: numbers 2 and 5 with n = 10 give 5 + 2 * 10 = 25
    // either way. A negative entry means not computed yet.
    key = larger + smaller * n;
    if (scratch->sitePairs[key] >= 0) return scratch->sitePairs[key];
  }
  int d = bondsBetween(state, t->lowestAtom, s->lowestAtom);
  // The masks are searched in two steps, not over all atom pairs: first the atom of s nearest to
  // t's lowest atom, then the atom of t nearest to that one. If the lowest atoms are 6 bonds apart
  // and another s atom is 4 away, from moves there; a t atom 3 bonds from it makes the result 3.
  // Layer rows are needed from two start atoms at most.
  if (t->atomMask != nullptr || s->atomMask != nullptr) {
    int from = s->lowestAtom;
    if (s->atomMask != nullptr)
      for (int a = 0; a < state.layerCount; ++a) {
        if (s->atomMask[a] == 0) continue;
        int e = bondsBetween(state, t->lowestAtom, a);
        if (e < d) {
          d = e;
          from = a;
        }
      }
    if (t->atomMask != nullptr)
      for (int a = 0; a < state.layerCount; ++a) {
        if (t->atomMask[a] == 0) continue;
        int e = bondsBetween(state, from, a);
        if (e < d) d = e;
      }
  }
  if (key >= 0) scratch->sitePairs[key] = d;
  return d;
}

// The layer rows belong to one structure, the summary to the query. A nonzero keepSummary drops
// the rows and lets the next structure reuse the summary; zero frees the whole state.
void srch3ReleaseBondPaths(Srch3SiteScratch *scratch, int keepSummary) {
  Srch3BondPathState *state = scratch->bondPaths;
  if (state == nullptr) return;
  for (int a = 0; state->layers != nullptr && a < state->layerCount; ++a) SRCH3_FREE(state->layers[a]);
  SRCH3_FREE(state->layers);
  state->layers = nullptr;
  state->layerCount = 0;
  state->depth = state->placed = 0;
  state->structure = nullptr;
  if (keepSummary) return;
  freeSummary(state->summary);
  SRCH3_FREE(state);
  scratch->bondPaths = nullptr;
}

static Srch3BondPathSummary *dbSrch3BondPathSummary(Srch3Handle *handle) {
  PdPharmacophore *query = handle->pharmacophore;
  Srch3SiteScratch *scratch = srch3SiteScratch(query);
  int refs = query->macroRefs.count;
  int size = refs + 1;
  Srch3BondPathSummary *summary = SRCH3_ALLOC(1, Srch3BondPathSummary);
  if (summary != nullptr) {
    summary->size = size;
    summary->order = SRCH3_ALLOC(size, int);
    summary->minBonds = SRCH3_ALLOC(static_cast<size_t>(size) * size, int);
    summary->maxBonds = SRCH3_ALLOC(static_cast<size_t>(size) * size, int);
  }
  if (summary == nullptr || summary->order == nullptr || summary->minBonds == nullptr || summary->maxBonds == nullptr) {
    freeSummary(summary);
    UTL_ERROR_ADD_TRACE("dbSrch3BondPathSummary");
    return nullptr;
  }
  // -1 in both matrices means the pair has no limits, and the assignment then skips its distance.
  for (int k = 0; k < size * size; ++k) summary->minBonds[k] = summary->maxBonds[k] = -1;
  for (const PdSpatialBond *path = query->spatialBonds; path != nullptr; path = path->next) {
    // A path that starts with two partial references sets no limits, unless its maximum is 0, the
    // shared atom case. Its members still enter the order below.
    if (path->memberCount >= 2 && isPartial(scratch, path->macroRefs[0]) && isPartial(scratch, path->macroRefs[1]) &&
        path->maxBonds != 0)
      continue;
    // Limits go to every ordered pair, not just to neighbours: a path 0, 1, 2 with limits 2 to 5
    // also bounds 0 against 2.
    for (int i = 0; i < path->memberCount; ++i)
      for (int j = 0; j < path->memberCount; ++j) {
        int a = path->macroRefs[i], b = path->macroRefs[j];
        if (i == j || a < 0 || a >= size || b < 0 || b >= size) continue;
        summary->minBonds[a * size + b] = path->minBonds;
        summary->maxBonds[a * size + b] = path->maxBonds;
      }
  }
  bool partials = false;
  for (int r = 0; r < refs; ++r) partials = partials || isPartial(scratch, r);
  auto paired = [&](int r) {
    return scratch->refPaired != nullptr && r >= 0 && r < refs && scratch->refPaired[r] >= 0;
  };
  // The passes order required unpaired references, required paired ones, partial unpaired ones,
  // then the rest. If 0 is required, 1 required and paired, 2 partial, and 3 partial and paired, a
  // path listing 3, 2, 1, 0 still gives 0, 1, 2, 3. A required reference without a fitting site
  // thus ends a branch before partial ones are tried.
  for (const PdSpatialBond *path = query->spatialBonds; path != nullptr; path = path->next)
    for (int i = 0; i < path->memberCount; ++i) {
      int r = path->macroRefs[i];
      if (!isPartial(scratch, r) && !paired(r)) addToOrder(summary, r);
    }
  for (const PdSpatialBond *path = query->spatialBonds; path != nullptr; path = path->next)
    for (int i = 0; i < path->memberCount; ++i)
      if (!isPartial(scratch, path->macroRefs[i])) addToOrder(summary, path->macroRefs[i]);
  int required = summary->orderCount;
  if (partials) {
    for (const PdSpatialBond *path = query->spatialBonds; path != nullptr; path = path->next)
      for (int i = 0; i < path->memberCount; ++i)
        if (!paired(path->macroRefs[i])) addToOrder(summary, path->macroRefs[i]);
    for (const PdSpatialBond *path = query->spatialBonds; path != nullptr; path = path->next)
      for (int i = 0; i < path->memberCount; ++i) addToOrder(summary, path->macroRefs[i]);
  }
  if (required == 0)
    std::fprintf(stderr,
                 "WARNING: bond count contraints with zero non partial match features will likely fail to produce "
                 "the correct results.\n");
  // Partial references may all stay unplaced; one reference at least is placed.
  scratch->bondPaths->minimumPlaced = required > 0 ? required : 1;
  return summary;
}

// Tries the sites for position p with the earlier positions fixed, then recurses to p + 1. The
// result sums what recordAssignment returns, so 0 means nothing was recorded under this prefix.
static int dbSrch3BondPathAssign(PdPharmacophore *query, Srch3BondPathSummary *summary, int p, const int *minBonds,
                                 const int *maxBonds) {
  (void)query;
  Srch3SiteScratch *scratch = gScratch;
  Srch3BondPathState &state = *scratch->bondPaths;
  while (p < summary->orderCount && summary->order[p] < 0) scratch->currentSites[p++] = nullptr;
  if (p >= summary->orderCount) return recordAssignment(summary);
  int r = summary->order[p];
  bool partial = isPartial(scratch, r);
  // Status 1 says the paths govern this reference, so an empty list means no site is allowed. With
  // status 0 an empty list means no restriction.
  if (scratch->allowedSites != nullptr) scratch->allowedSites[r].status = 1;
  scratch->currentSites[p] = nullptr;
  if (partial && scratch->refPaired != nullptr && r < summary->size - 1 && scratch->refPaired[r] >= 0) {
    // A partial reference whose partner has no site is left out as well, as there is no atom to
    // share.
    int q = positionOf(summary, scratch->refPaired[r]);
    if (q >= 0 && scratch->currentSites[q] == nullptr)
      return dbSrch3BondPathAssign(query, summary, p + 1, minBonds, maxBonds);
  }
  int size = summary->size;
  int t = refType(scratch, r);
  int sum = 0;
  for (Srch3Site *s = t >= 0 ? scratch->siteLists[t] : nullptr; s != nullptr; s = s->next) {
    // A site held by a required reference (1) is closed to all others; one held by a partial
    // reference (2) is closed to partial ones.
    if (s->inUse == 1 || (s->inUse == 2 && partial)) continue;
    bool fits = true;
    for (int q = 0; q < p && fits; ++q) {
      const Srch3Site *placed = scratch->currentSites[q];
      int other = summary->order[q];
      if (placed == nullptr || other < 0) continue;
      int lo = minBonds[other * size + r], hi = maxBonds[other * size + r];
      if (lo == -1 && hi == -1) continue;
      int d = srch3SiteBondDistance(scratch, state.structure, placed, s);
      // Limits 2 and 5 accept 2 to 5 bonds. Limits 3 and -1 accept 3 to 1000, which still turns
      // away kUnreachable.
      fits = d >= (lo > 0 ? lo : 0) && d <= (hi >= 0 ? hi : kNoUpperLimit);
    }
    if (!fits) continue;
    // The earlier mark can be 2, so it is saved and put back rather than cleared.
    int mark = s->inUse;
    s->inUse = partial ? 2 : 1;
    scratch->currentSites[p] = s;
    ++state.depth;
    state.placed = 1;
    sum += dbSrch3BondPathAssign(query, summary, p + 1, minBonds, maxBonds);
    s->inUse = mark;
    scratch->currentSites[p] = nullptr;
    --state.depth;
  }
  // A required reference has no such branch: if no site fits it, the sum stays 0.
  if (partial) sum += dbSrch3BondPathAssign(query, summary, p + 1, minBonds, maxBonds);
  return sum;
}

// When a required reference has a single allowed site, that site is taken out of the lists of the
// other references of its type.
void dbSrch3PinSingleSites(Srch3SiteScratch *scratch) {
  int refs = scratch->allowedCount - 1;
  if (scratch->allowedSites == nullptr || scratch->refTypes == nullptr || refs <= 0) return;
  auto required = [&](int r) { return scratch->refPartial == nullptr || scratch->refPartial[r] == 0; };
  bool pinnedType[SRCH3_SITE_TYPES] = {};
  bool any = false;
  for (int r = 0; r < refs; ++r) {
    int t = scratch->refTypes[r];
    if (t < 0 || t >= SRCH3_SITE_TYPES) continue;
    if (scratch->allowedSites[r].count == 1 && required(r) && scratch->siteCounts[t] > 1) pinnedType[t] = any = true;
  }
  if (!any) return;
  for (int r = 0; r < refs; ++r) {
    int t = scratch->refTypes[r];
    if (t < 0 || t >= SRCH3_SITE_TYPES || !pinnedType[t]) continue;
    Srch3SiteList &list = scratch->allowedSites[r];
    // A reference untouched by the paths has an empty list, from which nothing can be removed, so
    // it first gets the sites of its type. Its status stays 0 until one is taken away.
    if (list.status != 0 || list.sites != nullptr || list.count != 0) continue;
    for (Srch3Site *s = scratch->siteLists[t]; s != nullptr; s = s->next)
      if (!appendSite(list, s)) UTL_ERROR_CLEAR();
  }
  // A removal can leave another reference with a single site. With required A {s1}, B {s1, s2} and
  // C {s1, s2, s3}, A leaves B with s2, which leaves C with s3. A further round needs a removal,
  // so the loop ends.
  for (bool removed = true; removed;) {
    removed = false;
    for (int r = 0; r < refs; ++r) {
      int t = scratch->refTypes[r];
      if (t < 0 || t >= SRCH3_SITE_TYPES || !pinnedType[t] || !required(r) || scratch->allowedSites[r].count != 1)
        continue;
      Srch3Site *pinned = scratch->allowedSites[r].sites[0];
      for (int o = 0; o < refs; ++o) {
        Srch3SiteList &other = scratch->allowedSites[o];
        if (o == r || scratch->refTypes[o] != t || other.count < 1) continue;
        int kept = 0;
        for (int i = 0; i < other.count; ++i)
          if (other.sites[i] != pinned) other.sites[kept++] = other.sites[i];
        if (kept == other.count) continue;
        other.count = kept;
        other.status = 1;
        removed = true;
      }
    }
  }
}

// Returns -1 on failure, 0 when the paths cannot be met, and otherwise the recorded pairs summed
// over the assignments, where one without pairs counts as 1.
int dbSrch3SetupBondPaths(Srch3Handle *handle) {
  PdPharmacophore *query = handle->pharmacophore;
  Srch3SiteScratch *scratch = srch3SiteScratchMake(query);
  if (scratch == nullptr) {
    UTL_ERROR_ADD_TRACE("dbSrch3SetupBondPaths");
    return -1;
  }
  int refs = query->macroRefs.count;
  if (scratch->bondPaths == nullptr) scratch->bondPaths = SRCH3_ALLOC(1, Srch3BondPathState);
  Srch3BondPathState *state = scratch->bondPaths;
  if (state == nullptr) {
    UTL_ERROR_ADD_TRACE("dbSrch3SetupBondPaths");
    return -1;
  }
  // Must run before layerCount is replaced, since the old count says how many rows to free. The
  // allowed lists below are freed under the old allowedCount for the same reason.
  srch3ReleaseBondPaths(scratch, 1);
  state->structure = handle->structure;
  state->layerCount = handle->structure->atomCount;
  state->layers = SRCH3_ALLOC(state->layerCount > 0 ? state->layerCount : 1, int *);
  if (scratch->allowedSites != nullptr)
    for (int r = 0; r < scratch->allowedCount; ++r) SRCH3_FREE(scratch->allowedSites[r].sites);
  SRCH3_FREE(scratch->allowedSites);
  SRCH3_FREE(scratch->currentSites);
  scratch->allowedCount = refs + 1;
  scratch->allowedSites = SRCH3_ALLOC(refs + 1, Srch3SiteList);
  scratch->currentSites = SRCH3_ALLOC(refs + 1, Srch3Site *);
  if (state->layers == nullptr || scratch->allowedSites == nullptr || scratch->currentSites == nullptr) {
    UTL_ERROR_ADD_TRACE("dbSrch3SetupBondPaths");
    return -1;
  }
  // Built once and kept across structures. implicitPaths goes first because the summary reads the
  // paths it corrects or adds.
  if (state->summary == nullptr) {
    if (!implicitPaths(query, scratch) || (state->summary = dbSrch3BondPathSummary(handle)) == nullptr) {
      UTL_ERROR_ADD_TRACE("dbSrch3SetupBondPaths");
      return -1;
    }
  }
  Srch3BondPathSummary *summary = state->summary;
  gScratch = scratch;
  int pairs = 0;
  int first = 0;
  while (first < summary->orderCount && summary->order[first] < 0) ++first;
  // The first reference is placed here and not through dbSrch3BondPathAssign, so it is not left
  // out even when partial. Nothing is placed before it, so depth starts at 1 and the mark returns
  // to 0.
  if (first < summary->orderCount) {
    int r = summary->order[first];
    scratch->allowedSites[r].status = 1;
    int t = refType(scratch, r);
    for (Srch3Site *s = t >= 0 ? scratch->siteLists[t] : nullptr; s != nullptr; s = s->next) {
      s->inUse = isPartial(scratch, r) ? 2 : 1;
      scratch->currentSites[first] = s;
      state->depth = 1;
      state->placed = 1;
      pairs += dbSrch3BondPathAssign(query, summary, first + 1, summary->minBonds, summary->maxBonds);
      s->inUse = 0;
    }
  }
  for (int k = 0; k <= refs; ++k) scratch->currentSites[k] = nullptr;
  state->depth = 0;
  gScratch = nullptr;
  // A required reference that the enumeration reached but that got no site rules the structure
  // out.
  for (int r = 0; r < refs; ++r)
    if (!isPartial(scratch, r) && scratch->allowedSites[r].status == 1 && scratch->allowedSites[r].count == 0) return 0;
  dbSrch3PinSingleSites(scratch);
  return pairs;
}
