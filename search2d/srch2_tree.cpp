// Search-tree growth from the rarest pattern atom, the stereo and chiral
// definitions of a pattern and the symmetric-chain test of hit mode 5.
#include "srch2_internal.h"

#include <string.h>

#include <new>
#include <vector>

// Turns a pattern's connection table into a flat list of nodes: a root atom, then atoms joined to
// ones already listed, with ring bonds as nodes of their own. Control enters at
// dbSrch2GrowSearchTree, which resets the outputs and runs growTree. That ranks the atoms by
// rarity, lays out the nodes and then, if a search state is given, refills its stereo and chiral
// definitions and may run the chain test over the finished nodes. The node array passes to the
// caller on success, while the definition arrays stay with the search state until the next growth
// releases them.
static int dbSrch2AddChiralDef(CtTable *ct, int atom, DbSrch2SearchState *stereo);

namespace {

bool isXorRx(const CtAtom *atom) { return atom->atomClass == CtAtomXGroup || atom->atomClass == CtAtomRxGroup; }

// Pointers and counts are reset together, because the add functions reallocate from the stored
// pointer and write at the stored count; a stale value in either would break the next growth.
void clearStereo(DbSrch2SearchState *stereo) {
  SRCH2_FREE(stereo->stereoDefs);
  SRCH2_FREE(stereo->chiralDefs);
  stereo->stereoDefs = nullptr;
  stereo->chiralDefs = nullptr;
  stereo->stereoDefCount = 0;
  stereo->chiralDefCount = 0;
}

int addStereoDef(DbSrch2SearchState *stereo, const DbSrch2StereoDef &def) {
  DbSrch2StereoDef *defs = (DbSrch2StereoDef *)SRCH2_REALLOC(
      stereo->stereoDefs, sizeof(DbSrch2StereoDef) * (size_t)(stereo->stereoDefCount + 1));
  // On failure the state still holds its old pointer and count, so clearStereo can release the
  // earlier definitions later.
  if (defs == nullptr) {
    UTL_ERROR_ADD_TRACE("dbSrch2AddStereoDef");
    return 0;
  }
  defs[stereo->stereoDefCount++] = def;
  stereo->stereoDefs = defs;
  return 1;
}

// Walks the atoms once, adding chiral centres and stereo bonds in atom order. Returns 0 on an
// error; atoms and bonds that yield no definition are passed over.
int stereoDefinitions(CtTable *ct, DbSrch2SearchState *stereo, const DbSrch2SrchCtrl *ctrl) {
  int mode = ctrl->stereoMode;
  // The two compare switches count in mode 3 alone; in other modes both kinds of stereo are
  // collected.
  bool chirality = mode != 3 || ctrl->compareChirality != 0;
  bool bondStereo = mode != 3 || ctrl->compareBondStereo != 0;
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom *atom = &ct->atoms[a];
    if (chirality) {
      int index = 0;
      CtAtomAttr *entry = DB_CT_GET_ATOM_ATTR_P(atom, CtAtomChirality, 1, &index);
      if (entry != nullptr) {
        int value = entry->value.i;
        bool make = value == CtChiralityN || value == CtChiralityI ||
                    (value == CtChiralityU && (entry->third.chiral.modifier != 0 || mode == 2 || mode == 3));
        if (make && !dbSrch2AddChiralDef(ct, a, stereo)) return 0;
      }
    }
    if (bondStereo) {
      for (int k = 0; k < atom->neighbourCount; ++k) {
        int b = atom->neighbours[k].neighbour;
        // A bond appears in the neighbour lists of both its atoms, so it is handled from the lower
        // index: bond 2-5 is taken at atom 2 and skipped at atom 5.
        if (b <= a) continue;
        CtBond *bond = atom->neighbours[k].bond;
        int value = 0;
        for (int e = 0; e < bond->attrCount && value == 0; ++e)
          if (bond->attrs[e].code == CtBondStereo) value = bond->attrs[e].value.i;
        if (value == 0) continue;
        DbSrch2StereoDef def;
        def.atom1 = a;
        def.atom2 = b;
        def.value = value;
        if (!DB_CT_UTL_GET_STEREO_ATOMS(ct, a, b, def.ref1, def.ref2)) {
          // A zero result has two meanings: with an error set the growth fails, without one this
          // bond has no usable reference atoms and is left out.
          if (UTL_ERROR_IS_SET()) return 0;
          continue;
        }
        if (!addStereoDef(stereo, def)) return 0;
      }
    }
  }
  return 1;
}

// Strict on purpose: an attribute on either atom rules the pair out. Markush references are equal
// if their names agree and both definitions act as a single atom; atom classes without a case here
// never compare equal.
bool sameAtomForChain(const CtAtom *x, const CtAtom *y) {
  if (x->attrCount != 0 || y->attrCount != 0) return false;
  if (x->atomClass != y->atomClass) return false;
  switch (x->atomClass) {
    case CtAtomElement: return x->classValue.number == y->classValue.number;
    case CtAtomMarkushRef: {
      MarkushDef *dx = dbSrch2AtomDef(x), *dy = dbSrch2AtomDef(y);
      if (dx == nullptr || dy == nullptr || !dx->actsAsSingleAtom || !dy->actsAsSingleAtom) return false;
      const char *nx = x->classValue.name, *ny = y->classValue.name;
      return nx != nullptr && ny != nullptr && strcmp(nx, ny) == 0;
    }
    default: return false;
  }
}

bool sameBondForChain(const CtBond *x, const CtBond *y) {
  if (x->attrCount != y->attrCount) return false;
  // Comparing values without codes is enough here, since chainFlag has already made sure that a
  // lone attribute is a CtBondTypeTerm.
  if (x->attrCount == 1) return x->attrs[0].value.i == y->attrs[0].value.i;
  return true;
}

// Chain flag of hit mode 5: the pattern is an unbranched chain of at most two
// arms from the root that reads the same from both ends.
int chainFlag(CtTable *ct, const DbSrch2TreeNode *nodes, int nodeCount, DbSrch2SearchState *stereo) {
  stereo->chainFlag = 0;
  stereo->chainEnd = 0;
  if (!DB_CT_UTL_CLASSIFY_MARKUSHES(ct)) return 0;
  if (nodeCount == 0) return 1;
  int secondArm = -1;
  for (int i = 1; i < nodeCount; ++i) {
    const DbSrch2TreeNode &node = nodes[i];
    // A ring closure or a second root means the pattern is no single open chain.
    if (node.kind != DbSrch2NodeExtension) return 1;
    if (node.bond->attrCount > 1 || (node.bond->attrCount == 1 && node.bond->attrs[0].code != CtBondTypeTerm)) return 1;
    // A node that does not continue from the one before it starts the second arm. That may happen
    // once and from the root only, so the arms must follow one another in node order.
    if (node.fromAtom != nodes[i - 1].atom) {
      if (secondArm >= 0 || node.fromAtom != nodes[0].atom) return 1;
      secondArm = i;
      // Last atom of the first arm. With a single arm it stays 0, and it may be set even though a
      // later test leaves chainFlag at 0, so read the flag first.
      stereo->chainEnd = nodes[i - 1].atom;
    }
  }
  for (int a = 0; a < ct->atomCount; ++a)
    if (isXorRx(&ct->atoms[a])) return 1;
  int armEnd = secondArm >= 0 ? secondArm : nodeCount;
  std::vector<int> atoms;
  std::vector<const CtBond *> bonds;
  // The first arm is read backwards to lay the chain out end to end. Nodes 2, 1, 0, 3, 4 with root
  // 2 and the second arm at index 3 give atoms 0, 1, 2, 3, 4.
  for (int i = armEnd - 1; i >= 1; --i) {
    atoms.push_back(nodes[i].atom);
    bonds.push_back(nodes[i].bond);
  }
  atoms.push_back(nodes[0].atom);
  for (int i = armEnd; i < nodeCount; ++i) {
    bonds.push_back(nodes[i].bond);
    atoms.push_back(nodes[i].atom);
  }
  int length = (int)atoms.size();
  // The loop runs the full length rather than half, so the middle atom of an odd chain is compared
  // with itself and must also be free of attributes.
  for (int p = 0; p < length; ++p) {
    const CtAtom *x = &ct->atoms[atoms[p]];
    if (x->atomClass == CtAtomRGroup || x->atomClass == CtAtomAttachment || x->atomClass == CtAtomGeneric) return 1;
    if (!sameAtomForChain(x, &ct->atoms[atoms[length - 1 - p]])) return 1;
  }
  int bondLength = (int)bonds.size();
  for (int p = 0; p < bondLength; ++p)
    if (!sameBondForChain(bonds[p], bonds[bondLength - 1 - p])) return 1;
  stereo->chainFlag = 1;
  return 1;
}

// Writes the three outputs after the last step that can fail, so an unsuccessful run leaves them
// as the caller set them.
int growTree(CtTable *ct, DbSrch2SearchTree *tree, int *nodeCount, int *leadingNonCovering, DbSrch2SearchState *stereo,
             const DbSrch2SrchCtrl *ctrl) {
  int n = ct->atomCount;
  std::vector<int> rarity((size_t)n), order((size_t)n);
  int largest = 0;
  for (int a = 0; a < n; ++a) {
    rarity[(size_t)a] = DB_CT_UTL_GET_RARITY(&ct->atoms[a], 1);
    if (a == 0 || rarity[(size_t)a] > largest) largest = rarity[(size_t)a];
    order[(size_t)a] = a;
  }
  // rootAtom counts from 1, and values outside 1..n choose nothing. The chosen atom is ranked
  // above the rarest one, which makes it the first root unless it is an X or Rx atom.
  if (ctrl->rootAtom >= 1 && ctrl->rootAtom <= n) rarity[(size_t)(ctrl->rootAtom - 1)] = largest + 1;
  // Exchange order, not a stable sort: it decides among equal rarities.
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (rarity[(size_t)order[(size_t)i]] < rarity[(size_t)order[(size_t)j]]) {
        int t = order[(size_t)i];
        order[(size_t)i] = order[(size_t)j];
        order[(size_t)j] = t;
      }

  // Upper bound: an atom gets one root or extension node, and a bond at most one ring closure. A
  // six-membered ring has room for 12 and uses 7: one root, five extensions, one closure.
  size_t room = (size_t)n + (size_t)ct->bondCount;
  std::vector<char> placed((size_t)n, 0);
  std::vector<int> remaining = order;
  DbSrch2TreeNode *nodes = (DbSrch2TreeNode *)SRCH2_CALLOC(room > 0 ? room : 1, sizeof(DbSrch2TreeNode));
  if (nodes == nullptr) return 0;
  // The nodes are freed on every way out but success, std::bad_alloc included.
  struct NodesOwner {
    DbSrch2TreeNode *&nodes;
    ~NodesOwner() { SRCH2_FREE(nodes); }
  } owner{nodes};
  int count = 0;

  // One pass per connected fragment, rooted at its rarest atom still waiting. X and Rx atoms are
  // held back until the other atoms are placed.
  for (;;) {
    size_t first = 0;
    while (first < remaining.size() && isXorRx(&ct->atoms[remaining[first]])) ++first;
    if (first == remaining.size()) break;
    int root = remaining[first];
    remaining.erase(remaining.begin() + (long)first);
    placed[(size_t)root] = 1;
    if (ct->atoms[root].atomClass == CtAtomMarkushRef) DB_CT_UTL_MARKUSH_FORCE_BND_ORDR(&ct->atoms[root]);
    nodes[count++] = {DbSrch2NodeRoot, root, root, 0, nullptr};
    bool attachedAny = true;
    while (attachedAny) {
      attachedAny = false;
      for (size_t i = 0; i < remaining.size(); ++i) {
        int a = remaining[i];
        CtAtom *atom = &ct->atoms[a];
        if (isXorRx(atom)) continue;
        if (atom->atomClass == CtAtomMarkushRef) DB_CT_UTL_MARKUSH_FORCE_BND_ORDR(atom);
        bool attached = false;
        for (int k = 0; k < atom->neighbourCount; ++k) {
          int nb = atom->neighbours[k].neighbour;
          if (!placed[(size_t)nb]) continue;
          // The first placed neighbour carries the extension; further placed neighbours become
          // ring closures, with the two atoms swapped. In both kinds k indexes the neighbour list
          // of the new atom a.
          if (!attached) {
            nodes[count++] = {DbSrch2NodeExtension, a, nb, k, atom->neighbours[k].bond};
            attached = true;
          } else {
            nodes[count++] = {DbSrch2NodeRingClosure, nb, a, k, atom->neighbours[k].bond};
          }
        }
        if (attached) {
          placed[(size_t)a] = 1;
          remaining.erase(remaining.begin() + (long)i);
          attachedAny = true;
          // The scan restarts from the front, because the new atom may have made a rarer one
          // attachable.
          break;
        }
      }
    }
  }
  // Only X and Rx atoms are left now. They hang on their first neighbour, and their other bonds
  // get no node; one without neighbours becomes a root.
  for (size_t i = 0; i < remaining.size(); ++i) {
    int a = remaining[i];
    if (placed[(size_t)a]) continue;
    CtAtom *atom = &ct->atoms[a];
    if (atom->neighbourCount > 0)
      nodes[count++] = {DbSrch2NodeExtension, a, atom->neighbours[0].neighbour, 0, atom->neighbours[0].bond};
    else nodes[count++] = {DbSrch2NodeRoot, a, a, 0, nullptr};
    placed[(size_t)a] = 1;
  }
  if (count > 0 && (size_t)count < room) {
    UTL_ERROR_PUSH();  // a block that cannot shrink is kept as it is
    DbSrch2TreeNode *shrunk = (DbSrch2TreeNode *)SRCH2_REALLOC(nodes, sizeof(DbSrch2TreeNode) * (size_t)count);
    UTL_ERROR_POP();
    if (shrunk != nullptr) nodes = shrunk;
  }
  int leading = 0;
  while (leading < count && ct->atoms[nodes[leading].atom].nonCovering) ++leading;

  if (stereo != nullptr) {
    // The old definitions go even if stereoMode is 0, so none survive from an earlier pattern.
    clearStereo(stereo);
    if (ctrl->stereoMode != 0 && !stereoDefinitions(ct, stereo, ctrl)) return 0;
    stereo->chainFlag = 0;
    stereo->chainEnd = 0;
    if (ctrl->hitMode == DbSrch2HitsUniqueAtomsBonds && !chainFlag(ct, nodes, count, stereo)) return 0;
  }
  *tree = nodes;
  nodes = nullptr;  // the caller's now
  *nodeCount = count;
  *leadingNonCovering = leading;
  return 1;
}

}  // namespace

int dbSrch2GrowSearchTree(CtTable *ct, DbSrch2SearchTree *tree, int *nodeCount, int *leadingNonCovering,
                          DbSrch2SearchState *stereo, const DbSrch2SrchCtrl *ctrl) {
  *tree = nullptr;
  *nodeCount = 0;
  *leadingNonCovering = 0;
  // An empty pattern succeeds with a null tree and no nodes.
  if (ct->atomCount == 0) {
    if (stereo != nullptr) clearStereo(stereo);
    return 1;
  }
  if (utlGuardAlloc(
          "dbSrch2GrowSearchTree", false,
          [&] { return (bool)growTree(ct, tree, nodeCount, leadingNonCovering, stereo, ctrl); }, kSrch2Alloc))
    return 1;
  UTL_ERROR_ADD_TRACE("dbSrch2GrowSearchTree");
  return 0;
}

// Returns 0 only when memory runs out. An atom that cannot be a centre, or whose full chirality
// cannot be read, returns 1 without a definition, and the read error is cleared.
static int dbSrch2AddChiralDef(CtTable *ct, int a, DbSrch2SearchState *stereo) {
  CtAtom *atom = &ct->atoms[a];
  int degree = atom->neighbourCount;
  if (degree < 2 || degree > 4) return 1;
  if (degree == 2 &&
      !(atom->atomClass == CtAtomElement && (atom->classValue.number == 7 || atom->classValue.number == 15)))
    return 1;
  int value = 0, modifier = 0, group = 0;
  if (!DB_CT_GET_ATOMP_ATTR(atom, CtAtomChiralityFull, &value, &modifier, &group)) {
    UTL_ERROR_CLEAR();
    return 1;
  }
  DbSrch2ChiralDef def;
  def.centre = a;
  for (int k = 0; k < 4; ++k) def.neighbours[k] = k < degree ? atom->neighbours[k].neighbour : -1;
  // Absent neighbours need distinct marks: three neighbours end in -1, two end in -1, -2, so the
  // four entries never repeat a filler.
  if (degree == 2) def.neighbours[3] = -2;
  int inverted = DB_CT_UTL_IS_CHIRAL_INVERTED(def.neighbours);
  def.parity = ((value == CtChiralityN && inverted == 0) || (value != CtChiralityN && inverted != 0)) ? CtChiralityN
                                                                                                      : CtChiralityI;
  def.modifier = modifier;
  def.group = group;
  // A modifier and group pair is entered once, however many centres share it.
  if (modifier != 0 && stereo->patternRelGroups != nullptr) {
    int found = -1;
    for (int g = 0; g < stereo->patternRelGroupCount; ++g)
      if (stereo->patternRelGroups[g].modifier == modifier && stereo->patternRelGroups[g].group == group) found = g;
    if (found < 0) {
      if (stereo->patternRelGroupCount >= DB_SRCH2_MAX_REL_GROUPS) {
        // With the table full the centre is kept, but its modifier is dropped, since no entry
        // exists for its group.
        def.modifier = 0;
        fprintf(stderr, "*** WARNING: Compound has more than %d relative groups.\n", DB_SRCH2_MAX_REL_GROUPS);
      } else {
        DbSrch2RelGroup &entry = stereo->patternRelGroups[stereo->patternRelGroupCount++];
        entry.relation = 0;
        entry.modifier = modifier;
        entry.group = group;
        entry.partner = 0;
      }
    }
  }
  DbSrch2ChiralDef *defs = (DbSrch2ChiralDef *)SRCH2_REALLOC(
      stereo->chiralDefs, sizeof(DbSrch2ChiralDef) * (size_t)(stereo->chiralDefCount + 1));
  if (defs == nullptr) {
    UTL_ERROR_ADD_TRACE("dbSrch2AddChiralDef");
    return 0;
  }
  defs[stereo->chiralDefCount++] = def;
  stereo->chiralDefs = defs;
  return 1;
}
