// What nodes that leave their tree cost: the memory they keep, and the locks their delete takes.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <qeldiag/runtime/fast_memory.h>
#include <qeldiag/xml/tree.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch.h"
#include "xml/documents.h"

namespace {

// Counts the mutexes that the calling thread locks while it is asked to.
thread_local bool t_counting = false;
thread_local int t_locks = 0;

}  // namespace

// Seen first by every caller in the process, the library's own calls too.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Lock = int (*)(pthread_mutex_t*);
  static const auto next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (t_counting) ++t_locks;
  return next(mutex);
}

namespace qel::test {
namespace {

constexpr int kChildren = 2000;

std::string Document() { return "<a>" + Repeated("<b b='1' c='22'/>", kChildren) + "</a>"; }

// Unlinks the child in the middle of the root's.
Node* TakeOneChild(XMLDOM_READER& reader) {
  Node** slot = &reader.root->child;
  for (int i = 0; i < kChildren / 2; ++i) slot = &(*slot)->next;
  Node* const taken = *slot;
  *slot = std::exchange(taken->next, nullptr);
  return taken;
}

size_t HeapInUse() {
  const struct mallinfo2 heap = mallinfo2();
  return heap.uordblks + heap.hblkhd;
}

// A program that keeps one node of each document it reads holds about what those nodes hold, not
// the blocks of the trees that they came from.
TEST(XmlTreeCosts, NodesKeptFromManyDocumentsHoldLittleMoreThanThemselves) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "The sanitizers keep a heap of their own.";
#endif
  constexpr int kDocuments = 10'000;
  constexpr size_t kLimit = size_t{32} << 20;
  WriteFile("document.xml", Document());
  std::vector<std::unique_ptr<Node>> kept;
  kept.reserve(kDocuments);
  const size_t before = HeapInUse();
  size_t held = 0;
  // Stops as soon as it is over the limit, rather than take all that the documents would keep.
  for (int i = 0; i < kDocuments && held <= kLimit; ++i) {
    {
      XMLDOM_READER reader(kNames);
      ASSERT_EQ(reader.read("document.xml"), QEL_OK);
      kept.emplace_back(TakeOneChild(reader));
    }
    if (i % 100 == 99) held = HeapInUse() - before;
  }
  std::printf("%zu nodes kept, %zu KiB held\n", kept.size(), held >> 10);
  RecordProperty("held_KiB", std::to_string(held >> 10));
  EXPECT_LE(held, kLimit);
  ASSERT_EQ(kept.size(), size_t{kDocuments});
  EXPECT_EQ(Outline(kept.back().get()), "b=1=22");
}

// The nodes of a freed tree wait for the next one, but a tidy-up gives them back to the heap.
TEST(XmlTreeCosts, NodesOfFreedTreesGoBackToTheHeapOnATidyUp) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "The sanitizers keep a heap of their own.";
#endif
  WriteFile("document.xml", "<a>" + Repeated("<b/>", 200'000) + "</a>");
  tidyup_fastmem();
  const size_t before = HeapInUse();
  {
    XMLDOM_READER reader(kNames);
    ASSERT_EQ(reader.read("document.xml"), QEL_OK);
    EXPECT_GT(HeapInUse() - before, size_t{200'000 * sizeof(Node)});
  }
  tidyup_fastmem();
  EXPECT_LT(HeapInUse() - before, size_t{2} << 20);
}

// A program that keeps many small documents read, or copies of them, holds about what their trees
// hold, not the allocator's chunks from which large trees take their nodes.
TEST(XmlTreeCosts, SmallTreesHoldLittleMoreThanTheirNodes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "The sanitizers keep a heap of their own.";
#endif
  constexpr int kReaders = 500;
  // The reader and its text, then each node with its attributes, at about twice their size.
  constexpr size_t kEach = 4096;
  constexpr size_t kPerChild = 300;
  for (const int children : {0, 100, 500}) {
    WriteFile("document.xml",
              "<a x='1'>" + Repeated("<b y='2' z='3'/>", children) + "<b y='2'>t</b><c/></a>");
    tidyup_fastmem();
    const size_t before = HeapInUse();
    std::vector<std::unique_ptr<XMLDOM_READER>> readers;
    for (int i = 0; i < kReaders; ++i) {
      readers.push_back(std::make_unique<XMLDOM_READER>(kNames));
      ASSERT_EQ(readers.back()->read("document.xml"), QEL_OK);
    }
    const size_t read = (HeapInUse() - before) / kReaders;
    for (int i = 0; i < kReaders; ++i) {
      readers.push_back(std::make_unique<XMLDOM_READER>(*readers[i]));
    }
    const size_t copied = (HeapInUse() - before) / kReaders - read;
    std::printf("%d children: %zu bytes for each tree read, %zu for each copy\n", children, read,
                copied);
    EXPECT_LE(read, kEach + children * kPerChild) << children;
    EXPECT_LE(copied, kEach + children * kPerChild) << children;
    EXPECT_EQ(Outline(readers.back()->root), "a=1(" + Repeated("b=2=3 ", children) + "b=2(t) c)");
  }
}

// Whether the node came from a tree or from new, and whatever trees exist in the meantime.
TEST(XmlTreeCosts, DeletingANodeTakesNoLock) {
  WriteFile("document.xml", Document());
  XMLDOM_READER alive(kNames);
  ASSERT_EQ(alive.read("document.xml"), QEL_OK);
  std::vector<Node*> nodes;
  for (int i = 0; i < 100; ++i) {
    XMLDOM_READER reader(kNames);
    ASSERT_EQ(reader.read("document.xml"), QEL_OK);
    nodes.push_back(TakeOneChild(reader));
    nodes.push_back(TakeOneChild(alive));
    nodes.push_back(new Node);
  }
  t_counting = true;
  for (Node* const node : nodes) delete node;
  t_counting = false;
  EXPECT_EQ(t_locks, 0);
}

}  // namespace
}  // namespace qel::test
