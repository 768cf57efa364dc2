#include "xml/node_store.h"

#include <qeldiag/runtime/result_codes.h>
#include <qeldiag/runtime/small_blocks.h>

#include <algorithm>
#include <utility>

#include "runtime/memory/bulk.h"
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
  if (taken_alone_ < kNodesAlone) {
    void* const room = D_alloc_small(sizeof(Node));
    if (room == nullptr) throw MEM_NOTENOUGH_ERR;
    ++taken_alone_;
    return ::new (room) Node;
  }
  if (spare_.empty()) {
    // Whole chunks that came back, then runs, and only then new memory.
    small_blocks::WholeChunk chunk = small_blocks::TakeWholeChunk(kClass, false);
    if (chunk.first == nullptr) spare_ = small_blocks::TakeRun(sizeof(Node));
    took_run_ = took_run_ || !spare_.empty();
    if (spare_.empty() && chunk.first == nullptr) {
      chunk = small_blocks::TakeWholeChunk(kClass, true);
    }
    if (chunk.first != nullptr) {
      OpenChunk(nodes_, chunk.first, chunk.count);
      return Take();
    }
    if (spare_.empty()) throw MEM_NOTENOUGH_ERR;
    // Nodes of a run lie anywhere, and their attributes get blocks of their own.
    NoteHandedOut(nodes_);
    nodes_ = {};
  }
  void* const room = spare_.Pop();
  // Each node is a link away from the one before, and reading a node takes about as long as
  // fetching one: fetch the one after next, whose link the last call fetched.
  if (spare_.size() > 1) __builtin_prefetch(LinkOf(spare_.first()), 1);
  return ::new (room) Node;
}

void NodeStore::OpenChunk(Cursor& cursor, void* first, size_t count) {
  NoteHandedOut(cursor);
  try {
    // Room first, so that the chunk is never lost.
    by_address_.add() = chunks_.size();
    // Handed out whole once the cursor leaves it.
    chunks_.add() = {static_cast<Node*>(first), count, count, 0, {}};
  } catch (QELERR) {
    if (by_address_.size() > chunks_.size()) by_address_.pop();
    small_blocks::PutWholeChunk(kClass, first);
    throw;
  }
  cursor.next = static_cast<Node*>(first);
  cursor.end = cursor.next + std::min(count, Chunk::kMostBlocks);
  cursor.chunk = chunks_.size() - 1;
}

NodeStore::Token* NodeStore::LendingRoom(size_t blocks) {
  // Nodes of a run lie anywhere, and where the store takes runs, it takes no new memory.
  if (nodes_.next == nullptr || blocks == 0) return nullptr;
  const small_blocks::WholeChunk chunk = small_blocks::TakeWholeChunk(kClass, !took_run_);
  if (chunk.first == nullptr) return nullptr;
  OpenChunk(tokens_, chunk.first, chunk.count);
  if (blocks > static_cast<size_t>(tokens_.end - tokens_.next)) return nullptr;
  return reinterpret_cast<Token*>(std::exchange(tokens_.next, tokens_.next + blocks));
}

void NodeStore::GiveBack(const iarray_base& attributes) {
  Node* const first = static_cast<Node*>(attributes.block_);
  for (size_t i = 0; i < BlocksFor(LentCount(attributes)); ++i)
    D_free_small(first + i, sizeof(Node));
}

NodeStore::Chunk* NodeStore::SearchChunkOf(const Node* node, int& hint) {
  const int* const found = std::upper_bound(
      by_address_.begin(), by_address_.end(), node, [this](const Node* sought, int chunk) {
        return std::less<const Node*>()(sought, chunks_[chunk].first);
      });
  if (found == by_address_.begin() || !chunks_[found[-1]].Holds(node)) return nullptr;
  return &chunks_[hint = found[-1]];
}

void NodeStore::Free(Node* node) {
  NoteHandedOut(nodes_);
  NoteHandedOut(tokens_);
  node_hint_ = token_hint_ = 0;
  std::sort(by_address_.begin(), by_address_.end(), [this](int left, int right) {
    return std::less<const Node*>()(chunks_[left].first, chunks_[right].first);
  });
  Walk(node, [&](Node* freed) {
    Reclaim(freed->item.attributes);
    freed->~Node();
    if (Chunk* const chunk = ChunkOf(freed, node_hint_)) {
      chunk->Freed(freed);
    } else {
      loose_.Push(freed);
    }
  });
  Settle();
}

void NodeStore::NoteHandedOut(Cursor& cursor) {
  if (cursor.chunk >= 0 && cursor.next != nullptr) {
    chunks_[cursor.chunk].handed_out = cursor.next - chunks_[cursor.chunk].first;
  }
}

void NodeStore::Settle() {
  NoteHandedOut(nodes_);
  NoteHandedOut(tokens_);
  for (const Chunk& chunk : chunks_) {
    if (chunk.freed == chunk.handed_out) {
      small_blocks::PutWholeChunk(kClass, chunk.first);
      continue;
    }
    // Some nodes are kept, or were deleted on their own: the others, and those never handed out,
    // go back as a run.
    Chain blocks;
    for (size_t i = 0; i < chunk.count; ++i) {
      const bool handed_out = i < chunk.handed_out;
      if (!handed_out || (chunk.freed_bits[i / 64] >> (i % 64) & 1) != 0) {
        blocks.Push(chunk.first + i);
      }
    }
    small_blocks::ReturnRun(sizeof(Node), blocks);
  }
  chunks_.clear();
  by_address_.clear();
  nodes_ = tokens_ = {};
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
