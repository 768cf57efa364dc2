// What the file manager does with paths, and with elements that the caller has not opened.
#pragma once

#include <qeldiag/filemanager/error.h>
#include <qeldiag/platform/export.h>

#include <cstdint>

// Any thread may call these, and none throws. A null path is FILE_SYNTAX_ERR. Sizes count
// characters with the terminator; a result is cut to fit, which is no failure. For a missing buffer
// the UTF-16 forms give FILE_TOOLARGE_ERR. The UTF-8 forms give at most 1023 UTF-16 units.
class QEL_API CFMUtil {
 public:
  // Drive, folder, file name, extension, storages, stream name and stream extension, each with its
  // separators. A part without a buffer is skipped. MakePath only joins.
  static _FM_ERROR SplitPath(const char16_t* path, char16_t* const parts[7], const int sizes[7]);
  static _FM_ERROR SplitPath(const char* path, char* const parts[7], const int sizes[7]);
  static _FM_ERROR MakePath(char16_t* buffer, int size, const char16_t* const parts[7]);
  static _FM_ERROR MakePath(char* buffer, int size, const char* const parts[7]);

  // The same with what precedes the last name, that name, and its extension.
  static _FM_ERROR SplitPathInto3(const char16_t* path, char16_t* const parts[3],
                                  const int sizes[3]);
  static _FM_ERROR SplitPathInto3(const char* path, char* const parts[3], const int sizes[3]);
  static _FM_ERROR MakePathFrom3(char16_t* buffer, int size, const char16_t* const parts[3]);
  static _FM_ERROR MakePathFrom3(char* buffer, int size, const char* const parts[3]);

  // Against the current folder. A path with a drive stays as it is.
  static _FM_ERROR GetFullPathFromRelative(const char16_t* path, char16_t* buffer, int size);
  static _FM_ERROR GetFullPathFromRelative(const char* path, char* buffer, int size);
  // Against `base` if that is a storage, else against the storage that holds it.
  static _FM_ERROR GetFullPathFromRelative(const char16_t* base, const char16_t* relative,
                                           char16_t* buffer, int size);
  static _FM_ERROR GetFullPathFromRelative(const char* base, const char* relative, char* buffer,
                                           int size);
  // The way from `base` to `path`, by their texts and ignoring ASCII case.
  static _FM_ERROR GetRelativePath(const char16_t* base, const char16_t* path, char16_t* buffer,
                                   int size);
  static _FM_ERROR GetRelativePath(const char* base, const char* path, char* buffer, int size);

  // The process's temporary folder; FILE_TOOLARGE_ERR if it does not fit.
  static _FM_ERROR GetTempStorageName(char16_t* buffer, int size);
  static _FM_ERROR GetTempStorageName(char* buffer, int size);
  // Creates an empty file there.
  static _FM_ERROR GetTempStreamName(char16_t* buffer, int size);
  static _FM_ERROR GetTempStreamName(char* buffer, int size);

  static _FM_ERROR IsExistingStorage(const char16_t* path, bool& result);
  static _FM_ERROR IsExistingStorage(const char* path, bool& result);
  static _FM_ERROR IsExistingStream(const char16_t* path, bool& result);
  static _FM_ERROR IsExistingStream(const char* path, bool& result);
  // The path has the form of a compound storage, and its file is a compound file.
  static _FM_ERROR IsItCompoundStorage(const char16_t* path, bool& result);
  static _FM_ERROR IsItCompoundStorage(const char* path, bool& result);
  // By the form of the path alone.
  static _FM_ERROR IsItCompoundStream(const char16_t* path, bool& result);
  static _FM_ERROR IsItCompoundStream(const char* path, bool& result);
  // The file with which the path begins is a compound file.
  static _FM_ERROR IsItSysCompoundFile(const char16_t* path, bool& result);
  static _FM_ERROR IsItSysCompoundFile(const char* path, bool& result);
  // A checked object of this process has it open.
  static _FM_ERROR IsStreamInUse(const char16_t* path, bool& result);
  static _FM_ERROR IsStreamInUse(const char* path, bool& result);
  // `mode` is 0 for existence, 2 for writing, 4 for reading and 6 for both.
  static _FM_ERROR CheckStreamAccess(const char16_t* path, int mode);
  static _FM_ERROR CheckStreamAccess(const char* path, int mode);

  // FILE_ACCESS_ERR for a storage, also where the path names a stream that is not there but a
  // storage of that name is, for an open destination and for the source itself. What is missing
  // above the destination is created. A move keeps its source unless the copy is complete, and
  // makes no copy of a source that it could not remove.
  static _FM_ERROR CopyStream(const char16_t* dest, const char16_t* source, uint32_t unused,
                              bool append);
  static _FM_ERROR CopyStream(const char* dest, const char* source, uint32_t unused, bool append);
  static _FM_ERROR MoveStream(const char16_t* dest, const char16_t* source);
  static _FM_ERROR MoveStream(const char* dest, const char* source);

  // FILE_ACCESS_ERR for what is open, also for a file that another process holds denying reading
  // or writing, and without `force` for a read-only file. A missing file or compound element is no
  // failure. A storage goes with all that is in it. A path that ends in a separator is for
  // RemoveStorage, which takes no other, and names a storage: where it finds a stream of that name
  // instead, or RemoveStream a storage, the answer is FILE_ACCESS_ERR. So is RemoveStream's for a
  // path whose last name is "." or "..", which names a storage.
  static _FM_ERROR RemoveStream(const char16_t* path, bool force);
  static _FM_ERROR RemoveStream(const char* path, bool force);
  static _FM_ERROR RemoveStorage(const char16_t* path, bool force);
  static _FM_ERROR RemoveStorage(const char* path, bool force);
};
