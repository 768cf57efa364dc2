#include <gtest/gtest.h>
#include <qeldiag/xml/tree.h>

#include <array>
#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/scratch.h"
#include "xml/documents.h"

namespace qel::test {
namespace {

std::string DocumentOf(int thread) { return "document" + std::to_string(thread) + ".xml"; }

// One document of `children` elements for each thread, by the thread's number.
void WriteDocuments(int threads, int children) {
  for (int t = 0; t < threads; ++t) {
    WriteFile(DocumentOf(t), "<a>" + Repeated("<b c='1'/>", children) + "</a>");
  }
}

// Each of the threads runs `round` so many times; the threads meet where it says.
void InRounds(int threads, int rounds, auto round) {
  std::barrier meeting(threads);
  std::vector<std::jthread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) round(t, meeting);
    });
  }
}

// Nodes taken out of trees are deleted by other threads, after their readers are gone and while
// more trees are built and freed.
TEST(XmlTreeThreads, NodesTakenOutAreDeletedByOtherThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  constexpr int kChildren = 3000;  // Several blocks of nodes.
  WriteDocuments(kThreads, kChildren);
  std::array<Node*, kThreads> taken{};
  std::array<int, kThreads> deleted{};
  InRounds(kThreads, kRounds, [&](int t, std::barrier<>& meeting) {
    {
      XMLDOM_READER reader(kNames);
      const bool read = reader.read(DocumentOf(t).c_str()) == QEL_OK;
      EXPECT_TRUE(read);
      taken[t] = read ? std::exchange(reader.root->child, nullptr) : nullptr;
    }
    meeting.arrive_and_wait();
    for (Node* node = taken[(t + 1) % kThreads]; node != nullptr; ++deleted[t]) {
      delete std::exchange(node, node->next);
    }
    meeting.arrive_and_wait();
  });
  for (const int count : deleted) EXPECT_EQ(count, kRounds * kChildren);
}

// Nodes and attribute arrays go to another thread while their reader lives, and that thread reads
// and frees them while the reader goes.
TEST(XmlTreeThreads, NodesLeaveForOtherThreadsWhileTheirReaderGoes) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  constexpr int kChildren = 3000;
  WriteDocuments(kThreads, kChildren);
  std::array<Node*, kThreads> taken{};
  std::array<iarray_r<Token>, kThreads> arrays;
  std::array<int, kThreads> found{};
  InRounds(kThreads, kRounds, [&](int t, std::barrier<>& meeting) {
    auto reader = std::make_unique<XMLDOM_READER>(kNames);
    const bool read = reader->read(DocumentOf(t).c_str()) == QEL_OK;
    EXPECT_TRUE(read);
    taken[t] = read ? std::exchange(reader->root->child->next, nullptr) : nullptr;
    if (read) arrays[t] = std::move(reader->root->child->item.attributes);
    meeting.arrive_and_wait();
    reader.reset();
    const int from = (t + 1) % kThreads;
    found[t] += arrays[from].size();
    arrays[from] = iarray_r<Token>();
    for (Node* node = taken[from]; node != nullptr;) {
      found[t] += node->has_attr(kC) != nullptr ? 1 : 0;
      delete std::exchange(node, node->next);
    }
    meeting.arrive_and_wait();
  });
  for (const int count : found) EXPECT_EQ(count, kRounds * kChildren);
}

}  // namespace
}  // namespace qel::test
