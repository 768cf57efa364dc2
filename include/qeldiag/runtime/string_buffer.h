// The growable text in which the toolkit builds paths, messages and log lines.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/result_codes.h>

#include <cstddef>

// Writes a terminated text of at most `size` characters, terminator included, as the folder
// getters do. A buffer offers it 1024, and uses the text even after a result other than 0
// ("buff_r func", "buff_r func ctor").
template <class T>
using buff_func = QELERR (*)(T* text, int size);

namespace qel {
struct BufferFill;
}

// An always terminated text of char (UTF-8 or ANSI) or char16_t, of fewer than 2^30 characters. Up
// to 31 need no heap memory, and a heap block is kept when the text shrinks.
//
// Nothing throws. What cannot be done is reported to the failure callback (bounded_string.h) with
// the tag named here, and a text that cannot grow keeps what fits ("buff_r alloc",
// "buff_r extend"). Any source, format or argument may lie inside the buffer itself; a null source
// is an empty text. One thread at a time may use a buffer.
//
// A range runs from `from` up to but not including `to`. A negative position counts from the end,
// and a `to` of 0 is the end.
template <class T>
class QEL_API buff_of {
 public:
  // `room` is the number of characters that shall fit without growth.
  buff_of();
  explicit buff_of(size_t room);
  buff_of(const T* text);
  buff_of(size_t room, const T* text);
  buff_of(const buff_of& other);
  explicit buff_of(buff_func<T> producer);
  buff_of(buff_func<T> producer, const T* text);
  buff_of(size_t room, buff_func<T> producer);
  buff_of(size_t room, buff_func<T> producer, const T* text);
  ~buff_of();

  const T* str() const { return data_; }
  T* str() { return data_; }
  operator const T*() const { return data_; }
  size_t size() const { return length_; }

  // The index is not checked.
  T& operator[](int index) { return data_[index]; }
  T operator[](int index) const { return data_[index]; }

  // Appending. Formats are those of printf.h.
  void add(const T* text);
  void add(const T* text, size_t count);
  void add(const buff_of& other);
  // A negative count adds nothing; it and more than 200 of anything but NUL are reported
  // ("buff_r addch").
  void add(T character, int count = 1);
  void add(buff_func<T> producer);
  void add(buff_func<T> producer, const T* text);
  void add_dll(const T* text);
  void addf(const T* format, ...);
  buff_of& operator+=(const T* text);
  buff_of& operator+=(const buff_of& other);

  // Appending in place: reserve_add gives the end of the text with room for `count` characters, or
  // null; `added` takes in those that were written, but no more than there is room for
  // ("buff_r added").
  T* reserve_add(size_t count);
  void added(size_t count);

  // Replacing: as appending to an emptied text.
  void set(const T* text);
  void set(const T* text, size_t count);
  void set(const buff_of& other);
  void set(T character, int count = 1);
  void set(buff_func<T> producer);
  void set(buff_func<T> producer, const T* text);
  void setf(const T* format, ...);
  buff_of& operator=(const T* text);
  buff_of& operator=(const buff_of& other);

  // A position beyond the text appends ("buff_r insert_at").
  void insert_at(size_t position, const T* text, size_t count);
  void insert_at(size_t position, const T* text);
  void insert_at(size_t position, const T& character);

  // Removes from the end; more than there is leaves nothing ("buff_r remove").
  void remove(size_t count);
  // A position beyond the text changes nothing ("buff_r remove_at").
  void remove_at(size_t position, size_t count);
  // A range that ends before it starts reaches to the end of the text.
  buff_of& remove_range(int from, int to = 0);
  buff_of& subst(const T* text, int from, int to = 0);
  // Only shortens ("buff_r resize").
  void resize(size_t length);
  void reset();

  // Hands the text over as a block for free() and leaves the buffer empty. Without memory the
  // result is null and the text stays ("buff_r detach").
  [[nodiscard]] T* detach();

  // size() when the range does not hold the character.
  size_t find_first(T character, int from = 0, int to = 0) const;
  size_t find_last(T character, int from = 0, int to = 0) const;

  // Whether the range is exactly `text`. equals_i ignores the case of ASCII letters in 8-bit text,
  // and of all letters in 16-bit text.
  bool equals(const T* text, int from = 0, int to = 0) const;
  bool equals_i(const T* text, int from = 0, int to = 0) const;

  // XML. A source ends at its terminator or after `count` characters; -1 sets no limit.
  //
  // Escaping covers the control characters, the double quote, '&', '<' and '>'. Unescaping knows
  // the five predefined entities and "&#x...;", leaves anything else as it is, and puts '@' for a
  // value above 0xFFFF ("unescape wch").
  buff_of& add_escaped(const T* text, int count = -1);
  buff_of& add_unescaped(const T* text, int count = -1);
  // Append ` name="value"`: a number as "%#x" prints it, a text escaped.
  buff_of& add_attribute(const T* name, int value);
  buff_of& add_attribute(const T* name, const T* value, int count = -1);

  // Appends one UTF-16 unit, to 8-bit text as UTF-8.
  void add_uni(char16_t unit);

  // remove_eol removes a final LF and the CRs before it; close_line puts CR LF in their place.
  void remove_eol();
  void close_line();

  // Paths, whose separators are '\', '/' and ':'.
  //
  // Appends '\' unless the text ends with a separator or is empty ("buff_r /").
  void close_path();
  // Removes every '\' and '/' from the end.
  void remove_pathsep();
  // Where the name after the last separator starts.
  size_t find_name() const;
  void remove_name();
  // Where the name's last dot is, unless the name starts with it; else size().
  size_t find_ext() const;
  void remove_ext();
  // Leaves the parent folder with its separator, resolving "." and ".." on the way. False when
  // nothing or only a drive is left.
  bool remove_folder();

 private:
  // The library's own loaders read files straight into a buffer's room.
  friend struct qel::BufferFill;

  static constexpr size_t kInlineCapacity = 32;

  bool is_inline() const { return data_ == inline_; }
  size_t spare() const { return capacity_ - length_ - 1; }
  bool holds(const T* text) const;
  void init(size_t room);
  size_t grown_capacity(size_t count) const;
  bool extend(size_t count);
  bool reinit(size_t capacity);
  size_t make_room(size_t count);
  void end_at(size_t length);
  void replace(size_t position, size_t removed, const T* text, size_t count);

  T* data_ = inline_;
  size_t capacity_ = kInlineCapacity;  // Terminator included.
  size_t length_ = 0;
  T inline_[kInlineCapacity] = {};
};

// A buffer that starts with a formatted text. Moving one copies it.
template <class T>
class QEL_API buff_of_f : public buff_of<T> {
 public:
  explicit buff_of_f(const T* format, ...);
  buff_of_f(size_t room, const T* format, ...);
  buff_of_f(const buff_of_f& other);
  buff_of_f(buff_of_f&& other) noexcept;
  buff_of_f& operator=(const buff_of_f& other);
  buff_of_f& operator=(buff_of_f&& other) noexcept;
};

// The members of these names, for a terminated path; they point into it.
template <class T>
QEL_API const T* find_name(const T* path);
template <class T>
QEL_API const T* find_ext(const T* path);

extern template class buff_of<char>;
extern template class buff_of<char16_t>;
extern template class buff_of_f<char>;
extern template class buff_of_f<char16_t>;
