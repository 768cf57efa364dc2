// One text for an element, however its path is spelled: UTF-8, with links resolved, and with case
// folded just where it is ignored, which is in memory and inside a compound file. The key of a
// storage ends in its separator.
#pragma once

#include <string>
#include <string_view>

#include "filemanager/path.h"

namespace qel::fm {

std::string KeyOf(const Path& located);
std::string KeyOfChild(const std::string& storage_key, std::u16string_view name, bool is_storage);

// Whether both are in one file, by any of its hard links.
bool ShareAFile(std::string_view key, std::string_view other_key);
// Whether creating the stream `target` would destroy `source`.
bool Replaces(std::string_view target_key, std::string_view source_key);

}  // namespace qel::fm
