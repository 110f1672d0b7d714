// Exclusions and product lists of combinatorial structures: the EXCLUSION
// and PRODUCT_LIST user values read into a search cache.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <unordered_set>
#include <vector>

#include "ckpx_internal.h"
#include "rarozoduz_cxx.h"

namespace {

// Product-list exclusions processed by this process, for the progress line.
long long gProcessedExclusions = 0;

// kSyntax is a fault in one value: ckpxReadExclusions counts it and goes on to the next.
// kOutOfMemory ends the whole read.
enum ParseResult { kParsed = 0, kSyntax = 1, kOutOfMemory = -1 };

// Releases what the group owns and resets its fields, so a second call on the same group finds
// nothing to free. The entries' bit arrays must go before the array that points to them.
void freeGroup(CkpxExclusionGroup &group) {
  for (int e = 0; group.entries != nullptr && e < group.entryCount; ++e) CKPX_FREE(group.entries[e].bits);
  CKPX_FREE(group.entries);
  CKPX_FREE(group.siteMask);
  group.entries = nullptr;
  group.siteMask = nullptr;
  group.entryCount = 0;
}

// Grows the entry array by one. On success the group owns bits; on 0 the caller still owns it and
// the group's fields are unchanged, so freeGroup can still release the earlier entries.
int appendEntry(CkpxExclusionGroup &group, int site, unsigned int *bits) {
  CkpxExclusionEntry *grown =
      (CkpxExclusionEntry *)CKPX_REALLOC(group.entries, sizeof(CkpxExclusionEntry) * (size_t)(group.entryCount + 1));
  if (grown == nullptr) return 0;
  grown[group.entryCount].site = site;
  grown[group.entryCount].bits = bits;
  group.entries = grown;
  group.entryCount++;
  return 1;
}

// Marks choices a..b of one entry; false for an invalid entry (message
// printed). m counts the bits set, repeats included.
bool endEntry(const CkpxSiteEntry &site, int rangeStart, int number, unsigned int *bits, int *m) {
  // A rangeStart of 0 means no range was opened: "3" arrives as 0 and 3, "2-4" as 2 and 4.
  int a = rangeStart, b = number;
  if (a != 0) {
    if (b < a || a < 0 || b < 0 || a > site.count || b > site.count) {
      fprintf(stderr, "Invalid range: %d-%d\n", a, b);
      return false;
    }
  } else {
    if (b < 0 || b > site.count) {
      fprintf(stderr, "Invalid exclusion: %d max:%d\n", b, site.count);
      return false;
    }
    // A single number is treated as a range of itself. A lone 0 passes the check but marks
    // nothing, because the loop below starts at 1 and ends at 0.
    a = b;
  }
  // Choices count from 1 and bits from 0, so choice 1 sits in bit 0.
  for (int c = a < 1 ? 1 : a; c <= b; ++c) {
    ckpxSetBit(bits, c - 1);
    (*m)++;
  }
  return true;
}

// One EXCLUSION value into a new group of the cache.
int parseExclusion(CkpxSearchCache *cache, const char *value) {
  CkpxExclusionGroup group = {0, nullptr, nullptr};
  // Running estimate of the combinations this value excludes. With sites of 2, 3 and 4 choices and
  // nothing excluded alone, e starts at 24; one marked choice of the first site makes it 24 / 2 *
  // 1 = 12, and one of the second then makes it 12 / 3 * 1 = 4.
  long long e = cache->productCount;
  int items = 0, lastSite = -1, lastMarked = 0;
  size_t length = strlen(value), pos = 0;
  int result = kParsed;
  while (pos < length && result == kParsed) {
    const char *paren = strchr(value + pos, '(');
    if (paren == nullptr || paren == value + pos) {
      fprintf(stderr, "Expected an exlusion syntax Markname(choices)\n");
      result = kSyntax;
      break;
    }
    std::string name;
    // A shortage becomes a result code here, so that the group built so far is still freed at the
    // common exit below.
    if (!utlTryAlloc([&] { name.assign(value + pos, (size_t)(paren - (value + pos))); })) {
      result = kOutOfMemory;
      break;
    }
    int found = -1;
    // The loop doesn't stop at the match, because the remaining sites must still shrink the
    // estimate by their choices already excluded alone. The first site with the name wins.
    for (int i = 0; i < cache->siteCount; ++i) {
      const CkpxSiteEntry &site = cache->sites[i];
      if (found < 0 && name == site.name) {
        found = i;
        continue;
      }
      // A site without choices is no factor of the estimate.
      if (site.excludedAloneCount != 0 && site.count > 0) e = (e / site.count) * (site.count - site.excludedAloneCount);
    }
    if (found < 0) {
      fprintf(stderr, "Didn't find markush [%s]\n", name.c_str());
      result = kSyntax;
      break;
    }
    const CkpxSiteEntry &site = cache->sites[found];
    // The share of the estimate that falls to one choice of this site; it is multiplied by the
    // number of marked choices once the list has been read.
    long long e0 = site.count > 0 ? e / site.count : 0;
    unsigned int *bits = (unsigned int *)CKPX_CALLOC((size_t)site.words, sizeof(unsigned int));
    // The group takes over the still empty bits here, and endEntry fills them through the same
    // pointer. If the append fails nobody else owns them, so they are freed on the spot.
    if (bits == nullptr || !appendEntry(group, found, bits)) {
      CKPX_FREE(bits);
      result = kOutOfMemory;
      break;
    }
    int number = 0, rangeStart = 0, m = 0;
    pos = (size_t)(paren - value) + 1;
    for (; pos < length && value[pos] != ')' && result == kParsed; ++pos) {
      char ch = value[pos];
      // The loop stops at ")" without running its body, so the last item has to be closed one
      // character early. In "(2-4)" the "-" moves 2 to rangeStart, and the 4 sees ")" next and
      // marks choices 2 to 4, which makes m 3.
      bool beforeClose = pos + 1 < length && value[pos + 1] == ')';
      bool ends = false;
      if (isdigit((unsigned char)ch)) {
        number = number * 10 + (ch - '0');
        ends = beforeClose;
      } else if (ch == ',') {
        ends = true;
      } else if (ch == '-' || ch == ':') {
        // A dash directly before ")" opens no range: "(3-)" marks choice 3 alone.
        if (beforeClose) ends = true;
        else {
          rangeStart = number;
          number = 0;
        }
      } else if (ch == '*') {
        // The star stands for the open end of a range. With 5 choices, "2-*" marks 2 to 5 and
        // "*-3" marks 1 to 3.
        number = rangeStart != 0 ? site.count : 1;
        ends = beforeClose;
      } else {
        result = kSyntax;
        break;
      }
      if (ends) {
        if (!endEntry(site, rangeStart, number, bits, &m)) result = kSyntax;
        // Both must go back to 0, or the next item would continue this number or inherit its range
        // start.
        number = rangeStart = 0;
      }
    }
    if (result != kParsed) break;
    e = e0 * m;
    items++;
    lastSite = found;
    lastMarked = m;
    // The separator may be any character, as it is skipped unread. After the last item pos may
    // pass the length, which simply ends the outer loop.
    pos += 2;  // the ")" and one separator
  }
  // An empty value also ends here: it returns kParsed and adds no group.
  if (result != kParsed || items == 0) {
    freeGroup(group);
    return result;
  }
  // Only a value with a single item rules out choices whatever the other sites hold. The count is
  // raised after this value's own estimate, so it affects the values read later.
  if (items == 1) cache->sites[lastSite].excludedAloneCount += lastMarked;
  CkpxExclusionGroup *groups =
      (CkpxExclusionGroup *)CKPX_REALLOC(cache->groups, sizeof(CkpxExclusionGroup) * (size_t)(cache->groupCount + 1));
  if (groups == nullptr) {
    freeGroup(group);
    return kOutOfMemory;
  }
  // The struct copy hands the entries to the cache, so the local group must not be freed from here
  // on.
  groups[cache->groupCount++] = group;
  cache->groups = groups;
  cache->excludedCount += (int)e;
  return kParsed;
}

// Sets the combination bit of every combination a group names: the entries'
// sites take each marked choice in turn, the other sites stay 0.
int markGroupCombinations(CkpxSearchCache *cache, const CkpxExclusionGroup &group) {
  // choice[e] is the 1-based choice that entry e currently stands on, with 0 meaning before the
  // first one. The vectors may throw std::bad_alloc, which ckpxReadExclusions catches.
  std::vector<int> choice((size_t)group.entryCount, 0);
  std::vector<int> assigned((size_t)cache->siteCount, 0);
  auto nextMarked = [&](int e, int after) {
    const CkpxExclusionEntry &entry = group.entries[e];
    int count = cache->sites[entry.site].count;
    for (int c = after + 1; c <= count; ++c)
      if (ckpxBit(entry.bits, c - 1)) return c;
    return 0;
  };
  // Without entries choice[0] would not exist.
  if (group.entryCount == 0) return 1;
  int e = 0;
  choice[0] = 0;
  // Walks the entries depth first: step to the next marked choice, go one entry deeper, and fall
  // back when an entry has none left. Entries A with 1 and 3 and B with 2 give the pairs (1,2) and
  // (3,2).
  while (e >= 0) {
    int c = nextMarked(e, choice[(size_t)e]);
    choice[(size_t)e] = c;
    if (c == 0) {
      // The site returns to 0 before the walk falls back, so no stale choice stays in a later
      // index.
      assigned[(size_t)group.entries[e].site] = 0;
      e--;
      continue;
    }
    assigned[(size_t)group.entries[e].site] = c;
    if (e + 1 < group.entryCount) {
      choice[(size_t)++e] = 0;
      continue;
    }
    // The digits here run from 1, with 0 for a site the group does not name. readTuples and
    // processProductList use choice - 1 instead, so the two kinds of index must not be mixed.
    long long index = 0;
    for (int i = 0; i < cache->siteCount; ++i) index += (long long)assigned[(size_t)i] * cache->sites[i].weight;
    if (!ckpxSetComboBit(cache, index)) return 0;
  }
  return 1;
}

// Runs once, after all values are read, and returns 0 when a step fails. The first pass fills the
// sites' choice masks, the second sets the combination bits, and the third records which sites
// each group names.
int applyGroups(CkpxSearchCache *cache) {
  for (int g = 0; g < cache->groupCount; ++g) {
    const CkpxExclusionGroup &group = cache->groups[g];
    for (int k = 0; k < group.entryCount; ++k) {
      CkpxSiteEntry &site = cache->sites[group.entries[k].site];
      for (int w = 0; w < site.words; ++w) {
        site.mentioned[w] |= group.entries[k].bits[w];
        // Only a group with one entry excludes its choices by themselves; the choices of longer
        // groups are merely mentioned.
        if (group.entryCount == 1) site.excludedAlone[w] |= group.entries[k].bits[w];
      }
    }
  }
  for (int g = 0; g < cache->groupCount; ++g)
    if (!markGroupCombinations(cache, cache->groups[g])) return 0;
  for (int g = 0; g < cache->groupCount; ++g) {
    CkpxExclusionGroup &group = cache->groups[g];
    group.siteMask = (unsigned int *)CKPX_CALLOC((size_t)cache->maskWords, sizeof(unsigned int));
    if (group.siteMask == nullptr) return 0;
    int n = 0;
    for (int k = 0; k < group.entryCount; ++k)
      if (!ckpxBit(group.siteMask, group.entries[k].site)) {
        // A site named twice in one group counts once in n.
        ckpxSetBit(group.siteMask, group.entries[k].site);
        n++;
      }
    // A group that names every site leaves no 0 digit in its indexes, so it adds no pattern of
    // named sites.
    if (n < cache->siteCount && !ckpxAddPattern(cache, group.siteMask, n)) return 0;
  }
  return 1;
}

// Checks a product list and collects its tuples' combination indexes.
// 0, -2 tuples of a length other than the site count, -3 a character other
// than a digit, "(", ")" or ",", or a value that names no choice, -4 empty
// or no complete tuple.
int readTuples(const CkpxSearchCache *cache, const char *text, std::unordered_set<long long> &listed) {
  size_t length = strlen(text);
  if (length == 0) return -4;
  // The whole text is checked first, so a foreign character gives -3 even when an earlier tuple
  // has another fault.
  for (size_t i = 0; i < length; ++i)
    if (!isdigit((unsigned char)text[i]) && text[i] != '(' && text[i] != ')' && text[i] != ',') return -3;
  std::vector<long long> values;
  bool open = false, any = false;
  // -1 means that no digit has been seen yet. It lets "(,1)" fail with -3 and "(1,)" with -4
  // instead of reading the gap as 0.
  long long number = -1;
  for (size_t i = 0; i < length; ++i) {
    char ch = text[i];
    if (ch == '(') {
      if (open) return -4;
      open = true;
      values.clear();
      number = -1;
    } else if (isdigit((unsigned char)ch)) {
      if (!open) return -4;
      number = (number < 0 ? 0 : number * 10) + (ch - '0');
      // Stopping here also keeps a long run of digits from overflowing the next multiplication.
      if (number > 0x7fffffff) return -3;
    } else if (ch == ',') {
      if (!open) continue;  // separates tuples
      if (number < 0) return -3;
      values.push_back(number);
      number = -1;
    } else {
      if (!open || number < 0) return -4;
      values.push_back(number);
      open = false;
      if ((int)values.size() != cache->siteCount) return -2;
      long long index = 0;
      for (int s = 0; s < cache->siteCount; ++s) {
        const CkpxSiteEntry &site = cache->sites[s];
        long long v = values[(size_t)s];
        // Values out of the site's range would address other combinations.
        if (v < 1 || v > site.count) return -3;
        // With weights 3 and 1, the tuple (2,1) gives 1 * 3 + 0 * 1 = 3.
        index += (v - 1) * site.weight;
      }
      listed.insert(index);
      any = true;
    }
  }
  if (open || !any) return -4;
  return 0;
}

// Records every combination the list does not name; 0, a negative result of
// readTuples, or -1 when memory runs out.
int processProductList(CkpxSearchCache *cache, const char *text) {
  if (text == nullptr) {
    fprintf(stderr, "product list attr or cdef is null (%d %d)\n", 0, cache != nullptr ? 1 : 0);
    return 0;
  }
  std::unordered_set<long long> listed;
  // All tuples are read before the first exclusion is added, so a malformed list adds none.
  int result = readTuples(cache, text, listed);
  if (result != 0 || cache->siteCount == 0) return result;
  std::vector<int> value((size_t)cache->siteCount, 0);
  // Visits every combination, not just the listed ones, so the running time grows with the product
  // of the sites' choice counts.
  for (;;) {
    long long index = 0;
    for (int s = 0; s < cache->siteCount; ++s) index += (long long)value[(size_t)s] * cache->sites[s].weight;
    if (listed.find(index) == listed.end()) {
      ++gProcessedExclusions;
      bool complete = true;
      for (int s = 0; s < cache->siteCount; ++s) {
        CkpxSiteEntry &site = cache->sites[s];
        int c = value[(size_t)s] + 1;
        // With reagentIndexed the listed numbers are reagent numbers and are mapped to choices. A
        // number beyond the map or mapped to 0 has no choice, and such a combination is passed
        // over, not recorded.
        if (cache->reagentIndexed) c = c < site.reagentMapSize ? site.choiceByReagent[c] : 0;
        if (c == 0) complete = false;
        else site.current = c;
      }
      if (complete) {
        if (!DB_CT_CKPX_ADD_EXCL(cache)) return -1;
        cache->excludedCount++;
      }
      if (gProcessedExclusions % 1000000 == 0)
        fprintf(stderr, "Processed %d Million Exclusions %d apply.\n", (int)(gProcessedExclusions / 1000000),
                cache->excludedCount);
    }
    // Counts like an odometer with the last site fastest. Sites of 2 and 3 choices go (0,0),
    // (0,1), (0,2), (1,0) and so on; s drops below 0 once the first site wraps.
    int s = cache->siteCount - 1;  // the first site outermost
    while (s >= 0 && ++value[(size_t)s] >= cache->sites[s].count) value[(size_t)s--] = 0;
    if (s < 0) break;
  }
  for (int s = 0; s < cache->siteCount; ++s) cache->sites[s].current = 0;
  return 0;
}

// Ignores case and whatever follows the prefix, so "exclusion2" counts as EXCLUSION. A null name
// never matches.
bool prefixed(const char *name, const char *prefix) {
  return name != nullptr && strncasecmp(name, prefix, strlen(prefix)) == 0;
}

}  // namespace

// Frees the groups with their entries and masks, but not the sites' own masks. The reset makes a
// repeated call harmless.
void ckpxFreeGroups(CkpxSearchCache *cache) {
  for (int g = 0; cache->groups != nullptr && g < cache->groupCount; ++g) freeGroup(cache->groups[g]);
  CKPX_FREE(cache->groups);
  cache->groups = nullptr;
  cache->groupCount = 0;
}

// Returns the number of EXCLUSION values that failed to parse, or -1 when memory runs out. A bad
// product list is only reported on stderr and does not raise the number.
int ckpxReadExclusions(CkpxSearchCache *cache) {
  CtTable *ct = cache->ckpx;
  int failures = 0;
  try {
    for (int i = 0; i < ct->ctAttrCount; ++i) {
      const CtAttribute &attr = ct->ctAttrs[i];
      if (attr.type != CtCtUserValue) continue;
      // The empty text lets an EXCLUSION without a value parse to nothing. The product list gets
      // the raw pointer instead, since it treats null and empty differently.
      const char *value = attr.value.text != nullptr ? attr.value.text : "";
      if (prefixed(attr.secondValue.text, "EXCLUSION")) {
        int parsed = parseExclusion(cache, value);
        if (parsed == kOutOfMemory) throw std::bad_alloc();
        if (parsed != kParsed) {
          fprintf(stderr, "Failed parsing exlusion:%s\n", value);
          failures++;
        }
      } else if (prefixed(attr.secondValue.text, "PRODUCT_LIST")) {
        int result = processProductList(cache, attr.value.text);
        if (result == -1) throw std::bad_alloc();
        if (result != 0) fprintf(stderr, "Invalid product list: result is %d for list: %s\n", result, value);
      }
    }
    // Drops errors left behind by values that were read to the end. A shortage thrown inside the
    // loop skips this line and keeps its error for the handler.
    UTL_ERROR_CLEAR();
    // The groups are applied only after the loop, when all of them are known; product lists have
    // added their combinations during it.
    if (cache->groupCount > 0 && !applyGroups(cache)) throw std::bad_alloc();
  } catch (const std::bad_alloc &) {
    // Kept by hand: a shortage that a called entry already reported keeps that error.
    if (!UTL_ERROR_IS_SET()) utlAllocFailed("ckpxReadExclusions");
    return -1;
  }
  return failures;
}
