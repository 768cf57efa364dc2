#include "xml/node_store.h"

#include <qeldiag/runtime/result_codes.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "platform/heap.h"

namespace qel::xml {

using Node = NodeStore::Node;

struct NodeStore::Block {
  // Small enough for the heap to keep it for the next document, as the attributes' blocks are.
  static constexpr size_t kNodes = 1000;

  Node* nodes() { return reinterpret_cast<Node*>(this + 1); }
  bool Holds(const void* node) {
    return std::less_equal<const void*>()(nodes(), node) && std::less<const void*>()(node, end);
  }

  Node* end;
  size_t live;  // Handed out and not yet freed, and one for the store; under the registry's lock.
  size_t reached;  // Freed by the store's own walk, which alone uses it.
  size_t padding;  // Keeps the nodes that follow aligned.
};

namespace {

using Block = NodeStore::Block;

// Every block that a node may still lie in, by the address where it starts.
struct Registry {
  std::mutex lock;
  std::map<std::uintptr_t, Block*> blocks;
  // Lets a node of the small-block allocator pass without the lock while there is no block.
  std::atomic<size_t> count{0};
};

// Never destroyed: nodes may be deleted at any time before the process ends.
Registry& TheRegistry() {
  static Registry& registry = *new Registry;
  return registry;
}

std::uintptr_t AddressOf(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

// Under the registry's lock.
void Unregister(Registry& registry, Block* block) {
  registry.blocks.erase(AddressOf(block));
  registry.count.fetch_sub(1, std::memory_order_release);
  std::free(block);
}

}  // namespace

NodeStore::~NodeStore() {
  Registry& registry = TheRegistry();
  // The nodes of the block that were never handed out count as freed.
  if (last_ != nullptr) last_->reached += end_ - free_;
  const std::lock_guard hold(registry.lock);
  for (Block* block : blocks_) {
    block->live -= block->reached + 1;
    if (block->live == 0) Unregister(registry, block);
  }
}

void NodeStore::AddBlock() {
  static_assert(sizeof(Block) % alignof(Node) == 0);
  blocks_.add() = nullptr;  // Room first, so that a new block is never lost.
  void* const room = platform::Allocate(sizeof(Block) + Block::kNodes * sizeof(Node));
  if (room == nullptr) {
    blocks_.pop();
    throw MEM_NOTENOUGH_ERR;
  }
  auto* const block = new (room) Block{};
  block->end = block->nodes() + Block::kNodes;
  block->live = 1 + Block::kNodes;
  Registry& registry = TheRegistry();
  try {
    const std::lock_guard hold(registry.lock);
    registry.blocks.emplace(AddressOf(block), block);
    registry.count.fetch_add(1, std::memory_order_release);
  } catch (const std::bad_alloc&) {
    blocks_.pop();
    std::free(block);
    throw MEM_NOTENOUGH_ERR;
  }
  // The nodes of the block that the store has not handed out yet count as freed by its walk.
  if (last_ != nullptr) last_->reached += end_ - free_;
  blocks_[blocks_.size() - 1] = last_ = block;
  free_ = block->nodes();
  end_ = block->end;
}

Block* NodeStore::Owner(const Node* node, Block*& hint) const {
  if (hint != nullptr && hint->Holds(node)) return hint;
  Block* const* const found = std::upper_bound(blocks_.begin(), blocks_.end(), node,
                                               [](const Node* sought, const Block* block) {
                                                 return std::less<const void*>()(sought, block);
                                               });
  if (found == blocks_.begin() || !found[-1]->Holds(node)) return nullptr;
  return hint = found[-1];
}

void NodeStore::FreeChain(Node* node) {
  std::sort(blocks_.begin(), blocks_.end(), std::less<const Block*>());
  Block* hint = nullptr;
  while (node != nullptr) {
    if (Node* const first = node->child) {
      // The first child steps in front of its parent, so the chain itself remembers the way back.
      node->child = std::exchange(first->next, node);
      node = first;
    } else if (Block* const block = Owner(node, hint)) {
      Node* const next = node->next;
      node->~Node();
      ++block->reached;
      node = next;
    } else {
      delete std::exchange(node, node->next);
    }
  }
}

bool NodeStore::Release(void* node) {
  Registry& registry = TheRegistry();
  if (registry.count.load(std::memory_order_acquire) == 0) return false;
  const std::lock_guard hold(registry.lock);
  auto found = registry.blocks.upper_bound(AddressOf(node));
  if (found == registry.blocks.begin()) return false;
  Block* const block = (--found)->second;
  if (!block->Holds(node)) return false;
  if (--block->live == 0) Unregister(registry, block);
  return true;
}

}  // namespace qel::xml
