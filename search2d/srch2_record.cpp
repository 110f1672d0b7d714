// Duplicate test of a complete mapping by hit mode and recording of hits into
// the hit set, with the hit callback protocol.
#include "srch2_internal.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

namespace {

// Working list of the duplicate test, reused from mapping to mapping; only a
// list that is kept is copied to the heap.
std::vector<int> &scratch() {
  // The list still holds the previous mapping's numbers, so orderedDupList clears it before
  // filling it.
  static UtlLifelong<std::vector<int>> list;
  return list.object;
}

// Sorts only the tail that starts at from, so the sums and the groups already finished keep their
// places.
void appendSorted(std::vector<int> &list, size_t from) { std::sort(list.begin() + (long)from, list.end()); }

// Builds the mode's duplicate list in list and returns the index of its key
// (the first element after the sums), or -1 when the list has none.
int orderedDupList(const DbSrch2SrchCtrl *ctrl, const DbSrch2AtomMap *atomMaps, int atomCount, const int *bondMap,
                   int bondCount, std::vector<int> &list) {
  list.clear();
  // The sums come first, one for each group, then each group's sorted atoms closed by -2. Groups
  // mapped to {4, 2} and {9} give 6, 9, 2, 4, -2, 9, -2 with the key at index 2, which is 2.
  if (ctrl->hitMode == DbSrch2HitsUniqueGroups) {
    int groups = ctrl->dupGroupCount;
    list.resize((size_t)groups, 0);
    for (int g = 0; g < groups; ++g) {
      const DbSrch2DupGroup &group = ctrl->dupGroups[g];
      size_t start = list.size();
      int sum = 0;
      for (int i = 0; i < group.count; ++i) {
        int p = group.atoms[i] - 1;
        // Group atoms are numbered from 1; numbers outside the pattern are passed over.
        if (p < 0 || p >= atomCount) continue;
        for (int k = 0; k < atomMaps[p].count; ++k) {
          list.push_back(atomMaps[p].atoms[k]);
          sum += atomMaps[p].atoms[k];
        }
      }
      appendSorted(list, start);
      // No atom index is negative, so -2 marks the group's end. If the first group is empty, this
      // mark lands at the key's index and isDuplicate reports an invalid group.
      list.push_back(-2);
      list[(size_t)g] = sum;
    }
    return groups < (int)list.size() ? groups : -1;
  }
  // Without groups, atoms mapped to 7, 3 and 5 give 15, 3, 5, 7 with the key 3 at index 1. With
  // bonds a second sum follows the first, and the sorted bonds come after a -2.
  int sums = ctrl->hitMode == DbSrch2HitsUniqueAtomsBonds ? 2 : 1;
  list.resize((size_t)sums, 0);
  int atomSum = 0;
  for (int p = 0; p < atomCount; ++p)
    for (int k = 0; k < atomMaps[p].count; ++k) {
      list.push_back(atomMaps[p].atoms[k]);
      atomSum += atomMaps[p].atoms[k];
    }
  appendSorted(list, (size_t)sums);
  list[0] = atomSum;
  if (sums == 2) {
    list.push_back(-2);
    size_t start = list.size();
    int bondSum = 0;
    for (int b = 0; b < bondCount; ++b) {
      list.push_back(bondMap[b]);
      bondSum += bondMap[b];
    }
    appendSorted(list, start);
    list[1] = bondSum;
  }
  return sums < (int)list.size() ? sums : -1;
}

// Returns 1 when the test could be made and 0 on failure; the verdict goes to *duplicate. A list
// not seen before is kept in the hit set, so asking twice about the same mapping answers duplicate
// the second time.
int isDuplicate(DbSrch2SrchCtrl *ctrl, DbSrch2Hits *hits, DbSrch2AtomMap *atomMaps, int atomCount, const int *bondMap,
                int bondCount, int chainFlag, int chainEnd, int *duplicate) {
  *duplicate = 0;
  if (ctrl->ckpxStatus != nullptr && ctrl->ckpxStatus->cache != nullptr) {
    *duplicate = DB_CT_CKPX_IS_DUP(ctrl->ckpxStatus->cache) != 0;
    return 1;
  }
  int mode = ctrl->hitMode;
  // A chain can be mapped in both directions onto the same atoms. Comparing the images of its two
  // ends keeps one of them without any list: ends at 2 and 8 pass, ends at 8 and 2 are the
  // duplicate.
  if ((mode == DbSrch2HitsUniqueAtoms || mode == DbSrch2HitsUniqueAtomsBonds) && chainFlag) {
    int last = atomCount - 1;
    if (chainEnd >= 0 && chainEnd < atomCount && last >= 0 && atomMaps[chainEnd].count > 0 && atomMaps[last].count > 0)
      *duplicate = atomMaps[chainEnd].atoms[0] > atomMaps[last].atoms[0];
    return 1;
  }
  if (mode != DbSrch2HitsUniqueAtoms && mode != DbSrch2HitsUniqueAtomsBonds && mode != DbSrch2HitsUniqueGroups)
    return 1;
  std::vector<int> &list = scratch();
  int keyIndex = orderedDupList(ctrl, atomMaps, atomCount, bondMap, bondCount, list);
  // The lists are sorted, so the key is the lowest structure atom of the mapping, or of its first
  // group. It serves directly as the bucket index.
  int key = keyIndex >= 0 ? list[(size_t)keyIndex] : -1;
  if (key < 0) {
    UTL_ERROR_SET("SRCH2", "SEARCH", "ERROR", "INVALID_DUPLICATE_GROUP", "SRCH2_SRCH_IS_DUPLICATE");
    return 0;
  }
  int length = (int)list.size();
  if (key < hits->dupBucketCount) {
    const DbSrch2DupBucket &bucket = hits->dupBuckets[key];
    for (int e = 0; e < bucket.count; ++e) {
      const DbSrch2DupEntry &entry = bucket.entries[e];
      // The length is compared first, so memcmp does not read past the end of a shorter list.
      if (entry.length == length && memcmp(entry.list, list.data(), sizeof(int) * (size_t)length) == 0) {
        *duplicate = 1;
        return 1;
      }
    }
  } else {
    DbSrch2DupBucket *buckets =
        (DbSrch2DupBucket *)SRCH2_REALLOC(hits->dupBuckets, sizeof(DbSrch2DupBucket) * (size_t)(key + 1));
    if (buckets == nullptr) return 0;
    // The new buckets must be zeroed: their null entries and zero counts are what the code below
    // takes for an empty bucket.
    memset(buckets + hits->dupBucketCount, 0, sizeof(DbSrch2DupBucket) * (size_t)(key + 1 - hits->dupBucketCount));
    hits->dupBuckets = buckets;
    hits->dupBucketCount = key + 1;
  }
  DbSrch2DupBucket *bucket = &hits->dupBuckets[key];
  int *kept = (int *)SRCH2_ALLOC(sizeof(int) * (size_t)length);
  if (kept == nullptr) {
    UTL_ERROR_ADD_TRACE("dbSrch2GetOrderedDupList");
    return 0;
  }
  memcpy(kept, list.data(), sizeof(int) * (size_t)length);
  if (bucket->count >= bucket->capacity) {
    int capacity = bucket->capacity + 5;
    DbSrch2DupEntry *entries =
        (DbSrch2DupEntry *)SRCH2_REALLOC(bucket->entries, sizeof(DbSrch2DupEntry) * (size_t)capacity);
    if (entries == nullptr) {
      // The copy is not in the bucket yet, so nothing else would free it.
      SRCH2_FREE(kept);
      return 0;
    }
    bucket->entries = entries;
    bucket->capacity = capacity;
  }
  bucket->entries[bucket->count].length = length;
  bucket->entries[bucket->count].list = kept;
  bucket->count++;
  return 1;
}

// Makes room for one more hit in both arrays, which share one capacity.
int growHitArrays(DbSrch2Hits *hits, const DbSrch2SrchCtrl *ctrl, int withBonds) {
  if (hits->hitCount < hits->capacity) return 1;
  int capacity = hits->capacity == 0 ? 16 : hits->capacity * 2;
  // With a limit of 20, 16 slots grow to 20 instead of 32. Once the limit is reached the cap no
  // longer applies, since it would leave no room for the next hit. A limit of 0 means no cap.
  if (ctrl->maxHits != 0 && capacity > ctrl->maxHits && hits->hitCount < ctrl->maxHits) capacity = ctrl->maxHits;
  DbSrch2AtomMap **maps = (DbSrch2AtomMap **)SRCH2_REALLOC(hits->atomMaps, sizeof(DbSrch2AtomMap *) * (size_t)capacity);
  if (maps == nullptr) return 0;
  // Stored at once, because the old block may have moved. The capacity is raised only after both
  // arrays have grown, so a failure in between leaves the hit set consistent.
  hits->atomMaps = maps;
  if (withBonds) {
    int **bonds = (int **)SRCH2_REALLOC(hits->bondMaps, sizeof(int *) * (size_t)capacity);
    if (bonds == nullptr) return 0;
    hits->bondMaps = bonds;
  }
  hits->capacity = capacity;
  return 1;
}

}  // namespace

// A deletion that fails is remembered but does not stop the rest from being freed. The state is
// left empty, so a second call finds nothing to do.
int dbSrch2FreeRxTracking(DbSrch2SearchState *state) {
  int ok = 1;
  for (int i = 0; i < state->rxTrackCount; ++i) {
    DbSrch2RxTrack *track = state->rxTracks[i];
    if (track == nullptr) continue;
    if (track->groupAtom != nullptr) {
      for (int k = 0; k < track->groupAtom->neighbourCount; ++k)
        if (!DB_CT_DELETE_BONDS(1, track->groupAtom->neighbours[k].bond)) ok = 0;
      // The bonds are gone by now, so the atom must not list them any more when it is deleted.
      track->groupAtom->neighbourCount = 0;
      if (!DB_CT_DELETE_ATOMS(1, track->groupAtom)) ok = 0;
    }
    SRCH2_FREE(track->atoms);
    SRCH2_FREE(track);
  }
  SRCH2_FREE(state->rxTracks);
  state->rxTracks = nullptr;
  state->rxTrackCount = 0;
  if (!ok) UTL_ERROR_ADD_TRACE("dbSrch2FreeRxTracking");
  return ok;
}

extern "C" {

// Guards the test against exceptions from the working list's allocations. The caller's output is
// written only on success and may be null.
KPX_API int SRCH2_SRCH_IS_DUPLICATE(DbSrch2SrchCtrl *ctrl, DbSrch2Hits *hits, DbSrch2AtomMap *atomMaps,
                                    int patternAtomCount, const int *bondMap, int patternBondCount, int chainFlag,
                                    int chainEnd, int *isDuplicateOut) {
  int duplicate = 0;
  int ok = 0;
  if (ctrl != nullptr && hits != nullptr && atomMaps != nullptr) {
    ok = utlGuardAlloc(
        "SRCH2_SRCH_IS_DUPLICATE", 0,
        [&] {
          return (int)isDuplicate(ctrl, hits, atomMaps, patternAtomCount, bondMap, patternBondCount, chainFlag,
                                  chainEnd, &duplicate);
        },
        kSrch2Alloc);
  }
  if (!ok) {
    UTL_ERROR_ADD_TRACE("SRCH2_SRCH_IS_DUPLICATE");
    return 0;
  }
  if (isDuplicateOut != nullptr) *isDuplicateOut = duplicate;
  return 1;
}

// Copies the current mapping into the hit set, so the search can go on changing its own. Returns 0
// only on failure; a mapping turned down for overlap also returns 1.
KPX_API int SRCH2_RecordHit(CtTable *structure, CtTable *patternCt, DbSrch2SearchState *state, DbSrch2Hits *hits,
                            DbSrch2SrchCtrl *ctrl, int *unwind) {
  if (patternCt == nullptr || state == nullptr || hits == nullptr || ctrl == nullptr) {
    UTL_ERROR_ADD_TRACE("SRCH2_RecordHit");
    return 0;
  }
  dbSrch2FreeRxTracking(state);
  const DbSrch2Mapping *mapping = &state->mapping;
  int atomCount = patternCt->atomCount;
  int bondCount = patternCt->bondCount;
  // The first pass only looks and the second marks, so a mapping that is turned down leaves no
  // marks. Any nonzero extendedConnectivity counts as taken, and non-covering pattern atoms
  // neither check nor mark.
  if (ctrl->hitMode == DbSrch2HitsNonOverlapping && structure != nullptr) {
    for (int p = 0; p < atomCount; ++p) {
      if (patternCt->atoms[p].nonCovering) continue;
      const DbSrch2AtomMap &map = mapping->atomMaps[p];
      for (int k = 0; k < map.count; ++k)
        if (structure->atoms[map.atoms[k]].extendedConnectivity != 0) return 1;
    }
    for (int p = 0; p < atomCount; ++p) {
      if (patternCt->atoms[p].nonCovering) continue;
      const DbSrch2AtomMap &map = mapping->atomMaps[p];
      for (int k = 0; k < map.count; ++k) structure->atoms[map.atoms[k]].extendedConnectivity = 1;
    }
  }
  // One block per hit: the map array, then the atom lists it points into.
  size_t total = 0;
  for (int p = 0; p < atomCount; ++p) total += (size_t)mapping->atomMaps[p].count;
  size_t size = sizeof(DbSrch2AtomMap) * (size_t)atomCount + sizeof(int) * total;
  // At least one byte is asked for, so that null can only mean failure.
  DbSrch2AtomMap *maps = (DbSrch2AtomMap *)SRCH2_ALLOC(size > 0 ? size : 1);
  int *bonds = nullptr;
  if (maps != nullptr && bondCount > 0) bonds = (int *)SRCH2_ALLOC(sizeof(int) * (size_t)bondCount);
  // Room is made before anything is stored; on failure both blocks are freed and the hit count is
  // unchanged.
  if (maps == nullptr || (bondCount > 0 && bonds == nullptr) || !growHitArrays(hits, ctrl, bondCount > 0)) {
    SRCH2_FREE(maps);
    SRCH2_FREE(bonds);
    UTL_ERROR_ADD_TRACE("SRCH2_RecordHit");
    return 0;
  }
  // The atom lists start right behind the map array. Lists of 1, 1 and 2 atoms take three map
  // entries and four ints, at pool offsets 0, 1 and 2.
  int *pool = (int *)(maps + atomCount);
  for (int p = 0; p < atomCount; ++p) {
    const DbSrch2AtomMap &map = mapping->atomMaps[p];
    maps[p].count = map.count;
    maps[p].atoms = pool;
    // Most lists hold one atom: copied without the call.
    if (map.count == 1) *pool = map.atoms[0];
    else if (map.count > 0) memcpy(pool, map.atoms, sizeof(int) * (size_t)map.count);
    pool += map.count;
  }
  if (bondCount > 0) memcpy(bonds, mapping->bondMap, sizeof(int) * (size_t)bondCount);
  hits->atomMaps[hits->hitCount] = maps;
  if (bondCount > 0) hits->bondMaps[hits->hitCount] = bonds;
  // Raised before the callback, which receives the new count and must find the hit in the set.
  hits->hitCount++;
  if (ctrl->hitCallback != nullptr) {
    int answer = ctrl->hitCallback(structure, ctrl->callbackData, hits->hitCount, hits);
    if (answer < 0) {
      UTL_ERROR_ADD_TRACE("SRCH2_RecordHit");
      return 0;
    }
    // An answer of 0 asks the search to stop but is no failure: the hit stays and the result is
    // still 1. A negative answer fails, and a positive one lets the search go on.
    if (answer == 0 && unwind != nullptr) *unwind = 1;
  }
  return 1;
}

}  // extern "C"
