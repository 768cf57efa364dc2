#include "crypto/operation.h"

#include <qeldiag/crypto/crx.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace qel::crypto {

int Conclude(const Outcome& outcome) noexcept {
  if (outcome.error_line != nullptr) ReportError(outcome.error_line, outcome.where);
  if (outcome.exit_trace != nullptr) Note(outcome.exit_trace, outcome.where);
  return outcome.ok ? 1 : 0;
}

Output::Output(uint8_t** out, unsigned* out_length) : out_(out), out_length_(out_length) {
  if (out_ != nullptr) *out_ = nullptr;
  if (out_length_ != nullptr) *out_length_ = 0;
}

uint8_t* Output::Allocate(size_t capacity) {
  if (out_ == nullptr || out_length_ == nullptr || capacity > UINT_MAX) return nullptr;
  // An empty result is a block too: null means failure.
  block_.reset(static_cast<uint8_t*>(platform::Allocate(std::max<size_t>(capacity, 1))));
  return block_.get();
}

void Output::Deliver(size_t length) {
  *out_ = block_.release();
  *out_length_ = static_cast<unsigned>(length);
}

bool Output::DeliverCopy(ByteView bytes) {
  uint8_t* block = Allocate(bytes.size());
  if (block == nullptr) return false;
  std::copy(bytes.begin(), bytes.end(), block);
  Deliver(bytes.size());
  return true;
}

}  // namespace qel::crypto

using namespace qel::crypto;

void CRX_FreeData(void* block) {
  Traced([&] {
    std::free(block);
    return Succeeded();
  });
}
