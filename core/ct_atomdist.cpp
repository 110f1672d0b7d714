// Topological distances: breadth-first layers, smallest rings through an
// atom or a bond, side chains, paths through a layering, non-terminal heavy
// atoms and peeling. Queue-based walks give the same layers as scanning all
// atoms per layer, in time proportional to the atoms and bonds reached.
#include "ct_internal.h"

#include <new>
#include <vector>

#include "ct_rings_internal.h"
#include "kpxchem/core/ct_atomdist.h"

namespace {

// Ring-atom mask of the last CT seen: -1 no ring flag, 0 ring atom. Keyed on
// the record, its id, its counts and the ring-flag serial; id 0 never keys.
struct RingCache {
  // Only compared, not followed. A new table can reuse the address of a deleted one, which is why
  // the id, the counts and the serial have to match too.
  const CtTable *ct = nullptr;
  int id = 0;
  int atoms = -1;
  int bonds = -1;
  unsigned long serial = 0;
  std::vector<int> mask;
  std::vector<int> work;     // labels of one search; equal to mask between searches
  std::vector<int> touched;  // entries of work to put back
  std::vector<int> layer;
  std::vector<int> next;
};
// Shared by all smallest-ring calls for atoms and relabelled during a search, so two such calls
// must not overlap.
RingCache gRing;

// Side-chain work arrays, kept between calls.
std::vector<int> gSideLabel;
// Both arrays grow to the largest table seen and are not shrunk, so they may be longer than the
// current atom count; IS_SIDE_CHAIN uses only the first n entries.
std::vector<int> gSideQueue;

// Starts at 1 while an empty cache holds 0, so the first lookup cannot match.
unsigned long gRingFlagSerial = 1;

bool refreshRingCache(const CtTable *ct) {
  RingCache &c = gRing;
  if (ct->id != 0 && c.ct == ct && c.id == ct->id && c.atoms == ct->atomCount && c.bonds == ct->bondCount &&
      c.serial == gRingFlagSerial)
    return true;
  size_t n = (size_t)ct->atomCount;
  c.mask.resize(n);
  c.work.resize(n);
  // work must start equal to mask, because a search reads 0 in it as "ring atom not yet reached"
  // and -1 as "not to be entered".
  for (size_t i = 0; i < n; ++i) c.mask[i] = c.work[i] = (ct->atoms[i].presenceMask & CtAtomInRing) ? 0 : -1;
  c.ct = ct;
  c.id = ct->id;
  c.atoms = ct->atomCount;
  c.bonds = ct->bondCount;
  c.serial = gRingFlagSerial;
  return true;
}

// For each ring neighbour t of s, walks outward from t in layers until s turns up again; the label
// of that layer is the ring size. In a triangle s is 1, t is 2 and the third atom 3, and from
// there s is met at label 3. The cache must have been refreshed for this table.
int atomSmallestRing(const CtTable *ct, int s) {
  RingCache &c = gRing;
  const int n = ct->atomCount;
  // No ring can have more than n atoms, so n + 1 stands for "none found" and lets any real size
  // replace it.
  int best = n + 1;
  const CtAtom *atom = &ct->atoms[s];
  for (int k = 0; k < atom->neighbourCount; ++k) {
    int t = atom->neighbours[k].neighbour;
    if (t < 0 || t >= n || c.mask[(size_t)t] < 0) continue;
    c.touched.clear();
    c.work[(size_t)s] = 1;
    c.work[(size_t)t] = 2;
    c.touched.push_back(s);
    c.touched.push_back(t);
    c.layer.assign(1, t);
    int label = 2;
    bool found = false;
    while (!found) {
      c.next.clear();
      for (size_t i = 0; i < c.layer.size() && !found; ++i) {
        const CtAtom *u = &ct->atoms[(size_t)c.layer[i]];
        for (int j = 0; j < u->neighbourCount; ++j) {
          int v = u->neighbours[j].neighbour;
          if (v < 0 || v >= n || c.work[(size_t)v] < 0) continue;
          // At label 2 the walk is still at t, whose bond back to s is the one it came by; only
          // from label 3 on does meeting s close a ring.
          if (v == s && label >= 3) {
            if (label < best) best = label;
            found = true;
            break;
          }
          if (c.work[(size_t)v] == 0) {
            c.work[(size_t)v] = label + 1;
            c.touched.push_back(v);
            c.next.push_back(v);
          }
        }
      }
      // The next layer could only close a ring of label + 1 atoms, so there is no point in going
      // on once that exceeds the best size from an earlier neighbour.
      if (found || c.next.empty() || label + 1 > best) break;
      c.layer.swap(c.next);
      ++label;
    }
    // Puts back just the entries this search labelled, which makes work equal to mask again
    // without copying the whole array.
    for (int v : c.touched) c.work[(size_t)v] = c.mask[(size_t)v];
  }
  // -2 tells a flagged atom for which no ring was found from the failures reported as -1.
  return best <= n ? best : -2;
}

}  // namespace

// Has to be called when ring flags change while the atom and bond counts stay the same; nothing
// else in the cache key would show it, and old flags would be used. Bond searches read their flags
// afresh on each call.
void dbCtRingFlagsChanged(void) { ++gRingFlagSerial; }

extern "C" {

// Atoms are 0-based. In the result start is 1, its neighbours 2 and so on, unreached atoms 0 and
// barriers -1. A chain 0-1-2-3 from 0 with barrier 2 gives 1, 2, -1, 0. A negative barrier means
// none. The caller frees the array.
KPX_API int *CT_BOND_DIST(CtTable *ct, int start, int barrier1, int barrier2, const int *barrierMask) {
  if (ct == nullptr || start < 0) return nullptr;
  const int n = ct->atomCount;
  if (start >= n || barrier1 >= n || barrier2 >= n) return nullptr;
  int *layers = (int *)DB_CT_CALLOC((size_t)n, sizeof(int));
  int *queue = (int *)DB_CT_CALLOC((size_t)n, sizeof(int));
  if (layers == nullptr || queue == nullptr) {
    DB_CT_FREE(layers);
    DB_CT_FREE(queue);
    return nullptr;
  }
  layers[start] = 1;
  if (barrier1 >= 0) layers[barrier1] = -1;
  if (barrier2 >= 0) layers[barrier2] = -1;
  if (barrierMask != nullptr)
    for (int i = 0; i < n; ++i)
      if (barrierMask[i] != 0) layers[i] = -1;
  int head = 0, tail = 0;
  // The barriers were written after the start label, so a start that is itself a barrier now holds
  // -1 and the walk does not begin.
  if (layers[start] == 1) queue[tail++] = start;
  while (head < tail) {
    int u = queue[head++];
    const CtAtom *atom = &ct->atoms[u];
    for (int j = 0; j < atom->neighbourCount; ++j) {
      int v = atom->neighbours[j].neighbour;
      // Any label other than 0 means reached or barred. An atom therefore enters the queue at most
      // once, and n slots are enough.
      if (v < 0 || v >= n || layers[v] != 0) continue;
      layers[v] = layers[u] + 1;
      queue[tail++] = v;
    }
  }
  DB_CT_FREE(queue);
  return layers;
}

KPX_API int CT_ATOM_SMALLEST_RING(CtTable *ct, int atom) {
  if (ct == nullptr || atom < 0 || atom >= ct->atomCount) return -1;
  // 0 means "not in a ring", separate from -1 for a bad argument or lack of memory and -2 for a
  // flagged atom without a ring.
  if ((ct->atoms[atom].presenceMask & CtAtomInRing) == 0) return 0;
  return utlTryAllocElse(
      [&] {
        refreshRingCache(ct);
        return atomSmallestRing(ct, atom);
      },
      [] {
        // A failed allocation may leave work half labelled, so the cache is disowned and the next
        // call rebuilds it.
        gRing.ct = nullptr;
        return -1;
      });
}

// Works like the atom search but labels bonds, starting with this one as 1. In a triangle the
// second bond gets 2 and the third 3, where the first is met again and 3 is returned. Results
// below 1 have the same meaning as for atoms.
KPX_API int CT_BOND_SMALLEST_RING(CtTable *ct, int bond) {
  if (ct == nullptr || bond < 0 || bond >= ct->bondCount) return -1;
  if ((ct->bonds[bond].presenceMask & CtBondInRing) == 0) return 0;
  const int m = ct->bondCount;
  const CtBond *base = ct->bonds;
  return utlTryAllocElse(
      [&] {
        std::vector<int> label((size_t)m);
        for (int i = 0; i < m; ++i) label[(size_t)i] = (base[i].presenceMask & CtBondInRing) ? 0 : -1;
        label[(size_t)bond] = 1;
        int best = m + 1;
        std::vector<int> layer(1, bond), next;
        int L = 1;
        bool found = false;
        while (!found) {
          next.clear();
          for (size_t i = 0; i < layer.size() && !found; ++i) {
            const CtBond *b = &base[layer[i]];
            int ends[2] = {b->atom1, b->atom2};
            // The first bond is left through atom1 only, so the walk has to come round the ring
            // and arrive at atom2.
            for (int e = 0; e < (L == 1 ? 1 : 2) && !found; ++e) {
              if (ends[e] < 0 || ends[e] >= ct->atomCount) continue;
              const CtAtom *atom = &ct->atoms[ends[e]];
              for (int j = 0; j < atom->neighbourCount; ++j) {
                // Neighbour records hold a pointer to their bond; its distance from the start of
                // the table's bond array is the index.
                int x = (int)(atom->neighbours[j].bond - base);
                if (x < 0 || x >= m || label[(size_t)x] < 0) continue;
                // A bond labelled 2 shares atom1 with the starting bond and would see it at once,
                // which is no ring, hence the demand for more than 2.
                if (x == bond && L > 2) {
                  if (L < best) best = L;
                  found = true;
                  break;
                }
                if (label[(size_t)x] == 0) {
                  label[(size_t)x] = L + 1;
                  next.push_back(x);
                }
              }
            }
          }
          if (found || next.empty() || L + 1 > best) break;
          layer.swap(next);
          ++L;
        }
        return best <= m ? best : -2;
      },
      [] { return -1; });
}

// Walks from a with b closed off, and answers 1 if nothing reached other than a itself touches b.
// In a chain b-a-c that is 1; once c is also bonded to b it is 0. Bad indices, a equal to b and
// lack of memory give 0 as well. Whether a and b are bonded is not checked.
KPX_API int IS_SIDE_CHAIN(CtTable *ct, int a, int b) {
  if (ct == nullptr || a < 0 || b < 0 || a >= ct->atomCount || b >= ct->atomCount || a == b) return 0;
  const int n = ct->atomCount;
  bool grown = utlTryAlloc([&] {
    if (gSideLabel.size() < (size_t)n) {
      gSideLabel.resize((size_t)n);
      gSideQueue.resize((size_t)n);
    }
  });
  if (!grown) return 0;
  int *label = gSideLabel.data();
  int *queue = gSideQueue.data();
  for (int i = 0; i < n; ++i) label[i] = 0;
  label[a] = 1;
  label[b] = -1;
  int head = 0, tail = 0;
  queue[tail++] = a;
  while (head < tail) {
    int u = queue[head++];
    const CtAtom *atom = &ct->atoms[u];
    for (int j = 0; j < atom->neighbourCount; ++j) {
      int v = atom->neighbours[j].neighbour;
      // Comes before the label test, which would skip b because of its -1 and hide the ring.
      if (v == b && u != a) return 0;
      if (v < 0 || v >= n || label[v] != 0) continue;
      label[v] = label[u] + 1;
      queue[tail++] = v;
    }
  }
  return 1;
}

// Steps from the target back to the start through ever lower layers, as CT_BOND_DIST numbers them
// from the same start. For a chain 0-1-2-3 from 0 to 3, L is 4, the length 2 and the atom path 1,
// 2, -1, -1: both ends are left out. The caller owns the returned marks and both paths.
KPX_API int *CT_CONNECTION_PATH(CtTable *ct, int from, int to, const int *layers, int **atomPath, int **bondPath,
                                int *length, const int *exclusion, int *branch) {
  if (ct == nullptr || layers == nullptr || from < 0 || to < 0 || from >= ct->atomCount || to >= ct->atomCount ||
      layers[from] != 1)
    return nullptr;
  if (atomPath != nullptr) *atomPath = nullptr;
  if (bondPath != nullptr) *bondPath = nullptr;
  if (branch != nullptr) *branch = -1;
  int L = layers[to];
  // An unreached or barrier target has no path: nothing is sized from it.
  if (length != nullptr) *length = L > 2 ? L - 2 : 0;
  if (L <= 0) return nullptr;
  int *marks = (int *)DB_CT_CALLOC((size_t)ct->atomCount, sizeof(int));
  // At most L - 2 entries get filled; the rest keep the -1 set below.
  int *atoms = atomPath != nullptr ? (int *)DB_CT_ALLOC(sizeof(int) * (size_t)L) : nullptr;
  int *bonds = bondPath != nullptr ? (int *)DB_CT_ALLOC(sizeof(int) * (size_t)L) : nullptr;
  if (marks == nullptr || (atomPath != nullptr && atoms == nullptr) || (bondPath != nullptr && bonds == nullptr)) {
    DB_CT_FREE(marks);
    DB_CT_FREE(atoms);
    DB_CT_FREE(bonds);
    if (length != nullptr) *length = 0;
    return nullptr;
  }
  for (int i = 0; i < L; ++i) {
    if (atoms != nullptr) atoms[i] = -1;
    if (bonds != nullptr) bonds[i] = -1;
  }
  int c = to;
  while (L > 2) {
    const CtAtom *atom = &ct->atoms[c];
    if (atom->neighbourCount == 0) break;
    int nextAtom = -1, qualified = 0;
    for (int j = 0; j < atom->neighbourCount; ++j) {
      int v = atom->neighbours[j].neighbour;
      if (v < 0 || v >= ct->atomCount || layers[v] != L - 1) continue;
      if (exclusion != nullptr && exclusion[v] != 0) continue;
      ++qualified;
      marks[v] = L - 2;
      // The path is found backwards but stored from the start: with L at 4 the atom goes to slot
      // 1, and with L at 3 to slot 0.
      if (atoms != nullptr) atoms[L - 3] = v;
      if (bonds != nullptr) bonds[L - 3] = (int)(atom->neighbours[j].bond - ct->bonds);
      nextAtom = v;
      // A second candidate means that equally short routes part here. The first such atom is
      // reported in *branch and the path goes on through it; both candidates keep their marks. In
      // later layers, or without branch, the last candidate wins.
      if (qualified == 2 && branch != nullptr && *branch == -1) {
        *branch = v;
        break;
      }
    }
    // No way on (every candidate excluded): the path ends here.
    if (nextAtom < 0) break;
    c = nextAtom;
    --L;
  }
  // Handed over even if the walk stopped early; the slots nearest the start then still hold -1.
  if (atomPath != nullptr) *atomPath = atoms;
  if (bondPath != nullptr) *bondPath = bonds;
  return marks;
}

KPX_API int *CT_NON_TERMINAL_HEV(CtTable *ct) {
  if (ct == nullptr) return nullptr;
  int *result = (int *)DB_CT_CALLOC((size_t)ct->atomCount, sizeof(int));
  if (result == nullptr) return nullptr;
  for (int i = 0; i < ct->atomCount; ++i) {
    const CtAtom *atom = &ct->atoms[i];
    // The class is tested first because the number is an atomic number only for elements. Explicit
    // hydrogens count as neighbours, so a carbon with two of them qualifies.
    if (atom->atomClass == CtAtomElement && atom->classValue.number != 1 && atom->neighbourCount > 1)
      result[i] = atom->classValue.number;
  }
  return result;
}

// Takes off atoms with a single remaining neighbour, pass by pass, and returns how many neighbours
// each atom has left. With passes at 0 these are the plain neighbour counts. The caller frees the
// array.
KPX_API int *CT_BACKBONE(CtTable *ct, int passes) {
  if (ct == nullptr) return nullptr;
  const int n = ct->atomCount;
  int *result = (int *)DB_CT_CALLOC((size_t)n, sizeof(int));
  int *peel = (int *)DB_CT_CALLOC((size_t)n, sizeof(int));
  if (result == nullptr || peel == nullptr) {
    DB_CT_FREE(result);
    DB_CT_FREE(peel);
    return nullptr;
  }
  for (int pass = 0; pass < passes; ++pass) {
    int peeled = 0;
    for (int i = 0; i < n; ++i) {
      const CtAtom *atom = &ct->atoms[i];
      if (atom->neighbourCount - peel[i] != 1) continue;
      for (int j = 0; j < atom->neighbourCount; ++j) {
        int v = atom->neighbours[j].neighbour;
        if (v >= 0 && v < n) ++peel[v];
      }
      // Counts the atom's own last link as gone, so it is not peeled again in a later pass.
      ++peel[i];
      ++peeled;
    }
    if (peeled == 0) break;
  }
  for (int i = 0; i < n; ++i) {
    // Can fall below zero, since a peeled atom is counted down again when its neighbour goes. In a
    // chain 0-1-2, peeling 0 leaves 1 with one neighbour, so 1 follows in the same pass and atom 0
    // ends at 1 - 2 = -1, reported as 0.
    int left = ct->atoms[i].neighbourCount - peel[i];
    result[i] = left > 0 ? left : 0;
  }
  DB_CT_FREE(peel);
  return result;
}

}  // extern "C"
