// Where the user's and the machine's folders are, and where this process's own files lie. Paths
// are absolute and in the library's syntax. Any thread may ask; nothing is cached.
#pragma once

#include <optional>
#include <string>

#include "platform/result.h"

namespace qel::platform {

enum class Folder {
  kProfile,
  kRoamingData,  // Created when missing, as is the next.
  kLocalData,
  kDocuments,
  kPictures,
  kAllUsersData,
  kSystem,
  kTemporary,     // Nobody but the user can write there; EACCES if no such place can be had.
  kNamedObjects,  // Likewise.
};

// Without a separator at its end, unless it is the root.
Result<std::string> SpecialFolder(Folder folder);

// The files, not their folders.
Result<std::string> ExecutablePath();
Result<std::string> LibraryPath();

// Nothing when the variable is unset, or when the process runs with more rights than its caller.
std::optional<std::string> EnvironmentValue(const char* name);

}  // namespace qel::platform
