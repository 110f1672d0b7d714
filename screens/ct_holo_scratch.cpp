// The blocks of the hologram's scratch CTs kept across their resets
// (ct_holo_internal.h): a reset takes each record's neighbour list, bond
// attribute array and bond expression node off it, and the records of the
// next fragment get them back, so that a fragment is built without an
// allocation per atom or bond. A kept block is a tracked block owned by no
// record; all are freed at the end of each call.
#include <vector>

#include "ct_holo_internal.h"
#include "kpxchem/core.h"
#include "rarozoduz.h"

namespace {

constexpr int kKeptNeighbours = 4;

struct NeighbourBlock {
  CtNeighbour *list;
  unsigned short capacity;
};

struct BondAttrBlock {
  CtBondAttr *attrs;
  unsigned short capacity;
};

struct KeptBlocks {
  std::vector<NeighbourBlock> neighbours;
  std::vector<BondAttrBlock> bondAttrs;
  std::vector<CtExprNode *> expressions;
};

KeptBlocks &kept() {
  static KeptBlocks *blocks = new KeptBlocks;  // lives for the process; its blocks only for a call
  return *blocks;
}

// Entries that own blocks of their own: their array is left to the reset.
bool ownsBlocks(const CtBondAttr &entry) {
  return entry.code == CtBondUserFlag || entry.code == CtBondUserValue || entry.code == CtBondUserType;
}

bool leavesOnly(const CtExprNode *node) {
  for (int i = 0; i < node->count; ++i)
    if (node->children[i].kind != CtExprLeaf) return false;
  return true;
}

// Each block is listed before its record lets go of it: a list that cannot
// grow (std::bad_alloc, caught at the call's boundary) leaves it to the reset.
void takeBlocks(CtTable *ct) {
  KeptBlocks &k = kept();
  for (int i = 0; i < ct->atomCount; ++i) {
    CtAtom &atom = ct->atoms[i];
    if (atom.neighbours == nullptr || atom.neighbourCapacity == 0) continue;
    k.neighbours.push_back({atom.neighbours, atom.neighbourCapacity});
    atom.neighbours = nullptr;
    atom.neighbourCapacity = 0;
    atom.neighbourCount = 0;
  }
  for (int b = 0; b < ct->bondCount; ++b) {
    CtBond &bond = ct->bonds[b];
    bool owning = false;
    for (int e = 0; e < bond.attrCount && !owning; ++e) owning = ownsBlocks(bond.attrs[e]);
    if (bond.attrs != nullptr && bond.attrCapacity > 0 && !owning) {
      k.bondAttrs.push_back({bond.attrs, bond.attrCapacity});
      bond.attrs = nullptr;
      bond.attrCapacity = 0;
      bond.attrCount = 0;
    }
    if (bond.expression != nullptr && bond.expression->capacity > 0 && leavesOnly(bond.expression)) {
      k.expressions.push_back(bond.expression);
      bond.expression = nullptr;
    }
  }
}

}  // namespace

CtTable *dbCtHoloScratchEmpty(CtTable *&slot, int atoms, int bonds) {
  if (slot == nullptr) return slot = DB_CT_CREATE_CT(atoms, bonds);
  takeBlocks(slot);
  return DB_CT_UTL_RESET_CT(slot) ? slot : nullptr;
}

int dbCtHoloScratchAtom(CtTable *ct, int atom) {
  KeptBlocks &k = kept();
  if (atom == 0 || ct->atoms[atom - 1].neighbours != nullptr) return atom;
  // A new list has room for the neighbours of most fragment atoms, so that
  // a kept list seldom has to grow.
  if (k.neighbours.empty()) return DB_CT_GROW_ATOM_BOND_MEM(ct, atom, kKeptNeighbours) ? atom : 0;
  CtAtom &record = ct->atoms[atom - 1];
  record.neighbours = k.neighbours.back().list;
  record.neighbourCapacity = k.neighbours.back().capacity;
  k.neighbours.pop_back();
  return atom;
}

int dbCtHoloScratchBond(CtTable *ct, int a1, int a2, int type) {
  KeptBlocks &k = kept();
  // Other types, and a pending error (refused), as DB_CT_CREATE_XBOND takes them.
  if (type < CtBondSingle || type > CtBondAromatic || k.bondAttrs.empty() || k.expressions.empty() ||
      UTL_ERROR_IS_SET())
    return DB_CT_CREATE_XBOND(ct, a1, a2, type);
  const int b = DB_CT_CREATE_BOND(ct, a1, a2);
  if (b == 0) return 0;
  CtBond &bond = ct->bonds[b - 1];
  bond.attrs = k.bondAttrs.back().attrs;
  bond.attrCapacity = k.bondAttrs.back().capacity;
  k.bondAttrs.pop_back();
  const int term = DB_CT_SET_BOND_TYPE(ct, b, type);  // room for the entry: no allocation
  if (term == 0) return 0;
  CtExprNode *expression = k.expressions.back();
  k.expressions.pop_back();
  // Emptied to the one-leaf AND that DB_CT_CREATE_XBOND makes.
  expression->simple = 0;
  expression->op = CtExprAnd;
  expression->count = 0;
  CtExprChild leaf;
  leaf.kind = CtExprLeaf;
  leaf.value.leaf = term;
  CT_EXPR_ARRAY_ADD_CHILDREN(expression, &leaf, 1);  // capacity at least 1: no allocation
  bond.expression = expression;
  bond.simpleType = (unsigned int)DB_CT_SIMPLE_BOND_TYPE(type);
  dbCtNoteChange(ct);
  return b;
}

void dbCtHoloScratchRelease() {
  KeptBlocks &k = kept();
  for (const NeighbourBlock &block : k.neighbours) UTL_DMEM_FREE(block.list, __FILE__, __LINE__);
  for (const BondAttrBlock &block : k.bondAttrs) UTL_DMEM_FREE(block.attrs, __FILE__, __LINE__);
  for (CtExprNode *node : k.expressions) DB_CT_EXPR_DELETE(node);
  k.neighbours.clear();  // the lists keep their capacity
  k.bondAttrs.clear();
  k.expressions.clear();
}
