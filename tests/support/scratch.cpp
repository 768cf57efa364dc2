/*
 * Moves the program into a scratch folder before its own constructors run, and gives tests helpers
 * for files and repeatable bytes. Without QELDIAG_SCRATCH in the environment, EnterScratch
 * replaces the process with tools/in_scratch, passing on the program's path and arguments. With
 * it, the program starts normally, and ScratchRoot later reads the same variable.
 */
#include "support/scratch.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace qel::test {
namespace {

// The library looks into the user's folders as it loads, long before main. So the program starts
// itself again inside a scratch folder, from the one list that runs before any constructor.
void EnterScratch(int argc, char** argv, char** envp) {
  // The variable marks the second start. Without this check the program would start itself again
  // without end.
  for (char** entry = envp; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with("QELDIAG_SCRATCH=")) return;
  }
  static char launcher[] = QELDIAG_SOURCE_DIR "/tools/in_scratch";
  static char self[4096];
  static char* arguments[256] = {launcher, self};
  // readlink writes no terminator, so the last byte of `self` stays zero. With 254 as the largest
  // argc, the entries end at index 254 and the null at 255 closes the list.
  if (argc < 255 && readlink("/proc/self/exe", self, sizeof self - 1) > 0) {
    std::copy(argv + 1, argv + argc, arguments + 2);
    execve(launcher, arguments, envp);
  }
  // Skips exit handlers and destructors, since no constructor has run yet.
  _exit(127);
}

[[gnu::section(".preinit_array"), gnu::used]] auto* const enter_scratch = EnterScratch;

}  // namespace

std::filesystem::path ScratchRoot() { return std::getenv("QELDIAG_SCRATCH"); }

std::filesystem::path SourceFile(std::string_view relative_path) {
  return std::filesystem::path(QELDIAG_SOURCE_DIR) / relative_path;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << file.rdbuf();
  return std::move(content).str();
}

void WriteFile(const std::filesystem::path& path, std::string_view content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary);
  // Flushing brings a late write error to light here; the destructor would swallow it.
  if (!(file << content).flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::string bytes(size, '\0');
  // For size 10 the second word gives only 2 bytes.
  for (size_t at = 0; at < size; at += sizeof(uint64_t)) {
    const uint64_t word = generator();
    std::memcpy(&bytes[at], &word, std::min(sizeof word, size - at));
  }
  return bytes;
}

}  // namespace qel::test
