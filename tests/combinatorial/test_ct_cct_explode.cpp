// Product enumeration: names, callback results, restrictions, a lent cache,
// the assembly of products (attachments, valence maps, chirality fix-up) and
// product lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ckpx_test_support.h"
#include "support/ckpx_library.h"
#include "support/shared_data.h"

namespace {

// The three vectors grow together, one entry for each delivered product, so an index means the
// same product in each of them.
struct Collected {
  std::vector<std::string> names;
  std::vector<std::string> texts;
  std::vector<std::string> records;  // the user value named "Qa"
  int stopAt = -1;                   // answer 0 at this product (0-based)
  // 1 goes on to the next product and a negative value makes the enumeration fail.
  int answer = 1;
};

// Callback that turns the product into texts at once, so nothing in Collected points into the
// product afterwards. A missing name, text or record becomes an empty string, which keeps the
// vectors at the same length.
int collect(void *data, CtTable *product) {
  Collected *out = static_cast<Collected *>(data);
  char *name = nullptr;
  out->names.push_back(DB_CT_GET_CT_ATTR(product, CtCtName, &name) && name != nullptr ? name : "");
  char *text = DB_CT_KPX_GENERATE_NOATTR(product, nullptr);
  out->texts.push_back(text != nullptr ? text : "");
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  char *record = nullptr;
  DB_CT_GET_CT_ATTR(product, CtCtUserValue, &record, "Qa");
  out->records.push_back(record != nullptr ? record : "");
  // Clears any error left by a lookup that found nothing, so that it does not reach the
  // enumeration.
  UTL_ERROR_CLEAR();
  // The product is stored before this check, so stopAt = 0 still leaves one entry. The default -1
  // cannot match, because the index is at least 0 here.
  if ((int)out->names.size() - 1 == out->stopAt) return 0;
  return out->answer;
}

class Explode : public CkpxTest {
 protected:
  void TearDown() override {
    // The library holds on to the product list and the lent cache beyond the call that set them.
    // Both are withdrawn before the base teardown frees the caches; otherwise the library would
    // keep a pointer to freed memory and the next test would inherit the restriction.
    DB_CT_DESTROY_EXCL_FROM_PROD();
    DB_CT_CCT_SET_SRCH2_CDEF(nullptr);
    CkpxTest::TearDown();
  }
  // A text that cannot be imported gives null. A failed classification is reported with its text,
  // but the CT is still returned and stays with the fixture.
  CtTable *classified(const std::string &text) {
    CtTable *ct = kpx(text);
    if (ct != nullptr) {
      EXPECT_EQ(DB_CT_UTL_CLASSIFY_MARKUSHES(ct), 1) << text;
    }
    return ct;
  }
  // Enumerates without a site list, which leaves the choice of sites to the restriction and to
  // excludeMacros. The products go through collect into out.
  int run(CtTable *ct, Collected *out, const char *name = nullptr, const char *restriction = nullptr,
          const char *query = nullptr, int excludeMacros = 0, int *count = nullptr) {
    int local = -1;
    return DB_CT_CCT_EXPLODE_CCT(ct, 0, nullptr, count != nullptr ? count : &local, excludeMacros, 1, name, restriction,
                                 query, collect, out);
  }
};

// 2 * 3 = 6 products, with the last site changing fastest. Choices (2,1) are product (2 - 1) * 3 +
// 1 = 4.
const char *const kTwoSites = "CQaCQb{Qa:F,Cl}{Qb:N,O,S}";

TEST_F(Explode, NamesFollowTheTemplate) {
  Collected plain;
  EXPECT_EQ(run(classified(kTwoSites), &plain), 1);
  // Without a template, a name is made of the running number and then the choice number of each
  // site, so the fourth product is Str_S4_2_1.
  EXPECT_EQ(plain.names, (std::vector<std::string>{"Str_S1_1_1", "Str_S2_1_2", "Str_S3_1_3", "Str_S4_2_1", "Str_S5_2_2",
                                                   "Str_S6_2_3"}));
  EXPECT_EQ(plain.texts[0], "CFCN");
  EXPECT_EQ(plain.texts[5], "CClCS");
  // The record holds the choice number of Qa, not its text: the fourth product is the first one
  // with Cl, the second choice.
  EXPECT_EQ(plain.records[3], "2");
  Collected serial;
  // The braces give both the start and the width of the running number, so the sixth product is
  // 0105 and not 105.
  EXPECT_EQ(run(classified(kTwoSites), &serial, "CPD-&S{0100}"), 1);
  EXPECT_EQ(serial.names.front(), "CPD-0100");
  EXPECT_EQ(serial.names.back(), "CPD-0105");
  // Site numbers are read from the third character of the name: 0 for the
  // two-character names here, so &0I is the first site's choice.
  Collected coded;
  EXPECT_EQ(run(classified(kTwoSites), &coded, "&0I/&1I/&S/&x"), 1);
  // For the fourth product, &0I gives choice 2 of the first site, &1I finds no site with that
  // number and gives NA, and &S gives 4. The unknown code x is not replaced but comes out with a 0
  // added.
  EXPECT_EQ(coded.names[3], "2/NA/4/&0x");
  Collected none;
  EXPECT_EQ(run(classified(kTwoSites), &none, ""), 1);
  // An empty template is not the same as a null one: the products arrive as before but without
  // names.
  EXPECT_EQ(none.names, std::vector<std::string>(6, ""));
}

TEST_F(Explode, CallbackAnswersAndQueriesDecideDelivery) {
  CtTable *ct = classified(kTwoSites);
  int count = -1;
  Collected first;
  // Stopping early is a success. The product at which the callback stops has been delivered, so it
  // is counted.
  first.stopAt = 0;
  EXPECT_EQ(run(ct, &first, nullptr, nullptr, nullptr, 0, &count), 1);
  EXPECT_EQ(count, 1);
  Collected failing;
  // A negative answer turns the whole call into a failure. The error is cleared afterwards because
  // the enumeration refuses to start while one is set, as the end of this test shows.
  failing.answer = -1;
  EXPECT_EQ(run(ct, &failing, nullptr, nullptr, nullptr, 0, &count), 0);
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_CT_CCT_EXPLODE_CCT(ct, 0, nullptr, &count, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  // The count is of delivered products, so it stays 0 without a callback although the call
  // succeeds.
  EXPECT_EQ(count, 0);
  Collected unmatched;
  EXPECT_EQ(run(ct, &unmatched, nullptr, nullptr, "Br", 0, &count), 1);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(unmatched.names.empty());
  Collected sulphur;
  EXPECT_EQ(run(ct, &sulphur, nullptr, nullptr, "S", 0, &count), 1);
  // The query is matched against the finished product, so only the third choice of Qb passes, once
  // for each choice of Qa.
  EXPECT_EQ(sulphur.texts, (std::vector<std::string>{"CFCS", "CClCS"}));
  UTL_ERROR_SET("TEST", "TEST", "ERROR", "PENDING", "test");
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(ct, &first), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "DB_CT_CCT_EXPLODE_CCT called with error set.\n");
  UTL_ERROR_CLEAR();
}

// A Kekule ring: aromatic only once normalised, so the switch decides the
// products' form and a Kekule query finds only normalised products.
TEST_F(Explode, AromaticitySwitchNormalisesProductsAndTheQueryIsNormalised) {
  const char *const kekuleLibrary = "C[1]H=CHCH=CHC(Qa)=CH@1{Qa:F,Cl}";
  const char *const kekuleQuery = "C[1]=CC=CC=C@1F";
  struct Case {
    int aromatic;
    const char *query;
    size_t delivered;
    bool aromaticTexts;
  } cases[] = {
      {0, nullptr, 2, false},
      {1, nullptr, 2, true},
      {1, kekuleQuery, 1, true},  // the query is made aromatic like the products
      {0, kekuleQuery, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.aromatic) + (c.query != nullptr ? c.query : "-"));
    DB_CT_CCT_EXPLODE_AROM(c.aromatic);
    Collected out;
    EXPECT_EQ(run(classified(kekuleLibrary), &out, nullptr, nullptr, c.query), 1);
    ASSERT_EQ(out.texts.size(), c.delivered);
    // A colon is an aromatic bond in these texts, and the Kekule form has none. One character
    // therefore tells whether a product was normalised.
    for (const std::string &text : out.texts) EXPECT_EQ(text.find(':') != std::string::npos, c.aromaticTexts) << text;
    if (c.query != nullptr && c.delivered == 1) {
      // Fluorine is the first choice, so the one match also has to carry the first number and not
      // that of the chlorine product.
      EXPECT_EQ(out.names[0], "Str_S1_1");
    }
  }
  EXPECT_EQ(DB_CT_CCT_EXPLODE_AROM(0), 0);
}

TEST_F(Explode, RestrictionsFlagsAndLentCacheSelectProducts) {
  Collected second;
  // A site set to a choice number takes only that choice: 1 * 3 products are left, the ones with
  // Cl.
  EXPECT_EQ(run(classified(kTwoSites), &second, nullptr, "Qa=2"), 1);
  EXPECT_EQ(second.texts, (std::vector<std::string>{"CClCN", "CClCO", "CClCS"}));
  Collected fixed;
  // Choice 0 leaves the site unexpanded. Qb still varies, which gives three products with the
  // reference to Qa in their text.
  EXPECT_EQ(run(classified(kTwoSites), &fixed, "", "Qa=0"), 1);
  ASSERT_EQ(fixed.texts.size(), 3u);
  EXPECT_NE(fixed.texts[0].find("Qa"), std::string::npos);
  Collected everything;  // every site fixed: the structure once, unexpanded
  EXPECT_EQ(run(classified(kTwoSites), &everything, "", "Qa=0;Qb=0"), 1);
  EXPECT_EQ(everything.texts.size(), 1u);
  Collected macros;
  CtTable *withMacro = classified("CQaQm{Qa:F,Cl}{Qm:OC}");
  // With macros excluded, Qm stays a reference. It has a single choice, so the number of products
  // is 2 either way and only the texts tell the two runs apart.
  EXPECT_EQ(run(withMacro, &macros, "", nullptr, nullptr, 1), 1);
  ASSERT_EQ(macros.texts.size(), 2u);
  EXPECT_NE(macros.texts[0].find("Qm"), std::string::npos);
  Collected expanded;
  EXPECT_EQ(run(withMacro, &expanded, "", nullptr, nullptr, 0), 1);
  EXPECT_EQ(expanded.texts, (std::vector<std::string>{"CFOC", "CClOC"}));

  CkpxSearchCache *cache = cacheOf("CQaCQb{Qa:F,Cl}{Qb:N,O,S}<EXCLUSION=\"Qa(1)\">");
  ASSERT_NE(cache, nullptr);
  // The exclusion comes from the lent cache and not from the enumerated structure, which has none.
  // It bars choice 1 of Qa, so the three products with F drop out of the six.
  DB_CT_CCT_SET_SRCH2_CDEF(cache);
  Collected lent;
  EXPECT_EQ(run(classified(kTwoSites), &lent), 1);
  EXPECT_EQ(lent.texts, (std::vector<std::string>{"CClCN", "CClCO", "CClCS"}));
  // The lending ends here, while the cache itself lives until the teardown.
  DB_CT_CCT_RESTORE_CDEF();
  DB_CT_CCT_SET_SRCH2_CDEF(nullptr);
}

TEST_F(Explode, SiteNeighboursAttachByOrderOrValenceMap) {
  // The site's first neighbour (N) and second (O) against the choice atoms.
  const struct {
    const char *text;
    const char *bonds;  // element pairs bonded across the site
  } cases[] = {
      {"NQaO{Qa:CS}", "C-N O-S"},
      {"NQaO{Qa:S}", "N-S O-S"},
      {"NQaO{Qa:CSPCl}", "C-N O-P"},  // valence map (1,2),(3,4) set below
  };
  for (const auto &c : cases) {
    CtTable *ct = classified(c.text);
    // Compares addresses to pick out the third case, which works only because the loop variable is
    // a reference into the array.
    if (&c == &cases[2]) {
      // Atom 1 goes with valence 2 and atom 3 with valence 4. The site has only two neighbours, so
      // these numbers are no neighbour positions; the entries are used in turn. N bonds to the C
      // and O to the P, where without a map O would go to the second atom, S.
      int atoms[2] = {1, 3}, valences[2] = {2, 4};
      char *message = nullptr;
      ASSERT_NE(DB_CT_SET_CT_ATTR(ct->atoms[1].markushDef->parts[0], CtCtValenceMap, 2, atoms, valences, &message), 0);
    }
    std::vector<CtTable *> products;
    auto keep = [](void *data, CtTable *product) {
      // Keeps a copy that the test owns and deletes below. The vector comes in through the data
      // pointer, because a lambda with captures could not be passed as the callback.
      static_cast<std::vector<CtTable *> *>(data)->push_back(DB_CT_UTL_DUP_CT(product, 0));
      return 1;
    };
    int count = 0;
    ASSERT_EQ(DB_CT_CCT_EXPLODE_CCT(ct, 0, nullptr, &count, 0, 0, "", nullptr, nullptr, keep, &products), 1) << c.text;
    ASSERT_EQ(products.size(), 1u) << c.text;
    CtTable *p = products[0];
    std::vector<std::string> pairs;
    for (int b = 0; b < p->bondCount; ++b) {
      std::string sx = DB_CT_UTL_ATOMIC_SYMBOL(p->atoms[p->bonds[b].atom1].classValue.number);
      std::string sy = DB_CT_UTL_ATOMIC_SYMBOL(p->atoms[p->bonds[b].atom2].classValue.number);
      // Takes the bonds with N or O at exactly one end. The choices hold neither element, so these
      // are the bonds across the site and not those inside a choice.
      if ((sx == "N" || sx == "O") != (sy == "N" || sy == "O"))
        pairs.push_back(sx < sy ? sx + "-" + sy : sy + "-" + sx);
    }
    // Writing each pair in alphabetical order and sorting the pairs makes the text independent of
    // the order of the bonds.
    std::sort(pairs.begin(), pairs.end());
    std::string joined;
    for (const std::string &pair : pairs) joined += (joined.empty() ? "" : " ") + pair;
    EXPECT_EQ(joined, c.bonds) << c.text;
    DB_CT_DELETE_CT(p);
  }
}

TEST_F(Explode, ChoiceWithoutAttachmentAtomsIsPassedOver) {
  // The map's atom is deleted from the part afterwards: nothing to attach to.
  CtTable *ct = classified("NQa{Qa:OC,SC}");
  CtTable *part = ct->atoms[1].markushDef->parts[0];
  // The map attaches the first choice at its second atom, the carbon that is deleted next.
  int atoms[1] = {2}, valences[1] = {1};
  char *message = nullptr;
  ASSERT_NE(DB_CT_SET_CT_ATTR(part, CtCtValenceMap, 1, atoms, valences, &message), 0);
  ASSERT_EQ(DB_CT_DELETE_ATOM_FROM_CT(part, 2), 1);
  int count = 0, *mapAtoms = nullptr, *mapValences = nullptr;
  // Confirms that the map still names atom 2 although the part now has one atom. If the deletion
  // had adjusted the map, the case below would not arise.
  ASSERT_NE(DB_CT_GET_CT_ATTR(part, CtCtValenceMap, &count, &mapAtoms, &mapValences), 0);
  ASSERT_EQ(count, 1);
  ASSERT_EQ(mapAtoms[0], 2);
  Collected out;
  // The choice that cannot be attached is left out without failing the call, so only the second
  // one gives a product.
  EXPECT_EQ(run(ct, &out, ""), 1);
  EXPECT_EQ(out.texts, std::vector<std::string>{"NSC"});
}

TEST_F(Explode, LonePairInAChoiceFails) {
  CtTable *ct = classified("CQa{Qa:C}");
  MarkushDef *def = ct->atoms[1].markushDef;
  ASSERT_NE(def, nullptr);
  // Adds the lone pair to the only choice, so the enumeration has to copy it to build its product.
  // The atom type is not supported there, and the call fails instead of leaving the choice out.
  ASSERT_NE(DB_CT_CREATE_LONE_PAIR(def->parts[0]), 0);
  Collected out;
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(ct, &out), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "FATAL unsupported atom type:5 CopyFirstAtom\n");
  UTL_ERROR_CLEAR();
}

TEST_F(Explode, RelativeChiralityFollowsTheSourcePathOrder) {
  // The site's atom is appended after the structure's own atoms, so the
  // centre's neighbour order in the working product differs from the source
  // where the site is not last; the product keeps the source's sense.
  const struct {
    const char *text;
    const char *same;
  } cases[] = {
      {"C[s=N](F)(Cl)Qa{Qa:Br}", "C[s=N](F)(Cl)Br"},
      {"C[s=N](F)(Qa)Cl{Qa:Br}", "C[s=N](F)(Br)Cl"},
      {"C[s=N](Qa)(F)Cl{Qa:Br}", "C[s=N](Br)(F)Cl"},
      {"C[s=I](Qa)(F)Cl{Qa:OC}", "C[s=I](OC)(F)Cl"},
  };
  // If both senses had the same canonical text, the comparisons below would pass for a product
  // with the wrong sense as well.
  ASSERT_NE(canonical(kpx("C[s=N](F)(Br)Cl")), canonical(kpx("C[s=I](F)(Br)Cl")));
  // In the second case the source order is F, site, Cl and the working order F, Cl, Br. That is
  // one swap, so the sense has to be turned. In the third, site, F, Cl becomes F, Cl, Br in two
  // swaps, so it stays. The last case joins a choice of two atoms to the centre.
  for (const auto &c : cases) {
    std::vector<std::string> texts;
    auto keep = [](void *data, CtTable *product) {
      static_cast<std::vector<std::string> *>(data)->push_back(canonical(product));
      return 1;
    };
    int count = 0;
    ASSERT_EQ(DB_CT_CCT_EXPLODE_CCT(classified(c.text), 0, nullptr, &count, 0, 0, "", nullptr, nullptr, keep, &texts),
              1);
    EXPECT_EQ(texts, std::vector<std::string>{canonical(kpx(c.same))}) << c.text;
  }
}

TEST_F(Explode, ProductListsAreWrittenAndLent) {
  CtTable *ct = classified(kTwoSites);
  // Rows of one choice number per site: (1,2) is F with O, and (2,1) is Cl with N.
  int products[] = {1, 2, 2, 1};
  int maxima[] = {2, 3};
  EXPECT_EQ(DB_CT_CREATE_EXCL_FROM_PROD(ct, products, 2, maxima, 2), 0);
  char *list = nullptr;
  ASSERT_NE(DB_CT_GET_CT_ATTR(ct, CtCtUserValue, &list, "PRODUCT_LIST"), 0);
  EXPECT_STREQ(list, "(1,2),(2,1)");
  Collected kept;
  // Nothing about the list is passed on here: the call that wrote it also left it in force for the
  // enumeration.
  EXPECT_EQ(run(ct, &kept), 1);
  EXPECT_EQ(kept.texts, (std::vector<std::string>{"CFCO", "CClCN"}));
  // The restriction is held outside the CT and ends with this call, so the same CT gives its six
  // products again.
  DB_CT_DESTROY_EXCL_FROM_PROD();
  Collected all;
  EXPECT_EQ(run(ct, &all), 1);
  EXPECT_EQ(all.texts.size(), 6u);

  CtTable *other = classified(kTwoSites);
  int tooHigh[] = {1, 2, 3, 1};
  // The second row asks for choice 3 of a site that has 2. Such a row is answered with 2, while
  // missing arrays or no products give -1, and no part of the list is written.
  EXPECT_EQ(DB_CT_CREATE_EXCL_FROM_PROD(other, tooHigh, 2, maxima, 2), 2);
  EXPECT_EQ(DB_CT_GET_CT_ATTR(other, CtCtUserValue, &list, "PRODUCT_LIST"), 0);
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_CT_CREATE_EXCL_FROM_PROD(nullptr, products, 2, maxima, 2), -1);
  EXPECT_EQ(DB_CT_CREATE_EXCL_FROM_PROD(other, nullptr, 2, maxima, 2), -1);
  EXPECT_EQ(DB_CT_CREATE_EXCL_FROM_PROD(other, products, 2, nullptr, 2), -1);
  EXPECT_EQ(DB_CT_CREATE_EXCL_FROM_PROD(other, products, 0, maxima, 2), -1);
}

TEST_F(Explode, LibraryProductsMatchMergedOnes) {
  KPX_SKIP_WITHOUT_SHARED_DATA("wehi10k.kpx");
  kpxtest::CkpxLibrary lib;
  const int counts[2] = {12, 8};
  ASSERT_TRUE(kpxtest::buildCkpxLibrary(kpxtest::sharedDataLines("wehi10k.kpx", 60), counts, &lib));
  std::vector<std::pair<std::string, std::string>> got;
  auto keep = [](void *data, CtTable *product) {
    char *name = nullptr;
    DB_CT_GET_CT_ATTR(product, CtCtName, &name);
    static_cast<std::vector<std::pair<std::string, std::string>> *>(data)->push_back(
        {name != nullptr ? name : "", canonical(product)});
    return 1;
  };
  int count = 0;
  // 12 * 8 = 96 products. The merged ones in lib.products lie in the same order, with the second
  // site changing fastest, so they can be compared index by index.
  ASSERT_EQ(DB_CT_CCT_EXPLODE_CCT(lib.library, 0, nullptr, &count, 0, 0, nullptr, nullptr, nullptr, keep, &got), 1);
  ASSERT_EQ(count, 96);
  ASSERT_EQ(got.size(), 96u);
  EXPECT_EQ(got.front().first, "Str_S1_1_1");
  EXPECT_EQ(got.back().first, "Str_S96_12_8");
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].second, canonical(lib.products[i])) << i;

  std::vector<int> chosen, maxima = {12, 8};
  std::vector<std::string> expected;
  for (int k = 0; k < 10; ++k) {
    // 5 and 12 have no common factor, so i differs for all ten k and no product is chosen twice.
    // For k = 3, i = 15 % 12 = 3 and j = 9 % 8 = 1: the choices are (4,2) and the merged product
    // is 3 * 8 + 1 = 25.
    int i = (k * 5) % 12, j = (k * 3) % 8;
    chosen.push_back(i + 1);
    chosen.push_back(j + 1);
    expected.push_back(canonical(lib.products[(size_t)(i * 8 + j)]));
  }
  ASSERT_EQ(DB_CT_CREATE_EXCL_FROM_PROD(lib.library, chosen.data(), 10, maxima.data(), 2), 0);
  got.clear();
  ASSERT_EQ(DB_CT_CCT_EXPLODE_CCT(lib.library, 0, nullptr, &count, 0, 0, nullptr, nullptr, nullptr, keep, &got), 1);
  std::vector<std::string> delivered;
  for (const auto &entry : got) delivered.push_back(entry.second);
  // The list is not in enumeration order, so both sides are sorted and only their contents are
  // compared.
  std::sort(delivered.begin(), delivered.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(delivered, expected);
}

}  // namespace

namespace {

TEST_F(Explode, MacroExpansionTakesOnlyMacrosAndReturnsTheInputOtherwise) {
  CtTable *plain = kpx("CCO");
  // With nothing to expand, the answer is the input pointer and not a copy. A caller has to
  // compare the two before deleting the result.
  EXPECT_EQ(DB_CT_CKPX_EXPLODE_MACROS(plain), plain);
  // A site with two choices is no macro, so it is left as it is.
  CtTable *twoParts = classified("CQm{Qm:OC,NC}");
  EXPECT_EQ(DB_CT_CKPX_EXPLODE_MACROS(twoParts), twoParts);
  CtTable *mixed = classified("NQmCQa{Qm:OC}{Qa:F,Cl}");
  ASSERT_EQ(mixed->atoms[1].markushDef->markushClass, MarkushClassMacro);
  CtTable *expanded = DB_CT_CKPX_EXPLODE_MACROS(mixed);
  // Has to stop the test on failure: if both were the same CT, the deletion below would free one
  // that the fixture still owns.
  ASSERT_NE(expanded, mixed);
  // N, then O and C from the macro, then C and the reference to Qa.
  EXPECT_EQ(expanded->atomCount, 5);
  int macros = -1, others = -1;
  DB_CT_CHOM_GET_ATOM_COUNTS(expanded, &macros, &others, nullptr, nullptr);
  EXPECT_EQ(macros, 0);
  EXPECT_EQ(others, 1);
  EXPECT_EQ(canonical(expanded), canonical(kpx("NOCCQa{Qa:F,Cl}")));
  DB_CT_DELETE_CT(expanded);
  UTL_ERROR_SET("TEST", "TEST", "ERROR", "PENDING", "test");  // the caller's error survives
  EXPECT_EQ(DB_CT_CKPX_EXPLODE_MACROS(twoParts), twoParts);
  EXPECT_TRUE(UTL_ERROR_IS("PENDING"));
  UTL_ERROR_CLEAR();
}

}  // namespace

namespace {

// Owns the three outputs of DB_CT_CHOM_GET_MARKUSH_CTS, so they are released even when an
// assertion leaves the test early.
struct MarkushCts {
  int sites = -1;
  int *counts = nullptr;
  CtTable **cts = nullptr;
  ~MarkushCts() {
    int total = 0;
    // The CTs of the sites follow each other in one array whose length is not stored, so it is
    // summed from the counts. The initial -1 sites make the sum 0.
    for (int i = 0; counts != nullptr && i < sites; ++i) total += counts[i];
    for (int i = 0; cts != nullptr && i < total; ++i) DB_CT_DELETE_CT(cts[i]);
    UTL_DMEM_FREE(counts, __FILE__, __LINE__);
    UTL_DMEM_FREE(cts, __FILE__, __LINE__);
  }
  std::string name(int i) const {
    char *text = nullptr;
    DB_CT_GET_CT_ATTR(cts[i], CtCtName, &text);
    return text != nullptr ? text : "";
  }
};

TEST_F(Explode, MarkushCtsListSitesByNameWithRAtoms) {
  CtTable *ct = classified("NY_02CY_01{Y_02:S,PC}{Y_01:FC,ClC,BrC}");
  MarkushCts out;
  ASSERT_EQ(DB_CT_CHOM_GET_MARKUSH_CTS(ct, &out.sites, &out.counts, &out.cts), 1);
  ASSERT_EQ(out.sites, 2);
  // Sites are ordered by name and not by place in the structure, so Y_01 with its three choices
  // becomes X1 although Y_02 comes first in the text. The CTs of Y_02 thus start at index 3.
  EXPECT_EQ(out.counts[0], 3);
  EXPECT_EQ(out.counts[1], 2);
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) names.push_back(out.name(i));
  EXPECT_EQ(names, (std::vector<std::string>{"X1_1", "X1_2", "X1_3", "X2_1", "X2_2"}));
  // Y_02 has two neighbours: R1 on choice atom 1, R2 on choice atom 2
  // (a one-atom choice takes both).
  EXPECT_EQ(canonical(out.cts[4]), canonical(kpx("R1PCR2")));
  EXPECT_EQ(canonical(out.cts[3]), canonical(kpx("R1SR2")));
  EXPECT_EQ(canonical(out.cts[0]), canonical(kpx("R1FC")));
}

TEST_F(Explode, MarkushCtsAttachAtTheValenceMapAndSkipEmptyParts) {
  CtTable *ct = classified("CY_01{Y_01:OC,NC,SC}");
  MarkushDef *def = ct->atoms[1].markushDef;
  // Attaches the first choice at its carbon, so its CT is expected to be OCR1; by default the R
  // atom would be on the oxygen.
  int atoms[1] = {2}, valences[1] = {1};
  char *message = nullptr;
  ASSERT_NE(DB_CT_SET_CT_ATTR(def->parts[0], CtCtValenceMap, 1, atoms, valences, &message), 0);
  // Cuts the second choice down to no atoms and no bonds while its definition and attribute counts
  // stay as they were.
  ASSERT_EQ(DB_CT_UTL_RESTORE_CT(def->parts[1], 0, 0, def->parts[1]->markushDefCounter, def->parts[1]->ctAttrCount), 1);
  MarkushCts out;
  ASSERT_EQ(DB_CT_CHOM_GET_MARKUSH_CTS(ct, &out.sites, &out.counts, &out.cts), 1);
  ASSERT_EQ(out.counts[0], 2);
  EXPECT_EQ(out.name(0), "X1_1");
  EXPECT_EQ(out.name(1), "X1_3");  // the empty second part keeps its number
  EXPECT_EQ(canonical(out.cts[0]), canonical(kpx("OCR1")));

  CtTable *twoSided = classified("NY_01C{Y_01:OC}");  // two neighbours, one map entry
  ASSERT_NE(DB_CT_SET_CT_ATTR(twoSided->atoms[1].markushDef->parts[0], CtCtValenceMap, 1, atoms, valences, &message),
            0);
  MarkushCts failed;
  // Each neighbour of the site needs an attachment atom. The map supplies one for two neighbours,
  // which is an error here and not a reason to fall back on the default.
  EXPECT_EQ(DB_CT_CHOM_GET_MARKUSH_CTS(twoSided, &failed.sites, &failed.counts, &failed.cts), 0);
  EXPECT_TRUE(UTL_ERROR_IS("MISSING_ATTACHMENTS"));
  // Makes the destructor's sum 0, so no CT is deleted after the failed call.
  failed.sites = 0;
  UTL_ERROR_CLEAR();
}

TEST_F(Explode, ChoicesGiveOneTextPerChoice) {
  CtTable *ct = classified("NY_01C{Y_01:OC<name=\"methoxy\">,SC<name=\"thio\">}");
  std::vector<std::string> lower, upper, kpxTexts;
  // The list ends with a null pointer, and the call may also return null, so the loop checks for
  // both. The texts are copied and the list is not freed by the caller.
  for (char **t = DB_CT_CHOM_GET_CHOICES(ct, "Y_01", "name", 0, 0); t != nullptr && *t != nullptr; ++t)
    lower.push_back(*t);
  for (char **t = DB_CT_CHOM_GET_CHOICES(ct, "Y_01", "NAME", 0, 0); t != nullptr && *t != nullptr; ++t)
    upper.push_back(*t);
  EXPECT_EQ(lower, (std::vector<std::string>{"methoxy", "thio"}));
  // The attribute is found whatever the case of its name.
  EXPECT_EQ(upper, lower);
  // One map entry on a site with two neighbours: the texts then show R1 only, where
  // DB_CT_CHOM_GET_MARKUSH_CTS would report missing attachments.
  int atoms[1] = {1}, valences[1] = {1};
  char *message = nullptr;
  for (int p = 0; p < 2; ++p)
    ASSERT_NE(DB_CT_SET_CT_ATTR(ct->atoms[1].markushDef->parts[p], CtCtValenceMap, 1, atoms, valences, &message), 0);
  for (char **t = DB_CT_CHOM_GET_CHOICES(ct, "Y_01", "KPX", 0, 1); t != nullptr && *t != nullptr; ++t)
    kpxTexts.push_back(canonical(kpx(*t)));
  EXPECT_EQ(kpxTexts, (std::vector<std::string>{canonical(kpx("R1OC")), canonical(kpx("R1SC"))}));
  EXPECT_EQ(DB_CT_CHOM_GET_CHOICES(nullptr, "Y_01", nullptr, 0, 0), nullptr);
}

}  // namespace

namespace {

std::string textOf(CtTable *ct) {
  char *text = DB_CT_KPX_GENERATE(ct);
  std::string out = text != nullptr ? text : "";
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  return out;
}

TEST_F(Explode, ScreenCopiesKeepScreenableAtoms) {
  // R atoms are not copied. With nothing else in the structure the answer is null and not an empty
  // CT; in the next case three atoms and the two bonds between them remain.
  EXPECT_EQ(DB_SRCH2_COPY_FOR_SCREEN(kpx("R1R2")), nullptr);
  CtTable *copy = DB_SRCH2_COPY_FOR_SCREEN(kpx("R1CCO"));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->atomCount, 3);
  EXPECT_EQ(copy->bondCount, 2);
  DB_CT_DELETE_CT(copy);
}

TEST_F(Explode, QueryStripRemovesRingStereoAndAromaticConstraints) {
  int terms = -1;
  // Null means that there was nothing to strip, so the caller goes on with its own query.
  EXPECT_EQ(DB_CT_CKPX_BUILD_QSTRIP(kpx("CCO"), &terms), nullptr);
  EXPECT_EQ(terms, 0);
  CtTable *chiral = DB_CT_CKPX_BUILD_QSTRIP(kpx("C[s=N](F)(Cl)Br"), &terms);
  ASSERT_NE(chiral, nullptr);
  // The number of terms stays 0 although a stripped copy was made: removing the stereo constraint
  // is not counted, while the six aromatic bonds below are. Only the pointer tells whether
  // anything changed.
  EXPECT_EQ(terms, 0);
  EXPECT_EQ(chiral->atoms[0].attrCount, 0);
  DB_CT_DELETE_CT(chiral);
  CtTable *ring = kpx("CQa{Qa:C[1]:C:C:C:C:C:@1}");
  CtTable *stripped = DB_CT_CKPX_BUILD_QSTRIP(ring, &terms);
  ASSERT_NE(stripped, nullptr);
  EXPECT_EQ(terms, 6);
  // The ring is inside a choice and not in the structure itself, so this shows that the stripping
  // reaches the definitions.
  CtTable *part = stripped->markushNamespaces->first->parts[0];
  EXPECT_EQ(part->bonds[0].simpleType, 0xFFu);
  EXPECT_EQ(ring->markushNamespaces->first->parts[0]->bonds[0].attrCount, 1);  // the input is untouched
  DB_CT_DELETE_CT(stripped);
}

TEST_F(Explode, OpenValenceTextsListTheAttachmentAtoms) {
  EXPECT_EQ(DB_CT_CKPX_RGRP_TOV(kpx("R1R2")), nullptr);
  testing::internal::CaptureStderr();
  // Two R atoms with the same number leave the attachment order undefined, so no text is made.
  EXPECT_EQ(DB_CT_CKPX_RGRP_TOV(kpx("R1CCR1")), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Duplicate open valence # found.  Ex. V2 and V2\n");
  CtTable *plain = kpx("OCC");
  char *text = DB_CT_CKPX_RGRP_TOV(plain);
  ASSERT_NE(text, nullptr);
  CtTable *canonicalCopy = kpx("OCC");
  DB_CT_UNIQ(canonicalCopy);
  // Without R atoms the text is simply that of the structure in its unique atom order, so it is
  // compared with a copy put through DB_CT_UNIQ.
  EXPECT_EQ(std::string(text), textOf(canonicalCopy));
  UTL_DMEM_FREE(text, __FILE__, __LINE__);

  CtTable *chiral = kpx("C[s=R](F)(Cl)Br");
  // Taken before the reagent is written, to be compared with a second generation of the same CT
  // afterwards.
  std::string before = textOf(chiral);
  text = DB_CT_CKPX_RGRP_TOV(kpx("R2CCOR1"));
  ASSERT_NE(text, nullptr);
  CtTable *back = kpx(text);
  std::string written = text;
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  // v= lists the atom that carried R1 (the oxygen), then R2's carbon.
  size_t at = written.find("v=");
  ASSERT_NE(at, std::string::npos) << written;
  // Skips the two characters of "v=", and atoi stops at the comma. The numbers are 1-based
  // positions in the written text, so they are looked up in the CT read back from it and not in
  // the original.
  int first = atoi(written.c_str() + at + 2);
  int second = atoi(written.c_str() + written.find(',', at) + 1);
  EXPECT_EQ(back->atoms[first - 1].classValue.number, 8) << written;
  EXPECT_EQ(back->atoms[second - 1].classValue.number, 6) << written;
  EXPECT_EQ(textOf(chiral), before);  // later generation keeps its settings

  // The reagent is normalised first: a Kekule ring is written aromatic.
  text = DB_CT_CKPX_RGRP_TOV(kpx("R1C[1]=CC=CC=C@1"));
  ASSERT_NE(text, nullptr);
  CtTable *ring = kpx(text);
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  int aromatic = 0;
  for (int b = 0; b < ring->bondCount; ++b) aromatic += ring->bonds[b].simpleType == CtBondMaskAromatic;
  EXPECT_EQ(aromatic, 6);
}

TEST_F(Explode, FlatteningListsNestedChoicesAndKeepsTheProducts) {
  // Gives the canonical texts in sorted order, because flattening may change the order of the
  // choices and of the atoms but not the set of products.
  auto products = [&](CtTable *ct) {
    Collected out;
    EXPECT_EQ(run(ct, &out, ""), 1);
    std::vector<std::string> texts;
    for (const std::string &text : out.texts) texts.push_back(canonical(kpx(text)));
    std::sort(texts.begin(), texts.end());
    return texts;
  };
  // Choices with valence maps, as generated libraries have them.
  const char *nested[] = {"CQa{Qa:CQb<V=1>,N<V=1>}{Qb:F,Cl}", "NCQa(Cl){Qa:CQb<V=1,1>,N<V=1,1>}{Qb:F,Cl}",
                          "CY_01{Inner:F|Cl}{Y_01:CInner<V=1>|O<V=1>}"};
  for (const char *text : nested) {
    CtTable *ct = classified(text);
    const std::vector<std::string> before = products(ct);
    testing::internal::CaptureStdout();
    EXPECT_EQ(DB_CT_CKPX_FLATTEN(ct), ct);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("# flattened ckpx ", 0), 0u) << printed;
    EXPECT_FALSE(UTL_ERROR_IS_SET());
    // Finds the site by size: NCQa(Cl) has four atoms with the site at index 2, and the two-atom
    // structures have it at index 1.
    const MarkushDef *def = ct->atoms[ct->atomCount > 2 ? 2 : 1].markushDef;
    ASSERT_NE(def, nullptr) << text;
    EXPECT_EQ(def->markushClass, MarkushClassList) << text;
    // The nested choice becomes two, one for each inner choice, and the plain one stays: 2 + 1 =
    // 3.
    EXPECT_EQ(def->partCount, 3) << text;
    for (int p = 0; p < def->partCount; ++p)
      for (int a = 0; a < def->parts[p]->atomCount; ++a)
        EXPECT_NE(def->parts[p]->atoms[a].atomClass, (unsigned)CtAtomMarkushRef) << text;
    EXPECT_EQ(products(ct), before) << text;
    // What the flattening printed (in continued lines) reads back as the same library.
    std::string library = printed.substr(strlen("# flattened ckpx "));
    // A backslash at the end of a line continues it, so both characters are removed to join the
    // text before it is imported.
    for (size_t at; (at = library.find("\\\n")) != std::string::npos;) library.erase(at, 2);
    while (!library.empty() && library.back() == '\n') library.pop_back();
    CtTable *back = classified(library);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(products(back), before) << text;
  }
  // Nothing to flatten: nothing printed, the CT unchanged.
  for (const char *text : {"CQa{Qa:F,Cl}", "CCO"}) {
    CtTable *ct = classified(text);
    testing::internal::CaptureStdout();
    EXPECT_EQ(DB_CT_CKPX_FLATTEN(ct), ct);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Compared with a fresh import of the same text, to show that a call with nothing to do leaves
    // no trace in the CT.
    EXPECT_EQ(textOf(ct), textOf(kpx(text)));
  }
}

// The copies have to outlive both the callback and the library, so they are made here and handed
// to the test.
int keepCopies(void *data, CtTable *product) {
  static_cast<std::vector<CtTable *> *>(data)->push_back(DB_CT_UTL_DUP_CT(product, 0));
  return 1;
}

TEST_F(Explode, CopiedReferencesBringTheDefinitionsTheirChoicesReference) {
  struct Case {
    const char *library;
    int site;
    const char *product;  // the first
    int permutations;     // of each product
  } cases[] = {
      {"CQmQs{Qm:CQa}{Qa:F,Cl}{Qs:N,O}", 3, "CQmN{Qa:F|Cl}{Qm:CQa}", 2},
      {"CQaQs{Qa:CQb,N}{Qb:F,Cl}{Qs:N,O}", 3, "CQaN{Qa:CQb|N}{Qb:F|Cl}", 3},
  };
  for (const Case &c : cases) {
    // Imported directly and not through the fixture, which would delete it only at the end; here
    // it has to go before the products are used.
    CtTable *library = DB_IMPORT_KPX(c.library);
    ASSERT_EQ(DB_CT_UTL_CLASSIFY_MARKUSHES(library), 1);
    std::vector<CtTable *> products;
    int count = 0, sites[1] = {c.site};
    EXPECT_EQ(DB_CT_CCT_EXPLODE_CCT(library, 1, sites, &count, 1, 0, "", nullptr, nullptr, keepCopies, &products), 1);
    DB_CT_DELETE_CT(library);
    ASSERT_EQ(products.size(), 2u) << c.library;
    // Hands the copies to the fixture before the first check that could fail.
    for (CtTable *product : products) own(product);
    EXPECT_EQ(textOf(products[0]), c.product);
    // The copies stand on their own once the library is gone.
    for (CtTable *product : products) {
      // Classifying and counting walk through the copied definitions, so one still shared with the
      // deleted library would be noticed here.
      EXPECT_EQ(DB_CT_UTL_CLASSIFY_MARKUSHES(product), 1);
      EXPECT_EQ(DB_CT_CHOM_GET_COMB_PERMUTATIONS(product), c.permutations) << c.library;
    }
  }
}

}  // namespace
