// Searching folders. In a pattern '*' stands for any characters and '?' for one, and ASCII case is
// ignored. Entries come sorted by name, and FILE_NOMORE_WARN ends a search.
//
// `*ppFile` gets an entry's path, spelled as the pattern spells its folder; the text lasts until
// the next call on that search. Folders are reported only to a caller who passes `pbDir`. A search
// is for one thread at a time, and must be closed whenever `*phFind` is not null.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/result_codes.h>

#include <cstdint>

inline constexpr uint32_t QEL_ATTRIBUTE_FOLDER = 16;

extern "C" {

// One folder: only the pattern's last name may hold wildcards. `*pbDir` becomes
// QEL_ATTRIBUTE_FOLDER or 0; "." and ".." are left out.
QEL_API QELERR kQelFindFirst(const char* pPath, void** phFind, const char** ppFile,
                             uint32_t* pbDir);
QEL_API QELERR kQelFindNext(void* hFind, const char** ppFile, uint32_t* pbDir);
QEL_API QELERR kQelFindFirstW(const char16_t* pPath, void** phFind, const char16_t** ppFile,
                              uint32_t* pbDir);
QEL_API QELERR kQelFindNextW(void* hFind, const char16_t** ppFile, uint32_t* pbDir);
// The current entry's name without its folder.
QEL_API const char16_t* kQelFindFoundW(void* hFind);
QEL_API QELERR kQelFindClose(void* hFind);

// A tree, depth first: any name of the pattern may hold wildcards, and "**" stands for any number
// of folders, none included. "a/**/*.txt" reports a folder's own matches after those below it. A
// link that a wildcard matches is never entered. `*pbDir` becomes 1 or 0; "." and ".." are among
// the folders that a pattern's last name matches.
QEL_API QELERR kQelFindFirstEx(const char* pattern, void** phFind, const char** ppFile,
                               uint32_t* pbDir);
QEL_API QELERR kQelFindNextEx(void* hFind, const char** ppFile, uint32_t* pbDir);
QEL_API QELERR kQelFindCloseEx(void* hFind);

}  // extern "C"
