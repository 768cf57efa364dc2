#include "filemanager/backends/memory.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/ascii_case.h"
#include "platform/heap.h"
#include "platform/immortal.h"

namespace qel::fm {
namespace {

// The bytes of a memory file. All but the constructor need the mutex.
class MemoryFile {
 public:
  MemoryFile() { Reach(kFirstExtent); }

  unsigned char* data() const { return block_.get(); }
  uint64_t size() const { return size_; }

  void Resize(uint64_t size) {
    if (size > extent_) Reach(size);
    if (size < size_) std::memset(data() + size, 0, size_ - size);
    size_ = size;
  }

  std::mutex mutex;
  int openers = 0;

 private:
  static constexpr uint64_t kFirstExtent = 4096;

  // Another opener may hold the block's address, so only a sole one can make the file larger than
  // it has ever been. Spare capacity is left out of that rule, which would else depend on chance.
  void Reach(uint64_t extent) {
    Require(openers <= 1 && extent <= PTRDIFF_MAX, FILE_MEM_ERR);
    if (extent > capacity_) {
      const bool doubled = extent < 2 * capacity_ && Reallocate(2 * capacity_);
      Require(doubled || Reallocate(extent), FILE_MEM_ERR);
    }
    std::memset(data() + extent_, 0, extent - extent_);
    extent_ = extent;
  }

  bool Reallocate(uint64_t capacity) {
    auto* const block = static_cast<unsigned char*>(platform::Reallocate(data(), capacity));
    if (block == nullptr) return false;
    std::ignore = block_.release();
    block_.reset(block);
    capacity_ = capacity;
    return true;
  }

  platform::HeapPtr<unsigned char> block_;
  uint64_t size_ = 0;
  uint64_t extent_ = 0;  // Zeros lie between the size and this.
  uint64_t capacity_ = 0;
};

using MemoryFiles = std::map<std::u16string, std::shared_ptr<MemoryFile>, LessIgnoringCase>;

MemoryFiles& AllMemoryFiles() {
  static Immortal<MemoryFiles> files;
  return *files;
}

class MemoryStream final : public Element {
 public:
  MemoryStream(std::shared_ptr<MemoryFile> file, bool append, uint64_t position)
      : file_(std::move(file)), append_(append), position_(position) {
    const std::lock_guard lock(file_->mutex);
    ++file_->openers;
  }

  ~MemoryStream() override {
    const std::lock_guard lock(file_->mutex);
    --file_->openers;
  }

  ElementPtr Clone() override { return std::make_unique<MemoryStream>(file_, append_, position_); }

  uint32_t Read(void* buffer, uint32_t size) override {
    const auto lock = Enter();
    const uint32_t count = std::min<uint64_t>(size, file_->size() - position_);
    if (count > 0) std::memmove(buffer, file_->data() + position_, count);
    position_ += count;
    return count;
  }

  uint32_t Write(const void* data, uint32_t size) override {
    Require(data != nullptr || size == 0, FILE_INVALIDPOINTER_ERR);
    const auto lock = Enter();
    const uint64_t start = append_ ? file_->size() : position_;
    // The data may be the file's own, which growing moves.
    const auto own = reinterpret_cast<uintptr_t>(data) - reinterpret_cast<uintptr_t>(file_->data());
    const bool is_own = own < file_->size();
    MoveTo(start + size);
    if (size > 0) std::memmove(file_->data() + start, is_own ? file_->data() + own : data, size);
    return size;
  }

  uint64_t Seek(int64_t offset, uint32_t origin) override {
    const auto lock = Enter();
    const uint64_t bases[] = {0, position_, file_->size()};
    MoveTo(origin <= kFromEnd ? ClampedTarget(bases[origin], offset) : 0);
    return position_;
  }

  uint64_t Tell() override {
    const auto lock = Enter();
    return position_;
  }

  uint64_t Size() override { return Memory()->size(); }

  void Resize(uint64_t size) override {
    const auto lock = Enter();
    file_->Resize(size);
    position_ = std::min(position_, size);
  }

  std::optional<std::span<unsigned char>> Memory() override {
    const std::lock_guard lock(file_->mutex);
    return std::span(file_->data(), file_->size());
  }

  bool JoinsPieces() const override { return true; }

 private:
  // Another opener may have cut the file since the last call.
  [[nodiscard]] std::unique_lock<std::mutex> Enter() {
    std::unique_lock lock(file_->mutex);
    position_ = std::min(position_, file_->size());
    return lock;
  }

  void MoveTo(uint64_t position) {
    if (position > file_->size()) file_->Resize(position);
    position_ = position;
  }

  const std::shared_ptr<MemoryFile> file_;
  const bool append_;
  uint64_t position_;
};

class InMemory final : public Backend {
 public:
  ElementPtr Open(const Path& path, uint32_t mode, bool) const override {
    Require(path.is_stream(), FILE_SYNTAX_ERR);
    auto place = AllMemoryFiles().find(path.text());
    if (place == AllMemoryFiles().end())
      place = AllMemoryFiles().emplace(path.text(), std::make_shared<MemoryFile>()).first;
    auto stream = std::make_unique<MemoryStream>(place->second, HasAny(mode, FM_APPEND), 0);
    if (HasAny(mode, kCreating)) stream->Resize(0);
    return stream;
  }

  bool Exists(const Path& path) const override {
    Require(path.is_stream(), FILE_ACCESS_ERR);
    return AllMemoryFiles().contains(path.text());
  }

  _FM_ERROR CheckAccess(const Path& path, int) const override {
    return Exists(path) ? QEL_OK : FILE_ACCESS_ERR;
  }

  void Remove(const Path& path, bool) const override {
    const auto place = AllMemoryFiles().find(path.text());
    Require(place != AllMemoryFiles().end(), FILE_NOTFOUND_ERR);
    Require(place->second.use_count() == 1, FILE_MEM_ERR);
    AllMemoryFiles().erase(place);
  }
};

}  // namespace

const Backend& MemoryBackend() {
  static constexpr InMemory kBackend;
  return kBackend;
}

void DiscardMemoryFiles() { AllMemoryFiles().clear(); }

}  // namespace qel::fm
