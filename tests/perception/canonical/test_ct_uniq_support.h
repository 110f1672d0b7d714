// Helpers of the canonical-numbering tests: tables built through the core's
// calls, random renumbering, and a dump of a table in its stored atom order
// that two canonical tables of one structure must share.
#ifndef TEST_CT_UNIQ_SUPPORT_H
#define TEST_CT_UNIQ_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"

namespace uniqtest {

// Builds or parses tables, shuffles their atoms and turns them into strings that tests can
// compare. A typical test makes a table with build or parse, takes reordered copies with
// permutedCopy, numbers them with DB_CT_UNIQ and compares the results. canonicalText gives the
// writer's text, while signature dumps the stored atom order directly and so also shows
// differences in numbering. Neither of them numbers the table, so DB_CT_UNIQ has to run first.
// Tables handed out belong to the caller, who deletes them with DB_CT_DELETE_CT.
struct Bond {
  int a, b, type;  // 1-based atoms, CtBondType
};

// Atoms by element symbol, bonds by 1-based atoms and type.
inline CtTable *build(const std::vector<const char *> &atoms, const std::vector<Bond> &bonds) {
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  // Atoms come first because the bonds refer to them by number. A refused atom or bond is reported
  // without stopping, so the caller still gets the table.
  for (const char *symbol : atoms) EXPECT_NE(DB_CT_CREATE_ELEM_ATOM(ct, symbol), 0) << symbol;
  for (const Bond &b : bonds) EXPECT_NE(DB_CT_CREATE_XBOND(ct, b.a, b.b, b.type), 0);
  return ct;
}

// Parsed text, or nullptr (the reader may still refuse some notation).
inline CtTable *parse(const char *text) {
  char *message = nullptr, *marked = nullptr;
  CtTable *ct = DB_IMPORT_KPX_WERR(text, &message, &marked);
  // A refusal is an ordinary result here, so its error is cleared and does not show up in a later
  // check.
  if (ct == nullptr) UTL_ERROR_CLEAR();
  return ct;
}

// Each call advances rng, so successive calls give different orders from one seed. The order is
// 0-based, and the sequence for a seed may differ between standard libraries.
inline std::vector<int> randomPermutation(int n, std::mt19937 &rng) {
  std::vector<int> order((size_t)n);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  return order;
}

// A copy with its atoms in a random order (parity values carried along).
inline CtTable *permutedCopy(CtTable *ct, std::mt19937 &rng) {
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, 2);
  if (copy == nullptr) return nullptr;
  std::vector<int> order = randomPermutation(copy->atomCount, rng);
  // An empty table has nothing to renumber and is returned as copied. If renumbering fails, the
  // copy is deleted here, so the caller gets either a whole table or nullptr.
  if (copy->atomCount > 0 && !DB_CT_UTL_RENUMBER_CT(copy, order.data())) {
    DB_CT_DELETE_CT(copy);
    return nullptr;
  }
  return copy;
}

// Prefix form with the operator first: op 5 over leaves 0 and 1 gives "(5 0 1)", and a child node
// nests its own brackets. Children keep their stored order, so swapped operands give another text.
// A null expression adds nothing.
inline void dumpExpr(const CtExprNode *node, std::string &out) {
  if (node == nullptr) return;
  out += "(" + std::to_string(node->op);
  for (int i = 0; i < node->count; ++i) {
    out += " ";
    if (node->children[i].kind == CtExprLeaf) out += std::to_string(node->children[i].value.leaf);
    else dumpExpr(node->children[i].value.node, out);
  }
  out += ")";
}

// Declared ahead because the two functions recurse into each other: an IS or NOT attribute holds
// whole query tables, and dumpAtomAttr writes those through signature.
std::string signature(CtTable *ct);

inline void dumpAtomAttr(const CtAtomAttr &e, std::string &out) {
  char buffer[128];
  // The code decides which member of value, second and third holds the data, so an attribute that
  // keeps its data elsewhere needs its own case. The default prints only the two integers.
  switch (e.code) {
    case CtAtomUserFlag:
      snprintf(buffer, sizeof buffer, "[%x %s=%d]", e.code, e.second.text ? e.second.text : "", e.value.i);
      out += buffer;
      return;
    case CtAtomUserValue:
      // Joined as strings, so a long value is not cut at the size of the buffer.
      out += std::string("[2 ") + (e.second.text ? e.second.text : "") + "=" + (e.value.text ? e.value.text : "") + "]";
      return;
    case CtAtomIs:
    case CtAtomNot:
      out += e.code == CtAtomIs ? "[IS" : "[NOT";
      for (const CtIsNotNode *node = e.value.isNot; node != nullptr; node = node->next)
        out += " {" + signature(node->query) + " @" + std::to_string(node->query->anchor) + "}";
      out += "]";
      return;
    case CtAtomFractionalCharge:
      snprintf(buffer, sizeof buffer, "[%x %g %d]", e.code, e.value.d, e.third.i);
      out += buffer;
      return;
    case CtAtomChirality:
      snprintf(buffer, sizeof buffer, "[s %d %d %d]", e.value.i, e.third.chiral.modifier, e.third.chiral.group);
      out += buffer;
      return;
    default: snprintf(buffer, sizeof buffer, "[%x %d %d]", e.code, e.value.i, e.second.i); out += buffer;
  }
}

// Atoms in stored order, bonds as a sorted set, wedge lists and valence maps,
// and the parts of the table's Markush definitions.
inline std::string signature(CtTable *ct) {
  if (ct == nullptr) return "<null>";
  std::string out;
  char buffer[96];
  for (int i = 0; i < ct->atomCount; ++i) {
    const CtAtom *a = &ct->atoms[i];
    // A Markush reference is identified by its name, other atoms by class and number.
    if (a->atomClass == CtAtomMarkushRef)
      snprintf(buffer, sizeof buffer, "%d:M%s/%d", i, a->classValue.name ? a->classValue.name : "", a->neighbourCount);
    else snprintf(buffer, sizeof buffer, "%d:%u.%d/%d", i, a->atomClass, a->classValue.number, a->neighbourCount);
    out += buffer;
    for (int k = 0; k < a->attrCount; ++k) dumpAtomAttr(a->attrs[k], out);
    dumpExpr(a->expression, out);
    // Sorting by neighbour makes the storage sequence irrelevant while the declared order still
    // counts: neighbour 4 with order 1 and neighbour 2 with order 2 give "<2:2 4:1 >".
    if (a->declaredOrderCount != 0) {
      std::vector<std::pair<int, int>> orders;
      for (int k = 0; k < a->neighbourCount; ++k)
        orders.push_back({a->neighbours[k].neighbour, a->neighbours[k].order});
      std::sort(orders.begin(), orders.end());
      out += "<";
      for (auto &o : orders) out += std::to_string(o.first) + ":" + std::to_string(o.second) + " ";
      out += ">";
    }
    out += " ";
  }
  std::vector<std::string> bonds;
  for (int b = 0; b < ct->bondCount; ++b) {
    const CtBond *bond = &ct->bonds[b];
    std::string s;
    // The smaller atom goes first, so a bond stored as 3-1 or as 1-3 reads "1-3" either way.
    snprintf(buffer, sizeof buffer, "%d-%d:%u", std::min(bond->atom1, bond->atom2), std::max(bond->atom1, bond->atom2),
             bond->simpleType);
    s += buffer;
    for (int k = 0; k < bond->attrCount; ++k) {
      snprintf(buffer, sizeof buffer, "[%x %d]", bond->attrs[k].code, bond->attrs[k].value.i);
      s += buffer;
    }
    dumpExpr(bond->expression, s);
    bonds.push_back(s);
  }
  // The sort is textual, with "10-11" before "2-3". That is enough, since the list only has to
  // come out equal for equal sets of bonds.
  std::sort(bonds.begin(), bonds.end());
  out += "|";
  for (const std::string &s : bonds) out += s + " ";
  out += "|";
  for (int i = 0; i < ct->ctAttrCount; ++i) {
    const CtAttribute *attr = &ct->ctAttrs[i];
    // The two wedge atoms stay in stored order, because swapping them would turn the wedge round.
    // Attributes other than wedges and valence maps are left out, so tables that differ only in
    // those share a signature.
    if (attr->type == CtCtWedgeUp || attr->type == CtCtWedgeDown || attr->type == CtCtWedgeEither) {
      snprintf(buffer, sizeof buffer, "W%x:%d-%d ", attr->type, attr->value.list->items[0], attr->value.list->items[1]);
      out += buffer;
    } else if (attr->type == CtCtValenceMap) {
      out += "V";
      for (int k = 0; k < attr->value.i; ++k)
        out += " " + std::to_string(attr->secondValue.valenceMap[k].atom) + ":" +
               std::to_string(attr->secondValue.valenceMap[k].valence);
      out += " ";
    }
  }
  // Definitions and their parts are written in list order, each part with its own stored atom
  // order, so a difference inside a definition shows too.
  for (MarkushNamespace *ns = ct->markushNamespaces; ns != nullptr; ns = ns->next)
    for (MarkushDef *def = ns->first; def != nullptr; def = def->next) {
      out += std::string("{") + (def->name ? def->name : "");
      for (int p = 0; p < def->partCount; ++p) out += " <" + signature(def->parts[p]) + ">";
      out += "}";
    }
  return out;
}

// The canonical KPX text.
inline std::string canonicalText(CtTable *ct) {
  char *text = DB_CT_KPX_GENERATE(ct);
  // The writer's stereo conversion keeps a process-wide CIP context.
  DB_CT_UTL_FREE_CIP();
  // A refusal fails the test but still returns a marker, so the caller's comparison can go on.
  if (text == nullptr) {
    ADD_FAILURE() << "the writer refuses " << signature(ct);
    UTL_ERROR_CLEAR();
    return "<no text>";
  }
  std::string s(text);
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  return s;
}

}  // namespace uniqtest

#endif
