// Growth of the connected fragments of a CT, bond by bond. Every connected
// set of non-excluded bonds is offered at most once: a fragment is grown only
// from its lowest-indexed start bond, and at each level a tried extension
// bond keeps its mark so that no deeper level of that branch adds it again.
// The levels live on an explicit stack.
#include <new>
#include <vector>

#include "ct_mcs_internal.h"
#include "rarozoduz_cxx.h"

namespace {

struct Level {
  int level;
  int scan;        // next bond index to look at
  int candidates;  // candidates taken at this level
  int added;       // bond of the running extension, -1 none
  int newAtom1;    // atoms it added, -1 none
  int newAtom2;
};

struct Growth {
  CtTable *ct = nullptr;
  DbCtGenfragFn fn = nullptr;
  void *arg = nullptr;
  int *atomIn = nullptr;
  int *bondIn = nullptr;
  int *bondMark = nullptr;
  int atoms = 0;
  int bonds = 0;
  int threshold = 0;
  int parentAccepted = 0;
  int verdict = 0;
  bool goOn = true;
  bool stopped = false;
};

int gMinAtoms = 0;
int gMinBonds = 0;
Growth gGrowth;
UtlLifelong<std::vector<Level>> gStack;
UtlLifelong<std::vector<int>> gQueue;    // reach count: atoms to visit
UtlLifelong<std::vector<int>> gReached;  // reach count: what was marked -1

bool excludedAtom(const CtAtom &atom, int keepHydrogens) {
  if (atom.atomClass == CtAtomElement) return atom.classValue.number == 1 && !keepHydrogens;
  return atom.atomClass != CtAtomGeneric;
}

int bondIndex(const CtTable *ct, const CtNeighbour &n) { return (int)(n.bond - ct->bonds); }

// Whether some extension of the current fragment can exceed the bound.
bool canExceed(Growth &g) {
  std::vector<int> &queue = gQueue.object;
  std::vector<int> &reached = gReached.object;
  queue.clear();
  reached.clear();
  int atoms = g.atoms, bonds = g.bonds;
  CtTable *ct = g.ct;
  for (int a = 0; a < ct->atomCount; ++a)
    if (g.atomIn[a] == 1) queue.push_back(a);
  for (size_t at = 0; at < queue.size() && atoms <= gMinAtoms; ++at) {
    const CtAtom &atom = ct->atoms[queue[at]];
    for (int k = 0; k < atom.neighbourCount; ++k) {
      int b = bondIndex(ct, atom.neighbours[k]);
      if (g.bondMark[b] != 0 || g.bondIn[b] != 0) continue;
      g.bondIn[b] = -1;
      reached.push_back(~b);
      ++bonds;
      int other = atom.neighbours[k].neighbour;
      if (g.atomIn[other] == 0) {
        g.atomIn[other] = -1;
        reached.push_back(other);
        queue.push_back(other);
        ++atoms;
      }
    }
  }
  for (int r : reached) {
    if (r < 0) g.bondIn[~r] = 0;
    else g.atomIn[r] = 0;
  }
  return atoms > gMinAtoms || (atoms == gMinAtoms && bonds > gMinBonds);
}

void addBond(Growth &g, int b, int *new1, int *new2) {
  const CtBond &bond = g.ct->bonds[b];
  g.bondIn[b] = 1;
  ++g.bonds;
  *new1 = *new2 = -1;
  if (!g.atomIn[bond.atom1]) {
    g.atomIn[bond.atom1] = 1;
    ++g.atoms;
    *new1 = bond.atom1;
  }
  if (!g.atomIn[bond.atom2]) {
    g.atomIn[bond.atom2] = 1;
    ++g.atoms;
    *new2 = bond.atom2;
  }
}

void removeBond(Growth &g, int b, int new1, int new2) {
  g.bondIn[b] = 0;
  --g.bonds;
  if (new1 >= 0) {
    g.atomIn[new1] = 0;
    --g.atoms;
  }
  if (new2 >= 0) {
    g.atomIn[new2] = 0;
    --g.atoms;
  }
}

// Reports the current fragment as a new level; false when it is not to be
// extended (the level is then not pushed). fails on a callback result 0.
bool reportLevel(Growth &g, int level, bool *failed) {
  if (g.atoms >= g.threshold && g.fn != nullptr) {
    if (g.fn(g.ct, g.atomIn, g.bondIn, g.parentAccepted, g.arg, &g.verdict) == 0) {
      *failed = true;
      return false;
    }
    if (g.verdict == -1) {
      g.goOn = false;
      return false;
    }
    if (g.verdict == 0) return false;
    g.parentAccepted = 1;
  }
  gStack.object.push_back(Level{level, 0, 0, -1, -1, -1});
  return true;
}

void endLevel(Growth &g) {
  int level = gStack.object.back().level;
  for (int b = 0; b < g.ct->bondCount; ++b)
    if (g.bondMark[b] == level) g.bondMark[b] = 0;
  g.parentAccepted = 0;
  gStack.object.pop_back();
}

// Runs level 2 on the one-bond fragment in place and everything below it.
bool growFrom(Growth &g) {
  std::vector<Level> &stack = gStack.object;
  stack.clear();
  bool failed = false;
  reportLevel(g, 2, &failed);
  while (!stack.empty() && !failed) {
    Level &top = stack.back();
    if (top.added >= 0) {
      removeBond(g, top.added, top.newAtom1, top.newAtom2);
      top.added = -1;
      g.parentAccepted = 0;
      g.verdict = 0;
      if (UTL_INTR_PENDING() || g.stopped) {
        UTL_INTR_CLEAR();
        g.stopped = true;
      }
    }
    if (g.stopped || !g.goOn) {
      endLevel(g);
      continue;
    }
    int b = top.scan;
    const CtTable *ct = g.ct;
    while (b < ct->bondCount &&
           (g.bondMark[b] != 0 || (!g.atomIn[ct->bonds[b].atom1] && !g.atomIn[ct->bonds[b].atom2])))
      ++b;
    if (b >= ct->bondCount || (top.candidates > 0 && !canExceed(g))) {
      endLevel(g);
      continue;
    }
    ++top.candidates;
    top.scan = b + 1;
    top.added = b;
    addBond(g, b, &top.newAtom1, &top.newAtom2);
    g.bondMark[b] = top.level;
    int child = top.level + 1;  // top may move when the stack grows
    reportLevel(g, child, &failed);
  }
  if (failed) {
    // The level whose report failed and every level above it.
    for (size_t i = 0; i <= stack.size(); ++i) UTL_ERROR_ADD_TRACE("dbCtFragmentGrow");
    stack.clear();
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

KPX_API void DB_CT_GENFRAG_GROW_SET_MIN(int minAtoms, int minBonds) {
  gMinAtoms = minAtoms;
  gMinBonds = minBonds;
}

KPX_API int DB_CT_GENFRAG_GROW(CtTable *ct, int keepHydrogens, DbCtGenfragFn fn, void *arg) {
  const char kFn[] = "DB_CT_GENFRAG_GROW";
  if (ct == nullptr) return 1;
  Growth &g = gGrowth;
  g = Growth();
  g.ct = ct;
  g.fn = fn;
  g.arg = arg;
  g.threshold = gMinAtoms;
  int atomSlots = ct->atomCount > 0 ? ct->atomCount : 1, bondSlots = ct->bondCount > 0 ? ct->bondCount : 1;
  g.atomIn = (int *)UTL_DMEM_CALLOC((size_t)atomSlots, sizeof(int), __FILE__, __LINE__);
  g.bondIn = (int *)UTL_DMEM_CALLOC((size_t)bondSlots, sizeof(int), __FILE__, __LINE__);
  g.bondMark = (int *)UTL_DMEM_CALLOC((size_t)bondSlots, sizeof(int), __FILE__, __LINE__);
  int result = utlGuardAlloc(kFn, 0, [&] {
    if (g.atomIn == nullptr || g.bondIn == nullptr || g.bondMark == nullptr) throw std::bad_alloc();
    gStack.object.reserve((size_t)ct->bondCount + 2);
    gQueue.object.reserve((size_t)ct->atomCount);
    gReached.object.reserve((size_t)ct->atomCount + (size_t)ct->bondCount);
    for (int a = 0; a < ct->atomCount; ++a) {
      const CtAtom &atom = ct->atoms[a];
      if (!excludedAtom(atom, keepHydrogens)) continue;
      for (int k = 0; k < atom.neighbourCount; ++k) g.bondMark[bondIndex(ct, atom.neighbours[k])] = 1;
    }
    for (int b = 0; b < ct->bondCount && g.goOn && !g.stopped; ++b) {
      if (g.bondMark[b] != 0) continue;
      int new1, new2;
      g.atoms = g.bonds = 0;
      addBond(g, b, &new1, &new2);
      g.bondMark[b] = 1;
      bool ok = !canExceed(g) || growFrom(g);
      removeBond(g, b, new1, new2);
      if (!ok) {
        UTL_ERROR_ADD_TRACE(kFn);
        return 0;
      }
    }
    return 1;
  });
  UTL_DMEM_FREE(g.atomIn, __FILE__, __LINE__);
  UTL_DMEM_FREE(g.bondIn, __FILE__, __LINE__);
  UTL_DMEM_FREE(g.bondMark, __FILE__, __LINE__);
  g = Growth();
  return result;
}

}  // extern "C"
