// Pattern facts worked out at compile time and the structure screen of plain
// patterns: which structure atoms could stand for which pattern atoms.
#include "srch2_internal.h"

#include <string.h>

namespace {

// As dbSrch2BondQuick answers 1, for bonds of simple types only.
inline bool bondTypesMeet(unsigned int structureType, unsigned int patternType) {
  return structureType == CtBondMaskAny ? patternType == CtBondMaskAny : (structureType & patternType) != 0;
}

// Whatever stands for an atom with needs `strong` also meets `weak`.
bool needsInclude(const DbSrch2AtomNeed &strong, const DbSrch2AtomNeed &weak, int keyCount) {
  if (strong.element != weak.element || strong.degree < weak.degree || (weak.ring && !strong.ring)) return false;
  if (weak.cover != CtCoverO && weak.cover != strong.cover) return false;
  for (int k = 0; k < keyCount; ++k)
    if (strong.keyCounts[k] < weak.keyCounts[k]) return false;
  return true;
}

bool sameNeeds(const DbSrch2AtomNeed &x, const DbSrch2AtomNeed &y, int keyCount) {
  return needsInclude(x, y, keyCount) && needsInclude(y, x, keyCount);
}

// Needs of a plain ring pattern; false for any other pattern.
bool screenNeeds(CtTable *ct, DbSrch2PatternFacts *facts) {
  int n = ct->atomCount;
  if (n == 0 || n > DB_SRCH2_SCREEN_ATOMS) return false;
  for (int a = 0; a < n; ++a) {
    const CtAtom *atom = &ct->atoms[a];
    if (atom->atomClass != CtAtomElement || atom->expression != nullptr) return false;
    if (atom->classValue.number < 0 || atom->classValue.number >= 128) return false;
  }
  // Bonds with no term but their type, so that comparing one in full (with
  // a structure bond of no simple type) can neither fail nor report.
  for (int b = 0; b < ct->bondCount; ++b) {
    const CtBond *bond = &ct->bonds[b];
    if (bond->simpleType == 0 || bond->attrCount > 1 || (bond->attrCount == 1 && bond->attrs[0].code != CtBondTypeTerm))
      return false;
  }
  // Chains are searched cheaply from their rarest atom, more cheaply than
  // the screen would cost; ring closures make the search walk far before it
  // fails, which the screen cuts short.
  bool rings = ct->ringLevel != 0;
  if (!rings || ct->ringCount == 0) return false;
  for (int a = 0; a < n; ++a) {
    const CtAtom *atom = &ct->atoms[a];
    DbSrch2AtomNeed need;
    memset(&need, 0, sizeof(need));
    need.element = atom->classValue.number;
    need.degree = atom->neighbourCount;
    need.ring = rings && (atom->presenceMask & CtAtomInRing) != 0;
    need.cover = atom->cover;
    need.atoms = 1ULL << a;
    for (int k = 0; k < atom->neighbourCount; ++k) {
      const CtNeighbour &entry = atom->neighbours[k];
      DbSrch2NeighbourKey key = {ct->atoms[entry.neighbour].classValue.number, entry.bond->simpleType,
                                 rings && (entry.bond->presenceMask & CtBondInRing) != 0};
      int found = 0;
      while (found < facts->keyCount &&
             (facts->keys[found].element != key.element || facts->keys[found].bondMask != key.bondMask ||
              facts->keys[found].ringBond != key.ringBond))
        ++found;
      if (found == facts->keyCount) {
        if (facts->keyCount == DB_SRCH2_SCREEN_KEYS) return false;
        facts->keys[facts->keyCount++] = key;
      }
      if (need.keyCounts[found] < 255) need.keyCounts[found]++;
      need.keysNeeded |= 1U << found;
    }
    int same = 0;
    while (same < facts->needCount && !sameNeeds(facts->needs[same], need, facts->keyCount)) ++same;
    if (same < facts->needCount) facts->needs[same].atoms |= need.atoms;
    else facts->needs[facts->needCount++] = need;
  }
  // The neighbour needs cost a look at every neighbour of every marked atom.
  // They pay where they say more than ring membership and degree: at a
  // branch (three neighbours of given kinds) or with neighbours of two
  // elements; a plain ring of one element gains less than they cost.
  for (int c = 0; c < facts->needCount; ++c) {
    int wanted = 0;
    for (int key = 0; key < facts->keyCount; ++key) wanted += facts->needs[c].keyCounts[key];
    if (wanted >= 3) facts->screenNeighbours = 1;
  }
  for (int key = 1; key < facts->keyCount; ++key)
    if (facts->keys[key].element != facts->keys[0].element) facts->screenNeighbours = 1;
  for (int key = 0; key < facts->keyCount; ++key) {
    const DbSrch2NeighbourKey &want = facts->keys[key];
    unsigned short bit = (unsigned short)(1U << key);
    facts->elementKeys[want.element] |= bit;
    for (unsigned int type = 0; type < 256; ++type)
      if (type == 0 || bondTypesMeet(type, want.bondMask)) facts->bondTypeKeys[type] |= bit;
    if (!want.ringBond) facts->chainKeys |= bit;
  }
  // In element order, so that an atom of the structure looks at its own
  // element's needs only.
  for (int c = 1; c < facts->needCount; ++c)
    for (int d = c; d > 0 && facts->needs[d - 1].element > facts->needs[d].element; --d) {
      DbSrch2AtomNeed t = facts->needs[d - 1];
      facts->needs[d - 1] = facts->needs[d];
      facts->needs[d] = t;
    }
  memset(facts->firstNeed, -1, sizeof(facts->firstNeed));
  for (int c = facts->needCount - 1; c >= 0; --c) facts->firstNeed[facts->needs[c].element] = (signed char)c;
  // Distinct pattern atoms have distinct images, and an image of an atom
  // with stronger needs meets the weaker ones too.
  for (int c = 0; c < facts->needCount; ++c) {
    DbSrch2AtomNeed &weak = facts->needs[c];
    for (int d = 0; d < facts->needCount; ++d)
      if (needsInclude(facts->needs[d], weak, facts->keyCount))
        weak.images += __builtin_popcountll(facts->needs[d].atoms);
  }
  return true;
}

// Adds one to the need for `what`; false when the kinds are full.
bool addCountNeed(DbSrch2CountNeed *needs, int *count, unsigned int what) {
  for (int i = 0; i < *count; ++i)
    if (needs[i].what == what) {
      needs[i].count++;
      return true;
    }
  if (*count == DB_SRCH2_COUNT_KINDS) return false;
  needs[(*count)++] = {what, 1};
  return true;
}

// The element and bond needs of a pattern of element and generic atoms
// without parallel bonds; false for any other pattern. Element atoms need
// structure atoms of their element (the level refuses any other element
// before it compares); bonds of a simple type other than Any need structure
// bonds that the level's simple-type test does not refuse.
bool countNeeds(const CtTable *ct, DbSrch2PatternFacts *facts) {
  for (int a = 0; a < ct->atomCount; ++a) {
    const CtAtom *atom = &ct->atoms[a];
    if (atom->atomClass == CtAtomGeneric) continue;
    if (atom->atomClass != CtAtomElement || atom->classValue.number < 0 || atom->classValue.number >= 128) return false;
    if (!addCountNeed(facts->elementNeeds, &facts->elementNeedCount, (unsigned int)atom->classValue.number))
      return false;
  }
  for (int b = 0; b < ct->bondCount; ++b) {
    const CtBond *bond = &ct->bonds[b];
    for (int c = 0; c < b; ++c) {
      const CtBond *other = &ct->bonds[c];
      if ((other->atom1 == bond->atom1 && other->atom2 == bond->atom2) ||
          (other->atom1 == bond->atom2 && other->atom2 == bond->atom1))
        return false;
    }
    unsigned int type = bond->simpleType;
    if (type == 0 || type == CtBondMaskAny) continue;
    if (!addCountNeed(facts->bondNeeds, &facts->bondNeedCount, type)) return false;
  }
  return true;
}

}  // namespace

int dbSrch2CountsMayHit(const DbSrch2PatternFacts *facts, const CtTable *structure) {
  // Atoms of other classes may stand for any element atom; bonds of no
  // simple type, or of a type of several bits, for any bond. Each pass ends
  // as soon as every need is met, so a structure that holds them costs a
  // look at its first few atoms and bonds.
  int have[DB_SRCH2_COUNT_KINDS] = {0};
  int unmet = facts->elementNeedCount, others = 0;
  const CtAtom *atoms = structure->atoms;
  for (int a = 0; a < structure->atomCount && unmet > 0; ++a) {
    const CtAtom &atom = atoms[a];
    if (atom.atomClass != CtAtomElement || (unsigned int)atom.classValue.number >= 128) {
      ++others;
      continue;
    }
    for (int i = 0; i < facts->elementNeedCount; ++i)
      if (facts->elementNeeds[i].what == (unsigned int)atom.classValue.number && ++have[i] == facts->elementNeeds[i].count)
        --unmet;
  }
  for (int i = 0; unmet > 0 && i < facts->elementNeedCount; ++i)
    if (have[i] + others < facts->elementNeeds[i].count) return 0;
  unmet = facts->bondNeedCount;
  int open = 0;
  for (int i = 0; i < DB_SRCH2_COUNT_KINDS; ++i) have[i] = 0;
  const CtBond *bonds = structure->bonds;
  for (int b = 0; b < structure->bondCount && unmet > 0; ++b) {
    unsigned int type = bonds[b].simpleType;
    if (type == CtBondMaskAny) continue;  // meets only a pattern bond of type Any
    if (type != CtBondMaskSingle && type != CtBondMaskDouble && type != CtBondMaskTriple &&
        type != CtBondMaskAromatic) {
      ++open;
      continue;
    }
    for (int i = 0; i < facts->bondNeedCount; ++i)
      if ((facts->bondNeeds[i].what & type) != 0 && ++have[i] == facts->bondNeeds[i].count) --unmet;
  }
  for (int i = 0; unmet > 0 && i < facts->bondNeedCount; ++i)
    if (have[i] + open < facts->bondNeeds[i].count) return 0;
  return 1;
}

int dbSrch2CountsAsHeavy(const CtAtom *atom) {
  switch (atom->atomClass) {
    case CtAtomElement: return atom->classValue.number != 1;
    case CtAtomGeneric: return atom->classValue.number == CtGenericHev || atom->neighbourCount > 1;
    case CtAtomMarkushRef: {
      const MarkushDef *def = dbSrch2AtomDef(atom);
      if (def == nullptr) return 0;
      if (def->markushClass == MarkushClassMacro || def->markushClass == MarkushClassSimpleChoice) return 1;
      if (def->markushClass != MarkushClassList) return 0;
      for (int i = 0; i < def->partCount; ++i) {
        const CtTable *part = def->parts[i];
        if (part != nullptr && part->atomCount == 1 && part->atoms[0].atomClass == CtAtomElement &&
            part->atoms[0].classValue.number == 1)
          return 0;
      }
      return 1;
    }
    default: return 0;
  }
}

int dbSrch2Expandable(const MarkushDef *def) {
  return def != nullptr && (def->markushClass == MarkushClassMacro || def->markushClass == MarkushClassSimpleChoice ||
                            def->markushClass == MarkushClassList);
}

int dbSrch2QuietPattern(const CtTable *patternCt) {
  for (int a = 0; a < patternCt->atomCount; ++a) {
    const CtAtom &atom = patternCt->atoms[a];
    if (atom.atomClass != CtAtomElement && atom.atomClass != CtAtomGeneric) return 0;
    for (int i = 0; i < atom.attrCount; ++i)
      if (atom.attrs[i].code == CtAtomIs || atom.attrs[i].code == CtAtomNot) return 0;
  }
  return 1;
}

void dbSrch2ComputePatternFacts(CtTable *ct, DbSrch2PatternFacts *facts) {
  memset(facts, 0, sizeof(*facts));
  facts->quiet = dbSrch2QuietPattern(ct);
  // A Markush atom's counts follow its definition, which may change between
  // searches: such patterns count at every search.
  for (int a = 0; a < ct->atomCount; ++a)
    if (ct->atoms[a].atomClass == CtAtomMarkushRef) return;
  facts->noMarkush = 1;
  for (int a = 0; a < ct->atomCount; ++a)
    if (dbSrch2CountsAsHeavy(&ct->atoms[a])) facts->requiredHeavy++;
  DbSrch2PatternFacts counts = *facts;
  if (countNeeds(ct, &counts)) {
    *facts = counts;
    facts->countScreen = facts->elementNeedCount > 0 || facts->bondNeedCount > 0;
  }
  DbSrch2PatternFacts needs = *facts;
  if (screenNeeds(ct, &needs)) {
    *facts = needs;
    facts->screened = 1;
  }
}

int dbSrch2ScreenStructure(const DbSrch2PatternFacts *facts, const CtTable *structure, unsigned long long *marks) {
  // Without perceived rings the ring needs are not known to hold: left out.
  bool rings = structure->ringLevel != 0;
  int needCount = facts->needCount;
  const DbSrch2AtomNeed *needs = facts->needs;
  const CtAtom *atoms = structure->atoms;
  int atomCount = structure->atomCount;
  // The needs' fields in local arrays: the compiler keeps them at hand
  // across the stores into marks.
  signed char firstNeed[128];
  memcpy(firstNeed, facts->firstNeed, sizeof(firstNeed));
  int element[DB_SRCH2_SCREEN_ATOMS + 1], degree[DB_SRCH2_SCREEN_ATOMS], images[DB_SRCH2_SCREEN_ATOMS];
  unsigned char ring[DB_SRCH2_SCREEN_ATOMS], cover[DB_SRCH2_SCREEN_ATOMS];
  unsigned long long bits[DB_SRCH2_SCREEN_ATOMS];
  for (int c = 0; c < needCount; ++c) {
    element[c] = needs[c].element;
    degree[c] = needs[c].degree;
    ring[c] = (unsigned char)(rings && needs[c].ring);
    cover[c] = (unsigned char)needs[c].cover;
    bits[c] = needs[c].atoms;
    images[c] = 0;
  }
  element[needCount] = -1;

  // First each atom's own needs, which cost no look at its neighbours.
  for (int a = 0; a < atomCount; ++a) {
    const CtAtom *atom = &atoms[a];
    unsigned long long mark = 0;
    unsigned int z = atom->atomClass == CtAtomElement ? (unsigned int)atom->classValue.number : 128;
    int c = z < 128 ? firstNeed[z] : -1;
    if (c >= 0) {
      bool inRing = (atom->presenceMask & CtAtomInRing) != 0;
      int atomCover = atom->cover, atomDegree = atom->neighbourCount;
      for (; element[c] == (int)z; ++c) {
        // The cover rule of the level: Y and N exclude each other, O goes with either.
        bool coverBars =
            (atomCover == CtCoverY && cover[c] == CtCoverN) || (atomCover == CtCoverN && cover[c] == CtCoverY);
        if (atomDegree >= degree[c] && (inRing || !ring[c]) && !coverBars) {
          mark |= bits[c];
          images[c]++;
        }
      }
    }
    marks[a] = mark;
  }
  for (int c = 0; c < needCount; ++c)
    if (images[c] < needs[c].images) return 0;

  if (!facts->screenNeighbours) return 1;
  // Then the neighbours of the atoms still marked. Without perceived rings
  // every bond may be a ring bond.
  unsigned short chainKeys = rings ? facts->chainKeys : (unsigned short)0xFFFF;
  for (int c = 0; c < needCount; ++c) images[c] = 0;
  for (int a = 0; a < atomCount; ++a) {
    unsigned long long own = marks[a];
    if (own == 0) continue;
    const CtAtom *atom = &atoms[a];
    int counts[DB_SRCH2_SCREEN_KEYS] = {0};
    for (int k = 0; k < atom->neighbourCount; ++k) {
      const CtNeighbour &entry = atom->neighbours[k];
      const CtAtom *other = &atoms[entry.neighbour];
      if (other->atomClass != CtAtomElement) continue;
      unsigned int z = (unsigned int)other->classValue.number;
      if (z >= 128) continue;
      const CtBond *bond = entry.bond;
      unsigned int met = facts->elementKeys[z] & facts->bondTypeKeys[bond->simpleType & 0xFF];
      if ((bond->presenceMask & CtBondInRing) == 0) met &= chainKeys;
      for (; met != 0; met &= met - 1) counts[__builtin_ctz(met)]++;
    }
    unsigned long long mark = 0;
    for (int c = 0; c < needCount; ++c) {
      if ((own & bits[c]) == 0) continue;
      const unsigned char *needed = needs[c].keyCounts;
      unsigned int keys = needs[c].keysNeeded;
      while (keys != 0 && counts[__builtin_ctz(keys)] >= needed[__builtin_ctz(keys)]) keys &= keys - 1;
      if (keys != 0) continue;
      mark |= bits[c];
      images[c]++;
    }
    marks[a] = mark;
  }
  for (int c = 0; c < needCount; ++c)
    if (images[c] < needs[c].images) return 0;
  return 1;
}
