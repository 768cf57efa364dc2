// What a caller asks of one node of a tree.
#include <qeldiag/runtime/small_blocks.h>
#include <qeldiag/xml/tree.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "xml/number.h"

namespace {

using Node = XMLDOM_READER::DOM_ELEMENT;
using Token = XML_READER::TOKEN;

// Separates the calls that insist on a result from the has_ calls, which return null.
template <class T>
const T* Required(const T* found) {
  if (found == nullptr) throw xml_exc(xml_exc::kMissing);
  return found;
}

// The search includes `node` itself, which may be null.
const Node* FirstInChain(const Node* node, int id) {
  while (node != nullptr && node->item.name.id != id) node = node->next;
  return node;
}

// For a name "col12" matched by "col*", the view starts at "12". An attribute without a rest
// counts as number 0.
int NumberInName(const Token& attribute) {
  if (attribute.name_rest == nullptr) return 0;
  // The name's length is not kept, but the '=' before the value ends any number.
  std::string_view rest(attribute.name_rest, attribute.raw);
  return static_cast<int>(qel::xml::TakeNumber(rest, qel::xml::kAnyBase));
}

// `number` may be null, and is left as it was when nothing is found.
const Token* FirstNumbered(const Token* from, const Token* end, int id, int* number) {
  const Token* const found = std::ranges::find(from, end, id, &Token::id);
  if (found == end) return nullptr;
  if (number != nullptr) *number = NumberInName(*found);
  return found;
}

}  // namespace

// Throws a result code, not std::bad_alloc, so a handler for standard exceptions won't catch it.
void* Node::operator new(size_t size) {
  void* const node = D_alloc_small(size);
  if (node == nullptr) throw MEM_NOTENOUGH_ERR;
  return node;
}

// The size must be the one the block was allocated with. Single nodes from NodeStore have blocks
// of this same size.
void Node::operator delete(void* node, size_t size) { D_free_small(node, size); }

// Takes over the contents of `element`, which the caller must not expect to find there afterwards.
void Node::attach(ELEMENT& element) { item = std::move(element); }

// Attributes

const Token* Node::has_attr(int id) const {
  // Runs backwards, so the last of several attributes with one id is found: for the ids 5, 7, 5
  // that is index 2, where get_first_numbered_attr would give index 0.
  for (int i = item.attributes.size(); i-- > 0;) {
    if (item.attributes[i].id == id) return &item.attributes[i];
  }
  return nullptr;
}

int Node::get_attr_value_int(int id) const { return Required(has_attr(id))->get_value_int(); }

int Node::get_attr_value_enum(int id, const TOKEN_ID* table) const {
  return Required(has_attr(id))->get_value_enum(table);
}

char* Node::get_attr_value_u8str(int id) const { return Required(has_attr(id))->get_value_u8str(); }

const char* Node::get_attr_value_u8str_poi(int id, int* length, buff_of<char>& work) const {
  return Required(has_attr(id))->get_value_u8str_poi(length, work);
}

int Node::get_attr_value_numarray(int id, void* numbers, int capacity, int element_size, int base,
                                  int digits) const {
  return Required(has_attr(id))->get_value_numarray(numbers, capacity, element_size, base, digits);
}

const Token* Node::get_first_numbered_attr(int id, int* number) const {
  return FirstNumbered(item.attributes.begin(), item.attributes.end(), id, number);
}

// `previous` must point into this node's own attributes, because the search goes on from the
// element after it. Null ends the series.
const Token* Node::get_next_numbered_attr(const TOKEN* previous, int* number) const {
  return FirstNumbered(previous + 1, item.attributes.end(), previous->id, number);
}

// Other nodes

const Node* Node::has_child_of(int id) const { return FirstInChain(child, id); }
const Node* Node::find_child_of(int id) const { return Required(has_child_of(id)); }
const Node* Node::get_first_child_of(int id) const { return has_child_of(id); }
const Node* Node::has_sibling_of(int id) const { return FirstInChain(next, id); }
const Node* Node::find_sibling_of(int id) const { return Required(has_sibling_of(id)); }

// The id comes from `previous`, so a loop begun with get_first_child_of stays with that id until
// it gets null.
const Node* Node::get_next_child_of(const Node* previous) const {
  return previous->has_sibling_of(previous->item.name.id);
}

// Starts a walk in document order. `path` holds the ancestors still to return to and must be
// passed on untouched between calls.
const Node* Node::get_first_descendant(iarray_r<const Node*>& path) const {
  path.clear();
  return child;
}

// If the child B holds C and is followed by D, the walk gives B, C, D: B is put on the path on the
// way to C and popped to reach D. The node the walk started from is never on the path, so its own
// siblings are not visited.
const Node* Node::get_next_descendant(const Node* current, iarray_r<const Node*>& path) const {
  if (current->child != nullptr) {
    path.add() = current;
    return current->child;
  }
  while (current->next == nullptr && !path.empty()) current = path.pop();
  // Null here means that the path is empty too, and the walk is over.
  return current->next;
}
