// The definitions that a code search compares beside the constitution: chirality, double-bond
// stereo and declared neighbour orders, gathered before the search (with the N/I values that
// cannot define anything removed), and their codes at each complete numbering, which decide
// between numberings whose constitution codes are equal.
#include <algorithm>
#include <new>

#include "ct_uniq_internal.h"
#include "kpxchem/core/ct_utl.h"
#include "kpxchem/perception/ct_chiral.h"
#include "kpxchem/perception/ct_stereo.h"

namespace {

int cmpInt(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }

bool isParity(int v) { return v == CtChiralityN || v == CtChiralityI; }

// Any value but CtChiralityN comes back as N, so callers pass only values that isParity accepts.
int otherParity(int v) { return v == CtChiralityN ? CtChiralityI : CtChiralityN; }

// Removes one entry of a code; the expression is kept in step where there is
// one. A refusal is no failure: the value then stays and defines nothing.
void removeAtomEntry(CtTable *ct, int atom, int index) {
  // Callers count atoms and entries from 0, while the calls that delete count from 1, hence the +
  // 1 on both. With an expression the request names the attribute code, not the index. Nothing is
  // returned: a caller learns whether the entry went by comparing attrCount before and after.
  CtAtom *rec = &ct->atoms[atom];
  if (rec->expression == nullptr) {
    DB_CT_ATOMP_DELETE_ATTR(rec, index + 1);
  } else if (!DB_CT_UTL_SUB_ANY_ATOM_ATTR(ct, atom + 1, CtAtomChirality)) {
    // The refusal must not stay pending, as the numbering entry points refuse to work while an
    // error is.
    UTL_ERROR_CLEAR();
  }
}

void removeBondEntry(CtTable *ct, int bond, int index) {
  CtBond *rec = &ct->bonds[bond];
  if (rec->expression == nullptr) {
    DB_CT_BONDP_DELETE_ATTR(rec, index + 1);
  } else if (!DB_CT_UTL_SUB_BOND_ATTR(ct, bond + 1, CtBondStereo)) {
    UTL_ERROR_CLEAR();
  }
}

// The other neighbours of one end of a double bond, ascending, n for a
// missing one.
void otherNeighbours(const CtTable *ct, int end, int other, int out[2]) {
  // With 10 atoms, an end bonded to other, 7 and 3 gives {3, 7}, and one bonded to other and 3
  // gives {3, 10}. The filler n exceeds every atom index, so the swap leaves it last. At most two
  // neighbours are taken.
  const CtAtom *atom = &ct->atoms[end];
  int k = 0;
  out[0] = out[1] = ct->atomCount;
  for (int i = 0; i < atom->neighbourCount && k < 2; ++i)
    if (atom->neighbours[i].neighbour != other) out[k++] = atom->neighbours[i].neighbour;
  if (out[0] > out[1]) std::swap(out[0], out[1]);
}

// Compares value by value, and where one list begins the other the shorter comes first: {1, 2} is
// below {1, 2, 0}, and {1, 3} is above both.
int compareOrderValues(const std::vector<int> &x, const std::vector<int> &y) {
  for (size_t i = 0; i < x.size() && i < y.size(); ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return cmpInt((int)x.size(), (int)y.size());
}

}  // namespace

// ---- Final codes of a complete numbering --------------------------------

void ctUniqChiralCodes(const CtUniqRun &run, std::vector<CtUniqChiralCode> &out) {
  out.clear();
  for (const CtUniqChiralDef &def : run.chiralDefs) {
    int v[4];
    // The definition lists its neighbours by ascending old index, so v shows how the numbering
    // rearranges them, and the parity is swapped when that arrangement counts as inverted. A
    // missing fourth neighbour needs no special case, because the map has an entry for n that
    // holds n.
    for (int j = 0; j < 4; ++j) v[j] = run.map[(size_t)def.neighbours[j]];
    int parity = DB_CT_UTL_IS_CHIRAL_INVERTED(v) ? otherParity(def.parity) : def.parity;
    out.push_back({run.map[(size_t)def.atom], def.attrIndex, def.second, parity});
  }
  // Definitions were gathered in old atom order. Sorting by new position lets the codes of two
  // numberings be compared entry by entry, and the later keys leave no tie between differing codes
  // to the sort's whim.
  std::sort(out.begin(), out.end(), [](const CtUniqChiralCode &x, const CtUniqChiralCode &y) {
    if (x.position != y.position) return x.position < y.position;
    if (x.attrIndex != y.attrIndex) return x.attrIndex < y.attrIndex;
    if (x.parity != y.parity) return x.parity < y.parity;
    return x.second < y.second;
  });
}

int ctUniqCompareChiral(const std::vector<CtUniqChiralCode> &cur, const std::vector<CtUniqChiralCode> &best) {
  // Only parity and then the second word decide; position and attrIndex serve the sort alone. The
  // first difference settles it, and lists that agree over their shared length are equal.
  for (size_t i = 0; i < cur.size() && i < best.size(); ++i) {
    int c = cmpInt(cur[i].parity, best[i].parity);
    if (c == 0) c = cmpInt(cur[i].second, best[i].second);
    if (c != 0) return c;
  }
  return 0;
}

void ctUniqStereoCodes(const CtUniqRun &run, std::vector<CtUniqStereoCode> &out) {
  out.clear();
  for (const CtUniqStereoDef &def : run.stereoDefs) {
    int p[2] = {run.map[(size_t)def.firstOthers[0]], run.map[(size_t)def.firstOthers[1]]};
    int q[2] = {run.map[(size_t)def.secondOthers[0]], run.map[(size_t)def.secondOthers[1]]};
    bool inverted = DB_CT_UTL_IS_STEREO_INVERTED(p, q) != 0;
    int parity = (def.parity == CtBondStereoN) != inverted ? CtBondStereoN : CtBondStereoI;
    int a = run.map[(size_t)def.first], b = run.map[(size_t)def.second];
    // The smaller position goes first, so which end the bond record names as atom1 has no effect
    // on where the code sorts.
    out.push_back({std::min(a, b), std::max(a, b), def.attrIndex, def.negated, parity});
  }
  std::sort(out.begin(), out.end(), [](const CtUniqStereoCode &x, const CtUniqStereoCode &y) {
    if (x.low != y.low) return x.low < y.low;
    if (x.high != y.high) return x.high < y.high;
    if (x.attrIndex != y.attrIndex) return x.attrIndex < y.attrIndex;
    if (x.parity != y.parity) return x.parity < y.parity;
    return x.negated < y.negated;
  });
}

int ctUniqCompareStereo(const std::vector<CtUniqStereoCode> &cur, const std::vector<CtUniqStereoCode> &best) {
  for (size_t i = 0; i < cur.size() && i < best.size(); ++i) {
    int c = cmpInt(cur[i].parity, best[i].parity);
    if (c == 0) c = cmpInt(cur[i].negated, best[i].negated);
    if (c != 0) return c;
  }
  return 0;
}

// Declared orders by the new position of each neighbour, so that the code
// tells apart numberings that give the orders to different neighbours.
void ctUniqOrderCodes(const CtUniqRun &run, std::vector<CtUniqOrderCode> &out) {
  out.clear();
  std::vector<std::pair<int, int>> entries;
  for (int atom : run.orderDefs) {
    const CtAtom *rec = &run.ct->atoms[atom];
    entries.clear();
    // Neighbours with orders 1 and 2 at new positions 5 and 2 give the pairs (5, 1) and (2, 2).
    // Sorted, they leave the orders {2, 1}, whatever the sequence of the neighbour list was.
    for (int i = 0; i < rec->neighbourCount; ++i)
      entries.push_back({run.map[(size_t)rec->neighbours[i].neighbour], rec->neighbours[i].order});
    std::sort(entries.begin(), entries.end());
    CtUniqOrderCode code;
    code.position = run.map[(size_t)atom];
    for (const auto &e : entries) code.orders.push_back(e.second);
    out.push_back(std::move(code));
  }
  std::sort(out.begin(), out.end(), [](const CtUniqOrderCode &x, const CtUniqOrderCode &y) {
    if (x.position != y.position) return x.position < y.position;
    return compareOrderValues(x.orders, y.orders) < 0;
  });
}

int ctUniqCompareOrders(const std::vector<CtUniqOrderCode> &cur, const std::vector<CtUniqOrderCode> &best) {
  for (size_t i = 0; i < cur.size() && i < best.size(); ++i) {
    // Unlike the chirality and stereo comparisons, this one weighs the position too, before the
    // order values.
    int c = cmpInt(cur[i].position, best[i].position);
    if (c == 0) c = compareOrderValues(cur[i].orders, best[i].orders);
    if (c != 0) return c;
  }
  return 0;
}

int ctUniqWritableChirality(CtTable *ct, int atom, const CtAtomAttr &entry, int *converted) {
  int value = entry.value.i;
  *converted = value;
  if (value == CtChiralityU || isParity(value)) return 1;
  // No kept context: the process-wide root is cleared after each ranking.
  int r = DB_CT_CHIRAL_CONVERT(ct, atom + 1, value, CtChiralityStyleNI, converted, nullptr);
  return r < 0 ? -1 : r == 1 ? 1 : 0;
}

int ctUniqScreenChirality(CtUniqRun &run) {
  CtTable *ct = run.ct;
  int n = ct->atomCount;
  auto screen = [&] {
    run.silentChirality.assign((size_t)n, 0);
    for (int a = 0; a < n; ++a) {
      CtAtom *atom = &ct->atoms[a];
      bool usable = atom->neighbourCount == 3 || atom->neighbourCount == 4;
      unsigned long long silent = 0;
      // The mask has 64 bits, one per entry, so entries from index 64 on are not examined and no
      // shift goes past its width.
      for (int i = 0; i < atom->attrCount && i < 64; ++i) {
        const CtAtomAttr &entry = atom->attrs[i];
        if (entry.code != CtAtomChirality) continue;
        int converted = 0;
        int writable = ctUniqWritableChirality(ct, a, entry, &converted);
        if (writable < 0) {
          UTL_ERROR_ADD_TRACE("CtUniqCt");
          return 0;
        }
        if (writable == 0 || (!usable && isParity(entry.value.i))) {
          silent |= 1ULL << i;
        } else if (!usable && isParity(converted)) {
          // Written as N or I, it would be removed by the next numbering.
          int before = atom->attrCount;
          removeAtomEntry(ct, a, i);
          if (atom->attrCount == before) {
            silent |= 1ULL << i;
          } else {
            // The bits gathered so far refer to indexes that the removal may have shifted, so the
            // mask is rebuilt from the first entry. The restart happens only after attrCount has
            // changed; a refused removal marks the entry silent and moves on, which keeps the loop
            // finite.
            silent = 0;
            i = -1;  // entries moved: look at the atom again
          }
        }
      }
      run.silentChirality[(size_t)a] = silent;
    }
    return 1;
  };
  return utlGuardAlloc("CtUniqCt", 0, screen, kCtUniqAlloc);
}

int ctUniqCollectDefinitions(CtUniqRun &run) {
  CtTable *ct = run.ct;
  int n = ct->atomCount;
  const char *growing = "CtUniqAddChiralDef";  // the definition list whose growth may fail
  try {
    run.chiralCentre.assign((size_t)n, 0);
    for (int a = 0; a < n; ++a) {
      CtAtom *atom = &ct->atoms[a];
      // This sort goes by bond rank, so the ranking must have run before. The definitions below do
      // not depend on it, since each puts its neighbours in index order itself.
      ctUniqSortNeighbours(atom);
      if (!CtUniqAtomAttrs(atom)) {
        UTL_ERROR_ADD_TRACE("CtUniqCt");
        return 0;
      }
      bool usable = atom->neighbourCount == 3 || atom->neighbourCount == 4;
      for (int i = 0; i < atom->attrCount; ++i) {
        const CtAtomAttr *entry = &atom->attrs[i];
        if (entry->code != CtAtomChirality || !isParity(entry->value.i)) continue;
        if (!usable) {
          int before = atom->attrCount;
          removeAtomEntry(ct, a, i);
          // The next entry has moved into slot i, and stepping back makes the loop look at it.
          // After a refusal i must advance, or the same entry would be tried forever.
          if (atom->attrCount < before) --i;
          continue;
        }
        CtUniqChiralDef def;
        def.atom = a;
        def.attrIndex = i;
        def.second = entry->second.i;
        def.parity = entry->value.i;
        for (int j = 0; j < 4; ++j) def.neighbours[j] = j < atom->neighbourCount ? atom->neighbours[j].neighbour : n;
        std::sort(def.neighbours, def.neighbours + 4);
        growing = "CtUniqAddChiralDef";
        run.chiralDefs.push_back(def);
        run.chiralCentre[(size_t)a] = 1;
      }
      if (atom->declaredOrderCount != 0) {
        growing = "CtAddBondOrderingDef";
        run.orderDefs.push_back(a);
      }
    }
    for (int b = 0; b < ct->bondCount; ++b) {
      CtBond *bond = &ct->bonds[b];
      if (!CtUniqBondAttrs(bond)) {
        UTL_ERROR_ADD_TRACE("CtUniqCt");
        return 0;
      }
      // Must come before the neighbour counts are read, as they index the atom array with both
      // ends.
      if (bond->atom1 < 0 || bond->atom2 < 0 || bond->atom1 >= n || bond->atom2 >= n) continue;
      int d1 = ct->atoms[bond->atom1].neighbourCount, d2 = ct->atoms[bond->atom2].neighbourCount;
      // The counts include the other end of the bond, so each end needs one or two further
      // neighbours to define a side. With a count of 2, otherNeighbours fills the second place
      // with n.
      bool usable = d1 >= 2 && d1 <= 3 && d2 >= 2 && d2 <= 3;
      for (int i = 0; i < bond->attrCount; ++i) {
        const CtBondAttr *entry = &bond->attrs[i];
        if (entry->code != CtBondStereo || !isParity(entry->value.i)) continue;
        if (!usable) {
          int before = bond->attrCount;
          removeBondEntry(ct, b, i);
          // Steps back only when the entry really went, as for the atoms above.
          if (bond->attrCount < before) --i;
          continue;
        }
        CtUniqStereoDef def;
        def.first = bond->atom1;
        def.second = bond->atom2;
        otherNeighbours(ct, bond->atom1, bond->atom2, def.firstOthers);
        otherNeighbours(ct, bond->atom2, bond->atom1, def.secondOthers);
        def.attrIndex = i;
        def.negated = entry->second.i;
        def.parity = entry->value.i;
        growing = "CtAddStereoDef";
        run.stereoDefs.push_back(def);
      }
    }
  } catch (const std::bad_alloc &) {
    // Kept by hand: the list that ran short is named only when the throw comes.
    utlAllocFailed(growing, kCtUniqAlloc);
    UTL_ERROR_ADD_TRACE(growing);
    return 0;
  }
  return 1;
}
