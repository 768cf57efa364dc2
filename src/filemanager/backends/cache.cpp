/*
 * Serves small reads and writes from one 4096-byte block in front of a stream. Load fills the
 * block from the current position, Read and Write move a cursor inside it, and WriteOut sends back
 * the changed range. What the block cannot serve goes through Bypassed, which writes out changes,
 * brings the stream to the cached position and drops the block. Changes still waiting at the end
 * reach the stream through Close.
 */
#include "filemanager/backends/cache.h"

#include <algorithm>
#include <cstring>

#include "filemanager/trace.h"

namespace qel::fm {
namespace {

// While no block is loaded, the position is that of the stream behind.
class CachedStream final : public Element {
 public:
  CachedStream(ElementPtr stream, bool append) : stream_(std::move(stream)), append_(append) {}

  void Close() override {
    RunBoth([&] { WriteOut(); }, [&] { stream_->Close(); });
  }

  void Commit() override { Bypassed().Commit(); }
  ElementPtr Clone() override { return Bypassed().Clone(); }
  ElementPtr OpenParent() override { return stream_->OpenParent(); }

  uint32_t Read(void* buffer, uint32_t size) override {
    if (size == 0 || size > kBlockSize) return Bypassed().Read(buffer, size);
    // Where a clean block ends early, the stream may have grown since.
    if (!loaded_ || cursor_ + size > (is_dirty() ? kBlockSize : length_)) Load();
    // At the end of the stream fewer bytes than asked come back, down to 0.
    const uint32_t count = std::min(size, length_ - cursor_);
    std::memcpy(buffer, block_ + cursor_, count);
    cursor_ += count;
    return count;
  }

  uint32_t Write(const void* data, uint32_t size) override {
    if (size == 0 || size > kBlockSize || data == nullptr) return Bypassed().Write(data, size);
    if (append_ && is_dirty()) {
      // A changed block in append mode was loaded at the stream's end, so its own end is the place
      // to go on.
      cursor_ = length_;
    } else if (append_) {
      // A clean block may lie anywhere, so it is dropped and the next one starts at the end.
      Bypassed().Seek(0, kFromEnd);
    }
    // With the cursor at 4090, 10 more bytes would reach 4100, so the block is written out and a
    // new one starts at that position.
    if (!loaded_ || cursor_ + size > kBlockSize) Load();
    std::memcpy(block_ + cursor_, data, size);
    // One range covers all changes. Writes to 0-9 and 100-109 make it 0-109, and the bytes between
    // are those already loaded.
    dirty_start_ = std::min(dirty_start_, cursor_);
    cursor_ += size;
    dirty_end_ = std::max(dirty_end_, cursor_);
    length_ = std::max(length_, cursor_);
    return size;
  }

  uint64_t Seek(int64_t offset, uint32_t origin) override {
    uint64_t target = origin == kFromStart ? offset : 0;
    if (origin == kFromCurrent) target = ClampedTarget(Tell(), offset);
    if (origin == kFromEnd) target = ClampedTarget(SizeWithCache(), offset);
    // The first comparison keeps the subtraction from wrapping. A target right at the block's end
    // still belongs to it.
    if (!loaded_ || target < start_ || target - start_ > length_)
      return Bypassed().Seek(target, kFromStart);
    cursor_ = target - start_;
    return target;
  }

  uint64_t Tell() override { return loaded_ ? start_ + cursor_ : stream_->Tell(); }
  uint64_t Size() override { return stream_->Size(); }
  void Resize(uint64_t size) override { Bypassed().Resize(size); }
  void Synchronize() override { Bypassed().Synchronize(); }
  // Dropping the block makes reads under the lock fetch the stream's present bytes.
  void LockRegion(uint32_t wait_ms) override { Bypassed().LockRegion(wait_ms); }
  void UnlockRegion() override { stream_->UnlockRegion(); }
  std::optional<std::span<unsigned char>> Memory() override { return Bypassed().Memory(); }

 private:
  static constexpr uint32_t kBlockSize = 4096;

  bool is_dirty() const { return dirty_start_ < dirty_end_; }
  // With 100 bytes in the stream, a block from 90 and changes up to 30 in it, this gives 120.
  uint64_t SizeWithCache() { return std::max(Size(), is_dirty() ? start_ + dirty_end_ : 0); }

  void TraceBlock() const {
    Trace("CBuffer::WriteOut : from = ", static_cast<uint32_t>(start_), ", size = ", length_);
  }

  // Only what was changed, so that the rest neither is appended again nor undoes another's writes.
  void WriteOut() {
    if (!is_dirty()) return;
    TraceBlock();
    stream_->Seek(start_ + dirty_start_, kFromStart);
    stream_->Write(block_ + dirty_start_, dirty_end_ - dirty_start_);
    // Reset only after the write, so that a failed one leaves the changes pending. These values
    // are the empty range from which min and max start.
    dirty_start_ = kBlockSize;
    dirty_end_ = 0;
  }

  // The stream behind, up to date and at the right position.
  Element& Bypassed() {
    if (!loaded_) return *stream_;
    WriteOut();
    // WriteOut leaves the stream behind the changed bytes, not at the cursor. Tell still needs
    // loaded_ to be true here.
    if (stream_->Tell() != Tell()) stream_->Seek(Tell(), kFromStart);
    loaded_ = false;
    return *stream_;
  }

  // The block that starts at the position.
  void Load() {
    // Bypassed also saves the old block's changes before the read overwrites them.
    start_ = Bypassed().Tell();
    length_ = stream_->Read(block_, kBlockSize);
    cursor_ = 0;
    // Set last: if the read throws, the stream's own position goes on counting.
    loaded_ = true;
    TraceBlock();
  }

  const ElementPtr stream_;
  const bool append_;

  bool loaded_ = false;
  uint64_t start_ = 0;
  uint32_t length_ = 0;
  uint32_t cursor_ = 0;  // Never beyond the length.
  uint32_t dirty_start_ = kBlockSize;
  uint32_t dirty_end_ = 0;
  char block_[kBlockSize];
};

}  // namespace

ElementPtr WithCache(ElementPtr stream, bool append) {
  return std::make_unique<CachedStream>(std::move(stream), append);
}

}  // namespace qel::fm
