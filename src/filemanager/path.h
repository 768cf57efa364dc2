// The file manager's path syntax:
//   C:\folder\file.ext              a plain file; with a final separator, a folder
//   C:\folder\file.ext|storage|s.x  a stream in a compound file; with a final bar, a storage
//   *storage|s.x                    a memory file
//   ?123456                         the stream object at that address
// A bar before the first two forms is kept and means nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filemanager/modes.h"

namespace qel::fm {

inline constexpr char kBar = '|';
inline constexpr char kMemoryMark = '*';
// Of an element that is opened, tested or removed.
inline constexpr size_t kMaxPathLength = 1023;

// Whatever finds a path too long or otherwise impossible raises FILE_SYNTAX_ERR.
class Path {
 public:
  // In the order in which they make up the text, after its mark.
  enum Field { kDrive, kFolder, kFileName, kExtension, kStorages, kStream, kStreamExtension };
  static constexpr size_t kFieldCount = kStreamExtension + 1;

  explicit Path(std::u16string_view text);

  const std::u16string& text() const { return text_; }
  std::u16string_view operator[](Field field) const { return Span(field, field); }
  std::u16string_view Span(Field first, Field last) const;
  // What the file system knows of it.
  std::u16string_view file() const { return Span(kDrive, kExtension); }

  // FM_TYPE_ flags; 0 for an object's address. A name that is all extension counts as a storage.
  uint32_t type() const { return type_; }
  uint32_t backend() const { return type_ & kBackendBits; }
  bool is_stream() const { return HasAny(type_, FM_TYPE_STREAM); }
  bool is_storage() const { return HasAny(type_, FM_TYPE_STORAGE); }
  // Whose last name is "." or "..", which names a storage by the one that it is in.
  bool ends_in_dot_name() const { return ends_in_dot_name_; }
  // The number in the name of a stream object, else 0.
  uint64_t address() const;

  // Completed against the current folder, unless it has a drive.
  Path Full() const;
  // Absolute in any case, and spelled as the element is named once it is open: in a compound file
  // and in memory with "." and ".." resolved and every name after one bar.
  Path Located() const;

  // These resolve "." and ".." and use back slashes.
  std::u16string Normalized() const;
  std::u16string Parent() const;
  std::u16string Resolve(std::u16string_view relative) const;
  // The folders from the top down, the drive apart, each as a path with its final separator.
  std::vector<std::u16string> Folders() const;

  // The names that lead from a compound file's root storage, or from memory, to the element, with
  // "." and ".." resolved; FILE_SYNTAX_ERR where ".." leads above it.
  std::vector<std::u16string_view> Elements() const;

 private:
  class Steps;

  void ParseFileSystemPart(size_t start, size_t end);
  void ParseElements(size_t start);
  std::u16string_view mark() const { return {text_.data(), bounds_[kDrive]}; }
  Path WithFullFile() const;
  std::u16string Resolved(std::u16string text) const;
  Steps FolderSteps() const;
  Steps AllSteps() const;

  std::u16string text_;
  std::array<size_t, kFieldCount + 1> bounds_ = {};  // Where each field starts, and the last ends.
  uint32_t type_ = 0;
  bool ends_in_dot_name_ = false;
};

// The way from one path to another; the other in full where they have nothing in common.
std::u16string RelativePath(const Path& base, const Path& path);

}  // namespace qel::fm
