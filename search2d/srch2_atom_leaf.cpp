// Leaf tests of a pattern atom's query expression: each entry of the pattern
// atom against the structure atom and its entries, chirality included.
//
#include "srch2_internal.h"

// Pattern side (side 0): index or -1; structure side (1): index, registered on
// first sight; -1 once the structure table is full.
static int dbSrch2RelGroupIndex(DbSrch2SearchState *tables, int group, int modifier, int side);

namespace {

// Value of a count leaf that stands for the pattern atom's own count (KPX "f").
const int kOwnCount = -9999;

// The class is tested first because the number has other meanings elsewhere: an R group with
// number 1 is not hydrogen.
bool isHydrogen(const CtAtom *atom) { return atom->atomClass == CtAtomElement && atom->classValue.number == 1; }

bool inRing(const CtAtom *atom) { return (atom->presenceMask & CtAtomInRing) != 0; }

// Counts only hydrogens that are atoms of the table. The table must be the one the atom's
// neighbour indices refer to.
int hydrogenNeighbours(const CtTable *ct, const CtAtom *atom) {
  int n = 0;
  for (int k = 0; k < atom->neighbourCount; ++k)
    if (isHydrogen(&ct->atoms[atom->neighbours[k].neighbour])) ++n;
  return n;
}

// Degree plus the valence-map entries that name the atom.
int attachmentDegree(CtTable *pattern, const CtAtom *atom) {
  int degree = atom->neighbourCount;
  // Without a table or a valence map the plain neighbour count stands, and the same holds when the
  // map cannot be fetched.
  if (pattern == nullptr || (pattern->ctAttrMask & CtCtValenceMap) == 0) return degree;
  int count = 0, *atoms = nullptr, *valences = nullptr;
  if (!DB_CT_GET_CT_ATTR(pattern, CtCtValenceMap, &count, &atoms, &valences)) return degree;
  // The map names atoms from 1, so index 4 is looked up as 5. The subtraction requires the atom to
  // be an element of this table's array. An atom with 2 neighbours and 1 map entry gets degree 3.
  int self = (int)(atom - pattern->atoms) + 1;
  for (int i = 0; i < count; ++i)
    if (atoms[i] == self) ++degree;
  return degree;
}

int ringBondCount(const CtAtom *atom) {
  int n = 0;
  for (int k = 0; k < atom->neighbourCount; ++k)
    if (atom->neighbours[k].bond->presenceMask & CtBondInRing) ++n;
  return n;
}

// Total bond order; false when a bond is "any" or has no type term.
bool totalBondOrder(const CtAtom *atom, double *total) {
  double sum = 0.0;
  for (int k = 0; k < atom->neighbourCount; ++k) {
    const CtBond *bond = atom->neighbours[k].bond;
    unsigned int mask = bond->simpleType;
    // An "any" bond has no definite order, so no sum can be given, and total is left unwritten.
    if (mask == CtBondMaskAny) return false;
    int type = DB_CT_TRANSLATE_SIMPLE_BOND(mask);
    if (type == CtBondNotSimple) {
      type = 0;
      // A bond without a simple type takes its type from the first type term with a nonzero value.
      for (int e = 0; e < bond->attrCount && type == 0; ++e)
        if (bond->attrs[e].code == CtBondTypeTerm) type = bond->attrs[e].value.i;
      if (type == 0 || type == CtBondAny) return false;
    }
    // Types other than single, double and triple count 1.5, so two of those and a single bond add
    // up to 4.0.
    sum += type == CtBondSingle ? 1.0 : type == CtBondDouble ? 2.0 : type == CtBondTriple ? 3.0 : 1.5;
  }
  *total = sum;
  return true;
}

// Returns 0 where no mass is known, which covers atoms that are not elements and numbers outside 1
// to 109. The table starts with element 1, hence z - 1.
int nominalMass(const CtAtom *atom) {
  if (atom->atomClass != CtAtomElement) return 0;
  int z = atom->classValue.number;
  if (z < 1 || z > 109) return 0;
  return DB_CT_UTL_GET_ELEMENT_ARRAY()[z - 1].massNumber;
}

// The 0 makes the unknown leaf fail, so the evaluation goes on with a defined value.
int unknownAtomAttr(void) {
  fprintf(stderr, "Unknown attribute type in dbSrch2AtomAttrCompare");
  UTL_ERROR_ADD_TRACE("dbSrch2AtomAttrCompare");
  return 0;
}

// Leaf entries decided without the structure atom's own list; -1 when the
// list must decide.
int leafWithoutList(const CtAtomAttr *entry, DbSrch2AtomCmpContext *c) {
  const CtAtom *S = c->structureAtom, *P = c->patternAtom;
  // For the count leaves, second.i is the comparison operator and value.i the number to compare
  // with.
  int value = entry->value.i, op = entry->second.i;
  switch (entry->code) {
    // With reaction mapping off the leaf holds for every atom; otherwise the entry list or the map
    // number decides.
    case CtAtomMustBeMapped: return c->ctrl->reactionMap == 0 ? 1 : -1;
    case CtAtomMustBeInRing:
      if (value != 0) return inRing(S);
      // A "not in ring" leaf also looks at the pattern atom: if that atom lies in a ring itself,
      // the leaf fails for every candidate.
      return !inRing(S) && !inRing(P);
    // A nonzero value asks for equal degrees, zero for different ones. With pattern degree 2 and a
    // structure atom of 3 neighbours, only the value 0 holds.
    case CtAtomF: return (S->neighbourCount == attachmentDegree(c->patternCt, P)) == (value != 0);
    case CtAtomIs:
    case CtAtomNot: {
      if (c->patternCt == nullptr || c->structure == nullptr) return 1;
      // The result has three outcomes: negative is an error and fails the leaf, positive is a
      // match, zero is none.
      int r = dbSrch2EvalQualAtom(c->structure, c->patternCt, c->structureAtom, c->patternAtom, entry->value.isNot, 1,
                                  c->ctrl);
      if (r < 0) {
        UTL_ERROR_ADD_TRACE("dbSrch2AtomAttrCompare");
        return 0;
      }
      // A generic structure atom fails both the "is" and the "not" form unless generic matching is
      // on, so this comes before the result is read either way.
      if (S->atomClass == CtAtomGeneric && c->ctrl->genericMatching == 0) return 0;
      return entry->code == CtAtomIs ? r > 0 : r == 0;
    }
    // The value -9999 is replaced by the pattern atom's own count: if that atom has 2 ring bonds,
    // the structure's count is compared with 2. The leaves below do the same with their own
    // counts.
    case CtAtomRbc: return DB_CT_UTL_COMPARE_INTS(ringBondCount(S), op, value == kOwnCount ? ringBondCount(P) : value);
    case CtAtomSrc: return DB_CT_UTL_COMPARE_INTS(S->smallestRing, op, value == kOwnCount ? P->smallestRing : value);
    case CtAtomTbo: {
      double s = 0.0, p = 0.0;
      // An atom whose bond order cannot be summed fails the leaf, whatever the operator.
      if (!totalBondOrder(S, &s)) return 0;
      if (value == kOwnCount) {
        if (!totalBondOrder(P, &p)) return 0;
      } else {
        p = value;
      }
      return DB_CT_UTL_COMPARE_DOUBLES(s, op, p);
    }
    case CtAtomTac:
      return DB_CT_UTL_COMPARE_INTS(S->neighbourCount, op,
                                    value == kOwnCount ? attachmentDegree(c->patternCt, P) : value);
    case CtAtomHac: {
      int n = 0;
      for (int k = 0; k < S->neighbourCount; ++k) {
        const CtAtom *nb = &c->structure->atoms[S->neighbours[k].neighbour];
        // Hydrogens, attachment points and element number 97 do not count as heavy neighbours.
        if (isHydrogen(nb) || nb->atomClass == CtAtomAttachment) continue;
        if (nb->atomClass == CtAtomElement && nb->classValue.number == 97) continue;
        ++n;
      }
      int want = value;
      // The own count starts from the degree with valence-map entries and takes off the hydrogens:
      // degree 4 with 1 hydrogen gives 3.
      if (value == kOwnCount) want = attachmentDegree(c->patternCt, P) - hydrogenNeighbours(c->patternCt, P);
      return DB_CT_UTL_COMPARE_INTS(n, op, want);
    }
    case CtAtomHc:
      return DB_CT_UTL_COMPARE_INTS(hydrogenNeighbours(c->structure, S), op,
                                    value == kOwnCount ? hydrogenNeighbours(c->patternCt, P) : value);
    case CtAtomNtc: {
      int n = 0;
      for (int k = 0; k < S->neighbourCount; ++k) {
        int b = S->neighbours[k].neighbour;
        const CtAtom *nb = &c->structure->atoms[b];
        // A neighbour counts once if it has at least one further neighbour that is neither this
        // atom nor hydrogen; the break prevents a second count. The second carbon of butane gets
        // 1, since only the third carbon leads on.
        for (int j = 0; j < nb->neighbourCount; ++j) {
          int far = nb->neighbours[j].neighbour;
          if (far != (int)(S - c->structure->atoms) && !isHydrogen(&c->structure->atoms[far])) {
            ++n;
            break;
          }
        }
      }
      return DB_CT_UTL_COMPARE_INTS(n, op, value);
    }
    default: return -1;
  }
}

// Pattern chirality entry against the final check's sample (N/I values).
int chiralityRule(const CtAtomAttr *p, DbSrch2AtomCmpContext *c) {
  const DbSrch2SrchCtrl *ctrl = c->ctrl;
  const DbSrch2StereoSample *sample = c->stereoSample;
  // No sample is given while atoms are being matched, so the presence of an entry is enough then.
  if (sample == nullptr) return 1;
  if (ctrl->stereoMode == 3 && ctrl->compareChirality == 0) return 1;
  int pv = p->value.i, pm = p->third.chiral.modifier, pg = p->third.chiral.group;
  int sv = sample->value, sm = sample->modifier, sg = sample->group;
  const int U = CtChiralityU;
  // A U pattern without a modifier accepts any stated value; with nothing stated it holds only
  // when compareChirality is 2.
  if (pm == 0 && pv == U) return sv != 0 ? 1 : ctrl->compareChirality == 2;
  if (sv == 0 && pv != 0) return 0;
  int mode = ctrl->stereoMode;
  // The strictest modes: modifiers must be equal, and U goes only with U.
  if (mode == 2 || mode == 3) {
    if (sm != pm) return 0;
    if (pv == U) return sv == U;
    if (sv == U) return 0;
  } else if (mode == 4) {
    // In mode 4 the pattern modifier decides how much is accepted. With modifier 2 a U pattern
    // takes any stated value, while with another modifier a structure modifier of 2 is refused.
    if (pm == 2) {
      if (pv == U) return 1;
    } else {
      if (sm == 2) return 0;
      if (pv == U) return !(pm == 1 && sv == U && sm == 0);
      if (pm == 0 && sm != 0) return 0;
    }
    // A structure value of U against a definite pattern value ends here, since there is no
    // configuration to compare below.
    if (sv == U) return (sm == 1 && pm != 0) || (sm != 1 && pm == 2);
  } else {
    // In the remaining modes modifier 2 must be on both sides or on neither; other differences
    // between modifiers are not refused at this point.
    if ((pm == 2) != (sm == 2)) return 0;
    if (pv == U) return !(sv == U && sm == 0);
    if (sv == U) return 0;
  }
  int inv = DB_CT_UTL_IS_CHIRAL_INVERTED(sample->refs);
  // An inverted neighbour order swaps the meaning of the values. Pattern 1 and structure 2 agree
  // when inv is 1, and disagree when it is 0.
  bool match = (inv == 0) == (pv == sv);
  DbSrch2SearchState *t = c->relGroups;
  // Without a pattern modifier or group tables the comparison is absolute, and any modifier on the
  // structure side fails it.
  if (pm == 0 || t == nullptr || t->patternRelGroupCount == 0) return sm != 0 ? 0 : match;
  // A mismatch is not yet a failure for a relative group: 1 records "same" and 2 "opposite", and
  // what matters is that all centres of a pair of groups give the same answer.
  int rel = match ? 1 : 2;
  int g1 = dbSrch2RelGroupIndex(t, pg, pm, 0);
  if (g1 < 0) return match;
  int g2 = dbSrch2RelGroupIndex(t, sg, sm, 1);
  // A structure group past the table's bound cannot be paired.
  if (g2 < 0) return 0;
  if (mode == 4) {
    if (t->pairingMatrix == nullptr || g2 >= DB_SRCH2_MAX_REL_GROUPS) return 0;
    // One row per pattern group and one column per structure group. The first centre of a pair
    // fills the empty cell and passes; a later one must give the same relation, so 1 followed by 2
    // fails.
    unsigned char &cell = t->pairingMatrix[(size_t)g1 * DB_SRCH2_MAX_REL_GROUPS + (size_t)g2];
    if (cell == 0) {
      cell = (unsigned char)rel;
      // In this mode partner counts the groups paired with this one. In the other modes it holds
      // the index of the one structure group.
      t->patternRelGroups[g1].partner++;
      t->structRelGroups[g2].partner++;
      return 1;
    }
    return cell == rel;
  }
  DbSrch2RelGroup &g = t->patternRelGroups[g1];
  // Outside mode 4 a pattern group is tied to the first structure group it meets; later centres
  // must lead to the same group with the same relation.
  if (g.relation == 0) {
    g.relation = rel;
    g.partner = g2;
    return 1;
  }
  return g.partner == g2 && g.relation == rel;
}

// The structure entry decides the leaf (1 or 0), or -1 when it does not.
int leafByEntry(const CtAtomAttr *p, const CtAtomAttr *s, DbSrch2AtomCmpContext *c) {
  const DbSrch2SrchCtrl *ctrl = c->ctrl;
  switch (p->code) {
    case CtAtomFractionalCharge:
      // The operator of a fractional charge is in third.i, that of a formal charge in second.i.
      return ctrl->compareCharges == 0 ? 1 : DB_CT_UTL_COMPARE_DOUBLES(s->value.d, p->third.i, p->value.d);
    case CtAtomFormalCharge:
      return ctrl->compareCharges == 0 ? 1 : DB_CT_UTL_COMPARE_INTS(s->value.i, p->second.i, p->value.i);
    case CtAtomSpin: return ctrl->compareCharges == 0 ? 1 : s->value.i == p->value.i;
    case CtAtomIsotope:
      if (ctrl->compareIsotopes == 0 || s->value.i == p->value.i) return 1;
      // Pattern isotope 0 also accepts a structure atom that states its element's nominal mass
      // explicitly.
      if (p->value.i == 0) return s->value.i == nominalMass(c->structureAtom);
      return 0;
    case CtAtomUserFlag:
      // An entry with another name says nothing about this one, so -1 sends the caller on to the
      // next entry with the same code.
      if (s->second.text == nullptr || p->second.text == nullptr ||
          UTL_STR_CMP_NOCASE(s->second.text, p->second.text) != 0)
        return -1;
      return s->value.i == p->value.i;
    case CtAtomUserValue:
      if (s->second.text == nullptr || p->second.text == nullptr ||
          UTL_STR_CMP_NOCASE(s->second.text, p->second.text) != 0)
        return -1;
      return s->value.text != nullptr && p->value.text != nullptr &&
             UTL_STR_CMP_NOCASE(s->value.text, p->value.text) == 0;
    case CtAtomChirality: return chiralityRule(p, c);
    case CtAtomMustBeMapped: return s->value.i == p->value.i;
    case CtAtomChiralCenter: return 1;
    default: return unknownAtomAttr();
  }
}

// A missing entry counts as the default value: charge, spin and user flag are taken as 0. A user
// value has no default and fails.
int leafWithoutEntry(const CtAtomAttr *p, DbSrch2AtomCmpContext *c) {
  const DbSrch2SrchCtrl *ctrl = c->ctrl;
  switch (p->code) {
    case CtAtomChirality:
      if (ctrl->compareChirality == 2 && p->value.i == CtChiralityU && p->third.chiral.modifier == 0) return 1;
      // With stereo comparison on, a centre without an entry fails unless unspecified stereo is
      // accepted. Mode 3 with compareChirality 0 is exempt.
      if (ctrl->stereoMode != 0 && ctrl->unspecifiedStereo == 0 &&
          !(ctrl->stereoMode == 3 && ctrl->compareChirality == 0))
        return 0;
      return 1;
    case CtAtomUserValue: return 0;
    case CtAtomUserFlag: return p->value.i == 0;
    case CtAtomFractionalCharge:
      return ctrl->compareCharges == 0 ? 1 : DB_CT_UTL_COMPARE_DOUBLES(0.0, p->third.i, p->value.d);
    case CtAtomFormalCharge: return ctrl->compareCharges == 0 ? 1 : DB_CT_UTL_COMPARE_INTS(0, p->second.i, p->value.i);
    case CtAtomSpin: return ctrl->compareCharges == 0 ? 1 : p->value.i == 0;
    case CtAtomIsotope:
      if (ctrl->compareIsotopes == 0 || p->value.i == 0) return 1;
      // A structure atom without an isotope entry is taken to have its nominal mass, so a pattern
      // that names exactly that mass still holds.
      return nominalMass(c->structureAtom) == p->value.i;
    // Without an entry the map number itself answers: the atom must be mapped for a nonzero value
    // and unmapped for zero.
    case CtAtomMustBeMapped: return (c->structureAtom->mapNumber != 0) == (p->value.i != 0);
    case CtAtomChiralCenter: return 1;
    default: return unknownAtomAttr();
  }
}

}  // namespace

static int dbSrch2RelGroupIndex(DbSrch2SearchState *t, int group, int modifier, int side) {
  if (side == 0) {
    for (int g = 0; g < t->patternRelGroupCount; ++g)
      if (t->patternRelGroups[g].modifier == modifier && t->patternRelGroups[g].group == group) return g;
    return -1;
  }
  // Without a table nothing can be registered, so the number is built from the key: modifier 2 in
  // group 3 gives 32. Such a number can exceed the table bound, which is why the pairing matrix
  // tests g2 again.
  if (t->structRelGroups == nullptr) return modifier + 10 * group;
  for (int g = 0; g < t->structRelGroupCount; ++g)
    if (t->structRelGroups[g].modifier == modifier && t->structRelGroups[g].group == group) return g;
  if (t->structRelGroupCount >= DB_SRCH2_MAX_REL_GROUPS) return -1;
  DbSrch2RelGroup &entry = t->structRelGroups[t->structRelGroupCount];
  entry.relation = 0;
  entry.modifier = modifier;
  entry.group = group;
  entry.partner = 0;
  // The old count is the new entry's index; it is returned before the count moves on.
  return t->structRelGroupCount++;
}

// Called back by the expression evaluator for each leaf it needs. Tests that need no entry come
// first, then the structure entries with the same code until one decides, and last the rule for a
// missing entry.
int dbSrch2AtomAttrCompare(int leaf, void *arg) {
  DbSrch2AtomCmpContext *c = (DbSrch2AtomCmpContext *)arg;
  const CtAtom *S = c->structureAtom, *P = c->patternAtom;
  // Leaves are numbered from 1, so leaf 1 is attrs[0]; a number outside the list fails.
  if (leaf < 1 || leaf > P->attrCount) return 0;
  if (dbSrch2ExprNotSimple(S->expression)) return 0;
  const CtAtomAttr *entry = &P->attrs[leaf - 1];
  int decided = leafWithoutList(entry, c);
  if (decided >= 0) return decided;
  int code = entry->code;
  for (int k = 0; k < S->attrCount; ++k) {
    if (S->attrs[k].code != code) continue;
    decided = leafByEntry(entry, &S->attrs[k], c);
    if (decided >= 0) return decided;
  }
  return leafWithoutEntry(entry, c);
}
