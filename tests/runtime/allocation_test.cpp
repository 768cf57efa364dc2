/*
 * Tests the allocation functions for zeroed memory, alignment, preserved content, refused sizes
 * and heap statistics. The tests dirty memory before they free or resize it, because fresh memory
 * is often zero anyway and would hide a missing clear.
 */
#include <gtest/gtest.h>
#include <qeldiag/runtime/allocation.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "support/scratch.h"

namespace {

std::string_view Bytes(const void* block, size_t size) {
  return {static_cast<const char*>(block), size};
}

// Leaves non-zero bytes where the next blocks of about that size will lie.
void SoilTheHeap(size_t size) {
  // The volatile pointer keeps the compiler from dropping the fill of a block that is freed at
  // once.
  void* volatile block = std::malloc(size + 7);
  std::memset(block, 0xEE, size + 7);
  std::free(block);
}

TEST(Allocation, GainedBytesReadZeroWhateverTheSlackHeld) {
  void* block = nullptr;
  size_t old_size = 0;
  // Sizes rise and fall so that slack is reused. Going from 30 to 27 to 33 must give 27 old bytes
  // and 6 zeros, although bytes 27 to 29 held 'x' before the shrink. Size 0 must still yield a
  // block.
  for (const size_t size :
       {10, 12, 30, 27, 33, 3, 24, 0, 9, 5000, 4990, 300'000, 299'000, 300'001}) {
    SoilTheHeap(size);
    block = D_RmReAlloc(block, size);
    ASSERT_NE(block, nullptr);
    std::string expected(std::min(old_size, size), 'x');
    expected.resize(size);
    ASSERT_TRUE(Bytes(block, size) == expected) << old_size << " to " << size;
    std::memset(block, 'x', size);
    old_size = size;
  }
  EXPECT_EQ(D_RmFree(block), 1);
}

TEST(Allocation, DuplicatesTexts) {
  char* narrow = D_rm_strdup("abc");
  char16_t* wide = D_rm_wcsdup(u"ab\u20AC");
  EXPECT_STREQ(narrow, "abc");
  EXPECT_EQ(std::u16string(wide), u"ab\u20AC");
  EXPECT_EQ(D_rm_strdup(nullptr), nullptr);
  std::free(narrow);
  D_RmFree(wide);
}

TEST(AlignedAllocation, KeepsItsContentThroughEveryChangeOfAlignment) {
  const std::string content = qel::test::RandomBytes(100);
  // from and to are exponents, so 0 to 6 stand for alignments of 1 to 64 bytes.
  for (unsigned from = 0; from <= 6; ++from) {
    for (unsigned to = 0; to <= 6; ++to) {
      for (const size_t size : {1, 99, 1000}) {
        void* block = D_RmAllocPad2n(from, content.size());
        ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % (1u << from), 0u);
        ASSERT_EQ(Bytes(block, content.size()), std::string(content.size(), 0));
        content.copy(static_cast<char*>(block), content.size());

        block = D_RmResizePad2n(content.size(), block, to, size);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % (1u << to), 0u);
        const size_t kept = std::min(size, content.size());
        ASSERT_EQ(Bytes(block, kept), content.substr(0, kept));
        // Leaves non-zero bytes behind, so the zero check after a later D_RmAllocPad2n means
        // something.
        std::memset(block, 1, size);
        D_RmFreePad2n(block);
      }
    }
  }
}

TEST(AlignedAllocation, RefusesWhatItCannotRepresentAndKeepsTheOldBlock) {
  auto* block = static_cast<char*>(D_RmResizePad2n(0, nullptr, 4, 4));
  std::strcpy(block, "abc");
  // Any room added for alignment would wrap these sizes round to small ones: SIZE_MAX + 64 becomes
  // 63. The call must fail instead of returning a tiny block.
  for (size_t below = 0; below < 200; ++below) {
    ASSERT_EQ(D_RmAllocPad2n(6, SIZE_MAX - below), nullptr);
    ASSERT_EQ(D_RmResizePad2n(4, block, 6, SIZE_MAX - below), nullptr);
  }
  EXPECT_EQ(D_RmAllocPad2n(7, 8), nullptr);
  // An exponent of 64 is also beyond what a 64-bit shift can express, so it has to be rejected
  // before the shift.
  EXPECT_EQ(D_RmResizePad2n(4, block, 64, 8), nullptr);
  EXPECT_STREQ(block, "abc");
  EXPECT_EQ(D_RmFreePad2n(block), 1);
  EXPECT_EQ(D_RmFreePad2n(nullptr), 1);
}

TEST(HeapStatistics, SeeALargeBlock) {
  constexpr size_t kSize = 64 << 20;
  uint32_t status = 0;
  uint64_t before = 0, after = 0, other = 0;
  // Both totals go unread when the address sanitizer leaves out the last checks, hence
  // maybe_unused.
  [[maybe_unused]] const uint32_t used_before =
      RmHeapdump(nullptr, nullptr, &before, nullptr, nullptr);
  void* block = D_RmAlloc(kSize);
  [[maybe_unused]] const uint32_t used = RmHeapdump(&status, nullptr, &after, nullptr, &other);
  D_RmFree(block);
  EXPECT_EQ(static_cast<int32_t>(status), -2);
  EXPECT_EQ(after + other, uint64_t{1} << 47);
#ifndef __SANITIZE_ADDRESS__  // It brings a heap of its own.
  EXPECT_GE(after - before, kSize);
  // The totals are 32 bits wide and may wrap, but their unsigned difference still holds for growth
  // below 4 GiB.
  EXPECT_GE(used - used_before, kSize);
#endif
}

}  // namespace
