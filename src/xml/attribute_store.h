// Where a tree keeps the attributes of the nodes that it reads.
#pragma once

#include <qeldiag/xml/reader.h>

#include <cstddef>
#include <utility>

namespace qel::xml {

// Hands out room from a few large blocks, which all go at once with the store. A tree of a large
// document has as many attribute arrays as nodes, and a heap block for each made freeing the tree
// cost as much as reading it.
class AttributeStore {
 public:
  AttributeStore() = default;
  AttributeStore(const AttributeStore&) = delete;
  AttributeStore& operator=(const AttributeStore&) = delete;
  ~AttributeStore();

  // Room for `count` tokens, which lasts as long as the store. Throws MEM_NOTENOUGH_ERR.
  XML_READER::TOKEN* Take(size_t count) {
    if (count > left_) AddBlock(count);
    left_ -= count;
    return std::exchange(free_, free_ + count);
  }

 private:
  struct Block;

  void AddBlock(size_t count);

  Block* last_ = nullptr;
  XML_READER::TOKEN* free_ = nullptr;
  size_t left_ = 0;
};

}  // namespace qel::xml
