// Giving a file new content in place, where its folder may not be changed but the file may, so
// that no kill and no full disk ever leaves it half old and half new for the library.
//
// The new content is first written into a journal, a file in the user's private temporary folder,
// and synced there. Room for it is then reserved in the file without changing the size that
// readers see, and the file is marked (an extended attribute naming the journal, its identity,
// length and checksum) and synced before any of its bytes change. Only then is the journal copied
// over the old content; the file is cut to the new length and synced, and the mark and the journal
// go, in that order. A process killed at any moment leaves the old content without a mark, or the
// mark with a whole journal: every open of the file by the library finishes such a copy before it
// reads. Where the room cannot be reserved or the mark cannot be set (a full disk, a file system
// without that support) nothing is changed and the failure is returned; so it is, with EXDEV, where
// the temporary folder is in memory, since a restart would take the journal away.
#pragma once

#include <functional>

#include "platform/file.h"
#include "platform/result.h"

namespace qel::platform {

// `target` is open for writing. `fill` writes the new content into the empty file that it gets;
// when it fails, its status is returned and nothing is changed. A failure once the copy has begun
// leaves the mark and the journal, so that the next open finishes the copy.
Status ReplaceInPlace(const File& target, const std::function<Status(File&)>& fill);

// Run by every open of a regular file. OK when the file bears no mark or its copy was finished
// now; kSharingViolation when a copy is under way and does not end within a second, or cannot be
// finished by this user (another user's journal, or one that was lost).
Status FinishReplacementInPlace(int descriptor);

// For an open that empties the file: the journal may no longer go over it, and goes.
void SupersedeReplacementInPlace(int descriptor);

// For a file that another took the place of: once it has no name left, its journal goes.
void ForgetReplacementInPlace(int descriptor);

}  // namespace qel::platform
