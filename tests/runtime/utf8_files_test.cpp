/*
 * Checks the opening and status calls that take UTF-8 names, by comparing what they leave on disk
 * and in errno.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <qeldiag/runtime/utf8_files.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/scratch.h"

namespace qel::test {
namespace {

TEST(Utf8Files, StreamsFollowTheirMode) {
  WriteFile("dir/é", "old content");
  // The steps build on one another: each writes one "1" to what the step before left. "r+b"
  // overwrites the first character of "11", so the length stays 2, while "a" then makes it 3.
  const std::pair<const char*, const char*> steps[] = {
      {"wb", "1"}, {"a+t", "11"}, {"r+b", "11"}, {"a", "111"}, {"w+, ccs=x", "1"}};
  for (const auto& [mode, content] : steps) {
    std::FILE* stream = fopenU8("C:dir\\é", mode);
    ASSERT_NE(stream, nullptr) << mode;
    EXPECT_EQ(fcntl(fileno(stream), F_GETFD), FD_CLOEXEC);
    std::fputs("1", stream);
    std::fclose(stream);
    EXPECT_EQ(ReadFile("dir/é"), content);
  }
  for (const char* mode : {"", "q", "wx", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(fopenU8("dir/é", mode), nullptr);
  }
  EXPECT_EQ(fopenU8("missing", "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(Utf8Files, AFileCreatedWithoutPermissionIsWritableOnlyForItsCreator) {
  EXPECT_EQ(_openU8(nullptr, O_RDONLY), -1);
  // No permission is passed, so the new file is read-only, yet the descriptor that created it may
  // still write.
  const int descriptor = _openU8("file", O_WRONLY | O_CREAT);
  EXPECT_EQ(write(descriptor, "text", 4), 4);
  close(descriptor);
  EXPECT_EQ(_openU8("file", O_WRONLY | O_CREAT | O_TRUNC), -1);
  EXPECT_EQ(errno, EACCES);

  StatU8Info info = {};
  EXPECT_EQ(statU8("file", &info), 0);
  // A failed call must leave the structure alone: the size and mode below are those of the earlier
  // call.
  EXPECT_EQ(statU8("missing", &info), -1);
  EXPECT_EQ(info.size, 4);
  EXPECT_EQ(info.mode, S_IFREG | QEL_S_IREAD);
  EXPECT_EQ(is_file_or_dirU8("file"), QEL_FILE_ENTRY);
  EXPECT_EQ(is_file_or_dirU8(nullptr), QEL_NO_ENTRY);
}

}  // namespace
}  // namespace qel::test
