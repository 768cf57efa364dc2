// Shared by the tests of archives.
#pragma once

#include <gtest/gtest.h>
#include <qeldiag/files/archive.h>
#include <qeldiag/files/file_api.h>
#include <qeldiag/runtime/string_buffer.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "support/process.h"
#include "support/scratch.h"

namespace qel::test {

// Contents by name.
using Members = std::map<std::string, std::string>;

inline std::string BytesOf(const buff_of<char>& buffer) { return {buffer.str(), buffer.size()}; }

// Deflates to about a half.
inline std::string Prose(size_t size, unsigned seed = 1) {
  std::string text = RandomBytes(size, seed);
  for (char& c : text) c = "etaoin shrdlu.\nm"[c & 15];
  return text;
}

// The output of a command line that must succeed.
inline std::string Shell(const std::string& command) {
  const Outcome outcome = RunProgram({"/bin/sh", "-c", command}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(outcome.status, 0) << command << "\n" << outcome.output;
  return outcome.output;
}

inline std::string Python(const std::string& script) {
  const Outcome outcome = RunProgram({kPython, "-X", "utf8", "-c", "import zipfile\n" + script});
  EXPECT_EQ(outcome.status, 0) << script;
  return outcome.output;
}

// Every member but the folders; nothing if any step or load fails.
inline std::optional<Members> LoadAll(const std::string& archive, const char* password = nullptr) {
  Members members;
  void* search = nullptr;
  const char* name = nullptr;
  QELERR result = kQelZipFindFirst(archive.c_str(), &search, &name);
  for (; result == QEL_OK; result = kQelZipFindNext(search, &name)) {
    const std::string member = kQelZipFindFound(search);
    if (member.ends_with('/')) continue;
    buff_of<char> contents;
    if (kQelZipLoadActFile(search, contents, password) != QEL_OK) break;
    members[member] = BytesOf(contents);
  }
  kQelZipFindClose(search);
  return result == FILE_NOMORE_WARN ? std::optional(members) : std::nullopt;
}

// The whole of a file of the handle API; nothing if it does not open.
inline std::optional<std::string> ReadByName(const std::string& name,
                                             const char* password = nullptr) {
  HQELFILE file = 0;
  if (kQelOpenU8(name.c_str(), QELF_READ, &file, password) != QEL_OK) return std::nullopt;
  uint64_t size = 0;
  EXPECT_EQ(kQelGetFileSize(file, &size), QEL_OK);
  std::string contents(size, '\0');
  EXPECT_EQ(kQelRead(file, contents.data(), size, nullptr), QEL_OK);
  EXPECT_EQ(kQelClose(file), QEL_OK);
  return contents;
}

inline std::string BlockName(const std::string& block) {
  return "*" + std::to_string(reinterpret_cast<uintptr_t>(block.data())) + "," +
         std::to_string(block.size());
}

// The lowest handle is handed out first, so this changes when a slot is left taken.
inline HQELFILE FirstFreeHandle() {
  HQELFILE file = 0;
  EXPECT_EQ(kQelOpenU8(BlockName("block").c_str(), QELF_READ, &file), QEL_OK);
  kQelClose(file);
  return file;
}

// The names in a folder, to show what a writer left behind.
inline std::set<std::string> FolderEntries(const std::string& folder = ".") {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename());
  }
  return names;
}

// A folder with what archives get wrong: nothing, noise, several blocks, depth, foreign letters.
inline Members WriteSampleTree(const std::string& folder) {
  const Members members = {{"empty", ""},
                           {"noise.bin", RandomBytes(70'000)},
                           {"deep/er/prose.txt", Prose(300'000)},
                           {"zeros", std::string(600'000, '\0')},
                           {"árvíz 日本 😀.txt", "foreign"}};
  for (const auto& [name, contents] : members) WriteFile(folder + "/" + name, contents);
  return members;
}

}  // namespace qel::test
