// Choice access, the search cache and the search by Markush expansion with
// the 1st, 2nd, 3rd ... allocation failing (support/alloc_sweep.h).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#define KPX_DEFINE_FAILING_NEW  // this program's one definition
#include "support/failing_new.h"

#include "cct_gen_test_support.h"
#include "ckpx_test_support.h"
#include "support/alloc_sweep.h"

namespace {

class CkpxAllocSweep : public CkpxTest {
 protected:
  // A failed generation gives an empty text instead of a null pointer, so callers can always
  // compare the result.
  static std::string textOf(CtTable *ct) {
    char *text = DB_CT_KPX_GENERATE(ct);
    std::string out = text != nullptr ? text : "";
    UTL_DMEM_FREE(text, __FILE__, __LINE__);
    return out;
  }
};

// Four, three and two choices make 24 combinations, of which the product list names three. Its
// numbers are 1-based and in site order: (2,3,1) is N for Qa, OC for Qb and N for Qc.
const char *const kLibrary =
    "CQaQbQc{Qa:C,N,O,S}{Qb:F,Cl,OC}{Qc:N,O}<EXCLUSION=\"Qa(1,3);Qb(2)\";EXCLUSION2=\"Qc(2)\";"
    "PRODUCT_LIST=\"(1,1,1),(2,3,1),(4,2,2)\">";

TEST_F(CkpxAllocSweep, ChoiceAccessFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  CtTable *ct = nullptr;
  // The setup, call and teardown lambdas share ct by reference, so a run works on the CT its own
  // setup made and not on one changed or deleted by the run before.
  auto fresh = [&] {
    ct = DB_IMPORT_KPX("CQa(Qm){Qa:CQbQc,N,O}{Qb:F,Cl}{Qc:C,N,O,S,P}{Qm:OC}{Qz:F}");
    DB_CT_UTL_CLASSIFY_MARKUSHES(ct);
  };
  auto drop = [&] { DB_CT_DELETE_CT(ct); };
  auto inputs = [&] { return textOf(ct); };
  // The 12 comes from Qa: its first choice holds Qb and Qc, giving 2 * 5 = 10, and N and O add one
  // each. Qm has a single choice, so it multiplies by 1, and Qz is not referenced by the
  // structure.
  kpxtest::sweepAllocationFailures(
      {"DB_CT_CHOM_GET_COMB_PERMUTATIONS", [&] { return DB_CT_CHOM_GET_COMB_PERMUTATIONS(ct) == 12; }, fresh, drop});
  kpxtest::sweepAllocationFailures({"DB_CT_CHOM_GET_MARK_NAMES",
                                    [&] {
                                      // Only the array is freed, not the single names in it.
                                      char **names = DB_CT_CHOM_GET_MARK_NAMES(ct);
                                      UTL_DMEM_FREE(names, __FILE__, __LINE__);
                                      return names != nullptr;
                                    },
                                    fresh, drop});
  // A null answer alone is no sign of failure here; the run counts as failed only when an error is
  // set as well.
  kpxtest::sweepAllocationFailures({"DB_CT_CHOM_GET_ATTRS",
                                    [&] { return DB_CT_CHOM_GET_ATTRS(ct, "Qa") != nullptr || !UTL_ERROR_IS_SET(); },
                                    fresh, drop});
  kpxtest::sweepAllocationFailures(
      {"DB_CT_CHOM_REMOVE_MARKUSHES", [&] { return DB_CT_CHOM_REMOVE_MARKUSHES(ct) == 1; }, fresh, drop, inputs});
}

TEST_F(CkpxAllocSweep, CacheFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  CtTable *ct = nullptr;
  CkpxSearchCache *cache = nullptr;
  // Clearing releases what the cache holds and has to come before the struct itself is freed.
  // Resetting the pointer keeps a later teardown from freeing the same cache twice.
  auto freeCache = [&] {
    DB_CT_CKPX_CLEAR_CACHE(cache);
    UTL_DMEM_FREE(cache, __FILE__, __LINE__);
    cache = nullptr;
  };
  capture();
  kpxtest::sweepAllocationFailures({"DB_CT_CKPX_INIT_CACHE",
                                    [&] {
                                      cache = DB_CT_CKPX_INIT_CACHE(ct, nullptr, nullptr);
                                      // The outcome is noted first because freeCache sets the
                                      // pointer to null. The cache goes within the run, which
                                      // leaves only the CT to the teardown.
                                      bool ok = cache != nullptr;
                                      freeCache();
                                      return ok;
                                    },
                                    [&] { ct = DB_IMPORT_KPX(kLibrary); }, [&] { DB_CT_DELETE_CT(ct); },
                                    [&] { return textOf(ct); }});
  kpxtest::sweepAllocationFailures({"DB_CT_CKPX_ADD_EXCL",
                                    [&] {
                                      // The second site gets 0 and the other two get 2, so the
                                      // exclusion is made from sites with differing records.
                                      for (int i = 0; i < cache->siteCount; ++i)
                                        DB_CT_CKPX_RECORD(&cache->sites[i], i == 1 ? 0 : 2);
                                      return DB_CT_CKPX_ADD_EXCL(cache) == 1;
                                    },
                                    [&] {
                                      // The same sites as kLibrary but without its attributes: the
                                      // exclusion added in the run does not meet any written in
                                      // the text.
                                      ct = DB_IMPORT_KPX("CQaQbQc{Qa:C,N,O,S}{Qb:F,Cl,OC}{Qc:N,O}");
                                      cache = DB_CT_CKPX_INIT_CACHE(ct, nullptr, nullptr);
                                    },
                                    [&] {
                                      // The cache was built from this CT, so it is released before
                                      // the CT.
                                      freeCache();
                                      DB_CT_DELETE_CT(ct);
                                    }});
  captured();
}

TEST_F(CkpxAllocSweep, SearchByExpansionFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  DbSrch2CkpxStatus status;
  // One status serves the sweeps of both structures, so whatever a search leaves in it would be
  // carried into the next one. Zeroing it gives the first search a null cache pointer.
  memset(&status, 0, sizeof(status));
  // The first structure reaches Qb only through a choice of Qa and stands for three products: 2
  // from CQb and 1 from N. The second brings exclusions and a product list.
  const char *structures[] = {"CQa{Qa:CQb,N}{Qb:O,S}", kLibrary};
  for (const char *text : structures) {
    SCOPED_TRACE(text);
    for (DbSrch2CkpxStatus *withStatus : {(DbSrch2CkpxStatus *)nullptr, &status}) {
      DbSrch2SrchCtrl ctrl = plainCtrl();
      ctrl.ckpxStatus = withStatus;
      // The pattern belongs to the fixture and lives through the whole sweep, while the structure
      // is imported and deleted around the runs. That is why the pattern's text is what the sweep
      // gets as the input to watch.
      CtTable *pattern = kpx("CAny");
      CtTable *structure = nullptr;
      capture();
      kpxtest::sweepAllocationFailures({"DB_SRCH2_SEARCH|SRCH2_EXPAND_STRUCT_MARKUSH",
                                        [&] {
                                          DbSrch2Hits *hits = DB_SRCH2_SEARCH(pattern, structure, &ctrl);
                                          // Both structures begin with a carbon that has a
                                          // neighbour, so the pattern must hit. An empty hit set
                                          // therefore counts as a failed run, not as a valid
                                          // answer.
                                          bool ok = hits != nullptr && hits->hitCount > 0;
                                          DB_SRCH2_FREE_HITS(hits);
                                          return ok;
                                        },
                                        [&] { structure = DB_IMPORT_KPX(text); }, [&] { DB_CT_DELETE_CT(structure); },
                                        [&] { return textOf(pattern); }});
      captured();
      // A pointer still here would refer to a cache of a search that has ended. In the round
      // without a status the field simply keeps its zero.
      EXPECT_EQ(status.cache, nullptr);
    }
  }
}

int countProducts(void *data, CtTable *) {
  ++*static_cast<int *>(data);
  // Answering 1 asks for the next product; 0 would end the enumeration early and a negative answer
  // would make it fail.
  return 1;
}

TEST_F(CkpxAllocSweep, EnumerationAndChoiceListsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  CtTable *ct = nullptr;
  auto fresh = [&] {
    // The centre has relative chirality, with a site among its neighbours, and Qc is nested in Qa.
    // One structure thus takes the enumeration through the chirality fix-up and through nested
    // expansion.
    ct = DB_IMPORT_KPX("C[s=N](F)(Qa)CQb{Qa:CQc,N}{Qb:F,Cl,OC}{Qc:O,S}");
    DB_CT_UTL_CLASSIFY_MARKUSHES(ct);
  };
  auto drop = [&] { DB_CT_DELETE_CT(ct); };
  auto inputs = [&] { return textOf(ct); };
  kpxtest::sweepAllocationFailures({"DB_CT_CCT_EXPLODE_CCT",
                                    [&] {
                                      // A name template, a restriction and a query are given
                                      // together, so the allocations of all three are within reach
                                      // of the sweep. The query C matches any product, as the
                                      // structure itself has carbons; with a rarer query the count
                                      // could be 0 in a good run.
                                      int delivered = 0, count = 0;
                                      int ok = DB_CT_CCT_EXPLODE_CCT(ct, 0, nullptr, &count, 0, 1, "P&S{01}-&1I",
                                                                     "Qb=1,3", "C", countProducts, &delivered);
                                      return ok == 1 && count > 0;
                                    },
                                    fresh, drop, inputs});
  // With the aromaticity switch on, every product of a Kekule ring is
  // normalised as well.
  DB_CT_CCT_EXPLODE_AROM(1);
  kpxtest::sweepAllocationFailures({"DB_CT_CCT_EXPLODE_CCT",
                                    [&] {
                                      int delivered = 0, count = 0;
                                      int ok = DB_CT_CCT_EXPLODE_CCT(ct, 0, nullptr, &count, 0, 0, nullptr, nullptr,
                                                                     nullptr, countProducts, &delivered);
                                      return ok == 1 && count > 0;
                                    },
                                    [&] {
                                      ct = DB_IMPORT_KPX("C[1]H=CHCH=CHC(Qa)=CH@1{Qa:F,Cl}");
                                      DB_CT_UTL_CLASSIFY_MARKUSHES(ct);
                                    },
                                    drop, inputs});
  // The switch belongs to the library and not to a CT, so it would stay on for the sweeps that
  // follow.
  DB_CT_CCT_EXPLODE_AROM(0);
  kpxtest::sweepAllocationFailures({"DB_CT_CHOM_GET_MARKUSH_CTS",
                                    [&] {
                                      int sites = 0, *counts = nullptr;
                                      CtTable **cts = nullptr;
                                      int ok = DB_CT_CHOM_GET_MARKUSH_CTS(ct, &sites, &counts, &cts);
                                      // The CTs of all sites lie in one flat array, so its length
                                      // is the sum of the counts: 3 and 2 choices would give 5
                                      // CTs. The counts and CTs are read only after a success, but
                                      // both arrays are handed back either way.
                                      int total = 0;
                                      for (int i = 0; ok && i < sites; ++i) total += counts[i];
                                      for (int i = 0; ok && i < total; ++i) DB_CT_DELETE_CT(cts[i]);
                                      UTL_DMEM_FREE(counts, __FILE__, __LINE__);
                                      UTL_DMEM_FREE(cts, __FILE__, __LINE__);
                                      return ok == 1;
                                    },
                                    fresh, drop});
  kpxtest::sweepAllocationFailures({"DB_CT_CHOM_GET_CHOICES",
                                    [&] { return DB_CT_CHOM_GET_CHOICES(ct, "Qa", "KPX", 0, 1) != nullptr; }, fresh,
                                    drop, inputs});
  kpxtest::sweepAllocationFailures({"DB_CT_CREATE_EXCL_FROM_PROD",
                                    [&] {
                                      // Two rows of two choice numbers, (1,2) and (2,1), followed
                                      // by the highest choice number of each site. Success is 0
                                      // here, where most calls in this test answer 1.
                                      int products[] = {1, 2, 2, 1}, maxima[] = {2, 3};
                                      int result = DB_CT_CREATE_EXCL_FROM_PROD(ct, products, 2, maxima, 2);
                                      // The exclusions made by the call are held outside the CT,
                                      // so deleting the CT in the teardown would not release them.
                                      DB_CT_DESTROY_EXCL_FROM_PROD();
                                      return result == 0;
                                    },
                                    [&] { ct = DB_IMPORT_KPX("CQaCQb{Qa:F,Cl}{Qb:N,O,S}"); }, drop});
  // These report through their results only: no crash, no leak.
  kpxtest::sweepAllocationFailures({"DB_CT_CKPX_EXPLODE_MACROS",
                                    [&] {
                                      CtTable *out = DB_CT_CKPX_EXPLODE_MACROS(ct);
                                      // The result can be the input itself, which the teardown
                                      // deletes; deleting it here too would free it twice.
                                      if (out != ct) DB_CT_DELETE_CT(out);
                                      return true;
                                    },
                                    [&] { ct = DB_IMPORT_KPX("NQmCQa{Qm:OC}{Qa:F,Cl}"); }, drop, inputs});
  kpxtest::sweepAllocationFailures({"DB_CT_CKPX_BUILD_QSTRIP",
                                    [&] {
                                      int terms = 0;
                                      CtTable *out = DB_CT_CKPX_BUILD_QSTRIP(ct, &terms);
                                      DB_CT_DELETE_CT(out);
                                      // A null result would also mean that there is nothing to
                                      // strip. The chiral centre rules that out, so null can only
                                      // be a failure here.
                                      return out != nullptr;
                                    },
                                    fresh, drop, inputs});
  kpxtest::sweepAllocationFailures({"DB_CT_CKPX_RGRP_TOV",
                                    [&] {
                                      char *text = DB_CT_CKPX_RGRP_TOV(ct);
                                      UTL_DMEM_FREE(text, __FILE__, __LINE__);
                                      return text != nullptr;
                                    },
                                    [&] { ct = DB_IMPORT_KPX("R2CCOR1"); }, drop});
  // A flattening either converts the site (the printing may still run
  // short) or leaves the CT as it was.
  testing::internal::CaptureStdout();
  kpxtest::AllocSweep flatten = {"DB_CT_CKPX_FLATTEN",
                                 [&] {
                                   if (DB_CT_CKPX_FLATTEN(ct) != ct) return false;
                                   // Index 2 is Qa, after N and C. Its choice CQb turns into one
                                   // choice for each of F and Cl, and N stays, which makes 3
                                   // parts.
                                   const MarkushDef *def = ct->atoms[2].markushDef;
                                   return def != nullptr && def->markushClass == MarkushClassList &&
                                          def->partCount == 3;
                                 },
                                 [&] {
                                   ct = DB_IMPORT_KPX("NCQa(Cl){Qa:CQb<V=1,1>,N<V=1,1>}{Qb:F,Cl}");
                                   DB_CT_UTL_CLASSIFY_MARKUSHES(ct);
                                 },
                                 drop, inputs};
  // A run can count as converted although its printing failed, and then the error of the printing
  // is still set.
  flatten.mayKeepError = true;
  kpxtest::sweepAllocationFailures(flatten);
  const std::string printed = testing::internal::GetCapturedStdout();
  // GoogleTest writes its failure reports to stdout as well, where the capture above would swallow
  // them. Looking for the word in the captured text brings them back into view.
  EXPECT_EQ(printed.find("Failure"), std::string::npos) << printed;
}

using CctGenAllocSweep = CctGenTest;

TEST_F(CctGenAllocSweep, GenerationFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  kpxtest::sweepAllocationFailures({"DB_CT_CCT_CONVERT_RTOV", [] {
                                      char *text = DB_CT_CCT_CONVERT_RTOV("NCC(=O)R1<N=a>", 1, 1, 5);
                                      UTL_DMEM_FREE(text, __FILE__, __LINE__);
                                      return text != nullptr;
                                    }});
  kpxtest::sweepAllocationFailures({"DB_CT_CCT_FIX_KPX", [] {
                                      char *text = DB_CT_CCT_FIX_KPX("CC<a=b;c=>", 1);
                                      UTL_DMEM_FREE(text, __FILE__, __LINE__);
                                      return text != nullptr;
                                    }});
  kpxtest::sweepAllocationFailures({"DB_CT_CCT_IMPORT_KPX", [] {
                                      CtTable *ct = DB_CT_CCT_IMPORT_KPX("CCA1<MW=2>");
                                      DB_CT_DELETE_CT(ct);
                                      return ct != nullptr;
                                    }});
  // The generator gets only the base path and finds this file by adding the site name: lib becomes
  // lib.X1. The second member has a CORE_NAME and a site of its own, for which sub.X1 is written.
  write("lib.X1", "#@MARKUSH_NAME amines\nNR1\nR1CC<CORE_NAME=\"sub\"> 2,X1\n");
  write("sub.X1", "C[s=N](F)(R1)Cl\nO(R1)R2\n");
  const std::string base = dir_ + "/lib";
  CtTable *core = nullptr;
  capture();  // the ambiguous member is reported at every run
  kpxtest::sweepAllocationFailures({"DB_CT_CCT_GENERATE_CCT",
                                    [&] {
                                      CtTable *ct = DB_CT_CCT_GENERATE_CCT(base.c_str(), core, "lib");
                                      // The result is a CT of its own, apart from the core, so
                                      // both have to be deleted.
                                      DB_CT_DELETE_CT(ct);
                                      DB_CT_UTL_FREE_CIP();  // process-lived, made on first use
                                      return ct != nullptr;
                                    },
                                    [&] { core = DB_IMPORT_KPX("FC(Br)Cl<XR=\"3,X1\">"); },
                                    [&] { DB_CT_DELETE_CT(core); }});
  captured();
  const std::string amines = write("amines", "NR1\nOR1\n"), acids = write("acids", "C(=O)R1\n");
  const char *files[2] = {amines.c_str(), acids.c_str()};
  const int keep[2] = {0, 1};
  // The second file has a null selection, so the sweep covers a file with a selection and one
  // without.
  const int *selections[2] = {keep, nullptr};
  const char *names[1] = {"TITLE"}, *values[1] = {"lib"};
  DB_CT_CCT_GEN_KEEP_STATE(1);
  // The member files go to a temp folder of the test's own, which every run
  // must leave empty, however it failed.
  const std::string tmp = dir_ + "/tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  const char *saved = getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer from getenv. After that, saved
  // only tells whether the variable was set at all.
  const std::string previous = saved != nullptr ? saved : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  capture();
  kpxtest::sweepAllocationFailures({"DB_CT_CCT_GEN_CKPX|DB_CT_CCT_GET_PRODUCT_KPX", [&] {
                                      // The sites are given by 1-based atom number: 1 is the Br
                                      // and 4 the Cl at the ends of the core.
                                      char *text = DB_CT_CCT_GEN_CKPX("BrCCCl", "1,X1;4,X2", 2, files, selections, 0, 1,
                                                                      names, values, 0);
                                      UTL_DMEM_FREE(text, __FILE__, __LINE__);
                                      DB_CT_CCT_GEN_KEEP_STATE(1);
                                      return text != nullptr;
                                    }});
  captured();
  // A variable that was unset before is removed again, since an empty TMPDIR is not the same as
  // none.
  if (saved != nullptr) setenv("TMPDIR", previous.c_str(), 1);
  else unsetenv("TMPDIR");
  std::vector<std::string> left;
  if (DIR *d = opendir(tmp.c_str())) {
    while (dirent *entry = readdir(d))
      if (entry->d_name[0] != '.') left.push_back(entry->d_name);
    closedir(d);
  }
  // The leftovers are removed before they are reported. The fixture's teardown only unlinks plain
  // files, so a remaining subfolder would keep it from removing the test's folder.
  for (const std::string &name : left) unlink((tmp + "/" + name).c_str());
  rmdir(tmp.c_str());
  EXPECT_EQ(left, std::vector<std::string>()) << "member files left in the temp folder";
  // GenerateCombChoice is given no member files. It depends on the state kept from a generation
  // that succeeded, so this call has to come after the failing runs and before the state is
  // released.
  char *text = DB_CT_CCT_GEN_CKPX("BrCCCl", "1,X1;4,X2", 2, files, nullptr, 0, 0, nullptr, nullptr, 0);
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  CtTable *reagentCore = nullptr;
  const int choices[2] = {1, -1};
  kpxtest::sweepAllocationFailures({"GenerateCombChoice",
                                    [&] {
                                      CtTable *ct = GenerateCombChoice(reagentCore, 2, choices);
                                      DB_CT_DELETE_CT(ct);
                                      return ct != nullptr;
                                    },
                                    [&] { reagentCore = DB_IMPORT_KPX("BrCCCl"); },
                                    [&] { DB_CT_DELETE_CT(reagentCore); }});
  // Releases the kept state, which must last until the sweep above is through.
  DB_CT_CCT_GEN_KEEP_STATE(0);
}

}  // namespace
