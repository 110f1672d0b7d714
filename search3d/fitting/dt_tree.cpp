// Binding a structure to a fitting slot: amide bonds and rigid ring systems
// by 2D search, the depth-first tree of nodes (with ghost nodes of ring
// closures when rings may flex) and one frame per rotatable bond.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <new>
#include <vector>

#include "dt_internal.h"
#include "search2d/srch2_engine.h"
#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/search2d.h"
#include "kpxchem/search3d/dt.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"
#include "rarozoduz_geom.h"

namespace {

const char kSetCt[] = "DB_DT_SET_CT";

// The amide pattern: bond 3 is the N-C bond, atoms 1, 2, 4, 5 its dihedral.
const char kAmideText[] = "AnyN[F](-=Any)C=Hev[IS=O,N,S]";

struct RingSystem {
  const char *text;
  int rigidBonds;  // leading pattern bonds marked rigid
};

// Rows 1 and 2 (plain six- and five-membered rings) are taken only when no
// two flexible bonds follow each other round the ring.
const RingSystem kRingSystems[] = {
    {"Hev[1]~Hev~Hev~Hev~Hev~Hev~@1", 6},
    {"Hev[1]~Hev~Hev~Hev~Hev~@1", 5},
    {"Hev[1]~Hev~Hev~@1", 3},
    {"Hev[1]~Hev[2]~Hev~Hev(~Hev~@1)~X~@2", 5},
    {"Hev[1]~Hev[2]~Hev~Hev(~@1)~X~@2", 4},
    {"Hev[1]~Hev~Hev~Hev(~Hev~Hev~@1)~Hev~Hev~@1", 9},
    {"Hev[1]~Hev~Hev~Hev(~Hev~Hev~@1)~Hev~@1", 8},
    {"Hev[1]~Hev~Hev~Hev(~Hev~@1)~Hev~@1", 7},
    {"Hev[1]~Hev~Hev(~Hev~@1)~Hev~@1", 6},
    {"Hev[1]~Hev~Hev(~Hev~@1)~Hev~X~@1", 4},
    {"Hev[1]~Hev~Hev[3]~Hev~Hev(~Hev~@1)~Hev~Hev(~Hev~@1)~Hev~@3", 12},
    {"Hev[1]~Hev~Hev[3]~Hev~Hev(~Hev~@1)~Hev~Hev~@1~Hev~@3", 11},
    {"Hev[1]~Hev~Hev[3]~Hev~Hev(~Hev~@1)~Hev~Hev~@1~@3", 10},
    {"Hev[1]~Hev~Hev(~Hev~Hev[5]~Hev~@1)~Hev~Hev(~Hev~@5)~Hev~Hev~@1", 10},
    {"Hev[1]~Hev~Hev(~Hev~Hev[5]~Hev~@1)~Hev~Hev(~Hev~Hev~@5)~Hev~Hev~@1", 9},
};
constexpr int kRingSystemCount = (int)(sizeof kRingSystems / sizeof kRingSystems[0]);
constexpr int kPatternCount = kRingSystemCount + 1;  // the amide pattern last

// Compiled once per process and kept; a pattern that could not be made is
// tried again by the next binding.
struct Patterns {
  CtTable *cts[kPatternCount];
  DbSrch2Pattern *patterns[kPatternCount];
  int rings[kPatternCount];  // independent cycles of the pattern
  // A ring-system pattern is one ring block: it can only hit inside a block
  // of the structure holding its atoms, bonds and cycles.
  DbSrch2RingBlock blocks[kPatternCount];
};
Patterns gPatterns;

// Amide rotation: taken once per process, shared with DB_DT_ALLOW_AMIDE_ROT.
int gAmideVerdict = -1;

int amideVerdict() {
  if (gAmideVerdict < 0) {
    gAmideVerdict = 1;
    const char *text = getenv("KQ_AMIDE_TOLERANCE");
    if (text != nullptr) {
      char *end = nullptr;
      double value = strtod(text, &end);
      if (end != text && *end == '\0' && value == 0.0) gAmideVerdict = 0;
    }
  }
  return gAmideVerdict;
}

// Per-binding scratch, process-wide and only grown.
struct BuildScratch {
  std::vector<char> amide;          // per bond
  std::vector<double> amideAngle;   // per bond, radians
  std::vector<char> rigidRing;      // per bond
  std::vector<int> childCount;      // per node
  std::vector<int> childFrame;      // per node: the frame its children move in
  std::vector<int> depth;           // per atom (mirrors the extended-connectivity word)
  struct Step {
    int atom;
    int next;
  };
  std::vector<Step> stack;
  std::vector<int> blockWork;
  std::vector<DbSrch2RingBlock> blocks;  // the structure's ring blocks
  std::vector<unsigned char> key;   // the bound graph's (GraphHits)
};
UtlLifelong<BuildScratch> gScratch;

int fail(int line) {
  char trace[48];
  snprintf(trace, sizeof trace, "%s (%d)", kSetCt, line);
  UTL_ERROR_ADD_TRACE(trace);
  return 0;
}

DbSrch2Pattern *openPattern(int index) {
  if (gPatterns.patterns[index] != nullptr) return gPatterns.patterns[index];
  const char *text = index < kRingSystemCount ? kRingSystems[index].text : kAmideText;
  CtTable *ct = DB_IMPORT_KPX(text);
  if (ct == nullptr) {
    if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("DB_DT", "SERVICES", "ERROR", "INVALID_PATTERN", kSetCt);
    return nullptr;
  }
  DbSrch2SrchCtrl ctrl = DbSrch2SrchCtrl{};
  ctrl.hitMode = DbSrch2HitsUniqueAtoms;
  ctrl.markushExpansion = 2;
  DbSrch2Pattern *pattern = nullptr;
  if (!DB_SRCH2_OPEN_PATTERN(ct, &ctrl, &pattern) || pattern == nullptr) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(ct);
    UTL_ERROR_POP();
    if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("DB_DT", "SERVICES", "ERROR", "INVALID_PATTERN", kSetCt);
    return nullptr;
  }
  gPatterns.cts[index] = ct;
  gPatterns.patterns[index] = pattern;
  gPatterns.rings[index] = ct->bondCount - ct->atomCount + 1;
  std::vector<int> work;
  std::vector<DbSrch2RingBlock> blocks;
  bool oneBlock = dbSrch2EngineRingBlocks(ct, work, blocks) == 1 && blocks[0].atoms == ct->atomCount &&
                  blocks[0].bonds == ct->bondCount;
  gPatterns.blocks[index] = oneBlock ? blocks[0] : DbSrch2RingBlock{0, 0, 0};
  return pattern;
}

// The hits of one module pattern; the first search of a binding prepares the structure.
DbSrch2Hits *searchPattern(int index, CtTable *ct, bool *prepared) {
  DbSrch2Pattern *pattern = openPattern(index);
  if (pattern == nullptr) return nullptr;
  DB_SRCH2_GET_PATTERN_SRCH_CTRL(pattern)->timeout = 2;
  DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(pattern, ct, *prepared ? 1 : 0);
  if (hits != nullptr) *prepared = true;
  return hits;
}

int bondType(CtBond *bond) {
  int count = 0;
  unsigned int mask = 0;
  return DB_CT_GET_BONDP_TYPE(bond, &count, &mask);
}

// What the amide and ring-system searches found for one graph: the slots of
// a 3D search bind the same structure one after another, and the hits depend
// on the graph only. One structure is kept; its key holds every field of its
// atoms and bonds that a search can test and the structure's change count, so
// an edit between bindings is seen and the searches run again. Hits of a
// search cut short by its time limit are not kept.
struct GraphHits {
  bool valid = false;
  const CtTable *ct = nullptr;
  std::vector<unsigned char> key;
  std::vector<std::array<int, 5>> amides;  // per hit: the N-C bond, the dihedral's atoms (1-based)
  bool ringsValid = false;
  bool amideTolerant = false;    // amideTolerance != 0: the amide flags were not read
  std::vector<char> amideFlags;  // per bond, as the rigid rings were judged
  std::vector<char> rigidRing;   // per bond
};
UtlLifelong<GraphHits> gGraphHits;

template <typename T>
void appendKey(std::vector<unsigned char> &key, const T &value) {
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&value);
  key.insert(key.end(), bytes, bytes + sizeof value);
}

// An atom's or bond's expression of its attributes; false past a depth no
// reader makes.
bool expressionKey(const CtExprNode *node, std::vector<unsigned char> &key, int depth) {
  if (node == nullptr) {
    appendKey(key, -1);
    return true;
  }
  if (depth > 32) return false;
  for (int word : {node->op, node->count}) appendKey(key, word);
  for (int k = 0; k < node->count; ++k) {
    const CtExprChild &child = node->children[k];
    appendKey(key, child.kind);
    if (child.kind != CtExprSubNode) {
      appendKey(key, child.value.leaf);
    } else if (!expressionKey(child.value.node, key, depth + 1)) {
      return false;
    }
  }
  return true;
}

// The graph as the module's patterns see it; false for a structure with
// Markush links (searched at every binding).
bool graphKey(const CtTable *ct, std::vector<unsigned char> &key) {
  key.clear();
  for (int word : {ct->id, ct->kind, (int)ct->changeCount, ct->normState, ct->ringLevel, ct->ringCount,
                   ct->atomCount, ct->bondCount})
    appendKey(key, word);
  for (int a = 0; a < ct->atomCount; ++a) {
    const CtAtom &atom = ct->atoms[a];
    if (atom.atomClass == CtAtomMarkushRef || atom.markushDef != nullptr) return false;
    if (!expressionKey(atom.expression, key, 0)) return false;
    for (int word : {(int)atom.atomClass, atom.classValue.number, (int)atom.presenceMask, atom.smallestRing,
                     (int)atom.neighbourCount, (int)atom.attrCount})
      appendKey(key, word);
    for (int k = 0; k < atom.neighbourCount; ++k) {
      const CtNeighbour &nb = atom.neighbours[k];
      for (int word : {nb.neighbour, (int)(nb.bond - ct->bonds), nb.order}) appendKey(key, word);
    }
    for (int k = 0; k < atom.attrCount; ++k) {
      const CtAtomAttr &attr = atom.attrs[k];
      appendKey(key, attr.code);
      for (const CtValueWord &word : {attr.value, attr.second, attr.third}) appendKey(key, word);
    }
  }
  for (int b = 0; b < ct->bondCount; ++b) {
    const CtBond &bond = ct->bonds[b];
    if (!expressionKey(bond.expression, key, 0)) return false;
    for (int word : {bond.atom1, bond.atom2, (int)bond.simpleType, (int)bond.presenceMask, (int)bond.smallestRing,
                     (int)bond.attrCount})
      appendKey(key, word);
    for (int k = 0; k < bond.attrCount; ++k) {
      appendKey(key, bond.attrs[k].code);
      for (const CtValueWord &word : {bond.attrs[k].value, bond.attrs[k].second}) appendKey(key, word);
    }
  }
  return true;
}

// Step 3, the search: the amide hits into gGraphHits; 0 on failure.
int searchAmides(CtTable *ct, bool *prepared, bool *interrupted) {
  GraphHits &g = gGraphHits.object;
  DbSrch2Hits *hits = searchPattern(kRingSystemCount, ct, prepared);
  if (hits == nullptr) return 0;
  g.amides.clear();
  for (int h = 0, n = DB_SRCH2_GET_HIT_COUNT(hits); h < n; ++h) {
    std::array<int, 5> hit = {DB_SRCH2_GET_BOND_MAPPING(3, hits, h), DB_SRCH2_GET_ATOM_MAPPING(1, hits, h, 0),
                              DB_SRCH2_GET_ATOM_MAPPING(2, hits, h, 0), DB_SRCH2_GET_ATOM_MAPPING(4, hits, h, 0),
                              DB_SRCH2_GET_ATOM_MAPPING(5, hits, h, 0)};
    if (hit[0] < 1 || hit[1] < 1 || hit[2] < 1 || hit[3] < 1 || hit[4] < 1) {
      UTL_ERROR_PUSH();
      DB_SRCH2_FREE_HITS(hits);
      UTL_ERROR_POP();
      if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("DB_DT", "SERVICES", "ERROR", "INVALID_HIT", kSetCt);
      return 0;
    }
    g.amides.push_back(hit);
  }
  *interrupted = hits->interrupted != 0;
  return DB_SRCH2_FREE_HITS(hits);
}

// Step 3, the measurements: the amide flags and dihedrals per bond; the number kept.
int measureAmides(const double *coords) {
  BuildScratch &s = gScratch.object;
  int kept = 0;
  for (const std::array<int, 5> &hit : gGraphHits.object.amides) {
    const int *atoms = hit.data() + 1;
    double degrees = KQ_3DGEOM_DIHEDRAL(coords + 3 * (atoms[0] - 1), coords + 3 * (atoms[1] - 1),
                                        coords + 3 * (atoms[2] - 1), coords + 3 * (atoms[3] - 1));
    s.amide[(size_t)hit[0] - 1] = degrees >= 0.0;
    s.amideAngle[(size_t)hit[0] - 1] = degrees / 180.0 * kDtPi;
    kept += degrees >= 0.0;
  }
  return kept;
}

// Step 4: marks the bonds of rigid ring systems; 0 on failure.
int markRigidRings(DtSupport *dt, CtTable *ct, bool *prepared, bool *interrupted) {
  BuildScratch &s = gScratch.object;
  int unmarked = 0;
  for (int b = 0; b < ct->bondCount; ++b) unmarked += DB_CT_BONDP_IN_RING(&ct->bonds[b]) > 0;
  if (unmarked == 0) return 1;
  int blockCount = dbSrch2EngineRingBlocks(ct, s.blockWork, s.blocks);
  for (int row = 0; row < kRingSystemCount && unmarked > 0; ++row) {
    if (ct->ringCount < gPatterns.rings[row]) break;
    const DbSrch2RingBlock &need = gPatterns.blocks[row];
    if (need.bonds > 0 && blockCount >= 0 && !dbSrch2EngineRingBlockHolds(s.blocks.data(), blockCount, need)) continue;
    DbSrch2Hits *hits = searchPattern(row, ct, prepared);
    if (hits == nullptr) return 0;
    *interrupted = *interrupted || hits->interrupted != 0;
    int n = kRingSystems[row].rigidBonds;
    for (int h = 0, count = DB_SRCH2_GET_HIT_COUNT(hits); h < count; ++h) {
      if (row < 2) {
        bool previousFlexible = false, disqualified = false;
        for (int k = 0; k <= n && !disqualified; ++k) {
          int bond = DB_SRCH2_GET_BOND_MAPPING(k % n + 1, hits, h);
          if (bond < 1) continue;
          bool flexible = bondType(&ct->bonds[bond - 1]) == CtBondSingle &&
                          (dt->amideTolerance != 0.0 || !s.amide[(size_t)bond - 1]);
          disqualified = flexible && previousFlexible;
          previousFlexible = flexible;
        }
        if (disqualified) continue;
      }
      for (int k = 1; k <= n; ++k) {
        int bond = DB_SRCH2_GET_BOND_MAPPING(k, hits, h);
        if (bond < 1 || s.rigidRing[(size_t)bond - 1]) continue;
        s.rigidRing[(size_t)bond - 1] = 1;
        unmarked -= DB_CT_BONDP_IN_RING(&ct->bonds[bond - 1]) > 0;
      }
    }
    if (!DB_SRCH2_FREE_HITS(hits)) return 0;
  }
  return 1;
}

// Steps 3 and 4, the searches skipped while the graph is the one last
// searched and the rigid rings judged on the same amide flags; the number of
// amide measurements kept, -1 on failure.
int amidesAndRigidRings(DtSupport *dt, CtTable *ct, const double *coords, bool *prepared) {
  BuildScratch &s = gScratch.object;
  GraphHits &g = gGraphHits.object;
  if (!graphKey(ct, s.key) || !g.valid || g.ct != ct || g.key != s.key) {
    g.valid = g.ringsValid = false;
    bool interrupted = false;
    if (!searchAmides(ct, prepared, &interrupted)) return -1;
    g.ct = ct;
    g.valid = !interrupted;
  }
  int kept = measureAmides(coords);
  bool tolerant = dt->amideTolerance != 0.0;
  if (g.valid && g.ringsValid && g.amideTolerant == tolerant && (tolerant || g.amideFlags == s.amide)) {
    s.rigidRing = g.rigidRing;
    return kept;
  }
  bool interrupted = false;
  if (!markRigidRings(dt, ct, prepared, &interrupted)) {
    g.valid = false;
    return -1;
  }
  // Keyed as the searches leave the graph (the first one normalises it);
  // marked valid only once every part is in place.
  bool keep = g.valid && !interrupted;
  g.valid = g.ringsValid = false;
  if (keep && graphKey(ct, g.key)) {
    g.amideTolerant = tolerant;
    g.amideFlags = s.amide;
    g.rigidRing = s.rigidRing;
    g.valid = g.ringsValid = true;
  }
  return kept;
}

double vdwRadius(const CtTable *ct, int atom, double *second) {
  const CtAtom &a = ct->atoms[atom];
  return a.atomClass == CtAtomElement ? DB_CT_UTL_GET_VDW_RADIUS(a.classValue.number, second) : 0.0;
}

// A new node hanging from parentNode; -1 when memory runs out.
int newNode(DtSupport *dt, int parentNode) {
  BuildScratch &s = gScratch.object;
  int index = dt->nodeCount;
  if (!dbDtCheckNodeAlloc(dt, index + 1)) return -1;
  if (s.childCount.size() <= (size_t)index) {
    s.childCount.resize((size_t)dt->nodeCapacity);
    s.childFrame.resize((size_t)dt->nodeCapacity);
  }
  dt->nodeCount++;
  DtNode &node = dt->nodes[index];
  node = DtNode{};
  node.parent = parentNode;
  node.stamp = dt->changeStamp;
  node.ringPartner = -1;
  s.childCount[(size_t)index] = 1;
  s.childFrame[(size_t)index] = 0;
  if (parentNode >= 0) s.childCount[(size_t)parentNode]++;
  return index;
}

int addRingClosure(DtSupport *dt, int ghost, int real) {
  if (!dbDtGrow((void **)&dt->ringClosures, &dt->ringClosureCapacity, dt->ringClosureCount + 1, 10,
                sizeof(DtRingClosure))) {
    UTL_ERROR_ADD_TRACE("dbDtAddRingClosure");
    return 0;
  }
  DtRingClosure &rc = dt->ringClosures[dt->ringClosureCount++];
  rc = DtRingClosure{};
  rc.nodeA = ghost;
  rc.nodeB = real;
  rc.parentA = dt->nodes[ghost].parent;
  rc.parentB = dt->nodes[real].parent;
  return 1;
}

// The depth-first step from the root atom (an explicit stack in place of
// the recursion, taking the neighbours in the same order).
int dbDtBuild(DtSupport *dt, CtTable *ct, const double *coords, int root, int flexibleRings) {
  BuildScratch &s = gScratch.object;
  int allowAmide = amideVerdict();
  s.stack.clear();
  s.stack.push_back({root, 0});
  while (!s.stack.empty()) {
    BuildScratch::Step &top = s.stack.back();
    const CtAtom &atomA = ct->atoms[top.atom];
    if (top.next >= atomA.neighbourCount) {
      s.stack.pop_back();
      continue;
    }
    const CtNeighbour &nb = atomA.neighbours[top.next++];
    int a = top.atom, b = nb.neighbour;
    int depthA = s.depth[(size_t)a], depthB = s.depth[(size_t)b];
    if (!(depthB == 0 || (flexibleRings && depthB != depthA - 1))) continue;
    int nodeA = dt->atomToNode[a];
    int index = newNode(dt, nodeA);
    if (index < 0) {
      UTL_ERROR_ADD_TRACE("dbDtBuild");
      return 0;
    }
    DtNode &node = dt->nodes[index];
    CtBond *bond = nb.bond;
    node.bond = (int)(bond - ct->bonds);
    memcpy(node.world, coords + 3 * b, sizeof node.world);
    dt->nodeVdw[index] = DtNodeVdw{};
    dt->nodeVdw[index].radius = vdwRadius(ct, b, &dt->nodeVdw[index].lookupSecond);
    bool rotatable = bondType(bond) == CtBondSingle && (flexibleRings || DB_CT_BONDP_IN_RING(bond) <= 0) &&
                     !s.rigidRing[(size_t)node.bond];
    node.rotationType = !rotatable ? DtRigid : !s.amide[(size_t)node.bond] ? DtRotatable
                                             : allowAmide ? DtRotatableAmide : DtRigid;
    if (depthB == 0) {
      s.depth[(size_t)b] = depthA + 1;
      ct->atoms[b].extendedConnectivity = depthA + 1;
      dt->atomToNode[b] = index;
      s.stack.push_back({b, 0});
      continue;
    }
    // b is placed already: the new node is a ghost of b attached to a.
    int nodeB = dt->atomToNode[b];
    node.ringPartner = nodeB;
    bool ancestor = depthB < depthA - 1;
    bool rigid = true;
    int nextToB = -1;  // the last node met going up from a's node to b's
    if (dt->nodes[nodeA].ringPartner < 0 || ancestor) {
      for (int k = nodeA; k >= 0 && k != nodeB; k = dt->nodes[k].parent) {
        if (dt->nodes[k].rotationType != DtRigid) rigid = false;
        nextToB = k;
      }
    }
    if (dt->nodes[nodeA].ringPartner >= 0) rigid = dt->nodes[nodeA].ringRigid != 0;
    if (!rigid && !addRingClosure(dt, index, nodeB)) {
      UTL_ERROR_ADD_TRACE("dbDtBuild");
      return 0;
    }
    dt->nodes[nodeB].ringPartner = index;
    dt->nodes[nodeB].ringRigid = rigid;
    if (!ancestor) continue;
    if (!dbDtGrow((void **)&dt->ringClosureBonds, &dt->ringClosureBondCapacity, dt->ringClosureBondCount + 1, 10,
                  sizeof(int))) {
      UTL_ERROR_ADD_TRACE("dbDtBuild");
      return 0;
    }
    dt->ringClosureBonds[dt->ringClosureBondCount++] = (int)(bond - ct->bonds);
    if (dt->nodes[index].rotationType != DtRigid || rigid || nextToB < 0) continue;
    // A rigid closing bond: a second ghost, of the ring atom next to b, holds its direction.
    int second = newNode(dt, index);
    if (second < 0) {
      UTL_ERROR_ADD_TRACE("dbDtBuild");
      return 0;
    }
    DtNode copy = dt->nodes[nextToB];
    copy.torsionSet = nullptr;
    copy.featureAtoms = nullptr;
    copy.featureAtomCount = 0;
    copy.parent = index;
    copy.stamp = dt->changeStamp;
    copy.ringPartner = nextToB;
    dt->nodes[second] = copy;
    dt->nodeVdw[second] = dt->nodeVdw[nextToB];
    dt->nodes[nextToB].ringPartner = second;
    if (!addRingClosure(dt, second, nextToB)) {
      UTL_ERROR_ADD_TRACE("dbDtBuild");
      return 0;
    }
  }
  return 1;
}

// Step 9 for one node after the roots: its frames, and a new torsion when its bond turns.
int makeFrames(DtSupport *dt, int index) {
  BuildScratch &s = gScratch.object;
  CtTable *ct = dt->structure;
  DtNode *node = &dt->nodes[index];
  node->torsionSet = dbDtBitInit(ct->bondCount);
  if (node->torsionSet == nullptr) return 0;
  int parent = node->parent;
  int parentFrame = s.childFrame[(size_t)parent];
  if (node->rotationType != DtRigid && (s.childCount[(size_t)index] < 2 || s.childCount[(size_t)parent] < 2))
    node->rotationType = DtRigid;
  node->torsion = parentFrame;
  s.childFrame[(size_t)index] = parentFrame;
  if (node->rotationType != DtRigid) {
    if (dt->torsionCount == dt->torsionCapacity &&
        !dbDtGrow((void **)&dt->torsions, &dt->torsionCapacity, dt->torsionCount + 1, 17, sizeof(DtTorsion)))
      return 0;
    int t = dt->torsionCount++;
    DtTorsion &frame = dt->torsions[t];
    const DtTorsion &parentPose = dt->torsions[parentFrame];
    const double *from = dt->nodes[parent].world;
    frame = DtTorsion{};
    frame.index = t;
    frame.node = index;
    frame.parentNode = parent;
    frame.parentTorsion = parentFrame;
    frame.stamp = dt->changeStamp;
    frame.depth = parentPose.depth + 1;
    memcpy(frame.origin, node->world, sizeof frame.origin);
    double *axis = frame.rotation, *row1 = frame.rotation + 3, *row2 = frame.rotation + 6;
    if (KQ_3DVEC_2POINT_NORM(from, node->world, axis) < kDtTiny) {
      if (!dbDtCoincidentAllowed()) {
        UTL_ERROR_SET("DB_DT", "SERVICES", "FATAL", "ZERO_LENGTH_VECTOR", kSetCt);
        UTL_ERROR_SET_MESSAGE("COINCIDENT ATOMS DETECTED");
        return 0;
      }
      double turned[3] = {node->world[2], node->world[0], -node->world[1]};
      memcpy(axis, turned, sizeof turned);
      KQ_3DVEC_NORM(axis);
    }
    double u[3] = {0.0, axis[2], -axis[1]};
    if (fabs(axis[1]) < kDtTiny && fabs(axis[2]) < kDtTiny) u[0] = u[1] = u[2] = 1.0;
    KQ_3DVEC_CROSS_NORM(axis, u, row2);
    KQ_3DVEC_CROSS_NORM(row2, axis, row1);
    double offset[3];
    KQ_3DVEC_DIFF(frame.origin, parentPose.origin, offset);
    for (int k = 0; k < 3; ++k) {
      frame.localOrigin[k] = KQ_3DVEC_DOT(parentPose.rotation + 3 * k, offset);
      for (int r = 0; r < 3; ++r)
        frame.localRows[3 * r + k] = KQ_3DVEC_DOT(parentPose.rotation + 3 * k, frame.rotation + 3 * r);
    }
    s.childFrame[(size_t)index] = t;
    dbDtBitSet(node->torsionSet, t);
    dbDtBitSet(dt->nodes[parent].torsionSet, t);
    if (node->rotationType == DtRotatableAmide) {
      if (!dbDtGrow((void **)&dt->amides, &dt->amideCapacity, dt->amideCount + 1, 5, sizeof(DtAmide))) return 0;
      DtAmide &amide = dt->amides[dt->amideCount++];
      amide = DtAmide{};
      amide.torsion = t;
      amide.referenceAngle = s.amideAngle[(size_t)node->bond];
    }
  }
  const DtTorsion &carrier = dt->torsions[node->torsion];
  double d[3];
  KQ_3DVEC_DIFF(node->world, carrier.origin, d);
  for (int k = 0; k < 3; ++k) node->local[k] = KQ_3DVEC_DOT(carrier.rotation + 3 * k, d);
  dbDtBitSet(node->torsionSet, node->torsion);
  return 1;
}

// The fragment numbers of the atoms, freed however the binding ends.
struct FragmentArray {
  int *entries = nullptr;
  ~FragmentArray() { UTL_DMEM_FREE(entries, __FILE__, __LINE__); }
};

// Steps 1 to 10 of a binding; the failing step's line, 0 on success.
int bind(DtSupport *dt, CtTable *ct, int vdw, int flexibleRings, const double *coords) {
  BuildScratch &s = gScratch.object;
  int atoms = ct->atomCount, bonds = ct->bondCount;
  if (!dbDtCheckFinite(coords, 3 * (size_t)(atoms > 0 ? atoms : 0), kSetCt)) return __LINE__;
  dt->structure = ct;
  dt->atomCount = atoms;
  if (!dbDtFreeNodeLists(dt)) return __LINE__;
  UTL_DMEM_FREE(dt->importantAtoms, __FILE__, __LINE__);  // it named the nodes of the last binding
  dt->importantAtoms = nullptr;
  if (!dbDtGrow((void **)&dt->atomToNode, &dt->atomToNodeCapacity, atoms + 20, 1, sizeof(int))) return __LINE__;
  s.amide.assign((size_t)bonds, 0);
  s.amideAngle.assign((size_t)bonds, 0.0);
  s.rigidRing.assign((size_t)bonds, 0);
  s.depth.assign((size_t)atoms, 0);
  if (s.childCount.size() < (size_t)atoms + 20) {
    s.childCount.resize((size_t)atoms + 20);
    s.childFrame.resize((size_t)atoms + 20);
  }
  dt->nodeCount = dt->treeNodeCount = dt->featureBase = 0;
  dt->torsionCount = dt->amideCount = dt->ringClosureCount = dt->ringClosureBondCount = 0;
  dt->variableCount = dt->termCount = dt->constantTermCount = 0;
  dt->vdwPairCount = 0;
  dt->vdwOn = 0;
  dt->changeStamp = dbDtAdvance(dt->changeStamp);
  dt->evaluationStamp = 0;
  dt->prepared = 0;
  if (!dbDtCheckNodeAlloc(dt, atoms + 1)) return __LINE__;
  for (int p = 0; p < kPatternCount; ++p)  // all made on the first binding of the process
    if (openPattern(p) == nullptr) return __LINE__;
  if (!DB_CT_UTL_FIND_RINGS(ct)) return __LINE__;
  bool prepared = false;
  int amides = amidesAndRigidRings(dt, ct, coords, &prepared);
  if (amides < 0) return __LINE__;
  if (!dbDtGrow((void **)&dt->amides, &dt->amideCapacity, amides, 1, sizeof(DtAmide))) return __LINE__;
  int fragmentCount = 0;
  FragmentArray fragmentArray;
  if (!DB_CT_UTL_FIND_FRAGS(ct, 0, nullptr, 0, nullptr, &fragmentCount, &fragmentArray.entries)) return __LINE__;
  const int *fragments = fragmentArray.entries;
  for (int a = 0; a < atoms; ++a) ct->atoms[a].extendedConnectivity = 0;
  // Roots: the first atom of each fragment, nodes 0 .. fragments - 1.
  std::vector<char> seen((size_t)fragmentCount + 1, 0);
  std::vector<int> roots;
  for (int a = 0; a < atoms; ++a) {
    int f = fragments[a + 1];
    if (f < 1 || f > fragmentCount || seen[(size_t)f]) continue;
    seen[(size_t)f] = 1;
    roots.push_back(a);
    int index = newNode(dt, -1);
    DtNode *node = index >= 0 ? &dt->nodes[index] : nullptr;
    if (node != nullptr) node->torsionSet = dbDtBitInit(bonds);
    if (node == nullptr || node->torsionSet == nullptr) return __LINE__;
    node->stamp = -1;
    node->bond = -1;
    memcpy(node->world, coords + 3 * a, sizeof node->world);
    memcpy(node->local, node->world, sizeof node->local);
    dbDtBitSet(node->torsionSet, 0);
    s.childCount[(size_t)index] = 0;
    s.depth[(size_t)a] = 1;
    ct->atoms[a].extendedConnectivity = 1;
    dt->atomToNode[a] = index;
    dt->nodeVdw[index] = DtNodeVdw{};
    dt->nodeVdw[index].radius = vdwRadius(ct, a, &dt->nodeVdw[index].lookupSecond);
  }
  // Torsion record 0: the rigid-body frame.
  if (!dbDtGrow((void **)&dt->torsions, &dt->torsionCapacity, 20, 20, sizeof(DtTorsion))) return __LINE__;
  DtTorsion &body = dt->torsions[0];
  body = DtTorsion{};
  body.parentNode = body.parentTorsion = body.stamp = -1;
  body.rotation[0] = body.rotation[4] = body.rotation[8] = 1.0;
  body.depth = 1;
  dt->torsionCount = 1;
  for (int root : roots)
    if (!dbDtBuild(dt, ct, coords, root, flexibleRings)) return __LINE__;
  dt->featureBase = dt->nodeCount;
  for (int index = (int)roots.size(); index < dt->nodeCount; ++index)
    if (!makeFrames(dt, index)) return __LINE__;
  dt->treeNodeCount = dt->nodeCount;
  if (!dbDtReserveScratch(dt->torsionCount)) return __LINE__;
  if (vdw && !dbDtSetVdw(dt, 1)) return __LINE__;
  for (int f = 0; f < dt->featureCount; ++f) dt->features[f].set = 0;
  dbDtResetRotTrans(dt);
  return 0;
}

}  // namespace

KPX_API int DB_DT_ALLOW_AMIDE_ROT(void) { return amideVerdict(); }

KPX_API int DB_DT_SET_CT(DtSupport *dt, CtTable *ct, int vdw, int flexibleRings, const double *coords) {
  if (!dbDtCheckSlot(dt, kSetCt)) return 0;
  if (ct == nullptr || coords == nullptr) {
    dbDtArgFail(kSetCt);
    return fail(__LINE__);
  }
  int line = utlGuardAlloc(kSetCt, __LINE__, [&] { return (int)bind(dt, ct, vdw, flexibleRings, coords); });
  if (line == 0) return 1;
  // A half-built slot is unbound until the next binding succeeds.
  dt->structure = nullptr;
  dt->prepared = 0;
  return fail(line);
}
