// Molecular holograms: fragment enumeration, memo keys, building, recording,
// ring decomposition and the rule cache (design in ct_holo_internal.h).
#include <stdio.h>

#include <new>
#include <vector>

#include "ct_holo_internal.h"
#include "kpxchem/combinatorial.h"
#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception.h"
#include "kpxchem/screens.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

const char kGenerate[] = "DB_CT_HOLO_GENERATE";
const UtlAllocSource kHoloAlloc = {"DB_CT", "HOLO", "ERROR"};

constexpr int kCacheBuckets = 170;
constexpr int kCachedLevels = 8;
constexpr int kShortcutMaxSize = 6;
// The most CRCs of a fragment and its ring-opened forms that a memo slot can
// hold (with the shortest key).
constexpr int kMemoCrcs = 13;

struct HoloCacheEntry {
  unsigned int crc;
  int size;
  int occurrences;
};

// Two-atom shortcuts: partner C, N, O by single, double, aromatic bond;
// three to six atoms: chain or ring, single or aromatic.
struct ShortcutCounters {
  int pair[3][3];
  int carbon[kShortcutMaxSize + 1][2][2];
};

// The X atom that stands for the bond from fragment atom `atom` to the
// source atom `other` outside the fragment.
struct XAtom {
  int atom, other, x;
};

struct HoloState {
  HoloParams params{};
  unsigned int *hologram = nullptr;
  CtTable *work = nullptr;
  CtTable *fragment = nullptr;          // scratch fragment CT
  std::vector<CtTable *> depthCts;      // scratch CTs of the ring decomposition
  std::vector<std::vector<char>> seen;  // per fragment size
  std::vector<int> excluded, position, fragmentAtoms;
  int *levelTable = nullptr;
  int levelTableSize = 0;
  bool cacheInUse = false;
  std::vector<HoloCacheEntry> buckets[kCacheBuckets];
  bool cachedLevel[kCachedLevels] = {};
  ShortcutCounters shortcuts{};
  DbCtHoloContribFn contrib = nullptr;
  CipContext *cip = nullptr;  // made on first need in a call, freed at its end
  // Stereo copying: the X atom made for each leaving bond of the fragment
  // being built, and the source bond of each fragment bond.
  std::vector<XAtom> xAtoms;
  std::vector<const CtBond *> bondSource;
  // Explosion of fragments that hold Markush atoms: one at a time, never
  // nested; a member that fails to record fails the call.
  bool exploding = false;
  bool memberFailed = false;
  int explodedSize = 0;
  std::vector<int> sites;
  // The memo key of the fragment being built and the CRCs it has counted;
  // collecting only while the fragment has a key and missed the memo.
  unsigned char memoKey[kHoloMemoKeyBytes] = {};
  bool collecting = false;
  int collectedCount = 0;  // past kMemoCrcs: too many to keep
  unsigned int collected[kMemoCrcs] = {};
};

HoloState &st() {
  static HoloState *state = new HoloState;  // lives for the process
  return *state;
}

int atomicNumber(const CtAtom &atom) { return atom.atomClass == CtAtomElement ? atom.classValue.number : -1; }

int exprHasOrNot(const CtExprNode *expression) {
  int nAnd = 0, nOr = 0, nNot = 0;
  DB_CT_EXPR_COUNT(expression, &nAnd, &nOr, &nNot);
  return nOr > 0 || nNot > 0;
}

// Marks the atoms no fragment may hold and settles every bond's mask.
void markExcluded(HoloState &s) {
  CtTable *ct = s.work;
  const HoloParams &p = s.params;
  for (int i = 0; i < ct->atomCount; ++i) {
    const CtAtom &atom = ct->atoms[i];
    int excluded = 0;
    if (atom.atomClass == CtAtomElement) {
      excluded = atom.expression != nullptr && exprHasOrNot(atom.expression);
    } else if (atom.atomClass == CtAtomMarkushRef && p.donorAcceptor) {
      excluded = 0;
    } else if (p.atomTypes) {
      excluded = 1;
    } else if (atom.atomClass == CtAtomMarkushRef) {
      int markushClass = 0;
      excluded = !(DB_CT_GET_ANY_ATOM_ATTR(ct, i + 1, CtAtomMarkushClass, &markushClass) && markushClass == 3);
    } else if (atom.atomClass == CtAtomGeneric) {
      excluded = atom.classValue.number == CtGenericAny && atom.neighbourCount == 1 &&
                 atom.neighbours[0].bond->simpleType == CtBondMaskSingle;
    } else {
      excluded = 1;
    }
    if (excluded) s.excluded[(size_t)i] = 1;
  }
  for (int b = 0; b < ct->bondCount; ++b) {
    CtBond &bond = ct->bonds[b];
    if (!p.bondTypes) {
      bond.simpleType = CtBondMaskSingle;
      continue;
    }
    int terms = 0, type = 0, userType = 0;
    for (int k = 0; k < bond.attrCount; ++k) {
      if (bond.attrs[k].code == CtBondTypeTerm) {
        ++terms;
        type = bond.attrs[k].value.i;
      } else if (bond.attrs[k].code == CtBondUserType) {
        userType = 1;
      }
    }
    if (terms == 1) bond.simpleType = (unsigned int)DB_CT_SIMPLE_BOND_TYPE(type);
    if (bond.expression == nullptr || exprHasOrNot(bond.expression) || terms != 1 || userType) {
      s.excluded[(size_t)bond.atom1] = 1;
      s.excluded[(size_t)bond.atom2] = 1;
    }
  }
}

int hasDoubleBondToHetero(const CtTable *ct, int carbon, int hydrogen) {
  const CtAtom &c = ct->atoms[carbon];
  for (int k = 0; k < c.neighbourCount; ++k) {
    const int other = c.neighbours[k].neighbour;
    if (other == hydrogen || c.neighbours[k].bond->simpleType != CtBondMaskDouble) continue;
    const int z = atomicNumber(ct->atoms[other]);
    if (z == 7 || z == 8 || z == 15 || z == 16) return 1;
  }
  return 0;
}

void markExcludedHydrogens(HoloState &s) {
  const CtTable *ct = s.work;
  if (s.params.hydrogens == 1) return;
  for (int i = 0; i < ct->atomCount; ++i) {
    const CtAtom &atom = ct->atoms[i];
    if (atomicNumber(atom) != 1) continue;
    if (s.params.hydrogens == 0) {
      s.excluded[(size_t)i] = 1;
      continue;
    }
    for (int k = 0; k < atom.neighbourCount; ++k) {
      const int carbon = atom.neighbours[k].neighbour;
      if (atomicNumber(ct->atoms[carbon]) == 6) {
        if (!hasDoubleBondToHetero(ct, carbon, i)) s.excluded[(size_t)i] = 1;
        break;
      }
    }
  }
}

void cacheAdd(HoloState &s, unsigned int crc, int size) {
  std::vector<HoloCacheEntry> &bucket = s.buckets[crc % kCacheBuckets];
  for (HoloCacheEntry &entry : bucket) {
    if (entry.crc == crc && entry.size == size) {
      ++entry.occurrences;
      return;
    }
  }
  bucket.push_back({crc, size, 1});  // may throw: caught at the boundary
}

int recordFragment(HoloState &s, CtTable *fragment, int size, int *bin);

// Counts a fragment of `size` atoms with this CRC; its bin.
int countCrc(HoloState &s, unsigned int crc, int size) {
  const int bin = (int)(crc % (unsigned int)s.params.length);
  s.hologram[bin]++;
  if (s.cacheInUse && size < s.levelTableSize && s.levelTable[size] != 0) {
    if (size < kCachedLevels) s.cachedLevel[size] = true;
    cacheAdd(s, crc, size);
  }
  return bin;
}

// The 1-based atoms of the fragment that reference a Markush definition.
void boundMarkushSites(HoloState &s, const CtTable *fragment) {
  s.sites.clear();
  for (int i = 0; i < fragment->atomCount; ++i)
    if (fragment->atoms[i].atomClass == CtAtomMarkushRef && fragment->atoms[i].markushDef != nullptr)
      s.sites.push_back(i + 1);
}

int recordMember(void *state, CtTable *member) {
  HoloState &s = *static_cast<HoloState *>(state);
  int bin = -1;
  if (!recordFragment(s, member, s.explodedSize, &bin)) {
    s.memberFailed = true;
    return -1;
  }
  if (bin >= 0 && s.contrib != nullptr) s.contrib((int)s.fragmentAtoms.size(), s.fragmentAtoms.data(), bin);
  return 1;
}

// Counts every member of a fragment that holds defined Markush atoms in its
// place. An explosion that fails by itself costs only this fragment's
// count; a member that cannot be recorded, or a memory shortage, fails the
// call (the hologram would be short without a word).
int explodeFragment(HoloState &s, CtTable *fragment, int size) {
  CtTable *copy = DB_CT_UTL_DUP_CT(fragment, 0);
  int ok = copy != nullptr;
  if (ok) {
    DB_CT_CCT_EXPLODE_AROM(0);
    int members = 0;
    s.exploding = true;
    s.memberFailed = false;
    s.explodedSize = size;
    ok = DB_CT_CCT_EXPLODE_CCT(copy, (int)s.sites.size(), s.sites.data(), &members, 0, 0, "", nullptr, nullptr,
                               recordMember, &s);
    s.exploding = false;
  }
  if (copy != nullptr) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(copy);
    UTL_ERROR_POP();
  }
  if (ok) return 1;
  if (s.memberFailed || UTL_ERROR_IS("OUT_OF_MEMORY")) return 0;
  UTL_ERROR_CLEAR();
  return 1;
}

// Numbers the fragment, hashes its text and counts it; *bin is the bin
// counted, -1 when the fragment was counted through its exploded members.
// 0 on failure.
int recordFragment(HoloState &s, CtTable *fragment, int size, int *bin) {
  const HoloParams &p = s.params;
  *bin = -1;
  if (p.donorAcceptor && !s.exploding) {
    boundMarkushSites(s, fragment);
    if (!s.sites.empty()) {
      if (explodeFragment(s, fragment, size)) return 1;
      UTL_ERROR_ADD_TRACE("dbCtHoloRecordFrag");
      return 0;
    }
  }
  int numbered = (p.connectionPoints || p.stereo) ? DB_CT_UNIQ(fragment) : DB_CT_UNIQ_QUICK(fragment);
  char *text = nullptr;
  if (numbered)
    text = (p.stereo || s.exploding) ? DB_CT_KPX_GENERATE_NOATTR(fragment, nullptr) : DB_CT_KPX_GENERATE_HOLO(fragment);
  if (text == nullptr) {
    UTL_ERROR_ADD_TRACE("dbCtHoloRecordFrag");
    return 0;
  }
  const unsigned int crc = DB_CT_HOLO_GEN_CRC(text);
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  *bin = countCrc(s, crc, size);
  if (s.collecting && s.collectedCount++ < kMemoCrcs) s.collected[s.collectedCount - 1] = crc;
  return 1;
}

// The bond's type as a mask. A bond that carries stereo has mask 0 (its
// text needs the whole expression), so its type term decides.
unsigned int bondMask(const CtBond &bond) {
  if (bond.simpleType != 0) return bond.simpleType;
  for (int k = 0; k < bond.attrCount; ++k)
    if (bond.attrs[k].code == CtBondTypeTerm) return (unsigned int)DB_CT_SIMPLE_BOND_TYPE(bond.attrs[k].value.i);
  return 0;
}

int addBond(HoloState &s, CtTable *ct, int a1, int a2, const CtBond *source) {
  const int type = DB_CT_TRANSLATE_SIMPLE_BOND(bondMask(*source));
  if (s.params.stereo && (type == CtBondAny || type == CtBondNotSimple)) {
    UTL_ERROR_SET("DB_CT", "HOLO", "ERROR", "BOND_NOT_SIMPLE", "dbCtHoloGenFrags");
    return 0;
  }
  if (dbCtHoloScratchBond(ct, a1, a2, type) == 0) return 0;
  if (s.params.stereo) s.bondSource.push_back(source);
  return 1;
}

// A copy of a source atom in a fragment: an element (carbon with atom types
// off), or the same Markush reference in the donor/acceptor mode.
int addAtom(HoloState &s, CtTable *ct, const CtAtom &atom) {
  if (s.params.donorAcceptor && atom.atomClass == CtAtomMarkushRef)
    return dbCtHoloScratchAtom(ct, DB_CT_CREATE_MARKUSH(ct, atom.classValue.name, atom.markushNamespace));
  const int z = (s.params.atomTypes && atom.atomClass == CtAtomElement) ? atom.classValue.number : 6;
  return dbCtHoloScratchAtom(ct, DB_CT_CREATE_ELEM_ATOM_BY_NUM(ct, z));
}

int addX(HoloState &s, CtTable *ct, int atom, int other, const CtBond *bond) {
  const int x = dbCtHoloScratchAtom(ct, DB_CT_CREATE_X_GROUP(ct, 0));
  if (x == 0 || !addBond(s, ct, atom + 1, x, bond)) return 0;
  if (s.params.stereo) s.xAtoms.push_back({atom, other, x - 1});
  return 1;
}

int xAtomFor(const HoloState &s, int atom, int other) {
  for (const XAtom &x : s.xAtoms)
    if (x.atom == atom && x.other == other) return x.x;
  return -1;
}

// ---- Stereo values carried into a fragment ---------------------------------
//
// N/I values are parities of the neighbours in ascending atom order, so each
// value is re-expressed through the permutation between the source atom's
// neighbours and the fragment atom's: `targetOf(atom, k)` gives the
// fragment atom standing for neighbour k of the source atom, -1 when it is
// not in the fragment (such neighbours rank after all others, in their
// source order).

template <class TargetOf>
bool chiralityInverted(const CtAtom &source, int atom, int targetAtoms, TargetOf targetOf) {
  int before[4] = {-1, -1, -1, -1}, after[4] = {-1, -1, -1, -1};
  for (int k = 0; k < source.neighbourCount && k < 4; ++k) {
    before[k] = source.neighbours[k].neighbour;
    const int target = targetOf(atom, k);
    after[k] = target >= 0 ? target : targetAtoms + before[k];
  }
  return DB_CT_UTL_IS_CHIRAL_INVERTED(before) != DB_CT_UTL_IS_CHIRAL_INVERTED(after);
}

int flipped(int value, bool inverted, int n, int i) {
  if (!inverted) return value;
  return value == n ? i : value == i ? n : value;
}

// Whether the substituent of `end` that a double bond's value refers to
// (the lower-numbered of its neighbours other than `partner`) stands for
// another source atom at the fragment atom.
template <class TargetOf>
bool endSwapped(const CtAtom &source, int end, int partner, TargetOf targetOf) {
  int sourceRef = -1, targetRef = -1, targetRefSource = -1;
  for (int k = 0, found = 0; k < source.neighbourCount && found < 2; ++k) {
    const int other = source.neighbours[k].neighbour;
    if (other == partner) continue;
    ++found;
    if (sourceRef < 0 || other < sourceRef) sourceRef = other;
    const int target = targetOf(end, k);
    if (target >= 0 && (targetRef < 0 || target < targetRef)) {
      targetRef = target;
      targetRefSource = other;
    }
  }
  return targetRefSource != sourceRef;
}

int addLeaf(CtExprNode *&expression, int index) {
  CtExprChild leaf;
  leaf.kind = CtExprLeaf;
  leaf.value.leaf = index;
  if (expression == nullptr) return (expression = DB_CT_EXPR_ARRAY_ADD(CtExprAnd, &leaf, 1)) != nullptr;
  if (CT_EXPR_ARRAY_ADD_CHILDREN(expression, &leaf, 1) == 0) return 1;
  if (!UTL_ERROR_IS_SET()) utlAllocFailed("dbCtHoloGenFrags", kHoloAlloc);
  return 0;
}

const CtAtomAttr *chiralityOf(const CtAtom &atom) {
  if (atom.atomClass != CtAtomElement || !(atom.presenceMask & CtAtomChirality)) return nullptr;
  for (int k = 0; k < atom.attrCount; ++k)
    if (atom.attrs[k].code == CtAtomChirality) return &atom.attrs[k];
  return nullptr;
}

struct ChiralCopy {
  int atom, value, modifier, group;
};

// Keeps of the candidate values those the fragment can carry: a centre whose
// neighbours the fragment no longer tells apart loses its value.
int validateChirality(HoloState &s, CtTable *fragment, std::vector<ChiralCopy> &candidates) {
  CtTable *copy = nullptr;
  if (s.cip == nullptr && (s.cip = DB_CT_CHIRAL_CIP_SETUP()) == nullptr) goto fail;
  copy = DB_CT_UTL_DUP_CT(fragment, 0);
  if (copy == nullptr) goto fail;
  for (const ChiralCopy &c : candidates)
    if (!DB_CT_SET_ELEM_ATOM_ATTR_CHIRALITY(copy, c.atom + 1, c.value, c.modifier, c.group)) goto fail;
  {
    size_t kept = 0;
    for (const ChiralCopy &c : candidates) {
      int out = 0;
      const int r = DB_CT_CHIRAL_CONVERT(copy, c.atom + 1, c.value, CtChiralityStyleRS, &out, s.cip);
      if (r < 0) goto fail;
      if (r != 0) candidates[kept++] = c;
    }
    candidates.resize(kept);
  }
  DB_CT_DELETE_CT(copy);
  return 1;
fail:
  UTL_ERROR_PUSH();
  if (copy != nullptr) DB_CT_DELETE_CT(copy);
  UTL_ERROR_POP();
  UTL_ERROR_ADD_TRACE("dbCtValidateFragChirality");
  return 0;
}

// Carries chirality and double-bond stereo of `source` into `target`, whose
// atom i stands for source atom sourceAtom(i) and whose bond b for
// s.bondSource[b]. keepChirality(i) and keepStereo(bond) say which values
// the fragment may hold.
template <class SourceAtom, class TargetOf, class KeepChirality, class KeepStereo>
int copyStereo(HoloState &s, const CtTable *source, CtTable *target, int atoms, SourceAtom sourceAtom,
               TargetOf targetOf, KeepChirality keepChirality, KeepStereo keepStereo) {
  std::vector<ChiralCopy> chiral;
  for (int i = 0; i < atoms; ++i) {
    const CtAtom &from = source->atoms[sourceAtom(i)];
    const CtAtomAttr *entry = chiralityOf(from);
    if (entry == nullptr || target->atoms[i].atomClass != CtAtomElement || !keepChirality(i)) continue;
    const bool inverted = chiralityInverted(from, sourceAtom(i), target->atomCount, targetOf);
    chiral.push_back({i, flipped(entry->value.i, inverted, CtChiralityN, CtChiralityI), entry->third.chiral.modifier,
                      entry->third.chiral.group});
  }
  if (!chiral.empty() && !validateChirality(s, target, chiral)) return 0;
  for (const ChiralCopy &c : chiral) {
    const int index = DB_CT_SET_ELEM_ATOM_ATTR_CHIRALITY(target, c.atom + 1, c.value, c.modifier, c.group);
    if (index == 0 || !addLeaf(target->atoms[c.atom].expression, index)) return 0;
  }
  for (int b = 0; b < target->bondCount && (size_t)b < s.bondSource.size(); ++b) {
    const CtBond *from = s.bondSource[(size_t)b];
    if (from == nullptr || !(from->presenceMask & CtBondStereo) || !keepStereo(b, *from)) continue;
    int value = 0;
    for (int k = 0; k < from->attrCount; ++k)
      if (from->attrs[k].code == CtBondStereo) value = from->attrs[k].value.i;
    CtBond &to = target->bonds[b];
    const int end1 = from->atom1, end2 = from->atom2;
    const bool inverted = endSwapped(source->atoms[end1], end1, end2, targetOf) !=
                          endSwapped(source->atoms[end2], end2, end1, targetOf);
    const int index = DB_CT_SET_BOND_ATTR_BOND_STEREO(target, b + 1,
                                                      flipped(value, inverted, CtBondStereoN, CtBondStereoI));
    if (index == 0 || !addLeaf(to.expression, index)) return 0;
    to.simpleType = DB_CT_CALC_SIMPLE_TYPE(target, b + 1);
  }
  return 1;
}

int elementNeighbours(const CtTable *ct, int atom, int apartFrom) {
  int count = 0;
  for (int k = 0; k < ct->atoms[atom].neighbourCount; ++k) {
    const int other = ct->atoms[atom].neighbours[k].neighbour;
    if (other != apartFrom && ct->atoms[other].atomClass == CtAtomElement) ++count;
  }
  return count;
}

// Stereo of a ring-opened form: the atoms of the broken bond keep their
// chirality only while they still have at least three element neighbours
// of four, a double bond only while each end keeps an element neighbour.
int copyRingStereo(HoloState &s, const CtTable *ct, CtTable *opened, const CtBond &broken) {
  auto self = [](int i) { return i; };
  auto targetOf = [&s, &ct, &broken](int atom, int k) {
    if (k < 0) return -1;
    const int other = ct->atoms[atom].neighbours[k].neighbour;
    const bool cut = (atom == broken.atom1 && other == broken.atom2) || (atom == broken.atom2 && other == broken.atom1);
    return cut ? xAtomFor(s, atom, other) : other;
  };
  auto keepChirality = [&ct, &broken](int i) {
    if (i != broken.atom1 && i != broken.atom2) return true;
    const int partner = i == broken.atom1 ? broken.atom2 : broken.atom1;
    return ct->atoms[i].neighbourCount >= 4 && elementNeighbours(ct, i, partner) >= 3;
  };
  auto keepStereo = [&opened](int b, const CtBond &) {
    const CtBond &bond = opened->bonds[b];
    return elementNeighbours(opened, bond.atom1, bond.atom2) >= 1 && elementNeighbours(opened, bond.atom2, bond.atom1) >= 1;
  };
  return copyStereo(s, ct, opened, ct->atomCount, self, targetOf, keepChirality, keepStereo);
}

int ringDecompose(HoloState &s, CtTable *ct, int startBond, int depth) {
  if (ct->bondCount < ct->atomCount) return 1;
  if (!DB_CT_UTL_FIND_RINGS(ct)) goto fail;
  if ((size_t)depth >= s.depthCts.size()) s.depthCts.push_back(nullptr);
  for (int broken = startBond; broken < ct->bondCount; ++broken) {
    if (!DB_CT_BONDP_IN_RING(&ct->bonds[broken])) continue;
    CtTable *opened = dbCtHoloScratchEmpty(s.depthCts[(size_t)depth], ct->atomCount + 2, ct->bondCount);
    if (opened == nullptr) goto fail;
    s.xAtoms.clear();
    s.bondSource.clear();
    for (int i = 0; i < ct->atomCount; ++i) {
      const CtAtom &atom = ct->atoms[i];
      int made = 0;
      if (atom.atomClass == CtAtomElement) {
        made = DB_CT_CREATE_ELEM_ATOM_BY_NUM(opened, atom.classValue.number);
      } else if (atom.atomClass == CtAtomXGroup) {
        made = DB_CT_CREATE_X_GROUP(opened, atom.classValue.number);
      } else if (atom.atomClass == CtAtomMarkushRef && s.params.donorAcceptor) {
        made = addAtom(s, opened, atom);
      } else {
        fprintf(stderr, "ERROR:Pattern filter failed.\n");
        UTL_ERROR_SET("DB_CT", "HOLO", "ERROR", "PATTERN_FILTER_FAILED", "dbCtHoloRingDecomp");
        goto fail;
      }
      if (dbCtHoloScratchAtom(opened, made) == 0) goto fail;
    }
    for (int b = 0; b < ct->bondCount; ++b) {
      const CtBond &bond = ct->bonds[b];
      if (b == broken) continue;
      if (!addBond(s, opened, bond.atom1 + 1, bond.atom2 + 1, &bond)) goto fail;
    }
    if (s.params.connectionPoints) {
      const CtBond &bond = ct->bonds[broken];
      if (!addX(s, opened, bond.atom1, bond.atom2, &bond) || !addX(s, opened, bond.atom2, bond.atom1, &bond)) goto fail;
    }
    if (s.params.stereo) {
      s.bondSource.resize((size_t)opened->bondCount, nullptr);
      // The X atoms' bonds carry no double-bond stereo of their own.
      for (size_t b = (size_t)ct->bondCount - 1; b < s.bondSource.size(); ++b) s.bondSource[b] = nullptr;
      if (!copyRingStereo(s, ct, opened, ct->bonds[broken])) goto fail;
    }
    int bin = -1;
    if (!recordFragment(s, opened, opened->atomCount, &bin)) goto fail;
    if (bin >= 0 && s.contrib != nullptr) s.contrib((int)s.fragmentAtoms.size(), s.fragmentAtoms.data(), bin);
    if (!ringDecompose(s, opened, broken, depth + 1)) goto fail;
  }
  return 1;
fail:
  UTL_ERROR_ADD_TRACE("dbCtHoloRingDecomp");
  return 0;
}

// Counts a repeated common fragment by its shortcut counter: true when it
// was met before in this call and needs no text.
bool takeShortcut(HoloState &s, int n) {
  if (s.levelTable == nullptr || dbCtHoloRecordEveryFragment()) return false;
  const CtTable *ct = s.work;
  const int *atoms = s.fragmentAtoms.data();
  auto bondKind = [](unsigned int mask) {
    return mask == CtBondMaskSingle ? 0 : mask == CtBondMaskDouble ? 1 : mask == CtBondMaskAromatic ? 2 : -1;
  };
  int *counter = nullptr;
  if (n == 2) {
    int z1 = atomicNumber(ct->atoms[atoms[0]]), z2 = atomicNumber(ct->atoms[atoms[1]]);
    if (z1 != 6) std::swap(z1, z2);
    const int partner = z2 == 6 ? 0 : z2 == 7 ? 1 : z2 == 8 ? 2 : -1;
    if (z1 != 6 || partner < 0) return false;
    const CtAtom &first = ct->atoms[atoms[0]];
    int kind = -1;
    for (int k = 0; k < first.neighbourCount; ++k)
      if (first.neighbours[k].neighbour == atoms[1]) kind = bondKind(first.neighbours[k].bond->simpleType);
    if (kind < 0) return false;
    counter = &s.shortcuts.pair[partner][kind];
  } else if (n >= 3 && n <= kShortcutMaxSize) {
    int bonds = 0, kind = -1;
    for (int i = 0; i < n; ++i) {
      const CtAtom &atom = ct->atoms[atoms[i]];
      if (atomicNumber(atom) != 6 || atoms[i] >= 512) return false;
      int inside = 0;
      for (int k = 0; k < atom.neighbourCount; ++k) {
        if (s.position[(size_t)atom.neighbours[k].neighbour] < 0) continue;
        ++inside;
        const int bondType = bondKind(atom.neighbours[k].bond->simpleType);
        if (bondType == 1 || bondType < 0 || (kind >= 0 && bondType != kind)) return false;
        kind = bondType;
      }
      if (inside > 2) return false;
      bonds += inside;
    }
    bonds /= 2;
    if (bonds != n - 1 && bonds != n) return false;
    counter = &s.shortcuts.carbon[n][bonds == n ? 1 : 0][kind == 2 ? 1 : 0];
  } else {
    return false;
  }
  return (*counter)++ != 0;
}

// Stereo of a fragment built from the working copy: a centre keeps its
// value when at least three of its three or four neighbours are in the
// fragment; a double bond when each end keeps a neighbour in the fragment.
int copyFragmentStereo(HoloState &s, CtTable *fragment, int n) {
  const CtTable *ct = s.work;
  auto sourceAtom = [&s](int i) { return s.fragmentAtoms[(size_t)i]; };
  auto targetOf = [&s, ct](int atom, int k) {
    if (k < 0) return -1;
    const int other = ct->atoms[atom].neighbours[k].neighbour;
    const int at = s.position[(size_t)other];
    return at >= 0 ? at : xAtomFor(s, s.position[(size_t)atom], other);
  };
  auto insideCount = [&s, ct](int atom, int apartFrom) {
    int count = 0;
    for (int k = 0; k < ct->atoms[atom].neighbourCount; ++k) {
      const int other = ct->atoms[atom].neighbours[k].neighbour;
      if (other != apartFrom && s.position[(size_t)other] >= 0) ++count;
    }
    return count;
  };
  auto keepChirality = [&s, ct, &insideCount](int i) {
    const int atom = s.fragmentAtoms[(size_t)i];
    const int neighbours = ct->atoms[atom].neighbourCount;
    return (neighbours == 3 || neighbours == 4) && insideCount(atom, -1) >= 3;
  };
  auto keepStereo = [&s, ct, &insideCount](int, const CtBond &bond) {
    int earlier = bond.atom1, later = bond.atom2;
    if (s.position[(size_t)earlier] > s.position[(size_t)later]) std::swap(earlier, later);
    return ct->atoms[later].neighbourCount >= 2 && ct->atoms[earlier].neighbourCount <= 3 &&
           insideCount(earlier, later) >= 1 && insideCount(later, earlier) >= 1;
  };
  return copyStereo(s, ct, fragment, n, sourceAtom, targetOf, keepChirality, keepStereo);
}

// The memo key of the fragment of the current atom list (ct_holo_internal.h):
// what genFragment gives the fragment CT, in the order it does. Its length,
// 0 when the fragment is built every time.
int fragmentKey(HoloState &s, int n) {
  const HoloParams &p = s.params;
  if (p.stereo || p.donorAcceptor || s.contrib != nullptr || dbCtHoloRecording() || n > kHoloMemoMaxAtoms) return 0;
  const CtTable *ct = s.work;
  unsigned char *key = s.memoKey;
  int length = 0;
  key[length++] = p.connectionPoints ? 1 : 0;  // full numbering in place of the quick order
  for (int i = 0; i < n; ++i) {
    const CtAtom &atom = ct->atoms[s.fragmentAtoms[(size_t)i]];
    const int z = (p.atomTypes && atom.atomClass == CtAtomElement) ? atom.classValue.number : 6;  // as addAtom
    if (z < 0 || z >= kHoloMemoBondByte || length == kHoloMemoKeyBytes) return 0;
    key[length++] = (unsigned char)z;
    for (int k = 0; k < atom.neighbourCount; ++k) {
      const int at = s.position[(size_t)atom.neighbours[k].neighbour];
      if (at >= i || (at < 0 && !p.connectionPoints)) continue;
      if (length == kHoloMemoKeyBytes) return 0;
      // The earlier atom (0: a connection point) and the type, as addBond and addX make the bond.
      const int type = DB_CT_TRANSLATE_SIMPLE_BOND(bondMask(*atom.neighbours[k].bond));
      key[length++] = (unsigned char)(kHoloMemoBondByte | (at + 1) << 3 | type);
    }
  }
  return length;
}

// Builds the fragment of the current atom list, records it and counts its
// ring-opened forms; a fragment met before is counted from the memo.
int genFragment(HoloState &s, int n) {
  if (takeShortcut(s, n)) return 1;
  const int keyLength = fragmentKey(s, n);
  if (keyLength > 0) {
    int count = 0;
    const unsigned int *crcs = dbCtHoloMemoFind(s.memoKey, keyLength, &count);
    if (crcs != nullptr) {
      for (int c = 0; c < count; ++c) countCrc(s, crcs[c], n);
      return 1;
    }
    s.collecting = true;
    s.collectedCount = 0;
  }
  const HoloParams &p = s.params;
  const CtTable *ct = s.work;
  CtTable *fragment = dbCtHoloScratchEmpty(s.fragment, p.maxSize, p.maxSize);
  if (fragment == nullptr) goto fail;
  s.xAtoms.clear();
  s.bondSource.clear();
  for (int i = 0; i < n; ++i)
    if (addAtom(s, fragment, ct->atoms[s.fragmentAtoms[(size_t)i]]) == 0) goto fail;
  for (int i = 0; i < n; ++i) {
    const int source = s.fragmentAtoms[(size_t)i];
    const CtAtom &atom = ct->atoms[source];
    for (int k = 0; k < atom.neighbourCount; ++k) {
      const int other = atom.neighbours[k].neighbour;
      const CtBond *bond = atom.neighbours[k].bond;
      const int at = s.position[(size_t)other];
      if (at >= 0) {
        if (at < i && !addBond(s, fragment, at + 1, i + 1, bond)) goto fail;
      } else if (p.connectionPoints) {
        if (!addX(s, fragment, i, other, bond)) goto fail;
      }
    }
  }
  if (p.stereo) {
    // Bonds to X atoms stand for leaving bonds: no double-bond stereo.
    for (size_t b = 0; b < s.bondSource.size(); ++b) {
      const CtBond &made = fragment->bonds[b];
      if (made.atom1 >= n || made.atom2 >= n) s.bondSource[b] = nullptr;
    }
    if (!copyFragmentStereo(s, fragment, n)) goto fail;
  }
  {
    int bin = -1;
    if (!recordFragment(s, fragment, n, &bin)) goto fail;
    if (bin >= 0 && s.contrib != nullptr) s.contrib(n, s.fragmentAtoms.data(), bin);
  }
  if (!ringDecompose(s, fragment, 0, 0)) goto fail;
  if (s.collecting && s.collectedCount <= kMemoCrcs) dbCtHoloMemoKeep(s.memoKey, keyLength, s.collected, s.collectedCount);
  s.collecting = false;
  return 1;
fail:
  s.collecting = false;
  UTL_ERROR_ADD_TRACE("dbCtHoloGenFrags");
  return 0;
}

// Grows the fragment of n atoms (seen set s.seen[n]) by one neighbour at a
// time; each connected atom set is met exactly once.
int nextLevel(HoloState &s, int n) {
  const HoloParams &p = s.params;
  if (n >= p.minSize && n <= p.maxSize && !genFragment(s, n)) goto fail;
  if (n < p.maxSize) {
    std::vector<char> &seen = s.seen[(size_t)n];
    const CtTable *ct = s.work;
    for (int i = 0; i < n; ++i) {
      const CtAtom &atom = ct->atoms[s.fragmentAtoms[(size_t)i]];
      for (int k = 0; k < atom.neighbourCount; ++k) {
        const int next = atom.neighbours[k].neighbour;
        if (seen[(size_t)next]) continue;
        seen[(size_t)next] = 1;
        s.seen[(size_t)n + 1] = seen;  // same size: no allocation
        s.fragmentAtoms.push_back(next);
        s.position[(size_t)next] = n;
        const int ok = nextLevel(s, n + 1);
        s.position[(size_t)next] = -1;
        s.fragmentAtoms.pop_back();
        if (!ok) goto fail;
        const CtAtom &tried = ct->atoms[next];
        if (!p.prune || tried.neighbourCount != 1 || tried.atomClass == CtAtomMarkushRef) continue;
        const unsigned int mask = atom.neighbours[k].bond->simpleType;
        for (int later = k + 1; later < atom.neighbourCount; ++later) {
          const CtAtom &twin = ct->atoms[atom.neighbours[later].neighbour];
          if (twin.neighbourCount == 1 && twin.atomClass != CtAtomMarkushRef &&
              twin.classValue.number == tried.classValue.number && atom.neighbours[later].bond->simpleType == mask)
            seen[(size_t)atom.neighbours[later].neighbour] = 1;
        }
      }
    }
  }
  return 1;
fail:
  UTL_ERROR_ADD_TRACE("dbCtHoloNextLevel");
  return 0;
}

// Serves the cached sizes at both ends of the range; true when nothing is
// left to generate.
bool serveFromCache(HoloState &s) {
  HoloParams &p = s.params;
  s.cacheInUse = false;
  if (!p.atomTypes || !p.bondTypes || p.connectionPoints || p.hydrogens == 1 || s.levelTable == nullptr ||
      p.minSize > p.maxSize)
    return false;
  int levels = 0;
  for (int n = p.minSize; n <= p.maxSize && n < s.levelTableSize; ++n)
    if (n >= 0 && s.levelTable[n] != 0) ++levels;
  if (levels == 0) return false;
  s.cacheInUse = true;
  auto serve = [&s, &p](int n) {
    for (const std::vector<HoloCacheEntry> &bucket : s.buckets)
      for (const HoloCacheEntry &entry : bucket)
        if (entry.size == n) s.hologram[entry.crc % (unsigned int)p.length]++;
  };
  auto cached = [&s](int n) { return n >= 0 && n < kCachedLevels && s.cachedLevel[n]; };
  for (int n = p.minSize; cached(n); ++n) {
    serve(n);
    p.minSize = n + 1;
  }
  for (int n = p.maxSize; n > p.minSize && cached(n); --n) {
    serve(n);
    p.maxSize = n - 1;
  }
  return p.minSize > p.maxSize;
}

// Stereo values as parities of the stored neighbour order, the form the
// fragments re-express; values that cannot be expressed are dropped.
int toParityForm(CtTable *ct) {
  if (DB_CT_UTL_CHIRAL_CONVERT_ALL(ct, CtChiralityStyleNI, CtStereoStyleNI)) return 1;
  if (UTL_ERROR_IS("INVALID_STEREO_SPECIFICATION") || UTL_ERROR_IS("INVALID_CHIRALITY_SPECIFICATION")) {
    UTL_ERROR_CLEAR();
    return 1;
  }
  return 0;
}

int generate(HoloState &s, CtTable *ct) {
  if (s.params.maxSize < 1 || s.params.minSize > s.params.maxSize) return 1;  // no size to count
  s.work = DB_CT_UTL_DUP_CT(ct, 0);
  if (s.work == nullptr || !DB_CT_UNIQ(s.work)) return 0;
  if (s.params.stereo && !toParityForm(s.work)) return 0;
  const int atoms = s.work->atomCount;
  s.excluded.assign((size_t)atoms, 0);
  s.position.assign((size_t)atoms, -1);
  s.fragmentAtoms.clear();
  s.fragmentAtoms.reserve((size_t)s.params.maxSize + 1);
  s.seen.resize((size_t)s.params.maxSize + 2);
  for (std::vector<char> &level : s.seen) level.assign((size_t)atoms, 0);
  markExcluded(s);
  if (!DB_CT_UTL_NORMALIZE_STR(s.work)) return 0;
  markExcludedHydrogens(s);
  s.shortcuts = ShortcutCounters{};
  for (int root = 0; root < atoms; ++root) {
    if (s.excluded[(size_t)root]) continue;
    s.excluded[(size_t)root] = 1;
    s.seen[1].assign(s.excluded.begin(), s.excluded.end());
    s.fragmentAtoms.push_back(root);
    s.position[(size_t)root] = 0;
    const int ok = nextLevel(s, 1);
    s.position[(size_t)root] = -1;
    s.fragmentAtoms.pop_back();
    if (!ok) return 0;
  }
  return 1;
}

}  // namespace

extern "C" {

KPX_API int DB_CT_HOLO_GENERATE(CtTable *ct, unsigned int *hologram, HoloParams *parameters) {
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_PRINT(stderr);
    fprintf(stderr, "ERROR: DB_CT_HOLO_GENERATE called with error already set.\n");
    return 0;
  }
  if (ct == nullptr || hologram == nullptr || parameters == nullptr || parameters->length < 1) {
    UTL_ERROR_SET("DB_CT", "HOLO", "ERROR", "INVALID_ARGUMENT", kGenerate);
    return 0;
  }
  HoloState &s = st();
  s.params = *parameters;
  if (!s.params.atomTypes) s.params.hydrogens = s.params.stereo = 0;
  s.hologram = hologram;
  if (s.params.clear)
    for (int i = 0; i < s.params.length; ++i) hologram[i] = 0;
  int ok = 0;
  CtTable *encoded = nullptr;
  int early = -1;  // the value of a call that ends before the clean-up below
  ok = utlGuardAlloc(
      "dbCtHoloGenFrags", 0,
      [&] {
        if (serveFromCache(s)) {
          early = 1;
          return 0;
        }
        if (s.params.donorAcceptor) {
          // Donor and acceptor atoms become Markush atoms whose members the
          // fragments are counted through.
          encoded = DB_CT_ENCODE_DA(ct);
          if (encoded == nullptr) UTL_ERROR_ADD_TRACE(kGenerate);
          if (encoded == nullptr) {
            early = 0;
            return 0;
          }
        }
        return (int)generate(s, encoded != nullptr ? encoded : ct);
      },
      kHoloAlloc);
  if (early >= 0) return early;
  UTL_ERROR_PUSH();
  if (encoded != nullptr && encoded != ct) DB_CT_DELETE_CT(encoded);
  s.exploding = false;
  if (s.work != nullptr) DB_CT_DELETE_CT(s.work);
  s.work = nullptr;
  // Emptied so that what the scratch CTs hold between calls does not depend
  // on the last fragment.
  if (s.fragment != nullptr) DB_CT_UTL_RESET_CT(s.fragment);
  for (CtTable *opened : s.depthCts)
    if (opened != nullptr) DB_CT_UTL_RESET_CT(opened);
  dbCtHoloScratchRelease();
  s.xAtoms.clear();
  s.bondSource.clear();
  // The ranking context keeps the tree of the last fragment it ranked.
  if (s.cip != nullptr) DB_CT_CHIRAL_CIP_FREE(s.cip);
  s.cip = nullptr;
  UTL_ERROR_POP();
  if (!ok) UTL_ERROR_ADD_TRACE(kGenerate);
  return ok;
}

KPX_API void DB_CT_HOLO_RULE_CACHE(int *levelTable, int tableSize) {
  HoloState &s = st();
  s.levelTable = tableSize > 0 ? levelTable : nullptr;
  s.levelTableSize = s.levelTable != nullptr ? tableSize : 0;
}

KPX_API int DB_CT_HOLO_CACHE_REC_CLEAR(void) {
  HoloState &s = st();
  for (std::vector<HoloCacheEntry> &bucket : s.buckets) bucket.clear();  // keeps the arrays
  for (bool &flag : s.cachedLevel) flag = false;
  s.shortcuts = ShortcutCounters{};
  s.levelTable = nullptr;
  s.levelTableSize = 0;
  return 0;
}

KPX_API void DB_CT_HOLO_CONTRIB_FUNC(DbCtHoloContribFn fn) { st().contrib = fn; }

KPX_API int DB_CT_HOLO_PERCEIVE_CHIRALITY(CtTable *ct, int *atom) {
  static const char kFn[] = "DB_CT_HOLO_PERCEIVE_CHIRALITY";
  if (ct == nullptr) {
    UTL_ERROR_SET("DB_CT", "HOLO", "ERROR", "INVALID_CT", kFn);
    return -1;
  }
  if (DB_CT_CT_ATTR_EXISTS(ct, CtCtCoord3d)) {
    if (DB_CT_UTL_CHIRAL_PERCEIVE(ct, 1, 0) && DB_CT_UTL_STEREO_PERCEIVE_MARK_RING(ct, 3)) return 1;
    UTL_ERROR_ADD_TRACE(kFn);
    return -1;
  }
  HoloState &s = st();
  if (!DB_CT_UTL_MAKE_NI_FORMAT(ct) || (s.cip == nullptr && (s.cip = DB_CT_CHIRAL_CIP_SETUP()) == nullptr)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return -1;
  }
  for (int a = 1; a <= ct->atomCount; ++a) {
    if (DB_CT_ANY_ATOM_ATTR_EXISTS(ct, a, CtAtomChirality)) continue;
    int nH = 0, nF = 0, nCl = 0, nBr = 0, order[4] = {};
    const int type = DB_CT_UTL_IS_CHIRAL_TYPE(ct, a, 1, 0, &nH, &nF, &nCl, &nBr);
    const int ranked = type > 0 ? DB_CT_CHIRAL_GET_RS_PRIORITY(ct, a, order, s.cip) : 0;
    if (type < 0 || ranked < 0) {
      UTL_ERROR_ADD_TRACE(kFn);
      return -1;
    }
    if (ranked > 0) {
      if (atom != nullptr) *atom = a;
      return 2;  // an undefined stereocentre
    }
  }
  return 1;
}

}  // extern "C"
