/*
 * Carries out the operations of one open stream or storage on top of a backend's Element. Opening
 * resolves the path, asks the register whether a checked handle is admitted, opens the element and
 * registers it, all under the open/close lock; the destructor takes it back under the same lock.
 * Read, Write and Seek first wait for a lock that the handle heeds, then check the mode, then turn
 * to the element. Copies go block by block from one handle to another, and a storage opens its
 * children under keys derived from its own.
 */
#include "filemanager/handle.h"

#include <algorithm>

#include "filemanager/backends/cache.h"
#include "filemanager/backends/compound.h"
#include "filemanager/element_key.h"
#include "filemanager/manager.h"
#include "runtime/text/ascii.h"

using namespace qel;
using namespace qel::fm;

namespace {

constexpr uint32_t kJoinedPiecesSize = 64 * kCopyPieceSize;
constexpr uint32_t kCopyMode = FM_SHARE_EXCLUSIVE | FM_DIRECT;

}  // namespace

// Opening and closing

CFileHandle::Ptr CFileHandle::Open(const Path& path, uint32_t kind, uint32_t mode, bool checked) {
  const OpenCloseLock lock;
  RequireStarted();
  const Backend& backend = Backend::Of(path.type());
  Require(!checked || HasAny(path.type(), kind), FILE_SYNTAX_ERR);
  const bool creates_folders = path.backend() == FM_TYPE_NORMAL && HasAny(mode, FM_CREATEPATH);
  const Path located = creates_folders ? Path(path.Located().Normalized()) : path.Located();
  Description description = {.name = located.text(),
                             .key = KeyOf(located),
                             .type = located.type(),
                             .mode = mode,
                             .checked = checked,
                             .has_parents = creates_folders || path.backend() == FM_TYPE_COMPOUND};
  // Must come before the backend opens anything: creating a file that another handle has open
  // would already have emptied it.
  if (checked) RequireAdmitted(description.key, mode);

  ElementPtr element = backend.Open(located, mode, checked);
  if (located.is_stream() && HasAny(mode, FM_BUFFERED))
    element = WithCache(std::move(element), HasAny(mode, FM_APPEND));
  return std::make_unique<CFileHandle>(std::move(description), std::move(element));
}

CFileHandle::Ptr CFileHandle::Attach(IStream& stream) {
  RequireStarted();
  Ptr borrowed = std::make_unique<CFileHandle>(Description(), BorrowStream(stream));
  // A stream that can be rewound is used directly. Any other is copied to a temporary file from
  // where it stands.
  if (borrowed->Seek(0, kFromStart) == 0) return borrowed;

  const auto temporary = std::make_shared<const TemporaryFile>("IST");
  const Path path(temporary->path());
  Ptr copy = Open(path, FM_TYPE_STREAM, FM_CREATE | FM_READ | FM_WRITE, false);
  borrowed->CopyTo(*copy);
  // Closed before the file is opened again, so that all copied bytes have been written when
  // reading starts.
  CloseHandle(copy);
  copy = Open(path, FM_TYPE_STREAM, FM_READ, true);
  // Shared ownership keeps the temporary file until the last clone that reads it has gone.
  copy->temporary_ = temporary;
  CloseHandle(borrowed);
  return copy;
}

CFileHandle::CFileHandle(Description description, ElementPtr element)
    : description_(std::move(description)),
      element_(std::move(element)),
      heeds_lock_(checked() && HasAny(mode(), kSharing)) {
  // Registered only now that the element is open, so a failed opening leaves nothing in the
  // register.
  if (checked())
    registration_.emplace(key(), mode(), description_.has_parents && HasAny(mode(), FM_CREATEPATH));
}

// Under the lock, so that no opener finds the element gone from the register but still held.
CFileHandle::~CFileHandle() {
  const OpenCloseLock lock;
  // Take gave the lock a reference to the element, so the lock must forget it before it is
  // destroyed. The registration goes last and keeps the key taken until the element has been
  // closed.
  if (registration_) registration_->lock().Forget(*element_);
  element_.reset();
  registration_.reset();
}

CFileHandle::Ptr CFileHandle::Clone() {
  const OpenCloseLock lock;
  Description description = description_;
  // CloneParent therefore returns null for a clone.
  description.has_parents = false;
  auto clone = std::make_unique<CFileHandle>(std::move(description), element_->Clone());
  clone->temporary_ = temporary_;
  clone->window_start_ = window_start_;
  // From here on two handles use the element, so both must heed the lock, even if the original was
  // opened without sharing.
  clone->heeds_lock_ = heeds_lock_ = checked();
  return clone;
}

CFileHandle::Ptr CFileHandle::CloneParent() {
  if (!description_.has_parents) return nullptr;
  const OpenCloseLock lock;
  const Path parent = Path(Path(name()).Parent()).Located();
  // The parent already exists; creating bits would make it anew and lose its contents.
  const uint32_t parent_mode = mode() & ~kCreating;
  ElementPtr element = element_->OpenParent();
  // Opened by its path only if the element cannot supply its parent itself.
  if (!element) element = Backend::Of(type()).Open(parent, parent_mode, checked());
  return std::make_unique<CFileHandle>(
      Description{parent.text(), KeyOf(parent), parent.type(), parent_mode, checked()},
      std::move(element));
}

void qel::fm::CloseHandle(CFileHandle::Ptr& handle) {
  const OpenCloseLock lock;
  // The handle becomes null even if Close throws. This local is declared after the lock, so it is
  // destroyed while the lock is still held. Close is called explicitly because the destructor
  // returns no failure to the caller. The handle must not be null.
  const CFileHandle::Ptr closing = std::move(handle);
  closing->Close();
}

// Streams

void CFileHandle::AwaitLock() const {
  if (heeds_lock_ && registration_->lock().is_taken()) registration_->lock().Await();
}

void CFileHandle::Permit(uint32_t modes) const {
  AwaitLock();
  // An unchecked handle may do anything its element allows.
  Require(!checked() || HasAny(mode(), modes), FILE_ACCESS_ERR);
}

uint32_t CFileHandle::Read(void* buffer, uint32_t size) {
  Permit(kReading);
  Require(buffer != nullptr || size == 0, FILE_INVALIDPOINTER_ERR);
  return element_->Read(buffer, size);
}

uint32_t CFileHandle::Write(const void* data, uint32_t size) {
  Permit(kWriting);
  return element_->Write(data, size);
}

uint64_t CFileHandle::Seek(int64_t offset, uint32_t origin) {
  Permit(kReading);
  if (window_start_ == 0) return element_->Seek(offset, origin);
  // Callers count from the window: with window_start_ 100, an offset of 20 becomes 120 in the
  // element and 20 is returned. A sum that overflows is refused before anything moves.
  if (origin == kFromStart)
    Require(offset >= 0 && !__builtin_add_overflow(offset, window_start_, &offset), FILE_IO_ERR);
  // A relative seek shows only afterwards whether it left the window. From 130 with the window at
  // 100, an offset of -50 lands on 80, so the position goes back to 130 before the failure is
  // raised.
  const uint64_t before = element_->Tell();
  if (element_->Seek(offset, origin) < window_start_) {
    element_->Seek(before, kFromStart);
    Raise(FILE_IO_ERR);
  }
  return Tell();
}

uint64_t CFileHandle::Tell() {
  const uint64_t position = element_->Tell();
  Require(position >= window_start_, FILE_IO_ERR);  // The stream was cut before its window.
  return position - window_start_;
}

void CFileHandle::Commit() {
  AwaitLock();
  element_->Commit();
}

// Holders of a lock take turns at the bytes, so none may keep any to itself.
void CFileHandle::Lock(uint32_t region_wait_ms) {
  Require(checked(), FILE_ACCESS_ERR);
  Require(!heeds_lock_ || !registration_->lock().is_taken(), FILE_LOCKVIOLATION_ERR);
  element_->Synchronize();
  registration_->lock().Take(key(), *element_, region_wait_ms);
}

void CFileHandle::Unlock() {
  Require(checked(), FILE_ACCESS_ERR);
  // The lock is released even if synchronizing fails, or the others would go on waiting for it.
  RunBoth([&] { element_->Synchronize(); }, [&] { registration_->lock().Release(); });
}

uint64_t CFileHandle::CopyTo(CFileHandle& target, uint64_t limit) {
  // Handles on borrowed streams have empty keys, and two of those need not be the same stream.
  const bool onto_itself = !key().empty() && key() == target.key();
  // A stream that is appended to itself would never come to its end.
  if (onto_itself) {
    element_->Synchronize();
    target.element_->Synchronize();
    // Stops at the present size: from position 30 of 100, at most 70 bytes are copied.
    limit = std::min(limit, ClampedTarget(element_->Size(), -element_->Tell()));
  }
  // Onto itself the block size affects the result, since a later read may meet bytes that an
  // earlier write has put there. Larger blocks are therefore used only between different streams,
  // and only if both elements allow it.
  const bool joins = !onto_itself && element_->JoinsPieces() && target.element_->JoinsPieces();
  const uint64_t step = joins ? kJoinedPiecesSize : kCopyPieceSize;
  const auto buffer = std::make_unique_for_overwrite<char[]>(step);
  uint64_t copied = 0;
  // Ends when a read returns nothing, be it at the end of the stream or because the limit leaves 0
  // bytes to ask for.
  while (const uint32_t read = Read(buffer.get(), std::min(limit - copied, step))) {
    // Asked for each block, as another holder may take the target's lock during the copy.
    target.Permit(kWriting);
    const uint32_t written = target.element_->WritePieces(buffer.get(), read);
    copied += written;
    if (written == read) continue;
    LogError(kFileManagerModule, "CFMFile::CopyFromCurPos\t%i", FILE_WRITE_ERR);
    // Goes back to the first byte not written: 4096 read and 1000 written moves the source by
    // -3096. The subtraction is done in 64 signed bits, as it would wrap in 32 unsigned ones.
    Seek(int64_t{written} - read, kFromCurrent);
    // Without any progress the same block would be tried for ever.
    Require(written > 0, FILE_WRITE_ERR);
  }
  return copied;
}

// A stream that grows while it is read might never come to its end either, so a copy of the whole
// stream stops at the size it has now. What tells none, as the kernel's own files do, is copied to
// its end.
uint64_t CFileHandle::WholeCopyLimit() {
  const uint64_t size = element_->Size();
  return size != 0 ? ClampedTarget(size, -element_->Tell()) : INT64_MAX;
}

uint64_t CFileHandle::CopyToPath(const Path& path, bool append) {
  const Backend& backend = Backend::Of(path.type());
  const Path located = path.Located();
  const std::string target_key = KeyOf(located);
  Permit(kReading);
  Ptr target;
  {
    // Held over the checks and the opening, so that no other opener can come between them.
    const OpenCloseLock lock;
    RequireNotOpen(target_key);
    // Must precede Open, which could otherwise destroy the source by creating the target.
    Require(!Replaces(target_key, key()), FILE_ACCESS_ERR);
    Require(!located.is_stream() || !OtherKindExists(located), FILE_ACCESS_ERR);
    // Appending to a stream that does not exist falls back to creating it.
    const bool extends = append && located.is_stream() && backend.Exists(located);
    const uint32_t making = extends ? FM_APPEND : FM_CREATEPATH;
    target = Open(located, FM_TYPE_STREAM, FM_SHARE_EXCLUSIVE | FM_RDWR | making, true);
  }
  const uint64_t position = element_->Tell();
  // Addresses the element directly, so the copy also takes in what lies before the window. The
  // saved position is the element's own too.
  element_->Seek(0, kFromStart);
  const uint64_t copied = CopyTo(*target, WholeCopyLimit());
  CloseHandle(target);
  element_->Seek(position, kFromStart);
  return copied;
}

// Storages

std::u16string CFileHandle::NameOfChild(Text child, uint32_t kind) const {
  Require(HasAny(type(), FM_TYPE_STORAGE), FILE_ACCESS_ERR);
  const bool is_folder = HasAny(type(), FM_TYPE_NORMAL);
  std::u16string path = name();
  if (is_folder && !IsSlash(path.back())) path += '\\';
  path += child;
  if (kind == FM_TYPE_STORAGE) path += is_folder ? '\\' : kBar;
  return path;
}

CFileHandle::Description CFileHandle::AdmitChild(Text child, uint32_t kind, uint32_t child_mode,
                                                 bool child_checked) const {
  Description description = {.name = NameOfChild(child, kind),
                             .key = KeyOfChild(key(), child, kind == FM_TYPE_STORAGE),
                             .type = (type() & kBackendBits) | kind,
                             .mode = child_mode,
                             .checked = child_checked};
  Require(description.name.size() <= kMaxPathLength, FILE_SYNTAX_ERR);
  RequireStarted();
  // Settled before OpenChild lets the backend create or open anything.
  if (checked()) RequireAdmitted(description.key, child_mode);
  return description;
}

CFileHandle::Ptr CFileHandle::OpenChild(Text child, Description admitted) {
  ElementPtr element = HasAny(admitted.type, FM_TYPE_STORAGE)
                           ? element_->OpenStorage(child, admitted.mode)
                           : element_->OpenStream(child, admitted.mode);
  return std::make_unique<CFileHandle>(std::move(admitted), std::move(element));
}

std::u16string_view qel::fm::ChildName(std::u16string_view child) {
  while (EndsInSeparator(child)) child.remove_suffix(1);
  Require(!child.empty() && child.find(kBar) == std::u16string_view::npos, FILE_SYNTAX_ERR);
  for (size_t start = 0; start <= child.size();) {
    const size_t end = std::min(child.find_first_of(u"\\/", start), child.size());
    const std::u16string_view step = child.substr(start, end - start);
    Require(step != u"." && step != u"..", FILE_SYNTAX_ERR);
    // At the last step end equals the size, so start passes it and the loop ends.
    start = end + 1;
  }
  return child;
}

void CFileHandle::RequireChildClosed(Text child) const {
  if (checked()) RequireNotOpen(KeyOfChild(key(), child, false));
}

std::optional<bool> CFileHandle::ChildIsStorage(Text child) const {
  while (EndsInSeparator(child)) child.remove_suffix(1);
  // List takes a pattern, so a wildcard would match other children than the one meant. Such a
  // name, like one that is not found, gives no answer.
  if (child.empty() || child.find_first_of(u"*?") != Text::npos) return std::nullopt;
  const std::vector<ListedElement> found = element_->List(child);
  if (found.empty()) return std::nullopt;
  return found.front().is_storage;
}

void CFileHandle::RequireChildKind(Text child, Text new_name) const {
  // Comparing the optional with false refuses only a child known to be a stream; one that is not
  // found passes.
  if (EndsInSeparator(child) || EndsInSeparator(new_name))
    Require(ChildIsStorage(child) != false, FILE_ACCESS_ERR);
}

// Only streams are copied, and never over a storage.
void CFileHandle::CopyChildTo(Text child, CFileHandle& target, Text new_name) {
  Ptr source;
  Ptr copy;
  {
    const OpenCloseLock lock;
    Require(!EndsInSeparator(child) && !EndsInSeparator(new_name), FILE_ACCESS_ERR);
    ChildName(child);
    ChildName(new_name);
    // Here too a missing child passes; only a known storage is refused.
    Require(ChildIsStorage(child) != true && target.ChildIsStorage(new_name) != true,
            FILE_ACCESS_ERR);
    RequireChildClosed(child);
    source = OpenChild(child, AdmitChild(child, FM_TYPE_STREAM, kCopyMode | FM_READ, true));
    Description admitted =
        target.AdmitChild(new_name, FM_TYPE_STREAM, kCopyMode | FM_CREATE | FM_RDWR, true);
    // Checked while the target is merely described, because opening it with FM_CREATE could
    // destroy the source.
    Require(!Replaces(admitted.key, source->key()), FILE_SHARE_ERR);
    copy = target.OpenChild(new_name, std::move(admitted));
  }
  // Runs without the open/close lock, so a long copy does not hold up other openers.
  source->CopyTo(*copy, source->WholeCopyLimit());
  CloseHandle(copy);
}

void CFileHandle::StartListing(Text pattern) {
  // The listing is taken as a whole, so NextListed does not see later changes. The pointers it
  // returns hold until the next StartListing.
  listing_ = element_->List(pattern);
  listed_ = 0;
}

const ListedElement* CFileHandle::NextListed() {
  Require(HasAny(type(), FM_TYPE_STORAGE), FILE_ACCESS_ERR);
  return listed_ < listing_.size() ? &listing_[listed_++] : nullptr;
}
