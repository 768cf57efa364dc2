#include "xml/attribute_store.h"

#include <qeldiag/runtime/result_codes.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <utility>

#include "platform/heap.h"

namespace qel::xml {

namespace {

// Until its store is gone, a block's count of users starts this high, so that arrays which let go
// elsewhere cannot bring it to 0; the store then takes away what its own tree did not account for.
constexpr size_t kBias = size_t{1} << 62;

void Settle(std::atomic<size_t>& users, size_t count, void* block) {
  if (users.fetch_sub(count, std::memory_order_acq_rel) == count) std::free(block);
}

}  // namespace

AttributeStore::~AttributeStore() {
  for (const Lent& lent : blocks_) {
    Settle(lent.block->users, kBias - (lent.lent - lent.reclaimed), lent.block);
  }
}

void AttributeStore::AddBlock(size_t count) {
  static_assert(sizeof(Block) % alignof(Token) == 0);
  const size_t size = std::max(count, Block::kTokens);
  Lent& lent = blocks_.add();  // Room first, so that a new block is never lost.
  void* const room = platform::Allocate(sizeof(Block) + size * sizeof(Token));
  if (room == nullptr) {
    blocks_.pop();
    throw MEM_NOTENOUGH_ERR;
  }
  lent = {new (room) Block{{kBias}, 0}, 0, 0};
  free_ = lent.block->tokens();
  left_ = size;
}

void AttributeStore::ReclaimElsewhere(const iarray_base& attributes, Block* block) {
  // Mostly the walk has gone on to the next block. A parent, which it frees after its children,
  // lies a few blocks back, or further after many descendants; and the array may have been moved,
  // or lent by another store.
  if (hint_ + 1 < blocks_.size() && blocks_[hint_ + 1].block == block) {
    ++blocks_[++hint_].reclaimed;
    return;
  }
  constexpr int kLookBack = 4;
  for (int back = hint_ - 1; back >= 0 && back >= hint_ - kLookBack; --back) {
    if (blocks_[back].block == block) {
      ++blocks_[back].reclaimed;
      return;
    }
  }
  if (Lent* const lent = Find(block)) {
    ++lent->reclaimed;
    return;
  }
  GiveBack(attributes);
}

AttributeStore::Lent* AttributeStore::Find(const Block* block) {
  const auto by_address = [](const Lent* left, const Lent* right) {
    return std::less<const Block*>()(left->block, right->block);
  };
  if (by_address_.size() != blocks_.size()) {
    try {
      by_address_.clear();
      for (Lent& lent : blocks_) by_address_.add() = &lent;
      std::sort(by_address_.begin(), by_address_.end(), by_address);
    } catch (QELERR) {
      // Without memory, the search goes through all.
      by_address_.clear();
      Lent* const found = std::find_if(blocks_.begin(), blocks_.end(),
                                       [block](const Lent& lent) { return lent.block == block; });
      return found != blocks_.end() ? found : nullptr;
    }
  }
  const Lent sought{const_cast<Block*>(block), 0, 0};
  Lent* const* const found =
      std::lower_bound(by_address_.begin(), by_address_.end(), &sought, by_address);
  return found != by_address_.end() && (*found)->block == block ? *found : nullptr;
}

void AttributeStore::GiveBack(const iarray_base& attributes) {
  Block* const block = BlockOf(attributes);
  Settle(block->users, 1, block);
}

}  // namespace qel::xml
