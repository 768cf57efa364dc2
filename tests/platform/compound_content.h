// What a compound file holds, as we and as independent programs see it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "platform/compound/storage.h"
#include "support/process.h"
#include "support/scratch.h"

namespace qel::test {

using platform::Access;
using platform::Share;
using platform::compound::Storage;
using platform::compound::StreamPtr;

// The bytes by path, such as "pages/1". A storage's path ends in a slash.
using Content = std::map<std::string, std::string>;

inline constexpr char kFile[] = "test.cmp";

// Anything but S_OK throws, other success codes such as S_FALSE included. The message shows the
// low 16 bits in decimal, without severity and facility.
inline void Must(HRESULT result) {
  if (result != S_OK) throw std::runtime_error("error " + std::to_string(result & 0xFFFF));
}
inline void Must(platform::Status status) { Must(status.error()); }
template <class T>
T Must(platform::Result<T> result) {
  // Throws on an error, so the dereference below is reached only when there is a value.
  Must(result.status());
  return std::move(*result);
}

inline std::u16string Wide(std::string_view name) {
  return std::filesystem::path(name).u16string();
}

inline Storage Create(const char* path = kFile) {
  return Must(Storage::CreateFile(path, Share::kExclusive));
}

inline Storage Open(Access access = Access::kReadWrite, const char* path = kFile) {
  return Must(Storage::OpenFile(path, access, Share::kExclusive));
}

// The storage in which a path ends, and what is left of the path.
inline std::pair<Storage, std::u16string> Descend(Storage storage, std::string_view path) {
  // A slash at the very end is no step down. In "box/large" the slash is at 3, less than 8, so
  // "box" is opened and "large" is left; in "box/" 3 is not less than 3, and the loop ends.
  // Without a slash, find gives npos, which ends it too, even for an empty path, where size() - 1
  // wraps around to npos.
  for (size_t slash; (slash = path.find('/')) < path.size() - 1; path.remove_prefix(slash + 1))
    storage = Must(storage.OpenStorage(Wide(path.substr(0, slash)), Access::kReadWrite));
  return {storage, Wide(path.substr(0, path.find('/')))};
}

// The map's order puts "box/" before "box/large", so a storage is created before its contents. A
// parent that the content does not list must already be in the root.
inline void Add(const Storage& root, const Content& content) {
  for (const auto& [path, bytes] : content) {
    const auto [storage, name] = Descend(root, path);
    if (path.ends_with('/')) {
      Must(storage.CreateStorage(name));
    } else {
      Must(Must(storage.CreateStream(name))->Write(bytes.data(), bytes.size(), nullptr));
    }
  }
}

inline std::string ReadRest(IStream& stream) {
  STATSTG status;
  Must(stream.Stat(&status));
  // One byte more than Stat reports, so that a stream which yields more than its stated size gives
  // a longer string instead of passing unnoticed.
  std::string bytes(status.cbSize + 1, '?');
  uint32_t read = 0;
  Must(stream.Read(bytes.data(), bytes.size(), &read));
  bytes.resize(read);
  return bytes;
}

inline Content ContentOf(const Storage& storage, const std::string& prefix = "") {
  Content content;
  for (const auto& [name, is_storage] : Must(storage.List())) {
    const std::string path = prefix + std::filesystem::path(name).string();
    if (is_storage) {
      // Makes an entry without bytes, so that an empty storage shows up in comparisons too.
      content[path + '/'];
      content.merge(ContentOf(Must(storage.OpenStorage(name, Access::kRead)), path + '/'));
    } else {
      content[path] = ReadRest(*Must(storage.OpenStream(name, Access::kRead)));
    }
  }
  return content;
}

// Names the first difference, without printing megabytes.
inline testing::AssertionResult Same(const Content& actual, const Content& expected) {
  const auto [a, e] = std::ranges::mismatch(actual, expected);
  if (a == actual.end() && e == expected.end()) return testing::AssertionSuccess();
  auto failure = testing::AssertionFailure();
  // If only the bytes differ, both halves of the message name the same path and size.
  if (a != actual.end()) failure << "found " << a->first << " of " << a->second.size() << "; ";
  if (e != expected.end()) failure << "expected " << e->first << " of " << e->second.size();
  return failure;
}

inline std::string MustRun(const Arguments& command) {
  const Outcome outcome = RunProgram(command, {"LC_ALL=C.UTF-8"});
  if (outcome.status != 0) throw std::runtime_error(command[0] + " failed: " + outcome.output);
  return outcome.output;
}

inline void RunJudge(Arguments arguments) {
  arguments.insert(arguments.begin(), {kPython, SourceFile("tests/platform/compound_judge.py")});
  MustRun(arguments);
}

inline Content TakeFolder(const std::filesystem::path& folder) {
  Content content;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string path = entry.path().lexically_relative(folder);
    content.insert(entry.is_directory() ? std::pair(path + '/', std::string())
                                        : std::pair(path, ReadFile(entry)));
  }
  // The next extraction into a folder of this name must not find files of the last one.
  std::filesystem::remove_all(folder);
  return content;
}

// After a check of the whole structure, the directory's red-black trees included.
inline Content ContentByOlefile() {
  RunJudge({"extract", kFile, "unpacked"});
  return TakeFolder("unpacked");
}

// gsf gives the streams one after another.
inline void ExpectReadByGsf(const Content& expected) {
  // Paths and bytes are gathered in the same map order, so the output must equal the joined bytes.
  // Storages are not passed to gsf and add nothing, as their bytes are empty.
  Arguments cat = {"gsf", "cat", kFile};
  std::string joined;
  for (const auto& [path, bytes] : expected) {
    if (!path.ends_with('/')) cat.push_back(path);
    joined += bytes;
  }
  EXPECT_TRUE(MustRun(cat) == joined);
}

inline void ExpectAllRead(const Content& expected) {
  // The storage from Open() is a temporary that ends with this statement, so this exclusive handle
  // is not held while the other programs read the file.
  EXPECT_TRUE(Same(ContentOf(Open()), expected));
  EXPECT_TRUE(Same(ContentByOlefile(), expected));

  std::filesystem::create_directory("unpacked");
  const std::string report = MustRun({"7z", "x", "-tcompound", "-ounpacked", kFile});
  EXPECT_EQ(report.find("WARNING"), std::string::npos) << report;
  EXPECT_TRUE(Same(TakeFolder("unpacked"), expected));

  ExpectReadByGsf(expected);
}

}  // namespace qel::test
