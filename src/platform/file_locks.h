// Share modes and region locks, made of open-file-description locks, and the locks by which
// writers of one file wait for each other.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/file.h"

namespace qel::platform {

// Announces an open to all others of the file, unless one of them stands against it.
Status ClaimShare(int descriptor, Access access, Share share);

// The same test without the claim: whether the others would admit such an open.
Status TestShare(int descriptor, Access access, Share share);
// The same for a file that this process may not open, from the system's list of all locks.
Status TestShare(const FileIdentity& file, Access access, Share share);

Status LockRegion(int descriptor, uint64_t offset, uint64_t size);
Status UnlockRegion(int descriptor, uint64_t offset, uint64_t size);

void DropAllLocks(int descriptor);

// How long a writer waits for another: that one may be stopped under a debugger, for ever.
inline constexpr std::chrono::milliseconds kWriterPatience{1000};
// A lock of `type` (F_RDLCK or F_WRLCK) on the byte at `offset`, held until the descriptor closes.
// Its holder is waited for `patience` at most; kSharingViolation after that.
Status AwaitByteLock(int descriptor, short type, int64_t offset,
                     std::chrono::milliseconds patience = kWriterPatience);

}  // namespace qel::platform
