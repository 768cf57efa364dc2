// Memory, mutexes and events that the processes of one user find by name. docs/log_channel.md tells
// how they are kept, for programs that meet ours without this library.
//
// - A name is any bytes, of any length. Each kind of object has its own names.
// - An object lives as long as some process has it open. Once the last one has closed it, exited or
//   been killed, opening the name makes a new object.
// - What is open belongs to the process that opened it. A forked child holds none of it, keeps
//   none of it alive and cannot disturb it: its copies say inherited(), their operations fail or do
//   nothing, and destroying them is harmless. The child opens the name again.
// - Any thread may call any operation.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/result.h"
#include "platform/roster.h"

namespace qel::platform {

class NamedMapping {
 public:
  // A new object is `size` zero bytes. EINVAL if it exists with another size.
  static Result<std::unique_ptr<NamedMapping>> Open(std::string_view name, size_t size) {
    return Open("mapping", name, size);
  }
  NamedMapping(const NamedMapping&) = delete;
  NamedMapping& operator=(const NamedMapping&) = delete;
  ~NamedMapping();

  // Aligned for any type. In a forked child these are zeros of its own.
  std::span<std::byte> memory() const { return memory_; }
  // Nobody else had the object open when this was opened.
  bool created() const { return created_; }
  bool inherited() const { return inherited_; }

  // Numbered claims tell the living from the dead: at most one NamedMapping of an object holds a
  // number, and loses it when it is destroyed or its process ends, however that happens.
  [[nodiscard]] bool TryClaim(uint32_t number);
  void Release(uint32_t number);
  bool IsClaimedByAnother(uint32_t number) const;

 private:
  friend class NamedEvent;
  friend class NamedMutex;

  static Result<std::unique_ptr<NamedMapping>> Open(std::string_view kind, std::string_view name,
                                                    size_t size);
  explicit NamedMapping(std::string path) : path_(std::move(path)) {}
  Status Attach(size_t size);
  void Disown();

  using OpenMappings = Roster<NamedMapping, &NamedMapping::Disown>;

  const std::string path_;
  int descriptor_ = -1;
  std::span<std::byte> memory_;
  bool created_ = false;
  bool inherited_ = false;
};

// Owned by a thread, which may lock it again. It also serves wherever processes share a semaphore
// of count 1: unlike a count, it comes back when its holder is killed.
class NamedMutex : public std::enable_shared_from_this<NamedMutex> {
 public:
  enum class Outcome {
    kLocked,
    kAbandoned,  // Locked too, but the thread or process before ended without unlocking it.
    kNotLocked,  // The time ran out.
  };

  // All who open one name in a process get the same NamedMutex. `created` learns whether nobody,
  // here or elsewhere, had it open. Dropping the last reference abandons it if it is locked.
  static Result<std::shared_ptr<NamedMutex>> Open(std::string_view name, bool* created = nullptr);
  ~NamedMutex();

  [[nodiscard]] Outcome Lock(std::chrono::milliseconds limit);
  // False, and nothing changes, when the calling thread does not own it.
  bool Unlock();

  bool inherited() const { return mapping_->inherited(); }

 private:
  struct Shared;

  explicit NamedMutex(std::unique_ptr<NamedMapping> mapping) : mapping_(std::move(mapping)) {}
  static void AbandonAllOfThisThread(void*);
  Shared& shared() const;
  bool IsOwnedByThisThread() const { return owner_ == std::this_thread::get_id(); }
  bool TryTake();
  void PassOn();

  const std::unique_ptr<NamedMapping> mapping_;
  std::atomic<std::thread::id> owner_;
  int depth_ = 0;  // The owner's to touch.
};

// Stays set until it is reset; a new one is not set.
class NamedEvent {
 public:
  static Result<NamedEvent> Open(std::string_view name);

  void Set();
  void Reset();
  bool IsSet() const;
  // Returns once the event is set.
  void Wait();

 private:
  explicit NamedEvent(std::unique_ptr<NamedMapping> mapping) : mapping_(std::move(mapping)) {}
  uint32_t& word() const;

  std::unique_ptr<NamedMapping> mapping_;
};

}  // namespace qel::platform
