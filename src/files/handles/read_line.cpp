#include <qeldiag/files/file_api.h>
#include <qeldiag/runtime/string_buffer.h>

#include "files/handles/handle_table.h"
#include "runtime/text/ascii.h"
#include "runtime/text/heap_text.h"

namespace qel::files {
namespace {

std::string_view TextOf(const buff_of<char>& line) { return {line.str(), line.size()}; }

// Moves text to the line, up to and including the first line feed.
Outcome TakeText(ReadAhead& ahead, buff_of<char>& line) {
  const size_t feed = ahead.text.find('\n');
  const size_t count = feed != std::string_view::npos ? feed + 1 : ahead.text.size();
  const size_t wanted = line.size() + count;
  if (count != 0) line.add(ahead.text.data(), count);
  ahead.text.remove_prefix(count);
  return Outcome::Quiet(line.size() == wanted ? QEL_OK : FILE_MEM_ERR);
}

void DropCarriageReturns(buff_of<char>& line) {
  const std::string_view text = TextOf(line).substr(0, line.size() - 1);
  const size_t length = text.find_last_not_of('\r') + 1;
  line.str()[length] = '\n';
  line.resize(length + 1);
}

// A source of zero bytes alone, such as a device, gives no text however much is read, so a line
// ends where one would have been too long to hold: it must not keep the reader for ever.
Outcome ReadLine(HQELFILE handle, buff_of<char>& line) {
  ReadAhead::Piece piece;
  uint32_t count = 0;
  for (size_t read = 0;; read += count) {
    if (read >= kLargestCapacity) return Outcome::Quiet(FILE_MEM_ERR);
    Outcome taken = WithFile(handle, [&](OpenFile& file) {
      ReadAhead& ahead = file.read_ahead();
      if (count != 0) {
        std::copy_n(piece.begin(), count, ahead.piece.begin());
        ahead.text = BoundedView(ahead.piece.data(), count);
      }
      return TakeText(ahead, line);
    });
    if (!taken.ok()) return taken;
    if (TextOf(line).ends_with('\n')) {
      DropCarriageReturns(line);
      return Outcome::Traced();
    }

    const QELERR result = kQelRead(handle, piece.data(), piece.size(), &count);
    if (result != QEL_OK) LogTrace(kFileManagerModule, "FILE_READ_ERR");
    if (result != QEL_OK || count == 0) {
      return Outcome::Traced(line.size() == 0 ? FILE_NOMORE_WARN : result);
    }
  }
}

}  // namespace
}  // namespace qel::files

QELERR kQelReadLine(HQELFILE hLog, buff_of<char>& line) {
  const qel::files::FileCall call("kQelReadLine");
  call.Enter("hLog=%p", hLog);
  line.reset();
  return call.Run([&] { return qel::files::ReadLine(hLog, line); });
}
