/*
 * Exercises a red-black tree through its public operations and, underneath them, through its node
 * links. After a change the tests walk the nodes and compare order, contents, colours and parent
 * links with a std::set, or draw small trees as text to pin down the exact shape. An allocator
 * that counts blocks and can refuse requests shows who frees what and what remains after a
 * failure. Errors appear in the shared log and in a flag, which tests that expect a failure read
 * inside a guard scope.
 */
#include "general/containers/red_black_tree_impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/error_state.h"
#include "support/inspecting_allocator.h"

namespace {

using tarvo::RBTree;
using tarvo::__rb_tree::BLACK;
using tarvo::__rb_tree::NodeLinks;
using tarvo::__rb_tree::RED;
using Tree = RBTree<unsigned int, false, tarvo::less<unsigned int>>;
using ::testing::HasSubstr;

// The cast is valid just for nodes that carry a value, so callers rule out the sentinel first.
unsigned valueOf(const NodeLinks* n) { return static_cast<const Tree::node_type*>(n)->value; }

// What the walk of a tree found; every broken rule is recorded in problems.
struct Shape {
  int blackHeight = 0;  // black nodes on a path from the root down, the sentinel not counted
  int height = 0;       // levels
  unsigned nodes = 0;
  std::vector<unsigned> inOrder;
  std::vector<std::string> problems;
};

// Returns the number of black nodes on a path down from n, n included, and collects the values in
// order on the way. In "2b(1b,3b(-,4r))" node 4 returns 0, nodes 1 and 3 return 1 and the root
// returns 2. Both subtrees must agree, so either count could be passed up; the left one is.
int walk(const NodeLinks* n, const NodeLinks* parent, int depth, Shape& shape) {
  const NodeLinks* s = Tree::sentinel();
  if (n == s) return 0;
  // A missing child must be the sentinel; a null link is recorded as a broken rule and ends this
  // branch.
  if (n == nullptr) {
    shape.problems.push_back("null child");
    return 0;
  }
  if (n->parent != parent) shape.problems.push_back("parent link of " + std::to_string(valueOf(n)));
  if (n->colour == RED && (n->left->colour == RED || n->right->colour == RED))
    shape.problems.push_back("red " + std::to_string(valueOf(n)) + " has a red child");
  shape.height = std::max(shape.height, depth + 1);
  int left = walk(n->left, n, depth + 1, shape);
  shape.nodes++;
  shape.inOrder.push_back(valueOf(n));
  int right = walk(n->right, n, depth + 1, shape);
  if (left != right) shape.problems.push_back("black heights differ under " + std::to_string(valueOf(n)));
  return left + (n->colour == BLACK ? 1 : 0);
}

// Checks every invariant of the tree against the elements it should hold.
void expectValid(const Tree& tree, const std::set<unsigned>& expected) {
  Shape shape;
  const NodeLinks* root = tree.root();
  const NodeLinks* s = Tree::sentinel();
  // An empty tree has the sentinel itself as its root, so the colour and parent rules for a root
  // are checked only when there is a real node.
  if (root != s) {
    EXPECT_EQ(root->colour, BLACK);
    EXPECT_EQ(root->parent, nullptr);
  }
  shape.blackHeight = walk(root, nullptr, 0, shape);
  EXPECT_THAT(shape.problems, ::testing::IsEmpty());
  EXPECT_EQ(shape.nodes, tree.size());
  // std::set iterates in ascending order, so one comparison covers both the contents and the
  // search order.
  EXPECT_EQ(shape.inOrder, std::vector<unsigned>(expected.begin(), expected.end()));
  // Trees share this sentinel. A removal that left a parent, child or colour in it would carry
  // over into other trees.
  EXPECT_EQ(s->colour, BLACK);
  EXPECT_EQ(s->left, nullptr);
  EXPECT_EQ(s->right, nullptr);
  EXPECT_EQ(s->parent, nullptr);
}

Shape shapeOf(const Tree& tree) {
  Shape shape;
  shape.blackHeight = walk(tree.root(), nullptr, 0, shape);
  return shape;
}

// "v:colour(left,right)" with "-" for the sentinel.
std::string draw(const NodeLinks* n) {
  if (n == Tree::sentinel()) return "-";
  std::string own = std::to_string(valueOf(n)) + (n->colour == RED ? "r" : "b");
  // A node without children is drawn without brackets, so the expected texts stay short: "4r", not
  // "4r(-,-)".
  if (n->left == Tree::sentinel() && n->right == Tree::sentinel()) return own;
  return own + "(" + draw(n->left) + "," + draw(n->right) + ")";
}

class TreeTest : public ErrorStateTest {
 protected:
  void SetUp() override {
    ErrorStateTest::SetUp();
    // The raw pointer is kept beside the handle so that tests can read the counters and set the
    // limit; a fresh allocator per test starts the counts anew.
    alloc = new InspectingAllocator;
    handle = tarvo::allocator(alloc);
  }
  Tree build(std::initializer_list<unsigned> values) {
    Tree tree(handle);
    // Each insertion must succeed, so the values given have to be distinct.
    for (unsigned v : values) EXPECT_TRUE(tree.insert(v));
    return tree;
  }
  InspectingAllocator* alloc = nullptr;
  tarvo::allocator handle{nullptr};
};

// In the last row 4 arrives red below the red 3, whose sibling 1 is red too. Recolouring is
// enough: 1 and 3 turn black, the root stays black and nothing rotates.
TEST_F(TreeTest, InsertionShapes) {
  struct Case {
    std::initializer_list<unsigned> values;
    const char* shape;
  } cases[] = {
      {{1}, "1b"},
      {{2, 1}, "2b(1r,-)"},
      {{1, 2, 3}, "2b(1r,3r)"},  // left rotation at the root
      {{3, 2, 1}, "2b(1r,3r)"},  // right rotation
      {{1, 3, 2}, "2b(1r,3r)"},  // right at 3, then left at 1
      {{2, 1, 3, 4}, "2b(1b,3b(-,4r))"},
  };
  for (const Case& c : cases) {
    Tree tree = build(c.values);
    EXPECT_EQ(draw(tree.root()), c.shape);
    expectValid(tree, std::set<unsigned>(c.values));
  }
}

TEST_F(TreeTest, FirstInsertionMakesABlackRootWithNullParent) {
  Tree tree(handle);
  Tree::node_type* node = nullptr;
  EXPECT_TRUE(tree.insert(7u, node));
  ASSERT_EQ(node, tree.root());
  // The root's parent is null, not the sentinel; walk() relies on this when it is started with a
  // null parent.
  EXPECT_EQ(node->parent, nullptr);
  EXPECT_EQ(node->left, Tree::sentinel());
  EXPECT_EQ(node->right, Tree::sentinel());
  EXPECT_EQ(tree.size(), 1u);
}

TEST_F(TreeTest, AscendingThousandHasBlackHeightNineAndHeightSeventeen) {
  Tree tree(handle);
  std::set<unsigned> expected;
  for (unsigned v = 1; v <= 1000; ++v) {
    tree.insert(v);
    expected.insert(v);
  }
  expectValid(tree, expected);
  Shape shape = shapeOf(tree);
  // No red node has a red child and the root is black, so black height 9 allows at most 18 levels;
  // ascending input comes within one of that.
  EXPECT_EQ(shape.blackHeight, 9);
  EXPECT_EQ(shape.height, 17);
}

TEST_F(TreeTest, DuplicateKeepsStoredNodeAndAllocationBalance) {
  Tree tree = build({5, 3, 8});
  Tree::node_type* stored = tree.findNode(3u);
  int live = alloc->liveCount();
  uint32_t total = alloc->totalCount();
  Tree::node_type* node = nullptr;
  EXPECT_FALSE(tree.insert(3u, node));
  EXPECT_EQ(node, stored);
  EXPECT_EQ(tree.size(), 3u);
  EXPECT_EQ(alloc->liveCount(), live);
  // One more allocation in total with the live count unchanged means that the unused new node was
  // released again.
  EXPECT_EQ(alloc->totalCount(), total + 1);  // the node is made before the search
  EXPECT_FALSE(ErrorStack::instance().hasError());
}

// Removing 2 from "2b(1r,3r)" puts its successor 3 in its place with the black colour of 2, while
// 1 stays red. Removing the last element brings the sentinel back as root.
TEST_F(TreeTest, RemovalShapes) {
  struct Case {
    std::initializer_list<unsigned> values;
    unsigned removed;
    const char* shape;
  } cases[] = {
      {{1, 2, 3}, 2, "3b(1r,-)"},
      {{1, 2, 3}, 1, "2b(-,3r)"},
      {{2, 1, 3, 4}, 1, "3b(2b,4b)"},  // sibling's far child red: left rotation at 2
      {{3, 2, 4, 1}, 4, "2b(1b,3b)"},  // the mirror image
      {{1}, 1, "-"},
  };
  for (const Case& c : cases) {
    Tree tree = build(c.values);
    tree.erase(c.removed);
    EXPECT_EQ(draw(tree.root()), c.shape) << "removing " << c.removed;
    std::set<unsigned> expected(c.values);
    expected.erase(c.removed);
    expectValid(tree, expected);
  }
}

TEST_F(TreeTest, RemovingAbsentOrFromEmptyChangesNothing) {
  Tree empty(handle);
  empty.erase(4u);
  EXPECT_EQ(empty.root(), Tree::sentinel());
  Tree tree = build({1, 2, 3});
  int live = alloc->liveCount();
  tree.erase(9u);
  EXPECT_EQ(draw(tree.root()), "2b(1r,3r)");
  EXPECT_EQ(tree.size(), 3u);
  EXPECT_EQ(alloc->liveCount(), live);
  EXPECT_FALSE(ErrorStack::instance().hasError());
}

TEST_F(TreeTest, RemovingANodeWithTwoChildrenFreesOnlyItsNode) {
  Tree tree = build({4, 2, 6, 1, 3, 5, 7});
  Tree::node_type* removed = tree.findNode(2u);
  Tree::node_type* successor = tree.findNode(3u);
  // Read before the erase, because the removed node is freed by it.
  auto removedColour = removed->colour;
  tree.erase(2u);
  ASSERT_EQ(alloc->m_freed.size(), 1u);
  EXPECT_EQ(alloc->m_freed[0].block, static_cast<void*>(removed));
  // Relinking the node, instead of copying the value 3 into the node of 2, keeps pointers to 3
  // valid. Here 2 is black and 3 red before the removal, so 3 has to take over black.
  EXPECT_EQ(tree.findNode(3u), successor);  // the successor's node moved into the place
  EXPECT_EQ(successor->colour, removedColour);
  expectValid(tree, {1, 3, 4, 5, 6, 7});
}

// Every step of a random sequence is compared with std::set and the whole tree checked.
TEST_F(TreeTest, RandomOperationsMatchStdSetAndKeepInvariants) {
  // A fixed seed makes the sequence repeat, so a reported step can be reached again.
  std::mt19937 random(20261214);
  Tree tree(handle);
  std::set<unsigned> model;
  for (int step = 0; step < 6000; ++step) {
    // With 300 possible keys over 6000 steps, duplicates, hits and misses all occur often.
    unsigned key = random() % 300;
    switch (random() % 3) {
      case 0:
        EXPECT_EQ(tree.insert(key), model.insert(key).second);
        break;
      case 1:
        tree.erase(key);
        model.erase(key);
        break;
      default:
        EXPECT_EQ(tree.findNode(key) != nullptr, model.count(key) == 1);
    }
    expectValid(tree, model);
    // Stops at the first bad step; later ones would only repeat the consequences of the same
    // damage.
    if (HasFailure()) FAIL() << "at step " << step;
  }
  // One live block per element: refused duplicates and erased nodes have all been returned.
  EXPECT_EQ(alloc->liveCount(), static_cast<int>(model.size()));
}

TEST_F(TreeTest, TeardownReturnsEveryBlock) {
  {
    Tree tree(handle);
    // 7919 shares no factor with 1000, so the 500 products stay distinct modulo 1000 (1 gives 919,
    // 2 gives 838) and no insertion is refused as a duplicate.
    for (unsigned v = 0; v < 500; ++v) tree.insert(v * 7919 % 1000);
    EXPECT_EQ(alloc->liveCount(), 500);
  }
  EXPECT_EQ(alloc->liveCount(), 0);
  EXPECT_EQ(alloc->m_freed.size(), 500u);
  Tree empty(handle);
}

TEST_F(TreeTest, CopyHasSameShapeAndIsIndependent) {
  Tree source = build({5, 2, 8, 1, 3, 9, 7, 4});
  std::string before = draw(source.root());
  Tree copy(source, handle);
  // Equal drawings mean equal links and colours, which is stricter than holding the same elements.
  EXPECT_EQ(draw(copy.root()), before);
  EXPECT_EQ(copy.size(), source.size());
  expectValid(copy, {1, 2, 3, 4, 5, 7, 8, 9});
  copy.erase(5u);
  EXPECT_EQ(draw(source.root()), before);
  Tree emptyCopy(Tree(handle), handle);
  EXPECT_EQ(emptyCopy.root(), Tree::sentinel());
}

TEST_F(TreeTest, FailedCopyReleasesWhatItBuiltAndLeavesAnEmptyTree) {
  Tree source = build({5, 2, 8, 1, 3, 9, 7, 4});
  // The source has eight nodes, so limits 0 to 7 make the copy fail at each node in turn, from the
  // first to the last.
  for (int allowed = 0; allowed < 8; ++allowed) {
    clearErrorState();
    // A separate allocator for each round lets liveCount() reach 0 only if the partial copy was
    // released completely.
    auto* refusing = new InspectingAllocator;
    tarvo::allocator refusingHandle(refusing);
    refusing->m_allowed = allowed;
    {
      FlagStack::FlagStackGuard scope;
      Tree copy(source, refusingHandle);
      EXPECT_TRUE(FlagStack::instance().top());
      EXPECT_EQ(copy.size(), 0u);
      EXPECT_EQ(copy.root(), Tree::sentinel());
      EXPECT_EQ(refusing->liveCount(), 0) << "allowed " << allowed;
      // Lifts the limit, so that the insertion below tests the tree and not the allocator.
      refusing->m_allowed = -1;
      EXPECT_TRUE(copy.insert(6u)) << "a failed copy is a usable empty tree";
    }
    EXPECT_THAT(logText(), HasSubstr("EVAL_ERROR: Inspecting allocator refused"));
  }
}

TEST_F(TreeTest, CopyWhileAnErrorIsPendingAllocatesNothing) {
  Tree source = build({1, 2, 3});
  int live = alloc->liveCount();
  // The error is raised before the copy starts; the copy must then stay empty instead of building
  // nodes.
  ErrorStack::instance().signalError<CEvalError>("t", 1, "earlier");
  Tree copy(source, handle);
  EXPECT_EQ(copy.size(), 0u);
  EXPECT_EQ(copy.root(), Tree::sentinel());
  EXPECT_EQ(alloc->liveCount(), live);
}

// Under an assertion error the copy's barrier note names its fixed location.
TEST_F(TreeTest, CopyWhileAnAssertionIsPendingNotesTheFixedLocation) {
  Tree source = build({1, 2, 3});
  ErrorStack::instance().signalError<CAssertFailed>("t", 1, "earlier");
  // Clears only the text. The assertion itself stays pending, so the log afterwards holds just
  // what the copy adds.
  LogAccumulator::current().clear();
  Tree copy(source, handle);
  EXPECT_EQ(logText(), "general/containers/red_black_tree_impl:26 note: Error barrier was hit\n");
}

TEST_F(TreeTest, MoveTakesNodesAndEmptiesTheSource) {
  Tree source = build({1, 2, 3});
  Tree moved(std::move(source));
  EXPECT_EQ(source.size(), 0u);
  EXPECT_EQ(source.root(), Tree::sentinel());
  EXPECT_EQ(moved.size(), 3u);
  // The emptied source must still be able to allocate, so moving may not leave it without a
  // working allocator.
  EXPECT_TRUE(source.insert(4u));
}

TEST_F(TreeTest, InsertionFailureLeavesTreeUnchanged) {
  Tree tree = build({1, 2});
  // The node is allocated before the search, so a refusal comes before any link has changed: size
  // and shape stay, and the output pointer remains null.
  alloc->m_allowed = 0;
  FlagStack::FlagStackGuard scope;
  Tree::node_type* node = nullptr;
  EXPECT_FALSE(tree.insert(3u, node));
  EXPECT_TRUE(FlagStack::instance().top());
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(tree.size(), 2u);
  EXPECT_EQ(draw(tree.root()), "1b(-,2r)");
  EXPECT_EQ(logText(), "EVAL_ERROR: Inspecting allocator refused\n");
}

// ---- iterators --------------------------------------------------------------------------

TEST_F(TreeTest, WalkVisitsAscendingAndEndsAtNull) {
  Tree tree = build({5, 1, 3});
  std::vector<unsigned> seen;
  for (unsigned v : tree) seen.push_back(v);
  EXPECT_EQ(seen, (std::vector<unsigned>{1, 3, 5}));
  Tree::iterator it = tree.find(5u);
  ++it;
  // Stepping past the largest element gives a null node, not the sentinel, and that is what end()
  // compares equal to.
  EXPECT_EQ(it.node(), nullptr);
  EXPECT_TRUE(it == tree.end());
  Tree empty(handle);
  EXPECT_TRUE(empty.begin() == empty.end());
  EXPECT_FALSE(ErrorStack::instance().hasError());
}

TEST_F(TreeTest, IteratorStaysOnItsElementWhileOthersAreInserted) {
  Tree tree = build({10});
  Tree::iterator it = tree.find(10u);
  // The loop also tries 10 itself, which is refused as a duplicate. The other values force
  // rotations around the node, yet the iterator still points to it.
  for (unsigned v = 0; v < 100; ++v) tree.insert(v);
  EXPECT_EQ(*it, 10u);
  EXPECT_TRUE(it == tree.find(10u));
  EXPECT_FALSE(it == tree.find(11u));
}

// Two end iterators both hold a null node, so they must also remember their tree for the
// comparison to be refused. Incrementing an end iterator reports the error and leaves it at the
// end.
TEST_F(TreeTest, IteratorMisuseIsReported) {
  Tree a = build({1});
  Tree b = build({1});
  struct Case {
    const char* message;
    std::function<void()> misuse;
  } cases[] = {
      {"Cannot compare iterators of different containers", [&] { EXPECT_FALSE(a.begin() == b.begin()); }},
      {"Cannot compare iterators of different containers", [&] { EXPECT_FALSE(a.end() == b.end()); }},
      {"Iterator is nullptr", [&] { EXPECT_EQ(a.end().operator->(), nullptr); }},
      {"Iterator is nullptr", [&] { EXPECT_EQ(*a.end(), 0u); }},
      {"Cannot increment end iterator",
       [&] {
         Tree::iterator it = a.end();
         Tree::iterator result = ++it;
         EXPECT_EQ(result.node(), nullptr);
         EXPECT_TRUE(it == a.end());
       }},
  };
  for (const Case& c : cases) {
    // Starting from a clean state lets the log be compared in full, which also proves that a
    // misuse reports exactly one error.
    clearErrorState();
    {
      FlagStack::FlagStackGuard scope;
      c.misuse();
      EXPECT_TRUE(FlagStack::instance().top()) << c.message;
    }
    EXPECT_EQ(logText(), std::string("EVAL_ERROR: ") + c.message + "\n");
  }
}

TEST_F(TreeTest, DereferencingEndGivesOneFreshFailureElement) {
  // Reading through end() has to return some reference, so one shared element serves and is reset
  // on each failing access: the 42 written through the first reference is 0 again after the
  // second.
  Tree tree(handle);
  FlagStack::FlagStackGuard scope;
  unsigned& first = *tree.end();
  first = 42;  // a caller that ignores the flag
  unsigned& second = *tree.end();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(second, 0u);
}

}  // namespace
