// What the library's other parts need of its folders beyond the exported getters. Paths are UTF-8
// and end with a separator. What returns a text may throw std::bad_alloc.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace qel {

std::string CompanyName();
std::string ApplicationName();

// None when neither the system's folder nor $TEMP or $TMP will do.
std::optional<std::string> SystemTempFolder();

// For the exit routine. A forked child leaves its parent's folder alone.
void RemoveProcessTemp() noexcept;

// Removes a folder with its contents, as far as it can, while its path leads to the folder `made`.
// Failures go to the trace only.
void DiscardFolder(std::string_view folder, platform::FileIdentity made);

// Raised when the logging configuration may have moved; start-up lowers it as it searches again.
inline constinit std::atomic<bool> g_QelDiagPathChanged = false;

}  // namespace qel
