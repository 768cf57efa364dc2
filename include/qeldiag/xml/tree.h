// A whole XML file as a tree, walked by the caller's ids for its names.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/result_codes.h>
#include <qeldiag/runtime/string_buffer.h>
#include <qeldiag/xml/array.h>
#include <qeldiag/xml/reader.h>

#include <cstddef>

namespace qel::xml {
struct TreeStore;
}  // namespace qel::xml

// Owns its nodes, which last until the next read, assignment or the reader's end. A copy has a tree
// of its own. No depth of nesting is too great.
class QEL_API XMLDOM_READER : public XML_READER {
 public:
  // An element or a text. A copy of a node has its own attributes, but links into the same tree.
  // A node taken out of its tree, and an attribute array moved out of one, keep their tokens past
  // the tree, at about their own cost; the values need the reader's text. Any thread may delete a
  // node that it was given, and no delete takes a lock.
  class QEL_API DOM_ELEMENT {
   public:
    static void* operator new(size_t size);
    static void operator delete(void* node, size_t size);

    // Of a repeated attribute, the last counts. The getters are those of TOKEN; they throw
    // xml_exc::kMissing where has_attr gives null.
    const TOKEN* has_attr(int id) const;
    int get_attr_value_int(int id) const;
    int get_attr_value_enum(int id, const TOKEN_ID* table) const;
    [[nodiscard]] char* get_attr_value_u8str(int id) const;
    const char* get_attr_value_u8str_poi(int id, int* length, buff_of<char>& work) const;
    int get_attr_value_numarray(int id, void* numbers, int capacity, int element_size, int base,
                                int digits) const;

    // The attributes of one id in their order, then null. `number`, which may be null, gets the
    // number that the rest of the name starts with: 12 for "x12" under the row "x*".
    const TOKEN* get_first_numbered_attr(int id, int* number) const;
    const TOKEN* get_next_numbered_attr(const TOKEN* previous, int* number) const;

    // The first child, or following sibling, with the id. Where there is none, the find_ forms
    // throw xml_exc::kMissing and the others give null.
    const DOM_ELEMENT* has_child_of(int id) const;
    const DOM_ELEMENT* find_child_of(int id) const;
    const DOM_ELEMENT* get_first_child_of(int id) const;
    const DOM_ELEMENT* get_next_child_of(const DOM_ELEMENT* previous) const;
    const DOM_ELEMENT* has_sibling_of(int id) const;
    const DOM_ELEMENT* find_sibling_of(int id) const;

    // All nodes below this one in document order, then null. `path` holds the nodes in between.
    const DOM_ELEMENT* get_first_descendant(iarray_r<const DOM_ELEMENT*>& path) const;
    const DOM_ELEMENT* get_next_descendant(const DOM_ELEMENT* current,
                                           iarray_r<const DOM_ELEMENT*>& path) const;

    DOM_ELEMENT* next = nullptr;
    DOM_ELEMENT* child = nullptr;
    ELEMENT item;

   protected:
    // Takes the element's name and attributes, and leaves it without attributes.
    void attach(ELEMENT& element);
  };

  explicit XMLDOM_READER(const TOKEN_ID* table);
  XMLDOM_READER(const XMLDOM_READER& other);
  // After a failure there is no tree.
  XMLDOM_READER& operator=(const XMLDOM_READER& other);
  ~XMLDOM_READER();

  // Reads in plain mode, and fails as `start` does. Any failure of get_element, an end tag that
  // does not match and a second top-level element give API_FILEFORMAT_ERR; what was built until
  // then stays. Elements may be left open at the end. Processing instructions make no node.
  QELERR read(const char* file_name, const char* declaration = nullptr);

  DOM_ELEMENT* root = nullptr;  // Null for a document without elements.

 protected:
  // Reads the content of `parent`, or with null the top level, into a chain that starts at `*slot`.
  // Gives 0, a failure of get_element, or kMisplaced for an end tag or a text that is.
  int read_child(DOM_ELEMENT** slot, const DOM_ELEMENT* parent);
  // Frees the node, its following siblings and all below them.
  static void delete_child(DOM_ELEMENT* node);

 private:
  void free_tree();
  // Made on first use. Throws MEM_NOTENOUGH_ERR.
  qel::xml::TreeStore& store();

  qel::xml::TreeStore* store_ = nullptr;  // Of the nodes that read_child or a copy made.
};
