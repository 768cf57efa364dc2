// The bytes that the processes of a channel share (docs/log_channel.md). Any of them may have
// written anything there: positions come only from our own Layout, and lengths are checked.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel::ipc {

// All processes of a channel agree on this.
struct Layout {
  std::string_view name;  // At most 19 bytes.
  uint32_t slot_count;
  std::string_view common_area;  // What it holds at first, which also gives its size.
  uint32_t payload_size;
  uint32_t total_size;
};

// The data of a message or an answer. Each travels whole or not at all.
struct Bytes {
  std::string_view bytes;
};
struct Text {
  std::string_view text;  // Travels with a terminating zero.
};
struct Items {
  std::span<const std::string_view> items;  // Each after its length; empty ones are left out.
};
using Body = std::variant<Bytes, Text, Items>;

enum class ReplyKind : uint32_t { kAnswered = 1, kAcknowledged = 3 };
enum class State : uint32_t { kIdle, kPosted, kReplied };
enum class Mode : uint32_t { kRequest = 1, kNotice };
enum class HandlerStatus : uint32_t { kHandled, kFailed = 2, kRaised };

// Listeners glance at the message's fields without a lock, hence the atomics.
struct Header {
  std::atomic<uint32_t> command;
  std::atomic<ReplyKind> reply_kind;
  std::atomic<uint32_t> serial;
  std::atomic<State> state;
  std::atomic<Mode> mode;
  std::atomic<uint32_t> sender;
  std::atomic<uint32_t> receiver;
  std::atomic<HandlerStatus> status;
  uint32_t slots_in_use;
  uint32_t reserved;
  uint32_t slot_count;
  uint32_t common_size;
  uint32_t payload_size;
  std::atomic<uint32_t> total_size;  // Written last: 0 says that the area is not yet laid out.
  char name[20];
  std::atomic<uint32_t> items_size;
};
static_assert(sizeof(Header) == 80);

// Also the name of the slot's event.
std::string SlotName(uint32_t slot);

// A view; whoever uses it holds the channel's lock, but InUse and ProcessId may be read without.
// Slots are below slot_count().
class SharedArea {
 public:
  // Whether the layout's parts fit into its total size.
  static bool IsSound(const Layout& layout);
  SharedArea(std::byte* memory, const Layout& layout);

  // Lays out a new area. False when it is laid out already, with other sizes.
  bool Adopt(const Layout& layout) const;

  Header& header() const { return *reinterpret_cast<Header*>(memory_); }
  // The header's state, to sleep on.
  uint32_t& state_word() const {
    return *reinterpret_cast<uint32_t*>(memory_ + offsetof(Header, state));
  }
  std::span<std::byte> common() const { return common_; }

  uint32_t slot_count() const { return slot_count_; }
  bool InUse(uint32_t slot) const;
  bool IsBusy(uint32_t slot) const;
  uint32_t ProcessId(uint32_t slot) const;
  std::span<std::byte> Payload(uint32_t slot) const;
  void Occupy(uint32_t slot, uint32_t process_id) const;
  void Vacate(uint32_t slot) const;

  size_t capacity() const { return data_.size(); }
  // False, and nothing is written, when the body does not fit.
  bool Write(const Body& body) const;
  // Nothing when the data area does not hold such a thing.
  std::optional<std::string> ReadBytes(size_t size) const;
  std::optional<std::string> ReadText() const;
  std::optional<std::vector<std::string>> ReadItems() const;

 private:
  std::byte* UsageWord(uint32_t slot) const;
  std::byte* Record(uint32_t slot) const { return records_ + slot * record_size_; }
  void SetUsage(uint32_t slot, uint32_t usage) const;
  void Clear(uint32_t slot) const;
  bool Put(Bytes body) const;
  bool Put(Text body) const;
  bool Put(Items body) const;

  std::byte* memory_;
  uint32_t slot_count_;
  size_t record_size_;
  std::span<std::byte> common_;
  std::byte* records_;
  std::span<char> data_;
};

}  // namespace qel::ipc
