// The text forms of typed values. These may throw std::bad_alloc.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/state.h"

namespace qel::settings {

// Both work in the calling thread's collection, and need a ValuesLock. Parsing gives false for a
// text that is not valid; of an array's it stores the pieces that are.
std::string FormatValue(const State& setting);
bool ParseValue(State& setting, const char* text);

// What atoi would give, were it defined for every text: too large a number saturates.
int LeadingDecimal(std::string_view text);

// The text on one line, in a form that a string setting reads as the same.
std::string EscapeLineEnds(std::string_view text);

}  // namespace qel::settings
