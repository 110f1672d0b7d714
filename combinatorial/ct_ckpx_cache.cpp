// The search cache of combinatorial structures: sites sorted by name and
// weighted, the bit set of excluded and finished combinations, snapshots of
// the current choices, recording and the skip test.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ckpx_internal.h"

namespace {

// Index spaces beyond this are refused (the index and the bit arithmetic
// stay within 64 bits).
constexpr long long kMaxComboTotal = 1LL << 62;

// Sorting by name puts equal names side by side, which buildSites relies on to find repeated sites
// by looking at neighbours only.
int compareSites(const void *a, const void *b) {
  const CkpxSiteEntry *x = (const CkpxSiteEntry *)a, *y = (const CkpxSiteEntry *)b;
  return strcmp(x->name, y->name);
}

void clearMask(const CkpxSearchCache *cache, unsigned int *mask) {
  memset(mask, 0, sizeof(unsigned int) * (size_t)cache->maskWords);
}

// Copies the current choices into the snapshot and setMask; the number of
// sites with a choice.
int snapshot(CkpxSearchCache *cache) {
  // The mask is cleared first because the loop only sets bits. Bit i stands for the site at sorted
  // position i, the same numbering the patterns use.
  clearMask(cache, cache->setMask);
  int n = 0;
  for (int i = 0; i < cache->siteCount; ++i) {
    cache->snapshot[i] = cache->sites[i].current;
    if (cache->sites[i].current != 0) {
      ckpxSetBit(cache->setMask, i);
      n++;
    }
  }
  return n;
}

// The slot of a word in the combination table: where it is held, or the
// empty slot where it would go.
long long comboSlot(const CkpxSearchCache *cache, long long word) {
  unsigned long long h = (unsigned long long)word * 0x9E3779B97F4A7C15ull;
  // The mask works as a remainder because table sizes are powers of two: 64, then doubled. The
  // table must have slots, so callers test or grow it first.
  long long mask = cache->comboWords - 1;
  // Linear probing with wrap-around. Keys are stored as word + 1 so that 0 can mean an empty slot.
  // The loop ends only at a match or an empty slot, so the table must never be full.
  for (long long k = (long long)(h >> 20) & mask;; k = (k + 1) & mask)
    if (cache->comboKeys[k] == 0 || cache->comboKeys[k] == word + 1) return k;
}

bool comboBit(const CkpxSearchCache *cache, long long index) {
  // An index outside the space reads as not set. The test for an empty table also keeps comboSlot
  // from probing arrays that do not exist.
  if (index < 0 || index >= cache->comboTotal || cache->comboWords == 0) return false;
  // Each slot holds 32 combinations: index 70 lies in word 70 / 32 = 2, stored under key 3, at bit
  // 70 % 32 = 6.
  long long k = comboSlot(cache, index / 32);
  return cache->comboKeys[k] != 0 && ckpxBit(&cache->comboBits[k], index % 32);
}

// Doubles the combination table (64 slots at first); false when memory runs
// out, the table as it was.
bool growComboTable(CkpxSearchCache *cache) {
  long long slots = cache->comboWords == 0 ? 64 : cache->comboWords * 2;
  long long *keys = (long long *)CKPX_CALLOC((size_t)slots, sizeof(long long));
  unsigned int *bits = keys != nullptr ? (unsigned int *)CKPX_CALLOC((size_t)slots, sizeof(unsigned int)) : nullptr;
  if (bits == nullptr) {
    CKPX_FREE(keys);
    return false;
  }
  // A shallow copy pointing at the new arrays lets comboSlot probe the new table while the old one
  // is still being read.
  CkpxSearchCache grown = *cache;
  grown.comboKeys = keys;
  grown.comboBits = bits;
  grown.comboWords = slots;
  for (long long k = 0; k < cache->comboWords; ++k) {
    if (cache->comboKeys[k] == 0) continue;
    // Slots depend on the table size, so each word is placed anew. The key is word + 1, hence the
    // subtraction. The number of words held does not change, so comboUsed stays as it is.
    long long slot = comboSlot(&grown, cache->comboKeys[k] - 1);
    keys[slot] = cache->comboKeys[k];
    bits[slot] = cache->comboBits[k];
  }
  CKPX_FREE(cache->comboKeys);
  CKPX_FREE(cache->comboBits);
  cache->comboKeys = keys;
  cache->comboBits = bits;
  cache->comboWords = slots;
  return true;
}

// True when every site in inner is also in outer: outer 101 contains inner 100 but not inner 010.
// An empty inner mask is contained in any outer mask.
bool maskContains(const CkpxSearchCache *cache, const unsigned int *outer, const unsigned int *inner) {
  for (int w = 0; w < cache->maskWords; ++w)
    if ((inner[w] & ~outer[w]) != 0) return false;
  return true;
}

void freeSites(CkpxSearchCache *cache) {
  // Entries are counted before their arrays are allocated, so this also reaches a site that
  // buildSites left half built. The null test covers a cache whose site array was never made.
  for (int i = 0; cache->sites != nullptr && i < cache->siteCount; ++i) {
    CkpxSiteEntry &site = cache->sites[i];
    CKPX_FREE(site.mentioned);
    CKPX_FREE(site.excludedAlone);
    CKPX_FREE(site.choiceByReagent);
    CKPX_FREE(site.reagentByChoice);
  }
  CKPX_FREE(cache->sites);
  cache->sites = nullptr;
}

// Reagent maps from the choices' "CS_IDX" values; 0 when memory runs out.
int readReagentIndexes(CkpxSearchCache *cache) {
  for (int i = 0; i < cache->siteCount; ++i) {
    CkpxSiteEntry &site = cache->sites[i];
    MarkushDef *def = ckpxAtomDef(site.atom);
    bool indexed = true;
    // A site counts as indexed only if each of its choices has a usable value. The first one
    // without ends the reading for the whole cache, leaving reagentIndexed at 0 and the maps
    // filled so far in place.
    for (int c = 1; def != nullptr && c <= def->partCount && indexed; ++c) {
      const char *text = def->parts != nullptr ? ckpxUserValue(def->parts[c - 1], "CS_IDX", nullptr) : nullptr;
      int r = text != nullptr ? atoi(text) : -1;
      // A negative index would address outside the map: not indexed.
      if (r < 0) {
        indexed = false;
        break;
      }
      // Made when the first index is found. The extra entry is there because choices count from 1.
      if (site.reagentByChoice == nullptr &&
          (site.reagentByChoice = (int *)CKPX_CALLOC((size_t)site.count + 1, sizeof(int))) == nullptr)
        return 0;
      site.reagentByChoice[c] = r;
      if (r >= site.reagentMapSize) {
        // The size goes up to the next thousand above r: 999 gives 1000, while 1000 and 1234 give
        // 2000. Entry r therefore fits.
        int size = (r / 1000) * 1000 + 1000;
        int *grown = (int *)CKPX_REALLOC(site.choiceByReagent, sizeof(int) * (size_t)size);
        if (grown == nullptr) return 0;
        // Realloc leaves the added part undefined. Zero there means that no choice has this
        // reagent index, since choices start at 1.
        memset(grown + site.reagentMapSize, 0, sizeof(int) * (size_t)(size - site.reagentMapSize));
        site.choiceByReagent = grown;
        site.reagentMapSize = size;
      }
      // If two choices of a site carry the same index, the later one stays in this map, while
      // reagentByChoice keeps both.
      site.choiceByReagent[r] = c;
    }
    cache->reagentIndexed = indexed ? 1 : 0;
    if (!indexed) break;
  }
  return 1;
}

// Nested definitions and unnamed or unbound references: one failure each.
int nestedMarkushFailures(CtTable *ct) {
  // Looks one level down, into the parts of each site's definition. A site adds at most one
  // failure however many nested references it has, and the warning names the last one found.
  int failures = 0;
  for (int i = 0; i < ct->atomCount; ++i) {
    CtAtom *atom = &ct->atoms[i];
    if (atom->atomClass != CtAtomMarkushRef) continue;
    MarkushDef *def = ckpxAtomDef(atom);
    const char *name = atom->classValue.name;
    if (name == nullptr || def == nullptr) {
      fprintf(stderr, "Warning:Nested markush detected, %s -> %s\n", name != nullptr ? name : "", "");
      failures++;
      continue;
    }
    const char *inner = nullptr;
    for (int p = 0; p < def->partCount; ++p) {
      CtTable *part = def->parts != nullptr ? def->parts[p] : nullptr;
      for (int k = 0; part != nullptr && k < part->atomCount; ++k)
        if (ckpxAtomDef(&part->atoms[k]) != nullptr) inner = part->atoms[k].classValue.name;
    }
    if (inner != nullptr) {
      fprintf(stderr, "Warning:Nested markush detected, %s -> %s\n", name, inner);
      failures++;
    }
  }
  return failures;
}

const char *structureName(CtTable *ct) {
  // The types are tried in this order, so a name is preferred and the registry id serves only when
  // no name has a text.
  for (int type : {(int)CtCtName, (int)CtCtRegId})
    for (int i = 0; i < ct->ctAttrCount; ++i)
      if (ct->ctAttrs[i].type == type && ct->ctAttrs[i].value.text != nullptr) return ct->ctAttrs[i].value.text;
  return "";
}

void printRefusal(CtTable *ct) {
  fprintf(stderr, "\n%s\n%s%s\n", "WARNING: The above message(s) indicate why full ckpx search",
          "support has been disabled for ckpx  >>>>>>  ", structureName(ct));
  fprintf(stderr, "%s%s %s\n\n\n", "To allow for full ckpx search support, it must not contain ",
          "nested markush\nlists.", "Also, each markush name referenced in the core must be unique.");
}

// Clearing empties the cache but leaves its own block allocated, so that is freed here.
void freeCache(CkpxSearchCache *cache) {
  DB_CT_CKPX_CLEAR_CACHE(cache);
  CKPX_FREE(cache);
}

// Sites, weights, bit sets and reagent maps; -1 when memory runs out, else
// the number of failures counted (repeated names, too many combinations).
int buildSites(CkpxSearchCache *cache, CtTable *structure, int capacity) {
  cache->sites = (CkpxSiteEntry *)CKPX_CALLOC((size_t)capacity, sizeof(CkpxSiteEntry));
  if (cache->sites == nullptr) return -1;
  for (int i = 0; i < structure->atomCount && cache->siteCount < capacity; ++i) {
    CtAtom *atom = &structure->atoms[i];
    MarkushDef *def = ckpxAtomDef(atom);
    if (def == nullptr || !ckpxExpandableClass(def->markushClass)) continue;
    // The count goes up before the arrays are allocated, so that a failure below still lets
    // freeSites release this entry.
    CkpxSiteEntry &site = cache->sites[cache->siteCount++];
    site.atom = atom;
    // The name is borrowed from the atom, so the structure must outlive the cache. An empty string
    // replaces null because the sort and the lookups compare names with strcmp.
    site.name = atom->classValue.name != nullptr ? atom->classValue.name : "";
    site.count = def->partCount;
    // One bit per choice, rounded up to whole words: 32 choices need 1 word, 33 need 2. A site
    // without choices still gets one word.
    site.words = site.count > 0 ? (site.count + 31) / 32 : 1;
    site.mentioned = (unsigned int *)CKPX_CALLOC((size_t)site.words, sizeof(unsigned int));
    site.excludedAlone = (unsigned int *)CKPX_CALLOC((size_t)site.words, sizeof(unsigned int));
    if (site.mentioned == nullptr || site.excludedAlone == nullptr) return -1;
  }
  // Must come before the weights, which depend on a site's position, and before the check for
  // repeated names. Sorting later would detach the recorded indexes from their sites.
  if (cache->siteCount > 1) qvo_qsort(cache->sites, (size_t)cache->siteCount, sizeof(CkpxSiteEntry), compareSites);
  int failures = 0;
  long long product = 1, w = 1;
  bool tooMany = false;
  for (int i = 0; i < cache->siteCount; ++i) {
    CkpxSiteEntry &site = cache->sites[i];
    // The weights form a mixed-radix number. Sites with 3 and 4 choices have radices 5 and 6, so
    // the weights are 1 and 5 and the total is 30. Choices 2 and 3 then give 2 * 1 + 3 * 5 = 17.
    // Since a choice stays below its site's radix, different combinations get different indexes.
    site.weight = w;
    product *= site.count;
    long long radix = (long long)site.count + 2;
    // Dividing the limit tests the next product without computing it, so w itself cannot overflow.
    if (w > kMaxComboTotal / radix) tooMany = true;
    else w *= radix;
    if (i > 0 && strcmp(site.name, cache->sites[i - 1].name) == 0) {
      fprintf(stderr, "Markush name:%s referenced more than once.\n", site.name);
      failures++;
    }
  }
  if (tooMany) {
    fprintf(stderr, "Markush combinations of ckpx exceed 2^62.\n");
    // Returns before the masks and the snapshot exist, so a cache with failures must not go on to
    // the steps that use them.
    return failures + 1;
  }
  cache->productCount = (int)product;
  cache->maskWords = cache->siteCount > 0 ? (cache->siteCount + 31) / 32 : 1;
  cache->setMask = (unsigned int *)CKPX_CALLOC((size_t)cache->maskWords, sizeof(unsigned int));
  cache->snapshot = (int *)CKPX_CALLOC(cache->siteCount > 0 ? (size_t)cache->siteCount : 1, sizeof(int));
  if (cache->setMask == nullptr || cache->snapshot == nullptr) return -1;
  // With no sites w is still 1 and the total stays 0, which makes every index count as out of
  // range.
  if (w > 1) cache->comboTotal = w;
  if (!readReagentIndexes(cache)) return -1;
  return failures;
}

}  // namespace

// The combination index of the current choices (all sites).
static long long ckpxCurrentIndex(const CkpxSearchCache *cache) {
  // A site without a choice adds 0, so a partial combination has an index of its own: with weights
  // 1 and 5, choice 2 at the first site alone gives 2.
  long long index = 0;
  for (int i = 0; i < cache->siteCount; ++i) index += (long long)cache->sites[i].current * cache->sites[i].weight;
  return index;
}

// Returns 0 only when memory runs out. An index outside the space is ignored and reported as
// success, so a result of 1 does not prove that a bit was set.
int ckpxSetComboBit(CkpxSearchCache *cache, long long index) {
  if (index < 0 || index >= cache->comboTotal) return 1;
  // Kept at most half full.
  if ((cache->comboUsed + 1) * 2 > cache->comboWords && !growComboTable(cache)) return 0;
  // The slot is looked up after any growth, because growing moves the words.
  long long k = comboSlot(cache, index / 32);
  if (cache->comboKeys[k] == 0) {
    cache->comboKeys[k] = index / 32 + 1;
    // Counts words in use, not combinations: indexes 64 and 70 share word 2 and count once.
    cache->comboUsed++;
  }
  ckpxSetBit(&cache->comboBits[k], index % 32);
  return 1;
}

// A pattern records which sites an exclusion involves, not their choices; those are in the
// combination bits. Many exclusions over the same sites therefore share one pattern, and a mask
// already listed is a success with nothing added.
int ckpxAddPattern(CkpxSearchCache *cache, const unsigned int *mask, int n) {
  size_t bytes = sizeof(unsigned int) * (size_t)cache->maskWords;
  for (CkpxExclusionPattern *p = cache->patterns; p != nullptr; p = p->next)
    if (memcmp(p->siteMask, mask, bytes) == 0) return 1;
  CkpxExclusionPattern *pattern = (CkpxExclusionPattern *)CKPX_CALLOC(1, sizeof(CkpxExclusionPattern));
  unsigned int *copy = pattern != nullptr ? (unsigned int *)CKPX_ALLOC(bytes) : nullptr;
  // Covers both failed allocations: copy is also null when the pattern itself could not be made.
  if (copy == nullptr) {
    CKPX_FREE(pattern);
    return 0;
  }
  memcpy(copy, mask, bytes);
  pattern->siteMask = copy;
  pattern->siteCount = n;
  if (cache->patternsTail != nullptr) cache->patternsTail->next = pattern;
  else cache->patterns = pattern;
  cache->patternsTail = pattern;
  return 1;
}

extern "C" {

KPX_API CkpxSearchCache *DB_CT_CKPX_INIT_CACHE(CtTable *structure, DbSrch2CkpxStatus *status, CtTable *patternCt) {
  (void)patternCt;
  static const char kFn[] = "DB_CT_CKPX_INIT_CACHE";
  if (structure == nullptr) return nullptr;
  if (!DB_CT_UTL_CLASSIFY_MARKUSHES(structure)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return nullptr;
  }
  int macros = 0, others = 0;
  DB_CT_CHOM_GET_ATOM_COUNTS(structure, &macros, &others, nullptr, nullptr);
  // A structure with nothing to expand gives null without a trace, so null alone does not tell a
  // caller that an error occurred.
  if (macros + others < 1) return nullptr;
  CkpxSearchCache *cache = (CkpxSearchCache *)CKPX_CALLOC(1, sizeof(CkpxSearchCache));
  if (cache == nullptr) {
    UTL_ERROR_ADD_TRACE(kFn);
    return nullptr;
  }
  cache->ckpx = structure;
  cache->status = status;
  cache->productCount = 1;
  int failures = buildSites(cache, structure, macros + others);
  // Exclusions are read only after the sites were built without failures, since buildSites can
  // stop before the masks and the combination space are ready.
  if (failures == 0) {
    int excluded = ckpxReadExclusions(cache);
    failures = excluded < 0 ? -1 : excluded;
  }
  if (failures < 0) {
    // Freeing the half-built cache must not disturb the error that caused the failure, so the
    // error state is set aside around it.
    UTL_ERROR_PUSH();
    freeCache(cache);
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE(kFn);
    return nullptr;
  }
  // Runs even when failures were already counted, so that all the warnings are printed before the
  // closing message that refers to them.
  failures += nestedMarkushFailures(structure);
  if (failures > 0) {
    printRefusal(structure);
    freeCache(cache);
    return nullptr;
  }
  // The search starts with no choice at any site, whatever the steps before left in the entries.
  for (int i = 0; i < cache->siteCount; ++i) DB_CT_CKPX_RECORD(&cache->sites[i], 0);
  return cache;
}

KPX_API void DB_CT_CKPX_CLEAR_CACHE(CkpxSearchCache *cache) {
  if (cache == nullptr) return;
  // Needs siteCount to find the arrays of each site, so the count is reset only at the end.
  freeSites(cache);
  ckpxFreeGroups(cache);
  for (CkpxExclusionPattern *p = cache->patterns; p != nullptr;) {
    CkpxExclusionPattern *next = p->next;
    CKPX_FREE(p->siteMask);
    CKPX_FREE(p);
    p = next;
  }
  cache->patterns = cache->patternsTail = nullptr;
  CKPX_FREE(cache->comboBits);
  CKPX_FREE(cache->comboKeys);
  cache->comboKeys = nullptr;
  cache->comboUsed = 0;
  CKPX_FREE(cache->snapshot);
  CKPX_FREE(cache->setMask);
  cache->comboBits = nullptr;
  cache->comboWords = 0;
  cache->snapshot = nullptr;
  cache->setMask = nullptr;
  cache->siteCount = 0;
}

// Both outputs are optional and are preset to null and -1, so they are defined when nothing is
// found. The entry returned lies inside the cache and is gone once the cache is cleared.
KPX_API int DB_CT_CKPX_CACHE_INFO(CkpxSearchCache *cache, const char *name, CkpxSiteEntry **site, int *index) {
  if (site != nullptr) *site = nullptr;
  if (index != nullptr) *index = -1;
  if (cache == nullptr || name == nullptr) return 0;
  for (int i = 0; i < cache->siteCount; ++i)
    if (strcmp(cache->sites[i].name, name) == 0) {
      if (site != nullptr) *site = &cache->sites[i];
      if (index != nullptr) *index = i;
      return 1;
    }
  return 0;
}

KPX_API void DB_CT_CKPX_RECORD(CkpxSiteEntry *site, int choice) {
  if (site == nullptr) return;
  // 0 is allowed and means no choice. A value out of range is reported and leaves the previous
  // choice standing.
  if (choice < 0 || choice > site->count) {
    fprintf(stderr, "Cannot set current choice = %d for Mark:%s\n", choice, site->name);
    return;
  }
  site->current = choice;
}

KPX_API int DB_CT_CKPX_FIRST_EXCL(CkpxSiteEntry *site, int *alone) {
  if (alone != nullptr) *alone = 0;
  if (site == nullptr || alone == nullptr || site->count < 0) return -1;
  // When every choice is mentioned the answer is 1 without a scan. The test for a positive count
  // sends a site without choices to the -1 at the end.
  if (site->mentionedCount >= site->count && site->count > 0) {
    *alone = ckpxBit(site->excludedAlone, 0) ? 1 : 0;
    return 1;
  }
  for (int c = 1; c <= site->count; ++c)
    if (ckpxBit(site->mentioned, c - 1)) {
      *alone = ckpxBit(site->excludedAlone, c - 1) ? 1 : 0;
      return c;
    }
  return -1;
}

KPX_API int DB_CT_CKPX_NEXT_EXCL(CkpxSiteEntry *site, int previous, int *alone) {
  if (alone != nullptr) *alone = 0;
  if (site == nullptr || alone == nullptr || previous < 0 || previous > site->count) return -1;
  // With every choice mentioned the next one is simply previous + 1, so the walk ends at count +
  // 1: after 3 of 3 it returns 4. In the scan below it ends with -1, so a caller has to stop on
  // both.
  if (site->mentionedCount >= site->count) {
    int next = previous + 1;
    if (next <= site->count) *alone = ckpxBit(site->excludedAlone, next - 1) ? 1 : 0;
    return next;
  }
  // Starts just after previous, so passing 0 begins with the first choice.
  for (int c = previous + 1; c <= site->count; ++c)
    if (ckpxBit(site->mentioned, c - 1)) {
      *alone = ckpxBit(site->excludedAlone, c - 1) ? 1 : 0;
      return c;
    }
  return -1;
}

KPX_API int DB_CT_CKPX_IS_DUP(CkpxSearchCache *cache) {
  if (cache == nullptr) return 0;
  // Refreshes the cache's snapshot and mask as a side effect. The lookup then tests exactly this
  // combination; a smaller exclusion contained in it is found only by DB_CT_CKPX_SKIP_CHOICE.
  snapshot(cache);
  return comboBit(cache, ckpxCurrentIndex(cache)) ? 1 : 0;
}

KPX_API int DB_CT_CKPX_ADD_EXCL(CkpxSearchCache *cache) {
  if (cache == nullptr) return 1;
  int n = snapshot(cache);
  // A full combination is found directly by its index. A partial one also needs its site pattern,
  // because later lookups have more sites set and so arrive at a different index.
  if (!ckpxSetComboBit(cache, ckpxCurrentIndex(cache)) ||
      (n < cache->siteCount && !ckpxAddPattern(cache, cache->setMask, n))) {
    UTL_ERROR_ADD_TRACE("DB_CT_CKPX_ADD_EXCL");
    return 0;
  }
  for (int i = 0; i < cache->siteCount; ++i) {
    CkpxSiteEntry &site = cache->sites[i];
    int c = site.current;
    if (c == 0) continue;
    if (c < 1 || c > site.count) {
      fprintf(stderr, "currchoice out of range: %d  max:%d \n", c, site.count);
      continue;
    }
    // The test keeps mentionedCount a count of distinct choices, which the walk functions compare
    // with the site's count to take their shortcut.
    if (!ckpxBit(site.mentioned, c - 1)) {
      ckpxSetBit(site.mentioned, c - 1);
      site.mentionedCount++;
    }
    // With a single site set, the choice is excluded whatever the other sites hold. The walk
    // functions report this through alone.
    if (n == 1) ckpxSetBit(site.excludedAlone, c - 1);
  }
  return 1;
}

KPX_API int DB_CT_CKPX_SKIP_CHOICE(CkpxSearchCache *cache) {
  if (cache == nullptr || cache->excludedCount == 0) return 0;
  int n = snapshot(cache);
  if (n == 0) {
    fprintf(stderr, "No markushes are set, what?\n");
    return 0;
  }
  // When all sites are set, one lookup settles a full exclusion. Partial ones still need the
  // patterns below.
  if (n == cache->siteCount && comboBit(cache, ckpxCurrentIndex(cache))) return 1;
  // Each pattern whose sites are all set is tried with the choices of those sites alone. With
  // weights 1 and 5 and choice 2 excluded at the first site, the choices 2 and 3 give index 17,
  // which is not set, but the pattern of the first site gives index 2, which is, so the
  // combination is skipped.
  for (const CkpxExclusionPattern *p = cache->patterns; p != nullptr; p = p->next) {
    // The count comparison comes first as the cheaper test: a pattern with more sites than are set
    // cannot be contained.
    if (p->siteCount > n || !maskContains(cache, cache->setMask, p->siteMask)) continue;
    // Sites outside the pattern add nothing, which rebuilds the index the partial exclusion had
    // when it was recorded.
    long long index = 0;
    for (int i = 0; i < cache->siteCount; ++i)
      if (ckpxBit(p->siteMask, i)) index += (long long)cache->sites[i].current * cache->sites[i].weight;
    if (comboBit(cache, index)) return 1;
  }
  return 0;
}

}  // extern "C"
