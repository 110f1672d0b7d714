// Atom and bond comparison of the 2D search: which atom classes stand for
// which, the expression check of a pattern atom and the atom and bond leaf
// tests that its query expression is evaluated with.
//
#include "srch2_internal.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Value of a count leaf that stands for the pattern atom's own count (KPX "f").
const int kOwnCount = -9999;

// The bond-test context of the running search (one search at a time).
DbSrch2BondCmpContext gBondContext;

bool isHydrogen(const CtAtom *atom) { return atom->atomClass == CtAtomElement && atom->classValue.number == 1; }

bool inRing(const CtAtom *atom) { return (atom->presenceMask & CtAtomInRing) != 0; }

bool exprNotSimple(const CtExprNode *expr) { return expr != NULL && !DB_CT_EXPR_IS_SIMPLE(expr); }

int hydrogenNeighbours(const CtTable *ct, const CtAtom *atom) {
  int n = 0;
  for (int k = 0; k < atom->neighbourCount; ++k)
    if (isHydrogen(&ct->atoms[atom->neighbours[k].neighbour])) ++n;
  return n;
}

// Degree plus the valence-map entries that name the atom.
int attachmentDegree(CtTable *pattern, const CtAtom *atom) {
  int degree = atom->neighbourCount;
  if (pattern == NULL || (pattern->ctAttrMask & CtCtValenceMap) == 0) return degree;
  int count = 0, *atoms = NULL, *valences = NULL;
  if (!DB_CT_GET_CT_ATTR(pattern, CtCtValenceMap, &count, &atoms, &valences)) return degree;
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
    if (mask == CtBondMaskAny) return false;
    int type = DB_CT_TRANSLATE_SIMPLE_BOND(mask);
    if (type == CtBondNotSimple) {
      type = 0;
      for (int e = 0; e < bond->attrCount && type == 0; ++e)
        if (bond->attrs[e].code == CtBondTypeTerm) type = bond->attrs[e].value.i;
      if (type == 0 || type == CtBondAny) return false;
    }
    sum += type == CtBondSingle ? 1.0 : type == CtBondDouble ? 2.0 : type == CtBondTriple ? 3.0 : 1.5;
  }
  *total = sum;
  return true;
}

int nominalMass(const CtAtom *atom) {
  if (atom->atomClass != CtAtomElement) return 0;
  int z = atom->classValue.number;
  if (z < 1 || z > 109) return 0;
  return DB_CT_UTL_GET_ELEMENT_ARRAY()[z - 1].massNumber;
}

int unknownAtomAttr(void) {
  fprintf(stderr, "Unknown attribute type in dbSrch2AtomAttrCompare");
  UTL_ERROR_ADD_TRACE("dbSrch2AtomAttrCompare");
  return 0;
}

// Leaf entries decided without the structure atom's own list; -1 when the
// list must decide.
int leafWithoutList(const CtAtomAttr *entry, DbSrch2AtomCmpContext *c) {
  const CtAtom *S = c->structureAtom, *P = c->patternAtom;
  int value = entry->value.i, op = entry->second.i;
  switch (entry->code) {
    case CtAtomMustBeMapped:
      return c->ctrl->reactionMap == 0 ? 1 : -1;
    case CtAtomMustBeInRing:
      if (value != 0) return inRing(S);
      return !inRing(S) && !inRing(P);
    case CtAtomF:
      return (S->neighbourCount == attachmentDegree(c->patternCt, P)) == (value != 0);
    case CtAtomIs:
    case CtAtomNot: {
      if (c->patternCt == NULL || c->structure == NULL) return 1;
      int r = dbSrch2EvalQualAtom(c->structure, c->patternCt, c->structureAtom, c->patternAtom, entry->value.isNot, 1,
                                  c->ctrl);
      if (r < 0) {
        UTL_ERROR_ADD_TRACE("dbSrch2AtomAttrCompare");
        return 0;
      }
      if (S->atomClass == CtAtomGeneric && c->ctrl->genericMatching == 0) return 0;
      return entry->code == CtAtomIs ? r > 0 : r == 0;
    }
    case CtAtomRbc:
      return DB_CT_UTL_COMPARE_INTS(ringBondCount(S), op, value == kOwnCount ? ringBondCount(P) : value);
    case CtAtomSrc:
      return DB_CT_UTL_COMPARE_INTS(S->smallestRing, op, value == kOwnCount ? P->smallestRing : value);
    case CtAtomTbo: {
      double s = 0.0, p = 0.0;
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
        if (isHydrogen(nb) || nb->atomClass == CtAtomAttachment) continue;
        if (nb->atomClass == CtAtomElement && nb->classValue.number == 97) continue;
        ++n;
      }
      int want = value;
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
    default:
      return -1;
  }
}

// Pattern chirality entry against the final check's sample (N/I values).
int chiralityRule(const CtAtomAttr *p, DbSrch2AtomCmpContext *c) {
  const DbSrch2SrchCtrl *ctrl = c->ctrl;
  const DbSrch2StereoSample *sample = c->stereoSample;
  if (sample == NULL) return 1;
  if (ctrl->stereoMode == 3 && ctrl->compareChirality == 0) return 1;
  int pv = p->value.i, pm = p->third.chiral.modifier, pg = p->third.chiral.group;
  int sv = sample->value, sm = sample->modifier, sg = sample->group;
  const int U = CtChiralityU;
  if (pm == 0 && pv == U) return sv != 0 ? 1 : ctrl->compareChirality == 2;
  if (sv == 0 && pv != 0) return 0;
  int mode = ctrl->stereoMode;
  if (mode == 2 || mode == 3) {
    if (sm != pm) return 0;
    if (pv == U) return sv == U;
    if (sv == U) return 0;
  } else if (mode == 4) {
    if (pm == 2) {
      if (pv == U) return 1;
    } else {
      if (sm == 2) return 0;
      if (pv == U) return !(pm == 1 && sv == U && sm == 0);
      if (pm == 0 && sm != 0) return 0;
    }
    if (sv == U) return (sm == 1 && pm != 0) || (sm != 1 && pm == 2);
  } else {
    if ((pm == 2) != (sm == 2)) return 0;
    if (pv == U) return !(sv == U && sm == 0);
    if (sv == U) return 0;
  }
  int inv = DB_CT_UTL_IS_CHIRAL_INVERTED(sample->refs);
  bool match = (inv == 0) == (pv == sv);
  DbSrch2SearchState *t = c->relGroups;
  if (pm == 0 || t == NULL || t->patternRelGroupCount == 0) return sm != 0 ? 0 : match;
  int rel = match ? 1 : 2;
  int g1 = dbSrch2RelGroupIndex(t, pg, pm, 0);
  if (g1 < 0) return match;
  int g2 = dbSrch2RelGroupIndex(t, sg, sm, 1);
  // A structure group past the table's bound cannot be paired.
  if (g2 < 0) return 0;
  if (mode == 4) {
    if (t->pairingMatrix == NULL || g2 >= DB_SRCH2_MAX_REL_GROUPS) return 0;
    unsigned char &cell = t->pairingMatrix[(size_t)g1 * DB_SRCH2_MAX_REL_GROUPS + (size_t)g2];
    if (cell == 0) {
      cell = (unsigned char)rel;
      t->patternRelGroups[g1].partner++;
      t->structRelGroups[g2].partner++;
      return 1;
    }
    return cell == rel;
  }
  DbSrch2RelGroup &g = t->patternRelGroups[g1];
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
      return ctrl->compareCharges == 0 ? 1 : DB_CT_UTL_COMPARE_DOUBLES(s->value.d, p->third.i, p->value.d);
    case CtAtomFormalCharge:
      return ctrl->compareCharges == 0 ? 1 : DB_CT_UTL_COMPARE_INTS(s->value.i, p->second.i, p->value.i);
    case CtAtomSpin:
      return ctrl->compareCharges == 0 ? 1 : s->value.i == p->value.i;
    case CtAtomIsotope:
      if (ctrl->compareIsotopes == 0 || s->value.i == p->value.i) return 1;
      if (p->value.i == 0) return s->value.i == nominalMass(c->structureAtom);
      return 0;
    case CtAtomUserFlag:
      if (s->second.text == NULL || p->second.text == NULL || UTL_STR_CMP_NOCASE(s->second.text, p->second.text) != 0)
        return -1;
      return s->value.i == p->value.i;
    case CtAtomUserValue:
      if (s->second.text == NULL || p->second.text == NULL || UTL_STR_CMP_NOCASE(s->second.text, p->second.text) != 0)
        return -1;
      return s->value.text != NULL && p->value.text != NULL && UTL_STR_CMP_NOCASE(s->value.text, p->value.text) == 0;
    case CtAtomChirality:
      return chiralityRule(p, c);
    case CtAtomMustBeMapped:
      return s->value.i == p->value.i;
    case CtAtomChiralCenter:
      return 1;
    default:
      return unknownAtomAttr();
  }
}

int leafWithoutEntry(const CtAtomAttr *p, DbSrch2AtomCmpContext *c) {
  const DbSrch2SrchCtrl *ctrl = c->ctrl;
  switch (p->code) {
    case CtAtomChirality:
      if (ctrl->compareChirality == 2 && p->value.i == CtChiralityU && p->third.chiral.modifier == 0) return 1;
      if (ctrl->stereoMode != 0 && ctrl->unspecifiedStereo == 0 && !(ctrl->stereoMode == 3 && ctrl->compareChirality == 0))
        return 0;
      return 1;
    case CtAtomUserValue:
      return 0;
    case CtAtomUserFlag:
      return p->value.i == 0;
    case CtAtomFractionalCharge:
      return ctrl->compareCharges == 0 ? 1 : DB_CT_UTL_COMPARE_DOUBLES(0.0, p->third.i, p->value.d);
    case CtAtomFormalCharge:
      return ctrl->compareCharges == 0 ? 1 : DB_CT_UTL_COMPARE_INTS(0, p->second.i, p->value.i);
    case CtAtomSpin:
      return ctrl->compareCharges == 0 ? 1 : p->value.i == 0;
    case CtAtomIsotope:
      if (ctrl->compareIsotopes == 0 || p->value.i == 0) return 1;
      return nominalMass(c->structureAtom) == p->value.i;
    case CtAtomMustBeMapped:
      return (c->structureAtom->mapNumber != 0) == (p->value.i != 0);
    case CtAtomChiralCenter:
      return 1;
    default:
      return unknownAtomAttr();
  }
}

}  // namespace

int dbSrch2RelGroupIndex(DbSrch2SearchState *t, int group, int modifier, int side) {
  if (side == 0) {
    for (int g = 0; g < t->patternRelGroupCount; ++g)
      if (t->patternRelGroups[g].modifier == modifier && t->patternRelGroups[g].group == group) return g;
    return -1;
  }
  if (t->structRelGroups == NULL) return modifier + 10 * group;
  for (int g = 0; g < t->structRelGroupCount; ++g)
    if (t->structRelGroups[g].modifier == modifier && t->structRelGroups[g].group == group) return g;
  if (t->structRelGroupCount >= DB_SRCH2_MAX_REL_GROUPS) return -1;
  DbSrch2RelGroup &entry = t->structRelGroups[t->structRelGroupCount];
  entry.relation = 0;
  entry.modifier = modifier;
  entry.group = group;
  entry.partner = 0;
  return t->structRelGroupCount++;
}

int dbSrch2AtomAttrCompare(int leaf, void *arg) {
  DbSrch2AtomCmpContext *c = (DbSrch2AtomCmpContext *)arg;
  const CtAtom *S = c->structureAtom, *P = c->patternAtom;
  if (leaf < 1 || leaf > P->attrCount) return 0;
  if (exprNotSimple(S->expression)) return 0;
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

namespace {

int stereoAbsent(const CtBondAttr *p, const DbSrch2SrchCtrl *ctrl) {
  if (ctrl->stereoMode == 0 || ctrl->unspecifiedStereo != 0) return 1;
  if (ctrl->stereoMode == 3 && ctrl->compareBondStereo == 0) return 1;
  return ctrl->compareBondStereo == 2 && p->value.i == CtBondStereoU;
}

}  // namespace

// Pattern stereo entry against the final check's sample of the structure bond.
static int bondStereoRule(const CtBondAttr *p, const CtBondAttr *s, const DbSrch2BondCmpContext *c) {
  const DbSrch2SrchCtrl *ctrl = c->ctrl;
  const DbSrch2BondStereoSample *sample = c->stereoSample;
  int pv = p->value.i, sv = sample->value;
  if (ctrl->stereoMode == 3 && ctrl->compareBondStereo == 0) return 1;
  if (sv == 0) return ctrl->compareBondStereo == 2 && pv == CtBondStereoU;
  if (pv == CtBondStereoU) return ctrl->stereoMode == 1 || sv == CtBondStereoU;
  if (pv == CtBondStereoUStar) return ctrl->stereoMode == 1 ? sv != CtBondStereoU : sv == CtBondStereoUStar;
  if (s->value.i == CtBondStereoU || s->value.i == CtBondStereoUStar) return 0;
  int inv = DB_CT_UTL_IS_STEREO_INVERTED(sample->refsA, sample->refsB);
  return (inv == 0) == (pv == sv);
}

int dbSrch2BondExprTest(int leaf, void *arg) {
  DbSrch2BondCmpContext *c = (DbSrch2BondCmpContext *)arg;
  const CtBond *S = c->structureBond, *P = c->patternBond;
  if (leaf < 1 || leaf > P->attrCount) return 0;
  if (exprNotSimple(S->expression)) return 0;
  const CtBondAttr *p = &P->attrs[leaf - 1];
  switch (p->code) {
    case CtBondReactionCenter:
      if (c->ctrl->reactionMap == 0) return 1;
      break;
    case CtBondMustBeInRing:
      return p->value.i == 0 ? (S->presenceMask & CtBondInRing) == 0 : (S->presenceMask & CtBondInRing) != 0;
    case CtBondTypeTerm:
      if (DB_CT_TRANSLATE_SIMPLE_BOND(S->simpleType) == p->value.i) return 1;
      break;
    default:
      break;
  }
  if (S->attrCount == 0) return p->code == CtBondStereo ? stereoAbsent(p, c->ctrl) : 0;
  for (int k = 0; k < S->attrCount; ++k) {
    const CtBondAttr *s = &S->attrs[k];
    if (s->code != p->code) continue;
    switch (p->code) {
      case CtBondReactionCenter:
      case CtBondTypeTerm:
        return s->value.i == p->value.i;
      case CtBondStereo:
        // During the search only presence counts.
        return c->stereoSample == NULL ? 1 : bondStereoRule(p, s, c);
      case CtBondUserType:
        return s->value.text != NULL && p->value.text != NULL && UTL_STR_CMP_NOCASE(s->value.text, p->value.text) == 0;
      case CtBondUserValue:
        if (s->second.text == NULL || p->second.text == NULL || UTL_STR_CMP_NOCASE(s->second.text, p->second.text) != 0)
          continue;
        return s->value.text != NULL && p->value.text != NULL && UTL_STR_CMP_NOCASE(s->value.text, p->value.text) == 0;
      case CtBondUserFlag:
        if (s->second.text == NULL || p->second.text == NULL || UTL_STR_CMP_NOCASE(s->second.text, p->second.text) != 0)
          continue;
        return s->value.i == p->value.i;
      default:
        fprintf(stderr, "Unknown attribute type in dbSrch2BondExprTest");
        UTL_ERROR_ADD_TRACE("dbSrch2BondExprTest");
        return 0;
    }
  }
  return p->code == CtBondStereo ? stereoAbsent(p, c->ctrl) : 0;
}

namespace {

bool reactionMapHolds(const CtAtom *S, const CtAtom *P, const DbSrch2SrchCtrl *ctrl) {
  if (ctrl->reactionMap == 1) return P->mapNumber == 0 || S->mapNumber != 0;
  if (ctrl->reactionMap == 2) return P->mapNumber == S->mapNumber;
  return true;
}

int evalAgainst(CtAtom *S, CtAtom *P, DbSrch2SrchCtrl *ctrl, CtTable *structure, CtTable *patternCt) {
  DbSrch2AtomCmpContext c = {S, P, ctrl, structure, patternCt, NULL, NULL};
  return DB_CT_EXPR_EVAL(P->expression, dbSrch2AtomAttrCompare, &c, NULL, NULL) != 0;
}

const CtAtom *firstPartAtom(const MarkushDef *def, int part) {
  const CtTable *ct = def->parts != NULL ? def->parts[part] : NULL;
  return ct != NULL && ct->atomCount > 0 ? &ct->atoms[0] : NULL;
}

bool isSimpleChoice(const MarkushDef *def) { return def != NULL && def->markushClass == MarkushClassSimpleChoice; }

// Same class value: class and number, or the name of a Markush reference.
bool sameClassValue(const CtAtom *a, const CtAtom *b) {
  if (a->atomClass != b->atomClass) return false;
  if (a->atomClass == CtAtomMarkushRef)
    return a->classValue.name != NULL && b->classValue.name != NULL && strcmp(a->classValue.name, b->classValue.name) == 0;
  return a->classValue.number == b->classValue.number;
}

bool sameNames(const CtAtom *a, const CtAtom *b) {
  return a->classValue.name != NULL && b->classValue.name != NULL && strcmp(a->classValue.name, b->classValue.name) == 0;
}

int markushNotDefined(const CtAtom *atom) {
  // The name is the caller's text: no fixed-size buffer.
  std::string message = "Markush reference ";
  message += atom->classValue.name != NULL ? atom->classValue.name : "";
  message += " not defined.";
  UTL_ERROR_SET("DB_SRCH2", "SEARCH", "ERROR", "MARKUSH_NOT_DEFINED", "dbSrch2AtomCompare");
  UTL_ERROR_SET_MESSAGE(message.c_str());
  UTL_ERROR_ADD_TRACE("dbSrch2AtomCompare");
  return 0;
}


void freeGroupAtom(CtAtom *group) {
  if (group == NULL) return;
  for (int k = 0; k < group->neighbourCount; ++k) DB_CT_DELETE_BONDS(1, group->neighbours[k].bond);
  group->neighbourCount = 0;
  DB_CT_DELETE_ATOMS(1, group);
}

// A boundary bond of the group: a free-standing copy of structure bond
// `entry` of atom a, leading to the outside atom.
int addBoundaryBond(CtAtom *group, const CtNeighbour &entry, int position) {
  if (group->neighbourCount == group->neighbourCapacity) {
    int capacity = group->neighbourCapacity == 0 ? 4 : group->neighbourCapacity * 2;
    if (capacity > 0xFFFF) return 0;
    CtNeighbour *grown = (CtNeighbour *)SRCH2_REALLOC(group->neighbours, sizeof(CtNeighbour) * (size_t)capacity);
    if (grown == NULL) return 0;
    group->neighbours = grown;
    group->neighbourCapacity = (unsigned short)capacity;
  }
  CtBond *bond = DB_CT_UTL_ALLOC_FLOATING_BOND();
  if (bond == NULL) return 0;
  bond->atom1 = bond->atom2 = -1;
  bond->simpleType = entry.bond->simpleType;
  bond->presenceMask = entry.bond->presenceMask & CtBondInRing;
  if (entry.bond->attrCount > 0 && !DB_CT_UTL_COPY_BONDP_ATTRS(entry.bond, bond)) {
    DB_CT_DELETE_BONDS(1, bond);
    return 0;
  }
  bond->presenceMask |= entry.bond->presenceMask & CtBondInRing;
  CtNeighbour &n = group->neighbours[group->neighbourCount++];
  n.bond = bond;
  n.neighbour = entry.neighbour;
  n.order = position;
  return 1;
}

int rxBondsAtom(int a, CtTable *structure, const DbSrch2SearchState *state, std::vector<char> &visited,
                std::vector<int> &list, CtAtom *group) {
  const CtAtom *atom = &structure->atoms[a];
  for (int k = atom->neighbourCount - 1; k >= 0; --k) {
    int b = atom->neighbours[k].neighbour;
    const CtAtom *nb = &structure->atoms[b];
    if (nb->atomClass == CtAtomLonePair) continue;
    if (state->mapping.used[b] || nb->extendedConnectivity != 0) {
      if (!addBoundaryBond(group, atom->neighbours[k], k)) {
        UTL_ERROR_ADD_TRACE("dbSrch2RXBondsAtom");
        return 0;
      }
      continue;
    }
    if (visited[b]) continue;
    visited[b] = 1;
    list.push_back(b);
    if (!rxBondsAtom(b, structure, state, visited, list, group)) return 0;
  }
  return 1;
}

// The group atom of the fragment behind start, with its ascending atom list.
CtAtom *rxBonds(int start, CtTable *structure, const DbSrch2SearchState *state, int *count, int **atoms) {
  *count = 0;
  *atoms = NULL;
  CtAtom *group = DB_CT_UTL_ALLOC_FLOATING_ATOM();
  if (group == NULL) {
    UTL_ERROR_ADD_TRACE("dbSrch2RXBonds");
    return NULL;
  }
  std::vector<char> visited((size_t)structure->atomCount, 0);
  std::vector<int> list;
  visited[start] = 1;
  list.push_back(start);
  if (!rxBondsAtom(start, structure, state, visited, list, group)) {
    freeGroupAtom(group);
    UTL_ERROR_ADD_TRACE("dbSrch2RXBonds");
    return NULL;
  }
  std::sort(list.begin(), list.end());
  int *out = (int *)SRCH2_ALLOC(sizeof(int) * list.size());
  if (out == NULL) {
    freeGroupAtom(group);
    UTL_ERROR_ADD_TRACE("dbSrch2RXBonds");
    return NULL;
  }
  std::copy(list.begin(), list.end(), out);
  *count = (int)list.size();
  *atoms = out;
  return group;
}

bool isGroupClass(unsigned int c) { return c == CtAtomRGroup || c == CtAtomXGroup || c == CtAtomRxGroup; }

// P absorbs the fragment behind structure atom s.
int groupAtomCompare(int s, int p, CtTable *structure, CtTable *patternCt, DbSrch2SrchCtrl *ctrl,
                     DbSrch2SearchState *state) {
  CtAtom *P = &patternCt->atoms[p];
  if (state == NULL || state->mapping.used == NULL) return 0;
  int count = 0, *atoms = NULL;
  CtAtom *group = rxBonds(s, structure, state, &count, &atoms);
  if (group == NULL) {
    UTL_ERROR_ADD_TRACE("dbSrch2AtomCompare");
    return 0;
  }
  int answer = 1;
  if (P->atomClass == CtAtomRGroup) {
    if (group->neighbourCount > 1) answer = 0;
  } else {
    for (int k = 0; k < P->neighbourCount && answer; ++k) {
      int q = P->neighbours[k].neighbour;
      int mappedCount = 0;
      const int *mapped = dbSrch2PatomMapsTo(q, patternCt, &state->mapping, &mappedCount);
      if (mapped == NULL) {
        UTL_ERROR_ADD_TRACE("dbSrch2AtomCompare");
        answer = 0;
        break;
      }
      bool served = false;
      for (int b = 0; b < group->neighbourCount && !served; ++b) {
        const CtNeighbour &n = group->neighbours[b];
        if (!std::count(mapped, mapped + mappedCount, n.neighbour)) continue;
        if (dbSrch2BondCompare(n.bond, P->neighbours[k].bond, ctrl)) {
          served = true;
        } else if (UTL_ERROR_IS_SET()) {
          UTL_ERROR_ADD_TRACE("dbSrch2AtomCompare");
          freeGroupAtom(group);
          SRCH2_FREE(atoms);
          return 0;
        }
      }
      if (!served) answer = 0;
    }
  }
  if (answer && !dbSrch2EvalGroupQualifiers(group, P, count, atoms, ctrl, structure, patternCt)) answer = 0;
  if (answer && P->atomClass == CtAtomRxGroup) {
    DbSrch2RxTrack *track = dbSrch2FindRxTracking(state, p);
    if (track != NULL) {
      dbSrch2IndexFreeRxTracking(track);
    } else {
      DbSrch2RxTrack **grown =
          (DbSrch2RxTrack **)SRCH2_REALLOC(state->rxTracks, sizeof(DbSrch2RxTrack *) * (size_t)(state->rxTrackCount + 1));
      track = grown != NULL ? (DbSrch2RxTrack *)SRCH2_CALLOC(1, sizeof(DbSrch2RxTrack)) : NULL;
      if (grown != NULL) state->rxTracks = grown;
      if (track == NULL) {
        freeGroupAtom(group);
        SRCH2_FREE(atoms);
        UTL_ERROR_ADD_TRACE("dbSrch2AtomCompare");
        return 0;
      }
      state->rxTracks[state->rxTrackCount++] = track;
    }
    track->patternAtom = p;
    track->structureAtom = s;
    track->atomCount = count;
    track->atoms = atoms;
    track->groupAtom = group;
    return 1;
  }
  freeGroupAtom(group);
  SRCH2_FREE(atoms);
  return answer;
}

// Markush pattern atom P reaching the class step (definition D).
// Part sub-searches at candidate s; the matching parts' hit sets go out.
int markushParts(int s, int p, CtTable *structure, CtTable *patternCt, int slot, DbSrch2SrchCtrl *ctrl,
                 DbSrch2SearchState *state, DbSrch2Hits ***partHits, int *partCount) {
  CtAtom *P = &patternCt->atoms[p];
  MarkushDef *D = dbSrch2AtomDef(P);
  if (partHits == NULL || partCount == NULL || state == NULL || state->mapping.used == NULL || D->partCount <= 0)
    return 0;
  DbSrch2Hits **hits = (DbSrch2Hits **)SRCH2_CALLOC((size_t)D->partCount, sizeof(DbSrch2Hits *));
  if (hits == NULL) {
    UTL_ERROR_ADD_TRACE("dbSrch2AtomCompare");
    return 0;
  }
  DbSrch2MarkushSearch ms;
  memset(&ms, 0, sizeof ms);
  ms.def = D;
  ms.parts = D->parts;
  ms.structure = structure;
  ms.ctrl = *ctrl;
  ms.ctrl.hitMode = 0;
  ms.ctrl.maxHits = 0;
  ms.ctrl.startAtom = s + 1;
  ms.ctrl.rootAtom = 0;
  ms.ctrl.hitCallback = NULL;
  ms.ctrl.callbackData = NULL;
  ms.ctrl.dupGroupCount = ms.ctrl.dupGroupCapacity = 0;
  ms.ctrl.dupGroups = NULL;
  ms.used = state->mapping.used;
  ms.partHits = hits;
  ms.slot = slot;
  ms.markushAtom = P;
  ms.state = state;
  DbSrch2DefData *data = dbSrch2DefData(D, 0);
  if (data != NULL) {
    ms.partTrees = data->partTrees;
    ms.partTreeCount = data->partTreeCount;
  }
  int *list = NULL, count = 0;
  int n = dbSrch2EvaluateMarkush(&ms, &list, &count);
  SRCH2_FREE(list);
  if (n == 0) {
    for (int i = 0; i < D->partCount; ++i) DB_SRCH2_FREE_HITS(hits[i]);
    SRCH2_FREE(hits);
    if (UTL_ERROR_IS_SET()) UTL_ERROR_ADD_TRACE("dbSrch2AtomCompare");
    return 0;
  }
  *partHits = hits;
  *partCount = D->partCount;
  if (!D->actsAsSingleAtom) return 1;
  if (dbSrch2AtomExprCheck(&structure->atoms[s], P, ctrl, structure, patternCt)) return 1;
  for (int i = 0; i < D->partCount; ++i) DB_SRCH2_FREE_HITS(hits[i]);
  SRCH2_FREE(hits);
  *partHits = NULL;
  *partCount = 0;
  return 0;
}

int markushPatternAtom(int s, int p, CtTable *structure, CtTable *patternCt, int slot, DbSrch2SrchCtrl *ctrl,
                       DbSrch2SearchState *state, int *choiceIndex, DbSrch2Hits ***partHits, int *partCount) {
  CtAtom *S = &structure->atoms[s], *P = &patternCt->atoms[p];
  MarkushDef *D = dbSrch2AtomDef(P);
  if (D == NULL || D->markushClass == MarkushClassUndetermined) return markushNotDefined(P);
  switch (D->markushClass) {
    case MarkushClassMacro:
    case MarkushClassList: {
      const CtAtom *A = firstPartAtom(D, 0);
      if (D->markushClass == MarkushClassMacro && D->partCount >= 1 && D->parts[0] != NULL &&
          D->parts[0]->atomCount == 1 && S->atomClass == CtAtomElement) {
        CtAtom *a = (CtAtom *)A;
        if (A->atomClass == CtAtomGeneric) {
          if (A->classValue.number == CtGenericHev && S->classValue.number == 1) return 0;
          if (a->expression != NULL && !evalAgainst(S, a, ctrl, structure, D->parts[0])) return 0;
          return dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt);
        }
        if (A->atomClass == CtAtomElement && A->classValue.number == S->classValue.number) {
          if (a->expression != NULL && !evalAgainst(S, a, ctrl, structure, D->parts[0])) return 0;
          return dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt);
        }
      }
      return markushParts(s, p, structure, patternCt, slot, ctrl, state, partHits, partCount);
    }
    case MarkushClassSimpleChoice: {
      if (S->atomClass != CtAtomMarkushRef) {
        for (int i = 0; i < D->partCount; ++i) {
          const CtAtom *A = firstPartAtom(D, i);
          if (A == NULL || !sameClassValue(A, S) || !dbSrch2PartAllowed(D, i)) continue;
          if (P->expression != NULL && !dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt)) continue;
          *choiceIndex = i;
          return 1;
        }
        return 0;
      }
      MarkushDef *SD = dbSrch2AtomDef(S);
      if (SD == NULL) return markushNotDefined(S);
      if (!isSimpleChoice(SD)) return 0;
      for (int i = 0; i < D->partCount; ++i) {
        const CtAtom *A = firstPartAtom(D, i);
        for (int j = 0; A != NULL && j < SD->partCount; ++j) {
          const CtAtom *B = firstPartAtom(SD, j);
          if (B != NULL && sameClassValue(A, B))
            return P->expression != NULL ? dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt) : 1;
        }
      }
      return 0;
    }
    default:
      return groupAtomCompare(s, p, structure, patternCt, ctrl, state);
  }
}

// By the pattern atom's class (step 6 of the comparison).
int byPatternClass(int s, int p, CtTable *structure, CtTable *patternCt, int slot, DbSrch2SrchCtrl *ctrl,
                   DbSrch2SearchState *state, int *choiceIndex, DbSrch2Hits ***partHits, int *partCount) {
  CtAtom *S = &structure->atoms[s], *P = &patternCt->atoms[p];
  MarkushDef *SD = dbSrch2AtomDef(S);
  switch (P->atomClass) {
    case CtAtomElement:
      if (S->atomClass == CtAtomMarkushRef && isSimpleChoice(SD)) {
        for (int i = 0; i < SD->partCount; ++i) {
          const CtAtom *A = firstPartAtom(SD, i);
          if (A != NULL && A->atomClass == CtAtomElement && A->classValue.number == P->classValue.number)
            return dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt);
        }
      }
      return 0;
    case CtAtomRGroup:
    case CtAtomXGroup:
    case CtAtomRxGroup:
      return groupAtomCompare(s, p, structure, patternCt, ctrl, state);
    case CtAtomMarkushRef:
      return markushPatternAtom(s, p, structure, patternCt, slot, ctrl, state, choiceIndex, partHits, partCount);
    case CtAtomGeneric:
      if (P->classValue.number == CtGenericAny) {
        if (S->atomClass == CtAtomElement || S->atomClass == CtAtomAttachment ||
            (S->atomClass == CtAtomMarkushRef && isSimpleChoice(SD)))
          return dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt);
        return 0;
      }
      if (S->atomClass == CtAtomElement)
        return S->classValue.number >= 2 ? dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt) : 0;
      if (S->atomClass == CtAtomMarkushRef) {
        if (!isSimpleChoice(SD)) return 0;
        for (int i = 0; i < SD->partCount; ++i) {
          const CtAtom *A = firstPartAtom(SD, i);
          if (A != NULL && (A->atomClass != CtAtomElement || A->classValue.number > 1))
            return dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt);
        }
        return 0;
      }
      if (S->atomClass == CtAtomAttachment) return dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt);
      return 0;
    case CtAtomLonePair:
      return S->atomClass == CtAtomLonePair ? dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt) : 0;
    case CtAtomAttachment:
      return 0;
    case CtAtomExtendedValence:
      return S->atomClass == CtAtomExtendedValence ? dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt) : 0;
    default: {
      char message[64];
      snprintf(message, sizeof message, "ERROR: Atom class %d is unknown.\n", (int)P->atomClass);
      UTL_ERROR_SET("DB_SRCH2", "SEARCH", "ERROR", "INVALID_ATOM_CLASS", "dbSrch2AtomCompare");
      UTL_ERROR_SET_MESSAGE(message);
      UTL_ERROR_ADD_TRACE("dbSrch2AtomCompare");
      return 0;
    }
  }
}

}  // namespace

int dbSrch2AtomExprCheck(CtAtom *S, CtAtom *P, DbSrch2SrchCtrl *ctrl, CtTable *structure, CtTable *patternCt) {
  if (!reactionMapHolds(S, P, ctrl)) return 0;
  if (P->expression == NULL) return 1;
  if (P->presenceMask & CtAtomChirality) {
    int nAnd = 0, nOr = 0, nNot = 0;
    DB_CT_EXPR_COUNT(P->expression, &nAnd, &nOr, &nNot);
    if (nNot > 0) return 1;
  }
  switch (S->atomClass) {
    case CtAtomElement:
    case CtAtomGeneric:
    case CtAtomLonePair:
    case CtAtomAttachment:
    case CtAtomExtendedValence:
      return evalAgainst(S, P, ctrl, structure, patternCt);
    case CtAtomMarkushRef: {
      MarkushDef *D = dbSrch2AtomDef(S);
      if (D == NULL) return 0;
      bool byParts = (isSimpleChoice(D) && D->partCount >= 1) ||
                     (D->partCount == 1 && D->parts[0] != NULL && D->parts[0]->atomCount == 1);
      if (!byParts) return isSimpleChoice(D) ? 0 : evalAgainst(S, P, ctrl, structure, patternCt);
      for (int i = 0; i < D->partCount; ++i) {
        const CtAtom *A = firstPartAtom(D, i);
        if (A == NULL) continue;
        bool fits = (P->atomClass == CtAtomElement && A->atomClass == CtAtomElement &&
                     A->classValue.number == P->classValue.number) ||
                    (P->atomClass == CtAtomGeneric && P->classValue.number == CtGenericAny) ||
                    (P->atomClass == CtAtomGeneric && P->classValue.number == CtGenericHev &&
                     A->classValue.number >= 2);
        if (!fits) continue;
        CtAtom copy = *A;
        copy.extendedConnectivity = S->extendedConnectivity;
        copy.cover = S->cover;
        copy.nonCovering = S->nonCovering;
        if (evalAgainst(&copy, P, ctrl, D->parts[i], patternCt)) return 1;
      }
      return 0;
    }
    default:
      return 0;
  }
}

int dbSrch2AtomCompare(int s, int p, CtTable *structure, CtTable *patternCt, int slot, DbSrch2SrchCtrl *ctrl,
                       DbSrch2SearchState *state, DbSrch2Hits ***partHits, int *partCount, int *choiceIndex) {
  if (partHits != NULL) *partHits = NULL;
  if (partCount != NULL) *partCount = 0;
  CtAtom *S = &structure->atoms[s];
  CtAtom *P = &patternCt->atoms[p];
  if (!reactionMapHolds(S, P, ctrl)) return 0;
  int sc = (int)S->atomClass, pc = (int)P->atomClass;
  if (pc == CtAtomMarkushRef) {
    MarkushDef *D = dbSrch2AtomDef(P);
    if (D == NULL) return sc == CtAtomMarkushRef && dbSrch2AtomDef(S) == NULL;
    if (ctrl->markushByName == 1 || D->markushClass == MarkushClassOpaque) {
      if (sc != CtAtomMarkushRef) return 0;
      if (sameNames(S, P)) return dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt);
    }
    if (D->markushClass != MarkushClassUndetermined) {
      if (D->actsAsSingleAtom && S->neighbourCount < P->neighbourCount) return 0;
      if (D->searchBuffer != NULL && ctrl->namedGroups != 0) {
        DbSrch2DefData *data = dbSrch2DefData(D, 0);
        const int *flags = (const int *)D->searchBuffer;
        bool flagged = data != NULL && s < data->namedGroupAtomCount && flags[s] != 0;
        return flagged ? dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt) : 0;
      }
    }
  } else if (pc == CtAtomElement || pc == CtAtomGeneric) {
    if (S->neighbourCount < P->neighbourCount) return 0;
  }
  switch (sc) {
    case CtAtomElement:
      if (pc == CtAtomElement)
        return S->classValue.number == P->classValue.number ? dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt)
                                                            : 0;
      break;
    case CtAtomRGroup:
    case CtAtomXGroup:
    case CtAtomRxGroup:
      if (pc == CtAtomRGroup || pc == CtAtomXGroup || pc == CtAtomRxGroup) {
        if (sc != pc) return 0;
        return ctrl->exclusiveGroupAtoms == 0 || S->classValue.number == P->classValue.number;
      }
      return pc == CtAtomGeneric ? ctrl->genericMatching != 0 : 0;
    case CtAtomMarkushRef: {
      MarkushDef *SD = dbSrch2AtomDef(S);
      if (ctrl->markushExpansion != 0 || (SD != NULL && !isSimpleChoice(SD))) {
        if (pc == CtAtomMarkushRef) return (SD != NULL && SD == dbSrch2AtomDef(P)) || sameNames(S, P);
        return pc == CtAtomGeneric ? ctrl->genericMatching != 0 : 0;
      }
      break;
    }
    case CtAtomGeneric:
      if (pc != CtAtomGeneric) return 0;
      if (ctrl->genericMatching != 0) return 1;
      if (P->classValue.number == CtGenericHev && S->classValue.number != CtGenericHev) return 0;
      return dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt);
    case CtAtomLonePair:
    case CtAtomExtendedValence:
      if (pc == CtAtomGeneric && P->classValue.number == CtGenericAny) return ctrl->genericMatching != 0;
      break;
    case CtAtomAttachment:
      if (pc == CtAtomAttachment) {
        if (P->classValue.number == 0 || P->classValue.number == S->classValue.number)
          return dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt);
        break;
      }
      if (pc == CtAtomRGroup || pc == CtAtomXGroup || pc == CtAtomRxGroup || pc == CtAtomGeneric) break;
      return 0;
    default:
      break;
  }
  return byPatternClass(s, p, structure, patternCt, slot, ctrl, state, choiceIndex, partHits, partCount);
}

int dbSrch2BondCompare(CtBond *structureBond, CtBond *patternBond, DbSrch2SrchCtrl *ctrl) {
  int quick = dbSrch2BondQuick(structureBond, patternBond);
  if (quick >= 0) return quick;
  if (patternBond->attrCount == 0) return 1;
  if (patternBond->presenceMask & CtBondStereo) {
    int nAnd = 0, nOr = 0, nNot = 0;
    DB_CT_EXPR_COUNT(patternBond->expression, &nAnd, &nOr, &nNot);
    if (nNot > 0) return 1;
  }
  gBondContext.structureBond = structureBond;
  gBondContext.patternBond = patternBond;
  gBondContext.stereoSample = NULL;
  gBondContext.ctrl = ctrl;
  if (patternBond->expression == NULL) return dbSrch2BondExprTest(1, &gBondContext);
  return DB_CT_EXPR_EVAL(patternBond->expression, dbSrch2BondExprTest, &gBondContext, NULL, NULL) != 0;
}

int dbSrch2PartAllowed(MarkushDef *def, int part) {
  DbSrch2DefData *data = dbSrch2DefData(def, 0);
  if (data == NULL || data->rangeTable == NULL || part < 0 || part >= data->rangeCount) return 1;
  const DbSrch2RangeEntry &entry = data->rangeTable[part];
  if (entry.condition == NULL) return 1;
  int n = entry.occurrences;
  bool any = false;
  for (const CtOccursNode *node = entry.condition; node != NULL; node = node->next) {
    if (node->kind == CtOccursValueList) {
      const CtOccursValues *values = (const CtOccursValues *)node->payload;
      for (int i = 0; values != NULL && i < values->count; ++i)
        if (values->values[i] > n) return 1;
    } else if (node->kind == CtOccursBounds) {
      const CtOccursBoundsRec *bounds = (const CtOccursBoundsRec *)node->payload;
      if (bounds != NULL && bounds->high > n) return 1;
    } else if (node->kind == 4) {
      any = true;
    }
  }
  return any;
}

int dbSrch2ReactionMapHolds(const CtAtom *s, const CtAtom *p, const DbSrch2SrchCtrl *ctrl) {
  return reactionMapHolds(s, p, ctrl);
}

const int *dbSrch2PatomMapsTo(int p, CtTable *patternCt, DbSrch2Mapping *mapping, int *count) {
  *count = 0;
  if (p < 0 || p >= patternCt->atomCount || mapping->atomMaps[p].count == 0) {
    fprintf(stderr, "ERROR: Atom index %d out of bounds in dbSrch2PatomMapsTo\n", p);
    UTL_ERROR_ADD_TRACE("dbSrch2PatomMapsTo");
    return NULL;
  }
  *count = patternCt->atoms[p].atomClass == CtAtomRGroup ? 1 : mapping->atomMaps[p].count;
  return mapping->atomMaps[p].atoms;
}

int dbSrch2EvalGroupQualifiers(CtAtom *group, CtAtom *P, int count, int *atoms, DbSrch2SrchCtrl *ctrl,
                               CtTable *structure, CtTable *patternCt) {
  if (P->expression == NULL) return 1;
  if (!isGroupClass(P->atomClass)) return 0;
  DbSrch2GroupContext c = {P, group, count, atoms, ctrl, structure, patternCt};
  return DB_CT_EXPR_EVAL(P->expression, dbSrch2EvalAtomQualifier, &c, NULL, NULL) != 0;
}

DbSrch2RxTrack *dbSrch2FindRxTracking(DbSrch2SearchState *state, int p) {
  for (int i = 0; i < state->rxTrackCount; ++i)
    if (state->rxTracks[i] != NULL && state->rxTracks[i]->patternAtom == p) return state->rxTracks[i];
  return NULL;
}

int dbSrch2IndexFreeRxTracking(DbSrch2RxTrack *track) {
  freeGroupAtom(track->groupAtom);
  track->groupAtom = NULL;
  SRCH2_FREE(track->atoms);
  track->atoms = NULL;
  track->atomCount = 0;
  return 1;
}
