// Spatial connectivity: the SPATIAL_GROUP statements of a query name groups of
// macro references and a SPATIAL_CONNECTIVITY pattern, whose atoms are named
// after the groups, says how the groups lie relative to each other. The
// structure is cut at each site of the start group; every other group must
// find a region of what remains that meets its limits and holds its sites.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "rarozoduz_cxx.h"
#include "srch3_sites_internal.h"

namespace {

// Works out which sites of the grouped macro references a structure allows and how many
// combinations they make. dbSrch3SpatialConnectivity collects site records for the group members,
// hangs them on the pattern atoms of the same name and resets the allowed-site lists.
// connectivitySearch then picks a start atom and, for each of its sites, splits the remaining
// atoms into regions, which regionsFit judges and allowInRegions turns into allowed sites. Results
// add up in the shared scratch across the start sites, so the lists are reset before the search
// and multiplied after it.
constexpr UtlAllocSource kConnectivityAlloc = {"SRCH3", "SEARCH", "ERROR"};

// One atom of the connectivity pattern.
struct PatternAtom {
  // Borrowed pointers: the chain in dbSrch3SpatialConnectivity owns the records and frees them
  // after the search.
  std::vector<Srch3MacroSites *> matches;
  int bondCount = 0;
  int fixedBonds = 0;
  // Stays true for an atom without bonds, so such an atom can still claim a region in regionsFit.
  bool allBondsFixed = true;
};

// Atoms left connected after one cut. The list and the member flags describe the same atoms and
// must be filled together: the list serves iteration, the flags serve lookup by atom index.
struct Region {
  std::vector<int> atoms;  // 0-based structure atoms
  std::vector<char> member;
  int count = 0;          // non-terminal heavy atoms, or atoms
  std::vector<int> fits;  // pattern atoms that fit it
};

const PdSpatialGroup *groupOf(const Srch3MacroSites *record) {
  return static_cast<const PdSpatialGroup *>(record->spatialGroup);
}

// A maximum below 1 means no upper limit and a minimum of -1 means no lower one. With maximum 12
// and minimum 5, counts 5 to 12 pass.
bool withinLimits(const PdSpatialGroup *group, int count) {
  if (group == nullptr) return true;
  if (group->maxNthev >= 1 && count > group->maxNthev) return false;
  return group->minNthev == -1 || count >= group->minNthev;
}

// 1 when every pattern atom other than the start fits a region.
int regionsFit(std::vector<Region> &regions, std::vector<PatternAtom> &atoms, int start, const int *nthev) {
  // Cheap rejection before any flags are read. If each matched group has a maximum, the regions
  // together may exceed the sum of those maxima by at most 8: maxima 10 and 5 give a budget of 23,
  // so a total of 24 fails. One group without a maximum turns the test off.
  if (nthev != nullptr) {
    int budget = 8, total = 0;
    bool limited = true;
    for (size_t i = 0; i < atoms.size(); ++i) {
      if (static_cast<int>(i) == start || atoms[i].matches.empty()) continue;
      const PdSpatialGroup *group = groupOf(atoms[i].matches[0]);
      if (group == nullptr || group->maxNthev < 1) limited = false;
      else budget += group->maxNthev;
    }
    for (const Region &r : regions) total += r.count;
    if (limited && total > budget) return 0;
  }
  for (size_t i = 0; i < atoms.size(); ++i) {
    if (static_cast<int>(i) == start) continue;
    for (Region &r : regions) {
      // The first match can speak for all, because matches of one pattern atom come from groups of
      // the same name. An atom without matches fits every region.
      bool fits = atoms[i].matches.empty() || withinLimits(groupOf(atoms[i].matches[0]), r.count);
      for (const Srch3MacroSites *match : atoms[i].matches) {
        if (!fits) break;
        if (match->atomFlags == nullptr) {
          std::fprintf(stderr, "No atom mask for idx: %d \n", static_cast<int>(i));
          fits = false;
          break;
        }
        // One flagged atom inside the region is enough for a match, but all matches of the pattern
        // atom must succeed in the same region.
        bool holds = false;
        for (int a : r.atoms) holds = holds || (a < match->atomCount && match->atomFlags[a] != 0);
        fits = holds;
      }
      if (fits) r.fits.push_back(static_cast<int>(i));
    }
  }
  // A region with a single candidate whose bonds are all fixed claims it, and the other regions
  // lose it. With fits {2} and {2,3}, the second shrinks to {3} and may then claim 3 itself, hence
  // the repetition. Each repeat follows a removal, so the loop ends.
  for (bool changed = true; changed;) {
    changed = false;
    for (Region &r : regions) {
      if (r.fits.size() != 1 || !atoms[static_cast<size_t>(r.fits[0])].allBondsFixed) continue;
      int kept = r.fits[0];
      for (Region &other : regions) {
        if (&other == &r) continue;
        for (size_t k = 0; k < other.fits.size(); ++k)
          if (other.fits[k] == kept) {
            other.fits.erase(other.fits.begin() + static_cast<long>(k));
            changed = true;
            break;
          }
      }
    }
  }
  // Claims can empty a region, which is harmless; what counts is that no pattern atom is left
  // without one. Several pattern atoms may share a region.
  for (size_t i = 0; i < atoms.size(); ++i) {
    if (static_cast<int>(i) == start) continue;
    bool found = false;
    for (const Region &r : regions)
      for (int f : r.fits) found = found || f == static_cast<int>(i);
    if (!found) return 0;
  }
  return 1;
}

void allowInRegions(Srch3SiteScratch *scratch, const std::vector<Region> &regions,
                    const std::vector<PatternAtom> &atoms, int start, const Srch3MacroSites *startMatch,
                    Srch3Site *startSite) {
  srch3AllowSite(scratch, startMatch->refIndex, startSite);
  for (size_t i = 0; i < atoms.size(); ++i) {
    if (static_cast<int>(i) == start) continue;
    for (const Region &r : regions) {
      bool fits = false;
      for (int f : r.fits) fits = fits || f == static_cast<int>(i);
      if (!fits) continue;
      for (const Srch3MacroSites *match : atoms[i].matches)
        for (Srch3Site *s = match->sites; s != nullptr; s = s->next) {
          // The range test must come before the index into the member flags. Testing the lowest
          // atom first also avoids scanning the mask of a site that starts elsewhere.
          if (s->lowestAtom < 0 || s->lowestAtom >= static_cast<int>(r.member.size()) ||
              !r.member[static_cast<size_t>(s->lowestAtom)])
            continue;
          // A site must lie wholly inside the region; one masked atom outside rejects it. Without
          // a mask the lowest atom alone decides.
          bool inside = true;
          for (int a = 0; s->atomMask != nullptr && a < static_cast<int>(r.member.size()) && inside; ++a)
            inside = s->atomMask[a] == 0 || r.member[static_cast<size_t>(a)];
          if (inside) srch3AllowSite(scratch, match->refIndex, s);
        }
    }
  }
}

// Cuts the structure at each site of the start match and records the sites
// the regions allow.
void connectivitySearch(Srch3Handle *handle, Srch3SiteScratch *scratch, std::vector<PatternAtom> &atoms) {
  CtTable *ct = handle->structure;
  int start = -1;
  // The start needs exactly one match and a fixed bond. Most fixed bonds wins, then most bonds,
  // and a full tie keeps the earlier atom: with (fixed, all) of (2,2), (2,3), (2,3), the second is
  // chosen.
  for (size_t i = 0; i < atoms.size(); ++i) {
    const PatternAtom &a = atoms[i];
    if (a.matches.size() != 1 || a.fixedBonds < 1) continue;
    if (start < 0 || a.fixedBonds > atoms[static_cast<size_t>(start)].fixedBonds ||
        (a.fixedBonds == atoms[static_cast<size_t>(start)].fixedBonds &&
         a.bondCount > atoms[static_cast<size_t>(start)].bondCount))
      start = static_cast<int>(i);
  }
  if (start < 0) {
    // Without a start atom no region is searched: the grouped references
    // allow nothing.
    std::fprintf(stderr,
                 "Spatial groups and connections require at least one group with one item in the group with one "
                 "fixed bond.\n");
    return;
  }
  // Non-terminal heavy atoms are needed only if some group sets a limit that can reject. Otherwise
  // the array stays null, regions count all their atoms and the budget test is skipped.
  bool limits = false;
  for (const PdSpatialGroup *g = handle->pharmacophore->spatialGroups; g != nullptr; g = g->next)
    limits = limits || g->maxNthev >= 1 || g->minNthev > 0;
  int *nthev = limits ? CT_NON_TERMINAL_HEV(ct) : nullptr;
  if (limits && nthev == nullptr) UTL_ERROR_CLEAR();
  int n = ct->atomCount;
  const Srch3MacroSites *startMatch = atoms[static_cast<size_t>(start)].matches[0];
  utlGuardAlloc(
      "dbSrch3ConnectivitySearch",
      [&] {
        std::vector<int> barrier(static_cast<size_t>(n));
        std::vector<char> marked(static_cast<size_t>(n));
        for (Srch3Site *s = startMatch->sites; s != nullptr; s = s->next) {
          // Both arrays restart for each site. The barrier then stays fixed while the marks grow,
          // so an atom is placed in at most one region per cut.
          std::fill(barrier.begin(), barrier.end(), 0);
          std::fill(marked.begin(), marked.end(), 0);
          for (int a = 0; a < n; ++a)
            if ((s->atomMask != nullptr && s->atomMask[a] != 0) || (s->atomMask == nullptr && a == s->lowestAtom))
              barrier[static_cast<size_t>(a)] = marked[static_cast<size_t>(a)] = 1;
          std::vector<Region> regions;
          for (int a = 0; a < n; ++a) {
            if (marked[static_cast<size_t>(a)]) continue;
            int *layers = CT_BOND_DIST(ct, a, -1, -1, barrier.data());
            if (layers == nullptr) {
              UTL_ERROR_CLEAR();
              marked[static_cast<size_t>(a)] = 1;
              continue;
            }
            Region region;
            region.member.assign(static_cast<size_t>(n), 0);
            for (int b = 0; b < n; ++b)
              if (layers[b] > 0 && !marked[static_cast<size_t>(b)]) {
                marked[static_cast<size_t>(b)] = 1;
                region.atoms.push_back(b);
                region.member[static_cast<size_t>(b)] = 1;
                region.count += nthev != nullptr ? (nthev[b] != 0) : 1;
              }
            SRCH3_FREE(layers);
            // Marked only after the collection, so that the seed atom can itself be collected if
            // its layer is positive.
            marked[static_cast<size_t>(a)] = 1;
            // Lone atoms are dropped here and thus do not count towards the budget in regionsFit.
            if (region.atoms.size() > 1) regions.push_back(std::move(region));
          }
          if (regionsFit(regions, atoms, start, nthev)) allowInRegions(scratch, regions, atoms, start, startMatch, s);
        }
      },
      kConnectivityAlloc);
  SRCH3_FREE(nthev);
}

const char *macroNameOf(const PdPharmacophore *query, int ref) {
  if (ref < 0 || ref >= query->macroRefs.count) return nullptr;
  return query->macroRefs.records[ref].macroName;
}

}  // namespace

int dbSrch3SpatialConnectivity(Srch3Handle *handle, int attributes) {
  PdPharmacophore *query = handle->pharmacophore;
  CtTable *ct = handle->structure;
  int coordinateSet = 0;
  for (int id = 1; id <= attributes && coordinateSet == 0; ++id)
    if (DB_CT_GET_CT_ATTR_TYPE(ct, id) == CtCtCoord3d) coordinateSet = id;
  if (coordinateSet == 0) return 0;
  // The coordinate pointer and its set id are replaced together, and only when the id differs.
  if (handle->coordinateSetId != coordinateSet) {
    double *points = nullptr;
    int count = 0;
    if (!DB_CT_GET_CT_ATTR_BY_ID(ct, coordinateSet, CtCtCoord3d, &points, &count) || points == nullptr) {
      UTL_ERROR_ADD_TRACE("dbSrch3ChangeCoordSets");
      UTL_ERROR_ADD_TRACE("dbSrch3SpatialConnectivity (1)");
      return 0;
    }
    handle->coordinates = points;
    handle->coordinateSetId = coordinateSet;
  }
  Srch3SiteScratch *scratch = srch3SiteScratchMake(query);
  if (scratch == nullptr) {
    UTL_ERROR_ADD_TRACE("dbSrch3SpatialConnectivity (2)");
    return 0;
  }
  std::vector<Srch3MacroSites *> chain;
  std::vector<PatternAtom> atoms;
  bool ok = true;
  bool walked = utlGuardAlloc(
      "dbSrch3SpatialConnectivity", false,
      [&] {
        // Counts members across all groups, for the message only.
        int item = 0;
        for (PdSpatialGroup *g = query->spatialGroups; g != nullptr; g = g->next)
          for (int m = 0; m < g->memberCount; ++m, ++item) {
            int spatial = g->spatialIndexes[m], feature = g->featureIndexes[m], ref = g->macroRefs[m];
            if (spatial < 0 || feature < 0 || ref < 0) {
              std::fprintf(stderr, "spatial indexes for %d is wrong  %d %d %d \n", item, spatial, feature, ref);
              continue;
            }
            Srch3MacroSites *record = dbSrch3MacroSites(handle, macroNameOf(query, ref), ref, 0);
            if (record == nullptr) continue;
            record->spatialGroup = g;
            chain.push_back(record);
          }
        CtTable *pattern = query->connectivityPattern;
        atoms.resize(static_cast<size_t>(pattern->atomCount));
        for (int a = 1; a <= pattern->atomCount; ++a) {
          char *name = nullptr;
          // An unnamed atom keeps its defaults: no matches and no bonds, so it can never be the
          // start.
          if (!DB_CT_GET_ANY_ATOM_ATTR(pattern, a, CtAtomName, &name) || name == nullptr) {
            UTL_ERROR_CLEAR();
            continue;
          }
          PatternAtom &atom = atoms[static_cast<size_t>(a - 1)];
          for (Srch3MacroSites *record : chain)
            if (groupOf(record)->name != nullptr && std::strcmp(groupOf(record)->name, name) == 0)
              atom.matches.push_back(record);
          UTL_DMEM_FREE(name, __FILE__, __LINE__);
          int bondCount = 0;
          DB_CT_GET_ANY_ATOM_ATTR(pattern, a, CtAtomBondCount, &bondCount);
          // Holds at least one element, so the buffer exists even without bonds.
          std::vector<int> bonds(static_cast<size_t>(bondCount > 0 ? bondCount : 1));
          if (bondCount > 0 && !DB_CT_GET_ANY_ATOM_ATTR(pattern, a, CtAtomBonds, bonds.data())) bondCount = 0;
          UTL_ERROR_CLEAR();
          atom.bondCount = bondCount;
          for (int k = 0; k < bondCount; ++k) {
            // Types 1, 255 and 2 give two fixed bonds and allBondsFixed false: the atom may be the
            // start but cannot claim a region.
            if (DB_CT_GET_BOND_SIMPLETYPE(pattern, bonds[static_cast<size_t>(k)]) != 255) ++atom.fixedBonds;
            else atom.allBondsFixed = false;
          }
        }
        return true;
      },
      kConnectivityAlloc);
  if (!walked) ok = false;
  // Widened to cover the highest reference in the chain, since that index is used on the lists
  // below. With 3 references and a record of index 4, refs becomes 5 and six lists are made.
  int refs = query->macroRefs.count;
  for (const Srch3MacroSites *record : chain)
    if (record->refIndex + 1 > refs) refs = record->refIndex + 1;
  // Must run before allowedCount is overwritten, as the old count bounds the old lists.
  if (scratch->allowedSites != nullptr)
    for (int r = 0; r < scratch->allowedCount; ++r) SRCH3_FREE(scratch->allowedSites[r].sites);
  SRCH3_FREE(scratch->allowedSites);
  scratch->allowedCount = refs + 1;
  scratch->allowedSites = SRCH3_ALLOC(refs + 1, Srch3SiteList);
  scratch->atomCount = ct->atomCount;
  scratch->mappingResult = 0;
  if (!ok || scratch->allowedSites == nullptr) {
    for (Srch3MacroSites *record : chain) SRCH3_FREE(record);
    UTL_ERROR_ADD_TRACE("dbSrch3SpatialConnectivity (3)");
    return 0;
  }
  // Marks the grouped references; the product below ignores lists without this status.
  for (const Srch3MacroSites *record : chain) scratch->allowedSites[record->refIndex].status = 1;
  connectivitySearch(handle, scratch, atoms);
  dbSrch3PinSingleSites(scratch);
  // Product of the allowed counts. An empty list makes it 0 unless its reference is flagged
  // partial, which counts as 1: counts 3, 0 and 2 give 6 if the middle one is partial, else 0. A
  // result of 0 is still a successful call.
  int result = 1;
  for (int r = 0; r <= refs; ++r) {
    const Srch3SiteList &list = scratch->allowedSites[r];
    if (list.status != 1) continue;
    bool partial = scratch->refPartial != nullptr && r < query->macroRefs.count && scratch->refPartial[r] != 0;
    result *= list.count == 0 && partial ? 1 : list.count;
  }
  scratch->mappingResult = result;
  static_cast<Srch3Work *>(query->search3dWork)->mappingResult = result;
  for (Srch3MacroSites *record : chain) SRCH3_FREE(record);
  return 1;
}
