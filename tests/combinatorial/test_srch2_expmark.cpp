// The 2D search into combinatorial structures by Markush expansion: hits of
// every choice come back with the site atom standing for the choice's atoms,
// exclusions keep choices out, the root atom follows the site, and the real
// sets agree with searching every product.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ckpx_test_support.h"
#include "support/ckpx_library.h"
#include "support/shared_data.h"

namespace {

class ExpMark : public CkpxTest {
 protected:
  // The control block is passed by value, so changes to its own fields stay here, while a status
  // or callback data it points to is shared with the caller. Sorting keeps the order in which
  // choices are searched out of the expectations.
  std::vector<std::string> sortedHits(const char *pattern, const std::string &structure, DbSrch2SrchCtrl ctrl) {
    CtTable *p = kpx(pattern);
    CtTable *s = kpx(structure);
    DbSrch2Hits *hits = keep(DB_SRCH2_SEARCH(p, s, &ctrl));
    EXPECT_NE(hits, nullptr) << pattern << " in " << structure;
    std::vector<std::string> atoms = hitAtoms(hits);
    std::sort(atoms.begin(), atoms.end());
    return atoms;
  }
};

// A hit names the site for every choice atom it uses: CC(=O)O on C(=O)O maps one atom to the core
// and three to atom 2. Hits of different choices look alike and are not merged, hence three times
// "1,2,3" for CCAny. In the last case the other site's choices do not multiply the hits, and Qb's
// OC is bound by its oxygen, so it adds no carbon pair.
TEST_F(ExpMark, EveryChoiceIsSearchedAndItsHitsComeBackOnTheSite) {
  const struct {
    const char *pattern;
    const char *structure;
    std::vector<std::string> hits;  // 1-based atoms per pattern atom, sorted
  } cases[] = {
      {"CN", "CCQa{Qa:N,O,S}", {"2,3"}},
      {"CCAny", "CCQa{Qa:N,O,S}", {"1,2,3", "1,2,3", "1,2,3"}},
      {"C", "CCQa{Qa:N,O,S}", {"1", "2"}},          // nothing outside the site is found again
      {"O", "CQa{Qa:N,O,S}", {"2"}},                // a root candidate at the site
      {"COC", "CQa{Qa:OC,N}", {"1,2,2", "2,2,1"}},  // both choice atoms stand for the site
      {"CC(=O)O", "CQa{Qa:C(=O)O,N}", {"1,2,2,2"}},
      {"CNC", "CQaC{Qa:N,O}", {"1,2,3", "3,2,1"}},
      {"CO", "CQa{Qa:,N,O}", {"1,2"}},  // a choice without atoms brings nothing
      {"C", "CQa{Qa:,N}", {"1"}},
      {"CC", "CQaQb{Qa:C,N,O,S}{Qb:F,Cl,OC}", {"1,2", "2,1"}},  // each choice of a site beside a site
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.structure);
    EXPECT_EQ(sortedHits(c.pattern, c.structure, plainCtrl()), c.hits);
  }
  // Markush expansion off: the site is matched as an atom.
  DbSrch2SrchCtrl none = plainCtrl();
  none.markushExpansion = 2;
  EXPECT_EQ(sortedHits("CN", "CCQa{Qa:N,O,S}", none), std::vector<std::string>{});
}

// Atoms of an inner choice are reported on the outermost site: the carbon of CQb and the sulfur
// from Qb both come back as atom 2.
TEST_F(ExpMark, NestedSitesAreExpandedInsideTheChoice) {
  EXPECT_EQ(sortedHits("CCS", "CQa{Qa:CQb,N}{Qb:O,S}", plainCtrl()), std::vector<std::string>({"1,2,2"}));
}

// Links the callback to the status of the running search; searched stays at -1 if no hit ever saw
// a cache.
struct Seen {
  DbSrch2CkpxStatus *status = nullptr;
  int searched = -1;
  int calls = 0;
};

// Notes the cache's count of searched choices at each hit.
int noteSearched(CtTable *, void *data, int, DbSrch2Hits *) {
  Seen *seen = static_cast<Seen *>(data);
  seen->calls++;
  if (seen->status->cache != nullptr) seen->searched = seen->status->cache->searched;
  return 1;
}

TEST_F(ExpMark, ExcludedChoiceIsNeverMerged) {
  DbSrch2CkpxStatus status;
  // The structure starts out zeroed, so no cache and no product pattern are set before the search
  // fills it in.
  memset(&status, 0, sizeof(status));
  DbSrch2SrchCtrl ctrl = plainCtrl();
  ctrl.ckpxStatus = &status;
  Seen seen;
  seen.status = &status;
  ctrl.hitCallback = noteSearched;
  ctrl.callbackData = &seen;
  capture();
  // Any would match all three choices, so the two hits show that choice 2 is left out; the
  // searched count confirms that it was not even tried.
  EXPECT_EQ(sortedHits("CAny", "CQa{Qa:N,O,S}<EXCLUSION=\"Qa(2)\">", ctrl), std::vector<std::string>({"1,2", "1,2"}));
  EXPECT_EQ(captured(), "\nckpx search finished 0 of 2 hit\n");
  EXPECT_EQ(seen.calls, 2);
  EXPECT_EQ(seen.searched, 2);  // N and S
  EXPECT_EQ(status.cache, nullptr);
  capture();
  // Only the excluded choice has an oxygen, so nothing can be hit.
  EXPECT_EQ(sortedHits("CO", "CQa{Qa:N,O,S}<EXCLUSION=\"Qa(2)\">", ctrl), std::vector<std::string>{});
  captured();
}

// A search of one pattern resumed at its first level on a site (the call the
// level makes), with the caller's search state.
class ExpMarkDirect : public CkpxTest {
 protected:
  struct Run {
    int result = 0;
    int handled = -1;
    std::vector<std::string> hits;
  };
  // Does by hand what must be in place before the expansion step: connectivity values cleared,
  // bond orders at the sites forced and a mapping sized for structure and pattern. The mapping is
  // freed at the end, so one pattern can be run again.
  Run expandAt(DbSrch2Pattern *pattern, CtTable *structure, int site, DbSrch2SrchCtrl *ctrl,
               CkpxSearchCache *cache = nullptr) {
    Run run;
    for (int a = 0; a < structure->atomCount; ++a) structure->atoms[a].extendedConnectivity = 0;
    for (int a = 0; a < structure->atomCount; ++a)
      if (structure->atoms[a].atomClass == CtAtomMarkushRef) DB_CT_UTL_MARKUSH_FORCE_BND_ORDR(&structure->atoms[a]);
    DbSrch2Hits *hits = keep(DB_SRCH2_ALLOC_HITS(pattern->patternCt->atomCount, pattern->patternCt->bondCount));
    EXPECT_EQ(SRCH2_AllocMapping(&pattern->state.mapping, structure->atomCount, pattern->patternCt), 1);
    // The cache is lent to the pattern's state for this call and detached afterwards, because the
    // pattern may outlive it.
    pattern->state.ckpxCache = cache;
    DbSrch2TreeNode *cursor = pattern->tree;
    int level = 0, unwind = 0;
    run.result =
        SRCH2_EXPAND_STRUCT_MARKUSH(&cursor, site, structure, ctrl, &level, pattern->nodeCount, hits, &unwind,
                                    pattern->leadingNonCovering, 0, pattern->patternCt, &pattern->state, &run.handled);
    // The step has to hand back the tree position and level as it found them, or the level that
    // called it would continue in the wrong place.
    EXPECT_EQ(cursor, pattern->tree);
    EXPECT_EQ(level, 0);
    pattern->state.ckpxCache = nullptr;
    SRCH2_FreeMapping(&pattern->state.mapping);
    run.hits = hitAtoms(hits);
    return run;
  }
};

TEST_F(ExpMarkDirect, RootAtomOnTheSiteRootsEachChoiceAtItsFirstAtom) {
  CtTable *structure = kpx("CQa{Qa:OC,NO,S}");
  ASSERT_EQ(DB_SRCH2_INIT_STRUCTURE(structure, 0), 1);
  DbSrch2SrchCtrl ctrl = plainCtrl();
  DbSrch2Pattern *pattern = open(kpx("O"), &ctrl);
  ASSERT_NE(pattern, nullptr);
  // Start atoms count from 1, so 2 is the site that expandAt is given as index 1. The value is set
  // on the pattern's own control block, which is also the one passed to the run.
  pattern->ctrl.startAtom = 2;
  Run rooted = expandAt(pattern, structure, 1, &pattern->ctrl);
  EXPECT_EQ(rooted.result, 1);
  EXPECT_EQ(rooted.handled, 0);
  // With the root on the site, each choice is tried at its first atom only: OC matches, NO starts
  // with N and S has no oxygen. Without a root atom the oxygen of NO counts too, which makes two
  // hits.
  EXPECT_EQ(rooted.hits, std::vector<std::string>({"2"}));  // NO is rooted at its N
  // The caller's root atom must come back unchanged, since the next search with this control block
  // reads it again.
  EXPECT_EQ(pattern->ctrl.startAtom, 2);
  pattern->ctrl.startAtom = 0;
  Run any = expandAt(pattern, structure, 1, &pattern->ctrl);
  EXPECT_EQ(any.hits, std::vector<std::string>({"2", "2"}));
}

TEST_F(ExpMarkDirect, DefinitionWithoutPartsSearchesNothing) {
  CtTable *structure = kpx("CC");
  // The definition is built by calls so that it has no parts at all. It has to exist before the
  // site is connected to it by name.
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(structure, nullptr);
  MarkushDef *def = DB_CT_CREATE_MARKUSH_DEF(ns, structure, "Qe");
  ASSERT_NE(def, nullptr);
  int site = DB_CT_CREATE_MARKUSH(structure, "Qe", nullptr);
  ASSERT_GT(site, 0);
  ASSERT_GT(DB_CT_CREATE_BOND(structure, 2, site), 0);
  DB_CT_SET_BOND_TYPE(structure, structure->bondCount, CtBondSingle);
  ASSERT_EQ(DB_CT_CONNECT_MARKUSH(&structure->atoms[site - 1], nullptr, structure), 0);
  // Marking it as a list by hand sends it down the path for ordinary choices, where a loop over
  // zero parts must end as success without hits.
  def->markushClass = MarkushClassList;
  DbSrch2SrchCtrl ctrl = plainCtrl();
  DbSrch2Pattern *pattern = open(kpx("Any"), &ctrl);
  ASSERT_NE(pattern, nullptr);
  Run run = expandAt(pattern, structure, site - 1, &pattern->ctrl);
  EXPECT_EQ(run.result, 1);
  EXPECT_TRUE(run.hits.empty());
}

// Checks the expansion against brute force: a pattern must hit the library exactly when it hits at
// least one product. Two sites of 12 and 8 choices give 12 x 8 = 96 products, each built as a
// structure of its own.
TEST_F(ExpMark, SearchByExpansionAgreesWithSearchingEveryProduct) {
  KPX_SKIP_WITHOUT_SHARED_DATA("wehi10k.kpx");
  KPX_SKIP_WITHOUT_SHARED_DATA("patterns.kpx");
  {
    kpxtest::CkpxLibrary lib;
    const int counts[2] = {12, 8};
    ASSERT_TRUE(kpxtest::buildCkpxLibrary(kpxtest::sharedDataLines("wehi10k.kpx", 60), counts, &lib));
    ASSERT_EQ(DB_CT_CHOM_GET_COMB_PERMUTATIONS(lib.library), 96);
    ASSERT_EQ(lib.products.size(), 96u);
    DbSrch2SrchCtrl ctrl = plainCtrl();
    // Only hit or no hit is compared, so each search may stop at its first.
    ctrl.maxHits = 1;
    int patterns = 0, hitting = 0;
    for (const std::string &text : kpxtest::sharedDataLines("patterns.kpx")) {
      SCOPED_TRACE(text);
      CtTable *pattern = kpx(text);
      // Lines that cannot be read as a pattern are passed over and not counted, which the minimum
      // below keeps from emptying the test.
      if (pattern == nullptr) continue;
      DbSrch2Pattern *compiled = open(pattern, &ctrl);
      ASSERT_NE(compiled, nullptr);
      bool anyProduct = false;
      for (CtTable *product : lib.products) {
        DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(compiled, product, 0);
        ASSERT_NE(hits, nullptr);
        anyProduct = anyProduct || hits->hitCount > 0;
        DB_SRCH2_FREE_HITS(hits);
      }
      DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(compiled, lib.library, 0);
      ASSERT_NE(hits, nullptr);
      EXPECT_EQ(hits->hitCount > 0, anyProduct);
      DB_SRCH2_FREE_HITS(hits);
      patterns++;
      hitting += anyProduct;
    }
    // The comparison means little if every pattern hits or none does, so both outcomes have to
    // occur.
    EXPECT_GT(patterns, 5);
    EXPECT_GT(hitting, 0);
    EXPECT_LT(hitting, patterns);
  }
}

}  // namespace

namespace {

struct ProductChecks {
  DbSrch2CkpxStatus *status = nullptr;
  std::vector<int> productAtoms;  // atom count of each product reported
  int searched = -1;
};

// Library hits and product checks reach the same callback, so the atom count of the structure
// passed in tells them apart.
int noteProduct(CtTable *structure, void *data, int, DbSrch2Hits *) {
  ProductChecks *checks = static_cast<ProductChecks *>(data);
  checks->productAtoms.push_back(structure->atomCount);
  if (checks->status->cache != nullptr) checks->searched = checks->status->cache->searched;
  return 1;
}

// A status pattern is run on each complete product in addition to the search in the library. Any
// hits atoms 1 and 2 of the three-atom library; of the products CCN, CCO and CCSC only the last
// contains CS, which gives the atom counts 3, 3 and 4.
TEST_F(ExpMark, CompleteProductsAreCheckedWithTheStatusPattern) {
  DbSrch2SrchCtrl productCtrl = plainCtrl();
  DbSrch2Pattern *productPattern = open(kpx("CS"), &productCtrl);
  ASSERT_NE(productPattern, nullptr);
  DbSrch2CkpxStatus status;
  memset(&status, 0, sizeof(status));
  status.productPattern = productPattern;
  ProductChecks checks;
  checks.status = &status;
  DbSrch2SrchCtrl ctrl = plainCtrl();
  ctrl.ckpxStatus = &status;
  ctrl.hitCallback = noteProduct;
  ctrl.callbackData = &checks;
  capture();
  std::vector<std::string> hits = sortedHits("Any", "CCQa{Qa:N,O,SC}", ctrl);
  captured();
  EXPECT_EQ(hits, std::vector<std::string>({"1", "2"}));        // the site's products are checked, not searched
  EXPECT_EQ(checks.productAtoms, std::vector<int>({3, 3, 4}));  // two hits in the library, then C-C-S-C alone
  // Three choices searched and three products checked make 6.
  EXPECT_EQ(checks.searched, 6);                                // each choice counts its check too
  EXPECT_EQ(SRCH2_EXPMARK_PRINT_STATUS(nullptr, &ctrl, 0), -1);
}

}  // namespace
