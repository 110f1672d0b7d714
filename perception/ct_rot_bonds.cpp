// The conformational-search bond finder, bond-path distances, the polymer
// display record and the exported names that do nothing.
#include "kpxchem/perception/ct_rot_bonds.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <vector>

#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

const char kFn[] = "DB_CT_ROT_BONDS_CSEARCH";

// Ring state of an atom or bond: found on a ring, or its ring system taken.
enum { kNoRing = 0, kOnRing = 1, kRingSystemTaken = 2 };

struct StackEntry {
  int atom;
  int bond;  // 0-based bond by which the atom was reached, -1 for the start
  int next;  // next neighbour to look at
};

struct Search {
  const CtTable *ct;
  std::vector<char> atomSelected, atomRing, visited;
  std::vector<int> selectedBonds;
  std::vector<char> bondSelected, bondRing;
  std::vector<StackEntry> stack;

  int bondIndex(const CtBond *bond) const { return (int)(bond - ct->bonds); }

  // Reaching a chosen atom joins it to the nearest chosen atom down the
  // stack: the tree path between them becomes part of the selection.
  void joinPath() {
    size_t d = stack.size() - 1;
    if (d == 0 || !atomSelected[(size_t)stack[d].atom]) return;
    bondSelected[(size_t)stack[d].bond] = 1;
    for (size_t j = d - 1; j >= 1; --j) {
      if (atomSelected[(size_t)stack[j].atom]) break;
      atomSelected[(size_t)stack[j].atom] = 1;
      bondSelected[(size_t)stack[j].bond] = 1;
    }
  }

  // A back bond to an atom on the stack closes a ring through every atom
  // and stack bond above that atom.
  void closeRing(int neighbour, int bond) {
    atomRing[(size_t)neighbour] = kOnRing;
    bondRing[(size_t)bond] = kOnRing;
    for (size_t j = stack.size() - 1; j >= 1 && stack[j].atom != neighbour; --j) {
      atomRing[(size_t)stack[j].atom] = kOnRing;
      bondRing[(size_t)stack[j].bond] = kOnRing;
    }
  }

  // Depth first from the start atom, with an explicit stack so that long
  // chains need no deep recursion.
  void depthFirst(int start) {
    stack.push_back({start, -1, 0});
    visited[(size_t)start] = 1;
    while (!stack.empty()) {
      StackEntry &top = stack.back();
      const CtAtom &atom = ct->atoms[top.atom];
      if (top.next >= atom.neighbourCount) {
        stack.pop_back();
        continue;
      }
      const CtNeighbour &nb = atom.neighbours[top.next++];
      int bond = bondIndex(nb.bond);
      if (!visited[(size_t)nb.neighbour]) {
        visited[(size_t)nb.neighbour] = 1;
        stack.push_back({nb.neighbour, bond, 0});
        joinPath();
      } else if (bond != top.bond && bondRing[(size_t)bond] == kNoRing) {
        closeRing(nb.neighbour, bond);
      }
    }
  }

  // Every ring system that a selected ring bond touches enters the
  // selection whole.
  void takeRingSystems() {
    std::vector<int> pending;
    for (int b = 0; b < ct->bondCount; ++b) {
      if (!bondSelected[(size_t)b] || bondRing[(size_t)b] == kNoRing) continue;
      int first = ct->bonds[b].atom1;
      if (atomRing[(size_t)first] == kRingSystemTaken) continue;
      atomRing[(size_t)first] = kRingSystemTaken;
      atomSelected[(size_t)first] = 1;
      pending.push_back(first);
      while (!pending.empty()) {
        const CtAtom &atom = ct->atoms[pending.back()];
        pending.pop_back();
        for (int k = 0; k < atom.neighbourCount; ++k) {
          int bond = bondIndex(atom.neighbours[k].bond);
          if (bondRing[(size_t)bond] != kOnRing) continue;
          bondRing[(size_t)bond] = kRingSystemTaken;
          bondSelected[(size_t)bond] = 1;
          int other = atom.neighbours[k].neighbour;
          if (atomRing[(size_t)other] != kOnRing) continue;
          atomRing[(size_t)other] = kRingSystemTaken;
          atomSelected[(size_t)other] = 1;
          pending.push_back(other);
        }
      }
    }
  }
};

// A new array of the caller's holding the 1-based numbers of the marked
// entries; false when memory runs out.
bool handOut(const std::vector<char> &marked, int *count, int **numbers) {
  int n = 0;
  for (char m : marked) n += m != 0;
  int *out = (int *)UTL_DMEM_ALLOC(sizeof(int) * (size_t)(n > 0 ? n : 1), __FILE__, __LINE__);
  if (out == nullptr) return false;
  int k = 0;
  for (size_t i = 0; i < marked.size(); ++i)
    if (marked[i]) out[k++] = (int)i + 1;
  *numbers = out;
  *count = n;
  return true;
}

int refuse(const char *format, int a, int b) {
  fprintf(stderr, format, kFn, a, b);
  UTL_ERROR_ADD_TRACE(kFn);
  return 0;
}

}  // namespace

extern "C" {

KPX_API int DB_CT_ROT_BONDS_CSEARCH(CtTable *ct, int n, const int *selection, int *nBonds, int **bonds, int *nAtoms,
                                    int **atoms, int *start) {
  if (nBonds != nullptr) *nBonds = 0;
  if (bonds != nullptr) *bonds = nullptr;
  if (nAtoms != nullptr) *nAtoms = 0;
  if (atoms != nullptr) *atoms = nullptr;
  if (start != nullptr) *start = 0;
  if (ct == nullptr || selection == nullptr || n < 1 || nBonds == nullptr || bonds == nullptr || nAtoms == nullptr ||
      atoms == nullptr || start == nullptr)
    return refuse("%s: no table, chosen atoms or outputs (%d chosen atoms)\n", n, 0);
  if (n > ct->atomCount) return refuse("%s: Ct has only %d atoms not %d atoms\n", ct->atomCount, n);
  for (int i = 0; i < n; ++i)
    if (selection[i] < 1 || selection[i] > ct->atomCount)
      return refuse("%s: chosen atom %d is not an atom of a Ct of %d atoms\n", selection[i], ct->atomCount);
  return utlGuardAlloc(kFn, 0, [&] {
    Search search;
    search.ct = ct;
    size_t atomCount = (size_t)ct->atomCount, bondCount = (size_t)ct->bondCount;
    search.atomSelected.assign(atomCount, 0);
    search.atomRing.assign(atomCount, kNoRing);
    search.visited.assign(atomCount, 0);
    search.selectedBonds.assign(atomCount, 0);
    search.bondSelected.assign(bondCount, 0);
    search.bondRing.assign(bondCount, kNoRing);
    search.stack.reserve(atomCount);
    for (int i = 0; i < n; ++i) search.atomSelected[(size_t)selection[i] - 1] = 1;
    search.depthFirst(selection[0] - 1);
    search.takeRingSystems();
    for (size_t b = 0; b < bondCount; ++b) {
      if (!search.bondSelected[b]) continue;
      ++search.selectedBonds[(size_t)ct->bonds[b].atom1];
      ++search.selectedBonds[(size_t)ct->bonds[b].atom2];
    }
    std::vector<char> rotatable(bondCount, 0);
    for (size_t b = 0; b < bondCount; ++b) {
      const CtBond &bond = ct->bonds[b];
      rotatable[b] = search.bondSelected[b] && search.bondRing[b] == kNoRing && bond.simpleType == CtBondMaskSingle &&
                     search.selectedBonds[(size_t)bond.atom1] > 1 && search.selectedBonds[(size_t)bond.atom2] > 1;
    }
    int anchor = 0;
    for (size_t a = 0; a < atomCount && anchor == 0; ++a)
      if (search.atomSelected[a] && search.selectedBonds[a] < 2) anchor = (int)a + 1;
    if (!handOut(rotatable, nBonds, bonds) || !handOut(search.atomSelected, nAtoms, atoms)) {
      UTL_ERROR_ADD_TRACE(kFn);
      return 0;
    }
    *start = anchor != 0 ? anchor : 1;
    return 1;
  });
}

KPX_API void DB_CT_PATH_COUNT_LENGTH(CtTable *ct, int start, int *distance) {
  if (ct == nullptr || distance == nullptr || ct->atomCount < 1 || start < 0 || start >= ct->atomCount) return;
  for (int i = 0; i < ct->atomCount; ++i) distance[i] = -1;
  distance[start] = 0;
  int reached = 1;
  for (int level = 0; level + 1 < ct->atomCount && reached < ct->atomCount; ++level) {
    bool grew = false;
    for (int i = 0; i < ct->atomCount; ++i) {
      if (distance[i] != level) continue;
      const CtAtom &atom = ct->atoms[i];
      for (int k = 0; k < atom.neighbourCount; ++k) {
        int nb = atom.neighbours[k].neighbour;
        if (distance[nb] != -1) continue;
        distance[nb] = level + 1;
        ++reached;
        grew = true;
      }
    }
    if (!grew) break;  // the rest lies in other fragments
  }
}

KPX_API CtPolymerDisplay *DB_CT_POLYMER_GET_DISPLAY(void) {
  static CtPolymerDisplay display;
  return &display;
}

// Kept for clients that still call them; one empty body serves all four.
KPX_API void DB_CT_POLYMER_CLEAN(...) {}
KPX_API void DB_CT_FKPX_CT_SET_FLAGS(...) __attribute__((alias("DB_CT_POLYMER_CLEAN")));
KPX_API void DB_CT_GENFRAG_SET_VERBOSE(...) __attribute__((alias("DB_CT_POLYMER_CLEAN")));
KPX_API void DB_SRCH3_SINGLE_PD(...) __attribute__((alias("DB_CT_POLYMER_CLEAN")));

}  // extern "C"
