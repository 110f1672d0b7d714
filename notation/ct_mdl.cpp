// Preparing CTs for an MDL writer outside the library: which explicit hydrogens to keep and where
// they stand, chirality under atom parity, attachment atoms as X-groups. The reordering arrays and
// the parity log live for the process (one call at a time).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <vector>

#include "rarozoduz.h"
#include "rarozoduz_cxx.h"
#include "ct_stereo_entries.h"
#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception.h"

namespace {

struct MdlState {
  // order[new place] is the old index and inverse[old index] the new place, both from 0. The
  // arrays only grow, so just the first atomCount entries belong to the last reordering.
  std::vector<int> order;
  std::vector<int> inverse;
  // Set at the first parity check, whether or not a log could be opened.
  bool logRead = false;
  FILE *log = nullptr;  // never closed: the library installs no exit handler
};

MdlState &mdlSt() {
  static UtlLifelong<MdlState> state;
  return state.object;
}

bool isElementHydrogen(const CtAtom &atom) { return atom.atomClass == CtAtomElement && atom.classValue.number == 1; }

// Hydrogens after all other atoms (marked ones first among them); 1, or 0 with the trace.
int reorderHydrogens(CtTable *ct, const std::vector<char> *keep) {
  MdlState &m = mdlSt();
  const int n = ct->atomCount;
  // Returns without touching order, so for fewer than two atoms a caller must not read it.
  if (n < 2) return 1;
  bool grown = utlGuardAlloc("DB_CT_REORDER_HATOMS", false, [&] {
    if ((int)m.order.size() < n) {
      m.order.resize(std::max((size_t)n, m.order.size() * 2));
      m.inverse.resize(m.order.size());
    }
    return true;
  });
  if (!grown) {
    UTL_ERROR_ADD_TRACE("DB_CT_REORDER_HATOMS");
    return 0;
  }
  for (int i = 0; i < n; ++i) m.order[(size_t)i] = i;
  // Neighbouring entries are exchanged until a pass changes nothing. Equal atoms are not
  // exchanged, which keeps their relative order. H C H O without marks ends as order 1, 3, 0, 2.
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int i = 0; i + 1 < n; ++i) {
      const int earlier = m.order[(size_t)i], later = m.order[(size_t)i + 1];
      if (!isElementHydrogen(ct->atoms[earlier])) continue;
      const CtAtom &next = ct->atoms[later];
      bool swap = next.atomClass != CtAtomElement || next.classValue.number != 1;
      if (!swap && keep != nullptr) swap = (*keep)[(size_t)later] == 1 && (*keep)[(size_t)earlier] != 1;
      if (!swap) continue;
      m.order[(size_t)i] = later;
      m.order[(size_t)i + 1] = earlier;
      swapped = true;
    }
  }
  // The renumbering call gets the map from old to new. For order 1, 3, 0, 2 that is 2, 0, 3, 1.
  for (int i = 0; i < n; ++i) m.inverse[(size_t)m.order[(size_t)i]] = i;
  if (DB_CT_UTL_RENUMBER_CT(ct, m.inverse.data())) return 1;
  UTL_ERROR_ADD_TRACE("DB_CT_REORDER_HATOMS");
  return 0;
}

// The name sits in a different place by type: inside the list for user lists, in the second value
// otherwise. Case is ignored, entries without a name are passed over, and the first match wins.
const CtAttribute *namedAttr(const CtTable *ct, int type, const char *name) {
  for (int i = 0; i < ct->ctAttrCount; ++i) {
    const CtAttribute &a = ct->ctAttrs[i];
    if (a.type != type) continue;
    const char *own =
        type == CtCtUserList ? (a.value.list != nullptr ? a.value.list->name : nullptr) : a.secondValue.text;
    if (own != nullptr && strcasecmp(own, name) == 0) return &a;
  }
  return nullptr;
}

// List items count from 1 and marks from 0. Items outside the CT are ignored, and marks set
// earlier stay, so several lists can be gathered in one array.
void markListed(const CtTable *ct, const char *name, std::vector<char> &marks) {
  const CtAttribute *a = namedAttr(ct, CtCtUserList, name);
  if (a == nullptr || a->value.list == nullptr) return;
  for (int k = 0; k < a->value.list->count; ++k) {
    const int atom = a->value.list->items[k];
    if (atom >= 1 && atom <= ct->atomCount) marks[(size_t)atom - 1] = 1;
  }
}

// A missing attribute, or text that does not start with a number, counts as 0.
int privateCount(const CtTable *ct, const char *name) {
  const CtAttribute *a = namedAttr(ct, CtCtPrivData, name);
  return a != nullptr && a->value.text != nullptr ? atoi(a->value.text) : 0;
}

// Atoms of the superatom and multiple groups, from the Sal%02d and Mal%02d lists.
void markSGroupAtoms(const CtTable *ct, std::vector<char> &sgroup) {
  const int sup = privateCount(ct, "SUP"), mul = privateCount(ct, "MUL");
  // Both kinds search up to the sum of the counts, since their numbers may be mixed. With one
  // superatom and two multiple groups, Mal01, Sal02 and Mal03 are all found.
  const int tries = (sup > 0 ? sup : 0) + (mul > 0 ? mul : 0);
  for (int kind = 0; kind < 2; ++kind) {
    const int wanted = kind == 0 ? sup : mul;
    int found = 0;
    for (int k = 1; k <= tries && found < wanted; ++k) {
      char name[16];
      snprintf(name, sizeof name, "%s%02d", kind == 0 ? "Sal" : "Mal", k);
      // A gap in the numbers is skipped and does not count as found.
      if (namedAttr(ct, CtCtUserList, name) == nullptr) continue;
      ++found;
      markListed(ct, name, sgroup);
    }
  }
}

bool hasChirality(const CtAtom &atom) { return DB_CT_ATOMP_ATTR_EXISTS(&atom, CtAtomChirality) != 0; }

// Which atoms stay: 1 retained, 2 retained hydrogen of a chiral centre, 0 dropped.
void decideRetained(CtTable *ct, int flags, std::vector<char> &keep, const std::vector<char> &sgroup,
                    const std::vector<char> &explicitH, const std::vector<CtWedgeRecord> &wedges) {
  // The first pass takes the rules in order and the first that applies decides; an atom that falls
  // out through a plain continue stays at 0. The second pass then revises hydrogens on chiral
  // centres.
  const int n = ct->atomCount;
  // Wedge records number atoms from 1.
  auto wedgeStart = [&](int atom) {
    for (const CtWedgeRecord &w : wedges)
      if (w.first == atom + 1) return true;
    return false;
  };
  for (int a = 0; a < n; ++a) {
    // Already marked by the RETAINH list, or as the partner of a hydrogen handled earlier in this
    // loop.
    if (keep[(size_t)a]) continue;
    const CtAtom &atom = ct->atoms[a];
    // With flags of 0, a hydrogen that carries attributes gets no special treatment and goes
    // through the rules below.
    if (!isElementHydrogen(atom) || (flags != 0 && atom.attrCount > 0)) {
      keep[(size_t)a] = 1;
      continue;
    }
    bool sgroupNeighbour = false;
    for (int k = 0; k < atom.neighbourCount; ++k) sgroupNeighbour |= sgroup[(size_t)atom.neighbours[k].neighbour] != 0;
    // Comes before the explicit list, so a hydrogen next to a group atom is dropped even when it
    // is listed there.
    if (sgroupNeighbour) continue;
    if (explicitH[(size_t)a]) {
      keep[(size_t)a] = 1;
      continue;
    }
    // An exact comparison: with 8 alone every remaining hydrogen goes, while 8 joined with other
    // bits carries on below.
    if (flags == 8) continue;
    // With 4 alone every remaining hydrogen stays. One with no neighbour or with several also
    // stays, as there is no single atom to judge it by.
    if (flags == 4 || atom.neighbourCount != 1) {
      keep[(size_t)a] = 1;
      continue;
    }
    const CtAtom &other = ct->atoms[atom.neighbours[0].neighbour];
    const int z = other.atomClass == CtAtomElement ? other.classValue.number : 0;
    // The range test has to come first because z - 1 indexes the element table. A neighbour that
    // is not an element has z 0 and so keeps its hydrogen.
    if (z < 1 || z > 109 || DB_CT_UTL_GET_ELEMENT_ARRAY()[z - 1].defaultValence == -100) {
      keep[(size_t)a] = 1;
      continue;
    }
    bool retained;
    if (z == 1) {
      if (other.neighbourCount == 1) {
        // In H2 the partner is marked here too, so both atoms stay.
        keep[(size_t)atom.neighbours[0].neighbour] = 1;
        retained = true;
      } else {
        retained = (flags & 2) != 0 || wedgeStart(a);
      }
    } else if ((z >= 2 && z <= 10) || z == 16 || z == 17 || z == 35 || z == 53) {
      // Bit 2 keeps hydrogens on these elements except carbon, where only a wedge starting at the
      // hydrogen keeps it.
      retained = ((flags & 2) != 0 && z != 6) || wedgeStart(a);
    } else if (z == 15) {
      // Hydrogens of a phosphorus with three neighbours are dropped; from the fourth neighbour on
      // they stay.
      retained = other.neighbourCount > 3;
    } else {
      retained = true;
    }
    keep[(size_t)a] = retained ? 1 : 0;
  }
  // The second pass runs for bit 1 or for flags of 0, so 4 or 8 alone end here.
  if (!((flags & 1) != 0 || flags == 0)) return;
  for (int a = 0; a < n; ++a) {
    const CtAtom &atom = ct->atoms[a];
    if (isElementHydrogen(atom) || !keep[(size_t)a] || sgroup[(size_t)a] || !hasChirality(atom)) continue;
    for (int k = 0; k < atom.neighbourCount; ++k) {
      const int h = atom.neighbours[k].neighbour;
      if (!isElementHydrogen(ct->atoms[h]) || ct->atoms[h].attrCount > 0) continue;
      // Overrules the first pass: with flags of 0 even a hydrogen kept for its wedge is dropped.
      // Only the first hydrogen without attributes at each centre is touched.
      keep[(size_t)h] = flags == 0 ? 0 : 2;
      break;
    }
  }
}

void endPair(const CtTable *ct, int end, int partner, int pair[2]) {
  // Missing neighbours are filled with the atom count, which is higher than any index. In a CT of
  // 10 atoms, an end whose only other neighbour is 4 gives 4, 10.
  pair[0] = pair[1] = ct->atomCount;
  int found = 0;
  const CtAtom &atom = ct->atoms[end];
  for (int k = 0; k < atom.neighbourCount && found < 2; ++k)
    if (atom.neighbours[k].neighbour != partner) pair[found++] = atom.neighbours[k].neighbour;
}

// N and I of double bonds, swapped where the end pairs stand inverted; otherwise kept.
void reviseBondStereo(CtTable *ct) {
  for (int b = 0; b < ct->bondCount; ++b) {
    CtBond &bond = ct->bonds[b];
    // The atom numbers are used as indexes by endPair, so bonds with a negative end are left out.
    if (bond.simpleType != CtBondMaskDouble || bond.atom1 < 0 || bond.atom2 < 0) continue;
    for (int i = 0; i < bond.attrCount; ++i) {
      CtBondAttr &entry = bond.attrs[i];
      if (entry.code != CtBondStereo) continue;
      int a[2], c[2];
      endPair(ct, bond.atom1, bond.atom2, a);
      endPair(ct, bond.atom2, bond.atom1, c);
      if (DB_CT_UTL_IS_STEREO_INVERTED(a, c)) {
        if (entry.value.i == CtBondStereoN) entry.value.i = CtBondStereoI;
        else if (entry.value.i == CtBondStereoI) entry.value.i = CtBondStereoN;
      }
      // Only the first stereo entry of a bond is considered.
      break;
    }
  }
}

CtTable *mdlCopy(CtTable *ct, int flags, int **map) {
  const int n = ct->atomCount;
  std::vector<char> keep((size_t)n, 0), sgroup((size_t)n, 0), explicitH((size_t)n, 0);
  std::vector<CtWedgeRecord> wedges;
  // every container is made before the copy: nothing may throw while the copy is held
  std::vector<int> source((size_t)n), first((size_t)n);
  markSGroupAtoms(ct, sgroup);
  if (flags & 8) markListed(ct, "EXPLICIT_H", explicitH);
  if (n == 1) {
    // A lone atom is kept whatever it is, so a single hydrogen does not become an empty CT.
    keep[0] = 1;
  } else if (n > 1) {
    wedges.resize((size_t)n);
    wedges.resize((size_t)DB_CT_UTL_GET_WEDGE_BONDS(ct, wedges.data(), n, 1));
    markListed(ct, "RETAINH", keep);
  }
  // The marks are indexed by the numbering of ct. The copy below is reordered with them, so
  // nothing may renumber it in between.
  decideRetained(ct, flags, keep, sgroup, explicitH, wedges);

  int *copyMap = nullptr;  // a module array of the copy routine
  CtTable *copy = DB_CT_UTL_COPY_CT(ct, 0, nullptr, &copyMap, DB_CT_UTL_COPY_NAMED_ATTRS);
  if (copy == nullptr) return nullptr;
  reviseBondStereo(copy);
  if (!reorderHydrogens(copy, &keep)) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(copy);
    UTL_ERROR_POP();
    return nullptr;
  }
  MdlState &m = mdlSt();
  // Taken from the shared order array at once, before another reordering can overwrite it. For
  // fewer than two atoms the array was not filled, so the index itself is used.
  for (int i = 0; i < n; ++i) source[(size_t)i] = n < 2 ? i : m.order[(size_t)i];
  int retained = 0;
  for (char k : keep) retained += k != 0;
  if (retained < n) {
    // The copy routine takes atom numbers from 1.
    for (int i = 0; i < retained; ++i) first[(size_t)i] = i + 1;
    // A count of 0 asks the copy routine for a full copy, as above, so an empty result has to be
    // created directly.
    CtTable *reduced = retained == 0
                           ? DB_CT_CREATE_CT(0, 0)
                           : DB_CT_UTL_COPY_CT(copy, retained, first.data(), &copyMap, DB_CT_UTL_COPY_NAMED_ATTRS);
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(copy);
    UTL_ERROR_POP();
    if (reduced == nullptr) return nullptr;
    copy = reduced;
  }
  // The map gives, for each atom of the result, its index in ct from 0. At least one entry is
  // allocated, so an empty result still has a map. This is the last step that can fail, so a
  // failed call leaves no map behind.
  if (map != nullptr) {
    *map = (int *)UTL_DMEM_CALLOC((size_t)(retained > 0 ? retained : 1), sizeof(int), __FILE__, __LINE__);
    if (*map == nullptr) {
      UTL_ERROR_PUSH();
      DB_CT_DELETE_CT(copy);
      UTL_ERROR_POP();
      return nullptr;
    }
    for (int i = 0; i < retained; ++i) (*map)[i] = source[(size_t)i];
  }
  return copy;
}

void openParityLog(MdlState &m) {
  // Set before anything can fail, so the variable is read and the messages are printed once per
  // process.
  m.logRead = true;
  const char *path = getenv("KQ_SD_ATOM_PARITY_INVERTED_LOGFILE");
  if (path == nullptr) return;
  // Appended to, so that one run does not wipe another's findings.
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  m.log = fd >= 0 ? fdopen(fd, "a") : nullptr;
  if (m.log == nullptr) {
    fprintf(stderr, "Failed to open %s for atom parity logfile \n", path);
    return;
  }
  fprintf(stderr,
          "Regids of structures identified as having a hydrogen before a chiral center which inverts the chirality "
          "when using atom parity, will be written to: %s\n",
          path);
}

}  // namespace

extern "C" {

KPX_API int DB_CT_REORDER_HATOMS(CtTable *ct) {
  if (ct == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_REORDER_HATOMS");
    return 0;
  }
  return reorderHydrogens(ct, nullptr);
}

KPX_API CtTable *DB_CT_MDL_COPY_CT(CtTable *ct, int flags, int **map) {
  // Cleared first, so the caller finds null here after any failure.
  if (map != nullptr) *map = nullptr;
  CtTable *copy = nullptr;
  if (ct != nullptr) copy = utlGuardAlloc("DB_CT_MDL_COPY_CT", nullptr, [&] { return mdlCopy(ct, flags, map); });
  if (copy == nullptr) UTL_ERROR_ADD_TRACE("DB_CT_MDL_COPY_CT");
  return copy;
}

KPX_API int DB_CT_MDL_CHECK_ATOM_PARITY(CtTable *ct) {
  MdlState &m = mdlSt();
  if (!m.logRead) openParityLog(m);
  if (ct == nullptr) return 0;
  // A quick way out: parity can need a change only if some hydrogen stands before another kind of
  // atom and some atom is chiral.
  bool hydrogenFirst = false, chiral = false;
  for (int a = 0; a < ct->atomCount; ++a) {
    const CtAtom &atom = ct->atoms[a];
    if (isElementHydrogen(atom)) {
      for (int b = a + 1; b < ct->atomCount && !hydrogenFirst; ++b) hydrogenFirst = !isElementHydrogen(ct->atoms[b]);
    }
    chiral |= hasChirality(atom);
  }
  if (!hydrogenFirst || !chiral) return 0;
  int changed = 0;
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom &atom = ct->atoms[a];
    if (atom.atomClass != CtAtomElement || atom.neighbourCount >= 5) continue;
    CtAtomAttr *entry = firstChirality(atom);
    if (entry == nullptr || entry->value.i == CtChiralityU) continue;
    int candidate = -1;
    bool stop = false;
    for (int k = 0; k < atom.neighbourCount && !stop; ++k) {
      const int h = atom.neighbours[k].neighbour;
      if (!isElementHydrogen(ct->atoms[h])) continue;
      // A second hydrogen after the candidate rules the centre out. Hydrogens with an isotope are
      // not taken as candidates.
      if (candidate >= 0) stop = true;
      else if (!DB_CT_ATOMP_ATTR_EXISTS(&ct->atoms[h], CtAtomIsotope)) candidate = h;
    }
    if (stop || candidate < 0) continue;
    // Moving the hydrogen behind the other neighbours passes each one with a higher index, and an
    // odd number of exchanges inverts the parity. Hydrogen 2 among 5, 7, 9 passes three and
    // inverts; hydrogen 6 among 5, 7, 9 passes two and does not. With at most four neighbours, 1
    // and 3 are the only odd counts.
    int higher = 0;
    for (int k = 0; k < atom.neighbourCount; ++k) higher += atom.neighbours[k].neighbour > candidate;
    if ((higher != 1 && higher != 3) || (entry->value.i != CtChiralityN && entry->value.i != CtChiralityI)) continue;
    const int other = entry->value.i == CtChiralityN ? CtChiralityI : CtChiralityN;
    // The call numbers atoms from 1. A failed change is cleared and not counted.
    if (!DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR(ct, a + 1, CtAtomChirality, other)) {
      UTL_ERROR_CLEAR();
      continue;
    }
    ++changed;
  }
  if (m.log != nullptr && changed > 0) {
    char *id = nullptr;
    // The registry id is preferred, then the name; a CT with neither is logged as "unknown".
    if (!(DB_CT_CT_ATTR_EXISTS(ct, CtCtRegId) && DB_CT_GET_CT_ATTR(ct, CtCtRegId, &id) && id != nullptr) &&
        !(DB_CT_CT_ATTR_EXISTS(ct, CtCtName) && DB_CT_GET_CT_ATTR(ct, CtCtName, &id) && id != nullptr))
      id = (char *)"unknown";
    fprintf(m.log, "%s\t%d\n", id, changed);
    // The log is not closed, so each line is flushed as it is written.
    fflush(m.log);
  }
  return changed;
}

KPX_API int DB_CT_MDL_FIX_ATTACHMENT_ATOMS(CtTable *ct, int a, int b) {
  const int n = ct != nullptr ? ct->atomCount : 0;
  // Both numbers are checked before anything changes, and the result tells which one is bad. A
  // null CT has no atoms and so gives -1.
  if (a < 1 || a > n) return -1;
  if (b < 1 || b > n) return -2;
  // The same atom may be given twice: the second round finds its class already changed. Atoms
  // without neighbours keep their class.
  for (int atom : {a, b}) {
    CtAtom &record = ct->atoms[atom - 1];
    if (record.neighbourCount > 0 && (record.atomClass == CtAtomAttachment || record.atomClass == CtAtomRGroup))
      record.atomClass = CtAtomXGroup;
  }
  return 0;
}

}  // extern "C"
