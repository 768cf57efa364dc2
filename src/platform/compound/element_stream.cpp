/*
 * Presents one stream element as an IStream with a position of its own. Read goes through the
 * element's Inspect, Write and SetSize through its Change, and Attempt turns failures inside them
 * into result codes. Read and Write move the position only after the element call has succeeded.
 * CopyTo is built on Read, so it moves the position too.
 */
#include "platform/compound/element_stream.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "platform/optional_output.h"

namespace qel::platform::compound {
namespace {

constexpr uint64_t kCopyBlockSize = 256 * 1024;

class ElementStream final : public IStream {
 public:
  ElementStream(OpenElement element, uint64_t position)
      : element_(std::move(element)), position_(position) {}

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (object == nullptr) return STG_E_INVALIDPOINTER;
    *object = iid == IID_IUnknown || iid == IID_IStream ? this : nullptr;
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

  uint32_t AddRef() override { return ++references_; }

  uint32_t Release() override {
    // Kept in a local because references_ is gone after the delete.
    const uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Read(void* buffer, uint32_t size, uint32_t* read) override {
    // Stored first, so that a call that fails reports 0 bytes.
    StoreIfWanted(read, 0U);
    if (buffer == nullptr && size > 0) return STG_E_INVALIDPOINTER;
    return Attempt([&] {
      const uint32_t count = element_.Inspect([&](const Volume& volume) {
        return volume.Read(element_.id(), position_, {static_cast<std::byte*>(buffer), size});
      });
      position_ += count;
      StoreIfWanted(read, count);
    });
  }

  HRESULT Write(const void* data, uint32_t size, uint32_t* written) override {
    StoreIfWanted(written, 0U);
    if (data == nullptr && size > 0) return STG_E_INVALIDPOINTER;
    return Attempt([&] {
      element_.Change([&](Volume& volume) {
        volume.Write(element_.id(), position_, {static_cast<const std::byte*>(data), size});
      });
      // Reached only if Change did not throw, so the caller is told either 0 or `size`, never a
      // part.
      position_ += size;
      StoreIfWanted(written, size);
    });
  }

  HRESULT Seek(int64_t offset, STREAM_SEEK origin, uint64_t* position) override {
    return Attempt([&] {
      const uint64_t base = PositionOf(origin);
      int64_t target = 0;
      // The sum is checked without wrapping and must fit int64_t. From 10, an offset of -11 gives
      // -1, which is refused with the position unchanged. A target beyond the stream's end is
      // accepted.
      Require(!__builtin_add_overflow(base, offset, &target) && target >= 0, STG_E_INVALIDFUNCTION);
      position_ = target;
      StoreIfWanted(position, position_);
    });
  }

  HRESULT SetSize(uint64_t size) override {
    // The position stays where it is, even if the stream now ends before it; Copy allows for that.
    return Attempt(
        [&] { element_.Change([&](Volume& volume) { volume.Resize(element_.id(), size); }); });
  }

  HRESULT CopyTo(IStream* target, uint64_t size, uint64_t* read, uint64_t* written) override {
    // Lives outside the Attempt, so that a copy that fails midway still reports what it moved.
    Progress progress;
    const HRESULT result =
        target == nullptr ? STG_E_INVALIDPOINTER : Attempt([&] { Copy(*target, size, progress); });
    StoreIfWanted(read, progress.read);
    StoreIfWanted(written, progress.written);
    return result;
  }

  HRESULT Commit() override {
    return Attempt([&] { element_.Commit(Durability::kMedium); });
  }

  HRESULT LockRegion(uint64_t, uint64_t) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(uint64_t, uint64_t) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* status) override {
    if (status == nullptr) return STG_E_INVALIDPOINTER;
    // Fills in the size and leaves the other fields as the caller had them.
    return Attempt([&] { status->cbSize = Size(); });
  }

  HRESULT Clone(IStream** clone) override {
    if (clone == nullptr) return STG_E_INVALIDPOINTER;
    *clone = nullptr;
    // The new object starts with one reference, which passes to the caller. From here on the two
    // positions move independently.
    return Attempt([&] { *clone = new ElementStream(element_, position_); });
  }

 private:
  struct Progress {
    uint64_t read = 0;
    uint64_t written = 0;
  };

  // Private, so that code outside the class can end an instance only through Release.
  ~ElementStream() = default;

  uint64_t Size() const { return element_.ReadEntry().size; }

  uint64_t PositionOf(STREAM_SEEK origin) const {
    if (origin == STREAM_SEEK_SET) return 0;
    if (origin == STREAM_SEEK_CUR) return position_;
    Require(origin == STREAM_SEEK_END, STG_E_INVALIDFUNCTION);
    return Size();
  }

  // The target is called without the lock: it may be in this file, or a caller's own. It may even
  // append to this very stream, so the amount is settled first.
  void Copy(IStream& target, uint64_t size, Progress& progress) {
    const uint64_t end = Size();
    // The inner minimum keeps the subtraction from wrapping when the position is past the end: at
    // 120 of 100 bytes nothing is copied, at 90 at most 10.
    size = std::min(size, end - std::min(position_, end));
    std::vector<std::byte> block(std::min(size, kCopyBlockSize));
    while (progress.read < size) {
      uint32_t read = 0;
      RequireSuccess(Read(block.data(), std::min(size - progress.read, kCopyBlockSize), &read));
      // The stream may have been cut short since `end` was taken.
      if (read == 0) return;
      progress.read += read;
      uint32_t written = 0;
      const HRESULT result = target.Write(block.data(), read, &written);
      // Added before the result is checked, so that what a failing call did write is still
      // reported.
      progress.written += written;
      RequireSuccess(result);
      // A short write ends the copy without an error; the caller can tell from the two counts. The
      // position stands after what was read, not after what was written.
      if (written < read) return;
    }
  }

  std::atomic<uint32_t> references_ = 1;
  const OpenElement element_;
  uint64_t position_;
};

}  // namespace

StreamPtr MakeElementStream(OpenElement stream) {
  return StreamPtr(new ElementStream(std::move(stream), 0));
}

}  // namespace qel::platform::compound
