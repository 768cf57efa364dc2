// Files and folders by name. Names are UTF-8, except in the W (UTF-16) and A (ANSI) forms. Any
// thread may call these.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/result_codes.h>
#include <qeldiag/runtime/utf8_files.h>

#include <cstdint>
#include <string>

// Bits of an access test; 0 asks only whether the name exists.
inline constexpr int QEL_ACCESS_WRITE = 2;
inline constexpr int QEL_ACCESS_READ = 4;

extern "C" {

// FILE_NOTFOUND_ERR or FILE_ACCESS_ERR when the access cannot be had. It understands the special
// names of file_api.h; a "zip:" or "gzip:" name counts as readable without a look at the archive.
// A null name succeeds.
QEL_API QELERR kQelAccessU8(const char* pFile, int Acc);
QEL_API QELERR kQelAccessW(const char16_t* name, int Acc);
QEL_API QELERR kQelAccessA(const char* name, int Acc);

// QEL_NO_ENTRY, QEL_FILE_ENTRY or QEL_FOLDER_ENTRY; special names are files.
QEL_API int kQelIsFileOrDirU8(const char* name);
QEL_API int kQelIsFileOrDirW(const char16_t* name);

// Removes a file, the files that a name with wildcards matches, or a folder with all it holds; of a
// symbolic link only the link. FILE_REMOVE_ERR when something stays.
//
// Removing a memory file always succeeds and ends every handle on it. With `pMem` the caller gets
// its buffer, for D_RmFree, and its size; both are 0 for any other name.
QEL_API QELERR kQelRemoveU8(const char* name, unsigned char** pMem = nullptr,
                            uint64_t* pSize = nullptr);
QEL_API QELERR kQelRemoveW(const char16_t* name, unsigned char** pMem = nullptr,
                           uint64_t* pSize = nullptr);
QEL_API QELERR kQelRemoveA(const char* name, unsigned char** pMem = nullptr,
                           uint64_t* pSize = nullptr);

// One disk file that is not read-only, or one empty folder; else FILE_REMOVE_ERR. A null name
// succeeds.
QEL_API QELERR kQelDeleteU8(const char* name);
QEL_API QELERR kQelDeleteW(const char16_t* name);
QEL_API QELERR kQelRmdirU8(const char* name);
QEL_API QELERR kQelRmdirW(const char16_t* name);

// One folder, whose parent exists; else FILE_CREATE_ERR. A null name succeeds.
QEL_API QELERR kQelMkdirU8(const char* pFile);

// Every failure is FILE_NOTFOUND_ERR.
QEL_API QELERR kQelSetReadOnlyU8(const char* pFile);

// What follows `base` and its separators in `path`; if `path` does not begin with it, the file's
// name. The result points into `path`.
QEL_API const char* RelativePathTo(const char* base, const char* path);

}  // extern "C"

// "\a", "/a" and "C:\a" are absolute. "C:a" is neither, and a special name is never relative.
QEL_API bool isAbsolutePath(const char* path);
QEL_API bool isAbsolutePath(const char16_t* path);
QEL_API bool isRelativePath(const char* path);
QEL_API bool isRelativePath(const char16_t* path);

// Makes the folder that is current now current again at the end of the scope.
class QEL_API SaveCWD {
 public:
  SaveCWD();
  SaveCWD(const SaveCWD&) = delete;
  SaveCWD& operator=(const SaveCWD&) = delete;
  ~SaveCWD();

 private:
  std::string folder_;
};
