/*
 * Takes a path through parsing, joining, relating and locating, and checks that the results agree
 * with each other. Attempt turns a failure into a result, and a syntax error is the only one
 * accepted.
 */
#include "filemanager/failure.h"
#include "filemanager/path.h"
#include "runtime/text/convert.h"
#include "support/fuzz_target.h"

using qel::fm::Path;

// A path, and after a line feed another.
QEL_FUZZ_TARGET(element_path) {
  const std::u16string text = qel::ToUtf16(input);
  const size_t end = std::min(text.find('\n'), text.size());
  // "a\nb" splits into "a" and "b". Without a line feed, end is the whole length and the clamp
  // leaves the second path empty.
  const std::u16string other = text.substr(std::min(end + 1, text.size()));
  const _FM_ERROR result = qel::fm::Attempt([&] {
    const Path path(text.substr(0, end));
    if (path.type() == 0) return;
    std::u16string joined;
    for (size_t i = 0; i < Path::kFieldCount; ++i) joined += path[static_cast<Path::Field>(i)];
    // The fields put together must be the end of the text, with at most one character before them.
    QEL_FUZZ_CHECK(path.text().ends_with(joined) && end - joined.size() <= 1);
    QEL_FUZZ_CHECK(path.is_stream() != path.is_storage());
    QEL_FUZZ_CHECK(path.Parent().size() <= path.Normalized().size() + 1);
    path.Resolve(other);
    path.Folders();
    QEL_FUZZ_CHECK(RelativePath(path, path).empty());
    RelativePath(path, Path(other));
    const Path located = path.Located();
    QEL_FUZZ_CHECK(located.backend() == path.backend());
    // Resolved once and for all, and still naming the same kind of element.
    if (path.backend() != FM_TYPE_NORMAL) {
      QEL_FUZZ_CHECK(located.is_storage() == path.is_storage());
      QEL_FUZZ_CHECK(located.Located().text() == located.text());
    }
  });
  QEL_FUZZ_CHECK(result == QEL_OK || result == FILE_SYNTAX_ERR);
}
