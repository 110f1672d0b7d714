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
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

const char kTrace[] = "DB_CT_UTL_CHIRAL_CONVERT_ALL";
const int kMaxRelativeClasses = 100;

enum { kInvalidNone = 0, kInvalidChirality = 1, kInvalidStereo = 2 };

struct EntryRef {
  int atom;   // 0-based
  int entry;  // 0-based index into the atom's attribute list
  int value;  // new value (pending list); -1 for a removed centre
};

struct RelativeClass {
  int modifier;
  int group;
  int members;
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

// Removes the atom's chirality entry `entry` (0-based); an entry outside any query expression
// (set by a plain setter) is deleted directly, as the editor needs one. Of several chirality
// entries (the reader takes "s=R*1;s=S*2") only that one goes with its leaf, where the editor
// would refuse them all as not simple.
int removeChirality(CtTable *ct, int atom, int entry) {
  CtAtom *record = &ct->atoms[atom];
  int matches = 0;
  for (int i = 0; i < record->attrCount; ++i)
    if (record->attrs[i].code == CtAtomChirality) ++matches;
  if (record->expression == nullptr || matches > 1) {
    const int count = record->attrCount;
    if (!DB_CT_ATOMP_DELETE_ATTR(record, entry + 1)) return 0;
    if (record->expression != nullptr) {
      record->expression = DB_CT_EXPR_DELETE_CHILD(record->expression, entry + 1);
      for (int v = entry + 2; v <= count && record->expression != nullptr; ++v) {
        const int next = v - 1;
        DB_CT_EXPR_REORDER(record->expression, 1, &v, &next);
      }
    }
    ct->normState = CtNormNone;
    return 1;
  }
  return DB_CT_UTL_SUB_ANY_ATOM_ATTR(ct, atom + 1, CtAtomChirality);
}

int removeStereo(CtTable *ct, int bond) {
  CtBond *record = &ct->bonds[bond];
  if (record->expression == nullptr) {
    int found = 0, matches = 0;
    for (int i = 0; i < record->attrCount; ++i)
      if (record->attrs[i].code == CtBondStereo && ++matches == 1) found = i + 1;
    if (matches == 1) {
      if (!DB_CT_BONDP_DELETE_ATTR(record, found)) return 0;
      ct->normState = CtNormNone;
      return 1;
    }
  }
  return DB_CT_UTL_SUB_BOND_ATTR(ct, bond + 1, CtBondStereo);
}

int cachedContext(CipContext **cip) {
  if (*cip == nullptr) *cip = dbCtUtlCachedCip(1);
  return *cip != nullptr;
}

RelativeClass *findClass(std::vector<RelativeClass> &classes, int modifier, int group) {
  for (RelativeClass &c : classes)
    if (c.modifier == modifier && c.group == group) return &c;
  return nullptr;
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
  std::vector<RelativeClass> classes;
  try {
    gDeferred.reserve((size_t)ct->atomCount);
    if (ni) {
      gPending.reserve((size_t)ct->atomCount);
      classes.reserve(kMaxRelativeClasses);
    }
  } catch (const std::bad_alloc &) {
    utlAllocFailed(kTrace);
    return 0;
  }

  int converted = 0;
  try {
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
          if (!removeChirality(ct, a, i)) return 0;
          *invalid |= kInvalidChirality;
          ++converted;
          --i;  // the next entry moved into this place
          continue;
        }
        if (!ni) continue;
        CtAtomAttr &e = atom->attrs[i];
        if (e.third.chiral.modifier == 0 || e.value.i == CtChiralityU) continue;
        RelativeClass *c = findClass(classes, e.third.chiral.modifier, e.third.chiral.group);
        if (c == nullptr && (int)classes.size() < kMaxRelativeClasses) {
          classes.push_back({e.third.chiral.modifier, e.third.chiral.group, 0});
          c = &classes.back();
        }
        if (c != nullptr) {
          ++c->members;
        } else {
          // No room for its class: unknown at once, and the pending value
          // must not bring a configuration back.
          e.value.i = CtChiralityU;
          e.third.chiral.group = 0;
          if (r == 1) gPending.back().value = CtChiralityU;
        }
      }
    }
  } catch (const std::bad_alloc &) {
    utlAllocFailed(kTrace);
    return 0;
  }

  if (ni) {
    for (const EntryRef &p : gPending) ct->atoms[p.atom].attrs[p.entry].value.i = p.value;
    // A relative configuration needs a partner in its class to mean anything.
    if (!classes.empty())
      for (int a = 0; a < ct->atomCount; ++a) {
        CtAtom &atom = ct->atoms[a];
        for (int i = 0; i < atom.attrCount; ++i) {
          CtAtomAttr &e = atom.attrs[i];
          if (e.code != CtAtomChirality || e.third.chiral.modifier == 0) continue;
          const RelativeClass *c = findClass(classes, e.third.chiral.modifier, e.third.chiral.group);
          if (c == nullptr || c->members < 2) {
            e.value.i = CtChiralityU;
            e.third.chiral.group = 0;
          }
        }
      }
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
        if (!removeChirality(ct, d.atom, d.entry)) return 0;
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
        if (!removeStereo(ct, b)) return 0;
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
