// Hit sets, the mapping work record and the control-record calls of the 2D search.
#include "srch2_internal.h"

#include <stdlib.h>
#include <string.h>

namespace {

// A hit's atom maps are one block: the map array followed by the atom lists.
void freeHitArrays(DbSrch2Hits *hits, int h, int *refused) {
  if (hits->atomMaps != nullptr && hits->atomMaps[h] != nullptr) {
    if (!SRCH2_FREE(hits->atomMaps[h])) *refused = 1;
    hits->atomMaps[h] = nullptr;
  }
  if (hits->bondMaps != nullptr && hits->bondMaps[h] != nullptr) {
    if (!SRCH2_FREE(hits->bondMaps[h])) *refused = 1;
    hits->bondMaps[h] = nullptr;
  }
}

// Range checks shared by the accessors and the dump; messages as the callers print them.
bool hitInRange(const DbSrch2Hits *hits, int hit) {
  if (hit < 0 || hit >= hits->hitCount) {
    fprintf(stderr, "ERROR: Hit index %d out of bounds\n", hit);
    return false;
  }
  return true;
}

const DbSrch2AtomMap *atomMapOf(DbSrch2Hits *hits, int patternAtom, int hit, const char *function) {
  if (hits == nullptr) {
    UTL_ERROR_ADD_TRACE(function);
    return nullptr;
  }
  if (patternAtom < 1 || patternAtom > hits->patternAtomCount) {
    fprintf(stderr, "ERROR: Atom index %d out of bounds in %s\n", patternAtom - 1, function);
    UTL_ERROR_ADD_TRACE(function);
    return nullptr;
  }
  if (!hitInRange(hits, hit)) {
    UTL_ERROR_ADD_TRACE(function);
    return nullptr;
  }
  // The mapping-less hit of an empty pattern has no arrays.
  if (hits->atomMaps == nullptr || hits->atomMaps[hit] == nullptr) return nullptr;
  return &hits->atomMaps[hit][patternAtom - 1];
}

}  // namespace

extern "C" {

KPX_API DbSrch2Hits *DB_SRCH2_ALLOC_HITS(int patternAtomCount, int patternBondCount) {
  DbSrch2Hits *hits = (DbSrch2Hits *)SRCH2_CALLOC(1, sizeof(DbSrch2Hits));
  if (hits == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_ALLOC_HITS");
    return nullptr;
  }
  hits->patternAtomCount = patternAtomCount;
  hits->patternBondCount = patternBondCount;
  return hits;
}

KPX_API int DB_SRCH2_GET_HIT_COUNT(DbSrch2Hits *hits) {
  if (hits == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_GET_HIT_COUNT");
    return -1;
  }
  return hits->hitCount;
}

KPX_API int DB_SRCH2_GET_PATTERN_ATOM_COUNT(DbSrch2Hits *hits) {
  if (hits == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_GET_PATTERN_ATOM_COUNT");
    return 0;
  }
  return hits->patternAtomCount;
}

KPX_API int DB_SRCH2_GET_PATTERN_BOND_COUNT(DbSrch2Hits *hits) {
  if (hits == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_GET_PATTERN_BOND_COUNT");
    return 0;
  }
  return hits->patternBondCount;
}

KPX_API int DB_SRCH2_GET_ATOM_MAPPING_COUNT(int patternAtom, DbSrch2Hits *hits, int hit) {
  const DbSrch2AtomMap *map = atomMapOf(hits, patternAtom, hit, "DB_SRCH2_GET_ATOM_MAPPING_COUNT");
  return map != nullptr ? map->count : 0;
}

KPX_API int DB_SRCH2_GET_ATOM_MAPPING(int patternAtom, DbSrch2Hits *hits, int hit, int mapping) {
  const DbSrch2AtomMap *map = atomMapOf(hits, patternAtom, hit, "DB_SRCH2_GET_ATOM_MAPPING");
  if (map == nullptr) return 0;
  if (mapping < 0 || mapping >= map->count) {
    fprintf(stderr, "ERROR: Mapping index %d out of bounds\n", mapping);
    UTL_ERROR_ADD_TRACE("DB_SRCH2_GET_ATOM_MAPPING");
    return 0;
  }
  return map->atoms[mapping] + 1;
}

KPX_API int DB_SRCH2_GET_BOND_MAPPING(int patternBond, DbSrch2Hits *hits, int hit) {
  if (hits == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_GET_BOND_MAPPING");
    return 0;
  }
  if (patternBond < 1 || patternBond > hits->patternBondCount) {
    fprintf(stderr, "ERROR: Bond index %d out of bounds\n", patternBond - 1);
    UTL_ERROR_ADD_TRACE("DB_SRCH2_GET_BOND_MAPPING");
    return 0;
  }
  if (!hitInRange(hits, hit)) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_GET_BOND_MAPPING");
    return 0;
  }
  if (hits->bondMaps == nullptr || hits->bondMaps[hit] == nullptr) return 0;
  return hits->bondMaps[hit][patternBond - 1] + 1;
}

KPX_API int DB_SRCH2_DELETE_HIT(DbSrch2Hits *hits, int hit) {
  if (hits == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_DELETE_HIT");
    return 0;
  }
  if (!hitInRange(hits, hit)) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_DELETE_HIT");
    return 0;
  }
  int refused = 0;
  freeHitArrays(hits, hit, &refused);
  if (refused) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_DELETE_HIT");
    return 0;
  }
  int later = hits->hitCount - hit - 1;
  if (later > 0) {
    if (hits->atomMaps != nullptr)
      memmove(&hits->atomMaps[hit], &hits->atomMaps[hit + 1], sizeof(hits->atomMaps[0]) * (size_t)later);
    if (hits->bondMaps != nullptr)
      memmove(&hits->bondMaps[hit], &hits->bondMaps[hit + 1], sizeof(hits->bondMaps[0]) * (size_t)later);
  }
  hits->hitCount--;
  if (hits->atomMaps != nullptr) hits->atomMaps[hits->hitCount] = nullptr;
  if (hits->bondMaps != nullptr) hits->bondMaps[hits->hitCount] = nullptr;
  return 1;
}

KPX_API int DB_SRCH2_WAS_INTERRUPTED(DbSrch2Hits *hits) { return hits != nullptr ? hits->interrupted : 0; }

KPX_API int DB_SRCH2_FREE_HITS(DbSrch2Hits *hits) {
  if (hits == nullptr) return 1;
  int refused = 0;
  for (int h = 0; h < hits->hitCount; ++h) freeHitArrays(hits, h, &refused);
  if (refused) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_FREE_HITS");
    return 0;
  }
  SRCH2_FREE(hits->atomMaps);
  SRCH2_FREE(hits->bondMaps);
  for (int b = 0; b < hits->dupBucketCount; ++b) {
    DbSrch2DupBucket *bucket = &hits->dupBuckets[b];
    for (int e = 0; e < bucket->count; ++e) SRCH2_FREE(bucket->entries[e].list);
    SRCH2_FREE(bucket->entries);
  }
  SRCH2_FREE(hits->dupBuckets);
  SRCH2_FREE(hits);
  return 1;
}

KPX_API int DB_SRCH2_DUMP_HITS(DbSrch2Hits *hits) {
  if (hits == nullptr) {
    fprintf(stderr, "Invalid Hit Structure:\n");
    return 1;
  }
  fprintf(stderr, "Dump of Hits:\n");
  fprintf(stderr, "  Hit count: %d\n", hits->hitCount);
  for (int h = 0; h < hits->hitCount; ++h) {
    fprintf(stderr, "    Hit %d\n", h);
    for (int p = 1; p <= hits->patternAtomCount; ++p) {
      fprintf(stderr, "      Patom%d->Satom", p);
      int count = DB_SRCH2_GET_ATOM_MAPPING_COUNT(p, hits, h);
      for (int m = 0; m < count; ++m) fprintf(stderr, m == 0 ? "%d" : ",%d", DB_SRCH2_GET_ATOM_MAPPING(p, hits, h, m));
      fprintf(stderr, "\n");
    }
    for (int b = 1; b <= hits->patternBondCount; ++b) {
      int bond = DB_SRCH2_GET_BOND_MAPPING(b, hits, h);
      if (bond > 0) fprintf(stderr, "      Pbond%d->Sbond%d\n", b, bond);
      else fprintf(stderr, "      Pbond%d->NULL_BOND\n", b);
    }
  }
  return 1;
}

// ---- Mapping work record ----------------------------------------------------

KPX_API int SRCH2_AllocMapping(DbSrch2Mapping *mapping, int structureAtomCount, CtTable *patternCt) {
  if (mapping == nullptr || patternCt == nullptr) {
    UTL_ERROR_ADD_TRACE("SRCH2_AllocMapping");
    return 0;
  }
  size_t atoms = structureAtomCount > 0 ? (size_t)structureAtomCount : 1;
  int entries = patternCt->atomCount + 1;
  int bonds = patternCt->bondCount;
  memset(mapping, 0, sizeof(*mapping));
  mapping->used = (int *)SRCH2_CALLOC(atoms, sizeof(int));
  mapping->absorbed = (int *)SRCH2_CALLOC(atoms, sizeof(int));
  mapping->atomMaps = (DbSrch2AtomMap *)SRCH2_CALLOC(1, (sizeof(DbSrch2AtomMap) + sizeof(int)) * (size_t)entries);
  mapping->choiceAtoms = (DbSrch2AtomMap *)SRCH2_CALLOC((size_t)entries, sizeof(DbSrch2AtomMap));
  mapping->bondMap = (int *)SRCH2_CALLOC(bonds > 0 ? (size_t)bonds : 1, sizeof(int));
  if (mapping->used == nullptr || mapping->absorbed == nullptr || mapping->atomMaps == nullptr ||
      mapping->choiceAtoms == nullptr || mapping->bondMap == nullptr) {
    SRCH2_FREE(mapping->used);
    SRCH2_FREE(mapping->absorbed);
    SRCH2_FREE(mapping->atomMaps);
    SRCH2_FREE(mapping->choiceAtoms);
    SRCH2_FREE(mapping->bondMap);
    memset(mapping, 0, sizeof(*mapping));
    UTL_ERROR_ADD_TRACE("SRCH2_AllocMapping");
    return 0;
  }
  mapping->entryCount = entries;
  mapping->bondCount = bonds;
  // Bonds that no tree node covers (further bonds of X atoms) read as unmapped.
  for (int b = 0; b < bonds; ++b) mapping->bondMap[b] = -1;
  return 1;
}

KPX_API void SRCH2_FreeMapping(DbSrch2Mapping *mapping) {
  if (mapping == nullptr) return;
  if (mapping->atomMaps != nullptr) {
    int *pool = dbSrch2MappingPool(mapping);
    for (int i = 0; i < mapping->entryCount; ++i)
      if (mapping->atomMaps[i].atoms != nullptr && mapping->atomMaps[i].atoms != &pool[i])
        SRCH2_FREE(mapping->atomMaps[i].atoms);
  }
  if (mapping->choiceAtoms != nullptr)
    for (int i = 0; i < mapping->entryCount; ++i) SRCH2_FREE(mapping->choiceAtoms[i].atoms);
  SRCH2_FREE(mapping->atomMaps);
  SRCH2_FREE(mapping->choiceAtoms);
  SRCH2_FREE(mapping->bondMap);
  SRCH2_FREE(mapping->used);
  SRCH2_FREE(mapping->absorbed);
  memset(mapping, 0, sizeof(*mapping));
}

// ---- Control record and pattern ---------------------------------------------

KPX_API int DB_SRCH2_SET_PATTERN_MAXHITS(DbSrch2Pattern *pattern, int maxHits) {
  if (pattern == nullptr) return 0;
  pattern->ctrl.maxHits = maxHits;
  return 1;
}

KPX_API DbSrch2SrchCtrl *DB_SRCH2_GET_PATTERN_SRCH_CTRL(DbSrch2Pattern *pattern) {
  return pattern != nullptr ? &pattern->ctrl : nullptr;
}

KPX_API int DB_SRCH2_ADD_SPECIFIC_DUP(DbSrch2SrchCtrl *ctrl, int count, const int *atoms) {
  if (ctrl == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_ADD_SPECIFIC_DUP");
    return 0;
  }
  if (count < 1 || atoms == nullptr) {
    UTL_ERROR_SET("SRCH2", "SEARCH", "ERROR", "INVALID_ATOM_COUNT", "DB_SRCH2_ADD_SPECIFIC_DUP");
    UTL_ERROR_ADD_TRACE("DB_SRCH2_ADD_SPECIFIC_DUP");
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    if (atoms[i] < 1) {
      UTL_ERROR_SET("SRCH2", "SEARCH", "ERROR", "INVALID_ATOM_ID", "DB_SRCH2_ADD_SPECIFIC_DUP");
      UTL_ERROR_ADD_TRACE("DB_SRCH2_ADD_SPECIFIC_DUP");
      return 0;
    }
  }
  int *copy = (int *)SRCH2_ALLOC(sizeof(int) * (size_t)count);
  if (copy == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_ADD_SPECIFIC_DUP");
    return 0;
  }
  memcpy(copy, atoms, sizeof(int) * (size_t)count);
  if (ctrl->dupGroupCount >= ctrl->dupGroupCapacity) {
    int capacity = ctrl->dupGroupCapacity + 5;
    DbSrch2DupGroup *groups =
        (DbSrch2DupGroup *)SRCH2_REALLOC(ctrl->dupGroups, sizeof(DbSrch2DupGroup) * (size_t)capacity);
    if (groups == nullptr) {
      SRCH2_FREE(copy);
      UTL_ERROR_ADD_TRACE("DB_SRCH2_ADD_SPECIFIC_DUP");
      return 0;
    }
    ctrl->dupGroups = groups;
    ctrl->dupGroupCapacity = capacity;
  }
  ctrl->dupGroups[ctrl->dupGroupCount].count = count;
  ctrl->dupGroups[ctrl->dupGroupCount].atoms = copy;
  ctrl->dupGroupCount++;
  return 1;
}

KPX_API int DB_SRCH2_FREE_SPECIFIC_DUPS(DbSrch2SrchCtrl *ctrl) {
  if (ctrl == nullptr) return 1;
  for (int i = 0; i < ctrl->dupGroupCount && ctrl->dupGroups != nullptr; ++i) SRCH2_FREE(ctrl->dupGroups[i].atoms);
  SRCH2_FREE(ctrl->dupGroups);
  ctrl->dupGroups = nullptr;
  ctrl->dupGroupCount = 0;
  ctrl->dupGroupCapacity = 0;
  return 1;
}

}  // extern "C"

// ---- Mapping helpers of the search level ------------------------------------

int dbSrch2MapAppend(DbSrch2Mapping *mapping, int p, int s) {
  DbSrch2AtomMap *map = &mapping->atomMaps[p];
  int *pool = dbSrch2MappingPool(mapping);
  int *atoms;
  if (map->atoms == &pool[p] || map->atoms == nullptr) {
    atoms = (int *)SRCH2_ALLOC(sizeof(int) * (size_t)(map->count + 1));
    if (atoms != nullptr && map->count > 0) memcpy(atoms, map->atoms, sizeof(int) * (size_t)map->count);
  } else {
    atoms = (int *)SRCH2_REALLOC(map->atoms, sizeof(int) * (size_t)(map->count + 1));
  }
  if (atoms == nullptr) return 0;
  atoms[map->count++] = s;
  map->atoms = atoms;
  return 1;
}

// ---- Reusable buffers of the driver -----------------------------------------
// Every search needs the same mapping arrays, and most one block per
// structure atom besides; allocating and freeing them per search cost more
// than many matches. One set per nesting depth (named-group and IS=/NOT=
// searches run inside an outer one) is kept and grown as needed. They are
// the module's own scratch, not the caller's, so they come from the plain
// heap and are released at thread exit. All of it is one thread-local
// record, looked up once per call.
//
// The used and absorbed flags, one per structure atom, are kept zero
// between searches rather than zeroed by each: a search that ends as it
// should has unmapped every atom it mapped, and its release clears the
// flags of any atom still in its maps. Only a search that failed, or whose
// flags the Markush expansion of a structure atom rewrote, leaves them to
// be cleared in full by the next search at that depth.
namespace {

struct Block {
  void *data = nullptr;
  size_t size = 0;
  // Room for size bytes (contents undefined), nullptr when memory runs out.
  void *reserve(size_t wanted) {
    if (wanted <= size) return data;
    size_t grown = size * 2 > wanted ? size * 2 : wanted;
    void *block = realloc(data, grown);
    if (block == nullptr) return nullptr;
    data = block;
    size = grown;
    return block;
  }
};

// Per-atom flags whose first clean entries are known to be zero.
struct FlagBlock {
  Block room;
  size_t clean = 0;
  // Room for entries flags, all zero; nullptr when memory runs out.
  int *zeroed(size_t entries) {
    int *flags = (int *)room.reserve(entries * sizeof(int));
    if (flags == nullptr) return nullptr;
    if (clean < entries) {
      memset(flags + clean, 0, (entries - clean) * sizeof(int));
      clean = entries;
    }
    return flags;
  }
};

const int kScratchDepth = 8;

struct DriverScratch {
  Block maps[kScratchDepth];
  FlagBlock used[kScratchDepth], absorbed[kScratchDepth];
  int flagAtoms[kScratchDepth] = {0};  // structure atoms of the search holding the depth
  bool rewritten[kScratchDepth] = {false};
  int mapDepth = 0;
  Block perAtom[kScratchDepth];
  int perAtomDepth = 0;
  ~DriverScratch() {
    for (Block &block : maps) free(block.data);
    for (FlagBlock &block : used) free(block.room.data);
    for (FlagBlock &block : absorbed) free(block.room.data);
    for (Block &block : perAtom) free(block.data);
  }
};

thread_local DriverScratch gDriverScratch;

}  // namespace

int dbSrch2AcquireMapping(DbSrch2Mapping *mapping, int structureAtomCount, CtTable *patternCt, int *token) {
  *token = -1;
  DriverScratch &scratch = gDriverScratch;
  if (scratch.mapDepth >= kScratchDepth || mapping == nullptr || patternCt == nullptr)
    return SRCH2_AllocMapping(mapping, structureAtomCount, patternCt);
  // One block: the arrays that start zeroed, then the bond map; the flags
  // in blocks of their own, already zero.
  const int depth = scratch.mapDepth;
  size_t atoms = structureAtomCount > 0 ? (size_t)structureAtomCount : 1;
  int entries = patternCt->atomCount + 1;
  int bonds = patternCt->bondCount;
  size_t bondSlots = bonds > 0 ? (size_t)bonds : 1;
  // Each part starts on a pointer boundary.
  auto aligned = [](size_t bytes) { return (bytes + sizeof(void *) - 1) / sizeof(void *) * sizeof(void *); };
  size_t mapBytes = aligned((sizeof(DbSrch2AtomMap) + sizeof(int)) * (size_t)entries);
  size_t choiceBytes = sizeof(DbSrch2AtomMap) * (size_t)entries;
  size_t zeroed = mapBytes + choiceBytes;
  char *block = (char *)scratch.maps[depth].reserve(zeroed + bondSlots * sizeof(int));
  int *used = block != nullptr ? scratch.used[depth].zeroed(atoms) : nullptr;
  int *absorbed = used != nullptr ? scratch.absorbed[depth].zeroed(atoms) : nullptr;
  if (absorbed == nullptr) {
    memset(mapping, 0, sizeof(*mapping));
    UTL_ERROR_SET("UTL", "DMEM", "ERROR", "OUT_OF_MEMORY", "SRCH2_AllocMapping");
    UTL_ERROR_ADD_TRACE("SRCH2_AllocMapping");
    return 0;
  }
  memset(block, 0, zeroed);
  mapping->atomMaps = (DbSrch2AtomMap *)block;
  mapping->choiceAtoms = (DbSrch2AtomMap *)(block + mapBytes);
  mapping->used = used;
  mapping->absorbed = absorbed;
  mapping->bondMap = (int *)(block + zeroed);
  mapping->entryCount = entries;
  mapping->bondCount = bonds;
  // Bonds that no tree node covers (further bonds of X atoms) read as unmapped.
  for (int b = 0; b < bonds; ++b) mapping->bondMap[b] = -1;
  scratch.flagAtoms[depth] = (int)atoms;
  scratch.rewritten[depth] = false;
  *token = scratch.mapDepth++;
  return 1;
}

void dbSrch2MappingFlagsRewritten(void) {
  DriverScratch &scratch = gDriverScratch;
  for (int d = 0; d < scratch.mapDepth; ++d) scratch.rewritten[d] = true;
}

void dbSrch2ReleaseMapping(DbSrch2Mapping *mapping, int token, int settled) {
  if (token < 0) {
    SRCH2_FreeMapping(mapping);
    return;
  }
  DriverScratch &scratch = gDriverScratch;
  // One pass over the entries: clear the flags of the atoms left in the
  // lists (unless they are cleared in full at the next acquisition) and
  // free the lists that outgrew their pool slot (still the tracked heap's)
  // and the choice lists.
  bool clearInFull = !settled || scratch.rewritten[token];
  const int atoms = scratch.flagAtoms[token];
  if (mapping->atomMaps != nullptr) {
    int *pool = dbSrch2MappingPool(mapping);
    for (int i = 0; i < mapping->entryCount; ++i) {
      DbSrch2AtomMap &map = mapping->atomMaps[i];
      for (int k = 0; k < map.count && !clearInFull; ++k) {
        int a = map.atoms[k];
        if (a < 0 || a >= atoms) {
          clearInFull = true;
          break;
        }
        mapping->used[a] = 0;
        mapping->absorbed[a] = 0;
      }
      if (map.atoms != nullptr && map.atoms != &pool[i]) SRCH2_FREE(map.atoms);
      if (mapping->choiceAtoms != nullptr && mapping->choiceAtoms[i].atoms != nullptr)
        SRCH2_FREE(mapping->choiceAtoms[i].atoms);
    }
  } else if (mapping->choiceAtoms != nullptr) {
    for (int i = 0; i < mapping->entryCount; ++i)
      if (mapping->choiceAtoms[i].atoms != nullptr) SRCH2_FREE(mapping->choiceAtoms[i].atoms);
  }
  if (clearInFull) {
    scratch.used[token].clean = 0;
    scratch.absorbed[token].clean = 0;
  }
  memset(mapping, 0, sizeof(*mapping));
  scratch.mapDepth = token;
}

int dbSrch2AcquireAtomScratch(int structureAtomCount, DbSrch2AtomScratch *scratchOut, int *token) {
  *token = -1;
  DriverScratch &scratch = gDriverScratch;
  if (scratch.perAtomDepth >= kScratchDepth) return 0;
  size_t atoms = structureAtomCount > 0 ? (size_t)structureAtomCount : 1;
  Block &room = scratch.perAtom[scratch.perAtomDepth];
  char *block = (char *)room.reserve(atoms * (sizeof(unsigned long long) + sizeof(int)));
  if (block == nullptr) return 0;
  scratchOut->marks = (unsigned long long *)block;
  scratchOut->roots = (int *)(block + atoms * sizeof(unsigned long long));
  *token = scratch.perAtomDepth++;
  return 1;
}

void dbSrch2ReleaseAtomScratch(int token) {
  if (token >= 0) gDriverScratch.perAtomDepth = token;
}
