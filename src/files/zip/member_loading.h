// What the handle API knows of "zip:" and "gzip:" names.
#pragma once

#include <string_view>

template <class T>
class buff_of;

namespace qel::zip {

// Whether the name has the form of an archive member or of a gzip file. Only the text is looked at.
// Any other name that begins with "zip:" or "gzip:" is an ordinary path.
bool IsMemberName(std::string_view name) noexcept;

// Appends what such a name stands for to `contents`; `password` may be null. False for every kind
// of failure. The archive is opened through the handle API, so the handle table's lock must not be
// held.
[[nodiscard]] bool LoadMember(std::string_view name, const char* password,
                              buff_of<char>& contents) noexcept;

}  // namespace qel::zip
