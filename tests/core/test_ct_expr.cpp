// Query expressions: building, copying, comparing, evaluating, the infix
// walk, normalisation, leaf removal and renumbering.
#include <climits>
#include <string>
#include <vector>

#include "core/ct_test_support.h"

namespace {

using CtExpr = CtTest;

// Tree built from a small description: a leaf is an int, a node an op with children.
struct Spec {
  int op;  // -1: leaf
  int leaf;
  std::vector<Spec> children;
};
Spec L(int v) { return Spec{-1, v, {}}; }
Spec AND(std::vector<Spec> c) { return Spec{CtExprAnd, 0, c}; }
Spec OR(std::vector<Spec> c) { return Spec{CtExprOr, 0, c}; }
Spec NOT(std::vector<Spec> c) { return Spec{CtExprNot, 0, c}; }

// Turns a description into a heap tree. Children are built before their parent, which takes the
// sub nodes over, so the tests delete the root alone. The root must be an operator: only children
// are checked for being leaves.
CtExprNode *build(const Spec &spec) {
  std::vector<CtExprChild> children;
  for (const Spec &c : spec.children) {
    CtExprChild child;
    if (c.op < 0) {
      child.kind = CtExprLeaf;
      child.value.leaf = c.leaf;
    } else {
      child.kind = CtExprSubNode;
      child.value.node = build(c);
    }
    children.push_back(child);
  }
  return DB_CT_EXPR_ARRAY_ADD(spec.op, children.data(), (int)children.size());
}

std::string show(const CtExprNode *node) {
  if (node == nullptr) return "NULL";
  static const char *names[] = {"AND", "OR", "NOT"};
  // The index relies on AND, OR and NOT having the values 0, 1 and 2; another value prints as "?"
  // instead of reading past the array.
  std::string text = node->op >= 0 && node->op <= 2 ? names[node->op] : "?";
  text += "(";
  for (int i = 0; i < node->count; ++i) {
    if (i) text += ",";
    const CtExprChild &c = node->children[i];
    text += c.kind == CtExprLeaf ? std::to_string(c.value.leaf) : show(c.value.node);
  }
  return text + ")";
}

TEST_F(CtExpr, NormalisationPushesNotsAndFlattens) {
  struct Case {
    Spec tree;
    // De Morgan: NOT(AND(1,2)) becomes OR(NOT(1),NOT(2)). Children of a nested AND move behind
    // those that stay, hence AND(3,1,2). A node left with one sub node takes over its operator, so
    // AND(OR(1)) reads OR(1).
    const char *expected;
  } cases[] = {
      {NOT({NOT({L(1)})}), "OR(1)"},
      {NOT({AND({L(1), L(2)})}), "OR(NOT(1),NOT(2))"},
      {AND({AND({L(1), L(2)}), L(3)}), "AND(3,1,2)"},
      {NOT({OR({L(1), AND({L(2), L(3)})})}), "AND(NOT(1),OR(NOT(2),NOT(3)))"},
      {AND({OR({L(1)})}), "OR(1)"},
      {AND({L(1), OR({})}), "AND(1)"},
  };
  for (const Case &c : cases) {
    CtExprNode *tree = build(c.tree);
    CtExprNode *result = DB_CT_EXPR_NORMALIZE(tree, nullptr, nullptr, 1);
    EXPECT_EQ(result, tree);  // the root keeps its address
    EXPECT_EQ(show(result), c.expected);
    EXPECT_FALSE(UTL_ERROR_IS_SET());
    DB_CT_EXPR_DELETE(result);
  }
  // The empty OR is dropped, which empties the AND, and nothing remains. Null alone therefore does
  // not mean failure; the error state tells the two apart. No pointer to the tree is kept, so
  // disposing of it is up to the call.
  EXPECT_EQ(DB_CT_EXPR_NORMALIZE(build(AND({OR({})})), nullptr, nullptr, 1), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());  // empty, not failed
  // Without pushing, NOT nodes stay where they are.
  CtExprNode *kept = DB_CT_EXPR_NORMALIZE(build(NOT({AND({L(1), L(2)})})), nullptr, nullptr, 0);
  EXPECT_EQ(show(kept), "NOT(AND(1,2))");
  DB_CT_EXPR_DELETE(kept);
}

TEST_F(CtExpr, NormalisationCallsTheNegationCallbackAndFailsCleanly) {
  struct Calls {
    std::vector<int> leaves;
    int failAt = 0;
  } calls;
  // A lambda without captures converts to the plain function pointer; its state comes in through
  // arg. Returning 0 refuses the leaf and ends the normalisation.
  DbCtExprNegateFn negate = [](int leaf, void *arg) -> int {
    Calls *c = static_cast<Calls *>(arg);
    c->leaves.push_back(leaf);
    return leaf == c->failAt ? 0 : 1;
  };
  CtExprNode *result = DB_CT_EXPR_NORMALIZE(build(NOT({AND({L(1), L(2)})})), negate, &calls, 1);
  EXPECT_EQ(show(result), "OR(NOT(1),NOT(2))");
  EXPECT_EQ(calls.leaves, (std::vector<int>{1, 2}));
  DB_CT_EXPR_DELETE(result);

  calls.leaves.clear();
  // Leaf 1 is accepted before leaf 2 is refused, so the failure comes midway, and the tree must
  // still print as it was built.
  calls.failAt = 2;
  CtExprNode *tree = build(NOT({AND({L(1), L(2)})}));
  EXPECT_EQ(DB_CT_EXPR_NORMALIZE(tree, negate, &calls, 1), nullptr);
  EXPECT_TRUE(UTL_ERROR_IS_SET());
  EXPECT_EQ(show(tree), "NOT(AND(1,2))");  // the caller keeps its tree on failure
  DB_CT_EXPR_DELETE(tree);
}

TEST_F(CtExpr, ArrayAddRefusesMalformedNodes) {
  CtExprChild two[2] = {{CtExprLeaf, {1}}, {CtExprLeaf, {2}}};
  EXPECT_EQ(DB_CT_EXPR_ARRAY_ADD(CtExprNot, two, 2), nullptr);
  EXPECT_EQ(DB_CT_EXPR_ARRAY_ADD(CtExprNot, two, 0), nullptr);
  EXPECT_EQ(DB_CT_EXPR_ARRAY_ADD(CtExprAnd, two, -1), nullptr);
  EXPECT_EQ(DB_CT_EXPR_ARRAY_ADD(CtExprAnd, nullptr, 1), nullptr);
  // Counts whose node size would overflow are refused before any copying.
  EXPECT_EQ(DB_CT_EXPR_ARRAY_ADD(CtExprAnd, two, INT_MAX), nullptr);
  CtExprNode *node = DB_CT_EXPR_ARRAY_ADD(CtExprAnd, two, 2);
  EXPECT_EQ(node->capacity, 3);
  EXPECT_EQ(node->simple, 0);
  CtExprChild more[3] = {{CtExprLeaf, {3}}, {CtExprLeaf, {4}}, {CtExprLeaf, {5}}};
  EXPECT_EQ(CT_EXPR_ARRAY_ADD_CHILDREN(node, more, 3), 0);
  // 2 + 3 = 5 children are needed, and 2, 4, 8 is the way there. Doubling the old capacity 3 would
  // have given 6.
  EXPECT_EQ(node->capacity, 8);  // from the count 2, doubled until 5 fit
  EXPECT_EQ(CT_EXPR_ARRAY_ADD_CHILDREN(nullptr, more, 1), -1);
  EXPECT_EQ(CT_EXPR_ARRAY_ADD_CHILDREN(node, more, -1), -1);
  // With 5 children present the sum would pass INT_MAX, so the call has to refuse instead of
  // letting it wrap.
  EXPECT_EQ(CT_EXPR_ARRAY_ADD_CHILDREN(node, more, INT_MAX - 2), -1);
  EXPECT_EQ(node->count, 5);
  CtExprNode *other = build(OR({L(7)}));
  // Moves the children of the first node behind those of the second. The emptied first node still
  // belongs to the caller and is deleted below.
  EXPECT_EQ(DB_CT_EXPR_ADOPT_CHILDREN(node, other), 1);
  EXPECT_EQ(show(other), "OR(7,1,2,3,4,5)");
  EXPECT_EQ(node->count, 0);
  EXPECT_EQ(other->capacity, 8);
  DB_CT_EXPR_DELETE(node);
  DB_CT_EXPR_DELETE(other);
}

TEST_F(CtExpr, InfixWalkCallsBackInOrder) {
  std::vector<std::string> events;
  // Each event lists operator, depth, child count and child index. The call comes before each
  // child, the first included, so index 0 marks the start of a node.
  DbCtExprInfixOpFn op = [](int o, int depth, int count, int index, void *arg) {
    static_cast<std::vector<std::string> *>(arg)->push_back("op " + std::to_string(o) + " " + std::to_string(depth) +
                                                            " " + std::to_string(count) + " " + std::to_string(index));
  };
  DbCtExprInfixLeafFn leaf = [](int value, int depth, void *arg) {
    static_cast<std::vector<std::string> *>(arg)->push_back("leaf " + std::to_string(value) + " " +
                                                            std::to_string(depth));
  };
  DbCtExprInfixParenFn paren = [](int ch, int depth, int o, void *arg) {
    static_cast<std::vector<std::string> *>(arg)->push_back(std::string(1, (char)ch) + " " + std::to_string(depth) +
                                                            " " + std::to_string(o));
  };
  CtExprNode *tree = build(AND({L(1), OR({L(2), L(3)})}));
  EXPECT_EQ(DB_CT_EXPR_INFIX(tree, op, leaf, paren, &events), 1);
  // The OR is child 1 of the AND: "op 0 0 2 1" announces it, then its parentheses at depth 1
  // enclose leaves 2 and 3. A leaf carries the depth of the node that holds it.
  EXPECT_EQ(events, (std::vector<std::string>{"( 0 0", "op 0 0 2 0", "leaf 1 0", "op 0 0 2 1", "( 1 1", "op 1 1 2 0",
                                              "leaf 2 1", "op 1 1 2 1", "leaf 3 1", ") 1 1", ") 0 0"}));
  DB_CT_EXPR_DELETE(tree);
}

struct Truth {
  std::vector<int> trueLeaves;
  int calls = 0;
};
int truthFn(int leaf, void *arg) {
  Truth *t = static_cast<Truth *>(arg);
  ++t->calls;
  for (int v : t->trueLeaves)
    if (v == leaf) return 1;
  return 0;
}

TEST_F(CtExpr, EvaluationStopsEarlyOrCollectsHits) {
  struct Case {
    Spec tree;
    std::vector<int> trueLeaves;
    int result;
    // In OR(AND(1,2),3) leaf 1 holds, but its AND fails on 2, so only 3 is a hit. In
    // AND(OR(1,2,3),4) the OR goes on past 2, so 3 is collected too.
    std::vector<int> hits;
  } cases[] = {
      {OR({L(1), L(2)}), {1, 2}, 1, {1, 2}},
      {AND({L(1), NOT({L(2)})}), {1, 2}, 0, {}},
      {AND({L(1), NOT({L(2)})}), {1}, 1, {1}},
      {OR({AND({L(1), L(2)}), L(3)}), {1, 3}, 1, {3}},
      {AND({OR({L(1), L(2), L(3)}), L(4)}), {2, 3, 4}, 1, {2, 3, 4}},
      {OR({}), {}, 0, {}},
  };
  for (const Case &c : cases) {
    CtExprNode *tree = build(c.tree);
    Truth truth{c.trueLeaves};
    int n = -1, *hits = nullptr;
    EXPECT_EQ(DB_CT_EXPR_EVAL(tree, truthFn, &truth, &n, &hits), c.result) << show(tree);
    // An n of 0 or less gives an empty range, which is valid even when hits is null.
    EXPECT_EQ(std::vector<int>(hits, hits + (n > 0 ? n : 0)), c.hits) << show(tree);
    UTL_DMEM_FREE(hits, __FILE__, __LINE__);
    Truth plain{c.trueLeaves};
    EXPECT_EQ(DB_CT_EXPR_EVAL(tree, truthFn, &plain, nullptr, nullptr), c.result);
    DB_CT_EXPR_DELETE(tree);
  }
  // Without collection an OR stops at the first leaf that holds, and nothing is allocated.
  CtExprNode *tree = build(OR({L(1), L(2)}));
  Truth truth{{1, 2}};
  long blocks = UTL_DMEM_LIVE_BLOCKS();
  EXPECT_EQ(DB_CT_EXPR_EVAL(tree, truthFn, &truth, nullptr, nullptr), 1);
  EXPECT_EQ(truth.calls, 1);
  EXPECT_EQ(UTL_DMEM_LIVE_BLOCKS(), blocks);
  DB_CT_EXPR_DELETE(tree);
}

TEST_F(CtExpr, CompareTreatsChildrenAsMultisets) {
  struct Case {
    Spec a, b;
    // AND(1,1) and AND(1,2) stand in both orders: each child of the first occurs in the second, so
    // a test that does not use up matched children would call them equal.
    int equal;
  } cases[] = {
      {AND({L(1), L(2)}), AND({L(2), L(1)}), 1},
      {AND({L(1), L(2)}), OR({L(1), L(2)}), 0},
      {AND({L(1), L(1)}), AND({L(1), L(2)}), 0},
      {AND({L(1), L(2)}), AND({L(1), L(1)}), 0},
      {AND({L(1), OR({L(2), L(3)})}), AND({OR({L(3), L(2)}), L(1)}), 1},
      {AND({OR({L(2)}), OR({L(2)})}), AND({OR({L(2)}), OR({L(3)})}), 0},
  };
  for (const Case &c : cases) {
    CtExprNode *a = build(c.a), *b = build(c.b);
    EXPECT_EQ(DB_CT_EXPR_COMPARE(a, b), c.equal) << show(a) << " " << show(b);
    EXPECT_EQ(DB_CT_EXPR_COMPARE(b, a), c.equal) << show(b) << " " << show(a);
    DB_CT_EXPR_DELETE(a);
    DB_CT_EXPR_DELETE(b);
  }
  EXPECT_EQ(DB_CT_EXPR_COMPARE(nullptr, nullptr), 0);
}

TEST_F(CtExpr, CompareOfWideNodesCountsRepeatedChildren) {
  // Past 32 children the comparison counts copies instead of marking them.
  std::vector<Spec> a, b, c;
  for (int i = 0; i < 40; ++i) {
    a.push_back(L(i % 7));
    b.push_back(L((39 - i) % 7));
    // In a, 0 and 1 occur six times each; in c it is five and seven. The distinct values and the
    // total of 40 stay the same, so only the counts give the difference away.
    c.push_back(L(i == 0 ? 1 : i % 7));  // one 0 turned into a 1
  }
  a.push_back(OR({L(1), L(2)}));
  // First in b but last in a, with its leaves swapped: the sub node has to be matched by content,
  // not by position.
  b.insert(b.begin(), OR({L(2), L(1)}));
  c.push_back(OR({L(1), L(2)}));
  CtExprNode *ta = build(AND(a)), *tb = build(AND(b)), *tc = build(AND(c));
  long blocks = UTL_DMEM_LIVE_BLOCKS();
  EXPECT_EQ(DB_CT_EXPR_COMPARE(ta, tb), 1);
  EXPECT_EQ(DB_CT_EXPR_COMPARE(tb, ta), 1);
  EXPECT_EQ(DB_CT_EXPR_COMPARE(ta, tc), 0);
  EXPECT_EQ(DB_CT_EXPR_COMPARE(tc, ta), 0);
  EXPECT_EQ(UTL_DMEM_LIVE_BLOCKS(), blocks);
  DB_CT_EXPR_DELETE(ta);
  DB_CT_EXPR_DELETE(tb);
  DB_CT_EXPR_DELETE(tc);
}

TEST_F(CtExpr, CopyCountAndSimplicity) {
  CtExprNode *tree = build(AND({L(1), OR({L(2), NOT({L(3)})})}));
  // Set by hand against the shape of the tree: the copy has to carry the flag over, not work it
  // out.
  tree->simple = 1;
  CtExprNode *copy = DB_CT_EXPR_COPY(tree);
  EXPECT_EQ(show(copy), show(tree));
  EXPECT_EQ(copy->simple, 1);
  // The copy has no spare slot, while a node newly made from two children has capacity 3.
  EXPECT_EQ(copy->capacity, 2);
  EXPECT_NE(copy->children[1].value.node, tree->children[1].value.node);
  int nAnd = 9, nOr = 9, nNot = 9;
  EXPECT_EQ(DB_CT_EXPR_COUNT(copy, &nAnd, &nOr, &nNot), 3);
  EXPECT_EQ(nAnd, 1);
  EXPECT_EQ(nOr, 1);
  EXPECT_EQ(nNot, 1);
  // Worked out from the nodes: the copied flag still says 1.
  EXPECT_EQ(DB_CT_EXPR_IS_SIMPLE(copy), 0);
  EXPECT_EQ(DB_CT_EXPR_IS_SIMPLE(nullptr), 1);
  EXPECT_EQ(DB_CT_EXPR_COUNT(nullptr, &nAnd, &nOr, &nNot), 0);
  EXPECT_EQ(nAnd, 0);
  copy->op = 7;
  capture();
  DB_CT_EXPR_COUNT(copy, &nAnd, &nOr, &nNot);
  EXPECT_EQ(captured(), "ERROR: Unknown operator 7\n");
  EXPECT_EQ(DB_CT_EXPR_COPY(nullptr), nullptr);
  DB_CT_EXPR_DELETE(copy);
  DB_CT_EXPR_DELETE(tree);
  EXPECT_EQ(DB_CT_EXPR_DELETE(nullptr), 1);
}

TEST_F(CtExpr, DeletingLeavesPrunesEmptyNodes) {
  CtExprNode *tree = build(AND({OR({L(1), L(2)}), L(3)}));
  tree = DB_CT_EXPR_DELETE_CHILD(tree, 3);
  // The AND keeps its single sub node: removal does not collapse nodes as normalisation does.
  EXPECT_EQ(show(tree), "AND(OR(1,2))");
  DB_CT_EXPR_DELETE(tree);

  tree = build(AND({OR({L(1), L(2)}), L(3)}));
  tree = DB_CT_EXPR_DELETE_CHILD(tree, 1);
  tree = DB_CT_EXPR_DELETE_CHILD(tree, 2);
  EXPECT_EQ(show(tree), "AND(3)");
  tree = DB_CT_EXPR_DELETE_CHILD(tree, 9);  // absent: unchanged
  EXPECT_EQ(show(tree), "AND(3)");
  // The last leaf takes the root along, so there is nothing left to delete. This is why callers
  // must go on with the returned pointer.
  EXPECT_EQ(DB_CT_EXPR_DELETE_CHILD(tree, 3), nullptr);
}

TEST_F(CtExpr, ReorderAndChildExistsFollowLeafValues) {
  CtExprNode *tree = build(AND({L(1), OR({L(2), L(3)})}));
  int oldValues[] = {2, 3, 2};
  // Leaf 2 becomes 5 by the first matching pair, not 9. Leaf 3 becomes 2 and stays 2: a leaf is
  // renumbered once, not run through the pairs again.
  int newValues[] = {5, 2, 9};
  EXPECT_EQ(DB_CT_EXPR_REORDER(tree, 3, oldValues, newValues), 1);
  EXPECT_EQ(show(tree), "AND(1,OR(5,2))");
  int values[] = {5, 3, 1};
  int found[] = {0, 0, 0};
  // 1 is returned although 3 is not found; found gives the answer for each value. Value 3 was
  // renumbered to 2 above.
  EXPECT_EQ(DB_CT_EXPR_CHILD_EXISTS(tree, 3, values, found), 1);
  EXPECT_EQ(found[0], 1);
  EXPECT_EQ(found[1], 0);
  EXPECT_EQ(found[2], 1);
  EXPECT_EQ(DB_CT_EXPR_CHILD_EXISTS(nullptr, 3, values, found), 0);
  EXPECT_EQ(DB_CT_EXPR_REORDER(nullptr, 3, oldValues, newValues), 1);
  DB_CT_EXPR_DELETE(tree);
}

}  // namespace
