#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace qel::platform {
class NamedMutex;
}

namespace qel::fm {

class Element;

// The lock of one element, as this process knows it: a named mutex, which belongs to the locking
// thread, and the back end's region lock, which belongs to the opener. Any thread may call it.
class StreamLock {
 public:
  bool is_taken() const { return taken_.load(std::memory_order_acquire); }

  void Take(const std::string& key, Element& opener, uint32_t region_wait_ms);
  // Whoever took it. Raises FILE_ACCESS_ERR when nobody did.
  void Release();
  // For an opener that has closed its element, and with it lost the region.
  void Forget(const Element& opener) noexcept;

  // Returns when no other thread holds it; raises FILE_ACCESS_ERR after a second.
  void Await() const;

 private:
  void Clear() noexcept;

  std::atomic<bool> taken_ = false;
  // Under the open/close lock.
  std::shared_ptr<platform::NamedMutex> mutex_;
  Element* opener_ = nullptr;
};

}  // namespace qel::fm
