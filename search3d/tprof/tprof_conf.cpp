// Random conformers: the conformer tree of rigid fragments and rotatable
// bonds, angle draws from the sampling tables, one generation with its twist
// phase, the pick of the least clashing of several, bump totals, and the
// single-torsion samplers.
#include <string.h>

#include <algorithm>
#include <new>

#include "kpxchem/notation.h"
#include "tprof_internal.h"
#include "rarozoduz_cxx.h"

namespace {

// Buffer shared by all calls of TPROF_CT_GetAllTorsions, which hands its address to the caller:
// the next call overwrites the values, and the caller must not free it. The angles are in radians.
double gTorsionValues[TPROF_MAX_BINS];

// The tree is a plain view of raw pointers and counts into the store's vectors. Growing or
// reassigning a vector can move its data, so this has to run again after each such change, before
// the tree is read.
void syncTree(TprofTreeStore *s) {
  TprofConformerTree &t = s->tree;
  t.radius = s->radius.data();
  t.secondRadius = s->secondRadius.data();
  t.bumps = s->bumps.data();
  t.rotBondCount = (int)s->rotBonds.size();
  t.rotBondBonds = s->rotBondBonds.data();
  t.bondAssignment = s->bondAssignment.data();
  t.rotBonds = s->rotBonds.data();
  t.nodeCount = (int)s->nodes.size();
  t.nodes = s->nodes.data();
  t.branchCount = (int)s->branches.size();
  t.branches = s->branches.data();
  t.branchEnds = s->branchEnds.data();
}

// Each node's bounding box (low x, y, z, high x, y, z), or false without
// coordinates.
bool nodeBoxes(TprofTreeStore *s) {
  // The coordinates are read anew for each set of boxes, because every turn moves atoms and would
  // leave older boxes wrong.
  const double *xyz = tprofCoords(s->tree.structure);
  if (xyz == nullptr) {
    UTL_ERROR_CLEAR();
    return false;
  }
  s->boxes.resize((size_t)s->tree.nodeCount * 6);
  for (int n = 0; n < s->tree.nodeCount; ++n) {
    const TprofNode &node = s->tree.nodes[n];
    double *box = &s->boxes[(size_t)n * 6];
    for (int k = 0; k < 3; ++k) {
      // The box starts inside out, so the first atom sets both ends. A node without atoms keeps
      // the huge values and so counts as far away from every other node, which gives it a bump of
      // 0.
      box[k] = 1e300;
      box[k + 3] = -1e300;
    }
    for (int i = 0; i < node.atomCount; ++i)
      for (int k = 0; k < 3; ++k) {
        double v = xyz[3 * (size_t)node.atoms[i] + (size_t)k];
        box[k] = std::min(box[k], v);
        box[k + 3] = std::max(box[k + 3], v);
      }
  }
  return true;
}

double nodeBump(TprofTreeStore *s, int i, int j, bool boxes) {
  TprofConformerTree &t = s->tree;
  const TprofNode &a = t.nodes[i], &b = t.nodes[j];
  ++s->pairBumps;
  if (boxes) {
    // Boxes further apart on one axis than the largest limit give the bump
    // test's own answer, 0, without its atom pairs.
    const double *p = &s->boxes[(size_t)i * 6], *q = &s->boxes[(size_t)j * 6];
    // With a largest radius of 2.0 and a scale of 0.5 the reach is 2.0. Boxes spanning 0 to 1 and
    // 3.5 to 5 on one axis are 2.5 apart, so the pair is answered without looking at atoms.
    double reach = 2.0 * s->maxRadius * t.clashScale;
    for (int k = 0; k < 3; ++k)
      if (p[k] - q[k + 3] > reach || q[k] - p[k + 3] > reach) return 0.0;
  }
  return DB_CT_TORSION_FIND_VDW_BUMPS(t.structure, a.atomCount, a.atoms, b.atomCount, b.atoms, t.radius,
                                      t.secondRadius, t.clashScale);
}

// The bump total over all node pairs. With incremental set only the pairs
// whose two nodes were not turned together since the last total are summed
// again; the others keep their cached bump.
double bumpTotal(TprofTreeStore *s, bool incremental) {
  TprofConformerTree &t = s->tree;
  int n = t.nodeCount;
  double total = 0.0;
  ++s->bumpTotals;
  // The boxes are a shortcut only: with a negative largest radius, or without coordinates, every
  // pair goes through the full bump test instead.
  bool boxes = n > 1 && s->maxRadius >= 0.0 && nodeBoxes(s);
  for (int j = 1; j < n; ++j)
    for (int i = 0; i < j; ++i) {
      // Only the cells with i < j are used, one per pair. With 4 nodes, nodes 1 and 3 share cell 3
      // * 4 + 1 = 13.
      double &cell = s->bumps[(size_t)j * (size_t)n + (size_t)i];
      // Equal stamps mean that both nodes took the same turns in the same order. They then moved
      // as one rigid body, so their distances and the cached bump still hold.
      if (!incremental || s->moved[(size_t)i] != s->moved[(size_t)j]) cell = nodeBump(s, i, j, boxes);
      total += cell;
    }
  // Clearing the stamps makes the cells just computed the new baseline, so the next incremental
  // total looks only at turns made after this one.
  std::fill(s->moved.begin(), s->moved.end(), 0ULL);
  return total;
}

// Mixes a turn's id into the node's stamp. The mixing depends on order, so nodes that shared all
// turns since the last total end with equal stamps and others with different ones. Anything that
// moves atoms without marking their node would leave stale bumps in an incremental total.
void markMoved(TprofTreeStore *s, int node, unsigned long long turn) {
  unsigned long long &m = s->moved[(size_t)node];
  m = (m ^ turn) * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
}

// Turns a node and everything below it about one bond. The whole subtree gets the same id, so
// pairs inside it keep their cached bumps and its inner torsions stay as they were.
void rotateSubtree(TprofTreeStore *s, int node, const TprofRotBond *r, double turn, unsigned long long id) {
  TprofNode &y = s->tree.nodes[node];
  DB_CT_TORSION_ROTATE_ATOMS(s->tree.structure, r->axis[0], r->axis[1], turn, y.atomCount, y.atoms);
  markMoved(s, node, id);
  for (int c = 0; c < y.childCount; ++c) rotateSubtree(s, y.children[c], r, turn, id);
}

// Brings the node's bond to the absolute angle theta, in degrees, by turning through the
// difference from the stored angle: from 330 to 30 it turns by -300, which ends in the same place
// as +60. The node must have a parent bond, so the root cannot be passed.
void turnNode(TprofTreeStore *s, int node, double theta) {
  TprofRotBond *r = s->tree.nodes[node].parentBond;
  double turn = theta - r->angle;
  // Each turn takes a fresh id, so two turns of the same size on different subtrees are still told
  // apart.
  unsigned long long id = ++s->turnCount * 0xD1B54A32D192ED03ULL;
  rotateSubtree(s, node, r, turn, id);
  // The stored angle has to follow the coordinates, since the next turn is measured from it.
  r->angle = theta;
}

// First sampling-table entry from k on, going by step, whose bin has a count
// and differs from entry k's bin; k itself when there is none.
int nextBin(const TprofBondProfile *p, int k, int step) {
  // Only the filled entries carry drawn bins; the whole table is searched when nothing was filled.
  int size = p->fillCount > 0 ? p->fillCount : TPROF_MAX_BINS;
  for (int i = 1; i <= size; ++i) {
    // The double remainder wraps negative positions too: with size 10, k = 0 and step -1, the
    // first try is -1 % 10 = -1, then -1 + 10 = 9.
    int e = ((k + step * i) % size + size) % size;
    if (p->bins[p->sampling[e]].count != 0 && p->sampling[e] != p->sampling[k]) return e;
  }
  Log(1, "Empty profile.\n");
  return k;
}

// Draws a bin from the bond's sampling table and returns its angle in degrees. Bins that fill more
// entries come up more often, so the draw follows the table's distribution.
double drawAngle(const TprofRotBond *r) {
  const TprofBondProfile *p = r->profile;
  int k = tprofDrawEntry(p, 91);
  Log(3, "%d ", k);
  // The neighbouring bins are looked up for the log alone; the returned angle depends on k only.
  // On equal counts the lower side is reported as the one to go toward, with dir=-1.
  if (GetReportLevel() >= 1) {
    int l = nextBin(p, k, -1), u = nextBin(p, k, 1);
    int cl = p->bins[p->sampling[l]].count, cu = p->bins[p->sampling[u]].count;
    int toward = cl < cu ? u : l, away = cl < cu ? l : u, dir = cl < cu ? 1 : -1;
    Log(3, "%d-%d\t%d %3d(%5d) %3d(%5d) %3d(%5d) dir=%d ", r->axis[0], r->axis[1], k, away,
        p->bins[p->sampling[away]].count, k, p->bins[p->sampling[k]].count, toward,
        p->bins[p->sampling[toward]].count, dir);
    Log(3, "Initial!\n");
  }
  // With 36 bins, bin 9 gives 9 * 360 / 36 = 90 degrees. Bins count from 0, so the result stays
  // below 360.
  return p->sampling[k] * 360.0 / tprofModule().nbins;
}

// Debug output of one generation. The file is opened at the first record, and a failed opening is
// remembered so that later records do not try again.
struct DebugList {
  FILE *file = nullptr;
  bool failed = false;
};

void debugRecord(DebugList &list, CtTable *ct, const char *better, const char *best, double angle, double bump) {
  if (GetReportLevel() < 3 || list.failed) return;
  if (list.file == nullptr) {
    list.file = tprofCreateDebugFile("debug_info.hits");
    if (list.file == nullptr) {
      list.failed = true;
      return;
    }
    fputs("#KORVANE/QVX HITLIST\n#\n#@CLASS REGLIST\n#@FIELD better DOUBLE\n#@FIELD best DOUBLE\n"
          "#@FIELD angle DOUBLE\n#@FIELD bump DOUBLE\n",
          list.file);
  }
  char text[64];
  // The values are set as attributes on the structure itself, so that the notation generated below
  // carries them. They remain on it after the record is written.
  setCtAttr(ct, "better", better);
  setCtAttr(ct, "best", best);
  snprintf(text, sizeof(text), "%5.2f", angle);
  setCtAttr(ct, "angle", text);
  snprintf(text, sizeof(text), "%5.2f", bump);
  setCtAttr(ct, "bump", text);
  char *kpx = DB_CT_KPX_GENERATE(ct);
  // A structure that cannot be written costs an empty line in the list, and its error is dropped
  // so that it does not surface later in the generation.
  if (kpx == nullptr) tprofDropError();
  fprintf(list.file, "%s\n", kpx != nullptr ? kpx : "");
  UTL_DMEM_FREE(kpx, __FILE__, __LINE__);
}

void closeDebugList(DebugList &list) {
  // Buffered output may reach the disk only at the close, so this is where a failed write shows
  // up.
  if (list.file != nullptr && fclose(list.file) != 0) Log(0, "Could not write %s\n", "debug_info.hits");
  list.file = nullptr;
}

// Returns nonzero when a lies strictly above b in the tree, the "less than" that std::stable_sort
// expects, not the three-way result of a qsort comparison.
int compareLevel(const TprofNode *a, const TprofNode *b) { return a->level < b->level; }

// The fragment number of every atom (DB_CT_UTL_FIND_FRAGS), released on every
// way out of the tree building, a container's std::bad_alloc included.
struct FragmentArray {
  int *atoms = nullptr;
  ~FragmentArray() { UTL_DMEM_FREE(atoms, __FILE__, __LINE__); }
};

// The walk from the root: children along unattached rotatable bonds.
void walkTree(TprofTreeStore *s, int x, TprofRotBond *e, int depth, int &branchCounter, std::vector<char> &attached,
              std::vector<char> &entered, const int *fragments) {
  TprofNode &node = s->nodes[(size_t)x];
  entered[(size_t)x] = 1;
  node.parentBond = e;
  // The root has no parent bond and therefore gets no branch number here.
  if (e != nullptr) {
    node.branch = e->branch = branchCounter;
    e->level = depth;
  }
  node.level = depth;
  for (size_t r = 0; r < s->rotBonds.size(); ++r) {
    if (attached[r]) continue;
    TprofRotBond &bond = s->rotBonds[r];
    for (int i = 0; i < node.atomCount; ++i) {
      int atom = node.atoms[i], far;
      if (bond.axis[0] == atom)
        far = bond.axis[1];
      else if (bond.axis[1] == atom)
        far = bond.axis[0];
      else
        continue;
      // Fragment numbers start at 1 and node indices at 0. An atom without a fragment gives -1 and
      // is turned away by the test below.
      int y = fragments[far + 1] - 1;
      // A bond inside this fragment, or back to a fragment already in the
      // tree, would link a node to itself: it joins nothing.
      if (y < 0 || entered[(size_t)y]) {
        attached[r] = 1;
        break;
      }
      // Puts the parent's atom in axis[0] and the child's in axis[1], the order rotateSubtree
      // passes on. The stored angle needs no change, because a dihedral reads the same from both
      // ends.
      if (bond.axis[1] == atom) std::swap(bond.axis[0], bond.axis[1]);
      s->nodeChildren[(size_t)x].push_back(y);
      s->nodeChildBonds[(size_t)x].push_back(&bond);
      // Marked as soon as it is linked, not when it is walked: a second bond to the same fragment
      // then cannot give it a second parent.
      entered[(size_t)y] = 1;
      attached[r] = 1;
      break;
    }
  }
  // The pointers are taken once all children of this node are listed, since a later push_back
  // could move the arrays. The recursion below adds only to the lists of other nodes.
  node.childCount = (int)s->nodeChildren[(size_t)x].size();
  node.children = s->nodeChildren[(size_t)x].data();
  node.childBonds = s->nodeChildBonds[(size_t)x].data();
  for (int c = 0; c < node.childCount; ++c)
    walkTree(s, node.children[c], node.childBonds[c], depth + 1, branchCounter, attached, entered, fragments);
  // The number moves on only after a whole subtree under the root is finished. With children A and
  // B of the root and C below A, A and C are branch 1 and B is branch 2.
  if (depth == 1) ++branchCounter;
}

bool hasTree(CtTable *ct) { return tprofIsPrepared(ct) && tprofPrepared().store != nullptr; }

// Draws a new angle for each bond with a profile, then compares the bump total with the one
// before. If it did not fall, the twist phase redraws the bonds next to the root, up to nbins
// times, and keeps the best attempt. The coordinates change in place, and 1 is returned even when
// bumps remain.
int generate(CtTable *ct) {
  TprofTreeStore *s = tprofPrepared().store;
  if (!hasTree(ct)) return 0;
  if (tprofCoords(ct) == nullptr) {
    Log(0, "No 3D coordinates for %s\n", getCtName(ct));
    UTL_ERROR_CLEAR();
    Log(0, "ERROR: %d in TPROF_CT_GenerateConformer\n", 0);
    return 0;
  }
  TprofConformerTree &t = s->tree;
  // A full total is needed first: the coordinates may have changed since the last one, as when
  // TPROF_CT_PickRandomConformer copies a kept conformer back, and the cached bumps would not
  // know.
  double start = bumpTotal(s, false);
  Log(3, "Original Bump=%6.3f\n", start);
  Log(3, "----------------------\nAssigning angles\n");
  // The order of the nodes does not matter: turning a parent carries its subtree along rigidly and
  // leaves the angles already set below it unchanged.
  for (int n = 0; n < t.nodeCount; ++n) {
    TprofRotBond *r = t.nodes[n].parentBond;
    if (r == nullptr) continue;
    if (r->profile == nullptr) {
      Log(0, "No torsional profile for %d-%d-%d-%d\n", r->t0, r->t1, r->t2, r->t3);
      continue;
    }
    double theta = drawAngle(r);
    turnNode(s, n, theta);
    Log(3, "%4.2f ", theta);
  }
  Log(3, "\n----------------------\n\n");
  double after = bumpTotal(s, true);
  DebugList debug;
  // Only a strict improvement skips the twist phase. Going from 5.0 to 3.0 is accepted at once,
  // while 5.0 to 5.0 goes on to twist.
  if (!(start > after)) {
    Log(3, "----------------------\nBefore twist Bump=%6.3f candidate %d\n", after, 0);
    debugRecord(debug, ct, "0", "0", 0.0, after);
    double internal = 0.0;
    for (int b = 0; b < t.branchCount; ++b) {
      t.branches[b].number = b + 1;
      t.branches[b].internalBump = 0.0;
      Log(3, " Branch %d has no bumps\n", b + 1);
      internal += t.branches[b].internalBump;
    }
    double best = -1.0, total = after;
    bool stopped = false;
    for (int attempt = 1; attempt <= tprofModule().nbins && !stopped; ++attempt) {
      for (int b = 0; b < t.branchCount; ++b) {
        // nodes[0] of a branch is the root and nodes[1] its one child in that branch, so this turn
        // swings the branch as a whole and keeps the deeper angles drawn above.
        TprofNode *first = t.branches[b].nodes[1];
        if (first->parentBond == nullptr || first->parentBond->profile == nullptr) continue;
        turnNode(s, (int)(first - t.nodes), drawAngle(first->parentBond));
      }
      total = bumpTotal(s, true);
      debugRecord(debug, ct, "0", "1", -1.0, total);
      Log(3, "All Branches bumps: %5.3f, internal only: %5.3f attempt #%d\n", total, internal, attempt);
      // The internal sum is 0 here, so the attempts end early once a total has no bumps left; the
      // coordinates already hold that conformer.
      if (internal >= total) {
        stopped = true;
        break;
      }
      // A negative best means that no attempt has been kept yet. Only the first angle of each
      // branch has to be saved, as nothing else changes between attempts.
      if (best < 0 || best > total) {
        best = total;
        for (int b = 0; b < t.branchCount; ++b)
          if (t.branches[b].nodes[1]->parentBond != nullptr)
            t.branches[b].bestAngle = t.branches[b].nodes[1]->parentBond->angle;
      }
    }
    // The coordinates hold the last attempt, not the best one. With totals 4.0, 1.5 and 2.0 the
    // angles of the second attempt are put back; if the last is itself the best, nothing needs
    // turning.
    if (!stopped && total > best) {
      Log(3, "Restoring best available torsions for all branches\n");
      for (int b = 0; b < t.branchCount; ++b) {
        TprofNode *first = t.branches[b].nodes[1];
        if (first->parentBond != nullptr) turnNode(s, (int)(first - t.nodes), t.branches[b].bestAngle);
      }
    }
  }
  double final = bumpTotal(s, true);
  Log(3, "After twist Bump=%6.3f                        \n", final);
  Log(3, "----------------------\n\n");
  closeDebugList(debug);
  return 1;
}

}  // namespace

// Makes an empty tree for the structure. Rotatable bonds are then added with tprofAddRotBond, and
// tprofBuildTree links them into nodes and branches. The caller owns the store and releases it
// with tprofFreeTree.
TprofTreeStore *tprofCreateTree(CtTable *ct, double scale) {
  TprofTreeStore *s = new TprofTreeStore();
  s->tree.structure = ct;
  s->tree.clashScale = scale;
  s->bondAssignment.assign((size_t)ct->bondCount, 0);
  s->rotBonds.reserve((size_t)ct->bondCount);
  s->rotBondBonds.reserve((size_t)ct->bondCount);
  syncTree(s);
  return s;
}

void tprofFreeTree(TprofTreeStore *store) { delete store; }

// Records a bond as rotatable, with its present dihedral as the starting angle. The hit's atoms
// count from 1, while the bond, the axis and the coordinates count from 0.
void tprofAddRotBond(TprofTreeStore *s, int bond, const TprofTorsionHit &hit, int hitNumber, const double *xyz) {
  double theta = TPROF_GetDihedral(xyz + 3 * (size_t)(hit.t0 - 1), xyz + 3 * (size_t)(hit.t1 - 1),
                                   xyz + 3 * (size_t)(hit.t2 - 1), xyz + 3 * (size_t)(hit.t3 - 1));
  // Brings the angle into the range the drawn angles use: -60 degrees is stored as 300.
  if (theta < 0) theta += kTwoPi;
  TprofRotBond r{};
  r.bond = bond;
  r.t0 = hit.t0;
  r.t1 = hit.t1;
  r.t2 = hit.t2;
  r.t3 = hit.t3;
  r.angle = theta * kRadToDeg;
  r.axis[0] = hit.t1 - 1;
  r.axis[1] = hit.t2 - 1;
  r.profile = hit.profile;
  s->bondAssignment[(size_t)bond] = hitNumber;
  s->rotBonds.push_back(r);
  s->rotBondBonds.push_back(bond);
  syncTree(s);
}

bool tprofBuildTree(TprofTreeStore *s) {
  CtTable *ct = s->tree.structure;
  const TprofPrepared &prep = tprofPrepared();
  // Takes each bond's profile from the prepared hits. A torsion is accepted in either direction,
  // since 1-2-3-4 and 4-3-2-1 name the same one, and the first match wins.
  for (TprofRotBond &r : s->rotBonds)
    for (const TprofTorsionHit &h : prep.hits)
      if ((h.t0 == r.t0 && h.t1 == r.t1 && h.t2 == r.t2 && h.t3 == r.t3) ||
          (h.t0 == r.t3 && h.t1 == r.t2 && h.t2 == r.t1 && h.t3 == r.t0)) {
        r.profile = h.profile;
        break;
      }
  // The fragments are cut at the rotatable chain bonds only: a rotatable ring
  // bond then lies inside one fragment and joins nothing, so no turn opens a
  // ring.
  std::vector<int> ignored;
  // The stored bond index counts from 0, while the list of bonds to cut counts from 1.
  for (const TprofRotBond &r : s->rotBonds)
    if (DB_CT_BONDP_IN_RING(&ct->bonds[r.bond]) <= 0) ignored.push_back(r.bond + 1);
  int count = 0;
  FragmentArray fragmentArray;
  int *&fragments = fragmentArray.atoms;
  if (!DB_CT_UTL_FIND_FRAGS(ct, 0, nullptr, (int)ignored.size(), ignored.data(), &count, &fragments) ||
      fragments == nullptr) {
    // The kind of error has to be read before it is cleared. Only a memory shortage fails the
    // build; after another failure the tree is left without new nodes and the call still succeeds.
    bool shortage = UTL_ERROR_IS("OUT_OF_MEMORY");
    UTL_ERROR_CLEAR();
    syncTree(s);
    if (shortage) Log(0, "No memory for the fragments of %s\n", getCtName(ct));
    return !shortage;
  }
  int n = ct->atomCount;
  std::vector<int> scores((size_t)n, 0);
  int *scoreArray = scores.data();
  if (!DB_CT_TOPO_SCORE_ATOMS(ct, &scoreArray)) {  // only a shortage fails the scores
    UTL_ERROR_CLEAR();
    syncTree(s);
    return false;
  }
  s->radius.assign((size_t)n, 0.0);
  s->secondRadius.assign((size_t)n, 0.0);
  s->nodes.assign((size_t)count, TprofNode{});
  s->nodeAtoms.assign((size_t)count, {});
  s->nodeChildren.assign((size_t)count, {});
  s->nodeChildBonds.assign((size_t)count, {});
  for (int i = 0; i < n; ++i) {
    const CtAtom &atom = ct->atoms[i];
    // Atoms that are not a plain element have no atomic number to look up and take the radius of
    // hydrogen.
    int z = atom.atomClass == CtAtomElement ? atom.classValue.number : 1;
    s->radius[(size_t)i] = DB_CT_UTL_GET_VDW_RADIUS(z, &s->secondRadius[(size_t)i]);
    int f = fragments[i + 1];
    // An atom outside all fragments joins no node, so it is neither turned nor counted in the bump
    // totals.
    if (f < 1 || f > count) continue;
    Log(3, "Atom %d belongs to frag %d\n", i + 1, f);
    s->nodeAtoms[(size_t)f - 1].push_back(i);
    s->nodes[(size_t)f - 1].weight += scores[(size_t)i];
  }
  UTL_ERROR_CLEAR();
  // The atom pointers are set only after every atom is sorted in, because the lists may move while
  // they grow.
  for (int f = 0; f < count; ++f) {
    s->nodes[(size_t)f].atoms = s->nodeAtoms[(size_t)f].data();
    s->nodes[(size_t)f].atomCount = (int)s->nodeAtoms[(size_t)f].size();
  }
  int root = 0;
  // The heaviest fragment becomes the root and stays in place while the others turn around it. On
  // a tie the later one wins: weights 12, 30, 30 make the third fragment the root.
  for (int f = 0; f < count; ++f)
    if (s->nodes[(size_t)f].weight >= s->nodes[(size_t)root].weight) root = f;
  s->tree.root = root;
  Log(3, "Frag %d is the heaviest of all\n", root + 1);
  std::vector<char> attached(s->rotBonds.size(), 0), entered((size_t)count, 0);
  int branchCounter = 1;
  walkTree(s, root, nullptr, 0, branchCounter, attached, entered, fragments);

  int branchCount = 0;
  // The highest number given out is the number of branches. Fragments that the walk did not reach
  // keep no branch: they are not turned, but still count in the bump totals.
  for (const TprofNode &node : s->nodes) branchCount = std::max(branchCount, node.branch);
  s->branches.assign((size_t)branchCount, TprofBranch{});
  s->branchNodes.assign((size_t)branchCount, {});
  s->branchEnds.assign((size_t)branchCount + 1, 0);
  s->branchEnds[0] = s->nodes[(size_t)root].atomCount > 0 ? s->nodes[(size_t)root].atoms[0] : 0;
  for (int b = 1; b <= branchCount; ++b) {
    std::vector<TprofNode *> &list = s->branchNodes[(size_t)b - 1];
    TprofBranch &branch = s->branches[(size_t)b - 1];
    for (int f = 0; f < count; ++f)
      if (f != root && s->nodes[(size_t)f].branch == b) {
        list.push_back(&s->nodes[(size_t)f]);
        branch.weight += s->nodes[(size_t)f].weight;
      }
    // Sorted by depth, with the root then put in front, so that the branch's node next to the root
    // lands at index 1, where generate expects it. The branch weight leaves the root out.
    std::stable_sort(list.begin(), list.end(), compareLevel);
    list.insert(list.begin(), &s->nodes[(size_t)root]);
    branch.nodeCount = (int)list.size();
    // Taken after the insert, which may have moved the list.
    branch.nodes = list.data();
    branch.number = b;
    // The last node in the list is one of the deepest, and its first atom stands for the outer end
    // of the branch. Entry 0 of the ends belongs to the root.
    const TprofNode *last = list.back();
    s->branchEnds[(size_t)b] = last->atomCount > 0 ? last->atoms[0] : 0;
  }
  s->bumps.assign((size_t)count * (size_t)count, 0.0);
  s->maxRadius = s->radius.empty() ? 0.0 : *std::max_element(s->radius.begin(), s->radius.end());
  s->boxes.reserve((size_t)count * 6);
  s->moved.assign((size_t)count, 0ULL);
  syncTree(s);
  return true;
}

// Logs the bonds, nodes and atoms of each node at report level 3 and above. Atoms are printed from
// 1, although the nodes hold them from 0.
void tprofListTree(const TprofTreeStore *s) {
  if (GetReportLevel() < 3) return;
  const TprofConformerTree &t = s->tree;
  Log(3, "Found %d rotatable bonds\n", t.rotBondCount);
  // A labelled row: the label, then value(i) for each i below count.
  auto row = [](const char *label, int count, auto value) {
    Log(3, "%s", label);
    for (int i = 0; i < count; ++i) Log(3, "%3d ", value(i));
    Log(3, "\n");
  };
  row("Edges: ", t.rotBondCount, [](int r) { return r; });
  row("Branch:", t.rotBondCount, [&t](int r) { return t.rotBonds[r].branch; });
  row("Level: ", t.rotBondCount, [&t](int r) { return t.rotBonds[r].level; });
  Log(3, "\n");
  row("Nodes: ", t.nodeCount, [](int n) { return n; });
  row("Branch:", t.nodeCount, [&t](int n) { return t.nodes[n].branch; });
  row("Level: ", t.nodeCount, [&t](int n) { return t.nodes[n].level; });
  Log(3, "\n");
  Log(3, "Nodes\n");
  for (int n = 0; n < t.nodeCount; ++n) {
    Log(3, "%3d: ", n);
    for (int a = 0; a < t.nodes[n].atomCount; ++a) Log(3, "%3d ", t.nodes[n].atoms[a] + 1);
    Log(3, "\n");
  }
}

extern "C" {

// Keeps a std::bad_alloc from crossing the C interface: a shortage is logged and reported as 0,
// like a missing structure or tree.
KPX_API int TPROF_CT_GenerateRandomConformer(CtTable *ct) {
  if (ct == nullptr) {
    Log(0, "Error: No Connection Table provided.\n");
    return 0;
  }
  return utlTryAllocElse([&] { return (int)generate(ct); },
                         [&] {
                           Log(0, "No memory for a conformer of %s\n", getCtName(ct));
                           return 0;
                         });
}

// Generates several conformers and leaves the structure in the one with the lowest bump total. A
// structure without a tree is prepared first, and fewer than two trials mean a single plain
// generation.
KPX_API int TPROF_CT_PickRandomConformer(CtTable *ct, int trials) {
  if (ct == nullptr) {
    Log(0, "Error: No Connection Table provided.\n");
    return 0;
  }
  if (!hasTree(ct)) {
    tprofForget();
    TPROF_CT_Initialize(ct, 2);
    if (!hasTree(ct)) return 0;
  }
  if (trials < 2) return TPROF_CT_GenerateRandomConformer(ct);
  double *xyz = tprofCoords(ct);
  if (xyz == nullptr) {
    Log(0, "No 3D coordinates for %s\n", getCtName(ct));
    UTL_ERROR_CLEAR();
    return 0;
  }
  bool picked = utlTryAlloc([&] {
    // The rotatable bonds' angles are kept with the coordinates, so that the
    // next generation turns from the conformer the structure is left in.
    TprofTreeStore *store = tprofPrepared().store;
    std::vector<double> kept((size_t)ct->atomCount * 3), keptAngles(store->rotBonds.size());
    double best = -1.0;
    for (int trial = 0; trial < trials; ++trial) {
      if (!TPROF_CT_GenerateRandomConformer(ct)) continue;
      double s = bumpTotal(store, false);
      // The strict comparison keeps the earliest of equal conformers: with bumps 4.2, 1.1 and 1.1
      // the second trial stays.
      if (best < 0 || s < best) {
        memcpy(kept.data(), xyz, kept.size() * sizeof(double));
        for (size_t r = 0; r < keptAngles.size(); ++r) keptAngles[r] = store->rotBonds[r].angle;
        best = s;
      }
    }
    if (best >= 0) {
      memcpy(xyz, kept.data(), kept.size() * sizeof(double));
      for (size_t r = 0; r < keptAngles.size(); ++r) store->rotBonds[r].angle = keptAngles[r];
    }
  });
  if (!picked) {
    Log(0, "No memory for the conformers of %s\n", getCtName(ct));
    return 0;
  }
  return 1;
}

KPX_API int TPROF_GET_RANDOM_CONFORMATION(CtTable *ct) { return TPROF_CT_PickRandomConformer(ct, 1); }

// Computes the bumps from the current coordinates without using the cache. A structure without a
// prepared tree also gives 0.0, so that value alone does not prove a conformer free of clashes.
KPX_API double TPROF_CT_EvaluateBumps(CtTable *ct) {
  if (!hasTree(ct)) return 0.0;
  return bumpTotal(tprofPrepared().store, false);
}

// Sums the bumps between two groups of nodes, bypassing the cached cells. A node is not tested
// against itself, but a pair present in both lists counts twice: {A, B} against {A, B} adds A-B
// and B-A.
KPX_API double computeMultiNodeBumps(CtTable *ct, TprofNode **list1, int count1, TprofNode **list2, int count2) {
  if (!hasTree(ct) || list1 == nullptr || list2 == nullptr) return 0.0;
  const TprofConformerTree &t = tprofPrepared().store->tree;
  double sum = 0.0;
  for (int i = 0; i < count1; ++i)
    for (int j = 0; j < count2; ++j)
      if (list1[i] != list2[j])
        sum += DB_CT_TORSION_FIND_VDW_BUMPS(ct, list1[i]->atomCount, list1[i]->atoms, list2[j]->atomCount,
                                            list2[j]->atoms, t.radius, t.secondRadius, t.clashScale);
  return sum;
}

// Gives the root's atom followed by one end atom per branch, counted from 0. The array belongs to
// the tree and is valid only as long as it is; a null pointer asks for the number alone.
KPX_API int TPROF_CT_GetBounds(int **ends) {
  TprofConformerTree *t = tprofTree();
  if (ends != nullptr) *ends = t != nullptr ? t->branchEnds : nullptr;
  return t != nullptr ? t->branchCount + 1 : 0;
}

// Orders branches by falling weight, in the form qsort takes: weights 10 and 25 give 15, which
// puts the second first.
KPX_API int branch_compare(const void *a, const void *b) {
  return static_cast<const TprofBranch *>(b)->weight - static_cast<const TprofBranch *>(a)->weight;
}

// Draws one angle for a torsion, matched in either direction, in radians, unlike drawAngle. Drawn
// angles are not negative, so -1.0 marks a torsion that was not found.
KPX_API double TPROF_CT_GetRandomTorsion(CtTable *ct, int a, int b, int c, int d) {
  if (!tprofIsPrepared(ct)) return -1.0;
  for (const TprofTorsionHit &h : tprofPrepared().hits)
    if ((h.t0 == a && h.t1 == b && h.t2 == c && h.t3 == d) || (h.t0 == d && h.t1 == c && h.t2 == b && h.t3 == a)) {
      int k = tprofDrawEntry(h.profile, 0);
      Log(3, "Random\t%d\n", k);
      return h.profile->sampling[k] * kTwoPi / tprofModule().nbins;
    }
  return -1.0;
}

// Has three outcomes: a torsion with a hit gives all its sampling values; one that shares just the
// middle bond with a hit gives 0 and no values; any other gives its present dihedral as a single
// value. All angles are in radians.
KPX_API int TPROF_CT_GetAllTorsions(CtTable *ct, int a, int b, int c, int d, double **values) {
  if (values != nullptr) *values = nullptr;
  if (ct == nullptr) {
    Log(0, "Error: No Connection Table provided.\n");
    return 0;
  }
  if (!tprofIsPrepared(ct)) {
    tprofForget();
    TPROF_CT_Initialize(ct, 1);
  }
  const int nbins = tprofModule().nbins;
  if (tprofIsPrepared(ct)) {
    for (const TprofTorsionHit &h : tprofPrepared().hits)
      if ((h.t0 == a && h.t1 == b && h.t2 == c && h.t3 == d) || (h.t0 == d && h.t1 == c && h.t2 == b && h.t3 == a)) {
        // Bins that were drawn more than once stay repeated, so picking evenly from these values
        // keeps the weights of the profile.
        for (int i = 0; i < h.profile->fillCount; ++i) gTorsionValues[i] = h.profile->sampling[i] * kTwoPi / nbins;
        if (values != nullptr) *values = gTorsionValues;
        const TprofProfile *type = tprofTypeWithId(h.profile->typeId);
        Log(3, "Returning torsion:\t%d-%d-%d-%d\t%s\n", h.t0, h.t1, h.t2, h.t3, type != nullptr ? type->name : "");
        return h.profile->fillCount;
      }
    // A separate pass, so that an exact match anywhere in the hits is preferred to one on the
    // middle bond.
    for (const TprofTorsionHit &h : tprofPrepared().hits)
      if ((h.t1 == b && h.t2 == c) || (h.t1 == c && h.t2 == b)) {
        const TprofProfile *type = tprofTypeWithId(h.profile->typeId);
        Log(1, "Returning adjusted torsion:\t%d-%d-%d-%d\t%s\n", h.t0, h.t1, h.t2, h.t3,
            type != nullptr ? type->name : "");
        return 0;
      }
  }
  // Stays 0.0 when there are no coordinates or an atom number is out of range; the call still
  // returns one value then.
  double value = 0.0;
  const double *xyz = tprofCoords(ct);
  if (xyz == nullptr) {
    Log(0, "No 3D coordinates for %s\n", getCtName(ct));
    UTL_ERROR_CLEAR();
  } else if (a >= 1 && b >= 1 && c >= 1 && d >= 1 && a <= ct->atomCount && b <= ct->atomCount &&
             c <= ct->atomCount && d <= ct->atomCount) {
    value = TPROF_GetDihedral(xyz + 3 * (size_t)(a - 1), xyz + 3 * (size_t)(b - 1), xyz + 3 * (size_t)(c - 1),
                              xyz + 3 * (size_t)(d - 1));
    if (value < 0) value += kTwoPi;
  }
  Log(3, "Returning original torsion:\t%d-%d-%d-%d\t%f\n", a, b, c, d, value);
  gTorsionValues[0] = value;
  if (values != nullptr) *values = gTorsionValues;
  return 1;
}

}  // extern "C"
