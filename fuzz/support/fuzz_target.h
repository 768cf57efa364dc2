// A fuzz target <name> is the file <name>_fuzz.cpp; its seeds and past findings lie in
// fuzz/corpus/<name>/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qel::fuzz {

using Target = void (*)(std::string_view input);
using Setup = void (*)();
bool Register(const char* name, Target target);
bool RegisterSetup(const char* name, Setup setup);
// Runs the chosen target's setup, if it has one; before the first input, so that it is not timed.
void Prepare();
[[noreturn]] void Fail(const char* condition, const char* file, int line);

}  // namespace qel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

// Defines a target, which gets `input`. The bytes are not terminated: reading past them is a fault.
#define QEL_FUZZ_TARGET(name)                                              \
  static void Fuzz_##name(std::string_view);                               \
  static const bool fuzz_##name = qel::fuzz::Register(#name, Fuzz_##name); \
  static void Fuzz_##name(std::string_view input)

// Work that the target `name` needs once, such as a key that takes long to make.
#define QEL_FUZZ_SETUP(name)                                                      \
  static void Setup_##name();                                                     \
  static const bool setup_##name = qel::fuzz::RegisterSetup(#name, Setup_##name); \
  static void Setup_##name()

// A property that must hold for every input.
#define QEL_FUZZ_CHECK(condition) \
  ((condition) ? void() : qel::fuzz::Fail(#condition, __FILE__, __LINE__))
