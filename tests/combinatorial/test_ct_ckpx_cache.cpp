// The search cache: sites sorted by name and weighted, refusals, current
// choices, recording and the duplicate and skip tests; exclusions and
// product lists read into it.
#include <gtest/gtest.h>

#include <string>

#include "ckpx_test_support.h"

namespace {

class CkpxCache : public CkpxTest {};

// The bit set is sparse: a key holds the word number plus one, and the bits run from the highest
// down. Index 7 lies in word 0, so it is looked up under key 1 with the mask 0x80000000 >> 7. A
// word that is not stored means that its bits are clear.
bool comboBitSet(const CkpxSearchCache *cache, long long index) {
  for (long long k = 0; k < cache->comboWords; ++k)
    if (cache->comboKeys[k] == index / 32 + 1) return (cache->comboBits[k] & (0x80000000u >> (index % 32))) != 0;
  return false;
}

// A combination's index is the sum of choice x weight, and each site takes its choices plus two
// values. Qa with 3 choices spans 5, so Qb weighs 5 and the total is 5 x 4 = 20. Qa = 2 with Qb =
// 1 gives 2 x 1 + 1 x 5 = 7, the bit checked below. Name order makes this index the same for both
// atom orders.
TEST_F(CkpxCache, SitesAreWeightedInNameOrderWhateverTheAtomOrder) {
  for (const char *text : {"CQaQb{Qa:C,N,O}{Qb:F,Cl}", "CQbQa{Qa:C,N,O}{Qb:F,Cl}"}) {
    SCOPED_TRACE(text);
    CkpxSearchCache *cache = cacheOf(text);
    ASSERT_NE(cache, nullptr);
    ASSERT_EQ(cache->siteCount, 2);
    EXPECT_STREQ(cache->sites[0].name, "Qa");
    EXPECT_EQ(cache->sites[0].weight, 1);
    EXPECT_EQ(cache->sites[1].weight, 5);
    EXPECT_EQ(cache->comboTotal, 20);
    EXPECT_EQ(cache->productCount, 6);
    EXPECT_EQ(cache->excludedCount, 0);
    DB_CT_CKPX_RECORD(site(cache, "Qa"), 2);
    DB_CT_CKPX_RECORD(site(cache, "Qb"), 1);
    EXPECT_EQ(DB_CT_CKPX_IS_DUP(cache), 0);
    EXPECT_EQ(DB_CT_CKPX_IS_DUP(cache), 0);  // asking records nothing
    ASSERT_EQ(DB_CT_CKPX_ADD_EXCL(cache), 1);
    EXPECT_TRUE(comboBitSet(cache, 7));
    EXPECT_EQ(DB_CT_CKPX_IS_DUP(cache), 1);
    // The index is now 2 + 2 x 5 = 12, which has not been recorded.
    DB_CT_CKPX_RECORD(site(cache, "Qb"), 2);
    EXPECT_EQ(DB_CT_CKPX_IS_DUP(cache), 0);
  }
}

// A refused choice must leave the current one untouched, or the next index would be built from a
// value the site does not have. The valid 3 recorded first makes a change visible.
TEST_F(CkpxCache, ChoiceOutsideTheSiteIsRefusedWithAMessage) {
  CkpxSearchCache *cache = cacheOf("CQaQb{Qa:C,N,O}{Qb:F,Cl}");
  ASSERT_NE(cache, nullptr);
  CkpxSiteEntry *qa = site(cache, "Qa");
  DB_CT_CKPX_RECORD(qa, 3);
  for (int choice : {4, -1}) {
    capture();
    DB_CT_CKPX_RECORD(qa, choice);
    EXPECT_EQ(captured(), "Cannot set current choice = " + std::to_string(choice) + " for Mark:Qa\n");
    EXPECT_EQ(qa->current, 3);
  }
  // A null site has to be tolerated without a crash.
  DB_CT_CKPX_RECORD(nullptr, 1);
  // Both outputs start with values a failed lookup must overwrite, so a caller cannot go on with
  // the entry of an earlier search.
  CkpxSiteEntry *none = qa;
  int index = 5;
  EXPECT_EQ(DB_CT_CKPX_CACHE_INFO(cache, "Qc", &none, &index), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(DB_CT_CKPX_CACHE_INFO(cache, "Qb", &none, &index), 1);
  EXPECT_EQ(index, 1);
}

TEST_F(CkpxCache, StructuresWithoutSitesOrWithRepeatedNamesGetNone) {
  capture();
  // Having no site at all is no fault, so no cache is made and nothing is printed.
  EXPECT_EQ(cacheOf("CCO"), nullptr);
  EXPECT_EQ(captured(), "");
  // An opaque site has no choices to number: the cache exists but holds no sites, a single product
  // and no bit set.
  CkpxSearchCache *opaque = cacheOf("CQo{Qo:}");
  ASSERT_NE(opaque, nullptr);
  EXPECT_EQ(opaque->siteCount, 0);
  EXPECT_EQ(opaque->productCount, 1);
  EXPECT_EQ(opaque->comboBits, nullptr);
  CtTable *ct = kpx("QaCQa{Qa:C,N}");
  DB_CT_SET_CT_ATTR(ct, CtCtName, "lib7");
  capture();
  // Called directly because the name has to be set after reading; it appears in the warning to
  // tell which structure lost full search support.
  EXPECT_EQ(DB_CT_CKPX_INIT_CACHE(ct, nullptr, nullptr), nullptr);
  EXPECT_EQ(captured(),
            "Markush name:Qa referenced more than once.\n"
            "\nWARNING: The above message(s) indicate why full ckpx search\n"
            "support has been disabled for ckpx  >>>>>>  lib7\n"
            "To allow for full ckpx search support, it must not contain nested markush\nlists. "
            "Also, each markush name referenced in the core must be unique.\n\n\n");
  capture();
  EXPECT_EQ(cacheOf("CQa{Qa:CQb,N}{Qb:O,S}"), nullptr);
  EXPECT_NE(captured().find("Warning:Nested markush detected, Qa -> Qb\n"), std::string::npos);
}

// Excluding a choice of Qa alone removes it with both choices of Qb, so the five choices of
// (1,3,5-7) take 10 of the 14 products. Naming both sites excludes a single pair, which must not
// mark either choice as excluded alone.
TEST_F(CkpxCache, ExclusionMarksItsChoicesAndCountsTheProducts) {
  const char *core = "CQaQb{Qa:C,N,O,S,P,F,Cl}{Qb:F,Cl}";  // 14 products
  const struct {
    const char *value;
    const char *marked;  // Qa's excluded-alone choices
    int aloneCount;
    int excluded;
  } cases[] = {
      {"Qa(1,3,5-7)", "1010111", 5, 10}, {"Qa(5-*)", "0000111", 3, 6},     {"Qa(*)", "1000000", 1, 2},
      {"Qa(3-)", "0010000", 1, 2},       {"Qa(0-3)", "0010000", 1, 2},     {"Qa(2:4)", "0111000", 3, 6},
      {"Qa(1);Qb(2)", "0000000", 0, 1},  {"Qa(1),Qb(2)", "0000000", 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    CkpxSearchCache *cache = cacheOf(std::string(core) + "<EXCLUSION=\"" + c.value + "\">");
    ASSERT_NE(cache, nullptr);
    CkpxSiteEntry *qa = site(cache, "Qa");
    std::string marked;
    // Choice 1 sits in the highest bit, so the string reads from left to right in choice order.
    // Seven choices fit into the first 32-bit word.
    for (int choice = 1; choice <= 7; ++choice)
      marked += (qa->excludedAlone[0] & (0x80000000u >> (choice - 1))) != 0 ? '1' : '0';
    EXPECT_EQ(marked, c.marked);
    EXPECT_EQ(qa->excludedAloneCount, c.aloneCount);
    EXPECT_EQ(cache->excludedCount, c.excluded);
    EXPECT_EQ(cache->groupCount, 1);
  }
  // A two-item group names the combination Qa = 1, Qb = 2 and its site set.
  CkpxSearchCache *cache = cacheOf(std::string(core) + "<EXCLUSION=\"Qa(1);Qb(2)\">");
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->groups[0].entryCount, 2);
  EXPECT_TRUE(comboBitSet(cache, 1 * 1 + 2 * 9));
  EXPECT_EQ(cache->patterns, nullptr);  // every site is named
  int alone = 7;
  // Choice 1 is found because the group mentions it, but with alone = 0, since it is excluded only
  // together with Qb = 2. The following call continues after choice 1 and returns -1 at the end.
  EXPECT_EQ(DB_CT_CKPX_FIRST_EXCL(site(cache, "Qa"), &alone), 1);
  EXPECT_EQ(alone, 0);
  EXPECT_EQ(DB_CT_CKPX_NEXT_EXCL(site(cache, "Qa"), 1, &alone), -1);
}

// One bad group refuses the whole cache. The first two values lack a separator between the groups:
// the Q is consumed in its place, which leaves "(2)" without a name in one and the unknown name
// "b" in the other.
TEST_F(CkpxCache, ExclusionThatDoesNotParseRefusesTheCache) {
  const char *core = "CQaQb{Qa:C,N,O,S,P,F,Cl}{Qb:F,Cl}";
  const struct {
    const char *core;
    const char *value;
    const char *message;
  } cases[] = {
      {"CJQ{J:C,N}{Q:O,S}", "J(1)Q(2)", "Expected an exlusion syntax Markname(choices)\n"},
      {core, "Qa(1)Qb(2)", "Didn't find markush [b]\n"},  // the "Q" was taken as the separator
      {core, "Qa(8)", "Invalid exclusion: 8 max:7\n"},
      {core, "Qa(5-3)", "Invalid range: 5-3\n"},
      {core, "Qz(1)", "Didn't find markush [Qz]\n"},
      {core, "Qa(1x)", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    capture();
    EXPECT_EQ(cacheOf(std::string(c.core) + "<EXCLUSION=\"" + c.value + "\">"), nullptr);
    std::string out = captured();
    // Searching backwards from position 0 tests for a prefix: the specific message, if there is
    // one, comes first and the general line directly after it.
    EXPECT_EQ(out.rfind(std::string(c.message) + "Failed parsing exlusion:" + c.value + "\n", 0), 0u) << out;
    EXPECT_NE(out.find("support has been disabled"), std::string::npos);
  }
}

// A list names the products to keep, so two pairs out of 16 exclude 14. The results tell a wrong
// number of values (-2), a value that is not accepted (-3) and a missing bracket (-4) apart.
// Unlike a bad exclusion, a bad list is reported and the cache is still made, with nothing
// excluded.
TEST_F(CkpxCache, ProductListsKeepTheirTuplesAndExcludeTheRest) {
  const char *core = "CQaQb{Qa:C,N,O,S}{Qb:F,Cl,Br,I}";  // 16 products
  const struct {
    const char *value;
    int result;  // 0: no message
    int excluded;
  } cases[] = {
      {"(1,2)(3,4)", 0, 14}, {"(1,2),(3,4)", 0, 14}, {"(1,2),(3)", -2, 0}, {"(1,2,3)", -2, 0},
      {"(1, 2)", -3, 0},     {"(0,2)", -3, 0},  // mended: a value outside the site addresses another combination
      {"(5,2)", -3, 0},      {"(1,2", -4, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    capture();
    CkpxSearchCache *cache = cacheOf(std::string(core) + "<PRODUCT_LIST=\"" + c.value + "\">");
    std::string out = captured();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(out, c.result == 0 ? std::string()
                                 : "Invalid product list: result is " + std::to_string(c.result) +
                                       " for list: " + c.value + "\n");
    EXPECT_EQ(cache->excludedCount, c.excluded);
    if (c.result != 0) continue;
    CkpxSiteEntry *qa = site(cache, "Qa"), *qb = site(cache, "Qb");
    // Walks all 16 pairs; with every site set, the duplicate test and the skip test have to agree.
    for (int a = 1; a <= 4; ++a)
      for (int b = 1; b <= 4; ++b) {
        DB_CT_CKPX_RECORD(qa, a);
        DB_CT_CKPX_RECORD(qb, b);
        bool kept = (a == 1 && b == 2) || (a == 3 && b == 4);
        EXPECT_EQ(DB_CT_CKPX_IS_DUP(cache), kept ? 0 : 1) << a << "," << b;
        EXPECT_EQ(DB_CT_CKPX_SKIP_CHOICE(cache), kept ? 0 : 1) << a << "," << b;
      }
  }
  // An empty value, which the reader does not keep, set by a call.
  CtTable *ct = kpx(core);
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtUserValue, "", "product_list"), 0);
  capture();
  CkpxSearchCache *cache = DB_CT_CKPX_INIT_CACHE(ct, nullptr, nullptr);
  EXPECT_EQ(captured(), "Invalid product list: result is -4 for list: \n");
  ASSERT_NE(cache, nullptr);
  // This cache was made without the fixture's helper, so it is released here. Its contents go
  // first, because clearing does not free the structure itself.
  DB_CT_CKPX_CLEAR_CACHE(cache);
  UTL_DMEM_FREE(cache, __FILE__, __LINE__);
}

// A recorded partial combination covers every fuller one that contains it, but the skip test looks
// at it only if the structure defines exclusions. Without them Qb = 4 recorded alone does not skip
// Qa = 1 with Qb = 4; with them it does.
TEST_F(CkpxCache, SkipTestNeedsExclusionsAndFollowsRecordedPartials) {
  CkpxSearchCache *plain = cacheOf("CQaQbQc{Qa:C,N,O,S}{Qb:F,Cl,Br,I}{Qc:C,N}");
  ASSERT_NE(plain, nullptr);
  DB_CT_CKPX_RECORD(site(plain, "Qb"), 4);
  ASSERT_EQ(DB_CT_CKPX_ADD_EXCL(plain), 1);
  DB_CT_CKPX_RECORD(site(plain, "Qa"), 1);
  EXPECT_EQ(DB_CT_CKPX_SKIP_CHOICE(plain), 0);

  // Atom order differs from name order; Qc(2) only defines an exclusion.
  CkpxSearchCache *cache = cacheOf("CQcQbQa{Qa:C,N,O,S}{Qb:F,Cl,Br,I}{Qc:C,N}<EXCLUSION=\"Qc(2)\">");
  ASSERT_NE(cache, nullptr);
  ASSERT_GT(cache->excludedCount, 0);
  CkpxSiteEntry *qa = site(cache, "Qa"), *qb = site(cache, "Qb");
  capture();
  EXPECT_EQ(DB_CT_CKPX_SKIP_CHOICE(cache), 0);
  EXPECT_EQ(captured(), "No markushes are set, what?\n");
  DB_CT_CKPX_RECORD(qb, 4);
  ASSERT_EQ(DB_CT_CKPX_ADD_EXCL(cache), 1);
  // Recording counts as a mention of the choice, just as an exclusion text does, so the walk over
  // Qb's choices finds it below.
  EXPECT_EQ(qb->mentionedCount, 1);
  DB_CT_CKPX_RECORD(qa, 1);
  EXPECT_EQ(DB_CT_CKPX_SKIP_CHOICE(cache), 1);
  DB_CT_CKPX_RECORD(qb, 3);
  EXPECT_EQ(DB_CT_CKPX_SKIP_CHOICE(cache), 0);
  int alone = 0;
  EXPECT_EQ(DB_CT_CKPX_FIRST_EXCL(qb, &alone), 4);
  EXPECT_EQ(alone, 1);  // recorded alone
  EXPECT_EQ(DB_CT_CKPX_NEXT_EXCL(qb, 4, &alone), -1);
  // Qa had a current choice, but no recorded or parsed exclusion mentions it.
  EXPECT_EQ(DB_CT_CKPX_FIRST_EXCL(qa, &alone), -1);
}

// Two letters in base 26 keep the names in the order of i, so the cache's sorting puts site i at
// index i. Site 35 is "Qbj" (35 = 1 x 26 + 9). This holds up to 676 sites.
std::string siteName(int i) { return std::string("Q") + char('a' + i / 26) + char('a' + i % 26); }

// A chain of n sites of the given choices.
std::string manySites(int n, const char *choices) {
  std::string core = "C", defs;
  for (int i = 0; i < n; ++i) {
    core += siteName(i);
    defs += "{" + siteName(i) + ":" + choices + "}";
  }
  return core + defs;
}

// Two-choice sites span four values each, so 40 of them need 4^40 = 2^80 indexes and are refused.
// One-choice sites span three, and 3^36 is about 1.5 x 10^17, which stays below 2^62.
TEST_F(CkpxCache, ManySitesKeepTheirMasksAndHugeIndexSpacesAreRefused) {
  capture();
  EXPECT_EQ(cacheOf(manySites(40, "C,N")), nullptr);  // 4^40 combination indexes
  EXPECT_NE(captured().find("Markush combinations of ckpx exceed 2^62.\n"), std::string::npos);
  // 36 one-choice sites: masks of two words, 3^36 indexes of which the bit
  // set holds only the words touched.
  CkpxSearchCache *cache = cacheOf(manySites(36, "O") + "<EXCLUSION=\"" + siteName(35) + "(1)\">");
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->siteCount, 36);
  // A mask word covers 32 sites, so site 35 falls into the second word at bit 35 - 32 = 3.
  EXPECT_EQ(cache->maskWords, 2);
  EXPECT_EQ(cache->comboTotal, 150094635296999121LL);
  EXPECT_EQ(cache->comboUsed, 1);
  ASSERT_NE(cache->patterns, nullptr);
  EXPECT_EQ(cache->patterns->siteCount, 1);
  EXPECT_EQ(cache->patterns->siteMask[0], 0u);
  EXPECT_EQ(cache->patterns->siteMask[1], 0x80000000u >> 3);
  DB_CT_CKPX_RECORD(site(cache, "Qaa"), 1);
  EXPECT_EQ(DB_CT_CKPX_SKIP_CHOICE(cache), 0);
  DB_CT_CKPX_RECORD(site(cache, siteName(35).c_str()), 1);
  EXPECT_EQ(DB_CT_CKPX_SKIP_CHOICE(cache), 1);
  // Choice 0 takes the site out of the combination again. Site 34 shares the mask word with site
  // 35, so this fails if whole words were compared instead of their bits.
  DB_CT_CKPX_RECORD(site(cache, siteName(35).c_str()), 0);
  DB_CT_CKPX_RECORD(site(cache, siteName(34).c_str()), 1);
  EXPECT_EQ(DB_CT_CKPX_SKIP_CHOICE(cache), 0);
}

}  // namespace
