// Topological atom scores, the reorderings built on them, the shape estimate,
// and the renumbering of a structure along its conformer tree.
#include <limits.h>
#include <math.h>

#include <algorithm>
#include <new>

#include "kpxchem/perception.h"
#include "tprof_internal.h"
#include "rarozoduz_cxx.h"

namespace {

// With 1, scoreAtoms writes each score it keeps as the atom's isotope attribute; with 2, reorder
// writes each atom's new 1-based number there. Other values write nothing. The setting holds for
// later calls on any structure until it is set again.
int gLabelSwitch = 0;

bool isSulphur(const CtAtom &atom) { return atom.atomClass == CtAtomElement && atom.classValue.number == 16; }

// Labels the piece reached from start; the flood stops at (does not pass
// through) a sulphur atom.
void flood(const CtTable *h, int start, int label, std::vector<int> &labels, std::vector<int> &stack) {
  // A label other than 0 also means visited, so the -1 on the atom being scored keeps the flood
  // from crossing it. Atoms are labelled when pushed, so none enters the stack twice.
  stack.assign(1, start);
  labels[(size_t)start] = label;
  while (!stack.empty()) {
    int a = stack.back();
    stack.pop_back();
    const CtAtom &atom = h->atoms[a];
    if (isSulphur(atom)) continue;
    for (int k = atom.neighbourCount - 1; k >= 0; --k) {
      int b = atom.neighbours[k].neighbour;
      if (labels[(size_t)b] != 0) continue;
      labels[(size_t)b] = label;
      stack.push_back(b);
    }
  }
}

// Deletes the hydrogen-free copy on every way out, a container's
// std::bad_alloc included.
struct CopyGuard {
  CtTable *ct;
  ~CopyGuard() { DB_CT_DELETE_CT(ct); }
};

// Scores into scores (one entry per atom of ct); false when the
// hydrogen-free copy cannot be made.
bool scoreAtoms(CtTable *ct, int *scores) {
  // Only atoms whose product passes the limit get an entry; the others keep what the caller
  // stored, which is why reorder starts from zeros.
  int *map = nullptr;
  CtTable *h = DB_CT_UTL_GET_STRIPPED_HYDROGEN(ct, 8, &map, 2);
  const CopyGuard deleteCopy{h};
  if (h == nullptr) {
    Log(0, "No hydrogen-free copy of %s\n", getCtName(ct));
    UTL_ERROR_CLEAR();
    return false;
  }
  int n = h->atomCount;
  // Entry i is the index in ct of the copy's atom i. Without a map the vector stays empty, the
  // loop below does not run and no score is written.
  std::vector<int> toCt(map != nullptr ? map : (int *)nullptr, map != nullptr ? map + n : (int *)nullptr);
  std::vector<int> labels((size_t)n, 0), sizes, stack;
  // In a chain of 7 atoms the limit is 15: the middle atom splits it into 3 and 3, giving 4 * 4 =
  // 16, and is scored; its neighbour gives 3 * 5 = 15 and is not.
  long long limit = 3LL * n - 6;
  for (int i = 0; i < n && !toCt.empty(); ++i) {
    const CtAtom &atom = h->atoms[i];
    if (atom.neighbourCount < 2) continue;
    std::fill(labels.begin(), labels.end(), 0);
    labels[(size_t)i] = -1;
    int used = 0;
    for (int k = 0; k < atom.neighbourCount && !isSulphur(atom); ++k) {
      int j = atom.neighbours[k].neighbour;
      // A neighbour that already has a label was reached from an earlier one through a ring and
      // lies in the same piece. So used counts the pieces left when atom i is taken out; a benzene
      // atom gives 1 and is skipped.
      if (labels[(size_t)j] == 0) flood(h, j, ++used, labels, stack);
    }
    if (used < 2) continue;
    sizes.assign((size_t)used + 1, 0);
    for (int a = 0; a < n; ++a)
      if (labels[(size_t)a] > 0) ++sizes[(size_t)labels[(size_t)a]];
    // The product saturates instead of overflowing on very large structures.
    long long score = 1;
    // The cap is applied after each factor, so an intermediate product is at most INT_MAX times a
    // piece size plus one. That fits a long long, and the later cast to int loses nothing.
    for (int l = 1; l <= used; ++l) score = std::min<long long>((long long)INT_MAX, score * (sizes[(size_t)l] + 1));
    if (score > limit) {
      int target = toCt[(size_t)i];
      scores[target] = (int)score;
      if (gLabelSwitch == 1 && !DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, target + 1, CtAtomIsotope, (int)score))
        UTL_ERROR_CLEAR();
    }
  }
  return true;
}

// Scratch of the bond sort, made before the structure changes.
struct BondSort {
  // order maps new place to old index and newIndex is its inverse: order {2, 0, 1} gives newIndex
  // {1, 2, 0}.
  std::vector<int> order, newIndex;
  std::vector<CtBond> moved;
  explicit BondSort(int m) : order((size_t)m), newIndex((size_t)m), moved((size_t)m) {}
};

// Bond records sorted by their lower, then higher atom; neighbour entries and
// bond lists follow.
void sortBonds(CtTable *ct, BondSort &work) {
  int m = ct->bondCount;
  std::vector<int> &order = work.order;
  for (int i = 0; i < m; ++i) order[(size_t)i] = i;
  auto key = [ct](int i) {
    const CtBond &b = ct->bonds[i];
    return std::make_pair(std::min(b.atom1, b.atom2), std::max(b.atom1, b.atom2));
  };
  // Bonds with equal keys keep their old order. The sort falls back to a slower method when it
  // gets no buffer, so it does not throw for lack of memory after the renumbering.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
  std::vector<CtBond> &moved = work.moved;
  std::vector<int> &newIndex = work.newIndex;
  for (int i = 0; i < m; ++i) {
    moved[(size_t)i] = ct->bonds[order[(size_t)i]];
    newIndex[(size_t)order[(size_t)i]] = i;
  }
  for (int a = 0; a < ct->atomCount; ++a)
    for (int k = 0; k < ct->atoms[a].neighbourCount; ++k) {
      CtNeighbour &entry = ct->atoms[a].neighbours[k];
      // The old index is the pointer's distance from ct->bonds, so the entry must point into that
      // array. The records are later overwritten in place and the new pointers stay valid.
      entry.bond = ct->bonds + newIndex[(size_t)(entry.bond - ct->bonds)];
    }
  std::copy(moved.begin(), moved.end(), ct->bonds);
  for (int i = 0; i < ct->ctAttrCount; ++i) {
    const CtAttrTypeInfo *info = DB_CT_CT_ATTR_TYPE_INFO(ct->ctAttrs[i].type);
    if (info == nullptr || info->form != CtAttrFormList) continue;
    // List items are 1-based bond numbers, hence the shift by one each way: with newIndex[2] = 0,
    // item 3 becomes 1. Items outside 1 to m are left alone.
    for (CtAttrList *list = ct->ctAttrs[i].value.list; list != nullptr; list = list->next)
      if (list->itemKind == CtAttrListBonds)
        for (int k = 0; k < list->count; ++k)
          if (list->items[k] >= 1 && list->items[k] <= m) list->items[k] = newIndex[(size_t)list->items[k] - 1] + 1;
  }
  dbCtNoteChange(ct);
}

// Gives the atoms that received no position the next ones, in old order.
void placeTheRest(std::vector<int> &position, int next) {
  for (int &p : position)
    if (p < 0) p = next++;
}

// The prepared hits and tree refer to atoms and bonds by their old numbers, so they must not
// outlive a renumbering of the same structure.
void forgetIfPrepared(CtTable *ct) {
  if (tprofPrepared().ct == ct) tprofForget();
}

int reorder(CtTable *ct, int mode) {
  // Mode 0 succeeds before the structure is looked at, even when it is NULL.
  if (mode == 0) return 1;
  if (ct == nullptr) {
    Log(0, "Error: No Connection Table provided.\n");
    return 0;
  }
  if (mode < 0 || mode > 3) {
    Log(0, "Unknown reordering mode %d for %s\n", mode, getCtName(ct));
    return 0;
  }
  int n = ct->atomCount;
  std::vector<int> scores((size_t)n, 0);
  // Scoring also runs for mode 3, which does not use the scores: a failure here ends the call, and
  // label switch 1 takes effect.
  if (!scoreAtoms(ct, scores.data())) return 0;
  if (n == 0) return 1;
  if (mode == 3) {
    forgetIfPrepared(ct);
    int result = DB_CT_UNIQ(ct);
    if (!result) tprofDropError();
    return result;
  }
  int centre = 0;
  // The >= lets the last of equal scores win: 0, 9, 9, 0 gives atom 2. When no atom was scored,
  // the last atom becomes the centre.
  for (int a = 0; a < n; ++a)
    if (scores[(size_t)a] >= scores[(size_t)centre]) centre = a;
  std::vector<int> distance((size_t)n, -1), position((size_t)n, -1);
  DB_CT_PATH_COUNT_LENGTH(ct, centre, distance.data());
  int farthest = *std::max_element(distance.begin(), distance.end());
  int placed = 0;
  // Numbers are dealt out by distance from the centre, ties in old order. For distances 1, 0, 1,
  // mode 1 gives positions 1, 0, 2 and mode 2, counting down from n - 1, gives 1, 2, 0. In mode 2
  // the unreached atoms exactly fill the low numbers left over.
  for (int d = 0; d <= farthest; ++d)
    for (int a = 0; a < n; ++a)
      if (distance[(size_t)a] == d) position[(size_t)a] = mode == 1 ? placed++ : n - 1 - placed++;
  // Atoms the centre does not reach keep their old order: after the others
  // (mode 1) or below them (mode 2).
  placeTheRest(position, mode == 1 ? placed : 0);
  // Allocating here means that running out of memory throws while the structure is still
  // unchanged.
  BondSort work(ct->bondCount);
  forgetIfPrepared(ct);
  UTL_ERROR_CLEAR();
  if (!DB_CT_UTL_RENUMBER_CT(ct, position.data())) {
    Log(0, "Could not renumber %s\n", getCtName(ct));
    UTL_ERROR_CLEAR();
    return 0;
  }
  sortBonds(ct, work);
  if (gLabelSwitch == 2)
    for (int a = 1; a <= n; ++a)
      if (!DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, a, CtAtomIsotope, a)) UTL_ERROR_CLEAR();
  return 1;
}

// The renumbering along the conformer tree: node by node, each from the atom
// of the bond that leads into it.
bool treePositions(const TprofConformerTree &t, std::vector<int> &position) {
  int next = 0;
  auto walkNode = [&](const TprofNode &node, const TprofRotBond *bond) {
    // The walk goes round the node's atom list from the first axis atom found: atoms 4, 7, 9 with
    // axis atom 7 are taken as 7, 9, 4. Without a bond or a match it starts at the first atom.
    int start = 0;
    for (int i = 0; bond != nullptr && i < node.atomCount; ++i)
      if (node.atoms[i] == bond->axis[0] || node.atoms[i] == bond->axis[1]) {
        start = i;
        break;
      }
    for (int k = 0; k < node.atomCount; ++k) {
      int atom = node.atoms[(start + k) % node.atomCount];
      // An atom met again in a later node keeps its first number, so each number is given once.
      if (position[(size_t)atom] < 0) position[(size_t)atom] = next++;
    }
  };
  const TprofNode &root = t.nodes[t.root];
  walkNode(root, root.childCount > 0 ? root.childBonds[0] : nullptr);
  // A branch's first node is not walked here; atoms still without a number after the loop get the
  // last ones, in old order.
  for (int b = 0; b < t.branchCount; ++b)
    for (int i = 1; i < t.branches[b].nodeCount; ++i)
      walkNode(*t.branches[b].nodes[i], t.branches[b].nodes[i]->parentBond);
  placeTheRest(position, next);
  return true;
}

}  // namespace

extern "C" {

KPX_API int DB_CT_TOPO_SET_ADD_ATOM_ATTR(int value) {
  gLabelSwitch = value;
  return value;
}

// The caller supplies the array, one entry per atom of ct, and should fill it beforehand because
// atoms below the limit are not written.
KPX_API int DB_CT_TOPO_SCORE_ATOMS(CtTable *ct, int **scores) {
  if (ct == nullptr || scores == nullptr || *scores == nullptr) {
    Log(0, "Error: No Connection Table provided.\n");
    return 0;
  }
  return utlTryAllocElse([&] { return scoreAtoms(ct, *scores) ? 1 : 0; },
                         [&] {
                           Log(0, "No memory to score %s\n", getCtName(ct));
                           return 0;
                         });
}

KPX_API int DB_CT_TOPO_REORDER_CT(CtTable *ct, int mode) {
  return utlTryAllocElse([&] { return (int)reorder(ct, mode); },
                         [&] {
                           Log(0, "No memory to reorder %s\n", getCtName(ct));
                           return 0;
                         });
}

KPX_API int DB_CT_TOPO_ESTIMATE_CT_SHAPE(CtTable *ct) {
  if (ct == nullptr) {
    Log(0, "Error: No Connection Table provided.\n");
    return 2;
  }
  CtTable *h = DB_CT_UTL_GET_STRIPPED_HYDROGEN(ct, 1, nullptr, 0);
  if (h == nullptr) {
    Log(0, "No hydrogen-free copy of %s\n", getCtName(ct));
    UTL_ERROR_CLEAR();
    return 2;
  }
  float s1 = 0.0f, s2 = 0.0f;
  bool measured = utlTryAlloc([&] {
    std::vector<int> distance((size_t)h->atomCount);
    for (int i = 0; i < h->atomCount; ++i) {
      DB_CT_PATH_COUNT_LENGTH(h, i, distance.data());
      for (int j = i + 1; j < h->atomCount; ++j) {
        float d = (float)distance[(size_t)j];
        if (d < 0) continue;  // pairs in different molecules have no distance
        s1 += d;
        s2 += d * d;
      }
    }
  });
  if (!measured) Log(0, "No memory to estimate the shape of %s\n", getCtName(ct));
  DB_CT_DELETE_CT(h);
  float square = s1 * s1;
  // For a chain of 44 atoms the sums are 14190 and 312180 and the ratio is about 1.55, so the
  // result is 1; 45 atoms give about 1.48 and 2. With no measured pair, 0 / 0 is NaN, the
  // comparison fails and the result is 2.
  float ratio = (float)((double)s2 * 1000.0 / (double)square);
  return ratio > 1.5f ? 1 : 2;
}

KPX_API int TPROF_CT_ReorderCt(CtTable *ct, int mode) {
  if (mode != 1 && mode != 2) return 1;
  if (ct == nullptr) {
    Log(0, "Error: No Connection Table provided.\n");
    return 0;
  }
  // A structure prepared without a tree is prepared again in mode 2. This replaces whatever
  // structure was prepared before, and success is judged by the prepared state, not by the return
  // value.
  TprofConformerTree *t = tprofIsPrepared(ct) ? tprofTree() : nullptr;
  if (t == nullptr) {
    tprofForget();
    TPROF_CT_Initialize(ct, 2);
    t = tprofIsPrepared(ct) ? tprofTree() : nullptr;
  }
  if (t == nullptr || t->rotBondCount == 0 || t->nodeCount == 0) {
    Log(1, "No rotatable bonds found in %s. Returning original Ct\n", getCtName(ct));
    return 1;
  }
  Log(2, "\n\nProcessing %s\n", getCtName(ct));
  if (mode == 2) return 0;
  // Declared outside both lambdas so that the out-of-memory branch can delete it; it is set back
  // to NULL after the normal deletion to prevent a second one.
  CtTable *copy = nullptr;
  return utlTryAllocElse(
      [&] {
        int n = ct->atomCount;
        std::vector<int> position((size_t)n, -1), final((size_t)n, -1);
        treePositions(*t, position);
        // Both renumberings are made on a copy first; the structure is then
        // renumbered once, so a failure leaves it as it was.
        UTL_ERROR_CLEAR();
        copy = DB_CT_UTL_DUP_CT(ct, 0);
        bool ok = copy != nullptr && DB_CT_UTL_RENUMBER_CT(copy, position.data()) && DB_CT_UTL_KPX_ORDER_ATOMS(copy);
        if (ok) {
          std::vector<std::pair<int, int>> serials((size_t)n);
          for (int a = 0; a < n; ++a) serials[(size_t)a] = {ct->atoms[a].serial, a};
          std::sort(serials.begin(), serials.end());
          // Serials trace each atom of the copy back to ct: serials 10, 20, 30 and a copy ordered
          // 30, 10, 20 give final {1, 2, 0}. A repeated serial finds an entry already filled, and
          // the call fails with ct unchanged.
          for (int k = 0; k < n && ok; ++k) {
            auto it = std::lower_bound(serials.begin(), serials.end(), std::make_pair(copy->atoms[k].serial, -1));
            ok = it != serials.end() && it->first == copy->atoms[k].serial && final[(size_t)it->second] < 0;
            if (ok) final[(size_t)it->second] = k;
          }
        }
        DB_CT_DELETE_CT(copy);
        copy = nullptr;
        if (ok) {
          // The tree behind t goes away here, so t must not be used afterwards; its positions were
          // taken above.
          tprofForget();
          ok = DB_CT_UTL_RENUMBER_CT(ct, final.data()) != 0;
        }
        if (!ok) {
          Log(0, "Could not renumber %s\n", getCtName(ct));
          UTL_ERROR_CLEAR();
          return 0;
        }
        return 1;
      },
      [&] {
        DB_CT_DELETE_CT(copy);
        Log(0, "No memory to reorder %s\n", getCtName(ct));
        return 0;
      });
}

}  // extern "C"
