// Preparing a structure against the torsion types: the matching pass with its
// geometry checks, training of the histograms, and the prepared state.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "tprof_internal.h"
#include "rarozoduz_cxx.h"

namespace {

// One prepared structure is held at a time. Its hits point into the bond profiles of the module's
// types, and it owns the conformer tree in store.
UtlLifelong<TprofPrepared> gPrepared;

}  // namespace

namespace {

struct Energy {
  int atoms[4];
  float e;
};

// The "Torsions" text: count, then per torsion ':' and "a b c d e".
void readEnergies(const char *text, std::vector<Energy> &energies) {
  // Text that does not start with a number gives a count of 0 and so no energies.
  int count = atoi(text);
  const char *colon = strchr(text, ':');
  if (count > 0 && colon == nullptr) {
    Log(0, "problem with torsion %d\n", 1);
    return;
  }
  // Entries beyond those written repeat the last one and can match nothing
  // new, so only the written ones are kept.
  for (int i = 0; i < count && colon != nullptr; ++i) {
    Energy entry{};
    // "2:1 2 3 4 0.5:2 3 4 5 1.5" gives two entries. The first malformed entry ends the reading,
    // while those before it stay.
    if (sscanf(colon + 1, "%d%d%d%d%f", &entry.atoms[0], &entry.atoms[1], &entry.atoms[2], &entry.atoms[3],
               &entry.e) != 5)
      break;
    energies.push_back(entry);
    Log(3, "%d:\tAtoms %d-%d-%d-%d\te=%f\n", i + 1, entry.atoms[0], entry.atoms[1], entry.atoms[2], entry.atoms[3],
        (double)entry.e);
    colon = strchr(colon + 1, ':');
  }
}

// A torsion read from either end is the same one: 1-2-3-4 equals 4-3-2-1 but not 1-3-2-4.
bool sameTorsion(const TprofTorsionHit &h, int a, int b, int c, int d) {
  return (h.t0 == a && h.t1 == b && h.t2 == c && h.t3 == d) || (h.t0 == d && h.t1 == c && h.t2 == b && h.t3 == a);
}

bool listed(const int *list, int count, int atom) {
  for (int i = 0; i < count; ++i)
    if (list[i] == atom) return true;
  return false;
}

// The comparison is between pattern atom numbers, before any mapping to the structure. One of the
// four atoms appearing in one of the four lists is enough.
bool constrained(const TprofProfile &type, const TprofBondProfile &p) {
  for (int atom : {p.a, p.b, p.c, p.d})
    if (listed(type.planar, type.planarCount, atom) || listed(type.nonPlanar, type.nonPlanarCount, atom) ||
        listed(type.tetra, type.tetraCount, atom) || listed(type.nonTetra, type.nonTetraCount, atom))
      return true;
  return false;
}

// The geometry checks of a constrained torsion; t may come back reversed.
bool geometryHolds(CtTable *ct, const double *xyz, const TprofProfile &type, DbSrch2Hits *hits, int h, int t[4]) {
  // type.flip is the number of further tries after the first. With 0 the first failure rejects the
  // torsion; with 1 it is reversed and examined once more.
  int flips = 0;
  bool flipped = false;
  for (;;) {
    Log(3, "%s\t%s", getCtName(ct), type.name);
    Log(3, " hit: %d %d %d %d\n", t[0], t[1], t[2], t[3]);
    struct ListCheck {
      const int *atoms;
      int count;
      int kind;  // 0 planar, 1 non-planar, 2 tetrahedral, 3 non-tetrahedral
      const char *complaint;
    } lists[4] = {{type.planar, type.planarCount, 0, "    but should be planar.\n"},
                  {type.nonPlanar, type.nonPlanarCount, 1, "    but should be non-planar.\n"},
                  {type.tetra, type.tetraCount, 2, "    but should be tetrahedral.\n"},
                  {type.nonTetra, type.nonTetraCount, 3, "    but should be non-tetrahedral.\n"}};
    bool failed = false;
    for (const ListCheck &list : lists) {
      for (int i = 0; i < list.count && !failed; ++i) {
        int s = DB_SRCH2_GET_ATOM_MAPPING(list.atoms[i], hits, h, 0);
        // The hit still maps the pattern in its first direction, so after a reversal an atom of
        // the torsion is exchanged for its opposite. If 5-6-7-8 became 8-7-6-5, a list atom mapped
        // to 5 is found at k = 3 and replaced by t[0], which is 8. Atoms outside the torsion keep
        // their mapping.
        if (flipped) {
          for (int k = 0; k < 4; ++k)
            if (s == t[k]) {
              s = t[3 - k];
              break;
            }
        }
        // A listed pattern atom without a partner in the structure fails the check, whichever list
        // it is in.
        if (s < 1 || s > ct->atomCount) {
          UTL_ERROR_CLEAR();
          failed = true;
          break;
        }
        const CtAtom *atom = &ct->atoms[s - 1];
        int n = atom->neighbourCount;
        bool planar = false;
        // Only the first three neighbours are looked at. With fewer than three, the atom counts as
        // neither planar nor tetrahedral, so it fails those two lists and passes the two negated
        // ones.
        if (n >= 3) {
          int n1 = atom->neighbours[0].neighbour, n2 = atom->neighbours[1].neighbour,
              n3 = atom->neighbours[2].neighbour;
          Log(3, " atoms %d %d %d %d", s, n1 + 1, n2 + 1, n3 + 1);
          planar = TPROF_FormPlane(xyz + 3 * (size_t)(s - 1), xyz + 3 * (size_t)n1, xyz + 3 * (size_t)n2,
                                   xyz + 3 * (size_t)n3) != 0;
          Log(3, planar ? " do in fact form a plane.\n" : " do not form a plane.\n");
        }
        bool pass = list.kind == 0   ? n >= 3 && planar
                    : list.kind == 1 ? !(n >= 3 && planar)
                    : list.kind == 2 ? n >= 3 && !planar
                                     : !(n >= 3 && !planar);
        if (!pass) {
          Log(3, "%s", list.complaint);
          failed = true;
        }
      }
      if (failed) break;
    }
    if (!failed) return true;
    // A failed try takes the covered mark off its four atoms, both before a reversed try and
    // before the final rejection.
    for (int k = 0; k < 4; ++k) DB_CT_SET_ANY_ATOM_ATTR(ct, t[k], CtAtomCovered, 0);
    UTL_ERROR_CLEAR();
    if (++flips > type.flip) return false;
    std::swap(t[0], t[3]);
    std::swap(t[1], t[2]);
    Log(3, " Re-examining as flipped hit: %d %d %d %d\n", t[0], t[1], t[2], t[3]);
    flipped = true;
  }
}

void addToHistogram(const double *xyz, const int t[4], TprofBondProfile *p, int k,
                    const std::vector<Energy> &energies) {
  const TprofModule &m = tprofModule();
  // The energies are looked up by a key with the smaller outer and smaller inner atom first, each
  // pair ordered on its own. Torsion 7-3-2-5 is looked up as 5-2-3-7. Without a match the energy
  // stays 0.
  int key[4] = {std::min(t[0], t[3]), std::min(t[1], t[2]), std::max(t[1], t[2]), std::max(t[0], t[3])};
  double e = 0.0;
  for (const Energy &entry : energies)
    if (memcmp(entry.atoms, key, sizeof(key)) == 0) {
      e = entry.e;
      break;
    }
  double theta = TPROF_GetDihedral(xyz + 3 * (size_t)(t[0] - 1), xyz + 3 * (size_t)(t[1] - 1),
                                   xyz + 3 * (size_t)(t[2] - 1), xyz + 3 * (size_t)(t[3] - 1));
  // The dihedral comes as a signed angle and is moved to the range from 0 to two pi. With 36 bins,
  // -0.1 becomes about 6.183 and falls in bin 35.
  if (theta < 0) theta += kTwoPi;
  Log(3, "    Storing\t%d-%d-%d-%d\ta=%f e=%f in bond profile %d\n", t[0], t[1], t[2], t[3], theta, e, k + 1);
  // Adding two pi to a tiny negative angle can round to two pi itself, and the division can round
  // up too. Both cases are kept in the last bin instead of running past the array.
  int bin = theta >= kTwoPi ? m.nbins - 1 : (int)(theta / (kTwoPi / m.nbins));
  if (bin >= m.nbins) bin = m.nbins - 1;
  int c = p->bins[bin].count;
  p->bins[bin].count = c + 1;
  // Energy and angle are running means weighted by the old count c. A mean energy of 1.0 from 2
  // entries and a new value of 4.0 give (1.0 * 2 + 4.0) / 3 = 2.0.
  p->energy[bin] = (float)(((double)p->energy[bin] * c + e) / (c + 1));
  p->angle[bin] = (p->angle[bin] * c + theta) / (c + 1);
  Log(3, "    Stored\t%d-%d-%d-%d\t\ta=%f e=%f bin=%d\n", p->a, p->b, p->c, p->d, theta, e, bin);
}

// The matching pass: every torsion goes to the first type that takes it.
bool trainOnCt(CtTable *ct, const double *xyz, int mode, const std::vector<Energy> &energies) {
  TprofModule &m = tprofModule();
  TprofPrepared &prep = gPrepared.object;
  // The structure is set up once here for all the searches of the loop below. On false the caller
  // discards whatever the pass has recorded.
  if (!DB_SRCH2_INIT_STRUCTURE(ct, 0)) {
    Log(0, "Structure initialization failed: %s\n", getCtName(ct));
    tprofDropError();
    return false;
  }
  for (int ti = 0; ti < m.typeCount; ++ti) {
    TprofProfile &type = m.types[ti];
    DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(type.compiled, ct, 1);
    // Hits returned together with a memory error may be incomplete, so they are dropped. The error
    // is left pending on purpose: the next block reads it to tell a shortage from a search that
    // merely failed.
    if (hits != nullptr && UTL_ERROR_IS("OUT_OF_MEMORY")) {
      DB_SRCH2_FREE_HITS(hits);
      hits = nullptr;
    }
    if (hits == nullptr) {
      // A search that ran out of memory would leave the structure half
      // matched: that fails the pass; other failing searches are passed over.
      bool shortage = UTL_ERROR_IS("OUT_OF_MEMORY");
      UTL_ERROR_CLEAR();
      if (shortage) {
        Log(0, "No memory to search %s in %s\n", type.name, getCtName(ct));
        return false;
      }
      continue;
    }
    int count = DB_SRCH2_GET_HIT_COUNT(hits);
    if (count <= 0) {
      Log(3, "  No hits for %s\n", type.name);
      DB_SRCH2_FREE_HITS(hits);
      continue;
    }
    Log(3, "  Found %d hits for %s\n", count, type.name);
    for (int h = 0; h < count; ++h)
      for (int k = 0; k < type.torsionCount; ++k) {
        TprofBondProfile *p = &type.bondProfiles[k];
        int t[4];
        int patternAtoms[4] = {p->a, p->b, p->c, p->d};
        for (int i = 0; i < 4; ++i) t[i] = DB_SRCH2_GET_ATOM_MAPPING(patternAtoms[i], hits, h, 0);
        // Mapped atoms are 1-based, so anything below 1 means that a pattern atom has no partner
        // in this hit.
        if (t[0] < 1 || t[1] < 1 || t[2] < 1 || t[3] < 1) {
          UTL_ERROR_CLEAR();
          continue;
        }
        const TprofTorsionHit *earlier = nullptr;
        // This search is what makes the order of the types a priority: a torsion already recorded,
        // in either direction, is not given to a later type or bond profile.
        for (const TprofTorsionHit &hit : prep.hits)
          if (sameTorsion(hit, t[0], t[1], t[2], t[3])) {
            earlier = &hit;
            break;
          }
        if (earlier != nullptr) {
          const TprofProfile *owner = tprofTypeWithId(earlier->profile->typeId);
          Log(3, "   Ignoring (previously assigned as %s)  %d-%d-%d-%d  %s  bond=%d\n",
              owner != nullptr ? owner->name : "", t[0], t[1], t[2], t[3], type.name, k + 1);
          continue;
        }
        // A negative flip switches the geometry checks off for the type. When a check passes only
        // in reverse, t is recorded reversed, so the histogram and the tree see that direction
        // too.
        if (type.flip >= 0 && constrained(type, *p) && !geometryHolds(ct, xyz, type, hits, h, t)) continue;
        // The room was reserved before the pass, so stopping here keeps push_back from
        // reallocating or throwing.
        if (prep.hits.size() >= prep.hitRoom) {
          Log(0, "\n\nERROR: Number of recorded torsions exceeds allocated space.\n");
          DB_SRCH2_FREE_HITS(hits);
          return false;
        }
        prep.hits.push_back(TprofTorsionHit{t[0], t[1], t[2], t[3], p});
        // Mode 0 feeds the histograms and mode 2 the conformer tree. Any other mode only records
        // the hits.
        if (mode == 0) {
          addToHistogram(xyz, t, p, k, energies);
        } else if (mode == 2 && prep.store != nullptr) {
          // Pattern bond 2 names the structure bond that turns. The mapping is 1-based, so a
          // missing bond becomes -1.
          int bond = DB_SRCH2_GET_BOND_MAPPING(2, hits, h) - 1;
          UTL_ERROR_CLEAR();
          if (bond < 0 && DB_SRCH2_GET_PATTERN_BOND_COUNT(hits) >= 2) {
            // A hit without its bonds (a search cut short) cannot say which bond turns.
            Log(0, "Hit %d of %s maps no bond in %s\n", h + 1, type.name, getCtName(ct));
            DB_SRCH2_FREE_HITS(hits);
            return false;
          }
          // A bond that already has an assignment is passed over, as are types marked as ring. The
          // hit number handed on is 1-based, being the list size after the push.
          if (bond >= 0 && bond < ct->bondCount && prep.store->bondAssignment[(size_t)bond] == 0 && type.ring == 0)
            tprofAddRotBond(prep.store, bond, prep.hits.back(), (int)prep.hits.size(), xyz);
        }
      }
    DB_SRCH2_FREE_HITS(hits);
  }
  return true;
}

}  // namespace

// Leaves a state that matches no structure. The store pointer must be cleared after the tree is
// freed, because each new preparation calls this again and would free the tree twice.
void tprofForget() {
  TprofPrepared &prep = gPrepared.object;
  prep.ct = nullptr;
  prep.id = prep.atomCount = prep.bondCount = 0;
  prep.hits.clear();
  prep.hits.shrink_to_fit();
  prep.hitRoom = 0;
  tprofFreeTree(prep.store);
  prep.store = nullptr;
}


TprofPrepared &tprofPrepared() { return gPrepared.object; }

// The address alone is not enough, since a new structure can be allocated where an old one was
// freed. The id and the two counts tell them apart and also notice added or removed atoms and
// bonds. Coordinates are not compared, so turning a bond keeps the structure prepared.
bool tprofIsPrepared(CtTable *ct) {
  const TprofPrepared &prep = gPrepared.object;
  return ct != nullptr && prep.ct == ct && prep.id == DB_CT_GET_CTID(ct) && prep.atomCount == ct->atomCount &&
         prep.bondCount == ct->bondCount;
}

// ct is set only at the end of a successful preparation, so a tree still being built is not handed
// out here.
TprofConformerTree *tprofTree() {
  TprofPrepared &prep = gPrepared.object;
  return prep.ct != nullptr && prep.store != nullptr ? &prep.store->tree : nullptr;
}

extern "C" {

KPX_API int TPROF_CT_Initialize(CtTable *ct, int mode) {
  if (ct == nullptr) {
    Log(0, "Error: No Connection Table provided.\n");
    return 0;
  }
  Log(3, "TPROF_CT_Initialize %s\n", getCtName(ct));
  if (tprofIsPrepared(ct)) return 1;
  // The old state goes before anything can fail, so a failed call never leaves the previous
  // structure prepared.
  tprofForget();
  const double *xyz = tprofCoords(ct);
  if (xyz == nullptr) {
    Log(0, "No 3D coordinates for %s\n", getCtName(ct));
    UTL_ERROR_CLEAR();
    return 0;
  }
  TprofModule &m = tprofModule();
  TprofPrepared &prep = gPrepared.object;
  int prepared = utlTryAllocElse(
      [&] {
        std::vector<Energy> energies;
        if (mode == 2) {
          // Without a loaded profile, mode 2 falls back to the default one. The fixed seed makes
          // the random draws after it repeatable. Mode 0 has no such fallback and fails instead.
          if (!m.loaded) {
            tprofSeed(12345);
            m.clashScale = 0.85;
            tprofLoadFile(kTprofDefaultProfile, 2);
          }
          // The tree is stored in the shared state at once, so tprofForget frees it on every later
          // failure. The early returns here need no such call, as nothing has been built yet.
          prep.store = tprofCreateTree(ct, m.clashScale);
          if (prep.store == nullptr) return 0;
        } else if (mode == 0) {
          if (!m.loaded) {
            Log(0, "Torsional Profile was not initialized.\n");
            return 0;
          }
          const char *text = getCtTorsions(ct);
          if (text == nullptr) {
            Log(0, "No torsional profile for %s\n", getCtName(ct));
            return 0;
          }
          readEnergies(text, energies);
        }
        // This is the limit that trainOnCt enforces: 20 bonds give room for 180 torsions.
        prep.hitRoom = 9 * (size_t)ct->bondCount;
        prep.hits.reserve(prep.hitRoom);
        if (!trainOnCt(ct, xyz, mode, energies)) {
          tprofForget();
          return 0;
        }
        // The tree can be built only after the matching pass, which is what adds the rotatable
        // bonds to it.
        if (mode == 2) {
          if (!tprofBuildTree(prep.store)) {
            tprofForget();
            return 0;
          }
          tprofListTree(prep.store);
        }
        return 1;
      },
      [&] {
        Log(0, "No memory to prepare %s\n", getCtName(ct));
        tprofForget();
        return 0;
      });
  if (!prepared) return 0;
  // The covered marks are cleared before the identity is recorded. Setting ct and the counts last
  // is what makes tprofIsPrepared and tprofTree accept the state.
  DB_CT_UTL_UNCOVER_ATOMS(ct);
  prep.ct = ct;
  prep.id = DB_CT_GET_CTID(ct);
  prep.atomCount = ct->atomCount;
  prep.bondCount = ct->bondCount;
  return mode == 2 ? prep.store->tree.rotBondCount : 1;
}

KPX_API void TPROF_CT_Clean(void) {
  Log(3, "TPROF_CT_Clean\n-------------\n");
  tprofForget();
}

}  // extern "C"
