// Tests of a complete mapping (chirality, double-bond stereo, relative stereo
// groups, Rx groups sharing a fragment) and hit mode 1's trivial symmetry
// check of a candidate atom.
#include "srch2_internal.h"

#include <string.h>

#include <functional>
#include <vector>

namespace {

// Maps a pattern atom index to the first structure atom recorded for it. Indexes here count from
// 0. An index outside the mapping and a pattern atom with nothing mapped both give -1, so callers
// need only one test.
int firstMapped(const DbSrch2Mapping &mapping, int p) {
  if (p < 0 || p >= mapping.entryCount || mapping.atomMaps[p].count == 0) return -1;
  return mapping.atomMaps[p].atoms[0];
}

// A bond without a stereo attribute reads as 0, which checkBondStereo takes as having no reference
// atoms to collect.
int bondStereoValue(const CtBond *bond) {
  for (int e = 0; e < bond->attrCount; ++e)
    if (bond->attrs[e].code == CtBondStereo) return bond->attrs[e].value.i;
  return 0;
}

// Scans a's neighbour list for b. Negative indexes are accepted and give null, so results of
// firstMapped can be passed straight in, but an index beyond the table is not caught.
CtBond *bondBetween(CtTable *ct, int a, int b) {
  if (a < 0 || b < 0) return nullptr;
  const CtAtom *atom = &ct->atoms[a];
  for (int k = 0; k < atom->neighbourCount; ++k)
    if (atom->neighbours[k].neighbour == b) return atom->neighbours[k].bond;
  return nullptr;
}

// 1 the chirality of every chiral definition matches, 0 not, -1 failure.
int checkChirality(DbSrch2SrchCtrl *ctrl, DbSrch2SearchState *state, CtTable *structure, CtTable *patternCt) {
  // For each chiral definition this builds a sample of the mapped centre: its chirality value plus
  // the structure atoms standing where the pattern's reference neighbours stand. The pattern
  // atom's expression is then evaluated against that sample. The first definition that fails ends
  // the check.
  const DbSrch2Mapping &mapping = state->mapping;
  for (int d = 0; d < state->chiralDefCount; ++d) {
    const DbSrch2ChiralDef &def = state->chiralDefs[d];
    int s = firstMapped(mapping, def.centre);
    if (s < 0) return 0;
    CtAtom *S = &structure->atoms[s];
    const CtAtomAttr *chir = dbCtFirstAtomAttr(S, CtAtomChirality);
    DbSrch2StereoSample sample;
    sample.atom = s;
    sample.value = chir != nullptr ? chir->value.i : 0;
    sample.modifier = chir != nullptr ? chir->third.chiral.modifier : 0;
    sample.group = chir != nullptr ? chir->third.chiral.group : 0;
    // The value counts only for centres with at most four neighbours, and a missing attribute is
    // looked at only when unspecifiedStereo is 0. In the other cases the value is forced to 0,
    // while modifier and group keep what was read.
    if (S->neighbourCount <= 4 && (chir != nullptr || ctrl->unspecifiedStereo == 0)) {
      int v = sample.value;
      if (v != 0 && v != CtChiralityN && v != CtChiralityI && v != CtChiralityU) {
        fprintf(stderr, "ERROR: Structure not normalized in dbSrch2SearchCheckStereo.\n");
        return -1;
      }
    } else {
      sample.value = 0;
    }
    // The references follow the order of the definition's neighbours, not the structure's own
    // order, because chirality has meaning only relative to an ordering. An absent pattern
    // neighbour gives -1.
    for (int k = 0; k < 4; ++k) sample.refs[k] = def.neighbours[k] >= 0 ? firstMapped(mapping, def.neighbours[k]) : -1;
    int limit = S->neighbourCount < 4 ? S->neighbourCount : 4;
    // With only two pattern neighbours named, the third reference is borrowed from the structure:
    // the first neighbour of S not already used. For example, with references 7 and 9 and
    // structure neighbours 9, 4, 7, the scan skips 9 and takes 4. The fourth stays -1.
    if (def.neighbours[2] < 0) {
      sample.refs[3] = -1;
      sample.refs[2] = -1;
      for (int k = 0; k < limit && sample.refs[2] < 0; ++k) {
        int n = S->neighbours[k].neighbour;
        if (n != sample.refs[0] && n != sample.refs[1]) sample.refs[2] = n;
      }
    } else if (def.neighbours[3] < 0) {
      // Three neighbours are named, so just the fourth reference is looked for. It remains -1 when
      // the centre has no further neighbour, as with a three-connected centre.
      sample.refs[3] = -1;
      for (int k = 0; k < limit && sample.refs[3] < 0; ++k) {
        int n = S->neighbours[k].neighbour;
        if (n != sample.refs[0] && n != sample.refs[1] && n != sample.refs[2]) sample.refs[3] = n;
      }
    }
    CtAtom *P = &patternCt->atoms[def.centre];
    // A pattern centre without an expression sets no condition, so any sample passes.
    if (P->expression == nullptr) continue;
    DbSrch2AtomCmpContext c = {S, P, ctrl, structure, patternCt, &sample, state};
    if (!DB_CT_EXPR_EVAL(P->expression, dbSrch2AtomAttrCompare, &c, nullptr, nullptr)) return 0;
  }
  return 1;
}

// Finds the first neighbour that is neither excluded atom, or -1 when none is left.
// checkBondStereo uses it to supply a substituent the pattern does not name; passing -1 as an
// exclusion excludes nothing.
int otherNeighbour(const CtAtom *atom, int not1, int not2) {
  for (int k = 0; k < atom->neighbourCount; ++k) {
    int n = atom->neighbours[k].neighbour;
    if (n != not1 && n != not2) return n;
  }
  return -1;
}

int checkBondStereo(DbSrch2SrchCtrl *ctrl, DbSrch2SearchState *state, CtTable *structure, CtTable *patternCt) {
  // Works like checkChirality, but per stereo bond: both ends are mapped, the structure bond's
  // stereo value is read together with two reference atoms at each end, and the pattern bond is
  // tested against that sample. Returns 1 on a match, 0 on a mismatch and -1 when an error was
  // raised.
  const DbSrch2Mapping &mapping = state->mapping;
  for (int d = 0; d < state->stereoDefCount; ++d) {
    const DbSrch2StereoDef &def = state->stereoDefs[d];
    int A = firstMapped(mapping, def.atom1), B = firstMapped(mapping, def.atom2);
    if (A < 0 || B < 0) return 0;
    // An end with four or more neighbours is rejected as a mismatch before any stereo value is
    // read.
    if (structure->atoms[A].neighbourCount >= 4 || structure->atoms[B].neighbourCount >= 4) return 0;
    CtBond *sb = bondBetween(structure, A, B);
    CtBond *pb = bondBetween(patternCt, def.atom1, def.atom2);
    if (sb == nullptr || pb == nullptr) return 0;
    DbSrch2BondStereoSample sample;
    memset(&sample, 0, sizeof sample);
    sample.atomA = A;
    sample.atomB = B;
    sample.value = bondStereoValue(sb);
    sample.refsA[0] = sample.refsA[1] = sample.refsB[0] = sample.refsB[1] = -1;
    // References are gathered only for a bond that carries a stereo value; otherwise all four stay
    // -1.
    if (sample.value != 0) {
      sample.refsA[0] = def.ref1[0] >= 0 ? firstMapped(mapping, def.ref1[0]) : -1;
      // When the pattern names no second substituent, the structure supplies it. The first
      // reference and the other end of the bond are excluded, so the double bond itself cannot be
      // picked as a substituent.
      sample.refsA[1] = def.ref1[1] >= 0 ? firstMapped(mapping, def.ref1[1])
                                         : otherNeighbour(&structure->atoms[A], sample.refsA[0], B);
      sample.refsB[0] = def.ref2[0] >= 0 ? firstMapped(mapping, def.ref2[0]) : -1;
      sample.refsB[1] = def.ref2[1] >= 0 ? firstMapped(mapping, def.ref2[1])
                                         : otherNeighbour(&structure->atoms[B], sample.refsB[0], A);
    }
    // A pattern bond with neither expression nor attributes asks nothing, so the definition holds
    // as it stands.
    if (pb->expression == nullptr && pb->attrCount == 0) continue;
    DbSrch2BondCmpContext c = {sb, pb, &sample, ctrl, dbSrch2StructureBondNotSimple(sb)};
    // Without an expression the bond test is called directly for entry 1; with one, the evaluator
    // calls the same test for the terms it needs.
    int holds = pb->expression != nullptr
                    ? DB_CT_EXPR_EVAL(pb->expression, dbSrch2BondExprTest, &c, nullptr, nullptr) != 0
                    : dbSrch2BondExprTest(1, &c);
    // The error state is read before the result, since a failed comparison may also come back as 0
    // and would otherwise pass for a plain mismatch.
    if (UTL_ERROR_IS_SET()) return -1;
    if (!holds) return 0;
  }
  return 1;
}

}  // namespace

// Clears the relation and partner of the groups on both sides and empties the pairing matrix. The
// group counts are left as they are. The structure side and the matrix are touched only when the
// structure has groups.
void dbSrch2ResetRelGroups(DbSrch2SearchState *state) {
  for (int g = 0; g < state->patternRelGroupCount; ++g)
    state->patternRelGroups[g].relation = state->patternRelGroups[g].partner = 0;
  if (state->structRelGroupCount > 0 && state->structRelGroups != nullptr) {
    for (int g = 0; g < state->structRelGroupCount; ++g)
      state->structRelGroups[g].relation = state->structRelGroups[g].partner = 0;
    if (state->pairingMatrix != nullptr)
      memset(state->pairingMatrix, 0, (size_t)state->patternRelGroupCount * DB_SRCH2_MAX_REL_GROUPS);
  }
}

// Treats the matrix as a graph, with pattern groups as rows and structure groups as columns. A
// non-zero cell pairs two groups and the value 2 marks an inverted pairing. The pairings
// contradict each other when some closed cycle holds an odd number of inversions. Returns 1 for
// such a contradiction and 0 for none.
static int dbSrch2CheckRelGroups(DbSrch2SearchState *state) {
  int rows = state->patternRelGroupCount, cols = state->structRelGroupCount;
  if (state->pairingMatrix == nullptr || state->structRelGroups == nullptr) return 0;
  if (cols > DB_SRCH2_MAX_REL_GROUPS) cols = DB_SRCH2_MAX_REL_GROUPS;
  unsigned char *m = state->pairingMatrix;
  // Rows are DB_SRCH2_MAX_REL_GROUPS bytes apart whatever the number of columns in use, matching
  // the size openPattern allocates.
  auto at = [&](int r, int c) -> unsigned char & { return m[(size_t)r * DB_SRCH2_MAX_REL_GROUPS + (size_t)c]; };
  std::vector<int> rowCount((size_t)rows, 0), colCount((size_t)cols, 0);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      if (at(r, c)) {
        rowCount[(size_t)r]++;
        colCount[(size_t)c]++;
      }
  if (cols > 0) {
    // Peels off cells that cannot lie on a cycle. A cycle enters and leaves each row and column
    // through different cells, so a row or column with a single cell is a dead end. Removing one
    // may expose another, hence the repetition.
    bool removed = true;
    while (removed) {
      removed = false;
      for (int r = 0; r < rows; ++r) {
        if (rowCount[(size_t)r] != 1) continue;
        for (int c = 0; c < cols; ++c)
          if (at(r, c)) {
            at(r, c) = 0;
            // This removal needs no flag: it can only leave a column with one cell, and the column
            // loop that follows in the same pass picks that up. A column removal can expose a row
            // already visited, so it does ask for another pass.
            rowCount[(size_t)r] = 0;
            colCount[(size_t)c]--;
            break;
          }
      }
      for (int c = 0; c < cols; ++c) {
        if (colCount[(size_t)c] != 1) continue;
        for (int r = 0; r < rows; ++r)
          if (at(r, c)) {
            at(r, c) = 0;
            colCount[(size_t)c] = 0;
            rowCount[(size_t)r]--;
            removed = true;
            break;
          }
      }
    }
  }
  // From here on partner holds the number of pairings that survived the peeling; 0 means the group
  // lies outside any remaining cycle.
  for (int r = 0; r < rows; ++r) state->patternRelGroups[r].partner = rowCount[(size_t)r];
  for (int c = 0; c < cols; ++c) state->structRelGroups[c].partner = colCount[(size_t)c];
  int cells = 0, inverted = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      if (at(r, c)) {
        ++cells;
        inverted += at(r, c) == 2;
      }
  // Without inversions the parity of any cycle is even, so no contradiction is possible.
  if (inverted == 0) return 0;
  // After peeling, each occupied row and column holds at least two cells, so four cells must form
  // a single two-by-two cycle. Cells 1, 1, 1, 2 give one inversion and 1 % 2 = 1, a contradiction;
  // 1, 2, 2, 1 give two, and the pairings agree.
  if (cells == 4) return inverted % 2;
  // Each cycle through a row passes two of its cells: start at c1, walk from
  // c2 and look for a way back to c1's column with an odd parity.
  for (int r = 0; r < rows; ++r) {
    for (int c1 = 0; c1 < cols; ++c1) {
      if (!at(r, c1)) continue;
      for (int c2 = c1 + 1; c2 < cols; ++c2) {
        if (!at(r, c2)) continue;
        int parity = (at(r, c1) == 2) + (at(r, c2) == 2);
        // The starting row and both its columns are marked used, so the walk cannot reuse them and
        // c1 is reached only through the closing test.
        std::vector<char> rowUsed((size_t)rows, 0), colUsed((size_t)cols, 0);
        rowUsed[(size_t)r] = 1;
        colUsed[(size_t)c1] = colUsed[(size_t)c2] = 1;
        // Depth first from column c2 to another pattern group, then along its
        // row; a row that also pairs with c1 closes the cycle.
        struct Walk {
          static bool go(int col, int parity, int target, std::vector<char> &ru, std::vector<char> &cu, int rows,
                         int cols, const std::function<unsigned char(int, int)> &cell) {
            for (int r2 = 0; r2 < rows; ++r2) {
              if (ru[(size_t)r2] || !cell(r2, col)) continue;
              int p2 = parity + (cell(r2, col) == 2);
              // An even cycle is not a contradiction, so the walk carries on from this row instead
              // of stopping. For example, a parity of 1 so far with a closing cell of 1 is odd and
              // succeeds; with a closing cell of 2 it is even and the search continues.
              if (cell(r2, target)) {
                if ((p2 + (cell(r2, target) == 2)) % 2 == 1) return true;
              }
              ru[(size_t)r2] = 1;
              for (int c3 = 0; c3 < cols; ++c3) {
                if (cu[(size_t)c3] || !cell(r2, c3)) continue;
                cu[(size_t)c3] = 1;
                if (go(c3, p2 + (cell(r2, c3) == 2), target, ru, cu, rows, cols, cell)) return true;
                // The marks are undone on the way back, so a row or column used on a failed path
                // stays available to other paths.
                cu[(size_t)c3] = 0;
              }
              ru[(size_t)r2] = 0;
            }
            return false;
          }
        };
        std::function<unsigned char(int, int)> cell = [&](int a, int b) { return at(a, b); };
        if (Walk::go(c2, parity, c1, rowUsed, colUsed, rows, cols, cell)) return 1;
      }
    }
  }
  return 0;
}

// The return value reports whether the check could be carried out (0 with an error set if not),
// while the verdict goes to *ok. A mapping that fails a stereo test therefore returns 1 with *ok
// set to 0.
int dbSrch2SearchCheckStereo(DbSrch2SrchCtrl *ctrl, DbSrch2SearchState *state, CtTable *structure, CtTable *patternCt,
                             int *ok) {
  *ok = 1;
  if (ctrl->stereoMode == 0) return 1;
  // Chirality and bond stereo can be switched off separately, but only in mode 3; in other
  // non-zero modes both are tested.
  bool chirality = !(ctrl->stereoMode == 3 && ctrl->compareChirality == 0);
  bool bonds = !(ctrl->stereoMode == 3 && ctrl->compareBondStereo == 0);
  int r = 1;
  if (chirality) r = checkChirality(ctrl, state, structure, patternCt);
  // Relative groups are compared only in mode 4, after the chirality of all definitions has
  // matched. A cycle needs two rows and two columns, so fewer than two groups on either side
  // cannot contradict each other.
  if (r > 0 && chirality && ctrl->stereoMode == 4 && state->chiralDefCount > 0 && state->patternRelGroupCount > 1 &&
      state->structRelGroupCount > 1 && dbSrch2CheckRelGroups(state) != 0)
    r = 0;
  if (r > 0 && bonds) r = checkBondStereo(ctrl, state, structure, patternCt);
  if (r < 0) {
    UTL_ERROR_ADD_TRACE("dbSrch2SearchCheckStereo");
    return 0;
  }
  // A rejected mapping must not leave its group pairings behind for the next one to be judged by.
  if (r == 0) {
    dbSrch2ResetRelGroups(state);
    *ok = 0;
  }
  return 1;
}

// A fragment bonded to k group atoms' worth of positions must be claimed by k tracks: the one at
// hand and k - 1 partners with the same atoms and the same attachment points. Returns 1 when each
// such fragment is fully claimed, otherwise 0.
int dbSrch2CheckRxGroups(CtTable *patternCt, DbSrch2SrchCtrl *ctrl, DbSrch2SearchState *state) {
  int n = state->rxTrackCount;
  std::vector<char> done((size_t)n, 0);
  bool byNumber = ctrl->exclusiveGroupAtoms > 0;
  for (int i = 0; i < n; ++i) {
    const DbSrch2RxTrack *R = state->rxTracks[i];
    if (done[(size_t)i] || R == nullptr || R->groupAtom == nullptr) continue;
    done[(size_t)i] = 1;
    int k = R->groupAtom->neighbourCount;
    // A fragment with a single attachment needs no partner. With more than one, a lone track can
    // never be enough, so the answer is known at once.
    if (k <= 1) continue;
    if (n == 1) return 0;
    int number = 0;
    const CtAtom *RP = &patternCt->atoms[R->patternAtom];
    // If the number cannot be read, the error is cleared and partners are matched by their atoms
    // alone, for this track and the ones after it.
    if (byNumber && !DB_CT_GET_ATOMP_ATTR((CtAtom *)RP, CtAtomValue, &number)) {
      UTL_ERROR_CLEAR();
      byNumber = false;
    }
    int partners = 0;
    for (int j = 0; j < n; ++j) {
      const DbSrch2RxTrack *Q = state->rxTracks[j];
      if (done[(size_t)j] || Q == nullptr || Q->groupAtom == nullptr) continue;
      if (Q->atomCount != R->atomCount || Q->groupAtom->neighbourCount != k) continue;
      // Stays true as long as each neighbour of R's group atom is also found on Q's. The order of
      // the neighbours does not matter here.
      bool outside = true;
      for (int b = 0; b < k && outside; ++b) {
        bool found = false;
        for (int c = 0; c < k && !found; ++c)
          found = Q->groupAtom->neighbours[c].neighbour == R->groupAtom->neighbours[b].neighbour;
        outside = found;
      }
      // The atom lists must agree element by element, so the same atoms in another order do not
      // count as a partner. The equal atomCount tested above keeps the comparison within both
      // lists.
      if (!outside || memcmp(Q->atoms, R->atoms, sizeof(int) * (size_t)R->atomCount) != 0) continue;
      if (byNumber) {
        const CtAtom *QP = &patternCt->atoms[Q->patternAtom];
        if (QP->classValue.number != number || QP->attrCount != RP->attrCount) continue;
      }
      // A claimed partner is not examined again as a starting track; there it would miss the
      // tracks already marked done and fail.
      done[(size_t)j] = 1;
      ++partners;
    }
    // With k = 3 exactly two partners are required; one or three both reject the mapping.
    if (partners != k - 1) return 0;
  }
  return 1;
}

// ---- Trivial symmetry check ---------------------------------------------------

namespace {

// Markush references are equal by name, and one without a name matches nothing, not even another
// without a name. The remaining classes compare by number.
bool sameClass(const CtAtom *a, const CtAtom *b) {
  if (a->atomClass != b->atomClass) return false;
  if (a->atomClass == CtAtomMarkushRef)
    return a->classValue.name != nullptr && b->classValue.name != nullptr &&
           strcmp(a->classValue.name, b->classValue.name) == 0;
  return a->classValue.number == b->classValue.number;
}

// Does A pass S's expression (S in the pattern's role)?
bool passesAs(CtAtom *S, CtAtom *A, CtTable *structure, DbSrch2SrchCtrl *ctrl) {
  if (S->expression == nullptr) return true;
  // The cheap rejections come first: the reaction map must hold and A must not be an R, X or Rx
  // group. Only then is the expression evaluated.
  if (!dbSrch2ReactionMapHolds(A, S, ctrl)) return false;
  if (A->atomClass == CtAtomRGroup || A->atomClass == CtAtomXGroup || A->atomClass == CtAtomRxGroup) return false;
  // When S carries chirality and its expression contains a negation, A is accepted without
  // evaluating the expression.
  if (S->presenceMask & CtAtomChirality) {
    int nAnd = 0, nOr = 0, nNot = 0;
    DB_CT_EXPR_COUNT(S->expression, &nAnd, &nOr, &nNot);
    if (nNot > 0) return true;
  }
  // Both atoms belong to the structure, so it is passed in the pattern's place as well.
  return dbSrch2AtomExprCheck(A, S, ctrl, structure, structure) != 0;
}

// A bond without attributes has its simple type translated; otherwise the explicit type term is
// used, and 1 when the attributes hold none. This lets bonds stored in either form be compared.
int sampleBondType(CtBond *bond) {
  if (bond->attrCount == 0) return DB_CT_TRANSLATE_SIMPLE_BOND(bond->simpleType);
  for (int e = 0; e < bond->attrCount; ++e)
    if (bond->attrs[e].code == CtBondTypeTerm) return bond->attrs[e].value.i;
  return 1;
}

int reactionCentre(const CtBond *bond) {
  for (int e = 0; e < bond->attrCount; ++e)
    if (bond->attrs[e].code == CtBondReactionCenter) return bond->attrs[e].value.i;
  return 0;
}

}  // namespace

// Returns 0 when an equivalent unused atom comes before s, so that interchangeable atoms are taken
// in one order only, and 1 when s may be used. A failure also returns 0, with the error set. Other
// hit modes, and atoms with more than one neighbour, are let through untested.
int dbSrch2TrivialSymCheck(int s, CtTable *structure, DbSrch2SrchCtrl *ctrl, const int *used) {
  CtAtom *S = &structure->atoms[s];
  if (ctrl->hitMode != DbSrch2HitsSymmetryChecked || S->neighbourCount > 1) return 1;
  if (S->neighbourCount == 0) {
    // With isolated equivalent atoms 2 and 5, atom 5 is refused while 2 is unused and accepted
    // once 2 is taken. The pair is thus mapped as 2, 5 and not also as 5, 2.
    for (int a = 0; a < s; ++a) {
      CtAtom *A = &structure->atoms[a];
      if (A->neighbourCount != 0 || used[a] || !sameClass(A, S)) continue;
      if (passesAs(S, A, structure, ctrl)) return 0;
      if (UTL_ERROR_IS_SET()) {
        UTL_ERROR_ADD_TRACE("dbSrch2TrivialSymCheck");
        return 0;
      }
    }
    return 1;
  }
  int n = S->neighbours[0].neighbour;
  CtAtom *N = &structure->atoms[n];
  if (ctrl->stereoMode != 0 && !(ctrl->stereoMode == 3 && ctrl->compareChirality == 0)) {
    const CtAtomAttr *chir = nullptr;
    for (int e = 0; e < N->attrCount && chir == nullptr; ++e)
      if (N->attrs[e].code == CtAtomChirality) chir = &N->attrs[e];
    if (chir != nullptr && (chir->value.i == CtChiralityN || chir->value.i == CtChiralityI)) return 1;
  }
  CtBond *b = S->neighbours[0].bond;
  int type = sampleBondType(b);
  int centre = ctrl->reactionMap != 0 ? reactionCentre(b) : 0;
  for (int k = 0; k < N->neighbourCount; ++k) {
    int a = N->neighbours[k].neighbour;
    // Only siblings listed before s on the shared neighbour can displace it. Reaching s itself
    // means none did.
    if (a == s) return 1;
    CtAtom *A = &structure->atoms[a];
    CtBond *ab = N->neighbours[k].bond;
    // A rival must hang on the same type of bond, be an end atom too, be unused and have the same
    // class.
    if (sampleBondType(ab) != type || A->neighbourCount != 1 || used[a] || !sameClass(A, S)) continue;
    if (!passesAs(S, A, structure, ctrl)) {
      if (UTL_ERROR_IS_SET()) {
        UTL_ERROR_ADD_TRACE("dbSrch2TrivialSymCheck");
        return 0;
      }
      continue;
    }
    int sMap = ctrl->reactionMap != 0 ? S->mapNumber : 0, aMap = ctrl->reactionMap != 0 ? A->mapNumber : 0;
    int aCentre = ctrl->reactionMap != 0 ? reactionCentre(ab) : 0;
    // With reaction mapping on, two atoms are interchangeable only if both are unmapped and their
    // bonds agree in reaction centre. With it off, all four values are 0 and the test holds.
    if (sMap == 0 && aMap == 0 && centre == aCentre) return 0;
  }
  return 1;
}
