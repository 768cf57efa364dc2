/*
 * Checks that a holder gives its text back when opened, and that the readable copy is wiped once
 * it is closed or removed. Peek looks at the memory behind pointers that the library has already
 * given up.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <qeldiag/runtime/secret.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

// Reads as a debugger would, so that freed memory can be looked at.
std::string Peek(const char* address, size_t size) {
  std::string bytes(size, 0);
  const int memory = open("/proc/self/mem", O_RDONLY);
  // The file's offsets are the addresses of this process, so the kernel does the reading and a
  // sanitizer does not stop it.
  EXPECT_EQ(pread(memory, bytes.data(), size, reinterpret_cast<intptr_t>(address)),
            static_cast<ssize_t>(size));
  close(memory);
  return bytes;
}

TEST(Secret, GivesBackTheFirst127Bytes) {
  std::string text;
  for (; text.size() < 130; text += static_cast<char>('!' + text.size())) {
    void* holder = rm_create_safe_data_str(text.c_str());
    for (int round = 0; round < 2; ++round) {
      // The second round shows that closing wipes the readable copy but not the holder's content.
      ASSERT_EQ(rm_open_safe_data_str(holder), text.substr(0, 127));
      rm_close_safe_data(holder);
    }
    rm_remove_safe_data(holder);
  }
  EXPECT_EQ(rm_create_safe_data_str(nullptr), nullptr);
  EXPECT_EQ(rm_open_safe_data_str(nullptr), nullptr);
}

TEST(Secret, IsInMemoryOnlyWhileItIsOpen) {
  const std::string text(100, 's');
  const std::string piece(6, 's');
  void* holder = rm_create_safe_data_str(text.c_str());
  const char* first = rm_open_safe_data_str(holder);
  // Opens are counted: both give the same address, and the text stays readable until the second
  // close.
  EXPECT_EQ(rm_open_safe_data_str(holder), first);
  rm_close_safe_data(holder);
  EXPECT_EQ(Peek(first, text.size()), text);
  rm_close_safe_data(holder);
  // Looks for six equal bytes in a row rather than the whole text, so a partly overwritten
  // remainder is found too.
  EXPECT_EQ(Peek(first, text.size()).find(piece), std::string::npos);

  // One close too many must not upset the count, or the next open would fail.
  rm_close_safe_data(holder);
  const char* second = rm_open_safe_data_str(holder);
  EXPECT_NE(second, first);
  EXPECT_EQ(second, text);

  const void* const former = holder;
  // Wipes the copy although it is still open, and changes the caller's pointer as well.
  rm_remove_safe_data(holder);
  EXPECT_EQ(Peek(second, text.size()).find(piece), std::string::npos);
  EXPECT_NE(holder, former);
}

}  // namespace
