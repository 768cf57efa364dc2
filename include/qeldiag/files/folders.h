// The folders in which the toolkit keeps and finds its files. Any thread may call these functions.
//
// A getter writes a terminated text of at most `size` characters: UTF-16 from those that end in W,
// else UTF-8. Unless stated otherwise the path is "C:\"-rooted (see native_path.h) and ends with a
// back slash. A text that does not fit is cut as by strcpy_r, which does not change the result. A
// folder that cannot be learned gives an empty text and API_ERROR_ERR.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/result_codes.h>

extern "C" {

// The two names of which application folders are made, at first "Quorvane" and "MKIT22". The
// setters keep 63 bytes; null or an empty text restores the first name. The getters return 0.
QEL_API QELERR RmGetCompanyName(char* name, int size);
QEL_API QELERR RmGetAppName(char* name, int size);
QEL_API void RmSetCompanyName(const char* name);
QEL_API void RmSetAppName(const char* name);

// Application folders: <company>\<application>\ in the user's profile, roaming and local data
// folders. Both levels are created when missing; the result is 0 even if that fails.
QEL_API QELERR RmGetProfilePathW(char16_t* path, int size);
QEL_API QELERR RmGetProfilePath(char* path, int size);
QEL_API QELERR RmGetUserRoamingAppPathW(char16_t* path, int size);
QEL_API QELERR RmGetUserRoamingAppPath(char* path, int size);
QEL_API QELERR RmGetUserAppPathW(char16_t* path, int size);
QEL_API QELERR RmGetUserAppPath(char* path, int size);

// The same in the all-users folder. Every user may write to the levels that these create, so what
// is found there may be anybody's.
QEL_API QELERR RmGetAllUserAppPathW(char16_t* path, int size);
QEL_API QELERR RmGetAllUserAppPath(char* path, int size);
// Likewise, but always "Quorvane\MKIT22-data\". The UTF-8 form always returns 0.
QEL_API QELERR RmGetVelmorAllUserAppPathW(char16_t* path, int size);
QEL_API QELERR RmGetVelmorAllUserAppPath(char* path, int size);

// These need not exist.
QEL_API QELERR RmGetMyDocumentsPathW(char16_t* path, int size);
QEL_API QELERR RmGetMyDocumentsPath(char* path, int size);
QEL_API QELERR RmGetMyPicturesPathW(char16_t* path, int size);
QEL_API QELERR RmGetMyPicturesPath(char* path, int size);

// The system directory, without a back slash at its end.
QEL_API QELERR RmGetWinSysPathW(char16_t* path, int size);
QEL_API QELERR RmGetWinSysPath(char* path, int size);

// The user's temporary folder, which no other user can change, in $TMPDIR or, where we may not
// write there, in /tmp; failing that $TEMP or $TMP as it stands. Without any of them,
// API_ERROR_ERR and an empty text: the root is never given. A process keeps the folder it was
// given first while that stays one that no other user can change.
QEL_API QELERR RmGetSysTempW(char16_t* path, int size);
QEL_API QELERR RmGetSysTemp(char* path, int size);

// <company>\<application>\<process id>\ in the temporary folder, created when missing. Every one
// that was given is removed with its contents when this process exits, if its path still leads to
// the folder that was made and not, through a link that another user put there, elsewhere. If it
// cannot be created the path is still given, and the UTF-16 form returns FILE_NOTFOUND_ERR.
// Without a temporary folder both forms return FILE_NOTFOUND_ERR and an empty text.
QEL_API QELERR RmGetProcessTempW(char16_t* path, int size);
QEL_API QELERR RmGetProcessTemp(char* path, int size);

// The folder of this library's file; API_PARAMETER_ERR for a null `path`.
QEL_API QELERR RmGetDllPathW(char16_t* path, int size);
QEL_API QELERR RmGetDllPath(char* path, int size);
// Does nothing.
QEL_API void RmSetLibraryPath(const char* path);

QEL_API QELERR RmGetExePathW(char16_t* path, int size);
QEL_API QELERR RmGetExePath(char* path, int size);

// The folder of the toolkit's data files. Unless it was set, it is searched for once: the first of
// ".", "..\Data", "Data" and "..\..\Data", counted from the library's folder, that holds
// "ErrMsg.txz", else the first that holds "charsettable.chr", else the library's folder.
QEL_API QELERR RmGetDataPathW(char16_t* path, int size);
QEL_API QELERR RmGetDataPath(char* path, int size);
// Kept as it is given, so it should end with a separator. Null or an empty text means ".\".
QEL_API void RmSetDataPath(const char* path);

// Keep a text for a sandboxing host and return the copy, which lasts until the next call. A new
// home also makes the next QelDiagInit search for the logging configuration again.
QEL_API const char* RmSetSandboxTempPath(const char* path);
QEL_API const char* RmSetSandboxHomePath(const char* path);

// Remove everything in a folder. A link inside it is removed, never what it points to. Entries that
// cannot be removed, such as read-only files, stay and are recorded in the thread's error state;
// the result is then FILE_REMOVE_ERR, as it is for a folder that cannot be listed. Null, an empty
// text and a folder that does not exist give 0.
QEL_API QELERR RmDelFolderContentsW(const char16_t* folder);
QEL_API QELERR RmDelFolderContentsU8(const char* folder);

}  // extern "C"
