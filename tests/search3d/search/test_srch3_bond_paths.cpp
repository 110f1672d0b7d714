// Bond paths: the bond limits between the sites of macro references, the
// implicit path of a site reference and its atom, and the narrowing of the
// allowed lists by pinned sites.
#include <cstring>
#include <string>
#include <vector>

#include "srch3_bound_fixture.h"
#include "srch3_sites_internal.h"

namespace {

using srch3test::placed;
using srch3test::spatialPoint;
using srch3test::Srch3Test;

std::string bond(const std::string &a, const std::string &b, const std::string &limits) {
  return spatialPoint(a) + spatialPoint(b) + "SPATIAL_BOND[FEATURES=P" + a + ",P" + b + ";" + limits + "]";
}

// Parses the query, maps it onto the structure and runs the bond paths.
struct PathRun {
  PdPharmacophore *pd = nullptr;
  Srch3Options options{};
  Srch3Handle *h = nullptr;
  CtTable *ct = nullptr;
  int mapping = -2, paths = -2;
  // connect: "S>D" makes OR feature S connected to OR feature D.
  PathRun(const std::string &query, const std::string &structure, const char *connect = nullptr) {
    const char *message = nullptr, *marked = nullptr;
    DB_PD_KPX3D_PARSE(query.c_str(), &pd, &message, &marked);
    if (pd == nullptr) {
      ADD_FAILURE() << query << ": " << (message ? message : "") << " | " << (marked ? marked : "");
      return;
    }
    if (connect != nullptr) {
      int from = featureNamed(std::string(connect, 1)), to = featureNamed(connect + 2);
      if (from < 0 || to < 0) ADD_FAILURE() << connect;
      else pd->features.records[from].connection = to;
    }
    ct = DB_IMPORT_KPX(placed(structure).c_str());
    h = DB_SRCH3_SETUP_QUERY(pd, &options);
    if (ct == nullptr || h == nullptr || !DB_SRCH3_SETUP_STRUCTURE(ct, h) || !srch3test::bindCoordinates(h)) {
      ADD_FAILURE() << "set-up " << query;
      return;
    }
    mapping = dbSrch3SetupFeatureMaps(h, 1);
    if (mapping != 0) paths = dbSrch3SetupBondPaths(h);
  }
  ~PathRun() {
    DB_SRCH3_FREE_SUPPORT(h);
    DB_CT_DELETE_CT(ct);
    DB_PD_DESTROY_PHARMACOPHORE(pd);
  }
  int featureNamed(const std::string &name) const {
    for (int f = 0; f < pd->features.count; ++f)
      if (pd->features.records[f].name != nullptr && name == pd->features.records[f].name) return f;
    return -1;
  }
  Srch3SiteScratch *scratch() const { return srch3SiteScratch(pd); }
  // The lowest atoms (0-based) of the sites reference r may take; "all"
  // when its list does not restrict it.
  std::string allowed(int r) const {
    const Srch3SiteList &list = scratch()->allowedSites[r];
    if (list.status == 0 && list.sites == nullptr) return "all";
    std::string text;
    for (int i = 0; i < list.count; ++i) text += (i ? "," : "") + std::to_string(list.sites[i]->lowestAtom);
    return text.empty() ? "none" : text;
  }
};

class BondPaths : public Srch3Test {
 protected:
  void SetUp() override {
    static bool warm = [] {
      PathRun run("DONOR_ATOM[name=A]DONOR_ATOM[name=B]" + bond("A", "B", "MIN_BONDS=2;MAX_BONDS=3"), "HOCH2CH2OH");
      UTL_ERROR_CLEAR();
      return run.paths >= 0;
    }();
    ASSERT_TRUE(warm);
    Srch3Test::SetUp();
  }
};

TEST_F(BondPaths, BondLimitsAllowAndRefuseSitePairs) {
  const std::string two = "DONOR_ATOM[name=A]DONOR_ATOM[name=B]";
  const std::string partialB = "PARTIAL_MATCH[FEATURES=B;MIN=0]";
  struct Case {
    std::string limits, structure;
    int expected;  // the result: recorded pairs, 0 rejects
  } cases[] = {
      {"MIN_BONDS=2;MAX_BONDS=3", "HOCH2CH2OH", 2},     // 3 bonds apart, both ways round
      {"MIN_BONDS=2;MAX_BONDS=3", "HOCH2CH2CH2OH", 0},  // 4 apart
      {"MIN_BONDS=4", "HOCH2CH2OH", 0},
      {"MIN_BONDS=4", "HOCH2CH2CH2OH", 2},
      {"MAX_BONDS=3", "HOCH3.HOCH3", 0},  // other fragments are never near
      {"MIN_BONDS=1", "HOCH3.HOCH3", 0},
  };
  for (const Case &c : cases) {
    PathRun run(two + bond("A", "B", c.limits), c.structure);
    EXPECT_EQ(run.mapping, 1) << c.limits << " " << c.structure;
    EXPECT_EQ(run.paths, c.expected) << c.limits << " " << c.structure;
    EXPECT_FALSE(UTL_ERROR_IS_SET());
  }
  // B without a compatible site: required it rejects, partial it lets A through.
  PathRun required(two + bond("A", "B", "MAX_BONDS=2"), "HOCH2CH2CH2OH");
  EXPECT_EQ(required.paths, 0);
  PathRun partial(two + partialB + bond("A", "B", "MAX_BONDS=2"), "HOCH2CH2CH2OH");
  EXPECT_GT(partial.paths, 0);
  ASSERT_NE(partial.scratch()->allowedSites, nullptr);
  EXPECT_EQ(partial.allowed(1), "none");
}

TEST_F(BondPaths, ASiteReferenceSharesAnAtomWithItsDonorAtom) {
  // N-methylacetamide with a second amide 1 bond further away: the donor site
  // of each NH goes only with the donor atom it sits on.
  const char *structure = "CH3C(=O)NHCH2NHC(=O)CH3";
  PathRun run("DONOR_ATOM[name=D]DONOR_SITE[name=S]", structure, "S>D");
  if (run.pd == nullptr) return;
  ASSERT_EQ(run.mapping, 1);
  Srch3SiteScratch *scratch = run.scratch();
  EXPECT_EQ(scratch->siteCounts[3], 2);
  EXPECT_EQ(scratch->siteCounts[5], 2);
  EXPECT_EQ(run.paths, 2);
  // Each donor-site site is paired only with the donor atom inside it.
  for (const Srch3Site *s = scratch->siteLists[5]; s != nullptr; s = s->next) {
    ASSERT_NE(s->pairTable, nullptr);
    const Srch3SiteList *partners = s->pairTable[1 * scratch->allowedCount + 0];
    ASSERT_NE(partners, nullptr);
    ASSERT_EQ(partners->count, 1);
    ASSERT_NE(s->atomMask, nullptr);
    EXPECT_NE(s->atomMask[partners->sites[0]->lowestAtom], 0);
  }
}

TEST_F(BondPaths, ExplicitLimitsOfPairedReferencesAreCorrected) {
  testing::internal::CaptureStderr();
  PathRun run("DONOR_ATOM[name=D]DONOR_SITE[name=S]" + bond("D", "S", "MAX_BONDS=4"), "CH3C(=O)NHCH3", "S>D");
  std::string written = testing::internal::GetCapturedStderr();
  if (run.pd == nullptr) return;
  EXPECT_NE(written.find("Connected features must have bond length min set at -1 and max set to zero\n"),
            std::string::npos);
  EXPECT_NE(written.find("Correcting bond path constraint for: DONOR"), std::string::npos);
  ASSERT_NE(run.pd->spatialBonds, nullptr);
  EXPECT_EQ(run.pd->spatialBonds->minBonds, -1);
  EXPECT_EQ(run.pd->spatialBonds->maxBonds, 0);
}

TEST_F(BondPaths, APinnedSiteIsTakenFromTheOtherReferencesOfItsType) {
  // A (path to the acceptor) can only take the OH next to the carbonyl; C,
  // named by no path, may then take every other donor atom.
  PathRun run("DONOR_ATOM[name=A]ACCEPTOR_ATOM[name=X]DONOR_ATOM[name=C]" + bond("A", "X", "MIN_BONDS=2;MAX_BONDS=2"),
              "HOC(=O)CH2CH2CH2CH2CH2OH");
  ASSERT_EQ(run.mapping, 1);
  EXPECT_GT(run.paths, 0);
  Srch3SiteScratch *scratch = run.scratch();
  EXPECT_EQ(scratch->siteCounts[3], 2);
  EXPECT_EQ(run.allowed(0), "1");
  EXPECT_EQ(scratch->allowedSites[2].count, 1);
  EXPECT_NE(run.allowed(2), "1");
  // A reference whose list held only the pinned site allows nothing.
  Srch3SiteList &other = scratch->allowedSites[2];
  other.count = 0;
  srch3AllowSite(scratch, 2, scratch->allowedSites[0].sites[0]);
  other.status = 0;
  dbSrch3PinSingleSites(scratch);
  EXPECT_EQ(run.allowed(2), "none");
  EXPECT_EQ(other.status, 1);
}

}  // namespace
