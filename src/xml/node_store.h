// Where a tree keeps the nodes that it reads or copies.
#pragma once

#include <qeldiag/xml/array.h>
#include <qeldiag/xml/tree.h>

#include <functional>

#include "runtime/memory/slist.h"
#include "xml/attribute_store.h"

namespace qel::xml {

// Takes the nodes of a tree from the small-block allocator, and gives them back as the tree is
// freed, so that building and freeing a tree cost little more than writing its nodes. Each node is
// still a small block like any other, which a caller may take out, keep past the tree and delete
// from any thread; then it costs its own size, and its delete no lock.
//
// Where it can, the store takes whole chunks of the allocator and hands out their blocks in order.
// A chunk whose every node comes back as the tree is freed goes back whole, for the next tree to
// use in order again; the nodes of other chunks go back as one run, which the next tree takes
// whole too, and follows link by link.
class NodeStore {
 public:
  using Node = XMLDOM_READER::DOM_ELEMENT;

  NodeStore() = default;
  NodeStore(const NodeStore&) = delete;
  NodeStore& operator=(const NodeStore&) = delete;
  ~NodeStore() { Settle(); }

  // An empty node. Throws MEM_NOTENOUGH_ERR.
  Node* Take() {
    if (next_ == end_) return TakeLinked();
    return ::new (next_++) Node;
  }

  // Frees the node, its following siblings and all below them, as delete_child does, and gives
  // back what the store holds. The attributes that `attributes` lent to them go back to it.
  void Free(Node* node, AttributeStore& attributes);

 private:
  // A chunk of the allocator that the store hands out in order.
  struct Chunk {
    Node* first;
    size_t count;
    size_t handed_out;
    size_t freed;  // By the tree's walk, into the chain that follows.
    void* chain_first;
    void* chain_last;

    bool Holds(const Node* node) const {
      return std::less_equal<const Node*>()(first, node) &&
             std::less<const Node*>()(node, first + handed_out);
    }
  };

  Node* TakeLinked();
  void NoteHandedOut();
  // Whole chunks back where all their nodes came back, the others' free nodes as runs.
  void Settle();
  // The chunk that handed out the node, or null.
  Chunk* ChunkOf(const Node* node) {
    if (hint_ < chunks_.size() && chunks_[hint_].Holds(node)) return &chunks_[hint_];
    return SearchChunkOf(node);
  }
  Chunk* SearchChunkOf(const Node* node);

  iarray_r<Chunk> chunks_;
  int hint_ = 0;  // Where the walk found the last node.
  Node* next_ = nullptr;
  Node* end_ = nullptr;
  Chain spare_;  // Of a run, not yet handed out.
  Chain loose_;  // Freed nodes that came from elsewhere.
};

// All that a tree's nodes need besides the reader's text.
struct TreeStore {
  AttributeStore attributes;
  NodeStore nodes;
};

// As delete_child does.
void FreeChain(XMLDOM_READER::DOM_ELEMENT* node);

}  // namespace qel::xml
