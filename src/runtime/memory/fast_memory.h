#pragma once

namespace qel {

// For start-up and the exit routine, once each: the life of the library's own CFastMemCTDT. Ending
// it runs the clients' functions and frees nothing that is in use. Both trace on the memory module.
void StartFastMemory();
void StopFastMemory();

}  // namespace qel
