// A 32-bit word of shared memory on which threads of several processes can sleep.
#pragma once

#include <chrono>
#include <cstdint>

namespace qel::platform {

// Sleeps while the word holds `value`, until woken or for at most `limit`. It may also return for
// no reason, so the caller looks again at whatever it waits for.
void SleepWhile(uint32_t& word, uint32_t value, std::chrono::nanoseconds limit);
void SleepWhile(uint32_t& word, uint32_t value);

void WakeOne(uint32_t& word);
void WakeAll(uint32_t& word);

}  // namespace qel::platform
