// The feature-site mapping: site types, site merging, the per-type counts
// that reject a structure, the re-binding of a structure mapped before, and
// the sites of the shipped macros over real molecules.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "srch3_bound_fixture.h"
#include "srch3_sites_internal.h"
#include "support/shared_data.h"

namespace {

using srch3test::placed;
using srch3test::Srch3Test;

// A query parsed from KPX3D text, owned by the test.
struct Parsed {
  // A parse message only records a non-fatal failure and the constructor still returns, so a test
  // that must not go on without a query has to check pd itself.
  PdPharmacophore *pd = nullptr;
  explicit Parsed(const char *kpx3d) {
    const char *message = nullptr, *marked = nullptr;
    DB_PD_KPX3D_PARSE(kpx3d, &pd, &message, &marked);
    if (message != nullptr) ADD_FAILURE() << kpx3d << ": " << message;
  }
  ~Parsed() { DB_PD_DESTROY_PHARMACOPHORE(pd); }
  // The index counts from 0 and is the one that the handle's per-feature arrays use. The match is
  // case-sensitive, unnamed records are passed over, and -1 means no match.
  int feature(const char *name) const {
    for (int f = 0; f < pd->features.count; ++f)
      if (pd->features.records[f].name != nullptr && std::strcmp(pd->features.records[f].name, name) == 0) return f;
    return -1;
  }
};

// A handle over a parsed query with a structure and its coordinates bound.
struct Mapped {
  Srch3Options options{};
  Srch3Handle *h = nullptr;
  // The handle is stored before the later steps run, so the destructor frees it even when binding
  // the structure or the coordinates fails. The handle owns neither pd nor ct: the tests declare
  // Mapped after both, so it is destroyed before them.
  bool open(PdPharmacophore *pd, CtTable *ct) {
    h = DB_SRCH3_SETUP_QUERY(pd, &options);
    return h != nullptr && DB_SRCH3_SETUP_STRUCTURE(ct, h) && srch3test::bindCoordinates(h);
  }
  ~Mapped() { DB_SRCH3_FREE_SUPPORT(h); }
};

class Sites : public Srch3Test {
 protected:
  // The warm-up has to come before the base SetUp, which starts the heap count; otherwise the
  // first test to run would be charged for tables that stay for the whole process.
  void SetUp() override {
    // The static initializer runs once per process and its result is kept, so a failed warm-up
    // fails the assertion in every test of the fixture.
    static bool warm = [] {  // the macro files, the parser's and the 2D search's tables
      Parsed q("DONOR_ATOM[name=W]");
      srch3test::Structure s(placed("CH3OH"));
      Mapped m;
      bool ok = m.open(q.pd, s.ct) && dbSrch3SetupFeatureMaps(m.h, 1) == 1;
      // The library's own search meets the same tables on its first mapping.
      Parsed twice("DONOR_ATOM[name=W1]DONOR_ATOM[name=W2]");
      // Two donor references against the single OH of ethanol: the search returns 1 although the
      // structure is rejected, so this covers the path through the library's own entry point
      // without needing a hit.
      Srch3Options options{};
      Srch3Handle *h = DB_SRCH3_SETUP_QUERY(twice.pd, &options);
      srch3test::Structure ethanol(placed("CH3CH2OH"));
      ok = ok && h != nullptr && DB_SRCH3_SETUP_STRUCTURE(ethanol.ct, h) && DB_SRCH3_DO_SEARCH(h) == 1;
      DB_SRCH3_FREE_SUPPORT(h);
      for (const char *name : {"POSITIVE_N", "NEGATIVE_CENTER", "HYDROPHOBIC", "DONOR_ATOM", "ACCEPTOR_ATOM",
                               "DONOR_SITE", "ACCEPTOR_SITE"})
        dbSrch3SiteType(name);
      // Drops whatever error the warm-up left pending, since several tests end by checking that
      // none is set.
      UTL_ERROR_CLEAR();
      return ok;
    }();
    ASSERT_TRUE(warm);
    Srch3Test::SetUp();
  }
};

// One ethanol, or two: one or two OH donor sites.
std::string ethanols(int count) { return placed(count == 1 ? "CH3CH2OH" : "CH3CH2OH.CH3CH2OH"); }

// The type table belongs to the process and entries are not removed here, so the expected numbers
// are taken relative to the current count. If eight types exist after "donor_atom", USER_A gets 8
// and USER_B 9, and asking for USER_A again gives 8 without growing the table.
TEST_F(Sites, TypesAreBuiltInThenRegisteredUpToTwenty) {
  const char *builtins[] = {"POSITIVE_N",    "NEGATIVE_CENTER", "HYDROPHOBIC",  "DONOR_ATOM",
                            "ACCEPTOR_ATOM", "DONOR_SITE",      "ACCEPTOR_SITE"};
  for (int t = 0; t < 7; ++t) EXPECT_EQ(dbSrch3SiteType(builtins[t]), t);
  EXPECT_EQ(dbSrch3SiteType("donor_atom"), dbSrch3SiteType("donor_atom"));  // exact names: a new type
  EXPECT_NE(dbSrch3SiteType("donor_atom"), 3);
  int next = srch3SiteTypeCount();
  EXPECT_EQ(dbSrch3SiteType("USER_A"), next);
  EXPECT_EQ(dbSrch3SiteType("USER_B"), next + 1);
  EXPECT_EQ(dbSrch3SiteType("USER_A"), next);
  // The start value is read once and each FILL name is new, so the loop ends with exactly 20
  // types; from a count of 10 it adds FILL_10 to FILL_19.
  for (int i = srch3SiteTypeCount(); i < 20; ++i) dbSrch3SiteType(("FILL_" + std::to_string(i)).c_str());
  EXPECT_EQ(srch3SiteTypeCount(), 20);
  // A full table refuses a new name with -1 and stays unchanged, while names registered earlier
  // are still found.
  EXPECT_EQ(dbSrch3SiteType("ONE_TOO_MANY"), -1);
  EXPECT_EQ(dbSrch3SiteType("USER_B"), next + 1);
  EXPECT_EQ(srch3SiteTypeCount(), 20);
}

// A site owned by the test's list: atoms 0-based, centre optional.
Srch3Site *site(int atomCount, std::vector<std::pair<int, int>> atoms, const std::vector<double> &centre = {}) {
  // The code below relies on zeroed memory: atomCount is incremented from it, and the mask, centre
  // and next pointers stay null unless they are filled.
  Srch3Site *s = SRCH3_ALLOC(1, Srch3Site);
  // Starts one past the last valid index so that the first atom always lowers it. With 8 atoms and
  // the pairs {2, 1}, {3, 2} it goes from 8 to 2.
  s->lowestAtom = atomCount;
  for (auto &a : atoms) {
    s->lowestAtom = std::min(s->lowestAtom, a.first);
    ++s->atomCount;
  }
  // A single atom is fully described by lowestAtom, so only larger sites get a mask. It has one
  // byte per structure atom, holding the pattern atom mapped there or 0: the pairs {2, 1}, {3, 2}
  // give mask[2] = 1 and mask[3] = 2.
  if (atoms.size() > 1) {
    s->atomMask = SRCH3_ALLOC(atomCount, unsigned char);
    for (auto &a : atoms) s->atomMask[a.first] = static_cast<unsigned char>(a.second);
  }
  if (!centre.empty()) {
    s->centre = SRCH3_ALLOC(3, double);
    for (int c = 0; c < 3; ++c) s->centre[c] = centre[c];
  }
  return s;
}

TEST_F(Sites, MergingFindsTheSamePlaceTwice) {
  const int n = 8;
  struct Case {
    const char *what;
    std::vector<std::pair<int, int>> first, second;
    std::vector<double> c1, c2;
    int expected;
  } cases[] = {
      {"same atoms, pattern atoms in another order", {{2, 1}, {3, 2}}, {{2, 2}, {3, 1}}, {0, 0, 0}, {0, 0, 0}, 1},
      {"the same mapping twice", {{2, 1}, {3, 2}}, {{2, 1}, {3, 2}}, {}, {}, 1},
      {"two single-atom hits on one atom", {{4, 1}}, {{4, 1}}, {}, {}, 1},
      {"single atoms apart", {{4, 1}}, {{5, 1}}, {}, {}, 2},
      {"other atoms, centres 0.4 apart", {{0, 1}, {1, 2}}, {{5, 1}, {6, 2}}, {0, 0, 0}, {0.4, 0, 0}, 1},
      {"other atoms, centres 0.6 apart", {{0, 1}, {1, 2}}, {{5, 1}, {6, 2}}, {0, 0, 0}, {0.6, 0, 0}, 2},
  };
  for (const Case &c : cases) {
    Srch3Site *list = nullptr;
    // Starting from -1 shows that merging sets the count; if it only added to the old value, the
    // duplicate cases would end at 0 instead of 1.
    int count = -1;
    Srch3Site *a = site(n, c.first, c.c1), *b = site(n, c.second, c.c2);
    Srch3Site *added = nullptr;
    list = dbSrch3MergeSites(list, a, n, &count, &added);
    // The list was empty, so the entry reported as added must also be its head.
    EXPECT_EQ(added, list) << c.what;
    list = dbSrch3MergeSites(list, b, n, &count, &added);
    EXPECT_EQ(count, c.expected) << c.what;
    // A duplicate leaves the list as it was and reports null through added, which overwrites the
    // pointer left by the first merge.
    EXPECT_EQ(added == nullptr, c.expected == 1) << c.what;
    // Merging nothing returns the same head and still reports the count; the last argument may be
    // null when the caller does not need the new entry.
    EXPECT_EQ(dbSrch3MergeSites(list, nullptr, n, &count, nullptr), list);
    EXPECT_EQ(count, c.expected) << c.what;
    // The list and the two inputs are freed separately, so merging must leave a and b with the
    // caller and must not link them into the list.
    srch3FreeSites(list, 0);
    srch3FreeSites(a, 0);
    srch3FreeSites(b, 0);
  }
  // An extension site without a point adds nothing.
  double values[3] = {2.9, 180, 120};
  Srch3Site *list = site(n, {{0, 1}, {1, 2}}, {0, 0, 0});
  // Atoms 3 and 4 differ from atoms 0 and 1, so comparing atoms alone would have counted two
  // sites. It is the missing centre, together with the extension values, that keeps this one out.
  Srch3Site *unplaced = site(n, {{3, 1}, {4, 2}});
  // The site only points at the array on the stack; freeing the site must not free these values.
  unplaced->extensionValues = values;
  int count = 0;
  dbSrch3MergeSites(list, unplaced, n, &count, nullptr);
  EXPECT_EQ(count, 1);
  srch3FreeSites(list, 0);
  srch3FreeSites(unplaced, 0);
}

TEST_F(Sites, AnExcludedAtomMakesNoSite) {
  // Two C-C hits of propane; atom 0 already belongs to a site of the type.
  srch3test::Structure s("CCC" + srch3test::coords({{0, 0, 0}, {1.5, 0, 0}, {3, 0, 0}}));
  CtTable *pattern = DB_IMPORT_KPX("CC");
  DbSrch2SrchCtrl ctrl{};
  // With unique-atom hits, the bonds 0-1 and 1-2 count once each instead of once per direction,
  // which gives the two hits expected below.
  ctrl.hitMode = DbSrch2HitsUniqueAtoms;
  DbSrch2Pattern *compiled = nullptr;
  ASSERT_TRUE(DB_SRCH2_OPEN_PATTERN(pattern, &ctrl, &compiled));
  DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(compiled, s.ct, 0);
  ASSERT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 2);
  int filter[2] = {1, 1};
  int flags[3] = {1, 0, 0};
  Srch3Handle handle{};
  // The same array is passed as the marks to update and as the atoms to exclude. Hit 0-1 touches
  // the marked atom 0 and is dropped; hit 1-2 becomes the only site, with lowest atom 1, and marks
  // atom 2.
  Srch3Site *sites = dbSrch3SitesFromHits(s.ct, nullptr, hits, filter, flags, flags, 3, 2, nullptr, &handle, 0, 0);
  ASSERT_NE(sites, nullptr);
  EXPECT_EQ(sites->next, nullptr);
  EXPECT_EQ(sites->lowestAtom, 1);
  EXPECT_EQ(sites->atomCount, 2);
  EXPECT_EQ(flags[2], 1);
  srch3FreeSites(sites, 0);
  // Without the exclusion both hits make sites.
  int fresh[3] = {0, 0, 0};
  // A null exclusion array switches the test off, so the two hits both make sites although they
  // share atom 1.
  sites = dbSrch3SitesFromHits(s.ct, nullptr, hits, filter, fresh, nullptr, 3, 2, nullptr, &handle, 0, 0);
  ASSERT_NE(sites, nullptr);
  EXPECT_NE(sites->next, nullptr);
  srch3FreeSites(sites, 0);
  DB_SRCH2_FREE_HITS(hits);
  DB_SRCH2_CLOSE_PATTERN(compiled);
  DB_CT_DELETE_CT(pattern);
}

// A type needs at least as many sites as it has references that must be matched. One ethanol gives
// 1 site for 2 references and is rejected; two give 2 and pass. With D2 partial and MIN=0 only D1
// is required, so one site is enough.
TEST_F(Sites, TooFewSitesRejectTheStructureUnlessAReferenceIsPartial) {
  struct Case {
    const char *query;
    int structures;
    int expected;
  } cases[] = {
      {"DONOR_ATOM[name=D1]DONOR_ATOM[name=D2]", 1, 0},
      {"DONOR_ATOM[name=D1]DONOR_ATOM[name=D2]", 2, 1},
      {"DONOR_ATOM[name=D1]DONOR_ATOM[name=D2]PARTIAL_MATCH[FEATURES=D2;MIN=0]", 1, 1},
  };
  for (const Case &c : cases) {
    Parsed q(c.query);
    ASSERT_NE(q.pd, nullptr);
    srch3test::Structure s(ethanols(c.structures));
    Mapped m;
    ASSERT_TRUE(m.open(q.pd, s.ct)) << c.query;
    EXPECT_EQ(dbSrch3SetupFeatureMaps(m.h, 1), c.expected) << c.query << " " << c.structures;
    Srch3SiteScratch *scratch = srch3SiteScratch(q.pd);
    ASSERT_NE(scratch, nullptr);
    // Index 3 is DONOR_ATOM. The counts are filled in even when the mapping returned 0, and
    // refCounts still includes the partial reference.
    EXPECT_EQ(scratch->siteCounts[3], c.structures) << c.query;
    EXPECT_EQ(scratch->refCounts[3], 2);
    // This lookup ignores case, unlike dbSrch3SiteType, where "donor_atom" is a type of its own.
    EXPECT_EQ(DB_SRCH3_RETURN_MACRO_HITS(q.pd, "donor_atom", nullptr), c.structures);
    EXPECT_FALSE(UTL_ERROR_IS_SET()) << c.query;
  }
}

TEST_F(Sites, AStructureWithTooFewSitesIsRejectedBeforeAnyConformation) {
  Parsed q("DONOR_ATOM[name=D1]DONOR_ATOM[name=D2]");
  srch3test::Structure s(ethanols(1));
  Srch3Options options{};
  Srch3Handle *h = DB_SRCH3_SETUP_QUERY(q.pd, &options);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(DB_SRCH3_SETUP_STRUCTURE(s.ct, h));
  // Rejection is a normal outcome: the search returns 1 with no hit and no pending error. Zero
  // candidates below shows that it stopped before trying a conformation.
  EXPECT_EQ(DB_SRCH3_DO_SEARCH(h), 1);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(h->hitCount, 0);
  int candidates = -1, iterations = -1;
  DB_SRCH3_GET_SEARCH_CNTS(&candidates, &iterations);
  EXPECT_EQ(candidates, 0);
  DB_SRCH3_FREE_SUPPORT(h);
}

// The callback takes no user data, so it reports through these globals; a test has to reset both
// before passing it on.
int gCallbackCount = 0;
std::vector<std::string> gKeys;
int countSite(const char *key, int, const unsigned char *) {
  ++gCallbackCount;
  gKeys.emplace_back(key != nullptr ? key : "");
  return 0;
}

TEST_F(Sites, MacroHitsAreListedByNameAndTheSameStructureIsMappedOnce) {
  Parsed q("DONOR_SITE[name=S1]DONOR_ATOM[name=D1]");
  // N-methylacetamide: one amide NH, so one donor site and one donor atom.
  srch3test::Structure s(placed("CH3C(=O)NHCH3"));
  Mapped m;
  ASSERT_TRUE(m.open(q.pd, s.ct));
  EXPECT_EQ(dbSrch3SetupFeatureMaps(m.h, 1), 1);
  // Null arguments give -1, which keeps them apart from a macro without sites, for which the
  // answer is 0.
  EXPECT_EQ(DB_SRCH3_RETURN_MACRO_HITS(nullptr, "DONOR_SITE", nullptr), -1);
  EXPECT_EQ(DB_SRCH3_RETURN_MACRO_HITS(q.pd, nullptr, nullptr), -1);
  gCallbackCount = 0;
  gKeys.clear();
  int upper = DB_SRCH3_RETURN_MACRO_HITS(q.pd, "DONOR_SITE", countSite);
  EXPECT_EQ(upper, 1);
  EXPECT_EQ(gCallbackCount, 1);
  // The key handed to the callback names the definition that matched, not the macro that was asked
  // for.
  EXPECT_EQ(gKeys, std::vector<std::string>{"AMIDE_NH"});
  EXPECT_EQ(DB_SRCH3_RETURN_MACRO_HITS(q.pd, "donor_site", nullptr), upper);
  EXPECT_EQ(DB_SRCH3_RETURN_MACRO_HITS(q.pd, "donor_atom", nullptr), 1);
  EXPECT_EQ(DB_SRCH3_RETURN_MACRO_HITS(q.pd, "NEVER_SEEN_MACRO", nullptr), 0);

  // Mapped again without the rebuild: the groups' hit sets are re-bound, no
  // new search is made.
  Srch3SiteScratch *scratch = srch3SiteScratch(q.pd);
  std::vector<const Srch3SiteGroup *> groups;
  for (const Srch3SiteGroup *g = scratch->groupHead[3]; g != nullptr; g = g->next) groups.push_back(g);
  std::vector<DbSrch2Hits *> before;
  for (const Srch3SiteGroup *g : groups) before.push_back(g->hits);
  // D1_NH is a feature that the DONOR_ATOM macro brought in for D1; its ctIndex leads to the
  // pattern slot whose hits are watched below.
  int nh = q.feature("D1_NH");
  ASSERT_GE(nh, 0);
  int slot = q.pd->features.records[nh].ctIndex;
  // Clearing the slot makes the re-binding visible: without it, a second mapping that did nothing
  // would pass the check on the slot's hits.
  m.h->patternSlots[slot].hits = nullptr;
  long searches = srch3SiteSearches();
  EXPECT_EQ(dbSrch3SetupFeatureMaps(m.h, 0), 1);
  EXPECT_EQ(srch3SiteSearches(), searches);
  std::vector<const Srch3SiteGroup *> after;
  for (const Srch3SiteGroup *g = scratch->groupHead[3]; g != nullptr; g = g->next) after.push_back(g);
  // Comparing addresses proves that the group nodes were kept, not rebuilt with equal contents.
  EXPECT_EQ(after, groups);
  for (size_t i = 0; i < groups.size(); ++i) EXPECT_EQ(groups[i]->hits, before[i]);
  bool bound = false;
  for (const Srch3SiteGroup *g : groups) bound = bound || m.h->patternSlots[slot].hits == g->hits;
  EXPECT_TRUE(bound);
  // The hit set stays with its group and the slot only borrows it, so the slot must not free it.
  EXPECT_EQ(m.h->patternSlots[slot].hitsBorrowed, 1);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

}  // namespace

namespace {

// The order matches the type numbers 0 to 6, and the names T0 to T6, the count vectors and the
// totals are all indexed by it.
const char *const kSevenTypes[] = {"POSITIVE_N",    "NEGATIVE_CENTER", "HYDROPHOBIC",  "DONOR_ATOM",
                                   "ACCEPTOR_ATOM", "DONOR_SITE",      "ACCEPTOR_SITE"};

// One partial reference to each built-in macro, so that every type is mapped.
std::string sevenTypeQuery() {
  std::string text, names;
  for (int t = 0; t < 7; ++t) {
    text += std::string(kSevenTypes[t]) + "[name=T" + std::to_string(t) + "]";
    names += (t ? ",T" : "T") + std::to_string(t);
  }
  // MIN=0 lets a molecule lacking some of the types still be mapped; as required references they
  // would reject it. The list reads T0,T1 and so on up to T6.
  return text + "PARTIAL_MATCH[FEATURES=" + names + ";MIN=0]";
}

// The site count of each type after mapping the structure.
std::vector<int> siteCounts(Srch3Handle *h, CtTable *ct) {
  // The result holds either seven counts or none, so callers tell a failure by its size.
  std::vector<int> counts;
  if (!DB_SRCH3_SETUP_STRUCTURE(ct, h) || !srch3test::bindCoordinates(h)) return counts;
  if (dbSrch3SetupFeatureMaps(h, 1) != 1) return counts;
  for (const char *name : kSevenTypes) counts.push_back(DB_SRCH3_RETURN_MACRO_HITS(h->pharmacophore, name, nullptr));
  return counts;
}

// Starts from the identity so that the shuffle gives a true permutation, and renumbers the table
// in place. The generator is passed by reference so that successive calls draw different orders.
bool renumbered(CtTable *ct, std::mt19937 &random) {
  std::vector<int> order(static_cast<size_t>(ct->atomCount));
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::shuffle(order.begin(), order.end(), random);
  return DB_CT_UTL_RENUMBER_CT(ct, order.data()) == 1;
}

// Turns the first coordinate set about z by 40 degrees and shifts it.
bool moved(CtTable *ct) {
  int attributes = 0;
  DB_CT_GET_CT_ATTR(ct, CtCtNumAttrs, &attributes);
  for (int id = 1; id <= attributes; ++id) {
    if (DB_CT_GET_CT_ATTR_TYPE(ct, id) != CtCtCoord3d) continue;
    double *p = nullptr;
    int count = 0;
    if (!DB_CT_GET_CT_ATTR_BY_ID(ct, id, CtCtCoord3d, &p, &count) || p == nullptr) return false;
    double c = std::cos(0.7), s = std::sin(0.7);
    for (int a = 0; a < ct->atomCount; ++a) {
      // Both old values are read first, because x is overwritten before the new y is computed from
      // it.
      double x = p[3 * a], y = p[3 * a + 1];
      p[3 * a] = c * x - s * y + 3.0;
      p[3 * a + 1] = s * x + c * y - 7.5;
      p[3 * a + 2] += 1.25;
    }
    return true;
  }
  // Without a 3D coordinate set nothing has moved, and the caller records that as a difference.
  return false;
}

// Maps every molecule of the set, then again in three other atom orders and
// after a rigid motion; the counts that differ, and the per-type totals.
struct OrderCheck {
  std::vector<std::string> differences;
  std::vector<int> totals = std::vector<int>(7, 0);
  int molecules = 0;
};
OrderCheck checkOrders() {
  OrderCheck check;
  Parsed q(sevenTypeQuery().c_str());
  Srch3Options options{};
  Srch3Handle *h = q.pd != nullptr ? DB_SRCH3_SETUP_QUERY(q.pd, &options) : nullptr;
  if (h == nullptr) return check;
  // A fixed seed repeats the same orders from run to run, so a reported molecule and round can be
  // reproduced.
  std::mt19937 random(20261228);
  for (const std::string &text : kpxtest::sharedDataLines("ligands3d.kpx")) {
    CtTable *ct = DB_IMPORT_KPX(text.c_str());
    // An unreadable line is skipped without being counted, so it shows up as a molecule total that
    // is too low.
    if (ct == nullptr) {
      UTL_ERROR_CLEAR();
      continue;
    }
    std::vector<int> first = siteCounts(h, ct);
    for (int t = 0; t < 7 && first.size() == 7; ++t) check.totals[t] += first[t];
    // The changes add up: rounds 0 to 2 each renumber the result of the round before, and round 3
    // moves the last of these orders.
    for (int round = 0; round <= 3; ++round) {
      bool changed = round < 3 ? renumbered(ct, random) : moved(ct);
      // The size check matters because two failed mappings would compare equal as empty vectors.
      if (!changed || siteCounts(h, ct) != first || first.size() != 7)
        check.differences.push_back("molecule " + std::to_string(check.molecules) + " round " + std::to_string(round));
    }
    DB_CT_DELETE_CT(ct);
    ++check.molecules;
  }
  DB_SRCH3_FREE_SUPPORT(h);
  return check;
}

// The larger molecules grow the perception's buffers on first use.
class SitesRealData : public Sites {
 protected:
  void SetUp() override {
    // The comma expression runs the whole check once, discards its result and clears any error, so
    // the warm-up itself cannot fail.
    static bool warm = (checkOrders(), UTL_ERROR_CLEAR(), true);
    ASSERT_TRUE(warm);
    Sites::SetUp();
  }
};

TEST_F(SitesRealData, SiteCountsIgnoreAtomOrderAndRigidMotion) {
  KPX_SKIP_WITHOUT_SHARED_DATA("ligands3d.kpx");
  OrderCheck check = checkOrders();
  EXPECT_EQ(check.molecules, 210);
  EXPECT_EQ(check.differences, std::vector<std::string>{});
  // A type never found would agree with itself in every order, so each must occur at least once
  // for the comparison to mean something.
  for (int t = 0; t < 7; ++t) EXPECT_GT(check.totals[t], 0) << kSevenTypes[t];
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

}  // namespace
