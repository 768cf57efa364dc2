// What every CRX_ function has in common: its traces, its input and its output block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>

#include "crypto/log_sinks.h"
#include "platform/crypto/bytes.h"
#include "platform/heap.h"
#include "runtime/log_line.h"

namespace qel::crypto {

using platform::ByteView;

// How an operation ended, and at which statement.
struct [[nodiscard]] Outcome {
  bool ok;
  const char* error_line;  // May be null.
  const char* exit_trace;  // May be null.
  SourcePosition where;
};

inline Outcome Succeeded(SourcePosition where = SourcePosition::Here()) {
  return {true, nullptr, " - END (SUCCESS)", where};
}

inline Outcome Failed(const char* error_line = nullptr,
                      SourcePosition where = SourcePosition::Here()) {
  return {false, error_line, " - END (FAILED)", where};
}

// Without even an exit trace.
inline Outcome FailedSilently() { return {false, nullptr, nullptr, {}}; }

// Writes the outcome's lines and gives the operation's result.
int Conclude(const Outcome& outcome) noexcept;

// Runs `body`, which returns an Outcome, between the entry and exit traces.
int Traced(auto body, SourcePosition where = SourcePosition::Here()) noexcept {
  Note(" - START", where);
  try {
    return Conclude(body());
  } catch (const std::exception&) {
    return Conclude(Failed("Memory error", where));
  }
}

// The caller's bytes; nothing for a length without an address.
inline std::optional<ByteView> Input(const uint8_t* data, unsigned length) {
  if (data == nullptr && length != 0) return std::nullopt;
  return ByteView(data, length);
}

// Where the caller wants a result. It reads null and 0 until Deliver, and a block that is never
// delivered is freed, so a failing operation just returns.
class Output {
 public:
  Output(uint8_t** out, unsigned* out_length);

  // The block to fill. Null when there is no memory, the size is beyond a 32-bit length, or the
  // caller gave no place for the result.
  [[nodiscard]] uint8_t* Allocate(size_t capacity);
  // Hands the block over, with the first `length` bytes filled.
  void Deliver(size_t length);

  [[nodiscard]] bool DeliverCopy(ByteView bytes);

  // Also by another CRX_ function that was given the same places.
  bool delivered() const { return out_ != nullptr && *out_ != nullptr; }

 private:
  uint8_t** out_;
  unsigned* out_length_;
  platform::HeapPtr<uint8_t> block_;
};

}  // namespace qel::crypto
