/*
 * Draws numbers from one generator state that all threads share through four atomic words, without
 * a lock. The first draw seeds it from the system; each draw then loads the words, steps a local
 * copy and stores it back, so threads that draw at the same moment may get the same number. Two
 * functions stay apart from that state: private_rand_r steps one that its caller keeps, and
 * rand_rr builds a new generator for each call.
 */
#include <qeldiag/runtime/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <random>
#include <span>

#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/entropy.h"

namespace qel {
namespace {

// L'Ecuyer's combined Tausworthe generator LFSR113.
struct Lfsr113 {
  // A component gets stuck at zero unless its word starts at or above this.
  static constexpr uint32_t kLeastWord = 128;

  static Lfsr113 FromSeed(uint32_t seed) {
    Lfsr113 generator{{kLeastWord, kLeastWord, kLeastWord, kLeastWord}};
    generator.MixWord(seed);
    return generator;
  }

  uint32_t Next() {
    // The masks drop the low 1, 3, 4 and 7 bits of the words. The last mask sets the common
    // minimum: a z4 below 128 loses all its bits to the mask, and its other term shifts out to 0
    // too.
    auto& [z1, z2, z3, z4] = words;
    z1 = (z1 & 0xFFFFFFFE) << 18 ^ (z1 << 6 ^ z1) >> 13;
    z2 = (z2 & 0xFFFFFFF8) << 2 ^ (z2 << 2 ^ z2) >> 27;
    z3 = (z3 & 0xFFFFFFF0) << 7 ^ (z3 << 13 ^ z3) >> 21;
    z4 = (z4 & 0xFFFFFF80) << 13 ^ (z4 << 3 ^ z4) >> 12;
    return z1 ^ z2 ^ z3 ^ z4;
  }

  // Each whole word is mixed in turn, and the one to three bytes left over are shifted into the
  // state that the last mix returned. Five bytes thus mix twice: once for the first four, then for
  // that state with the fifth byte appended.
  void Mix(std::span<const std::byte> bytes) {
    uint32_t value = 0;
    for (; bytes.size() >= sizeof value; bytes = bytes.subspan(sizeof value)) {
      value = MixWord(platform::LoadLittle<uint32_t>(bytes.data()));
    }
    if (bytes.empty()) return;
    for (const std::byte byte : bytes) value = value << 8 | std::to_integer<uint32_t>(byte);
    MixWord(value);
  }

  // Spreads the value over the words with the "minimal standard" generator, and returns that
  // generator's last state. The sum cannot wrap.
  uint32_t MixWord(uint32_t value) {
    using Spread = std::minstd_rand;
    constexpr uint32_t kWordModulus = 2'147'483'521;
    for (uint32_t& word : words) {
      value = static_cast<uint32_t>(uint64_t{Spread::multiplier} * value % Spread::modulus);
      // The largest sum is 2147483520 + 128 + 2147483646 = 4294967294, which still fits, and the
      // smallest is 128, so no component can get stuck. Seed 1 gives a value of 48271 in the first
      // round and turns a word of 128 into 48527.
      word = word % kWordModulus + kLeastWord + value;
    }
    return value;
  }

  std::array<uint32_t, 4> words;
};

uint32_t UnpredictableWord() {
  // The clock stands in where the system gives nothing.
  auto word = static_cast<uint32_t>(platform::MonotonicTime().count());
  (void)platform::FillWithEntropy(std::as_writable_bytes(std::span(&word, 1)));
  return word;
}

// The process's generator. Its components are independent, so a state put together from several
// threads' stores is still a valid one.
class SharedGenerator {
 public:
  Lfsr113 Load() const {
    Lfsr113 generator;
    for (size_t i = 0; i < words_.size(); ++i) {
      generator.words[i] = words_[i].load(std::memory_order_relaxed);
    }
    return generator;
  }

  void Store(const Lfsr113& generator) {
    for (size_t i = 0; i < words_.size(); ++i) {
      words_[i].store(generator.words[i], std::memory_order_relaxed);
    }
  }

  uint32_t Draw() {
    // The acquire pairs with the release in Seed, so a thread that sees the flag set also sees
    // seeded words.
    if (!seeded_.load(std::memory_order_acquire)) [[unlikely]] {
      Seed();
    }
    Lfsr113 generator = Load();
    const uint32_t number = generator.Next();
    Store(generator);
    return number;
  }

 private:
  void Seed() {
    Lfsr113 generator{};
    // Setting the bit of kLeastWord lifts any word, even 0, to the least allowed value. Threads
    // that race to the first draw may each seed, which is harmless because any mixture of their
    // words is valid.
    for (uint32_t& word : generator.words) word = UnpredictableWord() | Lfsr113::kLeastWord;
    Store(generator);
    seeded_.store(true, std::memory_order_release);
  }

  std::array<std::atomic<uint32_t>, 4> words_{};
  std::atomic<bool> seeded_{false};
};

constinit SharedGenerator shared_generator;

// A limit of 0 stands for 2^32.
uint32_t Below(uint32_t limit, uint32_t number) { return limit == 0 ? number : number % limit; }

}  // namespace
}  // namespace qel

using namespace qel;

int rm_rand(int limit) { return static_cast<int>(Below(limit, shared_generator.Draw())); }

int rm_rand(int low, int high) {
  const uint32_t first = low;
  // Both ends can come up. The unsigned arithmetic keeps negative bounds right: for -2 and 3 the
  // span is 6, and a remainder of 4 gives 2. The full range of int wraps the span to 0, which
  // Below takes as no limit.
  return static_cast<int>(first + Below(high - first + 1, shared_generator.Draw()));
}

// The factor scales the draw to a fraction from 0 up to 1 - 2^-32, so a limit of 1 is not reached.
double rm_rand(double limit) { return shared_generator.Draw() * 0x1p-32 * limit; }

void rm_rand_bytes(void* buffer, int size) {
  constexpr int kWordSize = sizeof(uint32_t);
  // The 64-bit counter cannot overflow when size is near the largest int. A size of 6 takes two
  // draws and uses two bytes of the second; zero or less writes nothing.
  for (int64_t filled = 0; filled < size; filled += kWordSize) {
    const uint32_t number = shared_generator.Draw();
    std::memcpy(static_cast<std::byte*>(buffer) + filled, &number,
                std::min<int64_t>(size - filled, kWordSize));
  }
}

void rm_rand_add_entropy(const void* data, int size) {
  if (size < 1) return;
  Lfsr113 generator = shared_generator.Load();
  generator.Mix({static_cast<const std::byte*>(data), static_cast<size_t>(size)});
  shared_generator.Store(generator);
}

void rm_rand_set_seed(unsigned seed) { shared_generator.Store(Lfsr113::FromSeed(seed)); }

unsigned rm_rand_get_seed() {
  // Drawing first makes sure that the generator is seeded. Storing the drawn number as the seed
  // then makes the numbers that follow depend on the value returned.
  const uint32_t seed = shared_generator.Draw();
  rm_rand_set_seed(seed);
  return seed;
}

// The remainder runs from 0 to 0x7FFFFFFD, so the seed is never 0 and fits a positive int.
unsigned generate_private_seed() { return shared_generator.Draw() % 0x7FFFFFFE + 1; }

int private_rand_r(uint64_t* state, int limit) {
  constexpr uint64_t kMultiplier = 6'364'136'223'846'793'005;
  *state = *state * kMultiplier + 1;
  // The result comes from the upper half of the state, because the low bits of such a generator
  // repeat after short periods. The mask leaves 31 bits, so a limit of 0 gives any non-negative
  // int.
  return static_cast<int>(Below(limit, *state >> 32 & INT32_MAX));
}

int rand_rr() { return static_cast<int>(std::mt19937_64(UnpredictableWord())() >> 33); }
