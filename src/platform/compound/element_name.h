// The format's rules for the names of storages and streams.
#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace qel::platform::compound {

// 1 to 31 UTF-16 units, none of them NUL or one of / \ : !
bool IsValidName(std::u16string_view name);

// Shorter names come first; names of one length are compared unit by unit in upper case.
std::weak_ordering CompareNames(std::u16string_view a, std::u16string_view b);

// Equal for names that the format takes to be the same.
std::u16string FoldName(std::u16string_view name);

}  // namespace qel::platform::compound
