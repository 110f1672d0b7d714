// CT attributes computed at the time of the read: ring count, fragment
// count, smallest ring size, aromatic ring count and a structure hash (the
// CRC of the canonical KPX text without attributes).
#include "ct_internal.h"
#include "ct_attr_internal.h"

#include "kpxchem/core/ct_atomdist.h"
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/core/ct_rings.h"
#include "kpxchem/core/ct_utl.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception/ct_uniq.h"
#include "kpxchem/screens.h"

namespace {

const char kTrace[] = "getCtAttribute";

bool perceived(CtTable *ct) { return ct->ringLevel != 0 || DB_CT_UTL_FIND_RINGS(ct); }

bool smallestRing(CtTable *ct, int *value) {
  if (!perceived(ct)) return false;
  int best = 99999;
  for (int i = 0; i < ct->atomCount && ct->ringCount > 0 && best > 3; ++i) {
    if ((ct->atoms[i].presenceMask & CtAtomInRing) == 0) continue;
    int size = CT_ATOM_SMALLEST_RING(ct, i);
    if (size < 0) return false;
    if (size < best) best = size;
  }
  *value = best == 99999 ? 0 : best;
  return true;
}

bool aromaticRings(CtTable *ct, int *value) {
  *value = 0;
  if (!perceived(ct)) return false;
  if (ct->rings == nullptr && !DB_CT_RINGS_FindAromaticRings(ct)) return false;
  for (int i = 0; i < ct->ringCount; ++i)
    if (ct->rings[i].aromatic) ++*value;
  return true;
}

// Equal for equal structures whatever their atom order; works on a copy.
bool structureHash(CtTable *ct, int *value) {
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, DB_CT_UTL_COPY_NO_ATOM_ATTRS);
  if (copy == nullptr) return false;
  char *text = DB_CT_UNIQ(copy) ? DB_CT_KPX_GENERATE_NOATTR(copy, nullptr) : nullptr;
  if (text == nullptr) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(copy);
    UTL_ERROR_POP();
    return false;
  }
  *value = (int)DB_CT_HOLO_GEN_CRC(text);
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  DB_CT_DELETE_CT(copy);
  return true;
}

}  // namespace

int dbCtReadComputedCtAttr(CtTable *ct, int code, int *value) {
  bool ok = false;
  *value = 0;
  switch (code) {
    case CtCtNumRings:
      ok = perceived(ct);
      if (ok) *value = ct->ringCount;
      break;
    case CtCtNumFrags:
      ok = ct->kind == CtTypeCompound || DB_CT_UTL_COUNT_FRAGS(ct, 0, nullptr, 0, nullptr, value);
      break;
    case CtCtSmallestRing: ok = smallestRing(ct, value); break;
    case CtCtStructureHash: ok = structureHash(ct, value); break;
    case CtCtNumAromRings: ok = aromaticRings(ct, value); break;
    default: break;
  }
  if (!ok) UTL_ERROR_ADD_TRACE(kTrace);
  return ok ? 1 : 0;
}
