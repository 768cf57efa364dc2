/*
 * Checks the random numbers against fixed draws, then across processes and threads. Restart puts
 * the shared generator into a known state, from which the draws must equal kDraws; the other calls
 * are expected to be plain arithmetic on those same draws. A change in how many draws a call uses
 * therefore breaks the checks after it.
 */
#include <gtest/gtest.h>
#include <qeldiag/qeldiag.h>

#include <array>
#include <set>
#include <thread>
#include <vector>

#include "support/process.h"

namespace {

using namespace qel::test;

uint32_t Draw() { return rm_rand(0); }

// Worked out separately, from L'Ecuyer's description of the generator.
constexpr std::array<uint32_t, 3> kDraws = {0xEC849F15, 0x02E7B8DF, 0x97D72C85};

void Restart() {
  Draw();  // The first draw would replace the seed.
  rm_rand_set_seed(0xDEADBEEF);
}

TEST(Random, SeedAndEntropyFixTheSequence) {
  Restart();
  EXPECT_EQ((std::array{Draw(), Draw(), Draw()}), kDraws);
  rm_rand_add_entropy("entropy\xFF\xFE\xFD", 10);
  rm_rand_add_entropy(nullptr, -1);
  EXPECT_EQ(Draw(), 0x6837286Au);

  const unsigned seed = rm_rand_get_seed();
  const uint32_t next = Draw();
  // Setting the seed that was read back must repeat the draw that followed the reading.
  rm_rand_set_seed(seed);
  EXPECT_EQ(Draw(), next);
}

TEST(Random, RangesAndBytesAreMadeOfDraws) {
  Restart();
  EXPECT_EQ(rm_rand(1000), int{kDraws[0] % 1000});
  EXPECT_EQ(rm_rand(-5, 5), int{kDraws[1] % 11} - 5);
  // The range has 2^32 values, a count that wraps to 0 in 32 bits, so no remainder can be taken;
  // flipping the top bit shifts the draw by INT32_MIN instead.
  EXPECT_EQ(rm_rand(INT32_MIN, INT32_MAX), static_cast<int>(kDraws[2] ^ 0x80000000));

  Restart();
  EXPECT_EQ(rm_rand(4.0), kDraws[0] / 0x1p30);
  EXPECT_EQ(generate_private_seed(), kDraws[1] % 0x7FFFFFFE + 1);

  Restart();
  std::array<uint32_t, 2> words{};
  rm_rand_bytes(nullptr, 0);
  // Seven bytes take one whole draw and the low three bytes of the next, and the last byte of the
  // array stays 0. The final check shows that exactly two draws were used.
  rm_rand_bytes(words.data(), 7);
  EXPECT_EQ(words, (std::array{kDraws[0], kDraws[1] & 0xFFFFFF}));
  EXPECT_EQ(Draw(), kDraws[2]);
}

TEST(Random, PrivateGeneratorDependsOnItsStateAlone) {
  uint64_t state = 0;
  EXPECT_EQ(private_rand_r(&state, 0), 0);
  EXPECT_EQ(private_rand_r(&state, 0), 1481765933);
  EXPECT_EQ(private_rand_r(&state, 1000), 743);
}

QEL_TEST_PEER(DrawFirstNumbers) {
  Say(std::to_string(Draw()));
  Say(std::to_string(rand_rr()));
  return 0;
}

TEST(Random, ProcessesDoNotShareSequences) {
  Process first(Peer("DrawFirstNumbers"));
  Process second(Peer("DrawFirstNumbers"));
  EXPECT_NE(first.ReadLine(), second.ReadLine());
  EXPECT_NE(first.ReadLine(), second.ReadLine());
}

TEST(Random, ThreadsLeaveTheGeneratorAlive) {
  std::vector<std::jthread> threads;
  for (int thread = 0; thread < 4; ++thread) {
    threads.emplace_back([] {
      for (int i = 0; i < 10'000; ++i) {
        const uint32_t number = Draw();
        if (i % 100 == 0) rm_rand_add_entropy(&number, sizeof number);
      }
    });
  }
  // Joins the threads, so the draws below run alone. Among 1000 draws of 32 bits a repeat is very
  // unlikely, while a generator stuck in a short cycle would fall below 990.
  threads.clear();
  std::set<uint32_t> numbers;
  for (int i = 0; i < 1000; ++i) numbers.insert(Draw());
  EXPECT_GT(numbers.size(), 990u);
}

}  // namespace
