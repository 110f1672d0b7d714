// Hydrogen stripping, open valences, hydrogen counts and lone pairs.
#include <stdio.h>

#include <new>
#include <vector>

#include "kpxchem/core.h"
#include "kpxchem/perception.h"
#include "ct_hydrogen_internal.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

// Strips hydrogens or lone pairs by choosing the atoms to keep and handing that list to the CT
// copy service, and reports open valences and hydrogen neighbours. Stripping decides atom by atom
// through isHydrogen and keepsBoundHydrogen, then may renumber the caller's CT before it copies.
// The working arrays for valences and lone pairs sit in one shared object that outlasts the calls,
// so a pointer handed out from it is overwritten by a later call of the same function.
struct HydrogenBuffers {
  std::vector<int> freeValences;  // entry 0 unused
  std::vector<int> atomList;
};

UtlLifelong<HydrogenBuffers> buffers;

bool isHydrogen(const CtAtom *atom) { return atom->atomClass == CtAtomElement && atom->classValue.number == 1; }

// Whether a hydrogen with one neighbour stays in modes 0 and 1.
bool keepsBoundHydrogen(CtTable *ct, CtAtom *h, int flags, int mode) {
  // Needs a hydrogen with a neighbour; the caller tests neighbourCount first.
  CtAtom *other = &ct->atoms[h->neighbours[0].neighbour];
  if (h->attrCount > 0) {
    int count = h->attrCount;
    // Each waived attribute is taken off the count, and a hydrogen with anything left stays. With
    // an isotope and a charge but only the isotope flag set, 2 - 1 = 1 keeps it.
    if ((flags & DB_CT_UTL_STRIP_ISOTOPES_TOO) && DB_CT_ATOMP_ATTR_EXISTS(h, CtAtomIsotope)) --count;
    if ((flags & DB_CT_UTL_STRIP_CHARGED_TOO) && DB_CT_ATOMP_ATTR_EXISTS(h, CtAtomFormalCharge)) --count;
    if (count > 0) return true;
    if (!(flags & DB_CT_UTL_STRIP_ON_CHIRAL_TOO) && DB_CT_ATOMP_ATTR_EXISTS(other, CtAtomChirality)) return true;
    if (!(flags & DB_CT_UTL_STRIP_ON_STEREO_TOO))
      for (int i = 0; i < other->neighbourCount; ++i)
        if (DB_CT_BONDP_ATTR_EXISTS(other->neighbours[i].bond, CtBondStereo)) return true;
  }
  if (other->atomClass != CtAtomElement) return false;
  // Both atoms of an H-H pair see a hydrogen here, so the pair survives modes 0 and 1.
  if (isHydrogen(other)) return true;
  if (mode == 0) {
    // The symbol test must come first, as it guards the array index number - 1. A default valence
    // of -100 is the unknown mark, also used in ct_valence.cpp.
    const char *symbol = DB_CT_UTL_ATOMIC_SYMBOL(other->classValue.number);
    if (symbol == nullptr || DB_CT_UTL_GET_ELEMENT_ARRAY()[other->classValue.number - 1].defaultValence == -100)
      return true;
  }
  return false;
}

}  // namespace

extern "C" {

KPX_API CtTable *DB_CT_UTL_GET_STRIPPED_HYDROGEN(CtTable *ct, int flags, int **map, int mode) {
  if (map) *map = nullptr;
  if (ct == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_STIP_HYDROGEN");
    return nullptr;
  }
  return utlGuardAlloc("DB_CT_UTL_STIP_HYDROGEN", nullptr, [&]() -> CtTable * {
    int n = ct->atomCount;
    // Flags 0 or 3 renumber the atoms, flags 1, 8 or 9 do not, and mode 2 rules it out.
    bool renumber = mode != 2 && ((flags & 2) || (flags & 4) || (!(flags & 1) && !(flags & 8)));
    std::vector<int> kept, newOrder;
    kept.reserve((size_t)n);
    if (renumber) newOrder.resize((size_t)n);
    int removed = 0;
    for (int a = 0; a < n; ++a) {
      CtAtom *atom = &ct->atoms[a];
      // Mode 2 drops hydrogens without looking at their bonds. The other modes keep one that is
      // unbound or bridging.
      bool keep =
          !isHydrogen(atom) || (mode != 2 && (atom->neighbourCount != 1 || keepsBoundHydrogen(ct, atom, flags, mode)));
      if (keep) {
        // Kept atoms move to the front in their old order, and removed ones fill the end
        // backwards. For four atoms with 1 and 3 (0-based) removed, newOrder is 0, 3, 1, 2 and
        // kept is 1, 2.
        if (renumber) newOrder[(size_t)a] = (int)kept.size();
        kept.push_back(renumber ? (int)kept.size() + 1 : a + 1);
      } else {
        ++removed;
        if (renumber) newOrder[(size_t)a] = n - removed;
      }
    }
    // An empty list must not reach the copy service, which takes a count of 0 as all atoms. The
    // map stays null here.
    if (kept.empty()) {
      CtTable *empty = DB_CT_CREATE_CT(0, 0);
      if (empty == nullptr) UTL_ERROR_ADD_TRACE("DB_CT_UTL_STIP_HYDROGEN");
      return empty;
    }
    // This reorders the caller's CT, not just the copy; kept already holds the numbers that apply
    // afterwards.
    if (renumber && removed > 0 && !DB_CT_UTL_RENUMBER_CT(ct, newOrder.data())) {
      UTL_ERROR_ADD_TRACE("DB_CT_UTL_STIP_HYDROGEN");
      return nullptr;
    }
    int copyFlags = flags & ~(DB_CT_UTL_STRIP_ISOTOPES_TOO | DB_CT_UTL_STRIP_CHARGED_TOO |
                              DB_CT_UTL_STRIP_ON_CHIRAL_TOO | DB_CT_UTL_STRIP_ON_STEREO_TOO);
    int *copyMap = nullptr;  // the copy service always hands its map back
    CtTable *copy = DB_CT_UTL_COPY_CT(ct, (int)kept.size(), kept.data(), &copyMap, copyFlags);
    if (map) *map = copy != nullptr ? copyMap : nullptr;
    if (copy == nullptr) UTL_ERROR_ADD_TRACE("DB_CT_UTL_STIP_HYDROGEN");
    return copy;
  });
}

KPX_API int DB_CT_UTL_VALENCES_ARE_FILLED(CtTable *ct, int **freeValences, int *allFilled) {
  if (ct == nullptr || ct->atomCount == 0) {
    fprintf(stderr, "Invalid input to DB_CT_UTL_VALENCES_ARE_FILLED.\n");
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_VALENCES_ARE_FILLED");
    return 0;
  }
  std::vector<int> &values = buffers.object.freeValences;
  const bool sized = utlGuardAlloc("DB_CT_UTL_VALENCES_ARE_FILLED", false, [&] {
    // The array only grows, so after a larger CT the entries past index atomCount are leftovers.
    if (values.size() < (size_t)ct->atomCount + 1) values.resize((size_t)ct->atomCount + 1);
    return true;
  });
  if (!sized) return 0;
  int filled = 1;
  for (int a = 0; a < ct->atomCount; ++a) {
    if (!DB_CT_GET_ATOMP_FREE_VALENCES(ct, &ct->atoms[a], &values[(size_t)a + 1])) {
      UTL_ERROR_ADD_TRACE("DB_CT_UTL_VALENCES_ARE_FILLED");
      return 0;
    }
    // A negative value, such as -100 for unknown, does not count as open.
    if (values[(size_t)a + 1] > 0) filled = 0;
  }
  // Entry a belongs to the 1-based atom a. The caller must not free the array.
  if (freeValences) *freeValences = values.data();
  if (allFilled) *allFilled = filled;
  return 1;
}

KPX_API int DB_CT_UTL_GET_NUMBER_HYDROGENS(CtTable *ct, int atom, int mode) {
  if (ct == nullptr || atom < 1 || atom > ct->atomCount) {
    fprintf(stderr, "ERROR: Atom %d not defined in DB_CT_UTL_GET_NUMBER_HYDROGENS\n", atom);
    return -1;
  }
  const CtAtom *centre = &ct->atoms[atom - 1];
  if (mode == 0) return centre->neighbourCount;
  if (mode == 2 && DB_CT_ATOMP_ATTR_EXISTS(centre, CtAtomChirality)) return 0;
  int count = 0;
  for (int i = 0; i < centre->neighbourCount; ++i) {
    const CtAtom *other = &ct->atoms[centre->neighbours[i].neighbour];
    // A bridging hydrogen with two neighbours is not counted.
    if (isHydrogen(other) && other->neighbourCount == 1) ++count;
  }
  return count;
}

KPX_API CtTable *DB_CT_UTL_REMOVE_LONE_PAIRS(CtTable *ct, int **map) {
  int n = DB_CT_CT_GET_ATOM_COUNT(ct);
  if (n < 0) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_REMOVE_LONE_PAIRS");
    return nullptr;
  }
  std::vector<int> &list = buffers.object.atomList;
  const bool sized = utlGuardAlloc("DB_CT_UTL_REMOVE_LONE_PAIRS", false, [&] {
    if (list.size() < (size_t)n) list.resize((size_t)n + 32);
    return true;
  });
  if (!sized) return nullptr;
  int kept = 0;
  for (int a = 0; a < n; ++a)
    if (ct->atoms[a].atomClass != CtAtomLonePair) list[(size_t)kept++] = a + 1;
  // With nothing to remove the result is ct itself, so a caller must compare pointers before
  // freeing it. The map then points into the shared buffer, rewritten from 1-based atom numbers to
  // 0-based ones, and must not be freed either.
  if (kept == n) {
    for (int a = 0; a < n; ++a) list[(size_t)a] = a;
    if (map) *map = list.data();
    return ct;
  }
  int *copyMap = nullptr;
  CtTable *copy = kept == 0 ? DB_CT_CREATE_CT(0, 0)  // every atom a lone pair: copying none would copy all
                            : DB_CT_UTL_COPY_CT(ct, kept, list.data(), &copyMap, DB_CT_UTL_COPY_NAMED_ATTRS);
  if (map) *map = copyMap;
  if (copy == nullptr) UTL_ERROR_ADD_TRACE("DB_CT_UTL_REMOVE_LONE_PAIRS");
  return copy;
}

}  // extern "C"
