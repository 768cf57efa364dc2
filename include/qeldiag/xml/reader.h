// Reads an XML document item by item, with every name already turned into the caller's id for it.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/result_codes.h>
#include <qeldiag/runtime/string_buffer.h>
#include <qeldiag/xml/array.h>

#include <cstdint>

namespace qel::xml {
class NameIndex;
class Tokenizer;
}  // namespace qel::xml

// What the getters throw.
struct QEL_API xml_exc {
  static constexpr int kMissing = -2;  // No such attribute, child or sibling.
  static constexpr int kBadValue = -4;

  explicit xml_exc(int failure) : code(failure) {}

  int code;
};

// Holds the whole document, up to its first zero byte, and belongs to one thread at a time. A copy
// has its own text and goes on from the same place. Whatever has no result code to return throws
// the QELERR MEM_NOTENOUGH_ERR when memory runs out, unless it says otherwise.
class QEL_API XML_READER {
 public:
  // A row of a table of names. The table ends with a null name and must outlive its users.
  //
  //   ""      in the first row only: text is allowed, and gets this id
  //   "abc*"  every name that starts with "abc" and has no row of its own; the first such row wins
  //   "*"     every other name; later rows are ignored
  //
  // The name of a processing instruction starts with its '?'.
  struct TOKEN_ID {
    const char* name;
    int id;
  };

  // A fragment is read as if it stood between "<>" and "</>", whose empty name needs a "*" row. In
  // it, white space in text is collapsed and the common HTML entities are known.
  using MKL = uint32_t;
  static constexpr MKL kPlain = 0;  // As is every value but kFragment.
  static constexpr MKL kFragment = 1;

  // The results of get_element.
  enum : int {
    kText = 0,
    kStartTag = 1,
    kEndTag = 2,
    kEmptyElement = 3,
    kInstruction = 4,
    kSyntaxError = -1,
    kUnknownName = -2,  // Also text, where the table has no row for it.
    kMisplaced = -3,    // A processing instruction that does not end with "?>".
  };

  // An index over a table. Without memory it works all the same, only more slowly.
  class QEL_API IDENTIFY_TOKEN {
   public:
    explicit IDENTIFY_TOKEN(const TOKEN_ID* table);
    IDENTIFY_TOKEN(const IDENTIFY_TOKEN& other);
    IDENTIFY_TOKEN& operator=(const IDENTIFY_TOKEN& other);
    ~IDENTIFY_TOKEN();

    // The row for the `*length` bytes at `*name`, or null. On a match the two become the rest of
    // the name: null and 0 for an exact row, else what the row's '*' stands for.
    const TOKEN_ID* identify(int* length, const char** name) const;

   private:
    friend qel::xml::Tokenizer;

    const TOKEN_ID* table_;
    const qel::xml::NameIndex* index_;
  };

  // A name's id with a piece of the reader's text. It is valid until that reader is started again,
  // assigned to or destroyed.
  //
  // The getters resolve entities, white space and an attribute's quotes. A value with a bad entity
  // or an unclosed quote counts as empty.
  class QEL_API TOKEN {
   public:
    // The value lies in the document or in `work`; null for a bad one. It is terminated only if
    // `size` is null.
    const char* get_value_u8str_poi(int* size, buff_of<char>& work) const;
    // A copy for free(); null without memory.
    [[nodiscard]] char* get_value_u8str() const;

    // These ignore white space around the value, and throw xml_exc::kBadValue for one that does
    // not convert. Numbers are read as by a 32-bit strtoul, for get_value_int with base 0.
    int get_value_int() const;
    int get_value_enum(const TOKEN_ID* table) const;
    // Stores unsigned numbers of 1, 2 or 4 bytes and returns their count. Each has exactly `digits`
    // characters; with 0, a space or a comma separates them.
    int get_value_numarray(void* numbers, int capacity, int element_size, int base,
                           int digits) const;
    bool is_value_empty() const;

    // Removes the bytes up to 0x20 from both ends.
    static void trim_white_spc(int* size, const char** text);

    int id = 0;
    // As written, and not terminated: an element's name, a text, an attribute's value with quotes.
    int length = 0;
    const char* raw = nullptr;
    // Where the part of the name starts that its row's '*' stands for; null for any other row.
    const char* name_rest = nullptr;

   private:
    friend qel::xml::Tokenizer;

    bool in_attribute_ = false;
    bool in_fragment_ = false;
  };

  struct ELEMENT {
    TOKEN name;  // Or the text.
    iarray_r<TOKEN> attributes;
  };

  explicit XML_READER(const TOKEN_ID* table);
  XML_READER(const XML_READER& other);
  // After a failure the reader is empty.
  XML_READER& operator=(const XML_READER& other);
  ~XML_READER();

  // Take a new document from a file (loading.h) or a terminated text. The failures are the
  // loader's, MEM_NOTENOUGH_ERR, and API_FILEFORMAT_ERR for a bad beginning.
  //
  // If the document starts with "<?", it must go on from the '?' as `declaration` does, and that
  // instruction is the first item. With null, it must be an XML declaration, which is skipped.
  QELERR start(const char* file_name, const char* declaration = nullptr, MKL mode = kPlain);
  QELERR start_mem(const char* text, const char* declaration = nullptr, MKL mode = kPlain);

  // Replaces `*element` with the next item and tells its kind. After a negative result, reading
  // cannot go on.
  //
  // Comments are skipped with the white space after them. In plain mode, so are line breaks that
  // stand alone between tags, and any white space there if the table has no text row. The end of
  // the document is no item: test eof() first. It is also true after the failure that a comment at
  // the very end gives.
  int get_element(ELEMENT* element);
  bool eof() const { return *position_ == 0; }

 protected:
  // The steps of reading, for derived readers. init must follow every change to `text_`.
  QELERR init(const char* declaration);
  // 0, or a failure of get_element.
  int chk_declaration(const char* declaration);
  int get_attr_pair(TOKEN* attribute);
  // Step over white space, or over '=' and the white space around it. False at a control character.
  bool spc_over();
  bool eq_over();
  static bool cool_spc(const char* position);

  // The value of the `*length` bytes at `raw`, as TOKEN::get_value_u8str_poi gives it.
  const char* unescape_value(int* length, const char* raw, buff_of<char>& work) const;
  const char* unescape_attr(int* length, const char* raw, buff_of<char>& work) const;

  // Append what the white space or the entity at `from` stands for, and return where it ends; null
  // for a bad entity. The last two start behind the '&'.
  const char* handling_white_spc(const char* from, const char* end, buff_of<char>& value) const;
  const char* handling_esc_seq(const char* from, const char* end, buff_of<char>& value) const;
  static const char* base_entities(const char* from, const char* end, buff_of<char>& value);
  static const char* html_entities(const char* from, const char* end, buff_of<char>& value);

  // As get_element, but kNoItem where nothing is left, or only comments.
  static constexpr int kNoItem = 5;
  int next_item(ELEMENT& element);

  IDENTIFY_TOKEN names_;
  MKL mode_ = kPlain;
  buff_of<char> text_;
  const char* position_ = text_.str();

 private:
  friend qel::xml::Tokenizer;

  void copy_document(const XML_READER& other);
  QELERR abandon(QELERR failure);
};
