// Registry and fragment serial numbers kept as CT user values, and the copy of
// a processed fragment's 3D points and hit identifiers back into its CT.
#include <stdlib.h>

#include <new>
#include <string>

#include "ct_utl_internal.h"
#include "kpxchem/core/ct_hit3d.h"

namespace {

// Stores serials as decimal text in named user values of the CT, the list form joined by commas,
// where a serial's position gives its fragment index. The list getter and the index lookup share
// readSerials. The copy-back works apart from the serials: it finds the fragment's first atom in
// the larger CT, then uses it to place the points and to shift the atom numbers in the hit lists.
const char kRegSerial[] = "RegSerial";
const char kKpxSerials[] = "KpxSerials";

void clearValue(CtTable *ct, const char *name) {
  if (dbCtUtlUserValue(ct, name) != nullptr) DB_CT_UTL_MOD_SIMPLE_CT_ATTR(ct, CtCtUserValue, nullptr, name);
}

// The serials of the list as a new array; 0 when there is none or memory runs out.
int readSerials(CtTable *ct, int **serials, int *count) {
  *serials = nullptr;
  *count = 0;
  const char *text = dbCtUtlUserValue(ct, kKpxSerials);
  if (text == nullptr) {
    // A missing list is a normal answer, so an error left by the lookup is cleared instead of
    // reaching the caller.
    UTL_ERROR_CLEAR();
    return 0;
  }
  // One more entry than commas: "12,7,30" gives 3. An empty entry still counts and reads as 0, so
  // "12,,7" gives 12, 0, 7.
  int n = 1;
  for (const char *p = text; *p; ++p)
    if (*p == ',') ++n;
  // The array passes to the caller, who releases it with DB_CT_FREE as the index lookup below
  // does.
  int *values = (int *)DB_CT_ALLOC(sizeof(int) * (size_t)n);
  if (values == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_GET_KPXSERIALS");
    return 0;
  }
  const char *p = text;
  for (int i = 0; i < n; ++i) {
    values[i] = atoi(p);
    const char *comma = strchr(p, ',');
    p = comma != nullptr ? comma + 1 : p + strlen(p);
  }
  *serials = values;
  *count = n;
  return 1;
}

bool points3d(CtTable *ct, double **points) {
  int count = 0;
  *points = nullptr;
  if ((ct->ctAttrMask & CtCtCoord3d) == 0) return false;
  if (DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, points, &count) == 0) return false;
  return *points != nullptr && count > 0;
}

}  // namespace

extern "C" {

KPX_API int DB_CT_UTL_SET_REGSERIAL(CtTable *ct, int serial) {
  char text[16];
  snprintf(text, sizeof text, "%d", serial);
  dbCtUtlPutUserValue(ct, kRegSerial, text);
  return 1;
}

KPX_API void DB_CT_UTL_CLEAR_REGSERIAL(CtTable *ct) { clearValue(ct, kRegSerial); }

KPX_API int DB_CT_UTL_GET_REGSERIAL(CtTable *ct, int *serial) {
  const char *text = dbCtUtlUserValue(ct, kRegSerial);
  if (text == nullptr) {
    UTL_ERROR_CLEAR();
    return 0;
  }
  *serial = atoi(text);
  return 1;
}

// With nothing to store, a list already in the CT stays; removing it takes
// DB_CT_UTL_CLEAR_KPXSERIALS.
KPX_API int DB_CT_UTL_SET_KPXSERIALS(CtTable *ct, const int *serials, int count) {
  if (ct == nullptr || serials == nullptr || count <= 0) return 1;
  // Built to the length it needs: a long list is not cut off.
  utlGuardAlloc(
      "DB_CT_UTL_SET_KPXSERIALS",
      [&] {
        std::string text;
        for (int i = 0; i < count; ++i) {
          if (i > 0) text += ',';
          text += std::to_string(serials[i]);
        }
        dbCtUtlPutUserValue(ct, kKpxSerials, text.c_str());
      },
      kDbCtUtlAlloc);
  return 1;
}

KPX_API void DB_CT_UTL_CLEAR_KPXSERIALS(CtTable *ct) { clearValue(ct, kKpxSerials); }

KPX_API int DB_CT_UTL_GET_KPXSERIALS(CtTable *ct, int **serials, int *count) { return readSerials(ct, serials, count); }

// Returns the 1-based position, the first one for a repeated serial: 7 in "12,7,7" gives 2. 0
// means it was not found or the list could not be read.
KPX_API int DB_CT_UTL_KPXSERIAL_TO_FRAG_INDEX(CtTable *ct, int serial) {
  int *serials = nullptr, count = 0;
  if (!readSerials(ct, &serials, &count)) return 0;
  int index = 0;
  for (int i = 0; i < count && index == 0; ++i)
    if (serials[i] == serial) index = i + 1;
  DB_CT_FREE(serials);
  return index;
}

KPX_API int DB_CT_UTL_REPLACE_FRAG_ATTRS(CtTable *ct, CtTable *frag, int k) {
  const char kFn[] = "DB_CT_UTL_REPLACE_FRAG_ATTRS";
  // The hit loop tells a missing value from a failed lookup by the error state, so an older error
  // must not linger.
  UTL_ERROR_CLEAR();
  if (ct == nullptr || frag == nullptr || k <= 0) return 0;
  double *fragPoints = nullptr, *points = nullptr;
  if (!points3d(frag, &fragPoints) || !points3d(ct, &points)) return 1;
  int n = 0;
  if (DB_CT_GET_CT_ATTR(frag, CtCtNumAtoms, &n) == 0) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  int first = 1;
  if (k > 1) {
    int frags = 0, *starts = nullptr;
    if (!DB_CT_UTL_GET_FRAG_ATOMS(ct, &frags, &starts)) {
      UTL_ERROR_ADD_TRACE(kFn);
      return 0;
    }
    if (k <= frags) first = starts[k - 1];
    DB_CT_FREE(starts);
    if (k > frags) return 0;
  }
  // The copy's atoms must fit in the run from the fragment's first atom on.
  if (first - 1 + n > ct->atomCount) return 0;
  // Writes in place over the CT's own points. With first = 11 and n = 5, doubles 30 to 44 are
  // replaced.
  memcpy(points + 3 * (size_t)(first - 1), fragPoints, sizeof(double) * 3 * (size_t)n);
  char name[32];
  for (int h = 0;; ++h) {
    if (h == 0) snprintf(name, sizeof name, "HIT_3D");
    else snprintf(name, sizeof name, "HIT_3D_%d", h);
    if (dbCtUtlUserValue(frag, name) == nullptr) {
      if (UTL_ERROR_IS_SET()) {
        UTL_ERROR_ADD_TRACE(kFn);
        return 0;
      }
      // The unnumbered name may be absent while numbered ones exist, but the first gap in the
      // numbers ends the search.
      if (h == 0) continue;
      break;
    }
    int count = 0;
    Hit3dItem *items = nullptr;
    DB_CT_UTL_SET_3DHIT_NAME(name);
    if (!DB_CT_UTL_GET_3DHITIDS(frag, &count, &items)) {
      if (UTL_ERROR_IS_SET()) {
        UTL_ERROR_ADD_TRACE(kFn);
        return 0;
      }
      continue;
    }
    // Hit ids are 1-based within the fragment: with first = 11, id 3 becomes 13.
    for (int i = 0; i < count; ++i)
      for (int j = 0; j < items[i].idCount; ++j) items[i].ids[j] = first + items[i].ids[j] - 1;
    DB_CT_UTL_SET_3DHIT_NAME(name);
    if (!DB_CT_UTL_SET_3DHITIDS(ct, count, items)) UTL_ERROR_ADD_TRACE("DB_CT_UTL_SET_3DHITIDS");
  }
  return 1;
}

}  // extern "C"
