// The CT text dump: counts, atoms, bonds and Markush definitions of a CT, recursively.
#include "ct_internal.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include "kpxchem/core.h"
#include "kpxchem/notation.h"

namespace {

// Writes a readable listing of a CT to a stream: counts, atoms, bonds, then the Markush
// definitions. The parts of a definition are CTs too, so dumpPart calls dumpListing again and the
// recursion ends at parts without definitions. The stream and the atom attribute buffer are module
// state shared by every call, so two dumps must not run at the same time. A failure comes back as
// 0 with a trace entry from each level, and what was already written stays in the stream.
FILE *dumpStream = nullptr;
// The atom-attribute formatter's text, overwritten by each call.
char attrText[4096];

const char kDumpCt[] = "DB_CT_DUMP_CT";
const char kDumpDefs[] = "DB_CT_DUMP_MARKUSH_DEFS";
const char kDumpPart[] = "DB_CT_DUMP_MARKUSH_PART";

// The fallback is stored, so stderr stays the stream until DB_CT_DUMP_SET_FP changes it. Every
// writer gets the stream through this call and need not test for null.
FILE *out() {
  if (dumpStream == nullptr) dumpStream = stderr;
  return dumpStream;
}

const char *atomClassName(const CtAtom &atom) {
  switch (atom.atomClass) {
    case CtAtomElement: return "AtomElement";
    case CtAtomRGroup: return "RGroup";
    case CtAtomXGroup: return "XGroup";
    case CtAtomMarkushRef: return "MarkushRef";
    // The generic class keeps its kind in classValue.number; any number but the two known ones
    // prints as AnyUnknown.
    case CtAtomGeneric:
      return atom.classValue.number == CtGenericAny   ? "AnyAtom"
             : atom.classValue.number == CtGenericHev ? "HevAtom"
                                                      : "AnyUnknown";
    case CtAtomLonePair: return "LonePair";
    case CtAtomAttachment: return "ValenceAtom";
    case CtAtomRxGroup: return "RxGroup";
    case CtAtomExtendedValence: return "ExtendedValence";
    default: return "";
  }
}

const char *simpleTypeName(unsigned int mask) {
  switch (mask) {
    case 0: return "NOT_SIMPLE";
    case CtBondMaskSingle: return "SINGLE";
    case CtBondMaskDouble: return "DOUBLE";
    case CtBondMaskTriple: return "TRIPLE";
    case CtBondMaskAromatic: return "AROMATIC";
    case CtBondMaskAny: return "ANY";
    // Unions and complements end here: 3 (single or double) and 13 (not double) both print NONE,
    // whereas NOT_SIMPLE is kept for a mask of 0.
    default: return "NONE";
  }
}

const char *bondTypeName(int type) {
  // The position in the array is the type value, so the names must stay in the order of the type
  // constants, starting with any at 0.
  static const char *const kNames[] = {"ANY", "SINGLE", "DOUBLE", "TRIPLE", "AROMATIC"};
  return type >= 0 && type <= 4 ? kNames[type] : "<Unknown Bond Type>";
}

const char *stereoName(int value) {
  static const char *const kNames[] = {"CIS", "TRANS", "E", "Z", "NORMAL", "INVERTED", "UNKNOWN", "PURE"};
  // Stereo values start at 1, so 1 prints CIS and 8 prints PURE.
  return value >= 1 && value <= 8 ? kNames[value - 1] : "<Unknown StereoChemistry>";
}

const char *markushClassName(int value) {
  switch (value) {
    case MarkushClassUndetermined: return "NotDetermined";
    case MarkushClassMacro: return "Macro";
    case MarkushClassSimpleChoice: return "Simple Choice";
    case MarkushClassList: return "List";
    case MarkushClassOpaque: return "Opaque";
    default: return "<Unknown Markush Class>";
  }
}

const char *opName(int op) {
  static const char *const kNames[] = {"=", ">", "<", "!=", ">=", "<="};
  // Indexed by the comparison code. An unknown code prints as "=" and cannot be told from equality
  // in the output.
  return op >= 0 && op <= 5 ? kNames[op] : "=";
}

// A flag value of 0 stands for the negated form, so it puts "!" before the name.
const char *negation(int value) { return value == 0 ? "!" : ""; }

// Only the plus needs adding, since %d writes the minus itself. Zero prints as +0.
const char *sign(int value) { return value >= 0 ? "+" : ""; }

std::string isNotText(CtIsNotNode *node) {
  std::string text;
  bool first = true;
  for (; node != nullptr; node = node->next) {
    // The generated text is kept in the node, so a dump can change the CT it prints. The node
    // holds the text from then on, and later dumps reuse it.
    if (node->text == nullptr && node->query != nullptr) node->text = DB_CT_KPX_GENERATE(node->query);
    if (node->text == nullptr) {
      // A query that yields no text is left out, and its error is cleared so that the dump goes
      // on.
      UTL_ERROR_CLEAR();
      continue;
    }
    // The comma depends on text already written, not on the node's position, so skipped nodes
    // leave no stray commas.
    if (!first) text += ",";
    text += node->text;
    first = false;
  }
  return text;
}

std::string weightText(const CtAtomAttr &e) {
  char text[128];
  const CtRange *range = e.third.range;
  // A non-zero value.i says that third holds a plain weight. Otherwise it holds a range, and the
  // number is printed only if that pointer is null.
  if (e.value.i != 0 || range == nullptr) {
    snprintf(text, sizeof text, "MW=%6.3lf", e.third.d);
    return text;
  }
  bool lowOpen = (range->open & CtRangeLowOpen) != 0, highOpen = (range->open & CtRangeHighOpen) != 0;
  // An open end prints as a star: an open low end with high 200 gives MW=*-200.000.
  if (lowOpen && highOpen) snprintf(text, sizeof text, "MW=*");
  else if (lowOpen) snprintf(text, sizeof text, "MW=*-%6.3lf", range->high);
  else if (highOpen) snprintf(text, sizeof text, "MW=%6.3lf-*", range->low);
  else snprintf(text, sizeof text, "MW=%6.3lf-%6.3lf", range->low, range->high);
  return text;
}

// One atom attribute as text (the module text, overwritten by the next call).
const char *dbCtDumpAtomAttr(const CtAtomAttr &e) {
  // Each case fills part, or fills text and empties part. Both are joined at the end, so a case
  // that uses text must set part to an empty string, as the array starts uninitialised.
  std::string text;
  char part[256];
  switch (e.code) {
    case CtAtomUserValue: snprintf(part, sizeof part, "%s=%s", e.second.text, e.value.text); break;
    case CtAtomUserFlag: snprintf(part, sizeof part, "%s%s", negation(e.value.i), e.second.text); break;
    case CtAtomFormalCharge:
      // An exact charge prints bare, such as +1. Another comparison names the property, such as
      // charge>=+2.
      if (e.second.i == QueryCompareEq) snprintf(part, sizeof part, "%s%d", sign(e.value.i), e.value.i);
      else snprintf(part, sizeof part, "charge%s%s%d", opName(e.second.i), sign(e.value.i), e.value.i);
      break;
    // The value is a double here and the comparison code sits in third, not in second as for the
    // formal charge and the isotope.
    case CtAtomFractionalCharge: snprintf(part, sizeof part, "fcharge%s%.2f", opName(e.third.i), e.value.d); break;
    case CtAtomIsotope: snprintf(part, sizeof part, "I%s%d", opName(e.second.i), e.value.i); break;
    case CtAtomF: snprintf(part, sizeof part, "%sF", negation(e.value.i)); break;
    case CtAtomMustBeInRing: snprintf(part, sizeof part, "%sMustBeInRing", negation(e.value.i)); break;
    case CtAtomMustBeMapped: snprintf(part, sizeof part, "%sMustBeMapped", negation(e.value.i)); break;
    case CtAtomChirality: {
      static const char kLetters[] = "RSDLNIU";
      // Values 1 to 7 pick a letter; the check keeps the index inside the string.
      if (e.value.i < 1 || e.value.i > 7) {
        snprintf(part, sizeof part, "C=%s", "Unknown chirality value");
        break;
      }
      char scratch[64];
      int used = snprintf(scratch, sizeof scratch, "%c", kLetters[e.value.i - 1]);
      // Modifier 1 adds R and any other non-zero one adds M, followed by a non-zero group number.
      // Value 1 with modifier 1 and group 2 prints C=RR2.
      if (e.third.chiral.modifier != 0)
        used += snprintf(scratch + used, sizeof scratch - (size_t)used, "%s", e.third.chiral.modifier == 1 ? "R" : "M");
      if (e.third.chiral.group != 0)
        snprintf(scratch + used, sizeof scratch - (size_t)used, "%d", e.third.chiral.group);
      snprintf(part, sizeof part, "C=%s", scratch);
      break;
    }
    case CtAtomSpin:
      snprintf(part, sizeof part, "%s",
               e.value.i == CtSpinSinglet   ? "SPIN_STATE=Singlet;"
               : e.value.i == CtSpinDoublet ? "SPIN_STATE=Doublet;"
               : e.value.i == CtSpinTriplet ? "SPIN_STATE=Triplet;"
                                            : "");
      break;
    case CtAtomIs:
    case CtAtomNot:
      // The list can outgrow part, so it is built in the string. Only the final copy limits it, to
      // 4095 characters.
      text = (e.code == CtAtomIs ? "IS=" : "NOT=") + isNotText(e.value.isNot) + ";";
      part[0] = '\0';
      break;
    case CtAtomMolWeight:
      text = weightText(e);
      part[0] = '\0';
      break;
    case CtAtomChiralCenter:
      snprintf(part, sizeof part, "ChiralCenter=%s", DB_CT_RXN_GET_CC_STR_VALUE(e.value.i, 0));
      break;
    default: snprintf(part, sizeof part, "<UnknownAtomAttr %d>", e.code); break;
  }
  text += part;
  snprintf(attrText, sizeof attrText, "%s", text.c_str());
  // The pointer is valid until the next call, so a caller must print or copy the text first.
  return attrText;
}

// Returns its own string, unlike the atom formatter, so several results can be held at once. Each
// is cut at 255 characters.
std::string bondAttrText(const CtBondAttr &e) {
  char part[256];
  switch (e.code) {
    case CtBondUserValue: snprintf(part, sizeof part, "%s=%s", e.second.text, e.value.text); break;
    case CtBondUserFlag: snprintf(part, sizeof part, "%s%s", negation(e.value.i), e.second.text); break;
    case CtBondUserType: snprintf(part, sizeof part, "User_Bond_Type %s", e.value.text); break;
    case CtBondTypeTerm: snprintf(part, sizeof part, "TYPE=%s", bondTypeName(e.value.i)); break;
    case CtBondStereo: snprintf(part, sizeof part, "STEREO=%s", stereoName(e.value.i)); break;
    case CtBondMustBeInRing: snprintf(part, sizeof part, "%sMustBeInRing", negation(e.value.i)); break;
    case CtBondReactionCenter:
      snprintf(part, sizeof part, "ReactionCenter=%s", DB_CT_RXN_GET_RC_STR_VALUE(e.value.i, 0));
      break;
    default: snprintf(part, sizeof part, "<Unknown Bond Attr %d>", e.code); break;
  }
  return part;
}

// Declared ahead because dumpPart and dumpListing call each other.
int dumpListing(CtTable *ct);

void dbCtDumpAtoms(CtTable *ct) {
  FILE *f = out();
  fputs("***** ATOMS *****\n", f);
  for (int a = 0; a < ct->atomCount; ++a) {
    const CtAtom &atom = ct->atoms[a];
    // Atoms are listed from 1, although the stored indices start at 0.
    int n = a + 1;
    const char *name = atomClassName(atom);
    switch (atom.atomClass) {
      case CtAtomElement:
        fprintf(f, "%-3d: %s, Atomic# %d, BondCount %d\n", n, name, atom.classValue.number, atom.neighbourCount);
        break;
      case CtAtomRGroup:
      case CtAtomXGroup:
      case CtAtomRxGroup:
        fprintf(f, "%-3d: %s,  Group %d, BondCount %d\n", n, name, atom.classValue.number, atom.neighbourCount);
        break;
      case CtAtomMarkushRef:
        // A reference without a name has its definition written in place.
        fprintf(f, "%-3d: %s,  Name= %s, BondCount %d, BondOrderingCount %d\n", n, name,
                atom.classValue.name != nullptr ? atom.classValue.name : "IN-LINE", atom.neighbourCount,
                atom.declaredOrderCount);
        break;
      case CtAtomGeneric:
      case CtAtomLonePair:
      case CtAtomExtendedValence: fprintf(f, "%-3d: %s,  BondCount %d\n", n, name, atom.neighbourCount); break;
      case CtAtomAttachment:
        fprintf(f, "%-3d: %s,  Attachment # %d, BondCount %d\n", n, name, atom.classValue.number, atom.neighbourCount);
        break;
      // A class without a case gets no heading line, but its attributes still follow.
      default: break;
    }
    fprintf(f, "\tAttributes: %s,%s", (atom.presenceMask & CtAtomInRing) ? "RING" : "!RING",
            atom.nonCovering ? "N" : "!N");
    if (atom.mapNumber != 0) fprintf(f, ",Mapping#=%d", atom.mapNumber);
    switch (atom.cover) {
      case CtCoverN: fputs(",Covered=N\n", f); break;
      case CtCoverY: fputs(",Covered=Y\n", f); break;
      case CtCoverO: fputs(",Covered=O\n", f); break;
      default: break;
    }
    if (atom.declaredOrderCount != 0) {
      fputs(",BondOrder=", f);
      // Bounded by both counts, because fewer neighbours than declared may be attached so far and
      // only those entries are valid.
      for (int i = 0; i < atom.declaredOrderCount && i < atom.neighbourCount; ++i)
        fprintf(f, i == 0 ? "%d" : ",%d", atom.neighbours[i].order);
    }
    if (atom.attrCount > 0) {
      fprintf(f, "\tAttribute List: %x ", atom.presenceMask);
      // One attribute per fprintf: two formatter calls in the same argument list would both show
      // the text of the later one.
      for (int i = 0; i < atom.attrCount; ++i) fprintf(f, i == 0 ? "%s" : ",%s", dbCtDumpAtomAttr(atom.attrs[i]));
      fputs("\n", f);
    }
    if (atom.smallestRing > 0) fprintf(f, "\tSmallest Ring: %d\n", atom.smallestRing);
    if (atom.neighbourCount > 0) {
      // The first number is the entry's order and the second the neighbour's index from 0. The
      // atom listed as 3 therefore appears here as 2.
      fputs("\tBonds (Bond#:Atom#): ", f);
      for (int i = 0; i < atom.neighbourCount; ++i)
        fprintf(f, "  %d:%d,", atom.neighbours[i].order, atom.neighbours[i].neighbour);
      fputs("\n", f);
    }
    fprintf(f, "\tExtended connectivity: %d\n", atom.extendedConnectivity);
  }
}

void dumpBonds(CtTable *ct) {
  FILE *f = out();
  fputs("***** BONDS *****\n", f);
  for (int b = 0; b < ct->bondCount; ++b) {
    const CtBond &bond = ct->bonds[b];
    // The bond number counts from 1 while its ends are indices from 0. An unassigned end shows as
    // -1.
    fprintf(f, "%-3d: %3d-%-3d, STYPE:%s %s %x", b + 1, bond.atom1, bond.atom2, simpleTypeName(bond.simpleType),
            (bond.presenceMask & CtBondInRing) ? "RING " : "!RING", bond.presenceMask);
    fprintf(f, " Extended connectivity: %d", bond.extendedConnectivity);
    if (bond.attrCount > 0) {
      // The digit before the bracket is 1 when the attributes have no expression or a simple one,
      // and 0 when the bracketed list alone does not show how they combine.
      fprintf(f, " ,%d(", bond.expression == nullptr || DB_CT_EXPR_IS_SIMPLE(bond.expression) ? 1 : 0);
      for (int i = 0; i < bond.attrCount; ++i) fprintf(f, i == 0 ? "%s" : ",%s", bondAttrText(bond.attrs[i]).c_str());
      fputs(")", f);
    }
    fputs("\n", f);
  }
}

int dumpPart(CtTable *part) {
  FILE *f = out();
  fputs("MARKUSH PART\n", f);
  char *text = DB_CT_KPX_GENERATE(part);
  if (text != nullptr) {
    fprintf(f, "%s\n", text);
    // This text belongs to the caller of the generator and is freed here. A part that yields none
    // is still listed in full.
    DB_CT_FREE(text);
  }
  if (!dumpListing(part)) {
    UTL_ERROR_ADD_TRACE(kDumpPart);
    return 0;
  }
  int id = DB_CT_CT_ATTR_EXISTS(part, CtCtValenceMap);
  // Attribute ids start at 1, so a positive id is needed before id - 1 is used as the index.
  if (id > 0) {
    const CtAttribute &map = part->ctAttrs[id - 1];
    fprintf(f, "attachCount:  %d\n", map.value.i);
    // Without a map the count is still printed, but no attachment lines follow.
    for (int i = 0; i < map.value.i && map.secondValue.valenceMap != nullptr; ++i)
      fprintf(f, "Attachment:  %d\n", map.secondValue.valenceMap[i].atom);
  }
  return 1;
}

int dumpMarkushDefs(CtTable *ct) {
  FILE *f = out();
  fputs("MARKUSH DEFS\n", f);
  // With no namespaces only the heading is written, which is where the recursion through parts
  // stops.
  for (MarkushNamespace *ns = ct->markushNamespaces; ns != nullptr; ns = ns->next) {
    if (ns->name != nullptr) fprintf(f, "Name Space:  %s\n", ns->name);
    MarkushDef *first = ns->first;
    // The source is read from the first definition and printed once for the whole namespace, and
    // only for file and table sources.
    if (first != nullptr && first->sourceText != nullptr &&
        (first->sourceKind == MarkushSourceFile || first->sourceKind == MarkushSourceTable))
      fprintf(f, "%s:  %s\n", first->sourceKind == MarkushSourceFile ? "File" : "Table", first->sourceText);
    for (MarkushDef *def = first; def != nullptr; def = def->next) {
      fprintf(f, "Part Count:  %d\n", def->partCount);
      for (int p = 0; p < def->partCount; ++p) {
        // Empty part slots are passed over but still included in the printed part count.
        if (def->parts[p] != nullptr && !dumpPart(def->parts[p])) {
          UTL_ERROR_ADD_TRACE(kDumpDefs);
          return 0;
        }
      }
      // Written after the parts, so with nested definitions this line closes the listing of its
      // own definition.
      fprintf(f, "Markush Class:  %s\n", markushClassName(def->markushClass));
    }
  }
  return 1;
}

// Serves the outer CT and every part alike. ct must not be null; both callers' paths test that
// beforehand.
int dumpListing(CtTable *ct) {
  FILE *f = out();
  fputs("CONNECTION TABLE\n", f);
  fprintf(f, "Atoms: %d\n", ct->atomCount);
  fprintf(f, "Bonds: %d\n", ct->bondCount);
  fprintf(f, "Rings: %d\n", ct->ringCount);
  dbCtDumpAtoms(ct);
  dumpBonds(ct);
  if (!dumpMarkushDefs(ct)) {
    // Nested parts add this entry too, so the trace shows how deep the failure was.
    UTL_ERROR_ADD_TRACE(kDumpCt);
    return 0;
  }
  return 1;
}

}  // namespace

extern "C" {

KPX_API int DB_CT_DUMP_CT(CtTable *ct) {
  // Called before the null test, so even an empty request settles the default stream.
  out();
  if (ct == nullptr) return 1;
  // The listing builds strings, which can throw when memory runs out, so it runs under the guard
  // with 0, the failure result, passed along.
  return utlGuardAlloc(kDumpCt, 0, [&] { return dumpListing(ct); });
}

// Returns the stream just set, not the previous one. The stream is never closed here and must stay
// open while dumps use it. Null brings back stderr at the next output.
KPX_API FILE *DB_CT_DUMP_SET_FP(FILE *stream) {
  dumpStream = stream;
  return stream;
}

}  // extern "C"
