// The feature-assignment recursion: one tree node per level. A pattern node
// chooses a 2D hit of its query structure, a feature node takes the one
// candidate that the choices above it determine, or stays unassigned when
// it may. Constraints are checked at the first node where all their
// features are assigned; a complete assignment goes to the final check.
#include <cstdio>

#include "srch3_fit_internal.h"
#include "srch3_geometry_internal.h"
#include "srch3_sites_internal.h"

namespace {

char gTraceName[40];

int fail(int step) {
  std::snprintf(gTraceName, sizeof gTraceName, "dbSrch3Search (%d)", step);
  UTL_ERROR_ADD_TRACE(gTraceName);
  return 0;
}

bool stopped() { return __atomic_load_n(&gSrch3Stop, __ATOMIC_SEQ_CST) != 0; }

bool levelEnds() { return stopped() || gSrch3Recursion.structureDone || gSrch3Recursion.backjump; }

// The first 2D search of a pattern stops here; the full one runs only when
// every one of these hits was tried.
constexpr int kFirstHits = 100;

int hitCountOf(const Srch3PatternSlot &slot) { return slot.hits == nullptr ? 0 : DB_SRCH2_GET_HIT_COUNT(slot.hits); }

// Final check of a complete assignment; *status as the check leaves it.
int finalCheck(Srch3Handle *handle, int step, int *status) {
  if (!dbSrch3FinalCheck(handle, status)) return fail(step);
  if (*status == 0 && srch3EnoughHits(handle)) gSrch3Recursion.structureDone = 1;
  return 1;
}

// The mid-search check with option word 12 as the node wants it.
int checkConstraints(Srch3Handle *handle, bool bumps, int *status) {
  Srch3Options *options = handle->options;
  int saved = options->bumpCheck;
  if (!bumps) options->bumpCheck = 0;
  int ok = dbSrch3CheckAllConstraints(handle, status);
  options->bumpCheck = saved;
  return ok;
}

// The same check with feature f unassigned: true when it still fails.
int failsWithout(Srch3Handle *handle, int f, bool *fails) {
  Srch3FeatureStatus &status = handle->featureStatus[f];
  int kept = status.currentCandidate;
  status.currentCandidate = -1;
  int result = 0;
  int ok = dbSrch3CheckAllConstraints(handle, &result);
  status.currentCandidate = kept;
  *fails = result == 1 || result == 2;
  return ok;
}

bool groupFull(const Srch3Handle *handle, const Srch3TreeNode &node) {
  for (int i = 0; i < node.partialCount; ++i) {
    const Srch3PartialMatch &group = handle->partialGroups[node.partials[i]];
    if (group.matchedNow >= group.maxMatched) return true;
  }
  return false;
}

// The first member of an OR group cannot start when its OR feature cannot
// be matched: an unassigned connection feature, or a full group of it.
bool orFeatureBlocked(const Srch3Handle *handle, const Srch3TreeNode &node) {
  if (!node.firstMember || node.orNode < 0) return false;
  const Srch3TreeNode &orNode = handle->tree[node.orNode];
  int connection = handle->pharmacophore->features.records[orNode.index].connection;
  if (connection > 0 && handle->featureStatus[connection].currentCandidate < 0) return true;
  return groupFull(handle, orNode);
}

// Whether the OR groups of feature f let it be matched at the slot's current
// hit: 1 yes, 0 no, -1 failure (step in *step).
int orGroupsAllow(Srch3Handle *handle, const Srch3TreeNode &node, int f, int *step) {
  const PdFeature &feat = handle->pharmacophore->features.records[f];
  for (int i = 0; i < node.orCount; ++i) {
    int g = node.orGroups[i];
    int owner = handle->orOwners[g];
    if (owner != -1 && owner != f) return 0;
    int connection = handle->orConnections != nullptr ? handle->orConnections[g] : 0;
    if (connection <= 0) continue;
    int count = 0, *atoms = nullptr;
    if (!DB_SRCH3_GET_FEAT_DEF_ATOMS(handle, connection, &count, &atoms)) {
      *step = 7449;
      return -1;
    }
    if (count <= 0 || atoms == nullptr) return 0;
    if (feat.ctIndex < 0 || feat.itemCount == 0 || feat.items[0].kind != PdRefAtom) continue;
    const Srch3PatternSlot &slot = handle->patternSlots[feat.ctIndex];
    int *mapped = nullptr, capacity = 0, mappedCount = 0;
    if (!DB_SRCH3_GET_ATOM_MAPPING(slot.hits, feat.items[0].id, slot.currentHit, &mapped, &capacity, &mappedCount)) {
      SRCH3_FREE(mapped);
      *step = 7461;
      return -1;
    }
    bool same = mappedCount > 0 && mapped[0] == atoms[0];
    SRCH3_FREE(mapped);
    if (!same) return 0;
  }
  return 1;
}

// Candidate count and radix weights of feature f (decoded by the feature
// values): -1 on failure.
int featureCandidateCount(Srch3Handle *handle, int f) {
  const PdFeature &feat = handle->pharmacophore->features.records[f];
  Srch3FeatureStatus &status = handle->featureStatus[f];
  bool isOr = feat.type == PdFeatureOr;
  int count = 1;
  if (isOr) {
    count = 0;
  } else if (feat.ctIndex >= 0) {
    count = hitCountOf(handle->patternSlots[feat.ctIndex]);
    if (count < 0) return -1;
  }
  bool adding = true, renumbered = false;
  for (int i = 0; i < feat.itemCount; ++i) {
    if (feat.items[i].kind != PdRefFeature) continue;
    int g = feat.items[i].id;
    renumbered = renumbered || status.radixWeights[g] != count;
    status.radixWeights[g] = count;
    int gCount = handle->featureStatus[g].candidateCount;
    if (isOr) {
      if (gCount < 0) adding = false;
      if (adding) count += gCount;
    } else {
      count *= gCount > 0 ? gCount : 0;
    }
  }
  // New weights give candidate numbers a new meaning: values cached under
  // the old numbers are forgotten.
  if (renumbered) {
    for (int c = 0; status.valueStates != nullptr && c < status.valueCapacity; ++c) status.valueStates[c] = 0;
    status.fitKey = -1.0;
  }
  status.candidateCount = count;
  return count;
}

// The one candidate that the assignments above determine, -1 none.
int composedCandidate(const Srch3Handle *handle, int f) {
  const PdFeature &feat = handle->pharmacophore->features.records[f];
  const Srch3FeatureStatus &status = handle->featureStatus[f];
  if (feat.type == PdFeatureOr) {
    for (int i = 0; i < feat.itemCount; ++i) {
      if (feat.items[i].kind != PdRefFeature) continue;
      int g = feat.items[i].id;
      int member = handle->featureStatus[g].currentCandidate;
      if (member >= 0) return status.radixWeights[g] + member;
    }
    return -1;
  }
  int candidate = feat.ctIndex >= 0 ? handle->patternSlots[feat.ctIndex].currentHit : 0;
  for (int i = 0; i < feat.itemCount; ++i) {
    if (feat.items[i].kind != PdRefFeature) continue;
    int g = feat.items[i].id;
    int member = handle->featureStatus[g].currentCandidate;
    if (member < 0) return -1;
    candidate += member * status.radixWeights[g];
  }
  return candidate;
}

// Whether a feature node must be assigned (before the partial-match rules).
bool featureRequired(const Srch3Handle *handle, int L, int f) {
  const Srch3TreeNode &node = handle->tree[L];
  const PdFeature &feat = handle->pharmacophore->features.records[f];
  bool required = handle->featureStatus[f].conditional == 0;
  if (node.parent >= 0 && handle->featureStatus[node.parent].currentCandidate >= 0) {
    if (node.sibling == -1) {
      required = true;
    } else if (node.sibling > L) {
      required = false;
    } else {
      // Required unless a sibling of the ring is assigned already.
      required = true;
      for (int n = node.sibling, steps = 0; n >= 0 && n < handle->nodeCount && n != L && steps < handle->nodeCount;
           n = handle->tree[n].sibling, ++steps) {
        if (handle->featureStatus[handle->tree[n].index].currentCandidate >= 0) {
          required = false;
          break;
        }
      }
    }
  }
  int c = feat.ctIndex;
  if (node.lastFeature && c >= 0) {
    const Srch3PatternSlot &slot = handle->patternSlots[c];
    if (slot.optional && slot.useCount == 0 && slot.currentHit >= 0) required = true;
  }
  return required;
}

void countPartial(Srch3Handle *handle, const Srch3TreeNode &node, int delta) {
  if (node.partialCount == 0) return;
  gSrch3Partial.matchedNow += delta;
  for (int i = 0; i < node.partialCount; ++i) handle->partialGroups[node.partials[i]].matchedNow += delta;
}

void countMisses(Srch3Handle *handle, const Srch3TreeNode &node, int delta) {
  if (node.partialCount == 0) return;
  gSrch3Partial.optionalLeft += delta;
  for (int i = 0; i < node.partialCount; ++i) handle->partialGroups[node.partials[i]].missesAllowed += delta;
}

// The macro reference whose allowed sites restrict the candidates of
// pattern node L, -1 none.
int lookAheadReference(Srch3Handle *handle, int L, Srch3SiteScratch *scratch) {
  PdPharmacophore *query = handle->pharmacophore;
  const Srch3TreeNode &node = handle->tree[L];
  if (scratch == nullptr || scratch->allowedSites == nullptr || query->structures.records[node.index] == nullptr ||
      L + 1 >= handle->nodeCount || handle->tree[L + 1].kind != 1)
    return -1;
  int ref = query->features.records[handle->tree[L + 1].index].macroRef;
  if (ref < 0 || ref >= scratch->allowedCount || scratch->allowedSites[ref].status == 0) return -1;
  return ref;
}

}  // namespace

Srch3RecursionState gSrch3Recursion = {0, 0, -1, -1, 0};
int gSrch3Tried = 0;

bool srch3EnoughHits(const Srch3Handle *handle) {
  const Srch3Options *options = handle->options;
  return options->maxHits > 0 && handle->hitCount >= options->maxHits && options->keepBest == 0 &&
         (options->fastPartials != 0 || gSrch3Partial.best == gSrch3Partial.total);
}

int dbSrch3Search(int L, Srch3Handle *handle, int check) {
  if (stopped()) return 1;
  if (handle == nullptr || handle->pharmacophore == nullptr || handle->options == nullptr || L < 0 ||
      L >= handle->nodeCount) {
    UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "INVALID_ARGUMENT", "dbSrch3Search");
    return fail(0);
  }
  Srch3Options *options = handle->options;
  PdPharmacophore *query = handle->pharmacophore;
  Srch3RecursionState &state = gSrch3Recursion;
  if (options->iterationDivisor == 0) options->iterationDivisor = 1;
  const Srch3TreeNode &node = handle->tree[L];
  bool isFeature = node.kind == 1;
  Srch3SiteScratch *scratch = srch3SiteScratch(query);

  int first = 0, end = 0;  // candidates first .. end - 1
  bool required = true;
  bool orSkipped = false;  // the first-member test emptied the node
  bool tookOrGroups = false;
  int macroRef = -1;
  int f = -1;
  Srch3PatternSlot *slot = nullptr;
  if (!isFeature) {
    slot = &handle->patternSlots[node.index];
    macroRef = lookAheadReference(handle, L, scratch);
    if (slot->hits == nullptr && macroRef < 0 && !dbSrch3Do2dSearch(handle, node.index, kFirstHits)) return fail(7547);
    end = hitCountOf(*slot);
    if (end < 0) return fail(7553);
    required = slot->optional == 0;
  } else {
    f = node.index;
    const PdFeature &feat = query->features.records[f];
    if (feat.ctIndex >= 0) slot = &handle->patternSlots[feat.ctIndex];
    if (featureCandidateCount(handle, f) < 0) return fail(7263);
    bool isOr = feat.type == PdFeatureOr;
    int candidate = -1;
    orSkipped = orFeatureBlocked(handle, node);
    bool open = !orSkipped && (node.parent < 0 || handle->featureStatus[node.parent].currentCandidate >= 0) &&
                (isOr || slot == nullptr || slot->currentHit >= 0) && !groupFull(handle, node);
    if (open) {
      int step = 0;
      int allowed = orGroupsAllow(handle, node, f, &step);
      if (allowed < 0) return fail(step);
      open = allowed == 1;
    }
    if (open) candidate = composedCandidate(handle, f);
    required = featureRequired(handle, L, f);
    if (candidate >= 0) {
      first = candidate;
      end = candidate + 1;
      if (isOr) required = true;
      for (int i = 0; i < node.orCount; ++i) handle->orOwners[node.orGroups[i]] = f;
      tookOrGroups = node.orCount > 0;
    }
    countPartial(handle, node, +1);
    if (node.partialCount > 0) {
      if (gSrch3Partial.optionalLeft <= 0) required = true;
      for (int i = 0; i < node.partialCount; ++i)
        if (handle->partialGroups[node.partials[i]].missesAllowed <= 0) required = true;
    }
    if (slot != nullptr) ++slot->useCount;
  }

  bool hasConstraints = node.constraintCount > 0;
  bool flexible = options->flexible != 0;
  bool refilled = false;
  // Undoes this level's assignment and counts, after the loop and when a
  // step inside it fails, so that the handle is left as it was found.
  auto unassign = [&] {
    if (hasConstraints) handle->fittedSlot = nullptr;
    if (isFeature) {
      if (slot != nullptr) --slot->useCount;
      if (tookOrGroups)
        for (int i = 0; i < node.orCount; ++i) handle->orOwners[node.orGroups[i]] = -1;
      countPartial(handle, node, -1);
      handle->featureStatus[f].currentCandidate = -1;
    } else {
      slot->currentHit = -1;
    }
    if (macroRef >= 0 && scratch != nullptr && scratch->currentSites != nullptr)
      scratch->currentSites[macroRef] = nullptr;
  };
  auto failInLoop = [&](int step) {
    unassign();
    return fail(step);
  };
  for (int k = first; !stopped(); ++k) {
    if (k >= end) {
      // The capped first search is followed once by the full one.
      if (isFeature || refilled || end != kFirstHits || macroRef >= 0) break;
      refilled = true;
      if (!dbSrch3Do2dSearch(handle, node.index, 0)) return failInLoop(7576);
      end = hitCountOf(*slot);
      if (end < 0) return failInLoop(7578);
      if (k >= end) break;
    }
    if (isFeature) {
      Srch3FeatureStatus &status = handle->featureStatus[f];
      status.currentCandidate = k;
      if (status.valueStates != nullptr && k < status.valueCapacity && status.valueStates[k] == 1) continue;
    } else {
      slot->currentHit = k;
      if (macroRef >= 0 && dbSrch3HitSiteRejected(scratch->allowedSites, slot, k, end, macroRef)) continue;
      if (end > 0) ++gSrch3Tried;
      if (macroRef >= 0 && slot->siteRecords != nullptr && k < slot->siteRecordCount &&
          scratch->currentSites != nullptr) {
        Srch3Site *site = static_cast<Srch3Site *>(slot->siteRecords[k]);
        scratch->currentSites[macroRef] = site;
        if (site != nullptr && site->pairTable != nullptr && dbSrch3SiteConflict(query, macroRef)) {
          scratch->currentSites[macroRef] = nullptr;
          continue;
        }
      }
      ++gSrch3Candidates;
    }

    int nodeCheck = check || node.lastCheck;
    if (hasConstraints) {
      if (state.firstCheckNode < 0) state.firstCheckNode = L;
      handle->fittedSlot = nullptr;
      bool violated = false;
      for (int i = 0; i < node.constraintCount && !violated; ++i) {
        int constraintState = 0;
        if (!dbSrch3GetConstrStatus(handle, node.constraints[i], &constraintState)) return failInLoop(7667);
        if (constraintState == kSrch3Violated) violated = true;
        if (constraintState == kSrch3Reachable) nodeCheck = 1;
      }
      if (violated) continue;
    }
    if (stopped()) break;
    if (flexible && nodeCheck) {
      int bumps = options->bumpCheck;
      int result = 0;
      if (!checkConstraints(handle, node.lastCheck != 0, &result)) return failInLoop(7692);
      if (result == 2) continue;
      if (result == 1) {
        if (!gSrch3Environment.noIntermediate && bumps && node.lastCheck && L > state.firstCheckNode && isFeature) {
          bool fails = false;
          if (!failsWithout(handle, f, &fails)) return failInLoop(7701);
          if (fails) {
            state.backjump = 1;
            break;
          }
        }
        continue;
      }
    }

    // Descend: past the other members of an OR group, to its OR feature.
    int next = node.orNode > L ? node.orNode : L + 1;
    if (next >= handle->nodeCount) {
      int result = 0;
      if (!finalCheck(handle, 7728, &result)) {
        unassign();
        return 0;
      }
      if (result == 2) continue;
    } else {
      gSrch3CurrentNode = next;
      if (!dbSrch3Search(next, handle, nodeCheck)) return failInLoop(7746);
      gSrch3CurrentNode = L;
    }
    if (state.backjump && hasConstraints) {
      state.backjump = 0;
      if (nodeCheck && L != state.lastBackjumpNode && L > state.firstCheckNode && isFeature) {
        bool fails = false;
        if (!failsWithout(handle, f, &fails)) return failInLoop(7756);
        if (fails)
          state.backjump = 1;
        else
          state.lastBackjumpNode = L;
      } else {
        state.lastBackjumpNode = L;
      }
    }
    if (hasConstraints && state.lastBackjumpNode > L) state.lastBackjumpNode = L;
    if (levelEnds()) break;
  }

  unassign();

  if (levelEnds() || required) return 1;

  // The unassigned branch.
  countMisses(handle, node, -1);
  bool go = true;
  if (hasConstraints && flexible && check) {
    int result = 0;
    if (!dbSrch3CheckAllConstraints(handle, &result)) {
      countMisses(handle, node, +1);
      return fail(7835);
    }
    go = result == 0;
  }
  int ok = 1;
  if (go && !stopped()) {
    int next = orSkipped && node.orNode > L ? node.orNode : L + 1;
    if (next >= handle->nodeCount) {
      int result = 0;
      ok = finalCheck(handle, 7857, &result);
    } else {
      gSrch3CurrentNode = next;
      ok = dbSrch3Search(next, handle, check) ? 1 : fail(7873);
      gSrch3CurrentNode = L;
    }
  }
  countMisses(handle, node, +1);
  return ok;
}
