// Where a tree keeps the nodes that it reads or copies.
#pragma once

#include <qeldiag/xml/array.h>
#include <qeldiag/xml/tree.h>

#include "xml/attribute_store.h"

namespace qel::xml {

// Hands out nodes from large blocks, in the order in which the tree is built, so that building
// and freeing a tree run through memory rather than jump around the small-block allocator.
//
// A caller may still detach, keep and delete any node on its own. So each block counts the nodes
// it has handed out that are not yet freed, and lasts until the last of them goes, even past the
// store; Node::operator delete finds a node's block through a registry of all blocks.
class NodeStore {
 public:
  using Node = XMLDOM_READER::DOM_ELEMENT;

  NodeStore() = default;
  NodeStore(const NodeStore&) = delete;
  NodeStore& operator=(const NodeStore&) = delete;
  // Gives up the blocks whose every node was freed; the others wait for their last node.
  ~NodeStore();

  // An empty node. Throws MEM_NOTENOUGH_ERR.
  Node* Take() {
    if (free_ == end_) AddBlock();
    return ::new (free_++) Node;
  }

  // Frees the node, its following siblings and all below them, as delete_child does.
  void FreeChain(Node* node);

  // For Node::operator delete: whether the node lay in a block of a store, which it then frees.
  static bool Release(void* node);

  struct Block;

 private:
  void AddBlock();
  // The block that holds the node, or null; `hint` is tried first and becomes the block found.
  Block* Owner(const Node* node, Block*& hint) const;

  iarray_r<Block*> blocks_;
  Block* last_ = nullptr;  // Where nodes are taken from.
  Node* free_ = nullptr;
  Node* end_ = nullptr;
};

// All that a tree's nodes need besides the reader's text.
struct TreeStore {
  AttributeStore attributes;
  NodeStore nodes;
};

}  // namespace qel::xml
