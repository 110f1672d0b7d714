// Atom comparison of the 2D search: which atom classes stand for which, Markush
// pattern atoms among them, and the expression check of a pattern atom. The
// leaf tests of the expression are in srch2_atom_leaf.cpp, R, X and Rx group
// atoms in srch2_group.cpp.
//
#include "srch2_internal.h"

#include <string.h>

#include <string>

namespace {

// Mode 1 asks only that a mapped pattern atom meets a mapped structure atom, whatever the numbers:
// pattern 3 accepts structure 7 but not 0. Mode 2 wants equal numbers, so an unmapped pattern atom
// then meets only an unmapped structure atom. Any other mode sets no condition.
bool reactionMapHolds(const CtAtom *S, const CtAtom *P, const DbSrch2SrchCtrl *ctrl) {
  if (ctrl->reactionMap == 1) return P->mapNumber == 0 || S->mapNumber != 0;
  if (ctrl->reactionMap == 2) return P->mapNumber == S->mapNumber;
  return true;
}

// The two null members leave the leaf tests without a stereo sample and without relative group
// tables. A chirality leaf that finds a chirality entry on the structure atom therefore holds here
// whatever its value.
int evalAgainst(CtAtom *S, CtAtom *P, DbSrch2SrchCtrl *ctrl, CtTable *structure, CtTable *patternCt) {
  DbSrch2AtomCmpContext c = {S, P, ctrl, structure, patternCt, nullptr, nullptr};
  return DB_CT_EXPR_EVAL(P->expression, dbSrch2AtomAttrCompare, &c, nullptr, nullptr) != 0;
}

// Returns null for a definition without parts, a null part or an empty part, so callers must test
// the result. The part index is not checked and must lie in 0 to partCount - 1.
const CtAtom *firstPartAtom(const MarkushDef *def, int part) {
  const CtTable *ct = def->parts != nullptr ? def->parts[part] : nullptr;
  return ct != nullptr && ct->atomCount > 0 ? &ct->atoms[0] : nullptr;
}

// Accepts null, so the result of dbSrch2AtomDef can be passed straight in.
bool isSimpleChoice(const MarkushDef *def) { return def != nullptr && def->markushClass == MarkushClassSimpleChoice; }

// Same class value: class and number, or the name of a Markush reference.
bool sameClassValue(const CtAtom *a, const CtAtom *b) {
  if (a->atomClass != b->atomClass) return false;
  // References are compared by the text of their names, case included. Two references without a
  // name do not count as the same.
  if (a->atomClass == CtAtomMarkushRef)
    return a->classValue.name != nullptr && b->classValue.name != nullptr &&
           strcmp(a->classValue.name, b->classValue.name) == 0;
  return a->classValue.number == b->classValue.number;
}

// Reads the names without looking at the atom class, so both atoms must already be known to be
// Markush references, as they are at both calls.
bool sameNames(const CtAtom *a, const CtAtom *b) {
  return a->classValue.name != nullptr && b->classValue.name != nullptr &&
         strcmp(a->classValue.name, b->classValue.name) == 0;
}

// The result is always 0, so a caller can return it directly as "no match" while the error stays
// set for whoever reads it.
int markushNotDefined(const CtAtom *atom) {
  // The name is the caller's text: no fixed-size buffer.
  std::string message = "Markush reference ";
  // Appending a null pointer to a std::string is undefined, so a missing name becomes empty text.
  message += atom->classValue.name != nullptr ? atom->classValue.name : "";
  message += " not defined.";
  UTL_ERROR_SET("DB_SRCH2", "SEARCH", "ERROR", "MARKUSH_NOT_DEFINED", "dbSrch2AtomCompare");
  UTL_ERROR_SET_MESSAGE(message.c_str());
  UTL_ERROR_ADD_TRACE("dbSrch2AtomCompare");
  return 0;
}

// Markush pattern atom P reaching the class step (definition D).
// Part sub-searches at candidate s; the matching parts' hit sets go out.
int markushParts(int s, int p, CtTable *structure, CtTable *patternCt, int slot, DbSrch2SrchCtrl *ctrl,
                 DbSrch2SearchState *state, DbSrch2Hits ***partHits, int *partCount) {
  CtAtom *P = &patternCt->atoms[p];
  MarkushDef *D = dbSrch2AtomDef(P);
  // Without a place to hand over the hit sets, or without the running mapping's used marks, the
  // parts cannot be searched, and the atom simply does not match.
  if (partHits == nullptr || partCount == nullptr || state == nullptr || state->mapping.used == nullptr ||
      D->partCount <= 0)
    return 0;
  // One slot per part, all null at the start. The array and the hit sets in it belong to this
  // function until they are stored in partHits; from then on the caller owns them.
  DbSrch2Hits **hits = (DbSrch2Hits **)SRCH2_CALLOC((size_t)D->partCount, sizeof(DbSrch2Hits *));
  if (hits == nullptr) {
    UTL_ERROR_ADD_TRACE("dbSrch2AtomCompare");
    return 0;
  }
  DbSrch2MarkushSearch ms;
  memset(&ms, 0, sizeof ms);
  ms.def = D;
  ms.parts = D->parts;
  ms.structure = structure;
  // The control is copied by value, so the settings changed below apply to the part searches only
  // and the running search keeps its own.
  ms.ctrl = *ctrl;
  ms.ctrl.hitMode = 0;
  ms.ctrl.maxHits = 0;
  // The start atom is counted from 1 here: candidate index 0 becomes 1.
  ms.ctrl.startAtom = s + 1;
  ms.ctrl.rootAtom = 0;
  // With the callback cleared, hits of a part are not reported to the caller as if they were hits
  // of the whole pattern.
  ms.ctrl.hitCallback = nullptr;
  ms.ctrl.callbackData = nullptr;
  // The copied control would otherwise point at the outer search's duplicate groups; the part
  // searches start with an empty list instead.
  ms.ctrl.dupGroupCount = ms.ctrl.dupGroupCapacity = 0;
  ms.ctrl.dupGroups = nullptr;
  // This is the outer mapping's own array, not a copy, so the part searches see the atoms already
  // taken by the running mapping.
  ms.used = state->mapping.used;
  ms.partHits = hits;
  ms.slot = slot;
  ms.markushAtom = P;
  ms.state = state;
  DbSrch2DefData *data = dbSrch2DefData(D, 0);
  // Without definition data the tree pointer and count stay zero from the memset.
  if (data != nullptr) {
    ms.partTrees = data->partTrees;
    ms.partTreeCount = data->partTreeCount;
  }
  int *list = nullptr, count = 0;
  int n = dbSrch2EvaluateMarkush(&ms, &list, &count);
  // The returned list is not needed here: only the result n and the hit sets in the slots are
  // used.
  SRCH2_FREE(list);
  // Zero covers both "no match" and failure. The two are told apart by the error state, and the
  // trace is added only when an error is set.
  if (n == 0) {
    for (int i = 0; i < D->partCount; ++i) DB_SRCH2_FREE_HITS(hits[i]);
    SRCH2_FREE(hits);
    if (UTL_ERROR_IS_SET()) UTL_ERROR_ADD_TRACE("dbSrch2AtomCompare");
    return 0;
  }
  *partHits = hits;
  *partCount = D->partCount;
  // Only a definition that acts as a single atom has the expression of the pattern atom checked
  // against the candidate here; for others the part match alone is the answer.
  if (!D->actsAsSingleAtom) return 1;
  if (dbSrch2AtomExprCheck(&structure->atoms[s], P, ctrl, structure, patternCt)) return 1;
  // The expression failed after the results were already handed out, so the hit sets are freed and
  // both outputs reset. Without the reset the caller would hold a pointer to freed memory.
  for (int i = 0; i < D->partCount; ++i) DB_SRCH2_FREE_HITS(hits[i]);
  SRCH2_FREE(hits);
  *partHits = nullptr;
  *partCount = 0;
  return 0;
}

int markushPatternAtom(int s, int p, CtTable *structure, CtTable *patternCt, int slot, DbSrch2SrchCtrl *ctrl,
                       DbSrch2SearchState *state, int *choiceIndex, DbSrch2Hits ***partHits, int *partCount) {
  CtAtom *S = &structure->atoms[s], *P = &patternCt->atoms[p];
  MarkushDef *D = dbSrch2AtomDef(P);
  // A reference that cannot be resolved is reported as an error, not passed over as a plain
  // mismatch.
  if (D == nullptr || D->markushClass == MarkushClassUndetermined) return markushNotDefined(P);
  switch (D->markushClass) {
    case MarkushClassMacro:
    case MarkushClassList: {
      const CtAtom *A = firstPartAtom(D, 0);
      // A macro whose first part is one atom is compared directly with an element candidate, which
      // avoids a part search. No hit sets are produced on this path, so partHits stays null even
      // when the result is 1.
      if (D->markushClass == MarkushClassMacro && D->partCount >= 1 && D->parts[0] != nullptr &&
          D->parts[0]->atomCount == 1 && S->atomClass == CtAtomElement) {
        CtAtom *a = (CtAtom *)A;
        if (A->atomClass == CtAtomGeneric) {
          // The Hev generic does not accept hydrogen, element number 1.
          if (A->classValue.number == CtGenericHev && S->classValue.number == 1) return 0;
          // Two expressions must hold: that of the part's atom, evaluated with the part as the
          // pattern table, and then that of the referring atom P in the pattern itself.
          if (a->expression != nullptr && !evalAgainst(S, a, ctrl, structure, D->parts[0])) return 0;
          return dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt);
        }
        // A different element does not end the comparison; control drops out of this block and the
        // part search below decides.
        if (A->atomClass == CtAtomElement && A->classValue.number == S->classValue.number) {
          if (a->expression != nullptr && !evalAgainst(S, a, ctrl, structure, D->parts[0])) return 0;
          return dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt);
        }
      }
      return markushParts(s, p, structure, patternCt, slot, ctrl, state, partHits, partCount);
    }
    case MarkushClassSimpleChoice: {
      // Against a plain atom, the first part that has the same class and value, is still allowed
      // by its occurrence condition and passes P's expression wins. Its index goes out through
      // choiceIndex, which no other path sets, so after any other result it holds what the caller
      // put there.
      if (S->atomClass != CtAtomMarkushRef) {
        for (int i = 0; i < D->partCount; ++i) {
          const CtAtom *A = firstPartAtom(D, i);
          if (A == nullptr || !sameClassValue(A, S) || !dbSrch2PartAllowed(D, i)) continue;
          if (P->expression != nullptr && !dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt)) continue;
          *choiceIndex = i;
          return 1;
        }
        return 0;
      }
      MarkushDef *SD = dbSrch2AtomDef(S);
      // The same error as for the pattern side, this time naming the structure atom's reference.
      if (SD == nullptr) return markushNotDefined(S);
      if (!isSimpleChoice(SD)) return 0;
      // Two choices match when they share a member. With pattern {F, Cl} and structure {Cl, Br}
      // the pair Cl and Cl is found at i = 1, j = 0. The first shared member settles the answer,
      // since the expression is checked for the reference S as a whole and would not change with
      // another pair.
      for (int i = 0; i < D->partCount; ++i) {
        const CtAtom *A = firstPartAtom(D, i);
        for (int j = 0; A != nullptr && j < SD->partCount; ++j) {
          const CtAtom *B = firstPartAtom(SD, j);
          if (B != nullptr && sameClassValue(A, B))
            return P->expression != nullptr ? dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt) : 1;
        }
      }
      return 0;
    }
    default: return dbSrch2GroupAtomCompare(s, p, structure, patternCt, ctrl, state);
  }
}

// By the pattern atom's class (step 6 of the comparison).
int byPatternClass(int s, int p, CtTable *structure, CtTable *patternCt, int slot, DbSrch2SrchCtrl *ctrl,
                   DbSrch2SearchState *state, int *choiceIndex, DbSrch2Hits ***partHits, int *partCount) {
  CtAtom *S = &structure->atoms[s], *P = &patternCt->atoms[p];
  MarkushDef *SD = dbSrch2AtomDef(S);
  switch (P->atomClass) {
    case CtAtomElement:
      // Element against element was settled in dbSrch2AtomCompare before this point, so only a
      // structure choice that contains the wanted element can still match. Pattern Cl (17) against
      // the choice {F, Cl} succeeds at i = 1.
      if (S->atomClass == CtAtomMarkushRef && isSimpleChoice(SD)) {
        for (int i = 0; i < SD->partCount; ++i) {
          const CtAtom *A = firstPartAtom(SD, i);
          if (A != nullptr && A->atomClass == CtAtomElement && A->classValue.number == P->classValue.number)
            return dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt);
        }
      }
      return 0;
    case CtAtomRGroup:
    case CtAtomXGroup:
    case CtAtomRxGroup: return dbSrch2GroupAtomCompare(s, p, structure, patternCt, ctrl, state);
    case CtAtomMarkushRef:
      return markushPatternAtom(s, p, structure, patternCt, slot, ctrl, state, choiceIndex, partHits, partCount);
    case CtAtomGeneric:
      // Any takes every element, hydrogen included, and also attachment points and simple choices.
      if (P->classValue.number == CtGenericAny) {
        if (S->atomClass == CtAtomElement || S->atomClass == CtAtomAttachment ||
            (S->atomClass == CtAtomMarkushRef && isSimpleChoice(SD)))
          return dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt);
        return 0;
      }
      // From here on the generic is one other than Any, and an element must have number 2 or
      // higher, so hydrogen is refused.
      if (S->atomClass == CtAtomElement)
        return S->classValue.number >= 2 ? dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt) : 0;
      if (S->atomClass == CtAtomMarkushRef) {
        if (!isSimpleChoice(SD)) return 0;
        // One member that is not hydrogen is enough: {H, Cl} passes through Cl, while {H} alone
        // fails. A member that is not an element passes without a look at its number.
        for (int i = 0; i < SD->partCount; ++i) {
          const CtAtom *A = firstPartAtom(SD, i);
          if (A != nullptr && (A->atomClass != CtAtomElement || A->classValue.number > 1))
            return dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt);
        }
        return 0;
      }
      if (S->atomClass == CtAtomAttachment) return dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt);
      return 0;
    case CtAtomLonePair:
      return S->atomClass == CtAtomLonePair ? dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt) : 0;
    // Matching attachment points were accepted in dbSrch2AtomCompare; what arrives here has a
    // different number or another class.
    case CtAtomAttachment: return 0;
    case CtAtomExtendedValence:
      return S->atomClass == CtAtomExtendedValence ? dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt) : 0;
    default: {
      char message[64];
      // The text takes at most 42 characters with an 11-character int, so 64 bytes hold it with
      // its end mark.
      snprintf(message, sizeof message, "ERROR: Atom class %d is unknown.\n", (int)P->atomClass);
      UTL_ERROR_SET("DB_SRCH2", "SEARCH", "ERROR", "INVALID_ATOM_CLASS", "dbSrch2AtomCompare");
      UTL_ERROR_SET_MESSAGE(message);
      UTL_ERROR_ADD_TRACE("dbSrch2AtomCompare");
      return 0;
    }
  }
}

}  // namespace

// Tests the reaction map first, because it applies even to a pattern atom without an expression. A
// missing expression then holds for any structure atom.
int dbSrch2AtomExprCheck(CtAtom *S, CtAtom *P, DbSrch2SrchCtrl *ctrl, CtTable *structure, CtTable *patternCt) {
  if (!reactionMapHolds(S, P, ctrl)) return 0;
  if (P->expression == nullptr) return 1;
  // Chirality leaves pass on presence alone at this stage, and a NOT above one would turn that
  // pass into a refusal. An expression that has both chirality and a NOT is therefore let through
  // whole, its other leaves untested.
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
    case CtAtomExtendedValence: return evalAgainst(S, P, ctrl, structure, patternCt);
    case CtAtomMarkushRef: {
      MarkushDef *D = dbSrch2AtomDef(S);
      if (D == nullptr) return 0;
      // A reference is judged by its parts if it is a simple choice with parts, or if its
      // definition is a single part of one atom. Otherwise the expression is evaluated on the
      // reference atom itself, except that a choice without parts fails.
      bool byParts = (isSimpleChoice(D) && D->partCount >= 1) ||
                     (D->partCount == 1 && D->parts[0] != nullptr && D->parts[0]->atomCount == 1);
      if (!byParts) return isSimpleChoice(D) ? 0 : evalAgainst(S, P, ctrl, structure, patternCt);
      for (int i = 0; i < D->partCount; ++i) {
        const CtAtom *A = firstPartAtom(D, i);
        if (A == nullptr) continue;
        // Only parts that the pattern atom's class could match are tried. A pattern atom that is
        // neither an element nor a generic fits none, so the result is then 0.
        bool fits =
            (P->atomClass == CtAtomElement && A->atomClass == CtAtomElement &&
             A->classValue.number == P->classValue.number) ||
            (P->atomClass == CtAtomGeneric && P->classValue.number == CtGenericAny) ||
            (P->atomClass == CtAtomGeneric && P->classValue.number == CtGenericHev && A->classValue.number >= 2);
        if (!fits) continue;
        // The part's atom stands in for the reference but takes these three values from S, where
        // it sits in the structure. Changing a copy leaves the shared definition as it was.
        CtAtom copy = *A;
        copy.extendedConnectivity = S->extendedConnectivity;
        copy.cover = S->cover;
        copy.nonCovering = S->nonCovering;
        if (evalAgainst(&copy, P, ctrl, D->parts[i], patternCt)) return 1;
      }
      return 0;
    }
    default: return 0;
  }
}

int dbSrch2AtomCompare(int s, int p, CtTable *structure, CtTable *patternCt, int slot, DbSrch2SrchCtrl *ctrl,
                       DbSrch2SearchState *state, DbSrch2Hits ***partHits, int *partCount, int *choiceIndex) {
  // The outputs are cleared before any return, so a caller can look at them after a mismatch too.
  if (partHits != nullptr) *partHits = nullptr;
  if (partCount != nullptr) *partCount = 0;
  CtAtom *S = &structure->atoms[s];
  CtAtom *P = &patternCt->atoms[p];
  if (!reactionMapHolds(S, P, ctrl)) return 0;
  int sc = (int)S->atomClass, pc = (int)P->atomClass;
  if (pc == CtAtomMarkushRef) {
    MarkushDef *D = dbSrch2AtomDef(P);
    // An undefined pattern reference matches only an undefined structure reference. The names are
    // not compared and no error is set.
    if (D == nullptr) return sc == CtAtomMarkushRef && dbSrch2AtomDef(S) == nullptr;
    if (ctrl->markushByName == 1 || D->markushClass == MarkushClassOpaque) {
      if (sc != CtAtomMarkushRef) return 0;
      // Equal names lead straight to the expression check. Different names are not yet a refusal;
      // the definitions are compared further down.
      if (sameNames(S, P)) return dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt);
    }
    if (D->markushClass != MarkushClassUndetermined) {
      // Each pattern neighbour needs a structure neighbour of its own, so a candidate with 2
      // neighbours cannot take a pattern atom with 3.
      if (D->actsAsSingleAtom && S->neighbourCount < P->neighbourCount) return 0;
      if (D->searchBuffer != nullptr && ctrl->namedGroups != 0) {
        DbSrch2DefData *data = dbSrch2DefData(D, 0);
        const int *flags = (const int *)D->searchBuffer;
        // The buffer holds one int per structure atom. The index is tested against the atom count
        // before the flag is read, and an atom beyond that count is no match.
        bool flagged = data != nullptr && s < data->namedGroupAtomCount && flags[s] != 0;
        return flagged ? dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt) : 0;
      }
    }
  } else if (pc == CtAtomElement || pc == CtAtomGeneric) {
    if (S->neighbourCount < P->neighbourCount) return 0;
  }
  // A return in this switch is final, while a break passes the pair on to byPatternClass.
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
        // R1 meets R2 unless exclusiveGroupAtoms is set; then the numbers must agree. The
        // expression of the pattern atom is not consulted for group atoms.
        return ctrl->exclusiveGroupAtoms == 0 || S->classValue.number == P->classValue.number;
      }
      return pc == CtAtomGeneric ? ctrl->genericMatching != 0 : 0;
    case CtAtomMarkushRef: {
      MarkushDef *SD = dbSrch2AtomDef(S);
      // Such a reference is compared as a whole, by definition or by name, and its parts are not
      // opened. Only simple choices, and undefined references with expansion off, go on to
      // byPatternClass.
      if (ctrl->markushExpansion != 0 || (SD != nullptr && !isSimpleChoice(SD))) {
        // The null test keeps two undefined references from passing as one shared definition; they
        // must then agree by name.
        if (pc == CtAtomMarkushRef) return (SD != nullptr && SD == dbSrch2AtomDef(P)) || sameNames(S, P);
        return pc == CtAtomGeneric ? ctrl->genericMatching != 0 : 0;
      }
      break;
    }
    case CtAtomGeneric:
      if (pc != CtAtomGeneric) return 0;
      if (ctrl->genericMatching != 0) return 1;
      // A structure generic other than Hev does not satisfy the narrower Hev pattern. With
      // genericMatching set this test is not reached.
      if (P->classValue.number == CtGenericHev && S->classValue.number != CtGenericHev) return 0;
      return dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt);
    case CtAtomLonePair:
    case CtAtomExtendedValence:
      if (pc == CtAtomGeneric && P->classValue.number == CtGenericAny) return ctrl->genericMatching != 0;
      break;
    case CtAtomAttachment:
      if (pc == CtAtomAttachment) {
        // Number 0 in the pattern accepts any attachment point; otherwise 1 meets only 1.
        if (P->classValue.number == 0 || P->classValue.number == S->classValue.number)
          return dbSrch2AtomExprCheck(S, P, ctrl, structure, patternCt);
        break;
      }
      if (pc == CtAtomRGroup || pc == CtAtomXGroup || pc == CtAtomRxGroup || pc == CtAtomGeneric) break;
      return 0;
    default: break;
  }
  return byPatternClass(s, p, structure, patternCt, slot, ctrl, state, choiceIndex, partHits, partCount);
}

// A part without a recorded condition, or an index outside the table, counts as allowed.
int dbSrch2PartAllowed(MarkushDef *def, int part) {
  DbSrch2DefData *data = dbSrch2DefData(def, 0);
  if (data == nullptr || data->rangeTable == nullptr || part < 0 || part >= data->rangeCount) return 1;
  const DbSrch2RangeEntry &entry = data->rangeTable[part];
  if (entry.condition == nullptr) return 1;
  int n = entry.occurrences;
  bool any = false;
  // The nodes are alternatives: one that leaves room for a further occurrence is enough. With the
  // values {1, 3} and n = 2 the 3 allows another; at n = 3 nothing does. An upper bound of 2
  // likewise refuses at n = 2.
  for (const CtOccursNode *node = entry.condition; node != nullptr; node = node->next) {
    if (node->kind == CtOccursValueList) {
      const CtOccursValues *values = (const CtOccursValues *)node->payload;
      for (int i = 0; values != nullptr && i < values->count; ++i)
        if (values->values[i] > n) return 1;
    } else if (node->kind == CtOccursBounds) {
      const CtOccursBoundsRec *bounds = (const CtOccursBoundsRec *)node->payload;
      if (bounds != nullptr && bounds->high > n) return 1;
    } else if (node->kind == 4) {
      any = true;
    }
  }
  return any;
}

// Gives code outside this file the same map test that dbSrch2AtomCompare applies first.
int dbSrch2ReactionMapHolds(const CtAtom *s, const CtAtom *p, const DbSrch2SrchCtrl *ctrl) {
  return reactionMapHolds(s, p, ctrl);
}
