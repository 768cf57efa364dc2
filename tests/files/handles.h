// The handle API in a form that fits into one line of a test.
#pragma once

#include <gtest/gtest.h>
#include <qeldiag/diagnostics/error_state.h>
#include <qeldiag/files/file_api.h>

#include <string>
#include <string_view>
#include <vector>

namespace qel::test {

inline constexpr uint32_t kCreate = QELF_CREATE | QELF_WRITE;
// Opens an existing file for both directions without emptying it.
inline constexpr uint32_t kUpdate = QELF_READ | QELF_WRITE;
inline constexpr uint32_t kCreateAndRead = QELF_CREATE | kUpdate;
// Handles run from 1 to 511, and 0 is never a valid one.
inline constexpr size_t kHandleCount = 511;

// Each of these expects success.

inline HQELFILE OpenHandle(const std::string& name, uint32_t mode = QELF_READ) {
  HQELFILE handle = 0;
  EXPECT_EQ(kQelOpenU8(name.c_str(), mode, &handle), QEL_OK) << name;
  return handle;
}

// Reads at most the given size, by default 1 MiB, and cuts the string to the count that the read
// stored back into the same variable. A short read at the end of the file is therefore no error.
inline std::string Get(HQELFILE handle, uint32_t size = 1 << 20) {
  std::string bytes(size, '\0');
  EXPECT_EQ(kQelRead(handle, bytes.data(), size, &size), QEL_OK);
  return bytes.substr(0, size);
}

inline void Put(HQELFILE handle, std::string_view bytes) {
  uint32_t written = 0;
  EXPECT_EQ(kQelWrite(handle, bytes.data(), bytes.size(), &written), QEL_OK);
  EXPECT_EQ(written, bytes.size());
}

inline uint64_t PositionOf(HQELFILE handle) {
  uint64_t position = 0;
  EXPECT_EQ(kQelTell(handle, &position), QEL_OK);
  return position;
}

inline uint64_t SizeOf(HQELFILE handle) {
  uint64_t size = 0;
  EXPECT_EQ(kQelGetFileSize(handle, &size), QEL_OK);
  return size;
}

// Replaces the content of a file that already exists.
inline void Store(const std::string& name, std::string_view bytes) {
  const HQELFILE handle = OpenHandle(name, kCreate);
  Put(handle, bytes);
  EXPECT_EQ(kQelClose(handle), QEL_OK);
}

inline std::string Fetch(const std::string& name) {
  const HQELFILE handle = OpenHandle(name);
  std::string bytes = Get(handle);
  EXPECT_EQ(kQelClose(handle), QEL_OK);
  return bytes;
}

// The result of an open that is expected to fail.
inline QELERR Refusal(const char* name, uint32_t mode) {
  // Starts at a value other than 0 to show that a failed open resets the caller's handle.
  HQELFILE handle = 77;
  const QELERR result = kQelOpenU8(name, mode, &handle);
  EXPECT_EQ(handle, 0u);
  return result;
}

// The texts that the thread has recorded since the last call.
inline std::string TakeRecordedTexts() {
  std::string texts = GetRmTLSData()->error.messages.str();
  // Clearing makes the next call return only what was recorded after this one.
  kQelResetErrors();
  return texts;
}

// Takes every free slot.
inline std::vector<HQELFILE> FillHandleTable() {
  std::vector<HQELFILE> handles;
  // Names a block of one byte by its address. The literal lives as long as the program, so the
  // handles stay valid without any file behind them.
  const std::string block = "*" + std::to_string(reinterpret_cast<uintptr_t>("x")) + ",1";
  for (HQELFILE handle; kQelOpenU8(block.c_str(), QELF_READ, &handle) == QEL_OK;) {
    handles.push_back(handle);
  }
  // The open that ended the loop has recorded an error, which would otherwise turn up in the
  // caller's checks.
  kQelResetErrors();
  return handles;
}

// Fills the table and empties it again, so handles that the caller holds are neither counted nor
// closed.
inline size_t CountFreeHandles() {
  const std::vector<HQELFILE> handles = FillHandleTable();
  for (const HQELFILE handle : handles) kQelClose(handle);
  return handles.size();
}

}  // namespace qel::test
