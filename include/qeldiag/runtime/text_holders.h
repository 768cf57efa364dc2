// Owners of one converted text, for handing it to a function that takes another encoding. UTF-8
// and UTF-16 follow the rules of utf.h. The ANSI code page is Windows-1252; what it lacks becomes
// '?'.
#pragma once

#include <qeldiag/platform/export.h>

// The text is null for a null source and when memory ran out. Nothing throws.
template <class T>
class QEL_API TextHolder {
 public:
  TextHolder(const TextHolder&) = delete;
  TextHolder& operator=(const TextHolder&) = delete;

  const T* str() const { return text_; }
  operator const T*() const { return text_; }

  // Leaves the holder null; the caller releases the text with free.
  [[nodiscard]] T* detach();

 protected:
  explicit TextHolder(T* text) : text_(text) {}
  ~TextHolder();

  void reset(T* text);

 private:
  T* text_;
};

extern template class TextHolder<char>;
extern template class TextHolder<char16_t>;

class QEL_API Utf8Str : public TextHolder<char> {
 public:
  // The kinds of an untyped source. Any other value means UTF-8.
  static constexpr int kAnsi = 1;
  static constexpr int kUtf16 = 2;

  explicit Utf8Str(const char16_t* utf16);
  explicit Utf8Str(const char* ansi);
  Utf8Str(const void* text, int kind);

  void set(const char16_t* utf16);
};

class QEL_API Utf8toUtf16 : public TextHolder<char16_t> {
 public:
  explicit Utf8toUtf16(const char* utf8);
};

class QEL_API AcpStr : public TextHolder<char> {
 public:
  explicit AcpStr(const char16_t* utf16);
  explicit AcpStr(const char* utf8);
};

class QEL_API AcptoUtf16 : public TextHolder<char16_t> {
 public:
  explicit AcptoUtf16(const char* ansi);
};

// A name that starts with a slash, or with a drive and a slash, is copied. Any other is completed
// against the current folder; the text is null if that fails.
class QEL_API Utf8Fullname : public TextHolder<char> {
 public:
  explicit Utf8Fullname(const char* name);
};

class QEL_API Utf16Fullname : public TextHolder<char16_t> {
 public:
  explicit Utf16Fullname(const char16_t* name);
};
