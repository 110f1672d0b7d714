// Reaction patterns: a pattern cut out of one side, searched in the other
// side, and its first hit turned into bond reaction centres on both sides
// and shared atom-map numbers spreading along unchanged bonds.
#include <stdio.h>

#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/search2d.h"
#include "rarozoduz.h"
#include "rxn_internal.h"

// Pairs atoms and bonds of a source structure with those of one or more targets through a
// substructure search, then writes the differences as bond centres and the agreements as shared
// map numbers. A caller cuts the pattern with rxnBuildPattern, may loosen it with
// rxnAnyMultipleBonds, and hands it with its atom order to rxnSearchPattern or, for a replicated
// reactant, to rxnMPS. Both turn the order into index maps, compile the pattern, and for each
// centre atom with a partner set centres before numbers, because the numbering reads the centres
// to know where to stop. The caller's visited flags and bond marks carry progress from one centre
// atom to the next.
static int rxnSetAtomMap(CtTable *source, int sourceAtom0, CtTable *target, int targetAtom0, int *nextMap, int depth,
                         DbSrch2Hits *hits, const int *bondMap, int tolerant, char *visited, const int *patternIndex,
                         int hitIndex);
static int rxnSetBondCenters(CtTable *source, int sourceAtom1, CtTable *target, int targetAtom1, const int *bondMap,
                             DbSrch2Hits *hits, CtTable *pattern, int patternAtom1, char *bondMarks, int *centreCount,
                             int tolerant, int hitIndex, const char **message);

// Every pattern atom keeps the source's map number: with reaction-map
// matching 2 earlier maps constrain the search.
static DbSrch2SrchCtrl rxnPatternSrchCtrl = {1,       0,       1, 0, 0,       0, 0,       0, 0, 0, 2, 0, 0,
                                             nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0, 2, 0, 0, 0};
// All hits, covered atoms excluded, so each copy of a replicated reactant
// is found once.
static DbSrch2SrchCtrl rxnReplicaSrchCtrl = {4,       0,       1, 0, 0,       1, 0,       0, 0, 0, 2, 0, 0,
                                             nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0, 0, 0, 0, 0};

namespace {

// These buffers are static because callers receive a pointer into them through *message. The text
// therefore outlives the call, but the next failure of the same kind overwrites it.
char searchMessage[64];
char centreMessage[160];
char missingBondMessage[128];
const char *const kReplicaMissed = "\n\trxnMPS: Generated search pattern failed to hit\n";

bool isHydrogenAt(const CtTable *ct, int atom) { return rxnIsElementHydrogen(&ct->atoms[atom]); }

// Pointer subtraction gives the index, so the bond must be an element of this table's own bonds
// array, not of a copy.
int bondIndexOf(const CtTable *ct, const CtBond *bond) { return (int)(bond - ct->bonds); }

int hydrogenNeighbours(const CtTable *ct, int atom) {
  const CtAtom &a = ct->atoms[atom];
  int count = 0;
  for (int n = 0; n < a.neighbourCount; ++n) count += isHydrogenAt(ct, a.neighbours[n].neighbour);
  return count;
}

// The partner (0-based) of pattern atom patternAtom (0-based) in hit, -1 when
// there is none.
int partnerOf(DbSrch2Hits *hits, int patternAtom, int hit) {
  // Source atoms outside the pattern carry -1 in the index map, so callers can pass a looked-up
  // index here without testing it first.
  if (patternAtom < 0) return -1;
  // The search library counts atoms from 1 and answers 0 for no partner; subtracting 1 gives a
  // 0-based index and turns that 0 into -1.
  int atom = DB_SRCH2_GET_ATOM_MAPPING(patternAtom + 1, hits, hit, 0);
  rxnClearError();
  return atom - 1;
}

// The target bond (0-based) of pattern bond patternBond (0-based), -1 none.
int targetBondOf(DbSrch2Hits *hits, int patternBond, int hit) {
  int bond = DB_SRCH2_GET_BOND_MAPPING(patternBond + 1, hits, hit);
  rxnClearError();
  return bond - 1;
}

// The buffer is written only for a value without a name, so the returned text may point into it
// and must be used while the buffer lives.
const char *centreName(int value, char *buffer, size_t size) {
  switch (value) {
    case CtBondRCIsNotCenter: return "CtBondRCIsNotCenter";
    case CtBondRCCreatedBroken: return "CtBondRCCreatedBroken";
    case CtBondRCTypeChanged: return "CtBondRCTypeChanged";
    default: snprintf(buffer, size, " unknown center %d ", value); return buffer;
  }
}

// Adds value v to a bond without a centre, or checks the one it has.
bool checkOrSetCentre(CtTable *ct, int bond, int v, bool tolerant, const char **message) {
  // A bond without a centre gets v, and only a failed write is an error. An existing centre is
  // never overwritten here, whatever the outcome.
  if (!DB_CT_BONDP_ATTR_EXISTS(&ct->bonds[bond], CtBondReactionCenter)) {
    if (DB_CT_UTL_ADD_BOND_ATTR(ct, bond + 1, CtBondReactionCenter, v)) return true;
    rxnClearError();
    snprintf(centreMessage, sizeof centreMessage, "Bond reaction center set failed, bond id %d, center type %d\n",
             bond + 1, v);
    *message = centreMessage;
    return false;
  }
  int w = 0;
  // An unreadable or zero value counts as no contradiction. With a real value, a strict call
  // accepts only v itself, while a tolerant call accepts the different value and leaves it in
  // place.
  if (!rxnCentreValue(ct, bond, &w) || w == 0 || w == v || tolerant) return true;
  char unknown[32];
  snprintf(centreMessage, sizeof centreMessage, "Expected reaction center %s, but found %s",
           centreName(v, unknown, sizeof unknown), centreName(w, unknown, sizeof unknown));
  *message = centreMessage;
  return false;
}

// The bond types a bond allows: a bond whose expression also holds a
// reaction-centre term has no simple type, so its type terms are read.
unsigned int bondTypeMask(CtBond *bond) {
  unsigned int mask = 0;
  DB_CT_GET_BONDP_TYPE(bond, nullptr, &mask);
  return mask;
}

// Same element pair in either direction.
bool sameAtomKind(const CtAtom &a, const CtAtom &b) {
  return a.atomClass == b.atomClass && a.classValue.number == b.classValue.number;
}

// Bonds have no direction, so the ends are compared both straight and crossed: C-O equals O-C, but
// C-O differs from C-N.
bool sameElementPair(const CtTable *s, const CtBond &b, const CtTable *t, const CtBond &u) {
  const CtAtom &b1 = s->atoms[b.atom1], &b2 = s->atoms[b.atom2];
  const CtAtom &u1 = t->atoms[u.atom1], &u2 = t->atoms[u.atom2];
  return (sameAtomKind(b1, u1) && sameAtomKind(b2, u2)) || (sameAtomKind(b1, u2) && sameAtomKind(b2, u1));
}

void logTargetText(int t, CtTable *ct) {
  if (!rxnLogOn()) return;
  char *text = DB_CT_KPX_GENERATE(ct);
  rxnClearError();
  rxnLogf(RxnUtlLogLevel1, "Target %d:\n%.240s\n", t, text != nullptr ? text : "");
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
}

// Pattern index and bond map of a search; false when either cannot be had.
struct SearchMaps {
  int *patternIndex = nullptr;
  int *bondMap = nullptr;
  // The struct owns both arrays, so every return from a search releases them, including the one
  // after only the first could be built.
  ~SearchMaps() {
    RXN_FREE(patternIndex);
    RXN_FREE(bondMap);
  }
};

bool buildSearchMaps(CtTable *source, CtTable *pattern, const int *order, SearchMaps &maps) {
  // The atom index must exist first, since the bond map is derived from it.
  maps.patternIndex = rxnAtomIndexMap(source->atomCount, order, pattern->atomCount);
  if (maps.patternIndex == nullptr) return false;
  maps.bondMap = rxnBondIndexMap(source, pattern, maps.patternIndex);
  return maps.bondMap != nullptr;
}

// The maps, the pattern's log line and the compiled pattern of a search;
// false with the message set when any of them cannot be had.
bool startSearch(CtTable *source, CtTable *pattern, const int *order, const DbSrch2SrchCtrl &ctrl,
                 const char *memoryText, SearchMaps &maps, DbSrch2Pattern **compiled, const char **message) {
  if (!buildSearchMaps(source, pattern, order, maps)) {
    *message = memoryText;
    return false;
  }
  rxnLogCtText("Pattern:\n%.240s\n", pattern);
  // The open call gets a local copy, so the static control shared by later searches cannot be
  // altered through the pointer.
  DbSrch2SrchCtrl copy = ctrl;
  if (DB_SRCH2_OPEN_PATTERN(pattern, &copy, compiled)) return true;
  rxnClearError();
  *compiled = nullptr;
  *message = "Pattern Open Failed";
  return false;
}

// Centres, then maps, of one source atom and its partner in hit.
bool mapPartners(CtTable *source, int atom, CtTable *target, int partner, const SearchMaps &maps, DbSrch2Hits *hits,
                 CtTable *pattern, int *nextMap, int depth, char *visited, char *bondMarks, int tolerant, int hit,
                 const char **message) {
  // An atom at which no centre is found is left unnumbered. Centres must come first for a second
  // reason: rxnSetAtomMap stops at made or broken bonds and would otherwise spread numbers across
  // them.
  int centres = 0;
  if (!rxnSetBondCenters(source, atom + 1, target, partner + 1, maps.bondMap, hits, pattern,
                         maps.patternIndex[atom] + 1, bondMarks, &centres, tolerant, hit, message))
    return false;
  if (centres > 0 && !rxnSetAtomMap(source, atom, target, partner, nextMap, depth, hits, maps.bondMap, tolerant,
                                    visited, maps.patternIndex, hit))
    return false;
  return true;
}

// A hit that reaches an atom mapped already (a copy met before).
bool hitsMappedAtom(DbSrch2Hits *hits, int hit, int patternAtomCount, const CtTable *target) {
  // This recognises earlier copies by the map numbers they left on the target, so it has to run
  // before the current hit writes its own.
  for (int p = 0; p < patternAtomCount; ++p) {
    int atom = partnerOf(hits, p, hit);
    if (atom >= 0 && target->atoms[atom].mapNumber != 0) return true;
  }
  return false;
}

}  // namespace

// The bond index is 0-based here and 1-based in the library. When the bond has no centre *value is
// left untouched, so callers initialise it.
bool rxnCentreValue(CtTable *ct, int bond, int *value) {
  if (!DB_CT_BONDP_ATTR_EXISTS(&ct->bonds[bond], CtBondReactionCenter)) return false;
  if (DB_CT_GET_BOND_ATTR(ct, bond + 1, CtBondReactionCenter, value)) return true;
  rxnClearError();
  return false;
}

void rxnLogCtText(const char *format, CtTable *ct) {
  if (!rxnLogOn()) return;
  char *text = DB_CT_KPX_GENERATE(ct);
  rxnClearError();
  rxnLogf(RxnUtlLogLevel1, format, text != nullptr ? text : "");
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
}

// Attributes and expression go as well as the type, because a remaining one could still restrict
// what the bond matches. A reaction centre stored on the bond is lost with them, so this belongs
// on pattern copies.
void rxnMakeAnyBond(CtBond *bond) {
  for (int k = 0; k < bond->attrCount; ++k) DB_CT_DELETE_BOND_ATTR(&bond->attrs[k]);
  bond->attrCount = 0;
  DB_CT_EXPR_DELETE(bond->expression);
  bond->expression = nullptr;
  bond->simpleType = CtBondMaskAny;
  bond->presenceMask = 0;
}

// Inverts the order: with 4 atoms, order {2, 0} and 2 pattern atoms the result is {1, -1, 0, -1},
// where -1 means outside the pattern. The caller frees the array; null means memory ran out.
int *rxnAtomIndexMap(int atomCount, const int *order, int patternAtomCount) {
  int *map = (int *)RXN_CALLOC(atomCount > 0 ? atomCount : 1, sizeof(int));
  if (map == nullptr) return nullptr;
  for (int a = 0; a < atomCount; ++a) map[a] = -1;
  for (int i = 0; i < patternAtomCount; ++i) map[order[i]] = i;
  return map;
}

int *rxnBondIndexMap(CtTable *ct, CtTable *pattern, const int *atomIndexMap) {
  // The map has room for the larger of the two bond counts, and the entries past the source's
  // bonds simply stay -1.
  int size = ct->bondCount > pattern->bondCount ? ct->bondCount : pattern->bondCount;
  int *map = (int *)RXN_CALLOC(size > 0 ? size : 1, sizeof(int));
  char *taken = (char *)RXN_CALLOC(pattern->bondCount > 0 ? pattern->bondCount : 1, 1);
  if (map == nullptr || taken == nullptr) {
    RXN_FREE(map);
    RXN_FREE(taken);
    return nullptr;
  }
  for (int b = 0; b < size; ++b) map[b] = -1;
  for (int b = 0; b < ct->bondCount; ++b) {
    int p1 = atomIndexMap[ct->bonds[b].atom1], p2 = atomIndexMap[ct->bonds[b].atom2];
    if (p1 < 0 || p2 < 0) continue;
    for (int q = 0; q < pattern->bondCount; ++q) {
      const CtBond &u = pattern->bonds[q];
      // A pattern bond can be claimed once only, so two bonds between the same pair of atoms would
      // not both map to the same pattern bond.
      if (taken[q] || !((u.atom1 == p1 && u.atom2 == p2) || (u.atom1 == p2 && u.atom2 == p1))) continue;
      taken[q] = 1;
      map[b] = q;
      break;
    }
  }
  RXN_FREE(taken);
  return map;
}

// Returns a new table with the kept atoms first, in their original sequence, and hands over in
// *order the source index of each position. The caller owns both. On failure the result and *order
// are null, so there is nothing to free.
CtTable *rxnBuildPattern(CtTable *ct, int **order, const int *keep, int keptCount, const int *centreAtoms,
                         int centreCount) {
  *order = nullptr;
  int n = ct->atomCount;
  if (keptCount < 1 || keptCount > n) return nullptr;
  int *positions = (int *)RXN_CALLOC(n, sizeof(int));
  int *newIndex = (int *)RXN_CALLOC(n, sizeof(int));
  int *keptAtoms = (int *)RXN_CALLOC(keptCount, sizeof(int));
  CtTable *copy = nullptr, *pattern = nullptr;
  bool ok = positions != nullptr && newIndex != nullptr && keptAtoms != nullptr;
  int up = 0, down = n - 1;
  for (int a = 0; ok && a < n; ++a) {
    // Kept atoms fill the positions from the front and dropped ones from the back. With keep
    // {0,1,0,1,1} and a count of 3, positions becomes {1,3,4,2,0} and newIndex {4,0,3,1,2}, so the
    // first three positions name the kept atoms 1, 3 and 4.
    int position = keep[a] ? up++ : down--;
    if (up > keptCount || down < keptCount - 1) ok = false;  // the flags disagree with the count
    else {
      positions[position] = a;
      newIndex[a] = position;
    }
  }
  ok = ok && up == keptCount;
  // The work is done on a duplicate because loosening bonds and renumbering would otherwise change
  // the caller's structure.
  if (ok) copy = DB_CT_UTL_DUP_CT(ct, DB_CT_UTL_COPY_NAMED_ATTRS);
  if (copy != nullptr) {
    // Bonds between two centre atoms are the ones expected to differ on the other side, so they
    // must match anything or the pattern would miss. This has to precede the renumbering, as
    // centreAtoms holds the original indices.
    for (int i = 0; i < centreCount; ++i)
      for (int j = 0; j < centreCount; ++j) {
        if (centreAtoms[i] == centreAtoms[j]) continue;
        const CtAtom &atom = copy->atoms[centreAtoms[i]];
        for (int k = 0; k < atom.neighbourCount; ++k)
          if (atom.neighbours[k].neighbour == centreAtoms[j]) rxnMakeAnyBond(atom.neighbours[k].bond);
      }
    if (DB_CT_UTL_RENUMBER_CT(copy, newIndex)) {
      // After renumbering, the kept atoms are exactly the 1-based numbers 1 to keptCount, which is
      // the list the copy needs.
      for (int i = 0; i < keptCount; ++i) keptAtoms[i] = i + 1;
      int *atomMap = nullptr;
      pattern = DB_CT_UTL_COPY_CT(copy, keptCount, keptAtoms, &atomMap, 0);
    }
    DB_CT_DELETE_CT(copy);
  }
  rxnClearError();
  RXN_FREE(newIndex);
  RXN_FREE(keptAtoms);
  if (pattern == nullptr) {
    RXN_FREE(positions);
    return nullptr;
  }
  *order = positions;
  return pattern;
}

bool rxnHasHeavyElement(const CtTable *ct) {
  for (int a = 0; a < ct->atomCount; ++a)
    if (rxnIsHeavyElement(&ct->atoms[a])) return true;
  return false;
}

// Returns 0 only when the pattern has no heavy element, and 1 otherwise, even if no bond was
// loosened. The pattern is changed in place.
int rxnAnyMultipleBonds(CtTable *pattern) {
  if (!rxnHasHeavyElement(pattern)) return 0;
  for (int b = 0; b < pattern->bondCount; ++b) {
    CtBond &bond = pattern->bonds[b];
    if (!rxnIsHeavyElement(&pattern->atoms[bond.atom1]) || !rxnIsHeavyElement(&pattern->atoms[bond.atom2])) continue;
    // Only plain double and triple bonds between two heavy elements are opened; every other bond
    // type keeps its constraint.
    int code = DB_CT_GET_BONDP_TYPE(&bond, nullptr, nullptr);
    if (code == CtBondDouble || code == CtBondTriple) rxnMakeAnyBond(&bond);
  }
  return 1;
}

// Compares all bonds of one matched atom pair in two passes: first the source atom's bonds, then
// the target bonds that the first pass left unmarked. *centreCount is written only on success, and
// callers need only know whether it is above zero, since a bond can be counted twice.
static int rxnSetBondCenters(CtTable *source, int sourceAtom1, CtTable *target, int targetAtom1, const int *bondMap,
                             DbSrch2Hits *hits, CtTable *pattern, int patternAtom1, char *bondMarks, int *centreCount,
                             int tolerant, int hitIndex, const char **message) {
  int a = sourceAtom1 - 1, s = targetAtom1 - 1;
  int count = 0;
  bool hydrogensKept = false;
  const CtAtom &atom = source->atoms[a];
  for (int k = 0; k < atom.neighbourCount; ++k) {
    CtBond *b = atom.neighbours[k].bond;
    int bi = bondIndexOf(source, b), neighbour = atom.neighbours[k].neighbour;
    int q = bondMap[bi];
    if (q >= 0) {
      int t = targetBondOf(hits, q, hitIndex);
      // A pattern bond without a target bond leaves a message but does not fail the call; the
      // remaining bonds are still compared.
      if (t < 0) {
        snprintf(missingBondMessage, sizeof missingBondMessage,
                 "Expected reactant atom ID %d, bond index %d to map to product bond ID %d\n", a, q, 0);
        *message = missingBondMessage;
        continue;
      }
      // The marks are kept per target bond across centre atoms, so a bond joining two centre atoms
      // is judged from the first end only.
      if (bondMarks[t] == 'm') continue;
      CtBond &u = target->bonds[t];
      // A centre that is already present, such as one set by the user, also counts, so its atom is
      // numbered even if no new difference turns up.
      if (DB_CT_BONDP_ATTR_EXISTS(b, CtBondReactionCenter) || DB_CT_BONDP_ATTR_EXISTS(&u, CtBondReactionCenter))
        ++count;
      if (DB_CT_GET_BONDP_TYPE(b, nullptr, nullptr) == CtBondNotSimple) continue;
      int value = 0;
      // Different elements at the ends mean another bond altogether, so it is created or broken.
      // With the same elements, a C=O paired with a C-O has a different type mask and becomes a
      // type change; equal masks leave 0.
      if (!sameElementPair(source, *b, target, u)) value = CtBondRCCreatedBroken;
      else if (bondTypeMask(b) != bondTypeMask(&u)) value = CtBondRCTypeChanged;
      // An unchanged bond must be marked too, or the second pass would take it for a newly made
      // one.
      if (value == 0) {
        bondMarks[t] = 'm';
        continue;
      }
      // Tolerance applies to the source alone, which may hold centres from an earlier target or
      // copy. The target is always checked strictly.
      if (!checkOrSetCentre(source, bi, value, tolerant != 0, message) ||
          !checkOrSetCentre(target, t, value, false, message))
        return 0;
      ++count;
      bondMarks[t] = 'm';
      continue;
    }
    if (isHydrogenAt(source, neighbour)) {
      if (hydrogensKept) continue;
      int own = hydrogenNeighbours(source, a);
      // Hydrogens left out of the pattern are no change if both sides have equally many. With 3 on
      // the source atom, 0 in the pattern and 3 on the target, all are skipped on both sides; with
      // 2 on the target, the source's hydrogen bonds become centres.
      if (hydrogenNeighbours(pattern, patternAtom1 - 1) < own && hydrogenNeighbours(target, s) == own) {
        hydrogensKept = true;
        continue;
      }
    }
    // This source bond has no counterpart in the pattern, so it counts as broken.
    if (!checkOrSetCentre(source, bi, CtBondRCCreatedBroken, tolerant != 0, message)) return 0;
    ++count;
  }
  const CtAtom &partner = target->atoms[s];
  for (int k = 0; k < partner.neighbourCount; ++k) {
    int u = bondIndexOf(target, partner.neighbours[k].bond);
    // Whatever is still unmarked has no source bond behind it and is treated as made.
    if (bondMarks[u] == 'm') continue;
    if (hydrogensKept && isHydrogenAt(target, partner.neighbours[k].neighbour)) continue;
    ++count;
    if (!checkOrSetCentre(target, u, CtBondRCCreatedBroken, false, message)) return 0;
  }
  *centreCount = count;
  return 1;
}

static void setAtomMapNumber(CtTable *ct, int atom, int value) {
  if (!DB_CT_SET_ANY_ATOM_ATTR(ct, atom + 1, CtAtomMapNumber, value)) rxnClearError();
}

// Numbers one atom pair and then walks depth-first over neighbours that are matched on both sides.
// The pair shares the source's number if it has one, otherwise the next free number, and *nextMap
// moves on only in the second case.
static int rxnSetAtomMap(CtTable *source, int sourceAtom0, CtTable *target, int targetAtom0, int *nextMap, int depth,
                         DbSrch2Hits *hits, const int *bondMap, int tolerant, char *visited, const int *patternIndex,
                         int hitIndex) {
  int a = sourceAtom0, s = targetAtom0;
  // Hydrogens get no number and end the walk; marking them visited keeps them from being tried
  // again.
  if (isHydrogenAt(source, a)) {
    visited[a] = 1;
    return 1;
  }
  if (!visited[a]) {
    // With *nextMap at 5, two unnumbered atoms both get 5 and the counter becomes 6. If the source
    // already has 3 and the call is tolerant, an unnumbered target atom gets 3 and the counter
    // stays at 5.
    int m = *nextMap, v = source->atoms[a].mapNumber;
    bool setPartner = true;
    if (v == 0) {
      setAtomMapNumber(source, a, m);
      v = m;
      *nextMap = m + 1;  // m is taken even when the partner already has a number
    } else if (!tolerant) {
      rxnLogf(RxnUtlLogLevel1, "reactant atom at index %d already mapped to %d. Value %d attempted.\n", a, v, m);
      // In a strict call a number already on the source is only logged and is not copied to the
      // target.
      setPartner = false;
    }
    if (setPartner) {
      int w = target->atoms[s].mapNumber;
      if (w == 0) setAtomMapNumber(target, s, v);
      else if (!tolerant)
        rxnLogf(RxnUtlLogLevel1, "product atom at index %d already mapped to %d. Value %d attempted.\n", s, w, v);
    }
  }
  visited[a] = 1;
  // The depth is counted in bonds: 0 numbers this atom alone, 2 also reaches atoms two bonds away.
  if (depth <= 0) return 1;
  const CtAtom &atom = source->atoms[a];
  for (int k = 0; k < atom.neighbourCount; ++k) {
    int bi = bondIndexOf(source, atom.neighbours[k].bond), n = atom.neighbours[k].neighbour;
    int value = 0;
    // A made, broken or changed bond stops the spreading; the caller's "not
    // a centre" mark (-1) names an unchanged bond and lets it through.
    if (rxnCentreValue(source, bi, &value) && value > 0 && (value & CtBondRCCreatedBroken) != 0) continue;
    // The spreading follows only bonds that are in the pattern and were found in the target, so it
    // cannot leave the matched region.
    if (bondMap[bi] < 0 || targetBondOf(hits, bondMap[bi], hitIndex) < 0) continue;
    if (visited[n] || isHydrogenAt(source, n)) continue;
    int partner = partnerOf(hits, patternIndex[n], hitIndex);
    if (partner < 0) continue;
    // A numbered target atom always blocks the step. A numbered source atom blocks it only in a
    // strict call, because a tolerant one passes that number on to the target.
    if ((tolerant || source->atoms[n].mapNumber == 0) && target->atoms[partner].mapNumber == 0 &&
        !rxnSetAtomMap(source, n, target, partner, nextMap, depth - 1, hits, bondMap, tolerant, visited, patternIndex,
                       hitIndex))
      return 0;
  }
  return 1;
}

// Uses the first hit in each target. The bondMarks array must cover the bonds of all targets laid
// end to end, and visited needs one entry per source atom.
int rxnSearchPattern(CtTable *source, CtTable *pattern, CtTable **targets, int targetCount, const int *order,
                     int *nextMap, int depth, const int *atoms, int atomCount, char *visited, char *bondMarks,
                     int tolerant, const char **message, bool *missed) {
  if (missed != nullptr) *missed = false;
  SearchMaps maps;
  DbSrch2Pattern *compiled = nullptr;
  if (!startSearch(source, pattern, order, rxnPatternSrchCtrl, "rxnSearchPattern: Memory Allocation error", maps,
                   &compiled, message))
    return 0;
  // The search hands back an empty hit set for a miss: a target the pattern
  // does not hit is passed over, and the search fails only when it hits none.
  int offset = 0, result = 1, firstMissed = 0, hitTargets = 0;
  for (int t = 0; t < targetCount && result; ++t) {
    if (t > 0) {
      // Each target has its own stretch of bondMarks: after targets with 10 and 7 bonds, the third
      // starts at 17.
      offset += targets[t - 1]->bondCount;
      // The source is walked afresh for each further target. It may already hold numbers and
      // centres from an earlier one, hence the switch to tolerant, which lets the same numbers go
      // to the next target.
      for (int a = 0; a < source->atomCount; ++a) visited[a] = 0;
      tolerant = 1;
    }
    logTargetText(t, targets[t]);
    DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(compiled, targets[t], 0);
    rxnClearError();
    if (hits == nullptr) continue;
    if (DB_SRCH2_GET_HIT_COUNT(hits) == 0) {
      rxnLog(RxnUtlLogLevel1, "\n\tSearch pattern failed to hit\n");
      if (firstMissed == 0) firstMissed = t + 1;
      DB_SRCH2_FREE_HITS(hits);
      continue;
    }
    ++hitTargets;
    for (int i = 0; result && i < atomCount; ++i) {
      int partner = partnerOf(hits, maps.patternIndex[atoms[i]], 0);
      // A centre atom that was not kept in the pattern has no partner and is passed over.
      if (partner < 0) continue;
      if (!mapPartners(source, atoms[i], targets[t], partner, maps, hits, pattern, nextMap, depth, visited,
                       bondMarks + offset, tolerant, 0, message))
        result = 0;
    }
    DB_SRCH2_FREE_HITS(hits);
  }
  DB_SRCH2_CLOSE_PATTERN(compiled);
  // The item number in the message is 1-based and names the first target with an empty hit set.
  // *missed lets the caller tell this case from a memory, open or centre failure.
  if (result && hitTargets == 0 && firstMissed > 0) {
    snprintf(searchMessage, sizeof searchMessage, "Failed to find a mapping for item %d\n", firstMissed);
    rxnLog(RxnUtlLogLevel1, searchMessage);
    *message = searchMessage;
    if (missed != nullptr) *missed = true;
    result = 0;
  }
  return result;
}

// Maps one source onto several copies of itself within the first target, up to the replication
// count. It needs at least one centre atom, since atoms[0] anchors each hit.
int rxnMPS(CtTable *source, CtTable *pattern, CtTable **targets, const int *order, int *nextMap, int depth,
           const int *atoms, int atomCount, char *visited, char *bondMarks, const RxnUtlCtRole *replication,
           const char **message) {
  SearchMaps maps;
  DbSrch2Pattern *compiled = nullptr;
  if (!startSearch(source, pattern, order, rxnReplicaSrchCtrl, "rxnMPS: Memory Allocation error", maps, &compiled,
                   message))
    return 0;
  CtTable *target = targets[0];
  rxnLogCtText("Target: \n%.240s\n", target);
  DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(compiled, target, 0);
  rxnClearError();
  int result = 1;
  if (hits != nullptr && DB_SRCH2_GET_HIT_COUNT(hits) == 0) {
    rxnLog(RxnUtlLogLevel1, kReplicaMissed);
    *message = kReplicaMissed;
    result = 0;
  } else if (hits != nullptr) {
    int copies = replication->replicationCount;
    rxnLogf(RxnUtlLogLevel2, "hitcount %d; replication %d\n", DB_SRCH2_GET_HIT_COUNT(hits), copies);
    // The search also reports a copy again in other orientations and
    // overlapping the copies: each further copy is the first hit on atoms
    // not mapped yet.
    int hitCount = DB_SRCH2_GET_HIT_COUNT(hits), copy = 0;
    for (int h = 0; result && h < hitCount && copy < copies; ++h) {
      int partner = partnerOf(hits, maps.patternIndex[atoms[0]], h);
      // The test starts with the second copy, as the first may meet atoms the user has numbered.
      // With a replication of 2 and hits on {1,2,3}, {3,2,1} and {4,5,6}, numbering from the first
      // makes the second be skipped, and the third becomes copy two.
      if (partner < 0 || (copy > 0 && hitsMappedAtom(hits, h, pattern->atomCount, target))) continue;
      // Without this reset the source atoms would count as done after the first copy, and later
      // copies would get no numbers. The bond marks stay, because they belong to target bonds
      // already settled.
      for (int a = 0; a < source->atomCount; ++a) visited[a] = 0;
      // Every centre atom, not the first alone: each sets the centres of
      // its own bonds (the two bonds a dimerisation makes).
      for (int i = 0; result && i < atomCount; ++i) {
        int other = i == 0 ? partner : partnerOf(hits, maps.patternIndex[atoms[i]], h);
        // The copy index doubles as the tolerant flag: copy 0 is strict, and later ones accept the
        // numbers and centres the source received from it.
        if (other >= 0 && !mapPartners(source, atoms[i], target, other, maps, hits, pattern, nextMap, depth, visited,
                                       bondMarks, copy, h, message))
          result = 0;
      }
      target->atoms[partner].cover = 0;
      ++copy;
    }
  }
  DB_SRCH2_FREE_HITS(hits);
  DB_SRCH2_CLOSE_PATTERN(compiled);
  return result;
}
