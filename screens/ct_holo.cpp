// Molecular holograms: fragment enumeration, building, recording, ring
// decomposition and the rule cache (design in ct_holo_internal.h).
#include <stdio.h>

#include <new>
#include <vector>

#include "ct_holo_internal.h"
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
  CipContext *cip = nullptr;  // made on first need, kept for the process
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

// Numbers the fragment, hashes its text and counts it; the bin, or -1 on
// failure.
int recordFragment(HoloState &s, CtTable *fragment, int size) {
  const HoloParams &p = s.params;
  int numbered = (p.connectionPoints || p.stereo) ? DB_CT_UNIQ(fragment) : DB_CT_UNIQ_QUICK(fragment);
  char *text = numbered ? DB_CT_KPX_GENERATE_HOLO(fragment) : nullptr;
  if (text == nullptr) {
    UTL_ERROR_ADD_TRACE("dbCtHoloRecordFrag");
    return -1;
  }
  const unsigned int crc = DB_CT_HOLO_GEN_CRC(text);
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  const int bin = (int)(crc % (unsigned int)p.length);
  s.hologram[bin]++;
  if (s.cacheInUse && size < s.levelTableSize && s.levelTable[size] != 0) {
    if (size < kCachedLevels) s.cachedLevel[size] = true;
    cacheAdd(s, crc, size);
  }
  return bin;
}

CtTable *scratchCt(CtTable *&slot, int atoms, int bonds) {
  if (slot == nullptr) return slot = DB_CT_CREATE_CT(atoms, bonds);
  return DB_CT_UTL_RESET_CT(slot) ? slot : nullptr;
}

int addBond(CtTable *ct, int a1, int a2, unsigned int mask) {
  return DB_CT_CREATE_XBOND(ct, a1, a2, DB_CT_TRANSLATE_SIMPLE_BOND(mask)) != 0;
}

int ringDecompose(HoloState &s, CtTable *ct, int startBond, int depth) {
  if (ct->bondCount < ct->atomCount) return 1;
  if (!DB_CT_UTL_FIND_RINGS(ct)) goto fail;
  if ((size_t)depth >= s.depthCts.size()) s.depthCts.push_back(nullptr);
  for (int broken = startBond; broken < ct->bondCount; ++broken) {
    if (!DB_CT_BONDP_IN_RING(&ct->bonds[broken])) continue;
    CtTable *opened = scratchCt(s.depthCts[(size_t)depth], ct->atomCount + 2, ct->bondCount);
    if (opened == nullptr) goto fail;
    for (int i = 0; i < ct->atomCount; ++i) {
      const CtAtom &atom = ct->atoms[i];
      int made = 0;
      if (atom.atomClass == CtAtomElement) {
        made = DB_CT_CREATE_ELEM_ATOM_BY_NUM(opened, atom.classValue.number);
      } else if (atom.atomClass == CtAtomXGroup) {
        made = DB_CT_CREATE_X_GROUP(opened, atom.classValue.number);
      } else {
        fprintf(stderr, "ERROR:Pattern filter failed.\n");
        UTL_ERROR_SET("DB_CT", "HOLO", "ERROR", "PATTERN_FILTER_FAILED", "dbCtHoloRingDecomp");
        goto fail;
      }
      if (made == 0) goto fail;
    }
    for (int b = 0; b < ct->bondCount; ++b) {
      const CtBond &bond = ct->bonds[b];
      if (b == broken) continue;
      if (!addBond(opened, bond.atom1 + 1, bond.atom2 + 1, bond.simpleType)) goto fail;
    }
    if (s.params.connectionPoints) {
      const CtBond &bond = ct->bonds[broken];
      for (int end : {bond.atom1, bond.atom2}) {
        const int x = DB_CT_CREATE_X_GROUP(opened, 0);
        if (x == 0 || !addBond(opened, end + 1, x, bond.simpleType)) goto fail;
      }
    }
    const int bin = recordFragment(s, opened, opened->atomCount);
    if (bin < 0) goto fail;
    if (s.contrib != nullptr) s.contrib((int)s.fragmentAtoms.size(), s.fragmentAtoms.data(), bin);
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

// Builds the fragment of the current atom list, records it and counts its
// ring-opened forms.
int genFragment(HoloState &s, int n) {
  if (takeShortcut(s, n)) return 1;
  const HoloParams &p = s.params;
  const CtTable *ct = s.work;
  CtTable *fragment = scratchCt(s.fragment, p.maxSize, p.maxSize);
  if (fragment == nullptr) goto fail;
  for (int i = 0; i < n; ++i) {
    const CtAtom &atom = ct->atoms[s.fragmentAtoms[(size_t)i]];
    const int z = (p.atomTypes && atom.atomClass == CtAtomElement) ? atom.classValue.number : 6;
    if (DB_CT_CREATE_ELEM_ATOM_BY_NUM(fragment, z) == 0) goto fail;
  }
  for (int i = 0; i < n; ++i) {
    const CtAtom &atom = ct->atoms[s.fragmentAtoms[(size_t)i]];
    for (int k = 0; k < atom.neighbourCount; ++k) {
      const int other = atom.neighbours[k].neighbour;
      const unsigned int mask = atom.neighbours[k].bond->simpleType;
      const int at = s.position[(size_t)other];
      if (at >= 0) {
        if (at < i && !addBond(fragment, at + 1, i + 1, mask)) goto fail;
      } else if (p.connectionPoints) {
        const int x = DB_CT_CREATE_X_GROUP(fragment, 0);
        if (x == 0 || !addBond(fragment, i + 1, x, mask)) goto fail;
      }
    }
  }
  {
    const int bin = recordFragment(s, fragment, n);
    if (bin < 0) goto fail;
    if (s.contrib != nullptr) s.contrib(n, s.fragmentAtoms.data(), bin);
  }
  if (!ringDecompose(s, fragment, 0, 0)) goto fail;
  return 1;
fail:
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

int generate(HoloState &s, CtTable *ct) {
  const int atoms = ct->atomCount;
  if (s.params.maxSize < 1 || s.params.minSize > s.params.maxSize) return 1;  // no size to count
  s.work = DB_CT_UTL_DUP_CT(ct, 0);
  if (s.work == nullptr || !DB_CT_UNIQ(s.work)) return 0;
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
  // Stereo fragments and the donor/acceptor and Markush-explosion mode are
  // not built yet: refused rather than counted without them.
  if (s.params.stereo || s.params.donorAcceptor) {
    UTL_ERROR_SET("DB_CT", "HOLO", "ERROR", "UNSUPPORTED_PARAMETER", kGenerate);
    return 0;
  }
  s.hologram = hologram;
  if (s.params.clear)
    for (int i = 0; i < s.params.length; ++i) hologram[i] = 0;
  int ok = 0;
  try {
    if (serveFromCache(s)) return 1;
    ok = generate(s, ct);
  } catch (const std::bad_alloc &) {
    utlAllocFailed("dbCtHoloGenFrags", kHoloAlloc);
  }
  UTL_ERROR_PUSH();
  if (s.work != nullptr) DB_CT_DELETE_CT(s.work);
  s.work = nullptr;
  // Emptied so that what the scratch CTs hold between calls does not depend
  // on the last fragment.
  if (s.fragment != nullptr) DB_CT_UTL_RESET_CT(s.fragment);
  for (CtTable *opened : s.depthCts)
    if (opened != nullptr) DB_CT_UTL_RESET_CT(opened);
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
