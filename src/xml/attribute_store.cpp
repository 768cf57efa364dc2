#include "xml/attribute_store.h"

#include <qeldiag/runtime/result_codes.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "platform/heap.h"

namespace qel::xml {

using Token = XML_READER::TOKEN;

struct AttributeStore::Block {
  // Small enough for the heap to keep it for the next document, rather than return it to the
  // system and fault its pages in again.
  static constexpr size_t kTokens = 2000;

  Block* previous;
  size_t padding;  // Keeps the tokens that follow aligned.

  Token* tokens() { return reinterpret_cast<Token*>(this + 1); }
};

AttributeStore::~AttributeStore() {
  while (last_ != nullptr) std::free(std::exchange(last_, last_->previous));
}

void AttributeStore::AddBlock(size_t count) {
  static_assert(sizeof(Block) % alignof(Token) == 0);
  const size_t size = std::max(count, Block::kTokens);
  void* const room = platform::Allocate(sizeof(Block) + size * sizeof(Token));
  if (room == nullptr) throw MEM_NOTENOUGH_ERR;
  last_ = new (room) Block{last_, 0};
  free_ = last_->tokens();
  left_ = size;
}

}  // namespace qel::xml
