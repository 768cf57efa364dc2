#include "diagnostics/log/log_messages.h"

#include "diagnostics/log/log_lock.h"
#include "runtime/text/ascii.h"

namespace qel::diagnostics {
namespace {

constexpr size_t kLongestName = 259;

// The gaps are where a sender may put the addresses of its texts, which mean nothing to others.
struct LineRecord {
  uint64_t gap0[3] = {};
  int32_t level;
  uint32_t gap1[3] = {};
  uint32_t dump_size;
  int32_t source_line;
  uint64_t gap2 = 0;
  LineStamp stamp;
  int64_t seconds;
  uint16_t milliseconds;
  int16_t zone_minutes_west;
  int16_t daylight_saving;
  uint16_t padding = 0;
  uint64_t gap3 = 0;
  uint32_t process_id;
  uint32_t gap4[3] = {};
  uint32_t thread_id;
  uint32_t gap5 = 0;
};
static_assert(sizeof(LineRecord) == 112);

platform::TimeZone ZoneOf(const CRawLogLine& line) {
  const LogLock lock;  // No fork meanwhile: the child would inherit the time zone's lock held.
  return platform::LocalZoneAt(line.time.seconds);
}

std::string Terminated(std::string_view text) { return std::string(text) + '\0'; }

std::string_view TakePiece(std::string_view& rest, size_t& room) {
  const std::string_view piece = rest.substr(0, room);
  rest.remove_prefix(piece.size());
  room -= piece.size();
  return piece;
}

}  // namespace

uint32_t HashLogPath(std::string_view path) {
  uint32_t hash = 0;
  uint32_t position = 0;
  for (const char c : path.substr(0, kLongestName)) {
    hash += (static_cast<int8_t>(ToAsciiLower(c)) + position++) * 100;
  }
  return hash;
}

std::vector<std::vector<std::string>> LineRecords(const CRawLogLine& line, std::string_view text,
                                                  size_t capacity) {
  enum Item { kRecord, kText, kMessage, kModule, kFile, kProcess, kThread, kDump, kItemCount };
  constexpr size_t kLongestField = 1999;
  constexpr size_t kTerminatorsOfPieces = 2;

  std::vector<std::string> items(kItemCount);
  items[kModule] = Terminated(line.module_name.substr(0, kLongestField));
  items[kFile] = Terminated(line.source_file.substr(0, kLongestField));
  items[kProcess] = Terminated(line.process_name);
  items[kThread] = Terminated(line.thread_name);
  size_t overhead = sizeof(LineRecord) + kTerminatorsOfPieces;
  for (const std::string& item : items) overhead += sizeof(uint32_t) + item.size();

  const platform::TimeZone zone = ZoneOf(line);
  std::vector<std::vector<std::string>> records;
  std::string_view message = line.message;
  std::string_view dump = line.dump;
  do {
    size_t room = capacity - overhead;
    items[kText] = Terminated(TakePiece(text, room));
    items[kMessage] = Terminated(TakePiece(message, room));
    items[kDump] = TakePiece(dump, room);
    items[kRecord] =
        WireBytes(LineRecord{.level = line.level,
                             .dump_size = static_cast<uint32_t>(items[kDump].size()),
                             .source_line = line.source_line,
                             .stamp = line.stamp,
                             .seconds = line.time.seconds,
                             .milliseconds = static_cast<uint16_t>(line.time.milliseconds),
                             .zone_minutes_west = static_cast<int16_t>(zone.minutes_west),
                             .daylight_saving = static_cast<int16_t>(zone.daylight_saving),
                             .process_id = line.process_id,
                             .thread_id = line.thread_id});
    records.push_back(items);
  } while (!text.empty() || !message.empty() || !dump.empty());
  return records;
}

}  // namespace qel::diagnostics
