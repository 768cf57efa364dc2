// Every program linked with this runs inside a scratch folder (see tools/in_scratch): its working
// folder starts empty, and the home, all-users, temporary and run-time folders lie beside it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace qel::test {

// The folder that holds "home", "all-users", "tmp", "run" and the working folder "work".
std::filesystem::path ScratchRoot();

// A file of the source tree, such as a judge's script.
std::filesystem::path SourceFile(std::string_view relative_path);

// Both throw when they fail. WriteFile creates missing folders.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view content);

// The same bytes for the same seed.
std::string RandomBytes(size_t size, unsigned seed = 1);

}  // namespace qel::test
