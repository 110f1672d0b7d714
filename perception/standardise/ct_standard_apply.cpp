// Standardisation application: each rule's first hit is rewritten into the
// rule's second pattern, again while the rule still changes something, then
// the next rule; hydrogens marked for removal are deleted at the end.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <new>
#include <vector>

#include "ct_standard_internal.h"
#include "kpxchem/core.h"
#include "kpxchem/perception.h"
#include "kpxchem/search2d.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

extern "C" {
KPX_API StandardDeleteStack DeleteStack = {0, 0, nullptr};
}

namespace {

// DeleteStack's array, outside the tracked heap like the other module buffers.
UtlLifelong<std::vector<int>> deleteBuffer;

void renewDeleteStack() {
  DeleteStack = {0, 0, nullptr};  // nothing points into the old array, also when reserving fails
  std::vector<int>().swap(deleteBuffer.object);
  deleteBuffer.object.reserve(20);
  DeleteStack.count = 0;
  DeleteStack.capacity = (int)deleteBuffer.object.capacity();
  DeleteStack.atoms = deleteBuffer.object.data();
}

void pushDeleted(int atom) {
  std::vector<int> &v = deleteBuffer.object;
  if (v.size() == v.capacity()) v.reserve(v.capacity() + 20);
  v.push_back(atom);
  DeleteStack.count = (int)v.size();
  DeleteStack.capacity = (int)v.capacity();
  DeleteStack.atoms = v.data();
}

const CtAtomAttr *entryOf(const CtAtom &atom, int code, const char *name = nullptr) {
  for (int i = 0; i < atom.attrCount; ++i) {
    const CtAtomAttr &entry = atom.attrs[i];
    if (entry.code != code) continue;
    if (name != nullptr && (entry.second.text == nullptr || strcmp(entry.second.text, name) != 0)) continue;
    return &entry;
  }
  return nullptr;
}

// Sets, replaces or removes the charge or spin of an atom (0 removes). A
// failure adds the step's trace and the application goes on.
bool changeValue(CtTable *ct, int atom, int code, int value, const char *trace) {
  const CtAtomAttr *entry = entryOf(ct->atoms[atom - 1], code);
  if (entry != nullptr && entry->value.i == value) return false;
  if (entry == nullptr && value == 0) return false;
  int ok;
  if (entry == nullptr)
    ok = code == CtAtomFormalCharge ? DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, atom, code, value, (int)QueryCompareEq)
                                    : DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, atom, code, value);
  else if (value == 0) ok = DB_CT_UTL_SUB_ANY_ATOM_ATTR(ct, atom, code);
  else {
    // The first entry of the code takes the value.
    CtAtomAttr *first = const_cast<CtAtomAttr *>(entry);
    first->value.i = value;
    dbCtNoteChange(ct);
    ok = 1;
  }
  if (!ok) UTL_ERROR_ADD_TRACE(trace);
  return ok != 0;
}

// The second pattern's user values and flags on the matched atom: true when
// an entry was added or replaced; -1 style failures stop the application.
int applyUserAttrs(CtTable *ct, int atom, const StandardRule &rule, int position) {
  int changed = 0;
  for (int i = 0; i < rule.userAttrCount[position]; ++i) {
    const CtAtomAttr &want = rule.userAttrs[position][i];
    const char *name = want.second.text;
    if (name == nullptr) continue;
    if (want.code == CtAtomUserValue) {
      const CtAtomAttr *have = entryOf(ct->atoms[atom - 1], CtAtomUserValue, name);
      const char *value = want.value.text != nullptr ? want.value.text : "";
      if (have != nullptr && have->value.text != nullptr && strcmp(have->value.text, value) == 0) continue;
      const int ok = have != nullptr ? DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR(ct, atom, CtAtomUserValue, value, name)
                                     : DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, atom, CtAtomUserValue, value, name);
      if (!ok) return -1;
      changed = 1;
    } else if (want.code == CtAtomUserFlag) {
      if (entryOf(ct->atoms[atom - 1], CtAtomUserFlag, name) != nullptr) continue;
      if (!DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, atom, CtAtomUserFlag, want.value.i, name)) return -1;
      changed = 1;
    }
  }
  return changed;
}

// One application of a rule at its first hit: 1 changed, 0 nothing to do
// (or no hit), -1 failure.
int applyOnce(CtTable *ct, const StandardRule &rule, int *added) {
  DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(rule.compiled, ct, 1);
  if (hits == nullptr) return -1;
  if (hits->hitCount == 0) {
    DB_SRCH2_FREE_HITS(hits);
    return 0;
  }
  int result = -1;
  bool changed = false;
  auto atomOf = [&](int p) { return DB_SRCH2_GET_ATOM_MAPPING(p + 1, hits, 0, 0); };
  do {
    if (rule.hydrogenMode == kStdAddsHydrogen) {
      const int carrier = atomOf(rule.hydrogenAtom);
      if (carrier == 0) break;
      const int h = DB_CT_CREATE_ELEM_ATOM(ct, "H");
      if (h == 0 || !DB_CT_CREATE_XBOND(ct, carrier, h, CtBondSingle)) break;
      ++*added;
      changed = true;
    } else if (rule.hydrogenMode == kStdRemovesHydrogen) {
      const int h = atomOf(rule.hydrogenAtom);
      if (h == 0) break;
      const bool pushed = utlGuardAlloc("DB_CT_STANDARD_MAP", false, [&] {
        pushDeleted(h);
        return true;
      });
      if (!pushed) break;
      ct->atoms[h - 1].atomClass = CtAtomLonePair;  // later searches no longer see a hydrogen
      dbCtNoteChange(ct);
      changed = true;
    }
    bool failed = false;
    for (int b = 0; b < rule.commonBonds && !failed; ++b) {
      if (!rule.bondChanged[b]) continue;
      const int bond = DB_SRCH2_GET_BOND_MAPPING(b + 1, hits, 0);
      if (bond <= 0 || !DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(ct, bond, CtBondTypeTerm, rule.newBondType[b])) {
        failed = true;
        break;
      }
      changed = true;
      if (rule.newBondType[b] != CtBondDouble && DB_CT_BONDP_ATTR_EXISTS(&ct->bonds[bond - 1], CtBondStereo) &&
          !DB_CT_UTL_SUB_BOND_ATR(ct, bond, CtBondStereo, nullptr, 1))
        UTL_ERROR_CLEAR();
    }
    for (int a = 0; a < rule.commonAtoms && !failed; ++a) {
      const bool touched = rule.atomChanged[a] || rule.lonePair[a] || rule.userAttrCount[a] > 0;
      if (!touched) continue;
      const int atom = atomOf(a);
      if (atom == 0) {
        failed = true;
        break;
      }
      // A charge or spin that is already the rule's counts as no change, so
      // that such a rule does not repeat.
      if ((rule.atomChanged[a] & kStdChangeCharge) &&
          changeValue(ct, atom, CtAtomFormalCharge, rule.newCharge[a], "stdChangeCharge"))
        changed = true;
      if ((rule.atomChanged[a] & kStdChangeSpin) &&
          changeValue(ct, atom, CtAtomSpin, rule.newSpin[a], "stdChangeRadical"))
        changed = true;
      if (rule.lonePair[a]) {
        ct->atoms[atom - 1].atomClass = CtAtomLonePair;
        dbCtNoteChange(ct);
        changed = true;
      }
      if (rule.userAttrCount[a] > 0) {
        const int user = applyUserAttrs(ct, atom, rule, a);
        if (user < 0) {
          failed = true;
          break;
        }
        if (user > 0) changed = true;
      }
    }
    if (failed) break;
    result = changed ? 1 : 0;
  } while (false);
  UTL_ERROR_PUSH();
  DB_SRCH2_FREE_HITS(hits);
  UTL_ERROR_POP();
  return result;
}

// Hydrogens already marked for removal become hydrogens again: a failed
// application deletes nothing.
void restoreMarkedHydrogens(CtTable *ct) {
  for (int i = 0; i < DeleteStack.count; ++i) {
    const int atom = DeleteStack.atoms[i];
    if (atom >= 1 && atom <= ct->atomCount) ct->atoms[atom - 1].atomClass = CtAtomElement;
  }
  if (DeleteStack.count > 0) dbCtNoteChange(ct);
}

}  // namespace

int dbCtStandardApply(CtTable *ct, StandardContext *context, int *changes, int **atomMap) {
  if (changes) *changes = 0;
  if (ct == nullptr) return 0;
  const int before = ct->atomCount;
  int *map = nullptr;
  if (atomMap != nullptr) {
    map = (int *)UTL_DMEM_ALLOC(sizeof(int) * ((size_t)before + 1), __FILE__, __LINE__);
    if (map == nullptr) return 0;
    map[0] = before;
    for (int i = 1; i <= before; ++i) map[i] = i;
    *atomMap = map;
  }
  auto fail = [&] {
    restoreMarkedHydrogens(ct);
    DeleteStack.count = 0;
    if (atomMap != nullptr) {
      UTL_DMEM_FREE(map, __FILE__, __LINE__);
      *atomMap = nullptr;
    }
    return 0;
  };
  const bool renewed = utlGuardAlloc("DB_CT_STANDARD_MAP", false, [&] {
    renewDeleteStack();
    return true;
  });
  if (!renewed) return fail();
  const StandardRuleTable &table = *context->current;
  if (table.count == 0) return 1;
  if (!DB_SRCH2_INIT_STRUCTURE(ct, context->ctrl->stereoMode)) return fail();
  int added = 0, made = 0;
  for (int r = 0; r < table.count; ++r) {
    const StandardRule &rule = table.rules[r];
    // A rule whose result still matches its first pattern would repeat for
    // ever: each rule applies at most this often per call.
    const int cap = ct->atomCount + ct->bondCount + 1;
    int applied = 0;
    for (;;) {
      const int result = applyOnce(ct, rule, &added);
      if (result < 0) return fail();
      if (result == 0) break;
      ++made;
      if (changes) *changes = made;
      if (++applied == cap) {
        fprintf(stderr, "Standardization rule %s still matches after %d applications; going on with the next rule.\n",
                rule.texts, cap);
        break;
      }
    }
  }
  if (added > 0 && !fix_added_hydrogen_coordinates(ct, before)) return fail();
  if (DeleteStack.count > 0) {
    std::vector<int> &v = deleteBuffer.object;
    std::sort(v.begin(), v.end(), std::greater<int>());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    DeleteStack.count = (int)v.size();
    if (!DB_CT_DELETE_LISTS(ct, DeleteStack.count, DeleteStack.atoms, 0, nullptr)) return fail();
    if (map != nullptr)
      for (int i = DeleteStack.count - 1; i >= 0; --i) {
        const int d = DeleteStack.atoms[i];
        if (d > map[0]) continue;
        map[d] = -1;
        for (int k = d + 1; k <= map[0]; ++k) --map[k];
      }
  }
  return 1;
}
