// Where a tree keeps the nodes that it reads or copies.
#pragma once

#include <qeldiag/xml/array.h>
#include <qeldiag/xml/tree.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

#include "runtime/memory/slist.h"

namespace qel::xml {

// Takes the nodes of a tree from the small-block allocator, and gives them back as the tree is
// freed, so that building and freeing a tree cost little more than writing its nodes. Each node is
// still a small block like any other, which a caller may take out, keep past the tree and delete
// from any thread; then it costs its own size, and its delete no lock.
//
// Where it can, the store takes whole chunks of the allocator and hands out their blocks in order,
// each node followed by blocks for its attributes, which the node's array is lent. A chunk whose
// every block comes back as the tree is freed goes back whole, for the next tree to use in order
// again; the blocks of other chunks go back as one run, which the next tree takes whole too, and
// follows link by link. A lent array that leaves the tree frees its own blocks, so what leaves a
// tree costs its own size.
class NodeStore {
 public:
  using Node = XMLDOM_READER::DOM_ELEMENT;
  using Token = XML_READER::TOKEN;

  NodeStore() = default;
  NodeStore(const NodeStore&) = delete;
  NodeStore& operator=(const NodeStore&) = delete;
  ~NodeStore() { Settle(); }

  // An empty node. Throws MEM_NOTENOUGH_ERR.
  Node* Take() {
    if (nodes_.next == nodes_.end) return TakeLinked();
    return ::new (nodes_.next++) Node;
  }

  // Makes `attributes`, which has no block, a copy of `tokens`, which are some. Where the store
  // hands out a chunk in order, the copy is lent the blocks that follow the node; else it gets a
  // heap block of its own. Throws MEM_NOTENOUGH_ERR.
  void Lend(iarray_base& attributes, const iarray_r<Token>& tokens) {
    const size_t count = tokens.size();
    const size_t blocks = BlocksFor(count);
    Token* room = static_cast<size_t>(tokens_.end - tokens_.next) >= blocks && blocks != 0
                      ? reinterpret_cast<Token*>(std::exchange(tokens_.next, tokens_.next + blocks))
                      : LendingRoom(blocks);
    if (room == nullptr) {
      static_cast<iarray_r<Token>&>(attributes) = tokens;
      return;
    }
    std::memcpy(static_cast<void*>(room), tokens.begin(), count * sizeof(Token));
    attributes.block_ = room;
    attributes.count_ = static_cast<int>(count);
    attributes.capacity_ = -1 - static_cast<int>(count);
  }

  // Frees the node, its following siblings and all below them, as delete_child does, and gives
  // back what the store holds.
  void Free(Node* node);

  // For a lent array that lets go of its blocks on its own.
  static void GiveBack(const iarray_base& attributes);

 private:
  // A chunk of the allocator that the store hands out in order. The walk that frees the tree only
  // notes which of its blocks came back, so that a chunk that goes back whole is not written to.
  struct Chunk {
    static constexpr size_t kMostBlocks = 1024;

    bool Holds(const Node* block) const {
      return std::less_equal<const Node*>()(first, block) &&
             std::less<const Node*>()(block, first + handed_out);
    }
    void Freed(const Node* block) {
      const size_t i = block - first;
      ++freed;
      freed_bits[i / 64] |= uint64_t{1} << (i % 64);
    }
    void Freed(const Node* block, size_t blocks) {
      freed += blocks;
      const size_t at = block - first;
      if (at % 64 + blocks < 64) {
        // A node's attributes mostly take a few blocks, which one word marks.
        freed_bits[at / 64] |= ((uint64_t{1} << blocks) - 1) << (at % 64);
        return;
      }
      for (size_t i = at, end = i + blocks; i < end;) {
        const size_t bit = i % 64;
        const size_t bits = std::min<size_t>(end - i, 64 - bit);
        freed_bits[i / 64] |= (bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1) << bit;
        i += bits;
      }
    }

    Node* first;
    size_t count;
    size_t handed_out;
    size_t freed;
    uint64_t freed_bits[kMostBlocks / 64];
  };

  // The attributes of a node take whole blocks after it.
  static size_t BlocksFor(size_t tokens) {
    return (tokens * sizeof(Token) + sizeof(Node) - 1) / sizeof(Node);
  }
  static size_t LentCount(const iarray_base& attributes) { return -1 - attributes.capacity_; }

  // A small tree takes its nodes one by one, as any caller of the allocator does, and gives their
  // attributes blocks of their own: a program that keeps many small trees should not hold a chunk
  // or two for each. Only a tree that grows past about half a chunk of nodes takes whole chunks or
  // runs, so that what they hold unused is at most about what the tree holds.
  static constexpr int kNodesAlone = 512;

  Node* TakeLinked();
  // `blocks` in a row from the next whole chunk, or null.
  Token* LendingRoom(size_t blocks);
  // For the walk: the node's lent blocks come back with it, and the array is left empty.
  void Reclaim(iarray_base& attributes) {
    if (!attributes.is_lent()) return;
    Node* const first = static_cast<Node*>(attributes.block_);
    if (Chunk* const chunk = ChunkOf(first, token_hint_)) {
      chunk->Freed(first, BlocksFor(LentCount(attributes)));
    } else {
      GiveBack(attributes);
    }
    attributes.block_ = nullptr;
    attributes.count_ = attributes.capacity_ = 0;
  }
  // Where the store hands out nodes, or attributes, in order.
  struct Cursor {
    Node* next = nullptr;
    Node* end = nullptr;
    int chunk = -1;
  };

  void OpenChunk(Cursor& cursor, void* first, size_t count);
  void NoteHandedOut(Cursor& cursor);
  // Whole chunks back where all their nodes came back, the others' free nodes as runs.
  void Settle();
  // The chunk that handed out the node, or null.
  // `hint` is tried first, and becomes the chunk found.
  Chunk* ChunkOf(const Node* node, int& hint) {
    if (hint < chunks_.size() && chunks_[hint].Holds(node)) return &chunks_[hint];
    return SearchChunkOf(node, hint);
  }
  // Once the walk has begun, by the order of `by_address_`.
  Chunk* SearchChunkOf(const Node* node, int& hint);

  iarray_r<Chunk> chunks_;
  // The chunks by where they lie, sorted as the walk begins: nodes that no chunk handed out, as
  // the first ones of a tree are, and the chunks that nodes and attributes take in turn, are found
  // in a few steps.
  iarray_r<int> by_address_;
  int node_hint_ = 0;   // Where the walk found the last node,
  int token_hint_ = 0;  // and the last attributes.
  // Nodes and attributes take chunks of their own, so that the walk that frees the tree runs
  // through nodes alone.
  Cursor nodes_;
  Cursor tokens_;
  int taken_alone_ = 0;
  bool took_run_ = false;  // Then it takes no new memory for attributes.
  Chain spare_;            // Of a run, not yet handed out.
  Chain loose_;            // Freed nodes that no chunk of the store handed out.
};

// All that a tree's nodes need besides the reader's text.
struct TreeStore {
  NodeStore nodes;
};

// As delete_child does.
void FreeChain(XMLDOM_READER::DOM_ELEMENT* node);

}  // namespace qel::xml
