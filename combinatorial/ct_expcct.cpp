// Macro expansion for callers that need a plain structure: the Macro
// references of a CT are enumerated; one product is the expanded CT.
#include <cstring>
#include <new>
#include <vector>

#include "rarozoduz.h"
#include "rarozoduz_cxx.h"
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

bool inCtNamespace(const MarkushDef *def) {
  return def != nullptr && def->nameSpace != nullptr &&
         (def->nameSpace->kind == MarkushNsCtUnnamed || def->nameSpace->kind == MarkushNsCtNamed);
}

// The product's definition of def's name in a namespace of def's kind and
// name, or nullptr.
MarkushDef *presentIn(CtTable *product, const MarkushDef *def) {
  const MarkushNamespace *ns = def->nameSpace;
  for (MarkushNamespace *p = product->markushNamespaces; p != nullptr; p = p->next) {
    if (p->kind != ns->kind) continue;
    if ((p->name == nullptr) != (ns->name == nullptr) || (p->name != nullptr && strcmp(p->name, ns->name) != 0))
      continue;
    for (MarkushDef *d = p->first; d != nullptr; d = d->next)
      if (d->name != nullptr && def->name != nullptr && strcmp(d->name, def->name) == 0) return d;
  }
  return nullptr;
}

// Copies def into product unless it is there, and the definitions that its
// parts reference the same way, binding the parts' references to the
// copies; false when a copy fails (error pending).
bool copyWithNested(CtTable *product, CtTable *source, MarkushDef *def) {
  if (presentIn(product, def) != nullptr) return true;
  MarkushDef *copy = DB_CT_UTL_COPY_MARKUSH_DEF(source, def, product);
  if (copy == nullptr) return false;
  for (int p = 0; p < copy->partCount && copy->parts != nullptr; ++p) {
    CtTable *part = copy->parts[p], *from = def->parts[p];
    for (int a = 0; part != nullptr && from != nullptr && a < part->atomCount && a < from->atomCount; ++a) {
      CtAtom &atom = part->atoms[a];
      // The copied part's link is not kept; the source part's tells.
      MarkushDef *inner = ckpxAtomDef(&from->atoms[a]);
      if (!inCtNamespace(inner) || presentIn(product, inner) == inner) continue;
      if (!copyWithNested(product, source, inner)) return false;
      MarkushDef *bound = presentIn(product, inner);
      atom.markushDef = bound;
      atom.markushDefSerial = bound != nullptr ? bound->serial : 0;
    }
  }
  return true;
}

}  // namespace

bool ckpxCopyMarkushDef(CtTable *product, CtTable *source, int atom, int productAtom) {
  MarkushDef *def = ckpxAtomDef(&source->atoms[atom]);
  if (!inCtNamespace(def)) return true;
  const MarkushNamespace *ns = def->nameSpace;
  if (!copyWithNested(product, source, def)) return false;
  DB_CT_CONNECT_MARKUSH(&product->atoms[productAtom], ns->kind == MarkushNsCtNamed ? ns->name : nullptr, product);
  UTL_ERROR_CLEAR();
  return true;
}

namespace {

struct FirstProduct {
  CtTable *copy = nullptr;
  int count = 0;
};

// Keeps a copy of the first product only and counts them all.
int keepFirst(void *data, CtTable *product) {
  FirstProduct *first = static_cast<FirstProduct *>(data);
  if (first->count++ == 0) {
    int *map = nullptr;
    first->copy = DB_CT_UTL_COPY_CT(product, 0, nullptr, &map, 0);
  }
  return 1;
}

CtTable *explodeMacros(CtTable *ct) {
  if (!DB_CT_UTL_CLASSIFY_MARKUSHES(ct)) return ct;
  int macros = 0;
  DB_CT_CHOM_GET_ATOM_COUNTS(ct, &macros, nullptr, nullptr, nullptr);
  if (macros == 0) return ct;
  std::vector<int> sites;
  for (int i = 0; i < ct->atomCount; ++i) {
    MarkushDef *def = ckpxAtomDef(&ct->atoms[i]);
    if (def != nullptr && def->markushClass == MarkushClassMacro) sites.push_back(i + 1);
  }
  FirstProduct first;
  int count = 0;
  DB_CT_CCT_EXPLODE_CCT(ct, (int)sites.size(), sites.data(), &count, 0, 0, "", nullptr, nullptr, keepFirst, &first);
  if (first.copy == nullptr || first.count != 1) {
    DB_CT_DELETE_CT(first.copy);
    return ct;
  }
  char *scratch = nullptr;
  if (!DB_CT_UNIQ(first.copy) || DB_CT_CONNECT_REFERENCES(first.copy, first.copy, nullptr, &scratch) != 0 ||
      UTL_ERROR_IS_SET()) {
    DB_CT_DELETE_CT(first.copy);
    return ct;
  }
  return first.copy;
}

}  // namespace

extern "C" {

// The Macro references are expanded (other Markush atoms stay); ct itself
// on every failure, the caller's pending error kept.
KPX_API CtTable *DB_CT_CKPX_EXPLODE_MACROS(CtTable *ct) {
  if (ct == nullptr || ct->atomCount == 0) return ct;
  UTL_ERROR_PUSH();
  CtTable *result = utlTryAllocElse([&] { return explodeMacros(ct); }, [&] { return ct; });
  UTL_ERROR_POP();
  return result;
}

}  // extern "C"
