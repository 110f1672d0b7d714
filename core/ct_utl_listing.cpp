// Names of an atom's or bond's user attributes, the BRACKET_ONLY test and the
// coordinate check built on it, and the demotion of stray aromatic bonds.
#include <new>
#include <vector>

#include "ct_utl_internal.h"

namespace {

// Fills list with the names of the entries of code 1 or 2, then NULL; NULL
// when there are none or the list cannot grow (it is then forgotten).
template <class Entry>
char **listNames(std::vector<char *> &list, const Entry *entries, int count, const char *function) {
  return utlGuardAllocElse(
      function,
      [&]() -> char ** {
        list.clear();
        for (int i = 0; i < count; ++i)
          if (entries[i].code == 1 || entries[i].code == 2) list.push_back(entries[i].second.text);
        if (list.empty()) return nullptr;
        list.push_back(nullptr);
        return list.data();
      },
      [&]() -> char ** {
        std::vector<char *>().swap(list);
        return nullptr;
      },
      kDbCtUtlAlloc);
}

// Aromatic for the clean-up: mask 8, or an unsettled mask with a first type term of 4.
bool aromatic(CtBond *bond) {
  if (bond->simpleType == CtBondMaskAromatic) return true;
  if (bond->simpleType != 0) return false;
  for (int i = 0; i < bond->attrCount; ++i)
    if (bond->attrs[i].code == CtBondTypeTerm) return bond->attrs[i].value.i == CtBondAromatic;
  return false;
}

int aromaticBondsAt(const CtAtom &atom) {
  int count = 0;
  for (int n = 0; n < atom.neighbourCount; ++n)
    if (aromatic(atom.neighbours[n].bond)) ++count;
  return count;
}

}  // namespace

bool isBracketOnly(CtTable *ct) {
  int count = 0;
  DB_CT_GET_CT_ATTR(ct, CtCtNumAttrs, &count);
  for (int i = 0; i < count && i < ct->ctAttrCount; ++i) {
    const CtAttribute *attr = &ct->ctAttrs[i];
    if (attr->type == CtCtUserFlag && UTL_STR_CMP_NOCASE(attr->secondValue.text, "BRACKET_ONLY") == 0) return true;
  }
  return false;
}

extern "C" {

KPX_API char **DB_CT_GET_ATOM_ATTRIBS(CtTable *ct, int atom) {
  static UtlLifelong<std::vector<char *>> names;
  if (!dbCtAtomArgOk(ct, atom, "DB_CT_GET_ATOM_ATTRIBS")) return nullptr;
  const CtAtom &a = ct->atoms[atom - 1];
  return listNames(names.object, a.attrs, a.attrCount, "DB_CT_GET_ATOM_ATTRIBS");
}

KPX_API char **DB_CT_GET_BOND_ATTRIBS(CtTable *ct, int bond) {
  static UtlLifelong<std::vector<char *>> names;
  if (!dbCtBondArgOk(ct, bond, "DB_CT_GET_BOND_ATTRIBS")) return nullptr;
  const CtBond &b = ct->bonds[bond - 1];
  return listNames(names.object, b.attrs, b.attrCount, "DB_CT_GET_BOND_ATTRIBS");
}

KPX_API void DB_CT_SGROUP_UTL_CLEAN_AROMATIC_BONDS(CtTable *ct) {
  if (ct == nullptr) return;
  for (int i = 0; i < ct->bondCount; ++i) {
    CtBond *bond = &ct->bonds[i];
    if (!aromatic(bond)) continue;
    if (aromaticBondsAt(ct->atoms[bond->atom1]) >= 2 && aromaticBondsAt(ct->atoms[bond->atom2]) >= 2) continue;
    if (bond->simpleType == CtBondMaskAromatic) bond->simpleType = CtBondMaskSingle;
    for (int k = 0; k < bond->attrCount; ++k)
      if (bond->attrs[k].code == CtBondTypeTerm) {
        bond->attrs[k].value.i = CtBondSingle;
        break;
      }
  }
}

}  // extern "C"
