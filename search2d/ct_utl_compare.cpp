// Comparisons of two CTs (atom by atom, by stored order, as patterns), the
// stripping of stereo, charge and isotope values a matched CT lacks, the
// validity check, and small helpers of the same family. They sit with the 2D
// search, which the pattern comparison and the attribute matching run on.
#include <string.h>

#include <new>
#include <string>

#include "rarozoduz.h"
#include "rarozoduz_cxx.h"
#include "kpxchem/core.h"
#include "kpxchem/search2d.h"

namespace {

// The structure utilities' allocation failure, as the rest of the family raises it.
constexpr UtlAllocSource kDbCtUtlAlloc = {"DB_CT", "UTL", "ERROR"};

// Not symmetric for Markush references: a reference without a name in a agrees with any reference
// in b, while a named one needs the same text in b. Lone pairs and extended valences agree by
// class alone; for the remaining classes the number decides.
bool atomsAgree(const CtAtom &a, const CtAtom &b) {
  if (a.atomClass != b.atomClass) return false;
  switch (a.atomClass) {
    case CtAtomMarkushRef:
      return a.classValue.name == nullptr ||
             (b.classValue.name != nullptr && strcmp(a.classValue.name, b.classValue.name) == 0);
    case CtAtomLonePair:
    case CtAtomExtendedValence: return true;
    default: return a.classValue.number == b.classValue.number;
  }
}

// Compares the numbers of AND, OR and NOT, not the leaves, so two expressions over different
// values agree when these counts are equal. Two absent expressions agree; an absent and a present
// one do not.
bool expressionsAgree(const CtExprNode *a, const CtExprNode *b) {
  if ((a == nullptr) != (b == nullptr)) return false;
  if (a == nullptr) return true;
  int andA = 0, orA = 0, notA = 0, andB = 0, orB = 0, notB = 0;
  DB_CT_EXPR_COUNT(a, &andA, &orA, &notA);
  DB_CT_EXPR_COUNT(b, &andB, &orB, &notB);
  return andA == andB && orA == orB && notA == notB;
}

// Mappings number atoms from 1, hence the shift both ways. An atom without a counterpart can come
// out below 0, so the caller checks the range. Without hits, atoms correspond by position.
int counterpartAtom(int i, DbSrch2Hits *hits) {
  return hits != nullptr ? DB_SRCH2_GET_ATOM_MAPPING(i + 1, hits, 0, 0) - 1 : i;
}

}  // namespace

extern "C" {

// Returns 0 when the atoms agree, the 1-based number of the first atom that differs, or -1 when a
// table is null or the atom counts differ.
KPX_API int DB_CT_UTL_COMPARE_ATOMS(CtTable *a, CtTable *b) {
  if (a == nullptr || b == nullptr || a->atomCount != b->atomCount) return -1;
  for (int i = 0; i < a->atomCount; ++i)
    if (!atomsAgree(a->atoms[i], b->atoms[i])) return i + 1;
  return 0;
}

// Here 0 means the same and 1 different, the reverse of the pattern comparison below. Neither
// table may be null.
KPX_API int DB_CT_UTL_COMPARE_CT_ORDER(CtTable *a, CtTable *b) {
  if (a->atomCount != b->atomCount || a->bondCount != b->bondCount) return 1;
  for (int i = 0; i < a->atomCount; ++i) {
    const CtAtom &x = a->atoms[i], &y = b->atoms[i];
    if (x.atomClass != y.atomClass) return 1;
    if (x.atomClass == CtAtomMarkushRef ? x.classValue.name != y.classValue.name
                                        : x.classValue.number != y.classValue.number)
      return 1;
  }
  // The ends are compared in their stored order, so a bond stored 1-2 differs from one stored 2-1.
  // Bond types play no part.
  for (int i = 0; i < a->bondCount; ++i)
    if (a->bonds[i].atom1 != b->bonds[i].atom1 || a->bonds[i].atom2 != b->bonds[i].atom2) return 1;
  return 0;
}

// Returns 1 for the same, 0 for different and -1 when the search fails. Equal atom and bond counts
// are required first, so that a hit of the pattern spans the whole structure rather than a part of
// it.
KPX_API int DB_CT_UTL_COMPARE_CT_PATTERNS(CtTable *ct, CtTable *pattern, DbSrch2SrchCtrl *control) {
  if (ct->atomCount != pattern->atomCount || ct->bondCount != pattern->bondCount) return 0;
  DbSrch2Hits *hits = DB_SRCH2_SEARCH(pattern, ct, control);
  if (hits == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COMPARE_CT_PATTERNS");
    return -1;
  }
  int same = DB_SRCH2_GET_HIT_COUNT(hits) > 0;
  for (int i = 0; same && i < pattern->atomCount; ++i) {
    // More than one possible counterpart, or none, leaves no single atom to compare with, so the
    // patterns count as different.
    if (DB_SRCH2_GET_ATOM_MAPPING_COUNT(i + 1, hits, 0) != 1) {
      same = 0;
      break;
    }
    int m = DB_SRCH2_GET_ATOM_MAPPING(i + 1, hits, 0, 0) - 1;
    const CtAtom &p = pattern->atoms[i], &s = ct->atoms[m];
    // A search hit alone can pair a general query atom with a more specific one; class, attribute
    // count and expression counts must agree too.
    same = p.atomClass == s.atomClass && p.attrCount == s.attrCount && expressionsAgree(p.expression, s.expression);
  }
  for (int i = 0; same && i < pattern->bondCount; ++i) {
    int m = DB_SRCH2_GET_BOND_MAPPING(i + 1, hits, 0) - 1;
    if (m < 0 || m >= ct->bondCount) {
      // Leaves the loop instead of returning, so that the hits are still freed below.
      same = 0;
      break;
    }
    const CtBond &p = pattern->bonds[i], &s = ct->bonds[m];
    same = p.simpleType == s.simpleType && p.attrCount == s.attrCount && expressionsAgree(p.expression, s.expression);
  }
  DB_SRCH2_FREE_HITS(hits);
  return same;
}

// a is the model and b is changed: stereo goes from a bond of b whose counterpart in a has none.
// Returns 1 when done, -1 for tables of different size, and 0 when a removal fails, which leaves b
// with the earlier removals made.
KPX_API int DB_CT_UTL_MATCH_BOND_STEREO(CtTable *a, CtTable *b, DbSrch2Hits *hits) {
  if (a->atomCount != b->atomCount || a->bondCount != b->bondCount) return -1;
  for (int i = 0; i < a->bondCount; ++i) {
    int j = hits != nullptr ? DB_SRCH2_GET_BOND_MAPPING(i + 1, hits, 0) - 1 : i;
    if (j < 0 || j >= b->bondCount) continue;
    if (DB_CT_BONDP_ATTR_EXISTS(&b->bonds[j], CtBondStereo) && !DB_CT_BONDP_ATTR_EXISTS(&a->bonds[i], CtBondStereo) &&
        !DB_CT_UTL_SUB_BOND_ATTR(b, j + 1, CtBondStereo)) {
      UTL_ERROR_ADD_TRACE("DB_CT_UTL_MATCH_BOND_STEREO");
      return 0;
    }
  }
  return 1;
}

KPX_API int DB_CT_UTL_MATCH_ATOM_ATTRS(CtTable *a, CtTable *b, DbSrch2Hits *hits, int keepCharges, int keepIsotopes,
                                       int keepChirality) {
  if (a->atomCount != b->atomCount || a->bondCount != b->bondCount) return -1;
  // Both kinds of charge hang on the one flag. A nonzero flag leaves that attribute in b as it is.
  struct Kind {
    int code;
    int keep;
  } kinds[] = {{CtAtomFractionalCharge, keepCharges},
               {CtAtomFormalCharge, keepCharges},
               {CtAtomIsotope, keepIsotopes},
               {CtAtomChirality, keepChirality}};
  for (int i = 0; i < a->atomCount; ++i) {
    int j = counterpartAtom(i, hits);
    if (j < 0 || j >= b->atomCount) continue;
    for (const Kind &kind : kinds) {
      if (kind.keep) continue;
      // Presence decides, not the value: an isotope given on both atoms stays in b even if the two
      // differ.
      if (!DB_CT_ATOMP_ATTR_EXISTS(&b->atoms[j], kind.code) || DB_CT_ATOMP_ATTR_EXISTS(&a->atoms[i], kind.code))
        continue;
      if (!DB_CT_UTL_SUB_ANY_ATOM_ATTR(b, j + 1, kind.code)) {
        UTL_ERROR_ADD_TRACE("DB_CT_UTL_MATCH_ATOM_ATTRS");
        return 0;
      }
    }
  }
  return 1;
}

// Returns 1 for valid, 0 for invalid with the reason in message, and -1 on failure. The text
// belongs to this function and lasts until the next call.
KPX_API int DB_CT_UTL_CT_IS_VALID(CtTable *ct, const char **message) {
  // The reasons grow as long as they need to: a long list is not cut off.
  static UtlLifelong<std::string> buffer;
  std::string &text = buffer.object;
  text.clear();
  if (message != nullptr) *message = text.c_str();
  int valid = 1;
  int walked = utlGuardAlloc(
      "DB_CT_UTL_CT_IS_VALID", -1,
      [&] {
        for (int i = 0; i < ct->atomCount && valid; ++i) {
          CtAtom *atom = &ct->atoms[i];
          if (atom->atomClass != CtAtomElement) continue;
          int charge = 0, op = 0;  // the charge attribute writes its comparison too
          // The value is not used; the read shows whether the attribute can be read. Having no
          // attributes is no fault of the atom, so that error is cleared, while another one ends
          // the check.
          if (DB_CT_ATOMP_ATTR_EXISTS(atom, CtAtomFormalCharge) &&
              DB_CT_GET_ATOMP_ATTR(atom, CtAtomFormalCharge, &charge, &op) == 0) {
            if (UTL_ERROR_IS("NO_ATTRIBUTES")) {
              UTL_ERROR_CLEAR();
            } else {
              UTL_ERROR_ADD_TRACE("dbCtUtlValidateAtom");
              UTL_ERROR_ADD_TRACE("DB_CT_UTL_CT_IS_VALID");
              return -1;
            }
          }
          for (int n = 0; n < atom->neighbourCount && valid; ++n) {
            const CtNeighbour &entry = atom->neighbours[n];
            if (entry.neighbour == i) {
              text += "ATOM " + std::to_string(i + 1) + " has illegal bond to itself";
              valid = 0;
              break;
            }
            const CtAtom &other = ct->atoms[entry.neighbour];
            if (other.atomClass != CtAtomElement) continue;
            // Runs on after the first finding, so that further bonds between the same two atoms
            // are listed too; the outer loops then stop.
            for (int m = 0; m < other.neighbourCount; ++m) {
              const CtNeighbour &back = other.neighbours[m];
              // The same bond record seen from the other atom is the normal case. Atoms 1 and 2
              // joined by bonds 1 and 3 give, from bond 1, the message about extra bond 3.
              if (back.neighbour != i || back.bond == entry.bond) continue;
              text += "ATOMS " + std::to_string(i + 1) + " and " + std::to_string(entry.neighbour + 1) +
                      " have extra bond " + std::to_string((int)(back.bond - ct->bonds) + 1) + "\n";
              valid = 0;
            }
          }
        }
        return 0;
      },
      kDbCtUtlAlloc);
  if (walked < 0) return -1;
  // Appending can move the string's storage, so the pointer is fetched again.
  if (message != nullptr) *message = text.c_str();
  return valid;
}

// Returns a pointer into text at the bracket that opens the trailing attribute block, or null if
// text does not end in a closing one. Scanning backwards, it passes over opening brackets inside
// double quotes. Position 0 is not examined, so a block needs something before it.
KPX_API char *DB_CT_UTL_GET_CT_ATTRIBUTES(char *text) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  size_t length = strlen(text);
  if (text[length - 1] != '>') return nullptr;
  bool quoted = false;
  for (size_t i = length - 1; i > 0; --i) {
    if (text[i] == '"') quoted = !quoted;
    else if (text[i] == '<' && !quoted) return text + i;
  }
  return nullptr;
}

KPX_API int DB_CT_UTL_COMPARE_INT(const void *a, const void *b) {
  // The sign, not the difference: a difference of two ints can overflow.
  int x = *(const int *)a, y = *(const int *)b;
  return (x > y) - (x < y);
}

KPX_API int DB_CT_UTL_CORE_ATOMS(CtTable *ct, int *atoms) {
  (void)ct;
  (void)atoms;
  // MFQUERYwrap passes this answer on, and a nonzero result tells a lex scanner that no further
  // input follows, so it must stay nonzero.
  return 1;
}

// The formula-query scanner's end-of-input hook: the same answer.
KPX_API int MFQUERYwrap(void) { return DB_CT_UTL_CORE_ATOMS(nullptr, nullptr); }

}  // extern "C"
