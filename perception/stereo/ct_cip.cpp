// CIP priority context, node arrays of the ranking digraph and the partial
// Kekule assignment of aromatic bonds.
#include "ct_cip_internal.h"

#include <string.h>

#include "rarozoduz.h"

namespace {

// Array growths of the running ranking; bounds the digraph of one centre.
int gGrowthCount = 0;

// Gives 0 for a bond without a type term, which matches none of the orders counted below.
int bondTypeTerm(const CtBond &bond) {
  for (int i = 0; i < bond.attrCount; ++i)
    if (bond.attrs[i].code == CtBondTypeTerm) return bond.attrs[i].value.i;
  return 0;
}

// An atom without a charge attribute counts as uncharged.
bool zeroCharge(const CtAtom &atom) {
  for (int i = 0; i < atom.attrCount; ++i)
    if (atom.attrs[i].code == CtAtomFormalCharge && atom.attrs[i].value.i != 0) return false;
  return true;
}

// Works by pointer difference, so the neighbour's bond must lie in this CT's own bond array.
int bondIndex(const CtTable *ct, const CtNeighbour &nb) { return (int)(nb.bond - ct->bonds); }

// Counts in the working array and not in the bond attributes, so it sees the orders assigned so
// far.
void countOrders(const CtTable *ct, const CtAtom &atom, const int *orders, int value1, int *n1, int value2, int *n2) {
  *n1 = *n2 = 0;
  for (int k = 0; k < atom.neighbourCount; ++k) {
    const int o = orders[bondIndex(ct, atom.neighbours[k])];
    if (o == value1) ++*n1;
    if (o == value2) ++*n2;
  }
}

// Sets the single entry equal to `from` among the atom's bonds to `to`.
bool setOnly(const CtTable *ct, const CtAtom &atom, int *orders, int from, int to) {
  for (int k = 0; k < atom.neighbourCount; ++k) {
    int &o = orders[bondIndex(ct, atom.neighbours[k])];
    if (o == from) {
      o = to;
      return true;
    }
  }
  return false;
}

}  // namespace

// Calls itself through dbCtChiralCipClearChildren to release the whole subtree. The node itself is
// not freed, because child nodes live inside their parent's array; the root is freed by its owner.
void dbCtChiralCipDeleteChildren(CipNode *node) {
  dbCtChiralCipClearChildren(node);
  UTL_DMEM_FREE(node->children, __FILE__, __LINE__);
  UTL_DMEM_FREE(node->ranked, __FILE__, __LINE__);
  node->children = nullptr;
  node->ranked = nullptr;
  node->childCapacity = 0;
}

// Empties the node but keeps its arrays and capacity for reuse. The children release their own
// arrays before the memset wipes the pointers to them.
void dbCtChiralCipClearChildren(CipNode *node) {
  for (int i = 0; i < node->childCount; ++i) dbCtChiralCipDeleteChildren(&node->children[i]);
  if (node->children != nullptr) memset(node->children, 0, sizeof(CipNode) * (size_t)node->childCapacity);
  if (node->ranked != nullptr) memset(node->ranked, 0, sizeof(CipNode *) * (size_t)node->childCapacity);
  node->childCount = 0;
}

// The counter is shared by all nodes, so it has to be reset before each ranking; otherwise growths
// of earlier centres count against the limit.
void dbCtChiralCipResetGrowth(void) { gGrowthCount = 0; }

// Makes room for at least the given number of children. Requests within the capacity cost nothing
// towards the limit, and on a limit or failure result the node is unchanged.
int dbCtChiralCipAlloc(CipNode *node, int slots) {
  if (slots <= node->childCapacity) return CipStepOk;
  // The limit is tested before anything is allocated, so a ranking that
  // reaches it holds no more memory than the limit allows.
  if (++gGrowthCount > CIP_GROWTH_LIMIT) return CipStepLimit;
  CipNode *children = (CipNode *)UTL_DMEM_CALLOC((size_t)slots, sizeof(CipNode), __FILE__, __LINE__);
  CipNode **ranked = (CipNode **)UTL_DMEM_CALLOC((size_t)slots, sizeof(CipNode *), __FILE__, __LINE__);
  if (children == nullptr || ranked == nullptr) {
    UTL_DMEM_FREE(children, __FILE__, __LINE__);
    UTL_DMEM_FREE(ranked, __FILE__, __LINE__);
    UTL_ERROR_ADD_TRACE("dbCtChiralCipAlloc");
    return CipStepFailed;
  }
  // The copy is shallow: the grandchildren's arrays now belong to the new children. That is why
  // the old arrays are freed alone further down, not through dbCtChiralCipDeleteChildren. The
  // ranked pointers keep their offsets, so one to old child 2 becomes one to new child 2; this
  // needs the old array, which is freed only afterwards.
  if (node->childCount > 0) {
    memcpy(children, node->children, sizeof(CipNode) * (size_t)node->childCount);
    for (int i = 0; i < node->childCount; ++i) ranked[i] = children + (node->ranked[i] - node->children);
    // Grandchildren point at their parents, which moved.
    for (int i = 0; i < node->childCount; ++i)
      for (int g = 0; g < children[i].childCount; ++g) children[i].children[g].parent = &children[i];
  }
  UTL_DMEM_FREE(node->children, __FILE__, __LINE__);
  UTL_DMEM_FREE(node->ranked, __FILE__, __LINE__);
  node->children = children;
  node->ranked = ranked;
  node->childCapacity = slots;
  return CipStepOk;
}

// Returns an array of orders by bond index that passes to the caller; the CT is not changed. Bonds
// that no rule settles stay aromatic, as in benzene, where each carbon has two aromatic bonds and
// none is forced.
int *dbCtChiralCipKekule(CtTable *ct) {
  const int nb = ct->bondCount;
  // At least one element is requested, so a CT without bonds does not depend on what a request for
  // zero elements returns.
  int *orders = (int *)UTL_DMEM_CALLOC((size_t)(nb > 0 ? nb : 1), sizeof(int), __FILE__, __LINE__);
  if (orders == nullptr) {
    UTL_ERROR_ADD_TRACE("dbCtChiralCipKekule");
    return nullptr;
  }
  for (int b = 0; b < nb; ++b) orders[b] = bondTypeTerm(ct->bonds[b]);

  // Uncharged N, P (two aromatic, one single) and O, S (two aromatic, no
  // single) give their ring bonds single order: pyrrole N, furan O.
  for (int a = 0; a < ct->atomCount; ++a) {
    const CtAtom &atom = ct->atoms[a];
    if (atom.atomClass != CtAtomElement || !zeroCharge(atom)) continue;
    const int z = atom.classValue.number;
    int arom = 0, single = 0;
    countOrders(ct, atom, orders, CtBondAromatic, &arom, CtBondSingle, &single);
    const bool np = (z == 7 || z == 15) && arom == 2 && single == 1;
    const bool os = (z == 8 || z == 16) && arom == 2 && single == 0;
    if (!np && !os) continue;
    for (int k = 0; k < atom.neighbourCount; ++k) orders[bondIndex(ct, atom.neighbours[k])] = CtBondSingle;
  }

  // Repeats two rules until neither changes anything. In furan with explicit hydrogens, the
  // oxygen's bonds are already single, so both carbons next to it have one aromatic and two single
  // bonds, and the aromatic one becomes double. The second rule then makes the bond between the
  // other two carbons single. Each change uses up an aromatic bond, so the loop ends.
  for (;;) {
    bool changed = false;
    for (int a = 0; a < ct->atomCount; ++a) {
      const CtAtom &atom = ct->atoms[a];
      if (atom.atomClass != CtAtomElement) continue;
      const int z = atom.classValue.number;
      int arom = 0, single = 0;
      countOrders(ct, atom, orders, CtBondAromatic, &arom, CtBondSingle, &single);
      // One open bond is left beside enough single ones, so it must be the double bond.
      if (((z == 7 || z == 15) && arom == 1 && single == 1) || ((z == 6 || z == 14) && arom == 1 && single == 2))
        changed |= setOnly(ct, atom, orders, CtBondAromatic, CtBondDouble);
    }
    if (!changed) break;
    changed = false;
    for (int a = 0; a < ct->atomCount; ++a) {
      const CtAtom &atom = ct->atoms[a];
      int arom = 0, dbl = 0;
      countOrders(ct, atom, orders, CtBondAromatic, &arom, CtBondDouble, &dbl);
      // An atom that already has its double bond takes its last aromatic bond as single, which may
      // let the first rule act on the neighbour.
      if (arom == 1 && dbl == 1) changed |= setOnly(ct, atom, orders, CtBondAromatic, CtBondSingle);
    }
    if (!changed) break;
  }
  return orders;
}

extern "C" {

// The root starts with atom -1, meaning none yet, and a denominator of 1. If it cannot be
// allocated the context is released too, so the caller gets either a complete context or null.
KPX_API CipContext *DB_CT_CHIRAL_CIP_SETUP(void) {
  CipContext *ctx = (CipContext *)UTL_DMEM_CALLOC(1, sizeof(CipContext), __FILE__, __LINE__);
  if (ctx != nullptr) {
    ctx->root = (CipNode *)UTL_DMEM_CALLOC(1, sizeof(CipNode), __FILE__, __LINE__);
    if (ctx->root != nullptr) {
      ctx->root->atom = -1;
      ctx->root->atomicDenominator = 1;
      return ctx;
    }
    UTL_DMEM_FREE(ctx, __FILE__, __LINE__);
  }
  UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_CIP_SETUP");
  return nullptr;
}

// Releases the node tree first, then the root and the bond orders, which the context owns. A null
// context returns -1 and adds to the trace, so callers test for null beforehand.
KPX_API int DB_CT_CHIRAL_CIP_FREE(CipContext *ctx) {
  if (ctx == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_CIP_FREE");
    return -1;
  }
  if (ctx->root != nullptr) dbCtChiralCipDeleteChildren(ctx->root);
  UTL_DMEM_FREE(ctx->root, __FILE__, __LINE__);
  UTL_DMEM_FREE(ctx->bondOrders, __FILE__, __LINE__);
  UTL_DMEM_FREE(ctx, __FILE__, __LINE__);
  return 1;
}

}  // extern "C"
