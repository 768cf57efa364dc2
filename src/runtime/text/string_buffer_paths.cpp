// The string buffer's members for the ends of lines and paths.
#include <qeldiag/runtime/string_buffer.h>

#include <string_view>

#include "runtime/text/ascii.h"
#include "runtime/text/failure_callback.h"
#include "runtime/text/path_text.h"

namespace {

template <class T>
std::basic_string_view<T> TextOf(const buff_of<T>& buffer) {
  return {buffer.str(), buffer.size()};
}

template <class T>
bool IsDots(std::basic_string_view<T> name, size_t count) {
  return name.size() == count && name.find_first_not_of('.') == name.npos;
}

}  // namespace

template <class T>
void buff_of<T>::remove_eol() {
  // Without a final '\n' nothing is removed, so a lone '\r' stays. "a\r\r\n" becomes "a", while
  // "a\n\n" loses one '\n'.
  if (!TextOf(*this).ends_with('\n')) return;
  do {
    remove(1);
  } while (TextOf(*this).ends_with('\r'));
}

// An existing line end is removed first, so "a\n" and "a\r\n" both become "a\r\n" and not a
// doubled ending.
template <class T>
void buff_of<T>::close_line() {
  remove_eol();
  add(T{'\r'});
  add(T{'\n'});
}

template <class T>
void buff_of<T>::close_path() {
  // A separator added to an empty path would turn it into the root, so the path stays empty and
  // the call is reported.
  if (length_ == 0) return qel::ReportFailure("buff_r /");
  if (!qel::IsPathSeparator(data_[length_ - 1])) add(T{'\\'});
}

template <class T>
void buff_of<T>::remove_pathsep() {
  while (length_ > 0 && qel::IsSlash(data_[length_ - 1])) remove(1);
}

template <class T>
size_t buff_of<T>::find_name() const {
  return qel::NameStart(TextOf(*this));
}

template <class T>
void buff_of<T>::remove_name() {
  end_at(find_name());
}

template <class T>
size_t buff_of<T>::find_ext() const {
  return qel::ExtensionStart(TextOf(*this));
}

template <class T>
void buff_of<T>::remove_ext() {
  end_at(find_ext());
}

// `folders` counts the names still to be dropped. A "." leaves it as it is and a ".." adds one,
// for the folder it cancels. From "x\a\b\.." the count goes 1, 2, 1, 0 while "..", "b" and "a" are
// dropped, leaving "x\".
template <class T>
bool buff_of<T>::remove_folder() {
  for (size_t folders = 1; folders > 0;) {
    // Slashes go first, or the name behind a trailing one would be empty and count as a folder.
    remove_pathsep();
    const auto name = TextOf(*this).substr(find_name());
    const bool is_current = IsDots(name, 1);
    // Both tests must precede remove_name, as `name` is a view into the text being cut.
    const bool is_parent = IsDots(name, 2);
    remove_name();
    // Nothing but a drive, or nothing at all, is left to climb from. The text has been shortened
    // by then and is not restored.
    if (length_ == 0 || data_[length_ - 1] == ':') return false;
    if (!is_current) folders = is_parent ? folders + 1 : folders - 1;
  }
  return true;
}

// The result points into `path` itself, so it lives as long as that text.
template <class T>
const T* find_name(const T* path) {
  return path + qel::NameStart(path);
}

template <class T>
const T* find_ext(const T* path) {
  return path + qel::ExtensionStart(path);
}

template void buff_of<char>::remove_eol();
template void buff_of<char>::close_line();
template void buff_of<char>::close_path();
template void buff_of<char>::remove_pathsep();
template void buff_of<char>::remove_name();
template void buff_of<char>::remove_ext();
template bool buff_of<char>::remove_folder();
template size_t buff_of<char>::find_name() const;
template size_t buff_of<char>::find_ext() const;
template const char* find_name(const char*);
template const char* find_ext(const char*);

template void buff_of<char16_t>::remove_eol();
template void buff_of<char16_t>::close_line();
template void buff_of<char16_t>::close_path();
template void buff_of<char16_t>::remove_pathsep();
template void buff_of<char16_t>::remove_name();
template void buff_of<char16_t>::remove_ext();
template bool buff_of<char16_t>::remove_folder();
template size_t buff_of<char16_t>::find_name() const;
template size_t buff_of<char16_t>::find_ext() const;
template const char16_t* find_name(const char16_t*);
template const char16_t* find_ext(const char16_t*);
