// Where a tree keeps the attributes of the nodes that it reads.
#pragma once

#include <qeldiag/xml/array.h>
#include <qeldiag/xml/reader.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace qel::xml {

// Lends the attribute arrays of a tree's nodes room in blocks of its own. A tree of a large
// document has as many attribute arrays as nodes, and a heap block for each made freeing the tree
// cost as much as reading it.
//
// A lent array may leave its tree with its node, or on its own by a move, and go to any thread. So
// a block counts the arrays lent from it that let go of it elsewhere, and lasts until the store and
// every array lent from it are gone. Blocks are small, so that what leaves a tree keeps little more
// than itself alive.
class AttributeStore {
 public:
  using Token = XML_READER::TOKEN;

  AttributeStore() = default;
  AttributeStore(const AttributeStore&) = delete;
  AttributeStore& operator=(const AttributeStore&) = delete;
  // Gives up the blocks whose arrays all went with the tree; the others wait for their last array.
  ~AttributeStore();

  // Makes `attributes`, which has no block, a lent array with a copy of `tokens`, which are some.
  // Throws MEM_NOTENOUGH_ERR.
  void Lend(iarray_base& attributes, const iarray_r<Token>& tokens) {
    const int count = tokens.size();
    if (static_cast<size_t>(count) > left_) AddBlock(count);
    Token* const room = std::exchange(free_, free_ + count);
    left_ -= count;
    ++blocks_[blocks_.size() - 1].lent;
    std::memcpy(static_cast<void*>(room), tokens.begin(), count * sizeof(Token));
    attributes.block_ = room;
    attributes.count_ = count;
    attributes.capacity_ =
        -1 - static_cast<int>(room - blocks_[blocks_.size() - 1].block->tokens());
  }

  // For the walk that frees the tree: the node's array lets go of its block, and is left empty.
  // The walk meets the arrays in about the order in which they were lent, and learns where each
  // lies without a look at its block.
  void Reclaim(iarray_base& attributes) {
    if (!attributes.is_lent()) return;
    Block* const block = BlockOf(attributes);
    if (hint_ < blocks_.size() && blocks_[hint_].block == block) {
      ++blocks_[hint_].reclaimed;
    } else {
      ReclaimElsewhere(attributes, block);
    }
    attributes.block_ = nullptr;
    attributes.count_ = attributes.capacity_ = 0;
  }

  // For a lent array that lets go of its block on its own.
  static void GiveBack(const iarray_base& attributes);

 private:
  struct Block {
    // About 2 KiB: a node that is kept past its tree keeps no more than this of its attributes,
    // while the tree still takes one heap block for several dozen nodes.
    static constexpr size_t kTokens = 62;

    Token* tokens() { return reinterpret_cast<Token*>(this + 1); }

    // A bias less the arrays that let go of the block elsewhere, until the store goes.
    std::atomic<size_t> users;
    size_t padding;  // Keeps the tokens that follow aligned.
  };

  // What the store's own thread counts of a block.
  struct Lent {
    Block* block;
    size_t lent;
    size_t reclaimed;  // By the walk that freed the tree.
  };

  // A lent array's capacity is below 0 and tells where its tokens lie in their block.
  static Block* BlockOf(const iarray_base& attributes) {
    const auto* const tokens =
        static_cast<const Token*>(attributes.block_) + (attributes.capacity_ + 1);
    return reinterpret_cast<Block*>(const_cast<Token*>(tokens)) - 1;
  }

  void AddBlock(size_t count);
  void ReclaimElsewhere(const iarray_base& attributes, Block* block);
  // One of this store's blocks, or null.
  Lent* Find(const Block* block);

  iarray_r<Lent> blocks_;       // In the order they were added.
  int hint_ = 0;                // Where the walk found the last array.
  iarray_r<Lent*> by_address_;  // Made when the walk first looks further.
  Token* free_ = nullptr;
  size_t left_ = 0;
};

}  // namespace qel::xml
