// Where a tree keeps the nodes that it reads or copies.
#pragma once

#include <qeldiag/xml/tree.h>

#include "runtime/memory/slist.h"
#include "xml/attribute_store.h"

namespace qel::xml {

// Takes the nodes of a tree from the small-block allocator in runs, and gives them back in one
// step as the tree is freed, so that building and freeing a tree cost little more than writing its
// nodes. Each node is still a small block like any other, which a caller may take out, keep past
// the tree and delete from any thread; then it costs its own size, and its delete no lock.
class NodeStore {
 public:
  using Node = XMLDOM_READER::DOM_ELEMENT;

  NodeStore() = default;
  NodeStore(const NodeStore&) = delete;
  NodeStore& operator=(const NodeStore&) = delete;
  ~NodeStore();

  // An empty node. Throws MEM_NOTENOUGH_ERR.
  Node* Take() {
    if (spare_.empty()) Refill();
    void* const room = spare_.Pop();
    // Each node is a link away from the one before, and reading a node takes about as long as
    // fetching one: fetch the one after next, whose link the last call fetched.
    if (spare_.size() > 1) __builtin_prefetch(LinkOf(spare_.first()), 1);
    return ::new (room) Node;
  }

 private:
  void Refill();

  Chain spare_;  // Taken from the allocator and not yet handed out.
};

// All that a tree's nodes need besides the reader's text.
struct TreeStore {
  AttributeStore attributes;
  NodeStore nodes;
};

// Frees the node, its following siblings and all below them, as delete_child does. The attributes
// that `store`, which may be null, lent to them go back to it.
void FreeChain(XMLDOM_READER::DOM_ELEMENT* node, AttributeStore* store);

}  // namespace qel::xml
