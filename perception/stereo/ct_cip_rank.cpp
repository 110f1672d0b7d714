// CIP ranking of the neighbours of one stereocentre: a hierarchical digraph
// grown one sphere at a time, only under neighbours that are still tied,
// with duplicate atoms for multiple bonds and ring closures and averaged
// duplicates for aromatic bonds, and a second pass on stored stereo values.
#include "ct_cip_internal.h"

#include <utility>

#include "kpxchem/core/ct_rings.h"
#include "rarozoduz.h"

namespace {

// In constitution mode two fringe nodes equal in atomic number and isotope tie. Stereo mode goes
// on to compare their stored stereo values, and does so at expanded nodes too.
enum { kModeConstitution = 0, kModeStereo = 1 };
// The flag records how a decision was reached and ends up as the status. It is set back to
// kFlagNone before a further constitution pass over the root, so that marks from earlier spheres
// do not count.
enum { kFlagNone = 0, kFlagStereo = 1, kFlagConverging = 2 };

// Node comparisons that met a stereo value among equal atoms (plus the
// converging-branch increments); decides whether a stereo pass can help.
int gStereoTies = 0;

// Root of rankings made without a context; emptied again after each one.
CipNode gStaticRoot;

// State of one ranking. orders may point at the context's cached array; ownOrders is set only when
// the array was built here, and it alone decides whether the end of the ranking frees it.
struct CipRun {
  CtTable *ct;
  int *orders;  // Kekule bond orders, built at the first aromatic bond
  bool ownOrders;
  const int *cachedOrders;
  int flag;
};

// found tells a stored 0 from a missing entry, since both return 0.
int firstValue(const CtAtom &atom, int code, bool *found) {
  for (int i = 0; i < atom.attrCount; ++i)
    if (atom.attrs[i].code == code) {
      *found = true;
      return atom.attrs[i].value.i;
    }
  *found = false;
  return 0;
}

void initRegular(CipNode *node, const CtTable *ct, int a, CipNode *parent) {
  const CtAtom &atom = ct->atoms[a];
  *node = CipNode();
  node->atom = a;
  // Group atoms and other non-element atoms rank as atomic number 0 here; groups are told apart
  // later through stereoValue.
  node->atomicNumerator = atom.atomClass == CtAtomElement ? atom.classValue.number : 0;
  node->atomicDenominator = 1;
  bool found = false;
  const int mass = firstValue(atom, CtAtomIsotope, &found);
  // 256 marks an explicit isotope and is the only mark that compareNodes tests.
  node->isotopeMark = found ? 256 : 2;
  node->massNumber = found ? mass : 0;
  const int chirality = firstValue(atom, CtAtomChirality, &found);
  // An undefined centre counts as having no stereo value, so it cannot trigger or decide a stereo
  // pass.
  if (found && chirality != CtChiralityU) node->stereoValue = chirality;
  if (atom.atomClass == CtAtomRGroup || atom.atomClass == CtAtomXGroup || atom.atomClass == CtAtomRxGroup)
    node->stereoValue = CIP_GROUP_STEREO(atom.classValue.number, (int)atom.atomClass);
  // New children all start as tied and so form one block, which the parent's next sortRanked
  // splits. Without the mark the sort would take them as already ranked.
  node->tied = 1;
  node->unexpanded = 1;
  node->kind = (atom.presenceMask & CtAtomInRing) ? CipKindRing : CipKindPlain;
  node->parent = parent;
}

void initDuplicate(CipNode *node, int numerator, int denominator, int kind, CipNode *parent) {
  *node = CipNode();
  // With atom -1 the node never gains children: addLevel marks it expanded and returns, so it
  // stays a leaf that counts only by its number.
  node->atom = -1;
  node->atomicNumerator = numerator;
  node->atomicDenominator = denominator;
  node->tied = 1;
  node->unexpanded = 1;
  node->kind = (unsigned char)kind;
  node->parent = parent;
}

// A new last child of node (growing it by two slots when full).
int newChild(CipNode *node, CipNode **child) {
  // Growing moves the children array, so a pointer returned by an earlier call for the same node
  // may be stale. Callers fill the new slot at once, before they ask for another.
  if (node->childCount == node->childCapacity) {
    const int st = dbCtChiralCipAlloc(node, node->childCount + 2);
    if (st != CipStepOk) return st;
  }
  *child = &node->children[node->childCount];
  node->ranked[node->childCount] = *child;
  ++node->childCount;
  return CipStepOk;
}

int addDuplicate(CipNode *node, int numerator, int denominator, int kind) {
  CipNode *child = nullptr;
  const int st = newChild(node, &child);
  // Only a failure gets a trace. The growth limit leaves no error pending, so it is handed up
  // without one.
  if (st == CipStepFailed) UTL_ERROR_ADD_TRACE("dbCtChiralCipExtraNode");
  if (st != CipStepOk) return st;
  initDuplicate(child, numerator, denominator, kind, node);
  return CipStepOk;
}

// The bond's single type term; 0 when it has none.
int bondType(CtBond *bond, int *type) {
  int n = 0;
  for (int i = 0; i < bond->attrCount; ++i)
    if (bond->attrs[i].code == CtBondTypeTerm) {
      *type = bond->attrs[i].value.i;
      ++n;
    }
  if (n == 1) return 1;
  *type = 0;
  // A missing type term is not a failure here; the caller's switch judges the 0.
  if (n == 0) return 1;
  // Several terms: the getter reports them as it does for every caller.
  if (DB_CT_GET_BONDP_ATTR(bond, CtBondTypeTerm, type)) return 1;
  return 0;
}

bool isAncestorAtom(const CipNode *from, int atom) {
  // addLevel starts this walk at the grandparent, because the bond back to the parent is not a
  // ring closure. A hit means that the path would visit the atom twice, so a duplicate is made
  // instead of a branch without end.
  for (const CipNode *p = from; p != nullptr; p = p->parent)
    if (p->atom == atom) return true;
  return false;
}

int compareNodes(CipNode *a, CipNode *b, int mode, int *flag);

// Grouping selection sort: refines each tie block of node's ranked children
// into descending ranks, equal members adjacent and marked tied.
void sortRanked(CipNode *node, int mode, int *flag) {
  // r[i] is the best node so far of its block, and r[i+1..i+block] are its equals. With atomic
  // numbers 6,8,6,8 the first 8 displaces the 6, the last 8 is moved next to it, and the result is
  // 8,8,6,6 with tied marks 0,1,0,1.
  CipNode **r = node->ranked;
  const int n = node->childCount;
  int i = 0;
  while (i < n) {
    r[i]->tied = 0;
    int block = 0;
    // The scan ends at the next node with tied 0, the head of the next block. An order settled in
    // an earlier sphere is therefore never reopened, only refined.
    for (int j = i + 1; j < n && r[j]->tied == 1; ++j) {
      const int c = compareNodes(r[i], r[j], mode, flag);
      if (c == 0) {
        std::swap(r[j], r[i + 1 + block]);
        ++block;
      } else if (c > 0) {
        // The marks belong to positions, not nodes, so they are set again after the swap; a 0 left
        // at j would look like a block head. The equals of the displaced node stay behind i and
        // are sorted in a later round.
        std::swap(r[i], r[j]);
        r[i]->tied = 0;
        r[j]->tied = 1;
        block = 0;
      }
    }
    i += 1 + block;
  }
}

// Adds one sphere below node. changed is set when something was added and otherwise left alone, so
// the caller must clear it first; a branch that leaves it at 0 is exhausted.
int addLevel(CipRun &run, CipNode *node, int *changed) {
  if (!node->unexpanded) {
    // A closed branch tied in a way that more spheres cannot settle, so it is not grown.
    // compareNodes may open it again in a later comparison.
    if (node->closed) return CipStepOk;
    int sub = 0;
    for (int i = 0; i < node->childCount; ++i) {
      const int st = addLevel(run, &node->children[i], &sub);
      if (st != CipStepOk) return st;
    }
    if (sub) {
      *changed = 1;
      // The recursion has already sorted the levels below, and comparing two children relies on
      // their own ranked lists being in order.
      sortRanked(node, kModeConstitution, &run.flag);
    }
    return CipStepOk;
  }
  node->unexpanded = 0;
  if (node->atom < 0) return CipStepOk;
  CtTable *ct = run.ct;
  const CtAtom &atom = ct->atoms[node->atom];
  const int parentAtom = node->parent != nullptr ? node->parent->atom : -1;
  const CipNode *grandparent = node->parent != nullptr ? node->parent->parent : nullptr;
  int aromaticSum = 0, aromaticCount = 0;
  for (int k = 0; k < atom.neighbourCount; ++k) {
    const CtNeighbour &nb = atom.neighbours[k];
    const int b = nb.neighbour;
    const CtAtom &other = ct->atoms[b];
    // Duplicates take the partner's atomic number, with 0 for anything but an element, as in
    // initRegular.
    const int zb = other.atomClass == CtAtomElement ? other.classValue.number : 0;
    bool regular = false;
    int st = CipStepOk;
    // For the oxygen of C=O reached from the carbon, this adds no regular child, but the double
    // bond below still puts a duplicate carbon (6) under the oxygen.
    if (b == parentAtom) {
      // the bond back to the parent only adds duplicates below
    } else if (isAncestorAtom(grandparent, b)) {
      st = addDuplicate(node, zb, 1, CipKindPlain);
    } else {
      CipNode *child = nullptr;
      st = newChild(node, &child);
      if (st == CipStepOk) initRegular(child, ct, b, node);
      regular = true;
    }
    if (st == CipStepFailed) UTL_ERROR_ADD_TRACE("dbCtChiralCipAddLevel");
    if (st != CipStepOk) return st;
    int type = 0;
    if (!bondType(nb.bond, &type)) {
      UTL_ERROR_ADD_TRACE("dbCtChiralCipAddLevel");
      return CipStepFailed;
    }
    switch (type) {
      case CtBondSingle: break;
      // A double bond to a new child O gives the regular O followed directly by a duplicate 8.
      // converging relies on this creation order when it looks for the duplicate at index 1 or 2.
      case CtBondDouble: st = addDuplicate(node, zb, 1, regular ? CipKindDoubleDuplicate : CipKindPlain); break;
      case CtBondTriple:
        st = addDuplicate(node, zb, 1, CipKindPlain);
        if (st == CipStepOk) st = addDuplicate(node, zb, 1, CipKindPlain);
        break;
      case CtBondAromatic:
        // The orders are fetched only when an aromatic bond is met, so a ranking that meets none
        // never builds them.
        if (run.orders == nullptr) {
          if (run.cachedOrders != nullptr) {
            // The cast is for the shared field type only: the orders are just read here, and
            // ownOrders stays false so that the context's array is not freed.
            run.orders = const_cast<int *>(run.cachedOrders);
          } else {
            run.orders = dbCtChiralCipKekule(ct);
            if (run.orders == nullptr) {
              UTL_ERROR_ADD_TRACE("dbCtChiralCipAddLevel");
              return CipStepFailed;
            }
            run.ownOrders = true;
          }
        }
        // Only partners across bonds that are not single in the Kekule assignment enter the
        // average. Partners 6 and 7 give the fraction 13/2, a single partner 6 gives 6/1.
        if (run.orders[nb.bond - ct->bonds] != CtBondSingle) {
          aromaticSum += zb;
          ++aromaticCount;
        }
        break;
      default:
        UTL_ERROR_SET("DB_CT", "CHIRAL", "ERROR", "INVALID_BOND_TYPE", "dbCtChiralCipAddLevel");
        UTL_ERROR_ADD_TRACE("dbCtChiralCipAddLevel");
        return CipStepFailed;
    }
    if (st == CipStepFailed) UTL_ERROR_ADD_TRACE("dbCtChiralCipAddLevel");
    if (st != CipStepOk) return st;
  }
  if (aromaticCount > 0) {
    const int st = addDuplicate(node, aromaticSum, aromaticCount, CipKindPlain);
    if (st == CipStepFailed) UTL_ERROR_ADD_TRACE("dbCtChiralCipAddLevel");
    if (st != CipStepOk) return st;
  }
  // Even a single child is sorted, which clears its initial tied mark.
  if (node->childCount > 0) {
    *changed = 1;
    sortRanked(node, kModeConstitution, &run.flag);
  }
  return CipStepOk;
}

int closedTie(CipNode *a, CipNode *b) {
  // Ends a comparison as equal and stops both branches from growing, so that they can count as
  // exhausted in the main loop.
  a->closed = 1;
  b->closed = 1;
  return 0;
}

bool isDoubleDuplicate(const CipNode &n) { return n.atom < 0 && n.kind == CipKindDoubleDuplicate; }

// First regular node among the first `limit` ranked children whose atom is
// not `notAtom` (-2: any atom).
CipNode *firstReal(const CipNode *node, int limit, int notAtom) {
  const int n = node->childCount < limit ? node->childCount : limit;
  for (int i = 0; i < n; ++i) {
    CipNode *c = node->ranked[i];
    if (c->atom >= 0 && c->atom != notAtom) return c;
  }
  return nullptr;
}

// Rule for two branches that meet at the same atom X.
int converging(CipNode *a, CipNode *b, int mode, int *flag) {
  const CipNode *p = a->parent;
  const CipNode *q = b->parent;
  // Two duplicates also arrive here, since both have atom -1 and no children; they tie.
  if (a->atom < 0 || a->childCount < 2) return closedTie(a, b);
  const CipNode *ac = a->children;
  // X is bonded to both parents and has a double bond to a third atom. Each side would see the
  // other's parent as a child, so these are skipped and the remaining regular children are
  // compared.
  if (a->childCount == 3 &&
      ((isDoubleDuplicate(ac[1]) && ac[2].atom == q->atom) || (isDoubleDuplicate(ac[2]) && ac[0].atom == q->atom))) {
    CipNode *ca = firstReal(a, a->childCount, q->atom);
    CipNode *cb = firstReal(b, b->childCount, p->atom);
    if (ca == nullptr) return 1;
    if (cb == nullptr) return -1;
    return compareNodes(ca, cb, mode, flag);
  }
  // Otherwise the rule applies only where both parents are the same atom with three children, one
  // of them a double-bond duplicate. Other meetings have identical surroundings below X and are
  // closed as ties.
  if (p->atom != q->atom || p->childCount != 3 || q->childCount != 3 ||
      !(isDoubleDuplicate(p->children[1]) || isDoubleDuplicate(p->children[2])))
    return closedTie(a, b);
  // Once stereo values have been met, a constitution pass must not claim a converging result; the
  // stereo pass gets to decide first.
  const bool quiet = mode == kModeConstitution && gStereoTies != 0;
  if (a->childCount > 3) return closedTie(a, b);
  if (a->childCount == 3) {
    if (isDoubleDuplicate(ac[1]) || isDoubleDuplicate(ac[2]))
      return compareNodes(a->ranked[0], b->ranked[0], mode, flag);
    if (!quiet) *flag = kFlagConverging;
    // Comparing X's top child with itself would always tie, so a's first regular child is set
    // against a different atom among b's children.
    CipNode *ca = firstReal(a, 2, -2);
    CipNode *cb = ca != nullptr ? firstReal(b, 3, ca->atom) : nullptr;
    if (ca == nullptr || cb == nullptr) return closedTie(a, b);
    return compareNodes(ca, cb, mode, flag);
  }
  // Only an X with exactly two children is left here. It must be a non-ring carbon, nitrogen,
  // phosphorus or sulfur atom; a nitrogen whose first regular child is hydrogen is closed as a
  // tie.
  const int z = a->atomicNumerator;
  if (a->kind == CipKindRing || (z != 6 && z != 7 && z != 15 && z != 16)) return closedTie(a, b);
  if (!quiet) *flag = kFlagConverging;
  if (z == 7) {
    const CipNode *ca = firstReal(a, 2, -2);
    if (ca != nullptr && ca->atomicNumerator == 1) return closedTie(a, b);
    return 1;
  }
  if (quiet) {
    ++gStereoTies;
    return closedTie(a, b);
  }
  return 1;
}

// 1 when b ranks higher, -1 when a does, 0 when equal.
int compareNodes(CipNode *a, CipNode *b, int mode, int *flag) {
  if (a->unexpanded) {
    // Fractions are compared by cross-multiplying, which avoids rounding: 13/2 against 6/1 becomes
    // 13 against 12, so the averaged duplicate ranks higher. The 64-bit type keeps the products
    // from overflowing.
    const long long na = (long long)a->atomicNumerator, da = a->atomicDenominator;
    const long long nb = (long long)b->atomicNumerator, db = b->atomicDenominator;
    if (da == db) {
      if (na != nb) return nb > na ? 1 : -1;
    } else if (na * db != nb * da) {
      return nb * da > na * db ? 1 : -1;
    }
    if (a->isotopeMark == 256 || b->isotopeMark == 256) {
      // An atom without an explicit isotope stands in with its atomic number, so carbon-13
      // compares as 13 against 6 and outranks unlabelled carbon.
      const int ma = a->isotopeMark == 256 ? a->massNumber : a->atomicNumerator;
      const int mb = b->isotopeMark == 256 ? b->massNumber : b->atomicNumerator;
      if (ma != mb) return mb > ma ? 1 : -1;
    }
    // Counted in both modes, because a constitution pass must find out whether a stereo pass could
    // help.
    if (a->stereoValue != 0 || b->stereoValue != 0) ++gStereoTies;
    if (mode == kModeConstitution) return 0;
  }
  if (mode == kModeStereo) {
    const int sa = a->stereoValue, sb = b->stereoValue;
    if (sa != 0 || sb != 0) {
      // A node with a stereo value outranks one without. Neither this nor R over S sets the flag,
      // so such an order is reported as constitutional; decisions on N/I or other differing values
      // set kFlagStereo.
      if (sa == 0) return 1;
      if (sb == 0) return -1;
      const bool rsA = sa == CtChiralityR || sa == CtChiralityS;
      const bool rsB = sb == CtChiralityR || sb == CtChiralityS;
      const bool niA = sa == CtChiralityN || sa == CtChiralityI;
      const bool niB = sb == CtChiralityN || sb == CtChiralityI;
      if (rsA && rsB) {
        if (sa != sb) return sa == CtChiralityR ? -1 : 1;
      } else if (niA && niB) {
        *flag = kFlagStereo;
        return sa == sb ? 1 : -1;
      } else if (sa != sb) {
        *flag = kFlagStereo;
        return sb > sa ? 1 : -1;
      }
    }
  }
  if (a->unexpanded) return 0;
  CipNode *p = a->parent;
  CipNode *q = b->parent;
  if (a->atom == b->atom && a->childCount == b->childCount) return converging(a, b, mode, flag);
  // The branches run into each other over a shared bond: with neighbours 1 and 2 bonded, atom 2
  // under 1 meets atom 1 under 2. Going on would only compare the same pair in reverse.
  if (p != nullptr && q != nullptr && a->atom == q->atom && b->atom == p->atom) return closedTie(a, b);
  a->closed = 0;
  b->closed = 0;
  // Children are compared pairwise from the highest rank down, and the count matters only when all
  // shared positions tie: 6,1,1 beats 6,1, but 8 beats 6,1,1. At the very end a real atom beats a
  // duplicate.
  const int n = a->childCount < b->childCount ? a->childCount : b->childCount;
  for (int i = 0; i < n; ++i) {
    const int c = compareNodes(a->ranked[i], b->ranked[i], mode, flag);
    if (c != 0) return c;
  }
  if (a->childCount != b->childCount) return b->childCount > a->childCount ? 1 : -1;
  if ((a->atom >= 0) != (b->atom >= 0)) return a->atom >= 0 ? -1 : 1;
  return 0;
}

// Depth first, children in rank order: the first unexpanded node standing
// for t0 or t1 gives the atom reached; -1 when none.
int dbCtChiralCipFindFrontierAtom(const CipNode *node, int t0, int t1) {
  if (node->unexpanded && node->atom >= 0 && (node->atom == t0 || node->atom == t1)) return node->atom;
  for (int i = 0; i < node->childCount; ++i) {
    const int r = dbCtChiralCipFindFrontierAtom(node->ranked[i], t0, t1);
    if (r >= 0) return r;
  }
  return -1;
}

// Four neighbours in two tied pairs whose branches reach each other: the
// second pair is ordered by the atom that the second-ranked child reaches.
bool dbCtChiralCipPairRingLinks(CipNode *root) {
  CipNode **r = root->ranked;
  // Expects exactly four children in the blocks {0,1} and {2,3}. Each must reach the other pair at
  // the current fringe, otherwise nothing is changed and the ranking goes on.
  const int x0 = dbCtChiralCipFindFrontierAtom(r[0], r[2]->atom, r[3]->atom);
  const int x1 = dbCtChiralCipFindFrontierAtom(r[1], r[2]->atom, r[3]->atom);
  const int y0 = dbCtChiralCipFindFrontierAtom(r[2], r[0]->atom, r[1]->atom);
  const int y1 = dbCtChiralCipFindFrontierAtom(r[3], r[0]->atom, r[1]->atom);
  if (x0 < 0 || x1 < 0 || y0 < 0 || y1 < 0) return false;
  if (x1 == r[3]->atom) {
    std::swap(r[2], r[3]);
    // The marks moved with the swapped nodes, so they are put back to head and follower.
    r[2]->tied = 0;
    r[3]->tied = 1;
  }
  return true;
}

// Members of tie blocks of two or more.
int tiedMembers(const CipNode *root) {
  int t = 0;
  // A block's head carries tied 0, so it is recognised by the mark of its successor: marks 0,1,0,0
  // count 2 and marks 0,1,1,0 count 3.
  for (int i = 0; i < root->childCount; ++i)
    if (root->ranked[i]->tied || (i + 1 < root->childCount && root->ranked[i + 1]->tied)) ++t;
  return t;
}

void writeOrder(const CipNode *root, int *order) {
  for (int i = 0; i < root->childCount; ++i) order[i] = root->ranked[i]->atom;
}

// The one tied pair: the later member first.
void writePair(const CipNode *root, int *pair) {
  for (int i = 0; i + 1 < root->childCount; ++i)
    if (root->ranked[i + 1]->tied) {
      pair[0] = root->ranked[i + 1]->atom;
      pair[1] = root->ranked[i]->atom;
      return;
    }
}

// How the sphere loop ended; kGoOn after the loop means that the spheres ran out. Only kOrdered
// and kPairOutput can write order.
enum Outcome { kGoOn, kStatusZero, kStatusOne, kOrdered, kPairOutput };

}  // namespace

int dbCtChiralCipPriority(CtTable *ct, int centre, int n, const int *neighbours, int *order, int *status,
                          CipContext *ctx, int *pair, int stereoTest) {
  *status = CipStatusTied;
  if (ct == nullptr || centre < 0 || centre >= ct->atomCount || n < 1 || neighbours == nullptr || order == nullptr) {
    UTL_ERROR_SET("DB_CT", "CHIRAL", "ERROR", "INVALID_ARGUMENT", "dbCtChiralCipPriority");
    UTL_ERROR_ADD_TRACE("dbCtChiralCipPriority");
    return 0;
  }
  for (int i = 0; i < n; ++i)
    if (neighbours[i] < 0 || neighbours[i] >= ct->atomCount) {
      UTL_ERROR_SET("DB_CT", "CHIRAL", "ERROR", "INVALID_ARGUMENT", "dbCtChiralCipPriority");
      UTL_ERROR_ADD_TRACE("dbCtChiralCipPriority");
      return 0;
    }
  // Ring atoms are told apart in the converging-branch rule.
  if (!DB_CT_UTL_FIND_RINGS(ct)) {
    UTL_ERROR_ADD_TRACE("dbCtChiralCipPriority");
    return 0;
  }

  CipRun run = {ct, nullptr, false, ctx != nullptr ? ctx->bondOrders : nullptr, kFlagNone};
  CipNode *root = ctx != nullptr ? ctx->root : &gStaticRoot;
  dbCtChiralCipResetGrowth();
  dbCtChiralCipClearChildren(root);
  root->atom = centre;
  root->parent = nullptr;
  root->unexpanded = 0;
  root->closed = 0;

  int result = 1;
  Outcome outcome = kGoOn;
  int st = root->childCapacity >= n ? CipStepOk : dbCtChiralCipAlloc(root, n + 1);
  if (st == CipStepOk) {
    for (int i = 0; i < n; ++i) {
      initRegular(&root->children[i], ct, neighbours[i], root);
      root->ranked[i] = &root->children[i];
    }
    root->childCount = n;
    // Reset before the first sort, which already counts stereo values on the neighbours
    // themselves.
    gStereoTies = 0;
    sortRanked(root, kModeConstitution, &run.flag);
  }

  // Taken after the allocation, which may replace the array. The root gains no more children, so r
  // stays valid through the loop.
  CipNode **r = root->ranked;
  // A path never holds an atom twice, so its depth is bounded by the atom count; the margin leaves
  // room for duplicates and the closing passes.
  const int lastSphere = ct->atomCount + 5;
  int sphere = 2;
  for (; st == CipStepOk && outcome == kGoOn && sphere <= lastSphere; ++sphere) {
    int tiedTotal = 0, exhaustedMark = 0;
    bool stopped = false;
    for (int i = 0; i < n && !stopped;) {
      int j = i + 1;
      while (j < n && r[j]->tied) ++j;
      // Neighbours that already stand alone are not grown, which keeps the digraph small.
      if (j - i >= 2) {
        tiedTotal += j - i;
        int exhausted = 0;
        for (int k = i; k < j && st == CipStepOk; ++k) {
          int changed = 0;
          st = addLevel(run, r[k], &changed);
          if (st != CipStepOk || changed) continue;
          // Two exhausted members of one block can no longer be separated by constitution. Without
          // pair this stops the pass at once; with pair the first such find is tolerated as the
          // pair asked for, and a further one stops it.
          if (++exhausted < 2) continue;
          if (pair != nullptr && exhaustedMark == 0) {
            exhaustedMark = 2;
          } else {
            exhaustedMark += 2;
            stopped = true;
            break;
          }
        }
        if (st != CipStepOk) break;
      }
      i = j;
    }
    if (st != CipStepOk) break;
    if (stopped && gStereoTies == 0) {
      outcome = kStatusZero;
      break;
    }

    bool stereoPass = exhaustedMark != 0 && gStereoTies != 0;
    bool refine = false;
    // An untied r[2] with four tied members means two blocks of two, and not one block of four.
    if (n == 4 && pair == nullptr && r[2]->tied == 0 && tiedTotal == 4) {
      if (dbCtChiralCipPairRingLinks(root)) {
        outcome = kOrdered;
        break;
      }
      if (!stereoPass) {
        run.flag = kFlagNone;
        refine = true;
      }
    }
    if (!refine && stereoPass) {
      // This sort must come before the count, since it may split the ties that constitution left.
      sortRanked(root, kModeStereo, &run.flag);
      const int t = tiedMembers(root);
      if (pair == nullptr) {
        outcome = t > 0 ? kStatusZero : (stereoTest ? kStatusOne : kOrdered);
      } else if (stereoTest) {
        outcome = t == 0 ? kStatusOne : kStatusZero;
      } else if (t == 0) {
        outcome = kStatusZero;
      } else if (t == 2) {
        outcome = kPairOutput;
      } else {
        // More than two members are still tied, so no single pair can be named yet and another
        // sphere is tried.
        refine = true;
      }
    } else if (!refine) {
      // tiedTotal was counted before this sphere's sort, so a full order is noticed one pass after
      // it arises. With nothing tied there is no pair to name and no need for stereo values, hence
      // status 0 for both questions.
      if (tiedTotal == 0) {
        outcome = (pair != nullptr || stereoTest) ? kStatusZero : kOrdered;
      } else {
        run.flag = kFlagNone;
        if (tiedTotal == 2 && exhaustedMark == 2) outcome = kPairOutput;
        else refine = true;
      }
    }
    // The branches grew below the root, and only this sort carries the new differences up to the
    // neighbours' ranks.
    if (refine) sortRanked(root, kModeConstitution, &run.flag);
  }

  if (st == CipStepFailed) {
    UTL_ERROR_ADD_TRACE("dbCtChiralCipPriority");
    result = 0;
  } else if (st == CipStepLimit) {
    *status = CipStatusTied;  // the centre stays unranked, nothing pending
  } else if (outcome == kGoOn) {
    UTL_ERROR_SET("DB_CT", "CHIRAL", "ERROR", "INFINITE_LOOP_TRAP", "dbCtChiralCipPriority");
    UTL_ERROR_ADD_TRACE("dbCtChiralCipPriority");
    result = 0;
  } else {
    switch (outcome) {
      case kStatusOne: *status = CipStatusConstitution; break;
      case kOrdered:
        // A ring-link order also ends here under stereoTest. It did not need stereo values, so the
        // status stays 0 and order is not written.
        if (stereoTest) break;
        writeOrder(root, order);
        *status = run.flag == kFlagStereo       ? CipStatusStereo
                  : run.flag == kFlagConverging ? CipStatusConverging
                                                : CipStatusConstitution;
        break;
      case kPairOutput:
        writeOrder(root, order);
        writePair(root, pair);
        *status = CipStatusConstitution;
        break;
      default: break;
    }
  }

  // A context's root keeps its arrays for the next ranking, while the shared one is emptied. Both
  // releases also run after a failed step or the growth limit.
  if (ctx == nullptr) dbCtChiralCipDeleteChildren(root);
  if (run.ownOrders) UTL_DMEM_FREE(run.orders, __FILE__, __LINE__);
  return result;
}
