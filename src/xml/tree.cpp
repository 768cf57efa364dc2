// Building, copying and freeing a tree. None of them recurses: the depth is the document's choice.
#include <qeldiag/xml/tree.h>

#include <cstdint>
#include <new>
#include <string_view>
#include <utility>

#include "xml/node_store.h"

namespace qel::xml {

using Node = XMLDOM_READER::DOM_ELEMENT;

// Adds nodes in document order, from the store. Each is linked in before it is filled, so that the
// tree's owner frees it whatever happens next. Where the attributes are lent, they are kept in the
// store too; else each node has an array of its own.
class TreeBuilder {
 public:
  TreeBuilder(Node** first, TreeStore& store, bool lend_attributes)
      : slot_(first), store_(store), lend_attributes_(lend_attributes) {}

  int depth() const { return open_.size(); }
  const Node* innermost() const { return open_[depth() - 1]; }

  Node& Add(const XML_READER::ELEMENT& item) {
    last_ = *slot_ = store_.nodes.Take();
    slot_ = &last_->next;
    last_->item.name = item.name;
    if (!lend_attributes_) {
      last_->item.attributes = item.attributes;
    } else if (!item.attributes.empty()) {
      store_.nodes.Lend(last_->item.attributes, item.attributes);
    }
    return *last_;
  }

  // The next nodes become children of the last one.
  void Descend() {
    open_.add() = last_;
    slot_ = &last_->child;
  }

  void Ascend() { slot_ = &open_.pop()->next; }

 private:
  Node** slot_;
  TreeStore& store_;
  const bool lend_attributes_;
  Node* last_ = nullptr;
  iarray_r<Node*> open_;
};

}  // namespace qel::xml

namespace {

using qel::xml::Node;
using qel::xml::TreeBuilder;

std::string_view RawName(const XML_READER::ELEMENT& element) {
  return {element.name.raw, element.name.raw + element.name.length};
}

// The copy points into `new_text` where the source points into `old_text`. Nodes of other trees
// may be linked into the source, and the caller may point tokens anywhere: what lies outside the
// source's text stays where it is.
void CopyTree(const Node* node, std::string_view old_text, Node** copy, const char* new_text,
              qel::xml::TreeStore& store) {
  const auto moved = [=](const char* pointer) {
    const auto begin = reinterpret_cast<std::uintptr_t>(old_text.data());
    const auto offset = reinterpret_cast<std::uintptr_t>(pointer) - begin;
    return offset <= old_text.size() ? new_text + offset : pointer;
  };
  const auto repoint = [&](XML_READER::TOKEN& token) {
    token.raw = moved(token.raw);
    if (token.name_rest != nullptr) token.name_rest = moved(token.name_rest);
  };
  TreeBuilder builder(copy, store, false);
  iarray_r<const Node*> path;
  for (; node != nullptr; node = node->get_next_descendant(node, path)) {
    if (builder.depth() < path.size()) builder.Descend();
    while (builder.depth() > path.size()) builder.Ascend();
    XML_READER::ELEMENT& item = builder.Add(node->item).item;
    repoint(item.name);
    for (XML_READER::TOKEN& attribute : item.attributes) repoint(attribute);
  }
}

}  // namespace

XMLDOM_READER::XMLDOM_READER(const TOKEN_ID* table) : XML_READER(table) {}

XMLDOM_READER::XMLDOM_READER(const XMLDOM_READER& other) : XML_READER(nullptr) { *this = other; }

XMLDOM_READER& XMLDOM_READER::operator=(const XMLDOM_READER& other) {
  if (this == &other) return *this;
  free_tree();
  XML_READER::operator=(other);
  try {
    CopyTree(other.root, {other.text_.str(), other.text_.size()}, &root, text_, store());
  } catch (QELERR) {
    free_tree();
    throw;
  }
  return *this;
}

XMLDOM_READER::~XMLDOM_READER() { free_tree(); }

void XMLDOM_READER::free_tree() {
  if (store_ != nullptr) {
    store_->nodes.Free(std::exchange(root, nullptr));
  } else {
    qel::xml::FreeChain(std::exchange(root, nullptr));
  }
  delete std::exchange(store_, nullptr);
}

qel::xml::TreeStore& XMLDOM_READER::store() {
  if (store_ == nullptr) store_ = new (std::nothrow) qel::xml::TreeStore;
  if (store_ == nullptr) throw MEM_NOTENOUGH_ERR;
  return *store_;
}

QELERR XMLDOM_READER::read(const char* file_name, const char* declaration) {
  free_tree();
  if (const QELERR result = start(file_name, declaration, kPlain); result < 0) return result;
  try {
    if (read_child(&root, nullptr) < 0) return API_FILEFORMAT_ERR;
  } catch (const QELERR failure) {
    return failure;
  }
  return root == nullptr || root->next == nullptr ? QEL_OK : API_FILEFORMAT_ERR;
}

int XMLDOM_READER::read_child(DOM_ELEMENT** slot, const DOM_ELEMENT* parent) {
  TreeBuilder builder(slot, store(), true);
  ELEMENT item;
  for (int kind; (kind = next_item(item)) != kNoItem;) {
    if (kind < 0) return kind;
    const Node* const open = builder.depth() > 0 ? builder.innermost() : parent;
    if (kind == kEndTag) {
      if (open == nullptr || RawName(open->item) != RawName(item)) return kMisplaced;
      if (builder.depth() == 0) break;
      builder.Ascend();
    } else if (kind != kInstruction) {
      if (kind == kText && open == nullptr) return kMisplaced;
      builder.Add(item);
      if (kind == kStartTag) builder.Descend();
    }
  }
  return 0;
}

void XMLDOM_READER::delete_child(DOM_ELEMENT* node) { qel::xml::FreeChain(node); }
