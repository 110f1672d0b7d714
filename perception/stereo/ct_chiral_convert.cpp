// Converting every chirality and double-bond stereo value of a CT, and of the
// part CTs of its Markush definitions, to one style; the CIP context the
// conversions keep for the process.
#include <new>
#include <vector>

#include "kpxchem/core/ct_markush.h"
#include "kpxchem/core/ct_utl.h"
#include "kpxchem/perception/ct_chiral.h"
#include "kpxchem/perception/ct_stereo.h"
#include "ct_cip_internal.h"
#include "ct_stereo_internal.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

const char kTrace[] = "DB_CT_UTL_CHIRAL_CONVERT_ALL";

enum { kInvalidNone = 0, kInvalidChirality = 1, kInvalidStereo = 2 };

struct EntryRef {
  int atom;   // 0-based
  int entry;  // 0-based index into the atom's attribute list
  int value;  // new value (pending list); -1 for a removed centre
};

// Reused by every conversion and only grown, so repeated conversions do not
// allocate; a nested conversion (Markush parts) starts after the outer one
// has finished with them.
std::vector<EntryRef> gDeferred;
std::vector<EntryRef> gPending;

// Conversions under way: only the outermost reports invalid values.
int gDepth = 0;

// The stereo family's CIP context, kept for the process so that its node
// arrays are recycled across conversions; DB_CT_UTL_FREE_CIP releases it.
CipContext *gCachedCip = nullptr;

int fail() {
  UTL_ERROR_ADD_TRACE(kTrace);
  return 0;
}

int cachedContext(CipContext **cip) {
  if (*cip == nullptr) *cip = dbCtUtlCachedCip(1);
  return *cip != nullptr;
}

int convertCt(CtTable *ct, int chiralityStyle, int stereoStyle, int removeInvalid);

struct PartArgs {
  int chiralityStyle;
  int stereoStyle;
};

int convertPart(void *item, void *arg) {
  const PartArgs *a = (const PartArgs *)arg;
  return convertCt((CtTable *)item, a->chiralityStyle, a->stereoStyle, 1);
}

// Chirality of every atom; 1, or 0 with a trace.
int convertChirality(CtTable *ct, int style, int removeInvalid, CipContext **cip, int *invalid) {
  const bool ni = style == CtChiralityStyleNI;
  gDeferred.clear();
  gPending.clear();
  DbCtRelativeClasses classes;
  classes.count = 0;
  const bool reserved = utlGuardAlloc(kTrace, false, [&] {
    gDeferred.reserve((size_t)ct->atomCount);
    if (ni) gPending.reserve((size_t)ct->atomCount);
    return true;
  });
  if (!reserved) return 0;

  int converted = 0;
  const int walked = utlGuardAlloc(kTrace, 0, [&] {
    for (int a = 0; a < ct->atomCount; ++a) {
      CtAtom *atom = &ct->atoms[a];
      for (int i = 0; i < atom->attrCount; ++i) {
        if (atom->attrs[i].code != CtAtomChirality) continue;
        if (!cachedContext(cip)) return 0;
        const int value = atom->attrs[i].value.i;
        int next = value;
        const int r = DB_CT_CHIRAL_CONVERT(ct, a + 1, value, style, &next, *cip);
        if (r < 0) return 0;
        if (r == 2) {
          gDeferred.push_back({a, i, 0});
        } else if (r == 1) {
          if (ni) gPending.push_back({a, i, next});
          else atom->attrs[i].value.i = next;
          ++converted;
        } else if (removeInvalid) {
          if (!dbCtUtlRemoveChiralityEntry(ct, a, i)) return 0;
          *invalid |= kInvalidChirality;
          ++converted;
          --i;  // the next entry moved into this place
          continue;
        }
        if (!ni) continue;
        // No room for its class: unknown at once, and the pending value
        // must not bring a configuration back.
        if (!dbCtUtlCountRelativeClass(&classes, &atom->attrs[i]) && r == 1) gPending.back().value = CtChiralityU;
      }
    }
    return 1;
  });
  if (!walked) return 0;

  if (ni) {
    for (const EntryRef &p : gPending) ct->atoms[p.atom].attrs[p.entry].value.i = p.value;
    // A relative configuration needs a partner in its class to mean anything.
    if (classes.count > 0) dbCtUtlDemoteLoneRelatives(ct, &classes);
  }

  // Centres whose order rests on centres not converted yet, until a pass
  // makes no progress; what is left keeps its value.
  if (converted == 0) return 1;
  while (!gDeferred.empty()) {
    bool progress = false;
    size_t keep = 0;
    for (size_t k = 0; k < gDeferred.size(); ++k) {
      const EntryRef d = gDeferred[k];
      CtAtomAttr &e = ct->atoms[d.atom].attrs[d.entry];
      int next = e.value.i;
      const int r = DB_CT_CHIRAL_CONVERT(ct, d.atom + 1, e.value.i, style, &next, *cip);
      if (r < 0) return 0;
      if (r == 1) {
        e.value.i = next;
        progress = true;
      } else if (r == 0 && removeInvalid) {
        if (!dbCtUtlRemoveChiralityEntry(ct, d.atom, d.entry)) return 0;
        *invalid |= kInvalidChirality;
        progress = true;
        // Later entries of the atom moved down by one.
        for (EntryRef &other : gDeferred)
          if (other.atom == d.atom && other.entry > d.entry) --other.entry;
      } else {
        gDeferred[keep++] = d;
      }
    }
    gDeferred.resize(keep);
    if (!progress) break;
  }
  return 1;
}

int convertStereo(CtTable *ct, int style, CipContext **cip, int *invalid) {
  for (int b = 0; b < ct->bondCount; ++b) {
    CtBond *bond = &ct->bonds[b];
    for (int i = 0; i < bond->attrCount; ++i) {
      if (bond->attrs[i].code != CtBondStereo || bond->attrs[i].value.i == 0) continue;
      if (!cachedContext(cip)) return 0;
      int next = bond->attrs[i].value.i;
      const int r = DB_CT_CHIRAL_STEREO_CONVERT(ct, b + 1, bond->attrs[i].value.i, style, &next, *cip);
      if (r < 0) return 0;
      if (r == 0) {
        if (!dbCtUtlRemoveStereo(ct, b)) return 0;
        *invalid |= kInvalidStereo;
        --i;
        continue;
      }
      bond->attrs[i].value.i = next;
    }
  }
  return 1;
}

int convertCt(CtTable *ct, int chiralityStyle, int stereoStyle, int removeInvalid) {
  if (ct == nullptr) return 0;
  const bool outermost = gDepth == 0;
  int invalid = kInvalidNone;
  CipContext *cip = nullptr;
  if (chiralityStyle != CtChiralityStyleKeep && !convertChirality(ct, chiralityStyle, removeInvalid, &cip, &invalid))
    return fail();
  if (stereoStyle != CtStereoStyleKeep && !convertStereo(ct, stereoStyle, &cip, &invalid)) return fail();

  PartArgs args = {chiralityStyle, stereoStyle};
  ++gDepth;
  const int parts = DB_CT_TRAV_MARK_CT(ct, convertPart, &args);
  --gDepth;
  if (!parts) return fail();

  if (outermost && invalid != kInvalidNone) {
    UTL_ERROR_SET("DB_CT", "UTL", "WARNING",
                  (invalid & kInvalidStereo) ? "INVALID_STEREO_SPECIFICATION" : "INVALID_CHIRALITY_SPECIFICATION",
                  kTrace);
    return 0;
  }
  return 1;
}

}  // namespace

extern "C" {

KPX_API int DB_CT_UTL_CHIRAL_CONVERT_ALL(CtTable *ct, int chiralityStyle, int stereoStyle) {
  return convertCt(ct, chiralityStyle, stereoStyle, 1);
}

KPX_API int DB_CT_UTL_CHIRAL_CONVERT_ALL_IF_POSSIBLE(CtTable *ct, int chiralityStyle, int stereoStyle,
                                                     int removeInvalid) {
  return convertCt(ct, chiralityStyle, stereoStyle, removeInvalid);
}

KPX_API void DB_CT_UTL_FREE_CIP(void) {
  if (gCachedCip == nullptr) return;
  UTL_ERROR_PUSH();
  DB_CT_CHIRAL_CIP_FREE(gCachedCip);
  UTL_ERROR_POP();
  gCachedCip = nullptr;
}

}  // extern "C"

CipContext *dbCtUtlCachedCip(int create) {
  if (gCachedCip == nullptr && create) gCachedCip = DB_CT_CHIRAL_CIP_SETUP();
  return gCachedCip;
}
