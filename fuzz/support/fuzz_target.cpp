#include "support/fuzz_target.h"

#include <cstdio>
#include <cstdlib>

namespace qel::fuzz {
namespace {

Target chosen = nullptr;

}  // namespace

bool Register(const char* name, Target target) {
  const char* wanted = std::getenv("QELDIAG_FUZZ_TARGET");
  if (wanted != nullptr && std::string_view(wanted) == name) chosen = target;
  return true;
}

void Fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: %s does not hold\n", file, line, condition);
  std::abort();
}

}  // namespace qel::fuzz

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QEL_FUZZ_CHECK(qel::fuzz::chosen != nullptr && "QELDIAG_FUZZ_TARGET names a target");
  qel::fuzz::chosen({reinterpret_cast<const char*>(data), size});
  return 0;
}
