// Clustering of molecules by their common substructures, level by level: a
// rebuild makes one record per molecule, a growth pass gives each record the
// best fragment it shares with enough molecules of similar size, and each
// call of the level returns the best of these clusters and removes its
// members from the working list.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <new>
#include <vector>

#include "ct_mcs_internal.h"
#include "rarozoduz_cxx.h"

namespace {

// Keeps one record per molecule across calls and takes clusters off a working list one at a time.
// dbCtMcsMaybeRebuild fills the records and leaves the growth pass pending; the next
// dbCtMcsCluster runs that pass, then chooses a cluster, hands out its query as the result and
// drops its members from the list. DB_CT_MCS_SEARCH reads the same state and skips molecules by
// mask and by counts, so the mask is set before the clustering searches. Position j of the working
// list must describe molecule j of the call, so the caller has to drop the same members in the
// same order.
struct Clustering {
  std::vector<McsMoleculeRecord> records;
  // Points into records, so records must not be resized while this list is in use.
  std::vector<McsMoleculeRecord *> working;
  bool built = false;
  int level = 0;
  bool levelSet = false;
  bool passPending = false;
  std::vector<int> mask;
  // Stays set once the mask has been allocated, even across rebuilds; the mask itself only grows.
  bool maskMade = false;
  bool passRunning = false;
};
UtlLifelong<Clustering> gState;

void releaseQueries(Clustering &c) {
  for (McsMoleculeRecord &r : c.records) {
    DB_CT_DELETE_CT(r.clusterQuery);
    r.clusterQuery = nullptr;
  }
}

bool similar(const McsCounts &a, const McsCounts &b) {
  int small = a.score < b.score ? a.score : b.score, large = a.score < b.score ? b.score : a.score;
  double quotient = large == 0 ? 0.0 : (double)small / large;
  return quotient >= dbCtMcsSimilarity();
}

// Marks the molecules of the working list that are similar to entry i.
void setMask(Clustering &c, int molCount, int i) {
  for (int j = 0; j < molCount; ++j)
    c.mask[(size_t)j] = j == i || similar(c.working[(size_t)j]->own, c.working[(size_t)i]->own);
}

void growthPass(Clustering &c, McsSearchContext *caller, int keepHydrogens, int minAtoms) {
  int molCount = caller->molCount;
  bool maskMade = utlTryAlloc([&] {
    if (c.mask.size() < (size_t)molCount) c.mask.resize((size_t)molCount);
    c.maskMade = true;
  });
  if (!maskMade) return;  // no cluster queries: the step finds no cluster
  std::fill(c.mask.begin(), c.mask.end(), 0);
  std::vector<int> flags;
  if (!utlTryAlloc([&] { flags.assign((size_t)molCount, 0); })) return;
  McsSearchContext local;
  memset(&local, 0, sizeof(local));
  local.molCount = molCount;
  local.mols = caller->mols;
  local.maxResults = 1;
  local.memberFlags = flags.data();
  local.atomMode = caller->atomMode;
  local.bondMode = caller->bondMode;
  local.ringMode = caller->ringMode;
  local.requiredHits = caller->requiredHits;
  // The number of misses at which the required hits can no longer be reached: with 10 molecules
  // and 4 required it is 7, leaving 3.
  local.missLimit = molCount - caller->requiredHits + 1;
  local.timeLimit = caller->timeLimit;
  local.level = caller->level;
  // From here until the end of the pass dbCtMcsActiveMask hands out the mask; the early returns
  // above leave it hidden.
  c.passRunning = true;
  for (int i = 0; i < molCount; ++i) {
    setMask(c, molCount, i);
    if (i > 0 && i % 10 == 0) {
      long runs = dbCtMcsGrowthRuns(), timeouts = dbCtMcsTimeouts();
      time_t now = time(nullptr);
      char stamp[64];
      fprintf(stderr, "level: %d   %d of %d   %6.2lf%c complete  %ld of %ld  %6.2lf%c timed out %s", caller->level, i,
              molCount, 100.0 * i / molCount, '%', timeouts, runs, runs > 0 ? 100.0 * timeouts / runs : 0.0, '%',
              ctime_r(&now, stamp));
    }
    // The growth keeps its bounds in module state from one run to the next, so they are set again
    // for each molecule, as are the best values below.
    DB_CT_GENFRAG_GROW_SET_MIN(minAtoms, 0);
    local.referenceIndex = i;
    local.resultCount = 0;
    local.bestHeavyAtoms = minAtoms;
    local.bestHeavyBonds = local.bestRingBonds = local.bestHeteroAtoms = local.bestBranchAtoms = 0;
    local.bestScore = local.bestMisses = 0;
    local.bestHits = 1;
    dbCtMcsArmLimit(caller->timeLimit >= 1 ? caller->timeLimit : 30);
    dbCtMcsCountGrowthRun();
    CtTable *mol = caller->mols[i];
    if (!dbCtMcsStartRun(mol) || !DB_CT_GENFRAG_GROW(mol, keepHydrogens, DB_CT_MCS_CALLBACK, &local))
      UTL_ERROR_CLEAR();  // this molecule gets no cluster query
    // These three calls follow a failed run as well, so no remembered outcome, timeout flag or
    // armed limit reaches the next molecule.
    dbCtMcsEndRun();
    dbCtMcsClearTimeout();
    dbCtMcsCancelLimit();
    // Moves the count to the caller and zeroes it, so that the next round does not add it twice.
    caller->examined += local.examined;
    local.examined = 0;
    McsMoleculeRecord *r = c.working[(size_t)i];
    if (local.bestHits >= local.requiredHits && local.resultCount > 0) {
      CtTable *fragment = local.results[0];
      DB_CT_DELETE_CT(r->clusterQuery);
      r->clusterQuery = dbCtMcsBuildQuery(fragment, &local);
      // The hits are counted with the fragment itself, not with the query built from it. The mask
      // still belongs to molecule i, so only molecules similar to it count.
      r->clusterHits = DB_CT_MCS_SEARCH(fragment, molCount, caller->mols, flags.data());
      UTL_ERROR_CLEAR();
      r->cluster.heavyAtoms = local.bestHeavyAtoms;
      r->cluster.heavyBonds = local.bestHeavyBonds;
      r->cluster.ringBonds = local.bestRingBonds;
      r->cluster.heteroAtoms = local.bestHeteroAtoms;
      r->cluster.branchAtoms = local.bestBranchAtoms;
      r->cluster.score = dbCtMcsScore(r->cluster);
    }
    // The fragments are freed after each molecule, while the array that held them is reused and
    // freed after the loop.
    for (int k = 0; k < local.resultCount; ++k) DB_CT_DELETE_CT(local.results[k]);
    local.resultCount = 0;
  }
  UTL_DMEM_FREE(local.results, __FILE__, __LINE__);
  c.passRunning = false;
}

// Searches the record's query and drops the members with a clearly better
// cluster of their own; the member count.
int members(Clustering &c, McsSearchContext *ctx, int chosen) {
  McsMoleculeRecord *r = c.working[(size_t)chosen];
  setMask(c, ctx->molCount, chosen);
  int found = DB_CT_MCS_SEARCH(r->clusterQuery, ctx->molCount, ctx->mols, ctx->memberFlags);
  if (found <= 0) {
    UTL_ERROR_CLEAR();  // counts no members
    // A search can return 0 with flags already set, when closing the pattern fails, or with old
    // flags untouched, when opening it fails; both are wiped here.
    for (int j = 0; j < ctx->molCount; ++j) ctx->memberFlags[j] = 0;
    return 0;
  }
  int count = 0;
  double factor = dbCtMcsClusterFactor();
  for (int j = 0; j < ctx->molCount; ++j) {
    if (!ctx->memberFlags[j]) continue;
    // With a factor of 0.8, a member whose own cluster scores 50 is weighed as 40: it leaves a
    // cluster scoring 38 but stays in one scoring 40. The chosen molecule itself is exempt.
    if (j != chosen && (int)(c.working[(size_t)j]->cluster.score * factor) > r->cluster.score) ctx->memberFlags[j] = 0;
    else ++count;
  }
  return count;
}

// The cluster to return: its working-list position and member count, -1
// when none.
int chooseCluster(Clustering &c, McsSearchContext *ctx, int *memberCount) {
  int molCount = ctx->molCount;
  // Each round takes the highest score, on a tie the cluster with fewer hits, and recounts its
  // members. It either returns or makes that candidate ineligible, by deleting its query or
  // lowering its hits below the required number, so the loop ends.
  for (;;) {
    int best = -1;
    for (int j = 0; j < molCount; ++j) {
      McsMoleculeRecord *r = c.working[(size_t)j];
      if (r->clusterQuery == nullptr || r->clusterHits < ctx->requiredHits) continue;
      if (best < 0) {
        best = j;
        continue;
      }
      McsMoleculeRecord *b = c.working[(size_t)best];
      if (r->cluster.score > b->cluster.score ||
          (r->cluster.score == b->cluster.score && r->clusterHits < b->clusterHits))
        best = j;
    }
    if (best < 0) break;
    McsMoleculeRecord *r = c.working[(size_t)best];
    int count = members(c, ctx, best);
    if (count == 0) {
      DB_CT_DELETE_CT(r->clusterQuery);
      r->clusterQuery = nullptr;
    } else if (count >= ctx->requiredHits) {
      *memberCount = count;
      return best;
    } else {
      // For example, with 3 required hits, a cluster first counted at 5 and now at 2 is passed
      // over by the next round but stays available to the fallback below.
      r->clusterHits = count;
    }
  }
  // Fallback when no cluster reaches the required hits: the first one in list order that still has
  // members is taken, whatever its score.
  for (int j = 0; j < molCount; ++j) {
    McsMoleculeRecord *r = c.working[(size_t)j];
    if (r->clusterQuery == nullptr || r->clusterHits < 1) continue;
    // A single hit is taken as the molecule itself, so no search is needed and only its own flag
    // is set.
    if (r->clusterHits == 1) {
      for (int k = 0; k < molCount; ++k) ctx->memberFlags[k] = k == j;
      *memberCount = 1;
      return j;
    }
    int count = members(c, ctx, j);
    if (count > 0) {
      *memberCount = count;
      return j;
    }
  }
  return -1;
}

}  // namespace

std::vector<McsMoleculeRecord *> *dbCtMcsWorkingList() {
  Clustering &c = gState.object;
  return c.built ? &c.working : nullptr;
}

const std::vector<int> *dbCtMcsActiveMask() {
  Clustering &c = gState.object;
  return c.passRunning ? &c.mask : nullptr;
}

// A negative id carries a weight: -5 counts as 5 molecules, while an id of 0 or more counts as 1.
int dbCtMcsMemberWeight(const CtTable *ct) { return ct->id < 0 ? -ct->id : 1; }

// Frees the records of the level, their queries and the working list.
static void dbCtMcsReleaseRecords() {
  Clustering &c = gState.object;
  // Must come before the records are cleared, since they hold the queries as raw pointers and
  // would not free them.
  releaseQueries(c);
  c.records.clear();
  c.working.clear();
  c.built = false;
  c.levelSet = false;
  c.passPending = false;
}

bool dbCtMcsMaybeRebuild(int molCount, CtTable **mols, int level, int prepareMode) {
  Clustering &c = gState.object;
  // True here means that nothing failed, not that records were made. A prepareMode of -2 forces a
  // rebuild even for level 0 or the level already held.
  if (prepareMode != -2 && (level == 0 || (c.levelSet && level == c.level))) return true;
  if (level != 0) fprintf(stderr, "Starting level: %d\n", level);
  dbCtMcsReleaseRecords();
  bool made = utlGuardAllocElse(
      "DB_CT_MCS",
      [&] {
        c.records.resize((size_t)molCount);
        c.working.resize((size_t)molCount);
        return true;
      },
      [&] {
        c.records.clear();
        c.working.clear();
        return false;
      });
  // The release above has already reset levelSet, so after a failure a later call for the same
  // level tries again.
  if (!made) return false;
  for (int i = 0; i < molCount; ++i) {
    McsMoleculeRecord &r = c.records[(size_t)i];
    r.molecule = mols[i];
    r.index = i;
    // A molecule's ring bonds are counted as a search would see them.
    if (!DB_CT_UTL_FIND_RINGS(mols[i])) {
      c.records.clear();
      c.working.clear();
      return false;
    }
    r.own = dbCtMcsCounts(mols[i]);
    // The address is taken only after records has its final size; a later resize could move the
    // entries.
    c.working[(size_t)i] = &r;
  }
  // No molecule is the reference of the new records yet: all take part.
  std::fill(c.mask.begin(), c.mask.end(), 1);
  // Set only when all entries are filled, because DB_CT_MCS_SEARCH reads the working list as soon
  // as this is true.
  c.built = true;
  c.level = level;
  c.levelSet = true;
  c.passPending = true;
  return true;
}

// Gives at most one result per call. A return of true with resultCount 0 means that there was no
// cluster to give; false means that the result could not be made.
bool dbCtMcsCluster(McsSearchContext *ctx, int keepHydrogens, int minAtoms) {
  Clustering &c = gState.object;
  ctx->resultCount = 0;
  ctx->bestHits = 0;
  ctx->memberWeight = 0;
  if (!c.built) return true;
  if (c.passPending) {
    growthPass(c, ctx, keepHydrogens, minAtoms);
    // Cleared even if the pass gave up early, so it is not repeated before the next rebuild.
    c.passPending = false;
  }
  if (!c.maskMade) return true;
  int count = 0;
  int chosen = chooseCluster(c, ctx, &count);
  if (chosen < 0) {
    // The value -1 sets the case of no cluster apart from the 0 and 1 of an ordinary result.
    for (int j = 0; j < ctx->molCount; ++j) ctx->memberFlags[j] = -1;
    return true;
  }
  McsMoleculeRecord *r = c.working[(size_t)chosen];
  CtTable *result = nullptr;
  if (count >= 2) {
    // Ownership passes to the result; the record lets go of the query so that the next rebuild
    // does not free it.
    result = r->clusterQuery;
    r->clusterQuery = nullptr;
  } else if (ctx->level == 1) {
    // At level 1 a lone molecule is returned as a copy of itself; at other levels it is turned
    // into a query.
    result = DB_CT_UTL_DUP_CT(ctx->mols[chosen], 1);
    if (result != nullptr && !DB_SRCH2_INIT_STRUCTURE(result, 0)) UTL_ERROR_CLEAR();
  } else {
    result = dbCtMcsBuildQuery(ctx->mols[chosen], ctx);
  }
  if (result == nullptr) {
    // The builder forgives its steps; without a query the output cannot be made.
    if (!UTL_ERROR_IS_SET()) utlAllocFailed("DB_CT_MCS");
    UTL_ERROR_ADD_TRACE("DB_CT_MCS");
    return false;
  }
  if (count < 2) result->id = ctx->mols[chosen]->id;
  ctx->results = (CtTable **)UTL_DMEM_REALLOC(ctx->results, sizeof(CtTable *) * 10, __FILE__, __LINE__);
  if (ctx->results == nullptr) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(result);
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE("DB_CT_MCS");
    return false;
  }
  ctx->resultCapacity = 10;
  ctx->results[0] = result;
  ctx->resultCount = 1;
  ctx->bestHeavyAtoms = r->cluster.heavyAtoms;
  ctx->bestHeavyBonds = r->cluster.heavyBonds;
  ctx->bestRingBonds = r->cluster.ringBonds;
  ctx->bestHeteroAtoms = r->cluster.heteroAtoms;
  ctx->bestBranchAtoms = r->cluster.branchAtoms;
  ctx->bestScore = r->cluster.score;
  ctx->bestHits = count;
  // Compacts the list in place, which works because kept never passes j: flags 0 1 0 1 0 move
  // entries 0, 2 and 4 to positions 0, 1 and 2. The records of removed members stay until the next
  // rebuild.
  size_t kept = 0;
  for (int j = 0; j < ctx->molCount; ++j) {
    if (ctx->memberFlags[j] == 1) ctx->memberWeight += dbCtMcsMemberWeight(ctx->mols[j]);
    else c.working[kept++] = c.working[(size_t)j];
  }
  c.working.resize(kept);
  return true;
}

extern "C" {

// Returns the number of molecules hit, not the number of mappings. Both a failure and a search
// without hits give 0; flags may be null.
KPX_API int DB_CT_MCS_SEARCH(CtTable *query, int count, CtTable **mols, int *flags) {
  const char kFn[] = "DB_CT_MCS_SEARCH";
  if (query == nullptr) return 0;
  DbSrch2SrchCtrl ctrl = dbCtMcsSearchCtrl();
  DbSrch2Pattern *pattern = nullptr;
  if (!DB_SRCH2_OPEN_PATTERN(query, &ctrl, &pattern)) {
    UTL_ERROR_ADD_TRACE(kFn);
    fputs("DB_CT_MCS_SEARCH FAILED\n", stderr);
    return 0;
  }
  if (flags != nullptr)
    for (int j = 0; j < count; ++j) flags[j] = 0;
  Clustering &c = gState.object;
  McsCounts q;
  if (c.built) q = dbCtMcsCounts(query);
  int found = 0;
  for (int j = 0; j < count; ++j) {
    // Positions beyond the end of the mask are not filtered.
    if (c.maskMade && j < (int)c.mask.size() && !c.mask[(size_t)j]) continue;
    if (c.built && j < (int)c.working.size()) {
      const McsCounts &own = c.working[(size_t)j]->own;
      // Spares the costly search where the query cannot fit: one with 12 heavy atoms is never
      // tried on a molecule with 10.
      if (!dbCtMcsCountsFit(q, own) || q.score > own.score) continue;
    }
    DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(pattern, mols[j], 0);
    // A failed search of one molecule counts as no hit, and the others are still searched.
    if (hits == nullptr) {
      UTL_ERROR_CLEAR();
      continue;
    }
    if (DB_SRCH2_GET_HIT_COUNT(hits) > 0) {
      if (flags != nullptr) flags[j] = 1;
      ++found;
    }
    DB_SRCH2_FREE_HITS(hits);
  }
  if (!DB_SRCH2_CLOSE_PATTERN(pattern)) {
    UTL_ERROR_ADD_TRACE(kFn);
    fputs("DB_CT_MCS_SEARCH FAILED\n", stderr);
    return 0;
  }
  return found;
}

}  // extern "C"
