// Macro expansion for callers that need a plain structure: every Markush
// reference of a CT whose definition is a Macro is replaced by that
// definition's one part, attached where the reference atom stood.
#include <new>
#include <vector>

#include "rarozoduz.h"
#include "kpxchem/combinatorial.h"
#include "kpxchem/core.h"
#include "kpxchem/perception/ct_uniq.h"
#include "ckpx_internal.h"

// A new atom of the product holding a copy of atom src of from (1-based).
// The atom copy leaves query expressions out; their leaves index the copied
// attribute lists, which keep the source order.
int ckpxCopyAtomInto(CtTable *product, CtTable *from, int src) {
  int n = DB_CT_CREATE_ANY(product);
  if (n == 0 || !DB_CT_UTL_COPY_ATOM(from, src, product, n, 0)) return 0;
  const CtExprNode *expr = from->atoms[src - 1].expression;
  CtAtom *dst = &product->atoms[n - 1];
  if (expr != nullptr && dst->expression == nullptr && (dst->expression = DB_CT_EXPR_COPY(expr)) == nullptr) return 0;
  return n;
}

bool ckpxCopyBondInto(CtTable *product, int a, int b, CtTable *from, int srcBond) {
  int n = DB_CT_CREATE_BOND(product, a + 1, b + 1);
  if (n == 0 || !DB_CT_UTL_COPY_BOND_ATTRS(from, srcBond, product, n)) return false;
  const CtExprNode *expr = from->bonds[srcBond - 1].expression;
  CtBond *dst = &product->bonds[n - 1];
  return expr == nullptr || dst->expression != nullptr || (dst->expression = DB_CT_EXPR_COPY(expr)) != nullptr;
}

namespace {

struct Site {
  CtTable *part;
  std::vector<int> start;  // 0-based part atoms where neighbours attach
  int base;                // product index of the part's first atom
};

// The Macro part behind a reference atom, or nullptr when the atom is not a
// Macro site this expansion can take.
CtTable *macroPart(CtTable *ct, CtAtom *atom) {
  if (DB_CT_CONNECT_MARKUSH(atom, nullptr, ct) != 0 || atom->markushDef == nullptr) return nullptr;
  MarkushDef *def = atom->markushDef;
  if (def->markushClass == MarkushClassUndetermined && !DB_CT_UTL_CLASSIFY_A_MARKUSH(def)) return nullptr;
  if (def->markushClass != MarkushClassMacro || def->partCount != 1 || def->parts == nullptr) return nullptr;
  CtTable *part = def->parts[0];
  if (part == nullptr || part->atomCount == 0) return nullptr;
  // First version: nested references inside a macro part are not expanded.
  for (int i = 0; i < part->atomCount; ++i)
    if (part->atoms[i].atomClass == CtAtomMarkushRef) return nullptr;
  return part;
}

// Attachment points of a part: the first atoms of its valence map, else all.
void startAtoms(CtTable *part, std::vector<int> *start) {
  int count = 0, *atoms = nullptr, *valences = nullptr;
  if (DB_CT_GET_CT_ATTR(part, CtCtValenceMap, &count, &atoms, &valences) && count > 0) {
    for (int i = 0; i < count; ++i)
      if (atoms[i] >= 1 && atoms[i] <= part->atomCount) start->push_back(atoms[i] - 1);
  }
  if (start->empty())
    for (int i = 0; i < part->atomCount; ++i) start->push_back(i);
}

// Product atom that takes bond `bond` of site atom `atom`: the neighbour's
// declared order, else its position in the list, picks the start atom.
int attachAtom(const CtAtom *atom, const CtBond *bond, const Site &site) {
  for (int k = 0; k < atom->neighbourCount; ++k) {
    if (atom->neighbours[k].bond != bond) continue;
    int order = atom->declaredOrderCount > 0 ? atom->neighbours[k].order : k + 1;
    if (order < 1) return -1;
    return site.base + site.start[(size_t)((order - 1) % (int)site.start.size())];
  }
  return -1;
}

bool bonded(const CtTable *ct, int a, int b) {
  const CtAtom *atom = &ct->atoms[a];
  for (int k = 0; k < atom->neighbourCount; ++k)
    if (atom->neighbours[k].neighbour == b) return true;
  return false;
}

CtTable *expand(CtTable *ct, std::vector<Site> &sites, const std::vector<int> &siteOf) {
  CtTable *product = DB_CT_CREATE_CT(ct->atomCount, ct->bondCount);
  if (product == nullptr) return nullptr;
  std::vector<int> map((size_t)ct->atomCount, -1);
  bool ok = true;
  for (int i = 0; i < ct->atomCount && ok; ++i) {
    if (siteOf[(size_t)i] >= 0) continue;
    int n = ckpxCopyAtomInto(product, ct, i + 1);
    ok = n != 0;
    map[(size_t)i] = n - 1;
  }
  for (Site &site : sites) {
    if (!ok) break;
    site.base = product->atomCount;
    for (int j = 0; j < site.part->atomCount && ok; ++j) ok = ckpxCopyAtomInto(product, site.part, j + 1) != 0;
    for (int b = 0; b < site.part->bondCount && ok; ++b) {
      const CtBond *bond = &site.part->bonds[b];
      ok = ckpxCopyBondInto(product, site.base + bond->atom1, site.base + bond->atom2, site.part, b + 1);
    }
  }
  for (int b = 0; b < ct->bondCount && ok; ++b) {
    const CtBond *bond = &ct->bonds[b];
    if (bond->atom1 < 0 || bond->atom2 < 0) continue;
    int ends[2] = {bond->atom1, bond->atom2}, mapped[2];
    for (int e = 0; e < 2; ++e) {
      int s = siteOf[(size_t)ends[e]];
      mapped[e] = s < 0 ? map[(size_t)ends[e]] : attachAtom(&ct->atoms[ends[e]], bond, sites[(size_t)s]);
    }
    if (mapped[0] < 0 || mapped[1] < 0) {
      ok = false;
      break;
    }
    if (mapped[0] == mapped[1] || bonded(product, mapped[0], mapped[1])) continue;
    ok = ckpxCopyBondInto(product, mapped[0], mapped[1], ct, b + 1);
  }
  if (!ok) {
    DB_CT_DELETE_CT(product);
    return nullptr;
  }
  return product;
}

}  // namespace

extern "C" {

// First version: Macro sites only, each replaced by its one part; CT
// attributes are not carried into the product.
KPX_API CtTable *DB_CT_CKPX_EXPLODE_MACROS(CtTable *ct) {
  if (ct == nullptr || ct->atomCount == 0) return ct;
  try {
    std::vector<Site> sites;
    std::vector<int> siteOf((size_t)ct->atomCount, -1);
    for (int i = 0; i < ct->atomCount; ++i) {
      CtAtom *atom = &ct->atoms[i];
      if (atom->atomClass != CtAtomMarkushRef) continue;
      CtTable *part = macroPart(ct, atom);
      if (part == nullptr) {
        UTL_ERROR_CLEAR();
        return ct;
      }
      Site site;
      site.part = part;
      site.base = 0;
      startAtoms(part, &site.start);
      siteOf[(size_t)i] = (int)sites.size();
      sites.push_back(site);
    }
    if (sites.empty()) return ct;
    CtTable *product = expand(ct, sites, siteOf);
    if (product == nullptr || !DB_CT_UNIQ(product)) {
      UTL_ERROR_CLEAR();
      DB_CT_DELETE_CT(product);
      return ct;
    }
    return product;
  } catch (const std::bad_alloc &) {
    UTL_ERROR_CLEAR();
    return ct;
  }
}

}  // extern "C"
