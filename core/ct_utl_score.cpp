// Whole-CT utilities: the atom score that finds the best split point, quick
// identity and difference tests of two CTs, the correspondence with an
// MDL-ordered copy, and the deletion of explicit hydrogens that records them
// as "IS" values on their neighbours.
#include <climits>
#include <new>
#include <string>
#include <vector>

#include "ct_utl_internal.h"
#include "kpxchem/core/ct_delete.h"

namespace {

// Offers separate entry points over a CT's atom, bond and attribute arrays; of these, the hydrogen
// deletion calls CT_MISC_ADD_IS_ATTR to leave its marks. The split search flood-fills a
// hydrogen-stripped copy and maps its answer back to the caller's atoms. The hydrogen deletion
// marks neighbours and renumbers the caller's list before it deletes, because both use the old
// atom numbers. Atom numbers taken or returned are 1-based, while neighbour fields and the MDL
// order array are 0-based.
bool isElementHydrogen(const CtAtom &atom) { return atom.atomClass == CtAtomElement && atom.classValue.number == 1; }

// The last chirality attribute wins when there are several. An atom without one gives 0, the same
// as a stored 0.
int lastChirality(const CtAtom &atom) {
  int value = 0;
  for (int i = 0; i < atom.attrCount; ++i)
    if (atom.attrs[i].code == CtAtomChirality) value = atom.attrs[i].value.i;
  return value;
}

// The "IS" value of an atom, nullptr when it has none.
const char *isValue(CtTable *ct, int atom) {
  char **names = DB_CT_GET_ATOM_ATTRIBS(ct, atom);
  bool listed = false;
  for (int i = 0; names != nullptr && names[i] != nullptr && !listed; ++i) listed = strcmp(names[i], "IS") == 0;
  if (!listed) return nullptr;
  const CtAtom &a = ct->atoms[atom - 1];
  for (int i = 0; i < a.attrCount; ++i)
    if (a.attrs[i].code == CtAtomUserValue && a.attrs[i].second.text != nullptr &&
        strcmp(a.attrs[i].second.text, "IS") == 0)
      return a.attrs[i].value.text != nullptr ? a.attrs[i].value.text : "";
  return nullptr;
}

bool hasImportant(const CtAtom &atom) {
  for (int i = 0; i < atom.attrCount; ++i)
    if (atom.attrs[i].code == CtAtomUserValue && atom.attrs[i].second.text != nullptr &&
        strcmp(atom.attrs[i].second.text, "IMPORTANT") == 0)
      return true;
  return false;
}

}  // namespace

extern "C" {

// Takes out one atom at a time and scores it by the product of (size + 1) over the pieces left, so
// even splits win. Returns the best atom's number, or 0 when none qualifies or the work fails.
// Entries of *scores for atoms that do not qualify keep what the caller put there.
KPX_API int DB_CT_SCORE_ATOMS(CtTable *ct, int **scores) {
  int *map = nullptr;
  CtTable *copy = DB_CT_UTL_GET_STRIPPED_HYDROGEN(ct, 8, &map, 2);
  if (copy == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_SCORE_ATOMS");
    return 0;
  }
  int n = copy->atomCount, best = 0;
  long long bestScore = 0;
  bool scored = utlGuardAllocElse(
      "DB_CT_SCORE_ATOMS",
      [&] {
        std::vector<int> label((size_t)n);
        std::vector<int> queue;
        for (int i = 0; i < n; ++i) {
          const CtAtom &centre = copy->atoms[i];
          if (centre.neighbourCount < 2) continue;
          std::fill(label.begin(), label.end(), 0);
          label[(size_t)i] = -1;
          long long score = 1;
          int components = 0;
          for (int k = 0; k < centre.neighbourCount; ++k) {
            int start = centre.neighbours[k].neighbour;
            // A neighbour that is already labelled was reached from an earlier one without
            // crossing the centre, so a ring joins them into one piece.
            if (label[(size_t)start] != 0) continue;
            ++components;
            int size = 0;
            queue.assign(1, start);
            label[(size_t)start] = components;
            while (!queue.empty()) {
              int a = queue.back();
              queue.pop_back();
              ++size;
              const CtAtom &atom = copy->atoms[a];
              if (atom.neighbourCount < 2) continue;
              for (int m = 0; m < atom.neighbourCount; ++m) {
                int b = atom.neighbours[m].neighbour;
                if (label[(size_t)b] != 0) continue;
                label[(size_t)b] = components;
                queue.push_back(b);
              }
            }
            score *= size + 1;
            // Capping after each factor keeps the next product within long long and the stored
            // score within int.
            if (score > INT_MAX) score = INT_MAX;
          }
          // One piece means the atom is no cut. The limit equals 3 * (n - 2), the score of a split
          // into 2 and n - 3 atoms. With n = 7, pieces of 3 and 3 give 16 and pass the limit of
          // 15, while 2 and 4 give 15 and do not.
          if (components < 2 || score <= 3LL * n - 6) continue;
          int source = map != nullptr ? map[i] : i;
          if (scores != nullptr && *scores != nullptr) (*scores)[source] = (int)score;
          if (score > bestScore) {
            bestScore = score;
            best = source + 1;
          }
        }
        return true;
      },
      [&] {
        // Set aside: deleting the copy must not replace the shortage.
        UTL_ERROR_PUSH();
        DB_CT_DELETE_CT(copy);
        UTL_ERROR_POP();
        return false;
      },
      kDbCtUtlAlloc);
  if (!scored) return 0;
  DB_CT_DELETE_CT(copy);
  return best;
}

KPX_API int DB_CT_MISC_COMPARE_CTS(CtTable *a, CtTable *b) {
  if (a == nullptr || b == nullptr) return 0;
  return DB_CT_GET_CTID(a) == DB_CT_GET_CTID(b) && a->atomCount == b->atomCount && a->bondCount == b->bondCount;
}

// Returns the number of the first differing atom, or 0. The walk ends with the shorter CT, so
// extra atoms in the longer one are not reported.
KPX_API int DB_CT_COMPARE_CHIRALITY(CtTable *a, CtTable *b) {
  for (int i = 0; i < a->atomCount && i < b->atomCount; ++i) {
    const CtAtom &x = a->atoms[i], &y = b->atoms[i];
    if (x.attrCount == 0 && y.attrCount == 0) continue;
    if (lastChirality(x) != lastChirality(y)) return i + 1;
  }
  return 0;
}

// Returns -1 for unequal counts, 0 for no difference, else the 1-based first differing bond. Ends
// are compared as stored, so bonds 1-2 and 2-1 differ.
KPX_API int DB_CT_COMPARE_BONDS(CtTable *a, CtTable *b) {
  if (a->bondCount != b->bondCount) return -1;
  for (int i = 0; i < a->bondCount; ++i) {
    const CtBond &x = a->bonds[i], &y = b->bonds[i];
    if (x.simpleType != y.simpleType || x.presenceMask != y.presenceMask || x.atom1 != y.atom1 || x.atom2 != y.atom2)
      return i + 1;
  }
  return 0;
}

// Sets order[i] to the atom of b that matches atom i of a. Other elements pair off in sequence and
// hydrogens through their carrier, so b must list its hydrogens last and a must list a carrier
// before its hydrogens. With a = C, H, O and b = C, O, H, bonded alike, order becomes 0, 2, 1.
// Returns -3 on a mismatch, with order perhaps partly filled.
KPX_API int DB_CT_FIX_MDL_ORDER(CtTable *a, CtTable *b, void *required, int *order) {
  if (a == nullptr || b == nullptr || required == nullptr || order == nullptr) return -1;
  if (a->atomCount != b->atomCount) return -2;
  for (int i = 0; i < a->atomCount; ++i) order[i] = -1;
  std::vector<char> taken;
  bool cleared = utlGuardAlloc(
      "DB_CT_FIX_MDL_ORDER", false,
      [&] {
        taken.assign((size_t)b->atomCount, 0);
        return true;
      },
      kDbCtUtlAlloc);
  if (!cleared) return -1;
  int j = 0;
  for (int i = 0; i < a->atomCount; ++i) {
    const CtAtom &x = a->atoms[i];
    if (x.atomClass != CtAtomElement) return -3;
    if (x.classValue.number == 1) {
      if (x.neighbourCount != 1 || order[x.neighbours[0].neighbour] < 0) return -3;
      const CtAtom &carrier = b->atoms[order[x.neighbours[0].neighbour]];
      int found = -1;
      for (int k = 0; k < carrier.neighbourCount && found < 0; ++k) {
        int h = carrier.neighbours[k].neighbour;
        if (!taken[(size_t)h] && isElementHydrogen(b->atoms[h])) found = h;
      }
      if (found < 0) return -3;
      order[i] = found;
      taken[(size_t)found] = 1;
      continue;
    }
    if (j >= b->atomCount) return -3;
    const CtAtom &y = b->atoms[j];
    if (y.atomClass != CtAtomElement || y.classValue.number != x.classValue.number ||
        y.neighbourCount != x.neighbourCount)
      return -3;
    order[i] = j;
    taken[(size_t)j++] = 1;
  }
  return 0;
}

// Joins the atom's name, the old value in brackets and the new text. With name "C", old value
// "C-H" and text "-H" the result is "C(-H)-H"; without an old value it is "C-H".
KPX_API int CT_MISC_ADD_IS_ATTR(CtTable *ct, int atom, const char *text) {
  const char *old = isValue(ct, atom);
  char *name = nullptr;
  if (DB_CT_GET_ATOMP_ATTR(&ct->atoms[atom - 1], CtAtomName, &name) == 0) {
    fputs("ERROR: can't get preexisting IS attr\n", stderr);
    return 0;
  }
  std::string value;
  bool built = utlTryAlloc([&] {
    value = name;
    // The old value starts with the atom's name: drop all of it, not one letter.
    if (old != nullptr) {
      // An old value that does not start with the name loses its first character instead; an empty
      // one loses nothing, which keeps the offset inside the text.
      size_t skip = strncmp(old, name, strlen(name)) == 0 ? strlen(name) : (old[0] != '\0' ? 1 : 0);
      value += "(";
      value += old + skip;
      value += ")";
    }
    value += text;
  });
  DB_CT_FREE(name);
  if (!built) {
    fputs("Can't malloc for attribute translation\n", stderr);
    return 0;
  }
  if (old != nullptr && !DB_CT_UTL_SUB_ANY_ATOM_ATTR(ct, atom, CtAtomUserValue, "IS")) {
    fputs("Can't subtract any atom attribute\n", stderr);
    return 0;
  }
  if (!DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, atom, CtAtomUserValue, value.c_str(), "IS")) {
    fputs("ERROR: couldn't add new IS attributes\n", stderr);
    return 0;
  }
  return 1;
}

// Mode 1 takes hydrogens on carbon, mode 2 those not marked IMPORTANT, other modes take both
// kinds; a hydrogen must have exactly one neighbour to go. On success *ctp is a new CT and the old
// one is deleted, even if no hydrogen went, so pointers into the old CT must be dropped.
KPX_API int CT_MISC_DELETE_HYDROGENS(CtTable **ctp, int mode, const char *hydrogenText, int *atoms, int *count) {
  CtTable *ct = *ctp;
  if (hydrogenText != nullptr && strcmp(hydrogenText, "None") == 0) hydrogenText = nullptr;
  int n = 0;
  if (DB_CT_GET_CT_ATTR(ct, CtCtNumAtoms, &n) == 0) {
    fputs("Can't get atom counts\n", stderr);
    return 0;
  }
  std::vector<int> deleted;  // 1-based, falling
  std::vector<int> removedOn;
  if (!utlTryAlloc([&] { deleted.reserve((size_t)n); })) {
    fputs("Can't malloc delete list for H delete\n", stderr);
    return 0;
  }
  if (!utlTryAlloc([&] { removedOn.assign((size_t)n, 0); })) {
    fputs("Can't calloc attr counts for H delete\n", stderr);
    return 0;
  }
  for (int i = n - 1; i >= 0; --i) {
    CtAtom &atom = ct->atoms[i];
    if (!isElementHydrogen(atom)) continue;
    // Read before the mark is taken off, which is tried even for hydrogens that stay.
    bool important = hasImportant(atom);
    if (important && !DB_CT_UTL_SUB_ANY_ATOM_ATTR(ct, i + 1, CtAtomUserValue, "IMPORTANT"))
      fputs("can't delete IMPORTANT attr.\n", stderr);
    if (atom.neighbourCount != 1) continue;
    int carrier = atom.neighbours[0].neighbour;
    const CtAtom &c = ct->atoms[carrier];
    int z = c.atomClass == CtAtomElement ? c.classValue.number : 0;
    bool take = mode == 1 ? z == 6 : mode == 2 ? !important : true;
    if (!take) continue;
    deleted.push_back(i + 1);
    if (hydrogenText != nullptr) ++removedOn[(size_t)carrier];
  }
  if (hydrogenText != nullptr) {
    for (int i = 0; i < n; ++i) {
      int k = removedOn[(size_t)i];
      if (k == 0) continue;
      std::string added;
      bool built = utlTryAlloc([&] {
        // The last hydrogen goes without brackets: with text "H", two removed give "(-H)-H" and
        // three give "(-H)(-H)-H".
        for (int r = 1; r < k; ++r) added += std::string("(") + "-" + hydrogenText + ")";
        added += std::string("-") + hydrogenText;
      });
      if (!built) {
        fputs("Can't malloc for attribute translation\n", stderr);
        continue;
      }
      CT_MISC_ADD_IS_ATTR(ct, i + 1, added.c_str());
    }
  }
  if (atoms != nullptr && count != nullptr) {
    // A surviving atom moves down by the number of deleted atoms below it. With 5 and 2 deleted,
    // the list 1, 2, 6 becomes 1, 4 and the count 2.
    int kept = 0;
    for (int e = 0; e < *count; ++e) {
      int a = atoms[e], lower = 0;
      bool gone = false;
      for (int d : deleted) {
        if (d == a) gone = true;
        if (d < a) ++lower;
      }
      if (!gone) atoms[kept++] = a - lower;
    }
    *count = kept;
  }
  if (!deleted.empty() && !DB_CT_DELETE_LISTS(ct, (int)deleted.size(), deleted.data(), 0, nullptr)) {
    fputs("Can't delete unwanted bonds\n", stderr);
    return 0;
  }
  CtTable *fresh = DB_CT_UTL_DUP_CT(ct, 0);
  if (fresh == nullptr) return 0;
  DB_CT_DELETE_CT(ct);
  *ctp = fresh;
  return 1;
}

}  // extern "C"
