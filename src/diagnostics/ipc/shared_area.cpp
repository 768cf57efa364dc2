#include "diagnostics/ipc/shared_area.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace qel::ipc {
namespace {

using platform::LoadLittle;
using platform::StoreLittle;

constexpr size_t kWordSize = sizeof(uint32_t);

// A slot record begins with the slot's name.
constexpr size_t kProcessIdOffset = 12;
constexpr size_t kBusyOffset = 16;
constexpr size_t kPayloadOffset = 20;

constexpr std::string_view kNameOfSlotZero = "DB_CE00000";
constexpr uint32_t kMostSlots = 100'000;  // As many as have a name.

// For the words that are read without the lock. The machine is little-endian, as the format.
uint32_t LoadWord(const std::byte* word) {
  return std::atomic_ref(*reinterpret_cast<uint32_t*>(const_cast<std::byte*>(word)))
      .load(std::memory_order_relaxed);
}

void StoreWord(std::byte* word, uint32_t value) {
  std::atomic_ref(*reinterpret_cast<uint32_t*>(word)).store(value, std::memory_order_relaxed);
}

size_t CommonOffset(const Layout& layout) { return sizeof(Header) + kWordSize * layout.slot_count; }

size_t DataOffset(const Layout& layout) {
  return CommonOffset(layout) + layout.common_area.size() +
         (kPayloadOffset + layout.payload_size) * layout.slot_count;
}

}  // namespace

std::string SlotName(uint32_t slot) {
  const std::string digits = std::to_string(slot);
  return std::string(kNameOfSlotZero.substr(0, kNameOfSlotZero.size() - digits.size())) + digits;
}

// The words of the slot records stay aligned, so that they can be read while others write them.
bool SharedArea::IsSound(const Layout& layout) {
  return layout.name.size() < sizeof(Header::name) && layout.slot_count <= kMostSlots &&
         layout.common_area.size() % kWordSize == 0 && layout.payload_size % kWordSize == 0 &&
         DataOffset(layout) <= layout.total_size;
}

SharedArea::SharedArea(std::byte* memory, const Layout& layout)
    : memory_(memory),
      slot_count_(layout.slot_count),
      record_size_(kPayloadOffset + layout.payload_size),
      common_(memory + CommonOffset(layout), layout.common_area.size()),
      records_(common_.data() + common_.size()),
      data_(reinterpret_cast<char*>(memory) + DataOffset(layout),
            layout.total_size - DataOffset(layout)) {}

bool SharedArea::Adopt(const Layout& layout) const {
  Header& head = header();
  if (head.total_size == 0) {
    head.slot_count = layout.slot_count;
    head.common_size = common_.size();
    head.payload_size = layout.payload_size;
    std::ranges::copy(layout.name, head.name);
    std::ranges::copy(std::as_bytes(std::span(layout.common_area)), common_.begin());
    head.total_size = layout.total_size;
  }
  return head.slot_count == layout.slot_count && head.common_size == common_.size() &&
         head.payload_size == layout.payload_size && head.total_size == layout.total_size;
}

bool SharedArea::InUse(uint32_t slot) const { return LoadWord(UsageWord(slot)) != 0; }

bool SharedArea::IsBusy(uint32_t slot) const {
  return LoadLittle<uint32_t>(Record(slot) + kBusyOffset) == 1;
}

uint32_t SharedArea::ProcessId(uint32_t slot) const {
  return LoadWord(Record(slot) + kProcessIdOffset);
}

std::span<std::byte> SharedArea::Payload(uint32_t slot) const {
  return {Record(slot) + kPayloadOffset, record_size_ - kPayloadOffset};
}

void SharedArea::Occupy(uint32_t slot, uint32_t process_id) const {
  Clear(slot);
  SlotName(slot).copy(reinterpret_cast<char*>(Record(slot)), kNameOfSlotZero.size());
  StoreWord(Record(slot) + kProcessIdOffset, process_id);
  SetUsage(slot, 1);
}

void SharedArea::Vacate(uint32_t slot) const {
  Clear(slot);
  SetUsage(slot, 0);
}

void SharedArea::Clear(uint32_t slot) const {
  std::byte* const record = Record(slot);
  std::memset(record, 0, kProcessIdOffset);
  StoreWord(record + kProcessIdOffset, 0);
  std::memset(record + kBusyOffset, 0, record_size_ - kBusyOffset);
}

std::byte* SharedArea::UsageWord(uint32_t slot) const {
  return memory_ + sizeof(Header) + kWordSize * slot;
}

// Counting afresh corrects what a process left that was killed between the word and the count.
void SharedArea::SetUsage(uint32_t slot, uint32_t usage) const {
  StoreWord(UsageWord(slot), usage);
  uint32_t count = 0;
  for (uint32_t each = 0; each < slot_count_; ++each) count += InUse(each);
  header().slots_in_use = count;
}

bool SharedArea::Write(const Body& body) const {
  return std::visit([this](auto form) { return Put(form); }, body);
}

bool SharedArea::Put(Bytes body) const {
  if (body.bytes.size() > capacity()) return false;
  std::ranges::copy(body.bytes, data_.data());
  return true;
}

bool SharedArea::Put(Text body) const {
  if (body.text.size() >= capacity()) return false;
  *std::ranges::copy(body.text, data_.data()).out = '\0';
  return true;
}

bool SharedArea::Put(Items body) const {
  size_t size = 0;
  for (const std::string_view item : body.items) size += item.empty() ? 0 : kWordSize + item.size();
  if (size > capacity()) return false;
  char* next = data_.data();
  for (const std::string_view item : body.items) {
    if (item.empty()) continue;
    StoreLittle<uint32_t>(next, item.size());
    next = std::ranges::copy(item, next + kWordSize).out;
  }
  header().items_size = size;
  return true;
}

std::optional<std::string> SharedArea::ReadBytes(size_t size) const {
  if (size > capacity()) return std::nullopt;
  return std::string(data_.data(), size);
}

std::optional<std::string> SharedArea::ReadText() const {
  const size_t length = std::string_view(data_.data(), capacity()).find('\0');
  return length == std::string_view::npos ? std::nullopt : ReadBytes(length);
}

std::optional<std::vector<std::string>> SharedArea::ReadItems() const {
  const size_t size = header().items_size;
  if (size > capacity()) return std::nullopt;
  std::vector<std::string> items;
  for (std::string_view rest(data_.data(), size); !rest.empty();) {
    if (rest.size() < kWordSize) return std::nullopt;
    const size_t length = LoadLittle<uint32_t>(rest.data());
    rest.remove_prefix(kWordSize);
    if (length > rest.size()) return std::nullopt;
    items.emplace_back(rest.substr(0, length));
    rest.remove_prefix(length);
  }
  return items;
}

}  // namespace qel::ipc
