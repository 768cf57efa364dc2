// Removing trees. Links inside a tree are removed, never followed, and read-only files stay. The
// walk goes on after a failure and returns the first. Any thread may call these; they may throw
// std::bad_alloc.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/result.h"

namespace qel::platform {

// Told of each entry once its removal has been tried.
using RemovalObserver = std::function<void(const std::string& path, bool is_folder, Status status)>;

// A process killed meanwhile leaves some entries removed and the others whole; nothing is moved.
Status EmptyFolder(std::string_view path, const RemovalObserver& observer = {});
// The folder too. When `path` is a link, only the link goes.
Status RemoveTree(std::string_view path, const RemovalObserver& observer = {});
// Only while `path` leads to the folder `made`, however it gets there: a path that others may
// change since may lead to another folder of the same names. ENOENT when it leads elsewhere.
Status RemoveTree(std::string_view path, FileIdentity made, const RemovalObserver& observer = {});

}  // namespace qel::platform
