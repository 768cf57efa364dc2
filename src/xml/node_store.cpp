#include "xml/node_store.h"

#include <qeldiag/runtime/result_codes.h>

#include <utility>

#include "runtime/memory/size_classes.h"
#include "runtime/memory/small_blocks.h"

namespace qel::xml {

namespace {

using Node = NodeStore::Node;

constexpr size_t kClass = small_blocks::ClassOf(sizeof(Node));
static_assert(kClass < small_blocks::kClassCount &&
              small_blocks::BlockSize(kClass) == sizeof(Node));

// Walks the chain without recursion and hands each node to `release` once nothing below it is
// left, with its attributes still in it.
void Walk(Node* node, auto release) {
  while (node != nullptr) {
    if (Node* const child = node->child) {
      // The first child steps in front of its parent, so the chain itself remembers the way back.
      node->child = std::exchange(child->next, node);
      node = child;
      continue;
    }
    release(std::exchange(node, node->next));
  }
}

}  // namespace

Node* NodeStore::TakeLinked() {
  if (spare_.empty()) {
    // Whole chunks that came back, then runs, and only then new memory.
    small_blocks::WholeChunk chunk = small_blocks::TakeWholeChunk(kClass, false);
    if (chunk.first == nullptr) spare_ = small_blocks::TakeRun(sizeof(Node));
    if (spare_.empty() && chunk.first == nullptr) {
      chunk = small_blocks::TakeWholeChunk(kClass, true);
    }
    if (chunk.first != nullptr) {
      try {
        // Handed out whole, but for the last chunk, which NoteHandedOut looks at.
        chunks_.add() = {
            static_cast<Node*>(chunk.first), chunk.count, chunk.count, 0, nullptr, nullptr};
      } catch (QELERR) {
        small_blocks::PutWholeChunk(kClass, chunk.first);
        throw;
      }
      next_ = static_cast<Node*>(chunk.first);
      end_ = next_ + chunk.count;
      return Take();
    }
    if (spare_.empty()) throw MEM_NOTENOUGH_ERR;
  }
  void* const room = spare_.Pop();
  // Each node is a link away from the one before, and reading a node takes about as long as
  // fetching one: fetch the one after next, whose link the last call fetched.
  if (spare_.size() > 1) __builtin_prefetch(LinkOf(spare_.first()), 1);
  return ::new (room) Node;
}

NodeStore::Chunk* NodeStore::SearchChunkOf(const Node* node) {
  // Mostly the walk goes on to the next chunk. A parent, which it frees after its children, may
  // lie in the one before; other nodes came from elsewhere or were moved.
  for (const int near : {hint_ + 1, hint_ - 1}) {
    if (near >= 0 && near < chunks_.size() && chunks_[near].Holds(node)) {
      return &chunks_[hint_ = near];
    }
  }
  for (int i = 0; i < chunks_.size(); ++i) {
    if (chunks_[i].Holds(node)) return &chunks_[hint_ = i];
  }
  return nullptr;
}

void NodeStore::Free(Node* node, AttributeStore& attributes) {
  NoteHandedOut();
  hint_ = 0;
  Walk(node, [&](Node* freed) {
    attributes.Reclaim(freed->item.attributes);
    freed->~Node();
    if (Chunk* const chunk = ChunkOf(freed)) {
      LinkOf(freed) = chunk->chain_first;
      if (chunk->freed++ == 0) chunk->chain_last = freed;
      chunk->chain_first = freed;
    } else {
      loose_.Push(freed);
    }
  });
  Settle();
}

void NodeStore::NoteHandedOut() {
  if (!chunks_.empty()) {
    Chunk& open = chunks_[chunks_.size() - 1];
    open.handed_out = next_ - open.first;
  }
}

void NodeStore::Settle() {
  NoteHandedOut();
  for (const Chunk& chunk : chunks_) {
    if (chunk.freed == chunk.handed_out) {
      small_blocks::PutWholeChunk(kClass, chunk.first);
      continue;
    }
    // Some nodes are kept, or were deleted on their own: the others, and those never handed out,
    // go back as a run.
    Chain blocks(chunk.chain_first, chunk.freed, chunk.chain_last);
    for (Node* unused = chunk.first + chunk.handed_out; unused != chunk.first + chunk.count;) {
      blocks.Push(unused++);
    }
    small_blocks::ReturnRun(sizeof(Node), blocks);
  }
  chunks_.clear();
  next_ = end_ = nullptr;
  small_blocks::ReturnRun(sizeof(Node), spare_);
  small_blocks::ReturnRun(sizeof(Node), loose_);
}

void FreeChain(Node* node) {
  Chain freed;
  Walk(node, [&freed](Node* node_freed) {
    node_freed->~Node();
    freed.Push(node_freed);
  });
  small_blocks::ReturnRun(sizeof(Node), freed);
}

}  // namespace qel::xml
