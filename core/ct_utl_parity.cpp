// Parity of neighbour orders, handedness of four atoms in 3D, atom rarity,
// isotopes and isotopic mass, fixed neighbour orders of Markush atoms and of
// residue sequences.
#include "ct_utl_internal.h"

#include <math.h>
#include <string.h>

#include <new>
#include <vector>

#include "ct_markush_internal.h"
#include "kpxchem/core/ct_markush.h"
#include "kpxchem/core/ct_rings.h"

namespace {

const double kDefaultTolerance = 0.2;
const int kMaxMarkushDepth = 64;

bool hasCode(const CtAtom *atom, int code) { return (atom->presenceMask & (unsigned int)code) != 0; }

// An isotope attribute on the atom wins; without one the element table's mass number is used. The
// symbol lookup comes first because z - 1 indexes the table, so a number without a symbol gives 0
// instead of a stray read.
int elementIsotope(const CtAtom *atom) {
  for (int i = 0; i < atom->attrCount; ++i)
    if (atom->attrs[i].code == CtAtomIsotope) return atom->attrs[i].value.i;
  int z = atom->classValue.number;
  if (DB_CT_UTL_ATOMIC_SYMBOL(z) == nullptr) return 0;
  return DB_CT_UTL_GET_ELEMENT_ARRAY()[z - 1].massNumber;
}

// Element atoms of ct, then the parts of the definitions its reference atoms
// are bound to, depth first.
int isotopicMass(CtTable *ct, int depth, long *sum) {
  // Depth 0 is the CT itself, so 64 nested levels pass and the 65th raises. This ends the
  // recursion when a definition reaches itself through its own parts.
  if (depth > kMaxMarkushDepth) {
    dbCtRaise("UTL", "INFINITE MARKUSH", "dbCtUtlGetIsotopicMass");
    UTL_ERROR_ADD_TRACE("dbCtUtlGetIsotopicMass");
    return 0;
  }
  for (int i = 0; i < ct->atomCount; ++i)
    if (ct->atoms[i].atomClass == CtAtomElement) *sum += elementIsotope(&ct->atoms[i]);
  for (int i = 0; i < ct->atomCount; ++i) {
    CtAtom *atom = &ct->atoms[i];
    if (atom->atomClass != CtAtomMarkushRef) continue;
    // An unbound reference adds nothing. Every part present in a bound definition is added, and a
    // definition used by two atoms counts twice.
    MarkushDef *def = dbCtAtomMarkushDef(atom);
    for (int p = 0; def != nullptr && p < def->partCount; ++p)
      if (def->parts[p] != nullptr && !isotopicMass(def->parts[p], depth + 1, sum)) return 0;
  }
  return 1;
}

// Residue sequences: the neighbour entry of atom a that leads to atom b (only
// the first three entries are candidate links), -1 none.
int linkTo(const CtAtom *atom, int b) {
  int limit = atom->neighbourCount < 3 ? atom->neighbourCount : 3;
  for (int k = 0; k < limit; ++k)
    if (atom->neighbours[k].neighbour == b) return k;
  return -1;
}

// One position of the residue list on the explicit walk stack. offset starts at 1 so that a
// position never tests itself, and partners counts the links found so far.
struct Visit {
  int pos;
  int mode;    // 0 start atom of step 2, else 1 or 2
  int offset;  // next list offset to scan
  int partners;
};

}  // namespace

extern "C" {

// Counts the swaps a bubble sort needs to bring four neighbour values into ascending order; an odd
// count means inverted. Values {2, 0, 1, -1} become {2, 0, 1, 3}, sort in two swaps and give 0.
KPX_API int DB_CT_UTL_IS_CHIRAL_INVERTED(const int *values) {
  if (values == nullptr) return 0;
  int v[4] = {values[0], values[1], values[2], values[3]};
  // Negative values mark missing neighbours at the end. They are replaced by sums because a sum of
  // non-negative values is never below any of its terms, so a filled place causes no swap.
  if (v[2] < 0) {
    v[2] = v[0] + v[1];
    v[3] = v[0] + v[1] + 1;
  } else if (v[3] < 0) {
    v[3] = v[0] + v[1] + v[2];
  }
  int swaps = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3 - i; ++j)
      if (v[j] > v[j + 1]) {
        int t = v[j];
        v[j] = v[j + 1];
        v[j + 1] = t;
        ++swaps;
      }
  return swaps & 1;
}

// A pair counts as inverted when its second member is present and not above the first; -1 marks a
// missing one. Two inverted ends cancel out: {5, 2} with {1, -1} gives 1, {5, 2} with {4, 3} gives
// 0.
KPX_API int DB_CT_UTL_IS_STEREO_INVERTED(const int *a, const int *b) {
  if (a == nullptr || b == nullptr) return 0;
  bool da = a[1] != -1 && a[1] <= a[0];
  bool db = b[1] != -1 && b[1] <= b[0];
  return da != db ? 1 : 0;
}

// Takes atom 2 as the origin, builds the normal of the plane through atoms 0, 1 and 2, and reads
// the side on which atom 3 lies from the sign of a dot product. atoms holds four 0-based indices
// into coords. A return of 0 means no sense was found, nearly flat arrangements included.
KPX_API int DB_CT_UTL_COMPUTE_CHIRALITY(const double *coords, const int *atoms, double tolerance, int *sense) {
  if (sense != nullptr) *sense = 0;
  if (coords == nullptr || atoms == nullptr) return 0;
  for (int i = 0; i < 4; ++i)
    if (atoms[i] < 0) return 0;
  if (tolerance < 0) tolerance = kDefaultTolerance;
  const double *p0 = coords + 3 * atoms[0], *p1 = coords + 3 * atoms[1];
  const double *p2 = coords + 3 * atoms[2], *p3 = coords + 3 * atoms[3];
  double d0[3], d1[3], d3[3], n[3];
  KQ_3DVEC_DIFF(p0, p2, d0);
  KQ_3DVEC_DIFF(p1, p2, d1);
  KQ_3DVEC_DIFF(p3, p2, d3);
  if (KQ_3DVEC_CROSS_NORM(d0, d1, n) == 0.0) return 0;
  double t = KQ_3DVEC_DOT(d3, n);
  if (fabs(t) < tolerance) return 0;
  if (sense != nullptr) *sense = t > 0 ? 1 : 2;
  return 1;
}

KPX_API int DB_CT_UTL_COMPUTE_CW_CHIRALITY(const double *coords, const int *atoms, int *sense) {
  return DB_CT_UTL_COMPUTE_CHIRALITY(coords, atoms, kDefaultTolerance, sense);
}

KPX_API int DB_CT_UTL_GET_RARITY(CtAtom *atom, int markushDetail) {
  if (atom == nullptr) return -10;
  bool charged = hasCode(atom, CtAtomFormalCharge);
  bool isotope = hasCode(atom, CtAtomIsotope);
  switch (atom->atomClass) {
    case CtAtomElement: {
      int z = atom->classValue.number;
      int rank = DB_CT_UTL_ATOMIC_SYMBOL(z) != nullptr ? DB_CT_UTL_GET_ELEMENT_ARRAY()[z - 1].rarity : 0;
      return rank + (isotope ? 200 : 0) + (charged ? 400 : 0);
    }
    case CtAtomRGroup: return -6;
    case CtAtomXGroup: return -9;
    case CtAtomMarkushRef: {
      // Without detail the definition is not looked up, and every Markush reference ranks like a
      // simple choice, 39 when charged and -1 otherwise.
      if (markushDetail == 0) return charged ? 39 : -1;
      MarkushDef *def = dbCtAtomMarkushDef(atom);
      if (def == nullptr) return -5;
      switch (def->markushClass) {
        case MarkushClassUndetermined:
        case MarkushClassList:
        case MarkushClassOpaque: return charged ? 35 : -5;
        case MarkushClassMacro: return charged ? 36 : -4;
        case MarkushClassSimpleChoice: return charged ? 39 : -1;
        default: return charged ? 30 : -10;
      }
    }
    case CtAtomGeneric:
      return (atom->classValue.number == CtGenericHev ? -2 : -3) + (isotope ? 20 : 0) + (charged ? 40 : 0);
    case CtAtomLonePair: return -10;
    case CtAtomAttachment: return 113 - atom->classValue.number;
    case CtAtomRxGroup: return -8;
    case CtAtomExtendedValence: return -11;
    default: return -10;
  }
}

KPX_API int DB_CT_UTL_GET_ISOTOPE(CtTable *ct, int atom, int *isotope) {
  if (!dbCtAtomArgOk(ct, atom, "DB_CT_UTL_GET_ISOTOPE")) return 0;
  const CtAtom *record = &ct->atoms[atom - 1];
  // An atom that is not an element reports 0 and still succeeds, so callers must test the return
  // value rather than the isotope.
  if (isotope != nullptr) *isotope = record->atomClass == CtAtomElement ? elementIsotope(record) : 0;
  return 1;
}

// Sums whole mass numbers, so the result is an integer and not an exact mass. A failure gives -1,
// and the partial sum gathered before it is dropped.
KPX_API int DB_CT_UTL_ISOTOPIC_MASS(CtTable *ct) {
  if (ct == nullptr) {
    UTL_ERROR_ADD_TRACE("dbCtUtlGetIsotopicMass");
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_ISOTOPIC_MASS");
    return -1;
  }
  long sum = 0;
  if (!isotopicMass(ct, 0, &sum)) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_ISOTOPIC_MASS");
    return -1;
  }
  return (int)sum;
}

KPX_API int DB_CT_UTL_MARKUSH_FORCE_BND_ORDR(CtAtom *atom) {
  if (atom == nullptr || atom->atomClass != CtAtomMarkushRef || atom->neighbourCount < 2 ||
      atom->declaredOrderCount != 0)
    return 1;
  for (int k = 0; k < atom->neighbourCount; ++k) atom->neighbours[k].order = k + 1;
  atom->declaredOrderCount = atom->neighbourCount;
  return 1;
}

// Sets neighbour orders by walking depth first from each chain end over positions in atoms, which
// holds 1-based numbers. Only links between listed residues are followed. Fewer than two atoms
// succeed before ct and atoms are looked at.
KPX_API int DB_CT_UTL_VALIDATE_AMINO_BONDS(CtTable *ct, const int *atoms, int n) {
  static const char kFn[] = "DB_CT_UTL_VALIDATE_AMINO_BONDS";
  if (n < 2) return 1;
  if (ct == nullptr || atoms == nullptr) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  for (int i = 0; i < n; ++i)
    if (!dbCtAtomArgOk(ct, atoms[i], kFn)) return 0;
  // The end test below reads the CtAtomInRing flag, so the rings must have been found first.
  if (ct->ringLevel == 0 && !DB_CT_UTL_FIND_RINGS(ct)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  bool walked = utlGuardAlloc(
      kFn, false,
      [&] {
        std::vector<char> visited((size_t)n, 0);
        std::vector<Visit> stack;
        auto atomAt = [&](int pos) { return &ct->atoms[atoms[pos] - 1]; };
        for (int p = 0; p < n; ++p) {
          CtAtom *start = atomAt(p);
          bool end = start->neighbourCount == 1 || (start->neighbourCount == 2 && (start->presenceMask & CtAtomInRing));
          if (visited[(size_t)p] || !end) continue;
          visited[(size_t)p] = 1;
          start->declaredOrderCount = 0;
          stack.push_back(Visit{p, 0, 1, 0});
          while (!stack.empty()) {
            Visit &top = stack.back();
            CtAtom *atom = atomAt(top.pos);
            int degree = atom->neighbourCount;
            if (top.offset >= n || top.partners >= degree) {
              stack.pop_back();
              continue;
            }
            // Tries the positions after this one first and then wraps round: with n = 4 and
            // position 2 the sequence is 3, 0, 1.
            int q = (top.pos + top.offset++) % n;
            int k = linkTo(atom, atoms[q] - 1);
            if (k < 0) continue;
            int found = ++top.partners;
            int missing = degree - found;
            // From the second link of a three-neighbour atom on, the residue reached is walked in
            // mode 2. Residues in mode 1 get no order in this loop and just pass the walk along.
            int childMode = degree == 3 && found >= 2 ? 2 : 1;
            if (top.mode == 0) {
              if (degree == 1) {
                atom->neighbours[k].order = 2;
                atom->declaredOrderCount = 1;
              }
            } else if (top.mode == 2) {
              if (degree == 1) {
                atom->neighbours[k].order = 2;
                atom->declaredOrderCount = 1;
              } else if (degree == 2) {
                atom->neighbours[k].order = missing > 0 ? 1 : 2;
                atom->declaredOrderCount++;
              } else if (degree == 3) {
                // A visited partner gets 2, the first link found gets 3 if it lies later in the
                // list, and others get 1. At position 3 linked to 2 (visited), 4 and 5, the scan
                // gives 4 order 3, 5 order 1 if still unvisited, and 2 order 2.
                int order = visited[(size_t)q] ? 2 : found == 1 && q > top.pos ? 3 : 1;
                atom->neighbours[k].order = order;
                atom->declaredOrderCount = 3;
              }
            }
            if (!visited[(size_t)q]) {
              visited[(size_t)q] = 1;
              atomAt(q)->declaredOrderCount = 0;
              stack.push_back(Visit{q, childMode, 1, 0});  // may move top: not used after this
            }
          }
        }
        return true;
      },
      kDbCtUtlAlloc);
  if (!walked) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  // Positional orders 0, 1, 2 of atoms left without a full order become 1, 2, 3.
  for (int i = 0; i < n; ++i) {
    CtAtom *atom = &ct->atoms[atoms[i] - 1];
    bool zero = false;
    for (int k = 0; k < atom->neighbourCount && !zero; ++k) zero = atom->neighbours[k].order == 0;
    if (!zero) continue;
    for (int k = 0; k < atom->neighbourCount; ++k) atom->neighbours[k].order++;
    atom->declaredOrderCount = atom->neighbourCount;
  }
  return 1;
}

}  // extern "C"
