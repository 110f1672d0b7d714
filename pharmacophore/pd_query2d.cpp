// The 2D query of a pharmacophore: OR members left out, the structures
// copied without 3D coordinates and merged.
#include <stdio.h>

#include <new>
#include <string>
#include <vector>

#include "pd_internal.h"
#include "rarozoduz_cxx.h"

namespace {

int gFeatureNamesOn = 0;

void traceStep(const char *format, int step) {
  char text[64];
  snprintf(text, sizeof text, format, step);
  UTL_ERROR_ADD_TRACE(text);
}

// Leaves out the members of OR feature f and marks their structures used;
// 0, or the failing step.
int markOutOrMembers(PdPharmacophore *query, int f, std::vector<char> &leftOut, std::vector<char> &used) {
  int count = DB_PD_GET_FEATURE_FEAT_COUNT(query, f);
  if (count < 0) return 10;
  PdItemRef *items = DB_PD_GET_FEATURE_FEATS(query, f);
  if (count == 0 || items == nullptr) return 20;
  for (int i = 0; i < count; ++i) {
    if (items[i].kind != PdRefFeature) continue;
    int member = items[i].id;
    int ct = DB_PD_GET_FEATURE_CT_ID(query, member);
    if (ct == -999) return 30;
    leftOut[static_cast<size_t>(member)] = 1;
    if (ct >= 0 && ct < static_cast<int>(used.size())) used[static_cast<size_t>(ct)] = 1;
  }
  leftOut[static_cast<size_t>(f)] = 1;
  return 0;
}

// A copy of the structure without 3D coordinates; nullptr on a failure.
CtTable *strippedCopy(CtTable *ct) {
  int *atomMap = nullptr;
  CtTable *copy = DB_CT_UTL_COPY_CT(ct, 0, nullptr, &atomMap, 0);
  if (copy == nullptr) return nullptr;
  double *points = nullptr;
  int count = 0;
  UTL_ERROR_PUSH();  // a structure without coordinates may raise one
  int id = DB_CT_GET_CT_ATTR(copy, CtCtCoord3d, &points, &count);
  UTL_ERROR_POP();
  // Detaching the array with no coordinates frees it.
  if (id != 0 && !DB_CT_UTL_MOD_SIMPLE_CT_ATTR(copy, CtCtCoord3d, static_cast<double *>(nullptr), 0)) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(copy);
    UTL_ERROR_POP();
    return nullptr;
  }
  return copy;
}

struct Copies {
  std::vector<CtTable *> list;
  ~Copies() {
    UTL_ERROR_PUSH();
    for (CtTable *ct : list) DB_CT_DELETE_CT(ct);
    UTL_ERROR_POP();
  }
};

// 0 and the merged CT in *result, or the failing step.
int query2d(PdPharmacophore *query, CtTable **result) {
  int featureCount = 0, structureCount = 0, directiveCount = 0;
  CtTable **structures = nullptr;
  if (!DB_PD_GET_PHARMACOPHORE_ATTR(query, PdQueryAttrFeatureCount, &featureCount)) return 50;
  DB_PD_GET_PHARMACOPHORE_ATTR(query, PdQueryAttrStructureCount, &structureCount);
  DB_PD_GET_PHARMACOPHORE_ATTR(query, PdQueryAttrStructures, &structures);
  DB_PD_GET_PHARMACOPHORE_ATTR(query, PdQueryAttrDirectiveCount, &directiveCount);
  if (structureCount <= 0 || structures == nullptr) return 0;
  if (directiveCount > 0) fputs("Warning: Hit a directive while trying to convert 3D query to 2D.\n", stderr);
  std::vector<char> leftOut(static_cast<size_t>(featureCount), 0);
  std::vector<char> used(static_cast<size_t>(structureCount), 0);
  Copies copies;
  copies.list.reserve(static_cast<size_t>(structureCount));  // no throw once a copy is made
  for (int f = 0; f < featureCount; ++f) {
    if (leftOut[static_cast<size_t>(f)]) continue;
    int type = DB_PD_GET_FEATURE_TYPE(query, f);
    if (type < 0) return 110;
    if (type != PdFeatureOr) continue;
    if (int step = markOutOrMembers(query, f, leftOut, used)) {
      traceStep("MarkoutOrCts( %d )", step);
      return 120;
    }
  }
  std::string names;
  if (gFeatureNamesOn)
    for (int f = 0; f < featureCount; ++f) {
      if (leftOut[static_cast<size_t>(f)]) continue;
      UTL_ERROR_PUSH();  // an unnamed feature raises one
      const char *name = DB_PD_GET_FEATURE_NAME(query, f);
      UTL_ERROR_POP();
      if (name == nullptr) continue;
      names += name;
      names += ',';
    }
  auto take = [&](int ct) {
    used[static_cast<size_t>(ct)] = 1;
    if (structures[ct] == nullptr) return true;  // a free slot
    CtTable *copy = strippedCopy(structures[ct]);
    if (copy == nullptr) return false;
    copies.list.push_back(copy);
    return true;
  };
  for (int f = 0; f < featureCount; ++f) {
    if (leftOut[static_cast<size_t>(f)]) continue;
    if (DB_PD_GET_FEATURE_TYPE(query, f) < 0) return 130;
    int ct = DB_PD_GET_FEATURE_CT_ID(query, f);
    if (ct == -999) return 140;
    if (ct < 0 || ct >= structureCount || used[static_cast<size_t>(ct)]) continue;
    if (!take(ct)) return 150;
  }
  for (int ct = 0; ct < structureCount; ++ct)
    if (!used[static_cast<size_t>(ct)] && !take(ct)) return 150;
  if (copies.list.empty()) return 0;
  CtTable *merged = DB_CT_UTL_MERGE_CTS(static_cast<int>(copies.list.size()), copies.list.data());
  if (merged == nullptr) return 160;
  if (!names.empty()) {
    // The setter answers 1 even when it could not store the text: read it back.
    char *stored = nullptr;
    DB_CT_UTL_SET_FEATNAMES(merged, names.c_str());
    if (DB_CT_GET_CT_ATTR(merged, CtCtUserValue, &stored, "3dFeatureNames") == 0) {
      UTL_ERROR_PUSH();
      DB_CT_DELETE_CT(merged);
      UTL_ERROR_POP();
      return 170;
    }
  }
  *result = merged;
  return 0;
}

}  // namespace

extern "C" {

KPX_API CtTable *DB_PD_GET_2D(PdPharmacophore *query) {
  CtTable *result = nullptr;
  const int step = utlGuardAlloc("DB_PD_GET_2D", 70, [&] { return query2d(query, &result); });
  if (step != 0) traceStep("DB_PD_GET_2D (%d)", step);
  return result;
}

KPX_API int DB_PD_GET_2D_FEAT_ONOFF(int on) {
  int previous = gFeatureNamesOn;
  gFeatureNamesOn = on != 0 ? 1 : 0;
  return previous;
}

}  // extern "C"
