// The 2D stage of the 3D search: the 2D hits of one pattern slot, made
// unique over the atoms the geometry uses and cleaned for the 3D search; and
// the two site tests of the recursion.
#include <cstdio>
#include <new>
#include <vector>

#include "rarozoduz_cxx.h"
#include "srch3_geometry_internal.h"
#include "srch3_sites_internal.h"

namespace {

constexpr UtlAllocSource kSearchAlloc = {"SRCH3", "SEARCH", "ERROR"};

// Shared by every pattern of every handle: unique hits by the user groups.
struct Stage2dState {
  // One control record serves all compilations: its settings are made once, while the duplicate
  // groups in it belong to a single compilation and are freed after it.
  DbSrch2SrchCtrl ctrl;
  bool ctrlMade = false;
  // These buffers keep their storage between calls; their old contents mean nothing to the next
  // search.
  std::vector<int> group;        // atoms of the group being built
  std::vector<double> points;    // per hit: the owner's point
  std::vector<int> keys;         // per hit: the EXTENSION key atom, -1 none
};
UtlLifelong<Stage2dState> gStage;
char gTraceName[48];

int stageFail(int step) {
  // The step number tells failure points of one function apart: step 1767 is traced as
  // "dbSrch3Do2dSearch (1767)". The 0 lets callers return this result directly as their own
  // failure.
  std::snprintf(gTraceName, sizeof gTraceName, "dbSrch3Do2dSearch (%d)", step);
  UTL_ERROR_ADD_TRACE(gTraceName);
  return 0;
}

DbSrch2SrchCtrl &controlRecord() {
  Stage2dState &s = gStage.object;
  // The settings are fetched at first use, and later calls get the same record back.
  if (!s.ctrlMade) {
    s.ctrl = srch3PatternSearchControl();
    s.ctrlMade = true;
  }
  return s.ctrl;
}

bool addGroup(DbSrch2SrchCtrl &ctrl, int count, const int *atoms) {
  return DB_SRCH2_ADD_SPECIFIC_DUP(&ctrl, count, atoms) != 0;
}

bool addSingle(DbSrch2SrchCtrl &ctrl, int atom) { return addGroup(ctrl, 1, &atom); }

}  // namespace

// Adds the user duplicate groups of the features, constraints and spatial
// constraints on structure p; returns 0 or the number of the failing step.
int srch3AddDuplicateGroups(Srch3Handle *handle, int p, DbSrch2SrchCtrl &ctrl) {
  // Groups added before a failing step stay in ctrl, so the caller has to free them on failure as
  // well. Only items that refer directly to atoms contribute.
  PdPharmacophore *query = handle->pharmacophore;
  Srch3PatternSlot &slot = handle->patternSlots[p];
  std::vector<int> &group = gStage.object.group;
  for (int f = 0; f < query->features.count; ++f) {
    const PdFeature &feat = query->features.records[f];
    if (feat.type == 0 || feat.ctIndex != p) continue;
    // When several features on this structure give a segment size, the last nonzero one is kept
    // for the search of the slot.
    if (feat.segmentSize != 0) {
      slot.segmentSize = feat.segmentSize;
      slot.segmentExclusion = nullptr;  // features carry no exclusion pattern
    }
    bool tetrahedral = feat.type == PdFeatureTetrahedral;
    group.clear();
    // A tetrahedral feature's first item is kept out of the common group and added alone below.
    // Atoms 5, 6, 7, 8 therefore give the group {6, 7, 8} and the single {5}.
    for (int i = tetrahedral ? 1 : 0; i < feat.itemCount; ++i) {
      if (feat.items[i].kind != PdRefAtom) continue;
      // Extension atoms each become a group of one, so the common group stays empty for this type.
      if (feat.type == PdFeatureExtension) {
        if (!addSingle(ctrl, feat.items[i].id)) return 1693;
        continue;
      }
      // Growing the vector can run out of memory; the guard turns that into false, which becomes a
      // step number like the other failures.
      bool kept = utlGuardAlloc(
          "dbSrch3Do2dSearch", false,
          [&] {
            if (group.size() == group.capacity()) group.reserve(group.size() + 6);
            group.push_back(feat.items[i].id);
            return true;
          },
          kSearchAlloc);
      if (!kept) return 1698;
    }
    if (!group.empty() && !addGroup(ctrl, static_cast<int>(group.size()), group.data())) return 1706;
    if (tetrahedral && feat.itemCount > 0 && feat.items[0].kind == PdRefAtom && !addSingle(ctrl, feat.items[0].id))
      return 1712;
    // The pass-through atom is stored in the geometry record rather than among the items, so the
    // loop above does not reach it.
    if (feat.type == PdFeatureNormal && feat.geometry != nullptr &&
        feat.geometry->normal.passThrough.kind == PdRefAtom && !addSingle(ctrl, feat.geometry->normal.passThrough.id))
      return 1719;
  }
  for (int c = 0; c < query->constraints.count; ++c) {
    const PdConstraint &con = query->constraints.records[c];
    if (con.type == 0 || con.ctIndex != p) continue;
    int supports = DB_PD_GET_SUPPORT_FEATURE_COUNT(con.type);
    // At most four items are read, whatever support count the constraint type reports.
    for (int i = 0; i < supports && i < 4; ++i)
      if (con.items[i].kind == PdRefAtom && !addSingle(ctrl, con.items[i].id)) return 1738;
  }
  for (int s = 0; s < query->spatialConstraints.count; ++s) {
    const PdSpatialConstraint &spatial = query->spatialConstraints.records[s];
    if (spatial.type == 0 || spatial.ctIndex != p) continue;
    if (spatial.item.kind == PdRefAtom && !addSingle(ctrl, spatial.item.id)) return 1757;
  }
  return 0;
}

namespace {

// Compiles slot p's pattern with the groups of what uses its structure.
int compileSlot(Srch3Handle *handle, int p, CtTable *ct, int maxHits) {
  DbSrch2SrchCtrl &ctrl = controlRecord();
  Srch3PatternSlot &slot = handle->patternSlots[p];
  // The groups must be in the control record before the pattern is opened, since opening is what
  // takes them over.
  int step = srch3AddDuplicateGroups(handle, p, ctrl);
  if (step == 0) {
    ctrl.maxHits = maxHits;
    if (!DB_SRCH2_OPEN_PATTERN(ct, &ctrl, &slot.pattern)) {
      // A null pattern makes the next search of this slot compile again.
      slot.pattern = nullptr;
      step = 1767;
    }
  }
  slot.atomCount = ct->atomCount;
  // The compiled pattern keeps its own copy of the groups.
  UTL_ERROR_PUSH();
  // The groups are dropped even after a failed step, because the shared record would otherwise
  // carry them into the next pattern. The push and pop around the call keep the error of the
  // failed step.
  int dropped = DB_SRCH2_FREE_SPECIFIC_DUPS(&ctrl);
  UTL_ERROR_POP();
  if (step == 0 && !dropped) {
    DB_SRCH2_FREE_SPECIFIC_DUPS(&ctrl);
    step = 1772;
  }
  return step;
}

// The first slot of slot p's OR chain, -1 when the chain is broken.
int chainRoot(const Srch3Handle *handle, int p) {
  int ctCount = handle->pharmacophore->structures.count;
  int q = p;
  // A parent of -2 marks the root: with slot 4 pointing to 2, 2 to 0, and 0 holding -2, the result
  // is 0. The step limit ends the walk if the links form a loop.
  for (int steps = 0; steps <= ctCount; ++steps) {
    int previous = handle->patternSlots[q].parentPattern;
    if (previous == -2) return q;
    if (previous < 0 || previous >= ctCount) return -1;
    q = previous;
  }
  return -1;
}

bool markClaimed(CtTable *ct, const unsigned *mask) {
  // Both the mask and the atom numbers start at 1; entry 0 of the mask is unused.
  for (int a = 1; a <= ct->atomCount; ++a)
    if (mask[a] != 0 && !DB_CT_SET_ANY_ATOM_ATTR(ct, a, CtAtomCovered, 1)) return false;
  return true;
}

int patternAtomFlag(CtTable *ct, int atom, int code) {
  int value = 0;
  // An attribute that cannot be read counts as unset, and its error is cleared so that it does not
  // surface as a failure of the search.
  if (!DB_CT_GET_ANY_ATOM_ATTR(ct, atom, code, &value)) {
    UTL_ERROR_CLEAR();
    return 0;
  }
  return value;
}

// Drops the hits of an OR member whose atoms an earlier hit claimed, and
// claims the atoms of the rest; returns 0 or the failing step.
int claimAtoms(Srch3Handle *handle, int p, int root, CtTable *patternCt, int *hitCount) {
  Srch3PatternSlot &slot = handle->patternSlots[p];
  // The mask belongs to the chain's root, so claims pass from one member to the next. Hits are
  // taken in order, and an earlier hit of the same slot can also block a later one.
  unsigned *mask = handle->patternSlots[root].claimMask;
  int atomCount = handle->structure->atomCount;
  int *atoms = nullptr, capacity = 0;
  int step = 0;
  for (int h = 0; h < *hitCount && step == 0;) {
    slot.currentHit = h;
    int count = 0;
    bool conflict = false;
    for (int a = 1; a <= slot.atomCount && !conflict; ++a) {
      // Each mapping appends to the list, so start marks where this pattern atom's structure atoms
      // begin.
      int start = count;
      if (!DB_SRCH3_GET_ATOM_MAPPING(slot.hits, a, h, &atoms, &capacity, &count)) {
        step = 1866;
        break;
      }
      // Pattern atoms flagged as covered may lie on claimed atoms, so they skip the conflict test.
      if (!patternAtomFlag(patternCt, a, CtAtomCovered))
        for (int k = start; k < count && !conflict; ++k)
          conflict = atoms[k] >= 1 && atoms[k] <= atomCount && mask[atoms[k]] != 0;
      // Cutting the list back keeps these atoms from being claimed, although they were tested for
      // conflict. If the list grew from 3 to 5 entries, it returns to 3.
      if (patternAtomFlag(patternCt, a, CtAtomNonCovering)) count = start;
    }
    if (step != 0) break;
    if (conflict) {
      if (!DB_SRCH2_DELETE_HIT(slot.hits, h)) step = 1866;
      --*hitCount;
      // Deleting moves the next hit to index h, so h stays in place.
      continue;
    }
    // Claims are written only once the whole hit has passed, so a rejected hit leaves no marks.
    for (int k = 0; k < count; ++k)
      if (atoms[k] >= 1 && atoms[k] <= atomCount) mask[atoms[k]] = 1;
    ++h;
  }
  slot.currentHit = -1;
  SRCH3_FREE(atoms);
  return step;
}

// The feature whose values clean the hits of slot p; -1 none.
int ownerFeature(const Srch3Handle *handle, int p) {
  const PdPharmacophore *query = handle->pharmacophore;
  bool laterMember = handle->patternSlots[p].parentPattern >= 0;
  for (int f = 0; f < query->features.count; ++f) {
    const PdFeature &feat = query->features.records[f];
    if (feat.type == 0 || feat.ctIndex != p) continue;
    // A later OR member is cleaned through its first feature of any type, since it must be
    // compared with earlier members. Other slots need cleaning only for tetrahedral and extension
    // features.
    if (laterMember || feat.type == PdFeatureTetrahedral || feat.type == PdFeatureExtension) return f;
  }
  return -1;
}

int firstFeatureOn(const Srch3Handle *handle, int p) {
  const PdPharmacophore *query = handle->pharmacophore;
  for (int f = 0; f < query->features.count; ++f)
    if (query->features.records[f].type != 0 && query->features.records[f].ctIndex == p) return f;
  return -1;
}

double squaredDistance(const double *a, const double *b) {
  double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  double d = dx * dx + dy * dy + dz * dz;
  // The result stays squared, so callers compare with squared limits: 0.01 stands for 0.1 and 0.09
  // for 0.3.
  return d <= 1e-12 ? 0.0 : d;
}

bool sameFirstItem(const Srch3FeatureStatus &a, const Srch3FeatureStatus &b) {
  if (a.items == nullptr || b.items == nullptr) return false;
  const Srch3DefItem &x = a.items[0], &y = b.items[0];
  // The lists are compared position by position: the same atoms in another order do not match, and
  // neither do items that are not atom references.
  if (x.kind != PdRefAtom || y.kind != PdRefAtom || x.count != y.count) return false;
  for (int i = 0; i < x.count; ++i)
    if (x.atoms[i] != y.atoms[i]) return false;
  return true;
}

// 1 when hit h of the owner (a later OR member) lies on a hit of an earlier
// member: the same first-item atoms within 0.1 A; -1 on failure.
int onEarlierMember(Srch3Handle *handle, int p, int owner) {
  const Srch3FeatureStatus &mine = handle->featureStatus[owner];
  // An undefined value has no point to compare, so the hit is kept here.
  if (mine.valueState != 2) return 0;
  int ctCount = handle->pharmacophore->structures.count;
  int q = handle->patternSlots[p].parentPattern;
  for (int steps = 0; q >= 0 && q < ctCount && steps <= ctCount; ++steps) {
    Srch3PatternSlot &earlier = handle->patternSlots[q];
    int g = firstFeatureOn(handle, q);
    // An earlier member without a feature has nothing to compare and counts as having no hits.
    int hits = g < 0 ? 0 : DB_SRCH2_GET_HIT_COUNT(earlier.hits);
    int found = 0;
    for (int k = 0; k < hits && found == 0; ++k) {
      Srch3FeatureStatus &other = handle->featureStatus[g];
      // The candidate and the pattern's hit must both name k before the value is computed.
      // Clearing the cached state forces a fresh calculation.
      other.currentCandidate = k;
      earlier.currentHit = k;
      if (other.valueStates != nullptr && k < other.valueCapacity) other.valueStates[k] = 0;
      if (!dbSrch3UpdateFeatValue(handle, g)) {
        found = -1;
        break;
      }
      if (other.valueState == 2 && sameFirstItem(other, mine) && squaredDistance(other.point, mine.point) < 0.01)
        found = 1;
    }
    // The earlier member was only borrowed for the comparison, so its selection is reset on every
    // outcome, including failure.
    if (g >= 0) {
      handle->featureStatus[g].currentCandidate = -1;
      handle->featureStatus[g].refreshedHit = -1;
    }
    earlier.currentHit = -1;
    if (found != 0) return found;
    if (earlier.parentPattern == -2) break;
    q = earlier.parentPattern;
  }
  return 0;
}

// Deletes hit h of slot p and the owner's value cached for it.
bool deleteHit(Srch3Handle *handle, int p, int owner, int h, int *hitCount) {
  Srch3FeatureStatus &status = handle->featureStatus[owner];
  if (!DB_SRCH2_DELETE_HIT(handle->patternSlots[p].hits, h)) return false;
  // The cached points, states and optional directions are indexed by hit, so they must move down
  // together with the hits. With capacity 4 and h = 1, entries 2 and 3 move to 1 and 2, and entry
  // 3 is marked empty.
  bool direction = status.cachedDirections != nullptr;
  for (int k = h; k + 1 < status.valueCapacity; ++k) {
    status.valueStates[k] = status.valueStates[k + 1];
    for (int c = 0; c < 3; ++c) {
      status.cachedPoints[3 * k + c] = status.cachedPoints[3 * (k + 1) + c];
      if (direction) status.cachedDirections[3 * k + c] = status.cachedDirections[3 * (k + 1) + c];
    }
  }
  if (status.valueCapacity > 0) status.valueStates[status.valueCapacity - 1] = 0;
  --*hitCount;
  --status.candidateCount;
  // The same index now stands for another hit, so the markers of what was last computed have to be
  // dropped.
  status.refreshedHit = -1;
  status.listCandidate = -1;
  return true;
}

// Room for the point and key of hit h: both grow to h + 5 entries when h
// reaches their size. Returns 0 or the failing step.
int scratchRoom(int h) {
  Stage2dState &s = gStage.object;
  // The guards are nested so that each allocation reports its own step. Starting empty, h = 0
  // makes room for 5 hits and h = 5 makes room for 10.
  return utlGuardAlloc(
      "dbSrch3Do2dSearch", 1918,
      [&] {
        if (h >= static_cast<int>(s.points.size() / 3)) s.points.resize(static_cast<size_t>(h + 5) * 3);
        return utlGuardAlloc(
            "dbSrch3Do2dSearch", 1922,
            [&] {
              if (h >= static_cast<int>(s.keys.size())) s.keys.resize(static_cast<size_t>(h + 5));
              return 0;
            },
            kSearchAlloc);
      },
      kSearchAlloc);
}

// Removes the hits whose owner value is undefined (TETRAHEDRAL) or repeats
// another hit's point; returns 0 or the failing step.
int cleanHits(Srch3Handle *handle, int p, int owner, int *hitCount) {
  const PdFeature &feat = handle->pharmacophore->features.records[owner];
  Srch3FeatureStatus &status = handle->featureStatus[owner];
  Srch3PatternSlot &slot = handle->patternSlots[p];
  Stage2dState &s = gStage.object;
  bool laterMember = slot.parentPattern >= 0;
  // The feature must know its number of candidates before values are computed; deleteHit then
  // lowers it in step with the hits.
  status.candidateCount = *hitCount;
  for (int h = 0; h < *hitCount;) {
    status.currentCandidate = h;
    slot.currentHit = h;
    if (!dbSrch3UpdateFeatValue(handle, owner)) return 1931;
    bool drop = false;
    // The comparison with earlier members comes first, and a hit dropped by it skips the tests
    // that depend on the feature type.
    if (laterMember) {
      int on = onEarlierMember(handle, p, owner);
      if (on < 0) return 1959;
      drop = on == 1;
    }
    if (!drop && feat.type == PdFeatureTetrahedral) drop = status.valueState != 2;
    if (!drop && feat.type == PdFeatureExtension) {
      int room = scratchRoom(h);
      if (room != 0) return room;
      bool defined = status.valueState == 2;
      const Srch3DefItem &first = status.items[0];
      // A key of -1 marks a hit without a defined value or atom; such a hit is kept and never
      // matches another.
      int key = defined && first.kind == PdRefAtom && first.count > 0 ? first.atoms[0] : -1;
      // The entry is written before the hit is judged. If the hit is dropped, the next one takes
      // the same index and overwrites it, so entries below h describe kept hits only.
      s.keys[static_cast<size_t>(h)] = key;
      for (int c = 0; c < 3; ++c) s.points[static_cast<size_t>(3 * h + c)] = status.point[c];
      // A repeat needs the same key atom and a point less than 0.3 from a kept hit, so the first
      // of several close hits survives.
      for (int j = 0; j < h && !drop && key >= 0; ++j)
        drop = s.keys[static_cast<size_t>(j)] == key &&
               squaredDistance(&s.points[static_cast<size_t>(3 * j)], status.point) < 0.09;
    }
    if (!drop) {
      ++h;
      continue;
    }
    if (!deleteHit(handle, p, owner, h, hitCount)) return 1931;
  }
  return 0;
}

}  // namespace

int dbSrch3Do2dSearch(Srch3Handle *handle, int p, int maxHits) {
  if (handle == nullptr || handle->pharmacophore == nullptr || handle->patternSlots == nullptr ||
      handle->structure == nullptr || p < 0 || p > handle->pharmacophore->structures.count) {
    UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "INVALID_ARGUMENT", "dbSrch3Do2dSearch");
    UTL_ERROR_ADD_TRACE("dbSrch3Do2dSearch");
    return 0;
  }
  PdPharmacophore *query = handle->pharmacophore;
  // The index one past the last structure selects the merged prefilter pattern, which takes no
  // part in OR chains or in the cleaning of hits.
  bool merged = p == query->structures.count;
  CtTable *patternCt = merged ? query->prefilterCt : query->structures.records[p];
  if (patternCt == nullptr) {
    UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "NO_PATTERN", "dbSrch3Do2dSearch");
    UTL_ERROR_ADD_TRACE("dbSrch3Do2dSearch");
    return 0;
  }
  Srch3PatternSlot &slot = handle->patternSlots[p];
  // A pattern is compiled once per slot; later searches change only its hit limit.
  if (slot.pattern == nullptr) {
    int step = compileSlot(handle, p, patternCt, maxHits);
    if (step != 0) return stageFail(step);
  } else {
    DB_SRCH2_SET_PATTERN_MAXHITS(slot.pattern, maxHits);
  }

  CtTable *structure = handle->structure;
  CtTable *searched = structure;
  int root = -1;
  // A parent of -1 means the slot is in no OR chain. The root creates the mask on its own search,
  // so it has to be searched before the other members for their claims to take effect.
  if (!merged && slot.parentPattern != -1) {
    root = chainRoot(handle, p);
    if (root == p && slot.claimMask == nullptr) {
      // One extra entry allows indexing by atom numbers that start at 1.
      slot.claimMask = SRCH3_ALLOC(structure->atomCount + 1, unsigned);
      if (slot.claimMask == nullptr) return stageFail(1866);
    }
  }
  Srch3PatternSlot *rootSlot = root >= 0 ? &handle->patternSlots[root] : nullptr;
  if (rootSlot != nullptr && slot.segmentSize != 0) {
    // The cut copy is made once and kept on the root, so later members with a segment size search
    // the same copy.
    if (rootSlot->segmented == nullptr) {
      CtTable *copy = DB_CT_UTL_DUP_CT(structure, 0);
      if (copy == nullptr) return stageFail(1808);
      if (rootSlot->claimMask != nullptr && !markClaimed(copy, rootSlot->claimMask)) {
        DB_CT_DELETE_CT(copy);
        return stageFail(1808);
      }
      if (!DB_CT_UTL_SEGMENT_CT(copy, slot.segmentSize, slot.segmentExclusion)) {
        // The error of the failed cut is set aside while the copy is deleted, so the cleanup
        // cannot replace it.
        UTL_ERROR_PUSH();
        DB_CT_DELETE_CT(copy);
        UTL_ERROR_POP();
        return stageFail(1819);
      }
      rootSlot->segmented = copy;
    }
    searched = rootSlot->segmented;
  }
  bool marked = false;
  if (rootSlot != nullptr && rootSlot->claimMask != nullptr) {
    // Old cover marks are removed first, then the current claims are set, because the mask may
    // have grown since this structure or copy was last marked.
    if (!DB_CT_UTL_UNCOVER_ATOMS(searched) || !markClaimed(searched, rootSlot->claimMask)) return stageFail(1841);
    // Only the bound structure needs its marks taken off again after the search; the cut copy is
    // marked afresh before each use.
    marked = searched == structure;
  }

  // Borrowed hits belong to another holder and are only let go, not freed.
  if (!slot.hitsBorrowed && slot.hits != nullptr) DB_SRCH2_FREE_HITS(slot.hits);
  slot.hits = nullptr;
  slot.hitsBorrowed = 0;
  slot.currentHit = -1;
  // The site memo is indexed by hit number, so it cannot outlive the old hit list.
  SRCH3_FREE(slot.siteMemo);
  slot.siteMemo = nullptr;
  srch3ForgetSlotHits(handle, p);
  // A cut copy has other rings than the bound structure: the search prepares it.
  slot.hits = DB_SRCH2_SEARCH_PATTERN(slot.pattern, searched, searched == structure ? 1 : 0);
  // The marks are removed before the result is checked, so a failed search also leaves the
  // structure uncovered. The push and pop keep the search's error for the trace.
  if (marked) {
    UTL_ERROR_PUSH();
    DB_CT_UTL_UNCOVER_ATOMS(structure);
    UTL_ERROR_POP();
  }
  if (slot.hits == nullptr) return stageFail(1841);
  int n = DB_SRCH2_GET_HIT_COUNT(slot.hits);
  if (n < 0) return stageFail(1844);

  if (rootSlot != nullptr && rootSlot->claimMask != nullptr) {
    // The claims come before the cleaning below, so a hit that cleaning drops later has still
    // claimed its atoms.
    int step = claimAtoms(handle, p, root, patternCt, &n);
    if (step != 0) return stageFail(step);
  }
  if (n == 0 || merged) return 1;
  int owner = ownerFeature(handle, p);
  if (owner < 0) return 1;
  int step = cleanHits(handle, p, owner, &n);
  Srch3FeatureStatus &status = handle->featureStatus[owner];
  // Cleaning steps through the hits as if each were selected; the reset leaves none selected, also
  // after a failure.
  status.currentCandidate = -1;
  status.refreshedHit = -1;
  slot.currentHit = -1;
  return step == 0 ? 1 : stageFail(step);
}

int dbSrch3HitSiteRejected(Srch3SiteList *allowed, Srch3PatternSlot *slot, int hit, int hitCount, int macroRef) {
  // A hit outside the range is not rejected. In the memo, -1 means undecided, 0 rejected and 1
  // accepted, the reverse of the return value.
  if (slot == nullptr || hit < 0 || hit >= hitCount) return 0;
  if (slot->siteMemo == nullptr) {
    slot->siteMemo = SRCH3_ALLOC(hitCount, int);
    // Without memory for the memo the hit is not rejected, and nothing is kept.
    if (slot->siteMemo == nullptr) {
      UTL_ERROR_CLEAR();
      return 0;
    }
    for (int h = 0; h < hitCount; ++h) slot->siteMemo[h] = -1;
  } else if (slot->siteMemo[hit] >= 1) {
    return 0;
  } else if (slot->siteMemo[hit] == 0) {
    return 1;
  }
  // Without a site record for this hit the answer is "not rejected", and the memo stays undecided,
  // so a later call looks again.
  if (slot->siteRecords == nullptr || hit >= slot->siteRecordCount) return 0;
  const Srch3Site *site = static_cast<const Srch3Site *>(slot->siteRecords[hit]);
  if (site == nullptr) {
    // A hit with no site has nothing to be restricted by, so its acceptance is final for this hit
    // list.
    slot->siteMemo[hit] = 1;
    return 0;
  }
  // A missing list of allowed sites accepts the hit without a memo entry, so a list supplied later
  // can still reject it.
  if (allowed == nullptr || macroRef < 0 || allowed[macroRef].sites == nullptr) return 0;
  // Rejection is stored first and replaced only if the site is found, so an empty list rejects the
  // hit.
  slot->siteMemo[hit] = 0;
  const Srch3SiteList &list = allowed[macroRef];
  for (int i = 0; i < list.count; ++i)
    if (list.sites[i] == site) {
      slot->siteMemo[hit] = 1;
      return 0;
    }
  return 1;
}

int dbSrch3SiteConflict(PdPharmacophore *query, int macroRef) {
  Srch3SiteScratch *scratch = srch3SiteScratch(query);
  if (scratch == nullptr || scratch->currentSites == nullptr || macroRef < 0 || macroRef >= scratch->allowedCount)
    return 0;
  // A reference without a current site, or a site without a pair table, cannot conflict.
  const Srch3Site *mine = scratch->currentSites[macroRef];
  if (mine == nullptr || mine->pairTable == nullptr) return 0;
  for (int j = 0; j < scratch->allowedCount; ++j) {
    // The table is stored by rows of allowedCount entries: with 3 references, macroRef 1 and j = 2
    // read entry 5.
    const Srch3SiteList *entry = mine->pairTable[macroRef * scratch->allowedCount + j];
    // A missing entry or an unset partner sets no condition. An entry that exists but is empty
    // does: no site can be found in it, so the pair conflicts.
    if (j == macroRef || scratch->currentSites[j] == nullptr || entry == nullptr) continue;
    const Srch3SiteList &partners = *entry;
    bool found = false;
    for (int i = 0; i < partners.count && !found; ++i) found = partners.sites[i] == scratch->currentSites[j];
    if (!found) return 1;
  }
  return 0;
}

Srch3SiteScratch *srch3SiteScratch(PdPharmacophore *query) {
  // The work area hangs on the query as an untyped pointer, hence the cast. The result can be
  // null, which callers have to check.
  if (query == nullptr || query->search3dWork == nullptr) return nullptr;
  return static_cast<Srch3Work *>(query->search3dWork)->siteScratch;
}
