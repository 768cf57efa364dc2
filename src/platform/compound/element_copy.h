// Copies within a file or between two. They hold one file's lock at a time and only for a step, so
// copies in opposite directions cannot deadlock.
#pragma once

#include <string_view>

#include "platform/compound/open_element.h"

namespace qel::platform::compound {

// From one storage into another, merging storages and replacing other namesakes.
void CopyElements(const OpenElement& source, const OpenElement& target);

// Commits the copy, or leaves nothing of it in `storage`.
void CopyAsNewElement(const OpenElement& source, const OpenElement& storage,
                      std::u16string_view name);

}  // namespace qel::platform::compound
