#include "filemanager/open_elements.h"

#include <map>

#include "filemanager/failure.h"
#include "filemanager/manager.h"
#include "filemanager/modes.h"
#include "filemanager/path.h"
#include "platform/immortal.h"

namespace qel::fm {
namespace {

// What an open mode means to the sharing rule. Its two parts count as whole values: one with a
// second flag in it, such as FM_CREATE | FM_WRITE, means nothing.
struct Claims {
  static constexpr uint32_t kAccessBits = 0xFF;
  static constexpr uint32_t kShareBits = 0xF0000;

  static Claims Of(uint32_t mode) {
    const uint32_t access = mode & kAccessBits;
    const uint32_t share = mode & kShareBits;
    return {.reading = access == FM_READ || access == FM_RDWR,
            .writing = access == FM_WRITE || access == FM_RDWR,
            .denying_read = share == FM_SHARE_DENY_READ,
            .denying_write = share == FM_SHARE_DENY_WRITE,
            .exclusive = share == FM_SHARE_EXCLUSIVE};
  }

  void Add(const Claims& other, int times) {
    reading += other.reading * times;
    writing += other.writing * times;
    denying_read += other.denying_read * times;
    denying_write += other.denying_write * times;
    exclusive += other.exclusive * times;
  }

  bool Excludes(const Claims& other) const {
    return exclusive > 0 || (denying_read > 0 && other.reading > 0) ||
           (denying_write > 0 && other.writing > 0);
  }

  int reading = 0;
  int writing = 0;
  int denying_read = 0;
  int denying_write = 0;
  int exclusive = 0;
};

using Entries = std::map<std::string, std::weak_ptr<Registration::Entry>, std::less<>>;

Entries& AllEntries() {
  static Immortal<Entries> entries;
  return *entries;
}

}  // namespace

// Lives as long as anybody has the element open, which may be longer than the register knows it.
struct Registration::Entry {
  explicit Entry(std::string_view element_key) : key(element_key) {}
  ~Entry() {
    const auto place = AllEntries().find(key);
    if (place != AllEntries().end() && place->second.expired()) AllEntries().erase(place);
  }

  const std::string key;
  Claims claims;
  StreamLock lock;
};

namespace {

std::shared_ptr<Registration::Entry> FindEntry(std::string_view key) {
  RequireStarted();
  const auto place = AllEntries().find(key);
  return place == AllEntries().end() ? nullptr : place->second.lock();
}

std::shared_ptr<Registration::Entry> JoinEntry(std::string_view key) {
  std::shared_ptr<Registration::Entry> entry = FindEntry(key);
  if (!entry) {
    entry = std::make_shared<Registration::Entry>(key);
    AllEntries()[entry->key] = entry;
  }
  return entry;
}

bool IsPlain(std::string_view key) {
  return !key.starts_with(kMemoryMark) && key.find(kBar) == key.npos;
}

std::string WithoutSeparator(std::string_view key) {
  return std::string(key.substr(0, key.find_last_not_of("\\|") + 1));
}

}  // namespace

Registration::Registration(const std::string& key, uint32_t mode, bool holds_folders)
    : mode_(mode) {
  const OpenCloseLock lock;
  std::vector<std::shared_ptr<Entry>> entries;  // Should this fail, they go under the lock.
  for (size_t end = 1; end < key.size() && !key.starts_with(kMemoryMark); ++end) {
    if (key[end - 1] == kBar || (holds_folders && key[end - 1] == '\\'))
      entries.push_back(JoinEntry(std::string_view(key).substr(0, end)));
  }
  entries.push_back(JoinEntry(key));
  name_hold_.emplace(key);
  entries_ = std::move(entries);
  entries_.back()->claims.Add(Claims::Of(mode_), 1);
  lock_ = &entries_.back()->lock;
}

Registration::~Registration() {
  const OpenCloseLock lock;
  entries_.back()->claims.Add(Claims::Of(mode_), -1);
  entries_.clear();
  name_hold_.reset();
}

bool IsInUse(std::string_view key) {
  const OpenCloseLock lock;
  return FindEntry(key) != nullptr;
}

void RequireAdmitted(std::string_view key, uint32_t mode) {
  const OpenCloseLock lock;
  // In a compound file a new element also replaces a namesake of the other kind.
  if (const std::string bare = WithoutSeparator(key); HasAny(mode, kCreating) && !IsPlain(bare))
    Require(!IsInUse(key == bare ? bare + kBar : bare), FILE_ACCESS_ERR);
  // A compound storage made anew loses all that is in it.
  if (HasAny(mode, kCreating) && !IsPlain(key) && key.ends_with(kBar)) {
    const auto inside = AllEntries().upper_bound(key);
    Require(inside == AllEntries().end() || !inside->first.starts_with(key), FILE_ACCESS_ERR);
  }
  const auto entry = FindEntry(key);
  if (!entry) return;
  Require((mode & Claims::kAccessBits) != FM_CREATE, FILE_ACCESS_ERR);
  Claims wanted = Claims::Of(mode);
  // Emptying is writing. For a plain file the system's own share modes see to that.
  if (HasAny(mode, kCreating) && !IsPlain(key)) wanted.writing = 1;
  Require(!entry->claims.Excludes(wanted) && !wanted.Excludes(entry->claims), FILE_SHARE_ERR);
}

void RequireNotOpen(std::string_view key) {
  const std::string bare = WithoutSeparator(key);
  Require(!IsInUse(bare) && !IsInUse(bare + '\\') && !IsInUse(bare + kBar), FILE_ACCESS_ERR);
}

void RequireNothingOpenIn(std::string_view key) {
  const OpenCloseLock lock;
  RequireNotOpen(key);
  const std::string folder = WithoutSeparator(key) + '\\';
  const auto next = AllEntries().lower_bound(folder);
  Require(next == AllEntries().end() || !next->first.starts_with(folder), FILE_ACCESS_ERR);
}

void ForgetOpenElements() {
  const OpenCloseLock lock;
  AllEntries().clear();
}

}  // namespace qel::fm
