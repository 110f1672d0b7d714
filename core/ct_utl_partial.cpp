// Partial copies that turn an exact fragment into a query skeleton, and the
// replacement of a bond's type by a ring- or chain-constrained query type.
// Both take their query bonds from one template CT parsed once per process.
#include <new>
#include <vector>

#include "ct_utl_internal.h"
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/core/ct_markush.h"
#include "kpxchem/core/ct_rings.h"
#include "kpxchem/notation.h"

namespace {

// Bonds 1 to 5 plain, 6 to 10 in a ring, 11 to 15 not in a ring, each run
// single, double, triple, aromatic, any.
const char kTemplateText[] = "C-C=C#C:C~C-[R]C=[R]C#[R]C:[R]C~[R]C-[!R]C=[!R]C#[!R]C:[!R]C~[!R]C";

// Only a parse that succeeded is kept: one refused for a pending error or
// cut short by a shortage is tried again by the next call.
CtTable *templates() {
  static CtTable *parsed = nullptr;
  if (parsed == nullptr) parsed = DB_IMPORT_KPX(kTemplateText);
  return parsed;
}

int typeCode(int type) { return type >= CtBondSingle && type <= CtBondAromatic ? type : 5; }

int bondTypeTerm(CtBond *bond, int *type) { return DB_CT_GET_BONDP_ATTR(bond, CtBondTypeTerm, type); }

}  // namespace

extern "C" {

KPX_API CtTable *DB_CT_UTL_COPY_PARTIAL_CT(CtTable *ct, const int *atomSelect, const int *bondSelect, int atomMode,
                                           int relaxMask, int ringMode) {
  const char kFn[] = "DB_CT_UTL_COPY_PARTIAL_CT";
  CtTable *tmpl = templates();
  if (tmpl == nullptr) {
    UTL_ERROR_ADD_TRACE(kFn);
    return nullptr;
  }
  static UtlLifelong<std::vector<int>> mapStore;
  std::vector<int> &map = mapStore.object;
  bool cleared = utlGuardAlloc(
      kFn, false,
      [&] {
        map.assign((size_t)ct->atomCount, 0);
        return true;
      },
      kDbCtUtlAlloc);
  if (!cleared) return nullptr;
  int atoms = 0, bondHint = 0;
  for (int i = 0; i < ct->atomCount; ++i)
    if (atomSelect[i] != 0) ++atoms;
  if (bondSelect != nullptr) {
    for (int i = 0; i < ct->bondCount; ++i)
      if (bondSelect[i] != 0) ++bondHint;
  } else {
    bondHint = atoms + 2;
  }
  CtTable *copy = DB_CT_CREATE_CT(atoms, bondHint);
  if (copy == nullptr) {
    UTL_ERROR_ADD_TRACE(kFn);
    return nullptr;
  }
  bool hetAtoms = false;
  for (int i = 0; i < ct->atomCount; ++i) {
    if (atomSelect[i] == 0) continue;
    const CtAtom &atom = ct->atoms[i];
    int value = atom.atomClass == CtAtomMarkushRef ? 0 : atom.classValue.number;
    int made;
    if (atomMode & 1) {
      bool hev = atom.atomClass == CtAtomElement ? value != 1 : value == 1;
      made = hev ? DB_CT_CREATE_HEV(copy) : DB_CT_CREATE_ANY(copy);
    } else if ((atomMode & 2) && (value == 7 || value == 8 || value == 15 || value == 16)) {
      made = DB_CT_CREATE_MARKUSH(copy, "Het", nullptr);
      hetAtoms = true;
    } else {
      made = DB_CT_CREATE_ELEM_ATOM_BY_NUM(copy, value);
    }
    if (made == 0) goto fail;
    map[(size_t)i] = made;
  }
  // A failed classification stays pending; the copy is complete without it.
  if (hetAtoms) DB_CT_UTL_CLASSIFY_MARKUSHES(copy);
  if (ringMode && ct->ringLevel == 0 && !DB_CT_UTL_FIND_RINGS(ct)) goto fail;
  for (int b = 0; b < ct->bondCount; ++b) {
    if (bondSelect != nullptr && bondSelect[b] == 0) continue;
    CtBond *bond = &ct->bonds[b];
    int a1 = map[(size_t)bond->atom1], a2 = map[(size_t)bond->atom2];
    if (a1 == 0 || a2 == 0) continue;
    int bondClass = (bond->presenceMask & CtBondInRing) != 0 ? 2 : 1;
    bool relaxed = (relaxMask & bondClass) != 0;
    int type = 0;
    if (!ringMode && !relaxed) {
      if (bondTypeTerm(bond, &type) == 0 || DB_CT_CREATE_XBOND(copy, a1, a2, type) == 0) goto fail;
      // The bond is made even when its type expression could not be: a bond
      // without its type is not a copy of it.
      if (UTL_ERROR_IS_SET()) goto fail;
      continue;
    }
    int made = DB_CT_CREATE_BOND(copy, a1, a2);
    if (made == 0) goto fail;
    if (!ringMode) continue;
    int code = 5;
    if (!relaxed) {
      if (bondTypeTerm(bond, &type) == 0) goto fail;
      code = typeCode(type);
    }
    int number = code + (bondClass == 2 ? 5 : 10);
    if (!DB_CT_UTL_COPY_BOND_ATTRS(tmpl, number, copy, made)) UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_BONDP_ATTRS");
  }
  return copy;
fail:
  // The copy is not handed back half made.
  UTL_ERROR_PUSH();
  DB_CT_DELETE_CT(copy);
  UTL_ERROR_POP();
  UTL_ERROR_ADD_TRACE(kFn);
  return nullptr;
}

KPX_API int DB_CT_UTL_REPLACE_BOND(CtTable *ct, int bond, int type, int ringMode) {
  CtTable *tmpl = templates();
  if (tmpl == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_REPLACE_BOND");
    return 0;
  }
  if (ringMode == 2)
    ringMode = bond >= 1 && ct != nullptr && bond <= ct->bondCount && (ct->bonds[bond - 1].presenceMask & CtBondInRing)
                   ? 1
                   : -1;
  int number = typeCode(type) + (ringMode == 1 ? 5 : ringMode == -1 ? 10 : 0);
  return DB_CT_UTL_COPY_BOND_ATTRS(tmpl, number, ct, bond);
}

}  // extern "C"
