// Chirality perception from 3D coordinates: N/I values of the tetrahedral
// centres from the handedness of their neighbours, computed on two copies so
// that perceived centres take part in each other's ranking before anything
// is written, with centres whose configuration does not matter dropped.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "kpxchem/core/ct_attr.h"
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/core/ct_rings.h"
#include "kpxchem/core/ct_utl.h"
#include "kpxchem/perception/ct_chiral.h"
#include "ct_cip_internal.h"
#include "ct_stereo_internal.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

const char kTrace[] = "DB_CT_UTL_CHIRAL_PERCEIVE";
const double kPlanar = 0.2;
const int kSearchTimeout = 30;

int gSelfSearchSwitch = -1;  // PERCEIVE_3D_CHIRALITY_2DSEARCH, read at its first use

bool selfSearchOn() {
  if (gSelfSearchSwitch < 0) {
    const char *text = getenv("PERCEIVE_3D_CHIRALITY_2DSEARCH");
    gSelfSearchSwitch = !(text == nullptr || strcmp(text, "0") == 0 || UTL_STR_CMP_NOCASE(text, "FALSE") == 0 ||
                          UTL_STR_CMP_NOCASE(text, "NO") == 0);
  }
  return gSelfSearchSwitch != 0;
}

// Replaces the atom's chirality value or adds one; false with the error pending.
bool putChirality(CtTable *ct, int atom, int value) {
  if (DB_CT_ATOMP_ATTR_EXISTS(&ct->atoms[atom - 1], CtAtomChirality))
    return DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR(ct, atom, CtAtomChirality, value) != 0;
  return DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, atom, CtAtomChirality, value) != 0;
}

// The sense of the atom's neighbours (ascending 0-based order; the centre
// stands in for a missing fourth): 1 positive, 2 negative, 0 planar or
// collinear.
int senseOf(const CtTable *ct, int atom, const double *p) {
  const CtAtom &a = ct->atoms[atom - 1];
  int k[4];
  const int n = a.neighbourCount;
  if (n < 3 || n > 4) return 0;  // the type test let only these through
  for (int i = 0; i < n; ++i) k[i] = a.neighbours[i].neighbour;
  std::sort(k, k + n);
  if (n == 3) k[3] = atom - 1;
  double u1[3], u2[3], u3[3], nrm[3];
  KQ_3DVEC_DIFF(&p[3 * k[0]], &p[3 * k[2]], u1);
  KQ_3DVEC_DIFF(&p[3 * k[1]], &p[3 * k[2]], u2);
  KQ_3DVEC_DIFF(&p[3 * k[3]], &p[3 * k[2]], u3);
  if (KQ_3DVEC_CROSS_NORM(u1, u2, nrm) == 0.0) return 0;
  const double d = KQ_3DVEC_DOT(u3, nrm);
  if (d > -kPlanar && d < kPlanar) return 0;
  return d > 0 ? 1 : 2;
}

int valueOf(int sense) { return sense == 1 ? CtChiralityN : CtChiralityI; }

struct Work {
  CtTable *first = nullptr;
  CtTable *second = nullptr;
  CipContext *ctx = nullptr;
  ~Work() {
    UTL_ERROR_PUSH();
    if (ctx != nullptr) DB_CT_CHIRAL_CIP_FREE(ctx);
    DB_CT_DELETE_CT(second);
    DB_CT_DELETE_CT(first);
    UTL_ERROR_POP();
  }
};

int fail() {
  UTL_ERROR_ADD_TRACE(kTrace);
  return 0;
}

int perceive(CtTable *ct, int carbon, int hetero, const double *points) {
  Work w;
  w.first = DB_CT_UTL_DUP_CT(ct, 0);
  if (w.first == nullptr) return fail();
  const int n = ct->atomCount;
  std::vector<int> sense((size_t)n + 1, 0);

  for (int atom = 1; atom <= n; ++atom) {
    int nH = 0, nF = 0, nCl = 0, nBr = 0;
    if (!DB_CT_UTL_IS_CHIRAL_TYPE(w.first, atom, carbon, hetero, &nH, &nF, &nCl, &nBr)) {
      if (UTL_ERROR_IS_SET()) return fail();
      continue;
    }
    if (nH >= 2 || nF >= 2 || nCl >= 2 || nBr >= 2) continue;
    CtAtom *a = &w.first->atoms[atom - 1];
    if (DB_CT_ATOMP_ATTR_EXISTS(a, CtAtomChirality)) {
      int value = 0;
      if (!DB_CT_GET_ATOMP_ATTR(a, CtAtomChirality, &value)) {
        if (!UTL_ERROR_IS("NON_SIMPLE")) return fail();
        UTL_ERROR_CLEAR();
        continue;
      }
      if (value == CtChiralityU) continue;
    }
    const int s = senseOf(w.first, atom, points);
    if (s == 0) continue;
    sense[(size_t)atom] = s;
    if (!putChirality(w.first, atom, valueOf(s))) return fail();
  }

  w.second = DB_CT_UTL_DUP_CT(w.first, 0);
  if (w.second == nullptr) return fail();
  if (w.second->ringLevel == 0 && !DB_CT_RINGS_FindRingsAndMarkDoubleBonds(w.second, 0)) return fail();
  w.ctx = DB_CT_CHIRAL_CIP_SETUP();
  if (w.ctx == nullptr) return fail();

  DbSrch2SrchCtrl ctrl = dbCtUtlStereoSearchCtrl();
  // The interrupt signal is left to the caller (trapInterrupt 0): a user's
  // interrupt must not be taken for a centre that does not matter.
  ctrl.genericMatching = 1;
  ctrl.timeout = kSearchTimeout;

  std::vector<int> deferred;
  int dropped = 0;
  for (int atom = 1; atom <= n; ++atom) {
    if (sense[(size_t)atom] == 0) continue;
    int order[4];
    const int r = DB_CT_CHIRAL_GET_RS_PRIORITY(w.second, atom, order, w.ctx);
    if (r < 0) return fail();
    if (r == CipStatusStereo) deferred.push_back(atom);
    if (r != CipStatusTied) continue;
    if (selfSearchOn()) {
      const int s = sense[(size_t)atom];
      if (!DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR(w.second, atom, CtAtomChirality, valueOf(3 - s))) return fail();
      ctrl.startAtom = atom;
      ctrl.rootAtom = atom;
      int interrupted = 0;
      const int hits = dbCtUtlSelfSearch(w.second, w.first, &ctrl, &interrupted);
      if (hits < 0) return fail();
      if (!DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR(w.second, atom, CtAtomChirality, valueOf(s))) return fail();
      if (hits == 0 && !interrupted) continue;
    }
    sense[(size_t)atom] = 0;
    ++dropped;
  }

  for (int atom = 1; atom <= n; ++atom)
    if (sense[(size_t)atom] != 0 && !putChirality(ct, atom, valueOf(sense[(size_t)atom]))) return fail();

  if (dropped == 0) return 1;
  std::vector<int> removal;
  for (;;) {
    removal.clear();
    size_t keep = 0;
    for (size_t i = 0; i < deferred.size(); ++i) {
      int order[4];
      const int r = DB_CT_CHIRAL_GET_RS_PRIORITY(ct, deferred[i], order, w.ctx);
      if (r < 0) return fail();
      if (r == CipStatusTied) removal.push_back(deferred[i]);
      else if (r == CipStatusStereo) deferred[keep++] = deferred[i];
    }
    deferred.resize(keep);
    if (removal.empty()) break;
    for (int atom : removal) {
      UTL_ERROR_PUSH();
      dbCtUtlRemoveChirality(ct, atom - 1);  // not checked
      UTL_ERROR_POP();
    }
  }
  return 1;
}

}  // namespace

extern "C" {

KPX_API int DB_CT_UTL_CHIRAL_PERCEIVE(CtTable *ct, int carbon, int hetero) {
  if (ct == nullptr) {
    UTL_ERROR_SET("DB_CT", "UTL", "ERROR", "INVALID_ARGUMENT", kTrace);
    return fail();
  }
  if (!carbon && !hetero) return 1;
  if (!DB_CT_CT_ATTR_EXISTS(ct, CtCtCoord3d)) return 1;
  double *points = nullptr;
  int count = 0;
  if (!DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &points, &count)) return fail();
  if (points == nullptr) return 1;
  return utlGuardAlloc(kTrace, 0, [&] { return perceive(ct, carbon, hetero, points); });
}

}  // extern "C"
