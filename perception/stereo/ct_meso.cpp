// Meso test: the mirror image of the N/I form searched in the structure itself. A cached yes
// keeps the CT's change count, so that a changed structure is tested again.
#include <stdio.h>

#include <new>
#include <unordered_map>

#include "rarozoduz.h"
#include "rarozoduz_cxx.h"
#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception.h"
#include "kpxchem/search2d.h"

namespace {

// The atom's first chirality entry, or nullptr.
CtAtomAttr *firstChirality(CtAtom &atom) {
  int entry = DB_CT_ATOMP_ATTR_EXISTS(&atom, CtAtomChirality);
  return entry > 0 ? &atom.attrs[entry - 1] : nullptr;
}

const char *const kMesoFlag = "MESO";

struct MesoState {
  std::unordered_map<int, unsigned int> stamps;  // CT id -> change count when the flag was set
};

MesoState &mesoSt() {
  static UtlLifelong<MesoState> state;
  return state.object;
}

struct Inversion {
  int inverted = 0;
  bool ruledOut = false;
};

// Inverts every defined centre; undefined ones must be symmetric when examined.
Inversion invertCentres(CtTable *ct, bool examineUndefined) {
  Inversion result;
  CipContext *cip = nullptr;
  for (int a = 0; a < ct->atomCount && !result.ruledOut; ++a) {
    CtAtomAttr *entry = firstChirality(ct->atoms[a]);
    if (entry == nullptr) continue;
    if (entry->value.i != CtChiralityU) {
      entry->third.chiral.modifier = 0;
      entry->value.i = entry->value.i == CtChiralityI ? CtChiralityN : CtChiralityI;
      ++result.inverted;
      continue;
    }
    if (!examineUndefined) continue;
    if (entry->third.chiral.modifier == 2) {
      result.ruledOut = true;
      break;
    }
    if (cip == nullptr && (cip = DB_CT_CHIRAL_CIP_SETUP()) == nullptr) {
      result.ruledOut = true;
      break;
    }
    if (DB_CT_CHIRAL_IS_CHIRAL_SYMMETRICAL(ct, a + 1, cip) < 1) result.ruledOut = true;
  }
  if (cip != nullptr) DB_CT_CHIRAL_CIP_FREE(cip);
  if (result.inverted == 0 || result.ruledOut) return result;
  for (int b = 0; b < ct->bondCount; ++b) {
    CtBond &bond = ct->bonds[b];
    for (int i = 0; i < bond.attrCount; ++i) {
      if (bond.attrs[i].code != CtBondStereo) continue;
      if (bond.attrs[i].value.i == CtBondStereoU || bond.attrs[i].value.i == CtBondStereoUStar)
        bond.attrs[i].value.i = CtBondStereoN;
      break;
    }
  }
  return result;
}

// The flag's value; a flag set before the CT last changed is dropped.
int cachedFlag(CtTable *ct) {
  int value = 0;
  const int id = DB_CT_GET_CT_ATTR(ct, CtCtUserFlag, &value, kMesoFlag);
  UTL_ERROR_CLEAR();
  if (id <= 0) return 0;
  MesoState &m = mesoSt();
  auto stamp = m.stamps.find(ct->id);
  if (stamp != m.stamps.end() && stamp->second == ct->changeCount) return value;
  DB_CT_DELETE_CT_ATTR(ct, id);
  UTL_ERROR_CLEAR();
  if (stamp != m.stamps.end()) m.stamps.erase(stamp);
  return 0;
}

// The working copy: a duplicate in the N/I form with its strippable hydrogens removed, so that
// the caller's CT keeps its atom order. examineUndefined tells whether the strip worked.
CtTable *workingCopy(CtTable *ct, bool *examineUndefined) {
  CtTable *dup = DB_CT_UTL_DUP_CT(ct, 0);
  if (dup == nullptr) return nullptr;
  if (!DB_CT_UTL_MAKE_NI_FORMAT(dup)) {
    if (!UTL_ERROR_IS("INVALID_CHIRALITY_SPECIFICATION") && !UTL_ERROR_IS("INVALID_STEREO_SPECIFICATION")) {
      DB_CT_DELETE_CT(dup);
      return nullptr;
    }
    UTL_ERROR_CLEAR();
  }
  CtTable *stripped = DB_CT_UTL_GET_STRIPPED_HYDROGEN(dup, 0, nullptr, 1);
  *examineUndefined = stripped != nullptr;
  if (stripped == nullptr) {
    UTL_ERROR_CLEAR();  // handled: the duplicate serves, without the undefined centres examined
    return dup;
  }
  DB_CT_DELETE_CT(dup);
  return stripped;
}

bool selfSearch(CtTable *mirror, CtTable *structure) {
  static DbSrch2SrchCtrl ctrl;
  ctrl = DbSrch2SrchCtrl{};
  ctrl.hitMode = 1;
  ctrl.compareCharges = ctrl.compareIsotopes = 1;
  ctrl.stereoMode = 3;
  ctrl.maxHits = 1;
  ctrl.markushExpansion = 2;
  ctrl.compareChirality = ctrl.compareBondStereo = 1;
  ctrl.timeout = 10;
  ctrl.markushByName = 1;
  ctrl.exclusiveGroupAtoms = 1;
  DbSrch2Hits *hits = DB_SRCH2_SEARCH(mirror, structure, &ctrl);
  const bool found = hits != nullptr && DB_SRCH2_GET_HIT_COUNT(hits) >= 1;
  DB_SRCH2_FREE_HITS(hits);
  return found;
}

// Notes the change count that goes with the flag; false when memory runs out.
bool stamp(CtTable *ct) {
  return utlGuardAlloc("DB_CT_MESO_IS_MESO", false, [&] {
    mesoSt().stamps[ct->id] = ct->changeCount;
    return true;
  });
}

int isMeso(CtTable *ct) {
  if (DB_CT_UTL_IS_POLYMER(ct) || DB_CT_RXN_IS_REACTION_CT(ct)) return 0;
  if (cachedFlag(ct) != 0) return 1;
  bool examine = false;
  CtTable *mirror = workingCopy(ct, &examine);
  if (mirror == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_MESO_IS_MESO");
    return 0;
  }
  CtTable *original = nullptr;
  int meso = 0;
  if (mirror->atomCount > 0) {
    const Inversion first = invertCentres(mirror, examine);
    if (!first.ruledOut && first.inverted > 0 && (original = DB_CT_UTL_DUP_CT(mirror, 0)) != nullptr) {
      invertCentres(original, false);
      if (selfSearch(mirror, original) && stamp(ct)) {
        if (DB_CT_SET_CT_ATTR(ct, CtCtUserFlag, 1, kMesoFlag)) meso = 1;
        else mesoSt().stamps.erase(ct->id);
      }
    }
  }
  UTL_ERROR_PUSH();
  DB_CT_DELETE_CT(original);
  DB_CT_DELETE_CT(mirror);
  UTL_ERROR_POP();
  if (!meso && UTL_ERROR_IS_SET()) UTL_ERROR_ADD_TRACE("DB_CT_MESO_IS_MESO");
  return meso;
}

template <typename Rewrite>
void rewriteModifiers(CtTable *ct, Rewrite rewrite) {
  if (ct == nullptr) return;
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtomAttr *entry = firstChirality(ct->atoms[a]);
    if (entry != nullptr) rewrite(*entry);
  }
}

}  // namespace

extern "C" {

KPX_API int DB_CT_MESO_IS_MESO(CtTable *ct) {
  if (ct == nullptr) return 0;
  return utlGuardAlloc("DB_CT_MESO_IS_MESO", 0, [&] { return isMeso(ct); });
}

KPX_API int DB_CT_MESO_IS_MESO_FLAG_SET(CtTable *ct) {
  if (ct == nullptr) return 0;
  return utlGuardAlloc("DB_CT_MESO_IS_MESO_FLAG_SET", 0, [&] { return cachedFlag(ct); });
}

KPX_API void DB_CT_MESO_REPLACE_MIXTURES(CtTable *ct) {
  rewriteModifiers(ct, [](CtAtomAttr &e) {
    if (e.third.chiral.modifier == 2 && e.value.i != CtChiralityU) e.third.chiral.modifier = 1;
  });
}

KPX_API void DB_CT_MESO_REPLACE_RELATIVE(CtTable *ct) {
  rewriteModifiers(ct, [](CtAtomAttr &e) {
    if (e.third.chiral.modifier == 1) e.third.chiral.modifier = 0;
  });
}

KPX_API void DB_CT_MESO_REPLACE_ABSOLUTE(CtTable *ct) {
  rewriteModifiers(ct, [](CtAtomAttr &e) {
    if (e.third.chiral.modifier == 0) e.third.chiral.modifier = 1;
  });
}

KPX_API CtTable *dbCtMesoFlipChirality(CtTable *ct, CtTable *target) {
  if (ct == nullptr && target == nullptr) return nullptr;
  CtTable *work = target != nullptr ? target : DB_CT_UTL_DUP_CT(ct, 0);
  if (work == nullptr) return nullptr;
  const Inversion inversion = invertCentres(work, target != nullptr);
  if (inversion.inverted > 0 && !inversion.ruledOut) return work;
  if (target == nullptr) DB_CT_DELETE_CT(work);
  return nullptr;
}

}  // extern "C"
