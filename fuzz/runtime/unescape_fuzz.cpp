#include <qeldiag/runtime/string_buffer.h>

#include <string>
#include <vector>

#include "runtime/text/ascii.h"
#include "runtime/text/convert.h"
#include "support/fuzz_target.h"

namespace {

template <class T>
void Check(std::basic_string_view<T> text) {
  const std::vector<T> unterminated(text.begin(), text.end());
  const int count = static_cast<int>(text.size());
  QEL_FUZZ_CHECK(buff_of<T>().add_unescaped(unterminated.data(), count).size() <= text.size());

  buff_of<T> escaped;
  escaped.add_escaped(unterminated.data(), count);
  QEL_FUZZ_CHECK(escaped.find_first('<') == escaped.size());
  QEL_FUZZ_CHECK(buff_of<T>().add_unescaped(escaped).str() == qel::BoundedView(text.data(), count));
}

}  // namespace

QEL_FUZZ_TARGET(unescape) {
  Check(input);
  Check<char16_t>(qel::ToUtf16(input));
}
