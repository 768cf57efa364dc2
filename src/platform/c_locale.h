// Numbers in the "C" conventions, whatever locale the host has chosen.
#pragma once

namespace qel::platform {

// As strtod, errno included.
double ParseDouble(const char* text, char** end);

}  // namespace qel::platform
