// Query compilation: a pharmacophore query into a 3D search handle.
#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "rarozoduz_cxx.h"
#include "rarozoduz_geom.h"
#include "srch3_geometry_internal.h"

// Compiles a pharmacophore query into a search handle: it checks the query's references, derives
// target geometry from 3D coordinates, and orders features and structures in a tree where whatever
// a feature needs comes before it. The setup entry point allocates the handle and runs compile,
// which fills the slots, then ranks partial-match features, builds the tree, attaches OR groups,
// partial groups and constraints to its nodes, and merges the structures a match needs into the 2D
// prefilter. These steps share one Compilation record and must keep their order, because later
// ones read the node numbers and flags that earlier ones leave. The query is changed along the
// way: targets, OR member directions, compiled patterns and the prefilter structure are written
// back into it.
static int dbSrch3AddFeatToTree(Srch3Handle *handle, int *nodeCount, int feature, int *featureNode, int *patternNode);
static int dbSrch3AddAtomAsFeature(Srch3Handle *handle, int ct, int atom);
static int dbSrch3AddPatternToTree(Srch3Handle *handle, int *nodeCount, int ct, int *patternNode, int optional);
static int dbSrch3TargetsFromCoords(PdPharmacophore *query, Srch3Handle *handle, int feature);

namespace {

const char kSetup[] = "DB_SRCH3_SETUP_QUERY";
// A shortage of scratch while compiling is the setup's own failure.
constexpr UtlAllocSource kSetupAlloc = {"SRCH3", "SETUP", "ERROR"};

// Weights of CENTER_OF_MASS targets; grows to the largest item count met.
std::vector<double> gMassWeights;

// Per-compilation work records.
struct Compilation {
  PdPharmacophore *query;
  Srch3Handle *handle;
  std::vector<int> featureNode;  // -1 not in the tree, -2 being added
  // Tree node of a structure, indexed by structure number; -1 until the structure is added.
  std::vector<int> patternNode;
  // Set to 1 for features listed in a PARTIAL_MATCH directive; buildTree then replaces the value
  // of a connected feature with that of its connection. Flagged features are held back from the
  // first tree passes and added later by score.
  std::vector<int> partialFlag;
  // Structures to merge into the 2D prefilter. compile marks candidates, partialGroups clears
  // those whose features may go unmatched, and finishFlags keeps only those with an unconditional
  // feature.
  std::vector<int> ctMark;
  // Partial-match analysis: one record per feature, one (MIN, count) pair
  // and a MAX budget per PARTIAL_MATCH directive.
  struct Order {
    int feature;
    // Share in each PARTIAL_MATCH directive, in the order of partialDirectives; 0 where the
    // directive does not list the feature.
    std::vector<double> shares;
    // Sum of the shares. A negative value means that no directive lists the feature or that it was
    // already drawn in the ranking loop, so it sorts behind a listed feature whose share is 0.
    double shareSum;
    double score;
  };
  std::vector<Order> orders;
  std::vector<int> partialDirectives;  // directive index of each PARTIAL_MATCH
  bool cycle = false;
};

int badCt() {
  std::fprintf(stderr, "bad ct id in %s\n", kSetup);
  return 0;
}

// An index inside the range is not enough: the record itself may be null, so callers test with
// this before they follow a structure index.
bool ctValid(const PdPharmacophore *query, int ct) {
  return ct >= 0 && ct < query->structures.count && query->structures.records[ct] != nullptr;
}

void sortOrders(std::vector<Compilation::Order>::iterator begin, std::vector<Compilation::Order>::iterator end,
                bool byScore) {
  // Sorts in descending order, with equal keys falling back to the lower feature number. That
  // makes the result independent of the order the records arrive in, and so keeps the tree layout
  // reproducible.
  std::stable_sort(begin, end, [byScore](const Compilation::Order &a, const Compilation::Order &b) {
    double ka = byScore ? a.score : a.shareSum, kb = byScore ? b.score : b.shareSum;
    if (ka != kb) return ka > kb;
    return a.feature < b.feature;
  });
}

// Items of a feature or constraint: atom items stay empty, feature
// references name their feature.
bool fillItems(Srch3DefItem *items, const PdItemRef *refs, int count) {
  for (int i = 0; i < count; ++i) {
    items[i].kind = refs[i].kind;
    // For a feature reference the count field carries the feature number, not a quantity: a
    // reference to feature 7 gives count 7. Atom items get 0 here.
    items[i].count = refs[i].kind == PdRefFeature ? refs[i].id : 0;
    items[i].atoms = nullptr;
  }
  return true;
}

int partialAnalysis(Compilation &c) {
  PdPharmacophore *query = c.query;
  Srch3Handle *handle = c.handle;
  for (int d = 0; d < query->directives.count; ++d)
    if (query->directives.records[d].type == PdDirectivePartialMatch) c.partialDirectives.push_back(d);
  int directives = static_cast<int>(c.partialDirectives.size());
  handle->partialCount = directives;
  if (directives == 0) return 1;
  int features = query->features.count;
  c.orders.resize(features);
  for (int f = 0; f < features; ++f) c.orders[f] = {f, std::vector<double>(directives, 0.0), -1.0, 0.0};
  std::vector<double> minimum(directives, 0.0), count(directives, 0.0);
  std::vector<int> budget(directives, 0);
  bool anyList = false;
  int flagged = 0;
  for (int j = 0; j < directives; ++j) {
    const PdDirective &dir = query->directives.records[c.partialDirectives[j]];
    int n = dir.itemCount;
    // A directive without a list is not ranked here. It stays in partialDirectives, and
    // partialGroups later applies it to the root features of the tree.
    if (n <= 0) continue;
    anyList = true;
    minimum[j] = dir.minimum;
    count[j] = n;
    // A MAX of 0 stands for every listed feature.
    budget[j] = dir.maximum > 0 ? dir.maximum : n;
    // Share of the directive's minimum that falls on each listed feature: a minimum of 2 over 4
    // features gives 0.5. A feature in two directives adds both shares and so ranks higher.
    double share = static_cast<double>(dir.minimum) / n;
    for (int i = 0; i < n; ++i) {
      int f = dir.items[i];
      if (f < 0 || f >= features) {
        UTL_ERROR_SET("SRCH3", "SETUP", "ERROR", "INVALID_FEATURE", kSetup);
        return 0;
      }
      // Counts distinct features, so one that appears in several directives is counted once.
      if (!c.partialFlag[f]) ++flagged;
      c.partialFlag[f] = 1;
      Compilation::Order &o = c.orders[f];
      o.shares[j] = share;
      if (o.shareSum < 0.0) o.shareSum = 0.0;
      o.shareSum += share;
      o.score = o.shareSum * 1000.0;
    }
  }
  if (!anyList) return 1;
  handle->optionalFeatures = flagged;
  sortOrders(c.orders.begin(), c.orders.end(), false);
  std::vector<int> left = budget;
  int total = 0;
  // Estimates how many listed features can match together by taking them in rank order and
  // charging each to its directives' budgets. With lists {1,2} and {2,3}, both with minimum 1 and
  // MAX 1, feature 2 has share sum 1.0 and goes first, uses up both budgets, and the total is 1.
  for (const Compilation::Order &o : c.orders) {
    // The records are sorted in descending order, so after the first sum that is not positive no
    // later one can be positive.
    if (!(o.shareSum > 0.0)) break;
    bool open = true;
    for (int j = 0; j < directives; ++j)
      if (o.shares[j] > 0.0 && left[j] <= 0) open = false;
    if (!open) continue;
    ++total;
    for (int j = 0; j < directives; ++j)
      if (o.shares[j] > 0.0) --left[j];
  }
  handle->partialTotal = total;
  auto first = c.orders.begin();
  // Draws the highest-ranked feature as matched and spreads what is left of each minimum over the
  // features that remain. For a minimum of 2 over 4 features the share goes from 0.5 to 1/3 after
  // one draw and to 0 after the second, which ends the loop with optionalFeatures at 4 - 2 = 2.
  while (first != c.orders.end() && first->shareSum > 1e-6) {
    for (int j = 0; j < directives; ++j) {
      if (!(first->shares[j] > 0.0)) continue;
      minimum[j] -= 1.0;
      count[j] -= 1.0;
      // The last feature of a directive leaves nobody to share with; going on would divide by
      // zero.
      if (count[j] <= 0.0) continue;
      double share = minimum[j] / count[j];
      for (auto r = first; r != c.orders.end(); ++r)
        if (r->shares[j] > 1e-6) {
          r->shareSum -= r->shares[j] - share;
          r->shares[j] = share;
        }
    }
    first->shareSum = -1.0;
    handle->optionalFeatures -= 1;
    // The first record moves behind the still-ranked ones.
    std::rotate(first, first + 1, c.orders.end());
    auto ranked = c.orders.end() - 1;
    sortOrders(first, ranked, false);
    if (ranked == first) break;
  }
  // The features that may be missed plus those that may match together must cover the flagged
  // ones. For 4 features with minimum 2, a MAX of 2 gives 2 + 2 and passes, while a MAX of 1 gives
  // 2 + 1 < 4 and is rejected.
  if (handle->optionalFeatures + handle->partialTotal < flagged) {
    std::fputs("Error: Impossible combination of partial match directives\n", stderr);
    return 0;
  }
  return 1;
}

// Does no bounds check. The tree is allocated with one node per feature and per structure plus one
// spare, so callers must consult featureNode or patternNode first to keep a feature or structure
// from taking two nodes.
Srch3TreeNode *newNode(Srch3Handle *handle, int *nodeCount) { return &handle->tree[(*nodeCount)++]; }

int addConstraintItems(Compilation &c, int *nodeCount, const PdConstraint &con) {
  int items = DB_PD_GET_SUPPORT_FEATURE_COUNT(con.type);
  for (int i = 0; i < items; ++i) {
    const PdItemRef &ref = con.items[i];
    if (ref.kind == PdRefFeature) {
      if (ref.id < 0 || ref.id >= c.query->features.count || c.query->features.records[ref.id].type == 0) {
        UTL_ERROR_SET("SRCH3", "SETUP", "ERROR", "INVALID_FEATURE", kSetup);
        return 0;
      }
      // Partial-match features are left out here so that the scored pass in buildTree decides
      // their place. One can still enter earlier when another feature depends on it, is connected
      // to it or uses it as an item.
      if (!c.partialFlag[ref.id] && c.featureNode[ref.id] == -1 &&
          !dbSrch3AddFeatToTree(c.handle, nodeCount, ref.id, c.featureNode.data(), c.patternNode.data()))
        return 0;
    } else {
      if (!ctValid(c.query, con.ctIndex)) return badCt();
      dbSrch3AddPatternToTree(c.handle, nodeCount, con.ctIndex, c.patternNode.data(), 1);
    }
  }
  return 1;
}

int buildTree(Compilation &c) {
  PdPharmacophore *query = c.query;
  Srch3Handle *handle = c.handle;
  int features = query->features.count, cts = query->structures.count;
  handle->tree = SRCH3_ALLOC(features + cts + 1, Srch3TreeNode);
  if (handle->tree == nullptr) return 0;
  int nodes = 0;
  auto feature = [&](int f) -> PdFeature & { return query->features.records[f]; };
  auto valid = [&](int f) { return f > 0 && f < features && feature(f).type != 0; };
  // A connected feature takes over the flag of the feature it is connected to, even if its own
  // flag was set. The loop runs upwards, so a chain in which each connection points to a lower
  // number passes the flag along in this single pass.
  for (int f = 0; f < features; ++f)
    if (feature(f).type != 0 && valid(feature(f).connection)) c.partialFlag[f] = c.partialFlag[feature(f).connection];
  // Items of point-to-point distance constraints enter the tree in the first pass, those of the
  // remaining constraint types in the second, so the former get the lower node numbers.
  for (int pass = 0; pass < 2; ++pass)
    for (int k = 0; k < query->constraints.count; ++k) {
      const PdConstraint &con = query->constraints.records[k];
      if (con.type == 0 || (con.type == PdConstraintDistPointPoint) != (pass == 0)) continue;
      if (!addConstraintItems(c, &nodes, con)) return 0;
    }
  for (int f = 0; f < features; ++f) {
    const PdFeature &feat = feature(f);
    if (feat.type == 0 || c.partialFlag[f] || c.featureNode[f] != -1) continue;
    if ((feat.macroRef < 0 || feat.ctIndex < 0) &&
        !dbSrch3AddFeatToTree(handle, &nodes, f, c.featureNode.data(), c.patternNode.data()))
      return 0;
  }
  if (!c.orders.empty()) {
    // partialAnalysis leaves the records in rank order. They must be back in feature order before
    // the loop below, which uses a feature number as the index into orders.
    std::sort(c.orders.begin(), c.orders.end(),
              [](const Compilation::Order &a, const Compilation::Order &b) { return a.feature < b.feature; });
    for (int k = 0; k < query->constraints.count; ++k) {
      const PdConstraint &con = query->constraints.records[k];
      int items = DB_PD_GET_SUPPORT_FEATURE_COUNT(con.type);
      for (int i = 0; i < items; ++i)
        if (con.items[i].kind == PdRefFeature && con.items[i].id >= 0 && con.items[i].id < features)
          c.orders[con.items[i].id].score += con.type == PdConstraintDistPointPoint ? 20.0 : 10.0;
    }
    sortOrders(c.orders.begin(), c.orders.end(), true);
    for (const Compilation::Order &o : c.orders) {
      int f = o.feature;
      const PdFeature &feat = feature(f);
      if (feat.type == 0 || !c.partialFlag[f] || !(feat.macroRef < 0 || feat.ctIndex < 0)) continue;
      if (c.featureNode[f] == -1 &&
          !dbSrch3AddFeatToTree(handle, &nodes, f, c.featureNode.data(), c.patternNode.data()))
        return 0;
      // Features connected to f are added right behind it, which keeps them close to the feature
      // they hang on instead of waiting for their own turn by score.
      for (int g = f + 1; g < features; ++g)
        if (feature(g).type != 0 && feature(g).connection == f && c.featureNode[g] == -1 &&
            !dbSrch3AddFeatToTree(handle, &nodes, g, c.featureNode.data(), c.patternNode.data()))
          return 0;
    }
  }
  // Picks up the structures that no feature or constraint brought in; those with a node already
  // are passed over inside the call.
  for (int ct = 0; ct < cts; ++ct)
    if (query->structures.records[ct] != nullptr) dbSrch3AddPatternToTree(handle, &nodes, ct, c.patternNode.data(), 1);
  handle->nodeCount = nodes;
  return 1;
}

// Whether structure ct is already a link of the OR chain that ends at slot
// `last` (-2: the chain is still empty).
bool inOrChain(const Srch3Handle *handle, int last, int ct) {
  // A slot's parentPattern is -1 when unlinked, -2 at the start of a chain and a structure number
  // otherwise, so any negative value ends the walk.
  for (int q = last; q >= 0; q = handle->patternSlots[q].parentPattern)
    if (q == ct) return true;
  return false;
}

// Gives every placed OR feature a group number, records that number on its members' nodes and
// links the members' structures through parentPattern. It must run before partialGroups, which
// uses orCount to leave OR members out, and before finishFlags, which reads the conditional flags
// set here.
int orGroups(Compilation &c) {
  PdPharmacophore *query = c.query;
  Srch3Handle *handle = c.handle;
  int groups = 0;
  for (int o = 0; o < query->features.count; ++o) {
    PdFeature &orFeature = query->features.records[o];
    if (orFeature.type != PdFeatureOr || c.featureNode[o] < 0) continue;
    int g = groups++;
    // The group number serves as the current length of orConnections, since one entry is added per
    // group. The append works on this copy, so groups itself advances only through the increment
    // above.
    int connections = g;
    if (!srch3AppendInt(&connections, &handle->orConnectionCapacity, &handle->orConnections, orFeature.connection, 5))
      return 0;
    int lowest = c.featureNode[o], previousCt = -2;
    for (int i = 0; i < orFeature.itemCount; ++i) {
      if (orFeature.items[i].kind != PdRefFeature) continue;
      int m = orFeature.items[i].id;
      if (m < 0 || m >= query->features.count || c.featureNode[m] < 0) continue;
      PdFeature &member = query->features.records[m];
      Srch3TreeNode &node = handle->tree[c.featureNode[m]];
      member.direction = orFeature.direction;
      if (!srch3AppendInt(&node.orCount, &node.orCapacity, &node.orGroups, g, 1)) return 0;
      handle->featureStatus[m].conditional = 1;
      node.orNode = c.featureNode[o];
      // A member without a structure has no slot to link, and a member on a
      // structure that an earlier member of the group uses shares that
      // slot's hits: the chain passes over both. A slot linked to itself
      // would be its own earlier member.
      if (ctValid(query, member.ctIndex) && !inOrChain(handle, previousCt, member.ctIndex)) {
        handle->patternSlots[member.ctIndex].parentPattern = previousCt;
        previousCt = member.ctIndex;
      }
      lowest = std::min(lowest, c.featureNode[m]);
    }
    // The flag goes to the lowest node of the group, where it is first met in node order. With
    // members at nodes 3 and 4 and the OR feature at node 5, node 3 gets it.
    handle->tree[lowest].firstMember = 1;
  }
  if (groups > 0) {
    handle->orOwners = SRCH3_ALLOC(groups, int);
    if (handle->orOwners == nullptr) return 0;
    for (int g = 0; g < groups; ++g) handle->orOwners[g] = -1;
  }
  return 1;
}

// Turns each PARTIAL_MATCH directive into a group with its limits and attaches the group to the
// nodes of its features. Item numbers are used without a range check because partialAnalysis has
// already rejected a listed feature outside the range.
int partialGroups(Compilation &c) {
  PdPharmacophore *query = c.query;
  Srch3Handle *handle = c.handle;
  int groups = static_cast<int>(c.partialDirectives.size());
  if (groups == 0) return 1;
  handle->partialGroups = SRCH3_ALLOC(groups, Srch3PartialMatch);
  if (handle->partialGroups == nullptr) return 0;
  for (int k = 0; k < groups; ++k) {
    const PdDirective &dir = query->directives.records[c.partialDirectives[k]];
    int n = 0;
    auto join = [&](int f) {
      Srch3TreeNode &node = handle->tree[c.featureNode[f]];
      handle->featureStatus[f].conditional = 1;
      return srch3AppendInt(&node.partialCount, &node.partialCapacity, &node.partials, k, 2);
    };
    if (dir.itemCount > 0) {
      n = dir.itemCount;
      for (int i = 0; i < n; ++i) {
        int f = dir.items[i];
        const PdFeature &feat = query->features.records[f];
        // A feature that may go unmatched must not force its structure into the 2D prefilter, or
        // molecules lacking that structure would be lost.
        if (ctValid(query, feat.ctIndex)) c.ctMark[feat.ctIndex] = 0;
        if (c.featureNode[f] >= 0 && !join(f)) return 0;
      }
    } else {
      // Without a list the directive covers placed features that have no parent and belong to no
      // OR group. Dependent features and OR members are excluded because their presence already
      // hangs on something else.
      for (int f = 0; f < query->features.count; ++f) {
        int node = c.featureNode[f];
        if (node < 0 || handle->tree[node].parent != -1 || handle->tree[node].orCount != 0) continue;
        if (!join(f)) return 0;
        ++n;
      }
      std::fill(c.ctMark.begin(), c.ctMark.end(), 0);
    }
    Srch3PartialMatch &group = handle->partialGroups[k];
    // With 4 features and a minimum of 2, the group tolerates 2 misses. A maximum of 0 places no
    // limit below the number of features.
    group.missesAllowed = n - dir.minimum;
    group.maxMatched = dir.maximum > 0 ? dir.maximum : n;
    group.matchedNow = 0;
  }
  return 1;
}

// Attaches each constraint to the highest node among its items, the first point in node order at
// which they have all been placed. A constraint between nodes 2 and 6 is therefore checked at node
// 6, and the highest node so used is marked as the last check.
int placeConstraints(Compilation &c) {
  PdPharmacophore *query = c.query;
  Srch3Handle *handle = c.handle;
  if (handle->nodeCount == 0) return 1;
  int last = 0;
  for (int k = 0; k < query->constraints.count; ++k) {
    const PdConstraint &con = query->constraints.records[k];
    int node = 0, items = DB_PD_GET_SUPPORT_FEATURE_COUNT(con.type);
    for (int i = 0; i < items; ++i) {
      if (con.items[i].kind == PdRefFeature) {
        node = std::max(node, c.featureNode[con.items[i].id]);
      } else {
        if (!ctValid(query, con.ctIndex)) return badCt();
        node = std::max(node, c.patternNode[con.ctIndex]);
      }
    }
    Srch3TreeNode &target = handle->tree[node];
    if (!srch3AppendInt(&target.constraintCount, &target.constraintCapacity, &target.constraints, k, 3)) return 0;
    handle->constraintSlots[k].checkNode = node;
    last = std::max(last, node);
  }
  if (query->constraints.count > 0) handle->tree[last].lastCheck = 1;
  return 1;
}

void finishFlags(Compilation &c) {
  PdPharmacophore *query = c.query;
  Srch3Handle *handle = c.handle;
  // The merged 2D query holds only structures that every match needs: a
  // structure whose features may all stay unassigned (OR members, dependent
  // features) would reject structures that match without it.
  for (int ct = 0; ct < query->structures.count; ++ct) {
    if (!c.ctMark[ct]) continue;
    bool needed = false;
    for (int f = 0; f < query->features.count && !needed; ++f) {
      const PdFeature &feat = query->features.records[f];
      needed = feat.type != 0 && feat.ctIndex == ct && feat.macroRef < 0 && handle->featureStatus[f].conditional == 0;
    }
    c.ctMark[ct] = needed ? 1 : 0;
  }
  // One unconditional feature with a node makes its structure mandatory; a structure that has only
  // conditional features keeps the optional flag it got when it was added. The loops below do the
  // same for structures named by active constraints.
  for (int f = 0; f < query->features.count; ++f) {
    int ct = query->features.records[f].ctIndex;
    if (c.featureNode[f] >= 0 && handle->featureStatus[f].conditional == 0 && ctValid(query, ct))
      handle->patternSlots[ct].optional = 0;
  }
  for (int k = 0; k < query->constraints.count; ++k) {
    const PdConstraint &con = query->constraints.records[k];
    if (con.type != 0 && ctValid(query, con.ctIndex)) handle->patternSlots[con.ctIndex].optional = 0;
  }
  for (int s = 0; s < query->spatialConstraints.count; ++s) {
    const PdSpatialConstraint &sp = query->spatialConstraints.records[s];
    if (sp.type != 0 && ctValid(query, sp.ctIndex)) handle->patternSlots[sp.ctIndex].optional = 0;
  }
  for (int ct = 0; ct < query->structures.count; ++ct) {
    int highest = -1;
    for (int f = 0; f < query->features.count; ++f)
      if (query->features.records[f].ctIndex == ct) highest = std::max(highest, c.featureNode[f]);
    // Marks the node at which the last feature of this structure is placed. Structures without a
    // placed feature get no mark.
    if (highest >= 0) handle->tree[highest].lastFeature = 1;
  }
}

int mergePrefilter(Compilation &c) {
  PdPharmacophore *query = c.query;
  std::vector<CtTable *> marked;
  for (int ct = 0; ct < query->structures.count; ++ct)
    if (c.ctMark[ct] && query->structures.records[ct] != nullptr) marked.push_back(query->structures.records[ct]);
  // With no structure to merge, the query keeps the prefilter it already has.
  if (marked.empty()) return 1;
  CtTable *merged = DB_CT_UTL_MERGE_CTS(static_cast<int>(marked.size()), marked.data());
  if (merged == nullptr) return 0;
  // The pattern compiled from the replaced merged query is stale.
  DbSrch2Pattern *&compiled = query->compiledPatterns[query->structures.count];
  // The merged entry may be the same pointer as a single structure's pattern. It is closed only
  // when no other entry holds it, since that entry would otherwise be left pointing at a closed
  // pattern.
  bool shared = false;
  for (int ct = 0; ct < query->structures.count; ++ct) shared = shared || query->compiledPatterns[ct] == compiled;
  if (compiled != nullptr && !shared) DB_SRCH2_CLOSE_PATTERN(compiled);
  compiled = nullptr;
  DB_CT_DELETE_CT(query->prefilterCt);
  // The query takes over the merged structure. The old one is deleted only after the merge has
  // succeeded, so a failed merge leaves the previous prefilter in place.
  query->prefilterCt = merged;
  return 1;
}

// The compiled-pattern array holds structure count + 1 entries; structures
// added after an earlier compilation make it too short, so it is re-made.
int ensurePatternArray(PdPharmacophore *query) {
  int needed = query->structures.count + 1;
  Srch3Work *work = srch3Work(query);
  if (work == nullptr) return 0;
  // An array with no recorded length is taken to match the current structure count.
  if (query->compiledPatterns != nullptr && work->compiledPatternCount == 0) work->compiledPatternCount = needed;
  if (query->compiledPatterns != nullptr && work->compiledPatternCount >= needed) return 1;
  DbSrch2Pattern **patterns = SRCH3_ALLOC(needed, DbSrch2Pattern *);
  if (patterns == nullptr) return 0;
  if (query->compiledPatterns != nullptr) {
    int old = work->compiledPatternCount;
    // Copies the per-structure entries but not the last one, which is the merged pattern. Growing
    // from 2 structures to 3 means old = 3 and needed = 4: entries 0 and 1 move over, and old
    // entry 2 is closed unless one of them shares it.
    for (int i = 0; i + 1 < old; ++i) patterns[i] = query->compiledPatterns[i];
    // The old merged entry described the old structures.
    DbSrch2Pattern *oldMerged = query->compiledPatterns[old - 1];
    bool shared = false;
    for (int i = 0; i + 1 < old; ++i) shared = shared || patterns[i] == oldMerged;
    if (oldMerged != nullptr && !shared) DB_SRCH2_CLOSE_PATTERN(oldMerged);
    SRCH3_FREE(query->compiledPatterns);
  }
  query->compiledPatterns = patterns;
  work->compiledPatternCount = needed;
  return 1;
}

// Returns 0 on failure, 1 for a query with something to match, and 2 when there are neither
// features nor structures. On failure it leaves the partly filled handle to its caller, which
// frees it.
int compile(Compilation &c) {
  PdPharmacophore *query = c.query;
  Srch3Handle *handle = c.handle;
  int cts = query->structures.count, features = query->features.count;
  c.featureNode.assign(features, -1);
  c.patternNode.assign(cts, -1);
  c.partialFlag.assign(features, 0);
  c.ctMark.assign(cts, 0);
  handle->patternSlots = SRCH3_ALLOC(cts + 1, Srch3PatternSlot);
  if (handle->patternSlots == nullptr || !ensurePatternArray(query)) return 0;
  if (features > 0 && (handle->featureStatus = SRCH3_ALLOC(features, Srch3FeatureStatus)) == nullptr) return 0;
  // Starts as true and is cleared as soon as a structure has 3D coordinates, a feature has a
  // target, or an active spatial constraint or a volume constraint exists.
  query->noTargetGeometry = 1;
  // Runs one past the last structure because the slot array has an extra entry, which needs the
  // same starting values but has no structure to take coordinates from.
  for (int ct = 0; ct <= cts; ++ct) {
    Srch3PatternSlot &slot = handle->patternSlots[ct];
    slot.currentHit = -1;
    slot.optional = 1;
    slot.parentPattern = -1;
    if (ct == cts || query->structures.records[ct] == nullptr) continue;
    double *points = nullptr;
    int count = 0;
    if (DB_CT_GET_CT_ATTR(query->structures.records[ct], CtCtCoord3d, &points, &count) && points != nullptr) {
      slot.coordinates = points;
      query->noTargetGeometry = 0;
    }
  }
  for (int f = 0; f < features; ++f) {
    PdFeature &feat = query->features.records[f];
    Srch3FeatureStatus &status = handle->featureStatus[f];
    status.currentCandidate = status.refreshedHit = status.listCandidate = -1;
    status.candidateCount = -1;
    status.passThrough = -1;
    status.fitKey = -1.0;
    if (feat.type == 0) continue;
    if (feat.ctIndex >= 0 && !ctValid(query, feat.ctIndex)) return badCt();
    // Features that come from a macro do not make their structure a candidate for the prefilter.
    if (feat.ctIndex >= 0 && feat.macroRef < 0) c.ctMark[feat.ctIndex] = 1;
    status.radixWeights = SRCH3_ALLOC(features, int);
    status.items = SRCH3_ALLOC(feat.itemCount > 0 ? feat.itemCount : 1, Srch3DefItem);
    if (status.radixWeights == nullptr || status.items == nullptr) return 0;
    fillItems(status.items, feat.items, feat.itemCount);
    for (int i = 0; i < feat.itemCount; ++i) {
      if (feat.items[i].kind == PdRefFeature &&
          (feat.items[i].id < 0 || feat.items[i].id >= features || query->features.records[feat.items[i].id].type == 0)) {
        UTL_ERROR_SET("SRCH3", "SETUP", "ERROR", "INVALID_FEATURE", kSetup);
        return 0;
      }
      // Remembers which item of a normal is its pass-through point, by position in the item list;
      // -1 stays when none matches, and the last match counts if there are duplicates.
      if (feat.type == PdFeatureNormal && feat.geometry != nullptr &&
          feat.items[i].kind == feat.geometry->normal.passThrough.kind &&
          feat.items[i].id == feat.geometry->normal.passThrough.id)
        status.passThrough = i;
    }
    // A target supplied with the query is kept. Otherwise one is derived from the coordinates
    // where possible, and a feature that still has none afterwards is no error.
    if (!feat.hasTarget && feat.type != PdFeatureFragment && !dbSrch3TargetsFromCoords(query, handle, f)) return 0;
    if (feat.hasTarget) query->noTargetGeometry = 0;
  }
  if (!query->expanded && !DB_PD_EXPAND_PD(query)) return 0;
  handle->distanceScale = 1.0;
  handle->angleScale = 15.0;
  int constraints = query->constraints.count;
  if (constraints > 0 && (handle->constraintSlots = SRCH3_ALLOC(constraints, Srch3ConstraintSlot)) == nullptr)
    return 0;
  bool volumes = query->volumeConstraints.count > 0;
  for (int k = 0; k < constraints; ++k) {
    const PdConstraint &con = query->constraints.records[k];
    Srch3ConstraintSlot &slot = handle->constraintSlots[k];
    slot.refreshedHit = -1;
    slot.memoRows = -1;
    slot.fitKey = -1.0;
    // Only queries with volume constraints widen the scales, to the largest tolerance met.
    // Distance tolerances of 0.5, 2.5 and 150 leave distanceScale at 2.5, since values of 100 or
    // more are ignored; the angle scale has no such cap and never drops below 15.
    if (volumes) {
      if (con.type >= 2 && con.type <= 5 && con.tolerance > handle->distanceScale && con.tolerance < 100.0)
        handle->distanceScale = con.tolerance;
      if (con.type >= 7 && con.type <= 11 && con.tolerance > handle->angleScale) handle->angleScale = con.tolerance;
    }
    if (con.type == 0) continue;
    if ((slot.radixWeights = SRCH3_ALLOC(features > 0 ? features : 1, int)) == nullptr) return 0;
    int items = DB_PD_GET_SUPPORT_FEATURE_COUNT(con.type);
    fillItems(slot.items, con.items, items);
    for (int i = 0; i < items; ++i) {
      if (con.items[i].kind == PdRefFeature) {
        if (con.items[i].id < 0 || con.items[i].id >= features || query->features.records[con.items[i].id].type == 0) {
          UTL_ERROR_SET("SRCH3", "SETUP", "ERROR", "INVALID_FEATURE", kSetup);
          return 0;
        }
      } else {
        if (!ctValid(query, con.ctIndex)) return badCt();
        if (!dbSrch3AddAtomAsFeature(handle, con.ctIndex, con.items[i].id)) return 0;
      }
    }
  }
  int spatials = query->spatialConstraints.count;
  if (spatials > 0 && (handle->spatialSlots = SRCH3_ALLOC(spatials, Srch3SpatialSlot)) == nullptr) return 0;
  for (int s = 0; s < spatials; ++s) {
    PdSpatialConstraint &sp = query->spatialConstraints.records[s];
    Srch3SpatialSlot &slot = handle->spatialSlots[s];
    slot.refreshedHit = -1;
    if (sp.type == 0) continue;
    if (sp.type == PdSpatialLine || sp.type == PdSpatialPlane) KQ_3DVEC_NORM(sp.vector);
    slot.item.kind = sp.item.kind;
    if (sp.item.kind == PdRefFeature) {
      if (sp.item.id < 0 || sp.item.id >= features || query->features.records[sp.item.id].type == 0) {
        UTL_ERROR_SET("SRCH3", "SETUP", "ERROR", "INVALID_FEATURE", kSetup);
        return 0;
      }
      // As in fillItems, the count field holds the number of the referenced feature.
      slot.item.count = sp.item.id;
    } else {
      if (!ctValid(query, sp.ctIndex)) return badCt();
      if (!dbSrch3AddAtomAsFeature(handle, sp.ctIndex, sp.item.id)) return 0;
    }
    query->noTargetGeometry = 0;
  }
  if (volumes) {
    query->noTargetGeometry = 0;
    int slots = query->volumeConstraints.count;
    if ((handle->volumeSlots = SRCH3_ALLOC(slots, Srch3VolumeSlot)) == nullptr) return 0;
    handle->volumeSlotCount = slots;
    for (int v = 0; v < slots; ++v) handle->volumeSlots[v].primaryGrid = handle->volumeSlots[v].secondaryGrid = -1;
    handle->volumePointCount = 0;
    if (!srch3PrepareVolumes(handle)) return 0;
  }
  // A query made of volumes alone is complete at this point, as there is nothing to put in a tree.
  // The value 2 tells the setup function to skip the coordinate counter.
  if (features == 0 && cts == 0) return 2;
  // Must precede buildTree, which reads both the partial flags and the ranking made here.
  if (!partialAnalysis(c)) return 0;
  if (!buildTree(c)) return 0;
  // The chain stops at the first failure. finishFlags returns nothing, so the comma makes
  // mergePrefilter's result the value; it has to run in between because it settles which
  // structures are merged.
  return orGroups(c) && partialGroups(c) && placeConstraints(c) && (finishFlags(c), mergePrefilter(c));
}

}  // namespace

// Registers an atom used directly by a constraint, once per structure and atom. The pairs lie flat
// in one array as structure, atom, so pair i starts at 2 * i. Capacity counts pairs: the array
// grows from 0 to 5 pairs, or 10 ints, and the sixth pair takes it to 10.
static int dbSrch3AddAtomAsFeature(Srch3Handle *handle, int ct, int atom) {
  for (int i = 0; i < handle->atomFeatureCount; ++i)
    if (handle->atomFeatures[2 * i] == ct && handle->atomFeatures[2 * i + 1] == atom) return 1;
  if (handle->atomFeatureCount >= handle->atomFeatureCapacity) {
    int *grown = static_cast<int *>(UTL_DMEM_REALLOC(
        handle->atomFeatures, sizeof(int) * 2 * static_cast<size_t>(handle->atomFeatureCapacity + 5), __FILE__,
        __LINE__));
    if (grown == nullptr) {
      UTL_ERROR_ADD_TRACE("dbSrch3AddAtomAsFeature");
      return 0;
    }
    // The handle keeps its old pointer until the larger block exists, so after a failure it still
    // refers to the array it had.
    handle->atomFeatures = grown;
    handle->atomFeatureCapacity += 5;
  }
  handle->atomFeatures[2 * handle->atomFeatureCount] = ct;
  handle->atomFeatures[2 * handle->atomFeatureCount + 1] = atom;
  ++handle->atomFeatureCount;
  return 1;
}

// Adds a structure node once; a repeated call changes nothing, not even the optional flag. The
// index is not checked here, so callers must pass a valid structure number. It always returns 1.
static int dbSrch3AddPatternToTree(Srch3Handle *handle, int *nodeCount, int ct, int *patternNode, int optional) {
  if (patternNode[ct] >= 0) return 1;
  patternNode[ct] = *nodeCount;
  Srch3TreeNode *node = newNode(handle, nodeCount);
  node->kind = 0;
  node->index = ct;
  node->orNode = -1;
  node->firstMember = 0;
  handle->patternSlots[ct].optional = optional;
  return 1;
}

// Adds a feature depth first: the feature it depends on, its connection and its items get their
// nodes before it does. If feature 5 is connected to 2 and uses 3 as an item, an empty tree
// receives 2, 3, 5. After a failure the entry stays at -2, and callers abandon the compilation.
static int dbSrch3AddFeatToTree(Srch3Handle *handle, int *nodeCount, int f, int *featureNode, int *patternNode) {
  PdPharmacophore *query = handle->pharmacophore;
  auto fail = [] {
    UTL_ERROR_ADD_TRACE("dbSrch3AddFeatToTree");
    return 0;
  };
  if (featureNode[f] == -2) {
    // A dependency, connection or reference cycle: the query cannot be ordered.
    UTL_ERROR_SET("SRCH3", "SETUP", "ERROR", "CYCLIC_QUERY", "dbSrch3AddFeatToTree");
    std::fprintf(stderr, "cyclic feature dependencies at feature %d in %s\n", f, kSetup);
    return 0;
  }
  if (featureNode[f] >= 0) return 1;
  // Marks the feature as in progress, so that reaching it again through its own prerequisites is
  // recognised as a cycle instead of recursing without end.
  featureNode[f] = -2;
  const PdFeature &feat = query->features.records[f];
  int features = query->features.count;
  auto add = [&](int g) { return featureNode[g] >= 0 || dbSrch3AddFeatToTree(handle, nodeCount, g, featureNode, patternNode); };
  int parent = -1;
  // The first matching dependency directive supplies the parent: items[0] is the feature depended
  // on, items[1] the dependent one. A valid connection replaces that parent below, though the
  // feature depended on has already been added.
  for (int d = 0; d < query->directives.count && parent < 0; ++d) {
    const PdDirective &dir = query->directives.records[d];
    if (dir.type == PdDirectiveDependency && dir.itemCount >= 2 && dir.items[1] == f && dir.items[0] >= 0 &&
        dir.items[0] < features && query->features.records[dir.items[0]].type != 0) {
      parent = dir.items[0];
      if (!add(parent)) return fail();
    }
  }
  int connection = feat.connection;
  // Only numbers above 0 count as a connection, so feature 0 cannot be the target of one.
  bool connected = connection > 0 && connection < features && query->features.records[connection].type != 0;
  if (connected) {
    parent = connection;
    if (!add(parent)) return fail();
  }
  for (int i = 0; i < feat.itemCount; ++i) {
    if (feat.items[i].kind == PdRefFeature) {
      if (!add(feat.items[i].id)) return fail();
    } else if (feat.ctIndex >= 0) {
      dbSrch3AddPatternToTree(handle, nodeCount, feat.ctIndex, patternNode, 1);
    }
  }
  int anchor = -1;
  if (connected)
    for (int n = 0; n < *nodeCount; ++n)
      if (handle->tree[n].kind == 1 && handle->tree[n].parent == connection) anchor = n;
  // The number is taken only now because the recursive calls above may have added nodes.
  int number = *nodeCount;
  featureNode[f] = number;
  Srch3TreeNode *node = newNode(handle, nodeCount);
  node->kind = 1;
  node->index = f;
  node->orNode = -1;
  node->firstMember = 0;
  // This is a feature number, not a node number.
  node->parent = parent;
  node->sibling = -1;
  if (anchor >= 0) {
    Srch3TreeNode &a = handle->tree[anchor];
    // Nodes with the same connection form a ring through sibling. With nodes 4, 6 and 9 added in
    // turn, 4 and 6 first point at each other, then 9 goes in behind 6 and the ring reads 4, 6, 9
    // and back to 4. A node on its own keeps -1.
    node->sibling = a.sibling >= 0 ? a.sibling : anchor;
    a.sibling = number;
  }
  handle->featureStatus[f].conditional = parent >= 0 ? 1 : 0;
  return 1;
}

// Derives a feature's target point, and for lines and planes a direction, from the coordinates of
// its structure. Returning 1 does not mean that a target was found: missing coordinates, too few
// points or a failed fit leave hasTarget unset. Returning 0 stops the whole setup, as for an atom
// number out of range.
static int dbSrch3TargetsFromCoords(PdPharmacophore *query, Srch3Handle *handle, int f) {
  (void)handle;
  PdFeature &feat = query->features.records[f];
  if (!ctValid(query, feat.ctIndex)) return 1;
  CtTable *ct = query->structures.records[feat.ctIndex];
  double *coords = nullptr;
  int count = 0;
  if (!DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &coords, &count) || coords == nullptr) return 1;
  std::vector<double> points;
  std::vector<int> atoms;
  int passAtom = -1;
  // An empty item list stands for all atoms of the structure.
  if (feat.itemCount == 0) {
    points.assign(coords, coords + 3 * count);
    for (int a = 1; a <= count; ++a) atoms.push_back(a);
  } else {
    for (int i = 0; i < feat.itemCount; ++i) {
      // An item that is itself a feature has no atom coordinates to read here, so no target is
      // derived.
      if (feat.items[i].kind == PdRefFeature) return 1;
      int a = feat.items[i].id;
      if (a < 1 || a > count) {
        UTL_ERROR_SET("SRCH3", "SETUP", "ERROR", "INVALID_ATOM", "dbSrch3TargetsFromCoords");
        return 0;
      }
      atoms.push_back(a);
      // Atom numbers start at 1 and coordinates are stored in threes: atom 4 takes the values at
      // positions 9 to 11.
      points.insert(points.end(), coords + 3 * (a - 1), coords + 3 * a);
    }
  }
  int n = static_cast<int>(atoms.size());
  if (n == 0) return 1;
  double *target = feat.targetPoint;
  auto makeDirection = [&]() {
    if (feat.targetVector == nullptr) feat.targetVector = SRCH3_ALLOC(3, double);
    return feat.targetVector != nullptr;
  };
  // Treats a failed construction as a missing target and not as an error, and clears the error
  // state so that it does not surface later in the setup.
  auto soft = [&](int ok) {
    if (ok) {
      feat.hasTarget = 1;
    } else {
      UTL_ERROR_CLEAR();
    }
    return 1;
  };
  switch (feat.type) {
    case PdFeatureCentroid:
      feat.hasTarget = KQ_3DGEOM_CENTROID(n, points.data(), target) ? 1 : feat.hasTarget;
      return 1;
    case PdFeatureExtension: {
      if (n < 3 || feat.geometry == nullptr) return 1;
      const PdExtensionGeometry &g = feat.geometry->extension;
      // Uses the last three points: with 5 atoms the offset is 6, which selects the third, fourth
      // and fifth.
      return soft(KQ_3DGEOM_EXTENSION_PT(points.data() + 3 * (n - 3), g.distance, g.angle, g.dihedral, target));
    }
    case PdFeatureTetrahedral:
      if (n < 4 || feat.geometry == nullptr) return 1;
      // This routine reports success by returning null, hence the comparison where the other cases
      // pass the result directly.
      return soft(KQ_3DGEOM_TETRAHEDRAL_PT(points.data(), feat.geometry->tetrahedral.distance, target) == nullptr);
    case PdFeatureNormal: {
      if (feat.geometry == nullptr) return 1;
      const PdNormalGeometry &g = feat.geometry->normal;
      if (g.passThrough.kind == PdRefFeature) return 1;
      if (g.passThrough.kind == PdRefAtom) passAtom = g.passThrough.id;
      std::vector<double> three;
      // Three points are needed to define the normal. Without a pass-through atom they are the
      // centroid and the first two items; with one, they are that atom and the first two items
      // that differ from it, since a repeated point would not span a plane.
      if (passAtom < 0) {
        if (n < 2) return 1;
        double centre[3];
        KQ_3DGEOM_CENTROID(n, points.data(), centre);
        three.assign(centre, centre + 3);
        three.insert(three.end(), points.begin(), points.begin() + 6);
      } else {
        if (passAtom < 1 || passAtom > count) return 1;
        three.assign(coords + 3 * (passAtom - 1), coords + 3 * passAtom);
        for (int i = 0; i < n && three.size() < 9; ++i)
          if (atoms[i] != passAtom) three.insert(three.end(), points.begin() + 3 * i, points.begin() + 3 * i + 3);
        if (three.size() < 9) return 1;
      }
      // Reuses the extension routine with the angle fixed at 90 degrees and the handedness in the
      // place of the dihedral.
      return soft(KQ_3DGEOM_EXTENSION_PT(three.data(), g.distance, 90.0, g.handedness, target));
    }
    case PdFeatureLine:
      if (!makeDirection()) return 0;
      // The direction array exists from here on even when the line fit fails, so hasTarget, not
      // the pointer, tells whether the target can be used.
      if (n >= 2 && KQ_3DGEOM_2POINT_LINE(points.data(), target, feat.targetVector)) feat.hasTarget = 1;
      return 1;
    case PdFeaturePlane: {
      if (!makeDirection()) return 0;
      double plane[6];
      if (n >= 3 && KQ_3DGEOM_BEST_PLANE(n, points.data(), plane, nullptr)) {
        for (int k = 0; k < 3; ++k) {
          // The fit returns six numbers: the first three become the target point, the last three
          // the direction.
          target[k] = plane[k];
          feat.targetVector[k] = plane[3 + k];
        }
        feat.hasTarget = 1;
      }
      return 1;
    }
    case PdFeatureCenterOfMass: {
      if (n == 1) {
        for (int k = 0; k < 3; ++k) target[k] = points[k];
        feat.hasTarget = 1;
        return 1;
      }
      // The buffer only grows and may hold values from an earlier feature beyond position n, so
      // the first n entries are rewritten here and n is passed along with it.
      if (gMassWeights.size() < static_cast<size_t>(n)) gMassWeights.resize(n);
      for (int i = 0; i < n; ++i) {
        int isotope = 0;
        if (!DB_CT_UTL_GET_ISOTOPE(ct, atoms[i], &isotope)) {
          UTL_ERROR_ADD_TRACE("dbSrch3TargetsFromCoords");
          return 0;
        }
        // Atoms without an isotope weigh 1.0 and the others weigh their isotope number: isotopes 0
        // and 13 give weights 1 and 13.
        gMassWeights[i] = isotope == 0 ? 1.0 : isotope;
      }
      if (KQ_3DGEOM_CENTER_OF_MASS(n, points.data(), gMassWeights.data(), target)) feat.hasTarget = 1;
      return 1;
    }
    case PdFeatureOr:
      return 1;
    case PdFeatureFragment:
      feat.hasTarget = 0;
      return 1;
    default:
      std::fprintf(stderr, "Missing case for feature type %d in dbSrch3TargetsFromCoords", feat.type);
      return 0;
  }
}

// Returns a new handle, or null with an error trace. The handle stores the query and options
// pointers themselves, so both must outlive its use of them.
extern "C" Srch3Handle *DB_SRCH3_SETUP_QUERY(PdPharmacophore *query, Srch3Options *options) {
  srch3VolumeGridSettings();
  if (query == nullptr) {
    UTL_ERROR_SET("SRCH3", "SETUP", "ERROR", "INVALID_PD", kSetup);
    return nullptr;
  }
  Srch3Handle *handle = SRCH3_ALLOC(1, Srch3Handle);
  if (handle == nullptr) {
    UTL_ERROR_ADD_TRACE(kSetup);
    return nullptr;
  }
  handle->pharmacophore = query;
  handle->options = options;
  int ok = utlGuardAlloc(
      kSetup, 0,
      [&] {
        // The work record lives inside the guarded call, so its vectors are released before the
        // handle is returned or freed.
        Compilation c;
        c.query = query;
        c.handle = handle;
        return (int)compile(c);
      },
      kSetupAlloc);
  if (!ok) {
    UTL_ERROR_ADD_TRACE(kSetup);
    // Releases whatever compile had already put into the handle. Changes made to the query by
    // then, such as derived targets, are not undone.
    DB_SRCH3_FREE_SUPPORT(handle);
    return nullptr;
  }
  if (ok == 1) DB_SRCH3_INIT_NO_COORD_COUNT();
  return handle;
}
