#include "support/fuzz_target.h"

#include <cstdio>
#include <cstdlib>

namespace qel::fuzz {
namespace {

Target chosen = nullptr;
Setup chosen_setup = nullptr;

bool IsChosen(const char* name) {
  const char* wanted = std::getenv("QELDIAG_FUZZ_TARGET");
  return wanted != nullptr && std::string_view(wanted) == name;
}

}  // namespace

bool Register(const char* name, Target target) {
  if (IsChosen(name)) chosen = target;
  return true;
}

bool RegisterSetup(const char* name, Setup setup) {
  if (IsChosen(name)) chosen_setup = setup;
  return true;
}

void Prepare() {
  if (chosen_setup != nullptr) chosen_setup();
}

void Fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: %s does not hold\n", file, line, condition);
  std::abort();
}

}  // namespace qel::fuzz

int LLVMFuzzerInitialize(int*, char***) {
  qel::fuzz::Prepare();
  return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QEL_FUZZ_CHECK(qel::fuzz::chosen != nullptr && "QELDIAG_FUZZ_TARGET names a target");
  qel::fuzz::chosen({reinterpret_cast<const char*>(data), size});
  return 0;
}
