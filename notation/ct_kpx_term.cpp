// KPX generator: the terms of atom and bond brackets.
#include "ct_kpx_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Adds the trace and gives the 0 to return, so that a failing term can leave in one statement.
int atomArgFail() {
  UTL_ERROR_ADD_TRACE("dbCtKpxExprFAtomArg");
  return 0;
}

int bondArgFail() {
  UTL_ERROR_ADD_TRACE("dbCtKpxExprFBondArg");
  return 0;
}

// A leaf that names no entry of its atom or bond: the expression and the entries are out of step,
// and the text cannot be written.
int danglingLeaf(const char *function) {
  UTL_ERROR_SET("DB_CT", "KPX", "ERROR", "LEAF_WITHOUT_ATTRIBUTE", function);
  return 0;
}

// keyword, operator, number ("f" for the stored F where the term has that form).
int countTerm(const char *keyword, const CtAtomAttr &entry, bool fForm) {
  if (!dbCtKpxGenerateCat(keyword) || !dbCtKpxGenRelationalOp(entry.second.i)) return 0;
  // With the operator "=", a stored -9999 gives for example hc=f, and a stored 2 gives hc=2. Terms
  // called with fForm off write the number whatever it is.
  if (fForm && entry.value.i == -9999) return dbCtKpxGenerateCat("f");
  return dbCtKpxGenerateInt(entry.value.i);
}

int charge(const CtAtomAttr &entry) {
  const int value = entry.value.i;
  const int op = entry.second.i;
  // Equality is written as the bare signed number, so 1 gives +1, -2 gives -2 and 0 gives +0.
  // Other operators need the keyword in front, as in charge>+1.
  if (op != QueryCompareEq && (!dbCtKpxGenerateCat("charge") || !dbCtKpxGenRelationalOp(op))) return 0;
  char text[16];
  // The sign is written apart from an unsigned magnitude. Subtracting from 0u also works for the
  // smallest int, whose negation does not fit an int.
  snprintf(text, sizeof text, "%c%u", value < 0 ? '-' : '+', value < 0 ? 0u - (unsigned)value : (unsigned)value);
  return dbCtKpxGenerateCat(text);
}

int fractionalCharge(const CtAtomAttr &entry) {
  // The operator of this term is kept in third, not in second as for the integer terms.
  if (!dbCtKpxGenerateCat("fcharge") || !dbCtKpxGenRelationalOp(entry.third.i)) return 0;
  // "%.3f" of the largest double takes 309 digits before the point, so a small buffer would cut
  // the value.
  char text[400];
  snprintf(text, sizeof text, "%.3f", entry.value.d);
  if (!dbCtKpxGenerateCat(text)) {
    UTL_ERROR_ADD_TRACE("dbCtKpxGenerateDbl");
    return 0;
  }
  return 1;
}

int isNotTerm(const char *keyword, const CtAtomAttr &entry) {
  if (!dbCtKpxGenerateCat(keyword)) return 0;
  int n = 0;
  for (const CtIsNotNode *node = entry.value.isNot; node != nullptr; node = node->next, ++n) {
    if (node->text == nullptr) return 0;  // its text is made before the generation
    if ((n > 0 && !dbCtKpxGenerateCat(",")) || !dbCtKpxGenerateCat(node->text)) return 0;
  }
  return 1;
}

// N and I describe the neighbours in ascending atom order; the text needs them in written order.
int chiralityInOutputOrder(const CtAtom &atom, int value) {
  if ((value != CtChiralityN && value != CtChiralityI) || atom.neighbourCount < 3 || atom.neighbourCount > 4)
    return value;
  // With three neighbours the fourth slot stays -1 in both arrays, so it weighs the same in both
  // comparisons.
  int positions[4] = {-1, -1, -1, -1}, indices[4] = {-1, -1, -1, -1};
  for (int n = 0; n < atom.neighbourCount; ++n) {
    positions[n] = dbCtKpxOutputPosition(atom.neighbours[n].neighbour);
    indices[n] = atom.neighbours[n].neighbour;
  }
  // The same test is put to the written order and to the atom order. Equal answers keep the value,
  // and different ones swap N and I. The stored entry is not changed, only the value that is
  // written.
  if (DB_CT_UTL_IS_CHIRAL_INVERTED(positions) == DB_CT_UTL_IS_CHIRAL_INVERTED(indices)) return value;
  return value == CtChiralityN ? CtChiralityI : CtChiralityN;
}

// Letters of the reaction codes.
const char *chiralCenterLetter(int value) {
  // An unlisted code gives nullptr, for which the caller writes no term at all and still succeeds.
  switch (value) {
    case CtChiralityChangeI: return "i";
    case CtChiralityChangeR: return "r";
    case CtChiralityChangeX: return "x";
    case CtChiralityChangeM: return "m";
    default: return nullptr;
  }
}

const char *reactionCenterLetter(int value) {
  switch (value) {
    case CtBondRCIsNotCenter: return "n";
    case CtBondRCCreatedBroken: return "x";
    case CtBondRCTypeChanged: return "c";
    default: return nullptr;
  }
}

int userValue(const char *name, const char *value) {
  // An empty value writes nothing, not even its name, and this is no failure: the expression
  // writer then leaves out the operator it was holding back for the term.
  if (value == nullptr || value[0] == '\0') return 1;
  return dbCtKpxGenerateCat(name) && dbCtKpxGenerateCat("=") && dbCtKpxGenQuotedValue(value);
}

bool plainValue(const char *value) {
  // An empty value has to be quoted, since nothing would stand behind the "=" otherwise.
  if (value[0] == '\0') return false;
  for (const char *p = value; *p; ++p)
    if (!((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_')) return false;
  return true;
}

}  // namespace

int dbCtKpxGenQuotedValue(const char *value) {
  if (value == nullptr) value = "";
  return plainValue(value) ? dbCtKpxGenerateCat(value) : dbCtKpxGenQuoted(value);
}

int dbCtKpxGenQuoted(const char *value) {
  if (value == nullptr) value = "";
  // The quote characters in the value choose the form. A value without a double quote goes between
  // double quotes, 5"X goes between single ones, and 5" X, which has a blank, becomes "5\" X".
  const bool dq = strchr(value, '"') != nullptr;
  const bool sq = strchr(value, '\'') != nullptr;
  // Single quotes keep a double quote, but not blanks, which the reader drops outside double quotes.
  const bool blank = strpbrk(value, " \t\r\n") != nullptr;
  if (dq && !sq && !blank) return dbCtKpxGenerateCat("'") && dbCtKpxGenerateCat(value) && dbCtKpxGenerateCat("'");
  if (!dq) return dbCtKpxGenerateCat("\"") && dbCtKpxGenerateCat(value) && dbCtKpxGenerateCat("\"");
  // Otherwise a backslash keeps each double quote from closing the text. The reader keeps the
  // backslashes, so a quote that has one already (as every quote read from such a text has)
  // gets none more: the value reads back as it stands.
  if (!dbCtKpxGenerateCat("\"")) return 0;
  // The test for the first character comes before p[-1] is read, which would otherwise lie in
  // front of the value. A single quote needs no backslash here, as the text stands between double
  // quotes.
  for (const char *p = value; *p; ++p) {
    if (*p == '"' && (p == value || p[-1] != '\\') && !dbCtKpxGenerateCat("\\")) return 0;
    if (!dbCtKpxGenerateCatN(p, 1)) return 0;
  }
  return dbCtKpxGenerateCat("\"");
}

int dbCtKpxExprFAtomArg(int leaf, int depth, CtAtom *atom) {
  (void)depth;
  // Leaves count from 1, so leaf 1 is attrs[0]. The check keeps an expression that is out of step
  // with its entries from reading outside the array.
  if (atom == nullptr || leaf < 1 || leaf > atom->attrCount) return danglingLeaf("dbCtKpxExprFAtomArg");
  const CtAtomAttr &e = atom->attrs[leaf - 1];
  int ok;
  switch (e.code) {
    // A flag stored with 0 is written negated, so a flag named ABC gives !ABC. The other yes/no
    // terms below follow the same pattern.
    case CtAtomUserFlag: ok = (e.value.i != 0 || dbCtKpxGenerateCat("!")) && dbCtKpxGenerateCat(e.second.text); break;
    case CtAtomUserValue: ok = userValue(e.second.text, e.value.text); break;
    case CtAtomIs: ok = isNotTerm("IS=", e); break;
    case CtAtomNot: ok = isNotTerm("NOT=", e); break;
    case CtAtomF: ok = dbCtKpxGenerateCat(e.value.i != 0 ? "F" : "!F"); break;
    case CtAtomMustBeInRing: ok = dbCtKpxGenerateCat(e.value.i != 0 ? "R" : "!R"); break;
    case CtAtomFormalCharge: ok = charge(e); break;
    case CtAtomFractionalCharge: ok = fractionalCharge(e); break;
    case CtAtomIsotope: ok = countTerm("I", e, false); break;
    case CtAtomChirality:
    case CtAtomChiralityFull:
      // The value is turned to the written neighbour order first, while modifier and group go out
      // as stored. The text lies in a shared buffer and is appended at once.
      ok = dbCtKpxGenerateCat("s=") &&
           dbCtKpxGenerateCat(dbCtKpxGenChiralityValue(chiralityInOutputOrder(*atom, e.value.i),
                                                       e.third.chiral.modifier, e.third.chiral.group));
      break;
    case CtAtomMolWeight: ok = dbCtKpxGenerateCat("MW=") && dbCtKpxGenerateCat(dbCtKpxGenMwRange(&e, "")); break;
    case CtAtomSpin:
      // A spin value other than these three passes nullptr, which appends nothing and succeeds.
      ok = dbCtKpxGenerateCat(e.value.i == CtSpinSinglet   ? "spin=s"
                              : e.value.i == CtSpinDoublet ? "*"
                              : e.value.i == CtSpinTriplet ? "spin=t"
                                                           : nullptr);
      break;
    case CtAtomRbc: ok = countTerm("rbc", e, true); break;
    case CtAtomTbo: ok = countTerm("tbo", e, true); break;
    case CtAtomTac: ok = countTerm("tac", e, true); break;
    case CtAtomHc: ok = countTerm("hc", e, true); break;
    case CtAtomSrc: ok = countTerm("src", e, false); break;
    case CtAtomHac: ok = countTerm("hac", e, true); break;
    case CtAtomMustBeMapped: ok = dbCtKpxGenerateCat(e.value.i != 0 ? "M" : "!M"); break;
    case CtAtomChiralCenter: {
      const char *letter = chiralCenterLetter(e.value.i);
      ok = letter == nullptr || (dbCtKpxGenerateCat("cc=") && dbCtKpxGenerateCat(letter));
      break;
    }
    case CtAtomHtc: ok = countTerm("htc", e, false); break;
    case CtAtomNtc: ok = countTerm("ntc", e, false); break;
    default:
      fprintf(stderr, "Unknown attribute type in dbCtKpxExprFAtomArg");
      ok = 0;
      break;
  }
  return ok ? 1 : atomArgFail();
}

int dbCtKpxExprFBondArg(int leaf, int depth, CtBond *bond) {
  (void)depth;
  if (bond == nullptr || leaf < 1 || leaf > bond->attrCount) return danglingLeaf("dbCtKpxExprFBondArg");
  const CtBondAttr &e = bond->attrs[leaf - 1];
  int ok;
  switch (e.code) {
    case CtBondUserFlag: ok = (e.value.i != 0 || dbCtKpxGenerateCat("!")) && dbCtKpxGenerateCat(e.second.text); break;
    case CtBondUserValue: ok = userValue(e.second.text, e.value.text); break;
    case CtBondMustBeInRing: ok = dbCtKpxGenerateCat(e.value.i != 0 ? "R" : "!R"); break;
    case CtBondStereo: ok = dbCtKpxGenerateCat("S=") && dbCtKpxGenerateCat(DB_CT_KPX_GENERATE_STEREO(e.value.i)); break;
    case CtBondTypeTerm: ok = dbCtKpxGenerateCat("type=") && dbCtKpxGenerateCat(dbCtKpxBondSymbol(e.value.i)); break;
    // A user type is free text, so it may need quotes, whereas the built-in types above are
    // written as fixed symbols, such as type=: for an aromatic bond.
    case CtBondUserType: ok = dbCtKpxGenerateCat("type=") && dbCtKpxGenQuotedValue(e.value.text); break;
    case CtBondReactionCenter: {
      const char *letter = reactionCenterLetter(e.value.i);
      ok = letter == nullptr || (dbCtKpxGenerateCat("rc=") && dbCtKpxGenerateCat(letter));
      break;
    }
    default:
      fprintf(stderr, "Unknown attribute type in dbCtKpxExprFBondArg");
      ok = 0;
      break;
  }
  return ok ? 1 : bondArgFail();
}
