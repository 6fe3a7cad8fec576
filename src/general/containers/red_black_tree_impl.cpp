/*
 * Keeps a red-black tree balanced when a node is linked or unlinked, working on bare links so that
 * one copy serves every element type. The rules restored are a black root, no red node with a red
 * child, and the same number of black nodes on every path down. Insertion recolours upwards and
 * ends with at most two rotations; removal splices the node out, then repairs the missing black if
 * a black node left its place. The report functions at the end only signal an error, and the
 * iterators supply the failure value.
 */
#include "general/containers/red_black_tree_impl.h"

namespace tarvo::__rb_tree {

namespace {

// The sentinel counts as black and is never written: only real nodes are recoloured.
inline bool isRed(const NodeLinks* n) { return n->colour == RED; }

// x's right child y is a real node; y takes x's place and x becomes y's left child.
void rotateLeft(NodeLinks* x, NodeLinks*& root, NodeLinks* sentinel) {
  NodeLinks* y = x->right;
  // y's left subtree lies between x and y in order, so it can hang right of x without disturbing
  // the order.
  x->right = y->left;
  if (y->left != sentinel) y->left->parent = x;
  y->parent = x->parent;
  if (x->parent == nullptr)
    root = y;
  else if (x == x->parent->left)
    x->parent->left = y;
  else
    x->parent->right = y;
  y->left = x;
  x->parent = y;
}

void rotateRight(NodeLinks* x, NodeLinks*& root, NodeLinks* sentinel) {
  NodeLinks* y = x->left;
  x->left = y->right;
  if (y->right != sentinel) y->right->parent = x;
  y->parent = x->parent;
  if (x->parent == nullptr)
    root = y;
  else if (x == x->parent->right)
    x->parent->right = y;
  else
    x->parent->left = y;
  y->right = x;
  x->parent = y;
}

// Puts v where u was under u's parent. v may be the sentinel, whose parent stays untouched.
void transplant(NodeLinks* u, NodeLinks* v, NodeLinks*& root, NodeLinks* sentinel) {
  if (u->parent == nullptr)
    root = v;
  else if (u == u->parent->left)
    u->parent->left = v;
  else
    u->parent->right = v;
  if (v != sentinel) v->parent = u->parent;
}

// x carries an extra black; parent is x's parent (x may be the sentinel, whose own parent
// link means nothing).
void rebalanceAfterErase(NodeLinks* x, NodeLinks* parent, NodeLinks*& root, NodeLinks* sentinel) {
  // A red x ends the loop because painting it black absorbs the extra black; at the root the extra
  // black can simply be dropped.
  while (x != root && !isRed(x)) {
    if (x == parent->left) {
      // The sibling is a real node: x's side is one black short, so the other side must hold at
      // least one black node. Its colour can therefore be written without touching the sentinel.
      NodeLinks* s = parent->right;
      // Rotating a red sibling up gives x a black sibling under a red parent, which the cases
      // below can handle.
      if (isRed(s)) {
        s->colour = BLACK;
        parent->colour = RED;
        rotateLeft(parent, root, sentinel);
        s = parent->right;
      }
      // Taking one black from the sibling's side evens out the two sides, and the shortage moves
      // up to parent.
      if (!isRed(s->left) && !isRed(s->right)) {
        s->colour = RED;
        x = parent;
        parent = x->parent;
        continue;
      }
      // Only the near child is red here. Rotating it up puts a red node on the far side, which the
      // final rotation needs.
      if (!isRed(s->right)) {
        s->left->colour = BLACK;
        s->colour = RED;
        rotateRight(s, root, sentinel);
        s = parent->right;
      }
      s->colour = parent->colour;
      parent->colour = BLACK;
      s->right->colour = BLACK;
      rotateLeft(parent, root, sentinel);
      // The shortage is repaired, so x is set to the root and the last line only paints a node
      // that is black anyway.
      x = root;
      break;
    } else {
      NodeLinks* s = parent->left;
      if (isRed(s)) {
        s->colour = BLACK;
        parent->colour = RED;
        rotateRight(parent, root, sentinel);
        s = parent->left;
      }
      if (!isRed(s->left) && !isRed(s->right)) {
        s->colour = RED;
        x = parent;
        parent = x->parent;
        continue;
      }
      if (!isRed(s->left)) {
        s->right->colour = BLACK;
        s->colour = RED;
        rotateLeft(s, root, sentinel);
        s = parent->left;
      }
      s->colour = parent->colour;
      parent->colour = BLACK;
      s->left->colour = BLACK;
      rotateRight(parent, root, sentinel);
      x = root;
      break;
    }
  }
  if (x != sentinel) x->colour = BLACK;
}

}  // namespace

void rebalanceAfterInsert(NodeLinks* k, NodeLinks*& root, NodeLinks* sentinel) {
  // A red parent cannot be the root, which is black, so g below is a real node.
  while (isRed(k->parent)) {
    NodeLinks* p = k->parent;
    NodeLinks* g = p->parent;
    if (p == g->right) {
      NodeLinks* u = g->left;
      if (isRed(u)) {
        u->colour = BLACK;
        p->colour = BLACK;
        g->colour = RED;
        k = g;
      } else {
        // An inner k is first rotated to the outside, with k and its parent swapping roles, so
        // that one rotation at the grandparent finishes the job.
        if (k == p->left) {
          k = p;
          rotateRight(k, root, sentinel);
        }
        k->parent->colour = BLACK;
        k->parent->parent->colour = RED;
        rotateLeft(k->parent->parent, root, sentinel);
      }
    } else {
      NodeLinks* u = g->right;
      if (isRed(u)) {
        u->colour = BLACK;
        p->colour = BLACK;
        g->colour = RED;
        k = g;
      } else {
        if (k == p->right) {
          k = p;
          rotateLeft(k, root, sentinel);
        }
        k->parent->colour = BLACK;
        k->parent->parent->colour = RED;
        rotateRight(k->parent->parent, root, sentinel);
      }
    }
    // The recolouring step can move k up to the root, whose null parent must not be read by the
    // loop test.
    if (k == root) break;
  }
  root->colour = BLACK;
}

void unlinkAndRebalance(NodeLinks* z, NodeLinks*& root, NodeLinks* sentinel) {
  NodeLinks* x;
  NodeLinks* xParent;
  // What matters is the colour that disappears from its place: z's own, or the successor's when
  // that node moves into z's position.
  NODE_COLOR removedColour = z->colour;
  if (z->left == sentinel) {
    x = z->right;
    xParent = z->parent;
    transplant(z, x, root, sentinel);
  } else if (z->right == sentinel) {
    x = z->left;
    xParent = z->parent;
    transplant(z, x, root, sentinel);
  } else {
    // Two children: the successor's node takes z's place and colour.
    NodeLinks* y = z->right;
    while (y->left != sentinel) y = y->left;
    removedColour = y->colour;
    x = y->right;
    // When y is z's direct right child it keeps its right subtree, so x stays below y and not
    // below z.
    if (y->parent == z) {
      xParent = y;
    } else {
      xParent = y->parent;
      transplant(y, x, root, sentinel);
      y->right = z->right;
      y->right->parent = y;
    }
    transplant(z, y, root, sentinel);
    y->left = z->left;
    y->left->parent = y;
    // With z's colour on y, black counts change only where y used to be, which is where the repair
    // starts.
    y->colour = z->colour;
  }
  // Losing a red node changes no black count and needs no repair.
  if (removedColour == BLACK) rebalanceAfterErase(x, xParent, root, sentinel);
}

void reportDifferentContainers() {
  FlagStack::FlagStackGuard scope;
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 193, "Cannot compare iterators of different containers");
}

void reportNullIterator() {
  FlagStack::FlagStackGuard scope;
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 198, "Iterator is nullptr");
}

void reportIncrementEnd() {
  FlagStack::FlagStackGuard scope;
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 203, "Cannot increment end iterator");
}

}  // namespace tarvo::__rb_tree
