// Query expressions: AND / OR / NOT trees whose leaves are integers (for
// atoms and bonds, 1-based attribute entry indices).
#include "ct_internal.h"

#include <limits.h>
#include <string.h>

namespace {

// A node and its first child array are one block (most nodes never grow);
// an array that outgrows it moves to a block of its own.
CtExprChild *inlineChildren(CtExprNode *node) { return reinterpret_cast<CtExprChild *>(node + 1); }
// The address of the array is the only record of where it lives. Growth, freeing and adoptRoot all
// rely on this test, so children must point either just behind the node or at a block of its own.
bool childrenInline(CtExprNode *node) { return node->children == inlineChildren(node); }

// Copies one child member by member: callers fill the child field by field,
// and reading those fresh stores as one wide record stalls.
inline void copyChild(CtExprChild *to, const CtExprChild &from) {
  to->kind = from.kind;
  // Only the member that kind selects is read, so the other one need not be set.
  if (from.kind == CtExprLeaf) to->value.leaf = from.value.leaf;
  else to->value.node = from.value.node;
}

// The block comes zeroed, so count and simple start at 0 and the caller sets count once the slots
// are filled. At least one slot is reserved even for an empty node.
CtExprNode *newNode(int op, int capacity) {
  if (capacity < 1) capacity = 1;
  CtExprNode *node = (CtExprNode *)DB_CT_CALLOC(1, sizeof(CtExprNode) + sizeof(CtExprChild) * (size_t)capacity);
  if (node == nullptr) return nullptr;
  node->children = inlineChildren(node);
  node->op = op;
  node->capacity = capacity;
  return node;
}

// Capacity for at least `needed` children; grows to exactly `exact` when given.
int reserveChildren(CtExprNode *node, int needed, int exact) {
  if (needed <= node->capacity) return 1;
  int capacity = exact;
  if (capacity < needed) {
    // Without an exact size the capacity starts from the present count and doubles until it fits:
    // count 4 and needed 5 give 8, while an empty node that needs 3 goes from 2 to 4. Above
    // INT_MAX / 2 doubling would overflow, so the needed size is taken as it is.
    capacity = node->count < 1 ? 2 : node->count;
    while (capacity < needed) capacity = capacity > INT_MAX / 2 ? needed : capacity * 2;
  }
  CtExprChild *children;
  if (childrenInline(node)) {
    children = (CtExprChild *)DB_CT_ALLOC(sizeof(CtExprChild) * (size_t)capacity);
    // The inline slots are part of the node's block, so they cannot be reallocated or freed. They
    // are copied out and then lie idle until the node itself is freed.
    if (children != nullptr) memcpy(children, node->children, sizeof(CtExprChild) * (size_t)node->capacity);
  } else {
    children = (CtExprChild *)DB_CT_REALLOC(node->children, sizeof(CtExprChild) * (size_t)capacity);
  }
  // On failure the node still has its old array and capacity, which callers rely on when they put
  // a detached child back.
  if (children == nullptr) return 0;
  node->children = children;
  node->capacity = capacity;
  return 1;
}

// Frees the sub-nodes first, then a separate array, then the node. Only children below count are
// followed, so a caller that has moved the children elsewhere sets count to 0 first and loses just
// the record.
void freeTree(CtExprNode *node) {
  if (node == nullptr) return;
  for (int i = 0; i < node->count; ++i)
    if (node->children[i].kind == CtExprSubNode) freeTree(node->children[i].value.node);
  if (!childrenInline(node)) DB_CT_FREE(node->children);
  DB_CT_FREE(node);
}

CtExprNode *copyTree(const CtExprNode *node) {
  // The array is sized to the count, so the children of a copy are inline even where the original
  // had outgrown its block.
  CtExprNode *copy = newNode(node->op, node->count > 0 ? node->count : 2);
  if (copy == nullptr) return nullptr;
  copy->simple = node->simple;
  for (int i = 0; i < node->count; ++i) {
    CtExprChild child = node->children[i];
    if (child.kind == CtExprSubNode) {
      child.value.node = copyTree(child.value.node);
      if (child.value.node == nullptr) {
        // count rises only after a child has been copied in full, so this frees the finished
        // children and never touches a sub-node of the original.
        freeTree(copy);
        return nullptr;
      }
    }
    copy->children[copy->count++] = child;
  }
  return copy;
}

bool sameTree(const CtExprNode *a, const CtExprNode *b);

bool sameChild(const CtExprChild &a, const CtExprChild &b) {
  if (a.kind != b.kind) return false;
  // A child that is neither leaf nor sub-node equals nothing, which is the case the zero test in
  // sameChildren catches.
  return a.kind == CtExprLeaf ? a.value.leaf == b.value.leaf
                              : (a.kind == CtExprSubNode && sameTree(a.value.node, b.value.node));
}

// Children compared as multisets (counts equal). Small nodes: each child of a
// uses up one equal child of b. Larger ones count the copies of every child
// on both sides instead, so that comparing never allocates.
bool sameChildren(const CtExprNode *a, const CtExprNode *b) {
  // sameTree has already checked that the counts agree. That is why looking at the children of a
  // is enough: if each occurs equally often on both sides, b has no slot left for anything else.
  // For {1,1,2} against {1,2,2} the value 1 is counted twice and once, so they differ.
  if (b->count > 32) {
    for (int i = 0; i < a->count; ++i) {
      int inA = 0, inB = 0;
      for (int k = 0; k < a->count; ++k) inA += sameChild(a->children[i], a->children[k]);
      for (int k = 0; k < b->count; ++k) inB += sameChild(a->children[i], b->children[k]);
      if (inA == 0 || inA != inB) return false;  // 0: a child equal to nothing, not even itself
    }
    return true;
  }
  // The size must match the limit of 32 tested above, since k runs up to b->count.
  bool used[32];
  memset(used, 0, sizeof(used));
  for (int i = 0; i < a->count; ++i) {
    bool found = false;
    for (int k = 0; k < b->count && !found; ++k) {
      // Taking the first unused match needs no backtracking, because equal children are
      // interchangeable. With {1,1,2} against {1,2,2} the second 1 finds its only partner used and
      // the comparison fails.
      if (used[k] || !sameChild(a->children[i], b->children[k])) continue;
      found = true;
      used[k] = true;
    }
    if (!found) return false;
  }
  return true;
}

bool sameTree(const CtExprNode *a, const CtExprNode *b) {
  // Null equals nothing, not even another null.
  if (a == nullptr || b == nullptr) return false;
  // The comparison is structural apart from the order of children: AND(1, AND(2,3)) does not equal
  // AND(1,2,3). The simple field and the capacity play no part.
  if (a->op != b->op || a->count != b->count) return false;
  return sameChildren(a, b);
}

// Hit collection: one growing list; a level that fails cuts it back.
struct HitList {
  int count;
  int capacity;
  int *values;
  // Tells running out of memory apart from an expression that does not hold, as evalNode returns 0
  // for both.
  bool failed;
};

bool addHit(HitList *hits, int value) {
  if (hits->count == hits->capacity) {
    int capacity = hits->capacity + 5;
    int *values = (int *)DB_CT_REALLOC(hits->values, sizeof(int) * (size_t)capacity);
    if (values == nullptr) {
      // The old block stays in the list, so DB_CT_EXPR_EVAL can still free it.
      hits->failed = true;
      return false;
    }
    hits->values = values;
    hits->capacity = capacity;
  }
  hits->values[hits->count++] = value;
  return true;
}

// Without a hit list the walk stops as soon as the result is known. With one, an OR goes on
// through all its children to gather every leaf that holds. An AND stops at its first failing
// child either way, and a NOT looks only at its first child.
int evalNode(const CtExprNode *node, DbCtExprEvalFn fn, void *arg, HitList *hits) {
  bool anyHeld = false;
  for (int i = 0; i < node->count; ++i) {
    const CtExprChild &child = node->children[i];
    int held = 0;
    if (child.kind == CtExprLeaf) {
      held = fn(child.value.leaf, arg) != 0;
      if (held && hits != nullptr) {
        // A leaf that holds makes the NOT fail, so it must not enter the list.
        if (node->op == CtExprNot) return 0;
        if (!addHit(hits, child.value.leaf)) return 0;
      }
    } else if (child.kind == CtExprSubNode) {
      // Hits from the sub-node start here. In OR(1, AND(2,3)) with 1 and 2 holding but not 3, the
      // list grows to 1, 2 and is cut back to 1 when the AND fails.
      int mark = hits != nullptr ? hits->count : 0;
      held = evalNode(child.value.node, fn, arg, hits);
      if (hits != nullptr) {
        // This has to come before the NOT test below, which would turn the 0 of a failed
        // allocation into a true result.
        if (hits->failed) return 0;
        if (!held || node->op == CtExprNot) hits->count = mark;
      }
    }
    if (node->op == CtExprNot) return !held;
    if (node->op == CtExprAnd && !held) return 0;
    if (node->op == CtExprOr && held) {
      if (hits == nullptr) return 1;
      anyHeld = true;
    }
  }
  // A node without children gives 0 for OR and 1 for the other operators.
  if (node->op == CtExprOr) return anyHeld;
  return 1;
}

void infixNode(const CtExprNode *node, int depth, DbCtExprInfixOpFn opFn, DbCtExprInfixLeafFn leafFn,
               DbCtExprInfixParenFn parenFn, void *arg) {
  if (parenFn) parenFn('(', depth, node->op, arg);
  for (int i = 0; i < node->count; ++i) {
    // The operator callback runs before every child, the first included, and gets the child's
    // index and the child count to decide what to write. AND(1,2) yields "(", operator 0, leaf 1,
    // operator 1, leaf 2, ")".
    if (opFn) opFn(node->op, depth, node->count, i, arg);
    const CtExprChild &child = node->children[i];
    if (child.kind == CtExprLeaf) {
      if (leafFn) leafFn(child.value.leaf, depth, arg);
    } else if (child.kind == CtExprSubNode) {
      infixNode(child.value.node, depth + 1, opFn, leafFn, parenFn, arg);
    }
  }
  if (parenFn) parenFn(')', depth, node->op, arg);
}

void countNode(const CtExprNode *node, int *counts) {
  // The operator value is the index into the three counters, so the range test also guards the
  // array. A node with another operator is reported and not counted, but its children still are.
  if (node->op >= CtExprAnd && node->op <= CtExprNot) counts[node->op]++;
  else fprintf(stderr, "ERROR: Unknown operator %d\n", node->op);
  for (int i = 0; i < node->count; ++i)
    if (node->children[i].kind == CtExprSubNode) countNode(node->children[i].value.node, counts);
}

void childExists(const CtExprNode *node, int n, const int *values, int *found) {
  for (int i = 0; i < node->count; ++i) {
    const CtExprChild &child = node->children[i];
    if (child.kind == CtExprLeaf) {
      // There is no early exit, so a value listed twice is marked in both places. Entries are only
      // ever set to 1; the caller has to clear found beforehand.
      for (int k = 0; k < n; ++k)
        if (values[k] == child.value.leaf) found[k] = 1;
    } else if (child.kind == CtExprSubNode) {
      childExists(child.value.node, n, values, found);
    }
  }
}

// Depth first in child order, and only one occurrence goes. The siblings keep their order, and a
// node may be left without children, which pruneEmpty then clears away.
bool removeFirstLeaf(CtExprNode *node, int value) {
  for (int i = 0; i < node->count; ++i) {
    CtExprChild &child = node->children[i];
    if (child.kind == CtExprLeaf && child.value.leaf == value) {
      memmove(&node->children[i], &node->children[i + 1], sizeof(CtExprChild) * (size_t)(node->count - i - 1));
      node->count--;
      return true;
    }
    if (child.kind == CtExprSubNode && removeFirstLeaf(child.value.node, value)) return true;
  }
  return false;
}

// Frees sub-nodes left without children; the last child takes the freed slot.
void pruneEmpty(CtExprNode *node) {
  for (int i = 0; i < node->count;) {
    CtExprChild &child = node->children[i];
    if (child.kind == CtExprSubNode) {
      // Children are pruned before they are tested, so a node that held nothing but empty nodes is
      // found empty in the same pass. The root itself is never freed here; callers check its
      // count.
      pruneEmpty(child.value.node);
      if (child.value.node->count == 0) {
        freeTree(child.value.node);
        node->children[i] = node->children[node->count - 1];
        node->count--;
        // The slot now holds what was the last child, which has not been looked at yet, so i
        // stays.
        continue;
      }
    }
    ++i;
  }
}

void reorderNode(CtExprNode *node, int n, const int *oldValues, const int *newValues) {
  for (int i = 0; i < node->count; ++i) {
    CtExprChild &child = node->children[i];
    if (child.kind == CtExprLeaf) {
      for (int k = 0; k < n; ++k) {
        if (child.value.leaf == oldValues[k]) {
          child.value.leaf = newValues[k];
          // Each leaf is translated at most once. With old {1,2} and new {2,1} a leaf 1 becomes 2
          // and stops there; without the break it would be turned back into 1. If an old value is
          // listed twice, the first entry counts.
          break;
        }
      }
    } else if (child.kind == CtExprSubNode) {
      reorderNode(child.value.node, n, oldValues, newValues);
    }
  }
}

// Appends the children of from to those of to. The sub-nodes change owner, so from ends with count
// 0 and can be freed without touching them. If the array cannot grow, neither node has changed.
int adoptChildren(CtExprNode *from, CtExprNode *to) {
  int total = to->count + from->count;
  if (total > to->capacity && !reserveChildren(to, total, total + 2)) return 0;
  memcpy(&to->children[to->count], from->children, sizeof(CtExprChild) * (size_t)from->count);
  to->count = total;
  from->count = 0;
  return 1;
}

// Moves NOT nodes down to the leaves (De Morgan); returns the node to keep.
CtExprNode *pushNots(CtExprNode *node) {
  // Counts the NOT nodes stacked above the first node that is not a NOT over a sub-node; only an
  // odd number changes the meaning. NOT(AND(1,2)) becomes OR(NOT(1), NOT(2)), and
  // NOT(NOT(AND(1,2))) just AND(1,2). The node passed in may be freed on the way, so callers must
  // go on with the returned pointer; on nullptr the whole subtree is gone.
  int stripped = 0;
  while (node->op == CtExprNot && node->count > 0 && node->children[0].kind == CtExprSubNode) {
    CtExprNode *child = node->children[0].value.node;
    // Detaches the child, so that freeTree takes only the NOT node.
    node->count = 0;
    freeTree(node);
    node = child;
    ++stripped;
  }
  bool negate = false;
  if (stripped % 2 == 1) {
    if (node->op == CtExprAnd) {
      node->op = CtExprOr;
      negate = true;
    } else if (node->op == CtExprOr) {
      node->op = CtExprAnd;
      negate = true;
    } else if (node->op == CtExprNot) {
      // One NOT was stripped and this one stands over a leaf: NOT(NOT(1)) becomes OR(1), an OR
      // with a single child.
      node->op = CtExprOr;  // a double negation of a leaf disappears
    }
  }
  for (int i = 0; negate && i < node->count; ++i) {
    CtExprNode *wrapper = newNode(CtExprNot, 2);
    if (wrapper == nullptr) {
      UTL_ERROR_ADD_TRACE("CtExprPushNots");
      // Some children may be wrapped already and others not, but each is still owned by exactly
      // one slot, so the tree can be freed as it stands.
      freeTree(node);
      return nullptr;
    }
    // The wrapper must take the child before the slot is overwritten with the wrapper.
    wrapper->children[0] = node->children[i];
    wrapper->count = 1;
    node->children[i].kind = CtExprSubNode;
    node->children[i].value.node = wrapper;
  }
  // This also visits the wrappers just made. One around a sub-node is again a NOT over a sub-node,
  // so the recursion carries the negation one level further down; one around a leaf stays.
  for (int i = 0; i < node->count; ++i) {
    CtExprChild &child = node->children[i];
    if (child.kind != CtExprSubNode) continue;
    CtExprNode *pushed = pushNots(child.value.node);
    if (pushed == nullptr) {
      // The failed subtree is gone; drop its slot so the rest can be freed.
      node->children[i] = node->children[node->count - 1];
      node->count--;
      UTL_ERROR_ADD_TRACE("CtExprPushNots");
      freeTree(node);
      return nullptr;
    }
    child.value.node = pushed;
  }
  return node;
}

int removeUnneededNodes(CtExprNode *node) {
  // An AND or OR over one sub-node adds nothing, so the node takes over the operator and children
  // of that sub-node: AND(OR(1,2)) becomes OR(1,2). NOT is left out because its single child is
  // what it negates.
  while (node->count == 1 && node->children[0].kind == CtExprSubNode && node->op != CtExprNot) {
    CtExprNode *child = node->children[0].value.node;
    node->count = 0;
    node->op = child->op;
    if (!adoptChildren(child, node)) {
      node->children[0].value.node = child;  // keep the tree whole for the caller to free
      node->count = 1;
      UTL_ERROR_ADD_TRACE("DB_CT_EXPR_ADOPT_CHILDREN");
      UTL_ERROR_ADD_TRACE("CtExprRemoveUnneededNodes");
      return 0;
    }
    freeTree(child);
  }
  for (int i = 0; i < node->count;) {
    CtExprChild &child = node->children[i];
    if (child.kind == CtExprSubNode) {
      CtExprNode *sub = child.value.node;
      if (sub->op == node->op && node->op != CtExprNot) {
        // The sub-node leaves its slot before its children are appended, so the order of children
        // can change: AND(AND(2,3),1) becomes AND(1,2,3).
        node->children[i] = node->children[node->count - 1];
        node->count--;
        if (!adoptChildren(sub, node)) {
          // The slot released above is still there, so the sub-node goes back in at the end and
          // the caller's freeTree reaches it.
          node->children[node->count].kind = CtExprSubNode;
          node->children[node->count].value.node = sub;
          node->count++;
          UTL_ERROR_ADD_TRACE("DB_CT_EXPR_ADOPT_CHILDREN");
          UTL_ERROR_ADD_TRACE("CtExprRemoveUnneededNodes");
          return 0;
        }
        freeTree(sub);
        // Slot i may now hold a child that has not been examined, so i is not advanced.
        continue;
      }
      if (!removeUnneededNodes(sub)) return 0;
    }
    ++i;
  }
  return 1;
}

// Calls fn for the leaf of each NOT over a leaf found below node and stops at the first 0; the
// tree is not changed. In AND(1, NOT(2)) only 2 is passed. A NOT at the very top is not seen, so
// DB_CT_EXPR_NORMALIZE handles that case itself.
int negateLeaves(const CtExprNode *node, DbCtExprNegateFn fn, void *arg) {
  for (int i = 0; i < node->count; ++i) {
    const CtExprChild &child = node->children[i];
    if (child.kind != CtExprSubNode) continue;
    const CtExprNode *sub = child.value.node;
    if (sub->op == CtExprNot && sub->count > 0 && sub->children[0].kind == CtExprLeaf) {
      if (fn(sub->children[0].value.leaf, arg) == 0) return 0;
    } else if (!negateLeaves(sub, fn, arg)) {
      return 0;
    }
  }
  return 1;
}

// Moves the tree of from into the record of root (both own their arrays) and
// frees what root held and the emptied record of from. An array inside the
// block of from is copied out first, the only step that can fail (nothing
// changed then).
int adoptRoot(CtExprNode *root, CtExprNode *from) {
  CtExprChild *children = from->children;
  if (childrenInline(from)) {
    if (childrenInline(root) && root->capacity >= from->capacity) {
      // The inline slots of root are reused but must not be written yet: they still hold the old
      // sub-nodes, which are freed first.
      children = inlineChildren(root);
    } else {
      children = (CtExprChild *)DB_CT_ALLOC(sizeof(CtExprChild) * (size_t)from->capacity);
      if (children == nullptr) return 0;
    }
  }
  for (int i = 0; i < root->count; ++i)
    if (root->children[i].kind == CtExprSubNode) freeTree(root->children[i].value.node);
  if (!childrenInline(root)) DB_CT_FREE(root->children);
  if (children != from->children) memcpy(children, from->children, sizeof(CtExprChild) * (size_t)from->count);
  *root = *from;
  // The record copied from from carries its own array pointer, which may lead into the block freed
  // next.
  root->children = children;
  // Only the block is freed, not the tree, since the sub-nodes now belong to root.
  DB_CT_FREE(from);
  return 1;
}

}  // namespace

extern "C" {

KPX_API CtExprNode *DB_CT_EXPR_ARRAY_ADD(int op, const CtExprChild *children, int n) {
  // INT_MAX is refused because one spare slot is reserved on top of n. A NOT takes exactly one
  // child, while other operators may start empty. On success the node owns the sub-nodes in
  // children; after nullptr they are still the caller's.
  if (n < 0 || n == INT_MAX || (n > 0 && children == nullptr) || (op == CtExprNot && n != 1)) return nullptr;
  CtExprNode *node = newNode(op, n + 1);
  if (node == nullptr) return nullptr;
  if (n == 1)  // the common case: a node over one leaf
    copyChild(&node->children[0], children[0]);
  else if (n > 0) memcpy(node->children, children, sizeof(CtExprChild) * (size_t)n);
  node->count = n;
  return node;
}

KPX_API int CT_EXPR_ARRAY_ADD_CHILDREN(CtExprNode *node, const CtExprChild *children, int n) {
  // Unlike most calls here this one returns 0 for success and -1 for failure. The last test keeps
  // count + n from overflowing.
  if (node == nullptr || n < 0 || (n > 0 && children == nullptr) || n > INT_MAX - node->count) return -1;
  if (n == 0) return 0;
  // With no exact size the array doubles, so adding children one at a time to a node made over one
  // leaf takes it through capacities 2, 4 and 8.
  if (!reserveChildren(node, node->count + n, 0)) return -1;
  if (n == 1)  // the common case: one child at a time
    copyChild(&node->children[node->count], children[0]);
  else memcpy(&node->children[node->count], children, sizeof(CtExprChild) * (size_t)n);
  node->count += n;
  return 0;
}

KPX_API int DB_CT_EXPR_ADOPT_CHILDREN(CtExprNode *from, CtExprNode *to) {
  // Adopting from itself counts as done and changes nothing; going on would copy the children and
  // then set the count to 0.
  if (from == nullptr || to == nullptr || from == to) return from != nullptr && to != nullptr ? 1 : 0;
  if (!adoptChildren(from, to)) {
    UTL_ERROR_ADD_TRACE("DB_CT_EXPR_ADOPT_CHILDREN");
    return 0;
  }
  return 1;
}

KPX_API CtExprNode *DB_CT_EXPR_COPY(const CtExprNode *node) {
  if (node == nullptr) return nullptr;
  CtExprNode *copy = copyTree(node);
  if (copy == nullptr) UTL_ERROR_ADD_TRACE("DB_CT_EXPR_COPY");
  return copy;
}

KPX_API int DB_CT_EXPR_DELETE(CtExprNode *node) {
  freeTree(node);
  return 1;
}

KPX_API int DB_CT_EXPR_COMPARE(const CtExprNode *a, const CtExprNode *b) { return sameTree(a, b) ? 1 : 0; }

KPX_API int DB_CT_EXPR_EVAL(const CtExprNode *node, DbCtExprEvalFn fn, void *arg, int *nHits, int **hits) {
  bool collect = nHits != nullptr && hits != nullptr;
  if (collect) {
    *nHits = 0;
    *hits = nullptr;
  }
  if (node == nullptr || fn == nullptr) return 0;
  // Both output pointers are needed to collect hits; with either missing the cheaper walk that
  // stops early is used.
  if (!collect) return evalNode(node, fn, arg, nullptr);
  HitList list = {0, 0, nullptr, false};
  int result = evalNode(node, fn, arg, &list);
  // An expression can hold without any hit, as NOT(1) does when 1 fails. The outputs then stay 0
  // and nullptr while the result is 1. Otherwise the list passes to the caller, who has to free it
  // on the tracked heap.
  if (!result || list.failed || list.count == 0) {
    DB_CT_FREE(list.values);
    return list.failed ? 0 : result;
  }
  *nHits = list.count;
  *hits = list.values;
  return result;
}

KPX_API int DB_CT_EXPR_INFIX(const CtExprNode *node, DbCtExprInfixOpFn opFn, DbCtExprInfixLeafFn leafFn,
                             DbCtExprInfixParenFn parenFn, void *arg) {
  if (node != nullptr) infixNode(node, 0, opFn, leafFn, parenFn, arg);
  return 1;
}

KPX_API int DB_CT_EXPR_COUNT(const CtExprNode *node, int *nAnd, int *nOr, int *nNot) {
  int counts[3] = {0, 0, 0};
  if (node != nullptr) countNode(node, counts);
  if (nAnd) *nAnd = counts[CtExprAnd];
  if (nOr) *nOr = counts[CtExprOr];
  if (nNot) *nNot = counts[CtExprNot];
  // The total counts operator nodes and not leaves: AND(1, NOT(2)) gives 2.
  return counts[0] + counts[1] + counts[2];
}

KPX_API int DB_CT_EXPR_IS_SIMPLE(const CtExprNode *node) {
  if (node == nullptr) return 1;
  int nAnd, nOr, nNot;
  DB_CT_EXPR_COUNT(node, &nAnd, &nOr, &nNot);
  return nOr == 0 && nNot == 0;
}

KPX_API int DB_CT_EXPR_CHILD_EXISTS(const CtExprNode *node, int n, const int *values, int *found) {
  // 0 only means that there is no tree. Whether a value occurs is told by found alone.
  if (node == nullptr) return 0;
  if (n > 0 && values != nullptr && found != nullptr) childExists(node, n, values, found);
  return 1;
}

KPX_API CtExprNode *DB_CT_EXPR_DELETE_CHILD(CtExprNode *node, int value) {
  if (node == nullptr) return nullptr;
  removeFirstLeaf(node, value);
  pruneEmpty(node);
  // The tree is freed when nothing is left, so the caller must replace its pointer with the
  // result. A node left with one child is not collapsed: AND(NOT(3), 5) without 3 becomes AND(5).
  if (node->count == 0) {
    freeTree(node);
    return nullptr;
  }
  return node;
}

KPX_API int DB_CT_EXPR_REORDER(CtExprNode *node, int n, const int *oldValues, const int *newValues) {
  if (node != nullptr && n > 0 && oldValues != nullptr && newValues != nullptr)
    reorderNode(node, n, oldValues, newValues);
  return 1;
}

KPX_API CtExprNode *DB_CT_EXPR_NORMALIZE(CtExprNode *node, DbCtExprNegateFn negateFn, void *arg, int pushNotsFlag) {
  if (node == nullptr) return nullptr;
  // Work on a copy so that a failure leaves the caller's tree as it was.
  CtExprNode *work = copyTree(node);
  // The jump is fine with work null, as freeTree ignores it. The same holds after pushNots, which
  // has already freed the copy when it returns nullptr.
  if (work == nullptr) goto fail;
  if (pushNotsFlag) {
    work = pushNots(work);
    if (work == nullptr) goto fail;
  }
  if (!removeUnneededNodes(work)) goto fail;
  pruneEmpty(work);
  // Nothing is left of the expression, so the caller's tree is freed too. This nullptr is not a
  // failure: no error is raised for it, whereas the fail path adds a trace and leaves node as it
  // was.
  if (work->count == 0) {
    freeTree(work);
    freeTree(node);
    return nullptr;
  }
  if (pushNotsFlag && negateFn != nullptr) {
    int ok;
    if (work->op == CtExprNot)
      ok = work->children[0].kind != CtExprLeaf || negateFn(work->children[0].value.leaf, arg) != 0;
    else ok = negateLeaves(work, negateFn, arg);
    if (!ok) {
      // An error raised by the callback itself is kept; the general one is raised only if there is
      // none.
      if (!UTL_ERROR_IS_SET()) dbCtRaise("EXPR", "NEGATION_FAILED", "CtExprPushNotsToLeaves");
      UTL_ERROR_ADD_TRACE("CtExprPushNotsToLeaves");
      goto fail;
    }
  }
  // The caller's root keeps its address and takes the normal form, so a
  // pointer held elsewhere (or handed to an expression setter) stays valid.
  if (!adoptRoot(node, work)) goto fail;
  return node;
fail:
  freeTree(work);
  UTL_ERROR_ADD_TRACE("DB_CT_EXPR_NORMALIZE");
  return nullptr;
}

}  // extern "C"
