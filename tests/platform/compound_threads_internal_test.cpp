/*
 * Four threads move storages between two open files, two in each direction, through handles they
 * share. A lock order that depends on the direction would end in a deadlock here.
 */
#include <thread>

#include "compound_content.h"

namespace qel::test {
namespace {

TEST(CompoundThreads, ShareRootsAndCopyInOppositeDirections) {
  constexpr int kThreads = 4;
  const Storage roots[] = {Create(), Create("other.cmp")};
  const auto content_of = [](int thread, int round) {
    const std::string box = std::to_string(thread) + '/';
    return Content{{box, ""}, {box + "s", RandomBytes(round * 300, thread)}};
  };
  constexpr int kRounds = 40;
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        const Storage from = roots[i % 2];
        const Storage to = roots[1 - i % 2];
        const std::u16string name = Wide(std::to_string(i));
        for (int round = 0; round <= kRounds; ++round) {
          Add(from, content_of(i, round));
          // MoveElement refuses a taken name, so the storage of the previous round goes first;
          // round 0 has none.
          if (round > 0) Must(to.Destroy(name));
          Must(from.MoveElement(name, to, name));
          Must(from.List());
        }
      });
    }
  }
  // Threads 1 and 3 move into roots[0], the file that olefile reads.
  Content expected = content_of(1, kRounds);
  expected.merge(content_of(3, kRounds));
  Must(roots[0].Flush());
  EXPECT_TRUE(Same(ContentByOlefile(), expected));
}

}  // namespace
}  // namespace qel::test
