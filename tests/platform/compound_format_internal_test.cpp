// Our files in other programs' hands and theirs in ours, and random changes against a model.
#include <random>

#include "compound_content.h"

namespace qel::test {
namespace {

// Names ending in a slash are storages, the rest streams. The sizes lie on and beside 64, 512 and
// 4096, the format's mini sector, sector and limit for short streams. The last name has 31
// characters, the longest allowed. Two calls must yield equal bytes, as tests write one result and
// compare with another.
Content Assortment() {
  Content content = {{"a/", ""}, {"a/b/", ""}, {"a/b/empty/", ""}, {"a/b/deep", "text"}};
  for (const size_t size : {0, 1, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 70'000})
    content["size" + std::to_string(size)] = RandomBytes(size, size);
  // In upper case these sort differently than as they stand.
  for (const char* name :
       {"_", "z", "é", "Ö", "ÿ", "Ā", "я", "Ж", "0123456789012345678901234567890"})
    content[std::string("a/") + name] = name;
  return content;
}

TEST(CompoundFormat, OthersReadWhatWeWrite) {
  Create();
  EXPECT_TRUE(Same(ContentByOlefile(), {}));
  Add(Open(), Assortment());
  ExpectAllRead(Assortment());
}

TEST(CompoundFormat, WeChangeWhatOthersWrite) {
  Content content = Assortment();
  for (int i = 0; i < 200; ++i) content["a/b/" + std::to_string(i)] = RandomBytes(i, i);
  Arguments command = {"gsf", "createole", kFile};
  for (const auto& [path, bytes] : content) {
    path.ends_with('/') ? (void)std::filesystem::create_directory(path) : WriteFile(path, bytes);
    // Passes the names at the top alone, without their slash. In "a/" the slash is at 1, which is
    // size - 1, so "a" goes in; in "a/b/" 1 is less than 3; with no slash, npos lets the whole
    // name through.
    if (path.find('/') >= path.size() - 1) command.push_back(path.substr(0, path.find('/')));
  }
  MustRun(command);
  RunJudge({"reverse", kFile, "size70000"});
  std::ranges::reverse(content["size70000"]);

  // Its trees are lists, which we rebuild; but not in the file until something changes.
  const std::string untouched = ReadFile(kFile);
  EXPECT_TRUE(Same(ContentOf(Open()), content));
  Must(Open().Commit());
  EXPECT_TRUE(ReadFile(kFile) == untouched);

  // "a/b/7" grows from 7 bytes past the limit of 4096 and "size4097" shrinks below it, so each
  // changes between mini and ordinary sectors.
  const Content more = {{"a/b/7", RandomBytes(9000)}, {"new", "text"}, {"size4097", "less"}};
  Add(Open(), more);
  for (const auto& [path, bytes] : more) content[path] = bytes;
  Must(Open().Destroy(u"size513"));
  content.erase("size513");
  ExpectAllRead(content);
}

TEST(CompoundFormat, LargeFileHasDifatSectors) {
  // The header lists the FAT of 7 MB, and each DIFAT sector that of 8 MB more.
  Content content = {{"first", RandomBytes(100'000)}, {"large", RandomBytes(1 << 20, 2)}};
  for (int i = 0; i < 4; ++i) content["large"] += content["large"];
  Add(Create(), content);
  // Byte 72 starts the header's count of DIFAT sectors. Four doublings made 16 MiB, which with
  // "first" is about 9.7 MB more than the header can list, hence two.
  EXPECT_EQ(ReadFile(kFile)[72], 2);
  Add(Open(), {{"last", content["last"] = RandomBytes(300'000, 3)}});
  Must(Must(Open().OpenStream(u"large", Access::kReadWrite))->SetSize(9'000'000));
  content["large"].resize(9'000'000);
  ExpectAllRead(content);
}

TEST(CompoundFormat, LongStreamsGrowSideBySideWithoutWaste) {
  constexpr size_t kRounds = 40;
  const std::map<std::string, size_t> pieces = {{"blocks", 65'536}, {"odd", 70'001}, {"few", 700}};
  Content content;
  size_t total = 0;
  {
    // The root ends with this block, so the file is closed before its size is taken.
    const Storage root = Create();
    for (const auto& [name, size] : pieces) Add(root, {{name, ""}});
    // Each round adds 136,237 bytes, 5,449,480 in all, so the check below leaves 217,979 for
    // tables and unused space. "few" starts as a short stream and passes 4096 bytes in its sixth
    // round.
    for (size_t round = 0; round < kRounds; ++round) {
      for (const auto& [name, size] : pieces) {
        const std::string piece = RandomBytes(size, round);
        const StreamPtr stream = Must(root.OpenStream(Wide(name), Access::kReadWrite));
        Must(stream->Seek(0, STREAM_SEEK_END, nullptr));
        Must(stream->Write(piece.data(), size, nullptr));
        content[name] += piece;
        total += size;
      }
      if (round % 7 == 0) Must(root.Flush());
    }
  }
  EXPECT_LT(std::filesystem::file_size(kFile), total + total / 25);
  ExpectAllRead(content);
}

TEST(CompoundFormat, ThousandsOfElementsAfterRemovalsAndRenames) {
  std::mt19937 random(1);
  Content content;
  while (content.size() < 3000) content[std::to_string(random() % 1'000'000)] = "x";
  Add(Create(), content);
  {
    const Storage root = Open();
    // Walks a copy, because the body erases from content and inserts into it.
    for (const auto& [name, bytes] : Content(content)) {
      // 0 keeps the element, 1 destroys it, 2 renames it. New names start with a letter and old
      // ones are all digits, so no rename meets a taken name.
      const unsigned choice = random() % 3;
      if (choice == 0) continue;
      content.erase(name);
      if (choice == 1) {
        Must(root.Destroy(Wide(name)));
        continue;
      }
      const std::string new_name = char('a' + random() % 26) + name;
      Must(root.Rename(Wide(name), Wide(new_name)));
      content[new_name] = bytes;
      if (random() % 50 == 0) Must(root.Flush());
    }
  }
  ExpectAllRead(content);
}

// Applies random operations to the file and to a model of it.
class RandomChanges {
 public:
  explicit RandomChanges(Content content) : model_(std::move(content)) {}

  const Content& model() const { return model_; }

  // Of 20 choices, 5 create, 1 destroys, 1 copies, 1 moves, 1 flushes, 4 resize and 7 write. The
  // last eleven do nothing if a storage was picked. An empty path means an empty model, where
  // creating is all that can be done.
  void Step(const Storage& root) {
    const std::string path = PickPath();
    const unsigned choice = Below(20);
    if (path.empty() || choice < 5) return CreateElement(root);
    if (choice < 6) return Destroy(root, path);
    if (choice < 8) return Transfer(root, path, choice == 7);
    if (choice < 9) return Must(root.Flush());
    if (!path.ends_with('/')) ChangeStream(root, path, choice < 13);
  }

 private:
  size_t Below(size_t limit) { return random_() % limit; }

  size_t PickSize() {
    constexpr size_t kEdges[] = {0, 64, 512, 4096, 4096, 8192};
    // Half the sizes are an edge or one beside it: 512 gives 511, 512 or 513. The maximum keeps
    // edge 0 from wrapping below zero, so it gives 0, 0 or 1.
    if (Below(2) == 0) return std::max<size_t>(kEdges[Below(std::size(kEdges))] + Below(3), 1) - 1;
    return Below(Below(20) == 0 ? 100'000 : 5000);
  }

  std::string PickPath() {
    return model_.empty() ? "" : std::next(model_.begin(), Below(model_.size()))->first;
  }

  // Without the slash of a storage.
  std::string PickPlace() {
    // With "a/b/deep" or "a/b/" the place is in "a/b/"; with no slash, npos + 1 is 0 and it is at
    // the top. Just forty names make clashes frequent.
    const std::string near = Below(3) == 0 ? "" : PickPath();
    return near.substr(0, near.rfind('/') + 1) + "n" + std::to_string(Below(40));
  }

  // The element and, for a storage, all below it. Sorted keys put these in one run, but for the
  // stream "n1" the run may also hold "n10", which the inner test leaves out. The result is a
  // copy, so callers may change the model while they walk it.
  Content Family(const std::string& path) const {
    Content family;
    for (auto i = model_.find(path); i != model_.end() && i->first.starts_with(path); ++i)
      if (i->first == path || path.ends_with('/')) family.insert(*i);
    return family;
  }

  void Forget(const std::string& path) {
    for (const auto& member : Family(path)) model_.erase(member.first);
  }

  void CreateElement(const Storage& root) {
    const std::string place = PickPlace();
    const Content element = {Below(5) == 0 ? std::pair(place + '/', std::string())
                                           : std::pair(place, RandomBytes(PickSize(), random_()))};
    Add(root, element);
    // A new element replaces a stream or storage of that name with all its members. Both must go
    // first, since insert would keep an old entry.
    Forget(place);
    Forget(place + '/');
    model_.insert(*element.begin());
  }

  void Destroy(const Storage& root, const std::string& path) {
    const auto [storage, name] = Descend(root, path);
    Must(storage.Destroy(name));
    Forget(path);
  }

  void Transfer(const Storage& root, const std::string& path, bool move) {
    const std::string place = PickPlace();
    const bool is_storage = path.ends_with('/');
    if (model_.contains(place) || model_.contains(place + '/')) return;
    const auto [storage, name] = Descend(root, path);
    const auto [target, new_name] = Descend(root, place);
    const platform::Status status = move ? storage.MoveElement(name, target, new_name)
                                         : storage.CopyElement(name, target, new_name);
    // A storage can't go into itself, as "n1/" to "n1/n5", and the model then stays as it is. For
    // a stream a common prefix means nothing: "n1" may become "n12".
    if (is_storage && place.starts_with(path)) {
      EXPECT_EQ(status.error(), STG_E_ACCESSDENIED);
      return;
    }
    Must(status);
    for (const auto& [member, bytes] : Family(path))
      model_[place + (is_storage ? "/" : "") + member.substr(path.size())] = bytes;
    if (move) Forget(path);
  }

  void ChangeStream(const Storage& root, const std::string& path, bool resize) {
    const auto [storage, name] = Descend(root, path);
    const StreamPtr stream = Must(storage.OpenStream(name, Access::kReadWrite));
    std::string& bytes = model_[path];
    if (resize) {
      bytes.resize(PickSize());
      Must(stream->SetSize(bytes.size()));
    } else {
      const size_t offset = Below(2) == 0 ? bytes.size() : PickSize();
      // At least one byte, since an empty write past the end would not extend the stream, while
      // the resize below would extend the model. A gap before the offset must read as zeros.
      const std::string data = RandomBytes(PickSize() + 1, random_());
      Must(stream->Seek(offset, STREAM_SEEK_SET, nullptr));
      Must(stream->Write(data.data(), data.size(), nullptr));
      bytes.resize(std::max(bytes.size(), offset + data.size()));
      bytes.replace(offset, data.size(), data);
    }
    const size_t offset = Below(bytes.size() + 1);
    Must(stream->Seek(offset, STREAM_SEEK_SET, nullptr));
    EXPECT_TRUE(ReadRest(*stream) == bytes.substr(offset)) << path;
  }

  Content model_;
  std::mt19937 random_{1};
};

// Each round opens the file anew, so the comparison sees what the hundred steps before it left in
// the file, not what an open root remembers.
void ChangeAtRandom(const Content& start) {
  RandomChanges changes(start);
  for (int round = 0; round < 30; ++round) {
    const Storage root = Open();
    ASSERT_TRUE(Same(ContentOf(root), changes.model())) << round;
    for (int step = 0; step < 100; ++step) changes.Step(root);
  }
  ExpectAllRead(changes.model());
}

TEST(CompoundFormat, RandomChangesToVersion3) {
  Create();
  ChangeAtRandom({});
}

TEST(CompoundFormat, RandomChangesToVersion4) {
  RunJudge({"version4", kFile});
  const Content start = {{"long", std::string(5000, 'L')}, {"short", std::string(100, 's')}};
  ExpectAllRead(start);
  ChangeAtRandom(start);
  // Byte 26 holds the format's major version, which our changes must not lower to 3.
  EXPECT_EQ(ReadFile(kFile)[26], 4);
}

}  // namespace
}  // namespace qel::test
