// A started file manager, and whole streams by their paths.
#pragma once

#include <gtest/gtest.h>
#include <qeldiag/filemanager/by_path.h>
#include <qeldiag/filemanager/storage.h>

#include <string>

#include "support/scratch.h"

namespace qel::test {

// Both modes read and write; this one also creates what the path lacks, so Put can name a stream
// inside storages that do not exist yet.
inline constexpr uint32_t kAnew = FM_RDWR | FM_CREATEPATH;
inline constexpr uint32_t kShared = FM_RDWR | FM_SHARE_DENY_NONE;

struct FileManager : testing::Test {
  FileManager() { InitFileManager(false); }
  ~FileManager() override { QuitFileManager(); }
};

// Makes a single Read and cuts the buffer to the count returned, so a stream of 4 bytes gives a
// string of 4, not of the default 1 MiB.
inline std::string Take(CFMStreamExcp& stream, size_t size = 1 << 20) {
  std::string bytes(size, '?');
  bytes.resize(stream.Read(bytes.data(), size));
  return bytes;
}

inline void Put(const char* path, std::string_view bytes) {
  CFMStreamExcp stream;
  stream.Open(path, kAnew, FMO_CHECKED);
  stream.Write(bytes.data(), bytes.size());
  stream.Close();
}

inline std::string Get(const char* path) {
  CFMStreamExcp stream;
  stream.Open(path, FM_READ, FMO_CHECKED);
  return Take(stream);
}

inline _FM_ERROR TryOpen(const std::string& path, uint32_t mode) {
  // The stream is a temporary, destroyed as the statement ends, so a successful open does not stay
  // held.
  return CFMStream().Open(path.c_str(), mode, FMO_CHECKED);
}

// What an operation of the throwing classes threw, or QEL_OK.
inline _FM_ERROR Caught(auto operation) {
  try {
    operation();
    return QEL_OK;
  } catch (const CFMError& error) {
    // Only a CFMError becomes a code; another exception passes on to the test.
    return error.get_m_Id();
  }
}

inline bool StreamExists(const char* path) {
  bool exists = false;
  EXPECT_EQ(CFMUtil::IsExistingStream(path, exists), QEL_OK);
  return exists;
}

}  // namespace qel::test
