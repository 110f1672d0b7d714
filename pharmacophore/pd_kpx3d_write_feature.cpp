// The KPX3D feature statement writer and DB_PD_KPX3D_GENERATE_FEATURE.
#include <ctype.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "kpxchem/notation.h"
#include "pd_kpx3d_gen_internal.h"

namespace {

// Turns one feature into a KPX3D statement: keyword and name, structure, feature list, geometry,
// target and the optional items, closed by "]". The pieces are appended in that order through
// dbPdKpx3dGenerateCat and its relatives, and the first one that returns 0 ends the chain. Writing
// the structure also yields its atom order, which later references are written with, so the
// structure has to come first. DB_PD_KPX3D_GENERATE_FEATURE surrounds this with kpx3dGenStart and
// either kpx3dGenTake or, after a failure, kpx3dGenDiscard. The query is read from the same state
// object that the parser uses.
const char *const kKeywords[] = {nullptr, "centroid[", "extension[",      "tetrahedral[", "normal[",
                                 "line[", "plane[",    "center_of_mass[", "or[",          "fragment["};

PdPharmacophore *currentQuery() { return kpx3dState().query; }

// The parser finds the members that RULES lists by "<or name>_<identifier>".
const char *memberSuffix(const PdFeature &orFeature, const PdFeature &member) {
  // For an OR feature SITE, the member "site_donor" gives "donor". "SITE_" has nothing after the
  // underscore and "SITE_1" does not go on with a letter, so both give null, as does a member
  // without a name. The result points into member.name and is not to be freed.
  size_t n = strlen(orFeature.name);
  if (member.name == nullptr || strlen(member.name) <= n + 1 ||
      UTL_STR_NCMP_NOCASE(member.name, orFeature.name, n) != 0 || member.name[n] != '_' ||
      !isalpha(static_cast<unsigned char>(member.name[n + 1])))
    return nullptr;
  return member.name + n + 1;
}

// RULES: the members with a rank, by rank. Ranks belong to the member
// features, so they are written only for an OR feature whose members RULES
// can all name, and unless every member has the rank 1 the parser gives.
int writeRules(const PdFeature &f) {
  static const char kFunction[] = "dbPdKpx3dGenerateRules";
  PdPharmacophore *query = currentQuery();
  std::vector<std::pair<int, const char *>> ranked;
  bool allFirst = true;
  // -1: every member can be named and the ranks follow.
  const int ranks = utlGuardAlloc(kFunction, 0, [&] {
    for (int i = 0; i < f.itemCount; ++i) {
      const PdFeature *member =
          f.items[i].kind == PdRefFeature ? pdRecordAt(query, &PdPharmacophore::features, f.items[i].id) : nullptr;
      if (member == nullptr) continue;
      const char *suffix = memberSuffix(f, *member);
      // A single member that cannot be named drops the whole list, but 1 is returned because
      // leaving RULES out is not a failure; 0 comes only from the guard.
      if (suffix == nullptr) return 1;
      allFirst = allFirst && member->rank == 1;
      if (member->rank > 0) ranked.emplace_back(member->rank, suffix);
    }
    return -1;
  });
  if (ranks >= 0) return ranks;
  if (allFirst || ranked.empty()) return 1;
  // A stable sort keeps members of equal rank in list order. Ranks of 2 for A, 1 for B and 0 for C
  // give ";rules=B,A".
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  for (size_t k = 0; k < ranked.size(); ++k)
    if (!dbPdKpx3dGenerateCat(k == 0 ? ";rules=" : ",") || !dbPdKpx3dGenerateCat(ranked[k].second)) return 0;
  return 1;
}

// SEGMENT_SIZE, SEGMENT_RULES (the members with a segment size) and
// SEGMENT_EXCLUDE_KPX of an OR feature.
int writeSegments(const PdFeature &f) {
  static const char kFunction[] = "dbPdKpx3dGenerateSegments";
  PdPharmacophore *query = currentQuery();
  if (!dbPdKpx3dGenerateCat(";segment_size=") || !dbPdKpx3dGenerateInt(f.segmentSize)) return 0;
  int listed = 0;
  for (int i = 0; i < f.itemCount; ++i) {
    if (f.items[i].kind != PdRefFeature) continue;
    const PdFeature *member = pdRecordAt(query, &PdPharmacophore::features, f.items[i].id);
    if (member == nullptr || member->segmentSize == 0) continue;
    const char *suffix = memberSuffix(f, *member);
    // Unlike in writeRules, a member that cannot be named is an error here, since leaving it out
    // would lose its segment size.
    if (suffix == nullptr) {
      kpx3dGenRaise("OR member name does not extend the OR feature name", kFunction);
      return 0;
    }
    if (!dbPdKpx3dGenerateCat(listed++ == 0 ? ";segment_rules=" : ",") || !dbPdKpx3dGenerateCat(suffix)) return 0;
  }
  if (listed == 0) {
    kpx3dGenRaise("OR feature segment without members", kFunction);
    return 0;
  }
  if (f.sharedCt == nullptr || f.sharedCt->ct == nullptr) return 1;
  char *kpx = DB_CT_KPX_GENERATE(f.sharedCt->ct);
  if (kpx == nullptr) {
    if (!UTL_ERROR_IS_SET()) return 1;  // an empty structure writes nothing
    UTL_ERROR_ADD_TRACE(kFunction);
    return 0;
  }
  int ok = dbPdKpx3dGenerateCatAll({";segment_exclude_kpx=", kpx});
  // Freeing runs with the error state set aside, so an error from a failed write is still there
  // afterwards.
  UTL_ERROR_PUSH();
  PD_FREE(kpx);
  UTL_ERROR_POP();
  return ok;
}

// A "+" in an OR feature's list marks the member after it as grouped.
bool groupedMember(const PdFeature &f, int i) {
  if (f.type != PdFeatureOr || f.items[i].kind != PdRefFeature) return false;
  const PdFeature *member = pdRecordAt(currentQuery(), &PdPharmacophore::features, f.items[i].id);
  return member != nullptr && member->grouped;
}

int writeStructure(const PdFeature &f, int structureMark, int **orderSlot) {
  PdPharmacophore *query = currentQuery();
  if (f.ctIndex == -1 || structureMark == kKpx3dStructureDefault) return 1;
  // A mark of 0 or more is the index of the feature that writes this structure, so only a
  // reference is put out. The order slot is not touched on this path: the caller must pass in the
  // order belonging to that structure for the atom references that follow.
  if (structureMark >= 0) {
    PdItemRef writer = {PdRefFeature, structureMark};
    return dbPdKpx3dGenerateCat(";kpxref=") && dbPdKpx3dGenerateFeatureRef(writer, -1, nullptr);
  }
  CtTable *const *ct = pdRecordAt(query, &PdPharmacophore::structures, f.ctIndex);
  // An empty structure is skipped before ";kpx=" goes out, because kpx3dGenWriteStructure fails
  // when no text comes back.
  if (ct == nullptr || DB_CT_CT_GET_ATOM_COUNT(*ct) == 0) return 1;
  return dbPdKpx3dGenerateCat(";kpx=") && kpx3dGenWriteStructure(*ct, orderSlot);
}

int writeTypeItems(const PdFeature &f, const int *order) {
  if (f.geometry == nullptr) return 1;
  switch (f.type) {
    case PdFeatureExtension: {
      const PdExtensionGeometry &g = f.geometry->extension;
      return dbPdKpx3dGenerateCat(";distance=") && dbPdKpx3dGenerateDbl(g.distance) &&
             dbPdKpx3dGenerateCat(";angle=") && dbPdKpx3dGenerateDbl(g.angle) && dbPdKpx3dGenerateCat(";dihedral=") &&
             dbPdKpx3dGenerateDbl(g.dihedral);
    }
    case PdFeatureTetrahedral:
      return dbPdKpx3dGenerateCat(";distance=") && dbPdKpx3dGenerateDbl(f.geometry->tetrahedral.distance);
    case PdFeatureNormal: {
      const PdNormalGeometry &g = f.geometry->normal;
      if (!dbPdKpx3dGenerateCat(";distance=") || !dbPdKpx3dGenerateDbl(g.distance) ||
          !dbPdKpx3dGenerateCatAll({";handedness=", g.handedness > 0 ? "RIGHT" : "LEFT"}))
        return 0;
      if (g.passThrough.kind == 0) return 1;
      return dbPdKpx3dGenerateCat(";pass_through=") && dbPdKpx3dGenerateFeatureRef(g.passThrough, f.ctIndex, order);
    }
    default: return 1;
  }
}

int writeTarget(const PdFeature &f) {
  if (!f.hasTarget) return 1;
  if (!dbPdKpx3dGenerateCat(";target=")) return 0;
  if (f.featureClass == PdClassPoint) return dbPdKpx3dGenerateVector(f.targetPoint);
  if (f.featureClass != PdClassLine && f.featureClass != PdClassPlane) return 1;
  static const double kNone[3] = {0, 0, 0};
  // A line or plane target has two triples, point and vector; a null vector is written as zeros so
  // that the second one is still there.
  return dbPdKpx3dGenerateVector(f.targetPoint) && dbPdKpx3dGenerateCat(",") &&
         dbPdKpx3dGenerateVector(f.targetVector != nullptr ? f.targetVector : kNone);
}

}  // namespace

bool kpx3dGenWriteStructure(CtTable *structure, int **order) {
  static const char kFunction[] = "kpx3dGenWriteStructure";
  int *writerOrder = nullptr;
  char *kpx = DB_CT_KPX_GENERATE_W_ORDER(structure, &writerOrder);
  if (kpx == nullptr) {
    // The null result may come without an error; one is raised so that the false returned here has
    // an error behind it.
    if (!UTL_ERROR_IS_SET()) kpx3dGenRaise("Structure cannot be written", kFunction);
    return false;
  }
  int atoms = DB_CT_CT_GET_ATOM_COUNT(structure);
  // At least one int is requested, so a structure without atoms does not depend on what a
  // zero-sized allocation returns.
  int *copy = static_cast<int *>(PD_ALLOC(sizeof(int) * static_cast<size_t>(atoms > 0 ? atoms : 1)));
  bool ok = copy != nullptr;
  if (ok) {
    memcpy(copy, writerOrder, sizeof(int) * static_cast<size_t>(atoms));
    UTL_ERROR_PUSH();
    // The old order is freed only once the copy exists, so a failed allocation leaves the caller's
    // array intact. The caller owns the new one.
    PD_FREE(*order);
    UTL_ERROR_POP();
    *order = copy;
    ok = dbPdKpx3dGenerateCat(kpx) != 0;
  }
  UTL_ERROR_PUSH();
  PD_FREE(kpx);
  UTL_ERROR_POP();
  return ok;
}

int dbPdKpx3dGenerateFeature(const PdFeature &f, int structureMark, int **orderSlot, int quoteComments) {
  static const char kFunction[] = "dbPdKpx3dGenerateFeature";
  if (f.name == nullptr) {
    kpx3dGenRaise("Feature without name", kFunction);
    return 0;
  }
  // The keyword brings its own "["; type 0 has a null entry in the table, so the lower bound keeps
  // it out.
  const char *keyword =
      f.type > 0 && f.type < static_cast<int>(sizeof kKeywords / sizeof *kKeywords) ? kKeywords[f.type] : "";
  if (!dbPdKpx3dGenerateCatAll({keyword, "name=", f.name})) return 0;
  if (!writeStructure(f, structureMark, orderSlot)) return 0;
  // Three OR members of which the last is grouped give ";features=a,b+c".
  for (int i = 0; i < f.itemCount; ++i)
    if (!dbPdKpx3dGenerateCat(i == 0                ? ";features="
                              : groupedMember(f, i) ? "+"
                                                    : ",") ||
        !dbPdKpx3dGenerateFeatureRef(f.items[i], f.ctIndex, *orderSlot))
      return 0;
  if (!writeTypeItems(f, *orderSlot) || !writeTarget(f)) return 0;
  if (f.screenDef != nullptr && !dbPdKpx3dGenerateCatAll({";screen=", f.screenDef})) return 0;
  if (f.connection != 0 && (!dbPdKpx3dGenerateCat(";connection=") ||
                            !dbPdKpx3dGenerateFeatureRef({PdRefFeature, f.connection}, -1, nullptr)))
    return 0;
  if (f.type == PdFeatureOr && !writeRules(f)) return 0;
  if (f.type == PdFeatureOr && f.segmentSize != 0 && !writeSegments(f)) return 0;
  // -1.0 stands for no weight, so a weight of 0 is still written.
  if (f.tervaWeight != -1.0 && (!dbPdKpx3dGenerateCat(";terva_weight=") || !dbPdKpx3dGenerateDbl(f.tervaWeight)))
    return 0;
  if (f.colour != nullptr && (!dbPdKpx3dGenerateCat(";color=") || !dbPdKpx3dGenerateString(f.colour))) return 0;
  if (f.comment != nullptr) {
    if (!dbPdKpx3dGenerateCat(";comment=")) return 0;
    if (!(quoteComments ? dbPdKpx3dGenerateQuoted(f.comment) : dbPdKpx3dGenerateCat(f.comment))) return 0;
  }
  return dbPdKpx3dGenerateCat("]\n");
}

extern "C" KPX_API char *DB_PD_KPX3D_GENERATE_FEATURE(PdPharmacophore *query, int feature, int quoteComments) {
  static const char kFunction[] = "DB_PD_KPX3D_GENERATE_FEATURE";
  // An error left by earlier work has to be refused here, because the writers use UTL_ERROR_IS_SET
  // to tell an empty structure from a failed one.
  if (UTL_ERROR_IS_SET()) {
    kpx3dGenRefusePending(kFunction);
    return nullptr;
  }
  const PdFeature *f = pdRecordAt(query, &PdPharmacophore::features, feature);
  if (f == nullptr) {
    pdRaise(kPdInvalidId, kFunction);
    return nullptr;
  }
  int *order = nullptr;
  bool ok = kpx3dGenStart(query) && dbPdKpx3dGenerateFeature(*f, kKpx3dStructureUnwritten, &order, quoteComments);
  // The order served only the references inside this statement, so it is freed on success and
  // failure alike.
  UTL_ERROR_PUSH();
  PD_FREE(order);
  UTL_ERROR_POP();
  if (!ok) {
    kpx3dGenDiscard();
    UTL_ERROR_ADD_TRACE(kFunction);
    return nullptr;
  }
  return kpx3dGenTake();
}
