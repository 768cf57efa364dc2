/*
 * Exercises the descriptor calls on a disk file and on "*memory", then the numbers they hand out.
 * Descriptors are small numbers, the lowest free one first, and a failed open returns an error
 * number in the same place.
 */
#include <qeldiag/files/descriptors.h>

#include "files/handles.h"
#include "support/scratch.h"

namespace qel::test {
namespace {

TEST(Descriptors, StandForHandles) {
  WriteFile("file", "old content");
  for (const char* name : {"file", "*memory"}) {
    const int fd = _open_r(name, QEL_O_RDWR | QEL_O_CREAT, QEL_S_IREAD | QEL_S_IWRITE);
    ASSERT_EQ(fd, 0);
    EXPECT_EQ(_write_r(fd, "abcdef", 6), 6);
    EXPECT_EQ(_lseek_r(fd, -2, SEEK_END), 4);
    char text[8] = {};
    EXPECT_EQ(_read_r(fd, text, sizeof text), 2);
    EXPECT_STREQ(text, "ef");
    EXPECT_EQ(_tell_r(fd), 6);
    EXPECT_EQ(_filelength_r(fd), 6);
    // 3 is not one of SEEK_SET, SEEK_CUR and SEEK_END.
    EXPECT_EQ(_lseek_r(fd, 0, 3), -1);
    _close_r(fd);
    EXPECT_EQ(Fetch(name), "abcdef");
  }
  // Descriptor 0 was closed above, so it is as invalid here as the other two.
  for (const int fd : {-1, 0, 5000}) {
    EXPECT_EQ(_tell_r(fd), -1);
    _close_r(fd);
  }
}

TEST(Descriptors, NeverLookLikeAFailedOpen) {
  EXPECT_EQ(_open_r("file", QEL_O_WRONLY | QEL_O_CREAT, 0x1FF), 22);
  EXPECT_EQ(_open_r("file", QEL_O_RDONLY | QEL_O_CREAT), 22);
  EXPECT_EQ(_open_r("file", QEL_O_RDONLY), 2);
  WriteFile("file", "");
  for (int fd = 0; fd < 30; ++fd) {
    // 2 and 22 are ENOENT and EINVAL, which a failed open returns, so they are passed over as
    // descriptors.
    if (fd == 2 || fd == 22) continue;
    EXPECT_EQ(_open_r("file", QEL_O_RDONLY), fd);
  }
  _close_r(7);
  EXPECT_EQ(_open_r("file", QEL_O_RDONLY), 7);
}

}  // namespace
}  // namespace qel::test
