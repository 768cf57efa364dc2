#include "platform/named_objects.h"
#include "platform/shared_word.h"

namespace qel::platform {

Result<NamedEvent> NamedEvent::Open(std::string_view name) {
  auto mapping = NamedMapping::Open("event", name, sizeof(uint32_t));
  if (!mapping.ok()) return mapping.status();
  return NamedEvent(std::move(*mapping));
}

// Wakes even when it was set already: whoever set it may have been killed before waking anybody.
void NamedEvent::Set() {
  std::atomic_ref(word()).store(1);
  WakeAll(word());
}

void NamedEvent::Reset() { std::atomic_ref(word()).store(0); }

bool NamedEvent::IsSet() const {
  return !mapping_->inherited() && std::atomic_ref(word()).load() != 0;
}

void NamedEvent::Wait() {
  while (!mapping_->inherited() && std::atomic_ref(word()).load() == 0) SleepWhile(word(), 0);
}

uint32_t& NamedEvent::word() const {
  return *reinterpret_cast<uint32_t*>(mapping_->memory().data());
}

}  // namespace qel::platform
