// Share modes and region locks, made of open-file-description locks. File is their only user.
#pragma once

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

}  // namespace qel::platform
