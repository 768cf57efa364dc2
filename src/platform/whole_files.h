// Reading and writing files whole. Any thread may call these; they may throw std::bad_alloc.
//
// After a kill or a power cut at any moment, a file that is replaced here has its old content or
// its new one, whole, as the library's next open of it sees it; after a full disk or any other
// failure it has its old content. What a killed replacement leaves beside the file, a draft, is
// taken away by the next replacement; what it leaves in the user's temporary folder, a journal, by
// the next open that finishes its copy or the next replacement (see in_place_replacement.cpp).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/result.h"

namespace qel::platform {

Result<std::string> ReadWholeFile(std::string_view path);
// A plain file alone, through links, for a name that others may change: EACCES for a pipe, which
// could keep the reader waiting for a writer, and for a device, which may never end.
Result<std::string> ReadPlainFile(std::string_view path);
// For a folder where anybody can write: only a plain file that belongs to the user or to root.
Result<std::string> ReadTrustedFile(std::string_view path);

// Gives the file this content or leaves it as it was. An existing file keeps its permissions, and
// a link to it stays a link. It is refused where opening for writing is.
//
// The new content is written into a draft, which takes the file's place by a rename once it is
// synced; the folder is synced after. The draft has no name where the file system allows; else it
// is ".qel<8 hexadecimal digits>.tmp" beside the file, readable by the user alone from its first
// moment, and the next replacement of the same file removes what a killed one left there. A living
// writer that holds that name is waited for a second at most, and another user's file there not at
// all: kSharingViolation, and the old file stays. This needs room for the old file and the new.
//
// Only where no draft can be made (a folder that we may not change) is a file written over in
// place, through a journal in the user's temporary folder (see in_place_replacement.h), and only
// while no other handle has it open: kSharingViolation, since a reader would meet a mix. That needs
// room for the new content in the temporary folder, and beside the file only what the new content
// is longer than the old. A file system where room cannot be reserved unseen, or a file cannot be
// marked, refuses it with that error and keeps the old file; a temporary folder in memory refuses
// it with EXDEV. A device is written directly.
Status ReplaceFile(std::string_view path, std::string_view content,
                   unsigned permissions = kOrdinaryFile);

// The same, with the content that `fill` writes into the empty file that it is given; when `fill`
// fails, its status is returned and the old file stays as it was.
Status ReplaceFileWith(std::string_view path, const std::function<Status(File&)>& fill,
                       unsigned permissions = kOrdinaryFile);

// Makes a file appear with all its content at once, through a draft as above. EEXIST when the name
// is taken.
Status PublishFile(std::string_view path, std::string_view content,
                   unsigned permissions = kOrdinaryFile);

// Copies content, permissions and modification time. An existing `to` is replaced by the rules of
// ReplaceFile, so a failed copy leaves it whole.
Status CopyFile(std::string_view from, std::string_view to);

struct UniqueFile {
  std::string path;
  std::string native_path;
  File file;  // Empty, open for reading and writing.
};

// Creates "<prefix><four hexadecimal digits>.tmp" in the folder.
Result<UniqueFile> CreateUniqueFile(std::string_view folder, std::string_view prefix,
                                    unsigned permissions = kPrivateFile);

}  // namespace qel::platform
