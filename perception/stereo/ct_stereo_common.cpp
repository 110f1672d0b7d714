// Pieces the stereo family shares: the relative-class rule, removal of a
// single stereo entry and the stereo self-search.
#include "ct_stereo_internal.h"

#include "kpxchem/core/ct_utl.h"
#include "rarozoduz.h"

namespace {

// Helpers through which the stereo family edits entries and runs its searches. Relative classes
// take two steps: counting fills a table owned by the caller, and demotion looks each entry up in
// it, so all entries must be counted before any is demoted. The lookup is a linear scan that gives
// -1 for an absent pair. Removal chooses between deleting the attribute directly and calling the
// editor, depending on whether the record has an expression. The search helpers start from one
// common set of control words.
int classIndex(const DbCtRelativeClasses *table, int modifier, int group) {
  for (int i = 0; i < table->count; ++i)
    if (table->classes[i].modifier == modifier && table->classes[i].group == group) return i;
  return -1;
}

// Shared by all self-searches: a field changed through the returned pointer stays changed for
// later ones.
DbSrch2SrchCtrl gSelfSearchCtrl;
bool gSelfSearchCtrlMade = false;

}  // namespace

// The pair is the key, so (1, 5) and (2, 5) are separate classes. Two entries of (1, 5) leave one
// slot with two members. Entries without a modifier or already U return true uncounted.
bool dbCtUtlCountRelativeClass(DbCtRelativeClasses *table, CtAtomAttr *entry) {
  if (entry->third.chiral.modifier == 0 || entry->value.i == CtChiralityU) return true;
  const int modifier = entry->third.chiral.modifier, group = entry->third.chiral.group;
  int c = classIndex(table, modifier, group);
  if (c < 0 && table->count < kDbCtMaxRelativeClasses) {
    c = table->count++;
    table->classes[c].modifier = modifier;
    table->classes[c].group = group;
    table->classes[c].members = 0;
  }
  // Reached when the table holds 100 classes and this pair is not among them; members of classes
  // already listed are still counted. The false result lets the caller record the change, which
  // the later demotion does not count again.
  if (c < 0) {
    entry->value.i = CtChiralityU;
    entry->third.chiral.group = 0;
    return false;
  }
  ++table->classes[c].members;
  return true;
}

int dbCtUtlDemoteLoneRelatives(CtTable *ct, const DbCtRelativeClasses *table) {
  int changed = 0;
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom &atom = ct->atoms[a];
    for (int i = 0; i < atom.attrCount; ++i) {
      CtAtomAttr &e = atom.attrs[i];
      if (e.code != CtAtomChirality || e.third.chiral.modifier == 0) continue;
      const int c = classIndex(table, e.third.chiral.modifier, e.third.chiral.group);
      if (c >= 0 && table->classes[c].members >= 2) continue;
      // Counts only entries that really alter, so an entry already U with group 0 adds nothing and
      // a repeated run reports no change.
      if (e.value.i != CtChiralityU || e.third.chiral.group != 0) ++changed;
      e.value.i = CtChiralityU;
      e.third.chiral.group = 0;
    }
  }
  return changed;
}

// An entry outside any query expression (set by a plain setter) is deleted
// directly, as the editor needs one.
int dbCtUtlRemoveChirality(CtTable *ct, int atom) {
  CtAtom *record = &ct->atoms[atom];
  if (record->expression == nullptr) {
    int found = 0, matches = 0;
    for (int i = 0; i < record->attrCount; ++i)
      if (record->attrs[i].code == CtAtomChirality && ++matches == 1) found = i + 1;
    // The direct path needs exactly one entry. With none or several, the editor is called and its
    // result returned. The number kept in found is 1-based, as the delete call takes it.
    if (matches == 1) {
      if (!DB_CT_ATOMP_DELETE_ATTR(record, found)) return 0;
      dbCtNoteChange(ct);
      return 1;
    }
  }
  return DB_CT_UTL_SUB_ANY_ATOM_ATTR(ct, atom + 1, CtAtomChirality);
}

// Removes the atom's chirality entry `entry` (0-based); an entry outside any query expression
// (set by a plain setter) is deleted directly, as the editor needs one. Of several chirality
// entries (the reader takes "s=R*1;s=S*2") only that one goes with its leaf, where the editor
// would refuse them all as not simple.
int dbCtUtlRemoveChiralityEntry(CtTable *ct, int atom, int entry) {
  CtAtom *record = &ct->atoms[atom];
  int matches = 0;
  for (int i = 0; i < record->attrCount; ++i)
    if (record->attrs[i].code == CtAtomChirality) ++matches;
  if (record->expression == nullptr || matches > 1) {
    // Read before the deletion, since the loop below has to reach the old last attribute number.
    const int count = record->attrCount;
    if (!DB_CT_ATOMP_DELETE_ATTR(record, entry + 1)) return 0;
    if (record->expression != nullptr) {
      record->expression = DB_CT_EXPR_DELETE_CHILD(record->expression, entry + 1);
      // Leaves refer to attributes by 1-based position, so those behind the deleted one move down
      // by one. With four attributes and entry 1, attribute 2 goes, then leaf 3 becomes 2 and leaf
      // 4 becomes 3. Rising order keeps each new number free when it is assigned.
      for (int v = entry + 2; v <= count && record->expression != nullptr; ++v) {
        const int next = v - 1;
        DB_CT_EXPR_REORDER(record->expression, 1, &v, &next);
      }
    }
    ct->normState = CtNormNone;
    return 1;
  }
  return DB_CT_UTL_SUB_ANY_ATOM_ATTR(ct, atom + 1, CtAtomChirality);
}

// Works as dbCtUtlRemoveChirality does, for a 0-based bond: direct deletion for a single entry
// without an expression, the editor otherwise.
int dbCtUtlRemoveStereo(CtTable *ct, int bond) {
  CtBond *record = &ct->bonds[bond];
  if (record->expression == nullptr) {
    int found = 0, matches = 0;
    for (int i = 0; i < record->attrCount; ++i)
      if (record->attrs[i].code == CtBondStereo && ++matches == 1) found = i + 1;
    if (matches == 1) {
      if (!DB_CT_BONDP_DELETE_ATTR(record, found)) return 0;
      dbCtNoteChange(ct);
      return 1;
    }
  }
  return DB_CT_UTL_SUB_BOND_ATTR(ct, bond + 1, CtBondStereo);
}

DbSrch2SrchCtrl dbCtUtlStereoSearchCtrl(void) {
  DbSrch2SrchCtrl ctrl = DbSrch2SrchCtrl();
  ctrl.hitMode = DbSrch2HitsSymmetryChecked;
  ctrl.compareCharges = 1;
  ctrl.compareIsotopes = 1;
  ctrl.stereoMode = 1;
  // One hit is enough, because the callers ask only whether the inverted form matches at all.
  ctrl.maxHits = 1;
  ctrl.markushExpansion = 2;
  return ctrl;
}

DbSrch2SrchCtrl *dbCtUtlStereoSelfSearchCtrl(void) {
  if (!gSelfSearchCtrlMade) {
    gSelfSearchCtrl = dbCtUtlStereoSearchCtrl();
    gSelfSearchCtrl.compareChirality = 1;
    gSelfSearchCtrl.compareBondStereo = 1;
    gSelfSearchCtrl.timeout = 10;
    gSelfSearchCtrl.markushByName = 1;
    gSelfSearchCtrl.exclusiveGroupAtoms = 1;
    gSelfSearchCtrlMade = true;
  }
  return &gSelfSearchCtrl;
}

// Failing to free the hits also counts as failure. A caller that passes null for interrupted
// cannot tell a stop at the limit from a full search without a match; both give 0.
int dbCtUtlSelfSearch(CtTable *pattern, CtTable *structure, DbSrch2SrchCtrl *ctrl, int *interrupted) {
  DbSrch2Hits *hits = DB_SRCH2_SEARCH(pattern, structure, ctrl);
  if (hits == nullptr) return -1;
  const int count = DB_SRCH2_GET_HIT_COUNT(hits);
  if (interrupted != nullptr) *interrupted = DB_SRCH2_WAS_INTERRUPTED(hits);
  if (!DB_SRCH2_FREE_HITS(hits)) return -1;
  return count < 0 ? 0 : count;
}

int dbCtUtlBondTypeTerm(CtBond *bond, int *type) {
  *type = 0;
  if (DB_CT_GET_BONDP_ATTR(bond, CtBondTypeTerm, type)) return 1;
  // This one error means that the bond simply has no type term. It is cleared so that it does not
  // linger as pending after a normal answer.
  if (!UTL_ERROR_IS("NO_ATTRIBUTES")) return -1;
  UTL_ERROR_CLEAR();
  return 0;
}
