#include "filemanager/path.h"

#include <algorithm>
#include <cstdlib>

#include "filemanager/failure.h"
#include "platform/path.h"
#include "runtime/text/ascii.h"
#include "runtime/text/convert.h"

namespace qel::fm {
namespace {

using Text = std::u16string_view;

constexpr char kAddressMark = '?';
constexpr char kBackSlash = '\\';
constexpr char kNoSeparator = 0;  // What follows the name of a stream.
constexpr Text kSlashes = u"\\/";
constexpr Text kBars = u"|";
constexpr Text kAllSeparators = u"\\/|";
constexpr Text kNetworkStart = u"\\\\";

constexpr size_t kMaxFolderLength = 4095;
constexpr size_t kMaxNameLength = 255;

std::vector<Text> NamesIn(Text text, Text separators) {
  std::vector<Text> names;
  for (size_t start = 0, end = 0; start < text.size(); start = end + 1) {
    end = std::min(text.find_first_of(separators, start), text.size());
    if (end > start) names.push_back(text.substr(start, end - start));
  }
  return names;
}

size_t DriveLength(Text file) {
  if (file.starts_with(kNetworkStart))
    return std::min(file.find(kBackSlash, kNetworkStart.size()), file.size());
  return file.size() >= 2 && file[1] == ':' ? 2 : 0;
}

// "." and "..", which name a storage by the one that they are in.
bool IsDotName(Text name) { return name == u"." || name == u".."; }

// Where the last name starts, and where its extension does; neither lies before `start`.
std::pair<size_t, size_t> FindLastName(Text text, size_t start, Text separators) {
  const size_t name = std::max(start, text.find_last_of(separators) + 1);
  const size_t dot = text.rfind('.');
  return {name, dot != Text::npos && dot >= name ? dot : text.size()};
}

}  // namespace

// A path as the names that lead to its element, each with the separator that follows it.
class Path::Steps {
 public:
  explicit Steps(std::u16string origin) : origin_(std::move(origin)) {}

  size_t size() const { return steps_.size(); }
  bool ends_in_stream() const { return !steps_.empty() && steps_.back().separator == kNoSeparator; }
  // The separator of the storages inside the last one.
  char separator() const { return steps_.empty() ? kBackSlash : steps_.back().separator; }

  void Add(Text name, char separator) { steps_.push_back({name, separator}); }
  void DropLast() { steps_.pop_back(); }

  // As Add, but "." stays in place and ".." goes up, though never above a drive.
  void Walk(Text name, char separator) {
    if (name == u".") return;
    if (name != u"..") return Add(name, separator);
    if (!steps_.empty() && steps_.back().name != u"..") return DropLast();
    if (!origin_.ends_with(kBackSlash)) Add(name, kBackSlash);
  }

  std::u16string TextOf(size_t count) const {
    std::u16string text = origin_;
    for (size_t i = 0; i < count; ++i) {
      text += steps_[i].name;
      if (steps_[i].separator != kNoSeparator) text += steps_[i].separator;
    }
    return text;
  }

 private:
  struct Step {
    Text name;
    char separator;
  };

  std::u16string origin_;
  std::vector<Step> steps_;
};

Path::Path(Text text) : text_(text) {
  if (text.starts_with(kAddressMark)) {
    bounds_.fill(1);
  } else if (text.starts_with(kMemoryMark)) {
    bounds_.fill(1);
    ParseElements(1);
    type_ = FM_TYPE_MEMORY;
  } else {
    const size_t start = text.starts_with(kBar) ? 1 : 0;
    const size_t end = std::min(text.find(kBar, start), text.size());
    ParseFileSystemPart(start, end);
    ParseElements(end);
    type_ = end < text.size() ? FM_TYPE_COMPOUND : FM_TYPE_NORMAL;
  }
  if (type_ == 0) return;
  const bool is_plain = type_ == FM_TYPE_NORMAL;
  const Text name = (*this)[is_plain ? kFileName : kStream];
  ends_in_dot_name_ =
      IsDotName(is_plain ? Span(kFileName, kExtension) : Span(kStream, kStreamExtension));
  type_ |= name.empty() || ends_in_dot_name_ ? FM_TYPE_STORAGE : FM_TYPE_STREAM;
}

void Path::ParseFileSystemPart(size_t start, size_t end) {
  const Text text = Text(text_).substr(0, end);
  bounds_[kDrive] = start;
  bounds_[kFolder] = start + DriveLength(text.substr(start));
  std::tie(bounds_[kFileName], bounds_[kExtension]) =
      FindLastName(text, bounds_[kFolder], kSlashes);
  bounds_[kStorages] = end;
  Require((*this)[kDrive].size() <= kNetworkStart.size() + kMaxNameLength &&
              (*this)[kFolder].size() <= kMaxFolderLength &&
              (*this)[kFileName].size() <= kMaxNameLength &&
              (*this)[kExtension].size() <= kMaxNameLength,
          FILE_SYNTAX_ERR);
}

void Path::ParseElements(size_t start) {
  std::tie(bounds_[kStream], bounds_[kStreamExtension]) = FindLastName(text_, start, kBars);
  bounds_.back() = text_.size();
}

Text Path::Span(Field first, Field last) const {
  return Text(text_).substr(bounds_[first], bounds_[last + 1] - bounds_[first]);
}

uint64_t Path::address() const {
  if (!text_.starts_with(kAddressMark)) return 0;
  return std::strtoull(ToUtf8(text_).c_str() + 1, nullptr, 10);
}

Path Path::WithFullFile() const {
  const platform::Result<std::string> full = platform::FullPath(ToUtf8(file()));
  if (!full.ok()) return *this;
  std::u16string text = std::u16string(mark()) + ToUtf16(*full);
  // "." and ".." name a folder, and have to stay one.
  if (backend() == FM_TYPE_NORMAL && IsDotName(Span(kFileName, kExtension)) &&
      !IsSlash(text.back()))
    text += kBackSlash;
  return Path(text += Span(kStorages, kStreamExtension));
}

Path Path::Full() const {
  Path full = (*this)[kDrive].empty() ? WithFullFile() : *this;
  Require(full.text_.size() <= kMaxPathLength, FILE_SYNTAX_ERR);
  return full;
}

Path Path::Located() const {
  if (backend() == FM_TYPE_MEMORY) {
    Require(text_.size() <= kMaxPathLength, FILE_SYNTAX_ERR);
    return Path(Resolved(std::u16string(mark())));
  }
  const Text folder = (*this)[kFolder];
  const bool is_rooted = !folder.empty() && IsSlash(folder[0]);
  Path full = is_rooted ? Full() : WithFullFile().Full();
  if (backend() != FM_TYPE_COMPOUND) return full;
  return Path(Resolved(std::u16string(full.mark()) += full.file()));
}

// The text with the names that lead to the element, each after a bar, and one after a storage's. In
// memory no bar precedes the first name.
std::u16string Path::Resolved(std::u16string text) const {
  const bool in_memory = backend() == FM_TYPE_MEMORY;
  const std::vector<Text> names = Elements();
  for (const Text& name : names) {
    if (!in_memory || &name != &names.front()) text += kBar;
    text += name;
  }
  if (is_storage() && !(in_memory && names.empty())) text += kBar;
  return text;
}

Path::Steps Path::FolderSteps() const {
  const Text drive = (*this)[kDrive];
  const Text folder = (*this)[kFolder];
  std::u16string origin(mark());
  if (!drive.empty()) {
    (origin = drive) += kBackSlash;
  } else if (!folder.empty() && IsSlash(folder[0])) {
    origin = ToUtf16(platform::FromNativePath("/"));
  }
  Steps steps(std::move(origin));
  for (const Text name : NamesIn(folder, kSlashes)) steps.Walk(name, kBackSlash);
  return steps;
}

Path::Steps Path::AllSteps() const {
  Steps steps = FolderSteps();
  if (const Text name = Span(kFileName, kExtension); !name.empty() && name != u".")
    steps.Add(name, backend() == FM_TYPE_COMPOUND ? kBar : kNoSeparator);
  for (const Text name : NamesIn((*this)[kStorages], kBars)) steps.Walk(name, kBar);
  if (const Text name = Span(kStream, kStreamExtension); !name.empty())
    steps.Add(name, kNoSeparator);
  return steps;
}

std::u16string Path::Normalized() const {
  if (backend() == FM_TYPE_MEMORY) return text_;
  const Steps steps = AllSteps();
  return steps.TextOf(steps.size());
}

std::u16string Path::Parent() const {
  const Steps steps = AllSteps();
  return steps.size() == 0 ? u"" : steps.TextOf(steps.size() - 1);
}

std::u16string Path::Resolve(Text relative) const {
  if (backend() == FM_TYPE_MEMORY) return text_;
  if (file().empty()) return std::u16string(mark());
  Steps steps = AllSteps();
  if (steps.ends_in_stream()) steps.DropLast();
  const std::vector<Text> names = NamesIn(relative, kAllSeparators);
  for (const Text& name : names)
    steps.Walk(name, &name == &names.back() ? kNoSeparator : steps.separator());
  return steps.TextOf(steps.size());
}

std::vector<std::u16string> Path::Folders() const {
  const Steps steps = FolderSteps();
  std::vector<std::u16string> folders;
  for (size_t count = 1; count <= steps.size(); ++count) folders.push_back(steps.TextOf(count));
  return folders;
}

std::vector<Text> Path::Elements() const {
  std::vector<Text> names;
  for (const Text name : NamesIn((*this)[kStorages], kBars)) {
    if (name == u"..") {
      Require(!names.empty(), FILE_SYNTAX_ERR);
      names.pop_back();
    } else if (name != u".") {
      names.push_back(name);
    }
  }
  if (const Text name = Span(kStream, kStreamExtension); name == u"..") {
    Require(!names.empty(), FILE_SYNTAX_ERR);
    names.pop_back();
  } else if (!name.empty() && name != u".") {
    names.push_back(name);
  }
  return names;
}

std::u16string RelativePath(const Path& base, const Path& path) {
  constexpr Text kSeparators = u"\\|";
  const std::u16string from = base.Full().Normalized();
  std::u16string to = path.Full().Normalized();
  const auto lower = [](char16_t c) { return ToAsciiLower(c); };
  size_t fork = std::ranges::mismatch(from, to, {}, lower, lower).in1 - from.begin();
  if (fork == 0) return to;

  // The two part where their last common name ends.
  const auto name_ends = [&](Text text) {
    return fork == text.size() || kSeparators.find(text[fork]) != Text::npos;
  };
  if (!name_ends(from) || !name_ends(to)) fork = from.find_last_of(kSeparators, fork - 1);
  if (fork == Text::npos) return to;

  // The base's last name counts as a stream's: only the storages above it lead upwards.
  std::u16string way;
  for (size_t at = from.find_last_of(kSeparators); at != Text::npos && at > fork;) {
    at = from.find_last_of(kSeparators, at - 1);
    if (at != Text::npos) (way += u"..") += from[at];
  }
  return way + to.substr(std::min(fork + 1, to.size()));
}

}  // namespace qel::fm
