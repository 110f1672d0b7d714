// Bond comparison of the 2D search: the simple-type tests and the leaf tests
// of a pattern bond's query expression, bond stereo included.
//
#include "srch2_internal.h"

#include <stdint.h>

namespace {

// The bond-test context of the running search (one search at a time).
DbSrch2BondCmpContext gBondContext;

int stereoAbsent(const CtBondAttr *p, const DbSrch2SrchCtrl *ctrl) {
  if (ctrl->stereoMode == 0 || ctrl->unspecifiedStereo != 0) return 1;
  if (ctrl->stereoMode == 3 && ctrl->compareBondStereo == 0) return 1;
  return ctrl->compareBondStereo == 2 && p->value.i == CtBondStereoU;
}

// A type or ring leaf of pattern bond P against structure bond S (notSimple:
// S's expression holds OR or NOT, which no leaf holds against); -1 for any
// other leaf, which dbSrch2BondExprTest tests.
int typeOrRingLeafTest(const CtBond *S, const CtBond *P, int leaf, int notSimple) {
  if (leaf < 1 || leaf > P->attrCount || notSimple) return 0;
  const CtBondAttr *p = &P->attrs[leaf - 1];
  if (p->code == CtBondMustBeInRing)
    return p->value.i == 0 ? (S->presenceMask & CtBondInRing) == 0 : (S->presenceMask & CtBondInRing) != 0;
  if (p->code != CtBondTypeTerm) return -1;
  if (DB_CT_TRANSLATE_SIMPLE_BOND(S->simpleType) == p->value.i) return 1;
  for (int k = 0; k < S->attrCount; ++k)
    if (S->attrs[k].code == CtBondTypeTerm) return S->attrs[k].value.i == p->value.i;
  return 0;
}

// P's expression where it is one leaf or one AND or OR of type and ring
// leaves, evaluated in the order DB_CT_EXPR_EVAL takes; -1 for any other
// expression (the leaves tried so far have no side effects).
int typeOrRingExprTest(const CtBond *S, const CtBond *P, int notSimple) {
  const CtExprNode *e = P->expression;
  if (e == nullptr) return typeOrRingLeafTest(S, P, 1, notSimple);
  if (e->op != CtExprAnd && e->op != CtExprOr) return -1;
  for (int i = 0; i < e->count; ++i) {
    const CtExprChild &child = e->children[i];
    if (child.kind != CtExprLeaf) return -1;
    int held = typeOrRingLeafTest(S, P, child.value.leaf, notSimple);
    if (held < 0) return -1;
    if (e->op == CtExprAnd && !held) return 0;
    if (e->op == CtExprOr && held) return 1;
  }
  return e->op == CtExprAnd ? 1 : 0;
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

DbSrch2RunBonds gDbSrch2RunBonds = {nullptr, 0, nullptr};

int dbSrch2StructureBondNotSimple(const CtBond *bond) {
  const DbSrch2RunBonds &run = gDbSrch2RunBonds;
  if (run.notSimple != nullptr && run.count > 0) {
    const size_t offset = (size_t)((uintptr_t)bond - (uintptr_t)run.bonds);
    if (offset < (size_t)run.count * sizeof(CtBond)) {
      unsigned char &note = run.notSimple[offset / sizeof(CtBond)];
      if (note == 0) note = dbSrch2ExprNotSimple(bond->expression) ? 2 : 1;
      return note == 2;
    }
  }
  return dbSrch2ExprNotSimple(bond->expression);
}

int dbSrch2BondExprTest(int leaf, void *arg) {
  DbSrch2BondCmpContext *c = (DbSrch2BondCmpContext *)arg;
  const CtBond *S = c->structureBond, *P = c->patternBond;
  const int typeOrRing = typeOrRingLeafTest(S, P, leaf, c->structureNotSimple);
  if (typeOrRing >= 0) return typeOrRing;
  const CtBondAttr *p = &P->attrs[leaf - 1];
  if (p->code == CtBondReactionCenter && c->ctrl->reactionMap == 0) return 1;
  if (S->attrCount == 0) return p->code == CtBondStereo ? stereoAbsent(p, c->ctrl) : 0;
  for (int k = 0; k < S->attrCount; ++k) {
    const CtBondAttr *s = &S->attrs[k];
    if (s->code != p->code) continue;
    switch (p->code) {
      case CtBondReactionCenter: return s->value.i == p->value.i;
      case CtBondStereo:
        // During the search only presence counts.
        return c->stereoSample == nullptr ? 1 : bondStereoRule(p, s, c);
      case CtBondUserType:
        return s->value.text != nullptr && p->value.text != nullptr &&
               UTL_STR_CMP_NOCASE(s->value.text, p->value.text) == 0;
      case CtBondUserValue:
        if (s->second.text == nullptr || p->second.text == nullptr ||
            UTL_STR_CMP_NOCASE(s->second.text, p->second.text) != 0)
          continue;
        return s->value.text != nullptr && p->value.text != nullptr &&
               UTL_STR_CMP_NOCASE(s->value.text, p->value.text) == 0;
      case CtBondUserFlag:
        if (s->second.text == nullptr || p->second.text == nullptr ||
            UTL_STR_CMP_NOCASE(s->second.text, p->second.text) != 0)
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

int dbSrch2BondCompare(CtBond *structureBond, CtBond *patternBond, DbSrch2SrchCtrl *ctrl) {
  int quick = dbSrch2BondQuick(structureBond, patternBond);
  if (quick >= 0) return quick;
  if (patternBond->attrCount == 0) return 1;
  if (patternBond->presenceMask & CtBondStereo) {
    int nAnd = 0, nOr = 0, nNot = 0;
    DB_CT_EXPR_COUNT(patternBond->expression, &nAnd, &nOr, &nNot);
    if (nNot > 0) return 1;
  }
  const int notSimple = dbSrch2StructureBondNotSimple(structureBond);
  // The common pattern bond expressions, without the evaluator's calls back.
  int held = typeOrRingExprTest(structureBond, patternBond, notSimple);
  if (held >= 0) return held;
  gBondContext.structureBond = structureBond;
  gBondContext.patternBond = patternBond;
  gBondContext.stereoSample = nullptr;
  gBondContext.ctrl = ctrl;
  gBondContext.structureNotSimple = notSimple;
  if (patternBond->expression == nullptr) return dbSrch2BondExprTest(1, &gBondContext);
  return DB_CT_EXPR_EVAL(patternBond->expression, dbSrch2BondExprTest, &gBondContext, nullptr, nullptr) != 0;
}
