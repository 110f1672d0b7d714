// A small combinatorial library from real molecules, shared by the tests and
// the benchmarks: a benzene ring with two sites, Y_01 on atom 5 and Y_02 on
// atom 8, whose choices are molecules of a set with a hydrogen of their first
// atom that has one removed, that atom their attachment (valence map); and
// the same products built by merging, to search one by one.
#ifndef KPX_TESTS_SUPPORT_CKPX_LIBRARY_H
#define KPX_TESTS_SUPPORT_CKPX_LIBRARY_H

#include <string>
#include <vector>

#include "kpxchem.h"

namespace kpxtest {

struct CkpxLibrary {
  CtTable *library = nullptr;       // the CKPX structure
  std::vector<CtTable *> products;  // every product, first site outermost
  std::vector<CtTable *> choices[2];
  std::vector<int> attach[2];  // 1-based attachment atom of each choice

  ~CkpxLibrary() {
    DB_CT_DELETE_CT(library);
    for (CtTable *product : products) DB_CT_DELETE_CT(product);
    for (auto &list : choices)
      for (CtTable *choice : list) DB_CT_DELETE_CT(choice);
  }
};

inline const char *ckpxLibraryRing() { return "C[1]H:CH:C:CH:C:CH:@1"; }

// A choice from a molecule text, or nullptr; *attach its attachment atom.
inline CtTable *ckpxChoiceFrom(const std::string &text, int *attach) {
  CtTable *ct = DB_IMPORT_KPX(text.c_str());
  if (ct == nullptr) return nullptr;
  for (int a = 0; a < ct->atomCount; ++a) {
    const CtAtom &atom = ct->atoms[a];
    for (int k = 0; k < atom.neighbourCount; ++k) {
      int h = atom.neighbours[k].neighbour;
      if (ct->atoms[h].atomClass != CtAtomElement || ct->atoms[h].classValue.number != 1) continue;
      if (!DB_CT_DELETE_ATOM_FROM_CT(ct, h + 1)) break;
      *attach = h < a ? a : a + 1;
      int atoms[1] = {*attach}, valences[1] = {1};
      char *message = nullptr;
      if (DB_CT_SET_CT_ATTR(ct, CtCtValenceMap, 1, atoms, valences, &message) == 0) break;
      return ct;
    }
  }
  DB_CT_DELETE_CT(ct);
  return nullptr;
}

inline bool singleBond(CtTable *ct, int a, int b) {
  if (DB_CT_CREATE_BOND(ct, a, b) == 0) return false;
  DB_CT_SET_BOND_TYPE(ct, ct->bondCount, CtBondSingle);
  return true;
}

// Builds the library with counts[0] and counts[1] choices from the molecule
// texts (those that give no choice are passed over); false when the texts
// run out or a call fails. Without withProducts the merged products are not
// built.
inline bool buildCkpxLibrary(const std::vector<std::string> &molecules, const int counts[2], CkpxLibrary *out,
                             bool withProducts = true) {
  size_t next = 0;
  for (int s = 0; s < 2; ++s)
    while ((int)out->choices[s].size() < counts[s]) {
      if (next >= molecules.size()) return false;
      int at = 0;
      CtTable *choice = ckpxChoiceFrom(molecules[next++], &at);
      if (choice == nullptr) {
        UTL_ERROR_CLEAR();
        continue;
      }
      out->choices[s].push_back(choice);
      out->attach[s].push_back(at);
    }
  const char *names[2] = {"Y_01", "Y_02"};
  const int anchors[2] = {5, 8};
  CtTable *library = out->library = DB_IMPORT_KPX(ckpxLibraryRing());
  if (library == nullptr) return false;
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(library, nullptr);
  for (int s = 0; s < 2; ++s) {
    MarkushDef *def = ns != nullptr ? DB_CT_CREATE_MARKUSH_DEF(ns, library, names[s]) : nullptr;
    if (def == nullptr) return false;
    for (CtTable *choice : out->choices[s])
      if (DB_CT_CREATE_MARKUSH_PART(def, DB_CT_UTL_DUP_CT(choice, 0)) <= 0) return false;
    int atom = DB_CT_CREATE_MARKUSH(library, names[s], nullptr);
    if (atom == 0 || !singleBond(library, anchors[s], atom)) return false;
  }
  if (!DB_CT_UTL_CLASSIFY_MARKUSHES(library)) return false;
  for (size_t i = 0; withProducts && i < out->choices[0].size(); ++i)
    for (size_t j = 0; j < out->choices[1].size(); ++j) {
      CtTable *core = DB_IMPORT_KPX(ckpxLibraryRing());
      CtTable *parts[3] = {core, out->choices[0][i], out->choices[1][j]};
      CtTable *product = core != nullptr ? DB_CT_UTL_MERGE_CTS(3, parts) : nullptr;
      DB_CT_DELETE_CT(core);
      if (product == nullptr) return false;
      out->products.push_back(product);
      int first = 10 + out->attach[0][i];
      int second = 10 + out->choices[0][i]->atomCount + out->attach[1][j];
      if (!singleBond(product, anchors[0], first) || !singleBond(product, anchors[1], second)) return false;
    }
  return true;
}

// Reagent records from a set: the first one-fragment texts holding group,
// its first occurrence written as reagent (an attachment R atom in it).
inline std::vector<std::string> reagentRecords(const std::vector<std::string> &molecules, const std::string &group,
                                               const std::string &reagent, size_t count) {
  std::vector<std::string> out;
  for (const std::string &line : molecules) {
    const size_t at = line.find(group);
    if (at == std::string::npos || line.find('.') != std::string::npos) continue;
    out.push_back(line.substr(0, at) + reagent + line.substr(at + group.size()));
    if (out.size() == count) break;
  }
  return out;
}

}  // namespace kpxtest

#endif
