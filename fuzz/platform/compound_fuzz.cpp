// Whatever opens as a compound file can be read in full, and survives being changed.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/compound/storage.h"
#include "support/fuzz_target.h"
#include "support/scratch.h"

namespace {

using qel::platform::Access;
using qel::platform::Share;
using qel::platform::compound::Storage;
using qel::platform::compound::StreamPtr;

// The bytes of each stream, by the names that lead to it.
using Content = std::map<std::vector<std::u16string>, std::string>;

constexpr char kFile[] = "input.cmp";

template <class T>
T Must(qel::platform::Result<T> result) {
  QEL_FUZZ_CHECK(result.ok());
  return std::move(*result);
}

std::string ReadAll(const StreamPtr& stream) {
  STATSTG status;
  QEL_FUZZ_CHECK(stream->Stat(&status) == S_OK);
  std::string bytes(status.cbSize, '?');
  uint32_t read = 0;
  QEL_FUZZ_CHECK(stream->Read(bytes.data(), bytes.size(), &read) == S_OK && read == bytes.size());
  return bytes;
}

void Walk(const Storage& storage, std::vector<std::u16string> path, Content& content) {
  path.emplace_back();
  for (const auto& [name, is_storage] : Must(storage.List())) {
    path.back() = name;
    if (is_storage) {
      Walk(Must(storage.OpenStorage(name, Access::kRead)), path, content);
    } else {
      content[path] = ReadAll(Must(storage.OpenStream(name, Access::kRead)));
    }
  }
}

Content ContentOf(const Storage& root) {
  Content content;
  Walk(root, {}, content);
  return content;
}

void Forget(const std::u16string& name, Content& content) {
  std::erase_if(content, [&](const auto& stream) { return stream.first[0] == name; });
}

// Destroys every third element, takes other streams across the mini stream's cutoff,
// and adds a stream on either side of it.
void Change(const Storage& root, Content& content) {
  for (size_t index = 0; const auto& [name, is_storage] : Must(root.List())) {
    if (++index % 3 == 0) {
      QEL_FUZZ_CHECK(root.Destroy(name).ok());
      Forget(name, content);
    } else if (!is_storage && index % 3 == 1) {
      std::string& bytes = content[{name}];
      bytes.resize(bytes.size() < 4096 ? 4100 : 70);
      QEL_FUZZ_CHECK(Must(root.OpenStream(name, Access::kReadWrite))->SetSize(bytes.size()) ==
                     S_OK);
    }
  }
  for (const auto& [name, size] : {std::pair(u"mini", 200), std::pair(u"ordinary", 5000)}) {
    if (root.Find(name).ok()) continue;
    const std::string& bytes = content[{name}] = std::string(size, 'n');
    QEL_FUZZ_CHECK(Must(root.CreateStream(name))->Write(bytes.data(), size, nullptr) == S_OK);
  }
  QEL_FUZZ_CHECK(root.Flush().ok());
}

}  // namespace

QEL_FUZZ_TARGET(compound) {
  // Some file systems wait for the disk when a file is emptied and written again.
  std::filesystem::remove(kFile);
  qel::test::WriteFile(kFile, input);
  Content content;
  {
    const auto root = Storage::OpenFile(kFile, Access::kReadWrite, Share::kExclusive);
    if (root.ok()) content = ContentOf(*root);
    QEL_FUZZ_CHECK(qel::test::ReadFile(kFile) == input);
    if (!root.ok()) return;
    Change(*root, content);
  }
  QEL_FUZZ_CHECK(ContentOf(Must(Storage::OpenFile(kFile, Access::kRead, Share::kExclusive))) ==
                 content);
}
