// Canonical numbering entry points: DB_CT_UNIQ with its IS=/NOT= sub-queries
// and Markush parts, one numbering run (CtUniqCt), the quick numbering of
// small structures, the variant that hands back its map, and the
// renumbering of relative chirality groups.
#include "kpxchem/perception/ct_uniq.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <vector>

#include "kpxchem/core/ct_attr.h"
#include "kpxchem/core/ct_hit3d.h"
#include "kpxchem/core/ct_markush.h"
#include "kpxchem/core/ct_utl.h"
#include "kpxchem/perception/ct_wedge.h"
#include "ct_uniq_internal.h"

namespace {

void freeMap(int *map) {
  if (map != nullptr) UTL_DMEM_FREE(map, __FILE__, __LINE__);
}

// The 3D-hit ids follow the atoms to their new numbers and are stored again.
bool convertHit3dIds(CtTable *ct, const int *map) {
  int count = 0;
  Hit3dItem *items = nullptr;
  if (!DB_CT_UTL_CONVERT_3DHITIDS(ct, map, &count, &items) ||
      (count > 0 && !DB_CT_UTL_SET_3DHITIDS(ct, count, items))) {
    UTL_ERROR_ADD_TRACE("CtUniqConvertHit3D");
    return false;
  }
  return true;
}

// The run state, kept per thread between tables so that its buffers are
// reused; a run that starts while the kept one is in use (none does today)
// gets its own.
struct RunSlot {
  CtUniqRun run;
  bool inUse = false;
};

__attribute__((noinline)) RunSlot &runSlot() {
  static thread_local RunSlot slot;
  return slot;
}

// Takes the kept run state, or a fresh one, reset for the table.
struct RunLease {
  RunSlot &slot;
  bool kept;
  CtUniqRun own;
  CtUniqRun &run;
  RunLease(CtTable *ct, int n) : slot(runSlot()), kept(!slot.inUse), run(kept ? slot.run : own) {
    if (kept) slot.inUse = true;
    run.ct = ct;
    run.n = n;
    run.ringCount = 0;
    run.limitMs = 0;
    run.chiralDefs.clear();
    run.chiralCentre.clear();
    run.stereoDefs.clear();
    run.orderDefs.clear();
    run.bestChiral.clear();
    run.bestStereo.clear();
    run.bestOrderCodes.clear();
    run.bestOrder.clear();
    run.equal = run.backJump = run.haveBest = false;
    run.backJumpPosition = 0;
  }
  ~RunLease() {
    if (!kept) return;
    // Large tables do not leave their buffers behind.
    if (run.n > 4096) slot.run = CtUniqRun();
    slot.inUse = false;
  }
};

// One numbering run on one table. *mapOut receives the old-to-new map.
int CtUniqCt(CtTable *ct, int **mapOut) {
  *mapOut = nullptr;
  int n = ct->atomCount;
  int *map = (int *)UTL_DMEM_ALLOC(((size_t)n + 1) * sizeof(int), __FILE__, __LINE__);
  if (map == nullptr) {
    UTL_ERROR_ADD_TRACE("CtUniqCt");
    return 0;
  }
  for (int i = 0; i < n; ++i) map[i] = i;  // unchanged unless a numbering is chosen
  map[n] = n;
  int &stop = ctUniqStopFlag();
  __atomic_store_n(&stop, 0, __ATOMIC_RELAXED);
  bool ok = true;
  auto number = [&] {
    RunLease lease(ct, n);
    CtUniqRun &run = lease.run;
    ok = ctUniqRings(run) != 0;
    for (int a = 0; ok && a < n; ++a) {
      CtAtom *atom = &ct->atoms[a];
      if (atom->atomClass != CtAtomMarkushRef) continue;
      int cls = 0;
      if (!DB_CT_GET_ATOMP_ATTR(atom, CtAtomMarkushClass, &cls)) UTL_ERROR_CLEAR();
      if (cls == MarkushClassOpaque) atom->declaredOrderCount = 0;
      else if (atom->declaredOrderCount == 0) DB_CT_UTL_MARKUSH_FORCE_BND_ORDR(atom);
    }
    ok = ok && ctUniqScreenChirality(run) && CtGetInitExtConnValues(run) && CtGetExtConn(run) &&
         ctUniqCollectDefinitions(run);
    if (ok) {
      long long ms = (long long)ctUniqLimitSeconds(n) * 1000;
      if (ms > 0xFFFFFFFFLL) ms = 0xFFFFFFFFLL;
      run.limitMs = (unsigned int)ms;
      ok = CtUniqNextChoice(run, stop) != 0;
      ctUniqWatchdogDone();
    }
    if (ok && run.equal && run.haveBest) {
      for (int p = 0; p < n; ++p) map[run.bestOrder[(size_t)p]] = p;
      ok = DB_CT_UTL_RENUMBER_CT(ct, map) != 0;
      if (!ok)
        for (int i = 0; i < n; ++i) map[i] = i;
    }
    ok = ok && convertHit3dIds(ct, map);
  };
  utlGuardAllocElse(
      "CtUniqCt", number,
      [&] {
        ctUniqWatchdogDone();
        ok = false;
      },
      kCtUniqAlloc);
  if (!ok) {
    UTL_ERROR_PUSH();
    freeMap(map);
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE("CtUniqCt");
    return 0;
  }
  *mapOut = map;
  return 1;
}

// Every IS=/NOT= sub-query: cached text dropped, quick numbering (which
// falls back to the full one). *unfinished is set when one was stopped.
int uniqSubQueries(CtTable *ct, bool *unfinished) {
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom *atom = &ct->atoms[a];
    for (int pass = 0; pass < 2; ++pass) {
      int code = pass == 0 ? CtAtomIs : CtAtomNot;
      for (int i = 0; i < atom->attrCount; ++i) {
        CtAtomAttr *entry = &atom->attrs[i];
        if (entry->code != code) continue;
        for (CtIsNotNode *node = entry->value.isNot; node != nullptr; node = node->next) {
          if (node->text != nullptr) {
            UTL_DMEM_FREE(node->text, __FILE__, __LINE__);
            node->text = nullptr;
          }
          if (node->query == nullptr) continue;
          if (!DB_CT_UNIQ_QUICK(node->query)) {
            UTL_ERROR_ADD_TRACE("CtUniqUniqNotIs");
            return 0;
          }
          if (node->query->normState < CtNormCanonical) *unfinished = true;
        }
      }
    }
  }
  return 1;
}

// The part tables of the Markush definitions held by the table.
int uniqMarkushParts(CtTable *ct, bool *unfinished) {
  for (MarkushNamespace *ns = ct->markushNamespaces; ns != nullptr; ns = ns->next) {
    for (MarkushDef *def = ns->first; def != nullptr; def = def->next) {
      switch (def->markushClass) {
        case MarkushClassOpaque: continue;
        case MarkushClassMacro:
        case MarkushClassSimpleChoice:
        case MarkushClassList: break;
        default: UTL_ERROR_ADD_TRACE("CtUniqMarkush"); return 0;
      }
      for (int i = 0; i < def->partCount; ++i) {
        CtTable *part = def->parts != nullptr ? def->parts[i] : nullptr;
        if (part == nullptr) continue;
        int *map = nullptr;
        // The part's valence map follows its atoms through the renumbering.
        if (!CtUniqCt(part, &map)) {
          UTL_ERROR_ADD_TRACE("CtUniqMarkush");
          return 0;
        }
        if (ctUniqStopped(ctUniqStopFlag())) *unfinished = true;
        freeMap(map);
      }
    }
  }
  return 1;
}

int invertedValue(int v) {
  switch (v) {
    case CtChiralityR: return CtChiralityS;
    case CtChiralityS: return CtChiralityR;
    case CtChiralityD: return CtChiralityL;
    case CtChiralityL: return CtChiralityD;
    case CtChiralityN: return CtChiralityI;
    case CtChiralityI: return CtChiralityN;
    default: return v;
  }
}

bool isSecondHand(int v) { return v == CtChiralityS || v == CtChiralityL || v == CtChiralityI; }

struct RelativeGroup {
  int reference;
  unsigned short modifier;
  unsigned short oldGroup;
  int newGroup;
};

// Relative chirality groups numbered 0, 1, ... by their first atom in the
// new order, separately for "*" groups and the others; the values the writer
// drops come after all the others, so that they take no number a written
// group would have. No cap on the number of groups: a capped group would
// keep a number that another group may take. 0 on failure, before anything
// is changed.
int renumberRelativeGroups(CtTable *ct) {
  std::vector<RelativeGroup> groups;
  std::vector<char> written;  // per relative entry in atom order
  size_t entries = 0;
  for (int a = 0; a < ct->atomCount; ++a)
    for (int i = 0; i < ct->atoms[a].attrCount; ++i)
      if (ct->atoms[a].attrs[i].code == CtAtomChirality && ct->atoms[a].attrs[i].third.chiral.modifier != 0) ++entries;
  if (entries == 0) return 1;
  // Reserved up front: the loop below must not throw once it has started
  // changing entries.
  auto collect = [&] {
    groups.reserve(entries);
    written.reserve(entries);
    // The conversions may search the table, which leaves its marks in the
    // ranks the numbering leaves there.
    std::vector<int> atomRanks((size_t)ct->atomCount), bondRanks((size_t)ct->bondCount);
    for (int a = 0; a < ct->atomCount; ++a) atomRanks[(size_t)a] = ct->atoms[a].extendedConnectivity;
    for (int b = 0; b < ct->bondCount; ++b) bondRanks[(size_t)b] = ct->bonds[b].extendedConnectivity;
    bool ok = true;
    for (int a = 0; a < ct->atomCount && ok; ++a)
      for (int i = 0; i < ct->atoms[a].attrCount && ok; ++i) {
        const CtAtomAttr &entry = ct->atoms[a].attrs[i];
        if (entry.code != CtAtomChirality || entry.third.chiral.modifier == 0) continue;
        int converted = 0, w = ctUniqWritableChirality(ct, a, entry, &converted);
        ok = w >= 0;
        written.push_back(w > 0);
      }
    for (int a = 0; a < ct->atomCount; ++a) ct->atoms[a].extendedConnectivity = atomRanks[(size_t)a];
    for (int b = 0; b < ct->bondCount; ++b) ct->bonds[b].extendedConnectivity = bondRanks[(size_t)b];
    if (!ok) {
      UTL_ERROR_ADD_TRACE("CtUniqRelativeGroups");
      return 0;
    }
    return 1;
  };
  if (!utlGuardAlloc("CtUniqRelativeGroups", 0, collect, kCtUniqAlloc)) return 0;
  int starCounter = 0, otherCounter = 0;
  bool prefer = ctUniqPreferRelative() != 0;
  for (int sweep = 0; sweep < 2; ++sweep) {
    size_t k = 0;
    for (int a = 0; a < ct->atomCount; ++a) {
      CtAtom *atom = &ct->atoms[a];
      for (int i = 0; i < atom->attrCount; ++i) {
        CtAtomAttr *entry = &atom->attrs[i];
        if (entry->code != CtAtomChirality || entry->third.chiral.modifier == 0) continue;
        if (written[k++] != (sweep == 0)) continue;
        unsigned short modifier = entry->third.chiral.modifier, group = entry->third.chiral.group;
        RelativeGroup *found = nullptr;
        for (RelativeGroup &g : groups)
          if (g.oldGroup == group && g.modifier == modifier) {
            found = &g;
            break;
          }
        if (found == nullptr) {
          RelativeGroup g = {entry->value.i, modifier, group, modifier == 1 ? starCounter++ : otherCounter++};
          groups.push_back(g);
          found = &groups.back();
          if (prefer && isSecondHand(entry->value.i)) {
            entry->value.i = invertedValue(entry->value.i);
            DB_CT_UTL_FLIP_WEDGE_BONDS_FOR_CHIRAL_CENTER(ct, a + 1);
          }
        } else {
          if (found->reference == CtChiralityU) found->reference = entry->value.i;
          if (prefer && isSecondHand(found->reference)) {
            entry->value.i = invertedValue(entry->value.i);
            DB_CT_UTL_FLIP_WEDGE_BONDS_FOR_CHIRAL_CENTER(ct, a + 1);
          }
        }
        entry->third.chiral.group = (unsigned short)found->newGroup;
      }
    }
  }
  return 1;
}

// ---- Quick numbering ---------------------------------------------------------

// The quick path takes only plain small structures of one component; any
// other table would be left incompletely or wrongly numbered by it.
bool quickApplies(const CtTable *ct) {
  int n = ct->atomCount;
  if (ct->bondCount > n || n > 10 || ct->bondCount > 16 || ct->markushDefCounter != 0) return false;
  for (int a = 0; a < n; ++a) {
    const CtAtom *atom = &ct->atoms[a];
    if (atom->neighbourCount > 4 || atom->atomClass != CtAtomElement) return false;
    if (atom->attrCount != 0 || atom->expression != nullptr) return false;
  }
  for (int b = 0; b < ct->bondCount; ++b) {
    const CtBond *bond = &ct->bonds[b];
    if (bond->atom1 < 0 || bond->atom2 < 0 || bond->atom1 >= n || bond->atom2 >= n) return false;
    // A bond whose only terms are its type is ranked by its simple type.
    unsigned int t = bond->simpleType;
    if (t != CtBondMaskSingle && t != CtBondMaskDouble && t != CtBondMaskTriple && t != CtBondMaskAromatic &&
        t != CtBondMaskAny)
      return false;
    for (int i = 0; i < bond->attrCount; ++i)
      if (bond->attrs[i].code != CtBondTypeTerm) return false;
  }
  // One connected component.
  if (n > 1) {
    std::vector<char> seen((size_t)n, 0);
    std::vector<int> stack(1, 0);
    seen[0] = 1;
    int reached = 1;
    while (!stack.empty()) {
      int a = stack.back();
      stack.pop_back();
      const CtAtom *atom = &ct->atoms[a];
      for (int k = 0; k < atom->neighbourCount; ++k) {
        int nb = atom->neighbours[k].neighbour;
        if (nb >= 0 && nb < n && !seen[(size_t)nb]) {
          seen[(size_t)nb] = 1;
          ++reached;
          stack.push_back(nb);
        }
      }
    }
    if (reached != n) return false;
  }
  return true;
}

struct QuickItem {
  int index;
  long long key1, key2;
};

// Exchange sort: a later element that is smaller (by both keys) is swapped in.
void exchangeSort(std::vector<QuickItem> &items) {
  for (size_t i = 0; i < items.size(); ++i)
    for (size_t j = i + 1; j < items.size(); ++j) {
      const QuickItem &x = items[i], &y = items[j];
      if (x.key1 > y.key1 || (x.key1 == y.key1 && x.key2 > y.key2)) std::swap(items[i], items[j]);
    }
}

int denseRanks(const std::vector<QuickItem> &items, std::vector<int> &rank) {
  int classes = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i == 0 || items[i].key1 != items[i - 1].key1 || items[i].key2 != items[i - 1].key2) ++classes;
    rank[(size_t)items[i].index] = classes;
  }
  return classes;
}

int CtUniqQuickRank(CtTable *ct) {
  static const long long T4[17] = {0,     1,      4,       16,      64,       256,      1024,      4096,      16384,
                                   65536, 262144, 1048576, 4194304, 16777216, 67108864, 268435456, 1073741824};
  static const long long T8[11] = {0, 1, 8, 64, 512, 4096, 32768, 262144, 2097152, 16777216, 134217728};
  int n = ct->atomCount, m = ct->bondCount;
  std::vector<QuickItem> atoms((size_t)n), bonds((size_t)m);
  std::vector<int> atomRank((size_t)n), bondRank((size_t)m);
  std::vector<long long> atomKey1((size_t)n), bondKey1((size_t)m);
  for (int a = 0; a < n; ++a) atomKey1[(size_t)a] = ct->atoms[a].classValue.number;
  for (int b = 0; b < m; ++b) bondKey1[(size_t)b] = ct->bonds[b].simpleType;
  for (int a = 0; a < n; ++a) atoms[(size_t)a] = {a, atomKey1[(size_t)a], 0};
  exchangeSort(atoms);
  denseRanks(atoms, atomRank);
  if (m > 0) {
    int previousBonds = 0, previousAtoms = 0;
    for (;;) {
      for (int b = 0; b < m; ++b) {
        const CtBond *bond = &ct->bonds[b];
        bonds[(size_t)b] = {b, bondKey1[(size_t)b],
                            T4[atomRank[(size_t)bond->atom1]] + T4[atomRank[(size_t)bond->atom2]]};
      }
      exchangeSort(bonds);
      int nb = denseRanks(bonds, bondRank);
      if (nb == previousBonds) break;
      previousBonds = nb;
      for (int b = 0; b < m; ++b) bondKey1[(size_t)b] = bondRank[(size_t)b];
      for (int a = 0; a < n; ++a) {
        const CtAtom *atom = &ct->atoms[a];
        long long key2 = 0;
        for (int k = 0; k < atom->neighbourCount; ++k)
          key2 += T8[bondRank[(size_t)(atom->neighbours[k].bond - ct->bonds)]];
        atoms[(size_t)a] = {a, atomKey1[(size_t)a], key2};
      }
      exchangeSort(atoms);
      int na = denseRanks(atoms, atomRank);
      if (na == previousAtoms) break;
      previousAtoms = na;
      for (int a = 0; a < n; ++a) atomKey1[(size_t)a] = atomRank[(size_t)a];
    }
  }
  for (int a = 0; a < n; ++a) ct->atoms[a].extendedConnectivity = atomRank[(size_t)a];
  for (int b = 0; b < m; ++b) ct->bonds[b].extendedConnectivity = bondRank[(size_t)b];
  return atoms.empty() ? -1 : atoms.back().index;
}

int DB_CT_UNIQ_QUICK_body(CtTable *ct) {
  int n = ct->atomCount;
  int start = CtUniqQuickRank(ct);
  for (int a = 0; a < n; ++a) {
    CtAtom *atom = &ct->atoms[a];
    // Descending bond rank, exchanging only strictly lower ones.
    for (int i = 0; i < atom->neighbourCount; ++i)
      for (int j = i + 1; j < atom->neighbourCount; ++j)
        if (atom->neighbours[i].bond->extendedConnectivity < atom->neighbours[j].bond->extendedConnectivity)
          std::swap(atom->neighbours[i], atom->neighbours[j]);
  }
  std::vector<int> order((size_t)n, -1);
  if (start >= 0) {
    // Depth-first, each neighbour's subtree before the next neighbour.
    int next = 0;
    struct Frame {
      int atom, k;
    };
    std::vector<Frame> stack;
    order[(size_t)start] = next++;
    stack.push_back({start, 0});
    while (!stack.empty()) {
      Frame &top = stack.back();
      const CtAtom *atom = &ct->atoms[top.atom];
      if (top.k >= atom->neighbourCount) {
        stack.pop_back();
        continue;
      }
      int nb = atom->neighbours[top.k++].neighbour;
      if (order[(size_t)nb] >= 0) continue;
      order[(size_t)nb] = next++;
      stack.push_back({nb, 0});
    }
  }
  if (n > 0 && !DB_CT_UTL_RENUMBER_CT(ct, order.data())) return 0;
  ct->normState = CtNormCanonical;
  return renumberRelativeGroups(ct);
}

}  // namespace

extern "C" {

KPX_API int DB_CT_UNIQ(CtTable *ct) {
  static const char kFn[] = "DB_CT_UNIQ";
  ctUniqReadEnvironment();
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_PRINT(stderr);
    fprintf(stderr, "ERROR: DB_CT_UNIQ called with error already set.\n");
    return 0;
  }
  if (ct == nullptr) {
    UTL_ERROR_SET("DB_CT", "UNIQ", "ERROR", "INVALID_CT", kFn);
    return 0;
  }
  if (ct->normState >= CtNormCanonical) return 1;
  if (ct->normState == CtNormNone && !DB_CT_UTL_CLASSIFY_SIMPLE(ct)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  bool unfinished = false;
  if (!uniqSubQueries(ct, &unfinished)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  int *map = nullptr;
  if (!CtUniqCt(ct, &map)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  if (ctUniqStopped(ctUniqStopFlag())) unfinished = true;
  freeMap(map);
  if (!uniqMarkushParts(ct, &unfinished)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  // A stopped run keeps the best numbering found but is not canonical.
  if (!unfinished) ct->normState = CtNormCanonical;
  if (!renumberRelativeGroups(ct)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  return 1;
}

KPX_API int DB_CT_UNIQ_QUICK(CtTable *ct) {
  static const char kFn[] = "DB_CT_UNIQ_QUICK";
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_PRINT(stderr);
    fprintf(stderr, "ERROR: DB_CT_UNIQ_QUICK called with error already set.\n");
    return 0;
  }
  if (ct == nullptr) {
    UTL_ERROR_SET("DB_CT", "UNIQ", "ERROR", "INVALID_CT", kFn);
    return 0;
  }
  if (ct->normState == CtNormNone) {
    if (!DB_CT_UTL_CLASSIFY_SIMPLE(ct)) {
      UTL_ERROR_ADD_TRACE(kFn);
      return 0;
    }
  } else if (ct->normState >= CtNormCanonical) {
    return 1;
  }
  if (!quickApplies(ct)) return DB_CT_UNIQ(ct);
  auto quick = [&] {
    if (!DB_CT_UNIQ_QUICK_body(ct)) {
      UTL_ERROR_ADD_TRACE(kFn);
      return 0;
    }
    return 1;
  };
  return utlGuardAlloc(kFn, 0, quick, kCtUniqAlloc);
}

KPX_API int DB_CT_UNIQ_WITH_REORDERING(CtTable *ct, int **map) {
  static const char kFn[] = "DB_CT_UNIQ_WITH_REORDERING";
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_PRINT(stderr);
    fprintf(stderr, "ERROR: DB_CT_UNIQ_WITH_REORDERING called with error set.\n");
    return 0;
  }
  if (ct == nullptr) {
    UTL_ERROR_SET("DB_CT", "UNIQ", "ERROR", "INVALID_CT", kFn);
    return 0;
  }
  bool unfinished = false;
  if (!uniqSubQueries(ct, &unfinished)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  if (map != nullptr) *map = nullptr;
  int *own = nullptr;
  if (!CtUniqCt(ct, &own)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  if (map != nullptr) *map = own;
  else freeMap(own);
  if (!uniqMarkushParts(ct, &unfinished)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  if (!renumberRelativeGroups(ct)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  return 1;
}

}  // extern "C"
