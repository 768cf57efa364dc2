#include <qeldiag/files/descriptors.h>
#include <qeldiag/files/file_operations.h>
#include <qeldiag/files/standard_streams.h>
#include <qeldiag/runtime/critical_section.h>

#include <thread>

#include "files/handles.h"
#include "support/scratch.h"

namespace qel::test {
namespace {

TEST(HandleThreads, EachThreadGetsItsOwnFiles) {
  std::vector<std::jthread> threads;
  for (const std::string name : {"a", "b", "*c", "*d"}) {
    threads.emplace_back([name] {
      for (int round = 0; round < 100; ++round) {
        const std::string text = name + std::to_string(round);
        Store(name, text);
        const int fd = _open_r(name.c_str(), QEL_O_RDONLY);
        std::string read(text.size(), '\0');
        _read_r(fd, read.data(), read.size());
        _close_r(fd);
        EXPECT_EQ(read, text);
        EXPECT_EQ(kQelRemoveU8(name.c_str()), QEL_OK);
      }
    });
  }
  threads.clear();
  EXPECT_EQ(CountFreeHandles(), kHandleCount);
}

TEST(HandleThreads, ABufferGrowsAndGoesUnderItsReaders) {
  const std::string piece(3000, 'x');
  const HQELFILE writer = OpenHandle("*shared", kCreate);
  Put(writer, piece);
  const HQELFILE view = OpenHandle("*shared");
  const std::jthread until_removed([&] {
    for (char c; kQelSeek(view, 0, QEL_SEEK_SET) == 0 && kQelRead(view, &c, 1, nullptr) == 0;) {
      EXPECT_EQ(c, 'x');
    }
  });
  std::jthread in_place([&] {
    for (int round = 0; round < 300; ++round) EXPECT_EQ(std::ifstream_r("*shared").get(), 'x');
  });
  for (int round = 0; round < 300; ++round) Put(writer, piece);
  in_place.join();
  kQelRemoveU8("*shared");
}

TEST(HandleThreads, DiskTransfersDoNotWaitForTheTable) {
  const HQELFILE file = OpenHandle("file", kCreateAndRead);
  const ENTER_CRITICAL_SECTION table(10);
  std::jthread([file] {
    Put(file, "text");
    kQelSeek(file, 0, QEL_SEEK_SET);
    EXPECT_EQ(Get(file), "text");
  });
}

}  // namespace
}  // namespace qel::test
