// Constructors, setters and spatial-bond paths with the 1st, 2nd, 3rd ...
// allocation failing (support/alloc_sweep.h): each fails with the query as
// it was, and nothing leaks.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#define KPX_DEFINE_FAILING_NEW  // this program's one definition
#include "support/failing_new.h"

#include "kpxchem.h"
#include "support/alloc_sweep.h"
#include "support/heap_checked_test.h"

namespace {

// Checks that pharmacophore calls short of memory fail without changing the query or leaking.
// fullQuery builds a query with records of each kind, describe turns its state into one string,
// and the fixture's sweep joins them: each run gets a fresh query, makes one call with an
// allocation failing, has the description compared and destroys the query. The tests then only
// supply the call and, where needed, a further prepare step. A field that describe leaves out is
// not compared, so a new setter case may need a new entry there.
std::string text(const char *s) { return s != nullptr ? s : "-"; }

template <class Array>
std::string arrayShape(const Array &a) {
  // An array with 5 records and room for 8 reads "5/8 ", or "5/8f " with a free slot. With the
  // capacity included, a call that grew the array and then failed shows up even if the count is as
  // before.
  return std::to_string(a.count) + "/" + std::to_string(a.capacity) + (a.hasFreeSlot ? "f " : " ");
}

// What a failed call must leave unchanged.
std::string describe(const PdPharmacophore *q) {
  std::string d = text(q->name) + text(q->auxText) + std::to_string(q->binBoundCount) + " ";
  d += arrayShape(q->structures) + arrayShape(q->features) + arrayShape(q->constraints) +
       arrayShape(q->spatialConstraints) + arrayShape(q->volumeConstraints) + arrayShape(q->macroRefs) +
       arrayShape(q->macros) + arrayShape(q->directives);
  for (int i = 0; i < q->features.count; ++i) {
    const PdFeature &f = q->features.records[i];
    // The target vector is recorded only as present or not, and the items only by count and
    // capacity; their values are not part of the comparison.
    d += text(f.name) + text(f.comment) + std::to_string(f.itemCount) + "/" + std::to_string(f.itemCapacity) +
         (f.targetVector ? "v" : "") + std::to_string(f.hasTarget) + " ";
  }
  for (int i = 0; i < q->constraints.count; ++i) d += text(q->constraints.records[i].name);
  for (int i = 0; i < q->spatialConstraints.count; ++i) d += text(q->spatialConstraints.records[i].name);
  for (int i = 0; i < q->volumeConstraints.count; ++i) {
    const PdVolumeConstraint &v = q->volumeConstraints.records[i];
    // The lists of a volume constraint are described by their lengths, so a list set halfway shows
    // as a changed count.
    d += text(v.name) + text(v.surfaceFile) + std::to_string(v.coordinateCount) + std::to_string(v.radiusCount) +
         std::to_string(v.elementCount) + std::to_string(v.includeFlag) + " ";
  }
  for (int i = 0; i < q->macros.count; ++i) {
    const PdMacro &m = q->macros.records[i];
    d += text(m.name) + text(m.body) + std::to_string(m.paramCount) + "/" + std::to_string(m.paramCapacity) + " ";
  }
  for (int i = 0; i < q->macroRefs.count; ++i) {
    const PdMacroRef &r = q->macroRefs.records[i];
    d += text(r.macroName) + std::to_string(r.paramCount) + "/" + std::to_string(r.paramCapacity);
    // The values are listed too, since giving an existing parameter a new value would leave both
    // count and capacity the same.
    for (int p = 0; p < r.paramCount; ++p) d += text(r.paramValues[p]);
    d += " ";
  }
  for (int i = 0; i < q->directives.count; ++i) d += std::to_string(q->directives.records[i].itemCount);
  int bonds = 0;
  // The bonds form a linked list, so they are counted by walking it.
  for (const PdSpatialBond *b = q->spatialBonds; b != nullptr; b = b->next) ++bonds;
  return d + " bonds " + std::to_string(bonds);
}

// Five records of every kind, so that each constructor grows its array, and
// a few owned parts to replace.
PdPharmacophore *fullQuery() {
  // The caller owns the result and must destroy it. The setters below use i as the record index,
  // which relies on a new query giving out slots 0 to 4 in order.
  PdPharmacophore *q = DB_PD_CREATE_PHARMACOPHORE();
  for (int i = 0; i < 5; ++i) {
    std::string name = "n" + std::to_string(i);
    DB_PD_CREATE_CT(q, DB_IMPORT_KPX("CO"), nullptr);
    DB_PD_CREATE_FEATURE(q, PdFeatureCentroid, nullptr);
    DB_PD_SET_FEATURE_ATTR(q, i, PdFeatAttrName, name.c_str());
    DB_PD_CREATE_CONSTRAINT(q, PdConstraintDistance, nullptr);
    DB_PD_CREATE_SPATIAL_CONSTRAINT(q, PdSpatialPoint, nullptr);
    // Spatial constraint i holds feature i, so all five features are held; ChecksFailCleanly
    // undoes this where it needs free ones.
    PdItemRef held = {PdRefFeature, i};
    DB_PD_SET_SPATIAL_ATTR(q, i, PdSpAttrItem, &held);
    DB_PD_CREATE_VOLUME_CONSTRAINT(q, PdVolumeExclusion, nullptr);
    DB_PD_CREATE_MACRO(q, name.c_str(), nullptr);
    DB_PD_CREATE_MACRO_REF(q, name.c_str(), nullptr);
    // Directives 0 to 3 are partial matches and directive 4 is a dependency, the one whose
    // independent item the setter test sets.
    DB_PD_CREATE_DIRECTIVE(q, i == 4 ? PdDirectiveDependency : PdDirectivePartialMatch, nullptr);
  }
  const char *params[] = {"a", "b", "c", "d", "e"};
  // Macro 0 and macro reference 0 get five parameters each, so that the "f" of the setter test is
  // a sixth and not a replacement.
  for (const char *p : params) {
    DB_PD_SET_MACRO_ATTR(q, 0, PdMacroAttrParams, p, "1");
    DB_PD_SET_MACRO_REF_ATTR(q, 0, PdMacroRefAttrParams, p, "1");
  }
  DB_PD_SET_FEATURE_ATTR(q, 0, PdFeatAttrComment, "old");
  // Gives the setter test an old string to replace: when storing "new.surf" fails, describe must
  // still show "old.surf".
  DB_PD_SET_VOLUME_ATTR(q, 0, PdVolAttrSurfaceFile, "old.surf");
  return q;
}

class PdAllocSweep : public HeapCheckedTest {
 protected:
  void SetUp() override {
    // Building and destroying one full query loads whatever the reader keeps for the process
    // before the base SetUp starts its heap check. Being static, it runs once for all tests of the
    // fixture.
    static bool warm = [] {  // the reader's process-lived state
      PdPharmacophore *q = fullQuery();
      return DB_PD_DESTROY_PHARMACOPHORE(q) == 1;
    }();
    ASSERT_TRUE(warm);
    UTL_ERROR_CLEAR();
    HeapCheckedTest::SetUp();
  }

  // Sweeps one call on a fresh full query.
  // prepare runs on the query outside the countdown.
  void sweep(const char *call, std::function<bool(PdPharmacophore *)> run,
             std::function<void(PdPharmacophore *)> prepare = {}) {
    SCOPED_TRACE(call);
    // The lambdas below share this variable by reference: the prepare step fills it, the run and
    // the description read it, and the last step destroys the query. Each run therefore works on
    // its own query, whether the one before succeeded or failed.
    PdPharmacophore *q = nullptr;
    kpxtest::sweepAllocationFailures({call, [&] { return run(q); },
                                      [&] {
                                        q = fullQuery();
                                        // Calling an empty std::function would throw, so the
                                        // default is tested for first.
                                        if (prepare) prepare(q);
                                      },
                                      [&] { EXPECT_EQ(DB_PD_DESTROY_PHARMACOPHORE(q), 1); },
                                      [&] { return describe(q); }});
  }
};

TEST_F(PdAllocSweep, ConstructorsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // Needs no prepare step: the run makes the query and destroys it itself, and a null query stops
  // the test before the destroy.
  kpxtest::sweepAllocationFailures({"DB_PD_CREATE_PHARMACOPHORE", [] {
                                      PdPharmacophore *q = DB_PD_CREATE_PHARMACOPHORE();
                                      return q != nullptr && DB_PD_DESTROY_PHARMACOPHORE(q) == 1;
                                    }});
  CtTable *ct = nullptr;
  PdPharmacophore *q = nullptr;
  kpxtest::sweepAllocationFailures({"DB_PD_CREATE_CT",
                                    [&] {
                                      if (!DB_PD_CREATE_CT(q, ct, nullptr)) return false;
                                      // Ownership moves only on success. After a failure ct still
                                      // belongs to the test and the release step deletes it; left
                                      // set after a success, it would be deleted there and again
                                      // with the query.
                                      ct = nullptr;  // the query owns it now
                                      return true;
                                    },
                                    [&] {
                                      q = fullQuery();
                                      ct = DB_IMPORT_KPX("CN");
                                    },
                                    [&] {
                                      DB_CT_DELETE_CT(ct);
                                      DB_PD_DESTROY_PHARMACOPHORE(q);
                                    },
                                    [&] { return describe(q); }});
  sweep("DB_PD_CREATE_FEATURE", [](PdPharmacophore *q) { return DB_PD_CREATE_FEATURE(q, PdFeatureNormal, nullptr); });
  sweep("DB_PD_CREATE_CONSTRAINT", [](PdPharmacophore *q) { return DB_PD_CREATE_CONSTRAINT(q, 6, nullptr); });
  sweep("DB_PD_CREATE_SPATIAL_CONSTRAINT",
        [](PdPharmacophore *q) { return DB_PD_CREATE_SPATIAL_CONSTRAINT(q, PdSpatialCap, nullptr); });
  sweep("DB_PD_CREATE_VOLUME_CONSTRAINT",
        [](PdPharmacophore *q) { return DB_PD_CREATE_VOLUME_CONSTRAINT(q, PdVolumeSurface, nullptr); });
  // "NEW" differs from n0 to n4, the names fullQuery gives to its macros and references.
  sweep("DB_PD_CREATE_MACRO", [](PdPharmacophore *q) { return DB_PD_CREATE_MACRO(q, "NEW", nullptr); });
  sweep("DB_PD_CREATE_MACRO_REF", [](PdPharmacophore *q) { return DB_PD_CREATE_MACRO_REF(q, "NEW", nullptr); });
  sweep("DB_PD_CREATE_DIRECTIVE", [](PdPharmacophore *q) { return DB_PD_CREATE_DIRECTIVE(q, 1, nullptr); });
}

TEST_F(PdAllocSweep, SettersFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // These arrays are static so that the lambdas below can use them without capturing anything.
  static const PdItemRef items[] = {{PdRefAtom, 1}, {PdRefAtom, 2}, {PdRefAtom, 3}};
  // Serves several cases: two points of three coordinates, two radii (1 and 2), or six bin bounds
  // in rising order.
  static const double xyz[] = {1, 2, 3, 4, 5, 6};
  static const int list[] = {6, 7, 8};
  struct Case {
    const char *call;
    std::function<bool(PdPharmacophore *)> run;
  } cases[] = {
      {"DB_PD_SET_FEATURE_ATTR", [](PdPharmacophore *q) { return DB_PD_SET_FEATURE_ATTR(q, 1, 3, "renamed"); }},
      {"DB_PD_SET_FEATURE_ATTR", [](PdPharmacophore *q) { return DB_PD_SET_FEATURE_ATTR(q, 0, 17, "new"); }},
      {"DB_PD_SET_FEATURE_ATTR", [](PdPharmacophore *q) { return DB_PD_SET_FEATURE_ATTR(q, 0, 6, items, 3); }},
      {"DB_PD_SET_FEATURE_ATTR", [](PdPharmacophore *q) { return DB_PD_SET_FEATURE_ATTR(q, 0, 14, xyz); }},
      {"DB_PD_SET_CONSTRAINT_ATTR", [](PdPharmacophore *q) { return DB_PD_SET_CONSTRAINT_ATTR(q, 2, 1, "D"); }},
      {"DB_PD_SET_SPATIAL_CONSTRAINT_ATTR", [](PdPharmacophore *q) { return DB_PD_SET_SPATIAL_ATTR(q, 2, 1, "S"); }},
      {"DB_PD_SET_VOLUME_CONSTRAINT_ATTR", [](PdPharmacophore *q) { return DB_PD_SET_VOLUME_ATTR(q, 1, 1, "V"); }},
      {"DB_PD_SET_VOLUME_CONSTRAINT_ATTR",
       [](PdPharmacophore *q) { return DB_PD_SET_VOLUME_ATTR(q, 0, PdVolAttrCoordinates, xyz, 2); }},
      {"DB_PD_SET_VOLUME_CONSTRAINT_ATTR",
       [](PdPharmacophore *q) { return DB_PD_SET_VOLUME_ATTR(q, 0, PdVolAttrRadii, xyz, 2); }},
      {"DB_PD_SET_VOLUME_CONSTRAINT_ATTR",
       [](PdPharmacophore *q) { return DB_PD_SET_VOLUME_ATTR(q, 0, PdVolAttrIgnoreList, list, 3); }},
      {"DB_PD_SET_VOLUME_CONSTRAINT_ATTR",
       [](PdPharmacophore *q) { return DB_PD_SET_VOLUME_ATTR(q, 0, PdVolAttrSurfaceFile, "new.surf"); }},
      {"DB_PD_SET_MACRO_ATTR",
       [](PdPharmacophore *q) { return DB_PD_SET_MACRO_ATTR(q, 0, PdMacroAttrParams, "f", "2"); }},
      {"DB_PD_SET_MACRO_ATTR", [](PdPharmacophore *q) { return DB_PD_SET_MACRO_ATTR(q, 1, PdMacroAttrBody, "b"); }},
      {"DB_PD_SET_MACRO_REF_ATTR",
       [](PdPharmacophore *q) { return DB_PD_SET_MACRO_REF_ATTR(q, 0, PdMacroRefAttrParams, "f", "2"); }},
      {"DB_PD_SET_MACRO_REF_ATTR",
       [](PdPharmacophore *q) { return DB_PD_SET_MACRO_REF_ATTR(q, 0, PdMacroRefAttrParams, "A", "2"); }},
      {"DB_PD_SET_DIRECTIVE_ATTR",
       [](PdPharmacophore *q) { return DB_PD_SET_DIRECTIVE_ATTR(q, 0, PdDirAttrItems, list, 3); }},
      {"DB_PD_SET_DIRECTIVE_ATTR",
       [](PdPharmacophore *q) { return DB_PD_SET_DIRECTIVE_ATTR(q, 4, PdDirAttrIndependent, 1); }},
      {"DB_PD_SET_PHARMACOPHORE_ATTR", [](PdPharmacophore *q) { return DB_PD_SET_PHARMACOPHORE_ATTR(q, 0, "Q"); }},
      {"DB_PD_SET_PHARMACOPHORE_ATTR", [](PdPharmacophore *q) { return DB_PD_SET_PHARMACOPHORE_ATTR(q, 11, "A"); }},
      {"DB_PD_SET_PHARMACOPHORE_ATTR",
       [](PdPharmacophore *q) { return DB_PD_SET_PHARMACOPHORE_ATTR(q, PdQueryAttrBinBounds, xyz, 6); }},
  };
  // Each case is swept on full queries of its own, so the cases do not build on one another and
  // their order does not matter.
  for (const Case &c : cases) sweep(c.call, [&c](PdPharmacophore *q) { return c.run(q) == 1; });
}

TEST_F(PdAllocSweep, BondPathsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  sweep("DB_PD_SET_BOND_PATH", [](PdPharmacophore *q) {
    // Declared inside the run, so every run passes the same three numbers even if the call writes
    // to the array.
    int path[] = {0, 3, 4};
    // Success is 0 here, unlike the constructors and setters above, where it is 1.
    return DB_PD_SET_BOND_PATH(q, path, 3, 1, 5) == 0;
  });
}

}  // namespace

namespace {

TEST_F(PdAllocSweep, ChecksFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  sweep("DB_PD_CHECK", [](PdPharmacophore *q) {
    int ok = 0;
    const char *message = nullptr;
    // Both are needed: the call must have worked, and it must have found the full query in order.
    return DB_PD_CHECK(q, &ok, &message) == 1 && ok == 1;
  });
  // Features held by no spatial constraint: every two of them pair.
  auto unhold = [](PdPharmacophore *q) {
    // Turning each held item into an atom reference frees the five features, which gives 5 * 4 / 2
    // = 10 pairs for the check to go through.
    for (int i = 0; i < q->spatialConstraints.count; ++i) q->spatialConstraints.records[i].item.kind = PdRefAtom;
  };
  // A return of 0 is not taken as success by itself; the run also wants no error pending, so that
  // a shortage is not mistaken for a finished check.
  sweep(
      "DB_PD_CHECK_CONSTRAINTS",
      [](PdPharmacophore *q) { return DB_PD_CHECK_CONSTRAINTS(q) == 0 && !UTL_ERROR_IS_SET(); }, unhold);
  // The call takes a text and no query, so the run ignores its parameter. The prepare step does
  // the constraint check first, outside the countdown, so only the fixing is swept.
  sweep(
      "DB_PD_FIX_CONSTRAINTS",
      [](PdPharmacophore *) {
        return DB_PD_FIX_CONSTRAINTS("a longer text than fits in a short string, so that it is allocated") != nullptr;
      },
      [&](PdPharmacophore *q) {
        // Has to come before the check, which would otherwise see the features still held.
        unhold(q);
        DB_PD_CHECK_CONSTRAINTS(q);
      });
  sweep("DB_PD_RESET_CT", [](PdPharmacophore *q) {
    // Starts at 0, so a call that returns 1 without setting done counts as failed.
    int done = 0;
    return DB_PD_RESET_CT(q, 2, 1, &done) == 1 && done == 1;
  });
}

}  // namespace
