/*
 * While enabled, prints a line for each page event: a sum over the known pages, the page's id, a
 * tag and a survey of the address space. A page may first be logged as a reservation, whose slot
 * RmLogMemoryLayoutHPAGE later fills with the real page; logging it with a null tag empties the
 * slot again. One lock guards the slots and the measure, while the survey and the printing happen
 * outside it.
 */
#include <qeldiag/runtime/critical_section.h>
#include <qeldiag/runtime/memory_layout.h>
#include <qeldiag/runtime/printf.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <vector>

#include "platform/immortal.h"
#include "platform/memory_info.h"

namespace {

// A marker for a page whose address is not known yet. It points to nothing, so it must never be
// dereferenced or measured.
QELPAGESTRUCT* Reservation() { return reinterpret_cast<QELPAGESTRUCT*>(1); }

// Slots are emptied but never removed, so a page keeps its id. Slot 0 is always empty and takes no
// storage, which lets a failed allocation be reported without allocating.
class PageSlots {
 public:
  // The measure must accept null: it is called with it once at the start and again for every
  // emptied slot. Adding up as unsigned keeps an overflow well defined.
  int Sum(RmPageMeasure measure) const {
    if (measure == nullptr) return 0;
    unsigned sum = measure(nullptr);
    for (QELPAGESTRUCT* page : pages_) {
      if (page != Reservation()) sum += measure(page);
    }
    return static_cast<int>(sum);
  }

  // Without a slot that holds `old_page`, a new page is appended.
  std::optional<int> Replace(QELPAGESTRUCT* old_page, QELPAGESTRUCT* new_page) {
    if (old_page == nullptr) return 0;
    const auto slot = std::find(pages_.begin(), pages_.end(), old_page);
    // Emptying a slot for a page that was never logged gives no id, and so no line.
    if (slot == pages_.end()) return new_page != nullptr ? Append(new_page) : std::nullopt;
    *slot = new_page;
    // Ids count from 1, as id 0 has no element here: the page at index 2 has id 3, which is also
    // the size that Append returns after adding it.
    return slot - pages_.begin() + 1;
  }

  std::optional<int> Append(QELPAGESTRUCT* page) {
    try {
      pages_.push_back(page);
      return pages_.size();
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
  }

 private:
  std::vector<QELPAGESTRUCT*> pages_;
};

struct LayoutLog {
  CritSect lock{CritSect::kNotCollected};
  std::atomic<bool> enabled = false;
  RmPageMeasure measure = nullptr;
  PageSlots slots;
};

constinit qel::Immortal<LayoutLog> g_log;

// A fixed buffer, since this is wanted most when the heap is exhausted.
std::array<char, 256> Statistics() {
  const qel::platform::AddressSpace space = qel::platform::SurveyAddressSpace();
  const auto mib = [](uint64_t bytes) { return static_cast<unsigned>(BytesToMiB(bytes)); };
  const auto [first, second, third] = space.largest_free;
  std::array<char, 256> text;
  sprintf_r(text.data(), text.size(),
            "%4.1fM (in %3u). Free: %3uM, %3uM, %3uM %+3dM (in %3u). Reserve: %3uM (in %3u). "
            "Commit: %3uM rdwr (in %3u) %+3dM. %u stacks",
            static_cast<double>(space.committed_private.bytes >> 10) / 1024,
            space.committed_private.count, mib(first), mib(second), mib(third),
            mib(space.free.bytes - first - second - third), space.free.count,
            mib(space.reserved.bytes), space.reserved.count, mib(space.read_write.bytes),
            space.read_write.count, mib(space.committed.bytes - space.read_write.bytes),
            space.stacks);
  return text;
}

}  // namespace

int RmLogMemoryLayoutEnable(int enable, RmPageMeasure measure) {
  const ENTER_CRITICAL_SECTION guard(&g_log->lock);
  g_log->measure = measure;
  // Slots are kept when logging is turned off, so ids carry on from there when it is turned on
  // again.
  g_log->enabled = enable != 0;
  return enable;
}

void RmLogMemoryLayout(const char* tag, QELPAGESTRUCT* page) {
  if (!g_log->enabled) return;
  int sum;
  std::optional<int> id;
  {
    const ENTER_CRITICAL_SECTION guard(&g_log->lock);
    // Summed before the slots change, so a new page is not yet counted and a page being deleted
    // still is; the measure must therefore still be able to read it.
    sum = g_log->slots.Sum(g_log->measure);
    // A reservation is always appended, since Replace would find an earlier one still open and
    // reuse its slot.
    id = page == Reservation() ? g_log->slots.Append(page)
                               : g_log->slots.Replace(page, tag != nullptr ? page : nullptr);
  }
  if (!id) return;
  std::printf("%-2d id=%-2d %s %s\n", sum, *id, tag != nullptr ? tag : "Del ", Statistics().data());
}

void RmLogMemoryLayoutHPAGE(QELPAGESTRUCT* page) {
  if (!g_log->enabled) return;
  const ENTER_CRITICAL_SECTION guard(&g_log->lock);
  // A null page empties the reservation's slot; without an open reservation, a real page gets a
  // new slot.
  g_log->slots.Replace(Reservation(), page);
}

void MemStatLine(buff_of<char>& text) { text.add(Statistics().data()); }

size_t GetWorkingSetSize(bool peak) { return qel::platform::ResidentSize(peak); }

// Rounds to the nearest MiB by adding the bit worth half of one: 1.5 MiB gives 1 + 1 = 2, and
// anything less gives 1.
size_t BytesToMiB(size_t bytes) { return (bytes >> 20) + (bytes >> 19 & 1); }
