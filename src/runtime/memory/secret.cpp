#include <qeldiag/runtime/allocation.h>
#include <qeldiag/runtime/critical_section.h>
#include <qeldiag/runtime/random.h>
#include <qeldiag/runtime/secret.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

namespace {

constexpr size_t kLongestText = 127;
constexpr size_t kTextOffset = 11;  // Random filler stands before the text and behind its end.
constexpr size_t kSizeStep = 32;

using Words = std::span<uint64_t>;

// The barrier keeps the compiler from dropping stores into memory that is about to be freed.
void Wipe(void* memory, size_t size) {
  rm_rand_bytes(memory, static_cast<int>(size));
  asm volatile("" : : "r"(memory) : "memory");
}

// Empty when there is no memory.
Words AllocateWords(size_t size) {
  auto* words = static_cast<uint64_t*>(D_RmAlloc(size));
  return words != nullptr ? Words(words, size / sizeof *words) : Words();
}

void WipeAndFree(Words words) {
  Wipe(words.data(), words.size_bytes());
  D_RmFree(words.data());
}

// Scrambling goes round the words one and a half times, mixing each with the one before it.
size_t StepCount(Words words) { return words.size() + words.size() / 2; }

void Step(Words words, size_t step) {
  words[step % words.size()] ^= words[(step + words.size() - 1) % words.size()];
}

class SafeData {
 public:
  ~SafeData() {
    WipeAndFree(words_);
    Wipe(&words_, sizeof(Words));
    Wipe(&openers_, sizeof openers_);
  }

  bool Keep(const char* text) {
    const size_t length = strnlen(text, kLongestText);
    const size_t end = kTextOffset + length + 1;
    words_ = AllocateWords((end + kSizeStep - 1) / kSizeStep * kSizeStep);
    if (words_.empty()) return false;
    std::copy_n(text, length, bytes() + kTextOffset);
    Wipe(bytes() + end, words_.size_bytes() - end);
    Scramble();
    return true;
  }

  const char* Open() {
    const ENTER_CRITICAL_SECTION guard(lock_);
    if (openers_++ == 0) {
      Relocate();
      for (size_t step = StepCount(words_); step-- > 0;) Step(words_, step);
    }
    return bytes() + kTextOffset;
  }

  void Close() {
    const ENTER_CRITICAL_SECTION guard(lock_);
    if (openers_ != 0 && --openers_ == 0) Scramble();
  }

 private:
  char* bytes() { return reinterpret_cast<char*>(words_.data()); }

  void Scramble() {
    Wipe(bytes(), kTextOffset);
    for (size_t step = 0; step < StepCount(words_); ++step) Step(words_, step);
  }

  // So that the text does not show at the same address each time. Without memory it has to.
  void Relocate() {
    const Words fresh = AllocateWords(words_.size_bytes());
    if (fresh.empty()) return;
    std::ranges::copy(words_, fresh.begin());
    WipeAndFree(std::exchange(words_, fresh));
  }

  uint32_t openers_ = 0;
  Words words_;
  QEL_CRITICAL_SECTION lock_;
};

}  // namespace

void* rm_create_safe_data_str(const char* text) {
  if (text == nullptr) return nullptr;
  auto holder = std::make_unique<SafeData>();
  return holder->Keep(text) ? holder.release() : nullptr;
}

const char* rm_open_safe_data_str(void* holder) {
  return holder != nullptr ? static_cast<SafeData*>(holder)->Open() : nullptr;
}

void rm_close_safe_data(void* holder) {
  if (holder != nullptr) static_cast<SafeData*>(holder)->Close();
}

void rm_remove_safe_data(void*& holder) {
  delete static_cast<SafeData*>(holder);
  Wipe(&holder, sizeof holder);
}
