#include "xml/node_store.h"

#include <qeldiag/runtime/result_codes.h>

#include <utility>

#include "runtime/memory/size_classes.h"
#include "runtime/memory/small_blocks.h"

namespace qel::xml {

namespace {

// 32 KiB of neighbouring nodes where the allocator has them.
constexpr size_t kRun = 512;

static_assert(sizeof(NodeStore::Node) <= small_blocks::kLargestBlock);

}  // namespace

NodeStore::~NodeStore() { small_blocks::ReturnRun(sizeof(Node), spare_); }

void NodeStore::Refill() {
  spare_ = small_blocks::TakeRun(sizeof(Node), kRun);
  if (spare_.empty()) throw MEM_NOTENOUGH_ERR;
}

void FreeChain(XMLDOM_READER::DOM_ELEMENT* node, AttributeStore* store) {
  using Node = XMLDOM_READER::DOM_ELEMENT;
  // In the order of the walk, which is close to that of the document, so that the next tree takes
  // its nodes in much the same order of addresses.
  void* first = nullptr;
  void* last = nullptr;
  size_t count = 0;
  while (node != nullptr) {
    if (Node* const child = node->child) {
      // The first child steps in front of its parent, so the chain itself remembers the way back.
      node->child = std::exchange(child->next, node);
      node = child;
      continue;
    }
    Node* const next = node->next;
    if (store != nullptr) store->Reclaim(node->item.attributes);
    node->~Node();
    (last != nullptr ? LinkOf(last) : first) = node;
    last = node;
    ++count;
    node = next;
  }
  Chain freed(first, count, last);
  small_blocks::ReturnRun(sizeof(Node), freed);
}

}  // namespace qel::xml
