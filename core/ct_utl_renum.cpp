// Renumbering the atoms of a CT in place (parity-based stereo values,
// coordinates, atom lists, valence maps and the anchor travel along), the
// notation order of a CT and emptying a CT for reuse.
#include "ct_utl_internal.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "ct_attr_internal.h"
#include "ct_rings_internal.h"
#include "kpxchem/core/ct_delete.h"

namespace {

const char kRenumber[] = "DB_CT_UTL_RENUMBER_CT";

// The atom a key text names (1..n), 0 when it names none.
int keyAtom(const char *key, int n) {
  // The whole text must be a number: an empty text, "12a" or a value outside 1 to n gives 0. An
  // overflow does too, because strtol then returns an extreme long.
  if (key == nullptr) return 0;
  char *end = nullptr;
  long value = strtol(key, &end, 10);
  if (end == key || *end != '\0' || value < 1 || value > n) return 0;
  return (int)value;
}

// New key texts prepared before anything changes.
struct KeyChange {
  // list points into the CT and is not owned. text belongs to the plan until the final pass hands
  // it to the list.
  CtAttrList *list;
  char *text;
};

struct Plan {
  std::vector<double *> coords;  // one new array per coordinate attribute (nullptr: none)
  std::vector<KeyChange> keys;
};

void freePlan(Plan &plan) {
  for (double *p : plan.coords) DB_CT_FREE(p);
  for (KeyChange &k : plan.keys) DB_CT_FREE(k.text);
  plan.coords.clear();
  plan.keys.clear();
}

int renumberFail(Plan &plan, const char *inner) {
  UTL_ERROR_PUSH();
  freePlan(plan);
  UTL_ERROR_POP();
  if (inner != nullptr) UTL_ERROR_ADD_TRACE(inner);
  UTL_ERROR_ADD_TRACE(kRenumber);
  return 0;
}

// Finds the chirality entry that holds N or I. Other chirality values give 0 and stay untouched,
// and index is set just when the result is not 0.
int chiralityValue(const CtAtom *atom, int *index) {
  if ((atom->presenceMask & (unsigned int)CtAtomChirality) == 0) return 0;
  for (int i = 0; i < atom->attrCount; ++i) {
    const CtAtomAttr *entry = &atom->attrs[i];
    if (entry->code == CtAtomChirality && (entry->value.i == CtChiralityN || entry->value.i == CtChiralityI)) {
      *index = i;
      return entry->value.i;
    }
  }
  return 0;
}

// Bond stereo values go through here as well, so this relies on CtBondStereoN and CtBondStereoI
// having the numbers of their chirality counterparts.
int swapParity(int value) { return value == CtChiralityN ? CtChiralityI : CtChiralityN; }

// Stable sort of a short list in place (the library sort's order, without
// its scratch allocation); longer lists take the standard stable sort.
template <class T, class Less>
void stableSort(T *list, int count, Less less) {
  if (count > 16) {
    std::stable_sort(list, list + count, less);
    return;
  }
  for (int i = 1; i < count; ++i) {
    T v = list[i];
    int j = i;
    for (; j > 0 && less(v, list[j - 1]); --j) list[j] = list[j - 1];
    list[j] = v;
  }
}

// One end of a double bond: is its pair of other neighbours inverted by the
// new order? -1 when the end has none or more than two.
int endInverted(const CtTable *ct, int end, int other, const int *newOrder) {
  const CtAtom *atom = &ct->atoms[end];
  int pair[2], k = 0;
  for (int i = 0; i < atom->neighbourCount; ++i) {
    int nb = atom->neighbours[i].neighbour;
    if (nb == other) continue;
    if (k == 2) return -1;
    pair[k++] = nb;
  }
  if (k == 0) return -1;
  if (k == 1) pair[1] = ct->atomCount;  // the missing neighbour sorts last
  // The pair is put in ascending old numbers and then compared by new ones. Neighbours 2 and 5
  // that become 7 and 1 give 1. A lone neighbour is paired with ct->atomCount, which is above any
  // new number, so it gives 0.
  if (pair[0] > pair[1]) {
    int t = pair[0];
    pair[0] = pair[1];
    pair[1] = t;
  }
  int a = newOrder[pair[0]];
  int b = pair[1] < ct->atomCount ? newOrder[pair[1]] : pair[1];
  return a > b ? 1 : 0;
}

}  // namespace

extern "C" {

// newOrder gives the new 0-based place of each old atom: {2, 0, 1} sends atom 0 to place 2, atom 1
// to 0 and atom 2 to 1. The parity steps compare old numbers with new ones, so they must stay
// ahead of the steps that rewrite bond ends, records and neighbour lists.
KPX_API int DB_CT_UTL_RENUMBER_CT(CtTable *ct, const int *newOrder) {
  if (ct == nullptr || (newOrder == nullptr && ct->atomCount > 0)) {
    UTL_ERROR_ADD_TRACE(kRenumber);
    return 0;
  }
  int n = ct->atomCount;
  if (n == 0) return 1;
  // Lives outside the guarded code so that the out-of-memory handler can still release what was
  // prepared.
  Plan plan;
  return utlGuardAllocElse(
      kRenumber,
      [&] {
        // The order must be a permutation: checked before anything changes.
        std::vector<char> seen((size_t)n, 0);
        // n values that lie in 0 to n - 1 without a repeat must cover every place. The cycle walk
        // below depends on this, since a repeated value could keep it from returning to its start.
        for (int i = 0; i < n; ++i) {
          if (newOrder[i] < 0 || newOrder[i] >= n || seen[(size_t)newOrder[i]]) {
            dbCtRaise("UTL", "INVALID_ORDER", kRenumber);
            fprintf(stderr, "ERROR: New order is not a permutation of the %d atoms in %s\n", n, kRenumber);
            return renumberFail(plan, nullptr);
          }
          seen[(size_t)newOrder[i]] = 1;
        }
        // Everything that can fail is prepared first: a failure leaves the CT as it was.
        for (int a = 0; a < ct->ctAttrCount; ++a) {
          CtAttribute *attr = &ct->ctAttrs[a];
          if ((attr->type == CtCtCoord2d || attr->type == CtCtCoord3d) && attr->secondValue.points != nullptr) {
            // A table may hold points for the first atoms alone. With n = 5 and a count of 3,
            // three points are moved and the places of the other two atoms keep the zeros of the
            // allocation.
            int rows = attr->value.i > 0 && attr->value.i < n ? attr->value.i : n;
            // The plan holds the array before it is made, so that freePlan
            // releases it whatever fails later.
            plan.coords.push_back(nullptr);
            double *&moved = plan.coords.back();
            moved = (double *)DB_CT_CALLOC((size_t)n * 3, sizeof(double));
            if (moved == nullptr) return renumberFail(plan, "dbCtUtlReorderCoords");
            for (int i = 0; i < rows; ++i)
              memcpy(moved + 3 * newOrder[i], attr->secondValue.points + 3 * i, 3 * sizeof(double));
          } else if (dbCtAttrIsList(attr->type) && dbCtAttrType(attr->type).keyRule != CtAttrKeyText) {
            for (CtAttrList *list = attr->value.list; list != nullptr && list->itemKind == CtAttrListAtoms;
                 list = list->next) {
              bool head = list == attr->value.list;
              if (list->key == nullptr && !head) continue;  // set nodes carry no key
              int atom = keyAtom(list->key, n);
              if (atom == 0) {
                // A key under the CtAttrKeyAtomNumber rule that names no atom is kept as it is;
                // under the other rules handled here it stops the renumbering.
                if (dbCtAttrType(attr->type).keyRule == CtAttrKeyAtomNumber) continue;
                dbCtRaise("UTL", "INVALID_ATOM_NUMBER", "dbCtUtlUpdateReorder");
                return renumberFail(plan, "dbCtUtlUpdateReorder");
              }
              char buffer[16];
              snprintf(buffer, sizeof buffer, "%d", newOrder[atom - 1] + 1);
              plan.keys.push_back({list, nullptr});
              KeyChange &change = plan.keys.back();
              change.text = DB_CT_STRDUP(buffer);
              if (change.text == nullptr) return renumberFail(plan, "dbCtUtlUpdateReorder");
            }
          }
        }

        // Atom parities, from the old numbers and the new ones.
        for (int i = 0; i < n; ++i) {
          CtAtom *atom = &ct->atoms[i];
          int index = 0;
          int value = chiralityValue(atom, &index);
          if (value == 0) continue;
          if (atom->neighbourCount > 5) {
            dbCtUtlRemoveAtomEntry(atom, index + 1);
            continue;
          }
          int v[5];
          int k = atom->neighbourCount;
          for (int j = 0; j < k; ++j) v[j] = atom->neighbours[j].neighbour;
          // The stored parity refers to neighbours in ascending order of number, so the sorted old
          // numbers are mapped to new ones and the swaps needed to sort them again decide. Missing
          // places get n + j, above every real number. With n = 6, neighbours 1, 3, 4 going to 5,
          // 0, 2 give {5, 0, 2, 9}: two swaps, parity kept.
          stableSort(v, k, [](int x, int y) { return x < y; });
          for (int j = k; j < 4; ++j) v[j] = n + j;
          for (int j = 0; j < k; ++j) v[j] = v[j] >= 0 && v[j] < n ? newOrder[v[j]] : v[j];
          if (DB_CT_UTL_IS_CHIRAL_INVERTED(v)) atom->attrs[index].value.i = swapParity(value);
        }
        // Bond parities, then the bond ends.
        for (int b = 0; b < ct->bondCount; ++b) {
          CtBond *bond = &ct->bonds[b];
          if (bond->atom1 < 0 || bond->atom2 < 0 || bond->atom1 >= n || bond->atom2 >= n) continue;
          if ((bond->presenceMask & (unsigned int)CtBondStereo) == 0) continue;
          for (int e = 0; e < bond->attrCount; ++e) {
            CtBondAttr *entry = &bond->attrs[e];
            if (entry->code != CtBondStereo || (entry->value.i != CtBondStereoN && entry->value.i != CtBondStereoI))
              continue;
            // Both ends inverted cancel out, so the value changes when just one is. An end that
            // gives -1 leaves the value alone. This has to run while the bond ends and neighbour
            // lists carry old numbers.
            int first = endInverted(ct, bond->atom1, bond->atom2, newOrder);
            int second = endInverted(ct, bond->atom2, bond->atom1, newOrder);
            if (first < 0 || second < 0) continue;
            if (first != second) entry->value.i = swapParity(entry->value.i);
          }
        }
        for (int b = 0; b < ct->bondCount; ++b) {
          CtBond *bond = &ct->bonds[b];
          if (bond->atom1 >= 0 && bond->atom1 < n) bond->atom1 = newOrder[bond->atom1];
          if (bond->atom2 >= 0 && bond->atom2 < n) bond->atom2 = newOrder[bond->atom2];
        }
        // Atom records move whole, in place, one cycle of the permutation at a
        // time; then neighbour lists follow the new numbers.
        std::vector<char> &moved = seen;
        std::fill(moved.begin(), moved.end(), 0);
        for (int start = 0; start < n; ++start) {
          if (moved[(size_t)start]) continue;
          // Each record is put down at its new place and the one it displaces is carried on. For
          // {2, 0, 1}, atom 0 lands at 2, old 2 at 1 and old 1 at 0, which closes the cycle.
          // Records are copied flat, so each owned pointer ends up in one record and nothing is
          // freed or duplicated.
          CtAtom carried = ct->atoms[start];
          for (int from = start;;) {
            const int to = newOrder[from];
            moved[(size_t)from] = 1;
            CtAtom displaced = ct->atoms[to];
            ct->atoms[to] = carried;
            if (to == start) break;
            carried = displaced;
            from = to;
          }
        }
        for (int i = 0; i < n; ++i) {
          CtAtom *atom = &ct->atoms[i];
          for (int k = 0; k < atom->neighbourCount; ++k) {
            int nb = atom->neighbours[k].neighbour;
            if (nb >= 0 && nb < n) atom->neighbours[k].neighbour = newOrder[nb];
          }
          // A Markush reference keeps its neighbours in the sequence of their order values, so it
          // is sorted by those; other atoms list neighbours by ascending new number.
          if (atom->atomClass == CtAtomMarkushRef)
            stableSort(atom->neighbours, atom->neighbourCount,
                       [](const CtNeighbour &x, const CtNeighbour &y) { return x.order < y.order; });
          else
            stableSort(atom->neighbours, atom->neighbourCount,
                       [](const CtNeighbour &x, const CtNeighbour &y) { return x.neighbour < y.neighbour; });
        }
        // The ring flags moved with the atoms: a ring-atom mask kept by number is stale.
        dbCtRingFlagsChanged();
        // CT attributes.
        size_t coord = 0;
        for (int a = 0; a < ct->ctAttrCount; ++a) {
          CtAttribute *attr = &ct->ctAttrs[a];
          // This test must match the one in the preparing pass, because coord pairs each match
          // with the plan's array made for it, in the same sequence.
          if ((attr->type == CtCtCoord2d || attr->type == CtCtCoord3d) && attr->secondValue.points != nullptr) {
            DB_CT_FREE(attr->secondValue.points);
            attr->secondValue.points = plan.coords[coord];
            plan.coords[coord++] = nullptr;
            attr->value.i = n;
          } else if (dbCtAttrIsList(attr->type)) {
            // Lists of bonds are skipped because bonds keep their places in this function. Members
            // outside 1 to n stay unchanged.
            for (CtAttrList *list = attr->value.list; list != nullptr && list->itemKind == CtAttrListAtoms;
                 list = list->next)
              for (int i = 0; list->items != nullptr && i < list->count; ++i)
                if (list->items[i] >= 1 && list->items[i] <= n) list->items[i] = newOrder[list->items[i] - 1] + 1;
          } else if (attr->type == CtCtValenceMap && attr->secondValue.valenceMap != nullptr) {
            for (int i = 0; i < attr->value.i; ++i) {
              CtValenceMapEntry *entry = &attr->secondValue.valenceMap[i];
              if (entry->atom >= 1 && entry->atom <= n) entry->atom = (unsigned short)(newOrder[entry->atom - 1] + 1);
            }
          }
        }
        // Ownership changes hands here: the list gets the prepared text, and the cleared pointer
        // keeps freePlan from releasing it.
        for (KeyChange &change : plan.keys) {
          DB_CT_FREE(change.list->key);
          change.list->key = change.text;
          change.text = nullptr;
        }
        if (ct->anchor >= 1 && ct->anchor <= n) ct->anchor = newOrder[ct->anchor - 1] + 1;
        // The ring level stays valid, so the ring table must name the new atoms too.
        for (int r = 0; ct->rings != nullptr && r < ct->ringCount; ++r)
          for (int k = 0; ct->rings[r].atoms != nullptr && k < ct->rings[r].size; ++k)
            if (ct->rings[r].atoms[k] >= 0 && ct->rings[r].atoms[k] < n)
              ct->rings[r].atoms[k] = newOrder[ct->rings[r].atoms[k]];
        freePlan(plan);
        return 1;
      },
      [&] { return renumberFail(plan, nullptr); }, kDbCtUtlAlloc);
}

// Numbers atoms in the sequence of a depth-first walk and passes that to DB_CT_UTL_RENUMBER_CT.
// The first atom keeps its place. Each atom still without a number starts a further walk, so
// separate pieces follow one another and order is a full permutation.
KPX_API int DB_CT_UTL_KPX_ORDER_ATOMS(CtTable *ct) {
  static const char kFn[] = "DB_CT_UTL_KPX_ORDER_ATOMS";
  if (UTL_ERROR_IS_SET()) {
    dbCtRaise("UTL", "ERROR_ALREADY_SET_IN_CT_CALL", kFn);
    return 0;
  }
  if (ct == nullptr) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  int n = ct->atomCount;
  if (n == 0) return 1;
  return utlGuardAllocElse(
      "TraverseToKPXOrder",
      [&] {
        std::vector<int> order((size_t)n, -1);
        int next = 0;
        struct Frame {
          int atom;
          std::vector<int> neighbours;
          size_t position;
        };
        std::vector<Frame> stack;
        auto plainHydrogen = [&](int a) {
          const CtAtom *atom = &ct->atoms[a];
          return atom->atomClass == CtAtomElement && atom->classValue.number == 1 && atom->expression == nullptr;
        };
        auto hydrogenElement = [&](int a) {
          const CtAtom *atom = &ct->atoms[a];
          return atom->atomClass == CtAtomElement && atom->classValue.number == 1;
        };
        auto enter = [&](int a) {
          // The number is given on entry, so an atom is numbered ahead of those reached from it.
          // The frame holds its own neighbour list, which leaves the atom's list untouched by the
          // swaps below.
          order[(size_t)a] = next++;
          Frame frame;
          frame.atom = a;
          frame.position = 0;
          const CtAtom *atom = &ct->atoms[a];
          for (int k = 0; k < atom->neighbourCount; ++k)
            if (atom->neighbours[k].neighbour >= 0 && atom->neighbours[k].neighbour < n)
              frame.neighbours.push_back(atom->neighbours[k].neighbour);
          if (atom->atomClass == CtAtomElement) {
            // Plain hydrogens move ahead of every atom that is not a hydrogen.
            bool moved = true;
            while (moved) {
              moved = false;
              // Adjacent swaps keep the other atoms in sequence: C, O, H becomes C, H, O and then
              // H, C, O, and a pass without a swap ends the loop.
              for (size_t k = 1; k < frame.neighbours.size(); ++k) {
                if (plainHydrogen(frame.neighbours[k]) && !hydrogenElement(frame.neighbours[k - 1])) {
                  std::swap(frame.neighbours[k], frame.neighbours[k - 1]);
                  moved = true;
                }
              }
            }
          }
          stack.push_back(std::move(frame));
        };
        for (int start = 0; start < n; ++start) {
          if (order[(size_t)start] >= 0) continue;
          enter(start);
          while (!stack.empty()) {
            Frame &top = stack.back();
            if (top.position >= top.neighbours.size()) {
              stack.pop_back();
              continue;
            }
            // The position is advanced before enter, which may grow the stack and leave top
            // dangling. A neighbour may have got its number through a ring in the meantime, so
            // that is checked here and not when the frame is made.
            int nb = top.neighbours[top.position++];
            if (order[(size_t)nb] < 0) enter(nb);
          }
        }
        if (!DB_CT_UTL_RENUMBER_CT(ct, order.data())) {
          UTL_ERROR_ADD_TRACE(kFn);
          return 0;
        }
        return 1;
      },
      [&] {
        UTL_ERROR_ADD_TRACE("TraverseToKPXOrder");
        UTL_ERROR_ADD_TRACE(kFn);
        return 0;
      },
      kDbCtUtlAlloc);
}

KPX_API int DB_CT_UTL_RESET_CT(CtTable *ct) {
  if (ct == nullptr) return 1;
  // Records are zeroed below, so everything they own is released first
  // (attribute arrays included, or they would be lost).
  for (int i = 0; i < ct->atomCount; ++i) dbCtFreeAtomContents(&ct->atoms[i]);
  for (int i = 0; i < ct->bondCount; ++i) dbCtFreeBondContents(&ct->bonds[i]);
  // The whole capacity is cleared and not just the used part, so the kept arrays start again as
  // zero-filled records.
  if (ct->atoms != nullptr) memset(ct->atoms, 0, sizeof(CtAtom) * (size_t)ct->atomCapacity);
  if (ct->bonds != nullptr) memset(ct->bonds, 0, sizeof(CtBond) * (size_t)ct->bondCapacity);
  ct->atomCount = 0;
  ct->bondCount = 0;
  // The ring table names atoms that are gone, and a ring level of 0 makes callers that need rings
  // run the search again.
  DB_CT_DELETE_RINGS(ct->ringCount, ct->rings);
  ct->rings = nullptr;
  ct->ringLevel = 0;
  ct->ringCount = 0;
  dbCtNoteChange(ct);
  // Coordinate attributes stay in the list with no points and a count of 0; this loop leaves other
  // CT attributes as they are.
  for (int a = 0; a < ct->ctAttrCount; ++a) {
    CtAttribute *attr = &ct->ctAttrs[a];
    if (attr->type == CtCtCoord2d || attr->type == CtCtCoord3d) {
      DB_CT_FREE(attr->secondValue.points);
      attr->secondValue.points = nullptr;
      attr->value.i = 0;
    }
  }
  return 1;
}

}  // extern "C"
