/*
 * Copies, appends and measures text within sizes counted in characters, with one template behind
 * the 8-bit and the 16-bit form of each. A copy or append that does not fit is cut off but still
 * terminated; that and unusable arguments are reported by a tag and return 1. The tokenizer and
 * the number parser at the end work on their own and report nothing.
 */
#include <qeldiag/runtime/bounded_string.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "runtime/text/ascii.h"
#include "runtime/text/failure_callback.h"

namespace qel {
namespace {

int Fail(const char* tag) {
  ReportFailure(tag);
  return 1;
}

bool AreUsable(const void* target, size_t size, const void* source) {
  // The signed comparison turns away 0, which would wrap `size - 1`, and also a negative number
  // that was converted to size_t.
  return target != nullptr && source != nullptr && static_cast<ptrdiff_t>(size) > 0;
}

// Tells whether all of `source` fitted. The two may overlap.
template <class T>
bool CopyWhatFits(T* target, size_t size, const T* source) {
  // At most `size` characters of the source are read, enough to tell that it is too long. With
  // size 4, "abcdef" counts as 4 and is cut to "abc", while "abc" counts as 3 and fits.
  const size_t wanted = BoundedView(source, size).size();
  const size_t length = std::min(wanted, size - 1);
  std::char_traits<T>::move(target, source, length);
  target[length] = 0;
  return length == wanted;
}

template <class T>
int Copy(T* target, size_t size, const T* source) {
  if (!AreUsable(target, size, source)) return Fail("cpy_r params");
  return CopyWhatFits(target, size, source) ? 0 : Fail("cpy_r small");
}

template <class T>
int Append(T* target, size_t size, const T* source) {
  if (!AreUsable(target, size, source)) return Fail("cat_r params");
  // A target without a terminator ends at its last character, which then gives way to one. With
  // size 8 and "abcde" in place, 3 are left, so "xyz" is cut to "xy".
  const size_t end = BoundedView(target, size - 1).size();
  return CopyWhatFits(target + end, size - end, source) ? 0 : Fail("cat_r small");
}

template <class T>
int Length(const T* text, int limit) {
  // A negative limit would otherwise convert to a huge one.
  return static_cast<int>(BoundedView(text, std::max(limit, 0)).size());
}

}  // namespace
}  // namespace qel

int strcpy_r(char* target, size_t size, const char* source) {
  return qel::Copy(target, size, source);
}

int wcscpy_r(char16_t* target, size_t size, const char16_t* source) {
  return qel::Copy(target, size, source);
}

int strcat_r(char* target, size_t size, const char* source) {
  return qel::Append(target, size, source);
}

int wcscat_r(char16_t* target, size_t size, const char16_t* source) {
  return qel::Append(target, size, source);
}

int strnlen_r(const char* text, int limit) { return qel::Length(text, limit); }

int wcsnlen_r(const char16_t* text, int limit) { return qel::Length(text, limit); }

char16_t* wcstok_r(char16_t* text, const char16_t* delimiters, char16_t** position) {
  const std::u16string_view set = delimiters;
  // The set does not contain the terminator, so skipping delimiters stops at the end of the text.
  const auto is_delimiter = [set](char16_t c) { return set.find(c) != set.npos; };

  char16_t* token = text != nullptr ? text : *position;
  while (is_delimiter(*token)) ++token;
  char16_t* end = token;
  while (*end != 0 && !is_delimiter(*end)) ++end;
  *position = *end != 0 ? end + 1 : end;
  // `*position` is left on the terminator here, so further calls with a null text return null as
  // well.
  if (end == token) return nullptr;
  *end = 0;
  return token;
}

unsigned strntoui_r(const char* text, int base, int limit, int* used) {
  unsigned value = 0;
  int count = 0;
  if (base == 10 || base == 16) {
    for (; count < limit; ++count) {
      // The terminator is no digit and ends the loop too. No sign or prefix is skipped: "0x1F" in
      // base 16 gives 0 with one character used. Values beyond 32 bits wrap.
      const unsigned digit = qel::DigitValue(text[count]);
      if (digit >= static_cast<unsigned>(base)) break;
      value = value * base + digit;
    }
  }
  if (used != nullptr) *used = count;
  return value;
}
