// Reactions that make a sulfonamide: the sulfonyl chloride and the amine
// of a molecule holding the group, and the molecule as the product. Shared
// by the mapping tests and the mapping benchmark.
#ifndef KPX_TESTS_RXNMAP_SULFONAMIDE_REACTIONS_H
#define KPX_TESTS_RXNMAP_SULFONAMIDE_REACTIONS_H

#include "kpxchem.h"

// The sulfonyl chloride and the amine a sulfonamide is made of: the S-N
// bond cut, chlorine on the sulphur, hydrogen on the nitrogen. NULL for a
// ring sulfonamide, which the cut does not split.
inline CtTable *sulfonamideReaction(CtTable *product, int sulphur, int nitrogen) {
  CtTable *cut = DB_CT_UTL_DUP_CT(product, DB_CT_UTL_COPY_NAMED_ATTRS);
  int bond = DB_CT_UTL_GET_BONDID(cut, sulphur, nitrogen);
  DB_CT_DELETE_LISTS(cut, 0, nullptr, 1, &bond);
  int chlorine = DB_CT_CREATE_ELEM_ATOM(cut, "Cl"), hydrogen = DB_CT_CREATE_ELEM_ATOM(cut, "H");
  DB_CT_SET_BOND_TYPE(cut, DB_CT_CREATE_BOND(cut, sulphur, chlorine), CtBondSingle);
  DB_CT_SET_BOND_TYPE(cut, DB_CT_CREATE_BOND(cut, nitrogen, hydrogen), CtBondSingle);
  int count = 0;
  CtTable **parts = nullptr;
  DB_CT_UTL_SPLIT_CT(cut, &count, &parts, nullptr, nullptr);
  DB_CT_DELETE_CT(cut);
  CtTable *rxn = nullptr;
  if (count == 2) {
    rxn = DB_CT_RXN_CREATE_CT();
    char *text = nullptr;
    DB_CT_RXN_ADD_REACTANT(rxn, parts[0], &text);
    DB_CT_RXN_ADD_REACTANT(rxn, parts[1], &text);
    DB_CT_RXN_ADD_PRODUCT(rxn, DB_CT_UTL_DUP_CT(product, DB_CT_UTL_COPY_NAMED_ATTRS), &text);
  } else {
    for (int i = 0; i < count; ++i) DB_CT_DELETE_CT(parts[i]);
  }
  UTL_DMEM_FREE(parts, __FILE__, __LINE__);
  return rxn;
}

// Finds the group (its pattern's first atom the sulphur, fourth the
// nitrogen) and builds the reaction of a KPX text.
class SulfonamideCutter {
 public:
  explicit SulfonamideCutter(const char *patternKpx) {
    query_ = DB_IMPORT_KPX(patternKpx);
    DbSrch2SrchCtrl ctrl = {};
    ctrl.hitMode = 1;
    ctrl.maxHits = 1;
    ctrl.markushExpansion = 2;
    if (query_ != nullptr && !DB_SRCH2_OPEN_PATTERN(query_, &ctrl, &compiled_)) compiled_ = nullptr;
  }
  ~SulfonamideCutter() {
    if (compiled_ != nullptr) DB_SRCH2_CLOSE_PATTERN(compiled_);
    DB_CT_DELETE_CT(query_);
  }
  SulfonamideCutter(const SulfonamideCutter &) = delete;
  SulfonamideCutter &operator=(const SulfonamideCutter &) = delete;
  bool ready() const { return compiled_ != nullptr; }
  // A new reaction (DB_CT_DELETE_CT), NULL without the group or a split.
  CtTable *reaction(const char *kpx) {
    CtTable *product = DB_IMPORT_KPX(kpx);
    if (product == nullptr) {
      UTL_ERROR_CLEAR();
      return nullptr;
    }
    DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(compiled_, product, 0);
    CtTable *rxn = nullptr;
    if (hits != nullptr && DB_SRCH2_GET_HIT_COUNT(hits) > 0)
      rxn = sulfonamideReaction(product, DB_SRCH2_GET_ATOM_MAPPING(1, hits, 0, 0),
                                DB_SRCH2_GET_ATOM_MAPPING(4, hits, 0, 0));
    DB_SRCH2_FREE_HITS(hits);
    UTL_ERROR_CLEAR();
    DB_CT_DELETE_CT(product);
    return rxn;
  }

 private:
  CtTable *query_ = nullptr;
  DbSrch2Pattern *compiled_ = nullptr;
};

#endif
